// The cluster hotspare mapping and the reconciliation of this node's platform hotspares with it.
// The mapping file travels between the nodes, so it and the peer's disk info set are read as
// outside input: a file that is no object is an empty mapping, an entry that is no object an
// empty entry, and only texts count as serials.
#define HA_LOG_UNIT "space"

#include <quelha/ha_hotspare.h>

#include <quelha/cib_hd_info.h>
#include <quelha/space.h>
#include <quelha/util.h>
#include <quelha/util_node.h>

#include <string.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <json/json.h>

#include <quelplatform/hacore.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>
#include <quelplatform/storage.h>

#include "internal/halog.h"
#include "internal/text_helpers.h"

namespace {

using QUEL::HA::Lib::Util::JSON::GetStringValue;
using quelha_internal::FieldText;
using quelha_internal::LogText;

const char* const kMappingPath = "/var/lib/ha//sync/hotspare_info";
const char* const kMove = "/bin/mv";
const char* const kKeptRemoteHdInfo = "/var/lib/ha/info_hd.remote";
const char* const kRemoteHdInfo = "/tmp/ha/info_hd.remote";

// The mapping's lock and how long a change waits for it.
const HA_RESOURCE_LOCK_TYPE kMappingLock = HA_LOCK_HOTSPARE;
const unsigned kMappingLockWait = 10;

// How often the first build reads the peer's disk info set, one second apart.
const int kRemoteHdInfoReads = 10;

struct FreeHotspares {
    void operator()(HOTSPARE_CONFIG* list) const { QUELHotSpareConfigFree(list); }
};
using HotspareList = std::unique_ptr<HOTSPARE_CONFIG, FreeHotspares>;

struct FreeDiskInfo {
    void operator()(DISK_INFO* info) const { DiskInfoFree(info); }
};
using DiskInfoPtr = std::unique_ptr<DISK_INFO, FreeDiskInfo>;

// The platform's hotspares: their number (negative on failure) and the list.
int ListHotspares(HotspareList& list) {
    HOTSPARE_CONFIG* first = nullptr;
    const int count = QUELHotSpareConfigGet(nullptr, &first);
    list.reset(first);
    return count;
}

std::string RecordSerial(const HOTSPARE_CONFIG& record) {
    return FieldText(record.szSerial);
}

std::string RecordDevice(const HOTSPARE_CONFIG& record) {
    return FieldText(record.szDevName);
}

// Whether the platform still has a hotspare of the device with the serial.
bool StillConfigured(const std::string& device, const std::string& serial) {
    HOTSPARE_CONFIG* first = nullptr;
    const int count = QUELHotSpareConfigGet(device.c_str(), &first);
    const HotspareList list(first);
    for (const HOTSPARE_CONFIG* r = count > 0 ? list.get() : nullptr; r != nullptr; r = r->next) {
        if (RecordDevice(*r) == device && RecordSerial(*r) == serial) {
            return true;
        }
    }
    return false;
}

bool MappingExists() {
    return quelenv::node::Exists(kMappingPath);
}

// The mapping as the file holds it; an empty one when there is no file or it holds no object.
Json::Value ReadMapping() {
    if (!MappingExists()) {
        return Json::Value(Json::objectValue);
    }
    Json::Value mapping = HAFile2Json(kMappingPath);
    return mapping.isObject() ? mapping : Json::Value(Json::objectValue);
}

bool WriteMapping(const Json::Value& mapping) {
    return HAJson2File(kMappingPath, mapping) == 1;
}

// The entry of a location: a copy of the object the mapping holds there, or an empty one.
Json::Value EntryAt(const Json::Value& mapping, const std::string& location) {
    Json::Value entry;
    if (QUEL::HA::Lib::Util::JSON::GetJsonObjectValue(mapping, location, entry)) {
        return entry;
    }
    return Json::Value(Json::objectValue);
}

// The text of an object's member; empty when it is missing or no text.
std::string TextOf(const Json::Value& object, const std::string& key) {
    std::string text;
    return GetStringValue(object, key, text) ? text : std::string();
}

// The "HD_SERIAL" of the disk at the location of a disk info set, when it is a text.
bool DiskSerial(const Json::Value& hdInfo, const std::string& location, std::string& serial) {
    Json::Value disk;
    return QUEL::HA::Lib::Util::JSON::GetJsonObjectValue(hdInfo, location, disk) &&
           GetStringValue(disk, "HD_SERIAL", serial);
}

std::string DiskSerialText(const Json::Value& hdInfo, const std::string& location) {
    std::string serial;
    return DiskSerial(hdInfo, location, serial) ? serial : std::string();
}

// The first location, in key order, of the disk info set whose disk has the serial.
bool FindSerial(const Json::Value& hdInfo, const std::string& serial, std::string& location) {
    if (!hdInfo.isObject()) {
        return false;
    }
    for (const std::string& key : hdInfo.getMemberNames()) {
        std::string s;
        if (DiskSerial(hdInfo, key, s) && s == serial) {
            location = key;
            return true;
        }
    }
    return false;
}

bool IsEmptySet(const Json::Value& hdInfo) {
    return !hdInfo.isObject() || hdInfo.empty();
}

// The text form "<unit>-<slot>" of the location of the device's disk.
bool DeviceLocation(const std::string& device, std::string& location) {
    const std::unique_ptr<QUEL::HA::Lib::Util::DiskLocation> found =
        QUEL::HA::Lib::Util::HAGetDiskLocByDev(device);
    if (!found) {
        return false;
    }
    location = HADiskLocToString(found->unit, found->slot);
    return true;
}

// The mapping's lock, with an ERROR line when it is not obtained within the wait.
QUEL::HA::Lib::Util::ResourceLockHandle LockMapping() {
    QUEL::HA::Lib::Util::ResourceLockHandle handle =
        QUEL::HA::Lib::Util::lockResource(kMappingLock, kMappingLockWait);
    if (!handle) {
        HA_LOG(ERROR, "Failed to lock hotspare conf");
    }
    return handle;
}

// This node's host name; empty (after the ERROR line of HAGetLocalHostname) when it cannot be
// had: an entry is never keyed by an empty name.
std::string LocalHostname() {
    return HAGetLocalHostname();
}

// The peer's disk info set, read again while it is empty: up to ten reads one second apart, then
// the copy that binding keeps moved into place and read once more.
Json::Value ReadRemoteHdInfo() {
    Json::Value remote;
    for (int attempt = 0; attempt < kRemoteHdInfoReads; ++attempt) {
        remote = GetCibHdInfo(HA_NODE_REMOTE);
        if (!IsEmptySet(remote)) {
            return remote;
        }
        quelenv::Sleep(1);
    }
    if (QLIBCExec(kMove, quelenv::RootPath(kKeptRemoteHdInfo).c_str(),
                  quelenv::RootPath(kRemoteHdInfo).c_str(), nullptr) != 0) {
        HA_LOG(WARN, "Failed to cp hd remote");
    }
    remote = GetCibHdInfo(HA_NODE_REMOTE);
    if (IsEmptySet(remote)) {
        HA_LOG(WARN, "Still can not get info_hd.remote");
    }
    return remote;
}

}  // namespace

