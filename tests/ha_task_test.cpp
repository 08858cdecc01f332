// The cluster-check result record: saved whole to its pair file and loaded back.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <quelha/ha_task.h>
#include <quelplatform/hacore.h>
#include <quelplatform/qlibc.h>

#include "internal/ha_task_internal.h"
#include "lock_holder.h"
#include "log_support.h"
#include "node_root.h"

namespace {

using quelha_test::LogIs;

// The record is written to the ".tmp" name and then renamed over the result. Both names are in one
// folder, so the rename stays within one file system and a reader sees either the old record or
// the new one in full.
const char kResult[] = "/tmp/ha/spacecheck_task_result";
const char kResultTmp[] = "/tmp/ha/spacecheck_task_result.tmp";
// Saving and loading report a lock they cannot get with this same line.
const char kLockLine[] =
    "[HA-ERROR] ha_task: HAResourceLock() failed, lock type = HA_LOCK_SPACE_CHECK_TASK";

// Tests compare records byte for byte and logs line for line, so the helpers below build records
// whose every byte is known.
class HaTaskTest : public quelha_test::NodeRootTest {
  protected:
    void SetUp() override {
        NodeRootTest::SetUp();
        node().MakeDir("/tmp/ha");
    }

    static HA_SPACECHECK_TASK_STRUCT Sample() {
        HA_SPACECHECK_TASK_STRUCT r;
        // Zeroing comes before the fields are set because Same() also compares padding and the
        // bytes after each terminator.
        memset(&r, 0, sizeof(r));
        strcpy(r.passive_has_failed_serv, "yes");
        strcpy(r.passive_failed_serv, "smb,nfs");
        strcpy(r.active_has_failed_serv, "no");
        // Empty texts are part of the sample on purpose: they must be saved as "key=" and not left
        // out.
        strcpy(r.active_failed_serv, "");
        strcpy(r.passive_has_failed_net, "yes");
        strcpy(r.passive_failed_net, "eth1,eth2");
        strcpy(r.active_has_failed_net, "no");
        strcpy(r.active_failed_net, "");
        strcpy(r.active_status, "warning");
        strcpy(r.active_desc, "desc_space_syncing");
        strcpy(r.passive_status, "normal");
        strcpy(r.passive_desc, "desc_ready");
        r.faulty_drbd_interface = true;
        r.faulty_main_interface = false;
        r.faulty_communication = true;
        r.active_can_see_ping_server = true;
        r.passive_can_see_ping_server = false;
        r.can_switchover = true;
        r.can_shutdown_ha = false;
        r.memsize_identical_when_cache_exist = true;
        r.passive_data_unsynced = true;
        r.ver_mismatch = false;
        r.conf_sync_stopped = true;
        r.conf_sync_stopped_local_backup = false;
        r.active_is_rebooting_triggered_by_webapi = false;
        r.passive_is_rebooting_triggered_by_webapi = true;
        r.passive_is_shutting_down_triggered_by_webapi = false;
        r.passive_is_recovering_triggered_by_webapi = true;
        r.sync_progress = 42;
        return r;
    }

    // A pattern such as 'q' in every byte shows whether a failed load touched the record, and 'z'
    // shows whether a successful load overwrites fields that have no key in the file.
    static HA_SPACECHECK_TASK_STRUCT Filled(char fill) {
        HA_SPACECHECK_TASK_STRUCT r;
        memset(&r, fill, sizeof(r));
        return r;
    }

