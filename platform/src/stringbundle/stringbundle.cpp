// Localized strings of the web interface: sections of the operating system's text table in the
// language of the web interface, with the English texts behind them.
#include "quelplatform/stringbundle.h"

#include <string>
#include <vector>

#include "quelplatform/qlibc.h"
#include "quelplatform/texts.h"

namespace {

const char kInfoConf[] = "/etc/quelinfo.conf";
const char kLanguageKey[] = "language";
const char kDefaultLanguage[] = "enu";
const char kTextsDir[] = "/usr/quel/quelman/webman/texts/";

// Letters, digits, "_" and "-" only: the value becomes a folder name below kTextsDir, so a slash
// or dot, as in "../x", must not get into the path.
bool ValidLanguage(const std::string& language) {
    if (language.empty()) {
        return false;
    }
    for (char c : language) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '-';
        if (!ok) {
            return false;
        }
    }
    return true;
}

// The longest language folder name.
const int kMaxLanguage = 31;

// Falls back to "enu" when the value is missing, empty, longer than 31 characters or not a valid
// folder name, so the constructor gets a usable name each time.
std::string WebLanguage() {
    // Room for more than the longest name, so that a longer value is seen as such, not cut.
    char buffer[kMaxLanguage + 2] = {0};
    int n = QLIBCFileGetKeyValue(kInfoConf, kLanguageKey, buffer, sizeof(buffer), 0);
    // The buffer has 33 bytes: 31 for the longest name, one more and the terminator. A length of
    // 32 therefore shows that the value is too long.
    if (n <= 0 || n > kMaxLanguage) {
        return kDefaultLanguage;
    }
    std::string language(buffer, static_cast<size_t>(n));
    return ValidLanguage(language) ? language : std::string(kDefaultLanguage);
}

}  // namespace

StringBundle::StringBundle(const char* section1, const char* section2, const char* section3,
                           const char* section4, const char* section5, const char* section6)
    : texts_(Json::objectValue), fallback_(Json::objectValue) {
    // The section names end at the first null; any name after it is ignored. Their order is the
    // search order of Find.
    const char* const names[] = {section1, section2, section3, section4, section5, section6};
    for (const char* name : names) {
        if (name == nullptr) {
            break;
        }
        sections_.emplace_back(name);
    }
    language_ = WebLanguage();
    texts_ = QUEL::KWS::LocalizedStringParser::ParseTexts(kTextsDir + language_);
    // For English the fallback stays an empty object, since texts_ already holds the same table.
    if (language_ != kDefaultLanguage) {
        fallback_ =
            QUEL::KWS::LocalizedStringParser::ParseTexts(std::string(kTextsDir) + kDefaultLanguage);
    }
}

// The first section that has the key as a string wins, even with an empty text. A missing section
// or a value of another type only moves the search on, and text is untouched when nothing is
// found.
bool StringBundle::Find(const Json::Value& texts, const std::vector<std::string>& sections,
                        const std::string& key, std::string& text) {
    if (!texts.isObject()) {
        return false;
    }
    for (const std::string& section : sections) {
        const Json::Value* table = texts.find(section.data(), section.data() + section.size());
        if (table == nullptr || !table->isObject()) {
            continue;
        }
        const Json::Value* value = table->find(key.data(), key.data() + key.size());
        if (value != nullptr && value->isString()) {
            text = value->asString();
            return true;
        }
    }
    return false;
}

std::string StringBundle::Text(const std::string& key, const std::string& defaultText) const {
    std::string text;
    // All sections are tried in the chosen language before any in English, so a translation in the
    // last section beats an English text in the first.
    if (Find(texts_, sections_, key, text) || Find(fallback_, sections_, key, text)) {
        return text;
    }
    return defaultText;
}
