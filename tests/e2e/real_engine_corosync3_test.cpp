// The library's own Corosync configuration and key on the real engine: each node of a real-engine
// pair (real_engine.h) gets the corosync.conf and authkey the library writes for it, converted
// into Corosync 3's form (corosync3_conf.h); both nodes then form one membership with crypto on,
// every link connected, and a link of two taken down leaves the membership whole while the other
// carries it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include <quelha/corosync.h>

#include "corosync3_conf.h"
#include "node_root.h"
#include "real_engine.h"
#include "real_engine_chain.h"

namespace {

using quelha_test::Corosync3Nodes;
using quelha_test::NodeRoot;
using quelha_test::RealEngineNode;
using quelha_test::RealEnginePair;

const char* const kDir = "/usr/quel/etc/packages/Pairvault/corosync";
const char* const kConf = "/usr/quel/etc/packages/Pairvault/corosync/corosync.conf";
const char* const kKey = "/usr/quel/etc/packages/Pairvault/corosync/authkey";
const char* const kHaConf = "/usr/quel/etc/packages/Pairvault/ha.conf";
const unsigned kSeed = 2718281828u;

// What the host's Corosync folders hold: each entry with its size and modification time.
std::string HostCorosyncFolders() {
    std::string text;
    for (const char* path : {"/var/log/corosync", "/etc/corosync", "/var/lib/corosync",
                             "/var/log/corosync/corosync.log", "/etc/corosync/authkey"}) {
        struct stat st;
        text += path;
        text += stat(path, &st) == 0
                    ? " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtime) + "\n"
                    : " absent\n";
    }
    return text;
}

class RealEngineCorosync3Test : public quelha_test::NodeRootTest {
  protected:
    void SetUp() override {
        NodeRootTest::SetUp();
        QUELHA_REAL_ENGINE_SKIP_UNLESS_SUPPORTED();
        AddPeer();
        hostBefore_ = HostCorosyncFolders();
    }

    void TearDown() override {
        if (pair_ != nullptr) {
            std::string why;
            EXPECT_TRUE(pair_->Stop(&why)) << why;
            pair_.reset();
            EXPECT_EQ(HostCorosyncFolders(), hostBefore_);
        }
        NodeRootTest::TearDown();
    }

