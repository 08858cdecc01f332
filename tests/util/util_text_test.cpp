// Multi-language texts (unit "util/util_text"): the text tables and lookups, the mail language,
// section:key references, placeholders and the list builders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <quelha/ha_log_def.h>
#include <quelha/util_text.h>

#include "node_root.h"
#include "texts_support.h"

using QUEL::HA::Lib::LogEvent::NestedString;
using QUEL::HA::Lib::Util::GetNestedStrByIfnameListStr;
using QUEL::HA::Lib::Util::GetNestedStrBySecKeyServiceListStr;
using QUEL::HA::Lib::Util::GetNestedStrByServiceNameListStr;
using QUEL::HA::Lib::Util::HAGetSecKey;
using QUEL::HA::Lib::Util::multiLangStringFormat;
using QUEL::HA::Lib::Util::replaceStrAll;
using QUEL::HA::Lib::Util::stringFormatJavascriptLike;
using quelha_test::kPackageTexts;
using quelha_test::kSystemTexts;
using quelha_test::SetMailLang;
using quelha_test::TextsTest;
using quelha_test::WriteTexts;

namespace {

// ---- Text tables and lookups

TEST_F(TextsTest, TablesComeFromThePackageAndTheSystemFolders) {
    // The same section and key hold a different value in each folder, so a reader that took the
    // wrong folder, or merged the two, would show up in the checks below.
    WriteTexts(node(), kPackageTexts, "enu", {{"ui", {{"k", "package"}}}});
    WriteTexts(node(), kSystemTexts, "enu", {{"ui", {{"k", "system"}}}, {"sys", {{"x", "y"}}}});
    Json::Value package;
    Json::Value system;
    ASSERT_TRUE(HAGetMultiLangTexts("enu", package));
    ASSERT_TRUE(HAGetXQMMultiLangTexts("enu", system));
    EXPECT_EQ(package["ui"]["k"].asString(), "package");
    // The "sys" section written to the system folder must not leak into the package table; a
    // merged table would have two sections.
    EXPECT_EQ(package.size(), 1u);
    EXPECT_EQ(system["ui"]["k"].asString(), "system");
    EXPECT_EQ(system["sys"]["x"].asString(), "y");
    EXPECT_FALSE(node().LogContains("[HA-ERROR]"));
}

// Both readers return false, log the same message and leave the output alone on failure. The
// package reader is tried with no file at all, the system reader with a file that holds no text.
TEST_F(TextsTest, TablesFailWhenMissingOrEmpty) {
    // A JSON string instead of an object serves as a marker: a reader that cleared or filled its
    // output before failing would lose it.
    Json::Value table("untouched");
    EXPECT_FALSE(HAGetMultiLangTexts("enu", table));
    EXPECT_EQ(table.asString(), "untouched");
    EXPECT_TRUE(HasLine("ERROR", "util/util", "Failed to get HA multi-lang texts"));
    // Without this, the line logged by the first call would satisfy the second check too.
    node().ClearLog();
    // A file with nothing but comments gives an empty table.
    node().WriteFile("/usr/quel/quelman/webman/texts/enu/strings", "# nothing\n");
    EXPECT_FALSE(HAGetXQMMultiLangTexts("enu", table));
    EXPECT_EQ(table.asString(), "untouched");
    EXPECT_TRUE(HasLine("ERROR", "util/util", "Failed to get HA multi-lang texts"));
}

// The last argument picks the source: true looks in the package texts, false in the system texts.
// "common:ok" is written here to the German system texts, so it is found with false and not with
// true.
TEST_F(TextsTest, GetMultiLangStrFindsTextsOfTheLanguageAndTable) {
    WriteStandardTexts();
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
    EXPECT_FALSE(HAGetMultiLangStr("ger", "common", "ok", text, true));
    EXPECT_EQ(text, "kept");
    EXPECT_TRUE(HasLine("ERROR", "util/util",
                        "Failed to get multi-lang string, lang = [ger], str = [common:ok]"));
}

// Callers must go by the return value, since the output keeps what it held before. Empty arguments
// are refused as "Bad parameters"; a missing key, section or language gets the message that names
// language and reference. The "fre" row shows that there is no fallback to the English text.
TEST_F(TextsTest, GetMultiLangStrFailsAndKeepsTheOutput) {
    WriteStandardTexts();
    struct Case {
        const char* language;
        const char* section;
        const char* key;
        const char* message;
    };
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
        // Several rows expect the same "Bad parameters" line, so an earlier row's entry must not
        // count for this one.
        node().ClearLog();
        std::string text = "kept";
        EXPECT_FALSE(HAGetMultiLangStr(c.language, c.section, c.key, text, true));
        EXPECT_EQ(text, "kept");
        EXPECT_TRUE(HasLine("ERROR", "util/util", c.message));
    }
}

// ---- Mail language

