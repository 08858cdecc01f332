// Storage library stand-in: the hotspares of the node's storage configuration, kept in the
// "hotspares" of ".platform/storage.json" (device, model, serial, size), and the notice that a
// hotspare disk is gone; changes journalled in ".platform/storage.log".
#include <stdlib.h>
#include <string.h>

#include <limits.h>

#include <string>

#include "common/state_file_internal.h"
#include "quelplatform/qlibc.h"
#include "quelplatform/storage.h"
#include "storage/storage_internal.h"

namespace {

using state_file::Member;

// The entries of "hotspares": null when there are none; false when it is no array.
bool Entries(const Json::Value& state, const Json::Value*& entries) {
    // A state that is no object counts as having no hotspares, not as malformed.
    entries = state.isObject() ? Member(state, "hotspares") : nullptr;
    return entries == nullptr || entries->isArray();
}

// Fills the record only after every member has passed, so a failed read leaves it as it was. "dev"
// is looked up separately because it must be present and not empty. The limits of size - 1 keep
// room for the closing NUL of each field.
bool ReadRecord(const Json::Value& entry, HOTSPARE_CONFIG& r) {
    std::string dev;
    std::string model;
    std::string serial;
    unsigned long long size = 0;
    if (!entry.isObject() || Member(entry, "dev") == nullptr ||
        !state_file::TextMember(entry, "dev", sizeof(r.szDevName) - 1, dev) ||
        !state_file::TextMember(entry, "model", sizeof(r.szModel) - 1, model) ||
        !state_file::TextMember(entry, "serial", sizeof(r.szSerial) - 1, serial) ||
        !quelstorage::Unsigned64Member(entry, "size", size) || dev.empty()) {
        return false;
    }
    state_file::CopyField(r.szDevName, sizeof(r.szDevName), dev);
    state_file::CopyField(r.szModel, sizeof(r.szModel), model);
    state_file::CopyField(r.szSerial, sizeof(r.szSerial), serial);
    r.ullSize = size;
    return true;
}

// Looks for the NUL within the field's own size, so a field filled to the last byte without one is
// refused, not read past its end. The text must also be UTF-8, as it goes into the JSON state.
bool Field(const char* field, size_t size, std::string& out) {
    const void* end = memchr(field, '\0', size);
    if (end == nullptr) {
        return false;
    }
    out.assign(field, static_cast<const char*>(end) - field);
    return quelstorage::IsUtf8(out);
}

}  // namespace

