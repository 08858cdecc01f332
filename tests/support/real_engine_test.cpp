// The real-engine node harness: two nodes in namespaces of their own running Debian's Corosync 3
// and Pacemaker 2.1, a resource of Debian's agents started, moved and failed over when a whole
// node dies, the heartbeat links split and healed, the engine started and stopped through the
// real-engine rc.ha, leftovers of a killed run cleared, and nothing left behind on the host.
// The readers of the harness's state files and of crm_mon's XML run everywhere.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <quelha/corosync.h>

#include "corosync3_conf.h"
#include "node_root.h"
#include "rc_ha_support.h"
#include "real_engine.h"
#include "real_engine_chain.h"

namespace {

namespace fs = boost::filesystem;
using quelha_test::CrmMonState;
using quelha_test::EngineInfo;
using quelha_test::EnginePids;
using quelha_test::NodeRoot;
using quelha_test::RealEngineNode;
using quelha_test::RealEnginePair;

// ---- Readers -----------------------------------------------------------------------------

const char kCrmMon[] = R"(<?xml version="1.0"?>
<pacemaker-result api-version="2.30" request="crm_mon --output-as=xml -1">
  <summary>
    <stack type="corosync"/>
    <nodes_configured number="2"/>
  </summary>
  <nodes>
    <node name="node-a" id="1" online="true" standby="false" standby_onfail="false" maintenance="false" pending="false" unclean="false" shutdown="false" expected_up="true" is_dc="true" resources_running="2" type="member"/>
    <node name="node-b" id="2" online="false" standby="true" unclean="true" is_dc="false" resources_running="0" type="member"/>
  </nodes>
  <resources>
    <resource id="d1" resource_agent="ocf:heartbeat:Dummy" role="Started" active="true" orphaned="false" blocked="false" managed="true" failed="false" failure_ignored="false" nodes_running_on="1">
      <node name="node-a" id="1" cached="true"/>
    </resource>
    <group id="g" number_resources="1">
      <resource id="g&amp;1" resource_agent="ocf:heartbeat:Dummy" role="Stopped" active="false" failed="true" nodes_running_on="0"/>
    </group>
    <clone id="c-clone" multi_state="true">
      <resource id="c" resource_agent="ocf:quelvane:drbd" role="Promoted" active="true" nodes_running_on="2">
        <node name="node-a" id="1" cached="true"/>
        <node name="node-b" id="2" cached="true"/>
      </resource>
    </clone>
  </resources>
  <node_history><node name="node-a"><resource_history id="d1"/></node></node_history>
  <!-- a comment <node name="x"/> -->
  <status code="0" message="OK"/>
</pacemaker-result>
)";

// The sample has node elements in the node list, inside resources, in the node history and in a
// comment. Only those directly in the list may count as cluster nodes, so two have to come out.
TEST(RealEngineStateTest, CrmMonGivesNodesAndResources) {
    const CrmMonState state = quelha_test::ParseCrmMon(kCrmMon);
    ASSERT_TRUE(state.ok);
    ASSERT_EQ(state.nodes.size(), 2u);
    const auto* a = state.Node("node-a");
    const auto* b = state.Node("node-b");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(a->online);
    EXPECT_TRUE(a->dc);
    EXPECT_FALSE(a->standby);
    EXPECT_FALSE(a->unclean);
    EXPECT_FALSE(b->online);
    EXPECT_TRUE(b->standby);
    EXPECT_TRUE(b->unclean);
    // "x" occurs only inside the comment, so finding it would mean that the scanner read commented
    // text.
    EXPECT_EQ(state.Node("x"), nullptr);
    // One resource directly in the list, one in a group and one in a clone: nested primitives end
    // up in the same flat list.
    ASSERT_EQ(state.resources.size(), 3u);
    const auto* d1 = state.Resource("d1");
    ASSERT_NE(d1, nullptr);
    EXPECT_EQ(d1->agent, "ocf:heartbeat:Dummy");
    EXPECT_EQ(d1->role, "Started");
    EXPECT_TRUE(d1->active);
    EXPECT_EQ(d1->nodes, std::vector<std::string>{"node-a"});
    // The id is written as "g&amp;1", so the lookup works only if attribute values are decoded.
    // The element closes itself, hence its empty node list.
    const auto* g1 = state.Resource("g&1");
    ASSERT_NE(g1, nullptr);
    EXPECT_FALSE(g1->active);
    EXPECT_TRUE(g1->failed);
    EXPECT_TRUE(g1->nodes.empty());
    const auto* c = state.Resource("c");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->role, "Promoted");
    // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(c->nodes, (std::vector<std::string>{"node-a", "node-b"}));
}

