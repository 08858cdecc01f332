// Multi-language texts: the platform's text parser, the text tables and lookups, the mail
// language, section:key references, placeholders, the list builders and interface port names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <quelha/ha_log_def.h>
#include <quelha/util_network.h>
#include <quelha/util_text.h>
#include <quelplatform/texts.h>

#include "node_root.h"
#include "records_support.h"
#include "texts_support.h"

using QUEL::HA::Lib::LogEvent::NestedString;
using QUEL::HA::Lib::Util::GetNestedStrByIfnameListStr;
using QUEL::HA::Lib::Util::GetNestedStrBySecKeyServiceListStr;
using QUEL::HA::Lib::Util::GetNestedStrByServiceNameListStr;
using QUEL::HA::Lib::Util::HAGetSecKey;
using QUEL::HA::Lib::Util::multiLangStringFormat;
using QUEL::HA::Lib::Util::replaceStrAll;
using QUEL::HA::Lib::Util::stringFormatJavascriptLike;
using QUEL::HA::Lib::Util::Network::GetIfnameNestedString;
using quelha_test::kPackageTexts;
using quelha_test::kSystemTexts;
using quelha_test::SetMailLang;
using quelha_test::WriteTexts;

namespace {

// ParseTexts takes the language folder and finds the file named strings in it, so tests write to
// this path but pass its parent to the parser.
const char* const kEnuStrings = "/var/packages/Pairvault/target/ui/texts/enu/strings";

// Tests write text files under the node's root, call the lookups and then check both the returned
// value and the log. A failed call here shows itself by an ERROR or WARN line and by an output
// argument that keeps its old value, so both are checked side by side.
class TextsTest : public quelha_test::NodeRootTest {
  protected:
    // One log line of the level and unit whose message (after "unit:line: ") is exactly text.
    bool HasLine(const std::string& level, const std::string& unit, const std::string& text) {
        // More than one matching line also passes. A loop that looks for the same message in
        // several cases must therefore clear the log first, or a line from an earlier case would
        // satisfy the check.
        return quelha_test::CountLogMessages(node(), level, unit, text) > 0;
    }

