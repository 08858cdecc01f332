// The stand-in resource agents of provider "quelvane" (tests/support/ocf/quelvane/): their
// meta-data against the OCF DTD and the library's own Pacemaker script, validate-all of usable
// and unusable parameters, the life of each agent (start, monitor, stop, promote, demote) with
// monitor's status after each step, and the agents seen by Pacemaker's and crmsh's tools in a
// node's mount namespace.
//
// Every agent runs in a sandbox of its own: a mount namespace with a private /run (and a network
// namespace with interfaces of its own, and a pid namespace, so that nothing an agent leaves
// running outlives the sandbox), so that nothing of the host is written or changed.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <quelha/crm.h>

#include "drbd_support.h"
#include "node_root.h"
#include "ocf_agents.h"
#include "pacemaker_support.h"
#include "rc_ha_support.h"
#include "records_support.h"
#include "two_node.h"

namespace {

using quelha_test::NodeRoot;
using quelha_test::QuelvaneAgents;
using quelha_test::RunProgram;

const char* const kDtd = "/usr/share/resource-agents/ra-api-1.dtd";
const char* const kXmllint = "/usr/bin/xmllint";
const char* const kScript = "/tmp/crm_conf.xml";
const char* const kHaConf = "/usr/quel/etc/packages/Pairvault/ha.conf";
const char* const kRcVolume = "/var/packages/Pairvault/target/etc/rc.volume";
// The engine's attribute tools, as fakes under the node root that the sandbox's PATH finds first:
// outside a running cluster the real ones have no daemon to talk to.
const char* const kEngineTools = "/engine-tools";
// Pacemaker's timeout of an operation the configuration gives none for.
const int kDefaultOpTimeout = 20;

// ---- The library's script --------------------------------------------------------------------

struct ScriptOp {
    std::string name;
    std::string role;
    int timeout = -1;  // seconds
};

struct ScriptPrimitive {
    std::string id;
    std::string agent;  // of provider quelvane
    std::map<std::string, std::string> params;
    std::vector<ScriptOp> ops;
    bool notified = false;  // a set or clone of it asks for notifications
};

std::string Unquoted(const std::string& value) {
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

// Seconds of a time such as "300s", "2m", "86400"; -1 for another text.
int Seconds(const std::string& text) {
    std::smatch m;
    if (!std::regex_match(text, m, std::regex("([0-9]{1,9})(s|m|h)?"))) {
        return -1;
    }
    const int n = std::stoi(m[1].str());
    const std::string unit = m[2].str();
    return unit == "m" ? n * 60 : unit == "h" ? n * 3600 : n;
}

// The primitives of the script that Crm writes for the node, in their order.
std::vector<ScriptPrimitive> ScriptPrimitives(const NodeRoot& root, std::string* script) {
    std::vector<ScriptPrimitive> primitives;
    if (QUEL::HA::Lib::Crm::ConfPrepareDefault() != 10) {
        ADD_FAILURE() << "the script was not written";
        return primitives;
    }
    *script = root.ReadFile(kScript);
    std::istringstream lines(*script);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == "ms" || word == "clone") {
            std::string set;
            std::string member;
            words >> set >> member;
            if (line.find(" notify=true") != std::string::npos) {
                for (ScriptPrimitive& p : primitives) {
                    p.notified = p.notified || p.id == member;
                }
            }
            continue;
        }
        if (word != "primitive") {
            continue;
        }
        ScriptPrimitive p;
        std::string type;
        words >> p.id >> type;
        const std::string provider = "ocf:quelvane:";
        EXPECT_EQ(0u, type.compare(0, provider.size(), provider)) << line;
        p.agent = type.substr(provider.size());
        std::string section;
        while (words >> word) {
            if (word == "params" || word == "meta") {
                section = word;
                continue;
            }
            if (word == "op") {
                section = word;
                p.ops.emplace_back();
                words >> p.ops.back().name;
                continue;
            }
            const size_t eq = word.find('=');
            if (eq == std::string::npos) {
                ADD_FAILURE() << "unexpected word " << word << " in " << line;
                continue;
            }
            const std::string key = word.substr(0, eq);
            const std::string value = Unquoted(word.substr(eq + 1));
            if (section == "params") {
                p.params[key] = value;
            } else if (section == "op" && key == "role") {
                p.ops.back().role = value;
            } else if (section == "op" && key == "timeout") {
                p.ops.back().timeout = Seconds(value);
            }
        }
        primitives.push_back(p);
    }
    return primitives;
}

// ---- Sandboxes ----------------------------------------------------------------------------------

// Whether the sandboxes can be made here.
bool SandboxSupported(std::string* why) {
    if (geteuid() != 0) {
        *why = "the agents' sandboxes need root";
        return false;
    }
    std::string out;
    if (RunProgram({"/usr/bin/unshare", "--mount", "--net", "--pid", "--fork", "--mount-proc",
                    "/bin/sh", "-c", "mount -t tmpfs tmpfs /run"},
                   &out) != 0) {
        *why = "mount, network and pid namespaces cannot be made here (unshare failed)";
        return false;
    }
    return true;
}

