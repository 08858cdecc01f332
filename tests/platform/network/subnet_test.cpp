// Network library stand-in: the tests of host addresses, subnets and addresses in use.
#include <gtest/gtest.h>

#include <quelplatform/network.h>
#include <quelplatform/qlibc.h>

#include "network_support.h"
#include "node_root.h"

using quelha_test::NetTest;

namespace {

// Checks three address queries: whether two IPv4 addresses share a subnet, whether an address can
// be given to a host under a mask, and whether a neighbour on an interface already holds an
// address. The first and the last answer 1, 0 or -1, with -1 for a question that cannot be
// answered. The mask check answers just 1 or 0, so malformed input there counts as invalid.
TEST_F(NetTest, SameSubnet) {
    struct Case {
        const char* a;
        const char* b;
        const char* mask;
        int result;
    };
    const Case cases[] = {
        {"192.168.1.10", "192.168.1.20", "255.255.255.0", 1},
        {"192.168.1.10", "192.168.2.10", "255.255.255.0", 0},
        {"192.168.1.10", "192.168.2.10", "255.255.0.0", 1},
        {"10.0.0.1", "10.0.0.1", "255.255.255.255", 1},
        {"10.0.0.1", "10.0.0.2", "255.255.255.255", 0},
        {"10.0.0.1", "", "255.0.0.0", -1},
        {"10.0.0", "10.0.0.1", "255.0.0.0", -1},
        {"10.0.0.1", "10.0.0.2", "255.0.255.0", -1},  // not contiguous
        {"10.0.0.1", "10.0.0.2", "0.0.0.0", -1},
        {"fe80::1", "fe80::2", "255.255.255.0", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " " + c.b + " " + c.mask);
        EXPECT_EQ(c.result, QUELNetIsSameSubnet(c.a, c.b, c.mask));
    }
    // Null stays out of the table because the trace builds a std::string from each address.
    EXPECT_EQ(-1, QUELNetIsSameSubnet(nullptr, "10.0.0.1", "255.0.0.0"));
}

TEST_F(NetTest, ValidIpMask) {
    struct Case {
        const char* ip;
        const char* mask;
        int result;
    };
    const Case cases[] = {
        {"192.168.1.10", "255.255.255.0", 1},
        {"192.168.1.0", "255.255.255.0", 0},
        {"192.168.1.255", "255.255.255.0", 0},
        {"169.254.1.1", "255.255.255.252", 1},
        {"169.254.1.3", "255.255.255.252", 0},
        {"10.0.0.1", "255.255.255.255", 1},
        {"10.0.0.0", "255.255.255.254", 1},
        {"10.0.0.1", "255.0.255.0", 0},
        {"10.0.0.1", "", 0},
        {"", "255.0.0.0", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ip) + " " + c.mask);
        EXPECT_EQ(c.result, BlQLIBIsValidIpMask(c.ip, c.mask));
    }
}

TEST_F(NetTest, AddressInUseOnTheNetwork) {
    SetNetwork(R"({"interfaces": {"eth1": {"neighbours": ["169.254.7.9", "169.254.7.10"]},
                                  "eth2": {}}})");
    EXPECT_EQ(1, QUELIIpConflict("eth1", "169.254.7.9"));
    EXPECT_EQ(0, QUELIIpConflict("eth1", "169.254.7.11"));
    // Neighbours count per interface: the address taken on eth1 is free on eth2.
    EXPECT_EQ(0, QUELIIpConflict("eth2", "169.254.7.9"));
    EXPECT_EQ(-1, QUELIIpConflict("eth3", "169.254.7.9"));
    EXPECT_EQ(-1, QUELIIpConflict("eth1", "169.254.7"));
    EXPECT_EQ(-1, QUELIIpConflict(nullptr, "169.254.7.9"));
    // One unreadable neighbour fails the query instead of being skipped, as a 0 would claim that
    // the address is free.
    SetNetwork(R"({"interfaces": {"eth1": {"neighbours": ["not an address"]}}})");
    EXPECT_EQ(-1, QUELIIpConflict("eth1", "169.254.7.9"));
    EXPECT_EQ(QLIBC_ERR_FILE, QLIBCErrGet());
}

}  // namespace
