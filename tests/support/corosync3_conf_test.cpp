// Corosync 3's form of the library's corosync.conf (corosync3_conf.h): the library's own files of
// one and two rings converted, every value carried over or dropped with its reason, the golden
// text, malformed input refused, and the converted files checked by the real `corosync -t` inside
// namespaces of the test's own.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <quelha/corosync.h>

#include "corosync3_conf.h"
#include "golden_support.h"
#include "netns_support.h"
#include "node_root.h"
#include "two_node.h"

// Checks the converter from both ends. The fixture has the library's own generators write
// corosync.conf and the key into a node root, and the tests pass that text to ConvertToCorosync3
// and compare the result with expectations built separately here: a small reader (Values), a table
// of where each value goes (CarriedTo) and a golden text. Malformed files and node lists are made
// by changing one good input at a time. The last tests hand the converted text to the host's
// corosync in a forked child with its own namespaces, and the child's exit status, output and log
// decide.
extern char** environ;

namespace {

using quelha_test::ConvertToCorosync3;
using quelha_test::Corosync3Node;
using quelha_test::Corosync3Nodes;
using quelha_test::NodeRoot;

const char* const kDir = "/usr/quel/etc/packages/Pairvault/corosync";
const char* const kConf = "/usr/quel/etc/packages/Pairvault/corosync/corosync.conf";
const char* const kKey = "/usr/quel/etc/packages/Pairvault/corosync/authkey";
const char* const kHaConf = "/usr/quel/etc/packages/Pairvault/ha.conf";
const unsigned kSeed = 3141592653u;
// The pair's HA address, from which both nodes derive the multicast groups.
const char* const kHaAddress = "10.20.30.40";

// The pair: ring 0 on the heartbeat link, ring 1 on the HA interface.
const Corosync3Node kNodeA = {"node-a", 1, {"169.254.1.1", "10.20.30.40"}};
const Corosync3Node kNodeB = {"node-b", 2, {"169.254.1.2", "10.20.30.41"}};

Corosync3Nodes Pair(size_t rings) {
    Corosync3Nodes nodes;
    for (Corosync3Node node : {kNodeA, kNodeB}) {
        node.ringAddresses.resize(rings);
        nodes.nodes.push_back(node);
    }
    return nodes;
}

std::string Golden(const std::string& name) {
    return quelha_test::ReadGolden("corosync3/" + name);
}

// The values of a file of Corosync's syntax by path: top-level sections by their name, nested
// blocks with the ordinal of the block among its like ("totem.interface[1].mcastport",
// "nodelist.node[0].ring0_addr"), as corosync3_conf.h names the dropped keys. The test's own
// reader, kept apart from the converter's.
std::vector<std::pair<std::string, std::string>> Values(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> values;
    std::vector<std::string> open;
    // Counts the blocks seen so far under each full path, parent ordinals included, so numbering
    // starts again inside each parent block. The first "interface" in totem becomes
    // "totem.interface[0]" and the next one "totem.interface[1]", while a top-level section keeps
    // its bare name.
    std::map<std::string, int> ordinals;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        start = end + 1;
        // Only tabs count as indentation. An empty line is erased to nothing, matches none of the
        // branches below and is reported as a failure, so the reader also holds both texts to
        // having no blank lines.
        line.erase(0, line.find_first_not_of('\t'));
        const std::string prefix = open.empty() ? std::string() : open.back() + ".";
        if (line == "}") {
            open.pop_back();
        } else if (line.size() > 2 && line.compare(line.size() - 2, 2, " {") == 0) {
            const std::string name = prefix + line.substr(0, line.size() - 2);
            open.push_back(open.empty() ? name
                                        : name + "[" + std::to_string(ordinals[name]++) + "]");
        } else if (line.find(": ") != std::string::npos) {
            // Splits at the first ": ", so a value may itself contain one. A key with nothing
            // after its colon does not match and ends in the failure branch.
            const size_t colon = line.find(": ");
            values.emplace_back(prefix + line.substr(0, colon), line.substr(colon + 2));
        } else {
            ADD_FAILURE() << "not a line of Corosync's syntax: " << line;
        }
    }
    return values;
}

// Where the converted file holds a value of the library's file (localNode: the ordinal of the node
// whose file it is in the nodelist): its path there, or empty when the value is not carried over.
std::string CarriedTo(const std::string& path, size_t localNode) {
    // These paths are the same in both files. A key that the converter starts to carry over
    // unchanged has to be added here too, or the test will expect it among the dropped lines.
    static const char* const kSame[] = {"totem.version",
                                        "totem.token_retransmits_before_loss_const",
                                        "totem.consensus",
                                        "totem.token",
                                        "totem.join",
                                        "logging.fileline",
                                        "logging.function_name",
                                        "logging.to_stderr",
                                        "logging.debug",
                                        "logging.timestamp"};
    for (const char* same : kSame) {
        if (path == same) {
            return path;
        }
    }
    const std::string interface = "totem.interface[";
    if (path.compare(0, interface.size(), interface) != 0) {
        return std::string();
    }
    // For "totem.interface[1].mcastport" the prefix is 16 characters long and "]." is found at 17,
    // which gives the ring "1" and the key "mcastport" from position 19.
    const size_t close = path.find("].", interface.size());
    if (close == std::string::npos) {
        return std::string();
    }
    const std::string ring = path.substr(interface.size(), close - interface.size());
    const std::string key = path.substr(close + 2);
    if (key == "ringnumber") {
        return interface + ring + "].linknumber";
    }
    if (key == "mcastport") {
        return path;
    }
    // The address moves out of the totem section: for node B (localNode 1),
    // "totem.interface[1].bindnetaddr" is expected at "nodelist.node[1].ring1_addr". The number is
    // the block's ordinal, not its "ringnumber", so this holds only while the library writes its
    // interface blocks in ring order.
    if (key == "bindnetaddr") {
        return "nodelist.node[" + std::to_string(localNode) + "].ring" + ring + "_addr";
    }
    // The remaining interface keys, such as "mcastaddr" and "ttl", have no place in the new form.
    // The empty path makes the caller look for exactly one dropped line instead.
    return std::string();
}

