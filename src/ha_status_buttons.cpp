// The overview's operation buttons, the cluster part of the overview of a node without a cluster,
// and the fixed facts of the pair from the HA configuration.
#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include <json/json.h>

#include "internal/ha_status_internal.h"
#include "quelha/ha_status.h"
#include "quelha/util_node.h"

// Turns description keys and the HA configuration into the JSON members of the overview. For a
// cluster, the first description alone picks one of four button sets, so the array must already be
// sorted by priority; within the normal set, single buttons then consult the whole array. A node
// without a cluster gets fixed values instead, with its statuses taken from one entry of the
// description table. The details of the pair are read separately from the configuration. Results
// go into objects owned by the caller, and members not written here stay as they were.
#define HA_LOG_UNIT "ha_status"
#include "internal/halog.h"

namespace {

const char* const kEnabled = "enabled";
const char* const kDisabled = "disabled";
const char* const kHidden = "hidden";

// The HA configuration has twelve HA and twelve HA bond interface slots.
const Json::ArrayIndex kNetworkSlots = 12;

// Scans the whole array and not just the top description, so a lower-ranked one can still disable
// a button.
const char* ByBit(Json::Value const& descriptions, unsigned int bit) {
    return isOperationDisabled(descriptions, bit) ? kDisabled : kEnabled;
}

// The kind is checked first because asString() throws for arrays and objects and turns numbers
// into text; here both give an empty string.
std::string TextOf(const Json::Value& value) {
    return value.isString() ? value.asString() : std::string();
}

// The result refers into the object or to one shared null, so the object must outlive it. Looking
// a key up this way does not add it, unlike operator[] on a non-const value.
const Json::Value& Member(const Json::Value& object, const char* key) {
    static const Json::Value null;
    if (!object.isObject()) {
        return null;
    }
    const Json::Value* member = object.find(key, key + strlen(key));
    return member != nullptr ? *member : null;
}

// The disabled-operation mask of the top description. The overview always passes a sorted,
// non-empty array of known keys; anything else is shown as "desc_unknown".
uint32_t TopMask(Json::Value const& descriptions) {
    const HADescriptionPriorityMap& map = GetDescriptionPriorityMap();
    // Must come before the access to element 0, which needs an array with at least one element.
    if (!descriptions.isArray() || descriptions.empty()) {
        HA_LOG(ERROR, "No description for the overview buttons");
        return map.at("desc_unknown").disabledOperations;
    }
    const std::string top = TextOf(descriptions[0]);
    auto it = map.find(top);
    // Falling back to an entry of the table keeps the choice of a button set defined for a key
    // that is not in it. at() throws if "desc_unknown" itself is ever removed from the table.
    if (it == map.end()) {
        HA_LOG(ERROR, "Unknown top description for the overview buttons: %s", top.c_str());
        return map.at("desc_unknown").disabledOperations;
    }
    return it->second.disabledOperations;
}

// Needs neither the descriptions nor the presence of a passive node: whatever else is reported,
// three buttons stay usable and the others disappear.
void SetSplitBrainButtons(Json::Value& buttons) {
    buttons["create_cluster"] = kHidden;
    buttons["manage_cluster"] = kEnabled;
    buttons["resolve_sb"] = kEnabled;
    buttons["switchover"] = kHidden;
    buttons["upgrade_xqm"] = kHidden;
    buttons["remove_cluster"] = kHidden;
    buttons["unbind_passive"] = kHidden;
    buttons["bind_passive"] = kHidden;
    buttons["shutdown_cluster"] = kEnabled;
    buttons["reboot_cluster"] = kHidden;
    buttons["shutdown_active"] = kHidden;
    buttons["shutdown_passive"] = kHidden;
}

void SetUpgradingButtons(Json::Value& buttons) {
    const bool passivePresent = !QUEL::HA::Lib::Util::IsEmptyPassive();
    buttons["create_cluster"] = kHidden;
    buttons["manage_cluster"] = kDisabled;
    buttons["resolve_sb"] = kHidden;
    buttons["switchover"] = kDisabled;
    buttons["upgrade_xqm"] = kDisabled;
    buttons["remove_cluster"] = kDisabled;
    // Of this button and the next exactly one is hidden: with a passive node present, unbinding is
    // shown but disabled and binding is hidden; without one it is the other way round.
    buttons["unbind_passive"] = passivePresent ? kDisabled : kHidden;
    buttons["bind_passive"] = passivePresent ? kHidden : kDisabled;
    buttons["shutdown_cluster"] = kDisabled;
    buttons["reboot_cluster"] = kDisabled;
    buttons["shutdown_active"] = kDisabled;
    buttons["shutdown_passive"] = kDisabled;
}

// Used when the top mask carries none of the three mode bits. Buttons set to a constant here
// ignore the descriptions; those set through ByBit are disabled as soon as one description carries
// their bit.
void SetNormalButtons(Json::Value const& descriptions, Json::Value& buttons) {
    const bool passivePresent = !QUEL::HA::Lib::Util::IsEmptyPassive();
    buttons["create_cluster"] = kHidden;
    buttons["manage_cluster"] = kEnabled;
    buttons["resolve_sb"] = kHidden;
    buttons["switchover"] = ByBit(descriptions, HA_DISABLED_OP_SWITCHOVER);
    buttons["upgrade_xqm"] = ByBit(descriptions, HA_DISABLED_OP_UPGRADE_XQM);
    buttons["remove_cluster"] = ByBit(descriptions, HA_DISABLED_OP_REMOVE_CLUSTER);
    // Presence is decided before the mask: without a passive node this button is hidden even if a
    // description disables unbinding.
    buttons["unbind_passive"] =
        passivePresent ? ByBit(descriptions, HA_DISABLED_OP_UNBIND_PASSIVE) : kHidden;
    buttons["bind_passive"] =
        passivePresent ? kHidden : ByBit(descriptions, HA_DISABLED_OP_BIND_PASSIVE);
    buttons["shutdown_cluster"] = kEnabled;
    buttons["reboot_cluster"] = kEnabled;
    buttons["shutdown_active"] = kEnabled;
    buttons["shutdown_passive"] = ByBit(descriptions, HA_DISABLED_OP_SHUTDOWN_PASSIVE);
}

// The main interface's address from the HA or the HA bond slot of each index, Ethernet first.
void SetMainInterfaceAddress(Json::Value& ha, const Json::Value& config) {
    // Without a match, or without a main interface name, "ha_ip_main" is left untouched and not
    // set to null.
    const Json::Value& mainIf = Member(config, "ha_if_main");
    if (!mainIf.isString()) {
        return;
    }
    const Json::Value& networks = Member(config, "ha_networks");
    const Json::Value& eth = Member(networks, "eth");
    const Json::Value& bond = Member(networks, "bond");
    // The order is eth[0], bond[0], eth[1], bond[1] and so on, so a match in bond slot 0 wins over
    // one in eth slot 1.
    for (Json::ArrayIndex index = 0; index < kNetworkSlots; ++index) {
        for (const Json::Value* list : {&eth, &bond}) {
            // Skips only this list, because the other one may be longer; a missing list reads as
            // null and is skipped the same way.
            if (!list->isArray() || index >= list->size()) {
                continue;
            }
            const Json::Value& entry = (*list)[index];
            const Json::Value& ifname = Member(entry, "if");
            if (ifname.isString() && ifname.asString() == mainIf.asString()) {
                // The first matching name ends the search even if its entry has no "ip", in which
                // case null is stored.
                ha["ha_ip_main"] = Member(entry, "ip");
                return;
            }
        }
    }
}

// The cluster's start time as local time to the minute; "-" when it is missing, unreadable or
// cannot be shown as a date.
std::string StartTimeText(const Json::Value& beginTime) {
    const std::string text = TextOf(beginTime);
    // strtoull gives 0 when there are no digits and the largest value on overflow, which is why
    // both are refused below. A text such as "-5" wraps to a huge number and fails the time_t
    // limit.
    const unsigned long long seconds = strtoull(text.c_str(), nullptr, 10);
    if (seconds == 0 || seconds == std::numeric_limits<unsigned long long>::max() ||
        seconds > static_cast<unsigned long long>(std::numeric_limits<time_t>::max())) {
        return "-";
    }
    // The range check above must come first, since the cast could otherwise yield a negative time.
    // For example, "1700000000" becomes "2023-11-14 22:13" where local time is UTC.
    const time_t when = static_cast<time_t>(seconds);
    struct tm local;
    // Fails when the year does not fit into struct tm, which a large but valid time_t can cause.
    if (localtime_r(&when, &local) == nullptr) {
        return "-";
    }
    char buffer[1024] = {0};
    if (strftime(buffer, sizeof(buffer), "%Y-%m-%d %H:%M", &local) == 0) {
        return "-";
    }
    return buffer;
}

}  // namespace

