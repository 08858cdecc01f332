// Test support: the fixture OverviewPairTest, the two-node harness set up in one of the states of
// the pair that the overview and the space list show. Node A is the active member and the node
// whose documents are built; B is its passive peer.
//
// Every state starts from the same pair (SetUpPair): both nodes with their HA configuration
// (members "node-a" and "node-b", the main interface eth0 with the HA address 10.0.0.100, the
// heartbeat interface eth1, a fixed start time), their identity and versions, their networks and
// traffic counters, the HA daemon's answer, the corosync ring status, the DRBD tools' stand-in, and
// on A the CIB with the ping server that both nodes see. Enter then changes what the state needs
// and publishes the info sets of both nodes with the library's writers: each node writes its
// ".local" sets and sends them, and the other node's receiver stores them as its ".remote" copies.
// Enter returns once every set that was sent has arrived.
//
// The states (kPairStates):
//   standalone       A alone: HA status 4, no cluster manager, nothing published;
//   healthy          both nodes online (status 3), A active, heartbeat link up (state 2), the HA
//                    daemon saying the peer is alive with a latency, the ping server seen by both
//                    in the CIB, one volume connected and up to date, equal versions;
//   passive_offline  the healthy pair after B dropped out: B's status 1 (and no role) on A, B's
//                    receiver stopped, A's resource waiting for its peer, the daemon no longer
//                    hearing B;
//   empty_passive    no passive bound yet: B's status 2 on A, ha.conf item 44 empty, nothing of B
//                    published;
//   split_brain      the healthy pair with A's HA core in safe mode;
//   upgrading        the healthy pair while an upgrade runs, with "/var/lib/ha/ha.upg";
//   upgrading_pkg    the same with "/var/run/ha/.is_upgrade_pkg": an upgrade of the package;
//   syncing          two 100 GiB volumes, the first resynchronising at 40 %, the second in sync,
//                    and the sync-done constraint on B;
//   crashed_space    two volumes: the first with condition flag 1 on A, the array of the second
//                    crashed in B's RAID info set;
//   network_check    a network-settings check (HACheckNetworkSettings) over networks in which B's
//                    eth0 lies in another subnet than the HA address, B's default-gateway interface
//                    has no address, and the monitored interface eth2 is down on B.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>

#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <quelha/cib_hd_info.h>
#include <quelha/cib_if_info.h>
#include <quelha/cib_md_info.h>
#include <quelha/cib_node_info.h>
#include <quelha/cib_space_info.h>
#include <quelha/ha_network.h>
#include <quelplatform/hacore.h>
#include <quelplatform/storage.h>

#include "drbd_support.h"
#include "ha_net_support.h"
#include "pacemaker_support.h"
#include "rc_ha_support.h"
#include "two_node.h"

