// The peer's RAID layout of a space as the package's handler of "raid_layout_equal" reads it
// (platform/programs/quelha-webapi/raid_layout_compare.cpp): two layouts of any form compared
// both ways. Nothing is thrown; the comparison is symmetric, a layout that equals another equals
// itself, and a layout that differs says why.
//
// Input: this node's layout (JSON), a line "%%", the peer's layout (JSON).
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include <json/json.h>

#include "fuzz_support.h"
#include "internal/json_text.h"
#include "raid_layout.h"

namespace {

Json::Value ParseOrText(const std::string& text) {
    Json::Value value;
    if (json_text::Parse(text, json_text::Form::kFirstValue, false, value) !=
        json_text::Result::kParsed) {
        return Json::Value(text);
    }
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quelha_fuzz::InitNodeRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> parts = quelha_fuzz::SplitParts(data, size, 2);
    const Json::Value own = ParseOrText(parts[0]);
    const Json::Value asked = ParseOrText(parts[1]);
    std::string why;
    const bool same = webapi::SameRaidLayout(own, asked, why);
    std::string back;
    FUZZ_CHECK(same == webapi::SameRaidLayout(asked, own, back));
    FUZZ_CHECK(same || !why.empty());
    if (same) {
        std::string self;
        FUZZ_CHECK(webapi::SameRaidLayout(own, own, self));
        FUZZ_CHECK(webapi::SameRaidLayout(asked, asked, self));
    }
    return 0;
}
