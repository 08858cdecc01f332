// The cluster status of the overview: the status descriptions of the cluster record, ordered by
// the description priority table, with the overall status and the status of each node.
#include <boost/optional.hpp>
#include <cstring>
#include <queue>
#include <string>
#include <vector>

#include <json/json.h>

#include <quelplatform/hacore.h>
#include <quelplatform/qlibc.h>

#include "internal/ha_status_internal.h"
#include "quelha/cib_node_info.h"
#include "quelha/ha_status.h"
#include "quelha/heartbeat_info.h"
#include "quelha/util_facts.h"

// Collects description keys in the "description" array of the cluster record, sorts them by
// priority and derives three statuses from them. HAFillClusterStatus drives this: the helpers read
// flags from the record and append a key for each finding, then the sort puts the smallest
// priority number first. The first key gives the overall status, while each node's status is the
// lowest value found over all keys. The record is the shared state, and order matters where the
// heartbeat is concerned: it has to be stored before the sync direction is judged.
#define HA_LOG_UNIT "ha_status"
#include "internal/halog.h"

namespace {

const char* const kUpgradePkgMarker = "/var/run/ha/.is_upgrade_pkg";
const char* const kUpgradeFile = "/var/lib/ha/ha.upg";

// Both node statuses start above every status of the table, so that the descriptions lower them.
const int kStatusAboveAll = 9;

// The records come from node info sets, the peer and files: every member is read by its kind, a
// member of another kind reads as missing.

// A member of an object; null for a missing member or a value that is not an object.
const Json::Value& Member(const Json::Value& object, const char* key) {
    static const Json::Value null;
    if (!object.isObject()) {
        return null;
    }
    const Json::Value* member = object.find(key, key + strlen(key));
    return member != nullptr ? *member : null;
}

std::string TextOf(const Json::Value& value) {
    return value.isString() ? value.asString() : std::string();
}

std::string Text(const Json::Value& object, const char* key) {
    return TextOf(Member(object, key));
}

bool NonEmptyText(const Json::Value& object, const char* key) {
    const Json::Value& member = Member(object, key);
    return member.isString() && !member.asString().empty();
}

bool NonEmptyArray(const Json::Value& value) {
    return value.isArray() && !value.empty();
}

// Members of the cluster record are read through non-const access: one that is read but missing
// is added with a null value, which the overview then shows.
const Json::Value& HaMember(Json::Value& ha, const char* key) {
    return ha[key];
}

// Missing and false look the same here. Where the difference matters, use HaBoolIsSet.
bool HaBool(Json::Value& ha, const char* key) {
    const Json::Value& member = HaMember(ha, key);
    return member.isBool() && member.asBool();
}

// A member read only when it is present: set means it is a boolean.
bool HaBoolIsSet(Json::Value& ha, const char* key, bool& out) {
    // When the member is not a boolean, out keeps the value the caller gave it.
    const Json::Value& member = HaMember(ha, key);
    if (!member.isBool()) {
        return false;
    }
    out = member.asBool();
    return true;
}

std::string HaText(Json::Value& ha, const char* key) {
    return TextOf(HaMember(ha, key));
}

// Creates the array on demand, so callers need not prepare it. The description may be of any kind,
// since some come straight from a node record; one that is not a known key turns into
// "desc_unknown" in the sort. Duplicates are kept.
void Push(Json::Value& ha, const Json::Value& description) {
    Json::Value& descriptions = ha["description"];
    if (!descriptions.isArray()) {
        descriptions = Json::Value(Json::arrayValue);
    }
    descriptions.append(description);
}

bool IsOfflineState(const std::string& state) {
    return state == "warning_offline" || state == "offline";
}

// The node shows as offline: so it says, or it lacks the facts of a reachable node.
bool IsNodeUnreachable(const Json::Value& node) {
    // A node in state "none" is not unreachable by this test, because HAHasNodeHwInfo accepts it;
    // callers that care check for "none" themselves.
    return IsOfflineState(Text(node, "state")) || !HAHasNodeHwInfo(node);
}

// Decides only which wording an upgrade gets, not whether one is running; that comes from the
// flags of the record. Either file is enough, and a result other than 1 counts as no.
bool IsUpgradingPackage() {
    return QLIBCFileExist(kUpgradePkgMarker) == 1 ||
           QLIBCFileCheckKeyValue(kUpgradeFile, "is_upgrade_pkg", "yes", 0) == 1;
}

void PushUpgradeDescriptions(Json::Value& ha) {
    // Read once before the loop, so all descriptions of one pass use the same wording even if the
    // files change meanwhile.
    const bool package = IsUpgradingPackage();
    struct Flag {
        const char* key;
        const char* package;
        const char* system;
    };
    static const Flag kFlags[] = {
        {"is_active_upgrading", "desc_active_upgrading_pkg", "desc_active_upgrading_xqm"},
        {"is_active_finalizing_upgrading", "desc_active_finalizing_upgrading_pkg",
         "desc_active_finalizing_upgrading_xqm"},
        {"is_passive_upgrading", "desc_passive_upgrading_pkg", "desc_passive_upgrading_xqm"},
        {"is_passive_preparing_upgrading", "desc_passive_preparing_upgrading_pkg",
         "desc_passive_preparing_upgrading_xqm"},
    };
    for (const Flag& flag : kFlags) {
        // The flags are independent: several may be set, and each adds its own description.
        if (HaBool(ha, flag.key)) {
            Push(ha, package ? flag.package : flag.system);
        }
    }
}

void PushActiveDescriptions(Json::Value& ha, const Json::Value& active) {
    const std::string state = Text(active, "state");
    if (state == "standalone") {
        HA_LOG(ERROR, "active node shouldn't be in standalone status");
    }
    if (HaBool(ha, "active_is_rebooting_triggered_by_webapi")) {
        Push(ha, "desc_active_rebooting");
    }
    // These states lead to the same description as "error" below. Since the state is a single
    // text, at most one of the two branches adds it.
    if (state == "none" || state == "unknown") {
        HA_LOG(ERROR, "active node shouldn't be in none or unknown status");
        Push(ha, "desc_failure_active");
    }
    if (state == "error") {
        Push(ha, "desc_failure_active");
    }
    if (HaText(ha, "active_has_failed_service") == "yes") {
        Push(ha, "desc_failed_service_active");
    }
    if (HaText(ha, "active_has_failed_net") == "yes") {
        Push(ha, "desc_failed_net_active");
    }
    // A missing "space_status" reads as empty text and so counts as not normal. If "space_desc" is
    // missing as well, null is appended and the sort shows it as "desc_unknown".
    if (Text(active, "space_status") != "normal") {
        Push(ha, Member(active, "space_desc"));
    }
    if (HAHasNodeHwInfo(active) && NonEmptyArray(Member(active, "unhealthy_disks"))) {
        Push(ha, "desc_disk_unhealthy");
    }
}

// The version member of a node's info set as text; empty when the set or the text is missing.
std::string NodeInfoText(int nodeType, const char* key) {
    // Text copies the member into a string within this expression, so nothing refers to the node
    // info set afterwards.
    return Text(GetCibNodeInfo(nodeType), key);
}

void PushVersionDescriptions(Json::Value& ha) {
    if (!HaBool(ha, "ver_mismatch")) {
        return;
    }
    const boost::optional<bool> xqmEqual = HAIsXQMVerEqual();
    // An unset result, meaning the comparison gave no answer, is treated like a difference. The
    // optional must be tested before it is dereferenced.
    if (!(xqmEqual && *xqmEqual)) {
        Push(ha, "desc_ver_mismatch");
        ha["active_xqm_version"] = NodeInfoText(1, "NODE_XQM_VER");
        ha["passive_xqm_version"] = NodeInfoText(2, "NODE_XQM_VER");
    }
    if (!HaBool(ha, "ver_mismatch")) {
        return;
    }
    const boost::optional<bool> pkgEqual = HAIsPKGVerEqual();
    // Compared even when the first versions differ, so a pair can carry both mismatch
    // descriptions.
    if (!(pkgEqual && *pkgEqual)) {
        Push(ha, "desc_pkg_ver_mismatch");
        ha["active_pkg_version"] = NodeInfoText(1, "NODE_PKG_VER");
        ha["passive_pkg_version"] = NodeInfoText(2, "NODE_PKG_VER");
    }
}

void SetHeartbeatAbnormal(Json::Value& ha) {
    Json::Value& heartbeat = ha["heartbeat"];
    // Only a value of another kind is replaced; an existing object keeps its other members and
    // gets a new status.
    if (!heartbeat.isObject()) {
        heartbeat = Json::Value(Json::objectValue);
    }
    heartbeat["status"] = "abnormal";
}

void PushPairDescriptions(Json::Value& ha, const Json::Value& passive) {
    // Without a reachable passive node there is nothing to compare, so only the heartbeat is
    // stored. The later sync direction check still needs it.
    if (Text(passive, "state") == "none" || IsNodeUnreachable(passive)) {
        ha["heartbeat"] = QUEL::HA::Lib::HeartbeatInfo::getInfo();
        return;
    }
    PushVersionDescriptions(ha);
    if (HaBool(ha, "conf_sync_stopped")) {
        Push(ha, "desc_system_sync_failed");
    }
    if (HaBool(ha, "faulty_main_interface")) {
        Push(ha, "desc_faulty_main_interface");
    }
    // Both flags are read before the choice, so that a loss on both sides gives one description
    // instead of two. A missing flag counts as not seeing the server: if both are missing, the
    // description for both nodes is added.
    const bool activeSeesPing = HaBool(ha, "active_can_see_ping_server");
    const bool passiveSeesPing = HaBool(ha, "passive_can_see_ping_server");
    if (!activeSeesPing && !passiveSeesPing) {
        Push(ha, "desc_lost_ping_server_both");
    } else if (!activeSeesPing) {
        Push(ha, "desc_lost_ping_server_active");
    } else if (!passiveSeesPing) {
        Push(ha, "desc_lost_ping_server_passive");
    }
    // Starts as true so that only an explicit false adds the description; a missing member adds
    // none, unlike the ping flags above.
    bool memsizeIdentical = true;
    if (HaBoolIsSet(ha, "memsize_identical_when_cache_exist", memsizeIdentical) &&
        !memsizeIdentical) {
        Push(ha, "desc_memsize_not_identical_when_cache_exist");
    }
    // Must precede the two checks below. They set the status inside this object to "abnormal", and
    // storing it later would overwrite that.
    ha["heartbeat"] = QUEL::HA::Lib::HeartbeatInfo::getInfo();
    bool linkDown = false;
    if (HaBoolIsSet(ha, "heartbeat_link_down", linkDown) && linkDown) {
        Push(ha, "desc_heartbeat_link_down");
        SetHeartbeatAbnormal(ha);
    }
    if (HaBool(ha, "faulty_drbd_interface")) {
        Push(ha, "desc_faulty_drbd_interface");
        SetHeartbeatAbnormal(ha);
    }
}

// "both", "active" or "passive" host of a network finding, each with its description.
void PushHostDescription(Json::Value& ha, const char* key, const char* both, const char* active,
                         const char* passive) {
    // Other text, including the empty text of a missing member, adds nothing.
    const std::string host = HaText(ha, key);
    if (host == "both") {
        Push(ha, both);
    } else if (host == "active") {
        Push(ha, active);
    } else if (host == "passive") {
        Push(ha, passive);
    }
}

// Runs whatever the state of the passive node is, also when the pair checks were cut short.
void PushNetworkDescriptions(Json::Value& ha) {
    PushHostDescription(ha, "default_gw_no_addr_host", "desc_default_gateway_no_addr",
                        "desc_default_gateway_no_addr_active",
                        "desc_default_gateway_no_addr_passive");
    if (HaBool(ha, "default_gw_is_heartbeat")) {
        Push(ha, "desc_default_gateway_is_heartbeat");
    }
    PushHostDescription(ha, "default_gw_not_connected_host", "desc_default_gateway_not_connected",
                        "desc_default_gateway_not_connected_active",
                        "desc_default_gateway_not_connected_passive");
    if (NonEmptyArray(HaMember(ha, "diff_subnet_if_list"))) {
        Push(ha, "desc_diff_subnet");
    }
    if (NonEmptyArray(HaMember(ha, "diff_setting_if_list"))) {
        Push(ha, "desc_diff_if_settings");
    }
    if (HaBool(ha, "faulty_communication")) {
        // May repeat a key that HAFillPassiveStatus already added. The sort keeps both, and the
        // statuses do not change, because they are minima.
        Push(ha, "desc_failure_passive");
    }
}

// Orders the queue so that the key of the smallest priority leaves it first.
struct DescPriorityOrder {
    // A priority_queue puts its largest element on top, so the comparison is reversed: of
    // priorities 2 and 5, the key with 5 ranks lower and the one with 2 leaves first.
    bool operator()(const std::string& a, const std::string& b) const {
        return HADescPriorityGreater(a, b);
    }
};

}  // namespace