TEST(RealEngineStateTest, CrmMonRefusesWhatIsNotAWholeResult) {
    const std::string whole = kCrmMon;
    const std::string blanks =
        "<pacemaker-result >\n <nodes\t/>" + std::string(120, ' ') + "</pacemaker-result >";
    // The root takes the first of kCrmMonMaxDepth = 32 levels and 31 of the x elements the others,
    // so the 32nd x is refused. The text is otherwise well formed, which leaves depth as the only
    // reason.
    std::string nested = "<pacemaker-result><nodes/>";
    for (int i = 0; i < 40; ++i) {
        nested += "<x>";
    }
    for (int i = 0; i < 40; ++i) {
        nested += "</x>";
    }
    nested += "</pacemaker-result>";
    std::string manyNodes = "<pacemaker-result><nodes>";
    // The "<=" is deliberate: it makes 65 nodes, one more than the limit of 64.
    for (size_t i = 0; i <= quelha_test::kCrmMonMaxNodes; ++i) {
        manyNodes += "<node name=\"n" + std::to_string(i) + "\" online=\"true\"/>";
    }
    manyNodes += "</nodes></pacemaker-result>";
    const struct {
        const char* what;
        std::string text;
        bool ok;
    } rows[] = {
        {"empty", "", false},
        {"the whole result", whole, true},
        {"cut short", whole.substr(0, whole.size() / 2), false},
        {"another root", "<crm_mon><nodes/></crm_mon>", false},
        {"no node list", "<pacemaker-result><status code=\"0\"/></pacemaker-result>", false},
        {"smallest", "<pacemaker-result><nodes/></pacemaker-result>", true},
        {"blanks", blanks, true},
        {"mismatched end", "<pacemaker-result><nodes></node></pacemaker-result>", false},
        {"two roots", "<pacemaker-result><nodes/></pacemaker-result><pacemaker-result/>", false},
        {"unquoted value", "<pacemaker-result><nodes><node name=a/></nodes></pacemaker-result>",
         false},
        {"unknown entity",
         "<pacemaker-result><nodes><node name=\"&nbsp;\"/></nodes></pacemaker-result>", false},
        {"nested too deep", nested, false},
        {"too many nodes", manyNodes, false},
        {"error text", "crm_mon: Error: cluster is not available on this node\n", false},
    };
    for (const auto& row : rows) {
        // EXPECT and the row's label let the remaining rows run and name the one that failed.
        EXPECT_EQ(quelha_test::ParseCrmMon(row.text).ok, row.ok) << row.what;
    }
    const CrmMonState entity = quelha_test::ParseCrmMon(
        "<pacemaker-result><nodes><node name=\"a&#x41;&#66;&lt;\" online=\"true\"/></nodes>"
        "</pacemaker-result>");
    ASSERT_TRUE(entity.ok);
    ASSERT_EQ(entity.nodes.size(), 1u);
    // Decoded piece by piece: "a" stays, "&#x41;" is 65 or 'A', "&#66;" is 'B' and "&lt;" is '<'.
    EXPECT_EQ(entity.nodes[0].name, "aAB<");
}

