// Localized strings of the web interface (stand-in): a bundle of sections of the operating
// system's text table in the language of the web interface.
//
// - The language is "language" of "/etc/quelinfo.conf"; "enu" when it is missing, empty or not a
//   language folder name (letters, digits, "_" and "-", at most 31 characters).
// - The texts are those of the folder "/usr/quel/quelman/webman/texts/<language>" (its file
//   "strings", in the format of QUEL::KWS::LocalizedStringParser, quelplatform/texts.h), read once
//   when the bundle is opened.
// - Text looks the key up in the bundle's sections in the order they were given; when the
//   language has no such text, the same sections of "enu" are searched; then the default.
#pragma once

#include <quelplatform/export.h>

#include <string>
#include <vector>

#include <json/json.h>

class QUELPLATFORM_EXPORT StringBundle {
  public:
    // Opens the bundle of up to six sections; the first null name ends the list (for instance
    // StringBundle("common", "log", "tree", NULL, NULL, NULL)).
    StringBundle(const char* section1, const char* section2 = nullptr,
                 const char* section3 = nullptr, const char* section4 = nullptr,
                 const char* section5 = nullptr, const char* section6 = nullptr);

    // The localized text of the key, or the default when no section holds it.
    std::string Text(const std::string& key, const std::string& defaultText = "") const;

    // The language whose texts the bundle holds.
    const std::string& Language() const { return language_; }

  private:
    static bool Find(const Json::Value& texts, const std::vector<std::string>& sections,
                     const std::string& key, std::string& text);

    std::vector<std::string> sections_;
    std::string language_;
    Json::Value texts_;
    Json::Value fallback_;
};
