// Isolating this node from its peer at the firewall (unit "ha"): the rules of both links in their
// order over a recording iptables, each failure with its log lines and its roll-back, the lifting
// of the isolation, and the chains of a real iptables in a network namespace of the test's own.
#include <gtest/gtest.h>
#include <json/json.h>

#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <quelha/ha_split_brain.h>

#include "log_support.h"
#include "netns_support.h"
#include "node_root.h"
#include "records_support.h"

namespace {

using quelha_test::LogIs;
using quelha_test::NodeRootTest;

using Calls = std::vector<std::vector<std::string>>;
using Rule = std::vector<std::string>;

// Both the place where the tests install their iptables under the node root and the first word of
// each expected call, so AsCalls and the recording tool have to agree on it.
const char kIptables[] = "/sbin/iptables";
const char kHaConf[] = "/usr/quel/etc/packages/Pairvault/ha.conf";
const char kCorosyncConf[] = "/usr/quel/etc/packages/Pairvault/corosync/corosync.conf";
// The marker lies in /tmp/ha, which a fixture has to create first; its presence is how the tests
// tell an isolated node from one that is not.
const char kMarker[] = "/tmp/ha/ha_isolate_node";
const char kFirewallState[] = "/.platform/firewall.json";
const char kFirewallLog[] = "/.platform/firewall.log";

const char kHbLocal[] = "169.254.1.1";
const char kHbPeer[] = "169.254.1.2";
const char kHaLocal[] = "10.20.30.40";
const char kHaPeer[] = "10.20.30.41";
const char kHbGroup[] = "239.154.30.40";
const char kHaGroup[] = "239.155.30.40";

// One interface block of a totem section. The caller supplies the enclosing "totem {" and its
// closing brace, so blocks can be strung together.
std::string Block(int ring, const std::string& bind, const std::string& group, int port) {
    return "\tinterface {\n\t\tringnumber: " + std::to_string(ring) + "\n\t\tbindnetaddr: " + bind +
           "\n\t\tmcastaddr: " + group + "\n\t\tmcastport: " + std::to_string(port) +
           "\n\t\tttl: 1\n\t}\n";
}

// Ring 0 is bound to the local heartbeat address and ring 1 to the local HA address, which gives
// each link a multicast group of its own.
std::string TwoRings() {
    return "totem {\n\tversion: 2\n" + Block(0, kHbLocal, kHbGroup, 5405) +
           Block(1, kHaLocal, kHaGroup, 5406) + "}\n";
}

// With ring 1 absent the HA link has no multicast group, while the heartbeat link keeps its own.
std::string OneRing() {
    return "totem {\n\tversion: 2\n" + Block(0, kHbLocal, kHbGroup, 5405) + "}\n";
}

// Each key stands on a line of its own ending in a newline. The test of incomplete configurations
// relies on that to cut out one whole line. Only the heartbeat device varies; the HA device is
// fixed as eth0, which HaRules repeats.
std::string Conf(const std::string& drbdIf) {
    return "drbd_if=" + drbdIf + "\nha_if_main=eth0\nlocal_drbd_ip=" + kHbLocal +
           "\nremote_drbd_ip=" + kHbPeer + "\nlocal_ha_ip=" + kHaLocal +
           "\nremote_ha_ip=" + kHaPeer + "\n";
}

// The recorded calls are compared word by word, so the order of the options here is part of the
// expectation. The range 5404:5406 takes in both ports of the test configuration, 5405 and 5406.
Rule Corosync(const char* chain, const char* direction, const std::string& device,
              const std::string& source, const std::string& destination) {
    return {"-A", chain, direction, device,      "-s",      source,      "-d", destination,
            "-p", "udp", "--sport", "5404:5406", "--dport", "5404:5406", "-j", "DROP"};
}

// The rules of one link in their order; without a group, the three that need one are left out.
std::vector<Rule> LinkRules(const std::string& device, const std::string& local,
                            const std::string& peer, const std::string& group) {
    // With a group a link has 11 rules: 1-2 IGMP, 3-4 incoming to the local address, 5-6 incoming
    // to the group, 7-8 outgoing to the local address and the peer, 9 outgoing to the group, 10-11
    // the peer. Without a group there are 8. The cases of refused rules count by these positions,
    // so a change of order here has to be carried over to them.
    std::vector<Rule> rules = {
        {"-A", "HA_INPUT", "-p", "igmp", "-i", device, "-j", "DROP"},
        {"-A", "HA_OUTPUT", "-p", "igmp", "-o", device, "-j", "DROP"},
        Corosync("HA_INPUT", "-i", device, peer, local),
        Corosync("HA_INPUT", "-i", device, local, local),
    };
    // An empty group has to drop these rules altogether rather than leave a "-d" with an empty
    // address.
    if (!group.empty()) {
        rules.push_back(Corosync("HA_INPUT", "-i", device, peer, group));
        rules.push_back(Corosync("HA_INPUT", "-i", device, local, group));
    }
    rules.push_back(Corosync("HA_OUTPUT", "-o", device, local, local));
    rules.push_back(Corosync("HA_OUTPUT", "-o", device, local, peer));
    // The outgoing group rule comes after the two unicast ones, hence a second test of the group
    // instead of one block for the three.
    if (!group.empty()) {
        rules.push_back(Corosync("HA_OUTPUT", "-o", device, local, group));
    }
    // The last pair names no protocol or port, so it drops whatever the narrower Corosync rules
    // before it let through between this node and the peer on the device.
    rules.push_back({"-A", "HA_INPUT", "-i", device, "-s", peer, "-j", "DROP"});
    rules.push_back({"-A", "HA_OUTPUT", "-o", device, "-d", peer, "-j", "DROP"});
    return rules;
}

// The device has to match the one a fixture passes to Conf; tests with another heartbeat device
// call LinkRules themselves.
std::vector<Rule> HeartbeatRules() {
    return LinkRules("eth1", kHbLocal, kHbPeer, kHbGroup);
}
std::vector<Rule> HaRules() {
    return LinkRules("eth0", kHaLocal, kHaPeer, kHaGroup);
}

// The roll-back of a failed isolation and the regular lifting of it issue the same two calls,
// input chain first. "-F" empties a chain but leaves it in place.
const std::vector<Rule> kFlush = {{"-F", "HA_INPUT"}, {"-F", "HA_OUTPUT"}};

// The calls of the recording iptables for the rules, in order.
Calls AsCalls(const std::vector<std::vector<Rule>>& parts) {
    // The parts are joined in the order given, so a test can write heartbeat rules, HA rules and
    // flush as one sequence.
    Calls calls;
    for (const std::vector<Rule>& part : parts) {
        for (const Rule& rule : part) {
            // The recording tool logs its own path as the first word, so each rule gets the
            // program put in front of it.
            std::vector<std::string> call{kIptables};
            call.insert(call.end(), rule.begin(), rule.end());
            calls.push_back(call);
        }
    }
    return calls;
}

// Copies the first n rules. n must not exceed the size of the list, as the iterator would
// otherwise run past its end.
std::vector<Rule> First(const std::vector<Rule>& rules, size_t n) {
    return std::vector<Rule>(rules.begin(), rules.begin() + static_cast<long>(n));
}

// Each test starts with a complete configuration of two rings and an iptables that accepts and
// records everything until Refuse is called. Tests then spoil one thing and compare the iptables
// calls, the module calls, the log and the marker.
class IsolateTest : public NodeRootTest {
  protected:
    void SetUp() override {
        NodeRootTest::SetUp();
        // Without this directory the marker cannot be written and the whole isolation is rolled
        // back.
        node().MakeDir("/tmp/ha");
        node().WriteFile(kHaConf, Conf("eth1"));
        node().WriteFile(kCorosyncConf, TwoRings());
        // A recording iptables that refuses an argument vector holding the text of REFUSE.
        node().InstallFakeTool(kIptables,
                               "refuse=$(cat \"$QUELHA_ROOT/.platform/refuse\" 2>/dev/null)\n"
                               "if [ -n \"$refuse\" ]; then case \" $* \" in *\" $refuse \"*) exit "
                               "2;; esac; fi\nexit 0");
    }