// A value that is not an array counts as disabled, whereas an empty array disables nothing. If
// several bits are passed, one shared bit is enough.
bool isOperationDisabled(Json::Value const& descriptions, unsigned int bit) {
    if (!descriptions.isArray()) {
        HA_LOG(ERROR, "Bad parameter for isOperationDisabled");
        return true;
    }
    const HADescriptionPriorityMap& map = GetDescriptionPriorityMap();
    for (const Json::Value& element : descriptions) {
        const std::string key = TextOf(element);
        auto it = map.find(key);
        if (it == map.end()) {
            HA_LOG(ERROR, "Unknown description for disabled operation: %s", key.c_str());
            // An unknown key is skipped and the scan goes on, so that a later known description
            // can still disable the operation.
            continue;
        }
        if ((it->second.disabledOperations & bit) != 0) {
            return true;
        }
    }
    return false;
}

// Serves both a node without a cluster and a top description with the no-cluster bit, so a change
// here shows in both cases.
bool HASetStandaloneButtonStatus(Json::Value& buttons) {
    buttons["create_cluster"] = kEnabled;
    buttons["manage_cluster"] = kHidden;
    buttons["resolve_sb"] = kHidden;
    buttons["switchover"] = kDisabled;
    buttons["upgrade_xqm"] = kDisabled;
    buttons["remove_cluster"] = kDisabled;
    buttons["unbind_passive"] = kDisabled;
    buttons["bind_passive"] = kDisabled;
    buttons["shutdown_cluster"] = kDisabled;
    buttons["reboot_cluster"] = kDisabled;
    buttons["shutdown_active"] = kDisabled;
    buttons["shutdown_passive"] = kDisabled;
    return true;
}

