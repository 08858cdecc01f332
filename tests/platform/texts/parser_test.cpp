// The platform's parser of multi-language text files: sections, keys and escapes, bad lines and
// sections, folders that leave their path, and binary or oversized input.
#include <gtest/gtest.h>

#include <string>

#include <quelplatform/texts.h>

#include "node_root.h"
#include "texts_support.h"

using quelha_test::TextsTest;

namespace {

// The parser is given the folder and looks for a file named "strings" in it. Most tests here write
// this file and parse its folder; the result is an object of sections, each an object of keys and
// texts.
const char* const kEnuStrings = "/var/packages/Pairvault/target/ui/texts/enu/strings";

// The C++ literals hide one level of escaping: the file itself contains a backslash followed by n,
// which the parser turns into a line feed. The last line has no line end and must still be read.
TEST_F(TextsTest, ParserReadsSectionsKeysAndEscapes) {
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
    // JsonCpp lists member names sorted, so "network" comes first although "ui" starts the file.
    // The blanks inside "[ network ]" do not belong to the name.
    EXPECT_EQ(t.getMemberNames(), (std::vector<std::string>{"network", "ui"}));
    EXPECT_EQ(t["ui"]["service_smb"].asString(), "Windows File Service");
    // This line has blanks at both ends and a carriage return before the line feed, none of which
    // may reach the key or the text.
    EXPECT_EQ(t["ui"]["quoted"].asString(), "say \"hi\"");
    EXPECT_EQ(t["ui"]["slash"].asString(), "a\\b");
    EXPECT_EQ(t["ui"]["lines"].asString(), "one\ntwo");
    // The first "=" ends the key, and later ones inside the quotes are plain text.
    EXPECT_EQ(t["ui"]["eq"].asString(), "a = b");
    EXPECT_TRUE(t["ui"]["empty"].isString());
    EXPECT_EQ(t["ui"]["empty"].asString(), "");
    EXPECT_EQ(t["ui"]["utf8"].asString(), "Bündelung");
    EXPECT_EQ(t["ui"]["late.key-1"].asString(), "merged");
    // Seven texts from the first "[ui]" and one from the second. A section that appears again is
    // continued, not replaced.
    EXPECT_EQ(t["ui"].size(), 8u);
    // For a key given twice in a section the later text wins, and it still counts as one member.
    EXPECT_EQ(t["network"]["eth"].asString(), "LAN");
    EXPECT_EQ(t["network"].size(), 1u);
}

TEST_F(TextsTest, ParserSkipsBadLines) {
    struct Case {
        const char* line;
    };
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
        // The good line stands before the bad one, so the checks show that a bad line costs
        // neither the section nor what was already read.
        node().WriteFile(kEnuStrings, std::string("[s]\ngood = \"yes\"\n") + c.line + "\n");
        Json::Value t = QUEL::KWS::LocalizedStringParser::ParseTexts(
            "/var/packages/Pairvault/target/ui/texts/enu");
        ASSERT_TRUE(t.isObject());
        // The sizes matter as much as the text: they would reveal a bad line stored under a
        // shortened key or in another section.
        EXPECT_EQ(t.size(), 1u);
        EXPECT_EQ(t["s"].size(), 1u);
        EXPECT_EQ(t["s"]["good"].asString(), "yes");
    }
}

// A bad section line must also end the section before it. If it were merely skipped, "lost" would
// land in "a". Texts are dropped until the next good section line, and the second "[a]" then adds
// "two" beside "one".
TEST_F(TextsTest, ParserSkipsTextsOutsideGoodSections) {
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
    // This time the folder is given with a slash at its end, which makes no difference.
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
    EXPECT_EQ(
        LocalizedStringParser::ParseTexts("/var/packages/Pairvault/target/ui/texts/enu").size(),
        0u);
    // The folder exists here, but there is no "strings" in it.
    node().MakeDir("/var/packages/Pairvault/target/ui/texts/ger");
    EXPECT_EQ(
        LocalizedStringParser::ParseTexts("/var/packages/Pairvault/target/ui/texts/ger").size(),
        0u);
    Json::Value none = LocalizedStringParser::ParseTexts("");
    EXPECT_TRUE(none.isObject());
    EXPECT_EQ(none.size(), 0u);
    // "strings" that is a folder.
    node().MakeDir("/var/packages/Pairvault/target/ui/texts/fre/strings");
    // A path that exists but is no regular file must end like a missing one, with an empty object
    // and not with null.
    EXPECT_EQ(
        LocalizedStringParser::ParseTexts("/var/packages/Pairvault/target/ui/texts/fre").size(),
        0u);
}

TEST_F(TextsTest, ParserRefusesFoldersThatLeaveTheirPath) {
    // "texts/.." leads to this folder, so a valid file waits exactly where the path would end. An
    // empty result then means that the path was refused, not that nothing was there.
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
        // 131 is odd, so 256 steps in a row go through every byte value once, and 4096 steps do so
        // 16 times. The junk thus includes zero bytes, quotes, brackets and line feeds.
        junk.push_back(static_cast<char>((i * 131 + 7) % 256));
    }
    // The leading line feed ends the last junk line, so that "[s]" starts a line of its own. After
    // the good text come an open quote with a backslash, a zero byte and an unclosed section line,
    // where a scan could run past the end.
    junk += "\n[s]\nk = \"v\"\n\"\\";
    junk.push_back('\0');
    junk += "[t]\n[";
    node().WriteFile(kEnuStrings, junk);
    Json::Value t =
        QUEL::KWS::LocalizedStringParser::ParseTexts("/var/packages/Pairvault/target/ui/texts/enu");
    ASSERT_TRUE(t.isObject());
    EXPECT_EQ(t["s"]["k"].asString(), "v");

    // A file of more than 4 MiB is not a text table.
    std::string big = "[s]\nk = \"v\"\n";
    // The 12 bytes in front are a valid table and the filler is one long comment line, so the size
    // is the only reason left for an empty result. The file is over the limit by just those 12
    // bytes.
    big.append(4 * 1024 * 1024, '#');
    node().WriteFile(kEnuStrings, big);
    EXPECT_EQ(
        QUEL::KWS::LocalizedStringParser::ParseTexts("/var/packages/Pairvault/target/ui/texts/enu")
            .size(),
        0u);
}

}  // namespace