    // The fake refuses every rule whose arguments hold these words, blank-separated.
    void Refuse(const std::string& words) { node().WriteFile("/.platform/refuse", words); }

    // The firewall stand-in's calls: "call owner result".
    std::vector<std::string> ModuleCalls() {
        // Each JSON line becomes one string, for example "iptablesCoreModLoad HA true", so that
        // order, owner and result are checked in a single comparison.
        std::vector<std::string> calls;
        for (const Json::Value& line : quelha_test::JsonLines(node(), kFirewallLog)) {
            calls.push_back(line["call"].asString() + " " + line["owner"].asString() + " " +
                            (line["result"].asBool() ? "true" : "false"));
        }
        return calls;
    }
};

// The core module is loaded before the NAT module, both under the owner HA.
const std::vector<std::string> kLoaded = {"iptablesCoreModLoad HA true",
                                          "iptablesNATModLoad HA true"};
// Unloading goes in the same order as loading, core first, not in reverse.
const std::vector<std::string> kUnloaded = {"iptablesCoreModUnload HA true",
                                            "iptablesNATModUnload HA true"};

// The first list is taken by value, so it can be extended and returned without touching the
// caller's constant.
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Expects 22 calls, 11 for each link, with the heartbeat link first. A successful isolation writes
// nothing to the log.
TEST_F(IsolateTest, ApplyAppendsTheRulesOfBothLinksInOrder) {
    ASSERT_EQ(0, HAIsolateNodeApply());
    EXPECT_EQ(AsCalls({HeartbeatRules(), HaRules()}), node().Calls());
    EXPECT_TRUE(node().Exists(kMarker));
    EXPECT_EQ(kLoaded, ModuleCalls());
    EXPECT_TRUE(LogIs(node(), {}));
}

TEST_F(IsolateTest, ASecondApplyAppendsNothing) {
    ASSERT_EQ(0, HAIsolateNodeApply());
    // The iptables log is removed but the firewall log is kept: that kLoaded still matches below
    // shows that the second call loaded no module again.
    node().Remove("/.platform/calls.log");
    node().ClearLog();
    // An isolation already in place counts as success, not as an error; it is reported by a
    // warning alone.
    EXPECT_EQ(0, HAIsolateNodeApply());
    EXPECT_TRUE(node().Calls().empty());
    EXPECT_EQ(kLoaded, ModuleCalls());
    EXPECT_TRUE(LogIs(node(), {"[HA-WARN] ha: Node has been isolated"}));
}

TEST_F(IsolateTest, OneRingLeavesOutTheHaLinksGroupRules) {
    node().WriteFile(kCorosyncConf, OneRing());
    ASSERT_EQ(0, HAIsolateNodeApply());
    // 19 calls: the 11 heartbeat rules and the 8 that the HA link has without a group. The missing
    // group costs a notice, not the isolation.
    EXPECT_EQ(AsCalls({HeartbeatRules(), LinkRules("eth0", kHaLocal, kHaPeer, "")}),
              node().Calls());
    EXPECT_TRUE(node().Exists(kMarker));
    EXPECT_TRUE(LogIs(
        node(), {"[HA-NOTICE] ha: No multicast group on eth0: its multicast rules are left out"}));
}

TEST_F(IsolateTest, EveryRuleOfTheHeartbeatLinkNamesItsDevice) {
    // The longest base that the record holds with ":DRBD".
    node().WriteFile(kHaConf, Conf("bond0.1000"));
    // "bond0.1000" has 10 characters, ":DRBD" adds 5 and the terminator 1, which fills the 16
    // bytes exactly. The rules must still name the device without the alias.
    ASSERT_EQ(0, HAIsolateNodeApply());
    EXPECT_EQ(AsCalls({LinkRules("bond0.1000", kHbLocal, kHbPeer, kHbGroup), HaRules()}),
              node().Calls());
}

TEST_F(IsolateTest, AHeartbeatDeviceWithoutRoomForItsAliasIsBlockedByItsName) {
    // "ovs_bond1.100:DRBD" does not fit the record's 16 bytes; the device alone does.
    node().WriteFile(kHaConf, Conf("ovs_bond1.100"));
    // 13 characters and the 5 of the alias need 19 bytes with the terminator; the name alone needs
    // 14. Shortening the name instead would yield rules for a device that does not exist.
    ASSERT_EQ(0, HAIsolateNodeApply());
    EXPECT_EQ(AsCalls({LinkRules("ovs_bond1.100", kHbLocal, kHbPeer, kHbGroup), HaRules()}),
              node().Calls());
    EXPECT_TRUE(node().Exists(kMarker));
    EXPECT_TRUE(LogIs(node(), {"[HA-NOTICE] ha: No room for the alias of ovs_bond1.100: the "
                               "heartbeat link is recorded by its device"}));
}

// One way of spoiling the configuration, together with the log it must leave. The lines run from
// the innermost cause outwards, ending with the message of the whole preparation.
struct PrepareCase {
    const char* name;
    const char* key;  // the key of ha.conf left out ("" none)
    std::string drbdIf;
    bool corosync;  // the Corosync configuration is there
    std::vector<std::string> log;
};

TEST_F(IsolateTest, AnIncompleteConfigurationIsolatesNothing) {
    const std::string prepare = "[HA-ERROR] ha: Failed to prepare info for isolate nodes";
    const std::string heartbeat = "[HA-ERROR] ha: Failed to get heartbeat info";
    // Failures of the heartbeat link carry an additional line between cause and summary; those of
    // the HA link go straight to the summary.
    const std::vector<PrepareCase> cases = {
        {"no Corosync configuration",
         "",
         "eth1",
         false,
         {"[HA-ERROR] ha: Failed to open corosync conf file: No such file or directory",
          "[HA-ERROR] ha: Failed to get corosync conf", prepare}},
        {"no heartbeat interface",
         "drbd_if",
         "eth1",
         true,
         {"[HA-ERROR] ha: Failed to get drbd interface", heartbeat, prepare}},
        {"no local heartbeat address",
         "local_drbd_ip",
         "eth1",
         true,
         {"[HA-ERROR] ha: Failed to get local drbd ip", heartbeat, prepare}},
        {"no peer heartbeat address",
         "remote_drbd_ip",
         "eth1",
         true,
         {"[HA-ERROR] ha: Failed to get remote drbd ip", heartbeat, prepare}},
        {"no HA interface",
         "ha_if_main",
         "eth1",
         true,
         {"[HA-ERROR] ha: Failed to get  ha interface", prepare}},
        {"no local HA address",
         "local_ha_ip",
         "eth1",
         true,
         {"[HA-ERROR] ha: Failed to get local ha ip", prepare}},
        {"no peer HA address",
         "remote_ha_ip",
         "eth1",
         true,
         {"[HA-ERROR] ha: Failed to get remote ha ip", prepare}},
    };
    // The cases share one node, so each round writes both configuration files anew and clears the
    // three logs; what is left of the previous round would otherwise count in this one.
    for (const PrepareCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string conf = Conf(c.drbdIf);
        // An empty key leaves the configuration whole, for the case that spoils only the Corosync
        // file.
        if (c.key[0] != '\0') {
            const size_t at = conf.find(std::string(c.key) + "=");
            ASSERT_NE(std::string::npos, at);
            // Erases up to and including the newline. For "drbd_if=eth1" at offset 0 the newline
            // is at 12, so 13 characters go and the next key starts the file.
            conf.erase(at, conf.find('\n', at) + 1 - at);
        }
        node().WriteFile(kHaConf, conf);
        if (c.corosync) {
            node().WriteFile(kCorosyncConf, TwoRings());
        } else {
            node().Remove(kCorosyncConf);
        }
        node().Remove("/.platform/calls.log");
        node().Remove(kFirewallLog);
        node().ClearLog();
        EXPECT_EQ(-1, HAIsolateNodeApply());
        EXPECT_TRUE(LogIs(node(), c.log));
        // Rolled back all the same: both chains flushed, the modules released.
        EXPECT_EQ(AsCalls({kFlush}), node().Calls());
        // The modules are released although none was loaded in this round: the roll-back does not
        // depend on how far the isolation got.
        EXPECT_EQ(kUnloaded, ModuleCalls());
        EXPECT_FALSE(node().Exists(kMarker));
    }
}

// Two halves, one for each module. When the core module fails, the NAT module is not tried; when
// the NAT module fails, the core module is already loaded. Both end in the same roll-back, and no
// rule is appended in either.
TEST_F(IsolateTest, AModuleThatDoesNotLoadIsolatesNothing) {
    node().WriteFile(kFirewallState, R"({"fail": ["iptablesCoreModLoad"]})");
    EXPECT_EQ(-1, HAIsolateNodeApply());
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha: Failed to load core module for iptables",
                               "[HA-ERROR] ha: Failed to insert modules"}));
    EXPECT_EQ(AsCalls({kFlush}), node().Calls());
    EXPECT_EQ(Join({"iptablesCoreModLoad HA false"}, kUnloaded), ModuleCalls());

    // The state file is overwritten, so the core module loads again and only the NAT module fails.
    node().WriteFile(kFirewallState, R"({"fail": ["iptablesNATModLoad"]})");
    node().Remove("/.platform/calls.log");
    node().Remove(kFirewallLog);
    node().ClearLog();
    EXPECT_EQ(-1, HAIsolateNodeApply());
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha: Failed to load HAT module for iptables",
                               "[HA-ERROR] ha: Failed to insert modules"}));
    EXPECT_EQ(AsCalls({kFlush}), node().Calls());
    EXPECT_EQ(Join({"iptablesCoreModLoad HA true", "iptablesNATModLoad HA false"}, kUnloaded),
              ModuleCalls());
    EXPECT_FALSE(node().Exists(kMarker));
}

