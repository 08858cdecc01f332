// The overview document of the web interface: the cluster record, the left and right member's
// records and the buttons, built from the upgrade flags, the pair's configuration, the node
// records, the heartbeat link, the network check and the last background cluster check, which it
// also starts anew.
#define HA_LOG_UNIT "ha_load_overview"
#include "internal/ha_load_overview_internal.h"
#include "internal/halog.h"

#include <string.h>

#include <string>

#include <json/json.h>

#include <quelha/cib_hd_info.h>
#include <quelha/cib_space_info.h>
#include <quelha/ha_health.h>
#include <quelha/ha_load_cache.h>
#include <quelha/ha_load_overview.h>
#include <quelha/ha_network.h>
#include <quelha/ha_status.h>
#include <quelha/ha_task.h>
#include <quelha/util.h>
#include <quelha/util_node.h>
#include <quelplatform/hacore.h>
#include <quelplatform/network.h>
#include <quelplatform/quelenv.h>
#include <quelplatform/storage.h>

namespace {

const char kUpgradeFile[] = "/var/lib/ha/ha.upg";
const char kRemoteUpgradeFile[] = "/var/lib/ha/ha_remote_upgrade";
const char kUpgradeAfterBootFile[] = "/var/lib/ha/ha.upg.after.boot";
const char kRemoteRebootingFile[] = "/tmp/ha/ha_remote_rebooting";

constexpr int kStandalone = 4;
constexpr int kHeartbeatIfItem = 0;
constexpr int kHeartbeatIfSize = 16;
constexpr unsigned kOverviewMaxAge = 10;
constexpr int kHostnameSize = 256;

using QUEL::HA::Lib::Util::JSON::GetJsonArrayValue;
using QUEL::HA::Lib::Util::JSON::GetJsonValue;

// A member of an object; null for a missing member or a record that is no object.
const Json::Value* Member(const Json::Value& record, const char* key) {
    return record.isObject() ? record.find(key, key + strlen(key)) : nullptr;
}

// The text of a member that is a string; anything else (a missing member included) reads empty.
std::string TextOf(const Json::Value& record, const char* key) {
    const Json::Value* value = Member(record, key);
    return value != nullptr && value->isString() ? value->asString() : std::string();
}

// Whether a member is the boolean true.
bool IsTrue(const Json::Value& record, const char* key) {
    const Json::Value* value = Member(record, key);
    return value != nullptr && value->isBool() && value->asBool();
}

bool IsActive(const Json::Value& node) {
    return TextOf(node, "role") == "active";
}

// A text field of the record, up to its first NUL and never past the field.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

// The compact JSON text of a value on one line, for log lines.
std::string OneLine(const Json::Value& value) {
    Json::FastWriter writer;
    writer.omitEndingLineFeed();
    return writer.write(value);
}

void SetUpgradeFlags(Json::Value& ha) {
    const bool upgrading = HAIsUpgrading() == 1;
    ha["is_upgrading"] = upgrading;
    ha["is_active_upgrading"] = upgrading && quelenv::node::Exists(kUpgradeFile);
    ha["is_passive_upgrading"] = quelenv::node::Exists(kRemoteUpgradeFile);
    // The passive's configuration is read last: only while an upgrade could be preparing.
    ha["is_passive_preparing_upgrading"] = upgrading && quelenv::node::Exists(kUpgradeFile) &&
                                           !quelenv::node::Exists(kRemoteUpgradeFile) &&
                                           QUELHAHasPassive();
    ha["is_active_finalizing_upgrading"] =
        upgrading && quelenv::node::Exists(kUpgradeAfterBootFile);
}

// Whether the heartbeat interface named in the HA configuration has its link up.
bool HeartbeatLinkUp() {
    char ifname[kHeartbeatIfSize];
    memset(ifname, 0, sizeof(ifname));
    if (QUELHAGetConf(kHeartbeatIfItem, 0, ifname, sizeof(ifname)) != 0) {
        HA_LOG(WARN, "Failed to get drbd if from ha.conf");
        return false;
    }
    QUEL_NET_IF_INFO info;
    memset(&info, 0, sizeof(info));
    if (QUELNetIFGetInfo(ifname, &info, nullptr) < 0) {
        HA_LOG(WARN, "Failed to get drbd if info");
        return false;
    }
    return info.link == QUEL_NET_LINK_UP;
}

// Whether a member is online; a status that cannot be told counts as offline.
bool LeftOnline() {
    bool online = false;
    if (isNodeOnline(online, HA_NODE_HOST0) == 0) {
        HA_LOG(WARN, "Failed to get left node status, treat as offline");
        return false;
    }
    return online;
}

bool RightOnline() {
    bool online = false;
    if (isNodeOnline(online, HA_NODE_HOST1) == 0) {
        HA_LOG(WARN, "Failed to get right node status, treat as offline");
        return false;
    }
    return online;
}

void SetSyncDirection(Json::Value& ha, const Json::Value& left, const Json::Value& right,
                      bool leftOnline, bool rightOnline, bool linkUp) {
    ha["heartbeat_link_down"] = false;
    if (TextOf(right, "state") == "none" || TextOf(left, "state") == "none") {
        ha["sync_direction"] = "none";
    } else if (QUELHAIsSafemode() == 1 || !leftOnline || !rightOnline) {
        ha["sync_direction"] = "offline";
    } else if (!linkUp) {
        ha["sync_direction"] = "offline";
        ha["heartbeat_link_down"] = true;
    } else {
        ha["sync_direction"] = IsActive(left) ? "right" : "left";
    }
}

// Copies the network check's members into the cluster record; stops at the first member that
// cannot be had (that member stays null in the record).
void CopyNetworkCheck(Json::Value& ha) {
    const Json::Value result = HAGetCheckNetworkSettingResult();
    if (result.isNull()) {
        return;
    }
    bool copied = GetJsonArrayValue(result, "active_if_list", ha["active_if_list"]) &&
                  HAGetOverviewArrayValue(result, "diff_subnet_if_list", ha) &&
                  HAGetOverviewArrayValue(result, "diff_setting_if_list", ha);
    if (copied &&
        !GetJsonValue(result, "default_gateway_interface", ha["default_gateway_interface"])) {
        HA_LOG(ERROR, "Failed to get info about [%s]", "default_gateway_interface");
        copied = false;
    }
    copied = copied &&
             GetJsonValue(result, "default_gw_not_connected_host",
                          ha["default_gw_not_connected_host"]) &&
             GetJsonValue(result, "default_gw_no_addr_host", ha["default_gw_no_addr_host"]) &&
             GetJsonValue(result, "default_gw_is_heartbeat", ha["default_gw_is_heartbeat"]);
    if (!copied) {
        HA_LOG(WARN, "Error: invalid check net settings result [%s]", OneLine(result).c_str());
    }
}

void SetCheckResult(Json::Value& ha, Json::Value& left, Json::Value& right) {
    HA_SPACECHECK_TASK_STRUCT record;
    memset(&record, 0, sizeof(record));
    const bool loaded = QUELHAGetSpaceCheckResult(&record) == 0;
    const bool remoteRebooting = quelenv::node::Exists(kRemoteRebootingFile);
    if (!loaded) {
        for (Json::Value* node : {&left, &right}) {
            (*node)["space_status"] = "loading";
            (*node)["space_desc"] = "desc_status_loading";
        }
        ha["can_switch_over"] = false;
        ha["memsize_identical_when_cache_exist"] = true;
        ha["passive_data_unsynced"] = false;
        ha["active_has_failed_service"] = "no";
        ha["passive_has_failed_service"] = "no";
        ha["active_failed_service"] = "";
        ha["passive_failed_service"] = "";
        ha["active_has_failed_net"] = "no";
        ha["passive_has_failed_net"] = "no";
        ha["active_failed_net"] = "";
        ha["passive_failed_net"] = "";
        ha["sync_progress"] = "-";
        ha["faulty_drbd_interface"] = false;
        ha["faulty_main_interface"] = false;
        ha["faulty_communication"] = false;
        ha["active_can_see_ping_server"] = true;
        ha["passive_can_see_ping_server"] = true;
        ha["ver_mismatch"] = false;
        ha["conf_sync_stopped"] = false;
        ha["conf_sync_stopped_local_backup"] = false;
        ha["active_is_rebooting_triggered_by_webapi"] = false;
        ha["passive_is_rebooting_triggered_by_webapi"] = false;
        ha["passive_is_shutting_down_triggered_by_webapi"] = false;
        ha["passive_is_recovering_triggered_by_webapi"] = false;
        return;
    }
    if (record.sync_progress == -1) {
        ha["sync_progress"] = "-";
    } else {
        ha["sync_progress"] = record.sync_progress;
    }
    ha["can_switch_over"] = record.can_switchover;
    ha["memsize_identical_when_cache_exist"] = record.memsize_identical_when_cache_exist;
    ha["active_has_failed_service"] = FieldText(record.active_has_failed_serv);
    ha["active_failed_service"] = FieldText(record.active_failed_serv);
    ha["passive_has_failed_service"] = FieldText(record.passive_has_failed_serv);
    ha["passive_failed_service"] = FieldText(record.passive_failed_serv);
    ha["active_has_failed_net"] = FieldText(record.active_has_failed_net);
    ha["active_failed_net"] = FieldText(record.active_failed_net);
    ha["passive_has_failed_net"] = FieldText(record.passive_has_failed_net);
    ha["passive_failed_net"] = FieldText(record.passive_failed_net);
    ha["faulty_drbd_interface"] = record.faulty_drbd_interface;
    ha["faulty_main_interface"] = record.faulty_main_interface;
    ha["faulty_communication"] = record.faulty_communication;
    ha["active_can_see_ping_server"] = record.active_can_see_ping_server;
    ha["passive_can_see_ping_server"] = record.passive_can_see_ping_server;
    ha["passive_data_unsynced"] = record.passive_data_unsynced;
    ha["ver_mismatch"] = record.ver_mismatch;
    ha["conf_sync_stopped"] = record.conf_sync_stopped;
    ha["conf_sync_stopped_local_backup"] = record.conf_sync_stopped_local_backup;
    ha["active_is_rebooting_triggered_by_webapi"] = record.active_is_rebooting_triggered_by_webapi;
    ha["passive_is_rebooting_triggered_by_webapi"] =
        record.passive_is_rebooting_triggered_by_webapi || remoteRebooting;
    ha["passive_is_shutting_down_triggered_by_webapi"] =
        record.passive_is_shutting_down_triggered_by_webapi;
    ha["passive_is_recovering_triggered_by_webapi"] =
        record.passive_is_recovering_triggered_by_webapi;

    Json::Value& activeNode = IsActive(left) ? left : right;
    Json::Value& passiveNode = IsActive(left) ? right : left;
    activeNode["space_status"] = FieldText(record.active_status);
    activeNode["space_desc"] = FieldText(record.active_desc);
    passiveNode["space_status"] = FieldText(record.passive_status);
    passiveNode["space_desc"] = FieldText(record.passive_desc);
}

// The info set of the node a record describes: this node's when the user is logged in on it,
// the peer's otherwise.
_tag_NODE_TYPE_ InfoSetNode(const Json::Value& node) {
    return IsTrue(node, "is_login_node") ? HA_NODE_LOCAL : HA_NODE_REMOTE;
}

}  // namespace