namespace quelha_test {

enum class PairState {
    kStandalone,
    kHealthy,
    kPassiveOffline,
    kEmptyPassive,
    kSplitBrain,
    kUpgrading,
    kUpgradingPackage,
    kSyncing,
    kCrashedSpace,
    kNetworkCheck,
};

struct PairStateName {
    PairState state;
    const char* name;
};

inline const std::vector<PairStateName>& PairStates() {
    static const std::vector<PairStateName> states = {
        {PairState::kStandalone, "standalone"},
        {PairState::kHealthy, "healthy"},
        {PairState::kPassiveOffline, "passive_offline"},
        {PairState::kEmptyPassive, "empty_passive"},
        {PairState::kSplitBrain, "split_brain"},
        {PairState::kUpgrading, "upgrading"},
        {PairState::kUpgradingPackage, "upgrading_pkg"},
        {PairState::kSyncing, "syncing"},
        {PairState::kCrashedSpace, "crashed_space"},
        {PairState::kNetworkCheck, "network_check"},
    };
    return states;
}

inline std::string PairStateText(PairState state) {
    for (const PairStateName& s : PairStates()) {
        if (s.state == state) {
            return s.name;
        }
    }
    return "unknown";
}

// Sets key=value lines of the node's HA configuration, keeping its other keys (mode 0600).
inline void SetHaConf(const NodeRoot& root, const std::map<std::string, std::string>& values) {
    std::map<std::string, std::string> all;
    std::istringstream in(root.Exists(kHaConf) ? root.ReadFile(kHaConf) : std::string());
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) {
            all[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    for (const auto& v : values) {
        all[v.first] = v.second;
    }
    std::string text;
    for (const auto& v : all) {
        text += v.first + "=" + v.second + "\n";
    }
    root.WriteFile(kHaConf, text, 0600);
}

// Builds the states on two node roots joined by a started harness (A the current root afterwards).
// Usable outside a test: failures are answers with their reason, never test failures.
class PairStateBuilder {
  public:
    PairStateBuilder(NodeRoot& a, NodeRoot& b, TwoNodeHarness& harness, double timeScale)
        : a_(a), b_(b), harness_(harness), timeScale_(timeScale) {}

    // The info sets of a node, as its ".local" files.
    static const std::vector<std::string>& InfoSets() {
        static const std::vector<std::string> sets = {"/tmp/ha/info_node", "/tmp/ha/info_md",
                                                      "/tmp/ha/info_hd", "/tmp/ha/info_if",
                                                      "/tmp/ha/info_space"};
        return sets;
    }
    static constexpr const char* kStorage = "/.platform/storage.json";
    static constexpr const char* kDaemonState = "/.platform/ha_daemon.json";
    static constexpr const char* kNetstat = "/.platform/netstat.json";
    static constexpr const char* kCfgtool =
        "/var/packages/Pairvault/target/usr/bin/corosync-cfgtool";
    static constexpr const char* kSystem = "/.platform/system.json";
    static constexpr const char* kPackageInfo = "/var/packages/Pairvault/INFO";
    // The start time of the pair: 2023-11-14 22:13:20 UTC.
    static constexpr const char* kBeginTime = "1700000000";
    static constexpr unsigned long long kGiB = 1024ull * 1024ull * 1024ull;

    // ---- The pair every state starts from --------------------------------------------------
    static std::string NetworkOf(bool nodeA) {
        const std::string own = nodeA ? "5" : "6";
        return R"({
    "interfaces": {
        "eth0": {"kind": "port", "ip": "10.0.0.)" +
               own + R"(", "mask": "255.255.255.0", "link": "up",
                 "gateway": "10.0.0.1", "dns": "10.0.0.53", "mtu": 1500},
        "eth1": {"kind": "port", "ip": "169.254.1.)" +
               (nodeA ? std::string("1") : std::string("2")) + R"(", "mask": "255.255.0.0",
                 "link": "up"},
        "eth2": {"kind": "port", "ip": "10.2.0.)" +
               own + R"(", "mask": "255.255.255.0", "link": "up"}},
    "ovs": {"running": false}})";
    }

