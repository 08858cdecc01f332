// Host names, node status and node state documents of the pair.
#define HA_LOG_UNIT "util/util"
#include "internal/halog.h"
#include "internal/text_helpers.h"

#include <ctype.h>

#include <string>

#include <functional>
#include <regex>

#include <quelha/cib_node_info.h>
#include <quelha/util_node.h>
#include <quelplatform/network.h>
#include <quelplatform/quelenv.h>

namespace {

using quelha_internal::FieldText;

const int kHostnameSize = 64;
const int kAddressSize = 20;
const int kModelSize = 64;
const int kMaxDisksSize = 4;
// Handed to quelenv::Sleep by WaitRemoteOnline as the single pause between its two status checks.
const double kRemoteOnlineWait = 5;

// IsSystemReservedHostname compares these as whole names without regard to case, so the spelling
// in capitals here does not matter.
const char* const kReservedHostnames[] = {
    "DUMMY_START", "DUMMY_END",       "SERV",     "FS",   "IP",
    "CONF_SYNC",   "CHECKPOINT_LAST", "INFO_SET", "DRBD", "PING_SERVER",
};

// Series code, model number, optional suffix, rest; matched against the whole model text.
const char* const kModelPattern = "[^_]+_(kv|gm|yb|qn|)([[:digit:]]+)(wv)?(.*)";

// HA configuration items of a pair member.
struct MemberItems {
    int hostname;
    int address;
    int model;
    int maxDisks;
};

// The values are assigned by position, so they must keep the order of the MemberItems fields; all
// are plain int, and the compiler would not notice a swap.
const MemberItems kHost0Items = {HA_CONF_HOST0, HA_CONF_IP0, HA_CONF_MODEL0, HA_CONF_MAXDISKS0};
const MemberItems kHost1Items = {HA_CONF_HOST1, HA_CONF_IP1, HA_CONF_MODEL1, HA_CONF_MAXDISKS1};

// Status keys of the node state document and the node info keys they show.
struct StatusKey {
    const char* document;
    const char* info;
};

// These keys appear in the document even without node info, as empty texts. The version keys below
// are added only when node info was obtained.
const StatusKey kStatusKeys[] = {
    {"fan_status", "NODE_FAN"},         {"eboxfan_status", "NODE_EBOXFAN"},
    {"thermal_status", "NODE_THERMAL"}, {"power_status", "NODE_POWER"},
    {"memory_size", "NODE_MEMSIZE"},    {"sn", "NODE_SN"},
};

const StatusKey kVersionKeys[] = {
    {"xqm_ver", "NODE_XQM_VER"},
    {"pkg_ver", "NODE_PKG_VER"},
};

// An item of the HA configuration; empty when it cannot be read.
std::string ConfText(int item, int size) {
    // The string serves as a zero-filled buffer of the requested size; FieldText then turns it
    // into the value, so that the unused zero bytes do not stay in the result.
    std::string buffer(static_cast<size_t>(size), '\0');
    if (QUELHAGetConf(item, 0, &buffer[0], size) != 0) {
        return std::string();
    }
    return FieldText(buffer.data(), buffer.size());
}

// The platform's host name of this node; false when it cannot be had.
bool PlatformHostname(std::string& name) {
    char buffer[kHostnameSize] = {0};
    if (GetLocalHostname(buffer, sizeof(buffer)) != 0) {
        return false;
    }
    name = FieldText(buffer, sizeof(buffer));
    return !name.empty();
}

// The HA core's name of this node or of the peer: 0 read, -1 failed.
int OriginalHostname(bool local, std::string& name) {
    // An empty name with result 0 is possible and differs from a failure. HAGetRemoteHostname
    // relies on this to recognize a passive that has no name yet.
    char buffer[kHostnameSize] = {0};
    int rc = QUELHAGetOriginalHostname(buffer, sizeof(buffer), local ? 1 : 0);
    name = rc < 0 ? std::string() : FieldText(buffer, sizeof(buffer));
    return rc < 0 ? -1 : 0;
}

// A node with a warning still counts as online, in line with isNodeOnline.
bool StatusOnline(int status) {
    return status == HA_NODE_STATUS_ONLINE || status == HA_NODE_STATUS_WARNING;
}

const char* Connection(const char* ifname) {
    if (ifname == nullptr || *ifname == '\0') {
        return "disconnected";
    }
    QUEL_NET_IF_INFO info;
    // The record is not initialized beforehand, so its link may be read only after the call has
    // returned 1; the order of the two conditions ensures this.
    if (QUELNetIFGetInfo(ifname, &info, nullptr) == 1 && info.link == QUEL_NET_LINK_UP) {
        return "connected";
    }
    return "disconnected";
}

// Mixes two sources: the names, addresses and enabled flag come from the stored configuration,
// while the connection is looked up live. An interface can thus be enabled and still show as
// disconnected.
Json::Value NetworkEntry(const HA_CONF_NETIF& netif) {
    Json::Value entry(Json::objectValue);
    std::string ifname = FieldText(netif.szIf, sizeof(netif.szIf));
    entry["if"] = ifname;
    entry["ip"] = FieldText(netif.szIp, sizeof(netif.szIp));
    entry["mask"] = FieldText(netif.szNetmask, sizeof(netif.szNetmask));
    entry["enabled"] = FieldText(netif.szEnabled, sizeof(netif.szEnabled)) == "true";
    entry["connection"] = Connection(ifname.c_str());
    return entry;
}

// The model name as the overview shows it: the series in upper case ("QN" for the plain series),
// the model number, "WV" for the suffix, then the rest. Empty when the model text does not
// follow the pattern.
std::string DisplayModelName(const std::string& model) {
    if (model.empty()) {
        return std::string();
    }
    try {
        // Compiled once, on the first call with a nonempty model, since building a regex is
        // costly. It stands inside the try block because the constructor can throw.
        static const std::regex pattern(kModelPattern, std::regex::ECMAScript);
        std::smatch groups;
        // "abc_kv920wv2" splits into "kv", "920", "wv" and "2" and gives "KV920WV2"; "abc_920" has
        // an empty series and gives "QN920". A text without an underscore does not match and
        // yields the empty name.
        if (!std::regex_match(model, groups, pattern)) {
            return std::string();
        }
        std::string series = groups[1].str();
        for (char& c : series) {
            // The cast to unsigned char is needed because toupper is undefined for negative values
            // other than EOF.
            c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        }
        std::string name = series.empty() ? "QN" : series;
        name += groups[2].str();
        if (groups[3].matched) {
            name += "WV";
        }
        name += groups[4].str();
        return name;
    } catch (const std::exception&) {
        return std::string();
    }
}

// A value of the node info set as the document shows it: scalars as they are; a missing key or
// a value of another kind as the empty text.
Json::Value InfoValue(const Json::Value& info, const char* key) {
    // Requires an object, which HALoadNodeState checks before calling. The lookup leaves info
    // unchanged when the key is missing.
    const Json::Value* v = info.find(key, key + strlen(key));
    if (v == nullptr || v->isNull() || v->isObject() || v->isArray()) {
        return Json::Value("");
    }
    return *v;
}

Json::Value ModelInfo(const std::string& name, const std::string& maxDisks) {
    Json::Value model(Json::objectValue);
    model["name"] = name;
    model["maxdisks"] = maxDisks;
    return model;
}

}  // namespace