extern "C" {

// Returns the number of records in the list, 0 with a null list when none matches, or -1. A null
// or empty device selects all hotspares. The caller releases the list with QUELHotSpareConfigFree.
int QUELHotSpareConfigGet(const char* device, HOTSPARE_CONFIG** list) {
    if (list == nullptr) {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    *list = nullptr;
    Json::Value state;
    if (!quelstorage::LoadState(state)) {
        return -1;
    }
    const Json::Value* entries = nullptr;
    if (!Entries(state, entries)) {
        QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    if (entries == nullptr) {
        return 0;
    }
    int count = 0;
    HOTSPARE_CONFIG** tail = list;
    for (const Json::Value& entry : *entries) {
        HOTSPARE_CONFIG* r = static_cast<HOTSPARE_CONFIG*>(calloc(1, sizeof(HOTSPARE_CONFIG)));
        // Each entry is read before the device filter is applied, so one malformed entry fails the
        // call even when another device was asked for. The caller never gets a partial list: the
        // current record, which is not linked yet, and those already linked are freed, and the
        // list is reset to null.
        if (r == nullptr || !ReadRecord(entry, *r)) {
            free(r);
            QUELHotSpareConfigFree(*list);
            *list = nullptr;
            QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
            return -1;
        }
        if (device != nullptr && *device != '\0' && strcmp(r->szDevName, device) != 0) {
            free(r);
            continue;
        }
        *tail = r;
        // tail points at the link to fill next, which keeps the order of the configuration. The
        // list is ended at every step, since calloc leaves each new record's next null.
        tail = &r->next;
        // The count stops at INT_MAX instead of overflowing; the list itself still grows.
        if (count < INT_MAX) {
            ++count;
        }
    }
    return count;
}

void QUELHotSpareConfigFree(HOTSPARE_CONFIG* list) {
    while (list != nullptr) {
        // The link has to be read before the record that holds it is freed.
        HOTSPARE_CONFIG* next = list->next;
        free(list);
        list = next;
    }
}

// Adds the hotspare or replaces the entry with the same device name. The fields are checked and
// copied before ChangeState, so bad input never reaches the state.
int QUELHotSpareConfigSet(const HOTSPARE_CONFIG* record) {
    std::string dev;
    std::string model;
    std::string serial;
    if (record == nullptr || !Field(record->szDevName, sizeof(record->szDevName), dev) ||
        dev.empty() || !Field(record->szModel, sizeof(record->szModel), model) ||
        !Field(record->szSerial, sizeof(record->szSerial), serial)) {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    const unsigned long long size = record->ullSize;
    const bool done = quelstorage::ChangeState(
        "QUELHotSpareConfigSet", [&](Json::Value& state, Json::Value& journal) {
            const Json::Value* entries = nullptr;
            if (!Entries(state, entries)) {
                QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
                return false;
            }
            Json::Value entry(Json::objectValue);
            entry["dev"] = dev;
            entry["model"] = model;
            entry["serial"] = serial;
            entry["size"] = static_cast<Json::UInt64>(size);
            // The new array is built aside because entries points into the state, at the very
            // value that is assigned below.
            Json::Value out(Json::arrayValue);
            bool replaced = false;
            if (entries != nullptr) {
                for (const Json::Value& e : *entries) {
                    // The new entry takes the place of the first match, so the order stays.
                    // Setting B in [A, B] gives [A, new B] with replaced true; setting C gives [A,
                    // B, C] with replaced false. Only the first match is replaced, and other
                    // entries are copied unchanged.
                    if (!replaced && quelstorage::TextIs(e, "dev", dev)) {
                        out.append(entry);
                        replaced = true;
                    } else {
                        out.append(e);
                    }
                }
            }
            if (!replaced) {
                out.append(entry);
            }
            state["hotspares"] = out;
            journal["dev"] = dev;
            journal["serial"] = serial;
            journal["replaced"] = replaced;
            return true;
        });
    return done ? 0 : -1;
}

// Removes every entry with that device name, unlike the setter, which touches only the first.
int QUELHotSpareDelete(const char* device) {
    if (device == nullptr || *device == '\0') {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    const std::string dev = device;
    const bool done = quelstorage::ChangeState(
        "QUELHotSpareDelete", [&dev](Json::Value& state, Json::Value& journal) {
            const Json::Value* entries = nullptr;
            if (!Entries(state, entries)) {
                QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
                return false;
            }
            Json::Value out(Json::arrayValue);
            unsigned removed = 0;
            if (entries != nullptr) {
                for (const Json::Value& e : *entries) {
                    if (quelstorage::TextIs(e, "dev", dev)) {
                        ++removed;
                    } else {
                        out.append(e);
                    }
                }
            }
            // Deleting an unknown device is an error. Returning here leaves "hotspares" unassigned
            // and the journal without a device.
            if (removed == 0) {
                QUELSTORAGE_ERROR(QUEL_STORAGE_ERR_NOT_FOUND);
                return false;
            }
            state["hotspares"] = out;
            journal["dev"] = dev;
            return true;
        });
    return done ? 0 : -1;
}

// Leaves the configuration alone: the hotspare's entry stays in "hotspares", and only the serial
// goes into the journal.
int QUELStorageNotifyHotSpareDiskPlugoutByName(const char* serial) {
    if (serial == nullptr || *serial == '\0') {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    const std::string text = serial;
    const bool done = quelstorage::ChangeState("QUELStorageNotifyHotSpareDiskPlugoutByName",
                                               [&text](Json::Value& state, Json::Value& journal) {
                                                   (void)state;
                                                   journal["serial"] = text;
                                                   return true;
                                               });
    return done ? 0 : -1;
}

}  // extern "C"
