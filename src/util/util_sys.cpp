// System integration: the Windows domain, the HA core's environment, performance alarms, system
// notifications, string lists, the cluster host name report and the content-security rule.
#define HA_LOG_UNIT "util/util"
#include "internal/halog.h"
#include "internal/hosts.h"
#include "internal/json_text.h"
#include "internal/text_helpers.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/ha_log_template.h>
#include <quelha/util_sys.h>
#include <quelplatform/hacore.h>
#include <quelplatform/notify.h>
#include <quelplatform/perfevent.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/xqm.h>

namespace {

using quelha_internal::LogText;

const char kQuelwinPath[] = "/usr/quel/sbin/quelwin";
const size_t kEnvValueSize = 1024;
const int kNotifyHashSize = 1024;
const QUEL::HA::Lib::LogEvent::Event kEventHostnameChanged = 0x1b;
const char kCspRuleName[] = "quelha";

// Parses the whole text as one JSON value (nothing may follow it).
bool ParseDescription(const std::string& text, Json::Value& value) {
    return json_text::Parse(text, json_text::Form::kWholeText, false, value) ==
           json_text::Result::kParsed;
}

// The member of an object, null when it is missing.
const Json::Value* Member(const Json::Value& object, const char* key) {
    return object.find(key, key + strlen(key));
}

// An integer that fits an int, written as an integer (not 1.0 or true).
bool IsIntegerMember(const Json::Value& value) {
    return (value.type() == Json::intValue || value.type() == Json::uintValue) && value.isInt();
}

// A text that travels whole: without a NUL byte (cut at a NUL it would be another text, a tag
// naming another notification, two keys becoming one) and in valid UTF-8 (a JSON writer on the
// way would rewrite anything else).
bool IsWholeText(const std::string& text) {
    return text.find('\0') == std::string::npos && quelha_internal::IsUtf8(text);
}
bool IsWholeText(const Json::Value& value) {
    return value.isString() && IsWholeText(value.asString());
}

struct HashFree {
    void operator()(QLIBC_SZHASH* hash) const { QLIBCSzHashFree(hash); }
};

// ---- Hosts of the content-security rule

using quelha_internal::IsHostName;
using quelha_internal::IsIPv4;
using quelha_internal::IsIPv6;

// The host as it stands in a source address: a host name or an IPv4 address unchanged, an IPv6
// address in brackets (given bare or already in brackets). False for any other text.
bool SourceHost(const std::string& host, std::string& out) {
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        const std::string inner = host.substr(1, host.size() - 2);
        if (IsIPv6(inner)) {
            out = host;
            return true;
        }
        return false;
    }
    if (IsIPv6(host)) {
        out = "[" + host + "]";
        return true;
    }
    if (IsIPv4(host) || IsHostName(host)) {
        out = host;
        return true;
    }
    return false;
}

// The text as it may stand in one log line: control and non-ASCII bytes as \xNN.
std::string Printable(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        }
    }
    return out;
}

}  // namespace

int HACreatePerformanceEvent(QUELPERFEVENT_EVENT_TYPE eventType, const char* serviceName,
                             QUELPERFEVENT_RESOURCE_TYPE resourceType, QUELPERFEVENT_LEVEL level,
                             int threshold) {
    if (serviceName == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return 0;
    }
    QUELPERFEVENT_CONF conf;
    memset(&conf, 0, sizeof(conf));
    conf.eventType = eventType;
    conf.resourceType = resourceType;
    conf.level = level;
    conf.threshold = threshold;
    conf.enabled = 1;
    if (HASnprintf(conf.szServiceName, sizeof(conf.szServiceName), "%s", serviceName) < 0) {
        HA_LOG(WARN, "Service name too long");
    }
    if (HASnprintf(conf.szConfName, sizeof(conf.szConfName), "%d_%s_%d_%d",
                   static_cast<int>(eventType), serviceName, static_cast<int>(resourceType),
                   static_cast<int>(level)) < 0) {
        HA_LOG(WARN, "Config name too long");
    }
    if (QUELPerfEventIsConfExisted(conf.szConfName) == 1) {
        HA_LOG(NOTICE, "It already has %s performance alarm", conf.szConfName);
        return 1;
    }
    if (QUELPerfEventConfAdd(&conf) < 0) {
        HA_LOG(ERROR, "Failed to add performance event config %s", conf.szConfName);
        return 0;
    }
    return 1;
}

