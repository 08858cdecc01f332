// The interface record IFInfo and its JSON form (unit "util/network").
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <quelha/util_network.h>

#include "ha_net_support.h"
#include "log_support.h"
#include "node_root.h"

using QUEL::HA::Lib::Util::Network::IFInfo;
using quelha_test::LogIs;
using quelha_test::ParseText;

namespace {

// Checks how an interface record turns into JSON and how JSON is read back into it, whole or in
// part. Most tests start from the fully set record of Bond(), change its JSON form or feed it to a
// read, and compare the result again through ToJson(). That comparison depends on the initialized
// flag, because a record without it yields only a null value. The log of the node is shared within
// a test, so the loops clear it before each case and then check the lines of that case alone.
class IFInfoTest : public quelha_test::NodeRootTest {
  protected:
    // A bond record with every member set to a value other than its default.
    static IFInfo Bond() {
        IFInfo r;
        r.ifname = "bond0";
        r.ip = "10.1.0.5";
        r.mask = "255.255.0.0";
        r.dns = "10.1.0.53";
        r.gateway = "10.1.0.1";
        r.ha_ip = "10.1.0.100";
        r.ha_ip_config = "10.1.0.100";
        r.ha_mask = "255.255.0.0";
        r.ha_mask_config = "255.255.0.0";
        // One slave is up and one is down, so a link state that is lost or given to the wrong
        // slave shows in a comparison.
        r.slaves.emplace_back("eth1", true);
        r.slaves.emplace_back("eth2", false);
        // The two MTU values differ, so reading one into the other's place would be noticed.
        r.mtu = 9000;
        r.mtu_config = 1500;
        r.use_dhcp = true;
        r.is_default_gateway = true;
        r.is_ha_main_if = true;
        r.enable_ha_ip = true;
        r.is_connected = true;
        r.initialized = true;
        return r;
    }
    // FastWriter ends its text with a line feed; it is cut off so that the text can stand between
    // the brackets of an expected log line.
    static std::string Compact(const Json::Value& value) {
        std::string text = Json::FastWriter().write(value);
        text.pop_back();
        return text;
    }
    // The flag is compared on its own because it is not a member of the JSON form. Two records
    // that both lack it would give null on both sides, whatever their other members hold.
    static void ExpectSame(const IFInfo& a, const IFInfo& b) {
        EXPECT_EQ(a.ToJson(), b.ToJson());
        EXPECT_EQ(a.initialized, b.initialized);
    }
};

TEST_F(IFInfoTest, ANewRecordHasNoJsonForm) {
    IFInfo r;
    EXPECT_TRUE(r.ToJson().isNull());
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] util/network: Error: IFInfo data are not initialized"}));
    EXPECT_EQ(-1, r.mtu);
    EXPECT_EQ(-1, r.mtu_config);
    EXPECT_TRUE(r.slaves.empty());
    EXPECT_FALSE(r.use_dhcp || r.is_default_gateway || r.is_ha_main_if || r.enable_ha_ip ||
                 r.is_connected || r.initialized);
}

TEST_F(IFInfoTest, JsonFormHasTheSeventeenMembersWithTheirTypes) {
    IFInfo r = Bond();
    Json::Value json = r.ToJson();
    ASSERT_TRUE(json.isObject());
    // Nine texts, two integers, five booleans and the slave list make 17; a member added to the
    // form must be added here too.
    EXPECT_EQ(17u, json.size());
    for (const char* key : {"ifname", "ip", "mask", "dns", "gateway", "ha_ip", "ha_ip_config",
                            "ha_mask", "ha_mask_config"}) {
        EXPECT_TRUE(json[key].isString()) << key;
    }
    for (const char* key : {"mtu", "mtu_config"}) {
        EXPECT_TRUE(json[key].isInt()) << key;
    }
    for (const char* key :
         {"use_dhcp", "is_default_gateway", "is_connected", "is_ha_main_if", "enable_ha_ip"}) {
        EXPECT_TRUE(json[key].isBool()) << key;
    }
    EXPECT_EQ(ParseText(R"([{"ifname": "eth1", "is_connected": true},
                            {"ifname": "eth2", "is_connected": false}])"),
              json["slaves"]);
    EXPECT_EQ(9000, json["mtu"].asInt());
    EXPECT_EQ("10.1.0.53", json["dns"].asString());
    r.slaves.clear();
    // A record without slaves still writes the key, as an empty array and not as null, which
    // matters because FromJson refuses a form without it.
    EXPECT_EQ(Json::Value(Json::arrayValue), r.ToJson()["slaves"]);
}

