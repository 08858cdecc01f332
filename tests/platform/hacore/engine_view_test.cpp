// The readers of the HA core stand-in's engine mode: engine.json, crm_mon's XML and the
// constraints section that cibadmin prints. The crm_mon documents of tests/golden/hacore/ are
// real outputs of Debian's crm_mon (Pacemaker 2.1) for CIB files whose states crm_simulate made
// from the configuration beside them (tests/golden/hacore/README.md); broken and hostile texts
// must be refused without a throw.
#include <stdio.h>

#include <set>
#include <string>
#include <vector>

#include "golden_support.h"
#include "hacore/engine_internal.h"
#include "node_root.h"

namespace {

using hacore::engine::ClusterView;
using Nodes = std::set<std::string>;

// The name is relative to the hacore folder of the golden files, so callers pass the bare file
// name.
std::string Golden(const std::string& name) {
    return quelha_test::ReadGolden("hacore/" + name);
}

// A refused document is recorded with EXPECT because the ASSERT macros cannot be used in a
// function that returns a value. The view comes back even then, so callers must check its nodes
// with an ASSERT before they reach into it with at().
ClusterView Parsed(const std::string& golden) {
    ClusterView view;
    EXPECT_TRUE(hacore::engine::ParseCrmMon(Golden(golden), view)) << golden;
    return view;
}

// An id the view does not know and an id that runs nowhere both give the empty set, so the tables
// below write {} for either. A test that must tell them apart has to look at view.running itself.
Nodes RunningAt(const ClusterView& view, const std::string& id) {
    const auto it = view.running.find(id);
    return it == view.running.end() ? Nodes() : it->second;
}

// ---- engine.json
// ---------------------------------------------------------------------------------

TEST(EngineInfo, ValidDocumentsGiveThePidAndHome) {
    hacore::engine::Info info;
    // The unknown key "extra" must not make the document fail, nor must its one level of nesting.
    ASSERT_TRUE(hacore::engine::ParseInfo(
        R"({"pid1": 4242, "home": "/tmp/quelha-x/.engine/home", "extra": [1]})", info));
    EXPECT_EQ(info.pid1, 4242);
    EXPECT_EQ(info.home, "/tmp/quelha-x/.engine/home");
    // 7.0 is a whole number and so a valid pid, while 1.5 is refused in the next test. Parsing
    // into the same info also shows that a second success replaces the 4242 and the longer home.
    ASSERT_TRUE(hacore::engine::ParseInfo(R"({"pid1": 7.0, "home": "/h"})", info));
    EXPECT_EQ(info.pid1, 7);
}

TEST(EngineInfo, BrokenDocumentsAreRefused) {
    const char* const cases[] = {
        "",
        "[]",
        "{}",
        R"({"pid1": 1})",
        R"({"home": "/h"})",
        R"({"pid1": 0, "home": "/h"})",
        R"({"pid1": -5, "home": "/h"})",
        R"({"pid1": 4294967296, "home": "/h"})",
        R"({"pid1": 1.5, "home": "/h"})",
        R"({"pid1": true, "home": "/h"})",
        R"({"pid1": "12", "home": "/h"})",
        R"({"pid1": 12, "home": ""})",
        R"({"pid1": 12, "home": "relative/home"})",
        R"({"pid1": 12, "home": 5})",
        R"({"pid1": 12, "home": "/a\u0000b"})",
        R"({"pid1": 12, "home": "/h"} trailing)",
        R"({"pid1": 12, "pid1": 13, "home": "/h"})",
        R"({"pid1": 12, "home": "/h", "deep": [[[[[[[[[[1]]]]]]]]]]})",
    };
    for (const char* text : cases) {
        hacore::engine::Info info;
        // No case holds 99, so finding it afterwards proves that a refused document leaves the
        // caller's info as it was.
        info.pid1 = 99;
        EXPECT_FALSE(hacore::engine::ParseInfo(text, info)) << text;
        EXPECT_EQ(info.pid1, 99) << text;
    }
    hacore::engine::Info info;
    // The home is "/" and 4096 letters, 4097 characters in all, and is refused for its length
    // alone: the rest of the document is valid.
    EXPECT_FALSE(hacore::engine::ParseInfo(
        R"({"pid1": 1, "home": "/)" + std::string(4096, 'h') + "\"}", info));
}

// ---- crm_mon
// --------------------------------------------------------------------------------------

