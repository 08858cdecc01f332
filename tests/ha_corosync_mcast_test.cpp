// The multicast groups and ports of both rings as the link records take them from the Corosync
// configuration (unit "ha"): the ring chosen by its bind address, the scans of the values, and
// each broken configuration with its log line.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include <quelha/ha_split_brain.h>

#include "golden_support.h"
#include "log_support.h"
#include "node_root.h"

namespace {

using quelha_test::LogIs;
using quelha_test::NodeRootTest;

const char kConf[] = "/usr/quel/etc/packages/Pairvault/corosync/corosync.conf";

// The configurations the generator writes (its own suite compares them with what it writes).
std::string Golden(const std::string& name) {
    return quelha_test::ReadGolden("corosync/" + name);
}

// One interface block as the generator writes it.
std::string Block(int ring, const std::string& bind, const std::string& group,
                  const std::string& port) {
    // Keeps bind address, group and port on consecutive lines, as the reader needs them: the
    // broken cases below show that the line after the bind address is taken as the group and the
    // next one as the port.
    return "\tinterface {\n\t\tringnumber: " + std::to_string(ring) + "\n\t\tbindnetaddr: " + bind +
           "\n\t\tmcastaddr: " + group + "\n\t\tmcastport: " + port + "\n\t\tttl: 1\n\t}\n";
}

// A record whose every byte is "x" but for terminators at the end of each field: the reader must
// change the two multicast fields only.
HA_LINK_INFO Marked() {
    HA_LINK_INFO link;
    // The fill also covers the terminators, so the last byte of each field is set back to zero
    // afterwards; without that the string comparisons would run past the field.
    memset(&link, 'x', sizeof(link));
    link.szIf[sizeof(link.szIf) - 1] = '\0';
    link.szLocalIP[sizeof(link.szLocalIP) - 1] = '\0';
    link.szRemoteIP[sizeof(link.szRemoteIP) - 1] = '\0';
    link.szMcastIP[sizeof(link.szMcastIP) - 1] = '\0';
    link.szMcastPort[sizeof(link.szMcastPort) - 1] = '\0';
    return link;
}

// One less than the field size, as the last byte holds the terminator: 19 stands for a field of 20
// bytes, 7 below for one of 8. A resized field in HA_LINK_INFO needs a new count here.
const std::string kUntouchedIp(19, 'x');
const std::string kUntouchedPort(7, 'x');

// Both records are marked anew for each test but not for each Read, so a second Read in the same
// test starts from what the first one left in them.
class CorosyncMcastTest : public NodeRootTest {
  protected:
    void SetUp() override {
        NodeRootTest::SetUp();
        ring0_ = Marked();
        ring1_ = Marked();
    }

    int Read(const std::string& conf) {
        node().WriteFile(kConf, conf);
        return HAGetCorosyncMcastInfo(&ring0_, &ring1_);
    }

    // The fields other than the multicast ones are as they were.
    void ExpectRestUntouched() {
        // Comparing up to the terminator finds a write anywhere in a field, since one changed byte
        // already breaks the run of x.
        for (const HA_LINK_INFO* link : {&ring0_, &ring1_}) {
            EXPECT_EQ(std::string(15, 'x'), link->szIf);
            EXPECT_EQ(kUntouchedIp, link->szLocalIP);
            EXPECT_EQ(kUntouchedIp, link->szRemoteIP);
        }
    }