// The shell text that makes the sandbox's network: the loopback up and two veth pairs, eth0
// (10.77.0.1/24) and eth1 (10.78.0.1/24).
const char kNetworkSetup[] =
    "ip link set lo up || exit 90\n"
    "for i in 0 1; do\n"
    "  ip link add eth$i type veth peer name peer$i && ip link set eth$i up &&\n"
    "  ip link set peer$i up && ip addr add 10.7$((7 + i)).0.1/24 dev eth$i || exit 90\n"
    "done\n";

// Runs the shell text in a sandbox with the environment given (NAME=value words), its output
// (standard output; standard error dropped) in *out. The exit status of the text.
int RunSandboxed(const std::vector<std::string>& env, const std::string& body, std::string* out) {
    std::vector<std::string> argv = {"/usr/bin/unshare", "--mount",      "--propagation",
                                     "private",          "--net",        "--pid",
                                     "--fork",           "--mount-proc", "/usr/bin/env"};
    argv.insert(argv.end(), env.begin(), env.end());
    argv.insert(argv.end(), {"/bin/sh", "-c",
                             "mount -t tmpfs tmpfs /run || exit 90\n" + std::string(kNetworkSetup) +
                                 "exec 2>/dev/null\n" + body});
    return RunProgram(argv, out);
}

// One step of an agent's life: an action and the status it must end with, or a shell text and
// the output it must print.
struct Step {
    std::string action;
    int rc;
    std::string shell;
    std::string shown;
};

Step Act(const std::string& action, int rc) {
    return Step{action, rc, "", ""};
}
Step Sh(const std::string& shell, const std::string& shown) {
    return Step{"", 0, shell, shown};
}

struct Agent {
    std::string name;
    std::string instance;
    std::vector<std::string> params;  // NAME=value (OCF_RESKEY_ added)
};

// The environment of an agent's run, as the engine gives it, with the node root and the fake
// attribute tools first in PATH.
std::vector<std::string> AgentEnv(const NodeRoot& root, const Agent& agent) {
    std::vector<std::string> env = {
        "OCF_ROOT=/usr/lib/ocf",
        "OCF_RESOURCE_INSTANCE=" + agent.instance,
        "OCF_RESOURCE_TYPE=" + agent.name,
        "OCF_RESOURCE_PROVIDER=quelvane",
        "OCF_RA_VERSION_MAJOR=1",
        "OCF_RA_VERSION_MINOR=0",
        "QUELHA_ROOT=" + root.dir(),
        "PATH=" + root.Path(kEngineTools) + ":/usr/sbin:/usr/bin:/sbin:/bin"};
    for (const std::string& p : agent.params) {
        env.push_back("OCF_RESKEY_" + p);
    }
    return env;
}

// Runs the installed agent through the steps in one sandbox; the steps' statuses and outputs as
// "action rc" lines and shown texts, in *actual, and the same built from the steps in *expected.
void RunSteps(const NodeRoot& root, const Agent& agent, const std::vector<Step>& steps,
              std::string* expected, std::string* actual) {
    std::string body = "A=\"$QUELHA_ROOT/.engine/ocf/quelvane/" + agent.name + "\"\n";
    expected->clear();
    for (const Step& s : steps) {
        if (s.shell.empty()) {
            body += "\"$A\" " + s.action + " >/dev/null </dev/null; echo \"" + s.action + " $?\"\n";
            *expected += s.action + " " + std::to_string(s.rc) + "\n";
        } else {
            body += s.shell + "\n";
            *expected += s.shown;
        }
    }
    const int status = RunSandboxed(AgentEnv(root, agent), body, actual);
    EXPECT_EQ(0, status) << "the sandbox ended badly; output:\n" << *actual;
}

void ExpectSteps(const NodeRoot& root, const Agent& agent, const std::vector<Step>& steps) {
    std::string expected;
    std::string actual;
    RunSteps(root, agent, steps, &expected, &actual);
    EXPECT_EQ(expected, actual) << agent.name;
}

// The values of an XPath over an XML text, by xmllint (empty when it fails).
std::string XPath(const NodeRoot& root, const std::string& xml, const std::string& path) {
    root.WriteFile("/.engine/xpath.xml", xml);
    std::string out;
    if (RunProgram({kXmllint, "--nonet", "--xpath", path, root.Path("/.engine/xpath.xml")}, &out) !=
        0) {
        return std::string();
    }
    return out;
}

// The values of the attribute matches ( name="value") in xmllint's output, in order.
std::vector<std::string> AttributeValues(const std::string& out) {
    std::vector<std::string> values;
    const std::regex attribute("[a-z_-]+=\"([^\"]*)\"");
    for (std::sregex_iterator i(out.begin(), out.end(), attribute), end; i != end; ++i) {
        values.push_back((*i)[1].str());
    }
    return values;
}

class OcfAgentsTest : public quelha_test::NodeRootTest {
  protected:
    void SetUp() override {
        NodeRootTest::SetUp();
        std::string why;
        if (!SandboxSupported(&why)) {
            if (quelha_test::TwoNodeHarness::Required()) {
                FAIL() << why << "; QUELHA_REQUIRE_TWO_NODE is set: these tests must run here";
            }
            GTEST_SKIP() << why;
        }
        ASSERT_EQ(0, access(kXmllint, X_OK)) << "xmllint (libxml2-utils) is not installed";
        ASSERT_TRUE(quelha_test::InstallQuelvaneAgents(node()));
        for (const char* tool : {"attrd_updater", "crm_attribute"}) {
            node().InstallFakeTool(std::string(kEngineTools) + "/" + tool);
        }
    }