TEST_F(TextsTest, MailLangComesFromQuelinfo) {
    // The wanted key stands on the second line, so a setting before it has to be passed over.
    node().WriteFile("/etc/quelinfo.conf", "supportNFS=yes\nmaillang=ger\n");
    EXPECT_EQ(HAGetMailLang(), "ger");
    SetMailLang(node(), "fre");
    EXPECT_EQ(HAGetMailLang(), "fre");
    EXPECT_NE(node().ReadFile("/etc/quelinfo.conf").find("supportNFS=yes"), std::string::npos);
    // The fallback warning contains the word "maillang", so its absence shows that both values
    // were really read from the file.
    EXPECT_FALSE(node().LogContains("maillang"));
}

TEST_F(TextsTest, MailLangIsCutToItsBuffer) {
    // 40 characters go in and 31 come out, as many as fit in 32 bytes with a terminating NUL. An
    // overlong value is shortened, not replaced by "enu".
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
    // A missing file, a missing key and a key with an empty value end the same way: "enu" and a
    // warning.
    const Case cases[] = {{nullptr}, {"supportNFS=yes\n"}, {"maillang=\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content == nullptr ? "no file" : c.content);
        // Clears away any file already there; otherwise the nullptr row would not test a missing
        // file.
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
    // The first colon separates, so "a:b:c" gives "a" and "b:c". An empty half still counts as a
    // successful split; it is HAGetMultiLangStr that refuses an empty section or key.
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
    // The log is not cleared between the rows, so this one check covers them all.
    EXPECT_FALSE(node().LogContains("[HA-WARN]"));
}

TEST_F(TextsTest, SecKeyWithoutColonFails) {
    // Both outputs start with a value of their own, to show that a failed split writes neither
    // half.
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
    // An empty search string returns the text unchanged. Matches are taken from the left without
    // overlap: in "xyxyx" the match at 0 becomes "Z" and the search goes on at 3, where "yx" is
    // left, giving "Zyx".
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

// One call fills one index wherever it occurs and leaves the other placeholders for later calls.
// The closing brace is part of the match, so index 10 fills "{10}" without touching "{1}".
TEST_F(TextsTest, StringFormatJavascriptLike) {
    EXPECT_EQ(stringFormatJavascriptLike(0, "{0}-{0}-{1}", "x"), "x-x-{1}");
    EXPECT_EQ(stringFormatJavascriptLike(1, "{0}-{1}", "y"), "{0}-y");
    EXPECT_EQ(stringFormatJavascriptLike(10, "{1}{10}{1}", "t"), "{1}t{1}");
    EXPECT_EQ(stringFormatJavascriptLike(2, "none", "z"), "none");
}

// The text is looked up first, then the arguments are filled in one pass each, in index order.
// With the arguments "{1}" and "B", pass 0 yields "Moved {1} to {1}" and pass 1 turns both into
// "B".
TEST_F(TextsTest, MultiLangStringFormatFillsTheTextOfTheLanguage) {
    WriteStandardTexts();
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

// When no text is found, the result is built from section, key and arguments, with ", " after each
// argument, the last one included. Without arguments it ends at the second colon.
TEST_F(TextsTest, MultiLangStringFormatFallsBackToTheReference) {
    WriteStandardTexts();
    EXPECT_EQ(multiLangStringFormat("enu", "event", "missing", {"a", "b"}), "event:missing:a, b, ");
    EXPECT_TRUE(HasLine("ERROR", "util/util",
                        "Failed to get multi-lang HA str, sec = [event], key = [missing]"));
    EXPECT_EQ(multiLangStringFormat("enu", "event", "missing", {}), "event:missing:");
    EXPECT_EQ(multiLangStringFormat("fre", "event", "moved", {"x"}), "event:moved:x, ");
}

// ---- List builders

TEST_F(TextsTest, ServiceNameListWithDoubleCommaGivesTwoItems) {
    WriteStandardTexts();
    NestedString out;
    // The empty piece between the commas is skipped, not turned into an unknown service. Service
    // names are mapped to text references, here "samba" to "ui:service_smb" and "ftpd" to
    // "ui:service_ftp".
    ASSERT_TRUE(GetNestedStrByServiceNameListStr("samba,,ftpd", out));
    EXPECT_EQ(out.type, NestedString::kConcat);
    EXPECT_EQ(out.text, ", ");
    ASSERT_EQ(out.children.size(), 2u);
    EXPECT_EQ(out.children[0].type, NestedString::kSecKey);
    EXPECT_EQ(out.children[0].text, "ui:service_smb");
    EXPECT_TRUE(out.children[0].children.empty());
    EXPECT_EQ(out.children[1].type, NestedString::kSecKey);
    EXPECT_EQ(out.children[1].text, "ui:service_ftp");
    // The tree was built without naming a language; the references become words only at this call.
    EXPECT_EQ(out.getString("enu"), "Windows File Service, FTP");
}

// An unknown name is no error for this builder: it returns true and refers to the text for unknown
// services. No texts are written in this test, since building the tree does not need them.
TEST_F(TextsTest, ServiceNameListNamesUnknownServices) {
    NestedString out;
    ASSERT_TRUE(GetNestedStrByServiceNameListStr("nosuchservice", out));
    ASSERT_EQ(out.children.size(), 1u);
    EXPECT_EQ(out.children[0].type, NestedString::kSecKey);
    EXPECT_EQ(out.children[0].text, "ui:service_unknown");
}

TEST_F(TextsTest, EmptyListsGiveAConcatenationWithoutChildren) {
    const char* lists[] = {"", ",", ",,,"};
    for (const char* list : lists) {
        SCOPED_TRACE(list);
        // The output starts with a text and a child of its own, so a builder that appended instead
        // of replacing would be noticed. The copies for the other two builders are taken before
        // the first one overwrites it.
        NestedString a(std::string("old"));
        a.children.push_back(NestedString(std::string("child")));
        NestedString b = a;
        NestedString c = a;
        EXPECT_TRUE(GetNestedStrByServiceNameListStr(list, a));
        EXPECT_TRUE(GetNestedStrBySecKeyServiceListStr(list, b));
        EXPECT_TRUE(GetNestedStrByIfnameListStr(list, c));
        for (const NestedString* n : {&a, &b, &c}) {
            EXPECT_EQ(n->type, NestedString::kConcat);
            EXPECT_EQ(n->text, ", ");
            EXPECT_TRUE(n->children.empty());
            EXPECT_EQ(n->getString("enu"), "");
        }
    }
}

TEST_F(TextsTest, SecKeyServiceListKeepsBlanksAndStopsAtARejectedItem) {
    WriteStandardTexts();
    NestedString out;
    EXPECT_FALSE(
        GetNestedStrBySecKeyServiceListStr("ui:service_smb, ui:x,bad,ui:service_ftp", out));
    // One bad item gives two warnings: the split reports the format, and the builder reports the
    // item it gave up on.
    EXPECT_TRUE(HasLine("WARN", "util/util", "Failed to get section & key from str [bad]"));
    EXPECT_TRUE(HasLine("WARN", "util/util", "Error: bad string format: [bad]"));
    ASSERT_EQ(out.type, NestedString::kConcat);
    // There is a child for each of the four items although the work stopped at the third, so the
    // number of children does not tell how many were handled.
    ASSERT_EQ(out.children.size(), 4u);
    EXPECT_EQ(out.children[0].type, NestedString::kSecKey);
    EXPECT_EQ(out.children[0].text, "ui:service_smb");
    // The blank stays part of the item and so of its section.
    EXPECT_EQ(out.children[1].type, NestedString::kSecKey);
    // The reference is stored as it came, without checking that such a text exists.
    EXPECT_EQ(out.children[1].text, " ui:x");
    // The rejected item names the unknown service.
    EXPECT_EQ(out.children[2].type, NestedString::kSecKey);
    EXPECT_EQ(out.children[2].text, "ui:service_unknown");
    // Items after a rejected one stay empty literals.
    EXPECT_EQ(out.children[3].type, NestedString::kLiteral);
    EXPECT_EQ(out.children[3].text, "");
    EXPECT_TRUE(out.children[3].children.empty());
}

// Ports count from 0 in interface names and from 1 in the texts, so "eth0" is LAN 1 and
// "ovs_bond1" is Bond 2. The "ovs_" prefix and the ".100" suffix do not show in the rendered name.
TEST_F(TextsTest, IfnameListRendersPortNames) {
    WriteStandardTexts();
    NestedString out;
    ASSERT_TRUE(GetNestedStrByIfnameListStr("eth0,ovs_bond1,eth2.100", out));
    ASSERT_EQ(out.children.size(), 3u);
    EXPECT_EQ(out.getString("enu"), "LAN 1, Bond 2, LAN 3");
    // The same tree serves a second language without being built again.
    EXPECT_EQ(out.getString("ger"), "LAN-Anschluss 1, Bündelung 2, LAN-Anschluss 3");
}

TEST_F(TextsTest, IfnameListStopsAtARejectedItem) {
    WriteStandardTexts();
    NestedString out;
    EXPECT_FALSE(GetNestedStrByIfnameListStr("eth0,lo,bond1", out));
    EXPECT_TRUE(HasLine("WARN", "util/network", "Failed to get ifname from: lo"));
    EXPECT_TRUE(HasLine("WARN", "util/util", "Failed to get NestedString of ifname [lo]"));
    ASSERT_EQ(out.children.size(), 3u);
    // A port name is a concatenation of its own, nested inside the list's concatenation.
    EXPECT_EQ(out.children[0].type, NestedString::kConcat);
    // The rejected item keeps its name as literal text; the one after it stays empty.
    EXPECT_EQ(out.children[1].type, NestedString::kLiteral);
    EXPECT_EQ(out.children[1].text, "lo");
    EXPECT_EQ(out.children[2].type, NestedString::kLiteral);
    EXPECT_EQ(out.children[2].text, "");
    // The empty last child still gets its separator, hence the trailing ", ".
    EXPECT_EQ(out.getString("enu"), "LAN 1, lo, ");
}

}  // namespace
