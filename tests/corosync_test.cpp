// Corosync's configuration, its shared key, the multicast groups, the faulty-ring test and the
// change of a bind address (unit "corosync").
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/stat.h>

#include <climits>
#include <cstdint>
#include <random>
#include <string>

#include <quelha/corosync.h>

#include "golden_support.h"
#include "internal/corosync_internal.h"
#include "log_support.h"
#include "node_root.h"

namespace {

using quelha_test::LogIs;

// These are paths as the code under test names them. The fixture's helpers take them in this form,
// while a direct stat() or fopen() in this file must go through node().Path() to reach the copy
// below the test's own root.
const char* const kDir = "/usr/quel/etc/packages/Pairvault/corosync";
const char* const kConf = "/usr/quel/etc/packages/Pairvault/corosync/corosync.conf";
const char* const kKey = "/usr/quel/etc/packages/Pairvault/corosync/authkey";
const char* const kHaConf = "/usr/quel/etc/packages/Pairvault/ha.conf";
const char* const kCfgtool = "/var/packages/Pairvault/target/usr/bin/corosync-cfgtool";
// Holds the bytes the fake corosync-cfgtool prints; InstallCfgtool() writes it and the tool reads
// it back through QUELHA_ROOT.
const char* const kCfgtoolOutput = "/.platform/cfgtool.out";
// A seed whose decimal text appears nowhere else: no log line may hold it.
const unsigned kSeed = 3141592653u;  // % 250 = 153

// The expected files, written by hand from the layout of the configuration.
std::string Golden(const std::string& name) {
    return quelha_test::ReadGolden("corosync/" + name);
}

// Changes the first occurrence of from and no later one. A text without from is a non-fatal test
// failure and comes back as it was, so a golden file that lost the expected line shows up here and
// not as a puzzling difference afterwards.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Gives each test a node with an empty corosync folder. Tests then add ha.conf through
// SetInterfaces(), the network state or a fake tool as needed, call the unit, and judge it by the
// files left behind and by the log.
class CorosyncTest : public quelha_test::NodeRootTest {
  protected:
    void SetUp() override {
        NodeRootTest::SetUp();
        // Key and configuration writers do not create this folder themselves: with it missing they
        // fail with "No such file or directory", which two tests bring about by removing it again.
        node().MakeDir(kDir);
    }

    unsigned Mode(const std::string& path) {
        struct stat st;
        EXPECT_EQ(stat(node().Path(path).c_str(), &st), 0) << path;
        // Drops the file type and keeps the permission bits along with setuid, setgid and sticky,
        // so a comparison with 0600 also proves that none of those three is set.
        return st.st_mode & 07777;
    }

    // The HA interface, the heartbeat interface and this node's heartbeat address.
    void SetInterfaces(const std::string& haIf, const std::string& drbdIf,
                       const std::string& localIp = "169.254.1.1") {
        // The two interface names decide the number of rings: equal names give one ring, different
        // names give two. The address is what ring 0 binds to. Mode 0600 goes to ha.conf itself
        // and has no bearing on the modes the tests check.
        node().WriteFile(
            kHaConf,
            "ha_if_main=" + haIf + "\ndrbd_if=" + drbdIf + "\nlocal_drbd_ip=" + localIp + "\n",
            0600);
    }

    // The key is computed from the seed alone, so a log line showing the seed would give away the
    // key. Only the decimal form is searched for, in the log of the first node.
    void ExpectNoSecretInLog() {
        for (const std::string& line : node().LogLines()) {
            EXPECT_EQ(line.find(std::to_string(kSeed)), std::string::npos) << line;
        }
    }