    // The calls of one fake tool of the node, each as its arguments joined by blanks.
    std::vector<std::string> CallsOf(const std::string& tool) {
        std::vector<std::string> calls;
        for (const auto& call : node().Calls()) {
            if (!call.empty() && call[0] == tool) {
                std::string joined;
                for (size_t i = 1; i < call.size(); ++i) {
                    joined += (i > 1 ? " " : "") + call[i];
                }
                calls.push_back(joined);
            }
        }
        return calls;
    }

    std::string MetaData(const std::string& agent) {
        std::string out;
        // Pacemaker's tools name the instance after the agent when they ask for meta-data.
        EXPECT_EQ(0,
                  RunSandboxed(AgentEnv(node(), Agent{agent, agent, {}}),
                               "exec \"$QUELHA_ROOT/.engine/ocf/quelvane/" + agent + "\" meta-data",
                               &out))
            << agent;
        return out;
    }

    void WriteHaConf(const std::string& text) { node().WriteFile(kHaConf, text, 0600); }
};

// ---- Installation -------------------------------------------------------------------------------

TEST_F(OcfAgentsTest, InstallCopiesEveryAgentExecutableAndTheSharedFilePlain) {
    std::vector<std::string> expected = QuelvaneAgents();
    expected.push_back(quelha_test::kQuelvaneShared);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, node().Entries(quelha_test::kQuelvaneAgentDir));
    for (const std::string& name : expected) {
        struct stat st;
        const std::string path =
            node().Path(std::string(quelha_test::kQuelvaneAgentDir) + "/" + name);
        ASSERT_EQ(0, stat(path.c_str(), &st)) << path;
        EXPECT_EQ(name[0] == '.' ? 0644u : 0755u, st.st_mode & 07777) << name;
    }
    // Installed again over itself, nothing changes.
    const std::string before =
        node().ReadFile(std::string(quelha_test::kQuelvaneAgentDir) + "/drbd");
    ASSERT_TRUE(quelha_test::InstallQuelvaneAgents(node()));
    EXPECT_EQ(before, node().ReadFile(std::string(quelha_test::kQuelvaneAgentDir) + "/drbd"));
    EXPECT_EQ(expected, node().Entries(quelha_test::kQuelvaneAgentDir));
}

// ---- Meta-data ----------------------------------------------------------------------------------

TEST_F(OcfAgentsTest, MetaDataIsValidAndCoversWhatTheLibrarysScriptUses) {
    std::string script;
    const std::vector<ScriptPrimitive> primitives = ScriptPrimitives(node(), &script);
    ASSERT_EQ(10u, primitives.size()) << script;
    std::set<std::string> used;
    int notified = 0;
    for (const ScriptPrimitive& p : primitives) {
        SCOPED_TRACE(p.id + " " + p.agent);
        used.insert(p.agent);
        const std::string xml = MetaData(p.agent);
        node().WriteFile("/.engine/" + p.agent + ".xml", xml);
        std::string lint;
        EXPECT_EQ(
            0, RunProgram({kXmllint, "--noout", "--nonet", "--path", "/usr/share/resource-agents",
                           "--dtdvalid", kDtd, node().Path("/.engine/" + p.agent + ".xml")},
                          &lint))
            << xml;
        EXPECT_EQ(std::vector<std::string>{p.agent},
                  AttributeValues(XPath(node(), xml, "/resource-agent/@name")));
        const std::vector<std::string> names =
            AttributeValues(XPath(node(), xml, "//parameters/parameter/@name"));
        for (const auto& param : p.params) {
            EXPECT_NE(names.end(), std::find(names.begin(), names.end(), param.first))
                << "parameter " << param.first;
        }
        // Each operation of the script is an action of the agent that asks for no more time than
        // the script gives it; start and stop, which every agent has, take the default when the
        // script gives none.
        std::vector<ScriptOp> ops = p.ops;
        for (const char* action : {"start", "stop"}) {
            bool given = false;
            for (const ScriptOp& op : ops) {
                given = given || op.name == action;
            }
            if (!given) {
                ops.push_back(ScriptOp{action, "", kDefaultOpTimeout});
            }
        }
        for (const ScriptOp& op : ops) {
            const std::string match =
                "@name='" + op.name + "'" +
                (op.role.empty() ? std::string() : " and @role='" + op.role + "'");
            const std::vector<std::string> timeouts =
                AttributeValues(XPath(node(), xml, "//actions/action[" + match + "]/@timeout"));
            ASSERT_EQ(1u, timeouts.size()) << "action " << match;
            const int advised = Seconds(timeouts[0]);
            EXPECT_LT(0, advised) << timeouts[0];
            EXPECT_LE(advised, op.timeout) << "action " << match;
        }
        bool promotable = false;
        for (const ScriptOp& op : p.ops) {
            promotable = promotable || op.name == "promote";
        }
        for (const char* action : {"monitor", "validate-all", "meta-data"}) {
            EXPECT_FALSE(
                XPath(node(), xml, "//actions/action[@name='" + std::string(action) + "']/@timeout")
                    .empty())
                << action;
        }
        std::vector<std::string> needed;
        if (promotable) {
            needed = {"promote", "demote"};
        }
        if (p.notified) {
            needed.push_back("notify");
        }
        for (const std::string& action : needed) {
            EXPECT_FALSE(
                XPath(node(), xml, "//actions/action[@name='" + action + "']/@timeout").empty())
                << action;
        }
        notified += p.notified ? 1 : 0;
    }
    // The four master/slave sets and the ping clone.
    EXPECT_EQ(5, notified);
    std::set<std::string> all(QuelvaneAgents().begin(), QuelvaneAgents().end());
    EXPECT_EQ(all, used);
}

