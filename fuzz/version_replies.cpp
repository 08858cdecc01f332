// The readers of the version and model checks: the peer's firmware text and a package version
// text, the peer's "QUEL.Core.System" "info" and "QUEL.Core.Package" "get" replies, and the
// model group lists (this node's list of pairs and the hybrid list) with two model names, against
// a model of their own: the numbers read format back to a text that reads the same, a reply
// tells a missing package only by the code 4545, a line pairs two models only when both are
// whole names of it.
//
// Input, parts separated by lines "%%": the firmware text, the package version text, the system
// reply (JSON; other bytes as a JSON text), the package reply (likewise), the group list, two
// model names (first and second line; the first also this node's model).
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/ha_version.h>
#include <quelha/json_value.h>

#include "fuzz_support.h"
#include "internal/ha_version_internal.h"

namespace {

const char kModelGroups[] = "/var/packages/Pairvault/target/etc/model_groups.list";
const char kHybridGroups[] = "/usr/quel/etc/hybrid_ha_model_groups.list";
const char kQuelinfo[] = "/etc.defaults/quelinfo.conf";
const char kSeparators[] = ", \t\n\v\f\r";

Json::Value AsReply(const std::string& text) {
    Json::Value value;
    if (!Json::fromString(value, text)) {
        value = Json::Value(text);
    }
    return value;
}

const Json::Value* Member(const Json::Value& object, const char* key) {
    return object.isObject() ? object.find(key, key + strlen(key)) : nullptr;
}

// The names of a line, split at commas and white space.
std::set<std::string> Names(const std::string& line) {
    std::set<std::string> names;
    size_t pos = line.find_first_not_of(kSeparators);
    while (pos != std::string::npos) {
        size_t end = line.find_first_of(kSeparators, pos);
        names.insert(line.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        pos = end == std::string::npos ? end : line.find_first_not_of(kSeparators, end);
    }
    return names;
}

void CheckFirmware(const std::string& text) {
    std::vector<int> version;
    const int count = ha_version::ParseFirmwareVersion(text, version);
    FUZZ_CHECK(count >= 0 && count <= 2);
    if (count == 0) {
        FUZZ_CHECK(version.empty());
        return;
    }
    FUZZ_CHECK(version.size() == 2);
    FUZZ_CHECK(count == 2 || version[1] == 0);
    const size_t dash = text.find('-');
    FUZZ_CHECK(dash != std::string::npos && dash > 0);
    // The canonical text of what was read reads the same.
    std::string canonical = "x-" + std::to_string(version[0]);
    if (count == 2) {
        canonical += " update " + std::to_string(version[1]);
    }
    std::vector<int> again;
    FUZZ_CHECK(ha_version::ParseFirmwareVersion(canonical, again) == count);
    FUZZ_CHECK(again == version);
}

void CheckPackageVersion(const std::string& text) {
    std::vector<int> version;
    if (!ha_version::ParsePackageVersion(text, version)) {
        FUZZ_CHECK(version.empty());
        return;
    }
    FUZZ_CHECK(version.size() == 4);
    const std::string canonical = std::to_string(version[0]) + "." + std::to_string(version[1]) +
                                  "." + std::to_string(version[2]) + "-" +
                                  std::to_string(version[3]);
    std::vector<int> again;
    FUZZ_CHECK(ha_version::ParsePackageVersion(canonical, again));
    FUZZ_CHECK(again == version);
    // The instruction carries that text.
    Json::Value obj(Json::objectValue);
    FUZZ_CHECK(HASetPKGVerInstruction(obj, version, "upgrade", "local", "h") == 1);
    FUZZ_CHECK(obj["version"].asString() == canonical);
}

void CheckSystemReply(const Json::Value& reply) {
    const Json::Value* data = Member(reply, "data");
    const Json::Value* firmware = data != nullptr ? Member(*data, "firmware_ver") : nullptr;
    const Json::Value* hostname = data != nullptr ? Member(*data, "hostname") : nullptr;
    std::vector<int> version;
    const int count = ha_version::ReadFirmwareReply(reply, version);
    if (firmware == nullptr || !firmware->isString()) {
        FUZZ_CHECK(count == 0);
    } else {
        std::vector<int> direct;
        FUZZ_CHECK(count == ha_version::ParseFirmwareVersion(firmware->asString(), direct));
        FUZZ_CHECK(direct == version);
    }
    const std::string name = ha_version::ReadHostnameReply(reply);
    FUZZ_CHECK(hostname != nullptr && hostname->isString() ? name == hostname->asString()
                                                           : name.empty());
}

void CheckPackageReply(const Json::Value& reply) {
    std::vector<int> version;
    const ha_version::PackageReply result = ha_version::ReadPackageReply(reply, version);
    const Json::Value* error = Member(reply, "error");
    if (error != nullptr) {
        const Json::Value* code = Member(*error, "code");
        const bool missing = code != nullptr && code->isInt() && code->asInt() == 4545;
        FUZZ_CHECK(result == (missing ? ha_version::PackageReply::kNoPackage
                                      : ha_version::PackageReply::kRefused));
        return;
    }
    FUZZ_CHECK(result == ha_version::PackageReply::kVersion ||
               result == ha_version::PackageReply::kUnparsable);
    FUZZ_CHECK((result == ha_version::PackageReply::kVersion) == (version.size() == 4));
}

void CheckGroupLists(const std::string& list, const std::string& models) {
    const std::vector<std::string> names = ha_version::GroupLines(models + "\n");
    const std::string a = names.empty() ? std::string() : names[0];
    const std::string b = names.size() < 2 ? std::string() : names[1];

    const std::vector<std::string> lines = ha_version::GroupLines(list);
    std::string joined;
    for (const std::string& line : lines) {
        FUZZ_CHECK(line.find('\n') == std::string::npos);
        joined += line + "\n";
    }
    FUZZ_CHECK(joined == list || joined == list + "\n");

    // What the lines say, by the names of each.
    bool paired = false;
    std::set<std::string> withA;
    for (const std::string& line : lines) {
        const std::set<std::string> of = Names(line);
        const bool hasA = !a.empty() && of.count(a) > 0;
        const bool hasB = !b.empty() && of.count(b) > 0;
        FUZZ_CHECK(ha_version::LineNamesModel(line, a) == hasA);
        paired = paired || (hasA && hasB);
        if (hasA) {
            withA.insert(line);
        }
    }
    const int expected = a.empty() || b.empty() ? 0 : a == b ? 1 : paired ? 2 : 3;

    quelha_fuzz::WriteNodeFile(kModelGroups, list);
    FUZZ_CHECK(HAModelCompatibilityCheck(a, b) == expected);
    const std::set<std::string> lineSet(lines.begin(), lines.end());
    FUZZ_CHECK(HAModelCompatibilityCheck(a, b, lineSet) == expected);

    // This node's model is the first name (without line ends and "=", which its file cannot
    // hold in a value).
    quelha_fuzz::WriteNodeFile(kHybridGroups, list);
    if (!a.empty() && a.find_first_of(" \t\v\f\r\"'=\\") == std::string::npos &&
        a.find('\0') == std::string::npos && a.size() < 100 && a.compare(0, 9, "quelvane_") != 0) {
        quelha_fuzz::WriteNodeFile(kQuelinfo, "unique=" + a + "\n");
        FUZZ_CHECK(HAGetSupportHybridCombination() == withA);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quelha_fuzz::InitNodeRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quelha_fuzz::ResetLog();
    const std::vector<std::string> parts = quelha_fuzz::SplitParts(data, size, 6);
    CheckFirmware(parts[0]);
    CheckPackageVersion(parts[1]);
    CheckSystemReply(AsReply(parts[2]));
    CheckPackageReply(AsReply(parts[3]));
    CheckGroupLists(parts[4], parts[5]);
    return 0;
}