TEST(EngineCrmMon, BothOnlineWithTheChainOnA) {
    const ClusterView view = Parsed("crm_mon_both_online.xml");
    // Ends the test here when the number of nodes is wrong, since at() below throws for a name
    // that is missing.
    ASSERT_EQ(view.nodes.size(), 2u);
    EXPECT_TRUE(view.nodes.at("node-a").online);
    EXPECT_TRUE(view.nodes.at("node-b").online);
    EXPECT_FALSE(view.nodes.at("node-a").standby);
    EXPECT_FALSE(view.nodes.at("node-b").standby);
    EXPECT_TRUE(view.failedNodes.empty());
    EXPECT_TRUE(view.unmanaged.empty());

    // id, where it runs
    const std::vector<std::pair<std::string, Nodes>> table = {
        {"DUMMY_START", {"node-a"}},
        {"DUMMY_END", {"node-a"}},
        {"SERV", {"node-a"}},
        {"IP", {"node-a"}},
        {"DRBD", {"node-a"}},             // promotable: promoted on a only
        {"DRBD_", {"node-a", "node-b"}},  // its member: an instance on each node
        {"CONF_SYNC", {"node-a"}},
        {"CONF_SYNC_", {"node-a", "node-b"}},
        {"PING_SERVER", {"node-a", "node-b"}},  // a clone: an instance on each node
        {"PING_SERVER_", {"node-a", "node-b"}},
        {"LOGS", {"node-b"}},  // a group: where every member runs
        {"LOG_A", {"node-b"}},
        {"LOG_B", {"node-b"}},
        {"NO_SUCH", {}},
    };
    // NO_SUCH is in no golden file; its empty row shows that looking up an unknown id gives no
    // nodes rather than an error.
    for (const auto& row : table) {
        EXPECT_EQ(RunningAt(view, row.first), row.second) << row.first;
    }
}

TEST(EngineCrmMon, StatesOfTheEngine) {
    // Expected values for one golden file, in the order the rows fill them: the online flags of a
    // and b, their standby flags, where three resources run, the failed nodes and whether IP is
    // unmanaged.
    struct Case {
        const char* golden;
        bool aOnline, bOnline, aStandby, bStandby;
        Nodes dummyEnd, drbd, ping;
        Nodes failed;
        bool ipUnmanaged;
    };
    // Online and standby are separate facts: in the b_standby row node-b is both, and the ping
    // clone still has no instance there. In the failed_op_a row node-a is listed as failed while
    // DUMMY_END and DRBD keep running on it, so a failure must not remove a node from the running
    // sets.
    const Case cases[] = {
        {"crm_mon_all_stopped.xml", false, false, false, false, {}, {}, {}, {}, false},
        {"crm_mon_b_offline.xml",
         true,
         false,
         false,
         false,
         {"node-a"},
         {"node-a"},
         {"node-a"},
         {},
         false},
        {"crm_mon_b_standby.xml",
         true,
         true,
         false,
         true,
         {"node-a"},
         {"node-a"},
         {"node-a"},
         {},
         false},
        {"crm_mon_chain_on_b.xml",
         true,
         true,
         false,
         false,
         {"node-b"},
         {"node-b"},
         {"node-a", "node-b"},
         {},
         false},
        {"crm_mon_failed_op_a.xml",
         true,
         true,
         false,
         false,
         {"node-a"},
         {"node-a"},
         {"node-a", "node-b"},
         {"node-a"},
         false},
        {"crm_mon_ip_unmanaged.xml",
         true,
         true,
         false,
         false,
         {"node-a"},
         {"node-a"},
         {"node-a", "node-b"},
         {},
         true},
    };
    for (const Case& c : cases) {
        const ClusterView view = Parsed(c.golden);
        // An offline node must still be listed: with everything stopped both nodes are offline,
        // yet both have an entry. The ASSERT also guards the at() calls that follow.
        ASSERT_EQ(view.nodes.count("node-a"), 1u) << c.golden;
        ASSERT_EQ(view.nodes.count("node-b"), 1u) << c.golden;
        EXPECT_EQ(view.nodes.at("node-a").online, c.aOnline) << c.golden;
        EXPECT_EQ(view.nodes.at("node-b").online, c.bOnline) << c.golden;
        EXPECT_EQ(view.nodes.at("node-a").standby, c.aStandby) << c.golden;
        EXPECT_EQ(view.nodes.at("node-b").standby, c.bStandby) << c.golden;
        EXPECT_EQ(RunningAt(view, "DUMMY_END"), c.dummyEnd) << c.golden;
        EXPECT_EQ(RunningAt(view, "DRBD"), c.drbd) << c.golden;
        EXPECT_EQ(RunningAt(view, "PING_SERVER"), c.ping) << c.golden;
        EXPECT_EQ(view.failedNodes, c.failed) << c.golden;
        // The unmanaged set is keyed by resource id; comparing the count with 1 turns it into the
        // flag of the row.
        EXPECT_EQ(view.unmanaged.count("IP") == 1, c.ipUnmanaged) << c.golden;
    }
}