    HA_LINK_INFO ring0_;
    HA_LINK_INFO ring1_;
};

TEST_F(CorosyncMcastTest, TwoRingsFillBothRecords) {
    ASSERT_EQ(0, Read(Golden("two-rings.conf")));
    EXPECT_STREQ("239.154.30.40", ring0_.szMcastIP);
    EXPECT_STREQ("5405", ring0_.szMcastPort);
    EXPECT_STREQ("239.155.30.40", ring1_.szMcastIP);
    EXPECT_STREQ("5406", ring1_.szMcastPort);
    ExpectRestUntouched();
    EXPECT_TRUE(LogIs(node(), {}));
}

// A result of 0 does not mean that both records are filled: the record without a block keeps its
// old content, so a caller has to give it a known value beforehand.
TEST_F(CorosyncMcastTest, OneRingLeavesTheHaRecordAsItWas) {
    ASSERT_EQ(0, Read(Golden("one-ring.conf")));
    EXPECT_STREQ("239.154.30.40", ring0_.szMcastIP);
    EXPECT_STREQ("5405", ring0_.szMcastPort);
    EXPECT_EQ(kUntouchedIp, ring1_.szMcastIP);
    EXPECT_EQ(kUntouchedPort, ring1_.szMcastPort);
    ExpectRestUntouched();
    EXPECT_TRUE(LogIs(node(), {}));
}

TEST_F(CorosyncMcastTest, TheRingIsChosenByItsBindAddressNotByItsPlace) {
    const std::string conf = "totem {\n" + Block(0, "10.20.30.0", "239.155.1.2", "5406") +
                             Block(1, "169.254.7.0", "239.154.1.2", "5405") + "}\n";
    ASSERT_EQ(0, Read(conf));
    EXPECT_STREQ("239.154.1.2", ring0_.szMcastIP);
    EXPECT_STREQ("5405", ring0_.szMcastPort);
    EXPECT_STREQ("239.155.1.2", ring1_.szMcastIP);
    EXPECT_STREQ("5406", ring1_.szMcastPort);
}

// Blocks one and two both have a 169.254 address, so the second overwrites ring0_ and ring1_ stays
// marked. The group "none" would fail the scan, so the result 0 proves that the third block was
// not read.
TEST_F(CorosyncMcastTest, OnlyTwoBlocksAreRead) {
    // A third block, broken, is never looked at; a second heartbeat-looking block wins ring 0.
    const std::string conf = Block(0, "169.254.1.1", "239.154.1.1", "5405") +
                             Block(1, "169.254.2.2", "239.154.2.2", "5407") +
                             "\t\tbindnetaddr: 10.0.0.1\n\t\tmcastaddr: none\n";
    ASSERT_EQ(0, Read(conf));
    EXPECT_STREQ("239.154.2.2", ring0_.szMcastIP);
    EXPECT_STREQ("5407", ring0_.szMcastPort);
    EXPECT_EQ(kUntouchedIp, ring1_.szMcastIP);
    EXPECT_TRUE(LogIs(node(), {}));
}

TEST_F(CorosyncMcastTest, ValuesAreCutToTheirScanWidths) {
    // Up to 15 digits and points for the group, 5 digits for the port; what follows is left.
    const std::string conf =
        "bindnetaddr: 169.254.1.1\nmcastaddr: 239.154.300.4000.1x\n"
        "mcastport: 5405123 # ports\nbindnetaddr: 10.1.1.1\n"
        "mcastaddr:\t\t239.1.1.1\nmcastport:5406";
    ASSERT_EQ(0, Read(conf));
    EXPECT_STREQ("239.154.300.400", ring0_.szMcastIP);
    EXPECT_STREQ("54051", ring0_.szMcastPort);
    EXPECT_STREQ("239.1.1.1", ring1_.szMcastIP);
    EXPECT_STREQ("5406", ring1_.szMcastPort);
}

// A bind line too short to hold an address is not an error: its block falls to ring1_.
TEST_F(CorosyncMcastTest, AShortBindLineIsTheOtherRing) {
    ASSERT_EQ(0, Read("bindnetaddr:\nmcastaddr: 239.9.9.9\nmcastport: 5406\n"));
    EXPECT_STREQ("239.9.9.9", ring1_.szMcastIP);
    EXPECT_EQ(kUntouchedIp, ring0_.szMcastIP);
}

// No block at all is a success without a log line, so the result alone cannot tell a caller
// whether a ring was found.
TEST_F(CorosyncMcastTest, AConfigurationWithoutInterfacesFillsNothing) {
    for (const std::string& conf : {std::string(), std::string("totem {\n\tversion: 2\n}\n")}) {
        ASSERT_EQ(0, Read(conf));
        EXPECT_EQ(kUntouchedIp, ring0_.szMcastIP);
        EXPECT_EQ(kUntouchedIp, ring1_.szMcastIP);
    }
    EXPECT_TRUE(LogIs(node(), {}));
}

TEST_F(CorosyncMcastTest, AMissingConfigurationFails) {
    EXPECT_EQ(-1, HAGetCorosyncMcastInfo(&ring0_, &ring1_));
    EXPECT_TRUE(LogIs(
        node(), {"[HA-ERROR] ha: Failed to open corosync conf file: No such file or directory"}));
}

// Only the start of the log line is compared, which leaves open the error text the system gives
// for a folder.
TEST_F(CorosyncMcastTest, AFolderInThePlaceOfTheConfigurationFails) {
    node().MakeDir(kConf);
    EXPECT_EQ(-1, HAGetCorosyncMcastInfo(&ring0_, &ring1_));
    ASSERT_EQ(1u, node().LogLines().size());
    EXPECT_TRUE(node().LogContains("Failed to open corosync conf file: "));
}

// A valid file is in place, so the refusal can come from the null pointer alone. That ring1_ is
// still marked shows that nothing was filled before the check.
TEST_F(CorosyncMcastTest, NullRecordsAreRefused) {
    node().WriteFile(kConf, Golden("two-rings.conf"));
    EXPECT_EQ(-1, HAGetCorosyncMcastInfo(nullptr, &ring1_));
    EXPECT_EQ(-1, HAGetCorosyncMcastInfo(&ring0_, nullptr));
    EXPECT_EQ(kUntouchedIp, ring1_.szMcastIP);
    EXPECT_TRUE(
        LogIs(node(), {"[HA-ERROR] ha: Invalid argument", "[HA-ERROR] ha: Invalid argument"}));
}

struct BrokenCase {
    const char* name;
    std::string conf;
    const char* log;
};

// In the expected lines the two tabs before "mcastaddr" appear as two spaces and the line end is
// gone. "ff02::1" fails because its first character is neither a digit nor a point. A complete
// first block does not help: a broken second one still makes the call return -1.
TEST_F(CorosyncMcastTest, BrokenBlocksFailWithTheirLine) {
    const std::string bind = "\t\tbindnetaddr: 169.254.1.1\n";
    const std::vector<BrokenCase> cases = {
        {"no group line", "\t\tbindnetaddr: 169.254.1.1",
         "[HA-ERROR] ha: Failed to get ip from corosync conf: end of file"},
        {"no group line after a line end", bind,
         "[HA-ERROR] ha: Failed to get ip from corosync conf: end of file"},
        {"a group that is no IPv4 text", bind + "\t\tmcastaddr: ff02::1\n\t\tmcastport: 5405\n",
         "[HA-ERROR] ha: Failed to scan mcasIP from corosync conf:   mcastaddr: ff02::1"},
        {"an empty group", bind + "\t\tmcastaddr: \n\t\tmcastport: 5405\n",
         "[HA-ERROR] ha: Failed to scan mcasIP from corosync conf:   mcastaddr: "},
        {"a group line without a colon", bind + "\t\tmcastaddr 239.1.1.1\n\t\tmcastport: 5405\n",
         "[HA-ERROR] ha: Failed to scan mcasIP from corosync conf:   mcastaddr 239.1.1.1"},
        {"no port line", bind + "\t\tmcastaddr: 239.1.1.1\n",
         "[HA-ERROR] ha: Failed to get port form corosync conf: end of file"},
        {"a port that is no number", bind + "\t\tmcastaddr: 239.1.1.1\n\t\tmcastport: port\n",
         "[HA-ERROR] ha: Failed to scan mcasPort from corosync conf:   mcastport: port"},
        {"a broken second block",
         Block(0, "169.254.1.1", "239.1.1.1", "5405") +
             "bindnetaddr: 10.0.0.1\nmcastaddr: 239.2.2.2\n",
         "[HA-ERROR] ha: Failed to get port form corosync conf: end of file"},
    };
    for (const BrokenCase& c : cases) {
        SCOPED_TRACE(c.name);
        // LogIs compares the whole log, so the line of the case before has to go first.
        node().ClearLog();
        EXPECT_EQ(-1, Read(c.conf));
        EXPECT_TRUE(LogIs(node(), {c.log}));
    }
}

// The line in the file has 4011 characters, 11 for "mcastaddr: " and 4000 for the value; a log
// line below 300 proves that the quote is cut.
TEST_F(CorosyncMcastTest, ALongLineIsQuotedInPart) {
    const std::string value(4000, 'a');
    EXPECT_EQ(-1, Read("bindnetaddr: 10.0.0.1\nmcastaddr: " + value + "\n"));
    const std::vector<std::string> lines = node().LogLines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_LT(lines[0].size(), 300u);
    EXPECT_NE(std::string::npos, lines[0].find("mcastaddr: aaaa"));
}

}  // namespace