bool HAAddCspRule(const std::vector<std::string>& hosts) {
    std::vector<std::string> sourceHosts;
    for (const std::string& host : hosts) {
        std::string sourceHost;
        if (!SourceHost(host, sourceHost)) {
            HA_LOG(ERROR, "Refuse host [%s] for quelha csp rule: not a host name or an address",
                   Printable(host).c_str());
            return false;
        }
        sourceHosts.push_back(sourceHost);
    }
    const std::string httpPort = std::to_string(quelw3::XQM::GetHttpPort());
    const std::string httpsPort = std::to_string(quelw3::XQM::GetHttpsPort());
    QUEL::XQM::CspRule rule(kCspRuleName);
    Json::Value sources(Json::arrayValue);
    for (const std::string& host : sourceHosts) {
        sources.append("http://" + host + ":" + httpPort);
        sources.append("https://" + host + ":" + httpsPort);
    }
    Json::Value& directives = rule[QUEL::XQM::RULE];
    if (!directives.isObject()) {
        directives = Json::Value(Json::objectValue);
    }
    directives[QUEL::XQM::FRAME_SRC] = sources;
    if (!rule.save()) {
        HA_LOG(ERROR, "Failed to save quelha csp rule");
        return false;
    }
    return true;
}

bool HACleanCspRule() {
    QUEL::XQM::CspRule rule(kCspRuleName);
    const bool removed = rule.remove();
    if (!removed) {
        HA_LOG(ERROR, "Failed to remove quelha csp rule");
    }
    return removed;
}

namespace QUEL {
namespace HA {
namespace Lib {
namespace Util {

bool leaveDomain() {
    const int ret =
        QLIBCExec(kQuelwinPath, "-joinWorkgroup", "workgroup", static_cast<const char*>(nullptr));
    if (ret != 0) {
        HA_LOG(ERROR, "Failed to leave domain, ret = %d", ret);
        return false;
    }
    return true;
}

boost::optional<std::string> GetEnv(const std::string& key) {
    char value[kEnvValueSize] = {0};
    const int ret = HAGetEnvStr(key.c_str(), value);
    if (ret == 0) {
        value[sizeof(value) - 1] = '\0';
        return std::string(value);
    }
    if (ret == -1) {
        HA_LOG(WARN, "Failed to do HAGetEnvStr(), key = [%s]", key.c_str());
    }
    return boost::none;
}

int SendNotify(const std::string& description) {
    Json::Value event;
    if (!ParseDescription(description, event)) {
        HA_LOG(ERROR, "Failed to parse notify event parametrer: %s", description.c_str());
        return -1;
    }
    const Json::Value* param = nullptr;
    const Json::Value* tag = nullptr;
    const Json::Value* block = nullptr;
    if (event.isObject()) {
        param = Member(event, "param");
        tag = Member(event, "tag");
        block = Member(event, "block");
    }
    if (param == nullptr || !param->isObject() || tag == nullptr || !IsWholeText(*tag) ||
        block == nullptr || !IsIntegerMember(*block)) {
        HA_LOG(ERROR, "Failed to get notify event parametrer: %s", LogText(event).c_str());
        return -1;
    }
    std::unique_ptr<QLIBC_SZHASH, HashFree> hash(QLIBCSzHashAlloc(kNotifyHashSize));
    if (!hash) {
        HA_LOG(ERROR, "Failed to alloc list: %d", QLIBCErrGet());
        return -1;
    }
    for (auto it = param->begin(); it != param->end(); ++it) {
        const std::string key = it.name();
        if (!it->isString()) {
            HA_LOG(ERROR, "Bad value [%s] from key [%s]", LogText(*it).c_str(), key.c_str());
            return -1;
        }
        const std::string value = it->asString();
        // A text holding a NUL byte or broken UTF-8 cannot be handed over whole.
        if (!IsWholeText(key) || !IsWholeText(value) ||
            QLIBCSzHashSetValue(hash.get(), key.c_str(), value.c_str()) != 0) {
            HA_LOG(ERROR, "Failed to set [%s/%s] to hash", key.c_str(), value.c_str());
            return -1;
        }
    }
    const std::string tagText = tag->asString();
    if (QUELSysNotifySendNotifictionEx(tagText.c_str(), hash.get(), block->asInt()) < 0) {
        HA_LOG(ERROR, "Failed to send system notification [%s]", description.c_str());
        return -1;
    }
    return 0;
}

std::vector<std::string> QLIBSZLISTToVec(const QLIBSZLIST* list) {
    std::vector<std::string> texts;
    if (list == nullptr || list->count < 1) {
        return texts;
    }
    const int count = QLIBCSzListCount(list);
    for (int i = 0; i < count; ++i) {
        const char* text = QLIBCSzListGet(list, i);
        texts.emplace_back(text != nullptr ? text : "");
    }
    return texts;
}

int ChangeHAHostnamePostTask(const std::string& hostname) {
    HA_LOG(NOTICE, "Set cluster hostname [%s]", hostname.c_str());
    LogEvent::HandleEvent(kEventHostnameChanged, std::string(hostname));
    return 1;
}

}  // namespace Util
}  // namespace Lib
}  // namespace HA
}  // namespace QUEL
