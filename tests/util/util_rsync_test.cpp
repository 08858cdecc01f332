// rsync transfers with a stand-in rsync for the exact command lines, and the small file utilities
// (unit "util/util_rsync").
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include <quelha/util_rsync.h>
#include <quelplatform/quelenv.h>

#include "node_root.h"

namespace {

using quelha_test::SetTimes;

// A path as the library knows it. The expected command lines run it through node().Path(), which
// maps it into the test node, so it does not reach rsync in this raw form.
const char* const kPasswordFile = "/usr/quel/etc/packages/Pairvault/confsync/rsync.pw";

// ---- With a stand-in rsync
// ------------------------------------------------------------------------

class RsyncCommandTest : public quelha_test::NodeRootTest {
  protected:
    void SetUp() override {
        NodeRootTest::SetUp();
        node().InstallFakeTool("/usr/bin/rsync", "exit ${FAKE_RSYNC_STATUS:-0}");
        node().WriteFile("/usr/quel/etc/packages/Pairvault/ha.conf", "remote_drbd_ip=169.254.1.2\n",
                         0600);
    }
    std::string Password() { return "--password-file=" + node().Path(kPasswordFile); }
};

// The position of the remote part gives the direction: it is the last argument of a push and
// stands before the local path in a pull. Local paths are mapped into the node while the remote
// ones stay as given. The double slash is the module's own slash followed by an absolute path. The
// third call passes one path, which serves as source and destination.
TEST_F(RsyncCommandTest, CommandLinesOfTheTransfers) {
    ASSERT_EQ(HARsyncToRemote("169.254.1.2", "/tmp/ha/a", "/tmp/ha/b"), 1);
    ASSERT_EQ(HARsyncToLocal("169.254.1.2", "/tmp/ha/c", "/tmp/ha/d", false), 1);
    ASSERT_EQ(HARsyncToLocal("169.254.1.2", "/tmp/ha/e", true), 1);
    auto calls = node().Calls();
    // An ASSERT, because the three entries are indexed below.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"/usr/bin/rsync", "--port=874", "-acs",
                                                  Password(), node().Path("/tmp/ha/a"),
                                                  "root@169.254.1.2::quelha_root//tmp/ha/b"}));
    EXPECT_EQ(calls[1], (std::vector<std::string>{
                            "/usr/bin/rsync", "--port=874", "-acs", Password(),
                            "root@169.254.1.2::quelha_root//tmp/ha/c", node().Path("/tmp/ha/d")}));
    // The flag comes last, after the local path.
    EXPECT_EQ(calls[2],
              (std::vector<std::string>{"/usr/bin/rsync", "--port=874", "-acs", Password(),
                                        "root@169.254.1.2::quelha_root//tmp/ha/e",
                                        node().Path("/tmp/ha/e"), "--remove-source-files"}));
}

// With -n rsync transfers nothing, and with -i it prints a line for each item that differs, so
// silence plus status 0 means equal and gives 1. The remote argument is the folder of the file,
// "/var/lib/ha/sync/", without the file name.
TEST_F(RsyncCommandTest, ChecksumCommandLineAndItsOutput) {
    node().InstallFakeTool("/usr/bin/rsync", "exit 0");
    EXPECT_EQ(HAFileRemoteChecksum("/var/lib/ha/sync/hotspare_info"), 1);
    ASSERT_EQ(node().Calls().size(), 1u);
    EXPECT_EQ(node().Calls()[0],
              (std::vector<std::string>{"/usr/bin/rsync", "--port=874", "-cain", Password(),
                                        node().Path("/var/lib/ha/sync/hotspare_info"),
                                        "root@169.254.1.2::quelha_root/var/lib/ha/sync/"}));

    // The echo exits 0, so the result 0 comes from the output alone. In the printed flags the "t"
    // marks a differing modification time, which is enough to count as a difference.
    node().InstallFakeTool("/usr/bin/rsync", "echo '.f..t...... hotspare_info'");
    EXPECT_EQ(HAFileRemoteChecksum("/var/lib/ha/sync/hotspare_info"), 0);
    // A failed run gives the same 0 as a difference; the log line is what tells a caller's
    // maintainer that rsync itself failed.
    node().InstallFakeTool("/usr/bin/rsync", "exit 12");
    EXPECT_EQ(HAFileRemoteChecksum("/var/lib/ha/sync/hotspare_info"), 0);
    EXPECT_TRUE(
        node().LogContains("Failed to get md5 checksum from /var/lib/ha/sync/hotspare_info"));
}