std::string ValueAt(const std::vector<std::pair<std::string, std::string>>& values,
                    const std::string& path) {
    for (const auto& value : values) {
        if (value.first == path) {
            return value.second;
        }
    }
    return "<none>";
}

// Gives each test two node roots, node() from the base fixture and peer() added in SetUp, so that
// the files of A and B can be generated side by side without one overwriting the other.
class Corosync3ConfTest : public quelha_test::NodeRootTest {
  protected:
    void SetUp() override {
        NodeRootTest::SetUp();
        AddPeer();
    }

    // The library's corosync.conf of the node (A or B, of the given number of rings), written by
    // the library's own writer; its key into *key when asked for.
    std::string LibraryConf(NodeRoot& root, const Corosync3Node& node, size_t rings,
                            std::string* key = nullptr) {
        // The generators called below are given no root or path, so the node's root has to be made
        // the active one first. Their input, ha.conf and for two rings network.json, also has to
        // be in place before they run.
        root.Activate();
        root.MakeDir(kDir);
        const std::string& heartbeat = node.ringAddresses[0];
        // The number of rings follows from the interfaces named in ha.conf. With eth0 as both the
        // HA and the heartbeat interface there is one ring; with eth1 for HA there are two, and
        // network.json then supplies the address of eth1 that becomes ring 1's "bindnetaddr".
        if (rings == 1) {
            root.WriteFile(
                kHaConf, "ha_if_main=eth0\ndrbd_if=eth0\nlocal_drbd_ip=" + heartbeat + "\n", 0600);
        } else {
            root.WriteFile(
                kHaConf, "ha_if_main=eth1\ndrbd_if=eth0\nlocal_drbd_ip=" + heartbeat + "\n", 0600);
            root.WriteFile("/.platform/network.json", R"({"interfaces": {"eth0": {"ip": ")" +
                                                          heartbeat + R"("}, "eth1": {"ip": ")" +
                                                          node.ringAddresses[1] +
                                                          R"(", "mask": "255.255.255.0"}}})");
        }
        // Sixteen bytes hold the longest dotted IPv4 address, 15 characters, and its NUL. One size
        // is passed for both buffers, so they must stay equally large.
        char group0[16];
        char group1[16];
        // These checks are EXPECT and not ASSERT because a fatal gtest assertion can only be used
        // in a function returning void, and this one returns the text. After a failure here the
        // helper carries on and still returns what it reads.
        EXPECT_EQ(CrsyncConfIPGen(kSeed, kHaAddress, group0, group1, sizeof(group0)), 1);
        EXPECT_EQ(CrsyncConfGen(group0, group1), 1);
        if (key != nullptr) {
            EXPECT_EQ(CrsyncKeyGen(kSeed), 1);
            *key = root.ReadFile(kKey);
        }
        return root.ReadFile(kConf);
    }
};

// ---- The conversion ----------------------------------------------------------------------------

