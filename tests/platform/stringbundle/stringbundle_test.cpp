// The platform's string bundle: the sections it searches, the web interface's language and the
// English fallback.
#include <gtest/gtest.h>

#include <string>

#include <quelplatform/stringbundle.h>

#include "node_root.h"
#include "texts_support.h"

namespace {

using quelha_test::kSystemTexts;
using quelha_test::NodeRootTest;

class StringBundleTest : public NodeRootTest {
  protected:
    void SetUp() override {
        NodeRootTest::SetUp();
        quelha_test::WriteTexts(node(), kSystemTexts, "enu",
                                {{"common", {{"both", "common text"}, {"c", "C"}}},
                                 {"log", {{"both", "log text"}, {"l", "L"}}},
                                 {"tree", {{"t", "T"}}},
                                 {"other", {{"o", "O"}}}});
        quelha_test::WriteTexts(node(), kSystemTexts, "ger",
                                {{"log", {{"l", "L auf Deutsch"}}}, {"tree", {{"both", "Baum"}}}});
    }
};

TEST_F(StringBundleTest, SectionsAreSearchedInOrder) {
    StringBundle bundle("common", "log", "tree", nullptr, nullptr, nullptr);
    EXPECT_EQ(bundle.Language(), "enu");
    EXPECT_EQ(bundle.Text("both", ""), "common text");
    EXPECT_EQ(bundle.Text("c", ""), "C");
    EXPECT_EQ(bundle.Text("l", ""), "L");
    EXPECT_EQ(bundle.Text("t", ""), "T");
    // A section outside the bundle is not searched.
    EXPECT_EQ(bundle.Text("o", "fallback"), "fallback");
    EXPECT_EQ(bundle.Text("missing", ""), "");
    EXPECT_EQ(bundle.Text("missing"), "");

    StringBundle reversed("tree", "log", "common");
    EXPECT_EQ(reversed.Text("both", ""), "log text");
    // The first null ends the list of sections.
    StringBundle cut("tree", nullptr, "common");
    EXPECT_EQ(cut.Text("c", "none"), "none");
}

TEST_F(StringBundleTest, TheWebLanguageComesFirstThenEnglish) {
    node().WriteFile("/etc/quelinfo.conf", "language=ger\n");
    StringBundle bundle("common", "log", "tree", nullptr, nullptr, nullptr);
    EXPECT_EQ(bundle.Language(), "ger");
    EXPECT_EQ(bundle.Text("l", ""), "L auf Deutsch");
    // German has "both" only in "tree", which still comes before English "common".
    EXPECT_EQ(bundle.Text("both", ""), "Baum");
    EXPECT_EQ(bundle.Text("c", ""), "C");
    EXPECT_EQ(bundle.Text("missing", "d"), "d");
}

TEST_F(StringBundleTest, ABadOrMissingLanguageIsEnglish) {
    for (const char* conf : {"", "language=\n", "language=../ger\n", "language=g er\n",
                             "language=averyveryveryveryveryverylonglanguage\n"}) {
        SCOPED_TRACE(conf);
        node().WriteFile("/etc/quelinfo.conf", conf);
        StringBundle bundle("log");
        EXPECT_EQ(bundle.Language(), "enu");
        EXPECT_EQ(bundle.Text("l", ""), "L");
    }
    node().Remove("/etc/quelinfo.conf");
    EXPECT_EQ(StringBundle("log").Language(), "enu");
    // A language without a text folder falls back to English texts.
    node().WriteFile("/etc/quelinfo.conf", "language=fre\n");
    StringBundle french("log");
    EXPECT_EQ(french.Language(), "fre");
    EXPECT_EQ(french.Text("l", ""), "L");
}

}  // namespace