void HALoadVolumeCount(Json::Value& node) {
    node["vol_total_cnt"] = 0;
    node["vol_abnormal_cnt"] = 0;
    if (TextOf(node, "state") == "none") {
        return;
    }
    const Json::Value spaces = GetCibSpaceInfo(InfoSetNode(node));
    if (!spaces.isObject()) {
        return;
    }
    // Plain integers, as the document's other counts (a set is far smaller than their range).
    Json::Int total = 0;
    Json::Int abnormal = 0;
    for (Json::Value::const_iterator it = spaces.begin(); it != spaces.end(); ++it) {
        ++total;
        if (!it->isString() || it->asString() != "normal") {
            ++abnormal;
        }
    }
    node["vol_total_cnt"] = total;
    node["vol_abnormal_cnt"] = abnormal;
}

void HALoadUnhealthyDisks(Json::Value& node) {
    node["unhealthy_disks"] = Json::Value(Json::arrayValue);
    if (TextOf(node, "state") == "none") {
        return;
    }
    const Json::Value disks = GetCibHdInfo(InfoSetNode(node));
    if (!disks.isObject()) {
        return;
    }
    const std::string healthy = QUEL::HA::Lib::Util::HADiskSmartOverviewStatusToString(
        QUEL::HA::Lib::Util::DISK_SMART_OVERVIEW_STATUS_NORMAL);
    Json::Value& unhealthy = node["unhealthy_disks"];
    for (Json::Value::const_iterator it = disks.begin(); it != disks.end(); ++it) {
        // A disk without a health text is not healthy.
        if (TextOf(*it, "HD_OVERVIEW_STATUS") != healthy) {
            unhealthy.append(it.name());
        }
    }
}

