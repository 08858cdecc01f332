// The node info set as this node gathers and writes it: HANodeInfoGet reads the temperature of
// this node's previous set ("/tmp/ha/info_node.local", written by an earlier call or left broken
// by anything) unless the set is missing, the platform's system document and the package's INFO
// file; SetCibNodeInfo writes the new set whole over the previous one.
//
// Input: the previous set, a line "%%", ".platform/system.json", a line "%%",
// "/var/packages/Pairvault/INFO".
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/cib_node_info.h>

#include "fuzz_support.h"
#include "internal/json_text.h"

namespace {

const char kInfoLocal[] = "/tmp/ha/info_node.local";
const char kSystem[] = "/.platform/system.json";
const char kPackageInfo[] = "/var/packages/Pairvault/INFO";

const char* const kTextKeys[] = {"NODE_SN",      "NODE_POWER",   "NODE_FAN",    "NODE_CPUFAN",
                                 "NODE_EBOXFAN", "NODE_XQM_VER", "NODE_PKG_VER"};
const char* const kFlagKeys[] = {"NODE_BUMPED_ADMIN_EPOCH",
                                 "NODE_SERV_SAMBA",
                                 "NODE_SERV_ISCSI",
                                 "NODE_SERV_FTP",
                                 "NODE_SERV_ATALK",
                                 "NODE_SERV_NFS",
                                 "NODE_SERV_NETWORKING",
                                 "NODE_SERV_DIRECTORY_SERVER_FOR_WINDOWS_DOMAIN",
                                 "NODE_SERV_XQM"};

// The values and their types. The package version is at most 127 bytes as read; once written,
// bytes that are no UTF-8 come back as U+FFFD (three bytes each), so a written set is only held
// to the types.
void CheckNineValues(const Json::Value& info, bool asRead) {
    FUZZ_CHECK(info.isObject());
    for (const char* key : kTextKeys) {
        FUZZ_CHECK(info.isMember(key) && info[key].isString());
    }
    FUZZ_CHECK(!info["NODE_SN"].asString().empty());
    FUZZ_CHECK(!asRead || info["NODE_PKG_VER"].asString().size() <= 127);
    FUZZ_CHECK(info.isMember("NODE_THERMAL") && info["NODE_THERMAL"].isInt());
    FUZZ_CHECK(info.isMember("NODE_MEMSIZE") && info["NODE_MEMSIZE"].isUInt() &&
               info["NODE_MEMSIZE"].asUInt() > 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quelha_fuzz::InitNodeRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quelha_fuzz::ResetLog();
    const std::vector<std::string> parts = quelha_fuzz::SplitParts(data, size, 3);
    quelha_fuzz::WriteNodeFile(kInfoLocal, parts[0]);
    quelha_fuzz::WriteNodeFile(kSystem, parts[1]);
    quelha_fuzz::WriteNodeFile(kPackageInfo, parts[2]);

    // The previous set's temperature, when it has one of the right type.
    Json::Value previous;
    const bool previousThermal = json_text::Parse(parts[0], json_text::Form::kFirstValue, false,
                                                  previous) == json_text::Result::kParsed &&
                                 previous.isObject() && previous.isMember("NODE_THERMAL") &&
                                 previous["NODE_THERMAL"].isInt();

    const Json::Value info = HANodeInfoGet();
    if (!info.isNull()) {
        CheckNineValues(info, true);
        FUZZ_CHECK(info.size() == 9);
        if (previousThermal) {
            FUZZ_CHECK(info["NODE_THERMAL"].asInt() == previous["NODE_THERMAL"].asInt());
        }
    }

    const int rc = SetCibNodeInfo();
    FUZZ_CHECK(rc == 0 || rc == -1);
    const std::string written = quelha_fuzz::ReadNodeFile(kInfoLocal);
    if (rc == -1) {
        // Nothing was had: the previous set stays as it was.
        FUZZ_CHECK(written == parts[0]);
        return 0;
    }
    Json::Value set;
    FUZZ_CHECK(json_text::Parse(written, json_text::Form::kWholeText, false, set) ==
               json_text::Result::kParsed);
    CheckNineValues(set, false);
    FUZZ_CHECK(set.size() == 18);
    if (!info.isNull() && quelha_fuzz::ValidUtf8(info)) {
        // The set holds the values as they were read.
        for (const std::string& key : info.getMemberNames()) {
            FUZZ_CHECK(Json::FastWriter().write(set[key]) == Json::FastWriter().write(info[key]));
        }
    }
    for (const char* key : kFlagKeys) {
        FUZZ_CHECK(set.isMember(key) && set[key].isString());
        const std::string flag = set[key].asString();
        FUZZ_CHECK(flag == "yes" || flag == "no");
    }
    return 0;
}
