// The overview document built from hostile records: the HA core's node state, the peer's node,
// space and disk info sets, the network check's result and the cluster-check record. The build
// always succeeds with the four members; the member this node is, the replication's direction
// and the progress are among their values; the network check's members are copied from the
// result up to the first that cannot be had; the volume counts and unhealthy disks are those of
// each member's own info sets, read by kind. A background check is recorded as running in this
// process, so no build starts a child.
//
// Input: six parts separated by "%%" lines: ".platform/node.json", "/tmp/ha/info_node.remote",
// "/tmp/ha/info_space.remote", "/tmp/ha/info_hd.remote", the network check's result file, the
// cluster-check record file. This node's own sets are fixed.
#include <stddef.h>
#include <stdint.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/cib_hd_info.h>
#include <quelha/cib_space_info.h>
#include <quelha/ha_load_overview.h>
#include <quelha/ha_network.h>
#include <quelplatform/hacore.h>
#include <quelplatform/storage.h>
#include <quelplatform/taskmgr.h>

#include "fuzz_support.h"
#include "internal/ha_load_overview_internal.h"
#include "internal/ha_space_check_task_internal.h"

namespace {

const char kNodeState[] = "/.platform/node.json";
const char kNodeInfoRemote[] = "/tmp/ha/info_node.remote";
const char kSpaceRemote[] = "/tmp/ha/info_space.remote";
const char kHdRemote[] = "/tmp/ha/info_hd.remote";
const char kNetworkResult[] = "/var/run/ha/check_net_setting.result";
const char kRecord[] = "/tmp/ha/spacecheck_task_result";

const char kHaConf[] = "/usr/quel/etc/packages/Pairvault/ha.conf";
const char kHaConfText[] =
    "host0=alpha\nhost1=beta\ndrbd_if=eth1\nlocal_server_name=alpha\nremote_server_name=beta\n"
    "ha_hostname=pairvault\nha_sn=SN-HA\nha_if_main=eth0\nbegin_time=1706688300\n";

const char* const kNetworkKeys[] = {"active_if_list",
                                    "diff_subnet_if_list",
                                    "diff_setting_if_list",
                                    "default_gateway_interface",
                                    "default_gw_not_connected_host",
                                    "default_gw_no_addr_host",
                                    "default_gw_is_heartbeat"};

bool OneOf(const Json::Value& value, std::initializer_list<const char*> texts) {
    if (!value.isString()) {
        return false;
    }
    for (const char* text : texts) {
        if (value.asString() == text) {
            return true;
        }
    }
    return false;
}

// The counts of a space info set as the overview makes them: every member, and those that are
// not the text "normal".
void CountSpaces(const Json::Value& set, int& total, int& abnormal) {
    total = 0;
    abnormal = 0;
    if (!set.isObject()) {
        return;
    }
    for (const std::string& name : set.getMemberNames()) {
        ++total;
        if (!set[name].isString() || set[name].asString() != "normal") {
            ++abnormal;
        }
    }
}

// The disks of a disk info set whose health is not the healthy state's text.
Json::Value UnhealthyOf(const Json::Value& set) {
    Json::Value out(Json::arrayValue);
    if (!set.isObject()) {
        return out;
    }
    const std::string healthy = QUEL::HA::Lib::Util::HADiskSmartOverviewStatusToString(
        QUEL::HA::Lib::Util::DISK_SMART_OVERVIEW_STATUS_NORMAL);
    for (const std::string& name : set.getMemberNames()) {
        const Json::Value& disk = set[name];
        const bool ok = disk.isObject() && disk.isMember("HD_OVERVIEW_STATUS") &&
                        disk["HD_OVERVIEW_STATUS"].isString() &&
                        disk["HD_OVERVIEW_STATUS"].asString() == healthy;
        if (!ok) {
            out.append(name);
        }
    }
    return out;
}

void CheckMember(const Json::Value& node) {
    FUZZ_CHECK(node.isObject());
    const _tag_NODE_TYPE_ set =
        node["is_login_node"] == Json::Value(true) ? HA_NODE_LOCAL : HA_NODE_REMOTE;
    const bool none = node["state"].isString() && node["state"].asString() == "none";
    int total = 0;
    int abnormal = 0;
    if (!none) {
        CountSpaces(GetCibSpaceInfo(set), total, abnormal);
    }
    FUZZ_CHECK(node["vol_total_cnt"] == Json::Value(total));
    FUZZ_CHECK(node["vol_abnormal_cnt"] == Json::Value(abnormal));
    FUZZ_CHECK(abnormal <= total);
    const Json::Value unhealthy =
        none ? Json::Value(Json::arrayValue) : UnhealthyOf(GetCibHdInfo(set));
    FUZZ_CHECK(node["unhealthy_disks"] == unhealthy);
    FUZZ_CHECK(node["space_status"].isString());
    FUZZ_CHECK(node["space_desc"].isString());
    FUZZ_CHECK(node["space_status"].asString().size() < 32);
    FUZZ_CHECK(node["space_desc"].asString().size() < 128);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quelha_fuzz::InitNodeRoot();
    quelha_fuzz::WriteNodeFile(kHaConf, kHaConfText);
    quelha_fuzz::WriteNodeFile("/.platform/network.json", R"({"interfaces": {
        "eth0": {"kind": "port", "ip": "10.0.0.5", "mask": "255.255.255.0", "link": "up"},
        "eth1": {"kind": "port", "ip": "169.254.1.1", "mask": "255.255.0.0", "link": "up"}}})");
    quelha_fuzz::WriteNodeFile("/.platform/ha_daemon.json", R"({"socket": "/tmp/.ha_daemon.socket",
        "server_data": {"isRemoteAlive": true, "heartbeatLatency": 0.0025}})");
    quelha_fuzz::WriteNodeFile("/tmp/ha/info_node.local", R"({"NODE_SN": "SN-A",
        "NODE_THERMAL": 40, "NODE_POWER": "status_normal", "NODE_FAN": "status_normal",
        "NODE_EBOXFAN": "status_normal", "NODE_MEMSIZE": 8192, "NODE_XQM_VER": "5.1.0",
        "NODE_PKG_VER": "2.0.1"})");
    quelha_fuzz::WriteNodeFile("/tmp/ha/info_space.local", R"({"volume_1": "normal"})");
    quelha_fuzz::WriteNodeFile("/tmp/ha/info_hd.local",
                               R"({"1-1": {"HD_OVERVIEW_STATUS": "normal"}})");
    // A check runs: this very process, with its start time.
    namespace sc = space_check_internal;
    XQM::TaskPtr task = XQM::TaskMgr(sc::kTaskOwner).createTask(sc::kTaskName);
    FUZZ_CHECK(task);
    FUZZ_CHECK(task->setProperty(sc::kStatusProperty, sc::kStatusScanning));
    FUZZ_CHECK(task->setProperty(sc::kPidProperty, static_cast<int>(getpid())));
    FUZZ_CHECK(task->setProperty(sc::kStartTimeProperty, sc::ProcessStartTime(getpid())));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quelha_fuzz::ResetLog();
    const std::vector<std::string> parts = quelha_fuzz::SplitParts(data, size, 6);
    quelha_fuzz::WriteNodeFile(kNodeState, parts[0]);
    quelha_fuzz::WriteNodeFile(kNodeInfoRemote, parts[1]);
    quelha_fuzz::WriteNodeFile(kSpaceRemote, parts[2]);
    quelha_fuzz::WriteNodeFile(kHdRemote, parts[3]);
    quelha_fuzz::WriteNodeFile(kNetworkResult, parts[4]);
    quelha_fuzz::WriteNodeFile(kRecord, parts[5]);

    Json::Value document(Json::objectValue);
    document["kept"] = 1;
    FUZZ_CHECK(HALoadOverview(document));
    FUZZ_CHECK(document["kept"] == Json::Value(1));
    for (const char* member : {"ha", "lnode", "rnode", "buttons"}) {
        FUZZ_CHECK(document.isMember(member) && document[member].isObject());
    }
    const Json::Value& ha = document["ha"];
    FUZZ_CHECK(ha["description"].isArray() && ha["description"].size() > 0);
    FUZZ_CHECK(ha["status"].isString());
    if (ha["description"][0] == Json::Value("desc_not_enabled")) {
        return 0;  // the standalone document: nothing of the pair
    }

    FUZZ_CHECK(OneOf(ha["login_node"], {"lnode", "rnode"}));
    FUZZ_CHECK(OneOf(ha["sync_direction"], {"none", "offline", "left", "right", "error"}));
    FUZZ_CHECK(ha["heartbeat_link_down"].isBool());
    const Json::Value& progress = ha["sync_progress"];
    FUZZ_CHECK(progress == Json::Value("-") || progress.isInt());

    // The network check's members: a prefix of the result's, each as the result holds it.
    const Json::Value result = HAGetCheckNetworkSettingResult();
    bool copying = !result.isNull();
    for (size_t i = 0; i < sizeof(kNetworkKeys) / sizeof(kNetworkKeys[0]); ++i) {
        const char* key = kNetworkKeys[i];
        const Json::Value shown = ha.isMember(key) ? ha[key] : Json::Value();
        const bool needsArray = i < 3;
        const bool present = copying && result.isObject() && result.isMember(key) &&
                             (!needsArray || result[key].isArray());
        if (present) {
            FUZZ_CHECK(shown == result[key]);
        } else {
            FUZZ_CHECK(shown.isNull());
            copying = false;
        }
    }

    // Each member's counts come from its own node's sets: this node's for the member it is.
    CheckMember(document["lnode"]);
    CheckMember(document["rnode"]);
    return 0;
}
