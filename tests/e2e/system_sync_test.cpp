// The rsync password files that GenPWFile writes, against the real rsync daemons of the two-node
// harness: files written from the same number on both nodes let a transfer through, another
// number is refused by the daemon, and a client file that others may read is refused by the
// client.
#include <stdio.h>
#include <sys/stat.h>

#include <string>

#include <quelha/system_sync.h>
#include <quelha/util_rsync.h>

#include "two_node.h"

namespace {

using quelha_test::NodeRoot;
namespace SystemSync = QUEL::HA::Lib::SystemSync;

const char* const kClient = "/usr/quel/etc/packages/Pairvault/confsync/rsync.pw";
const char* const kDaemon = "/usr/quel/etc/packages/Pairvault/confsync/rsyncd.secrets";
const unsigned kSeed = 1618033988u;

class PasswordFilesTest : public quelha_test::TwoNodeTest {
  protected:
    std::string PeerAddress() { return harness().HeartbeatAddress(b()); }

    // Writes both password files on the node from the number, as binding does on each node.
    void Generate(NodeRoot& root, unsigned number) {
        root.Activate();
        EXPECT_EQ(SystemSync::GenPWFile(number, kClient, kDaemon), 0);
        a().Activate();
    }

    // Runs rsync itself with A's client password file; its exit status and what it printed.
    int RunRsync(const std::string& file, std::string& output) {
        const std::string command =
            "/usr/bin/rsync --port=874 --password-file=" + a().Path(kClient) + " " +
            a().Path(file) + " root@" + PeerAddress() + "::quelha_root" + file + " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        EXPECT_NE(pipe, nullptr);
        if (pipe == nullptr) {
            return -1;
        }
        char buffer[512];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
            output.append(buffer, n);
        }
        const int status = pclose(pipe);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST_F(PasswordFilesTest, TheSameNumberOnBothNodesLetsTheTransferThrough) {
    Generate(a(), kSeed);
    Generate(b(), kSeed);
    EXPECT_EQ(a().ReadFile(kClient), b().ReadFile(kClient));
    a().WriteFile("/tmp/ha/failover_notify_data", "mail_reason_key=x\n");
    ASSERT_EQ(HARsyncToRemote(PeerAddress().c_str(), "/tmp/ha/failover_notify_data"), 1);
    EXPECT_EQ(b().ReadFile("/tmp/ha/failover_notify_data"), "mail_reason_key=x\n");
    b().WriteFile("/var/lib/ha/sync/hotspare_info", "spare=1\n");
    ASSERT_EQ(HARsyncToLocal(PeerAddress().c_str(), "/var/lib/ha/sync/hotspare_info", false), 1);
    EXPECT_EQ(a().ReadFile("/var/lib/ha/sync/hotspare_info"), "spare=1\n");
    EXPECT_FALSE(a().LogContains("[HA-ERROR]"));
    // Neither the number nor the password is in a log.
    for (NodeRoot* root : {&a(), &b()}) {
        for (const std::string& line : root->LogLines()) {
            EXPECT_EQ(line.find(std::to_string(kSeed)), std::string::npos) << line;
            EXPECT_EQ(line.find(a().ReadFile(kClient)), std::string::npos) << line;
        }
    }
}

TEST_F(PasswordFilesTest, AnotherNumberOnThePeerIsRefusedByItsDaemon) {
    Generate(a(), kSeed);
    Generate(b(), kSeed + 1);
    EXPECT_NE(a().ReadFile(kClient), b().ReadFile(kClient));
    a().WriteFile("/tmp/ha/x", "x");
    EXPECT_EQ(HARsyncToRemote(PeerAddress().c_str(), "/tmp/ha/x"), 0);
    EXPECT_TRUE(a().LogContains("Failed to sync /tmp/ha/x to remote. rsync returned 5"));
    EXPECT_FALSE(b().Exists("/tmp/ha/x"));
    std::string output;
    EXPECT_EQ(RunRsync("/tmp/ha/x", output), 5);
    EXPECT_NE(output.find("auth failed on module quelha_root"), std::string::npos) << output;
}

TEST_F(PasswordFilesTest, AClientFileThatOthersMayReadIsRefusedByTheClient) {
    Generate(a(), kSeed);
    Generate(b(), kSeed);
    const std::string password = a().ReadFile(kClient);
    ASSERT_EQ(chmod(a().Path(kClient).c_str(), 0644), 0);
    a().WriteFile("/tmp/ha/y", "y");
    std::string output;
    EXPECT_NE(RunRsync("/tmp/ha/y", output), 0);
    EXPECT_NE(output.find("password file must not be other-accessible"), std::string::npos)
        << output;
    EXPECT_EQ(HARsyncToRemote(PeerAddress().c_str(), "/tmp/ha/y"), 0);
    EXPECT_FALSE(b().Exists("/tmp/ha/y"));
    // Written again, the file is the owner's only and the transfer goes through.
    Generate(a(), kSeed);
    struct stat st;
    ASSERT_EQ(stat(a().Path(kClient).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(a().ReadFile(kClient), password);
    output.clear();
    EXPECT_EQ(RunRsync("/tmp/ha/y", output), 0) << output;
    EXPECT_EQ(b().ReadFile("/tmp/ha/y"), "y");
}

}  // namespace