TEST_F(Corosync3ConfTest, EveryValueOfTheLibrarysFileIsCarriedOverOrDroppedWithItsReason) {
    struct Case {
        size_t rings;
        bool nodeB;
    };
    const Case cases[] = {{1, false}, {1, true}, {2, false}, {2, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rings) + " ring(s), node " + (c.nodeB ? "B" : "A"));
        const std::string library =
            LibraryConf(c.nodeB ? peer() : node(), c.nodeB ? kNodeB : kNodeA, c.rings);
        std::vector<std::string> dropped;
        const std::string converted = ConvertToCorosync3(library, Pair(c.rings), &dropped);
        ASSERT_FALSE(converted.empty()) << (dropped.empty() ? "" : dropped[0]);
        const auto in = Values(library);
        const auto out = Values(converted);
        // Keeps the loop below from passing on nothing: if the generator wrote next to nothing or
        // the reader missed most lines, there would be few values left to check.
        ASSERT_GT(in.size(), 20u);
        // Marks the dropped lines matched by some value of the input. Together with the count per
        // value this makes the match one to one: each value that is not carried over has a single
        // line, and no line is left that belongs to no value.
        std::vector<bool> droppedUsed(dropped.size(), false);
        for (const auto& value : in) {
            SCOPED_TRACE(value.first + ": " + value.second);
            const std::string to = CarriedTo(value.first, c.nodeB ? 1 : 0);
            // The start of a dropped line as the header defines it, "<path>: <value>: ". Comparing
            // the value as well as the path shows that the converter reports what the file really
            // held, and the text after this start must be longer than 10 characters to count as a
            // reason.
            const std::string head = value.first + ": " + value.second + ": ";
            size_t reasons = 0;
            for (size_t i = 0; i < dropped.size(); ++i) {
                if (dropped[i].compare(0, head.size(), head) == 0) {
                    ++reasons;
                    droppedUsed[i] = true;
                    EXPECT_GT(dropped[i].size(), head.size() + 10) << "a reason is given";
                }
            }
            if (to.empty()) {
                EXPECT_EQ(reasons, 1u) << "dropped once, with its reason";
            } else {
                EXPECT_EQ(reasons, 0u) << "carried over, not dropped";
                EXPECT_EQ(ValueAt(out, to), value.second) << to;
            }
        }
        for (size_t i = 0; i < dropped.size(); ++i) {
            EXPECT_TRUE(droppedUsed[i]) << "a dropped line of no value of the file: " << dropped[i];
        }
        // What the conversion adds for knet, the pair and the node's own log.
        std::map<std::string, std::string> added = {
            {"totem.transport", "knet"},
            {"totem.crypto_cipher", "aes256"},
            {"totem.crypto_hash", "sha256"},
            {"totem.interface[0].knet_transport", "udp"},
            {"nodelist.node[0].name", "node-a"},
            {"nodelist.node[0].nodeid", "1"},
            {"nodelist.node[0].ring0_addr", "169.254.1.1"},
            {"nodelist.node[1].name", "node-b"},
            {"nodelist.node[1].nodeid", "2"},
            {"nodelist.node[1].ring0_addr", "169.254.1.2"},
            {"quorum.provider", "corosync_votequorum"},
            {"quorum.two_node", "1"},
            {"logging.to_logfile", "yes"},
            {"logging.logfile", "/var/log/corosync/corosync.log"},
            {"logging.to_syslog", "no"},
        };
        // "link_mode" is expected only with two rings. With one ring its absence is checked too,
        // because the comparison of all paths below would show it as one too many.
        if (c.rings == 2) {
            added.insert({{"totem.link_mode", "passive"},
                          {"totem.interface[1].knet_transport", "udp"},
                          {"nodelist.node[0].ring1_addr", "10.20.30.40"},
                          {"nodelist.node[1].ring1_addr", "10.20.30.41"}});
        }
        for (const auto& value : added) {
            EXPECT_EQ(ValueAt(out, value.first), value.second) << value.first;
        }
        // Nothing else: every value of the converted file is carried over or added, once.
        std::vector<std::string> expected;
        for (const auto& value : in) {
            const std::string to = CarriedTo(value.first, c.nodeB ? 1 : 0);
            // This node's own "bindnetaddr" leads to a path that is also in the added map: for
            // node A, "nodelist.node[0].ring0_addr". Without this condition it would be expected
            // twice and the comparison would fail.
            if (!to.empty() && added.count(to) == 0) {
                expected.push_back(to);
            }
        }
        for (const auto& value : added) {
            expected.push_back(value.first);
        }
        std::vector<std::string> paths;
        for (const auto& value : out) {
            paths.push_back(value.first);
        }
        // Sorting makes the comparison independent of the order in the file, which the golden test
        // covers. Duplicates are kept on purpose, so a path written twice by the converter makes
        // the two lists differ.
        std::sort(expected.begin(), expected.end());
        std::sort(paths.begin(), paths.end());
        EXPECT_EQ(paths, expected);
    }
}

TEST_F(Corosync3ConfTest, TheLibrarysFileOfTwoRingsConvertsToTheGoldenText) {
    std::vector<std::string> dropped;
    // The text is compared whole, so the order of sections and keys and the indentation count
    // here, unlike in the test by paths. The dropped lines are compared as an ordered list as
    // well.
    EXPECT_EQ(ConvertToCorosync3(LibraryConf(node(), kNodeA, 2), Pair(2), &dropped),
              Golden("two-rings.conf"));
    const std::vector<std::string> reasons = {
        "compatibility: whitetank: Corosync 3 has no compatibility modes and ignores it",
        "totem.secauth: on: replaced by crypto_cipher: aes256 and crypto_hash: sha256, the "
        "authkey being knet's key",
        "totem.rrp_mode: active: ignored by Corosync 3: knet's link_mode takes its place "
        "(passive with two links)",
        "totem.threads: 0: ignored by Corosync 3",
        "totem.vsftype: none: ignored by Corosync 3, which has no virtual synchrony filter to "
        "choose",
        "totem.interface[0].mcastaddr: 239.154.30.40: knet has no multicast: the nodelist names "
        "each node's address on the link",
        "totem.interface[0].ttl: 1: for udp only: knet sends no multicast",
        "totem.interface[1].mcastaddr: 239.155.30.40: knet has no multicast: the nodelist names "
        "each node's address on the link",
        "totem.interface[1].ttl: 1: for udp only: knet sends no multicast",
        "logging.to_logfile: no: the node logs to its own file: to_logfile: yes",
        "logging.to_syslog: yes: a node in namespaces has no syslog of its own and the host's "
        "would take its lines: to_syslog: no",
        "logging.syslog_priority: warning: no syslog in the node",
        "logging.logfile: /var/log/cluster/corosync.log: the node's log file is "
        "/var/log/corosync/corosync.log",
        "logging.logger_subsys[0].subsys: AMF: Corosync 3 has no AMF subsystem",
        "logging.logger_subsys[0].debug: off: Corosync 3 has no AMF subsystem",
        "amf.mode: disabled: Corosync 3 has no AMF",
    };
    EXPECT_EQ(dropped, reasons);
}

