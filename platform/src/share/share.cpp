// The share library of the platform (stand-in): shares and their read-only registrations in
// ".platform/shares.json", read on every call and written whole under ".platform/locks/share.lock".
#include <stdlib.h>
#include <string.h>

#include <string>

#include <json/json.h>

#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>
#include <quelplatform/share.h>

#include "common/state_file_internal.h"
#include "hacore/hacore_internal.h"

namespace {

// The member of an object, or nullptr.
const Json::Value* Find(const Json::Value& object, const char* key) {
    // find works on a const value and adds nothing, unlike operator[] on a non-const one. It needs
    // an object, which is why ShareShapeOk tests isObject before its first call here.
    return object.find(key, key + strlen(key));
}

const char* const kState = "shares.json";
// The two calls that save pass true to StateLock, and the two that only read pass false. The lock
// object is declared before the load and lives to the end of its scope, so a change is still under
// the lock when Save writes it.
const char* const kLock = "share.lock";
// Stands in for a missing "type" in QUELShareEnum, so an entry of {} is listed when the mask has
// the folder bit.
const int kDefaultType = QUEL_SHARE_TYPE_FOLDER;

bool Empty(const char* text) {
    return text == nullptr || *text == '\0';
}

// Whether one share's entry has the shape the stand-in knows.
bool ShareShapeOk(const Json::Value& entry) {
    // The methods below call asInt and asString with no test of their own; these checks are what
    // allows that. Members not looked at here pass unseen and are written back by Save.
    if (!entry.isObject()) {
        return false;
    }
    // A missing type is fine, but one outside the int range, such as 2147483648, or a fraction
    // such as 1.5 fails the entry.
    const Json::Value* type = Find(entry, "type");
    if (type != nullptr && !type->isInt()) {
        return false;
    }
    // An explicit null differs from a missing member: Find returns a pointer to it and isObject
    // turns it down.
    const Json::Value* readonly = Find(entry, "readonly");
    if (readonly != nullptr) {
        if (!readonly->isObject()) {
            return false;
        }
        for (const auto& key : readonly->getMemberNames()) {
            if (!(*readonly)[key].isString()) {
                return false;
            }
        }
    }
    const Json::Value* refuse = Find(entry, "refuse");
    if (refuse != nullptr) {
        if (!refuse->isArray()) {
            return false;
        }
        for (const auto& item : *refuse) {
            if (!item.isString()) {
                return false;
            }
        }
    }
    return true;
}

// The state with its "shares" object checked; false (QLIBC_ERR_FILE) when it is malformed.
bool Load(Json::Value& state) {
    // LoadObject gives 0 for a file that does not exist and 1 for one it parsed, and both go on.
    // It has set the error code itself when it returns a negative number.
    if (state_file::LoadObject(kState, state) < 0) {
        return false;
    }
    // With no file yet, callers see a platform without shares: the enumeration returns 0 and a
    // lookup by name finds nothing. The member is added in memory only.
    if (!state.isMember("shares")) {
        state["shares"] = Json::Value(Json::objectValue);
    }
    const Json::Value& shares = state["shares"];
    if (!shares.isObject()) {
        HACORE_ERROR(QLIBC_ERR_FILE);
        return false;
    }
    // One malformed entry fails the whole load, so calls about other shares fail with it.
    for (const auto& name : shares.getMemberNames()) {
        if (!ShareShapeOk(shares[name])) {
            HACORE_ERROR(QLIBC_ERR_FILE);
            return false;
        }
    }
    return true;
}

// Writes the whole state, so the caller must still hold the lock under which it loaded it;
// otherwise a change saved in between would be lost.
bool Save(const Json::Value& state) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    if (!quelenv::WriteFileAtomic(quelenv::PlatformPath(kState),
                                  Json::writeString(builder, state) + "\n", quelenv::kKeepMode)) {
        HACORE_ERROR(QLIBC_ERR_FILE);
        return false;
    }
    return true;
}

// Whether the share's entry lists the operation among those it refuses.
bool Refuses(const Json::Value& entry, const char* operation) {
    // The match is exact and per operation: "refuse": ["reg"] stops a registration but still lets
    // one be removed.
    const Json::Value* refuse = Find(entry, "refuse");
    if (refuse == nullptr) {
        return false;
    }
    for (const auto& item : *refuse) {
        if (item.asString() == operation) {
            return true;
        }
    }
    return false;
}

// The copy comes from malloc and belongs to the caller, who releases it with free. It is null when
// memory runs out.
char* Reason(const std::string& text) {
    return strdup(text.c_str());
}

