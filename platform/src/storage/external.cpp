// Storage library stand-in: disks on the unit's external ports, from "disk_ports" of
// ".platform/storage.json" (an array of {"dev": device path, "kind": port kind}), and their eject.
#include <string.h>

#include <string>
#include <vector>

#include "quelplatform/qlibc.h"
#include "quelplatform/storage.h"
#include "storage/storage_internal.h"

namespace {

// One checked entry of "disk_ports". An eject writes the remaining ports back from these fields,
// so a new member of the entries has to be added here and there, or it would be lost.
struct Port {
    std::string dev;
    unsigned kind = 0;
};

// Every entry of "disk_ports", checked (a "dev" below "/dev/", an unsigned "kind"). False
// (QLIBC_ERR_FILE) when the section or an entry is malformed.
bool ReadPorts(const Json::Value& state, std::vector<Port>& ports) {
    // An array rather than a pointer, so that sizeof gives the length of the key: 11 bytes with
    // the terminator, 10 characters without it.
    static const char kPorts[] = "disk_ports";
    const Json::Value* section =
        state.isObject() ? state.find(kPorts, kPorts + sizeof(kPorts) - 1) : nullptr;
    // A state without the section means a node without external disks, which is a success with
    // nothing added.
    if (section == nullptr) {
        return true;
    }
    if (!section->isArray()) {
        QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
        return false;
    }
    for (const Json::Value& entry : *section) {
        Port port;
        // The type is tested first, since the member reads after it need an object. The length
        // test refuses a bare "/dev/", which has the prefix but names no device.
        if (!entry.isObject() ||
            !quelstorage::TextMember(entry, "dev", quelstorage::kMaxDevPath, port.dev) ||
            port.dev.compare(0, 5, "/dev/") != 0 || port.dev.size() == 5 ||
            !quelstorage::UnsignedMember(entry, "kind", port.kind)) {
            QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
            return false;
        }
        ports.push_back(port);
    }
    return true;
}

}  // namespace

extern "C" {

// The paths are added to a list that the caller has already allocated, and the result is how many
// were added. No match is 0, not an error.
int QUELDiskPortEnum(int kind, PQLIBSZLIST* list) {
    if (list == nullptr || *list == nullptr) {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    Json::Value state;
    std::vector<Port> ports;
    if (!quelstorage::LoadState(state) || !ReadPorts(state, ports)) {
        return -1;
    }
    int pushed = 0;
    for (const Port& port : ports) {
        // A negative kind matches no port. Without the first test, the cast would turn -1 into
        // 4294967295, which an entry could hold as its kind.
        if (kind < 0 || port.kind != static_cast<unsigned>(kind)) {
            continue;
        }
        // Paths pushed before a failure stay in the caller's list.
        if (QLIBCSzListPush(list, port.dev.c_str()) != 0) {
            QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
            return -1;
        }
        ++pushed;
    }
    return pushed;
}

// The port and the disk behind it leave the state in one change under the lock, so a reader never
// sees the one without the other. The flags do not alter the outcome and are only journalled.
int QUELExtStgPullOut(const char* device, int kind, int flags) {
    if (device == nullptr || strncmp(device, "/dev/", 5) != 0 || device[5] == '\0' || kind < 0) {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    const std::string dev = device;
    const bool done = quelstorage::ChangeState(
        "QUELExtStgPullOut", [&dev, kind, flags](Json::Value& state, Json::Value& journal) {
            // Each false return from here on makes ChangeState give up before it writes the
            // document or the journal. The error is set in here, because ChangeState adds none
            // when the edit refuses.
            std::vector<Port> ports;
            if (!ReadPorts(state, ports)) {
                return false;
            }
            Json::Value kept(Json::arrayValue);
            bool ejected = false;
            for (const Port& port : ports) {
                // Path and kind must both match, so the right device with the wrong kind is not
                // found. The loop goes on after a match and drops duplicates of the port as well.
                if (port.dev == dev && port.kind == static_cast<unsigned>(kind)) {
                    ejected = true;
                    continue;
                }
                Json::Value entry(Json::objectValue);
                entry["dev"] = port.dev;
                entry["kind"] = port.kind;
                kept.append(entry);
            }
            if (!ejected) {
                QUELSTORAGE_ERROR(QUEL_STORAGE_ERR_NOT_FOUND);
                return false;
            }
            std::vector<quelstorage::Disk> disks;
            if (!quelstorage::ReadDisks(state, disks)) {
                QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
                return false;
            }
            // This stays null when no disk has the ejected path, and the journal then shows a null
            // "disk".
            Json::Value location;
            for (const quelstorage::Disk& disk : disks) {
                if (disk.dev == dev) {
                    // The loop walks the list that ReadDisks filled, not the JSON section, so
                    // removing a member does not disturb it.
                    state["disks"].removeMember(disk.location);
                    location = disk.location;
                }
            }
            state["disk_ports"] = kept;
            journal["dev"] = dev;
            journal["kind"] = kind;
            journal["flags"] = flags;
            journal["disk"] = location;
            return true;
        });
    return done ? 0 : -1;
}

}  // extern "C"