bool HAHasNodeHwInfo(Json::Value const& node) {
    // An absent node has no facts to miss, so it must not be reported as offline on top of being
    // absent.
    if (Text(node, "state") == "none") {
        return true;
    }
    // One missing fact is enough to fail: an otherwise complete record without "fan_status" makes
    // the passive node show as offline. The last two must be whole numbers; the text "45" does not
    // pass.
    return !Member(node, "model").isNull() && NonEmptyText(node, "fan_status") &&
           NonEmptyText(node, "eboxfan_status") && NonEmptyText(node, "power_status") &&
           NonEmptyText(node, "sn") && Member(node, "thermal_status").isIntegral() &&
           Member(node, "memory_size").isIntegral();
}

bool HADescPriorityGreater(std::string const& a, std::string const& b) {
    const HADescriptionPriorityMap& map = GetDescriptionPriorityMap();
    auto lhs = map.find(a);
    auto rhs = map.find(b);
    // An unknown key compares as equal to every other key, which is no consistent order for a
    // queue. HASortDescriptions therefore replaces unknown keys before it pushes them.
    if (lhs == map.end() || rhs == map.end()) {
        HA_LOG(ERROR, "Non-exist description, this is a bug, lhs: %s, rhs: %s", a.c_str(),
               b.c_str());
        return false;
    }
    return lhs->second.priority > rhs->second.priority;
}

