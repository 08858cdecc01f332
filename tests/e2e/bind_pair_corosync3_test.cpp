// The Corosync files that binding wrote on both nodes of the two-node harness, converted into
// Corosync 3's form (corosync3_conf.h) as a real-engine pair runs them: one text for both nodes,
// naming both heartbeat addresses, and a key that knet takes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bind_pair_support.h"
#include "corosync3_conf.h"
#include "log_support.h"
#include "two_node.h"

namespace {

using quelha_test::bind_pair::BindPairTest;
using quelha_test::bind_pair::Conf;

const char* const kCorosyncConf = "/usr/quel/etc/packages/Pairvault/corosync/corosync.conf";
const char* const kAuthkey = "/usr/quel/etc/packages/Pairvault/corosync/authkey";

class BindPairCorosync3Test : public BindPairTest {};

TEST_F(BindPairCorosync3Test, BothNodesFilesConvertToOneCorosync3FileAndKey) {
    Bind();
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_EQ(1, quelha_test::CountLogMessages(a(), "WARN", "ha", "bind done")) << Logs();
    // One ring: the HA interface is the heartbeat interface here.
    quelha_test::Corosync3Nodes nodes;
    nodes.nodes = {{"node-a", 1, {Conf(a(), "local_drbd_ip")}},
                   {"node-b", 2, {Conf(b(), "local_drbd_ip")}}};
    ASSERT_NE(nodes.nodes[0].ringAddresses[0], nodes.nodes[1].ringAddresses[0]);
    std::vector<std::string> droppedA;
    std::vector<std::string> droppedB;
    const std::string fromA =
        quelha_test::ConvertToCorosync3(a().ReadFile(kCorosyncConf), nodes, &droppedA);
    const std::string fromB =
        quelha_test::ConvertToCorosync3(b().ReadFile(kCorosyncConf), nodes, &droppedB);
    ASSERT_FALSE(fromA.empty()) << (droppedA.empty() ? "" : droppedA[0]);
    EXPECT_EQ(fromA, fromB);
    EXPECT_EQ(droppedA, droppedB);
    for (const quelha_test::Corosync3Node& node : nodes.nodes) {
        EXPECT_NE(fromA.find("\t\tring0_addr: " + node.ringAddresses[0] + "\n"), std::string::npos)
            << fromA;
    }
    EXPECT_EQ(fromA.find("ring1_addr"), std::string::npos);
    EXPECT_EQ(fromA.find("mcastaddr"), std::string::npos);
    EXPECT_NE(fromA.find("\tcrypto_cipher: aes256\n"), std::string::npos);
    const std::string key = a().ReadFile(kAuthkey);
    std::string why;
    EXPECT_TRUE(quelha_test::Corosync3KeyUsable(key, &why)) << why;
    EXPECT_EQ(key, b().ReadFile(kAuthkey));
}

}  // namespace