// Output of a crm_mon that reached no cluster must count as a failed read, not as a cluster
// without nodes. The entry put in beforehand must survive, so a caller's earlier view is not lost.
TEST(EngineCrmMon, NotConnectedIsNoView) {
    ClusterView view;
    view.nodes["kept"] = hacore::engine::NodeView();
    EXPECT_FALSE(hacore::engine::ParseCrmMon(Golden("crm_mon_not_connected.xml"), view));
    EXPECT_EQ(view.nodes.count("kept"), 1u);
}

// Small documents of the same shape: roles, instance suffixes, standby after a failure.
std::string Result(const std::string& nodes, const std::string& resources,
                   const std::string& status = "<status code=\"0\" message=\"OK\"/>") {
    // The pieces go in unescaped, so callers pass finished XML. The status stands after the nodes
    // and resources: a reader that filled the caller's view while walking the document would
    // already have changed it on meeting a bad status.
    return "<?xml version=\"1.0\"?>\n<pacemaker-result api-version=\"2.25\">\n<nodes>" + nodes +
           "</nodes>\n<resources>" + resources + "</resources>\n" + status +
           "\n</pacemaker-result>\n";
}

TEST(EngineCrmMon, RolesAndNames) {
    // On node-a only standby_onfail is set, which must count as standby too. The last two elements
    // have an empty name and no name.
    const std::string nodes =
        "<node name=\"node-a\" online=\"true\" standby=\"false\" standby_onfail=\"true\"/>"
        "<node name=\"node-b\" online=\"false\" standby=\"true\"/>"
        "<node name=\"\" online=\"true\"/><node online=\"true\"/>";
    const std::string resources =
        // the older role names
        "<clone id=\"MS\" multi_state=\"true\">"
        "<resource id=\"MS_\" role=\"Master\" active=\"true\"><node name=\"node-b\"/></resource>"
        "<resource id=\"MS_\" role=\"Slave\" active=\"true\"><node name=\"node-a\"/></resource>"
        "</clone>"
        // a unique clone's instances
        "<clone id=\"U\" multi_state=\"false\" unique=\"true\">"
        "<resource id=\"U_:0\" role=\"Started\" active=\"true\"><node name=\"node-a\"/></resource>"
        "<resource id=\"U_:1\" role=\"Stopped\" active=\"false\"/></clone>"
        // active but stopped, inactive but started: neither runs
        "<resource id=\"ODD1\" role=\"Stopped\" active=\"true\"><node name=\"node-a\"/></resource>"
        "<resource id=\"ODD2\" role=\"Started\" active=\"false\"><node name=\"node-a\"/></resource>"
        "<resource id=\"ODD3\" active=\"true\"><node name=\"node-a\"/></resource>"
        // a failed resource still runs (the failure is reported on its own)
        "<resource id=\"F\" role=\"Started\" active=\"true\" failed=\"true\"><node "
        "name=\"node-b\"/></resource>"
        // a group split by members: it runs nowhere
        "<group id=\"G\"><resource id=\"G1\" role=\"Started\" active=\"true\"><node "
        "name=\"node-a\"/></resource><resource id=\"G2\" role=\"Started\" active=\"true\"><node "
        "name=\"node-b\"/></resource></group>"
        // a promotable clone of groups
        "<clone id=\"PG\" multi_state=\"true\"><group id=\"PG_\"><resource id=\"PG1\" "
        "role=\"Promoted\" active=\"true\"><node name=\"node-a\"/></resource></group></clone>"
        "<bundle id=\"B\"><replica id=\"0\"><resource id=\"B_\" role=\"Started\" active=\"true\">"
        "<node name=\"node-a\"/></resource></replica></bundle>";
    ClusterView view;
    ASSERT_TRUE(hacore::engine::ParseCrmMon(Result(nodes, resources), view));
    // Four node elements went in; the two without a usable name are passed over and do not make
    // the document fail.
    ASSERT_EQ(view.nodes.size(), 2u);
    EXPECT_TRUE(view.nodes.at("node-a").standby);  // standby after a failure
    EXPECT_TRUE(view.nodes.at("node-a").online);
    EXPECT_TRUE(view.nodes.at("node-b").standby);
    EXPECT_FALSE(view.nodes.at("node-b").online);
    // A promotable clone's own id gives only the promoted place, its member's id every active one:
    // MS is {node-b} from the Master, MS_ adds node-a from the Slave. U_:0 is found both under its
    // full id and under U_, without the suffix. A group runs where all its members do, so G, with
    // G1 on a and G2 on b, is empty. What a bundle holds is left out, even the started B_.
    const std::vector<std::pair<std::string, Nodes>> table = {
        {"MS", {"node-b"}},
        {"MS_", {"node-a", "node-b"}},
        {"U", {"node-a"}},
        {"U_", {"node-a"}},
        {"U_:0", {"node-a"}},
        {"U_:1", {}},
        {"ODD1", {}},
        {"ODD2", {}},
        {"ODD3", {}},
        {"F", {"node-b"}},
        {"G", {}},
        {"G1", {"node-a"}},
        {"G2", {"node-b"}},
        {"PG", {"node-a"}},
        {"PG_", {"node-a"}},
        {"B", {}},
        {"B_", {}},
    };
    for (const auto& row : table) {
        EXPECT_EQ(RunningAt(view, row.first), row.second) << row.first;
    }
}

