// The cluster status of the overview on records of any content: the status descriptions come out
// sorted by priority, every one a key of the description table and "desc_ha_normal" among them;
// the overall status is that of the top description, each node status one of the node-status
// texts; of the node records only "status" changes; the heartbeat record is an object, and an
// abnormal one breaks the sync direction. The buttons, from those descriptions and from a
// description list of any content, are the twelve buttons, each enabled, disabled or hidden.
//
// Input: six parts separated by "%%" lines: the cluster record, the active node record, the
// passive node record (each used as an object only; the overview always passes objects), the
// peer's node info set, the HA core's "node.json", a description list for the buttons.
#include <stddef.h>
#include <stdint.h>

#include <set>
#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/ha_status.h>

#include "fuzz_support.h"
#include "internal/ha_status_internal.h"
#include "internal/json_text.h"

namespace {

const char kRemoteNodeInfo[] = "/tmp/ha/info_node.remote";
const char kLocalNodeInfo[] = "/tmp/ha/info_node.local";
const char kNodeState[] = "/.platform/node.json";

const char* const kButtons[] = {"create_cluster", "manage_cluster",  "resolve_sb",
                                "switchover",     "upgrade_xqm",     "remove_cluster",
                                "unbind_passive", "bind_passive",    "shutdown_cluster",
                                "reboot_cluster", "shutdown_active", "shutdown_passive"};

// The part as a JSON value; null when it is none.
Json::Value Parsed(const std::string& text) {
    Json::Value value;
    if (json_text::Parse(text, json_text::Form::kFirstValue, false, value) !=
        json_text::Result::kParsed) {
        return Json::Value();
    }
    return value;
}

// The part as a record: an object, or an empty one.
Json::Value Record(const std::string& text) {
    Json::Value value = Parsed(text);
    return value.isObject() ? value : Json::Value(Json::objectValue);
}

Json::Value WithoutStatus(Json::Value record) {
    record.removeMember("status");
    return record;
}

bool IsNodeStatusText(const Json::Value& value) {
    static const std::set<std::string> kTexts = {
        "none",    "system",     "offline", "processing", "critical",
        "warning", "background", "normal",  "standalone", "unknown"};
    return value.isString() && kTexts.count(value.asString()) == 1;
}

void CheckButtons(const Json::Value& buttons) {
    FUZZ_CHECK(buttons.isObject());
    FUZZ_CHECK(buttons.size() == 12);
    for (const char* name : kButtons) {
        const Json::Value& state = buttons[name];
        FUZZ_CHECK(state.isString());
        const std::string text = state.asString();
        FUZZ_CHECK(text == "enabled" || text == "disabled" || text == "hidden");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quelha_fuzz::InitNodeRoot();
    quelha_fuzz::WriteNodeFile(kLocalNodeInfo, R"({"NODE_XQM_VER": "5.1.0",
        "NODE_PKG_VER": "2.0.1"})");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quelha_fuzz::ResetLog();
    const std::vector<std::string> parts = quelha_fuzz::SplitParts(data, size, 6);
    quelha_fuzz::WriteNodeFile(kRemoteNodeInfo, parts[3]);
    quelha_fuzz::WriteNodeFile(kNodeState, parts[4]);

    Json::Value ha = Record(parts[0]);
    Json::Value active = Record(parts[1]);
    Json::Value passive = Record(parts[2]);
    const Json::Value activeBefore = WithoutStatus(active);
    const Json::Value passiveBefore = WithoutStatus(passive);

    FUZZ_CHECK(HAFillClusterStatus(ha, active, passive));

    const HADescriptionPriorityMap& map = GetDescriptionPriorityMap();
    const Json::Value& descriptions = ha["description"];
    FUZZ_CHECK(descriptions.isArray());
    FUZZ_CHECK(!descriptions.empty());
    HADescPriority previous = -1;
    bool normalSeen = false;
    for (const Json::Value& element : descriptions) {
        FUZZ_CHECK(element.isString());
        auto it = map.find(element.asString());
        FUZZ_CHECK(it != map.end());
        FUZZ_CHECK(it->second.priority >= previous);
        previous = it->second.priority;
        normalSeen = normalSeen || element.asString() == "desc_ha_normal";
    }
    FUZZ_CHECK(normalSeen);
    FUZZ_CHECK(ha["status"] ==
               Json::Value(GetHAStatus(map.at(descriptions[0].asString()).priority)));
    FUZZ_CHECK(IsNodeStatusText(active["status"]));
    FUZZ_CHECK(IsNodeStatusText(passive["status"]));
    FUZZ_CHECK(WithoutStatus(active) == activeBefore);
    FUZZ_CHECK(WithoutStatus(passive) == passiveBefore);
    const Json::Value& heartbeat = ha["heartbeat"];
    FUZZ_CHECK(heartbeat.isObject());
    if (heartbeat["status"] == Json::Value("abnormal")) {
        FUZZ_CHECK(ha["sync_direction"] == Json::Value("error"));
    }

    Json::Value buttons(Json::objectValue);
    FUZZ_CHECK(HASetOverviewButtonStatus(descriptions, buttons));
    CheckButtons(buttons);

    const Json::Value list = Parsed(parts[5]);
    Json::Value listButtons(Json::objectValue);
    FUZZ_CHECK(HASetOverviewButtonStatus(list, listButtons));
    CheckButtons(listButtons);
    // A list that is no array disables every operation.
    if (!list.isArray()) {
        FUZZ_CHECK(isOperationDisabled(list, HA_DISABLED_OP_SWITCHOVER));
    }
    return 0;
}
