// Host names, node status, member resolution, node roles, the HA configuration document, the node
// state documents and reserved host names.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <quelha/util_node.h>
#include <quelplatform/quelenv.h>

#include "node_root.h"
#include "pair_support.h"

using QUEL::HA::Lib::Util::IsEmptyPassive;
using QUEL::HA::Lib::Util::IsRemoteOnline;
using QUEL::HA::Lib::Util::IsSystemReservedHostname;
using QUEL::HA::Lib::Util::WaitRemoteOnline;
using quelha_test::NodeTest;

namespace {

// ---- Host names ---------------------------------------------------------------------------

TEST_F(NodeTest, HostNamesOfThePair) {
    // The configuration written next holds just ha_hostname, so alpha and beta are read from the
    // node state, while the name of the HA pair comes from ha.conf.
    SetPair();
    WriteConf("ha_hostname=cluster1\n");
    EXPECT_EQ("alpha", HAGetLocalHostname());
    EXPECT_EQ("beta", HAGetRemoteHostname());
    EXPECT_EQ("cluster1", HAGetHAHostname());
    EXPECT_FALSE(HasError());
}

// A name that cannot be read is reported as an empty string plus a log entry. The three causes
// give the same result, so a caller cannot tell them apart by the returned value.
TEST_F(NodeTest, LocalHostnameFailures) {
    struct Case {
        const char* what;
        Json::Value hostname;  // null: no member
    };
    // A name of 64 characters needs 65 bytes with its terminating null, one more than the buffer
    // has. It is rejected as a whole, not cut.
    const Case cases[] = {
        {"missing", Json::Value()},
        {"empty", Json::Value("")},
        {"too long for 64 bytes", Json::Value(std::string(64, 'a'))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The state is built anew for each case, so the missing case really has no local hostname
        // member and inherits nothing from the case before it.
        Json::Value state(Json::objectValue);
        state["nodes"]["remote"]["hostname"] = "beta";
        if (!c.hostname.isNull()) {
            state["nodes"]["local"]["hostname"] = c.hostname;
        }
        node().SetNodeState(state);
        // Without this, the messages of the previous case would satisfy the log checks below.
        node().ClearLog();
        EXPECT_EQ("", HAGetLocalHostname());
        EXPECT_TRUE(node().LogContains("[HA-ERROR] util/util:"));
        EXPECT_TRUE(node().LogContains("Failed to get local hostname"));
    }
}

// The upper bound that still works: 63 characters and the terminating null fill the 64 bytes
// exactly. Together with the 64 character case above, this pins the limit from both sides.
TEST_F(NodeTest, LongestLocalHostnameFits) {
    std::string name(63, 'n');
    node().SetNodeField("local", "hostname", name);
    EXPECT_EQ(name, HAGetLocalHostname());
    EXPECT_FALSE(HasError());
}

TEST_F(NodeTest, RemoteHostnameOfAnEmptyPassiveIsEmptyWithoutError) {
    SetPair(HA_NODE_STATUS_ONLINE, HA_NODE_STATUS_EMPTY);
    node().SetNodeField("remote", "hostname", "");
    // The empty name is accepted because of this condition, so the test stops here if the pair was
    // not set up that way.
    ASSERT_TRUE(IsEmptyPassive());
    EXPECT_EQ("", HAGetRemoteHostname());
    EXPECT_FALSE(HasError());
    // Stronger than the check for errors: the accepted empty name must not leave a line of any
    // level in the log.
    EXPECT_TRUE(node().LogLines().empty());
}

TEST_F(NodeTest, RemoteHostnameFailures) {
    struct Case {
        const char* what;
        int remoteStatus;
        Json::Value hostname;  // null: no member
    };
    const Case cases[] = {
        // An empty name is only accepted from an empty passive.
        {"empty name of a bound peer", HA_NODE_STATUS_OFFLINE, Json::Value("")},
        // A failed read stays a failure, also for an empty passive.
        {"missing name of an empty passive", HA_NODE_STATUS_EMPTY, Json::Value()},
        {"missing name of a bound peer", HA_NODE_STATUS_ONLINE, Json::Value()},
        {"too long", HA_NODE_STATUS_ONLINE, Json::Value(std::string(70, 'b'))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // SetPair runs first because it supplies the statuses. The hostname member is then removed
        // from a copy of that state, so a null case ends up without the member instead of with the
        // peer's usual name.
        SetPair(HA_NODE_STATUS_ONLINE, c.remoteStatus);
        Json::Value state = node().NodeState();
        state["nodes"]["remote"].removeMember("hostname");
        if (!c.hostname.isNull()) {
            state["nodes"]["remote"]["hostname"] = c.hostname;
        }
        node().SetNodeState(state);
        node().ClearLog();
        EXPECT_EQ("", HAGetRemoteHostname());
        EXPECT_TRUE(node().LogContains("Failed to get remote hostname"));
    }
}

TEST_F(NodeTest, HAHostnameFailures) {
    struct Case {
        const char* what;
        const char* conf;  // null: no ha.conf
    };
    const Case cases[] = {
        {"no configuration", nullptr},
        {"no key", "host0=alpha\n"},
        {"empty value", "ha_hostname=\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removing the file first gives the first case its missing ha.conf and keeps the text of
        // an earlier case from answering for a later one.
        node().Remove(kConf);
        if (c.conf != nullptr) {
            WriteConf(c.conf);
        }
        node().ClearLog();
        // A missing file, a missing key and an empty value end the same way. Unlike the remote
        // hostname, no node status makes an empty name acceptable here.
        EXPECT_EQ("", HAGetHAHostname());
        EXPECT_TRUE(node().LogContains("[HA-ERROR] util/util:"));
        EXPECT_TRUE(node().LogContains("Failed to get ha hostname"));
    }
}

// An overlong value from ha.conf is shortened without being treated as a failure: 100 characters
// become 63, which leaves one byte of 64 for the terminating null. An overlong local hostname from
// the node state fails instead.
TEST_F(NodeTest, HAHostnameIsCutToItsBuffer) {
    WriteConf("ha_hostname=" + std::string(100, 'c') + "\n");
    EXPECT_EQ(std::string(63, 'c'), HAGetHAHostname());
}

// ---- Node status ----------------------------------------------------------------------------

TEST_F(NodeTest, NodeOnlineByStatus) {
    struct Case {
        int status;
        int result;
        bool online;
    };
    // The return value tells whether the status is known, not whether the node is online. Statuses
    // 1 to 7 are known and give 1, and among them 3 and 4 count as online. The values 0 and 8 just
    // outside that range, as well as -1 and 100, give 0.
    const Case cases[] = {
        {1, 1, false}, {2, 1, false}, {3, 1, true},  {4, 1, true},   {5, 1, false},   {6, 1, false},
        {7, 1, false}, {0, 0, false}, {8, 0, false}, {-1, 0, false}, {100, 0, false},
    };
    SetPair();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        node().SetNodeField("remote", "status", c.status);
        // Both starting values are needed to tell a written answer from an untouched one. Status 1
        // must turn true into false, while status 8 must leave true as true and false as false.
        for (bool before : {false, true}) {
            bool online = before;
            EXPECT_EQ(c.result, isNodeOnline(online, HA_NODE_REMOTE));
            // An unknown status leaves the answer untouched.
            EXPECT_EQ(c.result == 1 ? c.online : before, online);
        }
        // IsRemoteOnline has no separate result for an unknown status and folds it into false, so
        // status 8 looks the same to its callers as status 1.
        EXPECT_EQ(c.result == 1 && c.online, IsRemoteOnline());
    }
}

TEST_F(NodeTest, NodeOnlineOfEachNodeType) {
    // A warning counts as online and stopped does not, so the two nodes give opposite answers and
    // a mix-up of nodes shows at once.
    SetPair(HA_NODE_STATUS_WARNING, HA_NODE_STATUS_STOPPED);
    bool online = false;
    EXPECT_EQ(1, isNodeOnline(online, HA_NODE_LOCAL));
    EXPECT_TRUE(online);
    // The expected answer flips from call to call, true, false, true, so each call has to write
    // the shared variable itself. A value left over from the previous call would fail the check.
    EXPECT_EQ(1, isNodeOnline(online, HA_NODE_HOST1));
    EXPECT_FALSE(online);
    EXPECT_EQ(1, isNodeOnline(online, HA_NODE_HOST0));
    EXPECT_TRUE(online);
    // A node type that names no node has no status.
    online = true;
    EXPECT_EQ(0, isNodeOnline(online, 9));
    EXPECT_TRUE(online);
}

TEST_F(NodeTest, WaitRemoteOnlineAnswersAtOnceForAnOnlinePeer) {
    SetPair(HA_NODE_STATUS_ONLINE, HA_NODE_STATUS_WARNING);
    double start = quelenv::MonotonicNow();
    EXPECT_TRUE(WaitRemoteOnline());
    // The limit is half of the five second wait that an offline peer costs, so passing it shows
    // that the wait was skipped. It also shows that a peer in warning status needs no wait.
    EXPECT_LT(quelenv::MonotonicNow() - start, 2.5);
}

TEST_F(NodeTest, WaitRemoteOnlineWaitsFiveSecondsForAnOfflinePeer) {
    SetPair(HA_NODE_STATUS_ONLINE, HA_NODE_STATUS_OFFLINE);
    double start = quelenv::MonotonicNow();
    EXPECT_FALSE(WaitRemoteOnline());
    double elapsed = quelenv::MonotonicNow() - start;
    // The lower bound proves that the full wait took place. The upper bound is wide enough for a
    // slow machine but still fails if the function goes on waiting for a peer that stays offline.
    EXPECT_GE(elapsed, 5.0);
    EXPECT_LT(elapsed, 30.0);
}

TEST_F(NodeTest, WaitRemoteOnlineTestsAgainAfterTheWait) {
    SetPair(HA_NODE_STATUS_ONLINE, HA_NODE_STATUS_OFFLINE);
    // The peer changes to online half a second into the wait, after the first status test has most
    // likely failed and well before the second one.
    std::thread peerComesUp([this] {
        quelenv::Sleep(0.5);
        node().SetNodeField("remote", "status", HA_NODE_STATUS_ONLINE);
    });
    double start = quelenv::MonotonicNow();
    bool online = WaitRemoteOnline();
    double elapsed = quelenv::MonotonicNow() - start;
    // The join comes before the checks because destroying a joinable std::thread ends the program.
    // A fatal assertion between the start of the thread and this line would return early and cause
    // just that.
    peerComesUp.join();
    EXPECT_TRUE(online);
    // The change after 0.5 seconds does not shorten the wait. The status is looked at again once
    // the five seconds have passed, so the answer is true but comes no sooner than for an offline
    // peer.
    EXPECT_GE(elapsed, 5.0);
}

TEST_F(NodeTest, EmptyPassiveOnEitherMember) {
    struct Case {
        const char* what;
        int localStatus;
        int remoteStatus;
        bool empty;
    };
    // One member in empty status is enough, whichever side it is on. Offline and stopped peers are
    // still bound members and do not count, although neither of them is online.
    const Case cases[] = {
        {"bound pair", HA_NODE_STATUS_ONLINE, HA_NODE_STATUS_OFFLINE, false},
        {"peer empty", HA_NODE_STATUS_ONLINE, HA_NODE_STATUS_EMPTY, true},
        {"this node empty", HA_NODE_STATUS_EMPTY, HA_NODE_STATUS_ONLINE, true},
        {"peer stopped", HA_NODE_STATUS_ONLINE, HA_NODE_STATUS_STOPPED, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetPair(c.localStatus, c.remoteStatus);
        EXPECT_EQ(c.empty, IsEmptyPassive());
    }
}

// ---- Member resolution ------------------------------------------------------------------------

TEST_F(NodeTest, MembersResolveToThisNodeOrThePeer) {
    // With the default pair this node, alpha, is the first member and beta the second.
    SetPair();
    EXPECT_EQ(HA_NODE_LOCAL, HANodeTypeTransform(HA_NODE_HOST0));
    EXPECT_EQ(HA_NODE_REMOTE, HANodeTypeTransform(HA_NODE_HOST1));
    // After a switch of names this node is the second member.
    WriteConf("host0=beta\nhost1=alpha\n");
    // The node state is unchanged, so the swapped result comes from comparing the member name in
    // ha.conf with this node's own name. A member is the local node if the names match and the
    // remote one otherwise.
    EXPECT_EQ(HA_NODE_REMOTE, HANodeTypeTransform(HA_NODE_HOST0));
    EXPECT_EQ(HA_NODE_LOCAL, HANodeTypeTransform(HA_NODE_HOST1));
    // A member name differing in case is another node.
    WriteConf("host0=ALPHA\nhost1=\n");
    EXPECT_EQ(HA_NODE_REMOTE, HANodeTypeTransform(HA_NODE_HOST0));
    // An empty host1 is a value that was read and differs from alpha, so it resolves to the peer.
    // A missing host1 key is a failure instead, as the failure test below shows.
    EXPECT_EQ(HA_NODE_REMOTE, HANodeTypeTransform(HA_NODE_HOST1));
    EXPECT_FALSE(HasError());
}

// Neither a pair nor a configuration is set up here, and still nothing is logged, so these types
// are passed through without needing a name. The input 0 comes back as 0, which is also the value
// for a failed resolution, so callers cannot tell the two apart.
TEST_F(NodeTest, OtherNodeTypesAreReturnedUnchanged) {
    for (int type : {0, 1, 2, 5, -1, 42}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(type, HANodeTypeTransform(type));
    }
    EXPECT_TRUE(node().LogLines().empty());
}

TEST_F(NodeTest, MemberResolutionFailures) {
    SetPair();
    // Leaves out host1, so the first member still resolves and just the lookup of the second one
    // fails.
    WriteConf("host0=alpha\n");
    EXPECT_EQ(HA_NODE_LOCAL, HANodeTypeTransform(HA_NODE_HOST0));
    EXPECT_EQ(0, HANodeTypeTransform(HA_NODE_HOST1));
    EXPECT_TRUE(node().LogContains("[HA-ERROR] util/util:"));
    EXPECT_TRUE(node().LogContains("Failed to get hostname"));

    // The log has to be emptied because the last check of this test expects the first message to
    // be absent.
    node().ClearLog();
    WriteConf("host0=alpha\nhost1=beta\n");
    node().SetNodeField("local", "hostname", "");
    EXPECT_EQ(0, HANodeTypeTransform(HA_NODE_HOST0));
    // The two messages differ by a single space: "hostname" stands for a member name that could
    // not be read from ha.conf, "host name" for this node's own name. Keep them distinct, as the
    // checks here and in the role tests depend on it.
    EXPECT_TRUE(node().LogContains("Failed to get host name"));
    EXPECT_FALSE(node().LogContains("Failed to get hostname"));
}

// ---- Node roles --------------------------------------------------------------------------------

TEST_F(NodeTest, NodeRoles) {
    struct Case {
        const char* what;
        bool running;
        bool safemode;
        const char* conf;
        int type;
        const char* role;
    };
    // The cases follow the order of the decision. A stopped HA core gives standalone, even in safe
    // mode; then safe mode gives isolated; after that the member name decides, active if it is
    // this node's name and passive if not. A plain local type has no member name to match, so it
    // gives passive even for this node, and without an error.
    const Case cases[] = {
        {"HA core stopped", false, false, "host0=alpha\nhost1=beta\n", HA_NODE_HOST0, "standalone"},
        {"stopped wins over safe mode", false, true, "host0=alpha\n", HA_NODE_HOST0, "standalone"},
        {"safe mode", true, true, "host0=alpha\nhost1=beta\n", HA_NODE_HOST0, "isolated"},
        {"this node is host0", true, false, "host0=alpha\nhost1=beta\n", HA_NODE_HOST0, "active"},
        {"the peer is host1", true, false, "host0=alpha\nhost1=beta\n", HA_NODE_HOST1, "passive"},
        {"this node is host1", true, false, "host0=beta\nhost1=alpha\n", HA_NODE_HOST1, "active"},
        {"the peer is host0", true, false, "host0=beta\nhost1=alpha\n", HA_NODE_HOST0, "passive"},
        {"plain local type has no member name", true, false, "host0=alpha\n", HA_NODE_LOCAL,
         "passive"},
        {"plain remote type", true, false, "host0=alpha\n", HA_NODE_REMOTE, "passive"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // SetPair has to come first, since it sets up a complete pair of its own. The fields and
        // the configuration of the case then replace its defaults.
        SetPair();
        node().SetNodeField("running", c.running);
        node().SetNodeField("safemode", c.safemode);
        WriteConf(c.conf);
        node().ClearLog();
        EXPECT_EQ(c.role, HAGetNodeRole(c.type));
        EXPECT_FALSE(HasError());
    }
}

TEST_F(NodeTest, NodeRoleWithoutTheMemberName) {
    SetPair();
    WriteConf("host1=beta\n");
    // A member whose name cannot be read has no role that can be told.
    EXPECT_EQ("", HAGetNodeRole(HA_NODE_HOST0));
    EXPECT_TRUE(node().LogContains("Failed to get node hostname from ha.conf"));
    // The member name is what could not be read. This node's own name is intact and must not be
    // reported as the cause.
    EXPECT_FALSE(node().LogContains("Failed to get host name"));
}

TEST_F(NodeTest, NodeRoleWithoutThisNodesName) {
    SetPair();
    node().SetNodeField("local", "hostname", "");
    // Both the member name and this node's name are empty here. A bare comparison would find them
    // equal and answer active, so the missing own name has to be noticed before the names are
    // compared.
    WriteConf("host0=\nhost1=beta\n");
    // An unknown name of this node is no member's name: the role cannot be told.
    EXPECT_EQ("", HAGetNodeRole(HA_NODE_HOST0));
    // The plain local type has no member name either, so it would fall into the same match of two
    // empty names.
    EXPECT_EQ("", HAGetNodeRole(HA_NODE_LOCAL));
    EXPECT_TRUE(node().LogContains("Failed to get host name"));
}

// ---- HA configuration document --------------------------------------------------------------

TEST_F(NodeTest, HAConfigWithoutConfigurationIsAnEmptyObject) {
    // With no ha.conf written, the result is an empty object and not null, so callers can look up
    // members without a type check. The absent file is a normal state here and leaves no log line.
    Json::Value config = HALoadHAConfig();
    EXPECT_TRUE(config.isObject());
    EXPECT_EQ(0u, config.size());
    EXPECT_TRUE(node().LogLines().empty());
}

TEST_F(NodeTest, HAConfigDocument) {
    // These keys are copied to the top level of the document under their own names, with the
    // values kept as text. Even lan_num is expected as the string "4" and not as a number.
    const std::vector<std::pair<std::string, std::string>> texts = {
        {"ha_sn", "SN0042"},          {"drbd_if", "eth3"},
        {"drbd_if_origin", "eth3"},   {"drbd_ip0", "169.254.1.1"},
        {"drbd_ip1", "169.254.1.2"},  {"drbd_netmask", "255.255.255.252"},
        {"host0", "alpha"},           {"host1", "beta"},
        {"ip0", "10.0.0.1"},          {"ip1", "10.0.0.2"},
        {"ha_if_main", "eth0"},       {"ha_hostname", "cluster1"},
        {"begin_time", "1700000000"}, {"is_hybrid", "no"},
        {"model_group", "gm"},        {"model0", "QuelNAS_gm1234"},
        {"model1", "QuelNAS_gm1234"}, {"lan_num", "4"},
    };
    std::string conf;
    for (const auto& t : texts) {
        conf += t.first + "=" + t.second + "\n";
    }
    // The numbered keys fill slots with gaps between them: eth slots 0 to 3 and bond slots 0 and
    // 11 are set. Slot 11 is the last one, so it checks the upper end of the range.
    conf +=
        "ha_if0=eth0\nha_ip0=10.0.0.10\nha_netmask0=255.255.255.0\nha_if_enabled0=true\n"
        "ha_if1=eth1\nha_ip1=10.0.1.10\nha_netmask1=255.255.255.0\nha_if_enabled1=false\n"
        "ha_if2=eth2\nha_if_enabled2=TRUE\n"
        "ha_if3=eth9\nha_if_enabled3=true\n"
        "ha_bond_if0=bond0\nha_bond_ip0=10.0.2.10\nha_bond_netmask0=255.255.0.0\n"
        "ha_bond_if_enabled0=true\n"
        "ha_bond_if11=bond1\n";
    WriteConf(conf);
    // The link states cover the odd cases: eth2 has no link member, eth9 from slot 3 is absent,
    // and eth4 is up but belongs to no slot.
    node().WriteFile(kNetwork, R"({"interfaces": {
        "eth0": {"kind": "port", "link": "up"},
        "eth1": {"kind": "port", "link": "down"},
        "eth2": {"kind": "port"},
        "bond0": {"kind": "bond", "link": "up"},
        "bond1": {"kind": "bond", "link": "down"},
        "eth4": {"kind": "port", "link": "up"}}})");

    Json::Value config = HALoadHAConfig();
    ASSERT_TRUE(config.isObject());
    // The 18 texts plus ha_networks make 19 members. The exact count shows that slot keys such as
    // ha_if0 appear inside ha_networks and not at the top level as well.
    EXPECT_EQ(texts.size() + 1, config.size());
    for (const auto& t : texts) {
        SCOPED_TRACE(t.first);
        ASSERT_TRUE(config[t.first].isString());
        EXPECT_EQ(t.second, config[t.first].asString());
    }
    const Json::Value& networks = config["ha_networks"];
    ASSERT_TRUE(networks.isObject());
    EXPECT_EQ(2u, networks.size());
    const Json::Value& eth = networks["eth"];
    const Json::Value& bond = networks["bond"];
    ASSERT_TRUE(eth.isArray());
    ASSERT_TRUE(bond.isArray());
    // The arrays have twelve entries however few slots are configured, so the index of an entry
    // equals the slot number in ha.conf. The assertion is fatal because the loop below reads all
    // twelve.
    ASSERT_EQ(12u, eth.size());
    ASSERT_EQ(12u, bond.size());
    for (Json::ArrayIndex i = 0; i < 12; ++i) {
        for (const Json::Value* entry : {&eth[i], &bond[i]}) {
            ASSERT_TRUE(entry->isObject());
            // Unused slots have the same five members with the same types as used ones. A reader
            // of the document can rely on that and recognises an unused slot by its empty "if"
            // text.
            EXPECT_EQ(5u, entry->size());
            EXPECT_TRUE((*entry)["if"].isString());
            EXPECT_TRUE((*entry)["ip"].isString());
            EXPECT_TRUE((*entry)["mask"].isString());
            EXPECT_TRUE((*entry)["enabled"].isBool());
            EXPECT_TRUE((*entry)["connection"].isString());
        }
    }
    struct Expected {
        const Json::Value& entry;
        const char* ifname;
        const char* ip;
        const char* mask;
        bool enabled;
        const char* connection;
    };
    // The enabled flag and the connection come from different sources and do not influence each
    // other. Slot 3 is enabled by ha.conf but disconnected because the network has no eth9, and
    // eth1 has its addresses shown although it is both disabled and down.
    const Expected expected[] = {
        {eth[0], "eth0", "10.0.0.10", "255.255.255.0", true, "connected"},
        {eth[1], "eth1", "10.0.1.10", "255.255.255.0", false, "disconnected"},
        // Only the exact text "true" enables; an unknown link is no connection.
        {eth[2], "eth2", "", "", false, "disconnected"},
        // An interface the network does not know.
        {eth[3], "eth9", "", "", true, "disconnected"},
        // An empty slot, even with eth4 up.
        {eth[4], "", "", "", false, "disconnected"},
        {bond[0], "bond0", "10.0.2.10", "255.255.0.0", true, "connected"},
        {bond[1], "", "", "", false, "disconnected"},
        {bond[11], "bond1", "", "", false, "disconnected"},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.ifname);
        EXPECT_EQ(e.ifname, e.entry["if"].asString());
        EXPECT_EQ(e.ip, e.entry["ip"].asString());
        EXPECT_EQ(e.mask, e.entry["mask"].asString());
        EXPECT_EQ(e.enabled, e.entry["enabled"].asBool());
        EXPECT_EQ(e.connection, e.entry["connection"].asString());
    }
}

TEST_F(NodeTest, HAConfigConnectionsFollowTheNetwork) {
    // The configuration stays the same for all cases, so a change in the result can only come from
    // the network state, which must be read again on each load.
    WriteConf("ha_if0=eth0\nha_bond_if0=bond0\n");
    struct Case {
        const char* what;
        const char* network;  // null: no network state
        const char* eth0;
        const char* bond0;
    };
    const Case cases[] = {
        {"no network state", nullptr, "disconnected", "disconnected"},
        {"both up", R"({"interfaces":{"eth0":{"link":"up"},"bond0":{"link":"up"}}})", "connected",
         "connected"},
        {"port down", R"({"interfaces":{"eth0":{"link":"down"},"bond0":{"link":"up"}}})",
         "disconnected", "connected"},
        {"broken network state", "{\"interfaces\":", "disconnected", "disconnected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removing the file gives the first case its missing network state. A broken one later has
        // the same effect: the document is still built and the interfaces count as disconnected.
        node().Remove(kNetwork);
        if (c.network != nullptr) {
            node().WriteFile(kNetwork, c.network);
        }
        Json::Value config = HALoadHAConfig();
        EXPECT_EQ(c.eth0, config["ha_networks"]["eth"][0]["connection"].asString());
        EXPECT_EQ(c.bond0, config["ha_networks"]["bond"][0]["connection"].asString());
    }
}

// ---- Node state documents ---------------------------------------------------------------------

TEST_F(NodeTest, NodeStateWithNodeInfoWhileRunning) {
    SetPair();
    WriteInfo(kInfoLocal, NodeInfo("SN-A"));
    Json::Value state;
    EXPECT_EQ(1, HALoadNodeState(state, HA_NODE_HOST0));

    // The whole document is compared, so an extra or missing key fails as well as a wrong value.
    // Types matter too: the temperature and the memory size stay numbers, while maxdisks, a value
    // from ha.conf, is text.
    Json::Value expected(Json::objectValue);
    expected["fan_status"] = "1&3";
    expected["eboxfan_status"] = "2";
    expected["thermal_status"] = 41;
    expected["power_status"] = "status_normal";
    expected["memory_size"] = 8192;
    expected["sn"] = "SN-A";
    expected["xqm_ver"] = "5.1.0";
    expected["pkg_ver"] = "2.0.3";
    expected["state"] = "online";
    expected["hostname"] = "alpha";
    expected["ip"] = "10.0.0.1";
    expected["role"] = "active";
    expected["is_login_node"] = true;
    expected["model_info"]["name"] = "GM1234xy";
    expected["model_info"]["maxdisks"] = "16";
    expected["model"] = "GM1234xy";
    EXPECT_EQ(expected, state) << state.toStyledString();
    EXPECT_FALSE(HasError());
}

TEST_F(NodeTest, NodeStateOfThePeerReadsThePeersCopy) {
    SetPair(HA_NODE_STATUS_ONLINE, HA_NODE_STATUS_WARNING);
    WriteInfo(kInfoLocal, NodeInfo("SN-A"));
    // The two copies carry different serial numbers, which shows which of them was read. The
    // second member is the peer here, so SN-B is expected.
    WriteInfo(kInfoRemote, NodeInfo("SN-B"));
    Json::Value state;
    EXPECT_EQ(1, HALoadNodeState(state, HA_NODE_HOST1));
    EXPECT_EQ("SN-B", state["sn"].asString());
    EXPECT_EQ("warning", state["state"].asString());
    EXPECT_EQ("beta", state["hostname"].asString());
    EXPECT_EQ("10.0.0.2", state["ip"].asString());
    EXPECT_EQ("passive", state["role"].asString());
    EXPECT_FALSE(state["is_login_node"].asBool());
    EXPECT_EQ("QN77WV", state["model"].asString());
    EXPECT_EQ("8", state["model_info"]["maxdisks"].asString());
}

TEST_F(NodeTest, NodeStateWithoutCibValues) {
    struct Case {
        const char* what;
        bool running;
        bool withInfo;
        const char* role;
    };
    // The values of the node info are used just when the HA core is running and the info is
    // present. Each case breaks at least one of the two conditions and must give the same empty
    // values; the role alone depends on which one.
    const Case cases[] = {
        {"HA core stopped, node info present", false, true, "standalone"},
        {"running without node info", true, false, "active"},
        {"stopped without node info", false, false, "standalone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetPair(HA_NODE_STATUS_ONLINE, HA_NODE_STATUS_ONLINE, c.running);
        node().Remove(kInfoLocal);
        if (c.withInfo) {
            WriteInfo(kInfoLocal, NodeInfo("SN-A"));
        }
        node().ClearLog();
        Json::Value state;
        EXPECT_EQ(1, HALoadNodeState(state, HA_NODE_HOST0));
        for (const char* key : {"fan_status", "eboxfan_status", "thermal_status", "power_status",
                                "memory_size", "sn"}) {
            SCOPED_TRACE(key);
            // This has to be checked before the value is read, since the index operator of a
            // non-const Json::Value adds a missing key and would hide its absence.
            ASSERT_TRUE(state.isMember(key));
            EXPECT_EQ(Json::Value(""), state[key]);
        }
        // The two version keys are left out altogether when no node info is used, unlike the six
        // keys above, which stay as empty texts.
        EXPECT_FALSE(state.isMember("xqm_ver"));
        EXPECT_FALSE(state.isMember("pkg_ver"));
        EXPECT_EQ("online", state["state"].asString());
        EXPECT_EQ(c.role, state["role"].asString());
        EXPECT_EQ("alpha", state["hostname"].asString());
        // Six empty info values plus state, hostname, ip, role, is_login_node, model_info and
        // model make 13. With node info the two versions are added, which gives 15.
        EXPECT_EQ(13u, state.size());
        EXPECT_FALSE(HasError());
    }
}

// Node info that cannot be parsed gives the same document as absent node info, and the call still
// returns 1. The difference is the logged error, which an absent file does not cause.
TEST_F(NodeTest, NodeStateWithUnreadableNodeInfo) {
    SetPair();
    node().WriteFile(kInfoLocal, "{\"NODE_SN\": ");
    Json::Value state;
    EXPECT_EQ(1, HALoadNodeState(state, HA_NODE_HOST0));
    EXPECT_EQ(Json::Value(""), state["sn"]);
    EXPECT_FALSE(state.isMember("xqm_ver"));
    EXPECT_TRUE(node().LogContains("[HA-ERROR] cib_node_info:"));
    EXPECT_TRUE(node().LogContains("Failed to read node info json: /tmp/ha/info_node.local"));
}

TEST_F(NodeTest, NodeStateShowsMissingOrOddInfoValuesAsEmptyTexts) {
    SetPair();
    Json::Value info(Json::objectValue);
    info["NODE_SN"] = "SN-A";
    // An array, a null and a missing value all become empty texts, while a plain text is kept even
    // where a number is usual, as for the temperature.
    info["NODE_FAN"] = Json::Value(Json::arrayValue);
    info["NODE_POWER"] = Json::Value();
    info["NODE_THERMAL"] = "hot";
    WriteInfo(kInfoLocal, info);
    Json::Value state;
    HALoadNodeState(state, HA_NODE_HOST0);
    EXPECT_EQ(Json::Value("SN-A"), state["sn"]);
    EXPECT_EQ(Json::Value(""), state["fan_status"]);
    EXPECT_EQ(Json::Value(""), state["power_status"]);
    EXPECT_EQ(Json::Value("hot"), state["thermal_status"]);
    EXPECT_EQ(Json::Value(""), state["memory_size"]);
    // The version key is present here because the node info itself was read and just lacks the
    // value. Without readable node info the key would be absent.
    EXPECT_EQ(Json::Value(""), state["xqm_ver"]);
}

TEST_F(NodeTest, NodeStateReplacesAnEarlierDocument) {
    SetPair();
    Json::Value state(Json::objectValue);
    // For a node with a known status the caller's document is discarded first. The old fan value
    // gives way to an empty text and is not kept as a fallback, although there is no node info to
    // replace it.
    state["fan_status"] = "old";
    state["stale"] = true;
    HALoadNodeState(state, HA_NODE_HOST0);
    EXPECT_FALSE(state.isMember("stale"));
    EXPECT_EQ(Json::Value(""), state["fan_status"]);
}

TEST_F(NodeTest, NodeStateOfAnUnknownStatusKeepsEarlierStatusKeys) {
    // Status 9 is unknown. The node info is written all the same, to show that it is not used: the
    // serial number must stay SN-EARLIER and not become SN-B.
    SetPair(HA_NODE_STATUS_ONLINE, 9);
    WriteInfo(kInfoRemote, NodeInfo("SN-B"));
    Json::Value state(Json::objectValue);
    state["fan_status"] = "status_normal";
    state["sn"] = "SN-EARLIER";
    state["xqm_ver"] = "5.0.0";
    state["hostname"] = "beta";
    state["model_info"]["name"] = "GM1";
    EXPECT_EQ(1, HALoadNodeState(state, HA_NODE_HOST1));

    // Keys that came from the node info are kept as they were, and those not there before, such as
    // memory_size, are not added. The other items are overwritten with blanks, so the earlier
    // hostname and model name do not survive.
    Json::Value expected(Json::objectValue);
    expected["fan_status"] = "status_normal";
    expected["sn"] = "SN-EARLIER";
    expected["xqm_ver"] = "5.0.0";
    expected["state"] = "none";
    expected["hostname"] = "";
    expected["ip"] = "";
    expected["role"] = "";
    expected["is_login_node"] = false;
    expected["model_info"]["name"] = "";
    expected["model_info"]["maxdisks"] = "";
    expected["model"] = "";
    EXPECT_EQ(expected, state) << state.toStyledString();
}

TEST_F(NodeTest, NodeStateOfAnUnknownStatusOfThisNode) {
    SetPair(0, HA_NODE_STATUS_ONLINE);
    Json::Value state(Json::arrayValue);  // not a document: replaced by one
    EXPECT_EQ(1, HALoadNodeState(state, HA_NODE_HOST0));
    ASSERT_TRUE(state.isObject());
    EXPECT_EQ("none", state["state"].asString());
    // Whether this is the login node does not depend on a known status, so the flag is true
    // although the state is "none".
    EXPECT_TRUE(state["is_login_node"].asBool());
}

TEST_F(NodeTest, NodeStateOfAnUnexpectedTypeUsesTheSecondMembersItems) {
    SetPair(HA_NODE_STATUS_STANDBY, HA_NODE_STATUS_ONLINE);
    Json::Value state;
    // The type is accepted with a warning and the result mixes two nodes: the status is that of
    // this node, standby, while the items from ha.conf are those of the second member, such as
    // beta and its address.
    EXPECT_EQ(1, HALoadNodeState(state, HA_NODE_LOCAL));
    EXPECT_TRUE(node().LogContains("[HA-WARN] util/util:"));
    EXPECT_TRUE(node().LogContains("Unexpected node type [1]"));
    EXPECT_EQ("standby", state["state"].asString());
    EXPECT_EQ("beta", state["hostname"].asString());
    EXPECT_EQ("10.0.0.2", state["ip"].asString());
    EXPECT_EQ("8", state["model_info"]["maxdisks"].asString());
}

TEST_F(NodeTest, NodeStateWithoutThisNodesNameIsNoLoginNode) {
    SetPair();
    node().SetNodeField("local", "hostname", "");
    // The empty host0 equals the empty name of this node. Such a match must not mark the node as
    // the login node, because the own name is unknown.
    WriteConf("host0=\nhost1=beta\n");
    Json::Value state;
    HALoadNodeState(state, HA_NODE_HOST0);
    EXPECT_FALSE(state["is_login_node"].asBool());
    EXPECT_TRUE(node().LogContains("Failed to get local hostname"));
}

TEST_F(NodeTest, DisplayModelNames) {
    struct Case {
        const char* model;
        const char* name;
    };
    // The name is built from the text after the underscore. A known series code is put in upper
    // case, and a text that starts with a digit gets QN in front. A "wv" right after the number is
    // also raised, and the rest is kept: box_yb7wv-r gives YB, 7, WV and -r, while box_1234wvX-2
    // gives QN1234WVX-2. Texts that do not fit the pattern give an empty name.
    const Case cases[] = {
        {"QuelNAS_gm1234abc", "GM1234abc"},
        {"box_1234wv", "QN1234WV"},
        {"box_1234wvX-2", "QN1234WVX-2"},
        {"box_1234", "QN1234"},
        {"box_kv12", "KV12"},
        {"box_yb7wv-r", "YB7WV-r"},
        {"box_qn5", "QN5"},
        {"box_gm12_extra", "GM12_extra"},
        {"QuelNAS-gm1234", ""},  // no underscore
        {"box_xx12", ""},        // unknown series
        {"box_gm", ""},          // no model number
        {"_gm12", ""},           // nothing before the underscore
        {"a_b_gm12", ""},        // a second underscore before the series
        {"box_GM12", ""},        // series codes are lower case
        {"", ""},
    };
    SetPair();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        WriteConf(std::string("host0=alpha\nmodel0=") + c.model + "\nmaxdisks0=4\n");
        Json::Value state;
        HALoadNodeState(state, HA_NODE_HOST0);
        // The display name appears twice in the document, and both places must agree.
        EXPECT_EQ(c.name, state["model"].asString());
        EXPECT_EQ(c.name, state["model_info"]["name"].asString());
    }
}

TEST_F(NodeTest, ConfigurationValuesAreCutToTheirBuffers) {
    SetPair();
    WriteConf("host0=alpha\nip0=" + std::string(30, '1') + "\nmaxdisks0=12345\nmodel0=box_" +
              std::string(70, '9') + "\n");
    Json::Value state;
    HALoadNodeState(state, HA_NODE_HOST0);
    // The kept lengths are one less than the buffers, which leaves room for the terminating null:
    // 19 of 20 bytes for the address and 3 of 4 for the number of disks.
    EXPECT_EQ(std::string(19, '1'), state["ip"].asString());
    EXPECT_EQ("123", state["model_info"]["maxdisks"].asString());
    // The model is cut before it is converted. The first 63 characters of the value are box_ and
    // 59 nines; the conversion then drops box_ and puts QN in front, which leaves 61 characters.
    EXPECT_EQ("QN" + std::string(59, '9'), state["model"].asString());
}

TEST_F(NodeTest, BothNodeStates) {
    SetPair(HA_NODE_STATUS_ONLINE, HA_NODE_STATUS_OFFLINE);
    // The names are swapped against the default pair, so the first member is the peer. This
    // separates the order of the members from the order of local and remote node.
    WriteConf(
        "host0=beta\nhost1=alpha\nip0=10.0.0.2\nip1=10.0.0.1\nmodel0=box_9\nmodel1=box_gm8\n"
        "maxdisks0=2\nmaxdisks1=4\n");
    WriteInfo(kInfoLocal, NodeInfo("SN-A"));
    WriteInfo(kInfoRemote, NodeInfo("SN-B"));
    Json::Value left;
    Json::Value right;
    EXPECT_EQ(1, HALoadBothNodeState(left, right));
    // The left document belongs to host0 and the right one to host1, whichever of them is this
    // node. The left one therefore combines the peer's status and node info with the items
    // numbered 0 in ha.conf.
    EXPECT_EQ("beta", left["hostname"].asString());
    EXPECT_EQ("offline", left["state"].asString());
    EXPECT_EQ("passive", left["role"].asString());
    EXPECT_EQ("SN-B", left["sn"].asString());
    EXPECT_EQ("QN9", left["model"].asString());
    EXPECT_FALSE(left["is_login_node"].asBool());
    EXPECT_EQ("alpha", right["hostname"].asString());
    EXPECT_EQ("online", right["state"].asString());
    EXPECT_EQ("active", right["role"].asString());
    EXPECT_EQ("SN-A", right["sn"].asString());
    EXPECT_EQ("GM8", right["model"].asString());
    EXPECT_TRUE(right["is_login_node"].asBool());
}

// ---- Reserved host names ------------------------------------------------------------------------

TEST_F(NodeTest, ReservedHostnames) {
    struct Case {
        const char* name;
        bool reserved;
    };
    // Names are compared without regard to case but as a whole. Serv matches in any spelling,
    // while FSX, DRBD1 and a name with a trailing space are longer than the reserved word and stay
    // free. A space does not stand in for the underscore.
    const Case cases[] = {
        {"ping_server", true},
        {"Conf_Sync", true},
        {"DRBD1", false},
        {"DRBD", true},
        {"dummy_start", true},
        {"Dummy_End", true},
        {"serv", true},
        {"fs", true},
        {"Ip", true},
        {"INFO_SET", true},
        {"checkpoint_last", true},
        {"", false},
        {"conf sync", false},
        {"CONFSYNC", false},
        {"FSX", false},
        {"ha-node1", false},
        {"PING_SERVER ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.reserved, IsSystemReservedHostname(c.name));
    }
    // This name is three characters long, the last one a null, so it is not the reserved name IP.
    // A comparison that stops at the null would take it for one. The explicit length is needed to
    // build it, which is why it cannot be a row of the table above.
    EXPECT_FALSE(IsSystemReservedHostname(std::string("IP\0", 3)));
}

}  // namespace