namespace QUEL {
namespace HA {
namespace Lib {
namespace Space {

bool HotspareConfUpdater() {
    if (MappingExists()) {
        HA_LOG(NOTICE, "Hotspare conf exist, skip updater.");
        return true;
    }
    HA_LOG(NOTICE, "%s: get location from hdinfo", "HotspareConfUpdater");
    HotspareList hotspares;
    const int count = ListHotspares(hotspares);
    if (count < 0) {
        HA_LOG(ERROR, "Failed to enum hotspare");
        return false;
    }
    if (count == 0) {
        HA_LOG(NOTICE, "No hotspare exist, skip update.");
        return true;
    }
    if (SetCibHdInfo() != 0) {
        HA_LOG(ERROR, "Failed to set cib hd info");
        return false;
    }
    const Json::Value local = GetCibHdInfo(HA_NODE_LOCAL);
    const Json::Value remote = ReadRemoteHdInfo();

    const std::string localName = LocalHostname();
    if (localName.empty()) {
        return false;
    }
    const std::string remoteName = HAGetRemoteHostname();
    const bool withRemote = !IsEmptySet(remote) && !remoteName.empty();
    Json::Value mapping(Json::objectValue);
    for (const HOTSPARE_CONFIG* r = hotspares.get(); r != nullptr; r = r->next) {
        const std::string serial = RecordSerial(*r);
        std::string location;
        if (!FindSerial(local, serial, location) && !FindSerial(remote, serial, location)) {
            HA_LOG(WARN, "Can not get location of disk %s, giveup updater", serial.c_str());
            continue;
        }
        Json::Value entry(Json::objectValue);
        std::string text;
        entry[localName] = DiskSerial(local, location, text) ? Json::Value(text) : Json::Value();
        if (withRemote) {
            entry[remoteName] =
                DiskSerial(remote, location, text) ? Json::Value(text) : Json::Value();
        }
        mapping[location] = entry;
        HA_LOG(NOTICE, "Add hotspare entry(%s) to conf: %s", LogText(entry).c_str(),
               LogText(mapping).c_str());
    }

    // The first build never overwrites a mapping: one made meanwhile stays as it is.
    const Util::ResourceLockHandle lock = LockMapping();
    if (!lock) {
        return false;
    }
    if (MappingExists()) {
        HA_LOG(NOTICE, "Hotspare conf exist, skip updater.");
        return true;
    }
    if (!WriteMapping(mapping)) {
        HA_LOG(WARN, "Failed to update hotsapre info");
        return false;
    }
    HA_LOG(NOTICE, "%s finished", "HotspareConfUpdater");
    return true;
}

bool AddDiskToHotspare(const std::string& device) {
    if (QUELHAIsActive() == 1 || HAIsBinding() == 1) {
        return HAHotspareConfAddEntry(device);
    }
    HA_LOG(NOTICE, "No need to upadte hotspare conf in non-active role");
    return true;
}

bool RemoveDiskFromHotspare(const std::string& device) {
    if (QUELHAIsActive() != 1) {
        HA_LOG(NOTICE, "Can not upadte hotspare conf in not active");
        return false;
    }
    const Util::ResourceLockHandle lock = LockMapping();
    if (!lock) {
        return false;
    }
    Json::Value mapping = ReadMapping();
    std::string location;
    if (!DeviceLocation(device, location)) {
        HA_LOG(ERROR, "Failed to get disk loc %s", device.c_str());
        return false;
    }
    Json::Value removed;
    mapping.removeMember(location, &removed);
    HA_LOG(NOTICE, "Remove hotspare entry to conf: %s(%s) [%s]", location.c_str(), device.c_str(),
           LogText(removed).c_str());
    if (!WriteMapping(mapping)) {
        HA_LOG(ERROR, "Failed to update hotsapre info");
        return false;
    }
    return true;
}

bool CleanRemoteHotspare() {
    if (QUELHAIsActive() != 1) {
        HA_LOG(NOTICE, "Can not upadte hotspare conf in not active");
        return false;
    }
    const Util::ResourceLockHandle lock = LockMapping();
    if (!lock) {
        return false;
    }
    if (!MappingExists()) {
        return true;
    }
    const std::string localName = LocalHostname();
    if (localName.empty()) {
        return false;
    }
    const Json::Value mapping = ReadMapping();
    Json::Value cleaned(Json::objectValue);
    for (const std::string& location : mapping.getMemberNames()) {
        std::string serial;
        Json::Value entry(Json::objectValue);
        entry[localName] = GetStringValue(mapping[location], localName, serial)
                               ? Json::Value(serial)
                               : Json::Value();
        cleaned[location] = entry;
    }
    HA_LOG(NOTICE, "Clean remote hotspare config");
    if (!WriteMapping(cleaned)) {
        HA_LOG(ERROR, "Failed to update hotsapre info");
        return false;
    }
    return true;
}

bool HAUpdateHotspareConf() {
    HotspareList hotspares;
    const int count = ListHotspares(hotspares);
    if (count < 0) {
        HA_LOG(ERROR, "Failed to enum hotspare");
        return false;
    }
    if (count == 0) {
        HA_LOG(NOTICE, "No hotspare exist, skip update.");
        return true;
    }
    if (!MappingExists()) {
        const bool built = HotspareConfUpdater();
        HA_LOG(ERROR, "Hotspare exist but no ha-hotspare-conf. regen: %s", built ? "OK" : "Failed");
        if (!built) {
            return false;
        }
    }
    const Json::Value mapping = ReadMapping();
    if (SetCibHdInfo() != 0) {
        HA_LOG(ERROR, "Failed to set cib hd info");
        return false;
    }
    const Json::Value local = GetCibHdInfo(HA_NODE_LOCAL);
    const std::string localName = LocalHostname();
    if (localName.empty()) {
        return false;
    }
    const std::string remoteName = HAGetRemoteHostname();
    const std::vector<std::string> locations = mapping.getMemberNames();

    std::map<std::string, std::string> pending;
    for (const HOTSPARE_CONFIG* r = hotspares.get(); r != nullptr; r = r->next) {
        const std::string serial = RecordSerial(*r);
        // The entry that names the serial as this node's disk, else as the peer's.
        std::string location;
        bool found = false;
        for (const std::string& name : {localName, remoteName}) {
            if (name.empty()) {
                continue;
            }
            for (const std::string& key : locations) {
                std::string s;
                if (GetStringValue(mapping[key], name, s) && s == serial) {
                    location = key;
                    found = true;
                    break;
                }
            }
            if (found) {
                break;
            }
        }
        if (!found) {
            HA_LOG(WARN, "Hotspare lost, we don't get any mapping: %s", serial.c_str());
            continue;
        }
        std::string original = TextOf(mapping[location], localName);
        const std::string current = DiskSerialText(local, location);
        if (current.empty()) {
            HA_LOG(WARN, "No disk in %s, giveup update. original [%s]", location.c_str(),
                   LogText(mapping[location]).c_str());
            continue;
        }
        if (original.empty()) {
            HA_LOG(NOTICE, "We don't record remote hd for hotspare, update to %s now",
                   current.c_str());
            original = current;
            pending[location] = current;
        }
        if (original != current) {
            HA_LOG(WARN, "Local disk in loc(%s) not match original hotspare(%s:%s). remove it",
                   location.c_str(), original.c_str(), current.c_str());
            continue;
        }
        if (original == serial) {
            HA_LOG(NOTICE, "SN is same with local, skip update");
            continue;
        }
        // The record names the peer's disk; this node holds `current` in the same slot.
        if (IsDiskForbidden(Util::CreateDiskLoc(location), local)) {
            HA_LOG(NOTICE, "disk isn't compatible, skip update");
            continue;
        }
        Json::Value disk;
        Util::JSON::GetJsonObjectValue(local, location, disk);
        const std::string devicePath = "/dev/" + TextOf(disk, "HD_DEVNAME");
        DISK_INFO* info = nullptr;
        const bool haveInfo = DiskInfoGet(devicePath.c_str(), &info) > 0 && info != nullptr;
        const DiskInfoPtr infoHolder(info);
        bool stored = false;
        if (haveInfo) {
            // The record names this node's own disk of the slot by its own device.
            HOTSPARE_CONFIG record;
            memset(&record, 0, sizeof(record));
            const std::string model = FieldText(info->szModel);
            memcpy(
                record.szModel, model.data(),
                model.size() < sizeof(record.szModel) ? model.size() : sizeof(record.szModel) - 1);
            record.ullSize = info->ullSize;
            if (HASnprintf(record.szDevName, sizeof(record.szDevName), "%s", devicePath.c_str()) ==
                    -1 ||
                HASnprintf(record.szSerial, sizeof(record.szSerial), "%s", current.c_str()) == -1) {
                HA_LOG(ERROR, "Failed to set hotspare config");
            } else {
                HA_LOG(NOTICE, "Update hotsapre conf to %s", current.c_str());
                if (QUELHotSpareConfigSet(&record) < 0) {
                    HA_LOG(ERROR, "Failed to set hotspare config");
                } else {
                    stored = true;
                }
            }
        }
        if (!stored) {
            HA_LOG(WARN, "Failed to update disk to hostapre");
            continue;
        }
        // The configured record named the slot by the peer's device: when that device still
        // holds the peer's serial here, it is withdrawn, so that no record names a disk this
        // node does not have.
        const std::string configured = RecordDevice(*r);
        if (configured != devicePath && StillConfigured(configured, serial) &&
            QUELHotSpareDelete(configured.c_str()) < 0) {
            HA_LOG_PLATFORM(WARN, "Failed to withdraw hotspare %s", configured.c_str());
        }
    }

    if (pending.empty()) {
        return true;
    }
    const Util::ResourceLockHandle lock = LockMapping();
    if (!lock) {
        return false;
    }
    Json::Value updated = ReadMapping();
    for (const auto& p : pending) {
        Json::Value entry = EntryAt(updated, p.first);
        entry[localName] = p.second;
        updated[p.first] = entry;
    }
    if (!WriteMapping(updated)) {
        HA_LOG(WARN, "Failed to update hotsapre info");
        return false;
    }
    return true;
}

bool UpdateHotspareConfHook() {
    Json::Value mapping = ReadMapping();
    HotspareList hotspares;
    if (ListHotspares(hotspares) < 0) {
        HA_LOG(ERROR, "Failed to enum hotspare");
        return false;
    }
    // The entries added back below read this node's serials from the set as it is now.
    if (SetCibHdInfo() != 0) {
        HA_LOG(ERROR, "Failed to set cib hd info");
        return false;
    }
    const std::string localName = LocalHostname();
    if (localName.empty()) {
        // Without the name every entry would look foreign and the mapping would be emptied.
        return false;
    }

    std::map<std::string, std::string> devices;  // serial -> device, the later record winning
    for (const HOTSPARE_CONFIG* r = hotspares.get(); r != nullptr; r = r->next) {
        devices[RecordSerial(*r)] = RecordDevice(*r);
    }

    std::set<std::string> kept;
    for (const std::string& location : mapping.getMemberNames()) {
        const Json::Value& entry = mapping[location];
        const std::string serial = TextOf(entry, localName);
        const auto device = serial.empty() ? devices.end() : devices.find(serial);
        if (device == devices.end()) {
            HA_LOG(NOTICE, "Remove record: %s, %s", LogText(entry).c_str(), serial.c_str());
            continue;
        }
        const std::string dev = device->second;
        devices.erase(device);
        std::string now;
        if (!DeviceLocation(dev, now)) {
            HA_LOG(ERROR, "Failed to get disk loc %s", dev.c_str());
            kept.insert(location);
            continue;
        }
        if (now == location) {
            kept.insert(location);
            continue;
        }
        HA_LOG(WARN, "Disk location is difference from original: %s %s. Remove it", now.c_str(),
               serial.c_str());
        if (QUELHotSpareDelete(dev.c_str()) < 0) {
            HA_LOG(WARN, "Failed to do hotspare delete");
            kept.insert(location);
            continue;
        }
        if (QUELStorageNotifyHotSpareDiskPlugoutByName(serial.c_str()) < 0) {
            HA_LOG(ERROR, "Fail to send notification %s", serial.c_str());
        }
    }

    for (const auto& d : devices) {
        const bool added = HAHotspareConfAddEntry(d.second);
        HA_LOG(WARN, "Not in the record: %s(%s), add it back %s", d.first.c_str(), d.second.c_str(),
               added ? "Success" : "Failed");
        if (!added) {
            continue;
        }
        std::string location;
        if (!DeviceLocation(d.second, location)) {
            HA_LOG(ERROR, "Failed to get disk loc %s", d.second.c_str());
            continue;
        }
        kept.insert(location);
    }

    const Util::ResourceLockHandle lock = LockMapping();
    if (!lock) {
        return false;
    }
    if (MappingExists()) {
        mapping = ReadMapping();
    }
    Json::Value pruned(Json::objectValue);
    for (const std::string& location : kept) {
        pruned[location] = mapping.isMember(location) ? mapping[location] : Json::Value();
    }
    if (!WriteMapping(pruned)) {
        HA_LOG(WARN, "Failed to update hotsapre info");
        return false;
    }
    return true;
}

}  // namespace Space
}  // namespace Lib
}  // namespace HA
}  // namespace QUEL