    // The output travels through a file and not through the script's text, so tabs, NUL bytes and
    // a missing last line feed reach the reader exactly as the test wrote them, without shell
    // quoting. Calling it again replaces the output for the next case.
    void InstallCfgtool(const std::string& output) {
        node().WriteFile(kCfgtoolOutput, output);
        node().InstallFakeTool(kCfgtool, "cat \"$QUELHA_ROOT/.platform/cfgtool.out\"");
    }
};

// ---- Multicast groups --------------------------------------------------------------------------

TEST_F(CorosyncTest, GroupsFollowTheSeedAndTheLastTwoNumbersOfTheAddress) {
    struct Case {
        unsigned seed;
        const char* address;
        const char* group0;
        const char* group1;
    };
    // The second number of group 0 is seed % 250 + 1, and group 1 takes the next one. Seed 249
    // gives 250 and 251, the highest pair; seed 250 wraps round to 1 and 2; UINT_MAX leaves 45 and
    // so gives 46 and 47. The two groups of a node therefore always differ. The last two numbers
    // are copied from the address.
    const Case cases[] = {
        {0, "10.20.30.40", "239.1.30.40", "239.2.30.40"},
        {249, "192.168.7.9", "239.250.7.9", "239.251.7.9"},
        {250, "192.168.7.9", "239.1.7.9", "239.2.7.9"},
        {kSeed, "10.20.30.40", "239.154.30.40", "239.155.30.40"},
        {UINT_MAX, "1.2.255.0", "239.46.255.0", "239.47.255.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address + std::string(" ") + std::to_string(c.seed));
        // LogIs() compares the whole log, so the notice of the previous case has to go first.
        node().ClearLog();
        char group0[16] = "untouched";
        char group1[16] = "untouched";
        ASSERT_EQ(CrsyncConfIPGen(c.seed, c.address, group0, group1, sizeof(group0)), 1);
        EXPECT_STREQ(group0, c.group0);
        EXPECT_STREQ(group1, c.group1);
        EXPECT_TRUE(LogIs(node(), {std::string("[HA-NOTICE] corosync: CrsyncConfGen from ip: ") +
                                   c.address + ", to " + c.group0 + ", " + c.group1 + "."}));
    }
}

// A refused address must return 0, log one error and leave both buffers as they were. The list
// covers too few and too many numbers, a number over 255, text before or after the address,
// hexadecimal, a leading zero, a sign, an empty string and IPv6.
TEST_F(CorosyncTest, GroupsRefuseWhatIsNotAnIPv4Address) {
    // "%u.%u.%u.%u" would take most of these.
    const char* const refused[] = {"10.0.0",    "10.0.0.256", "10.0.0.1x", "10.0.0.1 ", "",
                                   "1.2.3.4.5", "0x7f.0.0.1", "010.0.0.1", "-1.0.0.1",  "::1"};
    for (const char* address : refused) {
        SCOPED_TRACE(address);
        node().ClearLog();
        char group0[16] = "untouched";
        char group1[16] = "untouched";
        EXPECT_EQ(CrsyncConfIPGen(kSeed, address, group0, group1, sizeof(group0)), 0);
        EXPECT_STREQ(group0, "untouched");
        EXPECT_STREQ(group1, "untouched");
        EXPECT_TRUE(LogIs(node(), {std::string("[HA-ERROR] corosync: Failed to gen corosync ip "
                                               "from ha ip: ") +
                                   address + "."}));
    }
    // Each null argument is tried alone with the others valid. One buffer can serve for both
    // groups here because these calls return before there is a result to look at.
    char group[16];
    EXPECT_EQ(CrsyncConfIPGen(kSeed, nullptr, group, group, sizeof(group)), 0);
    EXPECT_EQ(CrsyncConfIPGen(kSeed, "10.0.0.1", nullptr, group, sizeof(group)), 0);
    EXPECT_EQ(CrsyncConfIPGen(kSeed, "10.0.0.1", group, nullptr, sizeof(group)), 0);
    // Repeats the null address on an empty log: unlike a malformed address, a null one is refused
    // without a message.
    node().ClearLog();
    EXPECT_EQ(CrsyncConfIPGen(kSeed, nullptr, group, group, sizeof(group)), 0);
    EXPECT_TRUE(LogIs(node(), {}));
}

TEST_F(CorosyncTest, AGroupIsWrittenWholeOrNotAtAll) {
    struct Case {
        unsigned seed;
        const char* address;
        size_t size;
        const char* group0;  // null: no room
    };
    // "239.251.255.255" is the longest group: 15 characters.
    const Case cases[] = {
        {249, "10.0.255.255", 16, "239.250.255.255"},
        {249, "10.0.255.255", 15, nullptr},
        {0, "10.0.0.0", 10, "239.1.0.0"},
        {0, "10.0.0.0", 9, nullptr},
        {0, "10.0.0.0", 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size));
        node().ClearLog();
        char group0[16] = "untouched";
        char group1[16] = "untouched";
        // The arrays really hold 16 bytes and only the stated size shrinks, so a wrong result
        // shows up in the text instead of as a write outside the array.
        EXPECT_EQ(CrsyncConfIPGen(c.seed, c.address, group0, group1, c.size),
                  c.group0 != nullptr ? 1 : 0);
        if (c.group0 != nullptr) {
            EXPECT_STREQ(group0, c.group0);
            EXPECT_FALSE(node().LogContains("[HA-ERROR]"));
            continue;
        }
        // A group cut to the room would be another address.
        EXPECT_STREQ(group0, c.size > 0 ? "" : "untouched");
        // Both groups are emptied together, so a caller never finds one usable group beside a
        // failed one. With size 0 there is not even room for a NUL, and the buffers must stay as
        // they were.
        EXPECT_STREQ(group1, c.size > 0 ? "" : "untouched");
        EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] corosync: No room for a multicast group in " +
                                   std::to_string(c.size) + " bytes"}));
    }
}

// ---- The key -----------------------------------------------------------------------------------