    // A node's disks, system arrays and array md2 (RAID 1 of two disks) with the given status,
    // the spaces (members of "spaces") and their mount entries.
    static std::string StorageOf(const std::string& spaces, const std::string& mounts,
                                 const std::string& extraRaids = "") {
        return R"({
  "system_raids": {"root": "/dev/md0"},
  "disks": {
    "1-1": {"dev": "/dev/sda", "layout": 9, "protocol": 1, "size": 4000787030016,
            "manager": {"temp": 33, "size_total": 4000787030016, "serial": "S-1",
                        "overview_status": ")" +
               HealthyDiskText() + R"(", "status": "ready"}},
    "1-2": {"dev": "/dev/sdb", "layout": 9, "protocol": 1, "size": 4000787030016,
            "manager": {"temp": 34, "size_total": 4000787030016, "serial": "S-2",
                        "overview_status": ")" +
               HealthyDiskText() + R"(", "status": "ready"}}
  },
  "raids": {
    "/dev/md0": {"level": 2, "status": 1, "members": [{"dev": "/dev/sda1", "status": 1},
                                                      {"dev": "/dev/sdb1", "status": 1}]},
    "/dev/md2": {"level": 2, "status": 1, "designed_disk_count": 2, "active_disk_count": 2,
                 "size": 3998639460352, "members": [{"dev": "/dev/sda3", "status": 1},
                                                    {"dev": "/dev/sdb3", "status": 1}]})" +
               extraRaids + R"(
  },
  "spaces": {)" +
               spaces + R"(},
  "mounts": [)" +
               mounts + R"(]
})";
    }

    // A 100 GiB volume of the pool vg1 on the arrays, with its condition flags and its file
    // system (100 GiB, 60 GiB of it free).
    static std::string Volume(const std::string& name, const std::string& raids, int flags = 0) {
        return "\"/dev/vg1/" + name + "\": {\"type\": 1, \"pool_path\": \"/dev/vg1\", \"size\": " +
               std::to_string(100 * kGiB) + ", \"status_flags\": " + std::to_string(flags) +
               ", \"raids\": [" + raids + "], \"fs\": {\"total\": " + std::to_string(100 * kGiB) +
               ", \"free\": " + std::to_string(60 * kGiB) + ", \"state\": 1}}";
    }
    static std::string Mount(const std::string& name, int state = 1) {
        return "{\"name\": \"" + name + "\", \"path\": \"/dev/vg1/" + name +
               "\", \"mount_point\": \"/share/" + name + "\", \"state\": " + std::to_string(state) +
               "}";
    }

    // The text the platform gives a disk whose overall health is good.
    static std::string HealthyDiskText() {
        return QUEL::HA::Lib::Util::HADiskSmartOverviewStatusToString(
            QUEL::HA::Lib::Util::DISK_SMART_OVERVIEW_STATUS_NORMAL);
    }

    // What both nodes share: written on each before a state changes it.
    bool SetUpNode(const NodeRoot& self, bool nodeA, std::string* why) {
        const std::string name = nodeA ? "node-a" : "node-b";
        const std::string other = nodeA ? "node-b" : "node-a";
        self.MakeDir("/tmp/ha");
        self.MakeDir("/var/lib/ha");
        self.MakeDir("/var/run/ha");
        InstallNetworkTools(self);
        InstallRcHa(self);
        if (!LinkDrbdTools(self, why)) {
            return false;
        }
        std::map<std::string, std::string> conf = {
            {"ha_sn", "HA-0001"},
            {"ha_hostname", "pairvault-ha"},
            {"ha_if_main", "eth0"},
            {"host0", "node-a"},
            {"host1", "node-b"},
            {"ip0", "10.0.0.5"},
            {"ip1", "10.0.0.6"},
            {"model0", "QNAS_kv1688"},
            {"model1", "QNAS_kv1688"},
            {"maxdisks0", "16"},
            {"maxdisks1", "16"},
            {"begin_time", kBeginTime},
            {"local_server_name", name},
            {"remote_server_name", other},
            {"drbd_if", "eth1"},
            {"drbd_if_origin", "eth1"},
            {"drbd_netmask", "255.255.0.0"},
            {"drbd_mtu_origin", ""},
            {"drbd_bond_mode_origin", ""},
            {"lan_num", "3"},
        };
        const std::string slots = SlotConf({{"ha_if0", "eth0"},
                                            {"ha_ip0", "10.0.0.100"},
                                            {"ha_netmask0", "255.255.255.0"},
                                            {"ha_if_enabled0", "true"},
                                            {"ha_if1", "eth1"},
                                            {"ha_if_enabled1", "false"},
                                            {"ha_if2", "eth2"},
                                            {"ha_ip2", "10.2.0.100"},
                                            {"ha_netmask2", "255.255.255.0"},
                                            {"ha_if_enabled2", "true"}});
        std::istringstream in(slots);
        std::string line;
        while (std::getline(in, line)) {
            const size_t eq = line.find('=');
            conf[line.substr(0, eq)] = line.substr(eq + 1);
        }
        SetHaConf(self, conf);

        Json::Value state = self.NodeState();
        state["ha_status"] = HA_STATUS_HEALTHY;
        state["running"] = true;
        state["active"] = nodeA;
        state["safemode"] = false;
        state["upgrading"] = false;
        state["ping_server"] = "10.0.0.1";
        Json::Value& local = state["nodes"]["local"];
        Json::Value& remote = state["nodes"]["remote"];
        local["status"] = HA_NODE_STATUS_ONLINE;
        remote["status"] = HA_NODE_STATUS_ONLINE;
        local["role"] = nodeA ? HA_ROLE_ACTIVE : HA_ROLE_PASSIVE;
        remote["role"] = nodeA ? HA_ROLE_PASSIVE : HA_ROLE_ACTIVE;
        Json::Value running(Json::arrayValue);
        running.append("PING_SERVER");
        local["resources"] = running;
        remote["resources"] = running;
        local["constraints"] = Json::Value(Json::arrayValue);
        remote["constraints"] = Json::Value(Json::arrayValue);
        self.SetNodeState(state);

        self.WriteFile(kSystem, std::string(R"({"model": "QNAS_kv1688", "serial": ")") +
                                    (nodeA ? "SN-A-0001" : "SN-B-0002") +
                                    R"(", "version": "5.1.2", "hostname": ")" + name +
                                    R"(", "mem_size_kb": 8388608, "temperature": 40})");
        self.WriteFile(kPackageInfo, "package=Pairvault\nversion=2.0.3\n");
        self.WriteFile(kNetworkState, NetworkOf(nodeA));
        self.WriteFile(kNetstat, R"({"eth1": {"bytes": 1000, "per_read": 125000}})");
        self.WriteFile(kDaemonState, R"({"socket": "/tmp/.ha_daemon.socket",
            "server_data": {"isRemoteAlive": true, "heartbeatLatency": 0.0025}})");
        self.WriteFile("/.platform/cfgtool.out",
                       "Printing ring status.\nRING ID 0\n\tid\t= 169.254.1.1\n\tstatus\t= ring 0 "
                       "active with no faults\nRING ID 1\n\tid\t= 10.0.0.5\n\tstatus\t= ring 1 "
                       "active with no faults\n");
        self.InstallFakeTool(kCfgtool, "cat \"$QUELHA_ROOT/.platform/cfgtool.out\"");
        self.WriteFile(kStorage, StorageOf(Volume("volume_1", "\"/dev/md2\""), Mount("volume_1")));
        Json::Value drbd;
        drbd["resources"]["vg1-volume_1"] =
            nodeA ? UpResource(2) : UpResource(2, "Secondary", "Primary");
        SetDrbdState(self, drbd);
        return true;
    }

    // The DRBD tools' stand-in at both tool paths of the node.
    static bool LinkDrbdTools(const NodeRoot& self, std::string* why) {
        const std::string found = quelenv::ProgramPath("quelha-drbd");
        char* real = found.empty() ? nullptr : realpath(found.c_str(), nullptr);
        if (real == nullptr) {
            *why = "quelha-drbd is not built";
            return false;
        }
        self.LinkHostTool(kDrbdadm, real);
        self.LinkHostTool(kDrbdsetup, real);
        free(real);
        return true;
    }

    // The CIB of A with the ping server's clone running on both members, each of which sees it.
    // CIB_file names it for this process and its children.
    bool SetUpCib(std::string* why) {
        InstallRealPacemakerTools(a_);
        std::string empty;
        if (RunProgram({kHostCibadmin, "--empty"}, &empty) != 0) {
            *why = "cibadmin --empty failed";
            return false;
        }
        a_.WriteFile(kCibNodePath, empty, 0600);
        setenv("CIB_file", a_.Path(kCibNodePath).c_str(), 1);
        const std::vector<std::pair<std::string, std::string>> parts = {
            {"nodes", "<node id=\"node-a\" uname=\"node-a\"/>"},
            {"nodes", "<node id=\"node-b\" uname=\"node-b\"/>"},
            {"resources", PingCloneXml("10.0.0.1")},
            {"status", PingStatusXml("node-a", "1")},
            {"status", PingStatusXml("node-b", "1")},
        };
        for (const auto& part : parts) {
            if (CibCreate(part.first, part.second) != 0) {
                *why = "cibadmin cannot add to the " + part.first + " of the CIB";
                return false;
            }
        }
        return true;
    }

    bool SetUpPair(std::string* why) {
        if (!SetUpNode(a_, true, why) || !SetUpNode(b_, false, why)) {
            return false;
        }
        return SetUpCib(why);
    }

    // Sets members of nodes.<which> of the node's state.
    static void SetMember(const NodeRoot& root, const std::string& which, const std::string& key,
                          const Json::Value& value) {
        Json::Value state = root.NodeState();
        state["nodes"][which][key] = value;
        root.SetNodeState(state);
    }
    static void SetTop(const NodeRoot& root, const std::string& key, const Json::Value& value) {
        Json::Value state = root.NodeState();
        state[key] = value;
        root.SetNodeState(state);
    }

    // ---- Publishing ------------------------------------------------------------------------
    // Writes and sends the node's five info sets with the library's writers (in the node's own
    // root); false when a writer failed.
    bool Publish(const NodeRoot& self) {
        self.Activate();
        const bool written = SetCibNodeInfo() == 0 && SetCibMdInfo() == 0 && SetCibHdInfo() == 0 &&
                             SetCibIfInfo() == 0 && SetCibSpaceInfo() == 0;
        a_.Activate();
        return written;
    }

    // Waits (real time, up to 20 s) until every ".local" set of the sender is the receiver's
    // ".remote" copy.
    static bool Delivered(const NodeRoot& sender, const NodeRoot& receiver, std::string* why) {
        for (const std::string& set : InfoSets()) {
            const std::string sent = sender.ReadFile(set + ".local");
            if (sent.empty()) {
                *why = sender.name() + " wrote no " + set + ".local";
                return false;
            }
            int i = 0;
            while (receiver.ReadFile(set + ".remote") != sent && i++ < 2000) {
                usleep(10 * 1000);
            }
            if (receiver.ReadFile(set + ".remote") != sent) {
                *why = receiver.name() + " did not get " + set;
                return false;
            }
        }
        return true;
    }

    // ---- The states ------------------------------------------------------------------------
    // Builds the state; false with the reason in *why.
    bool Enter(PairState state, std::string* why) {
        if (state == PairState::kStandalone) {
            return EnterStandalone(why);
        }
        if (!SetUpPair(why)) {
            return false;
        }
        bool publishB = true;
        switch (state) {
            case PairState::kEmptyPassive:
                // The pair was created without a passive: no peer to send sets to.
                SetTop(a_, "ha_status", HA_STATUS_NO_PASSIVE);
                SetMember(a_, "remote", "status", HA_NODE_STATUS_EMPTY);
                SetMember(a_, "remote", "role", HA_ROLE_NONE);
                SetMember(a_, "remote", "resources", Json::Value(Json::arrayValue));
                SetMember(a_, "local", "role", HA_ROLE_ACTIVE_ALONE);
                SetHaConf(a_, {{"remote_server_name", ""}});
                publishB = false;
                break;
            case PairState::kSplitBrain:
                SetTop(a_, "safemode", true);
                break;
            case PairState::kUpgrading:
            case PairState::kUpgradingPackage:
                SetTop(a_, "upgrading", true);
                a_.WriteFile("/var/lib/ha/ha.upg", "state=upgrading\n");
                if (state == PairState::kUpgradingPackage) {
                    a_.WriteFile("/var/run/ha/.is_upgrade_pkg", "");
                }
                break;
            case PairState::kSyncing: {
                const std::string spaces =
                    Volume("volume_1", "\"/dev/md2\"") + ",\n" + Volume("volume_2", "\"/dev/md2\"");
                const std::string mounts = Mount("volume_1") + ", " + Mount("volume_2");
                a_.WriteFile(kStorage, StorageOf(spaces, mounts));
                b_.WriteFile(kStorage, StorageOf(spaces, mounts));
                Json::Value drbd;
                Json::Value syncing =
                    UpResource(2, "Primary", "Secondary", "SyncSource", "UpToDate", "Inconsistent");
                syncing["resynced_percent"] = "40.0";
                drbd["resources"]["vg1-volume_1"] = syncing;
                drbd["resources"]["vg1-volume_2"] = UpResource(3);
                SetDrbdState(a_, drbd);
                Json::Value constraints(Json::arrayValue);
                constraints.append(CRM_CONSTRAINT_SYNC_DONE);
                SetMember(a_, "remote", "constraints", constraints);
                break;
            }
            case PairState::kCrashedSpace: {
                const std::string md3 = R"(,
    "/dev/md3": {"level": 2, "status": )";
                const std::string md3Rest =
                    R"(, "designed_disk_count": 2, "active_disk_count": 2,
                 "size": 3998639460352, "members": [{"dev": "/dev/sdc3", "status": 1},
                                                    {"dev": "/dev/sdd3", "status": 1}]})";
                a_.WriteFile(kStorage, StorageOf(Volume("volume_1", "\"/dev/md2\"", 1) + ",\n" +
                                                     Volume("volume_2", "\"/dev/md3\""),
                                                 Mount("volume_1", 0) + ", " + Mount("volume_2"),
                                                 md3 + "1" + md3Rest));
                b_.WriteFile(kStorage, StorageOf(Volume("volume_1", "\"/dev/md2\"") + ",\n" +
                                                     Volume("volume_2", "\"/dev/md3\"", 1),
                                                 Mount("volume_1") + ", " + Mount("volume_2", 0),
                                                 md3 + "4" + md3Rest));
                // The crashed volume's resource does not run; the other is in sync.
                Json::Value drbd;
                drbd["resources"]["vg1-volume_2"] = UpResource(3);
                SetDrbdState(a_, drbd);
                break;
            }
            case PairState::kNetworkCheck:
                EnterNetworkCheck();
                break;
            default:
                break;
        }
        if (!Publish(a_) || (publishB && !Publish(b_))) {
            *why = "an info set writer failed";
            return false;
        }
        if (publishB && (!Delivered(b_, a_, why) || !Delivered(a_, b_, why))) {
            return false;
        }
        if (state == PairState::kNetworkCheck) {
            // The check asks B for its interfaces through the relay: 482 polls of 250 ms.
            setenv("QUELHA_TIME_SCALE", "0.1", 1);
            const bool checked = HACheckNetworkSettings();
            setenv("QUELHA_TIME_SCALE", std::to_string(timeScale_).c_str(), 1);
            if (!checked) {
                *why = "HACheckNetworkSettings failed";
                return false;
            }
        }
        if (state == PairState::kPassiveOffline) {
            harness_.StopReceiver(b_);
            SetMember(a_, "remote", "status", HA_NODE_STATUS_OFFLINE);
            SetMember(a_, "remote", "role", HA_ROLE_NONE);
            // A's resource lost its peer.
            Json::Value drbd;
            drbd["resources"]["vg1-volume_1"] =
                UpResource(2, "Primary", "Unknown", "WFConnection", "UpToDate", "DUnknown");
            SetDrbdState(a_, drbd);
            // The daemon no longer hears the peer.
            a_.WriteFile(kDaemonState, R"({"socket": "/tmp/.ha_daemon.socket",
                "server_data": {"isRemoteAlive": false}})");
        }
        a_.Activate();
        return true;
    }

    bool EnterStandalone(std::string* why) {
        a_.MakeDir("/tmp/ha");
        a_.MakeDir("/var/lib/ha");
        if (!LinkDrbdTools(a_, why)) {
            return false;
        }
        Json::Value state = a_.NodeState();
        state["ha_status"] = HA_STATUS_STANDALONE;
        state["running"] = false;
        state["active"] = false;
        state["nodes"]["local"]["role"] = HA_ROLE_STANDALONE;
        state["nodes"]["remote"] = Json::Value(Json::objectValue);
        a_.SetNodeState(state);
        a_.WriteFile(kHaConf, "", 0600);
        a_.WriteFile(kSystem, R"({"model": "QNAS_kv1688", "serial": "SN-A-0001",
            "version": "5.1.2", "hostname": "node-a", "mem_size_kb": 8388608, "temperature": 40})");
        a_.WriteFile(kPackageInfo, "package=Pairvault\nversion=2.0.3\n");
        a_.WriteFile(kNetworkState, NetworkOf(true));
        a_.WriteFile(kStorage, StorageOf(Volume("volume_1", "\"/dev/md2\""), Mount("volume_1")));
        a_.Activate();
        return true;
    }

    // B's eth0 lies in 10.0.1.0/24, outside the subnet of the HA address 10.0.0.100; A's default
    // route leaves through eth3, which B has without an address; the monitored eth2 is down on B.
    void EnterNetworkCheck() {
        const std::string eth3A = R"("eth3": {"kind": "port", "ip": "192.168.5.5",
            "mask": "255.255.255.0", "link": "up", "gateway": "192.168.5.1"})";
        std::string networkA = NetworkOf(true);
        networkA.insert(networkA.find("\"eth0\""), eth3A + ",\n        ");
        a_.WriteFile(kNetworkState, networkA);
        const std::string networkB = R"({
    "interfaces": {
        "eth0": {"kind": "port", "ip": "10.0.1.6", "mask": "255.255.255.0", "link": "up",
                 "gateway": "10.0.1.1", "dns": "10.0.0.53", "mtu": 1500},
        "eth1": {"kind": "port", "ip": "169.254.1.2", "mask": "255.255.0.0", "link": "up"},
        "eth2": {"kind": "port", "ip": "10.2.0.6", "mask": "255.255.255.0", "link": "down"},
        "eth3": {"kind": "port", "link": "up"}},
    "ovs": {"running": false}})";
        b_.WriteFile(kNetworkState, networkB);
        for (const NodeRoot* n : {&a_, &b_}) {
            SetHaConf(*n, {{"ha_if3", "eth3"}, {"ha_if_enabled3", "false"}});
            n->WriteFile("/etc/iproute2/config/default-gateway", "DEVICE=eth3\n");
        }
        a_.WriteFile("/var/run/resource-agents/ipaddr2_ocf.run", "");
    }

    // ---- Reading ---------------------------------------------------------------------------
    static Json::Value ParseJson(const std::string& text) {
        Json::Value value;
        Json::CharReaderBuilder builder;
        std::string errors;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) {
            return Json::Value();
        }
        return value;
    }

  private:
    NodeRoot& a_;
    NodeRoot& b_;
    TwoNodeHarness& harness_;
    double timeScale_;
};

// Fixture: the two-node harness (without rsync daemons, which nothing here uses), TZ=UTC, and
// Enter to build a state on it.
class OverviewPairTest : public TwoNodeTest {
  protected:
    TwoNodeHarness::Options HarnessOptions() const override {
        TwoNodeHarness::Options options;
        options.rsyncDaemons = false;
        return options;
    }

    void SetUp() override {
        TwoNodeTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        setenv("TZ", "UTC", 1);
        tzset();
    }

    void Enter(PairState state) {
        PairStateBuilder builder(a(), b(), harness(), kTimeScale);
        std::string why;
        ASSERT_TRUE(builder.Enter(state, &why)) << PairStateText(state) << ": " << why;
    }

    static const std::vector<std::string>& InfoSets() { return PairStateBuilder::InfoSets(); }
    static Json::Value ParseJson(const std::string& text) {
        return PairStateBuilder::ParseJson(text);
    }
};

}  // namespace quelha_test
