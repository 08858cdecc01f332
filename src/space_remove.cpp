// Removal of all spaces of this node: every iSCSI target, every iSCSI LUN, every volume and every
// storage pool, deleted through the node's own web APIs, with the wait for the volumes and pools
// to go.
#define HA_LOG_UNIT "space"

#include <quelha/space_remove.h>

#include <quelha/space.h>

#include <string.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <quelplatform/quelenv.h>
#include <quelplatform/webapi.h>

#include "internal/halog.h"
#include "internal/space_remove_internal.h"

namespace space_remove {

namespace {

// The pause between two enumerations of the spaces of a kind, and how many of them at most.
const double kWaitPause = 5.0;
// At most 120 pauses of 5 s, so the wait for one kind pauses for 600 s in all, not counting the
// time the enumerations themselves take.
const int kWaitPauses = 120;

const char* const kTargetApi = "QUEL.Core.ISCSI.Target";
const char* const kLunApi = "QUEL.Core.ISCSI.LUN";

// Runs version 1 of the API method as "admin" and hands back the raw reply. Callers judge it with
// ReplySuccess or ReadListing, as nothing is checked here.
Json::Value RunLocal(const char* api, const char* method, const Json::Value& params) {
    return QUEL::APIRunner::Exec(QUEL::ExecParam(api, method, 1, params, "admin"));
}

// Looks a member up without adding it. The result points into the object, so it is valid only
// while that object lives; anything that is not an object gives null, which lets callers chain
// lookups on untrusted shapes.
const Json::Value* ObjectMember(const Json::Value& object, const char* key) {
    return object.isObject() ? object.find(key, key + strlen(key)) : nullptr;
}

// An id of a listed item: a text that is not empty, or an integer in its decimal form.
bool IdText(const Json::Value& item, const char* idKey, std::string& id) {
    const Json::Value* value = ObjectMember(item, idKey);
    if (value == nullptr) {
        return false;
    }
    switch (value->type()) {
        case Json::stringValue:
            id = value->asString();
            return !id.empty();
        case Json::intValue:
            id = std::to_string(value->asLargestInt());
            return true;
        case Json::uintValue:
            id = std::to_string(value->asLargestUInt());
            return true;
        default:
            return false;
    }
}

// The spaces of the kind in the order of the enumeration; false when they cannot be enumerated
// (enumSpaceInfo has said so).
bool EnumerateKind(_space_reference_type_ kind, QUEL::HA::Lib::Space::SpaceInfoPtr& spaces) {
    // The flag tells a failed enumeration from one that found nothing: both may leave the pointer
    // null, and only the second means that the spaces are gone.
    bool enumerated = false;
    spaces = QUEL::HA::Lib::Space::enumSpaceInfo(kind, enumerated);
    return enumerated;
}

// Stages 0 and 1: lists the items of an iSCSI API and deletes each by its id.
struct IscsiStage {
    const char* api;
    Json::Value listParams;
    const char* member;  // the array under "data"
    const char* idKey;   // the id of an item, and the delete call's parameter
    const char* what;    // "target" or "LUN", for the log
};

// Lists once, then tries to delete each id found; one failed deletion turns the result false but
// does not stop the loop. Unlike RemoveSpacesByType, it does not list again to see whether the
// items went.
bool RemoveIscsi(const IscsiStage& stage) {
    const Json::Value reply = RunLocal(stage.api, "list", stage.listParams);
    std::vector<std::string> ids;
    size_t unreadable = 0;
    switch (ReadListing(reply, stage.member, stage.idKey, ids, unreadable)) {
        case Listing::kNoReply:
            HA_LOG(ERROR, "No reply to the listing of iSCSI %ss", stage.what);
            return false;
        // A refused listing, like one without the member, lets the stage pass with nothing
        // deleted. No reply at all, or a member that is not an array, fails it.
        case Listing::kRefused:
            HA_LOG(WARN, "Failed to enumerate iSCSI %ss", stage.what);
            return true;
        case Listing::kNoMember:
            HA_LOG(WARN, "Unexpected data of iSCSI %ss", stage.what);
            return true;
        case Listing::kUnreadable:
            HA_LOG(WARN, "Unexpected data of iSCSI %ss", stage.what);
            return false;
        case Listing::kListed:
            break;
    }
    bool result = true;
    // Items without a usable id cannot be deleted, so the stage fails, yet the ids that could be
    // read are still worked through below.
    if (unreadable > 0) {
        HA_LOG(ERROR, "%zu iSCSI %ss listed without an id", unreadable, stage.what);
        result = false;
    }
    for (const std::string& id : ids) {
        HA_LOG(NOTICE, "Removing iSCSI %s with id %s", stage.what, id.c_str());
        Json::Value params(Json::objectValue);
        // The id goes out as text under the key it was listed with, even when the listing gave a
        // number: 7 is sent as "7".
        params[stage.idKey] = id;
        if (!ReplySuccess(RunLocal(stage.api, "delete", params))) {
            HA_LOG(ERROR, "Failed to remove iSCSI %s with id %s", stage.what, id.c_str());
            result = false;
        }
    }
    return result;
}

bool DeleteSpace(const char* api, const std::string& spaceId) {
    Json::Value params(Json::objectValue);
    params["force"] = true;
    params["space_id"] = spaceId;
    return ReplySuccess(RunLocal(api, "delete", params));
}

}  // namespace

bool ReplySuccess(const Json::Value& reply) {
    const Json::Value* success = ObjectMember(reply, "success");
    // Only a boolean true counts. A missing member, the number 1 or the text "true" is taken as
    // failure.
    return success != nullptr && success->isBool() && success->asBool();
}

Listing ReadListing(const Json::Value& reply, const char* member, const char* idKey,
                    std::vector<std::string>& ids, size_t& unreadable) {
    // Both outputs are reset first, so an early return never leaves the results of a former
    // listing in them.
    ids.clear();
    unreadable = 0;
    if (!reply.isObject()) {
        return Listing::kNoReply;
    }
    if (!ReplySuccess(reply)) {
        return Listing::kRefused;
    }
    const Json::Value* data = ObjectMember(reply, "data");
    // Missing "data", "data" that is not an object and a missing member all end in null here, and
    // so in kNoMember. A member that is present but null goes on to the array check and gives
    // kUnreadable.
    const Json::Value* items = data == nullptr ? nullptr : ObjectMember(*data, member);
    if (items == nullptr) {
        return Listing::kNoMember;
    }
    if (!items->isArray()) {
        return Listing::kUnreadable;
    }
    for (const Json::Value& item : *items) {
        std::string id;
        if (IdText(item, idKey, id)) {
            ids.push_back(id);
        } else {
            ++unreadable;
        }
    }
    return Listing::kListed;
}

// Deletes the spaces of one kind in enumeration order, then enumerates again until none is left.
// True means that an enumeration succeeded and came back empty, not merely that the deletions were
// accepted.
bool RemoveSpacesByType(_space_reference_type_ kind,
                        const QUEL::HA::Lib::Space::SpaceRemover& remover, const Pause& pause) {
    // Calling an empty std::function throws, so both are checked before any space is touched.
    if (!remover || !pause) {
        HA_LOG(ERROR, "No remover for spaces of kind %d", static_cast<int>(kind));
        return false;
    }
    QUEL::HA::Lib::Space::SpaceInfoPtr spaces;
    if (!EnumerateKind(kind, spaces)) {
        return false;
    }
    std::vector<std::string> ids;
    for (const SPACE_INFO* space = spaces.get(); space != nullptr; space = space->next) {
        // The ids are copied out of the linked list first, so the list can be released before the
        // removals start.
        ids.push_back(QUEL::KWS::STORAGE_WEBUTILS::Volume::ToUISpaceID(space));
    }
    spaces.reset();
    bool removed = true;
    for (const std::string& id : ids) {
        HA_LOG(NOTICE, "Removing space %s", id.c_str());
        if (!remover(id)) {
            HA_LOG(ERROR, "Failed to remove space %s", id.c_str());
            removed = false;
        }
    }
    // After a failed removal there is no wait: the space that stayed could hold the loop until its
    // time-out. The other spaces have been asked to go by then.
    if (!removed) {
        return false;
    }
    // Enumerates before the first pause and after the last one: 120 pauses lie between 121
    // enumerations. A kind that had no spaces returns true on the first pass without pausing.
    for (int pauses = 0;; ++pauses) {
        if (!EnumerateKind(kind, spaces)) {
            return false;
        }
        if (!spaces) {
            HA_LOG(NOTICE, "All spaces are removed");
            return true;
        }
        spaces.reset();
        if (pauses == kWaitPauses) {
            HA_LOG(WARN, "Time-out on waiting all spaces removed");
            return false;
        }
        pause(kWaitPause);
    }
}

}  // namespace space_remove