TEST_F(IFInfoTest, RoundTrip) {
    const IFInfo bond = Bond();
    IFInfo back;
    ASSERT_TRUE(back.FromJson(bond.ToJson()));
    ExpectSame(bond, back);
    ASSERT_EQ(2u, back.slaves.size());
    EXPECT_EQ("eth2", back.slaves[1].ifname);
    EXPECT_FALSE(back.slaves[1].is_connected);
    // A copy is deep.
    IFInfo copy = back;
    copy.slaves[0].ifname = "eth7";
    EXPECT_EQ("eth1", back.slaves[0].ifname);
    // A good round trip logs nothing.
    EXPECT_TRUE(LogIs(node(), {}));
}

TEST_F(IFInfoTest, FromJsonRefusesWhatIsNotTheWholeForm) {
    struct Case {
        const char* what;
        const char* change;  // members replacing those of the bond's form; "-key" removes one
        const char* key;
        // The member read just before the failing one keeps its new value.
        const char* keptKey;
    };
    const Case cases[] = {
        {"no slaves", "-slaves", "slaves", "enable_ha_ip"},
        {"mtu a text", R"({"mtu": "9000"})", "mtu", "ha_mask_config"},
        {"mtu a fraction", R"({"mtu": 9000.5})", "mtu", "ha_mask_config"},
        {"mtu beyond int", R"({"mtu": 4294967296})", "mtu", "ha_mask_config"},
        {"ip a number", R"({"ip": 17})", "ip", "ifname"},
        {"use_dhcp a number", R"({"use_dhcp": 1})", "use_dhcp", "mtu_config"},
        {"slaves an object", R"({"slaves": {}})", "slaves", "enable_ha_ip"},
        {"a slave a text", R"({"slaves": ["eth1"]})", "slaves", "enable_ha_ip"},
        {"a slave's name a number", R"({"slaves": [{"ifname": 1}]})", "slaves", "enable_ha_ip"},
        {"a slave's link a text", R"({"slaves": [{"is_connected": "yes"}]})", "slaves",
         "enable_ha_ip"},
    };
    // Each case spoils one member of an otherwise complete form, so the refusal can come only from
    // that member. For example, 4294967296 is 2 to the power of 32 and does not fit the int of the
    // record.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        node().ClearLog();
        Json::Value json = Bond().ToJson();
        json["ifname"] = "bond7";
        json["ha_mask_config"] = "255.0.0.0";
        json["mtu_config"] = 1400;
        json["enable_ha_ip"] = false;
        // A JSON text here starts with a brace, so a leading dash can only mark a removal; adding
        // 1 to the pointer skips it and leaves the key.
        if (c.change[0] == '-') {
            json.removeMember(c.change + 1);
        } else {
            const Json::Value change = ParseText(c.change);
            for (const std::string& key : change.getMemberNames()) {
                // The whole value of the key is replaced, not merged: a changed slave list does
                // not keep eth1 and eth2 of the bond.
                json[key] = change[key];
            }
        }
        IFInfo r;
        // The list is filled beforehand to show that a failed read neither clears it nor appends
        // to it, even when the slaves themselves are at fault.
        r.slaves.emplace_back("old", true);
        EXPECT_FALSE(r.FromJson(json));
        EXPECT_FALSE(r.initialized);
        ASSERT_EQ(1u, r.slaves.size());
        EXPECT_EQ("old", r.slaves[0].ifname);
        // Read before the failing key: the new value stays.
        IFInfo probe = r;
        // The failed read leaves the flag off, and ToJson() would then give null. Setting it on a
        // copy makes the members readable without touching the record under test.
        probe.initialized = true;
        EXPECT_EQ(json[c.keptKey], probe.ToJson()[c.keptKey]);
        EXPECT_TRUE(
            LogIs(node(), {"[HA-ERROR] util/network: Bad parameters [" + Compact(json) + "]"}));
    }
}