bool HAGetOverviewArrayValue(Json::Value const& source, std::string const& key,
                             Json::Value& target) {
    if (!target.isObject() && !target.isNull()) {
        HA_LOG(ERROR, "Failed to get info about [%s]", key.c_str());
        return false;
    }
    if (!GetJsonArrayValue(source, key, target[key])) {
        HA_LOG(ERROR, "Failed to get info about [%s]", key.c_str());
        return false;
    }
    return true;
}

namespace {

// Sets the four members of the document; a document that is no object becomes one.
void SetDocument(HAOverviewDocument& out, Json::Value& ha, Json::Value& left, Json::Value& right,
                 Json::Value& buttons) {
    if (!out.isObject()) {
        out = Json::Value(Json::objectValue);
    }
    out["ha"].swap(ha);
    out["lnode"].swap(left);
    out["rnode"].swap(right);
    out["buttons"].swap(buttons);
}

}  // namespace

bool HALoadOverview(HAOverviewDocument& out) {
    Json::Value ha(Json::objectValue);
    Json::Value left(Json::objectValue);
    Json::Value right(Json::objectValue);
    Json::Value buttons(Json::objectValue);

    // 1. Upgrade flags.
    SetUpgradeFlags(ha);

    // 2. A node without a pair shows its standalone state and starts no check.
    if (!ha["is_upgrading"].asBool() && HAStatusGet() == kStandalone) {
        HAGetStandaloneState(ha, left, right, buttons);
        SetDocument(out, ha, left, right, buttons);
        return true;
    }

    // 3. Cluster details and both members' records.
    HALoadClusterDetails(ha);
    HALoadBothNodeState(left, right);

    // 4. The member this node is.
    char hostname[kHostnameSize];
    memset(hostname, 0, sizeof(hostname));
    if (GetLocalHostname(hostname, sizeof(hostname)) != 0) {
        hostname[0] = '\0';
    }
    const Json::Value* leftName = Member(left, "hostname");
    const bool leftIsThisNode =
        leftName != nullptr && leftName->isString() && leftName->asString() == hostname;
    ha["login_node"] = leftIsThisNode ? "lnode" : "rnode";

    // 5.-7. Heartbeat link, reachability, direction of the replication.
    const bool linkUp = HeartbeatLinkUp();
    const bool leftOnline = LeftOnline();
    const bool rightOnline = RightOnline();
    SetSyncDirection(ha, left, right, leftOnline, rightOnline, linkUp);

    // 8. The network check.
    CopyNetworkCheck(ha);

    // 9. The last cluster check.
    SetCheckResult(ha, left, right);

    // 10. The next background check; it shows in a later build.
    HARunSpaceCheckTask();

    // 11. Disks and volumes of both members.
    HALoadUnhealthyDisks(left);
    HALoadUnhealthyDisks(right);
    HALoadVolumeCount(left);
    HALoadVolumeCount(right);

    // 12. Descriptions and statuses.
    if (IsActive(right)) {
        HAFillClusterStatus(ha, right, left);
    } else {
        HAFillClusterStatus(ha, left, right);
    }

    // 13. Buttons.
    HASetOverviewButtonStatus(ha["description"], buttons);

    // 14. The document.
    SetDocument(out, ha, left, right, buttons);
    return true;
}

void HAGetOverviewStatus(char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) {
        HA_LOG(ERROR, "Bad parameter: no buffer for the overview status");
        return;
    }
    memset(buffer, 0, size);
    std::string status = "error";
    Json::Value document;
    if (!HALoadCache(document, HA_CACHE_LOAD_OVERVIEW, kOverviewMaxAge)) {
        HA_LOG(ERROR, "Get HA status error");
    } else {
        const Json::Value* ha = Member(document, "ha");
        const Json::Value* text = ha != nullptr ? Member(*ha, "status") : nullptr;
        if (text != nullptr && text->isString()) {
            status = text->asString();
        } else {
            HA_LOG(ERROR, "Unexpected status: %s", OneLine(document).c_str());
        }
    }
    memcpy(buffer, status.data(), status.size() < size - 1 ? status.size() : size - 1);
}
