// Network library stand-in: the VLANs of the native network.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstring>
#include <string>

#include <quelplatform/network.h>
#include <quelplatform/qlibc.h>

#include "network_support.h"
#include "node_root.h"

using quelha_test::NetTest;

namespace {

// Describes a network in JSON and reads its VLANs back, one by name and all as a list. The lookup
// answers 1 for found, 0 for none and -1 for failure; the listing answers 0 or -1 and gives the
// number through its count. Both leave out a VLAN whose base is an Open vSwitch port. The caller
// owns the listed array and releases it with free.
const char* const kVlans = R"({
    "interfaces": {"eth0": {}, "eth0.10": {"kind": "vlan"}, "eth0.200": {"kind": "vlan"},
                   "ovs_eth1": {"kind": "ovs_port"}, "ovs_eth1.7": {"kind": "vlan"}},
    "vlans": {"eth0.200": {"base": "eth0", "id": 200}, "eth0.10": {"base": "eth0", "id": 10},
              "ovs_eth1.7": {"base": "ovs_eth1", "id": 7}},
    "ovs": {"running": true}})";

TEST_F(NetTest, NativeVlanRecord) {
    SetNetwork(kVlans);
    QLIB_VLAN vlan;
    ASSERT_EQ(1, QLIBNetVlanGet("eth0.10", &vlan));
    EXPECT_STREQ("eth0.10", vlan.szName);
    EXPECT_STREQ("eth0", vlan.szBase);
    EXPECT_EQ(10, vlan.id);
    // A VLAN on Open vSwitch is none of the native network, and a port is no VLAN.
    EXPECT_EQ(0, QLIBNetVlanGet("ovs_eth1.7", &vlan));
    EXPECT_EQ(0, QLIBNetVlanGet("eth0", &vlan));
    EXPECT_EQ(-1, QLIBNetVlanGet(nullptr, &vlan));
    EXPECT_EQ(-1, QLIBNetVlanGet("eth0.10", nullptr));
}

TEST_F(NetTest, NativeVlanListingHoldsThemAll) {
    std::string vlans;
    std::string interfaces = "\"eth0\": {}";
    for (int id = 1; id <= 40; ++id) {
        const std::string name = "eth0." + std::to_string(id);
        vlans += std::string(id == 1 ? "" : ", ") + "\"" + name +
                 "\": {\"base\": \"eth0\", \"id\": " + std::to_string(id) + "}";
        // The comma can lead here without a test for the first entry, because the text already
        // starts with eth0.
        interfaces += ", \"" + name + "\": {\"kind\": \"vlan\"}";
    }
    SetNetwork("{\"interfaces\": {" + interfaces + "}, \"vlans\": {" + vlans + "}}");
    QLIB_VLAN* list = nullptr;
    int count = -1;
    ASSERT_EQ(0, QLIBNetVlanEnum(&list, &count));
    ASSERT_EQ(40, count);
    EXPECT_STREQ("eth0.1", list[0].szName);
    // The order goes by number and not by text, which would put eth0.10 right after eth0.1.
    EXPECT_STREQ("eth0.2", list[1].szName);
    EXPECT_EQ(40, list[39].id);
    free(list);

    SetNetwork(kVlans);
    ASSERT_EQ(0, QLIBNetVlanEnum(&list, &count));
    ASSERT_EQ(2, count);
    // The description names eth0.200 first, so the listing does not keep the order of the file.
    EXPECT_STREQ("eth0.10", list[0].szName);
    EXPECT_STREQ("eth0.200", list[1].szName);
    free(list);

    SetNetwork("{}");
    ASSERT_EQ(0, QLIBNetVlanEnum(&list, &count));
    EXPECT_EQ(0, count);
    // The pointer still holds the freed array from before, so null here shows that the call resets
    // it.
    EXPECT_EQ(nullptr, list);
    EXPECT_EQ(-1, QLIBNetVlanEnum(nullptr, &count));
}

TEST_F(NetTest, MalformedVlansFail) {
    // The ids 0 and 4095 lie just outside 1 to 4094, the range 802.1Q leaves for VLANs. The others
    // lack a field, have a slash in the base name or hold an array in place of an object.
    const char* const broken[] = {
        R"({"vlans": {"eth0.1": {"base": "eth0", "id": 0}}})",
        R"({"vlans": {"eth0.1": {"base": "eth0", "id": 4095}}})",
        R"({"vlans": {"eth0.1": {"base": "eth0"}}})",
        R"({"vlans": {"eth0.1": {"id": 1}}})",
        R"({"vlans": {"eth0.1": {"base": "a/b", "id": 1}}})",
        R"({"vlans": []})",
    };
    for (const char* text : broken) {
        SCOPED_TRACE(text);
        SetNetwork(text);
        QLIB_VLAN* list = nullptr;
        int count = 0;
        EXPECT_EQ(-1, QLIBNetVlanEnum(&list, &count));
        EXPECT_EQ(QLIBC_ERR_FILE, QLIBCErrGet());
        QLIB_VLAN vlan;
        // The lookup must answer -1 and not 0, or a broken description would look like a VLAN that
        // does not exist.
        EXPECT_EQ(-1, QLIBNetVlanGet("eth0.1", &vlan));
    }
}

}  // namespace
