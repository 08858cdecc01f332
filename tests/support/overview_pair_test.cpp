// The states of the pair that OverviewPairTest builds are what they claim: each node holds the
// other's info sets as the receivers delivered them, and the HA core, the HA daemon, the CIB, the
// DRBD tools, the storage and the network check of node A answer as the state says.
#include <gtest/gtest.h>
#include <json/json.h>

#include <string>
#include <vector>

#include <quelha/cib.h>
#include <quelha/cib_hd_info.h>
#include <quelha/cib_if_info.h>
#include <quelha/cib_md_info.h>
#include <quelha/cib_node_info.h>
#include <quelha/cib_space_info.h>
#include <quelha/ha_drbd.h>
#include <quelha/ha_health.h>
#include <quelha/ha_network.h>
#include <quelha/heartbeat_info.h>
#include <quelha/util_facts.h>
#include <quelha/util_node.h>
#include <quelha/util_webapi.h>
#include <quelplatform/hacore.h>
#include <quelplatform/network.h>

#include "overview_pair.h"

namespace {

using quelha_test::PairState;
using Names = std::vector<std::string>;

// Runs one parameterised test body once per pair state: it enters the state, makes A the node that
// the library calls see, and compares their answers with the values that state should give.
// Standalone and empty-passive have no peer data to compare, so they return early. The remaining
// states first pass the checks common to a pair of two, then a switch with their own. Which node
// counts as local depends on the last Activate call, so the order of those calls decides whose
// answers are read.
class OverviewPairStateTest : public quelha_test::OverviewPairTest,
                              public ::testing::WithParamInterface<PairState> {
  protected:
    // The brief DRBD state of a volume's resource on A (-1 when its status cannot be read).
    static int Brief(const char* resource) {
        HA_DRBD_STATUS status;
        // A failed read becomes -1 before the status is evaluated, so a test can expect an
        // unreadable resource as a value of its own, as kCrashedSpace does for volume_1.
        if (DRBDCmdGetStatus(resource, &status) != 0) {
            return -1;
        }
        return DRBDStatusGetBrief(&status);
    }
    static bool LinkUp(const char* ifname) {
        QUEL_NET_IF_INFO info;
        // Both parts must hold: a failed query leaves nothing to trust in info, so the link field
        // is read only after a return of 1.
        return QUELNetIFGetInfo(ifname, &info, nullptr) == 1 && info.link == QUEL_NET_LINK_UP;
    }
    // A missing or non-string member becomes "-", so a wrong answer shows up as a failed
    // comparison. asString alone would turn null into an empty string and throw on an object or
    // array.
    static std::string Text(const Json::Value& v) { return v.isString() ? v.asString() : "-"; }
};

// gtest appends this text to the test's name, so it has to be different for each state and made of
// characters gtest accepts there.
std::string StateName(const ::testing::TestParamInfo<PairState>& param) {
    return quelha_test::PairStateText(param.param);
}

TEST_P(OverviewPairStateTest, IsWhatItClaims) {
    const PairState state = GetParam();
    Enter(state);
    // A fatal assertion inside Enter only leaves Enter. Without this check the test would go on
    // against a half-built pair and report misleading failures.
    ASSERT_FALSE(HasFatalFailure());
    a().Activate();

    // Without a cluster neither kind of info set may exist on A, and an empty inbox on B shows
    // that nothing was sent to it.
    if (state == PairState::kStandalone) {
        EXPECT_EQ(HA_STATUS_STANDALONE, HAStatusGet());
        EXPECT_EQ(0, QUELHAIsRunning());
        EXPECT_EQ(0, HAIsUpgrading());
        for (const std::string& set : InfoSets()) {
            EXPECT_FALSE(a().Exists(set + ".local")) << set;
            EXPECT_FALSE(a().Exists(set + ".remote")) << set;
        }
        EXPECT_TRUE(b().InboxMessages().empty());
        return;
    }

    // A is the active member, host0; its own sets are there in every pair state.
    EXPECT_EQ(1, QUELHAIsRunning());
    EXPECT_NE(HA_STATUS_STANDALONE, HAStatusGet());
    EXPECT_EQ(HA_NODE_LOCAL, HANodeTypeTransform(HA_NODE_HOST0));
    EXPECT_EQ(HA_NODE_REMOTE, HANodeTypeTransform(HA_NODE_HOST1));
    EXPECT_EQ("SN-A-0001", Text(GetCibNodeInfo(HA_NODE_LOCAL)["NODE_SN"]));
    // Either active role passes, because this line also serves the states in which B is offline or
    // empty.
    EXPECT_EQ(HA_ROLE_ACTIVE == QUELHANodeRoleGet() || HA_ROLE_ACTIVE_ALONE == QUELHANodeRoleGet(),
              true);

    // kPassiveOffline counts as a pair of two as well: B's sets must still be on A although B
    // itself is offline.
    const bool pairOfTwo = state != PairState::kEmptyPassive;
    if (pairOfTwo) {
        // Each node holds the other's sets as its peer's.
        EXPECT_EQ("SN-B-0002", Text(GetCibNodeInfo(HA_NODE_REMOTE)["NODE_SN"]));
        EXPECT_EQ("5.1.2", Text(GetCibNodeInfo(HA_NODE_REMOTE)["NODE_XQM_VER"]));
        EXPECT_EQ("2.0.3", Text(GetCibNodeInfo(HA_NODE_REMOTE)["NODE_PKG_VER"]));
        EXPECT_TRUE(GetCibMdInfo(HA_NODE_REMOTE).isMember("md2"));
        EXPECT_TRUE(CibHdInfoExist(HA_NODE_REMOTE));
        EXPECT_TRUE(GetCibIfInfo(HA_NODE_REMOTE).isArray());
        EXPECT_TRUE(GetCibSpaceInfo(HA_NODE_REMOTE).isMember("volume_1"));
        const boost::optional<bool> xqm = HAIsXQMVerEqual();
        const boost::optional<bool> pkg = HAIsPKGVerEqual();
        // An empty optional fails here without being dereferenced, so an undecided version
        // comparison does not pass as equal.
        EXPECT_TRUE(xqm && *xqm);
        EXPECT_TRUE(pkg && *pkg);
        EXPECT_TRUE(QUELHAHasPassive());
        // From here local and remote swap: the same two queries must now give A's serial number as
        // remote and B's as local.
        b().Activate();
        EXPECT_EQ("SN-A-0001", Text(GetCibNodeInfo(HA_NODE_REMOTE)["NODE_SN"]));
        EXPECT_EQ("SN-B-0002", Text(GetCibNodeInfo(HA_NODE_LOCAL)["NODE_SN"]));
        // A has to be active again, since every later check, including the switch below, expects
        // answers from A's side.
        a().Activate();
        // The heartbeat interface is up, the ping server is seen by both.
        EXPECT_TRUE(LinkUp("eth1"));
        EXPECT_EQ(1, CibCheckPingServer("node-a"));
        EXPECT_EQ(1, CibCheckPingServer("node-b"));
        // Both answers came from the CIB's status section, through the real cibadmin.
        int queries = 0;
        // The size test comes first so that the indexed arguments exist. The ids have the form
        // that PingStatusXml writes: node-a gives "status-node-a-ping_server". A total of 2 means
        // one query for each CibCheckPingServer call above and no such query on A before them.
        for (const std::vector<std::string>& call : a().Calls()) {
            if (call.size() == 5 && call[0] == std::string(quelha_test::kPackageBin) + "cibadmin" &&
                call[1] == "--query" &&
                (call[4].find("status-node-a-ping_server") != std::string::npos ||
                 call[4].find("status-node-b-ping_server") != std::string::npos)) {
                ++queries;
            }
        }
        EXPECT_EQ(2, queries);
    } else {
        // The peer must be reported as empty, not offline, and no set may have travelled in either
        // direction.
        EXPECT_EQ(HA_NODE_STATUS_EMPTY, HANodeStatusGet(HA_NODE_REMOTE));
        EXPECT_TRUE(QUEL::HA::Lib::Util::IsEmptyPassive());
        EXPECT_FALSE(QUELHAHasPassive());
        for (const std::string& set : InfoSets()) {
            EXPECT_FALSE(a().Exists(set + ".remote")) << set;
        }
        EXPECT_TRUE(b().InboxMessages().empty());
        return;
    }

    switch (state) {
        case PairState::kHealthy:
        case PairState::kSplitBrain:
        case PairState::kUpgrading:
        // These four states look alike in node status, DRBD and volumes. Only safe mode and the
        // upgrade marks tell them apart.
        case PairState::kUpgradingPackage: {
            EXPECT_EQ(HA_NODE_STATUS_ONLINE, HANodeStatusGet(HA_NODE_REMOTE));
            EXPECT_EQ(HA_NODE_STATUS_ONLINE, HANodeStatusGet(HA_NODE_LOCAL));
            EXPECT_EQ(2, HANodeRoleTypeGet(HA_NODE_REMOTE));
            EXPECT_EQ(1, Brief("vg1-volume_1"));
            EXPECT_EQ(0, HACrmHasAnyConstraintOnNode(HA_NODE_REMOTE));
            EXPECT_EQ("normal", Text(GetCibSpaceInfo(HA_NODE_LOCAL)["volume_1"]));
            EXPECT_EQ("normal", Text(GetCibSpaceInfo(HA_NODE_REMOTE)["volume_1"]));
            EXPECT_EQ(state == PairState::kSplitBrain ? 1 : 0, QUELHAIsSafemode());
            const bool upgrading =
                state == PairState::kUpgrading || state == PairState::kUpgradingPackage;
            EXPECT_EQ(upgrading ? 1 : 0, HAIsUpgrading());
            EXPECT_EQ(upgrading, a().Exists("/var/lib/ha/ha.upg"));
            // The two upgrade states share ha.upg; this second file exists only in
            // kUpgradingPackage, so kUpgrading must show the first without it.
            EXPECT_EQ(state == PairState::kUpgradingPackage,
                      a().Exists("/var/run/ha/.is_upgrade_pkg"));
            if (state == PairState::kHealthy) {
                const Json::Value heartbeat = QUEL::HA::Lib::HeartbeatInfo::getInfo();
                EXPECT_EQ("normal", Text(heartbeat["status"])) << heartbeat.toStyledString();
                EXPECT_EQ(2u, heartbeat["latency"].asUInt());
                // B's receiver answers the communication test.
                EXPECT_EQ(1, QUELHACheckCommunication());
                EXPECT_EQ(1, HAChkClusterHealthy(nullptr, 0));
            }
            break;
        }
        case PairState::kPassiveOffline:
            EXPECT_EQ(HA_NODE_STATUS_OFFLINE, HANodeStatusGet(HA_NODE_REMOTE));
            EXPECT_EQ(-1, harness().ReceiverPid(b()));
            EXPECT_EQ(HA_ROLE_NONE, HANodeRoleTypeGet(HA_NODE_REMOTE));
            // The same resource gives 1 in kHealthy and 3 in kSyncing, so 2 sets the lost peer
            // apart from both.
            EXPECT_EQ(2, Brief("vg1-volume_1"));
            EXPECT_EQ("disconnected", Text(QUEL::HA::Lib::HeartbeatInfo::getInfo()["status"]));
            break;
        case PairState::kSyncing:
            EXPECT_EQ(3, Brief("vg1-volume_1"));
            // Only volume_1 is syncing. The second volume keeps the healthy value, which shows
            // that the state is reported per resource.
            EXPECT_EQ(1, Brief("vg1-volume_2"));
            EXPECT_EQ(1, HACrmHasConstraintOnNode(HA_NODE_REMOTE, CRM_CONSTRAINT_SYNC_DONE));
            EXPECT_EQ(2u, GetCibSpaceInfo(HA_NODE_LOCAL).size());
            break;
        case PairState::kCrashedSpace:
            EXPECT_EQ("crashed", Text(GetCibSpaceInfo(HA_NODE_LOCAL)["volume_1"]));
            EXPECT_EQ("normal", Text(GetCibSpaceInfo(HA_NODE_LOCAL)["volume_2"]));
            // If md3 were missing, asInt would give 0 and the comparison would fail, so this also
            // proves that the entry exists.
            EXPECT_EQ(4, GetCibMdInfo(HA_NODE_REMOTE)["md3"]["MD_STATUS"].asInt());
            EXPECT_EQ(1, GetCibMdInfo(HA_NODE_REMOTE)["md2"]["MD_STATUS"].asInt());
            EXPECT_EQ(-1, Brief("vg1-volume_1"));
            EXPECT_EQ(1, Brief("vg1-volume_2"));
            break;
        case PairState::kNetworkCheck: {
            const Json::Value result = HAGetCheckNetworkSettingResult();
            // Fatal because the lookups by name below would throw on a result that is an array or
            // a string.
            ASSERT_TRUE(result.isObject());
            EXPECT_EQ(ParseJson(R"(["eth0"])"), result["diff_subnet_if_list"])
                << result.toStyledString();
            EXPECT_EQ("eth3", Text(result["default_gateway_interface"]));
            EXPECT_EQ("passive", Text(result["default_gw_no_addr_host"]));
            Names localDown;
            Names remoteDown;
            // The lists are compared only once the call has delivered a result; otherwise an
            // untouched localDown would pass as "nothing down".
            ASSERT_TRUE(HAGetMonitoredNetStatus(localDown, remoteDown).has_value());
            EXPECT_EQ(Names{}, localDown);
            EXPECT_EQ(Names{"eth2"}, remoteDown);
            break;
        }
        // No listed state gets here: the two without a case have already returned above.
        default:
            break;
    }
}

// A state is tested only if it is listed here, so a new one needs an entry as well as its case in
// the switch.
INSTANTIATE_TEST_SUITE_P(States, OverviewPairStateTest,
                         ::testing::Values(PairState::kStandalone, PairState::kHealthy,
                                           PairState::kPassiveOffline, PairState::kEmptyPassive,
                                           PairState::kSplitBrain, PairState::kUpgrading,
                                           PairState::kUpgradingPackage, PairState::kSyncing,
                                           PairState::kCrashedSpace, PairState::kNetworkCheck),
                         StateName);

}  // namespace