    // Writes package texts for two languages and leaves the third one used in these tests, fre,
    // without a file. The system folder gets nothing, so a test that reads system texts has to
    // write its own.
    void WriteStandardTexts() {
        WriteTexts(node(), kPackageTexts, "enu",
                   {{"ui",
                     {{"service_smb", "Windows File Service"},
                      {"service_ftp", "FTP"},
                      {"service_unknown", "Unknown Service"}}},
                    {"network", {{"eth", "LAN"}, {"bond", "Bond"}}},
                    {"event", {{"moved", "Moved {0} to {1}"}, {"plain", "Nothing to fill"}}}});
        // The German table is smaller on purpose of the lookups: it has no service_ftp and no
        // plain. Its moved text also puts {0} at the front, so a filled German text proves that
        // arguments go by number and not by word position.
        WriteTexts(node(), kPackageTexts, "ger",
                   {{"ui", {{"service_smb", "Windows-Dateidienst"}}},
                    {"network", {{"eth", "LAN-Anschluss"}, {"bond", "Bündelung"}}},
                    {"event", {{"moved", "{0} nach {1} verschoben"}}}});
    }
};

// ---- The platform's text parser

TEST_F(TextsTest, ParserReadsSectionsKeysAndEscapes) {
    // The lines vary the layout as well as the text. The quoted line has leading blanks, no blanks
    // around the equals sign, and trailing blanks with a carriage return, while the final line has
    // no newline. The key eth is given twice, and [ui] is opened again after [ network ] to show
    // that a repeated section is merged.
    node().WriteFile(kEnuStrings,
                     "# comment\n"
                     "; another comment\n"
                     "\n"
                     "[ui]\n"
                     "service_smb = \"Windows File Service\"\n"
                     "  quoted=\"say \\\"hi\\\"\"  \r\n"
                     "slash = \"a\\\\b\"\n"
                     "lines = \"one\\ntwo\"\n"
                     "eq = \"a = b\"\n"
                     "empty = \"\"\n"
                     "utf8 = \"Bündelung\"\n"
                     "[ network ]\n"
                     "eth = \"first\"\n"
                     "eth = \"LAN\"\n"
                     "[ui]\n"
                     "late.key-1 = \"merged\"");
    Json::Value t =
        QUEL::KWS::LocalizedStringParser::ParseTexts("/var/packages/Pairvault/target/ui/texts/enu");
    ASSERT_TRUE(t.isObject());
    // JsonCpp returns member names in sorted order, so network comes first although [ui] is opened
    // first in the file. The name also shows that the blanks inside the brackets are dropped.
    EXPECT_EQ(t.getMemberNames(), (std::vector<std::string>{"network", "ui"}));
    EXPECT_EQ(t["ui"]["service_smb"].asString(), "Windows File Service");
    EXPECT_EQ(t["ui"]["quoted"].asString(), "say \"hi\"");
    EXPECT_EQ(t["ui"]["slash"].asString(), "a\\b");
    EXPECT_EQ(t["ui"]["lines"].asString(), "one\ntwo");
    EXPECT_EQ(t["ui"]["eq"].asString(), "a = b");
    // The type is checked first because a missing member is null, and asString gives an empty
    // string for null too. Without this line a dropped key would look the same as an empty text.
    EXPECT_TRUE(t["ui"]["empty"].isString());
    EXPECT_EQ(t["ui"]["empty"].asString(), "");
    EXPECT_EQ(t["ui"]["utf8"].asString(), "Bündelung");
    EXPECT_EQ(t["ui"]["late.key-1"].asString(), "merged");
    // Seven keys come from the first [ui] block and late.key-1 from the second, which makes 8.
    // Comment lines and blank lines must add nothing.
    EXPECT_EQ(t["ui"].size(), 8u);
    // The second eth line wins over "first", and the size of 1 below shows that the two lines
    // share one entry.
    EXPECT_EQ(t["network"]["eth"].asString(), "LAN");
    EXPECT_EQ(t["network"].size(), 1u);
}

TEST_F(TextsTest, ParserSkipsBadLines) {
    struct Case {
        const char* line;
    };
    // Each entry breaks one rule of a key line. The C++ escapes are undone before the file is
    // written, so the entry for the unknown escape puts a backslash followed by t into the file,
    // not a tab.
    const Case bad[] = {
        {"nokey"},                   // no "="
        {"= \"no key\""},            // empty key
        {"bad key = \"x\""},         // blank inside the key
        {"bad/key = \"x\""},         // character outside the key set
        {"k = unquoted"},            // text without quotes
        {"k = \"open"},              // not closed
        {"k = \"x\" trailing"},      // something after the closing quote
        {"k = \"bad \\t escape\""},  // unknown escape
        {"k = \"ends in \\"},        // escape at the end of the line
        {"k = 'single'"},            // wrong quotes
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(c.line);
        // The good line stands in the same section as the bad one, so the checks show that a bad
        // line is dropped alone and costs neither its section nor its neighbour. The file is
        // rewritten for each case, so nothing carries over.
        node().WriteFile(kEnuStrings, std::string("[s]\ngood = \"yes\"\n") + c.line + "\n");
        Json::Value t = QUEL::KWS::LocalizedStringParser::ParseTexts(
            "/var/packages/Pairvault/target/ui/texts/enu");
        ASSERT_TRUE(t.isObject());
        EXPECT_EQ(t.size(), 1u);
        // A size of 1 rules out a half-read entry, such as k with the part of the text that came
        // before the error.
        EXPECT_EQ(t["s"].size(), 1u);
        EXPECT_EQ(t["s"]["good"].asString(), "yes");
    }
}

TEST_F(TextsTest, ParserSkipsTextsOutsideGoodSections) {
    // After a section line that is refused, the parser must not fall back to the section before
    // it. The three lost keys would otherwise land in [a]. Reading resumes with the second [a],
    // which adds two to the entry that already holds one.
    node().WriteFile(kEnuStrings,
                     "before = \"no section yet\"\n"
                     "[a]\n"
                     "one = \"1\"\n"
                     "[]\n"
                     "lost = \"under an empty section name\"\n"
                     "[b\n"
                     "lost2 = \"under an unclosed section line\"\n"
                     "[x]y]\n"
                     "lost3 = \"under a bad section name\"\n"
                     "[a]\n"
                     "two = \"2\"\n");
    // The folder is passed with a trailing slash here, unlike in the tests above, and must lead to
    // the same file.
    Json::Value t = QUEL::KWS::LocalizedStringParser::ParseTexts(
        "/var/packages/Pairvault/target/ui/texts/enu/");
    ASSERT_TRUE(t.isObject());
    EXPECT_EQ(t.getMemberNames(), (std::vector<std::string>{"a"}));
    EXPECT_EQ(t["a"].getMemberNames(), (std::vector<std::string>{"one", "two"}));
}

TEST_F(TextsTest, ParserGivesEmptyObjectWhenNothingCanBeRead) {
    using QUEL::KWS::LocalizedStringParser;
    // Missing folder, folder without "strings", empty folder name.
    EXPECT_TRUE(LocalizedStringParser::ParseTexts("/var/packages/Pairvault/target/ui/texts/enu")
                    .isObject());
    // The result is an object of size 0 and not null, so a caller may index it or ask its size
    // without first checking whether the file was there.
    EXPECT_EQ(
        LocalizedStringParser::ParseTexts("/var/packages/Pairvault/target/ui/texts/enu").size(),
        0u);
    // The folder now exists but holds no strings file, which must give the same answer as a
    // missing folder.
    node().MakeDir("/var/packages/Pairvault/target/ui/texts/ger");
    EXPECT_EQ(
        LocalizedStringParser::ParseTexts("/var/packages/Pairvault/target/ui/texts/ger").size(),
        0u);
    Json::Value none = LocalizedStringParser::ParseTexts("");
    EXPECT_TRUE(none.isObject());
    EXPECT_EQ(none.size(), 0u);
    // "strings" that is a folder.
    node().MakeDir("/var/packages/Pairvault/target/ui/texts/fre/strings");
    EXPECT_EQ(
        LocalizedStringParser::ParseTexts("/var/packages/Pairvault/target/ui/texts/fre").size(),
        0u);
}

TEST_F(TextsTest, ParserRefusesFoldersThatLeaveTheirPath) {
    // The file sits directly in ui, which is where texts/.. points back to. It holds a valid text,
    // and the last check reads that text through the plain folder name, so an empty result for the
    // dotted path cannot be blamed on the content.
    node().WriteFile("/var/packages/Pairvault/target/ui/strings", "[s]\nk = \"v\"\n");
    Json::Value t =
        QUEL::KWS::LocalizedStringParser::ParseTexts("/var/packages/Pairvault/target/ui/texts/..");
    EXPECT_TRUE(t.isObject());
    EXPECT_EQ(t.size(), 0u);
    // The same file through its own folder is read.
    EXPECT_EQ(
        QUEL::KWS::LocalizedStringParser::ParseTexts("/var/packages/Pairvault/target/ui")["s"]["k"]
            .asString(),
        "v");
}

TEST_F(TextsTest, ParserSurvivesBinaryAndOversizedInput) {
    std::string junk;
    for (int i = 0; i < 4096; ++i) {
        // Since 131 is odd, the values run through all 256 bytes before they repeat, and 4096
        // steps give each byte 16 times. The start is 7, 138, 13, so line ends, quotes, brackets
        // and NUL bytes all turn up among the junk.
        junk.push_back(static_cast<char>((i * 131 + 7) % 256));
    }
    // The leading newline closes the last junk line, so [s] begins a line of its own. The tail
    // then starts a line with a quote and a backslash, which the NUL byte below continues.
    junk += "\n[s]\nk = \"v\"\n\"\\";
    // The NUL is pushed as a single character because appending a C string stops at its first NUL
    // and would leave it out.
    junk.push_back('\0');
    junk += "[t]\n[";
    node().WriteFile(kEnuStrings, junk);
    Json::Value t =
        QUEL::KWS::LocalizedStringParser::ParseTexts("/var/packages/Pairvault/target/ui/texts/enu");
    ASSERT_TRUE(t.isObject());
    EXPECT_EQ(t["s"]["k"].asString(), "v");

    // A file of more than 4 MiB is not a text table.
    std::string big = "[s]\nk = \"v\"\n";
    // The valid start takes 12 bytes, so the file is 4194316 bytes long, just 12 over 4 MiB. The
    // filler is one long comment line. Without the size limit the table would hold s:k, so the
    // empty result comes from the length alone.
    big.append(4 * 1024 * 1024, '#');
    node().WriteFile(kEnuStrings, big);
    EXPECT_EQ(
        QUEL::KWS::LocalizedStringParser::ParseTexts("/var/packages/Pairvault/target/ui/texts/enu")
            .size(),
        0u);
}

// ---- Text tables and lookups

TEST_F(TextsTest, TablesComeFromThePackageAndTheSystemFolders) {
    // Both folders get the same section and key with different texts, so the value returned tells
    // which folder was read.
    WriteTexts(node(), kPackageTexts, "enu", {{"ui", {{"k", "package"}}}});
    WriteTexts(node(), kSystemTexts, "enu", {{"ui", {{"k", "system"}}}, {"sys", {{"x", "y"}}}});
    Json::Value package;
    Json::Value system;
    ASSERT_TRUE(HAGetMultiLangTexts("enu", package));
    ASSERT_TRUE(HAGetXQMMultiLangTexts("enu", system));
    EXPECT_EQ(package["ui"]["k"].asString(), "package");
    // The system file has a second section, sys. A size of 1 shows that the package table is not
    // merged with it.
    EXPECT_EQ(package.size(), 1u);
    EXPECT_EQ(system["ui"]["k"].asString(), "system");
    EXPECT_EQ(system["sys"]["x"].asString(), "y");
    EXPECT_FALSE(node().LogContains("[HA-ERROR]"));
}

TEST_F(TextsTest, TablesFailWhenMissingOrEmpty) {
    // The table starts as a string, not an object. Even an assignment of an empty object on
    // failure would change it, and the checks on untouched would notice.
    Json::Value table("untouched");
    EXPECT_FALSE(HAGetMultiLangTexts("enu", table));
    EXPECT_EQ(table.asString(), "untouched");
    EXPECT_TRUE(HasLine("ERROR", "util/util", "Failed to get HA multi-lang texts"));
    // The next failure logs the very same message, so the first line has to go before it can be
    // counted as evidence again.
    node().ClearLog();
    // A file with nothing but comments gives an empty table.
    node().WriteFile("/usr/quel/quelman/webman/texts/enu/strings", "# nothing\n");
    EXPECT_FALSE(HAGetXQMMultiLangTexts("enu", table));
    EXPECT_EQ(table.asString(), "untouched");
    EXPECT_TRUE(HasLine("ERROR", "util/util", "Failed to get HA multi-lang texts"));
}

TEST_F(TextsTest, GetMultiLangStrFindsTextsOfTheLanguageAndTable) {
    WriteStandardTexts();
    // The key common:ok exists just in the system texts. The last argument picks the table, true
    // for the package and false for the system, and the lookups below ask for this key both ways.
    WriteTexts(node(), kSystemTexts, "ger", {{"common", {{"ok", "OK (System)"}}}});
    std::string text;
    ASSERT_TRUE(HAGetMultiLangStr("enu", "ui", "service_smb", text, true));
    EXPECT_EQ(text, "Windows File Service");
    ASSERT_TRUE(HAGetMultiLangStr("ger", "ui", "service_smb", text, true));
    EXPECT_EQ(text, "Windows-Dateidienst");
    ASSERT_TRUE(HAGetMultiLangStr("ger", "common", "ok", text, false));
    EXPECT_EQ(text, "OK (System)");
    // Package texts are not operating-system texts.
    text = "kept";
    // The same language, section and key that worked with false must fail with true. There is no
    // second attempt in the other table.
    EXPECT_FALSE(HAGetMultiLangStr("ger", "common", "ok", text, true));
    EXPECT_EQ(text, "kept");
    EXPECT_TRUE(HasLine("ERROR", "util/util",
                        "Failed to get multi-lang string, lang = [ger], str = [common:ok]"));
}

TEST_F(TextsTest, GetMultiLangStrFailsAndKeepsTheOutput) {
    WriteStandardTexts();
    struct Case {
        const char* language;
        const char* section;
        const char* key;
        const char* message;
    };
    // An empty language, section or key is refused as a bad parameter. A missing key, a missing
    // section and a language without a file share one message, which names what was asked for. The
    // fre case also shows that the lookup does not turn to enu by itself.
    const Case cases[] = {
        {"", "ui", "service_smb", "Bad parameters"},
        {"enu", "", "service_smb", "Bad parameters"},
        {"enu", "ui", "", "Bad parameters"},
        {"enu", "ui", "service_nfs",
         "Failed to get multi-lang string, lang = [enu], str = [ui:service_nfs]"},
        {"enu", "nosuch", "eth",
         "Failed to get multi-lang string, lang = [enu], str = [nosuch:eth]"},
        {"fre", "ui", "service_smb",
         "Failed to get multi-lang string, lang = [fre], str = [ui:service_smb]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.language) + "/" + c.section + "/" + c.key);
        node().ClearLog();
        // The output is given a value again for each case, so a lookup that clears it before
        // failing is noticed.
        std::string text = "kept";
        EXPECT_FALSE(HAGetMultiLangStr(c.language, c.section, c.key, text, true));
        EXPECT_EQ(text, "kept");
        EXPECT_TRUE(HasLine("ERROR", "util/util", c.message));
    }
}

// ---- Mail language

TEST_F(TextsTest, MailLangComesFromQuelinfo) {
    node().WriteFile("/etc/quelinfo.conf", "supportNFS=yes\nmaillang=ger\n");
    EXPECT_EQ(HAGetMailLang(), "ger");
    // The second read must give the new language, so the value cannot be kept from the first call.
    // The check on supportNFS shows that changing the language leaves the other lines of the file
    // in place.
    SetMailLang(node(), "fre");
    EXPECT_EQ(HAGetMailLang(), "fre");
    EXPECT_NE(node().ReadFile("/etc/quelinfo.conf").find("supportNFS=yes"), std::string::npos);
    EXPECT_FALSE(node().LogContains("maillang"));
}

TEST_F(TextsTest, MailLangIsCutToItsBuffer) {
    // Of the 40 characters 31 remain, which together with the terminating NUL make 32 bytes. A
    // longer value is cut and still returned, not replaced by the default.
    const std::string longValue(40, 'x');
    node().WriteFile("/etc/quelinfo.conf", "maillang=" + longValue + "\n");
    EXPECT_EQ(HAGetMailLang(), std::string(31, 'x'));
}

TEST_F(TextsTest, MailLangDefaultsToEnu) {
    const std::string warn =
        "Failed to get maillang from file [/etc/quelinfo.conf], use [enu] instead.";
    struct Case {
        const char* content;  // nullptr: no file
    };
    // A missing file, a file without the key and a key with an empty value are one case to the
    // caller: each gives enu and the same warning.
    const Case cases[] = {{nullptr}, {"supportNFS=yes\n"}, {"maillang=\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content == nullptr ? "no file" : c.content);
        // The file is removed first, so the null case really runs without one, wherever it stands
        // in the table.
        node().Remove("/etc/quelinfo.conf");
        if (c.content != nullptr) {
            node().WriteFile("/etc/quelinfo.conf", c.content);
        }
        node().ClearLog();
        EXPECT_EQ(HAGetMailLang(), "enu");
        EXPECT_TRUE(HasLine("WARN", "util/util", warn));
    }
}

// ---- References and placeholders

TEST_F(TextsTest, SecKeySplitsAtTheFirstColon) {
    struct Case {
        const char* reference;
        const char* section;
        const char* key;
    };
    // The split needs a colon and nothing more. For a:b:c the section is a and the key keeps the
    // rest, b:c. An empty half is accepted here, and it is the text lookup that later refuses it
    // as a bad parameter.
    const Case cases[] = {
        {"ui:service_smb", "ui", "service_smb"},
        {"a:b:c", "a", "b:c"},
        {":key", "", "key"},
        {"sec:", "sec", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference);
        std::string section;
        std::string key;
        ASSERT_TRUE(HAGetSecKey(c.reference, section, key));
        EXPECT_EQ(section, c.section);
        EXPECT_EQ(key, c.key);
    }
    EXPECT_FALSE(node().LogContains("[HA-WARN]"));
}

TEST_F(TextsTest, SecKeyWithoutColonFails) {
    // The outputs start with values that are not empty, so the checks prove that a reference
    // without a colon leaves them alone.
    std::string section = "s";
    std::string key = "k";
    EXPECT_FALSE(HAGetSecKey("no colon here", section, key));
    EXPECT_EQ(section, "s");
    EXPECT_EQ(key, "k");
    EXPECT_TRUE(HasLine("WARN", "util/util", "Error: bad string format: [no colon here]"));
}

TEST_F(TextsTest, ReplaceStrAll) {
    struct Case {
        const char* text;
        const char* search;
        const char* replacement;
        const char* result;
    };
    // The search goes on behind the inserted text. In the first case three hits each become aa,
    // giving six letters, where a restart from the front would find new hits forever. In xyxyx the
    // hit at 0 is replaced and the search resumes at 3, where yx no longer matches. An empty
    // search text returns the input as it is.
    const Case cases[] = {
        {"aaa", "a", "aa", "aaaaaa"},  // the inserted text is not searched again
        {"abc", "", "x", "abc"},      {"abc", "d", "x", "abc"},
        {"a-b-c", "-", "", "abc"},    {"{0}{0}", "{0}", "{0}{0}", "{0}{0}{0}{0}"},
        {"xyxyx", "xyx", "Z", "Zyx"}, {"", "a", "b", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.search);
        EXPECT_EQ(replaceStrAll(c.text, c.search, c.replacement), c.result);
    }
}

TEST_F(TextsTest, StringFormatJavascriptLike) {
    // The number names the placeholder and has nothing to do with how often or where it occurs.
    // Both {0} are filled and {1} stays for a later call.
    EXPECT_EQ(stringFormatJavascriptLike(0, "{0}-{0}-{1}", "x"), "x-x-{1}");
    EXPECT_EQ(stringFormatJavascriptLike(1, "{0}-{1}", "y"), "{0}-y");
    // The closing brace is part of what is searched, so index 10 does not touch {1}, nor would
    // index 1 touch {10}.
    EXPECT_EQ(stringFormatJavascriptLike(10, "{1}{10}{1}", "t"), "{1}t{1}");
    EXPECT_EQ(stringFormatJavascriptLike(2, "none", "z"), "none");
}

TEST_F(TextsTest, MultiLangStringFormatFillsTheTextOfTheLanguage) {
    WriteStandardTexts();
    // Arguments are filled in one after another, argument 0 into {0} and then argument 1 into {1}.
    // With the arguments {1} and B, as used further down, the first pass gives "Moved {1} to {1}"
    // and the second "Moved B to B".
    EXPECT_EQ(multiLangStringFormat("enu", "event", "moved", {"Volume 1", "alpha"}),
              "Moved Volume 1 to alpha");
    EXPECT_EQ(multiLangStringFormat("ger", "event", "moved", {"Volume 1", "alpha"}),
              "Volume 1 nach alpha verschoben");
    // Missing arguments leave their placeholders; extra ones are ignored.
    EXPECT_EQ(multiLangStringFormat("enu", "event", "moved", {"A"}), "Moved A to {1}");
    EXPECT_EQ(multiLangStringFormat("enu", "event", "plain", {"A", "B"}), "Nothing to fill");
    // An argument holding a later placeholder is filled in that later pass.
    EXPECT_EQ(multiLangStringFormat("enu", "event", "moved", {"{1}", "B"}), "Moved B to B");
    EXPECT_FALSE(node().LogContains("[HA-ERROR]"));
}

TEST_F(TextsTest, MultiLangStringFormatFallsBackToTheReference) {
    WriteStandardTexts();
    // The fallback is section, colon, key, colon, and then each argument followed by a comma and a
    // blank, the last one included. Two arguments therefore end in "b, ", and an empty list ends
    // right after the colon.
    EXPECT_EQ(multiLangStringFormat("enu", "event", "missing", {"a", "b"}), "event:missing:a, b, ");
    EXPECT_TRUE(HasLine("ERROR", "util/util",
                        "Failed to get multi-lang HA str, sec = [event], key = [missing]"));
    EXPECT_EQ(multiLangStringFormat("enu", "event", "missing", {}), "event:missing:");
    // The key exists in other languages, but fre has no table, and that alone leads to the
    // fallback.
    EXPECT_EQ(multiLangStringFormat("fre", "event", "moved", {"x"}), "event:moved:x, ");
}

// ---- List builders

TEST_F(TextsTest, ServiceNameListWithDoubleCommaGivesTwoItems) {
    WriteStandardTexts();
    NestedString out;
    // The list becomes a tree of nodes. Type 3 joins its children with its own text as separator,
    // type 2 holds a section:key reference, and type 0 is literal text. Nothing is looked up until
    // getString is given a language.
    ASSERT_TRUE(GetNestedStrByServiceNameListStr("samba,,ftpd", out));
    EXPECT_EQ(out.type, 3);
    EXPECT_EQ(out.text, ", ");
    ASSERT_EQ(out.children.size(), 2u);
    EXPECT_EQ(out.children[0].type, 2);
    EXPECT_EQ(out.children[0].text, "ui:service_smb");
    EXPECT_TRUE(out.children[0].children.empty());
    EXPECT_EQ(out.children[1].type, 2);
    EXPECT_EQ(out.children[1].text, "ui:service_ftp");
    EXPECT_EQ(out.getString("enu"), "Windows File Service, FTP");
}

TEST_F(TextsTest, ServiceNameListNamesUnknownServices) {
    NestedString out;
    // No texts are written here and the call still succeeds, because the builder stores a
    // reference and does not resolve it. An unknown name is no failure either: it is mapped to a
    // reference of its own.
    ASSERT_TRUE(GetNestedStrByServiceNameListStr("nosuchservice", out));
    ASSERT_EQ(out.children.size(), 1u);
    EXPECT_EQ(out.children[0].type, 2);
    EXPECT_EQ(out.children[0].text, "ui:service_unknown");
}

TEST_F(TextsTest, EmptyListsGiveAConcatenationWithoutChildren) {
    const char* lists[] = {"", ",", ",,,"};
    for (const char* list : lists) {
        SCOPED_TRACE(list);
        // The output starts with a text and a child, so the checks show that the builders replace
        // the whole node and do not add to it. The copies are made before the first call changes
        // the original.
        NestedString a(std::string("old"));
        a.children.push_back(NestedString(std::string("child")));
        NestedString b = a;
        NestedString c = a;
        EXPECT_TRUE(GetNestedStrByServiceNameListStr(list, a));
        EXPECT_TRUE(GetNestedStrBySecKeyServiceListStr(list, b));
        EXPECT_TRUE(GetNestedStrByIfnameListStr(list, c));
        for (const NestedString* n : {&a, &b, &c}) {
            EXPECT_EQ(n->type, 3);
            EXPECT_EQ(n->text, ", ");
            EXPECT_TRUE(n->children.empty());
            EXPECT_EQ(n->getString("enu"), "");
        }
    }
}

TEST_F(TextsTest, SecKeyServiceListKeepsBlanksAndStopsAtARejectedItem) {
    WriteStandardTexts();
    NestedString out;
    // The return value is false, yet the output is filled in part. All four children exist
    // although work stops at the third, so a caller that ignores the result still gets a tree of
    // full length.
    EXPECT_FALSE(
        GetNestedStrBySecKeyServiceListStr("ui:service_smb, ui:x,bad,ui:service_ftp", out));
    // Two lines are logged for one bad item, this one naming the item for the list and the next
    // one coming from the split at the colon.
    EXPECT_TRUE(HasLine("WARN", "util/util", "Failed to get section & key from str [bad]"));
    EXPECT_TRUE(HasLine("WARN", "util/util", "Error: bad string format: [bad]"));
    ASSERT_EQ(out.type, 3);
    ASSERT_EQ(out.children.size(), 4u);
    EXPECT_EQ(out.children[0].type, 2);
    EXPECT_EQ(out.children[0].text, "ui:service_smb");
    // The blank stays part of the item and so of its section.
    EXPECT_EQ(out.children[1].type, 2);
    EXPECT_EQ(out.children[1].text, " ui:x");
    // The rejected item names the unknown service.
    EXPECT_EQ(out.children[2].type, 2);
    EXPECT_EQ(out.children[2].text, "ui:service_unknown");
    // Items after a rejected one stay empty literals.
    EXPECT_EQ(out.children[3].type, 0);
    EXPECT_EQ(out.children[3].text, "");
    EXPECT_TRUE(out.children[3].children.empty());
}

TEST_F(TextsTest, IfnameListRendersPortNames) {
    WriteStandardTexts();
    NestedString out;
    // An ovs_ prefix and a suffix after a dot are left out of the name, and the number is raised
    // by one. So ovs_bond1 gives bond and 2, and eth2.100 gives eth and 3.
    ASSERT_TRUE(GetNestedStrByIfnameListStr("eth0,ovs_bond1,eth2.100", out));
    ASSERT_EQ(out.children.size(), 3u);
    // Two levels of joining are at work: a blank between port name and number, and a comma with a
    // blank between ports. The same tree then gives the German line, since the language is chosen
    // at this point.
    EXPECT_EQ(out.getString("enu"), "LAN 1, Bond 2, LAN 3");
    EXPECT_EQ(out.getString("ger"), "LAN-Anschluss 1, Bündelung 2, LAN-Anschluss 3");
}

TEST_F(TextsTest, IfnameListStopsAtARejectedItem) {
    WriteStandardTexts();
    NestedString out;
    EXPECT_FALSE(GetNestedStrByIfnameListStr("eth0,lo,bond1", out));
    EXPECT_TRUE(HasLine("WARN", "util/network", "Failed to get ifname from: lo"));
    EXPECT_TRUE(HasLine("WARN", "util/util", "Failed to get NestedString of ifname [lo]"));
    ASSERT_EQ(out.children.size(), 3u);
    // An accepted port is itself a concatenation of name and number, hence type 3 and not a plain
    // reference.
    EXPECT_EQ(out.children[0].type, 3);
    // The rejected item keeps its name as literal text; the one after it stays empty.
    EXPECT_EQ(out.children[1].type, 0);
    EXPECT_EQ(out.children[1].text, "lo");
    EXPECT_EQ(out.children[2].type, 0);
    EXPECT_EQ(out.children[2].text, "");
    // The empty third child is still joined, so the text ends with a separator. The port bond1
    // does not appear, as it stands behind the rejected lo.
    EXPECT_EQ(out.getString("enu"), "LAN 1, lo, ");
}

// ---- Interface port names

TEST_F(TextsTest, IfnameNestedStringNamesThePort) {
    struct Case {
        const char* name;
        const char* reference;
        const char* number;
    };
    // The cases combine both port kinds with and without the prefix and the suffix. With eth10 the
    // whole number is read and raised to 11, not just its first digit.
    const Case cases[] = {
        {"bond1", "network:bond", "2"},     {"ovs_eth0", "network:eth", "1"},
        {"eth0", "network:eth", "1"},       {"eth1.20", "network:eth", "2"},
        {"ovs_bond3", "network:bond", "4"}, {"eth10", "network:eth", "11"},
        {"ovs_eth2.7", "network:eth", "3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The output starts as a literal of type 0, so the type 3 expected below has to come from
        // the call.
        NestedString out(std::string("unset"));
        ASSERT_TRUE(GetIfnameNestedString(c.name, out));
        EXPECT_EQ(out.type, 3);
        EXPECT_EQ(out.text, " ");
        ASSERT_EQ(out.children.size(), 2u);
        EXPECT_EQ(out.children[0].type, 2);
        EXPECT_EQ(out.children[0].text, c.reference);
        EXPECT_TRUE(out.children[0].children.empty());
        EXPECT_EQ(out.children[1].type, 0);
        EXPECT_EQ(out.children[1].text, c.number);
    }
    // The log is not cleared inside the loop, so this one check covers all the names above.
    EXPECT_FALSE(node().LogContains("[HA-WARN]"));
}

TEST_F(TextsTest, IfnameNestedStringRefusesOtherNames) {
    // A number is required, so eth, bond and a bare ovs_ are refused, as is a letter in its place.
    // Two digits pass in the test above and the ten digits here do not; where between them the
    // limit lies is not fixed by these tests.
    const char* names[] = {"lo", "", "wlan0", "eth", "ethx", "bond", "eth1234567890", "ovs_"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        node().ClearLog();
        NestedString out(std::string("unset"));
        EXPECT_FALSE(GetIfnameNestedString(name, out));
        // A refused name leaves the output as it was, so the caller decides what to show instead,
        // as the list builder does with lo.
        EXPECT_EQ(out.type, 0);
        EXPECT_EQ(out.text, "unset");
        EXPECT_TRUE(
            HasLine("WARN", "util/network", std::string("Failed to get ifname from: ") + name));
    }
}

}  // namespace
