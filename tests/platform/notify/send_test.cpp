// The notification service of the platform stand-in: the record of a sent notification, the mail
// texts that must know its tag, the mail language, failures, and the extended send with its block
// flag.
#include <ostream>
#include <string>
#include <vector>

#include <json/json.h>

#include <quelplatform/notify.h>
#include <quelplatform/qlibc.h>

#include "node_root.h"
#include "records_support.h"
#include "texts_support.h"

using quelha_test::NodeRootTest;

namespace {

// Sends notifications with a table of parameters and reads them back from the log in the node
// root. A send looks for its tag, in brackets on a line of its own, in the mail texts of the
// configured language, and then appends one JSON line to the log. It answers -1 for bad arguments
// or a bad language name, -2 when the tag or its texts cannot be found or read, and -3 when the
// record cannot be written. Both fixtures keep one table per test, and the extended send adds a
// block number to the record.
const char kNotifications[] = "/.platform/notifications.log";

class NotifyServiceTest : public quelha_test::NodeRootTest {
  protected:
    void SetUp() override {
        NodeRootTest::SetUp();
        hash_ = QLIBCSzHashAlloc(1024);
        ASSERT_NE(hash_, nullptr);
    }
    void TearDown() override {
        QLIBCSzHashFree(hash_);
        NodeRootTest::TearDown();
    }
    // An ASSERT returns from this helper alone: after a failed set the test is marked as failed
    // but runs on.
    void Set(const char* key, const char* value) {
        ASSERT_EQ(QLIBCSzHashSetValue(hash_, key, value), 0);
    }
    // Returns one value per log line in the order of sending. A missing log means that nothing was
    // sent, so tests can count successful sends by the size.
    std::vector<Json::Value> Sent() {
        std::vector<Json::Value> sent;
        if (!node().Exists("/.platform/notifications.log")) {
            return sent;
        }
        for (const std::string& line : Lines(node().ReadFile("/.platform/notifications.log"))) {
            Json::CharReaderBuilder builder;
            std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
            Json::Value value;
            std::string errors;
            // ASSERT works only in functions returning void, hence EXPECT. A line that does not
            // parse still adds a value, so the count stays that of the lines.
            EXPECT_TRUE(reader->parse(line.data(), line.data() + line.size(), &value, &errors))
                << line;
            sent.push_back(value);
        }
        return sent;
    }
    // Splits at line feeds and drops them: "a\nb\n" gives "a" and "b", with start ending at 4, the
    // size of the text.
    static std::vector<std::string> Lines(const std::string& text) {
        std::vector<std::string> lines;
        std::string::size_type start = 0, nl;
        while ((nl = text.find('\n', start)) != std::string::npos) {
            lines.push_back(text.substr(start, nl - start));
            start = nl + 1;
        }
        // Text after the last feed is an unfinished record: "a\nb" stops with start at 2 while the
        // size is 3.
        EXPECT_EQ(start, text.size()) << "the log ends with a line feed";
        return lines;
    }

    QLIBC_SZHASH* hash_ = nullptr;
};

TEST_F(NotifyServiceTest, KnownTagIsRecordedWithItsParameters) {
    node().WriteFile("/var/cache/texts/enu/mails", "[Other]\nkey=1\n[HA_Test]\n");
    Set("%None%", "pair");
    Set("DESKTOP_NOTIFY_TITLE", "app:app_name");
    ASSERT_EQ(QUELSysNotifySendNotifiction("HA_Test", hash_), 0);
    // Comparing the raw text pins the format that parsing would hide: no blanks, params before
    // tag, one closing line feed.
    EXPECT_EQ(node().ReadFile("/.platform/notifications.log"),
              "{\"params\":{\"%None%\":\"pair\",\"DESKTOP_NOTIFY_TITLE\":\"app:app_name\"},"
              "\"tag\":\"HA_Test\"}\n");
    ASSERT_EQ(QUELSysNotifySendNotifiction("Other", hash_), 0);
    std::vector<Json::Value> sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    // The second send is appended, and the first record stays in front of it.
    EXPECT_EQ(sent[1]["tag"].asString(), "Other");
}

TEST_F(NotifyServiceTest, TextsSurviveTheRecord) {
    node().WriteFile("/var/cache/texts/enu/mails", "[HA_Test]\n");
    // The line feed must be escaped in the record; written raw, it would split the record into two
    // lines, neither of them valid JSON.
    Set("%HA_CONTENT_REASON%", "a \"quoted\"\nline\tand \\ back");
    ASSERT_EQ(QUELSysNotifySendNotifiction("HA_Test", hash_), 0);
    std::vector<Json::Value> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["params"]["%HA_CONTENT_REASON%"].asString(),
              "a \"quoted\"\nline\tand \\ back");
    EXPECT_EQ(sent[0]["params"].size(), 1u);
}

