// Storage library stand-in: data scrubbing of a space's arrays. An array that scrubs has the sync
// status RAID_SYNC_SCRUB in ".platform/storage.json"; a paused scrubbing keeps that status and
// "scrub_paused" true, so that a later start goes on with it.
#include <string.h>

#include <string>
#include <vector>

#include "quelplatform/qlibc.h"
#include "quelplatform/storage.h"
#include "storage/storage_internal.h"

namespace {

using quelstorage::Found;

enum class Scrub { kStart, kCancel, kPause };

const char* CallName(Scrub what) {
    return what == Scrub::kStart ? "QUELDoDataScrubbing" : "QUELCancelDataScrubbing";
}

// The device paths of the groups, in order; false (QLIBC_ERR_INVALID) for none or a path without
// its terminator.
bool GroupPaths(const RAID_INFO* groups, std::vector<std::string>& paths) {
    for (const RAID_INFO* raid = groups; raid != nullptr; raid = raid->next) {
        if (memchr(raid->szPath, '\0', sizeof(raid->szPath)) == nullptr ||
            raid->szPath[0] == '\0') {
            QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
            return false;
        }
        paths.push_back(raid->szPath);
    }
    if (paths.empty()) {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return false;
    }
    return true;
}

// Changes one array's entry as the operation asks; false with the platform error set when the
// array cannot take it.
bool ChangeArray(Json::Value& entry, int syncStatus, Scrub what) {
    const bool scrubbing = syncStatus == RAID_SYNC_SCRUB;
    const Json::Value* paused = state_file::Member(entry, "scrub_paused");
    if (paused != nullptr && !paused->isBool()) {
        QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
        return false;
    }
    const bool wasPaused = scrubbing && paused != nullptr && paused->asBool();
    switch (what) {
        case Scrub::kStart:
            if (syncStatus != RAID_SYNC_IDLE && !wasPaused) {
                QUELSTORAGE_ERROR(QUEL_STORAGE_ERR_BUSY);
                return false;
            }
            entry["sync_status"] = RAID_SYNC_SCRUB;
            entry.removeMember("scrub_paused");
            return true;
        case Scrub::kCancel:
            if (scrubbing) {
                entry["sync_status"] = RAID_SYNC_IDLE;
                entry.removeMember("scrub_paused");
            }
            return true;
        case Scrub::kPause:
            if (!scrubbing) {
                QUELSTORAGE_ERROR(QUEL_STORAGE_ERR_BUSY);
                return false;
            }
            entry["scrub_paused"] = true;
            return true;
    }
    return false;
}

int Operate(const RAID_INFO* groups, Scrub what) {
    std::vector<std::string> paths;
    if (!GroupPaths(groups, paths)) {
        return 0;
    }
    const bool done = quelstorage::ChangeState(
        CallName(what), [&paths, what](Json::Value& state, Json::Value& journal) {
            Json::Value raids(Json::arrayValue);
            for (const std::string& path : paths) {
                quelstorage::Array array;
                const Found found = quelstorage::FindArray(state, path, array);
                if (found != Found::kYes) {
                    QUELSTORAGE_ERROR(found == Found::kNo ? QUEL_STORAGE_ERR_NOT_FOUND
                                                          : QLIBC_ERR_FILE);
                    return false;
                }
                if (!ChangeArray(state["raids"][path], array.syncStatus, what)) {
                    return false;
                }
                raids.append(path);
            }
            journal["raids"] = raids;
            if (what != Scrub::kStart) {
                journal["pause"] = what == Scrub::kPause ? 1 : 0;
            }
            return true;
        });
    return done ? 1 : 0;
}

}  // namespace

extern "C" {

int QUELDoDataScrubbing(const RAID_INFO* groups) {
    return Operate(groups, Scrub::kStart);
}

int QUELCancelDataScrubbing(const RAID_INFO* groups, int pause) {
    if (pause != 0 && pause != 1) {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return 0;
    }
    return Operate(groups, pause == 1 ? Scrub::kPause : Scrub::kCancel);
}

}  // extern "C"