// Both statuses are input and output: they are only ever lowered, so the caller must start them
// above the values of the table. For something other than an array they stay unchanged.
void HASortDescriptions(Json::Value& descriptions, int& activeStatus, int& passiveStatus) {
    if (!descriptions.isArray()) {
        return;
    }
    const HADescriptionPriorityMap& map = GetDescriptionPriorityMap();
    std::priority_queue<std::string, std::vector<std::string>, DescPriorityOrder> queue;
    for (const Json::Value& element : descriptions) {
        std::string key = TextOf(element);
        auto it = map.find(key);
        if (it == map.end()) {
            HA_LOG(ERROR, "Unknown description: %s", key.c_str());
            // The replacement must be in the table, since the iterator is dereferenced right
            // after.
            key = "desc_unknown";
            it = map.find(key);
        }
        queue.push(key);
        // The minimum over all descriptions, not the value of the top one: starting at 9, entries
        // with 4 and 2 leave 2, whichever has the better priority.
        if (it->second.activeStatus < activeStatus) {
            activeStatus = it->second.activeStatus;
        }
        if (it->second.passiveStatus < passiveStatus) {
            passiveStatus = it->second.passiveStatus;
        }
    }
    // Cleared only after the loop, which iterates over the old array; the queue holds its own
    // copies. Keys of equal priority may come back in a different order.
    descriptions = Json::Value(Json::arrayValue);
    while (!queue.empty()) {
        descriptions.append(queue.top());
        queue.pop();
    }
}

