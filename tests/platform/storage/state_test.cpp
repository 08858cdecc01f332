// Storage library stand-in: the storage state ".platform/storage.json", where malformed state
// fails every call that reads it, and members no call looks at are left alone.
#include <gtest/gtest.h>

#include <string>

#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>

#include "node_root.h"
#include "storage_support.h"

using quelha_test::StorageTest;

namespace {

// ---- Malformed state ----------------------------------------------------------------------

enum class Call { kSystem, kLayout, kSync, kSpace };

// Runs one library call with fixed arguments and reduces its outcome to an int, so that one table
// can expect -1 from four calls of different shapes. The arguments are tied to the documents
// below: /dev/sda, array 0, which is /dev/md0, and the space /dev/vg1/lv. A case has to put its
// fault where the chosen call reads.
int RunCall(Call call) {
    switch (call) {
        case Call::kSystem: {
            // This call reports failure as a null pointer, which is mapped to -1 to match the
            // others.
            RAID_SYSTEM* system = RAIDSystemGet();
            RAIDSystemFree(system);
            return system != nullptr ? 0 : -1;
        }
        case Call::kLayout: {
            int layout = 0;
            return BlQUELCheckPartitionLayout("/dev/sda", 1, &layout);
        }
        case Call::kSync: {
            int status = 0;
            return RAIDSyncStatusGet(0, &status);
        }
        case Call::kSpace: {
            // Starting from null keeps the free below harmless when the call yields no record.
            SPACE_INFO* info = nullptr;
            // A space that is found gives 1 and a missing one gives 0, so only a real failure can
            // satisfy a check for -1.
            int rc = QUELSpaceInfoGet("/dev/vg1/lv", &info);
            QUELSpaceInfoFree(info);
            return rc;
        }
    }
    // Reached only with a value outside the enumerators. Since it is not -1, such a value would
    // fail the tests below.
    return 0;
}

TEST_F(StorageTest, MalformedStateFailsRatherThanGuesses) {
    // A well-formed base for each call, so that each case breaks one thing only.
    const std::string system = R"("system_raids": {"root": "/dev/md0"})";
    // These fragments have no outer braces, so a case can join them with commas inside an object
    // of its own.
    const std::string array = R"("raids": {"/dev/md0": {"members": [{"dev": "/dev/sda1"}]}})";
    const std::string disk = R"("disks": {"1-1": {"dev": "/dev/sda", "layout": 1}})";
    struct Case {
        const char* what;
        std::string doc;
        Call call;
    };
    // Some rows sit just past a limit. The pool path has 1 + 127 = 128 characters and the
    // reference path 1 + 256 = 257, each one more than a record holds, and the type 4294967296 is
    // 2^32. The row with the malformed other disk asks for /dev/sda, whose entry is sound, and
    // still fails: the disks are judged together, not only the one asked for.
    const std::vector<Case> cases = {
        {"not JSON", "{", Call::kSync},
        {"not an object", "[]", Call::kSpace},
        {"text after the value", "{} {}", Call::kLayout},
        {"a comment", "{} // note", Call::kSystem},
        {"a duplicate key", R"({"raids": {}, "raids": {}})", Call::kSync},
        {"disks not an object", R"({"disks": [], )" + array + ", " + system + "}", Call::kSystem},
        {"a location without a slot", R"({"disks": {"1": {"dev": "/dev/sda"}}})", Call::kLayout},
        {"a location with a sign", R"({"disks": {"+1-1": {"dev": "/dev/sda"}}})", Call::kLayout},
        {"a disk without a device", R"({"disks": {"1-1": {"layout": 1}}})", Call::kLayout},
        {"a device outside /dev", R"({"disks": {"1-1": {"dev": "/tmp/sda"}}})", Call::kLayout},
        {"a device path too long",
         "{\"disks\": {\"1-1\": {\"dev\": \"/dev/" + std::string(123, 'x') + "\"}}}",
         Call::kLayout},
        {"a negative layout", R"({"disks": {"1-1": {"dev": "/dev/sda", "layout": -1}}})",
         Call::kLayout},
        {"a layout as text", R"({"disks": {"1-1": {"dev": "/dev/sda", "layout": "1"}}})",
         Call::kLayout},
        {"a layout as a fraction", R"({"disks": {"1-1": {"dev": "/dev/sda", "layout": 1.5}}})",
         Call::kLayout},
        {"a malformed other disk",
         R"({"disks": {"1-1": {"dev": "/dev/sda", "layout": 1}, "1-2": 7}})", Call::kLayout},
        {"raids not an object", R"({"raids": 1})", Call::kSync},
        {"an array not an object", R"({"raids": {"/dev/md0": []}})", Call::kSync},
        {"a sync status too large", R"({"raids": {"/dev/md0": {"sync_status": 7}}})", Call::kSync},
        {"a negative sync status", R"({"raids": {"/dev/md0": {"sync_status": -1}}})", Call::kSync},
        {"a sync status as a boolean", R"({"raids": {"/dev/md0": {"sync_status": true}}})",
         Call::kSync},
        {"a sync status as a real", R"({"raids": {"/dev/md0": {"sync_status": 3.0}}})",
         Call::kSync},
        {"members not an array", R"({"raids": {"/dev/md0": {"members": {}}}})", Call::kSync},
        {"a member without a device", R"({"raids": {"/dev/md0": {"members": [{}]}}})", Call::kSync},
        {"a negative member status",
         R"({"raids": {"/dev/md0": {"members": [{"dev": "/dev/sda1", "status": -1}]}}})",
         Call::kSync},
        {"system_raids not an object", "{" + array + R"(, "system_raids": "/dev/md0"})",
         Call::kSystem},
        {"a root that is not a text", "{" + array + R"(, "system_raids": {"root": 0}})",
         Call::kSystem},
        {"a root array that is missing", "{" + disk + R"(, "system_raids": {"root": "/dev/md0"}})",
         Call::kSystem},
        {"a root array named oddly", R"({"raids": {"md0": {}}, "system_raids": {"root": "md0"}})",
         Call::kSystem},
        {"a malformed root array",
         R"({"raids": {"/dev/md0": {"members": 1}}, "system_raids": {"root": "/dev/md0"}})",
         Call::kSystem},
        {"a malformed swap array",
         "{" + array + R"(, "system_raids": {"root": "/dev/md0", "swap": "/dev/md1"}})",
         Call::kSystem},
        {"a malformed disk beside the system RAID",
         "{" + array + ", " + system + R"(, "disks": {"1-1": {}}})", Call::kSystem},
        {"spaces not an object", R"({"spaces": []})", Call::kSpace},
        {"a space not an object", R"({"spaces": {"/dev/vg1/lv": 1}})", Call::kSpace},
        {"a reference path too long",
         "{\"spaces\": {\"/dev/vg1/lv\": {\"reference_path\": \"/" + std::string(256, 'r') +
             "\"}}}",
         Call::kSpace},
        {"a pool path too long",
         "{\"spaces\": {\"/dev/vg1/lv\": {\"pool_path\": \"/" + std::string(127, 'p') + "\"}}}",
         Call::kSpace},
        {"a negative type", R"({"spaces": {"/dev/vg1/lv": {"type": -1}}})", Call::kSpace},
        {"a type too large", R"({"spaces": {"/dev/vg1/lv": {"type": 4294967296}}})", Call::kSpace},
        {"a negative size", R"({"spaces": {"/dev/vg1/lv": {"size": -1}}})", Call::kSpace},
        {"a state as text", R"({"spaces": {"/dev/vg1/lv": {"state": "12"}}})", Call::kSpace},
        {"a RAID state as a boolean", R"({"spaces": {"/dev/vg1/lv": {"raid_state": false}}})",
         Call::kSpace},
        {"status flags as a real", R"({"spaces": {"/dev/vg1/lv": {"status_flags": 1.0}}})",
         Call::kSpace},
    };
    for (const Case& c : cases) {
        // Names the row in a failure message, as all rows share the same two checks.
        SCOPED_TRACE(c.what);
        SetStorage(c.doc);
        // Every row expects the same error code, so without this reset the code left by one row
        // could hide that the next one set none.
        ResetError();
        EXPECT_EQ(-1, RunCall(c.call));
        EXPECT_EQ(QLIBC_ERR_FILE, QLIBCErrGet());
    }
}

TEST_F(StorageTest, AStateThatIsNoFileOrTooLargeFails) {
    // A directory stands where the state file belongs. Something is there, so it must not be taken
    // for a missing file, yet it cannot be read as a document.
    node().MakeDir(kStorage);
    for (Call call : {Call::kSystem, Call::kLayout, Call::kSync, Call::kSpace}) {
        ResetError();
        EXPECT_EQ(-1, RunCall(call));
        EXPECT_EQ(QLIBC_ERR_FILE, QLIBCErrGet());
    }
    // The directory has to go before SetStorage can write a file at the same path.
    node().Remove(kStorage);
    // Valid JSON, but larger than any storage configuration.
    SetStorage("{\"raids\": {\"/dev/md0\": {}}, \"pad\": \"" + std::string(4 * 1024 * 1024, 'x') +
               "\"}");
    // The padding alone is 4 * 1024 * 1024 = 4194304 characters, so the whole document exceeds 4
    // MiB. Its /dev/md0 entry is well formed and the unknown member pad is no fault, which leaves
    // the size as the reason to fail.
    ResetError();
    EXPECT_EQ(-1, RunCall(Call::kSync));
    EXPECT_EQ(QLIBC_ERR_FILE, QLIBCErrGet());
}

TEST_F(StorageTest, MembersOfOtherKindsAreLeftForLaterCalls) {
    // Pools and the members of arrays that a call does not read are kept for later calls and do
    // not disturb today's; entries that no call looked at are not judged.
    SetStorage(R"({"pools": {"/dev/vg1": "anything"},
                   "raids": {"/dev/md0": {"level": "raid1", "sync_status": 4},
                             "/dev/md9": []},
                   "spaces": {"/dev/vg1/lv": {"state": 13}, "/dev/x": 1,
                              "/dev/vg1/bad": {"raids": 5}}})");
    // /dev/md0 has a text as its level and /dev/md9 is not even an object, but a sync query for
    // array 0 reads neither of them.
    int status = -1;
    EXPECT_EQ(0, RAIDSyncStatusGet(0, &status));
    // The stored 4 is the value of this constant.
    EXPECT_EQ(RAID_SYNC_REPAIR, status);
    SPACE_INFO* info = nullptr;
    // /dev/x is a number and not an object. The lookup judges only the entry it is asked for, so
    // that does not matter here.
    ASSERT_EQ(1, QUELSpaceInfoGet("/dev/vg1/lv", &info));
    EXPECT_EQ(13u, info->spaceState);
    QUELSpaceInfoFree(info);
    // A space's arrays are read with the space.
    ResetError();
    // Here the value 5 stands where a list of arrays belongs, in the very entry that is asked for,
    // so the lookup fails.
    EXPECT_EQ(-1, QUELSpaceInfoGet("/dev/vg1/bad", &info));
    EXPECT_EQ(QLIBC_ERR_FILE, QLIBCErrGet());
}

}  // namespace
