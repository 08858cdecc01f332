// Storage library stand-in: the build-file objects with which the storage manager marks a space as
// being built while an action runs on it, kept as the space's "build" in
// ".platform/storage.json"; each mark set or taken away journalled in ".platform/storage.log".
#include <stdlib.h>
#include <string.h>

#include <string>

#include "quelplatform/qlibc.h"
#include "quelplatform/storage.h"
#include "storage/storage_internal.h"

// Holds the description of a build mark between the calls that use it. An object is allocated,
// filled by QUELSpaceBuildFileObjInit, then passed to Set or Remove, and finally freed by its
// owner. The filled flag enforces this order: Set and Remove refuse an object that was not
// initialised. The object keeps its own copy of the space's path, and both calls look the space up
// by it at that moment, inside ChangeState, so the SPACE_INFO need not live on.
struct _space_build_file_ {
    bool filled = false;
    std::string path;
    int action = 0;
    int kind = 0;
    unsigned type = 0;
    unsigned devType = 0;
};

extern "C" {

// Exceptions are stopped here because callers use a C interface; a failed allocation gives null
// with the error set.
SPACE_BUILD_FILE* QUELSpaceBuildFileObjAlloc(void) {
    try {
        return new _space_build_file_();
    } catch (...) {
        QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
        return nullptr;
    }
}

// Null is accepted, since delete ignores it.
void QUELSpaceBuildFileObjFree(SPACE_BUILD_FILE* build) {
    delete build;
}

int QUELSpaceBuildFileObjInit(SPACE_BUILD_FILE* build, int reserved, int action, int kind,
                              const struct _space_info_* space, unsigned int spaceType,
                              unsigned int devType) {
    (void)reserved;
    // The terminator is looked for inside the array first, because the assignment below copies up
    // to it and would otherwise run past the field. The path must be absolute, which also rules
    // out an empty one.
    if (build == nullptr || space == nullptr ||
        memchr(space->szPath, '\0', sizeof(space->szPath)) == nullptr || space->szPath[0] != '/') {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    try {
        // The one step that can throw, so it comes before the others: if it fails on an object
        // filled earlier, its old values and its filled flag remain.
        build->path = space->szPath;
    } catch (...) {
        QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    build->action = action;
    build->kind = kind;
    build->type = spaceType;
    build->devType = devType;
    build->filled = true;
    return 0;
}

int QUELSpaceBuildFileSet(const SPACE_BUILD_FILE* build) {
    if (build == nullptr || !build->filled) {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    const bool done = quelstorage::ChangeState(
        "QUELSpaceBuildFileSet", [build](Json::Value& state, Json::Value& journal) {
            Json::Value* entry = nullptr;
            // Two outcomes are kept apart: false means the lookup itself failed, while true with a
            // null entry means the space is not in the state.
            if (!quelstorage::MutableSpace(state, build->path, entry)) {
                return false;
            }
            if (entry == nullptr) {
                QUELSTORAGE_ERROR(QUEL_STORAGE_ERR_NOT_FOUND);
                return false;
            }
            // A fresh object replaces an earlier mark whole, so setting twice leaves only the
            // latest values.
            Json::Value mark(Json::objectValue);
            mark["action"] = build->action;
            mark["kind"] = build->kind;
            mark["type"] = build->type;
            mark["dev_type"] = build->devType;
            (*entry)["build"] = mark;
            // The journal gets the path, action and kind; the two type values go into the state
            // alone.
            journal["path"] = build->path;
            journal["action"] = build->action;
            journal["kind"] = build->kind;
            return true;
        });
    return done ? 0 : -1;
}

int QUELSpaceBuildFileRemove(const SPACE_BUILD_FILE* build) {
    if (build == nullptr || !build->filled) {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    const bool done = quelstorage::ChangeState(
        "QUELSpaceBuildFileRemove", [build](Json::Value& state, Json::Value& journal) {
            Json::Value* entry = nullptr;
            if (!quelstorage::MutableSpace(state, build->path, entry)) {
                return false;
            }
            journal["path"] = build->path;
            // Worked out before the removal, as afterwards it would be false in every case.
            journal["removed"] = entry != nullptr && entry->isMember("build");
            // Unlike in Set, an unknown space is no error here. Removing a mark twice also
            // succeeds, the second time with "removed" false in the journal.
            if (entry != nullptr) {
                entry->removeMember("build");
            }
            return true;
        });
    return done ? 0 : -1;
}

}  // extern "C"