TEST_F(CorosyncTest, TheSameSeedGivesTheSameKeyOnEveryNode) {
    // Both nodes must end up with the same key without sending it to each other, so the bytes have
    // to depend on the seed and nothing else. The test checks this against its own computation and
    // then on a second node.
    ASSERT_EQ(CrsyncKeyGen(kSeed), 1);
    const std::string key = node().ReadFile(kKey);
    EXPECT_EQ(key.size(), 128u);
    EXPECT_EQ(Mode(kKey), 0600u);

    // The derivation as it is defined: the first 32 outputs of mt19937 seeded by seed_seq with
    // the key's stream "key1" and the seed, four bytes each, the lowest first.
    std::seed_seq sequence{0x6b657931u, static_cast<std::uint32_t>(kSeed)};
    // The C++ standard fixes the output of both seed_seq and mt19937, unlike that of the
    // distribution classes, so the same seed gives the same words with any standard library.
    // Changing the generator or the stream constant would make nodes with different builds
    // disagree on the key.
    std::mt19937 generator(sequence);
    std::string expected;
    for (int i = 0; i < 32; ++i) {
        const std::uint32_t word = static_cast<std::uint32_t>(generator());
        // Shifting makes the byte order independent of the machine: a word 0x11223344 is appended
        // as 44 33 22 11. Thirty-two words of four bytes give the 128 bytes checked above.
        for (int shift = 0; shift < 32; shift += 8) {
            expected.push_back(static_cast<char>((word >> shift) & 0xff));
        }
    }
    EXPECT_EQ(key, expected);

    quelha_test::NodeRoot& other = AddPeer();
    other.MakeDir(kDir);
    // From here on the unit works in the peer's root, so the next key is written there while the
    // first node's key stays in place for the comparison.
    other.Activate();
    ASSERT_EQ(CrsyncKeyGen(kSeed), 1);
    EXPECT_EQ(other.ReadFile(kKey), key);
    // A neighbouring seed must give another key. It also overwrites the peer's existing key, and
    // the size stays 128.
    ASSERT_EQ(CrsyncKeyGen(kSeed + 1), 1);
    EXPECT_NE(other.ReadFile(kKey), key);
    EXPECT_EQ(other.ReadFile(kKey).size(), 128u);
    // Makes the first node current again before the logs are read. Writing a key successfully is
    // expected to log nothing on either node.
    node().Activate();
    EXPECT_TRUE(LogIs(node(), {}));
    EXPECT_TRUE(LogIs(other, {}));
}

TEST_F(CorosyncTest, TheKeyReplacesTheWholeFileWithMode0600) {
    // The old file is longer than a key and readable by all, so both an overwrite in place and an
    // inherited mode would be noticed.
    node().WriteFile(kKey, std::string(300, 'x'), 0644);
    ASSERT_EQ(CrsyncKeyGen(7), 1);
    EXPECT_EQ(node().ReadFile(kKey).size(), 128u);
    // Writing 128 bytes over the start of the old 300 would leave a tail of 300 - 128 = 172 'x'
    // characters, which is exactly the string searched for.
    EXPECT_EQ(node().ReadFile(kKey).find('x' + std::string(171, 'x')), std::string::npos);
    EXPECT_EQ(Mode(kKey), 0600u);
    // The key is the only entry left, so no temporary file stays beside it.
    EXPECT_EQ(node().Entries(kDir), std::vector<std::string>{"authkey"});
}

TEST_F(CorosyncTest, AKeyThatCannotBeWrittenIsAFailure) {
    // The folder is missing: nothing can be created.
    node().Remove(kDir);
    EXPECT_EQ(CrsyncKeyGen(kSeed), 0);
    EXPECT_TRUE(LogIs(node(), {std::string("[HA-ERROR] corosync: Failed to open ") + kKey +
                               ": No such file or directory"}));
    // A folder stands where the key goes: the rename fails, and nothing is left behind.
    node().MakeDir(std::string(kKey) + "/inside");
    // Removes the line of the first failure, so that the count below covers the second one only.
    node().ClearLog();
    EXPECT_EQ(CrsyncKeyGen(kSeed), 0);
    ASSERT_EQ(node().LogLines().size(), 1u);
    EXPECT_EQ(node().LogLines()[0].find(std::string("[HA-ERROR] corosync:")), 0u);
    EXPECT_NE(node().LogLines()[0].find(std::string("Failed to write ") + kKey + ": "),
              std::string::npos);
    // The one entry is the folder the test itself made; a temporary file that could not be renamed
    // would appear here as a second name.
    EXPECT_EQ(node().Entries(kDir), std::vector<std::string>{"authkey"});
    ExpectNoSecretInLog();
}

// ---- The configuration
// ---------------------------------------------------------------------------