std::string HAGetLocalHostname() {
    std::string name;
    if (OriginalHostname(true, name) != 0 || name.empty()) {
        HA_LOG(ERROR, "Failed to get local hostname");
        return std::string();
    }
    return name;
}

std::string HAGetRemoteHostname() {
    std::string name;
    if (OriginalHostname(false, name) != 0) {
        HA_LOG(ERROR, "Failed to get remote hostname");
        return std::string();
    }
    // An empty name is logged as an error only if neither node is empty; in both cases the caller
    // gets an empty string.
    if (name.empty()) {
        // A passive that has never been bound has no name yet.
        if (!QUEL::HA::Lib::Util::IsEmptyPassive()) {
            HA_LOG(ERROR, "Failed to get remote hostname");
        }
        return std::string();
    }
    return name;
}

std::string HAGetHAHostname() {
    char buffer[kHostnameSize] = {0};
    if (QUELHAGetHAHostname(buffer, sizeof(buffer)) < 0 || buffer[0] == '\0') {
        HA_LOG(ERROR, "Failed to get ha hostname");
        return std::string();
    }
    return FieldText(buffer, sizeof(buffer));
}

// The return value says whether the status was recognized, not whether the node is online. On 0
// the caller's online is left untouched, so it must not be used then.
int isNodeOnline(bool& online, int nodeType) {
    int status = HANodeStatusGet(nodeType);
    switch (status) {
        case HA_NODE_STATUS_ONLINE:
        case HA_NODE_STATUS_WARNING:
            online = true;
            return 1;
        case HA_NODE_STATUS_OFFLINE:
        case HA_NODE_STATUS_EMPTY:
        case HA_NODE_STATUS_STANDBY:
        case HA_NODE_STATUS_STOPPED:
        case HA_NODE_STATUS_UNKNOWN:
            online = false;
            return 1;
        default:
            return 0;
    }
}