// The refused rule itself belongs to the expected calls, because the tool records a call before it
// decides on its exit status.
struct RefusedCase {
    const char* name;
    std::string refuse;  // the words of the refused rule
    Calls calls;         // the rules tried, the refused one last, before the roll-back
    std::vector<std::string> log;
};

// Covers both links, at their beginning, middle and end. Here the general message about the nodes
// comes first in the log, before the rule and the link that failed.
TEST_F(IsolateTest, ARefusedRuleRollsTheIsolationBack) {
    const std::string nodes = "[HA-ERROR] ha: Failed to block connect between nodes";
    const std::vector<RefusedCase> cases = {
        {"the heartbeat link's IGMP",
         "-o eth1 -j DROP",
         AsCalls({First(HeartbeatRules(), 2)}),
         {nodes, "[HA-ERROR] ha: Failed to block igmp",
          "[HA-ERROR] ha: Failed to block heartbeat net connection"}},
        {"the heartbeat link's group",
         std::string("-d ") + kHbGroup,
         AsCalls({First(HeartbeatRules(), 5)}),
         {nodes, "[HA-ERROR] ha: Failed to block corosync MCast",
          "[HA-ERROR] ha: Failed to block heartbeat net connection"}},
        {"the peer on the heartbeat link",
         "-i eth1 -s 169.254.1.2 -j",
         AsCalls({First(HeartbeatRules(), 10)}),
         {nodes, "[HA-ERROR] ha: Failed to block connect between interface",
          "[HA-ERROR] ha: Failed to block heartbeat net connection"}},
        {"the HA link's outgoing group",
         std::string("-o eth0 -s ") + kHaLocal + " -d " + kHaGroup,
         AsCalls({HeartbeatRules(), First(HaRules(), 9)}),
         {nodes, "[HA-ERROR] ha: Failed to block corosync MCast",
          "[HA-ERROR] ha: Failed to block ha net connection"}},
        {"the peer on the HA link",
         std::string("-o eth0 -d ") + kHaPeer,
         AsCalls({HeartbeatRules(), HaRules()}),
         {nodes, "[HA-ERROR] ha: Failed to block connect between interface",
          "[HA-ERROR] ha: Failed to block ha net connection"}},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The tool looks for these words with a blank on either side and in quotes, so they match
        // whole words literally. None of them occurs in the flush calls, which therefore succeed.
        Refuse(c.refuse);
        node().Remove("/.platform/calls.log");
        node().Remove(kFirewallLog);
        node().ClearLog();
        EXPECT_EQ(-1, HAIsolateNodeApply());
        // The flush follows directly on the refused rule: nothing more is appended once a rule has
        // failed.
        Calls expected = c.calls;
        const Calls flush = AsCalls({kFlush});
        expected.insert(expected.end(), flush.begin(), flush.end());
        EXPECT_EQ(expected, node().Calls());
        EXPECT_TRUE(LogIs(node(), c.log));
        // The modules are loaded before the first rule and released after the flush, so both lists
        // appear in full in each case.
        EXPECT_EQ(Join(kLoaded, kUnloaded), ModuleCalls());
        EXPECT_FALSE(node().Exists(kMarker));
    }
}

