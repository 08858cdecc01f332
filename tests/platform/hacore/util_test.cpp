// Utilities of the HA core stand-in: interface kinds, bounded and unbounded formatting.
#include <cstring>
#include <ostream>
#include <string>

#include <quelplatform/hacore.h>

#include "node_root.h"

namespace {

// Checks how interface names are sorted into kinds and how two formatters behave at their limits.
// A table of names drives one parameterized test of the classifier, while a loop covers the
// variant that also returns the index, with names it takes and names it refuses. The formatter
// tests compare the returned length or string with the expected text. No test here prepares a
// node, so each can run alone and in any order.
struct IfCase {
    const char* name;
    int type;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of IfCase.
// Without it a failing parameter would be printed as raw bytes.
void PrintTo(const IfCase& c, std::ostream* os) {
    *os << "'" << c.name << "' -> " << c.type;
}

class HacoreInterfaceTypeTest : public ::testing::TestWithParam<IfCase> {};

TEST_P(HacoreInterfaceTypeTest, ClassifiesTheName) {
    EXPECT_EQ(HAGetInterfaceType(GetParam().name), GetParam().type) << GetParam().name;
}

// The whole name has to match, case included, so "veth0" and " eth0" are unknown. One dotted
// suffix of digits keeps the kind of its base: "eth1.20" is a port, while "eth1.", "eth1.x" and
// "eth1.2.3" are unknown.
INSTANTIATE_TEST_SUITE_P(
    Names, HacoreInterfaceTypeTest,
    ::testing::Values(IfCase{"eth0", HA_IF_TYPE_PORT}, IfCase{"eth11", HA_IF_TYPE_PORT},
                      IfCase{"bond0", HA_IF_TYPE_BOND}, IfCase{"bond12", HA_IF_TYPE_BOND},
                      IfCase{"ovs_eth0", HA_IF_TYPE_OVS_PORT},
                      IfCase{"ovs_eth3", HA_IF_TYPE_OVS_PORT},
                      IfCase{"ovs_bond1", HA_IF_TYPE_OVS_BOND}, IfCase{"eth1.20", HA_IF_TYPE_PORT},
                      IfCase{"bond0.100", HA_IF_TYPE_BOND},
                      IfCase{"ovs_eth2.5", HA_IF_TYPE_OVS_PORT},
                      IfCase{"ovs_bond0.7", HA_IF_TYPE_OVS_BOND}, IfCase{"eth", HA_IF_TYPE_UNKNOWN},
                      IfCase{"bond", HA_IF_TYPE_UNKNOWN}, IfCase{"ovs_eth", HA_IF_TYPE_UNKNOWN},
                      IfCase{"eth0a", HA_IF_TYPE_UNKNOWN}, IfCase{"Eth0", HA_IF_TYPE_UNKNOWN},
                      IfCase{"ovs_", HA_IF_TYPE_UNKNOWN}, IfCase{"lo", HA_IF_TYPE_UNKNOWN},
                      IfCase{"wlan0", HA_IF_TYPE_UNKNOWN}, IfCase{"veth0", HA_IF_TYPE_UNKNOWN},
                      IfCase{"ovs_system", HA_IF_TYPE_UNKNOWN}, IfCase{"eth1.", HA_IF_TYPE_UNKNOWN},
                      IfCase{"eth1.x", HA_IF_TYPE_UNKNOWN}, IfCase{"eth1.2.3", HA_IF_TYPE_UNKNOWN},
                      IfCase{".5", HA_IF_TYPE_UNKNOWN}, IfCase{" eth0", HA_IF_TYPE_UNKNOWN},
                      IfCase{"eth-1", HA_IF_TYPE_UNKNOWN}, IfCase{"", HA_IF_TYPE_UNKNOWN}));

TEST(HacoreUtilTest, InterfaceTypeOfNoName) {
    EXPECT_EQ(HAGetInterfaceType(nullptr), HA_IF_TYPE_UNKNOWN);
}

TEST(HacoreUtilTest, InterfaceTypeAndIndex) {
    struct Case {
        const char* name;
        int type;
        int index;
    };
    // The index is the number after the prefix, not the VLAN suffix: "eth1.20" gives 1. Leading
    // zeros do not make it octal, and 2147483647 is the largest 32-bit int.
    for (const Case& c :
         {Case{"eth0", HA_IF_TYPE_PORT, 0}, Case{"eth11", HA_IF_TYPE_PORT, 11},
          Case{"bond3", HA_IF_TYPE_BOND, 3}, Case{"ovs_eth7", HA_IF_TYPE_OVS_PORT, 7},
          Case{"ovs_bond2", HA_IF_TYPE_OVS_BOND, 2}, Case{"eth1.20", HA_IF_TYPE_PORT, 1},
          Case{"eth007", HA_IF_TYPE_PORT, 7}, Case{"eth2147483647", HA_IF_TYPE_PORT, 2147483647}}) {
        int type = -5;
        int index = -5;
        EXPECT_EQ(0, HAGetInterfaceTypeAndIndex(c.name, &type, &index)) << c.name;
        EXPECT_EQ(c.type, type) << c.name;
        EXPECT_EQ(c.index, index) << c.name;
    }
    // A refusal leaves both outputs at -5. "eth2147483648" is well formed but one past the largest
    // int, so it fails instead of wrapping.
    for (const char* name : {"lo", "eth", "eth1.x", "", "eth2147483648", "bond99999999999"}) {
        int type = -5;
        int index = -5;
        EXPECT_EQ(-1, HAGetInterfaceTypeAndIndex(name, &type, &index)) << name;
        EXPECT_EQ(-5, type) << name;
        EXPECT_EQ(-5, index) << name;
    }
    int type = 0;
    int index = 0;
    EXPECT_EQ(-1, HAGetInterfaceTypeAndIndex(nullptr, &type, &index));
    // Neither output is optional, even for a name that would be accepted.
    EXPECT_EQ(-1, HAGetInterfaceTypeAndIndex("eth0", nullptr, &index));
    EXPECT_EQ(-1, HAGetInterfaceTypeAndIndex("eth0", &type, nullptr));
}

TEST(HacoreUtilTest, SnprintfFitsOrFails) {
    char buf[16];
    EXPECT_EQ(HASnprintf(buf, sizeof(buf), "%s-%d", "eth", 1), 5);
    EXPECT_STREQ(buf, "eth-1");
    // Exactly filling the buffer (15 characters and the NUL) fits.
    EXPECT_EQ(HASnprintf(buf, sizeof(buf), "%s", "123456789012345"), 15);
    EXPECT_STREQ(buf, "123456789012345");
    // One more does not; the buffer holds the cut text.
    EXPECT_EQ(HASnprintf(buf, sizeof(buf), "%s", "1234567890123456"), -1);
    EXPECT_STREQ(buf, "123456789012345");
    // One byte holds just the NUL, so only empty text fits. With size 0 even empty text fails,
    // since the NUL has no room.
    EXPECT_EQ(HASnprintf(buf, 1, "%s", ""), 0);
    EXPECT_EQ(HASnprintf(buf, 1, "%s", "x"), -1);
    EXPECT_EQ(HASnprintf(buf, 0, "%s", ""), -1);
    EXPECT_EQ(HASnprintf(nullptr, 16, "%s", "x"), -1);
}

TEST(HacoreUtilTest, FormattedStringHasAnyLength) {
    // "%05.1f" pads with zeros to five characters. 2.25 is exact in binary, and the tie rounds to
    // the even digit, hence "002.2".
    EXPECT_EQ(FormattedString("%s %d %05.1f", "port", 7, 2.25), "port 7 002.2");
    EXPECT_EQ(FormattedString("%s", ""), "");
    std::string big(10000, 'z');
    EXPECT_EQ(FormattedString("[%s]", big.c_str()), "[" + big + "]");
    EXPECT_EQ(FormattedString("%c%c", 'a', 'b'), "ab");
}

}  // namespace