// Three obstacles in turn: a null path, a ha.conf without remote_drbd_ip, and a remote part that
// is too long. The empty call list at the end shows that rsync was started for none of them.
TEST_F(RsyncCommandTest, ChecksumFailuresBeforeRunningRsync) {
    EXPECT_EQ(HAFileRemoteChecksum(nullptr), 0);
    EXPECT_TRUE(node().LogContains("[HA-ERROR] util/util:"));
    node().WriteFile("/usr/quel/etc/packages/Pairvault/ha.conf", "local_drbd_ip=1.1.1.1\n", 0600);
    EXPECT_EQ(HAFileRemoteChecksum("/tmp/ha/x"), 0);
    EXPECT_TRUE(node().LogContains("Failed to get remote drbd ip"));
    node().WriteFile("/usr/quel/etc/packages/Pairvault/ha.conf", "remote_drbd_ip=1.1.1.1\n", 0600);
    EXPECT_EQ(HAFileRemoteChecksum(("/tmp/" + std::string(120, 'd') + "/x").c_str()), 0);
    EXPECT_TRUE(node().LogContains("Failed to prepare rsync remote infomation"));
    EXPECT_TRUE(node().Calls().empty());
}

TEST_F(RsyncCommandTest, ALongRemotePartIsRefusedNotCut) {
    // "root@169.254.1.2::quelha_root/" is 30 characters: 97 more fill the 128-byte buffer.
    const std::string fits = "/" + std::string(96, 'f');
    // 30 + 98 = 128 characters leave no room for the closing NUL. A silent cut would give exactly
    // the path in fits, a valid destination but the wrong one, which is why the call has to
    // refuse.
    const std::string tooLong = fits + "g";
    EXPECT_EQ(HARsyncToRemote("169.254.1.2", "/tmp/ha/a", fits.c_str()), 1);
    EXPECT_EQ(HARsyncToRemote("169.254.1.2", "/tmp/ha/a", tooLong.c_str()), 0);
    EXPECT_TRUE(
        node().LogContains("rsync destination too long: root@169.254.1.2::quelha_root/" + tooLong));
    // One call for two attempts: the refused one did not reach rsync.
    ASSERT_EQ(node().Calls().size(), 1u);
    EXPECT_EQ(node().Calls()[0].back(), "root@169.254.1.2::quelha_root/" + fits);

    // The same limit in the other direction, where the remote part is the source. Just the start
    // of the message is compared, and the call count must stay at 1.
    const std::string longSource = "/" + std::string(1000, 's');
    EXPECT_EQ(HARsyncToLocal("169.254.1.2", longSource.c_str(), "/tmp/ha/x", false), 0);
    EXPECT_TRUE(node().LogContains("rsync source too long: root@169.254.1.2::quelha_root/"));
    EXPECT_EQ(node().Calls().size(), 1u);
}

TEST_F(RsyncCommandTest, StatusOfRsyncAndMissingArguments) {
    setenv("FAKE_RSYNC_STATUS", "10", 1);
    EXPECT_EQ(HARsyncToRemote("169.254.1.2", "/tmp/ha/a"), 0);
    EXPECT_TRUE(node().LogContains("Failed to sync /tmp/ha/a to remote. rsync returned 10"));
    unsetenv("FAKE_RSYNC_STATUS");
    // With no program to run there is no exit status, and the message carries -1 instead.
    node().Remove("/usr/bin/rsync");
    EXPECT_EQ(HARsyncToLocal("169.254.1.2", "/tmp/ha/b", true), 0);
    EXPECT_TRUE(node().LogContains("Failed to sync /tmp/ha/b from remote. rsync returned -1"));
    EXPECT_EQ(HARsyncToRemote(nullptr, "/tmp/ha/a"), 0);
    EXPECT_EQ(HARsyncToLocal("1.2.3.4", nullptr, "/tmp/x", false), 0);
}

// ---- File utilities
// --------------------------------------------------------------------------------

class FileUtilTest : public quelha_test::NodeRootTest {
  protected:
    // Probes a fixed list of names instead of reading the folder. A file that Fill creates under a
    // name missing from this list would go unnoticed by the tests.
    std::set<std::string> Names(const std::string& dir) {
        std::set<std::string> names;
        for (const char* n : {"ha_a", "ha_dir", "x_ha_b", "other", "ha_"}) {
            if (node().Exists(dir + "/" + n)) {
                names.insert(n);
            }
        }
        return names;
    }
    // ha_dir holds a nested file, so removing it takes a recursive delete. x_ha_b contains "ha_"
    // but does not start with it, which separates a match of the whole name from a search inside
    // it.
    void Fill(const std::string& dir) {
        node().WriteFile(dir + "/ha_a", "1");
        node().WriteFile(dir + "/ha_dir/inner/file", "2");
        node().WriteFile(dir + "/x_ha_b", "3");
        node().WriteFile(dir + "/other", "4");
    }
};

