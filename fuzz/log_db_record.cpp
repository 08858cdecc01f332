// LogDbRecord::loadFromJson on whatever a JSON text holds: a record is read whole or not at all,
// and a record that was read gives back the same record through toJson.
//
// Input: a JSON text (read as the library reads outside JSON, and again by the strict reader so
// that values of every kind reach the record).
#include <stddef.h>
#include <stdint.h>

#include <string>

#include <json/json.h>

#include <quelha/ha_log_db.h>

#include "fuzz_support.h"
#include "internal/json_text.h"

namespace {

using QUEL::HA::Lib::LogEvent::LogDbRecord;

bool Same(const LogDbRecord& a, const LogDbRecord& b) {
    return a.id == b.id && a.time == b.time && a.level == b.level && a.username == b.username &&
           a.event == b.event;
}

void Check(const Json::Value& json) {
    const LogDbRecord before(-7, 77, "before-level", "before-user", "before-event");
    LogDbRecord record = before;
    const bool loaded = record.loadFromJson(json);
    if (!loaded) {
        FUZZ_CHECK(Same(record, before));
        return;
    }
    FUZZ_CHECK(json.isObject() && json.isMember("time") && json.isMember("level") &&
               json.isMember("username") && json.isMember("event"));
    if (!json.isMember("id")) {
        FUZZ_CHECK(record.id == 0);
    }
    if (json["level"].isString()) {
        FUZZ_CHECK(record.level == json["level"].asString());
    }
    if (json["time"].isUInt64()) {
        FUZZ_CHECK(record.time == json["time"].asUInt64());
    }
    // An id is never read as a negative number, and a record read whole gives itself back
    // through toJson.
    FUZZ_CHECK(record.id >= 0);
    LogDbRecord again;
    FUZZ_CHECK(again.loadFromJson(record.toJson()));
    FUZZ_CHECK(Same(again, record));
    (void)record.toString();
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
                Check(changed);
            }
        }
    }
    Json::Value strict;
    if (json_text::Parse(text, json_text::Form::kWholeText, true, strict) ==
        json_text::Result::kParsed) {
        Check(strict);
    }
    return 0;
}