    // The library's configuration and key of the node, written by the library's own writer with
    // the node's ring addresses (ring 0 the heartbeat interface, ring 1 the HA interface).
    void LibraryFiles(const RealEngineNode& node, int rings, std::string* conf, std::string* key) {
        const NodeRoot& root = node.root();
        root.Activate();
        root.MakeDir(kDir);
        const std::string heartbeat = node.RingAddress(0);
        if (rings == 1) {
            root.WriteFile(
                kHaConf, "ha_if_main=eth0\ndrbd_if=eth0\nlocal_drbd_ip=" + heartbeat + "\n", 0600);
        } else {
            root.WriteFile(
                kHaConf, "ha_if_main=eth1\ndrbd_if=eth0\nlocal_drbd_ip=" + heartbeat + "\n", 0600);
            root.WriteFile("/.platform/network.json", R"({"interfaces": {"eth0": {"ip": ")" +
                                                          heartbeat + R"("}, "eth1": {"ip": ")" +
                                                          node.RingAddress(1) +
                                                          R"(", "mask": "255.255.255.0"}}})");
        }
        char group0[16];
        char group1[16];
        // Both nodes derive the groups from the pair's HA address: here node A's last ring's.
        ASSERT_EQ(CrsyncConfIPGen(kSeed, pair_->a().RingAddress(rings - 1).c_str(), group0, group1,
                                  sizeof(group0)),
                  1);
        ASSERT_EQ(CrsyncConfGen(group0, group1), 1);
        ASSERT_EQ(CrsyncKeyGen(kSeed), 1);
        *conf = root.ReadFile(kConf);
        *key = root.ReadFile(kKey);
    }

    Corosync3Nodes Nodes(int rings) const {
        Corosync3Nodes nodes;
        unsigned nodeid = 1;
        for (const RealEngineNode* node : {&pair_->a(), &pair_->b()}) {
            quelha_test::Corosync3Node entry;
            entry.name = node->hostname();
            entry.nodeid = nodeid++;
            for (int ring = 0; ring < rings; ++ring) {
                entry.ringAddresses.push_back(node->RingAddress(ring));
            }
            nodes.nodes.push_back(entry);
        }
        return nodes;
    }

    // Starts the pair and both engines on the library's files converted.
    void StartOnTheLibrarysFiles(int rings) {
        pair_.reset(new RealEnginePair(node(), peer(), rings));
        std::string why;
        ASSERT_TRUE(pair_->Start(&why)) << why;
        std::string converted[2];
        std::string keys[2];
        int i = 0;
        for (const RealEngineNode* node : {&pair_->a(), &pair_->b()}) {
            std::string conf;
            ASSERT_NO_FATAL_FAILURE(LibraryFiles(*node, rings, &conf, &keys[i]));
            std::vector<std::string> dropped;
            converted[i] = quelha_test::ConvertToCorosync3(conf, Nodes(rings), &dropped);
            ASSERT_FALSE(converted[i].empty()) << (dropped.empty() ? "" : dropped[0]);
            EXPECT_TRUE(quelha_test::Corosync3KeyUsable(keys[i], &why)) << why;
            ++i;
        }
        EXPECT_EQ(converted[0], converted[1]);
        EXPECT_EQ(keys[0], keys[1]);
        ASSERT_TRUE(pair_->StartEngine(pair_->a(), converted[0], keys[0], &why)) << why;
        ASSERT_TRUE(pair_->StartEngine(pair_->b(), converted[1], keys[1], &why)) << why;
        ASSERT_TRUE(pair_->WaitOnline(120, &why)) << why;
    }

    // `corosync-cfgtool -s` of the node, through its wrapper.
    std::string LinkStatus(const RealEngineNode& node) {
        std::string out;
        EXPECT_EQ(pair_->RunTool(node, "corosync-cfgtool", {"-s"}, &out), 0) << out;
        return out;
    }

    // The status line of the other node on the link, from `corosync-cfgtool -s` of the node.
    std::string PeerOnLink(const RealEngineNode& node, int link, unsigned peerId) {
        const std::string status = LinkStatus(node);
        const size_t at = status.find("LINK ID " + std::to_string(link));
        if (at == std::string::npos) {
            return "<no link " + std::to_string(link) + ">";
        }
        const size_t next = status.find("LINK ID", at + 1);
        const std::string block = status.substr(at, next == std::string::npos ? next : next - at);
        const std::string wanted = "nodeid:";
        for (size_t line = block.find(wanted); line != std::string::npos;
             line = block.find(wanted, line + 1)) {
            const size_t end = block.find('\n', line);
            const std::string text =
                block.substr(line, end == std::string::npos ? end : end - line);
            if (text.find(" " + std::to_string(peerId) + ":") != std::string::npos) {
                const std::string state = text.substr(text.rfind(':') + 1);
                const size_t first = state.find_first_not_of(" \t");
                return first == std::string::npos ? std::string() : state.substr(first);
            }
        }
        return "<no node " + std::to_string(peerId) + " on link " + std::to_string(link) + ">";
    }

    // Polls until the peer's state on the link is the given one; false after the deadline.
    bool WaitPeerOnLink(const RealEngineNode& node, int link, unsigned peerId,
                        const std::string& text, int seconds, std::string* last) {
        for (int i = 0; i < seconds * 10; ++i) {
            *last = PeerOnLink(node, link, peerId);
            if (*last == text) {
                return true;
            }
            quelha_test::PollPause(100);
        }
        return false;
    }

    std::unique_ptr<RealEnginePair> pair_;
    std::string hostBefore_;
};

TEST_F(RealEngineCorosync3Test, BothNodesJoinOnTheLibrarysFileOfOneRing) {
    ASSERT_NO_FATAL_FAILURE(StartOnTheLibrarysFiles(1));
    std::string last;
    EXPECT_TRUE(WaitPeerOnLink(pair_->a(), 0, 2, "connected", 30, &last)) << last;
    EXPECT_TRUE(WaitPeerOnLink(pair_->b(), 0, 1, "connected", 30, &last)) << last;
}

TEST_F(RealEngineCorosync3Test, BothLinksCarryTheLibrarysTwoRingsAndOneDownKeepsTheMembership) {
    ASSERT_NO_FATAL_FAILURE(StartOnTheLibrarysFiles(2));
    std::string last;
    for (int link : {0, 1}) {
        SCOPED_TRACE(link);
        EXPECT_TRUE(WaitPeerOnLink(pair_->a(), link, 2, "connected", 30, &last)) << last;
        EXPECT_TRUE(WaitPeerOnLink(pair_->b(), link, 1, "connected", 30, &last)) << last;
    }
    std::string why;
    ASSERT_TRUE(pair_->SetLinkUp(1, false, &why)) << why;
    EXPECT_TRUE(WaitPeerOnLink(pair_->a(), 1, 2, "disconnected", 30, &last)) << last;
    EXPECT_EQ(PeerOnLink(pair_->a(), 0, 2), "connected");
    // Ring 0 carries the membership alone: both nodes stay online in both views.
    EXPECT_TRUE(pair_->WaitOnline(10, &why)) << why;
    ASSERT_TRUE(pair_->SetLinkUp(1, true, &why)) << why;
    EXPECT_TRUE(WaitPeerOnLink(pair_->a(), 1, 2, "connected", 30, &last)) << last;
    EXPECT_TRUE(pair_->WaitOnline(10, &why)) << why;
}

}  // namespace