TEST_F(Corosync3ConfTest, BothNodesFilesConvertToTheSameText) {
    for (size_t rings : {1u, 2u}) {
        SCOPED_TRACE(rings);
        const std::string a = LibraryConf(node(), kNodeA, rings);
        const std::string b = LibraryConf(peer(), kNodeB, rings);
        // If both generated files were equal, equal conversions would prove nothing. They differ
        // in this node's own addresses, which the converter has to resolve against the nodelist.
        ASSERT_NE(a, b);
        const std::string fromA = ConvertToCorosync3(a, Pair(rings), nullptr);
        EXPECT_FALSE(fromA.empty());
        EXPECT_EQ(fromA, ConvertToCorosync3(b, Pair(rings), nullptr));
    }
}

TEST_F(Corosync3ConfTest, WhatIsNotTheLibrarysFileOrDoesNotMatchTheNodesIsRefusedWithItsReason) {
    const std::string good = LibraryConf(node(), kNodeA, 2);
    // Changes only the first occurrence in a copy of the good file. A pattern that is not found
    // fails the test at once: the text would stay good, and the case would then fail for a reason
    // hard to trace back to a stale pattern.
    auto replaced = [&good](const std::string& from, const std::string& to) {
        std::string text = good;
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) {
            text.replace(at, from.size(), to);
        }
        return text;
    };
    struct Case {
        std::string text;
        const char* reason;
    };
    // Each case has one defect and a piece of the reason expected for it, which also fixes the
    // order of the checks. The three-ring case inserts a block without "bindnetaddr", yet the ring
    // count is what must be reported. The sections "a" to "e" and the key "a" have no rule either,
    // yet nesting and the number of entries come first. Boundary values are one step outside:
    // 4294967296 is 2^32, and the NUL case needs the explicit length 11, since the constructor
    // would otherwise stop after the 10 visible characters.
    const Case cases[] = {
        {"", "no totem section"},
        {"totem {\n\tversion: 2\n}\n", "no interface block in the totem section"},
        {replaced("amf {\n\tmode: disabled\n}\n", "amf {\n"), "the section opened on line "},
        {good + "}\n", "'}' closes no section"},
        {replaced("\tthreads: 0\n", "\tthreads: 0\n\tnetmtu: 1500\n"),
         "line 7: no rule for totem.netmtu"},
        {replaced("amf {", "service {"), "no rule for section service"},
        {replaced("\ttoken: 5000\n", "\ttoken: 5000\n\ttoken: 3000\n"), "totem.token given twice"},
        {good + "totem {\n}\n", "a second totem section"},
        {replaced("token: 5000", "token: 5000x"), "totem.token is not a decimal number"},
        {replaced("token: 5000", "token: 05000"), "totem.token is not a decimal number"},
        {replaced("token: 5000", "token: 4294967296"), "totem.token is not a decimal number"},
        {replaced("token: 5000", "token:"), "token without a value"},
        {replaced("vsftype: none", "vsftype: none }"), "totem.vsftype is not a word"},
        {replaced("secauth: on", "secauth: maybe"), "totem.secauth is not on or off"},
        {replaced("logfile: /var/log/cluster/corosync.log", "logfile: ../corosync.log"),
         "logging.logfile is not an absolute path"},
        {replaced("mcastaddr: 239.154.30.40", "mcastaddr: 239.154.30"),
         "totem.interface[0].mcastaddr is not an IPv4 address"},
        {replaced("subsys: AMF", "subsys: QUORUM"), "no rule for the logging of QUORUM"},
        {replaced("\t\tsubsys: AMF\n", ""), "a logger_subsys block without subsys"},
        {replaced("ringnumber: 1", "ringnumber: 0"), "the rings are not numbered 0 to 1 once each"},
        {replaced("ringnumber: 1", "ringnumber: 8"), "totem.interface[1].ringnumber is not 0 to 7"},
        {replaced("\t\tringnumber: 1\n", ""), "the rings are not numbered 0 to 1 once each"},
        {replaced("\t\tbindnetaddr: 10.20.30.40\n", ""), "totem.interface[1]: no bindnetaddr"},
        {replaced("bindnetaddr: 10.20.30.40", "bindnetaddr: 10.20.30.0"),
         "totem.interface[1].bindnetaddr: 10.20.30.0 is no node's address on ring 1"},
        {replaced("bindnetaddr: 10.20.30.40", "bindnetaddr: 10.20.30.41"),
         "is another node's address than the other rings'"},
        {replaced("bindnetaddr: 169.254.1.1", "bindnetaddr: 10.20.30.40"),
         "is no node's address on ring 0"},
        {replaced("totem {", "totem {\n\tinterface {\n\t\tringnumber: 2\n\t}"),
         "the file has 3 rings, the nodes 2"},
        {replaced("totem {", "totem"), "neither a key, a section's start nor its end"},
        {replaced("totem {", "to tem {"), "a section without a name"},
        {replaced("version: 2", "ver sion: 2"), "not a key"},
        {replaced("version: 2", "version: 2\r"), "totem.version is not a decimal number"},
        {replaced("version: 2", std::string("version: 2\0", 11)), "the text holds a NUL byte"},
        {std::string(quelha_test::kCorosync3MaxText + 1, '\n'), "larger than 65536 bytes"},
        {"# " + std::string(quelha_test::kCorosync3MaxLine, '#') + "\n", "longer than 1024"},
        {"a {\nb {\nc {\nd {\ne {\n}\n}\n}\n}\n}\n", "nested deeper than 4"},
        {std::string(600, '\n') +
             [] {
                 // 600 key lines go over the limit of 512. The 600 empty lines in front of them
                 // are not entries by the header's definition, which counts lines holding a key, a
                 // section's start or its end.
                 std::string many;
                 for (int i = 0; i < 600; ++i) {
                     many += "a: b\n";
                 }
                 return many;
             }(),
         "more than 512 entries"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        // Both results start with old content, so the checks below show that a failure replaces
        // it: the returned text is empty, and the list holds the reason alone instead of having it
        // appended. The second call shows that a failure also works without a list.
        std::vector<std::string> dropped = {"left from before"};
        std::string converted = "untouched";
        EXPECT_NO_THROW(converted = ConvertToCorosync3(c.text, Pair(2), &dropped));
        EXPECT_EQ(converted, "");
        ASSERT_EQ(dropped.size(), 1u);
        EXPECT_NE(dropped[0].find(c.reason), std::string::npos) << dropped[0];
        EXPECT_EQ(ConvertToCorosync3(c.text, Pair(2), nullptr), "");
    }
    // One ring in the file, two in the nodelist; and the other way round.
    std::vector<std::string> dropped;
    // Writes the one-ring file over the two-ring one in node A's root. The text in "good" was read
    // before and is not affected, so the opposite mismatch can still use it.
    EXPECT_EQ(ConvertToCorosync3(LibraryConf(node(), kNodeA, 1), Pair(2), &dropped), "");
    EXPECT_EQ(dropped, std::vector<std::string>{"the file has 1 rings, the nodes 2"});
    EXPECT_EQ(ConvertToCorosync3(good, Pair(1), &dropped), "");
    EXPECT_EQ(dropped, std::vector<std::string>{"the file has 2 rings, the nodes 1"});
}