TEST_F(IFInfoTest, FromJsonTakesAnUnsignedMtuAndSlavesWithoutTheirMembers) {
    Json::Value json = Bond().ToJson();
    // JsonCpp stores signed and unsigned integers as different value types; the read has to accept
    // both as long as the number fits an int.
    json["mtu"] = Json::UInt(9000);
    // Inside a slave both members are optional: a missing name becomes empty and a missing link
    // state becomes false, so even an empty object adds a slave. A member that is present with the
    // wrong type is still refused.
    json["slaves"] = ParseText(R"([{"ifname": "eth4"}, {"is_connected": true}, {}])");
    IFInfo r;
    ASSERT_TRUE(r.FromJson(json));
    EXPECT_EQ(9000, r.mtu);
    ASSERT_EQ(3u, r.slaves.size());
    EXPECT_EQ("eth4", r.slaves[0].ifname);
    EXPECT_FALSE(r.slaves[0].is_connected);
    EXPECT_EQ("", r.slaves[1].ifname);
    EXPECT_TRUE(r.slaves[1].is_connected);
    EXPECT_TRUE(r.initialized);
}

TEST_F(IFInfoTest, FromJsonPartialChangesOnlyWhatItGets) {
    struct Case {
        const char* what;
        const char* json;
        bool result;
        bool initialized;
        // The record's JSON form afterwards, as changes to the bond's form.
        const char* expected;
    };
    const Case cases[] = {
        {"mtu alone", R"({"mtu": 9216})", true, true, R"({"mtu": 9216})"},
        {"empty object", "{}", true, false, "{}"},
        {"other keys only", R"({"speed": 10})", true, false, "{}"},
        {"empty slave list", R"({"slaves": []})", true, true, R"({"slaves": []})"},
        {"slave without link", R"({"slaves": [{"ifname": "eth9"}]})", true, true,
         R"({"slaves": [{"ifname": "eth9", "is_connected": false}]})"},
        {"stops at a text mtu", R"({"gateway": "10.9.9.9", "mtu": "1500"})", false, false,
         R"({"gateway": "10.9.9.9"})"},
        {"a bad slave list", R"({"ip": "10.7.7.7", "slaves": [7]})", false, false,
         R"({"ip": "10.7.7.7"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        node().ClearLog();
        IFInfo r = Bond();
        // Bond() sets the flag; it is turned off here so that only the call itself can turn it on.
        r.initialized = false;
        EXPECT_EQ(c.result, r.FromJsonPartial(ParseText(c.json)));
        EXPECT_EQ(c.initialized, r.initialized);
        Json::Value expected = Bond().ToJson();
        const Json::Value change = ParseText(c.expected);
        for (const std::string& key : change.getMemberNames()) {
            expected[key] = change[key];
        }
        // Needed for the failed and the empty cases, where the flag is still off and ToJson()
        // would return null instead of the members to compare.
        r.initialized = true;
        EXPECT_EQ(expected, r.ToJson());
        if (c.result) {
            EXPECT_TRUE(LogIs(node(), {}));
        } else {
            EXPECT_TRUE(node().LogContains("[HA-ERROR] util/network:"));
            EXPECT_TRUE(node().LogContains("Bad parameters ["));
        }
    }
}

TEST_F(IFInfoTest, FromJsonPartialRefusesWhatIsNoObject) {
    for (const char* text : {"[]", "null", "7", "\"text\""}) {
        SCOPED_TRACE(text);
        node().ClearLog();
        // The flag stays on here, so the comparison below covers the members and also shows that a
        // refusal does not turn it off. An empty array is refused, whereas an empty object is
        // accepted.
        IFInfo r = Bond();
        EXPECT_FALSE(r.FromJsonPartial(ParseText(text)));
        ExpectSame(Bond(), r);
        EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] util/network: Error: cannot do FromJsonPartial "
                                   "with non object json value"}));
    }
}

}  // namespace