// ---- validate-all -------------------------------------------------------------------------------

struct ValidateCase {
    const char* what;
    Agent agent;
    int rc;
};

TEST_F(OcfAgentsTest, ValidateAllAcceptsUsableAndRefusesUnusableParameters) {
    quelha_test::InstallRcHa(node());
    node().InstallFakeTool(kRcVolume);
    quelha_test::InstallDrbdTools(node());
    WriteHaConf(
        "ha_if_enabled0=true\nha_if0=eth0\nha_ip0=10.77.0.100\nha_netmask0=255.255.255.0\n");
    const std::string fs = std::string("initscript=") + kRcVolume;
    const std::vector<ValidateCase> cases = {
        {"Dummy", {"Dummy", "DUMMY_START", {}}, 0},
        {"Dummy, state folder missing", {"Dummy", "DUMMY_START", {"state=/run/none/x"}}, 2},
        {"Dummy, instance with a slash", {"Dummy", "a/b", {}}, 6},
        {"ping", {"ping", "PING_SERVER_:0", {"host_list=127.0.0.1", "name=ping_server"}}, 0},
        {"ping, no hosts", {"ping", "PING_SERVER_:0", {"host_list="}}, 6},
        {"ping, host list with a command", {"ping", "P:0", {"host_list=127.0.0.1;reboot"}}, 6},
        {"ping, host list with a pattern", {"ping", "P:0", {"host_list=*"}}, 6},
        {"fs", {"ocf_wrapper_fs", "FS", {fs, "type=FS"}}, 0},
        {"fs, type left to its default", {"ocf_wrapper_fs", "FS", {fs}}, 0},
        {"fs, unknown type", {"ocf_wrapper_fs", "FS", {fs, "type=ISCSI"}}, 6},
        {"fs, no script", {"ocf_wrapper_fs", "FS", {"type=FS"}}, 6},
        {"fs, relative script", {"ocf_wrapper_fs", "FS", {"initscript=etc/rc.volume"}}, 6},
        {"fs, script out of the root",
         {"ocf_wrapper_fs", "FS", {"initscript=/var/../../../bin/true"}},
         6},
        {"fs, script missing", {"ocf_wrapper_fs", "FS", {"initscript=/etc/rc.none"}}, 5},
        {"serv", {"ocf_wrapper_serv", "SERV", {}}, 0},
        {"IPaddr2 from ha.conf", {"IPaddr2", "IP", {}}, 0},
        {"IPaddr2, given address", {"IPaddr2", "IP", {"ip=10.78.0.9", "cidr_netmask=24"}}, 0},
        {"IPaddr2, no IPv4 address", {"IPaddr2", "IP", {"ip=10.78.0.300"}}, 6},
        {"IPaddr2, bad prefix", {"IPaddr2", "IP", {"ip=10.78.0.9", "cidr_netmask=33"}}, 6},
        {"IPaddr2, bad interface", {"IPaddr2", "IP", {"ip=10.78.0.9", "nic=eth0;x"}}, 6},
        {"drbd", {"drbd", "DRBD_:0", {"drbd_resource=drbd"}}, 0},
        {"drbd, no resource", {"drbd", "DRBD_:0", {}}, 6},
        {"drbd, resource name with a blank", {"drbd", "DRBD_:0", {"drbd_resource=a b"}}, 6},
        {"Confsync", {"Confsync", "CONF_SYNC_:0", {}}, 0},
        {"Infoset", {"Infoset", "INFO_SET_:1", {}}, 0},
        {"Checkpoint_last", {"Checkpoint_last", "CHECKPOINT_LAST_:0", {}}, 0},
        {"Checkpoint_last, instance with a slash", {"Checkpoint_last", "../x", {}}, 6},
    };
    for (const ValidateCase& c : cases) {
        ExpectSteps(node(), c.agent, {Act("validate-all", c.rc)});
        if (HasFailure()) {
            ADD_FAILURE() << c.what;
            return;
        }
    }
}

