// Test support: a node of the real engine (real_engine.h) prepared for the package's own flows,
// as the bound-pair suites and the pair demo use it.
//
// - AddEngineLanLink: the node's LAN link "lan0", a veth pair whose both ends are inside the node
//   (this kernel has no dummy links), with 192.168.77.<host>/24, up. The cluster address lives
//   there rather than on a heartbeat veth: a node that dies takes its veths' other ends with it,
//   while the survivor's LAN stays.
// - AppendEngineLanHaInterface: ha.conf's HA interface 0 on that link, the cluster address
//   192.168.77.200/24.
// - PrepareBoundPairRoots: both roots named A and B with the pair's storage and replicated volume.
// - WriteLibraryCorosyncFiles: the library's corosync.conf and authkey of the node, written by the
//   library's own writers for the node's ring addresses (ring 0 the heartbeat interface, ring 1 the
//   HA interface; the multicast groups drawn from `groupAddress`), left in place; the node's
//   ha.conf and network are given back afterwards.
// - StartEnginesOnKnet / LoadLibraryScript: both engines up on the harness's corosync.conf, and
//   the library's script loaded by A's crm.
// - WaitSettledEitherWay / WaitSettledOn / SetRolesFromEngine: the pair's chain settled, and the
//   roles of both nodes' states set from where the engine runs it, as the HA core keeps them.
// - SetSurvivorState: the survivor's HA core state once its peer is gone.
// - StopRealEnginePair / EndPairNodeProcesses: the fixtures' tear-down of the engine nodes and of
//   the two-node harness's processes of both roots.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <quelha/corosync.h>
#include <quelha/crm.h>
#include <quelplatform/hacore.h>

#include "bound_pair_support.h"
#include "node_root.h"
#include "pair_crm_support.h"
#include "real_engine.h"
#include "real_engine_chain.h"
#include "two_node.h"

namespace quelha_test {

constexpr const char* kEngineLan = "lan0";
constexpr const char* kEngineLanPeer = "lan0p";
constexpr const char* kEngineLanSubnet = "192.168.77.";
constexpr const char* kPackageHaConf = "/usr/quel/etc/packages/Pairvault/ha.conf";
constexpr const char* kPackageCorosyncDir = "/usr/quel/etc/packages/Pairvault/corosync";
constexpr const char* kPackageCorosyncConf =
    "/usr/quel/etc/packages/Pairvault/corosync/corosync.conf";
constexpr const char* kPackageCorosyncKey = "/usr/quel/etc/packages/Pairvault/corosync/authkey";
constexpr const char* kPlatformNetwork = "/.platform/network.json";
// Where Crm::ConfPrepareDefault writes the library's Pacemaker script.
constexpr const char* kLibraryScript = "/tmp/crm_conf.xml";
// The package's volume script, a fake tool in every prepared node.
constexpr const char* kPackageRcVolume = "/var/packages/Pairvault/target/etc/rc.volume";
// One replicated volume on a two-disk RAID 1, the storage of both nodes of a bound pair.
constexpr const char* kPairStorage = R"({
  "disks": {"1-1": {"dev": "/dev/sda"}, "1-2": {"dev": "/dev/sdb"}},
  "raids": {"/dev/md2": {"level": 1, "designed_disk_count": 2, "status": 1}},
  "spaces": {"/dev/vg1/volume_1": {"type": 1, "raids": ["/dev/md2"]}}})";

// A veth pair `link`/`peer` with both ends inside the node, `address` (with its prefix) on
// `link`, both up.
inline void AddNodeOwnLink(const RealEnginePair& pair, const RealEngineNode& node,
                           const std::string& link, const std::string& peer,
                           const std::string& address) {
    const std::vector<std::vector<std::string>> steps = {
        {"ip", "link", "add", link, "type", "veth", "peer", "name", peer},
        {"ip", "address", "add", address, "dev", link},
        {"ip", "link", "set", peer, "up"},
        {"ip", "link", "set", link, "up"},
    };
    for (const std::vector<std::string>& step : steps) {
        std::string out;
        ASSERT_EQ(0, pair.Exec(node, step, &out)) << step[1] << " " << step[2] << ": " << out;
    }
}

inline void AddEngineLanLink(const RealEnginePair& pair, const RealEngineNode& node, int host) {
    AddNodeOwnLink(pair, node, kEngineLan, kEngineLanPeer,
                   std::string(kEngineLanSubnet) + std::to_string(host) + "/24");
}

// ha.conf's HA interface 0 on `link`, the cluster address `subnet` + "200" with a /24 mask.
inline void AppendHaInterface(const NodeRoot& root, const std::string& link,
                              const std::string& subnet) {
    root.WriteFile(kPackageHaConf,
                   root.ReadFile(kPackageHaConf) + "ha_if_enabled0=true\nha_if0=" + link +
                       "\nha_ip0=" + subnet + "200\nha_netmask0=255.255.255.0\n",
                   0600);
}

inline void AppendEngineLanHaInterface(const NodeRoot& root) {
    AppendHaInterface(root, kEngineLan, kEngineLanSubnet);
}

// Both roots named as the nodes of a bound pair (A and B), with the pair's storage and the
// replicated volume on it.
inline void PrepareBoundPairRoots(const NodeRoot& a, const NodeRoot& b) {
    for (const NodeRoot* n : {&a, &b}) {
        NamePairNode(*n, n == &a);
        n->WriteFile("/.platform/storage.json", kPairStorage);
        InstallReplicatedVolume(*n);
    }
}