TEST_F(Corosync3ConfTest, TheNodesMustBeThePairsTwoWithNamesIdsAndRingAddresses) {
    const std::string good = LibraryConf(node(), kNodeA, 2);
    struct Case {
        std::vector<Corosync3Node> nodes;
        const char* reason;
    };
    const Corosync3Node a = kNodeA;
    const Corosync3Node b = kNodeB;
    // Takes the node by value, so each case starts from an unchanged a or b and differs from the
    // valid pair only in what its lambda does.
    auto with = [](Corosync3Node node, auto change) {
        change(node);
        return node;
    };
    const Case cases[] = {
        {{a}, "the nodelist needs the pair's two nodes, not 1"},
        {{a, b, with(b, [](Corosync3Node& n) { n.nodeid = 3; })}, "two nodes, not 3"},
        {{a, with(b, [](Corosync3Node& n) { n.name = ""; })}, "node 2: not a node name"},
        {{a, with(b, [](Corosync3Node& n) { n.name = "node b"; })}, "node 2: not a node name"},
        {{a, with(b, [](Corosync3Node& n) { n.name = "b\n}"; })}, "node 2: not a node name"},
        {{a, with(b, [](Corosync3Node& n) { n.name = std::string(65, 'b'); })},
         "node 2: not a node name"},
        {{with(a, [](Corosync3Node& n) { n.nodeid = 0; }), b}, "node 1: a nodeid from 1"},
        {{a, with(b, [](Corosync3Node& n) { n.nodeid = 0x80000000u; })}, "node 2: a nodeid from 1"},
        {{a, with(b, [](Corosync3Node& n) { n.nodeid = 1; })}, "the same name or nodeid"},
        {{a, with(b, [](Corosync3Node& n) { n.name = "node-a"; })}, "the same name or nodeid"},
        {{a, with(b, [](Corosync3Node& n) { n.ringAddresses.clear(); })},
         "node 2: one to 8 ring addresses"},
        {{a, with(b, [](Corosync3Node& n) { n.ringAddresses.resize(9, "10.0.0.9"); })},
         "node 2: one to 8 ring addresses"},
        {{a, with(b, [](Corosync3Node& n) { n.ringAddresses.resize(1); })},
         "different numbers of rings"},
        {{a, with(b, [](Corosync3Node& n) { n.ringAddresses[1] = "10.20.30.410"; })},
         "node 2: a ring address that is not an IPv4 address"},
        {{a, with(b, [](Corosync3Node& n) { n.ringAddresses[1] = std::string("1.2.3.4\0x", 9); })},
         "node 2: a ring address that is not an IPv4 address"},
        {{a, with(b, [](Corosync3Node& n) { n.ringAddresses[1] = "169.254.1.1"; })},
         "node 2: ring address 169.254.1.1 given twice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        Corosync3Nodes nodes;
        nodes.nodes = c.nodes;
        std::vector<std::string> dropped;
        EXPECT_EQ(ConvertToCorosync3(good, nodes, &dropped), "");
        ASSERT_EQ(dropped.size(), 1u);
        EXPECT_NE(dropped[0].find(c.reason), std::string::npos) << dropped[0];
    }
    // The nodes in the other order: node A's rings are the second node's.
    Corosync3Nodes swapped;
    // The file's own node is found by its addresses and not by its position. With B listed first,
    // the nodelist keeps the caller's order, and A's ring 1 address moves with A to node[1].
    swapped.nodes = {b, a};
    const std::string converted = ConvertToCorosync3(good, swapped, nullptr);
    const auto out = Values(converted);
    EXPECT_EQ(ValueAt(out, "nodelist.node[0].name"), "node-b");
    EXPECT_EQ(ValueAt(out, "nodelist.node[1].ring1_addr"), "10.20.30.40");
}

TEST_F(Corosync3ConfTest, KnetTakesTheLibrarysKey) {
    std::string key;
    LibraryConf(node(), kNodeA, 2, &key);
    std::string why = "untouched";
    // 128 bytes are 1024 bits, exactly the least that knet takes, so the library's key has no byte
    // to spare.
    EXPECT_EQ(key.size(), 128u);
    EXPECT_TRUE(quelha_test::Corosync3KeyUsable(key, &why));
    // A usable key leaves *why as it was; the reason is written only on refusal.
    EXPECT_EQ(why, "untouched");
    // Both limits from either side: 127 and 4097 bytes are refused, 128 and 4096 accepted. The
    // loop also passes a null "why", which must not change the answer.
    const struct {
        size_t size;
        bool usable;
    } sizes[] = {{0, false}, {127, false}, {128, true}, {4096, true}, {4097, false}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(s.size);
        EXPECT_EQ(quelha_test::Corosync3KeyUsable(std::string(s.size, 'k'), &why), s.usable);
        EXPECT_EQ(quelha_test::Corosync3KeyUsable(std::string(s.size, 'k'), nullptr), s.usable);
    }
    EXPECT_FALSE(quelha_test::Corosync3KeyUsable(std::string(127, 'k'), &why));
    EXPECT_EQ(why, "a key of 127 bytes: knet takes 128 to 4096");
}

// ---- The converted file on the real Corosync 3 -------------------------------------------------

// Exit statuses of the namespace child before it runs corosync.
constexpr int kChildNoNamespace = 120;
// Kept apart from the status above because Check turns that one into a skip and this one into a
// failure. Corosync's own exit status comes back the same way, so both values have to stay clear
// of the ones it uses.
constexpr int kChildSetupFailed = 121;

// The host folders a run of corosync could write: each gets a tmpfs of the child's own.
const char* const kPrivateFolders[] = {"/run", "/var/log", "/etc/corosync", "/var/lib/corosync"};

// What the host's Corosync folders hold: each entry with its size and modification time.
std::vector<std::string> HostFolders() {
    std::vector<std::string> entries;
    for (const char* folder : {"/var/log/corosync", "/etc/corosync", "/var/lib/corosync"}) {
        struct stat st;
        // A missing folder gets a line of its own, so that a folder created during the test shows
        // up as a difference.
        if (stat(folder, &st) != 0) {
            entries.push_back(std::string(folder) + " absent");
            continue;
        }
        entries.push_back(std::string(folder) + " " + std::to_string(st.st_mtime));
        DIR* dir = opendir(folder);
        if (dir == nullptr) {
            continue;
        }
        while (struct dirent* entry = readdir(dir)) {
            const std::string path = std::string(folder) + "/" + entry->d_name;
            if (lstat(path.c_str(), &st) == 0) {
                entries.push_back(path + " " + std::to_string(st.st_size) + " " +
                                  std::to_string(st.st_mtime));
            }
        }
        closedir(dir);
        // readdir returns entries in no fixed order, so without sorting two snapshots of an
        // unchanged folder could differ.
        std::sort(entries.begin(), entries.end());
    }
    return entries;
}

// Replaces the file's content and reports success only when every byte is written and close
// succeeds too. The mode applies only when the file is created, and then less the umask.
bool WriteAll(const std::string& path, const std::string& content, mode_t mode) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (fd < 0) {
        return false;
    }
    size_t done = 0;
    while (done < content.size()) {
        // write may take fewer bytes than asked for, so the loop goes on from where it stopped. A
        // result of zero counts as failure, or the loop could run forever.
        const ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n <= 0) {
            close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return close(fd) == 0;
}

// A file that cannot be opened reads as empty, so callers cannot tell it from an empty one.
// Content is cut at 1 MiB, 256 full buffers of 4096 bytes, which bounds what a runaway log can
// bring into memory.
std::string ReadAll(const std::string& path) {
    std::string content;
    FILE* in = fopen(path.c_str(), "rb");
    if (in != nullptr) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), in)) > 0 && content.size() < (1 << 20)) {
            content.append(buffer, n);
        }
        fclose(in);
    }
    return content;
}

