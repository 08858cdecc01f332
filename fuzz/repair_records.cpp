// The repair records of a space, its arrays and its disks on whatever a JSON text holds (the
// records come from the peer's copy of the space record file): nothing is thrown, each member
// reads as its text or number or as the default, each record is filed under its own key, and a
// record gives itself back through its JSON form.
//
// Input: a JSON text (read as the library reads outside JSON, and again by the strict reader so
// that values of every kind reach the records).
#include <stddef.h>
#include <stdint.h>

#include <string>

#include <json/json.h>

#include <quelha/ha_repair_data.h>

#include "fuzz_support.h"
#include "internal/json_text.h"

namespace {

const Json::Value* Find(const Json::Value& value, const char* name) {
    return value.isObject() ? value.find(name, name + strlen(name)) : nullptr;
}

// A text member as the records read it: its text, or empty.
std::string Text(const Json::Value& value, const char* name) {
    const Json::Value* member = Find(value, name);
    return member != nullptr && member->isString() ? member->asString() : std::string();
}

void CheckDisk(const Json::Value& json) {
    PVARepairDiskData disk;
    disk.key = "before";
    const PVARepairDiskData copy = disk.fromJson(json);
    FUZZ_CHECK(disk.key == "before");
    FUZZ_CHECK(copy.dev == disk.dev && copy.size == disk.size && copy.unc == disk.unc);
    FUZZ_CHECK(disk.dev == Text(json, "dev"));
    FUZZ_CHECK(disk.index == Text(json, "index"));
    FUZZ_CHECK(disk.pciSlot == Text(json, "pciSlot"));
    const Json::Value* size = Find(json, "size");
    if (size == nullptr || size->isNull() || size->isBool() || size->isArray() ||
        size->isObject()) {
        FUZZ_CHECK(disk.size == 0);
    } else if (size->isString()) {
        const std::string text = size->asString();
        FUZZ_CHECK(disk.size == 0 || text.find_first_not_of("0123456789") == std::string::npos);
        if (disk.size != 0) {
            FUZZ_CHECK(std::stoull(text) == disk.size);
        }
    }
    const Json::Value* unc = Find(json, "unc");
    if (unc != nullptr && unc->isInt()) {
        FUZZ_CHECK(disk.unc == unc->asInt());
    } else {
        FUZZ_CHECK(disk.unc == 0);
    }
    const PVARepairDiskData made(json);
    FUZZ_CHECK(made.key == made.dev);
    // The written form reads back as the same record.
    const Json::Value written = made.toJson();
    FUZZ_CHECK(written == made.toJsonForRender());
    const PVARepairDiskData back(written);
    FUZZ_CHECK(back.toJson() == written);
    FUZZ_CHECK(back.size == made.size && back.unc == made.unc && back.dev == made.dev);
}

void CheckRaid(const Json::Value& json) {
    const PVARepairRaidData raid(json);
    FUZZ_CHECK(raid.key == raid.path);
    FUZZ_CHECK(raid.path == Text(json, "path"));
    for (const auto& entry : raid.disks) {
        FUZZ_CHECK(entry.first == entry.second.key && entry.second.key == entry.second.dev);
    }
    const Json::Value* disks = Find(json, "disks");
    if (disks == nullptr || !disks->isObject()) {
        FUZZ_CHECK(raid.disks.empty());
    } else {
        FUZZ_CHECK(raid.disks.size() <= disks->size());
        FUZZ_CHECK(raid.disks.empty() == (disks->size() == 0));
    }
    FUZZ_CHECK(raid.hasNeedRepairDisk() == !raid.disks.empty());
    const Json::Value written = raid.toJson();
    FUZZ_CHECK(written.isMember("disks") == !raid.disks.empty());
    FUZZ_CHECK(PVARepairRaidData(written).toJson() == written);
}

void CheckSpace(const Json::Value& json) {
    const PVARepairSpaceData space(json);
    FUZZ_CHECK(space.key == space.ref_path);
    FUZZ_CHECK(space.path == Text(json, "path") && space.ref_path == Text(json, "ref_path") &&
               space.pool_path == Text(json, "pool_path") &&
               space.space_id == Text(json, "space_id"));
    const Json::Value* type = Find(json, "space_type");
    FUZZ_CHECK(space.space_type == (type != nullptr && type->isUInt() ? type->asUInt() : 0u));
    for (const auto& entry : space.raids) {
        FUZZ_CHECK(entry.first == entry.second.key && entry.second.key == entry.second.path);
    }
    const Json::Value written = space.toJson();
    FUZZ_CHECK(written == space.toJsonForRender());
    FUZZ_CHECK(written.isMember("raids") == !space.raids.empty());
    FUZZ_CHECK(PVARepairSpaceData(written).toJson() == written);
}

void Check(const Json::Value& json) {
    CheckDisk(json);
    CheckRaid(json);
    CheckSpace(json);
    if (json.isObject()) {
        // The members as records of the level below: a space file's spaces, a space's arrays,
        // an array's disks.
        for (Json::Value::const_iterator it = json.begin(); it != json.end(); ++it) {
            CheckSpace(*it);
            CheckRaid(*it);
            CheckDisk(*it);
        }
    }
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
    }
    Json::Value strict;
    if (json_text::Parse(text, json_text::Form::kWholeText, true, strict) ==
        json_text::Result::kParsed) {
        Check(strict);
    }
    return 0;
}