inline void WriteLibraryCorosyncFiles(const RealEngineNode& node, const std::string& groupAddress,
                                      unsigned seed) {
    const NodeRoot& root = node.root();
    root.Activate();
    const std::string haConf = root.ReadFile(kPackageHaConf);
    const bool hadNetwork = root.Exists(kPlatformNetwork);
    const std::string network = root.ReadFile(kPlatformNetwork);
    root.MakeDir(kPackageCorosyncDir);
    root.WriteFile(kPackageHaConf,
                   "ha_if_main=eth1\ndrbd_if=eth0\nlocal_drbd_ip=" + node.RingAddress(0) + "\n",
                   0600);
    root.WriteFile(kPlatformNetwork, R"({"interfaces": {"eth0": {"ip": ")" + node.RingAddress(0) +
                                         R"("}, "eth1": {"ip": ")" + node.RingAddress(1) +
                                         R"(", "mask": "255.255.255.0"}}})");
    char group0[16];
    char group1[16];
    const int groups = CrsyncConfIPGen(seed, groupAddress.c_str(), group0, group1, sizeof(group0));
    const int written = groups == 1 ? CrsyncConfGen(group0, group1) : 0;
    const int keyed = CrsyncKeyGen(seed);
    root.WriteFile(kPackageHaConf, haConf, 0600);
    if (hadNetwork) {
        root.WriteFile(kPlatformNetwork, network);
    } else {
        root.Remove(kPlatformNetwork);
    }
    ASSERT_EQ(1, groups);
    ASSERT_EQ(1, written);
    ASSERT_EQ(1, keyed);
}

// Both nodes' engines started on the harness's own corosync.conf (KnetConf) with one fresh
// authkey, until both nodes are online.
inline void StartEnginesOnKnet(RealEnginePair& pair) {
    std::string why;
    const std::string key = RandomAuthkey();
    for (const RealEngineNode* n : {&pair.a(), &pair.b()}) {
        ASSERT_TRUE(pair.StartEngine(*n, pair.KnetConf(), key, &why)) << why;
    }
    ASSERT_TRUE(pair.WaitOnline(60, &why)) << why;
}

// The library's Pacemaker script as the library writes it on `root` (its ten resources), loaded
// by A's crm as the library loads it; crm's output in *out.
inline void LoadLibraryScript(const RealEnginePair& pair, const NodeRoot& root, std::string* out) {
    root.Activate();
    ASSERT_EQ(10, QUEL::HA::Lib::Crm::ConfPrepareDefault());
    ASSERT_EQ(0, pair.RunTool(pair.a(), "crm", {"-f", root.Path(kLibraryScript)}, out)) << *out;
}

// The predicates of real_engine_chain.h that take the active and the passive node.
using PairStatePredicate = bool (*)(const CrmMonState&, const std::string&, const std::string&);

// Waits, polling the viewer's engine, until `settled` holds with either node active; that node's
// name in *active (when given).
inline bool WaitSettledEitherWay(const RealEnginePair& pair, const RealEngineNode& viewer,
                                 PairStatePredicate settled, double deadline, std::string* active,
                                 std::string* last) {
    return pair.WaitFor(
        viewer,
        [&](const CrmMonState& s) {
            for (const char* n : {"node-a", "node-b"}) {
                if (settled(s, n, n == std::string("node-a") ? "node-b" : "node-a")) {
                    if (active != nullptr) {
                        *active = n;
                    }
                    return true;
                }
            }
            return false;
        },
        deadline, last);
}

// Waits, polling A's engine, until the pair settled (SettledOn) with `active` active.
inline bool WaitSettledOn(const RealEnginePair& pair, const std::string& active, double deadline,
                          std::string* last) {
    const std::string passive = active == "node-a" ? "node-b" : "node-a";
    return pair.WaitFor(
        pair.a(), [&](const CrmMonState& s) { return SettledOn(s, active, passive); }, deadline,
        last);
}

// The roles in both nodes' states as the engine shows them from the viewer: the active node is the
// one DUMMY_END runs on; the ping server's clone runs on both.
inline void SetRolesFromEngine(const RealEnginePair& pair, const RealEngineNode& viewer) {
    const CrmMonState s = pair.CrmMon(viewer);
    const auto* end = s.Resource("DUMMY_END");
    ASSERT_TRUE(end != nullptr && end->nodes.size() == 1) << DescribeCrmMon(s);
    const std::string active = end->nodes[0];
    const NodeRoot& a = pair.a().root();
    const NodeRoot& b = pair.b().root();
    SetPairRoles(active == "node-a" ? a : b, active == "node-a" ? b : a, {"PING_SERVER"});
}

// The survivor's state as its HA core keeps it once the engine shows the peer gone: this node
// active, the peer offline with no role.
inline void SetSurvivorState(const NodeRoot& survivor) {
    Json::Value state = survivor.NodeState();
    state["active"] = true;
    state["running"] = true;
    Json::Value& local = state["nodes"]["local"];
    Json::Value& remote = state["nodes"]["remote"];
    local["status"] = HA_NODE_STATUS_ONLINE;
    local["online"] = true;
    local["role"] = 1;
    remote["status"] = HA_NODE_STATUS_OFFLINE;
    remote["online"] = false;
    remote["role"] = 0;
    survivor.SetNodeState(state);
}

// Stops the engine nodes (if started) and drops the pair; true when there was one to stop.
inline bool StopRealEnginePair(std::unique_ptr<RealEnginePair>* pair) {
    if (*pair == nullptr) {
        return false;
    }
    std::string why;
    EXPECT_TRUE((*pair)->Stop(&why)) << why;
    pair->reset();
    return true;
}

inline void EndPairNodeProcesses(TwoNodeHarness& harness, const NodeRoot& a, const NodeRoot& b) {
    EXPECT_TRUE(harness.EndNodeProcesses(a));
    EXPECT_TRUE(harness.EndNodeProcesses(b));
}

}  // namespace quelha_test