bool HASetOverviewButtonStatus(Json::Value const& descriptions, Json::Value& buttons) {
    const uint32_t mask = TopMask(descriptions);
    // The order of these tests is the precedence: a mask with both the split-brain and the
    // upgrading bit gets the split-brain buttons.
    if ((mask & HA_DISABLED_OP_SPLIT_BRAIN) != 0) {
        SetSplitBrainButtons(buttons);
    } else if ((mask & HA_DISABLED_OP_UPGRADING) != 0) {
        SetUpgradingButtons(buttons);
    } else if ((mask & HA_DISABLED_OP_NO_CLUSTER) != 0) {
        return HASetStandaloneButtonStatus(buttons);
    } else {
        SetNormalButtons(descriptions, buttons);
    }
    return true;
}

bool HAGetStandaloneState(Json::Value& ha, Json::Value& leftNode, Json::Value& rightNode,
                          Json::Value& buttons) {
    // Both node statuses and the overall status come from this one entry, so they change together
    // with the table.
    const OverallStatus& status = GetDescriptionPriorityMap().at("desc_not_enabled");
    ha["description"] = Json::Value(Json::arrayValue);
    ha["description"].append("desc_not_enabled");
    ha["status"] = GetHAStatus(status.priority);
    leftNode["status"] = HANodeStatusToString(status.activeStatus);
    rightNode["status"] = HANodeStatusToString(status.passiveStatus);

    // HALoadClusterDetails writes "uptime" and "host" too; if both run on the same object, the
    // later call wins.
    ha["uptime"] = "0:0:0";
    ha["host"] = "";
    ha["sync_direction"] = "none";
    ha["sync_progress"] = "-";
    ha["can_switch_over"] = false;
    // No check runs here: this flag and the ones below are set to the value that reports no
    // problem, which is true for some and false for others.
    ha["memsize_identical_when_cache_exist"] = true;
    ha["active_failed_service"] = "";
    ha["passive_failed_service"] = "";
    ha["active_failed_net"] = "";
    ha["passive_failed_net"] = "";
    ha["faulty_drbd_interface"] = false;
    ha["faulty_main_interface"] = false;
    ha["active_can_see_ping_server"] = true;
    ha["passive_can_see_ping_server"] = true;
    ha["ver_mismatch"] = false;
    ha["conf_sync_stopped"] = false;
    ha["conf_sync_stopped_local_backup"] = false;

    HASetStandaloneButtonStatus(buttons);
    return true;
}

bool HALoadClusterDetails(Json::Value& ha) {
    // Kept in a local because Member returns references into it; the assignments below copy the
    // values into the record. Missing items arrive there as null, except the start time, which
    // becomes "-".
    const Json::Value config = HALoadHAConfig();
    ha["sn"] = Member(config, "ha_sn");
    ha["host"] = Member(config, "ha_hostname");
    ha["ha_main_if"] = Member(config, "ha_if_main");
    SetMainInterfaceAddress(ha, config);
    ha["uptime"] = StartTimeText(Member(config, "begin_time"));
    return true;
}
