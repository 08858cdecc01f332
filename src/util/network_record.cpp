// The interface record IFInfo and its JSON form: written whole, read whole, or merged member by
// member.
#define HA_LOG_UNIT "util/network"
#include "internal/halog.h"
#include "internal/text_helpers.h"

#include <string>
#include <vector>

#include <quelha/util.h>
#include <quelha/util_network.h>

namespace QUEL {
namespace HA {
namespace Lib {
namespace Util {
namespace Network {

namespace {

using quelha_internal::LogText;

// The 17 members of the JSON form, in the order the readers walk them.
enum class Kind { kText, kInt, kBool, kArray };

// The key is both the name in the JSON object and the selector that TextMember, IntMember or
// BoolMember looks up; the kind decides which getter ReadField uses.
struct Field {
    const char* key;
    Kind kind;
};

// Both readers walk this table, while ToJson writes the same keys by hand. A new member therefore
// needs an entry here, a branch in the lookup of its kind and a line in ToJson.
const Field kFields[] = {
    {"ifname", Kind::kText},
    {"ip", Kind::kText},
    {"mask", Kind::kText},
    {"dns", Kind::kText},
    {"gateway", Kind::kText},
    {"ha_ip", Kind::kText},
    {"ha_ip_config", Kind::kText},
    {"ha_mask", Kind::kText},
    {"ha_mask_config", Kind::kText},
    {"mtu", Kind::kInt},
    {"mtu_config", Kind::kInt},
    {"use_dhcp", Kind::kBool},
    {"is_default_gateway", Kind::kBool},
    {"is_connected", Kind::kBool},
    {"is_ha_main_if", Kind::kBool},
    {"enable_ha_ip", Kind::kBool},
    {"slaves", Kind::kArray},
};

// The last return also catches any key without a branch, so a text entry added to kFields but not
// here would be stored in ha_mask_config.
std::string* TextMember(IFInfo& info, const std::string& key) {
    if (key == "ifname")
        return &info.ifname;
    if (key == "ip")
        return &info.ip;
    if (key == "mask")
        return &info.mask;
    if (key == "dns")
        return &info.dns;
    if (key == "gateway")
        return &info.gateway;
    if (key == "ha_ip")
        return &info.ha_ip;
    if (key == "ha_ip_config")
        return &info.ha_ip_config;
    if (key == "ha_mask")
        return &info.ha_mask;
    return &info.ha_mask_config;
}

// Any key other than "mtu" selects mtu_config, so a third number needs a comparison of its own.
int32_t* IntMember(IFInfo& info, const std::string& key) {
    return key == "mtu" ? &info.mtu : &info.mtu_config;
}

// As in TextMember, the final return is the fallback: a boolean key without a branch would end up
// in enable_ha_ip.
bool* BoolMember(IFInfo& info, const std::string& key) {
    if (key == "use_dhcp")
        return &info.use_dhcp;
    if (key == "is_default_gateway")
        return &info.is_default_gateway;
    if (key == "is_connected")
        return &info.is_connected;
    if (key == "is_ha_main_if")
        return &info.is_ha_main_if;
    return &info.enable_ha_ip;
}

// Reads one member into the record (the array into slaves); false when it is missing or of
// another type, with the target unchanged.
bool ReadField(const Json::Value& json, const Field& field, IFInfo& info, Json::Value& slaves) {
    switch (field.kind) {
        case Kind::kText:
            return JSON::GetStringValue(json, field.key, *TextMember(info, field.key));
        case Kind::kInt:
            return JSON::GetIntValue(json, field.key, *IntMember(info, field.key));
        case Kind::kBool:
            return JSON::GetBoolValue(json, field.key, *BoolMember(info, field.key));
        case Kind::kArray:
            // Only the raw array is fetched here; the readers pass it to ReadSlaves after their
            // loop.
            return JSON::GetJsonArrayValue(json, field.key, slaves);
    }
    return false;
}

// The slaves of a "slaves" array: each element an object whose "ifname" (a text) and
// "is_connected" (a boolean) may be missing (an empty name, not connected); an element of another
// form, or a member of another type, refuses the whole array.
bool ReadSlaves(const Json::Value& array, std::vector<IFInfo::SlaveIFInfo>& slaves) {
    // Elements gather in a local list that is swapped in at the end, so a refused array leaves the
    // record's slaves as they were. An empty array empties them.
    std::vector<IFInfo::SlaveIFInfo> list;
    for (const Json::Value& element : array) {
        if (!element.isObject()) {
            return false;
        }
        std::string name;
        bool connected = false;
        // CheckField tells a missing member from one of the wrong type: {} gives an empty name
        // that is not connected, while {"ifname":5} is refused. A member set to null counts as
        // present and is refused too.
        if ((JSON::CheckField(element, "ifname") &&
             !JSON::GetStringValue(element, "ifname", name)) ||
            (JSON::CheckField(element, "is_connected") &&
             !JSON::GetBoolValue(element, "is_connected", connected))) {
            return false;
        }
        list.emplace_back(name, connected);
    }
    slaves.swap(list);
    return true;
}

}  // namespace

IFInfo::SlaveIFInfo::SlaveIFInfo(const std::string& name, bool connected)
    : ifname(name), is_connected(connected) {}

// The two keys are the ones that ReadSlaves looks for, so the result can be read back.
Json::Value IFInfo::SlaveIFInfo::ToJson() const {
    Json::Value json(Json::objectValue);
    json["ifname"] = ifname;
    json["is_connected"] = is_connected;
    return json;
}

// The record starts as uninitialized, and ToJson refuses it until one of the readers has stored
// something.
IFInfo::IFInfo()
    : mtu(-1),
      mtu_config(-1),
      use_dhcp(false),
      is_default_gateway(false),
      is_ha_main_if(false),
      enable_ha_ip(false),
      is_connected(false),
      initialized(false) {}

Json::Value IFInfo::ToJson() const {
    // The null value returned here differs from the object of a filled record, so callers can tell
    // the two apart.
    if (!initialized) {
        HA_LOG(ERROR, "Error: IFInfo data are not initialized");
        return Json::Value();
    }
    Json::Value json(Json::objectValue);
    json["ifname"] = ifname;
    json["ip"] = ip;
    json["mask"] = mask;
    json["dns"] = dns;
    json["gateway"] = gateway;
    json["ha_ip"] = ha_ip;
    json["ha_ip_config"] = ha_ip_config;
    json["ha_mask"] = ha_mask;
    json["ha_mask_config"] = ha_mask_config;
    json["mtu"] = mtu;
    json["mtu_config"] = mtu_config;
    json["use_dhcp"] = use_dhcp;
    json["is_default_gateway"] = is_default_gateway;
    json["is_connected"] = is_connected;
    json["is_ha_main_if"] = is_ha_main_if;
    json["enable_ha_ip"] = enable_ha_ip;
    // Set to an empty array first, so that the key exists even without slaves; FromJson fails when
    // it is missing.
    json["slaves"] = Json::Value(Json::arrayValue);
    for (const SlaveIFInfo& slave : slaves) {
        json["slaves"].append(slave.ToJson());
    }
    return json;
}

// Demands every member of kFields. Values go straight into the record in table order: if "mtu" is
// bad, the nine texts before it have already been replaced, while the slaves and initialized keep
// their former state.
bool IFInfo::FromJson(const Json::Value& json) {
    Json::Value array;
    for (const Field& field : kFields) {
        if (!ReadField(json, field, *this, array)) {
            HA_LOG(ERROR, "Bad parameters [%s]", LogText(json).c_str());
            return false;
        }
    }
    if (!ReadSlaves(array, slaves)) {
        HA_LOG(ERROR, "Bad parameters [%s]", LogText(json).c_str());
        return false;
    }
    initialized = true;
    return true;
}

// Changes only the members that are present: {"mtu":1500} sets mtu and leaves the rest alone. A
// member that is present with the wrong type, null included, ends the merge with false, and those
// read before it stay changed.
bool IFInfo::FromJsonPartial(const Json::Value& json) {
    if (!json.isObject()) {
        HA_LOG(ERROR, "Error: cannot do FromJsonPartial with non object json value");
        return false;
    }
    bool any = false;
    for (const Field& field : kFields) {
        any = any || json.isMember(field.key);
    }
    // An object with none of the known keys is accepted, but it does not mark the record as
    // initialized.
    if (!any) {
        return true;
    }
    Json::Value array;
    bool hasSlaves = false;
    for (const Field& field : kFields) {
        if (!json.isMember(field.key)) {
            continue;
        }
        if (!ReadField(json, field, *this, array)) {
            HA_LOG(ERROR, "Bad parameters [%s]", LogText(json).c_str());
            return false;
        }
        hasSlaves = hasSlaves || field.kind == Kind::kArray;
    }
    // Without a "slaves" member the present list is kept; array would be null here and says
    // nothing about it.
    if (hasSlaves && !ReadSlaves(array, slaves)) {
        HA_LOG(ERROR, "Bad parameters [%s]", LogText(json).c_str());
        return false;
    }
    initialized = true;
    return true;
}

}  // namespace Network
}  // namespace Util
}  // namespace Lib
}  // namespace HA
}  // namespace QUEL