TEST_F(OcfAgentsTest, AgentsOfTheNodeRefuseToRunWithoutItsPrograms) {
    WriteHaConf("ha_if_enabled0=true\nha_if0=eth0\nha_ip0=10.77.0.100\n");
    // Nothing of the node's programs is installed: no rc.ha, no rc.volume, no drbdadm.
    const std::vector<Agent> agents = {
        {"ocf_wrapper_serv", "SERV", {}},
        {"ocf_wrapper_fs", "FS", {std::string("initscript=") + kRcVolume, "type=FS"}},
        {"drbd", "DRBD_:0", {"drbd_resource=drbd"}},
    };
    for (const Agent& a : agents) {
        // A probe finds it stopped, a stop has nothing to do, a start cannot run it.
        ExpectSteps(node(), a,
                    {Act("validate-all", 5), Act("monitor", 7), Act("stop", 0), Act("start", 5),
                     Act("monitor", 7)});
    }
    // No node root at all.
    Agent serv{"ocf_wrapper_serv", "SERV", {}};
    std::string expected;
    std::string actual;
    std::vector<std::string> env = AgentEnv(node(), serv);
    env.push_back("QUELHA_ROOT=");
    EXPECT_EQ(0, RunSandboxed(env,
                              "\"" + node().Path("/.engine/ocf/quelvane/ocf_wrapper_serv") +
                                  "\" start; echo \"start $?\"",
                              &actual));
    EXPECT_EQ("start 5\n", actual);
    EXPECT_TRUE(CallsOf(quelha_test::kRcHa).empty());
}

// ---- The agents' lives --------------------------------------------------------------------------

TEST_F(OcfAgentsTest, DummyRunsWithItsStateUnderRun) {
    ExpectSteps(node(), {"Dummy", "DUMMY_END", {}},
                {Act("monitor", 7), Act("start", 0),
                 Sh("ls /run/resource-agents", "Dummy-DUMMY_END.state\n"), Act("monitor", 0),
                 Act("start", 0), Act("stop", 0), Act("monitor", 7), Act("stop", 0),
                 Act("reload-agent-unknown", 3)});
}

TEST_F(OcfAgentsTest, PingKeepsItsAttributeThroughTheEngine) {
    const Agent ping{
        "ping",
        "PING_SERVER_:0",
        {"host_list=127.0.0.1", "name=ping_server", "multiplier=1", "dampen=2s", "timeout=2"}};
    ExpectSteps(node(), ping,
                {Act("monitor", 7), Act("start", 0), Act("monitor", 0), Act("notify", 0),
                 Act("stop", 0), Act("monitor", 7)});
    // The loopback answered: one host times the multiplier.
    const std::vector<std::string> expected = {
        "-n ping_server -B 1 -d 2s", "-n ping_server -v 1 -d 2s", "-D -n ping_server -d 2s"};
    EXPECT_EQ(expected, CallsOf(std::string(kEngineTools) + "/attrd_updater"));
}

TEST_F(OcfAgentsTest, ServiceWrapperRunsThePackagesControlScript) {
    quelha_test::InstallRcHa(node());
    const Agent serv{"ocf_wrapper_serv", "SERV", {}};
    ExpectSteps(node(), serv,
                {Act("monitor", 7), Act("start", 0), Act("monitor", 0), Act("start", 0),
                 Act("stop", 0), Act("monitor", 7), Act("stop", 0)});
    EXPECT_EQ((std::vector<std::string>{"start-allservices", "stop-allservices"}),
              CallsOf(quelha_test::kRcHa));
    // A start whose script fails leaves the services stopped; a failed stop is no stop.
    node().Remove("/.platform/calls.log");
    quelha_test::SetRcHaStatus(node(), "start-allservices", 1);
    quelha_test::SetRcHaStatus(node(), "stop-allservices", 1);
    ExpectSteps(node(), serv, {Act("start", 1), Act("monitor", 7)});
    quelha_test::SetRcHaStatus(node(), "start-allservices", 0);
    ExpectSteps(node(), serv, {Act("start", 0), Act("stop", 1), Act("monitor", 0)});
}

TEST_F(OcfAgentsTest, VolumeWrapperRunsTheVolumeScriptOfItsParameter) {
    node().InstallFakeTool(kRcVolume,
                           "[ -f \"$QUELHA_ROOT/.platform/rc.volume.fail\" ] && exit 3; exit 0");
    const Agent fs{"ocf_wrapper_fs", "FS", {std::string("initscript=") + kRcVolume, "type=FS"}};
    ExpectSteps(
        node(), fs,
        {Act("monitor", 7), Act("start", 0), Act("monitor", 0), Act("stop", 0), Act("monitor", 7)});
    EXPECT_EQ((std::vector<std::string>{"startall", "stopall"}), CallsOf(kRcVolume));
    node().WriteFile("/.platform/rc.volume.fail", "");
    ExpectSteps(node(), fs, {Act("start", 1), Act("monitor", 7)});
}