TEST(RealEngineStateTest, EngineInfoReadsBackWhatWasWritten) {
    // ok stays false here, as it is not part of the written text; the reader has to work it out
    // from pid1 and home.
    EngineInfo info;
    info.pid1 = 4242;
    info.home = "/tmp/quelha-x/.engine/home";
    info.name = "qe1-a";
    info.hostname = "node-a";
    info.owner = 17;
    info.rings = {{"qe1r0a", "10.64.0.1/24"}, {"qe1r1a", "10.64.1.1/24"}};
    // The nodes have different numbers of addresses, so a reader that mixed up the two lists would
    // show.
    info.cluster = {{"node-a", 1, {"10.64.0.1", "10.64.1.1"}}, {"node-b", 2, {"10.64.0.2"}}};
    const EngineInfo back = quelha_test::ParseEngineInfo(quelha_test::EngineInfoText(info));
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(back.pid1, 4242);
    EXPECT_EQ(back.home, info.home);
    EXPECT_EQ(back.hostname, "node-a");
    EXPECT_EQ(back.owner, 17);
    ASSERT_EQ(back.rings.size(), 2u);
    EXPECT_EQ(back.rings[1].link, "qe1r1a");
    EXPECT_EQ(back.rings[1].address, "10.64.1.1/24");
    ASSERT_EQ(back.cluster.size(), 2u);
    EXPECT_EQ(back.cluster[0].name, "node-a");
    EXPECT_EQ(back.cluster[0].nodeid, 1u);
    EXPECT_EQ(back.cluster[0].addresses, (std::vector<std::string>{"10.64.0.1", "10.64.1.1"}));
    EXPECT_EQ(back.cluster[1].nodeid, 2u);
    EXPECT_EQ(back.cluster[1].addresses, std::vector<std::string>{"10.64.0.2"});
    // Damage inside an optional member must not spoil the whole: the 3 is skipped as it is not an
    // object, the nodeid of -1 reads as 0 and the address 7 is dropped, while ok stays true.
    const EngineInfo odd = quelha_test::ParseEngineInfo(
        R"({"pid1": 12, "home": "/h", "cluster": [3, {"name": "n", "nodeid": -1,)"
        R"( "addresses": [7, "10.0.0.1"]}]})");
    ASSERT_TRUE(odd.ok);
    ASSERT_EQ(odd.cluster.size(), 1u);
    EXPECT_EQ(odd.cluster[0].nodeid, 0u);
    EXPECT_EQ(odd.cluster[0].addresses, std::vector<std::string>{"10.0.0.1"});
    const struct {
        const char* text;
        bool ok;
    } rows[] = {
        {R"({"pid1": 12, "home": "/h"})", true},
        {R"({"pid1": 1, "home": "/h"})", false},
        {R"({"pid1": -5, "home": "/h"})", false},
        {R"({"pid1": "12", "home": "/h"})", false},
        {R"({"pid1": 12.5, "home": "/h"})", false},
        {R"({"pid1": 99999999999, "home": "/h"})", false},
        {R"({"pid1": 12, "home": "h"})", false},
        {R"({"pid1": 12, "home": "/h\u00e9"})", false},
        {R"({"pid1": 12, "home": "/h\n"})", false},
        {R"({"pid1": 12})", false},
        {R"([12, "/h"])", false},
        {R"({"pid1": 12, "home": "/h", "rings": [1, {"link": 3}]})", true},
        {R"({"pid1": 12, "home": "/h"} trailing)", false},
        {"", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(quelha_test::ParseEngineInfo(row.text).ok, row.ok) << row.text;
    }
}

TEST(RealEngineStateTest, EnginePidsReadBackAndIgnoreMalformedMembers) {
    EnginePids pids;
    pids.corosync = {321, 98765};
    // 12345678901 is above 4294967295, so the start time survives only if it stays 64 bits wide on
    // the way out and back.
    pids.pacemakerd = {654, 12345678901ull};
    const EnginePids back = quelha_test::ParseEnginePids(quelha_test::EnginePidsText(pids));
    EXPECT_EQ(back.corosync.pid, 321);
    EXPECT_EQ(back.corosync.start, 98765u);
    EXPECT_EQ(back.pacemakerd.pid, 654);
    EXPECT_EQ(back.pacemakerd.start, 12345678901ull);
    // A pid of 1 takes its start time down with it, and a pid given as a string counts as missing.
    // There is no ok flag in this struct, so zeros are the only sign.
    const EnginePids odd = quelha_test::ParseEnginePids(
        R"({"corosync": {"pid": 1, "start": 5}, "pacemakerd": {"pid": "7"}})");
    EXPECT_EQ(odd.corosync.pid, 0);
    EXPECT_EQ(odd.corosync.start, 0u);
    EXPECT_EQ(odd.pacemakerd.pid, 0);
    EXPECT_EQ(quelha_test::ParseEnginePids("{\"corosync\": [").corosync.pid, 0);
    EXPECT_EQ(quelha_test::ParseEnginePids("{}").pacemakerd.pid, 0);
}

// ---- The nodes on the real engine ----------------------------------------------------------

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// What a host folder holds: each path below it with its size and modification time.
std::string Fingerprint(const std::string& dir) {
    std::ostringstream out;
    boost::system::error_code ec;
    if (!fs::exists(dir, ec)) {
        // A marker instead of empty text, so a folder that appears or vanishes during a test
        // differs from one that is there but empty.
        return "(none)";
    }
    if (fs::is_regular_file(dir, ec)) {
        struct stat st;
        if (stat(dir.c_str(), &st) == 0) {
            out << dir << " " << st.st_size << " " << st.st_mtime << "\n";
        }
        return out.str();
    }
    // The error_code forms keep an unreadable folder from throwing; the listing then ends at the
    // first error and holds what was read until then.
    for (fs::recursive_directory_iterator it(dir, ec), end; it != end && !ec; it.increment(ec)) {
        struct stat st;
        // lstat describes a symbolic link itself, so a change in a link's target elsewhere does
        // not count as a change here.
        if (lstat(it->path().c_str(), &st) == 0) {
            out << it->path().string() << " " << st.st_size << " " << st.st_mtime << "\n";
        }
    }
    return out.str();
}

// Fingerprinted before and after each test of the fixture. Another program that writes to one of
// them meanwhile makes the test fail too.
const char* const kHostPaths[] = {"/var/log/corosync",  "/var/log/crmsh",    "/var/log/pacemaker",
                                  "/var/lib/pacemaker", "/var/lib/corosync", "/etc/corosync",
                                  "/etc/pacemaker",     "/run/netns",        "/dev/shm"};

// Processes whose argument vector names the folder.
std::vector<std::string> ProcessesNaming(const std::string& dir) {
    std::vector<std::string> found;
    for (pid_t pid : quelha_test::AllProcesses()) {
        // The test process is not a leftover, whatever its own arguments say.
        if (pid == getpid()) {
            continue;
        }
        for (const auto& arg : quelha_test::ProcessArgs(pid)) {
            // A substring match, so paths below the folder count as well. One hit is enough, and
            // each process is listed once with its pid and command name for the failure message.
            if (arg.find(dir) != std::string::npos) {
                found.push_back(std::to_string(pid) + " " + quelha_test::ReadProcInfo(pid).comm);
                break;
            }
        }
    }
    return found;
}

bool HostHasMountsUnder(const std::string& dir) {
    // Lists the mounts of this process's own mount namespace, so a mount made privately inside a
    // node does not show; one that reached the host does.
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        // The leading space ties the match to the start of a field and the slash to paths below
        // the folder: with "/tmp/n", a mount on "/tmp/n/x" matches, while "/tmp/n2/x" does not.
        if (line.find(" " + dir + "/") != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::string HostLinks() {
    std::string out;
    // "-o" puts each link on one line. The exit code is not looked at; the text is searched for a
    // name and printed on failure.
    quelha_test::RunCapture({"/usr/sbin/ip", "-o", "link", "show"}, {}, &out);
    return out;
}

// A file of the process's /proc folder ("environ", "cmdline"), at most 64 KiB.
std::string ReadProcFile(pid_t pid, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
    // Files in /proc report a size of 0, so the text is read into a fixed buffer and cut to what
    // arrived. A file that cannot be opened gives empty text, and the entries stay separated by
    // NUL bytes.
    std::string text(64 * 1024, '\0');
    in.read(&text[0], static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

// Brackets each test between two looks at the host. SetUp prepares two roots and fingerprints the
// host's folders; the test then calls StartPair and, where it wants the engines up directly,
// StartEngines; TearDown stops the pair, searches for leftovers and compares the fingerprints.
// Tests may also build pairs of their own, which then have to be stopped by the test, as only
// pair_ is cleaned up here.
class RealEngineTest : public quelha_test::NodeRootTest {
  protected:
    void SetUp() override {
        NodeRootTest::SetUp();
        QUELHA_REAL_ENGINE_SKIP_UNLESS_SUPPORTED();
        AddPeer();
        for (const char* path : kHostPaths) {
            // Taken before any pair exists, so whatever a pair does to these folders shows as a
            // difference. If SetUp ends earlier, the map stays empty and TearDown compares
            // nothing.
            hostBefore_[path] = Fingerprint(path);
        }
    }

    void TearDown() override {
        if (pair_ != nullptr) {
            std::string why;
            // A test may have stopped the pair itself, as the fail-over test does to time it, so
            // Stop has to succeed on a stopped pair as well.
            EXPECT_TRUE(pair_->Stop(&why)) << why;
            // Has to run before the base class's TearDown, while the roots can still be asked for
            // their files, and before pair_ is reset, as it needs the run name.
            ExpectNothingLeft(*pair_);
            pair_.reset();
        }
        for (const auto& before : hostBefore_) {
            EXPECT_EQ(Fingerprint(before.first), before.second)
                << before.first << " changed on the host";
        }
        NodeRootTest::TearDown();
    }

    NodeRoot& a() { return node(); }
    NodeRoot& b() { return peer(); }

    RealEnginePair& StartPair() {
        pair_.reset(new RealEnginePair(a(), b()));
        const auto start = std::chrono::steady_clock::now();
        std::string why;
        // ASSERT cannot be used in a function that returns a value, so a failed start is only
        // recorded and the pair is returned anyway. Callers have to assert started() before they
        // go on.
        EXPECT_TRUE(pair_->Start(&why)) << why;
        Report("nodes made (namespaces, pid 1s, veths)", Seconds(start));
        return *pair_;
    }

    // The ASSERTs in here leave only this helper, not the test that called it; the failure is
    // recorded, but the caller's next line still runs.
    void StartEngines(RealEnginePair& pair) {
        // One key for both: Corosync nodes accept each other's messages only when their authkey is
        // the same.
        const std::string key = quelha_test::RandomAuthkey();
        const auto start = std::chrono::steady_clock::now();
        for (const RealEngineNode* node : {&pair.a(), &pair.b()}) {
            std::string why;
            ASSERT_TRUE(pair.StartEngine(*node, pair.KnetConf(), key, &why)) << why;
        }
        std::string why;
        // Waits only after the loop, since the first node alone can never see both online.
        ASSERT_TRUE(pair.WaitOnline(60, &why)) << why;
        Report("engines started to both nodes online", Seconds(start));
    }

    void ExpectNothingLeft(const RealEnginePair& pair) {
        for (const NodeRoot* root : {&a(), &b()}) {
            // Comparing with an empty list, not just testing for emptiness, prints the processes
            // found when the check fails.
            EXPECT_EQ(ProcessesNaming(root->dir()), std::vector<std::string>()) << root->dir();
            EXPECT_FALSE(HostHasMountsUnder(root->dir())) << root->dir();
            EXPECT_FALSE(root->Exists("/.platform/engine.json"));
        }
        // The pair's links are recognised by the run name in their names, so links of a pair that
        // another run has up do not disturb this check.
        EXPECT_EQ(HostLinks().find(pair.runName()), std::string::npos) << HostLinks();
    }

    static void Report(const std::string& what, double seconds) {
        char text[32];
        // Times are only reported, in the output and as a test property, which gtest puts in its
        // XML report. No limit is checked, so a slow machine does not fail here.
        snprintf(text, sizeof(text), "%.2f", seconds);
        std::cout << "[ timing   ] " << what << ": " << text << " s" << std::endl;
        ::testing::Test::RecordProperty(what, text);
    }

    // crm_resource through the node's wrapper tool; the output on failure.
    static void Tool(const RealEnginePair& pair, const RealEngineNode& node,
                     const std::string& tool, const std::vector<std::string>& args) {
        std::string out;
        // Only records a failure. The wait that follows the call in the test then decides whether
        // the cluster got there.
        EXPECT_EQ(pair.RunTool(node, tool, args, &out), 0) << tool << ": " << out;
    }

    static bool RunsOn(const CrmMonState& state, const std::string& resource,
                       const std::string& node) {
        const auto* r = state.Resource(resource);
        // The list has to be exactly this one node: a resource shown on both nodes or on none does
        // not count as running there.
        return r != nullptr && r->active && r->nodes == std::vector<std::string>{node};
    }

    // Set by StartPair and released in TearDown; null in a test that builds its pairs itself.
    std::unique_ptr<RealEnginePair> pair_;
    std::map<std::string, std::string> hostBefore_;
};

// One chain in which each step builds on the state the last one left: the nodes come up, the Dummy
// is created and moved until it is on node-a, node-a is killed and comes back, and the engines are
// stopped one by one. A step cannot be taken out or reordered without looking at those after it.
TEST_F(RealEngineTest, ResourceRunsMovesAndFailsOverWhenANodeDies) {
    RealEnginePair& pair = StartPair();
    ASSERT_TRUE(pair.started());
    // Each node is its own host with its own network.
    for (const RealEngineNode* node : {&pair.a(), &pair.b()}) {
        std::string out;
        ASSERT_EQ(pair.Exec(*node, {"hostname"}, &out), 0) << out;
        EXPECT_EQ(out, node->hostname() + "\n");
        // Pings the other node's address on the second ring, so the packets have to cross from one
        // network namespace to the other.
        EXPECT_EQ(pair.Exec(*node,
                            {"ping", "-c", "1", "-W", "5",
                             node == &pair.a() ? pair.b().RingAddress(1) : pair.a().RingAddress(1)},
                            &out),
                  0)
            << out;
        // Read back from disk, so that the state file and the harness's own object are shown to
        // agree on the pid and the home.
        const EngineInfo info =
            quelha_test::ParseEngineInfo(node->root().ReadFile("/.platform/engine.json"));
        ASSERT_TRUE(info.ok);
        EXPECT_EQ(info.pid1, node->pid1());
        EXPECT_EQ(info.home, node->root().dir() + "/.engine/home");
        // The OCF providers of the host are seen inside, read-only, below the node's own folder.
        EXPECT_EQ(
            pair.Exec(*node, {"test", "-x", "/usr/lib/ocf/resource.d/heartbeat/Dummy"}, nullptr),
            0);
        // The test command before showed that the folder is there; this write has to fail, as the
        // node must not be able to change the host's agents.
        EXPECT_NE(pair.Exec(*node, {"touch", "/usr/lib/ocf/resource.d/heartbeat/x"}, nullptr), 0);
        EXPECT_EQ(pair.Exec(*node, {"stat", "-c", "%a", "/dev/shm"}, &out), 0);
        // World-writable with the sticky bit: daemons of different users can all create files
        // there, but not remove each other's.
        EXPECT_EQ(out, "1777\n");
    }
    StartEngines(pair);
    // The seed CIB is the node's own, hacluster-owned, mode 600.
    struct stat st;
    ASSERT_EQ(stat(a().Path("/.engine/var/lib/pacemaker/cib/cib.xml").c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, getpwnam("hacluster")->pw_uid);

    auto start = std::chrono::steady_clock::now();
    Tool(pair, pair.a(), "crm",
         {"configure", "primitive", "d1", "ocf:heartbeat:Dummy", "op", "monitor", "interval=2s"});
    std::string where;
    std::string last;
    // The cluster picks the node, so the test takes no side: the callback stores the name only
    // from a state it accepts, with d1 active on exactly one node.
    ASSERT_TRUE(pair.WaitFor(
        pair.a(),
        [&where](const CrmMonState& s) {
            const auto* r = s.Resource("d1");
            if (r == nullptr || !r->active || r->nodes.size() != 1) {
                return false;
            }
            where = r->nodes[0];
            return true;
        },
        30, &last))
        << last;
    Report("crm configure of a Dummy to running", Seconds(start));
    // The wrapper recorded its call like the other fake tools.
    bool recorded = false;
    for (const auto& call : a().Calls()) {
        recorded = recorded ||
                   (call.size() > 2 && call[0] == "/var/packages/Pairvault/target/usr/bin/crm" &&
                    call[1] == "configure");
    }
    EXPECT_TRUE(recorded);

    // Moved to the other node, then to node-a if it is not there.
    for (const std::string& to : {where == "node-a" ? std::string("node-b") : std::string("node-a"),
                                  std::string("node-a")}) {
        start = std::chrono::steady_clock::now();
        Tool(pair, pair.a(), "crm_resource", {"--move", "-r", "d1", "-N", to});
        // The move is ordered on node-a and watched from node-b, which shows that both see the
        // same cluster state.
        ASSERT_TRUE(pair.WaitFor(
            pair.b(), [&to](const CrmMonState& s) { return RunsOn(s, "d1", to); }, 30, &last))
            << last;
        Report("crm_resource --move to " + to, Seconds(start));
        // With d1 first on node-a, the targets are node-b and then node-a. With d1 first on
        // node-b, both targets are node-a, and this leaves before the second, needless move.
        // Either way d1 ends on node-a, the node that is killed next; otherwise there would be
        // nothing to fail over.
        if (to == "node-a" && where == "node-b") {
            break;
        }
        where = to;
    }

    // Node A dies whole: B sees it offline and runs the Dummy.
    start = std::chrono::steady_clock::now();
    std::string why;
    ASSERT_TRUE(pair.KillNode(pair.a(), &why)) << why;
    // Asked of node-b, as node-a can no longer answer. Waiting for the loss first keeps a stale
    // view from before the kill out of the next check.
    ASSERT_TRUE(pair.WaitFor(
        pair.b(),
        [](const CrmMonState& s) {
            const auto* n = s.Node("node-a");
            return n != nullptr && !n->online;
        },
        30, &last))
        << last;
    Report("node-a killed to its loss seen on node-b", Seconds(start));
    ASSERT_TRUE(pair.WaitFor(
        pair.b(), [](const CrmMonState& s) { return RunsOn(s, "d1", "node-b"); }, 30, &last))
        << last;
    // Counted from the kill like the report before it, so this time includes the time to notice
    // the loss.
    Report("node-a killed to the Dummy running on node-b", Seconds(start));
    // A node without a running pid 1 gives -1, which is distinct from an exit code of the command.
    EXPECT_EQ(pair.Exec(pair.a(), {"true"}, nullptr), -1);
    // The veth pairs went with node-a's network.
    for (int ring = 0; ring < pair.rings(); ++ring) {
        std::string out;
        // Deleting a network namespace deletes the veth ends in it, and a veth end takes its peer
        // along, so node-b has lost its links as well.
        EXPECT_NE(pair.Exec(pair.b(), {"ip", "link", "show", pair.b().RingLink(ring)}, &out), 0)
            << out;
    }

    // node-a back, as its boot brings it: new namespaces over its root, whatever node root the
    // caller has current, its memory folders empty and what is on disk kept, the ring links made
    // again; its engine started on its own files rejoins node-b.
    const pid_t deadPid1 = pair.a().pid1();
    // Lies in one of the folders the restart has to empty; its absence is checked after the
    // restart.
    a().WriteFile("/.engine/run/left.pid", "1\n");
    // Kept for comparison: the cluster's configuration is on disk and has to come through the
    // restart byte for byte.
    const std::string cib = a().ReadFile("/.engine/var/lib/pacemaker/cib/cib.xml");
    // Points at the wrong node on purpose. If the restart took its root from the environment,
    // node-a would come up on node-b's files.
    ASSERT_EQ(0, setenv("QUELHA_ROOT", b().dir().c_str(), 1));
    start = std::chrono::steady_clock::now();
    ASSERT_TRUE(pair.RestartNode(pair.a(), &why)) << why;
    Report("node-a restarted (namespaces, pid 1, veths)", Seconds(start));
    unsetenv("QUELHA_ROOT");
    // Restarting is for dead nodes only; on a running one it has to refuse, as the pid checks
    // below rely on the node that the first call made.
    EXPECT_FALSE(pair.RestartNode(pair.a(), &why)) << "a running node restarted";
    EXPECT_NE(deadPid1, pair.a().pid1());
    EXPECT_EQ(quelha_test::ParseEngineInfo(a().ReadFile("/.platform/engine.json")).pid1,
              pair.a().pid1());
    const std::string environ1 = ReadProcFile(pair.a().pid1(), "environ");
    // Text that could not be read would contain no QUELHA_ROOT either, so the next check means
    // something only once this one has passed.
    EXPECT_FALSE(environ1.empty());
    EXPECT_EQ(std::string::npos, environ1.find("QUELHA_ROOT=")) << "the node's pid 1 has a root";
    EXPECT_FALSE(a().Exists("/.engine/run/left.pid"));
    EXPECT_EQ(cib, a().ReadFile("/.engine/var/lib/pacemaker/cib/cib.xml"));
    for (int ring = 0; ring < pair.rings(); ++ring) {
        std::string out;
        // One ping for each ring, since the links of all rings went with the dead node and each
        // has to be made anew.
        EXPECT_EQ(
            pair.Exec(pair.a(), {"ping", "-c", "1", "-W", "5", pair.b().RingAddress(ring)}, &out),
            0)
            << out;
    }
    start = std::chrono::steady_clock::now();
    // Uses the files already in node-a's root and no new key: node-b has been running on the old
    // key all along and would not accept another.
    ASSERT_TRUE(pair.StartEngine(pair.a(), a().ReadFile("/.engine/etc/corosync/corosync.conf"),
                                 a().ReadFile("/.engine/etc/corosync/authkey"), &why))
        << why;
    ASSERT_TRUE(pair.WaitOnline(60, &why)) << why;
    Report("node-a's engine started to both nodes online", Seconds(start));
    // Either node is right for d1 after the rejoin. What must not happen is that it stays on both
    // or on none, hence the size of 1.
    ASSERT_TRUE(pair.WaitFor(
        pair.a(),
        [](const CrmMonState& s) {
            const auto* r = s.Resource("d1");
            return r != nullptr && r->active && r->nodes.size() == 1;
        },
        30, &last))
        << last;
    ASSERT_TRUE(pair.StopEngine(pair.a(), &why)) << why;

    // node-b's engine stopped alone leaves its pid 1.
    start = std::chrono::steady_clock::now();
    ASSERT_TRUE(pair.StopEngine(pair.b(), &why)) << why;
    Report("engine of node-b stopped", Seconds(start));
    // Stopping the engine has to end its daemons and whatever they started, but not the node: pid
    // 1 alone is left in the namespace.
    EXPECT_EQ(quelha_test::ProcessesInNamespace(quelha_test::PidNamespaceOf(pair.b().pid1())),
              std::vector<pid_t>{pair.b().pid1()});
    // Without a running cluster crm_mon has no complete result to print, so the reader reports not
    // ok.
    EXPECT_FALSE(pair.CrmMon(pair.b()).ok);

    start = std::chrono::steady_clock::now();
    EXPECT_TRUE(pair.Stop(&why)) << why;
    Report("clean-up", Seconds(start));
}

// The library's own corosync.conf and authkey of each node, in Corosync 3's form, run the pair:
// node-a's converted by the test, node-b's by the real-engine rc.ha's start.
TEST_F(RealEngineTest, EngineRunsOnTheLibrarysCorosyncFilesConverted) {
    RealEnginePair& pair = StartPair();
    ASSERT_TRUE(pair.started());
    // Built once and used for both conversions, so the two files agree on names, node ids and ring
    // addresses.
    quelha_test::Corosync3Nodes nodes;
    for (const RealEngineNode* node : {&pair.a(), &pair.b()}) {
        nodes.nodes.push_back({node->hostname(),
                               node == &pair.a() ? 1u : 2u,
                               {node->RingAddress(0), node->RingAddress(1)}});
    }
    // The same for both nodes, since the keys generated from it have to match for the pair to form
    // one cluster.
    const unsigned seed = 2718281828u;
    for (const RealEngineNode* node : {&pair.a(), &pair.b()}) {
        const NodeRoot& root = node->root();
        // The generators below are given no folder, and their files are read back from this root,
        // so it has to be the active one before they run.
        root.Activate();
        const std::string dir = "/usr/quel/etc/packages/Pairvault/corosync";
        root.MakeDir(dir);
        // Together with the network file this describes the node's rings as interfaces: ring 0 is
        // eth0, the drbd_if, and ring 1 is eth1, the ha_if_main.
        root.WriteFile(
            "/usr/quel/etc/packages/Pairvault/ha.conf",
            "ha_if_main=eth1\ndrbd_if=eth0\nlocal_drbd_ip=" + node->RingAddress(0) + "\n", 0600);
        root.WriteFile("/.platform/network.json",
                       R"({"interfaces": {"eth0": {"ip": ")" + node->RingAddress(0) +
                           R"("}, "eth1": {"ip": ")" + node->RingAddress(1) +
                           R"(", "mask": "255.255.255.0"}}})");
        // 16 bytes hold the longest dotted IPv4 address, 15 characters, with its end byte.
        char group0[16];
        char group1[16];
        ASSERT_EQ(
            CrsyncConfIPGen(seed, node->RingAddress(1).c_str(), group0, group1, sizeof(group0)), 1);
        // Takes the two group addresses that the call before filled in, so the order of the calls
        // is fixed.
        ASSERT_EQ(CrsyncConfGen(group0, group1), 1);
        ASSERT_EQ(CrsyncKeyGen(seed), 1);
        std::vector<std::string> dropped;
        // Needed for node-b too, although rc.ha converts its file again: it is what the installed
        // file is compared with below.
        const std::string converted =
            quelha_test::ConvertToCorosync3(root.ReadFile(dir + "/corosync.conf"), nodes, &dropped);
        ASSERT_FALSE(converted.empty()) << (dropped.empty() ? "" : dropped[0]);
        std::string why;
        // Node-a gets the converted text directly and skips the rest of the loop; node-b goes
        // through rc.ha, so the cluster forms only if both ways give files that fit together.
        if (node == &pair.a()) {
            ASSERT_TRUE(pair.StartEngine(*node, converted, root.ReadFile(dir + "/authkey"), &why))
                << why;
            continue;
        }
        quelha_test::InstallRealEngineRcHa(root);
        std::string out;
        ASSERT_EQ(quelha_test::RunCapture({root.Path(quelha_test::kRcHa), "start"},
                                          {"QUELHA_ROOT=" + root.dir()}, &out),
                  0)
            << out;
        EXPECT_EQ(root.ReadFile("/.engine/etc/corosync/corosync.conf"), converted);
        EXPECT_EQ(root.ReadFile("/.engine/etc/corosync/authkey"), root.ReadFile(dir + "/authkey"));
    }
    // The loop left node-b's root active; the rest of the test works from node-a again.
    a().Activate();
    const auto start = std::chrono::steady_clock::now();
    std::string why;
    ASSERT_TRUE(pair.WaitOnline(60, &why)) << why;
    Report("engines on the library's converted files to both online", Seconds(start));
    // Both links carry the membership.
    std::string out;
    // The status names each link by its id, so both rings are shown to be known to the engine and
    // not only the one in use.
    EXPECT_EQ(pair.RunTool(pair.a(), "corosync-cfgtool", {"-s"}, &out), 0) << out;
    EXPECT_NE(out.find("LINK ID 0"), std::string::npos) << out;
    EXPECT_NE(out.find("LINK ID 1"), std::string::npos) << out;
}

TEST_F(RealEngineTest, RcHaStartsAndStopsTheEngineAndLinksSplitAndHeal) {
    RealEnginePair& pair = StartPair();
    ASSERT_TRUE(pair.started());
    const std::string key = quelha_test::RandomAuthkey();
    for (const RealEngineNode* node : {&pair.a(), &pair.b()}) {
        std::string why;
        // Only puts the files in place. Starting is left to rc.ha, which is what this test is
        // about.
        ASSERT_TRUE(pair.InstallEngineConf(*node, pair.KnetConf(), key, &why)) << why;
        quelha_test::InstallRealEngineRcHa(node->root());
    }
    const std::string ctl = quelha_test::RealEngineProgramDir() + "/quelha-engine-ctl";
    // Hands back the output with the exit code, so that a failed check can print what the script
    // said.
    auto rcHa = [](const NodeRoot& root, const std::string& action) {
        std::string out;
        int rc = quelha_test::RunCapture({root.Path(quelha_test::kRcHa), action},
                                         {"QUELHA_ROOT=" + root.dir()}, &out);
        return std::make_pair(rc, out);
    };
    auto start = std::chrono::steady_clock::now();
    for (const NodeRoot* root : {&a(), &b()}) {
        const auto result = rcHa(*root, "start");
        // On the first round the other node's engine is still down, so start has to succeed
        // without waiting for the peer.
        ASSERT_EQ(result.first, 0) << result.second;
        EXPECT_EQ(quelha_test::RunCapture({ctl, "status", root->dir()}, {}, nullptr), 0);
        // Looks at the last recorded call only, so it has to come before anything else that the
        // node records.
        EXPECT_EQ(root->Calls().back(), (std::vector<std::string>{quelha_test::kRcHa, "start"}));
    }
    std::string why;
    ASSERT_TRUE(pair.WaitOnline(60, &why)) << why;
    Report("rc.ha start on both nodes to both online", Seconds(start));
    // A second start finds the engine running and fails.
    EXPECT_NE(rcHa(a(), "start").first, 0);
    // Actions other than start and stop do nothing; a status file still makes one fail.
    EXPECT_EQ(rcHa(a(), "start-allservices").first, 0);
    quelha_test::SetRcHaStatus(a(), "stop", 1);
    // The engine has to survive this failing stop, as the link checks below need both nodes in the
    // cluster.
    EXPECT_EQ(rcHa(a(), "stop").first, 1);
    // Left in place, it would make the real stop at the end of the test fail too.
    a().Remove("/.platform/rc.ha/stop.status");

    // One ring down: the other carries the membership; both down: a split; up again: healed.
    std::string last;
    ASSERT_TRUE(pair.SetLinkUp(0, false, &why)) << why;
    std::string out;
    EXPECT_EQ(pair.Exec(pair.a(), {"ip", "-o", "link", "show", pair.a().RingLink(0)}, &out), 0);
    EXPECT_NE(out.find("state DOWN"), std::string::npos) << out;
    ASSERT_TRUE(pair.SetLinkUp(1, false, &why)) << why;
    start = std::chrono::steady_clock::now();
    // In a split each side still runs and sees the other one offline, so both have to be asked;
    // one node's view could not tell a split from a dead peer.
    for (const RealEngineNode* viewer : {&pair.a(), &pair.b()}) {
        const std::string other = viewer == &pair.a() ? "node-b" : "node-a";
        ASSERT_TRUE(pair.WaitFor(
            *viewer,
            [&other](const CrmMonState& s) {
                const auto* n = s.Node(other);
                return n != nullptr && !n->online;
            },
            30, &last))
            << last;
    }
    Report("both links down to the split seen on both nodes", Seconds(start));
    start = std::chrono::steady_clock::now();
    ASSERT_TRUE(pair.SetLinkUp(0, true, &why)) << why;
    ASSERT_TRUE(pair.SetLinkUp(1, true, &why)) << why;
    // Both engines have been running throughout, so they have to find each other again without a
    // restart.
    ASSERT_TRUE(pair.WaitOnline(60, &why)) << why;
    Report("links up to both online again", Seconds(start));

    start = std::chrono::steady_clock::now();
    for (const NodeRoot* root : {&a(), &b()}) {
        const auto result = rcHa(*root, "stop");
        // EXPECT, so that a failure on the first node does not keep the second from being stopped.
        EXPECT_EQ(result.first, 0) << result.second;
        // The control program answers 0 for a running engine, as checked after the start, and 3
        // for a stopped one.
        EXPECT_EQ(quelha_test::RunCapture({ctl, "status", root->dir()}, {}, nullptr), 3);
    }
    Report("rc.ha stop on both nodes", Seconds(start));
    // Only the pid 1s are left in the nodes.
    for (const RealEngineNode* node : {&pair.a(), &pair.b()}) {
        EXPECT_EQ(quelha_test::ProcessesInNamespace(quelha_test::PidNamespaceOf(node->pid1())),
                  std::vector<pid_t>{node->pid1()});
    }
    EXPECT_FALSE(pair.CrmMon(pair.a()).ok);
}

TEST_F(RealEngineTest, StartClearsWhatAKilledRunLeft) {
    // Makes this process the new parent of whatever the killed child leaves behind, so that it can
    // wait for those processes further down.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const std::string online = a().Path("/.platform/child-online");
    // Output still in the buffers would be copied by the fork and could be printed by both
    // processes.
    fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A harness process that makes its pair, starts the engine and is killed.
        RealEnginePair pair(a(), b());
        std::string why;
        const std::string key = quelha_test::RandomAuthkey();
        if (!pair.Start(&why) || !pair.StartEngine(pair.a(), pair.KnetConf(), key, &why) ||
            !pair.StartEngine(pair.b(), pair.KnetConf(), key, &why) || !pair.WaitOnline(60, &why)) {
            fprintf(stderr, "child: %s\n", why.c_str());
            // _exit skips the exit handlers and static destructors that the child inherited from
            // the test program, which only the parent may run.
            _exit(1);
        }
        // The signal to the parent, which shares the folder. It is written only after both nodes
        // are online, and its existence alone counts.
        std::ofstream(online.c_str()) << "online\n";
        // Never leaves this block, so the pair's destructor does not run and the kill finds
        // everything still up.
        for (;;) {
            pause();
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    int status = 0;
    while (access(online.c_str(), F_OK) != 0) {
        // With WNOHANG the call gives 0 while the child runs and its pid once it has ended, so a
        // child that gave up is noticed at once and not at the deadline.
        ASSERT_NE(waitpid(child, &status, WNOHANG), child) << "the child ended before online";
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the child's pair did not come up";
        quelha_test::PollPause(50);
    }
    // Everything needed to recognise the old nodes is gathered while they run, since the clearing
    // takes their state files and /proc entries away.
    std::vector<EngineInfo> old;
    std::vector<pid_t> oldUnshare;
    std::vector<std::string> oldNamespaces;
    std::vector<int> oldNamespaceFds;
    for (const NodeRoot* root : {&a(), &b()}) {
        old.push_back(quelha_test::ReadEngineInfo(root->dir()));
        ASSERT_TRUE(old.back().ok);
        // The process that holds the node's pid 1 as its child; it is waited for after the
        // clearing.
        oldUnshare.push_back(quelha_test::ReadProcInfo(old.back().pid1).ppid);
        oldNamespaces.push_back(quelha_test::PidNamespaceOf(old.back().pid1));
        // Held open, so that the number stays the node's after its processes are gone.
        oldNamespaceFds.push_back(
            open(("/proc/" + std::to_string(old.back().pid1) + "/ns/pid").c_str(),
                 O_RDONLY | O_CLOEXEC));
        ASSERT_GE(oldNamespaceFds.back(), 0);
    }
    // SIGKILL cannot be caught, so the child gets no chance to clean up.
    ASSERT_EQ(kill(child, SIGKILL), 0);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // What it left runs on: the nodes with their engines.
    for (const EngineInfo& info : old) {
        EXPECT_TRUE(quelha_test::ProcessRuns(info.pid1, 0));
        EXPECT_GE(quelha_test::ProcessesInNamespace(quelha_test::PidNamespaceOf(info.pid1)).size(),
                  3u);
    }

    // The killed run's nodes are ended whatever roots the next run uses; a run that goes on is
    // left alone by another's clearing.
    // (A run going on beside this one may have cleared them first.)
    std::string report;
    // The return value says how many were cleared. Zero is accepted, but the checks below still
    // demand that the nodes are gone.
    if (RealEnginePair::ClearLeftovers({}, &report) > 0) {
        EXPECT_NE(report.find("(its run died)"), std::string::npos) << report;
    }
    for (pid_t pid : oldUnshare) {
        // These became children of this process when their parent died. The wait blocks until each
        // has ended, so the process checks after it do not race with the clearing.
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
    }
    for (size_t i = 0; i < old.size(); ++i) {
        EXPECT_FALSE(quelha_test::ProcessRuns(old[i].pid1, 0));
        EXPECT_EQ(quelha_test::ProcessesInNamespace(oldNamespaces[i]), std::vector<pid_t>());
        // Closed only after the namespace was searched, because the number could be given to a new
        // namespace once nothing holds the old one.
        close(oldNamespaceFds[i]);
    }
    NodeRoot c("c");
    NodeRoot d("d");
    {
        RealEnginePair other(c, d, 1);
        std::string why;
        ASSERT_TRUE(other.Start(&why)) << why;
        // The owner of this pair is the test itself and alive, so the clearing has to pass it by;
        // both pid 1s are checked right after.
        RealEnginePair::ClearLeftovers({}, nullptr);
        EXPECT_TRUE(quelha_test::ProcessRuns(other.a().pid1(), 0));
        EXPECT_TRUE(quelha_test::ProcessRuns(other.b().pid1(), 0));
        EXPECT_TRUE(other.Stop(&why)) << why;
    }
    EXPECT_EQ(ProcessesNaming(c.dir()), std::vector<std::string>());

    // The same roots again, after the killed run: the engine comes up on them.
    RealEnginePair& pair = StartPair();
    ASSERT_TRUE(pair.started());
    StartEngines(pair);
}

// A killed run on this pair's own roots is cleared by the next Start on them.
TEST_F(RealEngineTest, StartOnTheSameRootsEndsTheirNodes) {
    std::string why;
    pid_t oldPid1 = 0;
    pid_t oldUnshare = 0;
    {
        // Set here as well, because the test may be run without the one before it.
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        const std::string up = a().Path("/.platform/child-up");
        fflush(nullptr);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            RealEnginePair pair(a(), b(), 1);
            if (!pair.Start(&why)) {
                _exit(1);
            }
            // Written once the nodes are up. No engine is started here, as only the nodes
            // themselves matter.
            std::ofstream(up.c_str()) << "up\n";
            for (;;) {
                pause();
            }
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        int status = 0;
        while (access(up.c_str(), F_OK) != 0) {
            // Ends the wait early if the child has already given up.
            ASSERT_NE(waitpid(child, &status, WNOHANG), child);
            ASSERT_LT(std::chrono::steady_clock::now(), deadline);
            quelha_test::PollPause(20);
        }
        // Has to be read before the second pair starts, which writes its own pid into the same
        // state file.
        oldPid1 = quelha_test::ReadEngineInfo(a().dir()).pid1;
        oldUnshare = quelha_test::ReadProcInfo(oldPid1).ppid;
        // The owner stays alive here: only the roots name the node as this pair's.
        ASSERT_EQ(kill(child, SIGSTOP), 0);
        RealEnginePair again(a(), b(), 1);
        ASSERT_TRUE(again.Start(&why)) << why;
        // Two nodes on one root would share its files, so Start has to end the old one before it
        // brings up its own.
        EXPECT_FALSE(quelha_test::ProcessRuns(oldPid1, 0));
        EXPECT_NE(again.a().pid1(), oldPid1);
        // The new pair is stopped while the old owner still exists, so the child's end plays no
        // part in the result. SIGKILL then works on the stopped child too.
        EXPECT_TRUE(again.Stop(&why)) << why;
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        // The child's unshare for node-b ended with its pid 1 too.
        while (waitpid(-1, &status, WNOHANG) > 0) {
        }
    }
    EXPECT_GT(oldUnshare, 0);
}

}  // namespace