TEST(EngineCrmMon, BrokenAndHostileTextsAreRefused) {
    // This text must parse first: some cases below are cut or doubled from it, and their refusal
    // proves something only if the undamaged text is accepted.
    const std::string good = Result("<node name=\"node-a\" online=\"true\"/>", "");
    ClusterView check;
    ASSERT_TRUE(hacore::engine::ParseCrmMon(good, check));

    // Well-formed but nested deeper than the limit; quoted "/>" and ">" must not hide the
    // nesting from the depth check, nor comments and declarations between the tags.
    auto nested = [](int levels, const std::string& open) {
        // The status and the two outer elements are valid and each opened x is closed again, so
        // the depth is the only thing that can make these texts fail.
        std::string text = "<pacemaker-result><status code=\"0\"/><nodes>";
        for (int i = 0; i < levels; ++i) {
            // The ">" inside the comment and the processing instruction closes no tag; a depth
            // check that took it for one would lose count.
            text += open + "<!-- > --><?pi > ?>";
        }
        for (int i = 0; i < levels; ++i) {
            text += "</x>";
        }
        return text + "</nodes></pacemaker-result>";
    };
    ClusterView shallow;
    // 20 levels inside the two outer elements make 22, which is accepted, so the odd quoting is no
    // reason for refusal by itself. With 40 levels it is 42, and the same tags must be refused. A
    // scan that took the quoted "/>" for the end of an empty element would miss every level.
    ASSERT_TRUE(hacore::engine::ParseCrmMon(nested(20, "<x a=\"/>\" b='>'>"), shallow));
    const std::string deep = nested(40, "<x>");
    const std::string disguised = nested(40, "<x a=\"/>\" b='>'>");
    std::string wide = "<pacemaker-result><status code=\"0\"/><nodes>";
    // Stops just past the size limit. The text stays flat and well-formed, so only its length can
    // cause the refusal.
    while (wide.size() <= hacore::engine::kMaxToolOutput) {
        wide += "<node name=\"n\"/>";
    }
    wide += "</nodes></pacemaker-result>";
    const std::vector<std::string> cases = {
        "",
        "not xml at all",
        "<pacemaker-result>",
        good.substr(0, good.size() / 2),
        Result("<node name=\"node-a\"/>", "", "<status code=\"102\" message=\"Not connected\"/>"),
        Result("<node name=\"node-a\"/>", "", ""),                    // no status
        "<pacemaker-result><status code=\"0\"/></pacemaker-result>",  // no nodes
        "<other><status code=\"0\"/><nodes/></other>",
        good + good,  // two roots
        "<pacemaker-result><status code=\"0\"/><nodes><node name=\"a\"></nodes>"
        "</pacemaker-result>",
        "<pacemaker-result><status code=\"0/><nodes/></pacemaker-result>",  // open quote
        deep,
        disguised,
        wide,
    };
    // Failures print the index instead of the text, because the last case is longer than
    // kMaxToolOutput.
    for (size_t i = 0; i < cases.size(); ++i) {
        ClusterView view;
        view.nodes["kept"] = hacore::engine::NodeView();
        EXPECT_FALSE(hacore::engine::ParseCrmMon(cases[i], view)) << i;
        // Exactly one entry means that the old one stayed and nothing was added, such as node-a
        // from the document with status 102.
        EXPECT_EQ(view.nodes.size(), 1u) << i;
    }
}

