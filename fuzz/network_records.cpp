// The readers of interface records and of the peer's "QUEL.PVA.Util" replies on whatever a JSON
// text holds: IFInfo::FromJson and FromJsonPartial (against a model of the 17 members and their
// types), IFInfo::LoadFromNetApiResp (an entry of the local network web APIs), and the readers of
// the peer's "get_interface_info", "list_interface_info", "get_ip_and_mask" and
// "get_ip_and_mask_list" replies. Nothing throws; a record that was read gives itself back through
// ToJson; a refused read leaves the slaves and the initialized flag as they were, and a refused
// reply leaves the out-parameters untouched.
//
// Input: a JSON text (read as the library reads outside JSON). It is fed as a record, as an entry,
// and as the reply of each peer method (whole, and as the "data" of a successful reply).
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/util_network.h>

#include "fuzz_support.h"
#include "internal/json_text.h"
#include "internal/network_internal.h"

namespace {

using QUEL::HA::Lib::Util::Network::IFInfo;

const char* const kTexts[] = {"ifname", "ip",           "mask",    "dns",           "gateway",
                              "ha_ip",  "ha_ip_config", "ha_mask", "ha_mask_config"};
const char* const kInts[] = {"mtu", "mtu_config"};
const char* const kBools[] = {"use_dhcp", "is_default_gateway", "is_connected", "is_ha_main_if",
                              "enable_ha_ip"};

bool IsInt32(const Json::Value& v) {
    return (v.type() == Json::intValue || v.type() == Json::uintValue) && v.isInt();
}

// Whether the member, when present, has the type of the record's member.
bool MemberFits(const Json::Value& json, const char* key, Json::ValueType type) {
    if (!json.isMember(key)) {
        return true;
    }
    const Json::Value& v = json[key];
    if (type == Json::intValue) {
        return IsInt32(v);
    }
    return v.type() == type;
}

// The slave elements as the readers take them: objects whose "ifname" is a text and whose
// "is_connected" is a boolean where present.
bool SlavesFit(const Json::Value& array) {
    for (const Json::Value& element : array) {
        if (!element.isObject() || !MemberFits(element, "ifname", Json::stringValue) ||
            !MemberFits(element, "is_connected", Json::booleanValue)) {
            return false;
        }
    }
    return true;
}

// The model: whether every member present has its type (and, whole, whether all are present).
bool Fits(const Json::Value& json, bool whole) {
    if (!json.isObject()) {
        return false;
    }
    std::vector<std::pair<const char*, Json::ValueType>> members;
    for (const char* key : kTexts) {
        members.emplace_back(key, Json::stringValue);
    }
    for (const char* key : kInts) {
        members.emplace_back(key, Json::intValue);
    }
    for (const char* key : kBools) {
        members.emplace_back(key, Json::booleanValue);
    }
    members.emplace_back("slaves", Json::arrayValue);
    for (const auto& m : members) {
        if ((whole && !json.isMember(m.first)) || !MemberFits(json, m.first, m.second)) {
            return false;
        }
    }
    return !json.isMember("slaves") || SlavesFit(json["slaves"]);
}

bool SameRecord(const IFInfo& a, const IFInfo& b) {
    if (a.slaves.size() != b.slaves.size()) {
        return false;
    }
    for (size_t i = 0; i < a.slaves.size(); ++i) {
        if (a.slaves[i].ifname != b.slaves[i].ifname ||
            a.slaves[i].is_connected != b.slaves[i].is_connected) {
            return false;
        }
    }
    return a.ifname == b.ifname && a.ip == b.ip && a.mask == b.mask && a.dns == b.dns &&
           a.gateway == b.gateway && a.ha_ip == b.ha_ip && a.ha_ip_config == b.ha_ip_config &&
           a.ha_mask == b.ha_mask && a.ha_mask_config == b.ha_mask_config && a.mtu == b.mtu &&
           a.mtu_config == b.mtu_config && a.use_dhcp == b.use_dhcp &&
           a.is_default_gateway == b.is_default_gateway && a.is_ha_main_if == b.is_ha_main_if &&
           a.enable_ha_ip == b.enable_ha_ip && a.is_connected == b.is_connected &&
           a.initialized == b.initialized;
}

// A record that is not new, so that a refused read shows what it kept.
IFInfo Before() {
    IFInfo info;
    info.ifname = "before0";
    info.mtu = 1234;
    info.slaves.emplace_back("before1", true);
    info.initialized = false;
    return info;
}

void CheckRoundTrip(const IFInfo& info) {
    FUZZ_CHECK(info.initialized);
    const Json::Value json = info.ToJson();
    FUZZ_CHECK(json.isObject() && json.size() == 17u);
    IFInfo again;
    FUZZ_CHECK(again.FromJson(json));
    FUZZ_CHECK(SameRecord(again, info));
}

void CheckRecord(const Json::Value& json) {
    IFInfo whole = Before();
    const bool read = whole.FromJson(json);
    FUZZ_CHECK(read == Fits(json, true));
    if (read) {
        CheckRoundTrip(whole);
        FUZZ_CHECK(whole.ifname == json["ifname"].asString());
        FUZZ_CHECK(whole.slaves.size() == json["slaves"].size());
    } else {
        FUZZ_CHECK(!whole.initialized && whole.slaves.size() == 1u &&
                   whole.slaves[0].ifname == "before1");
    }

    IFInfo partial = Before();
    const bool merged = partial.FromJsonPartial(json);
    FUZZ_CHECK(merged == Fits(json, false));
    if (merged) {
        if (json.isMember("slaves")) {
            FUZZ_CHECK(partial.slaves.size() == json["slaves"].size());
        } else {
            FUZZ_CHECK(partial.slaves.size() == 1u);
        }
        if (!json.isMember("mtu")) {
            FUZZ_CHECK(partial.mtu == 1234);
        }
        if (partial.initialized) {
            CheckRoundTrip(partial);
        }
    } else {
        FUZZ_CHECK(!partial.initialized && partial.slaves.size() == 1u);
    }

    IFInfo entry = Before();
    if (!entry.LoadFromNetApiResp(json)) {
        FUZZ_CHECK(!entry.initialized);
    } else {
        CheckRoundTrip(entry);
    }
}

void CheckReplies(const Json::Value& reply) {
    const Json::Value params(Json::objectValue);
    for (int result : {0, 1}) {
        IFInfo info = Before();
        if (network_internal::ReadRemoteIFInfo(result, reply, params, info)) {
            FUZZ_CHECK(result == 0);
            CheckRoundTrip(info);
        } else {
            FUZZ_CHECK(!info.initialized);
        }

        std::vector<IFInfo> list(1, Before());
        if (network_internal::ReadRemoteIFInfoList(result, reply, params, list)) {
            FUZZ_CHECK(result == 0);
            FUZZ_CHECK(list.size() == 1 + reply["data"]["if_info_list"].size());
            for (size_t i = 1; i < list.size(); ++i) {
                CheckRoundTrip(list[i]);
            }
        }
        FUZZ_CHECK(!list.empty() && list[0].ifname == "before0");

        std::string ip = "kept";
        std::string mask = "kept";
        if (network_internal::ReadRemoteIPAndMask(result, reply, params, ip, mask)) {
            FUZZ_CHECK(result == 0);
            FUZZ_CHECK(ip == reply["data"]["ip"].asString());
            FUZZ_CHECK(mask == reply["data"]["mask"].asString());
        } else {
            FUZZ_CHECK(ip == "kept" && mask == "kept");
        }

        std::vector<std::string> ips(1, "kept");
        std::vector<std::string> masks(1, "kept");
        if (network_internal::ReadRemoteIPAndMaskList(result, reply, params, ips, masks)) {
            FUZZ_CHECK(result == 0);
            FUZZ_CHECK(ips.size() == masks.size());
            FUZZ_CHECK(ips.size() == 1 + reply["data"]["ip_list"].size());
            for (size_t i = 1; i < ips.size(); ++i) {
                FUZZ_CHECK(ips[i] == reply["data"]["ip_list"][static_cast<int>(i - 1)].asString());
            }
        } else {
            FUZZ_CHECK(ips.size() == 1u && masks.size() == 1u);
        }
    }
}

void Check(const Json::Value& json) {
    CheckRecord(json);
    CheckReplies(json);
    // The value as the "data" of a successful reply, and as its record or list.
    Json::Value reply(Json::objectValue);
    reply["success"] = true;
    reply["data"] = json;
    CheckReplies(reply);
    reply["data"] = Json::Value(Json::objectValue);
    reply["data"]["if_info"] = json;
    reply["data"]["if_info_list"] = Json::Value(Json::arrayValue);
    reply["data"]["if_info_list"].append(json);
    CheckReplies(reply);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quelha_fuzz::InitNodeRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quelha_fuzz::ResetLog();
    const std::string text = quelha_fuzz::Bytes(data, size);
    Json::Value json;
    if (json_text::Parse(text, json_text::Form::kFirstValue, false, json) ==
        json_text::Result::kParsed) {
        Check(json);
        if (json.isObject()) {
            // The same object with each member replaced by null, one at a time.
            for (const std::string& name : json.getMemberNames()) {
                Json::Value changed = json;
                changed[name] = Json::Value();
                CheckRecord(changed);
            }
        }
    }
    return 0;
}
