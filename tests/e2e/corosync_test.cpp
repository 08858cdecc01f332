// The change of a Corosync bind address on the peer, end to end between the two nodes of the
// harness: the call travels through the relay, the peer's web API runs the library's change on
// the peer's own configuration, and this node's configuration stays as it is.
#include <string>

#include <quelha/corosync.h>

#include "two_node.h"

namespace {

using quelha_test::NodeRoot;
using quelha_test::TwoNodeHarness;

const char* const kConf = "/usr/quel/etc/packages/Pairvault/corosync/corosync.conf";

// One ring bound to the address, as the configuration holds it.
std::string Ring(const std::string& address) {
    return "totem {\n\tinterface {\n\t\tringnumber: 0\n\t\tbindnetaddr: " + address +
           "\n\t\tmcastaddr: 239.154.30.40\n\t\tmcastport: 5405\n\t\tttl: 1\n\t}\n}\n";
}

class PeerBindAddressTest : public quelha_test::TwoNodeTest {
  protected:
    void SetUp() override {
        TwoNodeTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        for (NodeRoot* root : {&a(), &b()}) {
            root->WriteFile("/var/packages/Pairvault/INFO", "version=\"2.1.0-0042\"\n");
            root->LinkHostTool("/bin/sed");
        }
        a().WriteFile(kConf, Ring("169.254.1.1"), 0600);
        b().WriteFile(kConf, Ring("169.254.1.2"), 0600);
    }
};

TEST_F(PeerBindAddressTest, ThePeersRingMovesAndThisNodesStays) {
    ASSERT_TRUE(CrsyncChangeBindNetAddrOnRemote("169.254.1.2", "169.254.1.4"));
    EXPECT_EQ(b().ReadFile(kConf), Ring("169.254.1.4"));
    EXPECT_EQ(a().ReadFile(kConf), Ring("169.254.1.1"));
    EXPECT_FALSE(a().LogContains("[HA-ERROR]"));
    EXPECT_FALSE(b().LogContains("[HA-ERROR]"));
    ASSERT_TRUE(TwoNodeHarness::WaitForJournal(b(), 1));
    EXPECT_NE(TwoNodeHarness::Journal(b())[0].find(" API_REQ_ ok"), std::string::npos);
}

TEST_F(PeerBindAddressTest, APeerWithoutThatRingRefuses) {
    EXPECT_FALSE(CrsyncChangeBindNetAddrOnRemote("169.254.1.9", "169.254.1.4"));
    EXPECT_EQ(b().ReadFile(kConf), Ring("169.254.1.2"));
    EXPECT_EQ(a().ReadFile(kConf), Ring("169.254.1.1"));
    // The peer says why in its own log; this node names the reply and what it asked for.
    EXPECT_TRUE(b().LogContains(std::string("[HA-ERROR] corosync:")));
    EXPECT_TRUE(b().LogContains(std::string(": No ring bound to 169.254.1.9 in ") + kConf));
    EXPECT_TRUE(a().LogContains(
        ": Failed to exec change_corosync_conf_bindnetaddr on remote, iFuncRet = [-1], resp = "
        "[{\"error\":{\"code\":100},\"success\":false}], params = "
        "[{\"new_ip\":\"169.254.1.4\",\"old_ip\":\"169.254.1.9\"}]"));
}

TEST_F(PeerBindAddressTest, APeerWithoutThePackageHasNoSuchApi) {
    b().Remove("/var/packages/Pairvault/INFO");
    EXPECT_FALSE(CrsyncChangeBindNetAddrOnRemote("169.254.1.2", "169.254.1.4"));
    EXPECT_EQ(b().ReadFile(kConf), Ring("169.254.1.2"));
    EXPECT_TRUE(a().LogContains(
        ": Failed to exec change_corosync_conf_bindnetaddr on remote, iFuncRet = [-1], resp = "
        "[{\"error\":{\"code\":102},\"success\":false}]"));
}

}  // namespace