TEST_F(CorosyncTest, OneRingWhenTheHaInterfaceIsTheHeartbeatInterface) {
    // Both names are the same, so ring 1 is left out. That is why this test needs no network.json:
    // the address of the HA interface is not used.
    SetInterfaces("eth0", "eth0");
    char group0[16];
    char group1[16];
    ASSERT_EQ(CrsyncConfIPGen(kSeed, "10.20.30.40", group0, group1, sizeof(group0)), 1);
    // CrsyncConfIPGen() has just logged its own notice; clearing it leaves only the lines of
    // CrsyncConfGen() for the exact comparison.
    node().ClearLog();
    ASSERT_EQ(CrsyncConfGen(group0, group1), 1);
    EXPECT_EQ(node().ReadFile(kConf), Golden("one-ring.conf"));
    EXPECT_EQ(Mode(kConf), 0600u);
    EXPECT_TRUE(
        LogIs(node(), {"[HA-NOTICE] corosync: Build corosync.conf with:",
                       "[HA-NOTICE] corosync: HA IF: eth0", "[HA-NOTICE] corosync: DRBD IF: eth0",
                       "[HA-NOTICE] corosync: DRBD Local IP: 169.254.1.1"}));
    // Ring 1's group is not written with one ring: it need not be an address.
    ASSERT_EQ(CrsyncConfGen(group0, ""), 1);
    EXPECT_EQ(node().ReadFile(kConf), Golden("one-ring.conf"));
}

TEST_F(CorosyncTest, TwoRingsWhenTheHaInterfaceIsAnotherOne) {
    // With different names ring 0 binds to local_drbd_ip from ha.conf, and ring 1 binds to the
    // address of the HA interface, here eth1, taken from the network state written next.
    SetInterfaces("eth1", "eth0");
    node().WriteFile("/.platform/network.json",
                     R"({"interfaces": {"eth0": {"ip": "169.254.1.1"},
                                        "eth1": {"ip": "10.20.30.40", "mask": "255.255.255.0"}}})");
    // An older configuration, longer and readable by all, is replaced whole.
    node().WriteFile(kConf, std::string(5000, '#') + "\n", 0644);
    char group0[16];
    char group1[16];
    ASSERT_EQ(CrsyncConfIPGen(kSeed, "10.20.30.40", group0, group1, sizeof(group0)), 1);
    ASSERT_EQ(CrsyncConfGen(group0, group1), 1);
    EXPECT_EQ(node().ReadFile(kConf), Golden("two-rings.conf"));
    EXPECT_EQ(Mode(kConf), 0600u);
    // No temporary file may remain beside the new configuration.
    EXPECT_EQ(node().Entries(kDir), std::vector<std::string>{"corosync.conf"});
    EXPECT_TRUE(node().LogContains("[HA-NOTICE] corosync:") &&
                node().LogContains(": HA IF: eth1") && node().LogContains(": DRBD IF: eth0"));
    EXPECT_FALSE(node().LogContains("[HA-ERROR]"));
    ExpectNoSecretInLog();
}