// Turns the fixed positions host0 and host1 into the view from this node, by comparing the
// configured name with the platform's host name. Other types pass through unchanged, and 0 is
// returned when either name cannot be read.
int HANodeTypeTransform(int nodeType) {
    if (nodeType != HA_NODE_HOST0 && nodeType != HA_NODE_HOST1) {
        return nodeType;
    }
    char member[kHostnameSize] = {0};
    if (QUELHAGetConf(QUELHANodeTypeToConfType(nodeType), 0, member, sizeof(member)) != 0) {
        HA_LOG(ERROR, "Failed to get hostname");
        return 0;
    }
    char local[kHostnameSize] = {0};
    if (GetLocalHostname(local, sizeof(local)) != 0) {
        HA_LOG(ERROR, "Failed to get host name");
        return 0;
    }
    return FieldText(member, sizeof(member)) == FieldText(local, sizeof(local)) ? HA_NODE_LOCAL
                                                                                : HA_NODE_REMOTE;
}

// The checks run from the general to the specific: without HA the role is "standalone", in safe
// mode "isolated", and only then do names matter. A host name that cannot be read gives an empty
// role.
std::string HAGetNodeRole(int nodeType) {
    if (!QUELHAIsRunning()) {
        return "standalone";
    }
    if (QUELHAIsSafemode()) {
        return "isolated";
    }
    std::string member;
    if (nodeType == HA_NODE_HOST0 || nodeType == HA_NODE_HOST1) {
        char buffer[kHostnameSize] = {0};
        int item = nodeType == HA_NODE_HOST0 ? HA_CONF_HOST0 : HA_CONF_HOST1;
        if (QUELHAGetConf(item, 0, buffer, sizeof(buffer)) != 0) {
            HA_LOG(ERROR, "Failed to get node hostname from ha.conf");
            return std::string();
        }
        member = FieldText(buffer, sizeof(buffer));
    }
    std::string local;
    if (!PlatformHostname(local)) {
        // Without this node's name no member can be told to be this node.
        HA_LOG(ERROR, "Failed to get host name");
        return std::string();
    }
    return member == local ? "active" : "passive";
}

Json::Value HALoadHAConfig() {
    Json::Value config(Json::objectValue);
    HA_CONF_STRUCT record;
    if (HAConfStructGet(&record) != 0) {
        return config;
    }
// The field name is also the JSON key, so renaming a field changes the document. The field must be
// a char array, since sizeof on a pointer would give the wrong length.
#define HA_CONF_TEXT(name) config[#name] = FieldText(record.name, sizeof(record.name))
    HA_CONF_TEXT(ha_sn);
    HA_CONF_TEXT(drbd_if);
    HA_CONF_TEXT(drbd_if_origin);
    HA_CONF_TEXT(drbd_ip0);
    HA_CONF_TEXT(drbd_ip1);
    HA_CONF_TEXT(drbd_netmask);
    HA_CONF_TEXT(host0);
    HA_CONF_TEXT(host1);
    HA_CONF_TEXT(ip0);
    HA_CONF_TEXT(ip1);
    HA_CONF_TEXT(ha_if_main);
    HA_CONF_TEXT(ha_hostname);
    HA_CONF_TEXT(begin_time);
    HA_CONF_TEXT(is_hybrid);
    HA_CONF_TEXT(model_group);
    HA_CONF_TEXT(model0);
    HA_CONF_TEXT(model1);
    HA_CONF_TEXT(lan_num);
#undef HA_CONF_TEXT
    Json::Value networks(Json::objectValue);
    networks["eth"] = Json::Value(Json::arrayValue);
    networks["bond"] = Json::Value(Json::arrayValue);
    // Entries are appended for disabled slots too, so the array position equals the slot number in
    // both lists.
    for (int i = 0; i < HA_CONF_SLOT_COUNT; ++i) {
        networks["eth"].append(NetworkEntry(record.ha_if[i]));
        networks["bond"].append(NetworkEntry(record.ha_bond_if[i]));
    }
    config["ha_networks"] = networks;
    return config;
}

