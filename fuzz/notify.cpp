// SendNotify's argument: the JSON description of a system notification ("tag", "block",
// "param"). The platform's notification stand-in records what it accepts in
// ".platform/notifications.log"; a description is sent exactly as it reads, or refused with
// nothing sent.
//
// Input: the description. The node knows the tags of kMails (the mails file of its mail
// language).
#include <stddef.h>
#include <stdint.h>

#include <set>
#include <string>

#include <json/json.h>

#include <quelha/util_sys.h>

#include "fuzz_support.h"
#include "internal/json_text.h"

namespace {

const char kMailsFile[] = "/var/cache/texts/enu/mails";
const char kMails[] = "[HA_Custom]\n[HA_Other]\nkey=1\n[A]\n";
const char kNotifications[] = "/.platform/notifications.log";
const char* const kKnownTags[] = {"HA_Custom", "HA_Other", "A"};
const unsigned kMostParameters = 1024;

bool IsInteger(const Json::Value& v) {
    return (v.type() == Json::intValue || v.type() == Json::uintValue) && v.isInt();
}

// Whether the description is one the notification service must accept.
bool Acceptable(const Json::Value& d) {
    if (!d.isObject() || !d.isMember("tag") || !d.isMember("block") || !d.isMember("param")) {
        return false;
    }
    const Json::Value& tag = d["tag"];
    const Json::Value& param = d["param"];
    // Every text travels whole: broken UTF-8 is refused.
    if (!tag.isString() || !IsInteger(d["block"]) || !param.isObject() ||
        param.size() > kMostParameters || !quelha_fuzz::ValidUtf8(tag) ||
        !quelha_fuzz::ValidUtf8(param)) {
        return false;
    }
    bool known = false;
    for (const char* t : kKnownTags) {
        known = known || tag.asString() == t;
    }
    if (!known) {
        return false;
    }
    for (auto it = param.begin(); it != param.end(); ++it) {
        const std::string name = it.name();
        if (name.empty() || name.find('\0') != std::string::npos || !it->isString() ||
            it->asString().find('\0') != std::string::npos) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quelha_fuzz::InitNodeRoot();
    quelha_fuzz::WriteNodeFile(kMailsFile, kMails);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quelha_fuzz::ResetLog();
    quelha_fuzz::RemoveNodeFile(kNotifications);
    const std::string description = quelha_fuzz::Bytes(data, size);

    const int rc = QUEL::HA::Lib::Util::SendNotify(description);
    FUZZ_CHECK(rc == 0 || rc == -1);
    const std::string log = quelha_fuzz::ReadNodeFile(kNotifications);
    if (rc != 0) {
        FUZZ_CHECK(log.empty());
    }

    Json::Value d;
    const bool parsed = json_text::Parse(description, json_text::Form::kWholeText, false, d) ==
                        json_text::Result::kParsed;
    if (parsed && Acceptable(d)) {
        FUZZ_CHECK(rc == 0);
    }
    if (rc != 0) {
        return 0;
    }
    // What was sent is what the description says: one record of its tag, block and parameters.
    FUZZ_CHECK(parsed && d.isObject());
    FUZZ_CHECK(!log.empty() && log.find('\n') == log.size() - 1);
    Json::Value record;
    FUZZ_CHECK(json_text::Parse(log, json_text::Form::kWholeText, false, record) ==
               json_text::Result::kParsed);
    FUZZ_CHECK(record.isObject());
    // Only texts in valid UTF-8 are sent (the tag, the parameters' names and values: other
    // members are not sent), so the record keeps them byte for byte.
    FUZZ_CHECK(quelha_fuzz::ValidUtf8(d["tag"]) && quelha_fuzz::ValidUtf8(d["param"]));
    FUZZ_CHECK(record["tag"] == d["tag"]);
    FUZZ_CHECK(record["block"] == d["block"]);
    FUZZ_CHECK(record["params"] == d["param"]);
    return 0;
}