TEST_F(OcfAgentsTest, AddressAgentPutsTheHaAddressesOnTheNodesInterfaces) {
    WriteHaConf(
        "ha_if_enabled0=true\nha_if0=eth0\nha_ip0=10.77.0.100\nha_netmask0=255.255.255.0\n"
        "ha_if_enabled1=true\nha_if1=eth1\nha_ip1=10.78.0.100\nha_netmask1=255.255.0.0\n"
        "ha_if_enabled2=false\nha_if2=eth2\nha_ip2=10.79.0.100\n"
        "ha_if_enabled3=true\nha_if3=eth3\nha_ip3=\n");
    const char kShow[] = "ip -o -4 addr show | awk '$2 ~ /^eth/ {print $2, $4}'";
    ExpectSteps(
        node(), {"IPaddr2", "IP", {}},
        {Act("monitor", 7), Act("start", 0),
         Sh(kShow,
            "eth0 10.77.0.1/24\neth0 10.77.0.100/24\neth1 10.78.0.1/24\n"
            "eth1 10.78.0.100/16\n"),
         Act("monitor", 0), Act("start", 0),
         // One address taken away behind the agent's back: a failed resource.
         Sh("ip addr del 10.78.0.100/16 dev eth1", ""), Act("monitor", 1), Act("stop", 0),
         Sh(kShow, "eth0 10.77.0.1/24\neth1 10.78.0.1/24\n"), Act("monitor", 7), Act("stop", 0)});
    // The one address of the parameters, where the routes put it.
    ExpectSteps(node(), {"IPaddr2", "IP", {"ip=10.78.0.7"}},
                {Act("start", 0),
                 Sh(kShow,
                    "eth0 10.77.0.1/24\neth1 10.78.0.1/24\n"
                    "eth1 10.78.0.7/24\n"),
                 Act("monitor", 0), Act("stop", 0), Act("monitor", 7)});
    // An address that no interface of the node can take fails to start and leaves nothing.
    WriteHaConf(
        "ha_if_enabled0=true\nha_if0=eth0\nha_ip0=10.77.0.100\nha_netmask0=255.255.255.0\n"
        "ha_if_enabled1=true\nha_if1=eth9\nha_ip1=10.90.0.100\nha_netmask1=255.255.255.0\n");
    std::string expected;
    std::string actual;
    RunSteps(
        node(), {"IPaddr2", "IP", {}},
        {Act("start", 0), Sh(kShow, "eth0 10.77.0.1/24\neth1 10.78.0.1/24\n"), Act("monitor", 7)},
        &expected, &actual);
    EXPECT_TRUE(std::regex_match(
        actual, std::regex("start [1-9][0-9]*\neth0 10.77.0.1/24\neth1 10.78.0.1/24\nmonitor 7\n")))
        << actual;
    // A node without its HA configuration runs none of the addresses.
    node().Remove(kHaConf);
    ExpectSteps(node(), {"IPaddr2", "IP", {}},
                {Act("validate-all", 5), Act("monitor", 7), Act("start", 5), Act("stop", 0)});
    // A mask that is no mask, and no enabled address at all.
    for (const char* conf :
         {"ha_if_enabled0=true\nha_if0=eth0\nha_ip0=10.77.0.100\nha_netmask0=255.0.255.0\n",
          "ha_if_enabled0=false\nha_if0=eth0\nha_ip0=10.77.0.100\n"}) {
        WriteHaConf(conf);
        ExpectSteps(node(), {"IPaddr2", "IP", {}},
                    {Act("validate-all", 6), Act("start", 6), Act("stop", 0)});
    }
}

struct PromotableCase {
    const char* agent;
    const char* instance;
};

TEST_F(OcfAgentsTest, PromotableAgentsKeepTheirRoleUnderRun) {
    for (const PromotableCase& c :
         std::vector<PromotableCase>{{"Confsync", "CONF_SYNC_:0"},
                                     {"Infoset", "INFO_SET_:1"},
                                     {"Checkpoint_last", "CHECKPOINT_LAST_:0"}}) {
        SCOPED_TRACE(c.agent);
        node().Remove("/.platform/calls.log");
        const std::string state =
            "cat /run/quelvane/" + std::string(c.agent) + "-" + c.instance + ".state";
        ExpectSteps(
            node(), {c.agent, c.instance, {}},
            {Act("monitor", 7), Act("promote", 1), Act("demote", 1), Act("start", 0),
             Sh(state, "Slave\n"), Act("monitor", 0), Act("start", 0), Act("demote", 0),
             Act("promote", 0), Sh(state, "Master\n"), Act("monitor", 8), Act("promote", 0),
             Act("notify", 0), Act("start", 0), Act("monitor", 8), Act("demote", 0),
             Act("monitor", 0), Act("promote", 0),
             // A stop of the promoted instance demotes it first.
             Act("stop", 0), Sh(state + " || echo none", "none\n"), Act("monitor", 7),
             Act("stop", 0), Act("migrate_to", 3),
             // A state that is no role is a failure, not a guess.
             Sh("echo Other > /run/quelvane/" + std::string(c.agent) + "-" + c.instance + ".state",
                ""),
             Act("monitor", 1)});
        // The promotion score goes with the instance's life: set at each start and monitor of a
        // running instance, removed at each stop.
        const std::vector<std::string> scores =
            CallsOf(std::string(kEngineTools) + "/crm_attribute");
        ASSERT_FALSE(scores.empty());
        EXPECT_EQ("--promotion -v 10", scores.front());
        EXPECT_EQ(2, std::count(scores.begin(), scores.end(), "--promotion -D"));
    }
}

