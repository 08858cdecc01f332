// rsync transfers to and from the peer, the checksum of the peer's copy, and the mode of the
// copies, against the real daemons of the two-node harness.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <quelha/util_rsync.h>
#include <quelha/util_webapi.h>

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

// rsync keeps a file's mode: the request file of an unlimited call, which holds the call's
// parameters, is its owner's only at the peer too, until the peer's receiver has run and removed
// it.
TEST_F(RsyncTest, UnlimitedRequestFileIsOwnerOnlyAtThePeer) {
    b().WriteFile("/var/packages/Pairvault/INFO", "version=\"2.1.0-0042\"\n");
    b().WriteFile("/.platform/webapi/scripted/QUEL.PVA.Util/get_disk_layout.json",
                  R"({"success":true,"data":{}})");
    const std::string request = "/tmp/ha/.api_req_" + std::to_string(getpid());
    // B takes no message until its copy of the request file has been looked at; the relay waits
    // up to 12 s meanwhile.
    harness().StopReceiver(b());
    setenv("QUELHA_TIME_SCALE", "0.1", 1);
    Json::Value params(Json::objectValue);
    params["passwd"] = "secret";
    int result = 1;
    Json::Value reply;
    std::thread relay([&]() {
        result = QUELHASendWebAPIToRemote(
            HAWebapiInfo("QUEL.PVA.Util", "get_disk_layout", 1, params), reply, true);
    });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (b().InboxMessages().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    struct stat st;
    const bool copied = lstat(b().Path(request).c_str(), &st) == 0;
    EXPECT_TRUE(copied) << request;
    if (copied) {
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
    EXPECT_TRUE(harness().StartReceiver(b()));
    relay.join();
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(reply["success"].asBool());
    EXPECT_FALSE(b().Exists(request));
    EXPECT_FALSE(a().Exists(request));
}

}  // namespace