void HAMarkSyncDirectionError(Json::Value& ha) {
    // Relies on PushPairDescriptions having stored the heartbeat and marked it if needed. In other
    // cases the sync direction stays as it was.
    if (Text(Member(ha, "heartbeat"), "status") == "abnormal") {
        ha["sync_direction"] = "error";
    }
}

void HAFillPassiveStatus(Json::Value& ha, Json::Value const& passiveNode) {
    const std::string state = Text(passiveNode, "state");
    const bool hasHwInfo = HAHasNodeHwInfo(passiveNode);
    if (state == "standalone") {
        HA_LOG(ERROR, "passive node shouldn't be in standalone status");
    }
    if (state == "none") {
        Push(ha, "desc_no_passive");
    }
    if (state == "warning_offline") {
        Push(ha, "desc_passive_offline");
    } else if (state == "offline" || !hasHwInfo) {
        // Reached also by a node that reports another state but lacks hardware facts; state "none"
        // does not get here through missing facts.
        Push(ha, "desc_passive_offline");
    }
    // The checks down to the state "error" also run for an offline node, so a requested reboot
    // appears beside the offline description and the priorities decide which leads.
    if (HaBool(ha, "passive_is_rebooting_triggered_by_webapi")) {
        Push(ha, "desc_passive_rebooting");
    }
    if (HaBool(ha, "passive_is_shutting_down_triggered_by_webapi")) {
        Push(ha, "desc_passive_shutting_down");
    }
    if (state == "unknown") {
        HA_LOG(ERROR, "passive node shouldn't be in unknown status");
        Push(ha, "desc_failure_passive");
    }
    if (state == "error") {
        Push(ha, "desc_failure_passive");
    }
    // What follows describes the inside of a running node, so it is skipped when the node is
    // absent or cannot be reached.
    if (state == "none" || IsOfflineState(state) || !hasHwInfo) {
        return;
    }
    if (HaText(ha, "passive_has_failed_service") == "yes") {
        Push(ha, "desc_failed_service_passive");
    }
    if (HaText(ha, "passive_has_failed_net") == "yes") {
        Push(ha, "desc_failed_net_passive");
    }
    const std::string spaceStatus = Text(passiveNode, "space_status");
    // Looser than for the active node: a space that is being prepared, or a passive node in the
    // middle of an upgrade, is not reported.
    if (spaceStatus != "normal" && spaceStatus != "preparing" &&
        !HaBool(ha, "is_passive_upgrading")) {
        Push(ha, Member(passiveNode, "space_desc"));
    }
    if (NonEmptyArray(Member(passiveNode, "unhealthy_disks"))) {
        Push(ha, "desc_remote_disk_unhealthy");
    }
}