TEST_F(OcfAgentsTest, DrbdAgentDrivesItsNamedResourceThroughTheNodesDrbdTools) {
    quelha_test::InstallDrbdTools(node());
    Json::Value state;
    state["resources"]["drbd"]["up"] = false;
    state["resources"]["drbd"]["defined"] = true;
    state["resources"]["drbd"]["minor"] = 0;
    quelha_test::SetDrbdState(node(), state);
    const Agent drbd{"drbd", "DRBD_:0", {"drbd_resource=drbd"}};
    const std::string role = "\"$QUELHA_ROOT/usr/bin/drbdadm\" role drbd";
    ExpectSteps(
        node(), drbd,
        {Act("monitor", 7), Act("start", 0), Sh(role, "Secondary/Unknown\n"), Act("monitor", 0),
         Act("promote", 0), Sh(role, "Primary/Unknown\n"), Act("monitor", 8), Act("demote", 0),
         Sh(role, "Secondary/Unknown\n"), Act("promote", 0), Act("stop", 0), Act("monitor", 7)});
    EXPECT_FALSE(quelha_test::DrbdState(node())["resources"]["drbd"]["up"].asBool());
    // A refused promotion leaves the instance unpromoted.
    state = quelha_test::DrbdState(node());
    state["fail"]["drbdadm primary"] = 1;
    quelha_test::SetDrbdState(node(), state);
    ExpectSteps(node(), drbd,
                {Act("start", 0), Act("promote", 1), Act("monitor", 0), Act("stop", 0)});
}

TEST_F(OcfAgentsTest, DrbdAgentGivesEveryUpResourceItsRoleWhenItsNameIsNoResource) {
    quelha_test::InstallDrbdTools(node());
    Json::Value state;
    state["resources"]["md2"] = quelha_test::UpResource(2, "Secondary", "Secondary");
    state["resources"]["md3"] = quelha_test::UpResource(3, "Secondary", "Secondary");
    quelha_test::SetDrbdState(node(), state);
    const Agent drbd{"drbd", "DRBD_:1", {"drbd_resource=drbd"}};
    const std::string roles = "for r in md2 md3; do \"$QUELHA_ROOT/usr/bin/drbdadm\" role $r; done";
    ExpectSteps(node(), drbd,
                {Act("start", 0), Sh(roles, "Secondary/Secondary\nSecondary/Secondary\n"),
                 Act("promote", 0), Sh(roles, "Primary/Secondary\nPrimary/Secondary\n"),
                 Act("monitor", 8), Act("stop", 0),
                 Sh(roles, "Secondary/Secondary\nSecondary/Secondary\n"), Act("monitor", 7)});
    // The spaces' resources stay up: they are the spaces', not the agent's.
    const Json::Value after = quelha_test::DrbdState(node());
    EXPECT_TRUE(after["resources"]["md2"]["up"].asBool());
    EXPECT_TRUE(after["resources"]["md3"]["up"].asBool());
    // A pair without spaces has no resource up: the role is the agent's alone.
    quelha_test::SetDrbdState(node(), Json::Value(Json::objectValue));
    ExpectSteps(node(), drbd,
                {Act("start", 0), Act("promote", 0), Act("monitor", 8), Act("demote", 0),
                 Act("monitor", 0), Act("stop", 0), Act("monitor", 7)});
}

// ---- The agents seen by the engine's tools ------------------------------------------------------

// The shell text that gives the sandbox a node's view: the node root's providers folder (the
// host's providers bound into it read-only) over /usr/lib/ocf/resource.d, and the node root's
// folders over the engine's log and state folders, so that the tools write nothing of the host.
const char kNodeView[] =
    "E=\"$QUELHA_ROOT/.engine\"\n"
    "for p in heartbeat pacemaker linbit; do\n"
    "  [ -d /usr/lib/ocf/resource.d/$p ] || continue\n"
    "  mkdir -p \"$E/ocf/$p\" && mount --bind /usr/lib/ocf/resource.d/$p \"$E/ocf/$p\" &&\n"
    "  mount -o remount,bind,ro \"$E/ocf/$p\" || exit 91\n"
    "done\n"
    "mount --rbind \"$E/ocf\" /usr/lib/ocf/resource.d || exit 91\n"
    "for d in var/log var/lib/pacemaker var/lib/corosync etc/pacemaker home tmp; do\n"
    "  mkdir -p \"$E/$d\" || exit 91\n"
    "done\n"
    "mkdir -p \"$E/var/log/crmsh\" \"$E/var/log/pacemaker\"\n"
    "for d in var/log var/lib/pacemaker var/lib/corosync etc/pacemaker; do\n"
    "  mount --bind \"$E/$d\" /$d || exit 91\n"
    "done\n"
    "export HOME=\"$E/home\" TMPDIR=\"$E/tmp\"\n";

// The host folders the engine's tools would write to when run outside a node.
const std::vector<std::string> kHostEngineFolders = {
    "/var/log/pacemaker", "/var/log/pacemaker.log", "/var/log/crmsh",    "/var/log/corosync",
    "/var/log/cluster",   "/var/lib/pacemaker",     "/var/lib/corosync", "/etc/pacemaker",
    "/etc/corosync",      "/root/.cache/crm",       "/root/.config/crm"};

// The host files below those folders changed since the stamp file was written.
std::string HostChangesSince(const std::string& stamp) {
    std::string out;
    for (const std::string& folder : kHostEngineFolders) {
        if (access(folder.c_str(), F_OK) != 0) {
            continue;
        }
        std::string found;
        RunProgram({"/usr/bin/find", folder, "-newer", stamp, "-print"}, &found);
        out += found;
    }
    return out;
}