TEST_F(FileUtilTest, RemoveAllInDirectoryByPattern) {
    Fill("/var/lib/ha/sweep");
    ASSERT_TRUE(
        QUEL::HA::Lib::Util::RemoveAllInDirectory("/var/lib/ha/sweep", std::regex("ha_.*")));
    EXPECT_EQ(Names("/var/lib/ha/sweep"), (std::set<std::string>{"x_ha_b", "other"}));
    EXPECT_TRUE(node().Exists("/var/lib/ha/sweep"));

    // The pattern must match the whole name.
    Fill("/var/lib/ha/sweep");
    // "ha" occurs inside ha_a, ha_dir and x_ha_b but equals none of them, so nothing goes, and the
    // call still returns true.
    ASSERT_TRUE(QUEL::HA::Lib::Util::RemoveAllInDirectory("/var/lib/ha/sweep", std::regex("ha")));
    EXPECT_EQ(Names("/var/lib/ha/sweep"),
              (std::set<std::string>{"ha_a", "ha_dir", "x_ha_b", "other"}));

    // Without a pattern everything inside is removed, while the folder itself stays.
    ASSERT_TRUE(QUEL::HA::Lib::Util::RemoveAllInDirectory("/var/lib/ha/sweep"));
    EXPECT_TRUE(Names("/var/lib/ha/sweep").empty());
    EXPECT_TRUE(node().Exists("/var/lib/ha/sweep"));
}

// A missing folder and a plain file both give true. The file keeps its content and leaves a
// warning, so the return value alone does not say that something was swept.
TEST_F(FileUtilTest, RemoveAllInDirectoryLeavesOtherPathsAlone) {
    EXPECT_TRUE(QUEL::HA::Lib::Util::RemoveAllInDirectory("/var/lib/ha/none"));
    node().WriteFile("/var/lib/ha/plain", "keep");
    EXPECT_TRUE(QUEL::HA::Lib::Util::RemoveAllInDirectory("/var/lib/ha/plain"));
    EXPECT_EQ(node().ReadFile("/var/lib/ha/plain"), "keep");
    EXPECT_TRUE(node().LogContains("[HA-WARN] util/util:"));
    EXPECT_TRUE(node().LogContains("/var/lib/ha/plain is not a directory: "));
}

// A stamp is valid when its age is at least 0 and below maxAge. With maxAge 10 an age of 5 passes
// and an age of 10 does not; with maxAge 0 even a stamp of this second fails, and a stamp one
// second ahead is refused.
TEST_F(FileUtilTest, IsValidDateEdges) {
    const time_t now = quelenv::WallSeconds();  // the clock the library reads
    struct Case {
        time_t stamp;
        time_t maxAge;
        bool valid;
    } cases[] = {
        {now + 1, 60, false}, {now, 0, false},       {now, 1, true},
        {now - 5, 10, true},  {now - 10, 10, false}, {now - 100, 10, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isValidDate(c.stamp, c.maxAge), c.valid) << (c.stamp - now) << " " << c.maxAge;
    }
}

// An age of 50 seconds still counts as open and 61 does not; the exact limit between them is not
// pinned here. A stamp in the future counts as closed. The missing, old and future flags all give
// false without an error line.
TEST_F(FileUtilTest, UIIsOpenedWhileTheFlagIsFresh) {
    const char* flag = "/tmp/ha/ha_overview_ui_open";
    EXPECT_FALSE(QUELHAUIIsOpened(flag));
    node().WriteFile(flag, "");
    EXPECT_TRUE(QUELHAUIIsOpened(flag));
    const time_t now = quelenv::WallSeconds();  // the clock the library reads
    SetTimes(node(), flag, now - 50);
    EXPECT_TRUE(QUELHAUIIsOpened(flag));
    SetTimes(node(), flag, now - 61);
    EXPECT_FALSE(QUELHAUIIsOpened(flag));
    SetTimes(node(), flag, now + 30);
    EXPECT_FALSE(QUELHAUIIsOpened(flag));
    EXPECT_FALSE(node().LogContains("[HA-ERROR]"));
    // A path through a file cannot be examined: an error, not a missing flag.
    EXPECT_FALSE(QUELHAUIIsOpened("/tmp/ha/ha_overview_ui_open/child"));
    EXPECT_TRUE(node().LogContains("Can't stat file /tmp/ha/ha_overview_ui_open/child: "));
}

// A missing file and a failed stat both give 0, so the log is the way to tell them apart: no error
// for the first, a "Can't stat" line for the second.
TEST_F(FileUtilTest, LastModifyTime) {
    EXPECT_EQ(QUEL::HA::Lib::Util::GetLastModifyTime("/tmp/ha/none"), 0);
    EXPECT_FALSE(node().LogContains("[HA-ERROR]"));
    node().WriteFile("/tmp/ha/stamp", "");
    SetTimes(node(), "/tmp/ha/stamp", 1600000000);
    EXPECT_EQ(QUEL::HA::Lib::Util::GetLastModifyTime("/tmp/ha/stamp"), 1600000000);
    EXPECT_EQ(QUEL::HA::Lib::Util::GetLastModifyTime("/tmp/ha/stamp/x"), 0);
    EXPECT_TRUE(node().LogContains("Can't stat file /tmp/ha/stamp/x: Not a directory"));
}

}  // namespace
