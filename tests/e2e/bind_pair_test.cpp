// Two standalone servers bound into a pair on the two-node harness: A's configuration sync
// through B's web API prepares B as the passive node, A's binding run waits for B's child to stop
// B's services, builds the cluster and reboots B through the cluster manager; the harness brings
// B back as the passive member, and A's final wait sees both members online.
#include <gtest/gtest.h>
#include <json/json.h>

#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <quelha/ha_bind.h>
#include <quelha/util_rsync.h>
#include <quelplatform/hacore.h>

#include "bind_pair_support.h"
#include "block_device_support.h"
#include "crm_node_support.h"
#include "eventdb_support.h"
#include "log_support.h"
#include "node_root.h"
#include "pacemaker_support.h"
#include "pair_login.h"
#include "passive_prep_support.h"
#include "rc_ha_support.h"
#include "received_spaces.h"
#include "records_support.h"
#include "space_pair.h"
#include "two_node.h"

namespace {

using quelha_test::NodeRoot;

using quelha_test::bind_pair::BindPairTest;
using quelha_test::bind_pair::Conf;
using quelha_test::bind_pair::kConf;
using quelha_test::bind_pair::kRcVolume;
using quelha_test::bind_pair::kRebootRelease;
using quelha_test::bind_pair::kSeedText;
using quelha_test::bind_pair::SetConf;

// The Corosync configuration with the node's own address in its "bindnetaddr" line replaced by a
// mark, so that two nodes' files compare equal when all else is.
std::string OwnRingAddressMasked(std::string text, const std::string& own) {
    const std::string line = "bindnetaddr: " + own + "\n";
    const size_t at = text.find(line);
    if (own.empty() || at == std::string::npos) {
        return text;
    }
    return text.replace(at, line.size(), "bindnetaddr: <own>\n");
}

TEST_F(BindPairTest, TwoStandaloneServersBecomeAPair) {
    Bind();
    if (HasFatalFailure()) {
        return;
    }

    // The sync's start, then the binding run's steps.
    const std::vector<std::string> progress = {"binding 1", "binding 1", "binding 2", "binding 3",
                                               "binding 5", "binding 6", "binding 7"};
    EXPECT_EQ(progress, Progress()) << Logs();
    EXPECT_EQ(0, quelha_test::CountLogMessages(a(), "ERROR", "ha", "Failed to do binding"));
    EXPECT_EQ(
        1, quelha_test::CountLogMessages(a(), "NOTICE", "ha", "Remote has stopped all services"));
    EXPECT_EQ(1, quelha_test::CountLogMessages(a(), "WARN", "ha", "bind done"));
    // The final wait found B online at once after its restart.
    EXPECT_EQ(1, quelha_test::CountLogMessages(a(), "NOTICE", "ha", "Waiting remote online"));
    EXPECT_EQ(
        0, quelha_test::CountLogMessages(a(), "ERROR", "ha", "Timed out on waiting remote online"));
    // B heard of the binding's end before its reboot, and rebooted once (by the cluster
    // manager, not by an unbind of its own).
    int finished = 0;
    for (const std::string& line : quelha_test::TwoNodeHarness::Journal(b())) {
        finished += line.find("FIN_BIND") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(1, finished);
    const std::vector<Json::Value> reboots = quelha_test::JsonLines(b(), "/.platform/power.log");
    ASSERT_EQ(1u, reboots.size());
    EXPECT_EQ(1, reboots[0]["reboot"].asInt());
    EXPECT_EQ(0, quelha_test::CountLogMessages(b(), "ERROR", "ha", "check binding timeout"));

    // Both hold the cluster's seed and the same Corosync files.
    EXPECT_EQ(kSeedText, Conf(a(), "corosync_key"));
    EXPECT_EQ(Conf(a(), "corosync_key"), Conf(b(), "corosync_key"));
    const char kAuthkey[] = "/usr/quel/etc/packages/Pairvault/corosync/authkey";
    EXPECT_EQ(128u, a().ReadFile(kAuthkey).size());
    EXPECT_EQ(a().ReadFile(kAuthkey), b().ReadFile(kAuthkey));
    // The configurations differ only in the address each node binds its ring to: its own
    // heartbeat address.
    const char kCorosyncConf[] = "/usr/quel/etc/packages/Pairvault/corosync/corosync.conf";
    EXPECT_EQ(OwnRingAddressMasked(a().ReadFile(kCorosyncConf), Conf(a(), "local_drbd_ip")),
              OwnRingAddressMasked(b().ReadFile(kCorosyncConf), Conf(b(), "local_drbd_ip")));
    EXPECT_NE(std::string::npos, a().ReadFile(kCorosyncConf).find("mcastaddr: 239."));
    // B is the passive member, online in both views.
    EXPECT_EQ(HA_NODE_STATUS_ONLINE, HANodeStatusGet(HA_NODE_LOCAL));
    EXPECT_EQ(HA_NODE_STATUS_ONLINE, HANodeStatusGet(HA_NODE_REMOTE));
    const Json::Value bState = b().NodeState();
    EXPECT_FALSE(bState["active"].asBool());
    EXPECT_EQ(HA_NODE_STATUS_ONLINE, bState["nodes"]["remote"]["status"].asInt());
    EXPECT_GT(harness().ReceiverPid(b()), 0);

    // The rsync password files that binding wrote on both nodes let A's transfer through.
    a().MakeDir("/tmp/ha");
    a().WriteFile("/tmp/ha/bound.txt", "pair\n");
    ASSERT_EQ(1, HARsyncToRemote(harness().HeartbeatAddress(b()).c_str(), "/tmp/ha/bound.txt"));
    EXPECT_EQ("pair\n", b().ReadFile("/tmp/ha/bound.txt"));

    // The seed is in no log line or argument vector of either node.
    for (NodeRoot* n : {&a(), &b()}) {
        for (const char* f : {"/.platform/ha.log", "/.platform/calls.log",
                              "/.platform/webapi/calls.log", "/.platform/receiver.log"}) {
            EXPECT_EQ(std::string::npos, n->ReadFile(f).find(kSeedText)) << n->name() << f;
        }
    }
}

// A space as both nodes must agree on it: its kind and its size, keyed by its reference path.
using SpaceSet = std::map<std::string, std::tuple<int, Json::UInt64>>;

SpaceSet SpacesOf(const NodeRoot& node) {
    SpaceSet spaces;
    const Json::Value storage =
        quelha_test::ParsedOrEmpty(node.ReadFile("/.platform/storage.json"));
    if (!storage["spaces"].isObject()) {
        return spaces;
    }
    for (const std::string& key : storage["spaces"].getMemberNames()) {
        const Json::Value& space = storage["spaces"][key];
        const std::string reference =
            space["reference_path"].isString() ? space["reference_path"].asString() : key;
        spaces[reference] =
            std::make_tuple(space["type"].isInt() ? space["type"].asInt() : -1,
                            space["size"].isUInt64() ? space["size"].asUInt64() : 0);
    }
    return spaces;
}

TEST_F(BindPairTest, ThePassiveEndsWithTheActivesSpaces) {
    ASSERT_TRUE(quelha_test::MakeBlockDevices(
        a(), {"/dev/sda", "/dev/sdb", "/dev/sdc", "/dev/sdd", "/dev/sde"}, 200));
    ASSERT_TRUE(quelha_test::MakeBlockDevices(
        b(), {"/dev/sdf", "/dev/sdg", "/dev/sdh", "/dev/sdi", "/dev/sdj"}, 220));
    Json::Value storage = quelha_test::ParsedOrEmpty(quelha_test::kActiveSpaces);
    for (const std::string& bay : storage["disks"].getMemberNames()) {
        Json::Value& partitions = storage["disks"][bay]["partitions"];
        partitions["3"]["start"] = Json::UInt64(4848615424ull);
        partitions["3"]["size"] = Json::UInt64(1995550236160ull);
    }
    const Json::UInt64 member = storage["raids"]["/dev/md2"]["min_member_size"].asUInt64();
    storage["raids"]["/dev/md2"]["size"] = 2 * member;
    storage["spaces"]["/dev/vg1"]["size"] = 2 * member;
    storage["raids"]["/dev/md0"]["level"] = 1;
    storage["raids"]["/dev/md0"]["status"] = 1;
    storage["raids"]["/dev/md0"]["members"] = Json::Value(Json::arrayValue);
    storage["system_raids"]["root"] = "/dev/md0";
    a().WriteFile("/.platform/storage.json", quelha_test::CompactJson(storage));
    Json::Value passive = storage;
    passive["spaces"] = Json::Value(Json::objectValue);
    passive["pools"] = Json::Value(Json::objectValue);
    passive["raids"] = Json::Value(Json::objectValue);
    passive["raids"]["/dev/md0"] = storage["raids"]["/dev/md0"];
    const char* devs[] = {"/dev/sdf", "/dev/sdg", "/dev/sdh", "/dev/sdi", "/dev/sdj"};
    int i = 0;
    for (const std::string& bay : passive["disks"].getMemberNames()) {
        passive["disks"][bay]["dev"] = devs[i++];
    }
    b().WriteFile("/.platform/storage.json", quelha_test::CompactJson(passive));
    const SpaceSet active = SpacesOf(a());
    ASSERT_FALSE(active.empty());

    Bind();
    if (HasFatalFailure()) {
        return;
    }
    EXPECT_EQ(0, quelha_test::CountLogMessages(a(), "ERROR", "ha", "Failed to do binding"))
        << Logs();
    EXPECT_EQ(1, quelha_test::CountLogMessages(a(), "WARN", "ha", "bind done"));
    // One construct exchange built B's storage as A's.
    EXPECT_EQ(1, quelha_test::CountLogMessages(a(), "NOTICE", "ha", "drbd construct remote"));
    EXPECT_EQ(active, SpacesOf(b()));
    EXPECT_EQ(active, SpacesOf(a()));
}

// A binding run that fails on A: how the row prepares it, and the ERROR line it ends with.
struct FailureRow {
    const char* name;
    void (*prepare)(const NodeRoot& a, const NodeRoot& b);
    const char* error;
    std::vector<std::string> progress;  // the sync's start, then the binding run's steps
    const char* peerError = nullptr;    // B's own ERROR line, when B fails first
};

void PrintTo(const FailureRow& row, std::ostream* os) {
    *os << row.name;
}

const FailureRow kFailures[] = {
    {"EqualServerNames",
     [](const NodeRoot& a, const NodeRoot&) { SetConf(a, "remote_server_name", "node-a"); },
     "Local and remote hostnames are the same",
     {"binding 1", "binding 8"}},
    {"EmptyServerName",
     [](const NodeRoot& a, const NodeRoot&) { SetConf(a, "remote_server_name", ""); },
     "Local or remote hostnames empty",
     {"binding 1", "binding 8"}},
    {"StopallFailsOnA",
     [](const NodeRoot& a, const NodeRoot&) {
         a.InstallFakeTool(kRcVolume, "[ \"$1\" = stopall ] && exit 3\nexit 0");
     },
     "Failed to do rc.volume stopall, ret = 3",
     {"binding 1", "binding 1", "binding 2", "binding 8"}},
    // B's child fails before it sets "service" and unbinds B itself; A waits in vain.
    {"StopallFailsOnB",
     [](const NodeRoot&, const NodeRoot& b) {
         b.InstallFakeTool(kRcVolume, "[ \"$1\" = stopall ] && exit 3\nexit 0");
     },
     "Failed to wait remote services stopped",
     {"binding 1", "binding 1", "binding 2", "binding 8"},
     "Failed to do rc.volume stopall, ret = 3"},
};

class BindPairFailureTest : public BindPairTest,
                            public ::testing::WithParamInterface<FailureRow> {};

TEST_P(BindPairFailureTest, EndsWithBothNodesStandaloneAgain) {
    ASSERT_EQ(0, setenv("QUELHA_TIME_SCALE", "0.005", 1));
    GetParam().prepare(a(), b());
    ASSERT_EQ(HA_SYNC_CONFIG_OK, HASyncConfig()) << Logs();
    ASSERT_EQ(1, HAActivate());
    ASSERT_TRUE(WaitForBindingEnd()) << Logs();
    // B leaves through the removal notice that A's failure path sends.
    bool removed = false;
    for (int i = 0; i < 12000 && !removed; ++i) {
        for (const std::string& line : quelha_test::TwoNodeHarness::Journal(b())) {
            removed = removed || line.find(" RMREMOTE ") != std::string::npos;
        }
        if (!removed) {
            usleep(5000);
        }
    }
    ASSERT_TRUE(removed) << Logs();

    EXPECT_EQ(1, quelha_test::CountLogMessages(a(), "ERROR", "ha", GetParam().error)) << Logs();
    EXPECT_EQ(1, quelha_test::CountLogMessages(a(), "ERROR", "ha", "Failed to do binding"));
    EXPECT_EQ(GetParam().progress, Progress());
    if (GetParam().peerError != nullptr) {
        EXPECT_EQ(1, quelha_test::CountLogMessages(b(), "ERROR", "ha", GetParam().peerError));
    }
    // A's own unbind, then the failed creation of the cluster.
    const std::vector<std::string> events = quelha_test::TextLines(
        quelha_test::RunSqlite(a(), quelha_test::kLogDbPath, "SELECT msg FROM logs ORDER BY id;"));
    EXPECT_EQ((std::vector<std::string>{"[node-a] Server [node-a] left cluster [pair-x]: High "
                                        "Availability cluster binding failed",
                                        "[node-a] Failed to create cluster [pair-x]."}),
              events);
    // A, a fresh server, is restored: volumes and services started again.
    EXPECT_EQ(1, quelha_test::CountLogMessages(a(), "NOTICE", "ha", "rc.volume start"));
    bool startall = false;
    for (const std::vector<std::string>& call : a().Calls()) {
        startall = startall || (call.size() > 1 && call[0] == kRcVolume && call[1] == "startall");
    }
    EXPECT_TRUE(startall);
    bool servicesOn = false;
    for (const Json::Value& call : quelha_test::JsonLines(a(), "/.platform/services.log")) {
        servicesOn =
            servicesOn || (call["call"].asString() == "third_party_all" && call["on"].asInt() == 1);
    }
    EXPECT_TRUE(servicesOn);
    EXPECT_FALSE(a().Exists("/tmp/.ha.running"));
    // Both hold no cluster any more.
    EXPECT_EQ("<missing>", Conf(a(), "corosync_key"));
    EXPECT_EQ("<missing>", Conf(b(), "corosync_key"));
}

INSTANTIATE_TEST_SUITE_P(Rows, BindPairFailureTest, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<FailureRow>& row) {
                             return std::string(row.param.name);
                         });

// A configuration sync that fails: B's scripted answer to a stage, the sync's result and its
// ERROR line.
struct SyncFailureRow {
    const char* name;
    const char* script;
    int result;
    const char* error;
    void (*prepare)(const NodeRoot& b) = nullptr;
};

void PrintTo(const SyncFailureRow& row, std::ostream* os) {
    *os << row.name;
}

const SyncFailureRow kSyncFailures[] = {
    {"StageFailed", R"({"stages": {"2": {"fail": "data"}}})", HA_SYNC_CONFIG_REMOTE_FAILED,
     "Failed to exec req(cmd_haconfig_sync) to remote, ret = 2, stage = 2"},
    {"StageNotSent", R"({"stages": {"3": {"fail": "exit"}}})", HA_SYNC_CONFIG_NOT_SENT,
     "Failed to exec req(cmd_haconfig_sync) to remote, ret = 4, stage = 3"},
    {"NotStandalone", R"({"stages": {"5": {"data": {"is_standalone": false}}}})",
     HA_SYNC_CONFIG_NOT_STANDALONE, "The selected target is not in standalone mode"},
    {"SameHostNames", R"({"stages": {"5": {"data": {"host1": "NODE-A"}}}})",
     HA_SYNC_CONFIG_SAME_HOSTNAME, "The same host name error"},
    {"EmptyHostName", R"({"stages": {"5": {"data": {"host1": ""}}}})", HA_SYNC_CONFIG_FAILED,
     "Missing hostnames"},
    // B's preparation at the last stage fails: it has no serial number.
    {"PassivePreparationFails", "{}", HA_SYNC_CONFIG_REMOTE_FAILED,
     "Failed to exec req(cmd_haconfig_sync) to remote, ret = 1, stage = 5",
     [](const NodeRoot& b) { b.WriteFile("/.platform/system.json", "{}"); }},
};

class BindPairSyncFailureTest : public BindPairTest,
                                public ::testing::WithParamInterface<SyncFailureRow> {};

TEST_P(BindPairSyncFailureTest, UnbindsThePeer) {
    ASSERT_EQ(0, setenv("QUELHA_TIME_SCALE", "0.005", 1));
    b().WriteFile("/.platform/webapi/haconfig_sync.script.json", GetParam().script);
    if (GetParam().prepare != nullptr) {
        GetParam().prepare(b());
    }
    EXPECT_EQ(GetParam().result, HASyncConfig()) << Logs();
    // B leaves through the removal notice.
    bool removed = false;
    for (int i = 0; i < 12000 && !removed; ++i) {
        for (const std::string& line : quelha_test::TwoNodeHarness::Journal(b())) {
            removed = removed || line.find(" RMREMOTE ") != std::string::npos;
        }
        if (!removed) {
            usleep(5000);
        }
    }
    ASSERT_TRUE(removed) << Logs();
    EXPECT_EQ(1, quelha_test::CountLogMessages(a(), "ERROR", "ha", GetParam().error)) << Logs();
    // No binding started; B holds no cluster.
    EXPECT_TRUE(Progress().empty());
    EXPECT_EQ("<missing>", Conf(b(), "corosync_key"));
}

INSTANTIATE_TEST_SUITE_P(Rows, BindPairSyncFailureTest, ::testing::ValuesIn(kSyncFailures),
                         [](const ::testing::TestParamInfo<SyncFailureRow>& row) {
                             return std::string(row.param.name);
                         });

}  // namespace
