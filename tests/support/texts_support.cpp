/*
 * Builds text files in memory and writes them whole into a node root: a strings file from sections
 * of keys and quoted texts, and a settings file in which one key is exchanged. Nothing is kept
 * between calls.
 */
#include "texts_support.h"

#include <sstream>
#include <vector>

namespace quelha_test {

const char* const kPackageTexts = "/var/packages/Pairvault/target/ui/texts";
const char* const kSystemTexts = "/usr/quel/quelman/webman/texts";

namespace {

std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        // The backslash is escaped too, so that a backslash followed by "n" in a text stays
        // distinct from a line feed.
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace

void WriteTexts(const NodeRoot& root, const std::string& folder, const std::string& language,
                const TextSections& sections) {
    std::ostringstream content;
    for (const auto& section : sections) {
        content << "[" << section.first << "]\n";
        for (const auto& entry : section.second) {
            content << entry.first << " = \"" << Escape(entry.second) << "\"\n";
        }
    }
    root.WriteFile(folder + "/" + language + "/strings", content.str());
}

void SetMailLang(const NodeRoot& root, const std::string& language) {
    const std::string path = "/etc/quelinfo.conf";
    std::vector<std::string> lines;
    if (root.Exists(path)) {
        std::istringstream in(root.ReadFile(path));
        std::string line;
        while (std::getline(in, line)) {
            // Nine is the length of "maillang=". Old settings of the key are dropped here and the
            // new one is appended below, so the file ends up with a single one.
            if (line.compare(0, 9, "maillang=") != 0) {
                lines.push_back(line);
            }
        }
    }
    lines.push_back("maillang=" + language);
    std::string content;
    for (const std::string& line : lines) {
        content += line + "\n";
    }
    root.WriteFile(path, content);
}

}  // namespace quelha_test