bool HAHotspareConfAddEntry(const std::string& device) {
    const QUEL::HA::Lib::Util::ResourceLockHandle lock = LockMapping();
    if (!lock) {
        return false;
    }
    Json::Value mapping = ReadMapping();
    std::string location;
    if (!DeviceLocation(device, location)) {
        HA_LOG(ERROR, "Failed to get disk loc %s", device.c_str());
        return false;
    }
    const std::string localName = LocalHostname();
    if (localName.empty()) {
        return false;
    }
    Json::Value entry = EntryAt(mapping, location);
    entry[localName] = DiskSerialText(GetCibHdInfo(HA_NODE_LOCAL), location);
    if (QUEL::HA::Lib::Util::WaitRemoteOnline()) {
        const std::string remoteName = HAGetRemoteHostname();
        // A peer serial once recorded is kept.
        if (!remoteName.empty() && TextOf(entry, remoteName).empty()) {
            entry[remoteName] = DiskSerialText(GetCibHdInfo(HA_NODE_REMOTE), location);
        }
    }
    mapping[location] = entry;
    HA_LOG(NOTICE, "Add hotspare entry(%s) to conf: %s", LogText(entry).c_str(),
           LogText(mapping).c_str());
    if (!WriteMapping(mapping)) {
        HA_LOG(WARN, "Failed to update hotsapre info");
        return false;
    }
    return true;
}

int HAUpdateHotspareConf() {
    return QUEL::HA::Lib::Space::HAUpdateHotspareConf() ? 1 : 0;
}
