// Test support: text folders of one language in the format of the platform's text parser
// (quelplatform/texts.h), the mail language of a node, and the fixture TextsTest.
#pragma once

#include <map>
#include <string>

#include "node_root.h"
#include "records_support.h"

namespace quelha_test {

// The package's and the operating system's text folders (a language folder goes below them).
extern const char* const kPackageTexts;
extern const char* const kSystemTexts;

// Sections, each a map of key to text.
typedef std::map<std::string, std::map<std::string, std::string>> TextSections;

// Writes the "strings" file of the language folder below the text folder of the root, e.g.
// WriteTexts(node(), kPackageTexts, "enu", {{"ui", {{"service_smb", "Windows File Service"}}}}).
// Quotes, backslashes and line feeds of the texts are escaped; the file is replaced whole.
void WriteTexts(const NodeRoot& root, const std::string& folder, const std::string& language,
                const TextSections& sections);

// Sets "maillang" of "/etc/quelinfo.conf" of the root; other keys of the file are kept.
void SetMailLang(const NodeRoot& root, const std::string& language);

// Fixture: texts of the package in English and German, and the node's log lines by level and
// unit.
class TextsTest : public NodeRootTest {
  protected:
    // One log line of the level and unit whose message (after "unit:line: ") is exactly text.
    bool HasLine(const std::string& level, const std::string& unit, const std::string& text) {
        return CountLogMessages(node(), level, unit, text) > 0;
    }

    void WriteStandardTexts() {
        WriteTexts(node(), kPackageTexts, "enu",
                   {{"ui",
                     {{"service_smb", "Windows File Service"},
                      {"service_ftp", "FTP"},
                      {"service_unknown", "Unknown Service"}}},
                    {"network", {{"eth", "LAN"}, {"bond", "Bond"}}},
                    {"event", {{"moved", "Moved {0} to {1}"}, {"plain", "Nothing to fill"}}}});
        WriteTexts(node(), kPackageTexts, "ger",
                   {{"ui", {{"service_smb", "Windows-Dateidienst"}}},
                    {"network", {{"eth", "LAN-Anschluss"}, {"bond", "Bündelung"}}},
                    {"event", {{"moved", "{0} nach {1} verschoben"}}}});
    }
};

}  // namespace quelha_test