// The entry of a share in the state, read while the caller holds the lock: null with
// QLIBC_ERR_FILE when the lock was not had or the state cannot be read, QLIBC_ERR_NOT_FOUND for a
// share the state does not name.
Json::Value* ShareEntry(const hacore::StateLock& lock, const char* share, Json::Value& state) {
    // Load is not tried when the lock was not had, so the file is not read while another holder
    // may be changing it.
    if (!lock.held() || !Load(state)) {
        HACORE_ERROR(QLIBC_ERR_FILE);
        return nullptr;
    }
    Json::Value& shares = state["shares"];
    if (!shares.isMember(share)) {
        HACORE_ERROR(QLIBC_ERR_NOT_FOUND);
        return nullptr;
    }
    // Points into the caller's state, so a change made through it is part of what Save writes. It
    // must not outlive that state.
    return &shares[share];
}

}  // namespace

extern "C" {

// Returns how many names this call pushed, or -1. Names already in the list are neither removed
// nor counted.
int QUELShareEnum(PQLIBSZLIST* list, int typeMask) {
    if (list == nullptr || *list == nullptr) {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    hacore::StateLock lock(kLock, false);
    Json::Value state;
    if (!lock.held() || !Load(state)) {
        HACORE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    int count = 0;
    const Json::Value& shares = state["shares"];
    // getMemberNames gives the names in byte order.
    for (const auto& name : shares.getMemberNames()) {
        const Json::Value& entry = shares[name];
        int type = entry.isMember("type") ? entry["type"].asInt() : kDefaultType;
        // One shared bit is enough: type 3 with mask 2 gives 2 and is listed, type 1 with mask 2
        // gives 0 and is skipped. A type of 0 matches no mask.
        if ((type & typeMask) == 0) {
            continue;
        }
        // A failed push ends the call, but the names pushed before it stay in the list.
        if (QLIBCSzListPush(list, name.c_str()) != 0) {
            HACORE_ERROR(QLIBC_ERR_FILE);
            return -1;
        }
        ++count;
    }
    return count;
}

// An empty reason is accepted and only a null one is refused, while share and key must have text.
int QUELShareAttrReadOnlyReg(const char* share, const char* key, const char* reason) {
    if (Empty(share) || Empty(key) || reason == nullptr) {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    hacore::StateLock lock(kLock, true);
    Json::Value state;
    Json::Value* found = ShareEntry(lock, share, state);
    if (found == nullptr) {
        return -1;
    }
    Json::Value& entry = *found;
    if (Refuses(entry, "reg")) {
        HACORE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    // Creates "readonly" when the entry has none. Registering a key again replaces its reason, so
    // a key holds one reason at a time.
    entry["readonly"][key] = reason;
    return Save(state) ? 0 : -1;
}

int QUELShareAttrReadOnlyUnreg(const char* share, const char* key) {
    if (Empty(share) || Empty(key)) {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    hacore::StateLock lock(kLock, true);
    Json::Value state;
    Json::Value* found = ShareEntry(lock, share, state);
    if (found == nullptr) {
        return -1;
    }
    Json::Value& entry = *found;
    // "readonly" is tested first because operator[] on this non-const entry would otherwise insert
    // it. As this comes before the refusal test, an unknown key gives QLIBC_ERR_NOT_FOUND even on
    // a share that refuses "unreg".
    if (!entry.isMember("readonly") || !entry["readonly"].isMember(key)) {
        HACORE_ERROR(QLIBC_ERR_NOT_FOUND);
        return -1;
    }
    if (Refuses(entry, "unreg")) {
        HACORE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    // Taking out the last key leaves an empty "readonly" object, which ShareShapeOk accepts on the
    // next load.
    entry["readonly"].removeMember(key);
    return Save(state) ? 0 : -1;
}

// Returns 1 when the share holds a registration under key, and 0 in all other cases, failures
// included; there is no -1. The text in reason tells the cases apart.
int QUELShareAttrReadOnlyCanReg(const char* share, const char* key, char** reason, int flags) {
    (void)flags;
    // Cleared first so that the early return of 1 leaves the caller a null, not an old pointer to
    // free.
    if (reason != nullptr) {
        *reason = nullptr;
    }
    std::string why;
    if (Empty(share) || Empty(key)) {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        why = "invalid argument";
    } else {
        hacore::StateLock lock(kLock, false);
        Json::Value state;
        if (!lock.held() || !Load(state)) {
            HACORE_ERROR(QLIBC_ERR_FILE);
            why = "share state cannot be read";
        } else {
            const Json::Value& shares = state["shares"];
            // A missing share or key is an ordinary answer here: it fills in the text but sets no
            // error code, unlike bad arguments or an unreadable state.
            if (!shares.isMember(share)) {
                why = std::string("no share ") + share;
            } else if (!shares[share].isMember("readonly") ||
                       !shares[share]["readonly"].isMember(key)) {
                why = std::string("no read-only registration under key ") + key;
            } else {
                return 1;
            }
        }
    }
    if (reason != nullptr) {
        *reason = Reason(why);
    }
    return 0;
}

}  // extern "C"