TEST(EngineCrmMon, OverlongNamesArePassedOver) {
    // One character over the limit, the shortest name that must be dropped. Unlike the broken
    // texts above, such a name costs only its own entry and the rest of the document is still
    // read.
    const std::string longName(hacore::engine::kMaxNameLength + 1, 'n');
    ClusterView view;
    ASSERT_TRUE(hacore::engine::ParseCrmMon(
        Result("<node name=\"" + longName + "\" online=\"true\"/><node name=\"node-a\"/>",
               "<resource id=\"" + longName +
                   "\" role=\"Started\" active=\"true\"><node name=\"node-a\"/></resource>"
                   "<resource id=\"R\" role=\"Started\" active=\"true\"><node name=\"" +
                   longName + "\"/></resource>"),
        view));
    // node-a remains although it has neither an online nor a standby attribute.
    EXPECT_EQ(view.nodes.size(), 1u);
    // Asks the map directly, since RunningAt gives the empty set for a missing id as well as for a
    // stopped resource.
    EXPECT_EQ(view.running.count(longName), 0u);
    // R is active, but the only node it names is overlong, so no place is left for it.
    EXPECT_EQ(RunningAt(view, "R"), Nodes());
}

// ---- cibadmin --query --scope constraints
// ---------------------------------------------------------

TEST(EngineConstraints, LocationIdsOfTheSection) {
    // A successful read replaces the set instead of adding to it, so "stale" must be gone.
    std::set<std::string> ids = {"stale"};
    ASSERT_TRUE(hacore::engine::ParseLocationIds(Golden("cibadmin_constraints.xml"), ids));
    EXPECT_EQ(ids, std::set<std::string>({"LOGS_PREFER", "ha-constraint-SYNC_DONE-node-a"}));
    // An empty section is a valid answer, that there are no constraints, and must clear the two
    // ids found before.
    ASSERT_TRUE(hacore::engine::ParseLocationIds("<constraints/>", ids));
    EXPECT_TRUE(ids.empty());

    // No text at all, an unclosed element, another root, two roots, and a well-formed text nested
    // 34 elements deep.
    for (const char* text : {"", "<constraints>", "<resources/>", "<constraints/><constraints/>",
                             "<a><b><c><d><e><f><g><h><i><j><k><l><m><n><o><p><q><r><s><t><u><v>"
                             "<w><x><y><z><a><b><c><d><e><f><g><h></h></g></f></e></d></c></b>"
                             "</a></z></y></x></w></v></u></t></s></r></q></p></o></n></m></l>"
                             "</k></j></i></h></g></f></e></d></c></b></a>"}) {
        // As with the other readers, a refusal leaves the caller's set alone; otherwise it would
        // look like a section without constraints.
        std::set<std::string> kept = {"kept"};
        EXPECT_FALSE(hacore::engine::ParseLocationIds(text, kept)) << text;
        EXPECT_EQ(kept.size(), 1u) << text;
    }
}

TEST(EngineConstraints, IdsAndNodeNames) {
    // The id is made of a fixed prefix, the word for the type and the node name. Types run from 0
    // to 7; the neighbours -1 and 8 give an empty string, which callers must take as no id.
    EXPECT_EQ(hacore::engine::ConstraintId(0, "node-b"), "ha-constraint-SYNC_DONE-node-b");
    EXPECT_EQ(hacore::engine::ConstraintId(5, "node-b"), "ha-constraint-PING-node-b");
    EXPECT_EQ(hacore::engine::ConstraintId(7, "n"), "ha-constraint-VER_MISMATCH-n");
    EXPECT_EQ(hacore::engine::ConstraintId(-1, "n"), "");
    EXPECT_EQ(hacore::engine::ConstraintId(8, "n"), "");
    // A set keeps equal strings once, so the size of 8 shows that no two types share an id on the
    // same node.
    std::set<std::string> all;
    for (int type = 0; type < 8; ++type) {
        all.insert(hacore::engine::ConstraintId(type, "node-a"));
    }
    EXPECT_EQ(all.size(), 8u);

    // Letters of either case, digits, "-", "_" and "." are allowed, and a name may be one
    // character long or begin with a digit.
    for (const char* name : {"node-a", "a", "Node_1.lan", "0node"}) {
        EXPECT_TRUE(hacore::engine::ValidNodeName(name)) << name;
    }
    // Refused are the empty name, a leading "-" or ".", characters with a meaning in XML or in
    // paths, spaces, a trailing newline and a length of 256.
    for (const std::string& name :
         {std::string(), std::string("-node"), std::string(".x"), std::string("a b"),
          std::string("a\"b"), std::string("a<b"), std::string("a/b"), std::string("n\n"),
          std::string(256, 'a')}) {
        EXPECT_FALSE(hacore::engine::ValidNodeName(name)) << name;
    }
}

}  // namespace
