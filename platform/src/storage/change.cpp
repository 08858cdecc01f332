// Storage library stand-in: how a call changes the storage state of the node. The document
// ".platform/storage.json" is read and written whole under its lock, so that two changes never
// interleave and a reader sees the state before or after a change; every change is journalled
// as one JSON line in ".platform/storage.log", which tests read to see what was done.
#include <errno.h>

#include <string>

#include "hacore/hacore_internal.h"
#include "quelplatform/qlibc.h"
#include "quelplatform/quelenv.h"
#include "quelplatform/storage.h"
#include "storage/storage_internal.h"

namespace quelstorage {

namespace {

const char* const kStateLock = "storage.json.lock";
const char* const kJournal = "storage.log";

std::string Compact(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

}  // namespace

bool ChangeState(const char* call,
                 const std::function<bool(Json::Value& state, Json::Value& journal)>& edit) {
    try {
        hacore::StateLock lock(kStateLock, true);
        if (!lock.held()) {
            QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
            return false;
        }
        Json::Value state;
        if (!LoadState(state)) {
            return false;
        }
        Json::Value journal(Json::objectValue);
        journal["call"] = call;
        if (!edit(state, journal)) {
            return false;
        }
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "  ";
        const std::string text = Json::writeString(builder, state) + "\n";
        if (!quelenv::WriteFileAtomic(quelenv::PlatformPath("storage.json"), text,
                                      quelenv::kKeepMode)) {
            QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
            return false;
        }
        // The change is made; a journal that cannot be written loses its line, not the change.
        hacore::AppendWhole(quelenv::PlatformPath(kJournal), Compact(journal) + "\n");
        return true;
    } catch (...) {
        QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
        return false;
    }
}

}  // namespace quelstorage
