// iSCSI targets and LUNs of the node, answered from and changed in ".platform/iscsi.json" (the
// file the services stand-in reads, platform/src/services/README.md):
//
//   QUEL.Core.ISCSI.Target 1  list, delete
//   QUEL.Core.ISCSI.LUN    1  list, delete
//
// A LUN that lies on a space of the node ("space_path") takes the space with it when it is
// deleted (platform/programs/quelha-webapi/README.md).
#include <stdint.h>

#include <cstring>
#include <string>

#include <quelplatform/quelenv.h>
#include <quelplatform/storage.h>

#include "common/state_file_internal.h"
#include "registry.h"

namespace webapi {
namespace {

const char* const kIscsiState = "iscsi.json";
const char* const kIscsiLock = "locks/iscsi.json.lock";

const Json::Value* Member(const Json::Value& object, const char* key) {
    return object.isObject() ? object.find(key, key + strlen(key)) : nullptr;
}

// The state: 1 read (missing: an empty object), -1 not a JSON object or entries of the wrong
// type: "targets" and "luns" arrays of objects.
bool ReadIscsi(Json::Value& state) {
    if (state_file::ReadObject(quelenv::PlatformPath(kIscsiState), state) < 0) {
        return false;
    }
    for (const char* section : {"targets", "luns"}) {
        const Json::Value* entries = Member(state, section);
        if (entries == nullptr) {
            continue;
        }
        if (!entries->isArray()) {
            return false;
        }
        for (const Json::Value& entry : *entries) {
            if (!entry.isObject()) {
                return false;
            }
        }
    }
    return true;
}

bool SaveIscsi(const Json::Value& state) {
    return quelenv::WriteFileAtomic(quelenv::PlatformPath(kIscsiState), CompactText(state) + "\n");
}

bool Busy(const Json::Value& entry) {
    const Json::Value* busy = Member(entry, "busy");
    return busy != nullptr && busy->isBool() && busy->asBool();
}

// A target id: an integer of 0 to 2^32-1, given as its decimal text or as a number.
bool TargetId(const Json::Value& value, uint32_t& id) {
    if (value.isString()) {
        const std::string text = value.asString();
        if (text.empty() || text.size() > 10 ||
            text.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        const unsigned long long number = std::stoull(text);
        if (number > UINT32_MAX) {
            return false;
        }
        id = static_cast<uint32_t>(number);
        return true;
    }
    if ((value.type() == Json::intValue || value.type() == Json::uintValue) && value.isUInt()) {
        id = value.asUInt();
        return true;
    }
    return false;
}

Json::Value Entries(const Json::Value& state, const char* section) {
    const Json::Value* entries = Member(state, section);
    return entries != nullptr ? *entries : Json::Value(Json::arrayValue);
}

Json::Value TargetList(const Request&) {
    StateLock lock(kIscsiLock, false);
    Json::Value state;
    if (!lock.held() || !ReadIscsi(state)) {
        return Failure(kErrUnknown);
    }
    Json::Value data(Json::objectValue);
    data["targets"] = Entries(state, "targets");
    return Success(data);
}

// "delete" with "target_id": the target of that id goes; a busy target stays (100).
Json::Value TargetDelete(const Request& request) {
    uint32_t id = 0;
    if (!TargetId(request.params["target_id"], id)) {
        return Failure(kErrBadParameter);
    }
    StateLock lock(kIscsiLock, true);
    Json::Value state;
    if (!lock.held() || !ReadIscsi(state)) {
        return Failure(kErrUnknown);
    }
    const Json::Value targets = Entries(state, "targets");
    Json::Value kept(Json::arrayValue);
    bool found = false;
    for (const Json::Value& target : targets) {
        uint32_t own = 0;
        const Json::Value* ownId = Member(target, "target_id");
        if (!found && ownId != nullptr && TargetId(*ownId, own) && !ownId->isString() &&
            own == id) {
            if (Busy(target)) {
                return Failure(kErrUnknown);
            }
            found = true;
            continue;
        }
        kept.append(target);
    }
    if (!found) {
        Json::Value errors(Json::objectValue);
        errors["target_id"] = request.params["target_id"];
        return Failure(kErrBadParameter, errors);
    }
    state["targets"] = kept;
    return SaveIscsi(state) ? Success() : Failure(kErrUnknown);
}

unsigned LunType(const Json::Value& lun) {
    const Json::Value* type = Member(lun, "type");
    return type != nullptr && type->isUInt() ? type->asUInt() : 1;
}

// "list" with the optional "type" (an integer): the LUNs of that type (a LUN without one is of
// type 1), all of them without it.
Json::Value LunList(const Request& request) {
    const Json::Value* type = Member(request.params, "type");
    if (type != nullptr && !(type->isIntegral() && type->isUInt())) {
        return Failure(kErrBadParameter);
    }
    StateLock lock(kIscsiLock, false);
    Json::Value state;
    if (!lock.held() || !ReadIscsi(state)) {
        return Failure(kErrUnknown);
    }
    Json::Value luns(Json::arrayValue);
    for (const Json::Value& lun : Entries(state, "luns")) {
        if (type == nullptr || LunType(lun) == type->asUInt()) {
            luns.append(lun);
        }
    }
    Json::Value data(Json::objectValue);
    data["luns"] = luns;
    return Success(data);
}

// "delete" with "uuid": the LUN goes, with its space ("space_path", when the node has it) and
// its name from every target that maps it. A busy LUN, or a space that cannot be deleted, leaves
// everything as it was (100).
Json::Value LunDelete(const Request& request) {
    const Json::Value* uuid = Member(request.params, "uuid");
    if (uuid == nullptr || !uuid->isString() || uuid->asString().empty()) {
        return Failure(kErrBadParameter);
    }
    StateLock lock(kIscsiLock, true);
    Json::Value state;
    if (!lock.held() || !ReadIscsi(state)) {
        return Failure(kErrUnknown);
    }
    Json::Value kept(Json::arrayValue);
    Json::Value gone;
    for (const Json::Value& lun : Entries(state, "luns")) {
        const Json::Value* own = Member(lun, "uuid");
        if (gone.isNull() && own != nullptr && own->isString() &&
            own->asString() == uuid->asString()) {
            gone = lun;
            continue;
        }
        kept.append(lun);
    }
    if (gone.isNull()) {
        Json::Value errors(Json::objectValue);
        errors["uuid"] = *uuid;
        return Failure(kErrBadParameter, errors);
    }
    if (Busy(gone)) {
        return Failure(kErrUnknown);
    }
    const Json::Value* spacePath = Member(gone, "space_path");
    if (spacePath != nullptr) {
        if (!spacePath->isString()) {
            return Failure(kErrUnknown);
        }
        const std::string path = spacePath->asString();
        SPACE_INFO* space = nullptr;
        const int found = QUELSpaceInfoGet(path.c_str(), &space);
        QUELSpaceInfoFree(space);
        if (found < 0 || (found == 1 && QUELSpaceDelete(path.c_str()) != 0)) {
            return Failure(kErrUnknown);
        }
    }
    const Json::Value* name = Member(gone, "name");
    Json::Value targets(Json::arrayValue);
    for (Json::Value target : Entries(state, "targets")) {
        const Json::Value* mapped = Member(target, "luns");
        if (name != nullptr && name->isString() && mapped != nullptr && mapped->isArray()) {
            Json::Value left(Json::arrayValue);
            for (const Json::Value& entry : *mapped) {
                if (!(entry.isString() && entry.asString() == name->asString())) {
                    left.append(entry);
                }
            }
            target["luns"] = left;
        }
        targets.append(target);
    }
    if (Member(state, "targets") != nullptr) {
        state["targets"] = targets;
    }
    state["luns"] = kept;
    return SaveIscsi(state) ? Success() : Failure(kErrUnknown);
}

const Registrar kIscsiApis = {
    {"QUEL.Core.ISCSI.Target", "list", 1, 1, true, TargetList},
    {"QUEL.Core.ISCSI.Target", "delete", 1, 1, true, TargetDelete},
    {"QUEL.Core.ISCSI.LUN", "list", 1, 1, true, LunList},
    {"QUEL.Core.ISCSI.LUN", "delete", 1, 1, true, LunDelete},
};

}  // namespace
}  // namespace webapi