TEST_F(IsolateTest, AMarkerThatCannotBeWrittenRollsTheIsolationBack) {
    // Taking the directory away makes the last step fail, after the 22 rules are in place; the two
    // flush calls make 24.
    node().Remove("/tmp/ha");
    EXPECT_EQ(-1, HAIsolateNodeApply());
    Calls expected = AsCalls({HeartbeatRules(), HaRules(), kFlush});
    EXPECT_EQ(expected, node().Calls());
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha: Failed to set isolated flag"}));
    EXPECT_EQ(Join(kLoaded, kUnloaded), ModuleCalls());
}

TEST_F(IsolateTest, ALinkWithoutADeviceBlocksNothing) {
    // Both names leave an empty device, the second once the alias is taken off.
    for (const char* name : {"", ":DRBD"}) {
        SCOPED_TRACE(name);
        HA_LINK_INFO link;
        // Zeroing the record leaves its group empty and its strings terminated.
        memset(&link, 0, sizeof(link));
        snprintf(link.szIf, sizeof(link.szIf), "%s", name);
        snprintf(link.szLocalIP, sizeof(link.szLocalIP), "%s", kHbLocal);
        snprintf(link.szRemoteIP, sizeof(link.szRemoteIP), "%s", kHbPeer);
        node().ClearLog();
        EXPECT_EQ(-1, HABlockNodeConnection(&link));
        EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha: Failed to block connect between interface"}));
    }
    EXPECT_EQ(-1, HABlockNodeConnection(nullptr));
    // Covers the three calls above, including the null record: the device is checked before the
    // first rule, so iptables is not run at all.
    EXPECT_TRUE(node().Calls().empty());
}