TEST_F(NotifyServiceTest, EmptyTableIsSent) {
    // These texts have no closing line feed, and the tag still counts as a whole line.
    node().WriteFile("/var/cache/texts/enu/mails", "[HA_Test]");
    ASSERT_EQ(QUELSysNotifySendNotifiction("HA_Test", hash_), 0);
    EXPECT_EQ(node().ReadFile("/.platform/notifications.log"),
              "{\"params\":{},\"tag\":\"HA_Test\"}\n");
}

struct MailsCase {
    const char* name;
    const char* mails;  // nullptr: no mails file
    int result;
};

// GoogleTest finds this overload through the namespace of MailsCase and shows the name in its
// messages; without it the struct would be printed as raw bytes.
void PrintTo(const MailsCase& c, std::ostream* os) {
    *os << c.name;
}

class NotifyMailsTest : public NotifyServiceTest,
                        public ::testing::WithParamInterface<MailsCase> {};

TEST_P(NotifyMailsTest, TagMustBeAWholeLine) {
    if (GetParam().mails != nullptr) {
        node().WriteFile("/var/cache/texts/enu/mails", GetParam().mails);
    }
    Set("k", "v");
    EXPECT_EQ(QUELSysNotifySendNotifiction("HA_Test", hash_), GetParam().result);
    // A refused send must leave no record, not merely return an error.
    EXPECT_EQ(Sent().size(), GetParam().result == 0 ? 1u : 0u);
}

// The line is compared byte for byte: "[HA_Test]\r\n" leaves a carriage return behind the bracket,
// which is enough to miss. Only the feed of the last line is optional.
INSTANTIATE_TEST_SUITE_P(Cases, NotifyMailsTest,
                         ::testing::Values(MailsCase{"Exact", "[HA_Test]\n", 0},
                                           MailsCase{"LastLineWithoutFeed", "[A]\n[HA_Test]", 0},
                                           MailsCase{"CarriageReturn", "[HA_Test]\r\n", -2},
                                           MailsCase{"TrailingBlank", "[HA_Test] \n", -2},
                                           MailsCase{"Prefixed", "x[HA_Test]\n", -2},
                                           MailsCase{"Unframed", "HA_Test\n", -2},
                                           MailsCase{"OtherCase", "[ha_test]\n", -2},
                                           MailsCase{"Empty", "", -2},
                                           MailsCase{"Missing", nullptr, -2}),
                         [](const ::testing::TestParamInfo<MailsCase>& p) {
                             // The name becomes part of the test's name, so it must be unique and
                             // free of blanks and punctuation.
                             return std::string(p.param.name);
                         });

TEST_F(NotifyServiceTest, MailLanguageChoosesTheTexts) {
    node().WriteFile("/var/cache/texts/enu/mails", "[HA_Test]\n");
    node().WriteFile("/etc/quelinfo.conf", "language=enu\nmaillang=ger\n");
    // The tag is in the enu texts, but maillang goes before language, and there is no falling back
    // from ger to enu.
    EXPECT_EQ(QUELSysNotifySendNotifiction("HA_Test", hash_), -2);
    node().WriteFile("/var/cache/texts/ger/mails", "[HA_Test]\n");
    EXPECT_EQ(QUELSysNotifySendNotifiction("HA_Test", hash_), 0);
    // An empty setting is the default language.
    node().WriteFile("/etc/quelinfo.conf", "maillang=\n");
    // With the ger texts gone, the next send can succeed only through the enu texts.
    node().Remove("/var/cache/texts/ger/mails");
    EXPECT_EQ(QUELSysNotifySendNotifiction("HA_Test", hash_), 0);
    EXPECT_EQ(Sent().size(), 2u);
}

TEST_F(NotifyServiceTest, MailLanguageMustNameOneFolder) {
    node().WriteFile("/var/cache/texts/enu/mails", "[HA_Test]\n");
    // This is the file that ".." would reach from the texts folder. The other two names would lead
    // to the valid enu texts, so each send would find its tag if the name itself were not refused.
    node().WriteFile("/var/cache/mails", "[HA_Test]\n");
    for (const char* lang : {"..", "../texts/enu", "enu/"}) {
        node().WriteFile("/etc/quelinfo.conf", std::string("maillang=") + lang + "\n");
        EXPECT_EQ(QUELSysNotifySendNotifiction("HA_Test", hash_), -1) << lang;
    }
    EXPECT_TRUE(Sent().empty());
}

