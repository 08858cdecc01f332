// The peer's disk records as the disk judgements and the comparison before a space grows read
// them: this node's and the peer's disk info sets of any form, each location of either set (and
// the input's own location text) judged with CheckRemoteDisk, translated with
// TransRemoteDiskLocation, and its two records compared with ExpandDiskCompare. Nothing is
// thrown; a judgement is made only when this node has the disk, and it is one of the outcomes; a
// translation keeps the text's length and leaves a text the peer knows as it is; a comparison
// that is not SizeNotEnough read every size, and says what the sizes say.
//
// Input: this node's set (JSON), a line "%%", the peer's set (JSON), a line "%%", a location
// text.
#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/space.h>

#include "fuzz_support.h"
#include "internal/json_text.h"

namespace {

using QUEL::HA::Lib::Space::ExpandDiskCompareResult;

// Locations judged per input at most: a set of thousands of members tests nothing more.
const size_t kMaxLocations = 64;

Json::Value ParseOrText(const std::string& text) {
    Json::Value value;
    if (json_text::Parse(text, json_text::Form::kFirstValue, false, value) !=
        json_text::Result::kParsed) {
        return Json::Value(text);
    }
    return value;
}

const Json::Value* Member(const Json::Value& set, const std::string& key) {
    return set.isObject() ? set.find(key.data(), key.data() + key.size()) : nullptr;
}

// A size as the comparison must read it: an unsigned 64-bit integer, else 0.
uint64_t Size(const Json::Value& record, const char* key) {
    const Json::Value* value = Member(record, key);
    if (value == nullptr || !value->isUInt64() || (value->isDouble() && !value->isIntegral())) {
        return 0;
    }
    return value->asUInt64();
}

void CheckComparison(const Json::Value& local, const Json::Value& remote) {
    const ExpandDiskCompareResult outcome = QUEL::HA::Lib::Space::ExpandDiskCompare(local, remote);
    bool known = false;
    for (const ExpandDiskCompareResult& value : ExpandDiskCompareResult::enumoid_list) {
        known = known || (value == outcome && value.name() == outcome.name());
    }
    FUZZ_CHECK(known);
    if (outcome == ExpandDiskCompareResult::SizeNotEnough) {
        return;
    }
    const uint64_t localDp = Size(local, "HD_DATA_PARTITION_SIZE");
    const uint64_t remoteDp = Size(remote, "HD_DATA_PARTITION_SIZE");
    const uint64_t remoteReserved = Size(remote, "HD_RESERVED_SIZE");
    const uint64_t remoteSize = Size(remote, "HD_SIZE");
    FUZZ_CHECK(localDp != 0 && remoteDp != 0 && remoteReserved != 0 && remoteSize != 0);
    FUZZ_CHECK(Size(local, "HD_RESERVED_SIZE") != 0 && Size(local, "HD_SIZE") != 0);
    if (outcome == ExpandDiskCompareResult::SizeLarger) {
        FUZZ_CHECK(remoteDp > localDp);
    } else if (outcome == ExpandDiskCompareResult::SizeEqual) {
        FUZZ_CHECK(remoteDp == localDp);
    } else {
        FUZZ_CHECK(remoteDp < localDp);
        FUZZ_CHECK(remoteSize >= remoteReserved && localDp <= remoteSize - remoteReserved);
    }
}

void CheckLocation(const std::string& location, const Json::Value& local,
                   const Json::Value& remote) {
    for (bool flag : {false, true}) {
        const std::optional<HA_MISMATCH_DISK_ENUM> judged =
            QUEL::HA::Lib::Space::CheckRemoteDisk(location, local, remote, flag);
        const Json::Value* own = Member(local, location);
        if (own == nullptr || own->isNull()) {
            FUZZ_CHECK(!judged.has_value());
        }
        if (judged.has_value()) {
            FUZZ_CHECK(*judged >= HA_MISMATCH_DISK_NONE && *judged <= HA_MISMATCH_DISK_CRASHED);
        }
    }
    const std::string translated = QUEL::HA::Lib::Space::TransRemoteDiskLocation(location, remote);
    FUZZ_CHECK(translated.size() == location.size());
    const Json::Value* theirs = Member(remote, location);
    if (theirs != nullptr && !theirs->isNull()) {
        FUZZ_CHECK(translated == location);
    }
    const Json::Value* mine = Member(local, location);
    CheckComparison(mine != nullptr ? *mine : Json::Value(),
                    theirs != nullptr ? *theirs : Json::Value());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quelha_fuzz::InitNodeRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quelha_fuzz::ResetLog();
    const std::vector<std::string> parts = quelha_fuzz::SplitParts(data, size, 3);
    const Json::Value local = ParseOrText(parts[0]);
    const Json::Value remote = ParseOrText(parts[1]);
    std::set<std::string> locations = {parts[2]};
    for (const Json::Value* set : {&local, &remote}) {
        if (!set->isObject()) {
            continue;
        }
        for (const std::string& name : set->getMemberNames()) {
            if (locations.size() >= kMaxLocations) {
                break;
            }
            locations.insert(name);
        }
    }
    for (const std::string& location : locations) {
        CheckLocation(location, local, remote);
    }
    // The two sets themselves as records, and each against the other.
    CheckComparison(local, remote);
    CheckComparison(remote, local);
    return 0;
}