TEST_F(IsolateTest, ARecordWithoutTerminatorsIsReadWithinItsFields) {
    HA_LINK_INFO link;
    // No byte of the record is zero, so a reader that looks for a terminator would run on from one
    // field into the next.
    memset(&link, '7', sizeof(link));
    // The 4 characters of the device, 5 of the alias and 7 of filling make exactly 16, copied
    // without a terminator. The expected device is "eth1", so what follows the alias is dropped
    // too.
    memcpy(link.szIf, "eth1:DRBDxxxxxxx", 16);
    EXPECT_EQ(0, HABlockNodeConnection(&link));
    // A read that overran its field would give more than 20 sevens, as the neighbouring bytes hold
    // the same character.
    const std::string address(20, '7');
    EXPECT_EQ(AsCalls({LinkRules("eth1", address, address, address)}), node().Calls());
}

TEST_F(IsolateTest, RestoreFlushesBothChainsAndReleasesTheModules) {
    ASSERT_EQ(0, HAIsolateNodeApply());
    // Removes the traces of the isolation, so that what is compared below comes from the restore
    // alone.
    node().Remove("/.platform/calls.log");
    node().Remove(kFirewallLog);
    EXPECT_EQ(0, HAIsolateNodeRestore());
    EXPECT_FALSE(node().Exists(kMarker));
    EXPECT_EQ(AsCalls({kFlush}), node().Calls());
    EXPECT_EQ(kUnloaded, ModuleCalls());
    EXPECT_TRUE(LogIs(node(), {}));
    // Without isolation it does the same.
    EXPECT_EQ(0, HAIsolateNodeRestore());
}

