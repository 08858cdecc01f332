// The two-node harness on addresses the test gives, inside a network namespace of the test's own:
// the heartbeat link on link-local addresses as a bound pair has it, and the host's network left
// as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <quelplatform/hacore.h>
#include <quelplatform/qlibc.h>

#include "netns_support.h"
#include "two_node.h"

namespace {

using quelha_test::NodeRoot;
using quelha_test::TwoNodeHarness;

// Order matters: heartbeat then cluster address of the first node, then the same for the second.
// The list both sets up the namespace and configures the harness, so the two cannot differ.
const std::vector<std::string> kAddresses = {"169.254.1.1", "192.0.2.1", "169.254.1.2",
                                             "192.0.2.2"};

// Takes no node: the answer comes from whichever root was activated last. A failed read gives a
// marker that no expected address equals, so the comparison fails visibly.
std::string Conf(int item) {
    char buffer[64] = {0};
    if (QUELHAGetConf(item, 0, buffer, sizeof(buffer)) != 0) {
        return "<missing>";
    }
    return buffer;
}

std::string NetworkNamespace() {
    char link[128] = {0};
    // readlink writes no terminator, so the string is built from the returned length; a failure
    // gives an empty string.
    ssize_t n = readlink("/proc/self/ns/net", link, sizeof(link) - 1);
    return n > 0 ? std::string(link, static_cast<size_t>(n)) : std::string();
}

class TwoNodeOwnNetworkTest : public quelha_test::TwoNodeTest {
  protected:
    void SetUp() override {
        // Read before the switch below; afterwards it would name the new namespace and the test's
        // comparison would mean nothing.
        hostNamespace_ = NetworkNamespace();
        std::string why;
        if (!quelha_test::EnterOwnNetwork(kAddresses, &why)) {
            // Both macros return from here, so the base set-up never runs without the namespace.
            if (TwoNodeHarness::Required()) {
                FAIL() << why << "; QUELHA_REQUIRE_TWO_NODE is set: the two-node tests must run";
            }
            GTEST_SKIP() << why;
        }
        // Comes last because a harness start fails on addresses the namespace does not hold.
        TwoNodeTest::SetUp();
    }

    TwoNodeHarness::Options HarnessOptions() const override {
        TwoNodeHarness::Options options;
        options.addresses = kAddresses;
        return options;
    }

    std::string hostNamespace_;
};

TEST_F(TwoNodeOwnNetworkTest, NodesUseTheGivenAddresses) {
    EXPECT_NE(NetworkNamespace(), hostNamespace_);
    EXPECT_EQ(harness().HeartbeatAddress(a()), "169.254.1.1");
    EXPECT_EQ(harness().ClusterAddress(a()), "192.0.2.1");
    EXPECT_EQ(harness().HeartbeatAddress(b()), "169.254.1.2");
    EXPECT_EQ(harness().ClusterAddress(b()), "192.0.2.2");
    const struct {
        const NodeRoot* node;
        // Local and remote heartbeat, then local and remote cluster address; B's row is A's with
        // each pair swapped.
        std::vector<std::string> items;  // items 41, 42, 45, 46
    } rows[] = {
        {&a(), {"169.254.1.1", "169.254.1.2", "192.0.2.1", "192.0.2.2"}},
        {&b(), {"169.254.1.2", "169.254.1.1", "192.0.2.2", "192.0.2.1"}},
    };
    for (const auto& row : rows) {
        row.node->Activate();
        EXPECT_EQ(Conf(HA_CONF_LOCAL_DRBD_IP), row.items[0]) << row.node->dir();
        EXPECT_EQ(Conf(HA_CONF_REMOTE_DRBD_IP), row.items[1]) << row.node->dir();
        EXPECT_EQ(Conf(HA_CONF_LOCAL_HA_IP), row.items[2]) << row.node->dir();
        EXPECT_EQ(Conf(HA_CONF_REMOTE_HA_IP), row.items[3]) << row.node->dir();
        const std::string hosts = row.node->ReadFile("/.platform/hosts.conf");
        // Each node's file must name both roots. The closing newline keeps a longer folder name
        // with the same beginning from matching.
        EXPECT_NE(hosts.find("169.254.1.2=" + b().dir() + "\n"), std::string::npos) << hosts;
        EXPECT_NE(hosts.find("192.0.2.1=" + a().dir() + "\n"), std::string::npos) << hosts;
    }
    // The loop ends with B active.
    a().Activate();
}

TEST_F(TwoNodeOwnNetworkTest, EachDaemonServesItsRootOnItsHeartbeatAddress) {
    const std::string passwordFile = a().Path("/usr/quel/etc/packages/Pairvault/confsync/rsync.pw");
    // Written only under B's root, so finding its text under A shows that B's daemon served it.
    b().WriteFile("/tmp/served-by-b", "b\n");
    // The double colon addresses an rsync daemon: module "quelha_root", then the path inside it.
    const std::string module = "root@169.254.1.2::quelha_root/tmp/served-by-b";
    const std::string password = "--password-file=" + passwordFile;
    const std::string target = a().Path("/tmp/copied-from-b");
    EXPECT_EQ(0, QLIBCExecl(187, "/usr/bin/rsync", "--port=874", password.c_str(), module.c_str(),
                            target.c_str(), static_cast<char*>(nullptr)));
    EXPECT_EQ(a().ReadFile("/tmp/copied-from-b"), "b\n");
}

// Addresses that do not come four, or that the namespace does not hold, fail the start with a
// reason; the harness does not move on to addresses of its own.
TEST_F(TwoNodeOwnNetworkTest, AddressesNotHeldFailTheStart) {
    harness().Stop();
    const std::vector<std::vector<std::string>> rows = {
        {"169.254.1.1", "192.0.2.1", "169.254.1.2"},
        {"169.254.1.1", "192.0.2.1", "169.254.1.9", "192.0.2.2"},
    };
    for (const auto& addresses : rows) {
        NodeRoot other("other");
        TwoNodeHarness second(a(), other);
        TwoNodeHarness::Options options;
        options.addresses = addresses;
        // Fresh for each row, so a reason left by the previous one cannot satisfy the check.
        std::string why;
        EXPECT_FALSE(second.Start(options, &why)) << addresses.size();
        EXPECT_FALSE(why.empty());
        // In both rows A's own two addresses are held, yet the failed start must leave no daemon
        // for A either.
        EXPECT_EQ(second.DaemonPid(a()), -1);
        EXPECT_TRUE(second.AbnormalEnds().empty());
    }
    a().Activate();
}

}  // namespace