TEST_F(CorosyncTest, AConfigurationThatCannotBeReadFullyIsNotWritten) {
    struct Case {
        const char* haConf;
        const char* network;
        const char* group0;
        const char* group1;
        const char* line;  // the one ERROR line, without its line number
    };
    const char* const eth1 = R"({"interfaces": {"eth1": {"ip": "10.20.30.40"}}})";
    // Each row spoils one input and keeps the others valid, so the expected line names the one
    // cause. A missing key and an empty value are told apart: without local_drbd_ip the read
    // fails, while an empty one is read and then refused as an address. Control characters in a
    // refused value are logged as \x0a and \x09, which keeps the message on one line and the added
    // setting out of the file.
    const Case cases[] = {
        {"drbd_if=eth0\nlocal_drbd_ip=169.254.1.1\n", eth1, "239.1.2.3", "239.2.2.3",
         "Failed to get ha if"},
        {"ha_if_main=eth1\nlocal_drbd_ip=169.254.1.1\n", eth1, "239.1.2.3", "239.2.2.3",
         "Failed to get drbd if"},
        {"ha_if_main=eth1\ndrbd_if=eth0\n", eth1, "239.1.2.3", "239.2.2.3",
         "Failed to get drbd local ip"},
        {"ha_if_main=eth1\ndrbd_if=eth0\nlocal_drbd_ip=169.254.1.300\n", eth1, "239.1.2.3",
         "239.2.2.3", "Refused ring 0 bind address [169.254.1.300]: not an IPv4 address"},
        {"ha_if_main=eth1\ndrbd_if=eth0\nlocal_drbd_ip=\n", eth1, "239.1.2.3", "239.2.2.3",
         "Refused ring 0 bind address []: not an IPv4 address"},
        // The groups arrive from the peer while binding.
        {"ha_if_main=eth1\ndrbd_if=eth0\nlocal_drbd_ip=169.254.1.1\n", eth1,
         "239.1.2.3\n\tmcastport: 1", "239.2.2.3",
         "Refused ring 0 multicast group [239.1.2.3\\x0a\\x09mcastport: 1]: not an IPv4 address"},
        {"ha_if_main=eth1\ndrbd_if=eth0\nlocal_drbd_ip=169.254.1.1\n", eth1, "239.1.2.3",
         "239.2.2.3 }", "Refused ring 1 multicast group [239.2.2.3 }]: not an IPv4 address"},
        {"ha_if_main=eth1\ndrbd_if=eth0\nlocal_drbd_ip=169.254.1.1\n",
         R"({"interfaces": {"eth1": {"mask": "255.0.0.0"}}})", "239.1.2.3", "239.2.2.3",
         "Refused ring 1 bind address []: not an IPv4 address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        node().WriteFile(kHaConf, c.haConf, 0600);
        node().WriteFile("/.platform/network.json", c.network);
        node().ClearLog();
        EXPECT_EQ(CrsyncConfGen(c.group0, c.group1), 0);
        // No row creates the file, so its absence holds across the whole loop: each value must be
        // checked before anything is written.
        EXPECT_FALSE(node().Exists(kConf));
        EXPECT_TRUE(LogIs(node(), {std::string("[HA-ERROR] corosync: ") + c.line}));
    }
    // Puts back a valid ha.conf for the null group. The network state is still that of the last
    // row, where eth1 has no address, yet the expected error is about ring 0: its group is checked
    // before ring 1's address.
    node().WriteFile(kHaConf, "ha_if_main=eth1\ndrbd_if=eth0\nlocal_drbd_ip=169.254.1.1\n", 0600);
    node().ClearLog();
    EXPECT_EQ(CrsyncConfGen(nullptr, "239.2.2.3"), 0);
    EXPECT_TRUE(
        LogIs(node(), {"[HA-ERROR] corosync: Refused ring 0 multicast group [(null)]: not an IPv4 "
                       "address"}));
}

// The lookup of the HA interface can end in "not there" or in an error, and both must stop the
// configuration instead of leaving ring 1 without an address. The message names the heartbeat
// interface first and the HA interface second.
TEST_F(CorosyncTest, RingOneNeedsTheHaInterfacesRecord) {
    SetInterfaces("eth9", "eth0");
    const char* const states[] = {
        R"({"interfaces": {"eth0": {"ip": "169.254.1.1"}}})",  // no such interface: 0
        R"({"interfaces": {"eth9": {"mtu": "big"}}})",         // a broken state: -1
    };
    for (const char* state : states) {
        SCOPED_TRACE(state);
        node().WriteFile("/.platform/network.json", state);
        node().ClearLog();
        EXPECT_EQ(CrsyncConfGen("239.1.2.3", "239.2.2.3"), 0);
        EXPECT_FALSE(node().Exists(kConf));
        ASSERT_EQ(node().LogLines().size(), 1u);
        const std::string line = node().LogLines()[0];
        EXPECT_EQ(line.find("[HA-ERROR] corosync:"), 0u) << line;
        EXPECT_NE(line.find(": Failed to get drbd if info (eth0, eth9) [0x0"), std::string::npos)
            << line;
        // The platform error names a cause, not the code of an earlier call.
        EXPECT_EQ(line.find("[0x0000"), std::string::npos) << line;
    }
}

TEST_F(CorosyncTest, AConfigurationThatCannotBeWrittenIsAFailure) {
    // One ring keeps the interface lookup out of the way, so the only thing that can fail is the
    // writing.
    SetInterfaces("eth0", "eth0");
    node().Remove(kDir);
    EXPECT_EQ(CrsyncConfGen("239.1.2.3", "239.2.2.3"), 0);
    EXPECT_TRUE(node().LogContains(std::string("[HA-ERROR] corosync:")));
    EXPECT_TRUE(
        node().LogContains(std::string("Failed to open ") + kConf + ": No such file or directory"));
    // Creates the folder again, with a non-empty folder in the place of the file. Opening now
    // succeeds and the later step fails, hence "Failed to write" instead of "Failed to open".
    node().MakeDir(std::string(kConf) + "/inside");
    node().ClearLog();
    EXPECT_EQ(CrsyncConfGen("239.1.2.3", "239.2.2.3"), 0);
    EXPECT_TRUE(node().LogContains(std::string("Failed to write ") + kConf + ": "));
}

// ---- Deleting
// ------------------------------------------------------------------------------------

TEST_F(CorosyncTest, DeletingGivesTheResultOfTheConfiguration) {
    struct Case {
        bool key;
        bool conf;
        int result;
    };
    // Only the configuration decides the result: a missing key still gives 0, a missing
    // configuration gives -1. In the third row the key must be gone although the result is -1, so
    // both deletions are attempted every time. That also leaves each following case with a clean
    // folder.
    const Case cases[] = {{true, true, 0}, {false, true, 0}, {true, false, -1}, {false, false, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.key) + std::to_string(c.conf));
        if (c.key) {
            node().WriteFile(kKey, "k", 0600);
        }
        if (c.conf) {
            node().WriteFile(kConf, "c", 0600);
        }
        EXPECT_EQ(CrsyncSettingsDel(), c.result);
        EXPECT_FALSE(node().Exists(kKey));
        EXPECT_FALSE(node().Exists(kConf));
    }
    // Missing files are not worth a log line, not even when the result is -1.
    EXPECT_TRUE(LogIs(node(), {}));
}

