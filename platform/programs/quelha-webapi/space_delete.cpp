// Deletion of volumes and storage pools of the node, on the storage stand-in's state
// (platform/src/storage/README.md):
//
//   QUEL.Storage.CGI.Volume 1  delete
//   QUEL.Storage.CGI.Pool   1  delete
//
// A space is named by the identifier under which the web interface shows it
// (QUEL::KWS::STORAGE_WEBUTILS::Volume::ToUISpaceID of its record). The deletion may be set to
// take its time: ".platform/webapi/storage_delete.json" {"delay": {"volume": S, "pool": S}}
// makes it happen S seconds (of the time seam) after the call has been answered, in a process of
// its own; the space stays listed meanwhile and is "pending" there.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <quelplatform/quelenv.h>
#include <quelplatform/storage.h>

#include "common/state_file_internal.h"
#include "registry.h"

namespace webapi {
namespace {

const char* const kDeleteState = "webapi/storage_delete.json";
const char* const kDeleteLock = "locks/storage_delete.lock";
// A pending deletion looks for its node root once a second of the time seam (at least every
// 10 ms) while it waits, and ends when the root is gone.
const double kRootCheck = 1.0;
const double kRootCheckReal = 0.01;

struct Kind {
    const char* name;   // the member of "delay"
    unsigned int mask;  // the space types the API deletes
    bool pool;
};

const Kind kVolume = {"volume", QUEL_SPACE_TYPE_VOLUME, false};
const Kind kPool = {"pool", QUEL_SPACE_TYPE_POOL | QUEL_SPACE_TYPE_UNUSED_RAID, true};

const Json::Value* Member(const Json::Value& object, const char* key) {
    return object.isObject() ? object.find(key, key + strlen(key)) : nullptr;
}

std::string FieldText(const char* field, size_t size) {
    const void* end = memchr(field, '\0', size);
    return std::string(field, end == nullptr ? size : static_cast<const char*>(end) - field);
}

// The deletion state: its delay for the kind (seconds, 0 when not set) and the pending paths.
// False when the file is not a JSON object or its members have the wrong types.
bool ReadDeleteState(const Kind& kind, Json::Value& state, double& delay,
                     std::set<std::string>& pending) {
    delay = 0;
    pending.clear();
    if (state_file::ReadObject(quelenv::PlatformPath(kDeleteState), state) < 0) {
        return false;
    }
    const Json::Value* delays = Member(state, "delay");
    if (delays != nullptr) {
        if (!delays->isObject()) {
            return false;
        }
        const Json::Value* seconds = Member(*delays, kind.name);
        if (seconds != nullptr) {
            if (!seconds->isNumeric() || !std::isfinite(seconds->asDouble()) ||
                seconds->asDouble() < 0) {
                return false;
            }
            delay = seconds->asDouble();
        }
    }
    const Json::Value* paths = Member(state, "pending");
    if (paths != nullptr) {
        if (!paths->isArray()) {
            return false;
        }
        for (const Json::Value& path : *paths) {
            if (!path.isString()) {
                return false;
            }
            pending.insert(path.asString());
        }
    }
    return true;
}

bool SaveDeleteState(Json::Value state, const std::set<std::string>& pending) {
    Json::Value paths(Json::arrayValue);
    for (const std::string& path : pending) {
        paths.append(path);
    }
    if (pending.empty()) {
        state.removeMember("pending");
    } else {
        state["pending"] = paths;
    }
    return quelenv::WriteFileAtomic(quelenv::PlatformPath(kDeleteState), CompactText(state) + "\n");
}

// The spaces of the types in the mask: their paths and pool paths in the enumeration's order.
struct Listed {
    std::string path;
    std::string poolPath;
    std::string id;
    bool acting;
};

bool ListSpaces(unsigned int mask, std::vector<Listed>& spaces) {
    spaces.clear();
    SPACE_INFO* list = nullptr;
    if (QUELSpaceInfoEnum(mask, &list) < 0) {
        QUELSpaceInfoFree(list);
        return false;
    }
    for (const SPACE_INFO* space = list; space != nullptr; space = space->next) {
        spaces.push_back({FieldText(space->szPath, sizeof(space->szPath)),
                          FieldText(space->szPoolPath, sizeof(space->szPoolPath)),
                          QUEL::KWS::STORAGE_WEBUTILS::Volume::ToUISpaceID(space),
                          QUELSpaceIsActing(space, 0) == 1});
    }
    QUELSpaceInfoFree(list);
    return true;
}

// The volumes and LUNs that lie in the pool.
bool PoolChildren(const std::string& pool, std::vector<std::string>& children) {
    children.clear();
    std::vector<Listed> spaces;
    if (!ListSpaces(QUEL_SPACE_TYPE_VOLUME | QUEL_SPACE_TYPE_LUN, spaces)) {
        return false;
    }
    for (const Listed& space : spaces) {
        if (space.poolPath == pool && space.path != pool) {
            children.push_back(space.path);
        }
    }
    return true;
}

// Deletes the space; a pool deleted by force takes the volumes and LUNs in it first.
bool DeleteNow(const std::string& path, bool forcePool) {
    if (forcePool) {
        std::vector<std::string> children;
        if (!PoolChildren(path, children)) {
            return false;
        }
        for (const std::string& child : children) {
            if (QUELSpaceDelete(child.c_str()) != 0) {
                return false;
            }
        }
    }
    return QUELSpaceDelete(path.c_str()) == 0;
}

// Ends the pending deletion of the path: deletes the space (when it is still there) and takes
// the path off the pending ones.
void FinishPending(const Kind& kind, const std::string& path, bool forcePool) {
    StateLock lock(kDeleteLock, true);
    if (!lock.held()) {
        return;
    }
    SPACE_INFO* space = nullptr;
    const int found = QUELSpaceInfoGet(path.c_str(), &space);
    QUELSpaceInfoFree(space);
    if (found == 1) {
        DeleteNow(path, forcePool);
    }
    Json::Value state;
    double delay = 0;
    std::set<std::string> pending;
    if (ReadDeleteState(kind, state, delay, pending)) {
        pending.erase(path);
        SaveDeleteState(state, pending);
    }
}

// Starts the process of a pending deletion, detached from the caller: its own session, standard
// streams on /dev/null, no other descriptor of this program (the caller reads this program's
// output to its end).
bool StartPending(const Kind& kind, const std::string& path, bool forcePool, double delay) {
    const double deadline = quelenv::MonotonicNow() + delay;
    fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        return false;
    }
    if (child == 0) {
        setsid();
        if (fork() != 0) {
            _exit(0);
        }
        const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        closefrom(3);
        const std::string root = quelenv::PlatformPath("");
        const double check = std::max(kRootCheck, kRootCheckReal / quelenv::TimeScale());
        for (double left = deadline - quelenv::MonotonicNow(); left > 0;
             left = deadline - quelenv::MonotonicNow()) {
            if (access(root.c_str(), F_OK) != 0) {
                _exit(0);
            }
            quelenv::Sleep(left < check ? left : check);
        }
        if (access(root.c_str(), F_OK) == 0) {
            FinishPending(kind, path, forcePool);
        }
        _exit(0);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// "delete" with "space_id" (the space's identifier) and the optional "force" (a boolean): the
// first space of the kind, in path order, with that identifier and no pending deletion. A space
// the storage manager acts on, a pool that holds volumes or LUNs without "force" and a pool
// that holds one the storage manager acts on stay (100).
Json::Value DeleteSpace(const Kind& kind, const Request& request) {
    const Json::Value* spaceId = Member(request.params, "space_id");
    const Json::Value* force = Member(request.params, "force");
    if (spaceId == nullptr || !spaceId->isString() || spaceId->asString().empty() ||
        (force != nullptr && !force->isBool())) {
        return Failure(kErrBadParameter);
    }
    const bool forced = force != nullptr && force->asBool();
    StateLock lock(kDeleteLock, true);
    Json::Value state;
    double delay = 0;
    std::set<std::string> pending;
    std::vector<Listed> spaces;
    if (!lock.held() || !ReadDeleteState(kind, state, delay, pending) ||
        !ListSpaces(kind.mask, spaces)) {
        return Failure(kErrUnknown);
    }
    const Listed* target = nullptr;
    for (const Listed& space : spaces) {
        if (space.id == spaceId->asString() && pending.count(space.path) == 0) {
            target = &space;
            break;
        }
    }
    Json::Value errors(Json::objectValue);
    errors["space_id"] = *spaceId;
    if (target == nullptr) {
        return Failure(kErrBadParameter, errors);
    }
    if (target->acting) {
        return Failure(kErrUnknown, errors);
    }
    if (kind.pool) {
        // Without force a pool must be empty; with it, none of its spaces may be busy.
        std::vector<Listed> children;
        if (!ListSpaces(QUEL_SPACE_TYPE_VOLUME | QUEL_SPACE_TYPE_LUN, children)) {
            return Failure(kErrUnknown, errors);
        }
        for (const Listed& child : children) {
            if (child.poolPath == target->path && child.path != target->path &&
                (!forced || child.acting)) {
                return Failure(kErrUnknown, errors);
            }
        }
    }
    const bool forcePool = kind.pool && forced;
    if (delay <= 0) {
        return DeleteNow(target->path, forcePool) ? Success() : Failure(kErrUnknown, errors);
    }
    pending.insert(target->path);
    if (!SaveDeleteState(state, pending)) {
        return Failure(kErrUnknown, errors);
    }
    if (!StartPending(kind, target->path, forcePool, delay)) {
        pending.erase(target->path);
        SaveDeleteState(state, pending);
        return Failure(kErrUnknown, errors);
    }
    return Success();
}

const Registrar kSpaceDeleteApis = {
    {"QUEL.Storage.CGI.Volume", "delete", 1, 1, true,
     [](const Request& request) { return DeleteSpace(kVolume, request); }},
    {"QUEL.Storage.CGI.Pool", "delete", 1, 1, true,
     [](const Request& request) { return DeleteSpace(kPool, request); }},
};

}  // namespace
}  // namespace webapi