TEST_F(NotifyServiceTest, BadArguments) {
    // The line "[]" would match an empty tag, so the -1 below shows that the tag is refused before
    // any search.
    node().WriteFile("/var/cache/texts/enu/mails", "[HA_Test]\n[]\n");
    EXPECT_EQ(QUELSysNotifySendNotifiction(nullptr, hash_), -1);
    EXPECT_EQ(QUELSysNotifySendNotifiction("", hash_), -1);
    EXPECT_EQ(QUELSysNotifySendNotifiction("HA_Test", nullptr), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_INVALID);
    EXPECT_TRUE(Sent().empty());
}

TEST_F(NotifyServiceTest, UnreadableTextsOrRecordFail) {
    // A folder in place of the file makes reading fail for any user, whereas root would get past
    // missing permissions.
    node().MakeDir("/var/cache/texts/enu/mails");
    EXPECT_EQ(QUELSysNotifySendNotifiction("HA_Test", hash_), -2);
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_FILE);
    node().Remove("/var/cache/texts/enu/mails");
    node().WriteFile("/var/cache/texts/enu/mails", "[HA_Test]\n");
    // The texts are valid now, so the send gets as far as the record and fails there with its own
    // code, -3.
    node().MakeDir("/.platform/notifications.log");
    EXPECT_EQ(QUELSysNotifySendNotifiction("HA_Test", hash_), -3);
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_FILE);
}

// ---- Extended notification send -------------------------------------------------------------

class NotifyExTest : public NodeRootTest {
  protected:
    // Leaves each test ready to send: the language is set, the texts know one tag and the table
    // holds one parameter.
    void SetUp() override {
        NodeRootTest::SetUp();
        quelha_test::SetMailLang(node(), "enu");
        node().WriteFile("/var/cache/texts/enu/mails", "[HA_Custom]\n");
        hash_ = QLIBCSzHashAlloc(4);
        ASSERT_NE(nullptr, hash_);
        ASSERT_EQ(0, QLIBCSzHashSetValue(hash_, "%HOST%", "alpha"));
    }
    void TearDown() override {
        QLIBCSzHashFree(hash_);
        NodeRootTest::TearDown();
    }
    QLIBC_SZHASH* hash_ = nullptr;
};

TEST_F(NotifyExTest, TheBlockFlagIsRecordedWithTheNotification) {
    EXPECT_EQ(0, QUELSysNotifySendNotifictionEx("HA_Custom", hash_, 1));
    EXPECT_EQ(0, QUELSysNotifySendNotifictionEx("HA_Custom", hash_, -7));
    EXPECT_EQ(0, QUELSysNotifySendNotifiction("HA_Custom", hash_));

    // The block number is kept as given, so -7 is not turned into 1. The plain send leaves the
    // field out instead of writing 0.
    EXPECT_EQ(
        "{\"block\":1,\"params\":{\"%HOST%\":\"alpha\"},\"tag\":\"HA_Custom\"}\n"
        "{\"block\":-7,\"params\":{\"%HOST%\":\"alpha\"},\"tag\":\"HA_Custom\"}\n"
        "{\"params\":{\"%HOST%\":\"alpha\"},\"tag\":\"HA_Custom\"}\n",
        node().ReadFile(kNotifications));
}

TEST_F(NotifyExTest, FailsAsThePlainSendDoes) {
    EXPECT_EQ(-1, QUELSysNotifySendNotifictionEx(nullptr, hash_, 0));
    EXPECT_EQ(-1, QUELSysNotifySendNotifictionEx("", hash_, 0));
    EXPECT_EQ(-1, QUELSysNotifySendNotifictionEx("HA_Custom", nullptr, 0));
    EXPECT_EQ(-2, QUELSysNotifySendNotifictionEx("HA_Unknown", hash_, 0));
    node().Remove("/var/cache/texts/enu/mails");
    EXPECT_EQ(-2, QUELSysNotifySendNotifictionEx("HA_Custom", hash_, 0));
    // The failed sends must not even create an empty log.
    EXPECT_FALSE(node().Exists(kNotifications));
}

}  // namespace
