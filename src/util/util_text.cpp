// Multi-language texts: the package's and the operating system's text tables, the mail language,
// section:key references, numbered placeholders and the text trees of service and interface
// lists.
#define HA_LOG_UNIT "util/util"
#include "internal/halog.h"

#include <functional>
#include <string>
#include <vector>

#include <quelha/ha_serv.h>
#include <quelha/util_network.h>
#include <quelha/util_text.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/texts.h>

using QUEL::HA::Lib::LogEvent::NestedString;

namespace {

const char* const kPackageTextsDir = "/var/packages/Pairvault/target/ui/texts/";
const char* const kSystemTextsDir = "/usr/quel/quelman/webman/texts/";
const char* const kQuelInfoConf = "/etc/quelinfo.conf";
const char* const kDefaultLang = "enu";
const int kMailLangSize = 32;

const char* const kListSeparator = ", ";

// Only a non-empty object is accepted as a text table. The caller's table is written on success
// alone and keeps its old value otherwise.
bool getMultiLangTexts(const std::string& folder, Json::Value& table) {
    Json::Value texts = QUEL::KWS::LocalizedStringParser::ParseTexts(folder);
    if (texts.empty() || !texts.isObject()) {
        HA_LOG(ERROR, "Failed to get HA multi-lang texts");
        return false;
    }
    table = texts;
    return true;
}

// Fills the text tree of one list item; false when the item is rejected.
typedef std::function<bool(const std::string&, NestedString&)> ItemMaker;

// Splits the list at commas, turns each non-empty item into a child through the maker, and joins
// the children under one concat node. After the first rejected item the maker is no longer called,
// but later items still get an empty child. For "a,b,c" with b rejected, the result has three
// children, the last one empty, and the return value is false.
bool GetNestedStrByListStr(const std::string& list, NestedString& out, const ItemMaker& maker) {
    std::vector<NestedString> items;
    bool accepted = true;
    std::string::size_type start = 0;
    // The last item ends at list.size(), which moves start to one past it and ends the loop. For
    // "a,b" start takes the values 0, 2 and 4. An empty list makes one pass and yields no child.
    while (start <= list.size()) {
        std::string::size_type end = list.find(',', start);
        if (end == std::string::npos) {
            end = list.size();
        }
        std::string item = list.substr(start, end - start);
        start = end + 1;
        if (item.empty()) {
            continue;
        }
        NestedString nested{std::string()};
        if (accepted) {
            accepted = maker(item, nested);
        }
        items.push_back(nested);
    }
    NestedString result;
    result.type = NestedString::kConcat;
    result.text = kListSeparator;
    result.children = items;
    // The tree is handed over even when an item was rejected, so the caller has something to show
    // along with the false result.
    out = result;
    return accepted;
}

// With byName the item is a service name that is first turned into a section:key reference;
// otherwise the item already is such a reference.
bool MakeServiceNestedString(const std::string& item, NestedString& out, bool byName) {
    std::string reference = item;
    if (byName) {
        // An unknown name gives the reference of the unknown service.
        HAServiceNameToSecKey(item, reference);
    }
    std::string section;
    std::string key;
    bool accepted = true;
    // An item without a colon, such as "dns", ends up as ui:service_unknown. The output is thus
    // filled in either way, and false tells the list builder to stop converting.
    if (!QUEL::HA::Lib::Util::HAGetSecKey(reference, section, key)) {
        HA_LOG(WARN, "Failed to get section & key from str [%s]", reference.c_str());
        section = "ui";
        key = "service_unknown";
        accepted = false;
    }
    out = NestedString(section, key);
    return accepted;
}

bool GetNestedStrByServiceListStr(const std::string& list, NestedString& out, bool byName) {
    return GetNestedStrByListStr(list, out, [byName](const std::string& item, NestedString& n) {
        return MakeServiceNestedString(item, n, byName);
    });
}

bool MakeIfnameNestedString(const std::string& item, NestedString& out) {
    // The plain interface name goes in first, so it remains as the text if the lookup fails
    // without writing to out.
    out = NestedString(item);
    if (!QUEL::HA::Lib::Util::Network::GetIfnameNestedString(item, out)) {
        HA_LOG(WARN, "Failed to get NestedString of ifname [%s]", item.c_str());
        return false;
    }
    return true;
}

}  // namespace

bool HAGetMultiLangTexts(const std::string& language, Json::Value& table) {
    // The language is the name of a folder below the texts directory: "enu" reads
    // /var/packages/Pairvault/target/ui/texts/enu.
    return getMultiLangTexts(kPackageTextsDir + language, table);
}

bool HAGetXQMMultiLangTexts(const std::string& language, Json::Value& table) {
    return getMultiLangTexts(kSystemTextsDir + language, table);
}