// Builds the document from the HA configuration, the node status and, while HA runs, the node
// info. It returns 1 in every case; missing parts show up as empty values and not as an error.
int HALoadNodeState(Json::Value& state, int nodeType) {
    const MemberItems* items = &kHost1Items;
    if (nodeType == HA_NODE_HOST0) {
        items = &kHost0Items;
    } else if (nodeType != HA_NODE_HOST1) {
        HA_LOG(WARN, "Unexpected node type [%d]", nodeType);
    }

    const std::string hostname = ConfText(items->hostname, kHostnameSize);
    const std::string loginName = HAGetLocalHostname();
    // An unknown name matches no member.
    const bool isLoginNode = !hostname.empty() && hostname == loginName;

    const std::string stateText = HANodeStatusStr(HANodeStatusGet(nodeType));
    if (stateText == "none") {
        // Access by key needs an object, so any other kind of value is replaced. An existing
        // object is kept, and only the keys set below are overwritten.
        if (!state.isObject()) {
            state = Json::Value(Json::objectValue);
        }
        state["state"] = "none";
        state["hostname"] = "";
        state["ip"] = "";
        state["role"] = "";
        state["is_login_node"] = isLoginNode;
        state["model_info"] = ModelInfo("", "");
        state["model"] = "";
        return 1;
    }

    const std::string address = ConfText(items->address, kAddressSize);
    const std::string model = ConfText(items->model, kModelSize);
    const std::string maxDisks = ConfText(items->maxDisks, kMaxDisksSize);

    Json::Value document(Json::objectValue);
    for (const StatusKey& key : kStatusKeys) {
        // Fills in the defaults first, so that readers of the document find these keys even if HA
        // is not running or no info is available.
        document[key.document] = "";
    }
    if (QUELHAIsRunning()) {
        Json::Value info = GetCibNodeInfo(nodeType);
        if (info.isObject()) {
            for (const StatusKey& key : kStatusKeys) {
                document[key.document] = InfoValue(info, key.info);
            }
            for (const StatusKey& key : kVersionKeys) {
                document[key.document] = InfoValue(info, key.info);
            }
        }
    }

    const std::string modelName = DisplayModelName(model);
    document["state"] = stateText;
    document["hostname"] = hostname;
    document["ip"] = address;
    document["role"] = HAGetNodeRole(nodeType);
    document["is_login_node"] = isLoginNode;
    document["model_info"] = ModelInfo(modelName, maxDisks);
    document["model"] = modelName;
    // The new document is built aside and takes the place of the old state as a whole, so no keys
    // from an earlier load survive on this path.
    state.swap(document);
    return 1;
}

// The sides are fixed by position in the configuration: left is host0 and right is host1,
// whichever of them is active or local.
int HALoadBothNodeState(Json::Value& left, Json::Value& right) {
    HALoadNodeState(left, HA_NODE_HOST0);
    HALoadNodeState(right, HA_NODE_HOST1);
    return 1;
}

namespace QUEL {
namespace HA {
namespace Lib {
namespace Util {

bool IsRemoteOnline() {
    return StatusOnline(HANodeStatusGet(HA_NODE_REMOTE));
}

// Checks at most twice with one pause between, so it is not a polling loop: a node that comes
// online after the second check is missed. If the remote is online at once, there is no delay.
bool WaitRemoteOnline() {
    if (IsRemoteOnline()) {
        return true;
    }
    quelenv::Sleep(kRemoteOnlineWait);
    return IsRemoteOnline();
}

// Looks at both positions, because the passive may be either host0 or host1.
bool IsEmptyPassive() {
    return HANodeStatusGet(HA_NODE_HOST0) == HA_NODE_STATUS_EMPTY ||
           HANodeStatusGet(HA_NODE_HOST1) == HA_NODE_STATUS_EMPTY;
}

bool IsSystemReservedHostname(const std::string& hostname) {
    for (const char* reserved : kReservedHostnames) {
        size_t length = strlen(reserved);
        // Equal lengths make this a whole-name match and keep the index below within both texts:
        // "drbd" is reserved, "drbd1" is not. An empty host name matches no entry.
        if (hostname.size() != length) {
            continue;
        }
        size_t i = 0;
        while (i < length && toupper(static_cast<unsigned char>(hostname[i])) ==
                                 toupper(static_cast<unsigned char>(reserved[i]))) {
            ++i;
        }
        if (i == length) {
            return true;
        }
    }
    return false;
}

}  // namespace Util
}  // namespace Lib
}  // namespace HA
}  // namespace QUEL