// An empty "refuse" or "fail" means that this side works; each case breaks one of the two.
// "modules" lists the module calls up to and including the failing one.
struct RestoreCase {
    const char* name;
    std::string refuse;
    const char* fail;
    Calls calls;
    std::vector<std::string> modules;
    std::vector<std::string> log;
};

// Each step runs only if the one before it succeeded: a chain that cannot be flushed leaves the
// modules loaded, and a core module that does not unload leaves the NAT module untouched.
TEST_F(IsolateTest, RestoreStopsAtTheFirstStepThatFails) {
    const std::vector<RestoreCase> cases = {
        {"the input chain",
         "-F HA_INPUT",
         "",
         AsCalls({First(kFlush, 1)}),
         {},
         {"[HA-ERROR] ha: Failed to remove HA_INPUT rule chain"}},
        {"the output chain",
         "-F HA_OUTPUT",
         "",
         AsCalls({kFlush}),
         {},
         {"[HA-ERROR] ha: Failed to remove HA_OUTPUT rule chain"}},
        {"the core module",
         "",
         "iptablesCoreModUnload",
         AsCalls({kFlush}),
         {"iptablesCoreModUnload HA false"},
         {"[HA-ERROR] ha: Failed to unload core module for iptables",
          "[HA-ERROR] ha: Failed to remove modules"}},
        {"the NAT module",
         "",
         "iptablesNATModUnload",
         AsCalls({kFlush}),
         {"iptablesCoreModUnload HA true", "iptablesNATModUnload HA false"},
         {"[HA-ERROR] ha: Failed to unload HAT module for iptables",
          "[HA-ERROR] ha: Failed to remove modules"}},
    };
    for (const RestoreCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The marker is put there by hand, since only its existence matters to this test and no
        // rules need to be in place.
        node().WriteFile(kMarker, "");
        Refuse(c.refuse);
        // Yields {"fail": []} or a list with one quoted name, both valid JSON. It is written in
        // each round, so the failure of an earlier case does not linger.
        node().WriteFile(kFirewallState, std::string(R"({"fail": [)") +
                                             (c.fail[0] ? std::string("\"") + c.fail + "\"" : "") +
                                             "]}");
        node().Remove("/.platform/calls.log");
        node().Remove(kFirewallLog);
        node().ClearLog();
        EXPECT_EQ(-1, HAIsolateNodeRestore());
        // The marker is gone even when the very first flush fails, so the node no longer counts as
        // isolated after a failed restore.
        EXPECT_FALSE(node().Exists(kMarker));
        EXPECT_EQ(c.calls, node().Calls());
        EXPECT_EQ(c.modules, ModuleCalls());
        EXPECT_TRUE(LogIs(node(), c.log));
    }
}

struct ExecCase {
    const char* name;
    const char* body;
    bool result;
};

// A death by signal has no exit status and must not be taken for zero. The program that does not
// exist, the empty vector and the null vector give false as well.
TEST_F(IsolateTest, ExecArgvIsTrueOnlyForANormalExitWithZero) {
    const std::vector<ExecCase> cases = {
        {"status 0", "exit 0", true},
        {"status 1", "exit 1", false},
        {"status 255", "exit 255", false},
        {"killed", "kill -9 $$", false},
        {"killed by its own signal 15", "kill -15 $$", false},
    };
    for (const ExecCase& c : cases) {
        SCOPED_TRACE(c.name);
        node().InstallFakeTool("/bin/tool", c.body);
        // An argument vector needs writable char pointers, which string literals do not give; the
        // strings own the buffers and outlive the call.
        std::string program = "/bin/tool";
        std::string arg = "one two";
        char* argv[] = {&program[0], &arg[0], nullptr};
        EXPECT_EQ(c.result, HAExecArgv(argv));
    }
    // Five runs, one for each case, including those that killed themselves. "one two" arrives as a
    // single argument, so no shell splits the words.
    EXPECT_EQ((Calls(5, {"/bin/tool", "one two"})), node().Calls());
    std::string missing = "/bin/missing";
    char* argv[] = {&missing[0], nullptr};
    EXPECT_FALSE(HAExecArgv(argv));
    char* empty[] = {nullptr};
    EXPECT_FALSE(HAExecArgv(empty));
    EXPECT_FALSE(HAExecArgv(nullptr));
}

// ---- The chains of a real iptables ---------------------------------------------------------

const int kSkip = quelha_test::kNoNamespace;