// ---- Faulty rings
// --------------------------------------------------------------------------------

std::string RingStatus(const std::string& ring0, const std::string& ring1) {
    // Follows the layout of the tool's status listing. The heartbeat address also stands on an id
    // line of its own, without FAULTY, so a reader that looked for the address apart from the
    // status line would report a healthy ring.
    return "Printing ring status.\nLocal node ID 1\nRING ID 0\n\tid\t= 169.254.1.1\n\tstatus\t= " +
           ring0 + "\nRING ID 1\n\tid\t= 10.20.30.40\n\tstatus\t= " + ring1 + "\n";
}

TEST_F(CorosyncTest, FaultyRingsFromTheToolsOutput) {
    const std::string ok0 = "ring 0 active with no faults";
    const std::string ok1 = "ring 1 active with no faults";
    const std::string bad0 = "Marking ringid 0 interface 169.254.1.1 FAULTY";
    const std::string bad1 = "Marking ringid 1 interface 10.20.30.40 FAULTY";
    struct Case {
        std::string output;
        bool other;
        bool heartbeat;
    };
    // A digit, or a dot followed by a digit, continues an address, while a comma or a bracket ends
    // it. The limit is 4095 bytes of a line: 4089 'x' and the six letters of FAULTY just fit, and
    // with 4090 the Y is cut off. The row with a NUL gives its length, 20, because the string
    // would otherwise end at the NUL; the address behind it must still be found.
    const Case cases[] = {
        {RingStatus(ok0, ok1), false, false},
        {RingStatus(bad0, ok1), false, true},
        {RingStatus(ok0, bad1), true, false},
        {RingStatus(bad0, bad1), true, true},
        {"\tstatus\t= Marking ringid 0 interface 169.254.1.2 FAULTY\n", false, true},
        // The heartbeat addresses count as whole addresses only.
        {"\tstatus\t= Marking ringid 1 interface 169.254.1.12 FAULTY\n", true, false},
        {"\tstatus\t= Marking ringid 1 interface 169.254.1.100 FAULTY\n", true, false},
        {"\tstatus\t= Marking ringid 1 interface 10.169.254.1.1 FAULTY\n", true, false},
        {"\tstatus\t= Marking ringid 1 interface 169.254.1.1.7 FAULTY\n", true, false},
        {"interface 169.254.1.10 or 169.254.1.2, FAULTY\n", false, true},
        {"FAULTY (169.254.1.1).\n", false, true},
        // A last line without its line feed counts.
        {"ring 1 FAULTY", true, false},
        // FAULTY must be in capitals; an address alone marks nothing.
        {"ring 1 faulty\n169.254.1.1\n", false, false},
        // A very long line is judged by its first bytes, and the lines after it still count.
        {std::string(10000, 'x') + " FAULTY\n" + bad1 + "\n", true, false},
        {std::string(4089, 'x') + "FAULTY\n", true, false},
        {std::string(4090, 'x') + "FAULTY\n", false, false},
        {std::string("FAULTY\0 169.254.1.2\n", 20), false, true},
        {"", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output.substr(0, 80));
        InstallCfgtool(c.output);
        node().ClearLog();
        const std::pair<bool, bool> faulty = CrsyncHasFaultyRing();
        EXPECT_EQ(faulty.first, c.other);
        EXPECT_EQ(faulty.second, c.heartbeat);
        EXPECT_TRUE(LogIs(node(), {}));
    }
    // The results alone would not show how the tool was called, so the last recorded call is
    // checked for the status option.
    const std::vector<std::vector<std::string>> calls = node().Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), (std::vector<std::string>{kCfgtool, "-s"}));
}

// No tool is installed here. The caller gets the same pair as for healthy rings, so the log line
// is the only sign that the test could not be made.
TEST_F(CorosyncTest, NoFaultyRingWhenTheToolCannotRun) {
    const std::pair<bool, bool> faulty = CrsyncHasFaultyRing();
    EXPECT_FALSE(faulty.first);
    EXPECT_FALSE(faulty.second);
    ASSERT_EQ(node().LogLines().size(), 1u);
    EXPECT_NE(
        node().LogLines()[0].find(std::string(": Failed to run program ") + kCfgtool + ": [0x"),
        std::string::npos)
        << node().LogLines()[0];
}

