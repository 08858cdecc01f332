// rsync transfers to and from the peer, and the checksum of the peer's copy, against the real
// daemons of the two-node harness.
#include <string>

#include <quelha/util_rsync.h>

#include "two_node.h"

namespace {

using quelha_test::SetTimes;

const char* const kPasswordFile = "/usr/quel/etc/packages/Pairvault/confsync/rsync.pw";

class RsyncTest : public quelha_test::TwoNodeTest {
  protected:
    std::string PeerAddress() { return harness().HeartbeatAddress(b()); }
};

TEST_F(RsyncTest, CopiesAFileToThePeer) {
    a().WriteFile("/tmp/ha/failover_notify_data", "mail_reason_key=x\n");
    ASSERT_EQ(HARsyncToRemote(PeerAddress().c_str(), "/tmp/ha/failover_notify_data"), 1);
    EXPECT_EQ(b().ReadFile("/tmp/ha/failover_notify_data"), "mail_reason_key=x\n");
    EXPECT_TRUE(a().Exists("/tmp/ha/failover_notify_data"));

    a().WriteFile("/var/lib/ha/upgrade.tar", std::string("bin\0ary", 7));
    ASSERT_EQ(HARsyncToRemote(PeerAddress().c_str(), "/var/lib/ha/upgrade.tar",
                              "/var/lib/ha/sync/upgrade.tar"),
              1);
    EXPECT_EQ(b().ReadFile("/var/lib/ha/sync/upgrade.tar"), std::string("bin\0ary", 7));
    EXPECT_FALSE(b().Exists("/var/lib/ha/upgrade.tar"));
    EXPECT_FALSE(a().LogContains("[HA-ERROR]"));
}

TEST_F(RsyncTest, FetchesAFileFromThePeerAndRemovesTheSourceWhenAsked) {
    b().WriteFile("/var/lib/ha/sync/hotspare_info", "spare=1\n");
    ASSERT_EQ(HARsyncToLocal(PeerAddress().c_str(), "/var/lib/ha/sync/hotspare_info", false), 1);
    EXPECT_EQ(a().ReadFile("/var/lib/ha/sync/hotspare_info"), "spare=1\n");
    EXPECT_TRUE(b().Exists("/var/lib/ha/sync/hotspare_info"));

    b().WriteFile("/tmp/ha/result.json", "{\"done\":true}");
    ASSERT_EQ(
        HARsyncToLocal(PeerAddress().c_str(), "/tmp/ha/result.json", "/tmp/ha/fetched.json", true),
        1);
    EXPECT_EQ(a().ReadFile("/tmp/ha/fetched.json"), "{\"done\":true}");
    EXPECT_FALSE(b().Exists("/tmp/ha/result.json"));
}

TEST_F(RsyncTest, FailedTransfersLogRsyncsStatus) {
    EXPECT_EQ(HARsyncToRemote(PeerAddress().c_str(), "/tmp/ha/missing"), 0);
    EXPECT_TRUE(a().LogContains("[HA-ERROR] util/util:"));
    EXPECT_TRUE(a().LogContains("Failed to sync /tmp/ha/missing to remote. rsync returned 23"));

    EXPECT_EQ(HARsyncToLocal(PeerAddress().c_str(), "/tmp/ha/missing", false), 0);
    EXPECT_TRUE(a().LogContains("Failed to sync /tmp/ha/missing from remote. rsync returned 23"));

    // A password the peer does not know.
    a().WriteFile(kPasswordFile, "wrong\n", 0600);
    a().WriteFile("/tmp/ha/x", "x");
    EXPECT_EQ(HARsyncToRemote(PeerAddress().c_str(), "/tmp/ha/x"), 0);
    EXPECT_TRUE(a().LogContains("Failed to sync /tmp/ha/x to remote. rsync returned 5"));
    EXPECT_FALSE(b().Exists("/tmp/ha/x"));
}

TEST_F(RsyncTest, ChecksumComparesWithThePeersCopy) {
    a().WriteFile("/var/lib/ha/sync/space_info", "{\"a\":1}");
    // Missing on the peer: rsync itemises the new file.
    EXPECT_EQ(HAFileRemoteChecksum("/var/lib/ha/sync/space_info"), 0);
    // A file of the same name at the peer's root is not the peer's copy.
    b().WriteFile("/space_info", "{\"a\":1}");
    SetTimes(a(), "/var/lib/ha/sync/space_info", 1700000000);
    SetTimes(b(), "/space_info", 1700000000);
    EXPECT_EQ(HAFileRemoteChecksum("/var/lib/ha/sync/space_info"), 0);

    ASSERT_EQ(HARsyncToRemote(PeerAddress().c_str(), "/var/lib/ha/sync/space_info"), 1);
    EXPECT_EQ(HAFileRemoteChecksum("/var/lib/ha/sync/space_info"), 1);

    // Same size and time, other content: the checksum tells them apart.
    b().WriteFile("/var/lib/ha/sync/space_info", "{\"a\":2}");
    SetTimes(b(), "/var/lib/ha/sync/space_info", 1700000000);
    EXPECT_EQ(HAFileRemoteChecksum("/var/lib/ha/sync/space_info"), 0);
    EXPECT_FALSE(a().LogContains("[HA-ERROR]"));

    EXPECT_EQ(HAFileRemoteChecksum("/var/lib/ha/sync/not_here"), 0);
    EXPECT_TRUE(a().LogContains("Failed to get md5 checksum from /var/lib/ha/sync/not_here"));
}

}  // namespace
