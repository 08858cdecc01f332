// Network library stand-in: the network daemon's gateway data of an interface.
#include <gtest/gtest.h>

#include <string>

#include <quelplatform/network.h>
#include <quelplatform/qlibc.h>

#include "network_support.h"
#include "node_root.h"

using quelha_test::NetTest;

namespace {

// Asks the network daemon's client for the gateway data of an interface, with Request building the
// one form of question that is accepted: type GTYPE_V4 and an interface name. A good answer fills
// the reply from the interface's entry; a refusal returns -1.
Json::Value Request(const std::string& ifname) {
    Json::Value request(Json::objectValue);
    request["type"] = "GTYPE_V4";
    request["ifname"] = ifname;
    return request;
}

TEST_F(NetTest, GatewayDataOfAnInterface) {
    SetNetwork(R"({"interfaces": {"eth0": {"gateway": "10.0.0.1", "dns": "10.0.0.53"},
                                  "eth1": {}}})");
    Json::Value reply;
    ASSERT_EQ(0, quelnetwork::dbus::NetClient::GetGatewayDataByInterface(Request("eth0"), reply));
    EXPECT_EQ("10.0.0.1", reply["gateway"].asString());
    EXPECT_EQ("10.0.0.53", reply["dns"].asString());
    EXPECT_EQ("eth0", reply["ifname"].asString());
    // The reply still holds the data of eth0, so the empty gateway shows that old values are
    // replaced when the entry has none.
    ASSERT_EQ(0, quelnetwork::dbus::NetClient::GetGatewayDataByInterface(Request("eth1"), reply));
    EXPECT_EQ("", reply["gateway"].asString());

    // A marker value: after a failed call the reply must still be 42, neither cleared nor partly
    // filled.
    Json::Value untouched(42);
    EXPECT_EQ(-1,
              quelnetwork::dbus::NetClient::GetGatewayDataByInterface(Request("eth2"), untouched));
    EXPECT_EQ(42, untouched.asInt());
    Json::Value v6 = Request("eth0");
    v6["type"] = "GTYPE_V6";
    EXPECT_EQ(-1, quelnetwork::dbus::NetClient::GetGatewayDataByInterface(v6, untouched));
    Json::Value extra = Request("eth0");
    // A member beyond type and ifname is refused, not ignored.
    extra["more"] = 1;
    EXPECT_EQ(-1, quelnetwork::dbus::NetClient::GetGatewayDataByInterface(extra, untouched));
    EXPECT_EQ(-1,
              quelnetwork::dbus::NetClient::GetGatewayDataByInterface(Json::Value(), untouched));
    // The gateway must be an address; a host name in the state makes the call fail.
    SetNetwork(R"({"interfaces": {"eth0": {"gateway": "gateway.example"}}})");
    EXPECT_EQ(-1,
              quelnetwork::dbus::NetClient::GetGatewayDataByInterface(Request("eth0"), untouched));
}

}  // namespace
