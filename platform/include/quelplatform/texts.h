// Localized texts of the platform (stand-in): the parser of one language's text folder.
//
// A text folder (for instance "/var/packages/Pairvault/target/ui/texts/enu") holds the file
// "strings" with INI-like lines:
//
//     # a comment (also ";"); blank lines are ignored
//     [section]
//     key = "text with \"quotes\", a backslash \\ and a line feed \n"
//
// - Leading and trailing blanks (spaces, tabs, a carriage return) of a line are ignored.
// - "[name]" starts a section; the name is the text between the brackets without surrounding
//   blanks, non-empty and without "[" or "]". A section named twice is one section.
// - A text line is a key, "=", and a double-quoted text. The key (blanks around it ignored) is
//   made of letters, digits, "_", "-" and "."; the text ends at the first unescaped quote, after
//   which only blanks may follow. Inside it \" is a quote, \\ a backslash and \n a line feed;
//   any other escape makes the line bad. A key given twice in a section keeps its last text.
// - Bad lines are skipped: a text line before any section or with a bad key or text, and a bad
//   section line, after which the following text lines are skipped until the next good one.
#pragma once

#include <quelplatform/export.h>

#include <string>

#include <json/json.h>

namespace QUEL {
namespace KWS {

class QUELPLATFORM_EXPORT LocalizedStringParser {
  public:
    // The texts of the folder (a node path) as an object of sections, each an object of key to
    // text. An empty object when the folder or its "strings" file is missing or unreadable, when
    // the file is too large to be a text table, or when the folder names a ".." component.
    // Never throws.
    static Json::Value ParseTexts(const std::string& folder);
};

}  // namespace KWS
}  // namespace QUEL