struct CorosyncCheck {
    // Stays -1 when the fork or the wait failed or the child did not exit by itself, which sets
    // those cases apart from every real exit status.
    int status = -1;
    std::string output;  // corosync's standard output and error
    std::string log;     // what it wrote to the node's log file
};

// Runs `corosync -t` on the converted text as the node would: in a child with network, mount and
// UTS namespaces of its own, tmpfs over the folders corosync writes (kPrivateFolders), the text
// at /etc/corosync/corosync.conf and the key (none when empty) at /etc/corosync/authkey, the
// node's name as host name and its ring addresses on lo. The child's reports go to the node root.
CorosyncCheck CheckWithCorosync(const NodeRoot& root, const std::string& corosync,
                                const std::string& conf, const std::string& key,
                                const Corosync3Node& node) {
    const std::string outPath = root.Path("/.platform/corosync-t.out");
    const std::string logPath = root.Path("/.platform/corosync-t.log");
    const std::string ip = quelha_test::IpProgram();
    // Writes out buffered output before the fork, so that the child does not start with a copy of
    // it that could appear a second time.
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (unshare(CLONE_NEWNET | CLONE_NEWNS | CLONE_NEWUTS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            _exit(kChildNoNamespace);
        }
        // Must come after the root mount was made private above, since these mounts could
        // otherwise spread to the host. Each tmpfs starts empty and hides what was below it, which
        // is why the folders under /var/log are created again afterwards.
        for (const char* folder : kPrivateFolders) {
            if (mount("tmpfs", folder, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755,size=16m") != 0) {
                _exit(kChildSetupFailed);
            }
        }
        // The library's own file names a log file in /var/log/cluster.
        if (mkdir("/var/log/corosync", 0755) != 0 || mkdir("/var/log/cluster", 0755) != 0 ||
            sethostname(node.name.c_str(), node.name.size()) != 0 ||
            quelha_test::RunHost({ip, "link", "set", "lo", "up"}) != 0) {
            _exit(kChildSetupFailed);
        }
        // The node's ring addresses exist only in this network namespace. A /32 makes just the
        // address itself local and adds no route to the peer, and "lo" had to be brought up first
        // because a new namespace starts with it down.
        for (const std::string& address : node.ringAddresses) {
            if (quelha_test::RunHost({ip, "address", "add", address + "/32", "dev", "lo"}) != 0) {
                _exit(kChildSetupFailed);
            }
        }
        // No line of the node may reach the host's syslog: a socket at /dev/log is covered by an
        // empty file (a link to it points into /run, which is the child's own).
        struct stat log;
        if (lstat("/dev/log", &log) == 0 && !S_ISLNK(log.st_mode) &&
            (!WriteAll("/run/no-syslog", "", 0600) ||
             mount("/run/no-syslog", "/dev/log", nullptr, MS_BIND, nullptr) != 0)) {
            _exit(kChildSetupFailed);
        }
        // Safe for the host's own configuration only because /etc/corosync is already the child's
        // tmpfs; moved above the mounts, this would overwrite the real files. An empty key writes
        // no file at all, which is how the "no key" case is made.
        if (!WriteAll("/etc/corosync/corosync.conf", conf, 0644) ||
            (!key.empty() && !WriteAll(quelha_test::kCorosync3KeyPath, key, 0400))) {
            _exit(kChildSetupFailed);
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        // Comes after the action that opens descriptor 1, as the actions run in the order they
        // were added; the other way round, standard error would still go to the old output.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<std::string> args = {corosync, "-t", "-c", "/etc/corosync/corosync.conf"};
        std::vector<char*> argv;
        for (std::string& arg : args) {
            // The pointers lead into the strings of args, so args must not change or go away
            // before the spawn. The null entry added after the loop ends the list, as posix_spawn
            // requires.
            argv.push_back(&arg[0]);
        }
        argv.push_back(nullptr);
        pid_t child = -1;
        int status = 0;
        // Corosync is spawned and waited for rather than executed in place of this child, because
        // the child still has to bring the log out afterwards. An end by a signal counts as a
        // failed set-up and not as corosync's verdict.
        if (posix_spawn(&child, corosync.c_str(), &actions, nullptr, argv.data(), environ) != 0 ||
            waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
            _exit(kChildSetupFailed);
        }
        // The log lies on the child's tmpfs and disappears with its mount namespace, so it is
        // copied to the node root before the exit. If corosync wrote no log, the copy is an empty
        // file.
        if (!WriteAll(logPath, ReadAll(quelha_test::kCorosync3LogFile), 0644)) {
            _exit(kChildSetupFailed);
        }
        _exit(WEXITSTATUS(status));
    }
    CorosyncCheck check;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        check.status = WEXITSTATUS(status);
    }
    check.output = ReadAll(outPath);
    check.log = ReadAll(logPath);
    return check;
}

class Corosync3ConfCorosyncTest : public Corosync3ConfTest {
  protected:
    void SetUp() override {
        Corosync3ConfTest::SetUp();
        corosync_ = quelha_test::HostProgram({"/usr/sbin/corosync", "/sbin/corosync"});
        std::string why;
        if (corosync_.empty()) {
            why = "no corosync program on this host (Debian's corosync package)";
        } else if (geteuid() != 0) {
            why = "namespaces and mounts of the test's own need root";
        } else if (quelha_test::IpProgram().empty()) {
            why = "no ip program (iproute2) to set up the namespace's addresses";
        }
        if (!why.empty()) {
            // Where the two-node tests are required, a missing program or missing rights must not
            // pass as a quiet skip, so the same reason becomes a failure.
            if (quelha_test::TwoNodeHarness::Required()) {
                FAIL() << why << "; QUELHA_REQUIRE_TWO_NODE is set: the test must run here";
            }
            GTEST_SKIP() << why;
        }
        // Taken as the last step, after the preconditions are met and before the test body runs
        // corosync; TearDown compares it with the folders' state after the test.
        hostBefore_ = HostFolders();
    }

    void TearDown() override {
        if (!corosync_.empty() && geteuid() == 0) {
            EXPECT_EQ(HostFolders(), hostBefore_) << "the host's Corosync folders changed";
        }
        Corosync3ConfTest::TearDown();
    }

    // The check, skipped (or failed when required) when the namespaces cannot be made.
    bool Check(const std::string& conf, const std::string& key, const Corosync3Node& node,
               CorosyncCheck* check) {
        *check = CheckWithCorosync(this->node(), corosync_, conf, key, node);
        // This is the one case that returns false, and the caller then has to end the test itself:
        // FAIL and GTEST_SKIP return only from the function they stand in.
        if (check->status == kChildNoNamespace) {
            noNamespace_ = true;
            return false;
        }
        // Needed above all by the refusal test, which only asks for a non-zero status: a failed
        // set-up gives 121 and would otherwise look as if corosync had refused the file.
        EXPECT_NE(check->status, kChildSetupFailed) << "the namespace child's set-up failed";
        return true;
    }

    std::string corosync_;
    std::vector<std::string> hostBefore_;
    bool noNamespace_ = false;
};

TEST_F(Corosync3ConfCorosyncTest, CorosyncAcceptsTheConvertedFilesOfBothNodes) {
    for (size_t rings : {1u, 2u}) {
        for (bool nodeB : {false, true}) {
            SCOPED_TRACE(std::to_string(rings) + " ring(s), node " + (nodeB ? "B" : "A"));
            std::string key;
            const Corosync3Nodes pair = Pair(rings);
            // Refers to the entry in pair and not to kNodeA or kNodeB, because Pair has cut its
            // addresses to the number of rings. With one ring, the child then gets only the ring 0
            // address on lo.
            const Corosync3Node& self = pair.nodes[nodeB ? 1 : 0];
            const std::string converted = ConvertToCorosync3(
                LibraryConf(nodeB ? peer() : node(), self, rings, &key), pair, nullptr);
            ASSERT_FALSE(converted.empty());
            CorosyncCheck check;
            if (!Check(converted, key, self, &check)) {
                if (quelha_test::TwoNodeHarness::Required()) {
                    FAIL() << "cannot make namespaces; QUELHA_REQUIRE_TWO_NODE is set";
                }
                GTEST_SKIP() << "cannot make network, mount and UTS namespaces here";
            }
            EXPECT_EQ(check.status, 0) << check.output << check.log;
            EXPECT_NE(check.log.find("Corosync Cluster Engine exiting normally"), std::string::npos)
                << check.log;
            // The spaces on both sides match "error" only as a word of its own in a log line.
            // Standard output has to be empty as well, since the converted file sends the log to
            // the node's file.
            EXPECT_EQ(check.log.find(" error "), std::string::npos) << check.log;
            EXPECT_EQ(check.output, "");
        }
    }
}

// The same check refuses what Corosync 3 cannot run: it is no formality.
TEST_F(Corosync3ConfCorosyncTest, CorosyncRefusesTheLibrarysOwnFileAndAConvertedOneWithoutItsKey) {
    std::string key;
    const std::string library = LibraryConf(node(), kNodeA, 2, &key);
    const std::string converted = ConvertToCorosync3(library, Pair(2), nullptr);
    ASSERT_FALSE(converted.empty());
    // Each case breaks one thing that the accepting test has right. Dropping the first byte of the
    // key leaves 127 bytes, or 1016 bits, the number in the expected message.
    const struct {
        const char* what;
        std::string conf;
        std::string key;
        const char* logged;
    } cases[] = {
        // It logs to syslog only: the child's refusal is all there is to see.
        {"the library's own file", library, key, nullptr},
        {"no key", converted, "", "Could not open /etc/corosync/authkey"},
        {"a key one byte short", converted, key.substr(1),
         "Could only read 1016 bits of minimum 1024 bits"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CorosyncCheck check;
        if (!Check(c.conf, c.key, kNodeA, &check)) {
            if (quelha_test::TwoNodeHarness::Required()) {
                FAIL() << "cannot make namespaces; QUELHA_REQUIRE_TWO_NODE is set";
            }
            GTEST_SKIP() << "cannot make network, mount and UTS namespaces here";
        }
        EXPECT_NE(check.status, 0);
        // A null text means that only the exit status is checked. Otherwise the message is looked
        // for in output and log joined together, so it does not matter which of the two corosync
        // wrote it to.
        if (c.logged != nullptr) {
            EXPECT_NE((check.output + check.log).find(c.logged), std::string::npos)
                << check.output << check.log;
        }
    }
}

}  // namespace