    static bool Same(const HA_SPACECHECK_TASK_STRUCT& a, const HA_SPACECHECK_TASK_STRUCT& b) {
        // A byte comparison is reliable only if both records were filled with memset first, since
        // padding in an uninitialised record may hold anything.
        return memcmp(&a, &b, sizeof(a)) == 0;
    }
};

// The file as the writer lays it out: the keys in the order they are put into the table.
const char kSampleFile[] =
    "\tpassive_has_failed_serv=yes\n"
    "\tpassive_failed_serv=smb,nfs\n"
    "\tactive_has_failed_serv=no\n"
    "\tactive_failed_serv=\n"
    "\tpassive_has_failed_net=yes\n"
    "\tpassive_failed_net=eth1,eth2\n"
    "\tactive_has_failed_net=no\n"
    "\tactive_failed_net=\n"
    "\tfaulty_drbd_interface=1\n"
    "\tfaulty_main_interface=0\n"
    "\tfaulty_communication=1\n"
    "\tactive_can_see_ping_server=1\n"
    "\tpassive_can_see_ping_server=0\n"
    "\tver_mismatch=0\n"
    "\tconf_sync_stopped=1\n"
    "\tconf_sync_stopped_local_backup=0\n"
    "\tsync_progress=42\n"
    "\tactive_status=warning\n"
    "\tactive_desc=desc_space_syncing\n"
    "\tpassive_status=normal\n"
    "\tpassive_desc=desc_ready\n"
    "\tcan_switchover=1\n"
    "\tcan_shutdown_ha=0\n"
    "\tmemsize_identical_when_cache_exist=1\n"
    "\tpassive_data_unsynced=1\n"
    "\tactive_is_rebooting_triggered_by_webapi=0\n"
    "\tpassive_is_rebooting_triggered_by_webapi=1\n"
    "\tpassive_is_shutting_down_triggered_by_webapi=0\n"
    "\tpassive_is_recovering_triggered_by_webapi=1\n";

TEST_F(HaTaskTest, SaveWritesEveryKeyAndLoadGivesTheRecordBack) {
    HA_SPACECHECK_TASK_STRUCT saved = Sample();
    ASSERT_EQ(0, QUELHASetSpaceCheckResult(&saved));
    // The whole text is compared, so a key that is missing, added, renamed or moved fails the
    // test, as does any change to the leading tab.
    EXPECT_EQ(kSampleFile, node().ReadFile(kResult));
    EXPECT_FALSE(node().Exists(kResultTmp));

    HA_SPACECHECK_TASK_STRUCT loaded;
    memset(&loaded, 0, sizeof(loaded));
    ASSERT_EQ(0, QUELHAGetSpaceCheckResult(&loaded));
    EXPECT_TRUE(Same(saved, loaded));
    // Success on either side leaves the log empty.
    EXPECT_TRUE(LogIs(node(), {}));
}

TEST_F(HaTaskTest, NoProgressIsStoredAsMinusOne) {
    HA_SPACECHECK_TASK_STRUCT saved = Sample();
    saved.sync_progress = -1;
    ASSERT_EQ(0, QUELHASetSpaceCheckResult(&saved));
    // With the tab and the line end in the search text, the full line has to match, so a value
    // such as -10 would not pass.
    EXPECT_NE(std::string::npos, node().ReadFile(kResult).find("\tsync_progress=-1\n"));
    HA_SPACECHECK_TASK_STRUCT loaded = Filled(0);
    ASSERT_EQ(0, QUELHAGetSpaceCheckResult(&loaded));
    EXPECT_EQ(-1, loaded.sync_progress);
}

TEST_F(HaTaskTest, SaveReplacesTheFileWholeAndLeavesNoTemporaryFile) {
    node().WriteFile(kResult, "\tstale=1\n");
    // A temporary file left from an earlier save must be overwritten and not appended to;
    // otherwise its line would appear in the result compared below.
    node().WriteFile(kResultTmp, "\tleft over by a failed save=1\n");
    HA_SPACECHECK_TASK_STRUCT saved = Sample();
    ASSERT_EQ(0, QUELHASetSpaceCheckResult(&saved));
    EXPECT_EQ(kSampleFile, node().ReadFile(kResult));
    EXPECT_FALSE(node().Exists(kResultTmp));
}

// A folder in the way of the result: the new record is written but cannot take its place; the
// save fails with its line and the folder stays.
TEST_F(HaTaskTest, ResultThatCannotBeReplacedFailsTheSave) {
    node().MakeDir(std::string(kResult) + "/in-the-way");
    HA_SPACECHECK_TASK_STRUCT saved = Sample();
    EXPECT_EQ(-1, QUELHASetSpaceCheckResult(&saved));
    EXPECT_TRUE(quelha_test::LogIs(node(), {"[HA-ERROR] ha_task: rename failed: Is a directory"}));
    EXPECT_TRUE(node().Exists(std::string(kResult) + "/in-the-way"));
    node().Remove(kResult);
}

TEST_F(HaTaskTest, UnterminatedTextFieldsAreNotCarriedPastTheirEnd) {
    HA_SPACECHECK_TASK_STRUCT saved = Sample();
    // Neither field has a terminator left. Copying without a limit would run on into the next
    // field, so the save has to stop at the field's own size: 31 and 127 characters come out,
    // which leaves one byte for a terminator.
    memset(saved.passive_has_failed_serv, 'y', sizeof(saved.passive_has_failed_serv));
    memset(saved.passive_failed_serv, 's', sizeof(saved.passive_failed_serv));
    ASSERT_EQ(0, QUELHASetSpaceCheckResult(&saved));
    const std::string file = node().ReadFile(kResult);
    EXPECT_NE(std::string::npos,
              file.find("\tpassive_has_failed_serv=" + std::string(31, 'y') + "\n"));
    EXPECT_NE(std::string::npos,
              file.find("\tpassive_failed_serv=" + std::string(127, 's') + "\n"));
}

TEST_F(HaTaskTest, TextWithALineEndIsRefusedAndThePreviousFileStays) {
    HA_SPACECHECK_TASK_STRUCT first = Sample();
    ASSERT_EQ(0, QUELHASetSpaceCheckResult(&first));
    HA_SPACECHECK_TASK_STRUCT bad = Sample();
    // Written as it stands, this text would end its own line and add "\tcan_switchover=1" as a
    // second pair, so a service name could change a flag on the next load.
    strcpy(bad.active_failed_serv, "smb\n\tcan_switchover=1");
    EXPECT_EQ(-1, QUELHASetSpaceCheckResult(&bad));
    // The refusal comes before the result is replaced, so the record of the first save is still
    // complete.
    EXPECT_EQ(kSampleFile, node().ReadFile(kResult));
    EXPECT_TRUE(
        LogIs(node(), {"[HA-ERROR] ha_task: Failed to add space check task result errno=0xD00"}));
}

TEST_F(HaTaskTest, LongTextsAreCutOnLoad) {
    // Forty and two hundred characters are more than the fields hold. The load keeps the first 31
    // and 127 and does not fail.
    node().WriteFile(kResult, "\tactive_status=" + std::string(40, 'a') +
                                  "\n\tactive_desc=" + std::string(200, 'd') + "\n");
    HA_SPACECHECK_TASK_STRUCT loaded = Filled(0);
    ASSERT_EQ(0, QUELHAGetSpaceCheckResult(&loaded));
    EXPECT_EQ(std::string(31, 'a'), loaded.active_status);
    EXPECT_EQ(std::string(127, 'd'), loaded.active_desc);
}

TEST_F(HaTaskTest, MissingKeysLoadAsFalseZeroAndEmpty) {
    // The number is read past the leading blank and the plus sign and stops at the x, which gives
    // 7. One pair in the file is enough for the load to succeed.
    node().WriteFile(kResult, "\tcan_switchover=1\n\tsync_progress= +7x\n");
    HA_SPACECHECK_TASK_STRUCT loaded = Filled('z');
    ASSERT_EQ(0, QUELHAGetSpaceCheckResult(&loaded));
    EXPECT_TRUE(loaded.can_switchover);
    EXPECT_EQ(7, loaded.sync_progress);
    EXPECT_FALSE(loaded.faulty_drbd_interface);
    EXPECT_FALSE(loaded.passive_is_recovering_triggered_by_webapi);
    EXPECT_STREQ("", loaded.passive_has_failed_serv);
    EXPECT_STREQ("", loaded.passive_desc);

    // The same record is loaded again, now without sync_progress. The 7 from the first load must
    // become 0, so a load leaves nothing behind from before.
    node().WriteFile(kResult, "\tcan_switchover=1\n");
    ASSERT_EQ(0, QUELHAGetSpaceCheckResult(&loaded));
    EXPECT_EQ(0, loaded.sync_progress);
}

TEST_F(HaTaskTest, NoFileLoadsNothingAndLogsNothing) {
    HA_SPACECHECK_TASK_STRUCT loaded = Filled('q');
    // A missing file returns -1 like other failures but logs nothing, so the absence of a result
    // is not reported as an error.
    EXPECT_EQ(-1, QUELHAGetSpaceCheckResult(&loaded));
    EXPECT_TRUE(Same(Filled('q'), loaded));
    EXPECT_TRUE(LogIs(node(), {}));
}

TEST_F(HaTaskTest, FileWithoutPairsFailsAndLeavesTheRecord) {
    // The second text has a line without "=", a section heading and a pair with no key. None of
    // them counts as a pair, so it fails in the same way as the empty file.
    for (const char* content : {"", "no pairs\n[section]\n=x\n"}) {
        SCOPED_TRACE(content);
        // LogIs() compares the whole log, so the line of the previous pass has to go first.
        node().Remove(".platform/ha.log");
        node().WriteFile(kResult, content);
        HA_SPACECHECK_TASK_STRUCT loaded = Filled('q');
        EXPECT_EQ(-1, QUELHAGetSpaceCheckResult(&loaded));
        EXPECT_TRUE(Same(Filled('q'), loaded));
        EXPECT_TRUE(
            LogIs(node(), {"[HA-ERROR] ha_task: Failed to get space check result section"}));
    }
}

TEST_F(HaTaskTest, HeldLockFailsBothOperations) {
    setenv("QUELHA_TIME_SCALE", "0.0002", 1);
    HA_SPACECHECK_TASK_STRUCT first = Sample();
    // This save must come before the holder takes the lock, because saving needs that lock as
    // well.
    ASSERT_EQ(0, QUELHASetSpaceCheckResult(&first));
    quelha_test::LockHolder holder(HA_LOCK_SPACE_CHECK_TASK);
    ASSERT_TRUE(holder.held());
    HA_SPACECHECK_TASK_STRUCT other = Sample();
    // A progress of 5 in place of 42 makes the second record differ from the first, so an
    // unchanged file proves that the save did not go through.
    other.sync_progress = 5;
    EXPECT_EQ(-1, QUELHASetSpaceCheckResult(&other));
    EXPECT_EQ(kSampleFile, node().ReadFile(kResult));
    HA_SPACECHECK_TASK_STRUCT loaded = Filled('q');
    EXPECT_EQ(-1, QUELHAGetSpaceCheckResult(&loaded));
    EXPECT_TRUE(Same(Filled('q'), loaded));
    EXPECT_TRUE(LogIs(node(), {kLockLine, kLockLine}));
    // Once the lock is free the load works again and returns the first record, so the two failed
    // calls have not damaged the file.
    holder.Release();
    loaded = Filled(0);
    EXPECT_EQ(0, QUELHAGetSpaceCheckResult(&loaded));
    EXPECT_TRUE(Same(first, loaded));
}

TEST_F(HaTaskTest, NullRecordIsRefused) {
    EXPECT_EQ(-1, QUELHASetSpaceCheckResult(nullptr));
    EXPECT_EQ(-1, QUELHAGetSpaceCheckResult(nullptr));
    // strerror() supplies the expected text, so the test does not depend on how the platform words
    // EINVAL.
    const std::string line = std::string("[HA-ERROR] ha_task: ") + strerror(EINVAL);
    EXPECT_TRUE(LogIs(node(), {line, line}));
}

TEST_F(HaTaskTest, IntegerOfAKey) {
    QLIBC_SZHASH* hash = QLIBCSzHashAlloc(16);
    ASSERT_NE(nullptr, hash);
    struct Case {
        const char* value;
        int expected;
    };
    // Parsing skips leading blanks, accepts a sign and stops at the first character that is not a
    // digit: "12abc" gives 12 and "abc" gives 0. Values outside the range of int are held at its
    // ends. The smallest int is written as a subtraction because 2147483648 alone does not fit an
    // int.
    const Case cases[] = {
        {"0", 0},
        {"1", 1},
        {"-1", -1},
        {"  42", 42},
        {"\t+9", 9},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {"99999999999", 2147483647},
        {"-99999999999", -2147483647 - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // Setting the same key again replaces its value, so one table serves all the cases.
        ASSERT_EQ(0, QLIBCSzHashSetValue(hash, "k", c.value));
        EXPECT_EQ(c.expected, quelha_internal::HASpaceCheckGetInt(hash, "k"));
    }
    // A key that is not in the table gives 0 without a log line, and callers cannot tell that from
    // a stored 0. The null table and the null key also give 0 but log one line each, which makes
    // the two lines expected below.
    EXPECT_EQ(0, quelha_internal::HASpaceCheckGetInt(hash, "missing"));
    EXPECT_EQ(0, quelha_internal::HASpaceCheckGetInt(nullptr, "k"));
    EXPECT_EQ(0, quelha_internal::HASpaceCheckGetInt(hash, nullptr));
    QLIBCSzHashFree(hash);
    const std::string line = std::string("[HA-ERROR] ha_task: ") + strerror(EINVAL);
    EXPECT_TRUE(LogIs(node(), {line, line}));
}

}  // namespace