TEST_F(OcfAgentsTest, PacemakersToolsReadTheAgentsFromTheNodesProvidersFolder) {
    node().WriteFile("/.engine/stamp", "");
    std::string out;
    ASSERT_EQ(
        0, RunSandboxed(AgentEnv(node(), Agent{"", "", {}}),
                        std::string(kNodeView) + "crm_resource --list-agents ocf:quelvane", &out))
        << out;
    std::vector<std::string> listed = quelha_test::TextLines(out);
    std::vector<std::string> expected = QuelvaneAgents();
    std::sort(expected.begin(), expected.end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(expected, listed);
    for (const std::string& agent : QuelvaneAgents()) {
        SCOPED_TRACE(agent);
        std::string xml;
        ASSERT_EQ(0, RunSandboxed(AgentEnv(node(), Agent{"", "", {}}),
                                  std::string(kNodeView) +
                                      "crm_resource --show-metadata ocf:quelvane:" + agent,
                                  &xml));
        EXPECT_EQ(MetaData(agent), xml);
    }
    // The host's own providers are still there, read-only, beside the node's.
    ASSERT_EQ(0, RunSandboxed(AgentEnv(node(), Agent{"", "", {}}),
                              std::string(kNodeView) +
                                  "crm_resource --show-metadata ocf:heartbeat:Dummy >/dev/null &&"
                                  " echo read; touch /usr/lib/ocf/resource.d/heartbeat/x ||"
                                  " echo refused",
                              &out));
    EXPECT_EQ("read\nrefused\n", out);
    EXPECT_EQ("", HostChangesSince(node().Path("/.engine/stamp")));
}

// crmsh 4.4 and Pacemaker 2.1 take the library's script into a CIB file with the agents' meta-data
// at hand; what they say about its older forms ("ms", master-max, role Master, exit) is recorded.
TEST_F(OcfAgentsTest, CrmshLoadsTheLibrarysScriptWithTheAgentsAndSaysWhatItWarnsAbout) {
    std::string script;
    ASSERT_EQ(10u, ScriptPrimitives(node(), &script).size());
    node().WriteFile("/.engine/crm_conf", script);
    node().WriteFile("/.engine/stamp", "");
    std::string out;
    const int status = RunSandboxed(AgentEnv(node(), Agent{"", "", {}}),
                                    std::string(kNodeView) +
                                        "exec 2>&1\n"
                                        "cibadmin --empty > \"$E/cib.xml\" || exit 92\n"
                                        "export CIB_file=\"$E/cib.xml\"\n"
                                        "crm -f \"$E/crm_conf\"; echo \"crm $?\"\n"
                                        "crm configure verify; echo \"verify $?\"\n",
                                    &out);
    ASSERT_EQ(0, status) << out;
    // Colours and the lines' kinds only.
    const std::string plain = std::regex_replace(out, std::regex("\x1b\\[[0-9;]*m"), "");
    EXPECT_NE(std::string::npos, plain.find("crm 0\n")) << plain;
    EXPECT_NE(std::string::npos, plain.find("verify 0\n")) << plain;
    // Every warning is one of those known of the script's older forms or of a CIB file without a
    // cluster; a warning about an agent, a parameter or an operation's time would be new.
    const std::vector<std::string> known = {
        "\"ms\" is deprecated. Please use \"clone ",
        "This command 'exit' is deprecated, please use 'quit'",
        "\"exit\" is accepted as \"quit\"",
        "Blind faith: not fencing unseen nodes",
        "Fencing and resource management disabled due to lack of quorum",
    };
    int deprecatedMs = 0;
    for (const std::string& line : quelha_test::TextLines(plain)) {
        if (line.find("WARNING") == std::string::npos && line.find("ERROR") == std::string::npos) {
            continue;
        }
        RecordProperty("crmsh", line);
        std::cout << "crmsh says: " << line << "\n";
        bool isKnown = false;
        for (const std::string& k : known) {
            isKnown = isKnown || line.find(k) != std::string::npos;
        }
        EXPECT_TRUE(isKnown) << line;
        deprecatedMs += line.find("\"ms\" is deprecated") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(4, deprecatedMs);
    // The CIB holds the ten primitives of the script with the agents it names, the four sets as
    // the older master element and the roles as written.
    const std::string cib = node().ReadFile("/.engine/cib.xml");
    std::vector<std::string> ids = AttributeValues(XPath(node(), cib, "//primitive/@id"));
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(
        (std::vector<std::string>{"CHECKPOINT_LAST_", "CONF_SYNC_", "DRBD_", "DUMMY_END",
                                  "DUMMY_START", "FS", "INFO_SET_", "IP", "PING_SERVER_", "SERV"}),
        ids);
    std::vector<std::string> sets = AttributeValues(XPath(node(), cib, "//master/@id"));
    std::sort(sets.begin(), sets.end());
    EXPECT_EQ((std::vector<std::string>{"CHECKPOINT_LAST", "CONF_SYNC", "DRBD", "INFO_SET"}), sets);
    EXPECT_EQ(std::vector<std::string>{"quelvane"},
              AttributeValues(XPath(node(), cib, "(//primitive/@provider)[1]")));
    EXPECT_FALSE(XPath(node(), cib, "//op[@role='Master']").empty());
    EXPECT_EQ("", HostChangesSince(node().Path("/.engine/stamp")));
}

}  // namespace