// Loads the whole table of the language on each call, so fetching many texts this way repeats that
// work. The text is written only on success.
bool HAGetMultiLangStr(const std::string& language, const std::string& section,
                       const std::string& key, std::string& text, bool packageTexts) {
    if (language.empty() || section.empty() || key.empty()) {
        HA_LOG(ERROR, "Bad parameters");
        return false;
    }
    Json::Value table;
    bool read = packageTexts ? HAGetMultiLangTexts(language, table)
                             : HAGetXQMMultiLangTexts(language, table);
    if (read && table.isObject()) {
        // find returns null for a missing member, whereas operator[] on this non-const table would
        // add one. A section that is not an object, or a value that is not a string, counts as
        // missing.
        const Json::Value* sec = table.find(section.data(), section.data() + section.size());
        if (sec != nullptr && sec->isObject()) {
            const Json::Value* value = sec->find(key.data(), key.data() + key.size());
            if (value != nullptr && value->isString()) {
                text = value->asString();
                return true;
            }
        }
    }
    HA_LOG(ERROR, "Failed to get multi-lang string, lang = [%s], str = [%s:%s]", language.c_str(),
           section.c_str(), key.c_str());
    return false;
}

std::string HAGetMailLang() {
    char buffer[kMailLangSize] = {0};
    // A result of 0 is handled like an error: both give the default language, so callers need no
    // failure check.
    if (QLIBCFileGetKeyValue(kQuelInfoConf, "maillang", buffer, sizeof(buffer), 0) <= 0) {
        HA_LOG(WARN, "Failed to get maillang from file [%s], use [enu] instead.", kQuelInfoConf);
        return kDefaultLang;
    }
    return std::string(buffer);
}

namespace QUEL {
namespace HA {
namespace Lib {
namespace Util {

// Splits at the first colon, so "ui:a:b" gives section "ui" and key "a:b". Either part may come
// out empty. The reference is taken by value, which keeps it intact while section is written, even
// if the caller passed the same string for both.
bool HAGetSecKey(std::string reference, std::string& section, std::string& key) {
    std::string::size_type colon = reference.find(':');
    if (colon == std::string::npos) {
        HA_LOG(WARN, "Error: bad string format: [%s]", reference.c_str());
        return false;
    }
    section = reference.substr(0, colon);
    key = reference.substr(colon + 1);
    return true;
}

std::string replaceStrAll(const std::string& text, const std::string& search,
                          const std::string& replacement) {
    // An empty search text is found at every position, so the loop below would never end.
    if (search.empty()) {
        return text;
    }
    std::string result = text;
    std::string::size_type pos = result.find(search);
    while (pos != std::string::npos) {
        result.replace(pos, search.size(), replacement);
        // The search goes on behind the inserted text. Replacing "a" with "aa" in "ba" therefore
        // gives "baa" and stops, instead of finding its own output again.
        pos = result.find(search, pos + replacement.size());
    }
    return result;
}

std::string stringFormatJavascriptLike(unsigned index, const std::string& format,
                                       const std::string& argument) {
    // Every occurrence is filled: index 0 and argument "x" turn "{0} and {0}" into "x and x".
    return replaceStrAll(format, "{" + std::to_string(index) + "}", argument);
}

std::string multiLangStringFormat(const std::string& language, const std::string& section,
                                  const std::string& key,
                                  const std::vector<std::string>& arguments) {
    std::string text;
    if (HAGetMultiLangStr(language, section, key, text, true)) {
        // Placeholders are numbered from 0. With two arguments {0} and {1} are filled, and a {2}
        // stays in the text as it is.
        for (size_t i = 0; i < arguments.size(); ++i) {
            text = stringFormatJavascriptLike(static_cast<unsigned>(i), text, arguments[i]);
        }
        return text;
    }
    HA_LOG(ERROR, "Failed to get multi-lang HA str, sec = [%s], key = [%s]", section.c_str(),
           key.c_str());
    // Without a text the reference and its arguments are returned instead, so the message can
    // still be traced: section "ui", key "stop" and arguments a and b give "ui:stop:a, b, ".
    std::string fallback = section + ":" + key + ":";
    for (const std::string& argument : arguments) {
        fallback += argument + ", ";
    }
    return fallback;
}

// The items are section:key references here; the next function takes service names.
bool GetNestedStrBySecKeyServiceListStr(const std::string& list, LogEvent::NestedString& out) {
    return GetNestedStrByServiceListStr(list, out, false);
}

bool GetNestedStrByServiceNameListStr(const std::string& list, LogEvent::NestedString& out) {
    return GetNestedStrByServiceListStr(list, out, true);
}

bool GetNestedStrByIfnameListStr(const std::string& list, LogEvent::NestedString& out) {
    return GetNestedStrByListStr(list, out, MakeIfnameNestedString);
}

}  // namespace Util
}  // namespace Lib
}  // namespace HA
}  // namespace QUEL
