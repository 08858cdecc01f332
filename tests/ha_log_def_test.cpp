// Event parameters: notification keys, parameters rendered for the log and for notifications,
// and the text trees of the four kinds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <quelha/ha_log_def.h>
#include <quelha/util_text.h>

#include "node_root.h"
#include "records_support.h"
#include "texts_support.h"

using QUEL::HA::Lib::LogEvent::EventArg;
using QUEL::HA::Lib::LogEvent::EventArgKeyType;
using QUEL::HA::Lib::LogEvent::NestedString;
using quelha_test::kPackageTexts;
using quelha_test::SetMailLang;
using quelha_test::WriteTexts;

namespace {

// Fixture whose node holds different "enu" and "ger" texts, with "ger" as the mail language. The
// rendered text therefore tells a test which language was used: the log side of an EventArg reads
// "enu", the notification side reads the mail language.
class EventArgTest : public quelha_test::NodeRootTest {
  protected:
    void SetUp() override {
        NodeRootTest::SetUp();
        // "service_nfs" is given here but not in the "ger" texts below. The tests of missing
        // localized texts depend on that gap, so adding it to "ger" would break them.
        WriteTexts(node(), kPackageTexts, "enu",
                   {{"ui", {{"service_smb", "Windows File Service"}, {"service_nfs", "NFS"}}},
                    {"event", {{"reason", "Service {0} failed on {1}"}}}});
        WriteTexts(node(), kPackageTexts, "ger",
                   {{"ui", {{"service_smb", "Windows-Dateidienst"}}},
                    {"event", {{"reason", "Dienst {0} auf {1} ausgefallen"}}}});
        SetMailLang(node(), "ger");
    }

    // One log line of the level and unit whose message (after "unit:line: ") is exactly text.
    bool HasLine(const std::string& level, const std::string& unit, const std::string& text) {
        // One or more matches are enough, so a true result does not show that the message was
        // logged only once.
        return quelha_test::CountLogMessages(node(), level, unit, text) > 0;
    }

    static NestedString Literal(const std::string& text) { return NestedString(text); }

