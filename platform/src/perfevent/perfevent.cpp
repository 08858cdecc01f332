// Performance events of the platform: alarm configurations by name, kept in
// ".platform/perfevent.json" as one object whose members are the configurations.
#include <errno.h>
#include <string.h>

#include <string>

#include <json/json.h>

#include "hacore/hacore_internal.h"
#include "qlibc/qlibc_internal.h"
#include "quelplatform/perfevent.h"
#include "quelplatform/qlibc.h"
#include "quelplatform/quelenv.h"
#include "services/services_internal.h"

namespace {

// Stores alarm configurations under their names and tells whether a name is taken. The two C
// functions check their arguments, call a helper that locks and loads the store, and turn
// exceptions into error codes. Adding never overwrites: a known name is refused, and a new one is
// written back together with the rest of the store. Results are separated by number, with -1 for
// bad input on an add, -2 for a failed store and -3 for a duplicate.
const char kStoreName[] = "perfevent.json";
const char kStoreLock[] = "perfevent.lock";

// The length of a text that must end inside its buffer; -1 when it does not.
int TerminatedLength(const char* text, size_t size) {
    // memchr looks at no more than size bytes, so a buffer filled to its last byte gives -1
    // without reading beyond it.
    const void* end = memchr(text, '\0', size);
    if (end == nullptr) {
        return -1;
    }
    return static_cast<int>(static_cast<const char*>(end) - text);
}

// The number an enumeration member of the record holds.
template <typename Enum>
int RawNumber(const Enum& member) {
    // memcpy below fills a whole int, so an enumeration of another size would be read short or
    // past its end.
    static_assert(sizeof(Enum) == sizeof(int), "the record's enumerations are int sized");
    int number = 0;
    // The bytes are copied because loading an out-of-range value through the enumeration type
    // itself may be undefined behaviour.
    memcpy(&number, &member, sizeof(number));
    return number;
}

bool ValidRecord(const QUELPERFEVENT_CONF& conf) {
    // The configuration name needs at least one character, since it becomes the member key. The
    // service name may be empty but must end inside its buffer.
    int nameLength = TerminatedLength(conf.szConfName, sizeof(conf.szConfName));
    if (nameLength < 1 || TerminatedLength(conf.szServiceName, sizeof(conf.szServiceName)) < 0) {
        return false;
    }
    // The enumerations are read as the numbers they hold: a caller may have stored any.
    const int eventType = RawNumber(conf.eventType);
    const int resourceType = RawNumber(conf.resourceType);
    const int level = RawNumber(conf.level);
    if (eventType < 0 || eventType >= QUELPERFEVENT_EVENT_TYPE_MAX || resourceType < 0 ||
        resourceType >= QUELPERFEVENT_RESOURCE_TYPE_MAX || level < 0 ||
        level >= QUELPERFEVENT_LEVEL_MAX) {
        return false;
    }
    if (conf.threshold < 0) {
        return false;
    }
    // The cap of 100 holds for usage events only: a threshold of 101 is refused there and accepted
    // for the other event types.
    return eventType != QUELPERFEVENT_EVENT_TYPE_USAGE || conf.threshold <= 100;
}

// Needs a record that passed ValidRecord, since the service name is read up to its NUL. The
// configuration name is left out because it is the key of the entry.
Json::Value RecordToJson(const QUELPERFEVENT_CONF& conf) {
    Json::Value entry(Json::objectValue);
    entry["event_type"] = static_cast<int>(conf.eventType);
    entry["resource_type"] = static_cast<int>(conf.resourceType);
    entry["level"] = static_cast<int>(conf.level);
    entry["threshold"] = conf.threshold;
    // Stored as a boolean, so each nonzero value reads back as true.
    entry["enabled"] = conf.enabled != 0;
    entry["service"] = std::string(conf.szServiceName);
    return entry;
}

int IsConfExisted(const char* confName) {
    hacore::StateLock lock(kStoreLock, false);
    if (!lock.held()) {
        QLIBC_FAIL(QLIBC_ERR_FILE, EIO);
        return -1;
    }
    Json::Value store;
    if (!services_internal::LoadState(kStoreName, store)) {
        return -1;
    }
    return store.isMember(confName) ? 1 : 0;
}

int ConfAdd(const QUELPERFEVENT_CONF& conf) {
    // The lock object lives until the function returns, so loading, the duplicate test and the
    // write form one step. Releasing it earlier would let another add slip in between and be lost
    // in the rewrite.
    hacore::StateLock lock(kStoreLock, true);
    if (!lock.held()) {
        QLIBC_FAIL(QLIBC_ERR_FILE, EIO);
        return -2;
    }
    Json::Value store;
    if (!services_internal::LoadState(kStoreName, store)) {
        return -2;
    }
    const std::string name(conf.szConfName);
    if (store.isMember(name)) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, EEXIST);
        return -3;
    }
    store[name] = RecordToJson(conf);
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    const std::string path = quelenv::PlatformPath(kStoreName);
    // The folder is made first, since the write needs it and it may not exist before the first
    // configuration is saved.
    if (!quelenv::MakeDirs(quelenv::PlatformDir()) ||
        !quelenv::WriteFileAtomic(path, Json::writeString(builder, store) + "\n")) {
        QLIBC_FAIL(QLIBC_ERR_FILE, EIO);
        return -2;
    }
    return 0;
}

}  // namespace

extern "C" {

int QUELPerfEventIsConfExisted(const char* confName) {
    if (confName == nullptr || *confName == '\0') {
        QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
        return -1;
    }
    try {
        return IsConfExisted(confName);
    } catch (...) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, ENOMEM);
        return -1;
    }
}

int QUELPerfEventConfAdd(const QUELPERFEVENT_CONF* conf) {
    if (conf == nullptr || !ValidRecord(*conf)) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
        return -1;
    }
    try {
        return ConfAdd(*conf);
    } catch (...) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, ENOMEM);
        // -2 and not -1, because the record itself was already found valid.
        return -2;
    }
}

}  // extern "C"