bool HAFillClusterStatus(Json::Value& ha, Json::Value& activeNode, Json::Value& passiveNode) {
    // Starts from a fresh array, so descriptions of an earlier fill do not pile up.
    ha["description"] = Json::Value(Json::arrayValue);
    // Present in every result, so the list is not empty when its first element is read at the end;
    // a finding with a smaller priority number moves ahead of it.
    Push(ha, "desc_ha_normal");
    ha["status"] = "unknown";
    activeNode["status"] = "unknown";
    passiveNode["status"] = "unknown";

    // In a split brain each unreachable node gets a key of its own, the active one as the left
    // node and the passive one as the right. The ordinary checks below still run.
    if (QUELHAIsSafemode() == 1) {
        Push(ha, "desc_system_splitbrain");
        if (IsNodeUnreachable(activeNode)) {
            Push(ha, "desc_sb_offline_leftnode");
        }
        if (IsNodeUnreachable(passiveNode)) {
            Push(ha, "desc_sb_offline_rightnode");
        }
    }
    PushUpgradeDescriptions(ha);
    PushActiveDescriptions(ha, activeNode);
    HAFillPassiveStatus(ha, passiveNode);
    PushPairDescriptions(ha, passiveNode);
    HAMarkSyncDirectionError(ha);
    PushNetworkDescriptions(ha);

    int activeStatus = kStatusAboveAll;
    int passiveStatus = kStatusAboveAll;
    // The sort assigns a new array to this same member, so the reference stays valid and shows the
    // sorted keys.
    Json::Value& descriptions = ha["description"];
    HASortDescriptions(descriptions, activeStatus, passiveStatus);
    // After the sort every key is one of the table; it holds at least "desc_ha_normal".
    const std::string top = TextOf(descriptions[0]);
    // The overall status follows the first key alone, while the two node statuses may stem from
    // other descriptions.
    ha["status"] = GetHAStatus(GetDescriptionPriorityMap().at(top).priority);
    activeNode["status"] = HANodeStatusToString(activeStatus);
    passiveNode["status"] = HANodeStatusToString(passiveStatus);
    return true;
}