TEST_F(CorosyncTest, TheRingReaderTellsAReadErrorFromTheEnd) {
    node().WriteFile("/tmp/ha/status", "Marking ringid 1 interface 10.0.0.1 FAULTY\n");
    // Both flags start as true, so a reader that only ever sets them and does not reset them would
    // leave heartbeat wrong.
    bool other = true;
    bool heartbeat = true;
    FILE* in = fopen(node().Path("/tmp/ha/status").c_str(), "r");
    ASSERT_NE(in, nullptr);
    EXPECT_TRUE(quelha_internal::CrsyncReadRingStatus(in, other, heartbeat));
    fclose(in);
    EXPECT_TRUE(other);
    EXPECT_FALSE(heartbeat);
    // A stream that cannot be read stops at once with an error.
    FILE* out = fopen(node().Path("/tmp/ha/status").c_str(), "a");
    // The stream was opened for appending only, so reading from it sets the error indicator rather
    // than reaching the end of the file.
    ASSERT_NE(out, nullptr);
    EXPECT_FALSE(quelha_internal::CrsyncReadRingStatus(out, other, heartbeat));
    fclose(out);
    // The first read left this flag true; a failed read must clear it, so that an old finding is
    // not taken for a new one.
    EXPECT_FALSE(other);
    EXPECT_FALSE(heartbeat);
    EXPECT_FALSE(quelha_internal::CrsyncReadRingStatus(nullptr, other, heartbeat));
}

// ---- Changing a bind address
// ---------------------------------------------------------------------

class BindAddressTest : public CorosyncTest {
  protected:
    void SetUp() override {
        CorosyncTest::SetUp();
        // The edit runs /bin/sed inside the node's root, so these tests need the host's real sed
        // there; a fake one would not show whether the expression matches the right lines.
        node().LinkHostTool("/bin/sed");
    }
};

TEST_F(BindAddressTest, TheRingOfTheOldAddressMovesToTheNewOne) {
    const std::string twoRings = Golden("two-rings.conf");
    node().WriteFile(kConf, twoRings, 0600);
    ASSERT_TRUE(CrsyncChangeBindNetAddr("10.20.30.40", "10.20.30.41"));
    EXPECT_EQ(node().ReadFile(kConf),
              Replace(twoRings, "bindnetaddr: 10.20.30.40\n", "bindnetaddr: 10.20.30.41\n"));
    EXPECT_EQ(Mode(kConf), 0600u);
    // The second change starts from the result of the first. Comparing the whole file after each
    // proves that the other ring and all other lines stay as they were.
    ASSERT_TRUE(CrsyncChangeBindNetAddr("169.254.1.1", "169.254.1.2"));
    EXPECT_EQ(node().ReadFile(kConf),
              Replace(Replace(twoRings, "bindnetaddr: 10.20.30.40\n", "bindnetaddr: 10.20.30.41\n"),
                      "bindnetaddr: 169.254.1.1\n", "bindnetaddr: 169.254.1.2\n"));
    EXPECT_TRUE(LogIs(node(), {}));
}

TEST_F(BindAddressTest, TheWholeAddressIsMatched) {
    const std::string conf =
        "\t\tbindnetaddr: 10.0.0.12\n"
        "\t\tbindnetaddr: 10x0x0x1\n"
        "\t\tbindnetaddr: 110.0.0.1\n"
        "\t\tbindnetaddr: 10.0.0.1\n";
    node().WriteFile(kConf, conf, 0600);
    ASSERT_TRUE(CrsyncChangeBindNetAddr("10.0.0.1", "10.0.0.2"));
    EXPECT_EQ(node().ReadFile(kConf),
              Replace(conf, "bindnetaddr: 10.0.0.1\n", "bindnetaddr: 10.0.0.2\n"));
    EXPECT_TRUE(LogIs(node(), {}));
}

TEST_F(BindAddressTest, AConfigurationBeyondItsBoundIsRefusedUnchanged) {
    // The padding alone is 1 << 20 = 1048576 bytes, so together with the configuration the file is
    // over the bound. It must be refused before the edit, not cut to the bound and written back.
    const std::string conf = Golden("one-ring.conf") + std::string(1 << 20, '#');
    node().WriteFile(kConf, conf, 0600);
    EXPECT_FALSE(CrsyncChangeBindNetAddr("169.254.1.1", "169.254.1.2"));
    EXPECT_EQ(node().ReadFile(kConf), conf);
    EXPECT_TRUE(LogIs(
        node(), {std::string("[HA-ERROR] corosync: ") + kConf + " is larger than 1048576 bytes"}));
}

TEST_F(BindAddressTest, NoRingOnTheOldAddressIsAFailure) {
    const std::string conf = Golden("one-ring.conf");
    node().WriteFile(kConf, conf, 0600);
    EXPECT_FALSE(CrsyncChangeBindNetAddr("169.254.1.12", "169.254.1.2"));
    EXPECT_EQ(node().ReadFile(kConf), conf);
    EXPECT_TRUE(LogIs(
        node(), {std::string("[HA-ERROR] corosync: No ring bound to 169.254.1.12 in ") + kConf}));
    // Moving to the address it has changes nothing and is no failure.
    node().ClearLog();
    EXPECT_TRUE(CrsyncChangeBindNetAddr("169.254.1.1", "169.254.1.1"));
    // No ring has this address, yet the call succeeds: equal addresses are settled before the
    // configuration is searched.
    EXPECT_TRUE(CrsyncChangeBindNetAddr("169.254.1.9", "169.254.1.9"));
    EXPECT_EQ(node().ReadFile(kConf), conf);
    EXPECT_TRUE(LogIs(node(), {}));
}

