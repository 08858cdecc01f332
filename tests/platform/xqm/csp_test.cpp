// Content-security-policy rules of the platform stand-in: saved and opened again, refused unless
// each stays one source, named by files of their own, and removed.
#include <gtest/gtest.h>

#include <string>

#include <json/json.h>

#include <quelplatform/qlibc.h>
#include <quelplatform/xqm.h>

#include "node_root.h"
#include "records_support.h"

using quelha_test::ExpectJson;
using quelha_test::NodeRootTest;

namespace {

// Exercises CspRule against the files of a node root that belongs to the test. Members are set
// through operator[], save() writes the document to /.platform/csp under the rule's name, and a
// new object with that name reads it back. Checks therefore open fresh objects or look at the
// file, so they see what was stored and not what an object still holds in memory. The refusal
// tables expect save() to return false and leave no file.
class CspRuleTest : public NodeRootTest {};

TEST_F(CspRuleTest, ASavedRuleIsOpenedAgain) {
    EXPECT_FALSE(QUEL::XQM::CspRule::exists("pkg"));
    QUEL::XQM::CspRule rule("pkg");
    EXPECT_EQ("pkg", rule.name());
    EXPECT_EQ(Json::Value(Json::objectValue), rule.document());

    Json::Value sources(Json::arrayValue);
    sources.append("https://peer:5001");
    // Indexing a fresh rule creates the nested members on the way, so "rule" need not be set to an
    // object first.
    rule[QUEL::XQM::RULE][QUEL::XQM::FRAME_SRC] = sources;
    rule["comment"] = "the peer's pages";
    ASSERT_TRUE(rule.save());

    EXPECT_TRUE(QUEL::XQM::CspRule::exists("pkg"));
    QUEL::XQM::CspRule again("pkg");
    EXPECT_EQ(ExpectJson(R"({"comment": "the peer's pages",
                            "rule": {"frame-src": ["https://peer:5001"]}})"),
              again.document());
    // The file holds the bare document with nothing wrapped around it.
    EXPECT_EQ(again.document(), ExpectJson(node().ReadFile("/.platform/csp/pkg.json")));
}

// Two kinds of bad file are tried: valid JSON that is an array, and text that does not parse. Both
// must open as an empty object, not as null.
TEST_F(CspRuleTest, AnUnreadableRuleOpensEmpty) {
    node().WriteFile("/.platform/csp/pkg.json", "[\"not an object\"]");
    EXPECT_EQ(Json::Value(Json::objectValue), QUEL::XQM::CspRule("pkg").document());
    node().WriteFile("/.platform/csp/pkg.json", "{broken");
    EXPECT_EQ(Json::Value(Json::objectValue), QUEL::XQM::CspRule("pkg").document());
}

TEST_F(CspRuleTest, OnlyRulesThatStayOneSourceEachAreSaved) {
    struct Case {
        const char* document;
        bool saved;
    };
    // A source is refused when it holds a character that would end it or start another, such as a
    // space, semicolon, comma, newline or double quote. Single quotes must enclose a whole
    // non-empty word, so 'self' passes but 'self'x and '' do not. Directive names with capitals or
    // spaces are refused, and so are empty ones.
    const Case cases[] = {
        {R"({})", true},
        {R"({"rule": {}})", true},
        {R"({"rule": {"frame-src": []}})", true},
        {R"({"rule": {"frame-src": ["'self'", "http://[fd00::1]:5000", "'nonce-ab+/='"]}})", true},
        {R"({"rule": {"frame-src": ["'self'x"]}})", false},
        {R"({"rule": {"frame-src": ["'self' 'none'"]}})", false},
        {R"({"rule": {"frame-src": ["''"]}})", false},
        {R"({"rule": {"frame-src": ["http://a:5000", "https://b:5001"], "img-src": ["data:"]}})",
         true},
        {R"({"rule": []})", false},
        {R"({"rule": "frame-src *"})", false},
        {R"({"rule": {"frame-src": "http://a:5000"}})", false},
        {R"({"rule": {"Frame-Src": ["http://a:5000"]}})", false},
        {R"({"rule": {"frame src": ["http://a:5000"]}})", false},
        {R"({"rule": {"": ["http://a:5000"]}})", false},
        {R"({"rule": {"frame-src": [""]}})", false},
        {R"({"rule": {"frame-src": [5000]}})", false},
        {R"({"rule": {"frame-src": ["http://a:5000; script-src *"]}})", false},
        {R"({"rule": {"frame-src": ["http://a:5000,http://b"]}})", false},
        {R"({"rule": {"frame-src": ["http://a:5000\n"]}})", false},
        {R"({"rule": {"frame-src": ["http://a\"b"]}})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        // Without this, the file of an earlier accepted case would make exists() true for a later
        // refused one.
        node().Remove("/.platform/csp/pkg.json");
        QUEL::XQM::CspRule rule("pkg");
        Json::Value document = ExpectJson(c.document);
        for (const std::string& member : document.getMemberNames()) {
            rule[member] = document[member];
        }
        EXPECT_EQ(c.saved, rule.save());
        EXPECT_EQ(c.saved, QUEL::XQM::CspRule::exists("pkg"));
    }
}

TEST_F(CspRuleTest, RuleNamesAreFileNamesOfTheirOwn) {
    const char* const names[] = {"", ".", "..", ".hidden", "a/b", "../pkg", "a b", "a\\b"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        QUEL::XQM::CspRule rule(name);
        EXPECT_FALSE(rule.save());
        EXPECT_FALSE(rule.remove());
        EXPECT_FALSE(QUEL::XQM::CspRule::exists(name));
    }
    // The longest name accepted is 64 characters; 65 is one too many.
    EXPECT_FALSE(QUEL::XQM::CspRule(std::string(65, 'a')).save());
    EXPECT_TRUE(QUEL::XQM::CspRule(std::string(64, 'a')).save());
    EXPECT_TRUE(QUEL::XQM::CspRule("pkg_1.v-2").save());
    EXPECT_TRUE(node().Exists("/.platform/csp/pkg_1.v-2.json"));
    // The name "../pkg" from the table would have landed here, one folder above the rules.
    EXPECT_FALSE(node().Exists("/.platform/pkg.json"));
}

TEST_F(CspRuleTest, RemoveDeletesTheSavedRuleOnly) {
    ASSERT_TRUE(QUEL::XQM::CspRule("pkg").save());
    ASSERT_TRUE(QUEL::XQM::CspRule("other").save());

    EXPECT_TRUE(QUEL::XQM::CspRule("pkg").remove());
    EXPECT_FALSE(QUEL::XQM::CspRule::exists("pkg"));
    EXPECT_TRUE(QUEL::XQM::CspRule::exists("other"));
    // Removing a rule that is not saved leaves nothing behind either.
    EXPECT_TRUE(QUEL::XQM::CspRule("pkg").remove());

    // A folder in the rule's place cannot be removed.
    node().MakeDir("/.platform/csp/pkg.json/x");
    // The folder has a child, so it cannot be deleted as a plain file would be. The error is read
    // straight after the call that sets it.
    EXPECT_FALSE(QUEL::XQM::CspRule("pkg").remove());
    EXPECT_EQ(QLIBC_ERR_FILE, QLIBCErrGet());
}

}  // namespace
