// The cluster-check result record: the background check's child saves its outcome whole to one
// pair file, and every build of the overview loads it back. The file is only ever replaced by a
// rename, so a reader never sees half of it; the record lock serialises the write of the
// temporary file with its rename, and each read.
#define HA_LOG_UNIT "ha_task"
#include "internal/ha_task_internal.h"
#include "internal/halog.h"

#include <errno.h>
#include <limits.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include <quelha/ha_task.h>
#include <quelha/util.h>
#include <quelplatform/hacore.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>

namespace {

const char kResultPath[] = "/tmp/ha/spacecheck_task_result";
// Kept in the same directory as the result, so the rename stays within one file system and can
// replace the old file in one step.
const char kResultTmpPath[] = "/tmp/ha/spacecheck_task_result.tmp";
// One pair per line, for example a tab followed by "can_switchover=1".
const char kLineFormat[] = "\t%s=%s\n";
const int kHashSize = 1024;
const unsigned kLockWait = 5;

// Chooses how a member becomes text and back. A new kind needs a case in both FillHash and
// FillRecord.
enum class Kind { kText, kBool, kInt };

// Describes one member of the record by key, kind and byte position, so saving and loading walk
// the same table and cannot disagree on a key. Only text fields use size; the other kinds copy the
// size of their own type.
struct Field {
    const char* key;
    Kind kind;
    size_t offset;
    size_t size;
};

// The key is the member's own name, so renaming a member also changes the key in the file, and a
// file written earlier no longer supplies it. The null pointer is never followed, because sizeof
// does not evaluate its operand.
#define TEXT_FIELD(name)                                                    \
    {                                                                       \
#name, Kind::kText, offsetof(HA_SPACECHECK_TASK_STRUCT, name),      \
            sizeof(static_cast <HA_SPACECHECK_TASK_STRUCT*>(nullptr)->name) \
    }
#define BOOL_FIELD(name) \
    { #name, Kind::kBool, offsetof(HA_SPACECHECK_TASK_STRUCT, name), sizeof(bool) }

// The keys in the order they are put into the table and read back.
const Field kFields[] = {
    TEXT_FIELD(passive_has_failed_serv),
    TEXT_FIELD(passive_failed_serv),
    TEXT_FIELD(active_has_failed_serv),
    TEXT_FIELD(active_failed_serv),
    TEXT_FIELD(passive_has_failed_net),
    TEXT_FIELD(passive_failed_net),
    TEXT_FIELD(active_has_failed_net),
    TEXT_FIELD(active_failed_net),
    BOOL_FIELD(faulty_drbd_interface),
    BOOL_FIELD(faulty_main_interface),
    BOOL_FIELD(faulty_communication),
    BOOL_FIELD(active_can_see_ping_server),
    BOOL_FIELD(passive_can_see_ping_server),
    BOOL_FIELD(ver_mismatch),
    BOOL_FIELD(conf_sync_stopped),
    BOOL_FIELD(conf_sync_stopped_local_backup),
    {"sync_progress", Kind::kInt, offsetof(HA_SPACECHECK_TASK_STRUCT, sync_progress),
     sizeof(int32_t)},
    TEXT_FIELD(active_status),
    TEXT_FIELD(active_desc),
    TEXT_FIELD(passive_status),
    TEXT_FIELD(passive_desc),
    BOOL_FIELD(can_switchover),
    BOOL_FIELD(can_shutdown_ha),
    BOOL_FIELD(memsize_identical_when_cache_exist),
    BOOL_FIELD(passive_data_unsynced),
    BOOL_FIELD(active_is_rebooting_triggered_by_webapi),
    BOOL_FIELD(passive_is_rebooting_triggered_by_webapi),
    BOOL_FIELD(passive_is_shutting_down_triggered_by_webapi),
    BOOL_FIELD(passive_is_recovering_triggered_by_webapi),
};

#undef TEXT_FIELD
#undef BOOL_FIELD

// This counts table entries, not structure members: a member added to the structure alone still
// compiles, but is neither saved nor loaded until it gets an entry above.
static_assert(sizeof(kFields) / sizeof(kFields[0]) == 29, "the record has 29 keys");

// Frees the table when it goes out of scope.
struct HashFree {
    // unique_ptr does not call its deleter for a null pointer, so a failed allocation is not
    // passed on to be freed.
    void operator()(QLIBC_SZHASH* hash) const { QLIBCSzHashFree(hash); }
};
using HashHandle = std::unique_ptr<QLIBC_SZHASH, HashFree>;

// Puts the record's pairs into the table. A text field is taken up to its first NUL and never
// past its end, so that a field the caller left unterminated cannot carry the next one along.
bool FillHash(const HA_SPACECHECK_TASK_STRUCT& result, QLIBC_SZHASH* hash) {
    const char* base = reinterpret_cast<const char*>(&result);
    for (const Field& field : kFields) {
        char number[64];
        std::string text;
        // Numbers and flags are printed into this buffer; the text case points value at its own
        // string instead.
        const char* value = number;
        switch (field.kind) {
            case Kind::kText: {
                const char* start = base + field.offset;
                // At most size - 1 characters are taken, the same amount FillRecord can put back
                // beside its terminator: a 64-byte field gives up to 63.
                text.assign(start, strnlen(start, field.size - 1));
                value = text.c_str();
                break;
            }
            case Kind::kBool: {
                bool flag = false;
                memcpy(&flag, base + field.offset, sizeof(flag));
                // Flags are stored as "1" or "0", which FillRecord reads back as a number.
                snprintf(number, sizeof(number), "%d", flag ? 1 : 0);
                break;
            }
            case Kind::kInt: {
                int32_t integer = 0;
                memcpy(&integer, base + field.offset, sizeof(integer));
                snprintf(number, sizeof(number), "%d", static_cast<int>(integer));
                break;
            }
        }
        // The first pair the table refuses ends the fill. The caller then returns before touching
        // any file, so the previous result stays in place.
        if (QLIBCSzHashSetValue(hash, field.key, value) != 0) {
            return false;
        }
    }
    return true;
}

// Fills the record from a loaded table; a text whose key is missing reads empty.
void FillRecord(const QLIBC_SZHASH* hash, HA_SPACECHECK_TASK_STRUCT& result) {
    char* base = reinterpret_cast<char*>(&result);
    for (const Field& field : kFields) {
        switch (field.kind) {
            case Kind::kText: {
                const char* value = QLIBCSzHashGetValue(hash, field.key);
                // A value too long for the member is cut to size - 1 characters, and the member
                // always ends in a NUL.
                snprintf(base + field.offset, field.size, "%s", value != nullptr ? value : "");
                break;
            }
            case Kind::kBool: {
                // A missing key gives 0 and so false; any other number, not just 1, gives true.
                const bool flag = quelha_internal::HASpaceCheckGetInt(hash, field.key) != 0;
                memcpy(base + field.offset, &flag, sizeof(flag));
                break;
            }
            case Kind::kInt: {
                const int32_t integer = quelha_internal::HASpaceCheckGetInt(hash, field.key);
                memcpy(base + field.offset, &integer, sizeof(integer));
                break;
            }
        }
    }
}

}  // namespace

namespace quelha_internal {

// Reads a value as a decimal int. A missing key gives 0 without a log line, so callers cannot tell
// it from a stored 0.
int HASpaceCheckGetInt(const QLIBC_SZHASH* hash, const char* key) {
    if (hash == nullptr || key == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return 0;
    }
    const char* value = QLIBCSzHashGetValue(hash, key);
    if (value == nullptr) {
        return 0;
    }
    errno = 0;
    // Only the leading number counts: "42abc" gives 42, and "abc" gives 0.
    const long number = strtol(value, nullptr, 10);
    // Where long is wider than int, a plain cast could change the value; "3000000000" is held at
    // 2147483647 instead, and large negative numbers at INT_MIN.
    if (number > INT_MAX) {
        return INT_MAX;
    }
    if (number < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(number);
}

}  // namespace quelha_internal

extern "C" {

// Returns 0 once the new file is in place and -1 on any failure. The table is filled before the
// lock is taken, so the lock is held only for the file work.
int QUELHASetSpaceCheckResult(HA_SPACECHECK_TASK_STRUCT* result) {
    if (result == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    // Building the strings can throw, for instance when memory runs out, and an exception must not
    // leave a function with C linkage for a C caller.
    try {
        HashHandle hash(QLIBCSzHashAlloc(kHashSize));
        if (!hash) {
            HA_LOG(ERROR, "Failed to allocate hash memory, quelerr=0x%04X", QLIBCErrGet());
            return -1;
        }
        if (!FillHash(*result, hash.get())) {
            HA_LOG(ERROR, "Failed to add space check task result errno=0x%X", QLIBCErrGet());
            return -1;
        }
        // The handle lives to the end of the try block, so the removal, the write and the rename
        // below all happen under one lock.
        QUEL::HA::Lib::Util::ResourceLockHandle lock =
            QUEL::HA::Lib::Util::lockResource(HA_LOCK_SPACE_CHECK_TASK, kLockWait);
        if (!lock) {
            HA_LOG(ERROR, "HAResourceLock() failed, lock type = HA_LOCK_SPACE_CHECK_TASK");
            return -1;
        }
        // Clears a temporary file left by an interrupted run. Its result is not checked, since
        // normally there is nothing to remove.
        quelenv::node::Remove(kResultTmpPath);
        if (QLIBCFileSetPair(kResultTmpPath, hash.get(), kLineFormat) != 0) {
            HA_LOG(ERROR, "Failed to add space check task result errno=0x%X", QLIBCErrGet());
            return -1;
        }
        // Until this succeeds readers still get the previous result, and a failed write or rename
        // leaves that one in place.
        if (!quelenv::node::Rename(kResultTmpPath, kResultPath)) {
            HA_LOG(ERROR, "rename failed: %s", strerror(errno));
            return -1;
        }
        return 0;
    } catch (...) {
        HA_LOG(ERROR, "Failed to add space check task result errno=0x%X", QLIBCErrGet());
        return -1;
    }
}

// Loads the saved record, returning 0 on success and -1 otherwise. The caller's record is written
// only after the file has been loaded, so the failures before that leave it as it was.
int QUELHAGetSpaceCheckResult(HA_SPACECHECK_TASK_STRUCT* result) {
    if (result == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    try {
        HashHandle hash(QLIBCSzHashAlloc(kHashSize));
        if (!hash) {
            HA_LOG(ERROR, "Failed to allocate hash memory, quelerr=0x%04X", QLIBCErrGet());
            return -1;
        }
        // Without a result file the call fails quietly, with no log line and without waiting for
        // the lock.
        if (QLIBCFileExist(kResultPath) <= 0) {
            return -1;
        }
        {
            QUEL::HA::Lib::Util::ResourceLockHandle lock =
                QUEL::HA::Lib::Util::lockResource(HA_LOCK_SPACE_CHECK_TASK, kLockWait);
            if (!lock) {
                HA_LOG(ERROR, "HAResourceLock() failed, lock type = HA_LOCK_SPACE_CHECK_TASK");
                return -1;
            }
            // A file that yields no pair is a failure, so an empty file is not reported as a
            // record of blanks and zeros.
            if (QLIBCFileGetPair(kResultPath, hash.get()) < 1) {
                HA_LOG(ERROR, "Failed to get space check result section");
                return -1;
            }
        }
        // Works on the table alone, so the lock is already released. One loaded pair is enough to
        // get here; keys the file lacks become empty, false or 0.
        FillRecord(hash.get(), *result);
        return 0;
    } catch (...) {
        HA_LOG(ERROR, "Failed to get space check result section");
        return -1;
    }
}

}  // extern "C"