TEST_F(BindAddressTest, OnlyIPv4AddressesReachTheEdit) {
    const std::string conf = Golden("one-ring.conf");
    node().WriteFile(kConf, conf, 0600);
    struct Case {
        std::string oldAddress;
        std::string newAddress;
        std::string line;
    };
    // Both addresses become part of a sed expression, where a slash ends the pattern, a star
    // repeats and GNU sed's e flag runs a command, so anything but a plain address is refused
    // first. The last row holds 13 bytes with a NUL after the address. The log shows only the part
    // before the NUL, which looks valid, but the whole string is judged.
    const Case cases[] = {
        {"169.254.1.1/bindnetaddr: 1.1.1.1/;s/.*", "169.254.1.2",
         "Refused old bind address [169.254.1.1/bindnetaddr: 1.1.1.1/;s/.*]: not an IPv4 "
         "address"},
        {"169.254.1.1", "169.254.1.2/e reboot;",
         "Refused new bind address [169.254.1.2/e "
         "reboot;]: not an IPv4 address"},
        {"169.254.1.*", "169.254.1.2",
         "Refused old bind address [169.254.1.*]: not an IPv4 "
         "address"},
        {"169.254.1.1", "", "Refused new bind address []: not an IPv4 address"},
        {"169.254.1.1", "169.254.1.256",
         "Refused new bind address [169.254.1.256]: not an IPv4 "
         "address"},
        {std::string("169.254.1.1\0x", 13), "169.254.1.2",
         "Refused old bind address [169.254.1.1]: not an IPv4 address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        node().ClearLog();
        EXPECT_FALSE(CrsyncChangeBindNetAddr(c.oldAddress, c.newAddress));
        EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] corosync: " + c.line}));
        // The remote variant applies the same check on this node before it sends anything, which
        // the empty inbox after the loop confirms.
        EXPECT_FALSE(CrsyncChangeBindNetAddrOnRemote(c.oldAddress, c.newAddress));
        EXPECT_EQ(node().ReadFile(kConf), conf);
    }
    // Nothing went to the peer.
    EXPECT_TRUE(node().InboxMessages().empty());
}

// The number in the message tells the causes apart: 2 is sed's own exit status for an input file
// it cannot open, -1 means that sed could not be started. The logged command also shows the dots
// escaped in the pattern but not in the replacement, where they have no special meaning.
TEST_F(BindAddressTest, AFailedEditIsReportedWithItsStatus) {
    // No configuration: sed cannot read it.
    EXPECT_FALSE(CrsyncChangeBindNetAddr("10.0.0.1", "10.0.0.2"));
    EXPECT_TRUE(LogIs(node(), {std::string("[HA-ERROR] corosync: Failed to exec cmd: [/bin/sed -i "
                                           "s/bindnetaddr: 10\\.0\\.0\\.1$/bindnetaddr: "
                                           "10.0.0.2/g ") +
                               kConf + "], iFuncRet = [2]"}));
    // No sed.
    node().WriteFile(kConf, "\t\tbindnetaddr: 10.0.0.1\n", 0600);
    // The configuration now has a matching ring, so the missing program is the only cause left,
    // and the file must come through unchanged.
    node().Remove("/bin/sed");
    node().ClearLog();
    EXPECT_FALSE(CrsyncChangeBindNetAddr("10.0.0.1", "10.0.0.2"));
    EXPECT_TRUE(LogIs(node(), {std::string("[HA-ERROR] corosync: Failed to exec cmd: [/bin/sed -i "
                                           "s/bindnetaddr: 10\\.0\\.0\\.1$/bindnetaddr: "
                                           "10.0.0.2/g ") +
                               kConf + "], iFuncRet = [-1]"}));
    EXPECT_EQ(node().ReadFile(kConf), "\t\tbindnetaddr: 10.0.0.1\n");
}

// Both addresses are valid, so the call passes the check and fails at the relay with -2 and no
// response. The message carries the request's parameters, which shows that old and new address
// were not swapped on the way.
TEST_F(BindAddressTest, APeerThatDoesNotAnswerIsAFailure) {
    // No peer at all: the call cannot be relayed.
    EXPECT_FALSE(CrsyncChangeBindNetAddrOnRemote("169.254.1.1", "169.254.1.2"));
    EXPECT_TRUE(
        node().LogContains("[HA-ERROR] corosync:") &&
        node().LogContains(
            ": Failed to exec change_corosync_conf_bindnetaddr on remote, iFuncRet = [-2], resp = "
            "[null], params = [{\"new_ip\":\"169.254.1.2\",\"old_ip\":\"169.254.1.1\"}]"));
}

}  // namespace