    // Sets the fields directly instead of using a constructor, so a test can build a node with a
    // type outside the four kinds or a reference without a colon.
    static NestedString Tree(int type, const std::string& text,
                             const std::vector<NestedString>& children) {
        NestedString n;
        n.type = type;
        n.text = text;
        n.children = children;
        return n;
    }
};

// ---- EventArgKeyType

TEST_F(EventArgTest, KeyTypeConstantsHaveTheirNames) {
    struct Case {
        const EventArgKeyType* key;
        const char* name;
    };
    const Case cases[] = {
        {&EventArgKeyType::None, "None"},
        {&EventArgKeyType::SubjectReason, "HA_SUBJECT_REASON"},
        {&EventArgKeyType::ContentReason, "HA_CONTENT_REASON"},
        {&EventArgKeyType::RemoteHostname, "HA_REMOTE_HOSTNAME"},
        {&EventArgKeyType::RemovedHostname, "HA_REMOVED_HOSTNAME"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.key->name(), c.name);
    }
    EventArgKeyType copy(EventArgKeyType::SubjectReason);
    EXPECT_TRUE(copy == EventArgKeyType::SubjectReason);
    EXPECT_FALSE(copy == EventArgKeyType::ContentReason);
    copy = EventArgKeyType::RemovedHostname;
    EXPECT_EQ(copy.name(), "HA_REMOVED_HOSTNAME");
    // A key can be made from a free string as well; it does not have to be one of the constants
    // above.
    EXPECT_EQ(EventArgKeyType("HA_X").name(), "HA_X");
}

// ---- EventArg

TEST_F(EventArgTest, FromCStringHoldsTheTextOnBothSides) {
    // A C string fills both sides with type 0, the literal type, so the getters return it without
    // looking anything up.
    EventArg arg("volume 1", EventArgKeyType::RemovedHostname);
    EXPECT_EQ(arg.logText, "volume 1");
    EXPECT_EQ(arg.logType, 0);
    EXPECT_EQ(arg.notifyText, "volume 1");
    EXPECT_EQ(arg.notifyType, 0);
    EXPECT_EQ(arg.key.name(), "HA_REMOVED_HOSTNAME");
    EXPECT_EQ(arg.getLogParamStr(), "volume 1");
    EXPECT_EQ(arg.getNotifyParamStr(), "volume 1");
    // A literal that looks like a reference stays literal.
    EventArg ref("ui:service_smb", EventArgKeyType::None);
    EXPECT_EQ(ref.getNotifyParamStr(), "ui:service_smb");
}

TEST_F(EventArgTest, FromNestedStringRendersEnglishForTheLogAndMailLanguageForNotifications) {
    // The constructor renders the tree twice, once per side, and stores plain texts of type 0. The
    // reference "ui:service_smb" is gone afterwards.
    EventArg arg(NestedString("ui", "service_smb"), EventArgKeyType::SubjectReason);
    EXPECT_EQ(arg.logText, "Windows File Service");
    EXPECT_EQ(arg.logType, 0);
    EXPECT_EQ(arg.notifyText, "Windows-Dateidienst");
    EXPECT_EQ(arg.notifyType, 0);
    EXPECT_TRUE(arg.key == EventArgKeyType::SubjectReason);
    // Rendered once: later changes of the texts do not reach the parameter.
    WriteTexts(node(), kPackageTexts, "ger", {{"ui", {{"service_smb", "geändert"}}}});
    EXPECT_EQ(arg.getNotifyParamStr(), "Windows-Dateidienst");
}

TEST_F(EventArgTest, FromNestedStringWithoutMailLanguageUsesEnu) {
    // This takes the mail language away. The "ger" texts are still there, but the notification
    // side now falls back to "enu".
    node().Remove("/etc/quelinfo.conf");
    EventArg arg(NestedString("ui", "service_smb"), EventArgKeyType::None);
    EXPECT_EQ(arg.logText, "Windows File Service");
    EXPECT_EQ(arg.notifyText, "Windows File Service");
}

TEST_F(EventArgTest, ReferenceTypeIsLookedUpPerSide) {
    // The constructors tested above leave both types at 0, so a parameter of type 1 is made by
    // setting the fields by hand. Its text is then "section:key", and the getter resolves it: true
    // or the log getter in "enu", false or the notify getter in the mail language.
    EventArg arg("", EventArgKeyType::None);
    arg.logText = "ui:service_smb";
    arg.logType = 1;
    arg.notifyText = "ui:service_smb";
    arg.notifyType = 1;
    EXPECT_EQ(arg.getParamStr(true), "Windows File Service");
    EXPECT_EQ(arg.getParamStr(false), "Windows-Dateidienst");
    EXPECT_EQ(arg.getLogParamStr(), "Windows File Service");
    EXPECT_EQ(arg.getNotifyParamStr(), "Windows-Dateidienst");
}

TEST_F(EventArgTest, MissingLocalizedNotifyTextGivesItsReference) {
    EventArg arg("log side", EventArgKeyType::None);
    arg.notifyText = "ui:service_nfs";  // in "enu" only
    arg.notifyType = 1;
    // There is no second try in "enu" when the mail language lacks the key. The getter logs a
    // warning and returns the reference itself.
    EXPECT_EQ(arg.getNotifyParamStr(), "ui:service_nfs");
    EXPECT_TRUE(HasLine("WARN", "ha_log_def",
                        "Failed to get multi-lang string, lang = [ger], sec = [ui], key = "
                        "[service_nfs]"));
    EXPECT_EQ(arg.getLogParamStr(), "log side");
    // The same reference on the log side is found in "enu".
    arg.logText = "ui:service_nfs";
    arg.logType = 1;
    EXPECT_EQ(arg.getLogParamStr(), "NFS");
}

TEST_F(EventArgTest, ReferenceWithoutColonRendersEmpty) {
    EventArg arg("", EventArgKeyType::None);
    arg.logText = "nocolon";
    arg.logType = 1;
    // Without a colon there is no section and key to look up, and the result is empty. A
    // well-formed reference with a missing key gives its own text instead.
    EXPECT_EQ(arg.getLogParamStr(), "");
    EXPECT_TRUE(HasLine("WARN", "ha_log_def", "Error: failed to get section and key from nocolon"));
}

TEST_F(EventArgTest, OtherTypesRenderEmptyWithoutMessage) {
    // EventArg knows only types 0 and 1. The numbering is separate from the kinds of NestedString,
    // where 2 is a valid reference.
    for (int type : {2, -1, 7}) {
        SCOPED_TRACE(type);
        // Clearing in each round makes the check for an empty log below apply to this type alone.
        node().ClearLog();
        EventArg arg("text", EventArgKeyType::None);
        arg.logType = type;
        arg.notifyType = type;
        EXPECT_EQ(arg.getLogParamStr(), "");
        EXPECT_EQ(arg.getNotifyParamStr(), "");
        EXPECT_TRUE(node().LogLines().empty());
    }
}

TEST_F(EventArgTest, CopiesAreIndependent) {
    EventArg a("one", EventArgKeyType::ContentReason);
    EventArg b(a);
    b.logText = "two";
    EXPECT_EQ(a.logText, "one");
    EXPECT_EQ(b.key.name(), "HA_CONTENT_REASON");
    EventArg c("three", EventArgKeyType::None);
    c = a;
    EXPECT_EQ(c.logText, "one");
    EXPECT_EQ(c.notifyText, "one");
    EXPECT_TRUE(c.key == EventArgKeyType::ContentReason);
}

// ---- NestedString

TEST_F(EventArgTest, Constructors) {
    // The kinds are the values of the type field that a tree is built with.
    EXPECT_EQ(NestedString::kLiteral, 0);
    EXPECT_EQ(NestedString::kFormat, 1);
    EXPECT_EQ(NestedString::kSecKey, 2);
    EXPECT_EQ(NestedString::kConcat, 3);
    NestedString empty;
    EXPECT_EQ(empty.type, NestedString::kLiteral);
    EXPECT_EQ(empty.text, "");
    EXPECT_TRUE(empty.children.empty());
    NestedString literal(std::string("abc"));
    EXPECT_EQ(literal.type, NestedString::kLiteral);
    EXPECT_EQ(literal.text, "abc");
    EXPECT_TRUE(literal.children.empty());
    // The two-argument constructor joins section and key with a colon, the form that is split
    // again when the reference is rendered.
    NestedString ref("ui", "service_smb");
    EXPECT_EQ(ref.type, NestedString::kSecKey);
    EXPECT_EQ(ref.text, "ui:service_smb");
    EXPECT_TRUE(ref.children.empty());
}

TEST_F(EventArgTest, CopyCopiesTheWholeTree) {
    NestedString tree = Tree(NestedString::kConcat, "+",
                             {Tree(NestedString::kFormat, "{0}", {Literal("deep")}), Literal("b")});
    NestedString copy(tree);
    // The change is made two levels down, because a copy that shared its inner children would pass
    // a check of the top level only.
    copy.children[0].children[0].text = "changed";
    EXPECT_EQ(tree.children[0].children[0].text, "deep");
    NestedString assigned;
    assigned = tree;
    assigned.children[1].text = "c";
    EXPECT_EQ(tree.getString("enu"), "deep+b");
    EXPECT_EQ(assigned.getString("enu"), "deep+c");
    EXPECT_EQ(copy.getString("enu"), "changed+b");
}

TEST_F(EventArgTest, LiteralRendersItsText) {
    NestedString literal(std::string("{0} ui:service_smb"));
    // A literal ignores its children, and neither the placeholder nor the reference inside its
    // text is interpreted.
    literal.children.push_back(Literal("ignored"));
    EXPECT_EQ(literal.getString("enu"), "{0} ui:service_smb");
}

TEST_F(EventArgTest, FormatFillsPlaceholdersInOrder) {
    struct Case {
        const char* format;
        std::vector<const char*> children;
        const char* result;
    };
    // Children are filled in by index, each one over the whole text built so far. "{0}+{1}" with
    // "{1}" and "z" becomes "{1}+{1}" and then "z+z". "{1}+{0}" with "a" and "{0}" becomes "{1}+a"
    // and then "{0}+a", as index 0 is already done. A placeholder without a child stays as it is,
    // and a child without a placeholder is dropped.
    const Case cases[] = {
        {"{1}-{0}", {"a", "b"}, "b-a"},
        {"{1}-{0}", {"x"}, "{1}-x"},
        {"{0}{0}", {"r"}, "rr"},
        {"{0}+{1}", {"{1}", "z"}, "z+z"},    // a later placeholder inside an argument
        {"{1}+{0}", {"a", "{0}"}, "{0}+a"},  // an earlier one is not filled again
        {"no placeholders", {"a"}, "no placeholders"},
        {"{0}", {}, "{0}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        std::vector<NestedString> children;
        for (const char* child : c.children) {
            children.push_back(Literal(child));
        }
        EXPECT_EQ(Tree(NestedString::kFormat, c.format, children).getString("enu"), c.result);
    }
}

TEST_F(EventArgTest, FormatRendersChildrenInTheLanguage) {
    NestedString tree = Tree(NestedString::kFormat, "[{0}]", {NestedString("ui", "service_smb")});
    EXPECT_EQ(tree.getString("enu"), "[Windows File Service]");
    EXPECT_EQ(tree.getString("ger"), "[Windows-Dateidienst]");
    // Without an argument the mail language is used, here "ger".
    EXPECT_EQ(tree.getString(), "[Windows-Dateidienst]");
}

TEST_F(EventArgTest, ReferenceFillsTheLocalizedText) {
    NestedString tree("event", "reason");
    // The text found for a reference is itself a format. The children are rendered in the same
    // language first and then fill {0} and {1} of "Service {0} failed on {1}".
    tree.children = {NestedString("ui", "service_smb"), Literal("alpha")};
    EXPECT_EQ(tree.getString("enu"), "Service Windows File Service failed on alpha");
    EXPECT_EQ(tree.getString("ger"), "Dienst Windows-Dateidienst auf alpha ausgefallen");
    EXPECT_EQ(tree.getString(), "Dienst Windows-Dateidienst auf alpha ausgefallen");
}

TEST_F(EventArgTest, MissingReferenceGivesTheFallbackText) {
    NestedString tree("event", "missing");
    tree.children = {Literal("a"), Literal("b")};
    // The fallback is the reference, a colon, and then each child followed by ", ", the last one
    // too. Without children the colon remains, unlike the bare reference that an EventArg of type
    // 1 returns.
    EXPECT_EQ(tree.getString("enu"), "event:missing:a, b, ");
    EXPECT_EQ(NestedString("ui", "service_nfs").getString("ger"), "ui:service_nfs:");
}

TEST_F(EventArgTest, ReferenceWithoutColonGivesEmpty) {
    NestedString tree = Tree(NestedString::kSecKey, "nocolon", {Literal("a")});
    EXPECT_EQ(tree.getString("enu"), "");
    EXPECT_TRUE(HasLine("WARN", "ha_log_def", "Error: failed to get section and key from nocolon"));
}

TEST_F(EventArgTest, ConcatenationSeparatorNeverLeads) {
    struct Case {
        std::vector<const char*> children;
        const char* result;
    };
    // The separator goes in only when the result so far is not empty. For "", "a", "", "b" the
    // result grows from "" to "a", "a, " and "a, , b": leading empty parts vanish, later ones
    // leave their separator behind.
    const Case cases[] = {
        {{"", "a", "", "b"}, "a, , b"}, {{}, ""}, {{"", ""}, ""}, {{"a"}, "a"}, {{"a", ""}, "a, "},
        {{"a", "b", "c"}, "a, b, c"},
    };
    for (const Case& c : cases) {
        std::vector<NestedString> children;
        std::string trace;
        for (const char* child : c.children) {
            children.push_back(Literal(child));
            trace += std::string("[") + child + "]";
        }
        // The cases have no names, so a failure is labelled with the children in brackets, such as
        // "[][a][][b]".
        SCOPED_TRACE(trace);
        EXPECT_EQ(Tree(NestedString::kConcat, ", ", children).getString("enu"), c.result);
    }
}

TEST_F(EventArgTest, UnknownTypeRendersEmptyWithWarning) {
    NestedString tree = Tree(7, "text", {Literal("a")});
    EXPECT_EQ(tree.getString("enu"), "");
    EXPECT_TRUE(HasLine("WARN", "ha_log_def", "Error: recognize type of NestedString"));
    // Inside a concatenation the unknown child is an empty part.
    NestedString outer = Tree(NestedString::kConcat, "/", {Literal("x"), tree, Literal("y")});
    // The warning does not stop the outer tree: "x" is followed by "/" and nothing, then by "/"
    // and "y".
    EXPECT_EQ(outer.getString("enu"), "x//y");
}

TEST_F(EventArgTest, NestedTreesRenderInOneLanguage) {
    // The reference sits two levels below the root, so this shows that the language is handed down
    // through the format and the concatenation. The literal "NFS" is the same in both results.
    NestedString list =
        Tree(NestedString::kConcat, ", ", {NestedString("ui", "service_smb"), Literal("NFS")});
    NestedString tree = Tree(NestedString::kFormat, "Failed: {0}", {list});
    EventArg arg(tree, EventArgKeyType::ContentReason);
    EXPECT_EQ(arg.logText, "Failed: Windows File Service, NFS");
    EXPECT_EQ(arg.notifyText, "Failed: Windows-Dateidienst, NFS");
    EXPECT_EQ(arg.key.name(), "HA_CONTENT_REASON");
}

}  // namespace