namespace QUEL {
namespace HA {
namespace Lib {
namespace Space {

bool removeSpaces() {
    try {
        // Every stage runs, whatever the earlier ones gave.
        std::array<bool, 4> stages = {false, false, false, false};
        // Each result is stored by its own statement and joined only at the end; a direct && chain
        // would skip the later stages after the first false.
        stages[0] =
            space_remove::RemoveIscsi({space_remove::kTargetApi, Json::Value(Json::objectValue),
                                       "targets", "target_id", "target"});
        Json::Value lunParams(Json::objectValue);
        lunParams["type"] = 1;
        stages[1] =
            space_remove::RemoveIscsi({space_remove::kLunApi, lunParams, "luns", "uuid", "LUN"});
        // This returns only once the volumes are gone, or on failure or time-out, so the pools are
        // asked to go after the wait for the volumes. Exceptions in this stage and the next are
        // caught inside HARemoveSpacesByType and count as false.
        stages[2] = HARemoveSpacesByType(QUEL_SPACE_REFERENCE_VOLUME, HADeleteVolume);
        stages[3] = HARemoveSpacesByType(QUEL_SPACE_REFERENCE_POOL, HADeletePool);
        return stages[0] && stages[1] && stages[2] && stages[3];
    } catch (...) {
        HA_LOG(ERROR, "Failed to remove the spaces: out of memory");
        return false;
    }
}

bool HARemoveSpacesByType(_space_reference_type_ kind, const SpaceRemover& remover) {
    try {
        return space_remove::RemoveSpacesByType(kind, remover, quelenv::Sleep);
    } catch (...) {
        HA_LOG(ERROR, "Failed to remove spaces of kind %d: out of memory", static_cast<int>(kind));
        return false;
    }
}

bool HADeleteVolume(const std::string& spaceId) {
    try {
        // An exception becomes false here, so in the removal loop it counts as one failed volume
        // and the loop goes on to the next id.
        return space_remove::DeleteSpace("QUEL.Storage.CGI.Volume", spaceId);
    } catch (...) {
        HA_LOG(ERROR, "Failed to delete volume %s: out of memory", spaceId.c_str());
        return false;
    }
}

bool HADeletePool(const std::string& spaceId) {
    try {
        return space_remove::DeleteSpace("QUEL.Storage.CGI.Pool", spaceId);
    } catch (...) {
        HA_LOG(ERROR, "Failed to delete pool %s: out of memory", spaceId.c_str());
        return false;
    }
}

}  // namespace Space
}  // namespace Lib
}  // namespace HA
}  // namespace QUEL

bool QUELHARemoveSpaces() {
    return QUEL::HA::Lib::Space::removeSpaces();
}
