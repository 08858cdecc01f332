// The localized-text parser of the platform (LocalizedStringParser::ParseTexts) on a "strings"
// file of any content, and the library's readers of texts on top of it: the package's and the
// system's text tables, one text by section and key, placeholders, and the text trees of event
// parameters that render such texts.
//
// Input: the "strings" file (of the language "enu", for the package's and the system's texts).
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include <json/json.h>

#include <quelha/ha_log_def.h>
#include <quelha/util_text.h>
#include <quelplatform/texts.h>

#include "fuzz_support.h"

namespace {

using QUEL::HA::Lib::LogEvent::EventArg;
using QUEL::HA::Lib::LogEvent::EventArgKeyType;
using QUEL::HA::Lib::LogEvent::NestedString;
namespace U = QUEL::HA::Lib::Util;

const char kPackageFolder[] = "/var/packages/Pairvault/target/ui/texts/enu";
const char kSystemFolder[] = "/usr/quel/quelman/webman/texts/enu";
const size_t kMostLookups = 8;

bool KeyChars(const std::string& key) {
    if (key.empty()) {
        return false;
    }
    for (char c : key) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-' || c == '.')) {
            return false;
        }
    }
    return true;
}

bool Blank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// The table's shape: sections (trimmed names without brackets) of keys to texts.
void CheckTable(const Json::Value& table) {
    FUZZ_CHECK(table.isObject());
    for (const std::string& section : table.getMemberNames()) {
        FUZZ_CHECK(!section.empty() && section.find_first_of("[]") == std::string::npos);
        FUZZ_CHECK(!Blank(section.front()) && !Blank(section.back()));
        FUZZ_CHECK(section.find('\n') == std::string::npos);
        const Json::Value& texts = table[section];
        FUZZ_CHECK(texts.isObject());
        for (const std::string& key : texts.getMemberNames()) {
            FUZZ_CHECK(KeyChars(key));
            FUZZ_CHECK(texts[key].isString());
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
    const std::string strings = quelha_fuzz::Bytes(data, size);
    quelha_fuzz::WriteNodeFile(std::string(kPackageFolder) + "/strings", strings);
    quelha_fuzz::WriteNodeFile(std::string(kSystemFolder) + "/strings", strings);

    const Json::Value table = QUEL::KWS::LocalizedStringParser::ParseTexts(kPackageFolder);
    CheckTable(table);
    FUZZ_CHECK(QUEL::KWS::LocalizedStringParser::ParseTexts(kSystemFolder) == table);
    FUZZ_CHECK(QUEL::KWS::LocalizedStringParser::ParseTexts(std::string(kPackageFolder) + "/") ==
               table);
    FUZZ_CHECK(QUEL::KWS::LocalizedStringParser::ParseTexts(std::string(kPackageFolder) +
                                                            "/../enu") == Json::objectValue);

    Json::Value packageTable("unchanged");
    FUZZ_CHECK(HAGetMultiLangTexts("enu", packageTable) == !table.empty());
    FUZZ_CHECK(table.empty() ? packageTable == Json::Value("unchanged") : packageTable == table);
    Json::Value systemTable;
    FUZZ_CHECK(HAGetXQMMultiLangTexts("enu", systemTable) == !table.empty());

    // Texts by section and key, alone and as the trees of event parameters render them.
    std::vector<std::pair<std::string, std::string>> found;
    for (const std::string& section : table.getMemberNames()) {
        for (const std::string& key : table[section].getMemberNames()) {
            if (found.size() < kMostLookups) {
                found.emplace_back(section, key);
            }
        }
    }
    NestedString concat;
    concat.type = 3;
    concat.text = ", ";
    std::string list;
    std::string joined;
    bool comparable = true;
    for (const auto& sk : found) {
        const std::string& expected = table[sk.first][sk.second].asString();
        std::string text;
        FUZZ_CHECK(HAGetMultiLangStr("enu", sk.first, sk.second, text, true));
        FUZZ_CHECK(text == expected);
        text.clear();
        FUZZ_CHECK(HAGetMultiLangStr("enu", sk.first, sk.second, text, false));
        FUZZ_CHECK(text == expected);
        FUZZ_CHECK(U::multiLangStringFormat("enu", sk.first, sk.second, {}) == expected);
        U::multiLangStringFormat("enu", sk.first, sk.second, {"{1}", "{0}", expected});

        const NestedString nested(sk.first, sk.second);
        // A section name holding ":" is not told apart from its key in a reference.
        if (sk.first.find(':') == std::string::npos) {
            FUZZ_CHECK(nested.getString("enu") == expected);
            joined += (joined.empty() ? "" : ", ") + expected;
        } else {
            comparable = false;
        }
        concat.children.push_back(nested);
        list += sk.first + ":" + sk.second + ",";

        NestedString format(expected);
        format.type = 1;
        format.children = {NestedString("{0}"), nested, NestedString(sk.second)};
        format.getString("enu");
        const EventArg arg(nested, EventArgKeyType::ContentReason);
        FUZZ_CHECK(arg.logText == nested.getString("enu"));
        FUZZ_CHECK(arg.getLogParamStr() == arg.logText);
        FUZZ_CHECK(arg.getNotifyParamStr() == arg.notifyText);
        FUZZ_CHECK(arg.notifyText == arg.logText);  // the mail language is "enu" here
    }
    const std::string rendered = concat.getString("enu");
    if (comparable) {
        FUZZ_CHECK(rendered == joined);
    }
    EventArg(concat, EventArgKeyType::SubjectReason).getNotifyParamStr();

    // A text that is not there falls back to its reference.
    std::string missing = "unchanged";
    FUZZ_CHECK(!HAGetMultiLangStr("enu", "no section", "no key", missing, true));
    FUZZ_CHECK(missing == "unchanged");
    FUZZ_CHECK(NestedString("no section", "no key").getString("enu") == "no section:no key:");

    // The lists of service references, with a line of the file among them.
    list += strings.substr(0, strings.find('\n'));
    NestedString services;
    U::GetNestedStrBySecKeyServiceListStr(list, services);
    FUZZ_CHECK(services.type == 3);
    services.getString("enu");
    return 0;
}
