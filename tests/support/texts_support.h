// Test support: text folders of one language in the format of the platform's text parser
// (quelplatform/texts.h), and the mail language of a node.
#pragma once

#include <map>
#include <string>

#include "node_root.h"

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

}  // namespace quelha_test