// Runs the body in a child with a network and a mount namespace of its own, a private /run (the
// legacy backend's lock file stays in it) and the chains HA_INPUT and HA_OUTPUT made as the
// package makes them at boot. The child's exit status: the body's, kSkip without namespaces.
int InNamespace(const std::string& iptables, const std::function<int()>& body) {
    // The namespaces are changed in a child, so the test process keeps its own, and the rules
    // disappear with the child's network namespace.
    return quelha_test::RunInChild([&]() {
        if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
            return kSkip;
        }
        // The mounts are made private before /run is covered; otherwise the new tmpfs could spread
        // to the host's mount namespace.
        if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", "/run", "tmpfs", 0, "size=1m") != 0) {
            return kSkip;
        }
        // An iptables that cannot make a chain here tells nothing about the isolation, so this
        // counts as a skip and not as a failure.
        if (quelha_test::RunHost({iptables, "-N", "HA_INPUT"}) != 0 ||
            quelha_test::RunHost({iptables, "-N", "HA_OUTPUT"}) != 0) {
            return kSkip;
        }
        return body();
    });
}

// "iptables -S" of a chain, as lines.
std::vector<std::string> ChainRules(const std::string& iptables, const char* chain) {
    // Error output is read along with the rules, so a chain that is missing shows up as text in
    // the failed comparison.
    std::string command = iptables + " -S " + chain + " 2>&1";
    FILE* out = popen(command.c_str(), "r");
    std::vector<std::string> lines;
    if (out == nullptr) {
        // An empty list cannot pass for an emptied chain, because ShownChain always expects at
        // least the "-N" line.
        return lines;
    }
    // A line longer than 511 characters would be split into two entries; the rules expected here
    // are far shorter.
    char buffer[512];
    while (fgets(buffer, sizeof(buffer), out) != nullptr) {
        std::string line = buffer;
        while (!line.empty() && line.back() == '\n') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    pclose(out);
    return lines;
}

// What "iptables -S" shows of the rules of one link.
std::vector<std::string> Shown(const std::string& chain, const std::string& device,
                               const std::string& local, const std::string& peer,
                               const std::string& group) {
    // iptables prints a rule in its own form: "-p udp" with ports gains "-m udp", a single address
    // gains "/32", and source and destination come before the device. The expected text therefore
    // differs from the arguments in LinkRules.
    const std::string udp = " -p udp -m udp --sport 5404:5406 --dport 5404:5406 -j DROP";
    std::vector<std::string> lines;
    // The same 11 rules as in LinkRules, sorted by chain: 6 incoming and 5 outgoing, each group
    // keeping its relative order.
    if (chain == "HA_INPUT") {
        lines = {"-A HA_INPUT -i " + device + " -p igmp -j DROP",
                 "-A HA_INPUT -s " + peer + "/32 -d " + local + "/32 -i " + device + udp,
                 "-A HA_INPUT -s " + local + "/32 -d " + local + "/32 -i " + device + udp,
                 "-A HA_INPUT -s " + peer + "/32 -d " + group + "/32 -i " + device + udp,
                 "-A HA_INPUT -s " + local + "/32 -d " + group + "/32 -i " + device + udp,
                 "-A HA_INPUT -s " + peer + "/32 -i " + device + " -j DROP"};
    } else {
        lines = {"-A HA_OUTPUT -o " + device + " -p igmp -j DROP",
                 "-A HA_OUTPUT -s " + local + "/32 -d " + local + "/32 -o " + device + udp,
                 "-A HA_OUTPUT -s " + local + "/32 -d " + peer + "/32 -o " + device + udp,
                 "-A HA_OUTPUT -s " + local + "/32 -d " + group + "/32 -o " + device + udp,
                 "-A HA_OUTPUT -d " + peer + "/32 -o " + device + " -j DROP"};
    }
    return lines;
}

std::vector<std::string> ShownChain(const char* chain, bool withRules) {
    // The listing of a user-made chain begins with its "-N" line. Without rules this is the chain
    // as it was made at the start, or as a flush leaves it.
    std::vector<std::string> lines{std::string("-N ") + chain};
    if (withRules) {
        // Heartbeat link first, as it is applied first. The full listing has 13 lines for HA_INPUT
        // and 11 for HA_OUTPUT.
        for (const std::string& line : Shown(chain, "eth1", kHbLocal, kHbPeer, kHbGroup)) {
            lines.push_back(line);
        }
        for (const std::string& line : Shown(chain, "eth0", kHaLocal, kHaPeer, kHaGroup)) {
            lines.push_back(line);
        }
    }
    return lines;
}

// The result of one check in the namespace, written where the test reads it.
void Record(const quelha_test::NodeRoot& root, const std::string& name,
            const std::vector<std::string>& lines) {
    // The child has its own copy of memory, so vectors filled there are lost to the test; a file
    // under the node root outlives it. Recorded reads it back under the same name.
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    root.WriteFile("/.platform/netns-" + name, text);
}

// Runs against the host's iptables instead of the recording one, so the chains themselves are
// compared and not the calls.
class IsolateNamespaceTest : public NodeRootTest {
  protected:
    void SetUp() override {
        NodeRootTest::SetUp();
        iptables_ = quelha_test::HostProgram({"/usr/sbin/iptables", "/sbin/iptables"});
        if (iptables_.empty()) {
            // A skip in SetUp also keeps the test body from running, so the tests can count on
            // iptables_ being set.
            GTEST_SKIP() << "iptables missing on this host";
        }
        node().MakeDir("/tmp/ha");
        node().WriteFile(kHaConf, Conf("eth1"));
        node().WriteFile(kCorosyncConf, TwoRings());
        // Puts the host's program where the isolation code looks for its iptables.
        node().LinkHostTool(kIptables, iptables_);
    }

    std::vector<std::string> Recorded(const std::string& name) {
        return quelha_test::TextLines(node().ReadFile("/.platform/netns-" + name));
    }

    // The host's path, used for making and listing the chains apart from the code under test.
    std::string iptables_;
};

TEST_F(IsolateNamespaceTest, TheChainsHoldTheRulesWhileIsolated) {
    const quelha_test::NodeRoot& root = node();
    const std::string iptables = iptables_;
    // Both chains are recorded after each of the three steps. Checks with EXPECT would be lost in
    // the child, so it reports the return values through its exit status and the chains through
    // files.
    const int status = InNamespace(iptables, [&]() {
        const int first = HAIsolateNodeApply();
        Record(root, "apply-in", ChainRules(iptables, "HA_INPUT"));
        Record(root, "apply-out", ChainRules(iptables, "HA_OUTPUT"));
        // The second call must leave the chains as they are; rules appended twice would show as
        // doubled lines in "again-in" and "again-out".
        const int second = HAIsolateNodeApply();
        Record(root, "again-in", ChainRules(iptables, "HA_INPUT"));
        Record(root, "again-out", ChainRules(iptables, "HA_OUTPUT"));
        const int restored = HAIsolateNodeRestore();
        Record(root, "restore-in", ChainRules(iptables, "HA_INPUT"));
        Record(root, "restore-out", ChainRules(iptables, "HA_OUTPUT"));
        return first == 0 && second == 0 && restored == 0 ? 0 : 1;
    });
    // Checked in the test itself, because a skip raised in the child would not reach this process.
    if (status == kSkip) {
        GTEST_SKIP() << "no permission to make network and mount namespaces here";
    }
    // The child logs into the node's file, which is printed here to show why it failed.
    EXPECT_EQ(0, status) << node().ReadFile("/.platform/ha.log");
    EXPECT_EQ(ShownChain("HA_INPUT", true), Recorded("apply-in"));
    EXPECT_EQ(ShownChain("HA_OUTPUT", true), Recorded("apply-out"));
    EXPECT_EQ(ShownChain("HA_INPUT", true), Recorded("again-in"));
    EXPECT_EQ(ShownChain("HA_OUTPUT", true), Recorded("again-out"));
    EXPECT_EQ(ShownChain("HA_INPUT", false), Recorded("restore-in"));
    EXPECT_EQ(ShownChain("HA_OUTPUT", false), Recorded("restore-out"));
    EXPECT_FALSE(node().Exists(kMarker));
}

TEST_F(IsolateNamespaceTest, ARuleThatIptablesRefusesEmptiesTheChainsAgain) {
    // An HA link whose peer address is empty: iptables refuses "-s ''" in the HA link's third
    // rule, after the heartbeat link's rules and the HA link's first two.
    std::string conf = Conf("eth1");
    // The key stays and only its value goes, so this gets past the preparation, unlike a missing
    // line. The search cannot hit the local address, which ends in 40 and not 41.
    conf.replace(conf.find(kHaPeer), strlen(kHaPeer), "");
    node().WriteFile(kHaConf, conf);
    const quelha_test::NodeRoot& root = node();
    const std::string iptables = iptables_;
    const int status = InNamespace(iptables, [&]() {
        const int result = HAIsolateNodeApply();
        Record(root, "refused-in", ChainRules(iptables, "HA_INPUT"));
        Record(root, "refused-out", ChainRules(iptables, "HA_OUTPUT"));
        // Failure is the wanted outcome here, so -1 becomes the exit status 0.
        return result == -1 ? 0 : 1;
    });
    if (status == kSkip) {
        GTEST_SKIP() << "no permission to make network and mount namespaces here";
    }
    EXPECT_EQ(0, status) << node().ReadFile("/.platform/ha.log");
    // 13 rules were in place when iptables refused, spread over both chains; the roll-back must
    // remove those of the heartbeat link too.
    EXPECT_EQ(ShownChain("HA_INPUT", false), Recorded("refused-in"));
    EXPECT_EQ(ShownChain("HA_OUTPUT", false), Recorded("refused-out"));
    EXPECT_FALSE(node().Exists(kMarker));
    EXPECT_TRUE(node().LogContains("Failed to block ha net connection"));
}

}  // namespace
