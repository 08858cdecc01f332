// Platform stand-ins of the system integration: string lists, the extended notification send,
// performance-event configurations, content-security-policy rules and the web server's ports.
#include <gtest/gtest.h>

#include <string.h>

#include <ostream>
#include <string>
#include <vector>

#include <json/json.h>

#include <quelplatform/notify.h>
#include <quelplatform/perfevent.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/xqm.h>

#include "node_root.h"
#include "records_support.h"
#include "texts_support.h"

using quelha_test::ExpectJson;
using quelha_test::NodeRootTest;

namespace {

// These paths start at the node's root, so a test reads back through node() the very file that the
// call under test writes. The tests below judge a call by its return value, often also by the
// error code from QLIBCErrGet, and by what is left on disk. A refused call must leave a file as it
// was, or not create it at all.
const char kPerfStore[] = "/.platform/perfevent.json";
const char kNotifications[] = "/.platform/notifications.log";

// ---- String lists ---------------------------------------------------------------------------

std::vector<std::string> Entries(const QLIBSZLIST* list) {
    // The list is read through its count and get functions, not through its members. A list that
    // is refused counts as -1, so the loop does not run and the result is empty.
    std::vector<std::string> out;
    for (int i = 0; i < QLIBCSzListCount(list); ++i) {
        const char* text = QLIBCSzListGet(list, i);
        EXPECT_NE(nullptr, text) << i;
        // A null entry has already failed the expectation above. The substitute text is still
        // needed, because building a std::string from a null pointer is undefined behaviour.
        out.push_back(text != nullptr ? text : "<null>");
    }
    return out;
}

// Zero and negative room are refused with a null list, and one is the smallest room taken. A new
// list holds no entries whatever its room, so the count member and the counting function both give
// 0.
TEST(SzListTest, AllocNeedsRoomForOneEntry) {
    EXPECT_EQ(nullptr, QLIBCSzListAlloc(0));
    EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
    EXPECT_EQ(nullptr, QLIBCSzListAlloc(-5));

    PQLIBSZLIST list = QLIBCSzListAlloc(1);
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(0, list->count);
    EXPECT_EQ(0, QLIBCSzListCount(list));
    QLIBCSzListFree(list);
}

// Room for one entry and 1500 pushes make the list grow many times. Push is given the address of
// the pointer, so the test goes on with whatever list the pointer holds after a call and must not
// keep an older copy of it.
TEST(SzListTest, PushedTextsAreCopiesKeptInOrderBeyondTheFirstRoom) {
    PQLIBSZLIST list = QLIBCSzListAlloc(1);
    ASSERT_NE(nullptr, list);
    std::vector<std::string> expected;
    char buffer[32];
    for (int i = 0; i < 1500; ++i) {
        // The longest text is "/dev/sd1499", 11 characters and the terminator, so nothing is cut
        // at 32 bytes.
        snprintf(buffer, sizeof(buffer), "/dev/sd%d", i);
        ASSERT_EQ(0, QLIBCSzListPush(&list, buffer));
        // The std::string takes its own copy too, otherwise the expected texts would change
        // together with the buffer.
        expected.push_back(buffer);
    }
    // The caller's buffer was reused for every push: each entry is the list's own copy.
    strcpy(buffer, "changed");
    EXPECT_EQ(1500, list->count);
    EXPECT_EQ(expected, Entries(list));
    QLIBCSzListFree(list);
}

// The room is 8 but only two entries are pushed. Index 2 is the first one past the entries and 7
// the last one inside the room, so both show that the bound is the count and not the room.
TEST(SzListTest, GetOutsideTheEntriesIsNull) {
    PQLIBSZLIST list = QLIBCSzListAlloc(8);
    ASSERT_NE(nullptr, list);
    ASSERT_EQ(0, QLIBCSzListPush(&list, "a"));
    ASSERT_EQ(0, QLIBCSzListPush(&list, ""));

    EXPECT_STREQ("a", QLIBCSzListGet(list, 0));
    // An empty text is a real entry and comes back as "", which a caller can tell from the null of
    // a bad index.
    EXPECT_STREQ("", QLIBCSzListGet(list, 1));
    EXPECT_EQ(nullptr, QLIBCSzListGet(list, 2));
    EXPECT_EQ(nullptr, QLIBCSzListGet(list, 7));
    EXPECT_EQ(nullptr, QLIBCSzListGet(list, -1));
    EXPECT_EQ(nullptr, QLIBCSzListGet(nullptr, 0));
    QLIBCSzListFree(list);
}

// Three pushes into a room of two mean the list has already grown when it is emptied.
TEST(SzListTest, RemoveAllEmptiesTheListForReuse) {
    PQLIBSZLIST list = QLIBCSzListAlloc(2);
    ASSERT_NE(nullptr, list);
    for (const char* text : {"x", "y", "z"}) {
        ASSERT_EQ(0, QLIBCSzListPush(&list, text));
    }

    EXPECT_EQ(0, QLIBCSzListRemoveAll(list));
    EXPECT_EQ(0, QLIBCSzListCount(list));
    EXPECT_EQ(nullptr, QLIBCSzListGet(list, 0));

    // The emptied list is used on without a new allocation, and the next text becomes entry 0.
    // None of the old texts may show behind it.
    ASSERT_EQ(0, QLIBCSzListPush(&list, "w"));
    EXPECT_EQ(std::vector<std::string>{"w"}, Entries(list));
    QLIBCSzListFree(list);
}

TEST(SzListTest, NullArgumentsAreRefused) {
    PQLIBSZLIST list = QLIBCSzListAlloc(2);
    ASSERT_NE(nullptr, list);
    // Push can meet two different nulls: no address at all, and a valid address whose pointer is
    // null. Both are tried below.
    PQLIBSZLIST none = nullptr;

    EXPECT_EQ(-1, QLIBCSzListPush(&list, nullptr));
    EXPECT_EQ(-1, QLIBCSzListPush(nullptr, "a"));
    EXPECT_EQ(-1, QLIBCSzListPush(&none, "a"));
    EXPECT_EQ(-1, QLIBCSzListCount(nullptr));
    EXPECT_EQ(-1, QLIBCSzListRemoveAll(nullptr));
    // The refused pushes added nothing, and the list is still good after them.
    EXPECT_EQ(0, QLIBCSzListCount(list));
    // Freeing null has no result to check; the test only needs the call to return.
    QLIBCSzListFree(nullptr);
    QLIBCSzListFree(list);
}

// Index 3 lies below the false count of 5 but outside the room of 2. A check against the count
// alone would let it through, so the list's members have to be checked against each other before
// an entry is read.
TEST(SzListTest, AListWhoseMembersWereOverwrittenIsRefused) {
    PQLIBSZLIST list = QLIBCSzListAlloc(2);
    ASSERT_NE(nullptr, list);
    ASSERT_EQ(0, QLIBCSzListPush(&list, "a"));
    // The true count is kept so that the list can be mended before it is read again and freed.
    const int count = list->count;

    list->count = 5;  // more entries than room
    EXPECT_EQ(nullptr, QLIBCSzListGet(list, 3));
    EXPECT_EQ(-1, QLIBCSzListCount(list));
    EXPECT_EQ(-1, QLIBCSzListPush(&list, "b"));

    list->count = count;
    // With the count put back the same list is accepted. It holds "a" alone, so the refused push
    // of "b" wrote nothing.
    EXPECT_EQ(std::vector<std::string>{"a"}, Entries(list));
    QLIBCSzListFree(list);
}

// ---- Extended notification send -------------------------------------------------------------

class NotifyExTest : public NodeRootTest {
  protected:
    // The mail language and the mails file decide which tags can be sent. A bare section line is
    // enough to make HA_Custom known, and the hash gives the one parameter that the expected log
    // lines contain.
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
    // Null until SetUp has allocated it. GoogleTest runs TearDown even when an assertion stops
    // SetUp, so the pointer needs a defined value from the start.
    QLIBC_SZHASH* hash_ = nullptr;
};

// The flag is stored as the number given: -7 is neither refused nor turned into 0 or 1. The plain
// send writes no "block" member, which keeps its lines apart from those of an extended send with
// any flag.
TEST_F(NotifyExTest, TheBlockFlagIsRecordedWithTheNotification) {
    EXPECT_EQ(0, QUELSysNotifySendNotifictionEx("HA_Custom", hash_, 1));
    EXPECT_EQ(0, QUELSysNotifySendNotifictionEx("HA_Custom", hash_, -7));
    EXPECT_EQ(0, QUELSysNotifySendNotifiction("HA_Custom", hash_));

    // The log is compared as exact text: one compact JSON object to a line, members in
    // alphabetical order, lines in the order of the sends.
    EXPECT_EQ(
        "{\"block\":1,\"params\":{\"%HOST%\":\"alpha\"},\"tag\":\"HA_Custom\"}\n"
        "{\"block\":-7,\"params\":{\"%HOST%\":\"alpha\"},\"tag\":\"HA_Custom\"}\n"
        "{\"params\":{\"%HOST%\":\"alpha\"},\"tag\":\"HA_Custom\"}\n",
        node().ReadFile(kNotifications));
}

// The two codes tell the causes apart. A null or empty tag and a null hash give -1, while a tag
// that cannot be found gives -2.
TEST_F(NotifyExTest, FailsAsThePlainSendDoes) {
    EXPECT_EQ(-1, QUELSysNotifySendNotifictionEx(nullptr, hash_, 0));
    EXPECT_EQ(-1, QUELSysNotifySendNotifictionEx("", hash_, 0));
    EXPECT_EQ(-1, QUELSysNotifySendNotifictionEx("HA_Custom", nullptr, 0));
    EXPECT_EQ(-2, QUELSysNotifySendNotifictionEx("HA_Unknown", hash_, 0));
    // Without the mails file even the tag that was known before gives -2, so a missing file counts
    // as an unknown tag and not as a bad argument.
    node().Remove("/var/cache/texts/enu/mails");
    EXPECT_EQ(-2, QUELSysNotifySendNotifictionEx("HA_Custom", hash_, 0));
    // A failed send does not leave so much as an empty log behind.
    EXPECT_FALSE(node().Exists(kNotifications));
}

// ---- Performance events ---------------------------------------------------------------------

QUELPERFEVENT_CONF Conf(const std::string& name) {
    QUELPERFEVENT_CONF conf;
    // The record is cleared first, so members that are not set below hold zeros instead of
    // whatever was on the stack.
    memset(&conf, 0, sizeof(conf));
    // The result is a valid record that a test then changes in one or more members. The event type
    // matters for the threshold: a usage may be at most 100, so 90 passes.
    conf.eventType = QUELPERFEVENT_EVENT_TYPE_USAGE;
    conf.resourceType = QUELPERFEVENT_RESOURCE_TYPE_MEMORY;
    conf.level = QUELPERFEVENT_LEVEL_WARNING;
    conf.threshold = 90;
    conf.enabled = 1;
    snprintf(conf.szServiceName, sizeof(conf.szServiceName), "%s", "iscsi");
    // snprintf ends the text inside the array and would cut a name that is too long. A test that
    // needs an unterminated name therefore has to fill the array itself.
    snprintf(conf.szConfName, sizeof(conf.szConfName), "%s", name.c_str());
    return conf;
}

class PerfEventTest : public NodeRootTest {};

TEST_F(PerfEventTest, AddedConfigurationsExistByName) {
    // No store has been written yet. That counts as an empty store and gives 0, not the -1 of a
    // store that cannot be read.
    EXPECT_EQ(0, QUELPerfEventIsConfExisted("0_iscsi_1_1"));

    QUELPERFEVENT_CONF first = Conf("0_iscsi_1_1");
    EXPECT_EQ(0, QUELPerfEventConfAdd(&first));
    QUELPERFEVENT_CONF second = Conf("2_iscsi_4_0");
    // The second record differs from the first in every stored value but the service, so members
    // mixed up on the way to the file would show in the comparison.
    second.eventType = QUELPERFEVENT_EVENT_TYPE_THROUGHPUT;
    second.resourceType = QUELPERFEVENT_RESOURCE_TYPE_NETWORK;
    second.level = QUELPERFEVENT_LEVEL_INFO;
    // 100000 is accepted here because the limit of 100 holds for usage events and this one is a
    // throughput.
    second.threshold = 100000;
    second.enabled = 0;
    EXPECT_EQ(0, QUELPerfEventConfAdd(&second));

    EXPECT_EQ(1, QUELPerfEventIsConfExisted("0_iscsi_1_1"));
    EXPECT_EQ(1, QUELPerfEventIsConfExisted("2_iscsi_4_0"));
    // The name asked for is the beginning of a stored one. Names must match whole.
    EXPECT_EQ(0, QUELPerfEventIsConfExisted("0_iscsi_1"));
    // Both sides are parsed, so blanks and member order do not matter. The name is the key of its
    // entry and is not repeated inside it, and the number in "enabled" becomes a JSON boolean.
    Json::Value expected = ExpectJson(
        R"({"0_iscsi_1_1": {"event_type": 0, "resource_type": 1, "level": 1, "threshold": 90,
                            "enabled": true, "service": "iscsi"},
            "2_iscsi_4_0": {"event_type": 2, "resource_type": 4, "level": 0, "threshold": 100000,
                            "enabled": false, "service": "iscsi"}})");
    EXPECT_EQ(expected, ExpectJson(node().ReadFile(kPerfStore)));
}

// Adding is not updating. The second record has the same name and a threshold of 10; it gives -3
// and the stored threshold stays 90.
TEST_F(PerfEventTest, ANameIsAddedOnce) {
    QUELPERFEVENT_CONF conf = Conf("0_iscsi_1_1");
    ASSERT_EQ(0, QUELPerfEventConfAdd(&conf));
    const std::string before = node().ReadFile(kPerfStore);

    conf.threshold = 10;
    EXPECT_EQ(-3, QUELPerfEventConfAdd(&conf));
    EXPECT_EQ(before, node().ReadFile(kPerfStore));
}

TEST_F(PerfEventTest, InvalidRecordsAreRefused) {
    struct Case {
        const char* what;
        // A plain function pointer is enough, because the lambdas in the table capture nothing.
        // Each of them spoils one member of a record that is otherwise valid.
        void (*change)(QUELPERFEVENT_CONF&);
    };
    // The fills with 'n' and 's' leave no terminator in the array, so the length must be checked
    // within the array's size before the text is used as a string. The MAX values are refused
    // themselves, and 101 is the first usage that is too high.
    const Case cases[] = {
        {"empty name", [](QUELPERFEVENT_CONF& c) { c.szConfName[0] = '\0'; }},
        {"unterminated name",
         [](QUELPERFEVENT_CONF& c) { memset(c.szConfName, 'n', sizeof(c.szConfName)); }},
        {"unterminated service",
         [](QUELPERFEVENT_CONF& c) { memset(c.szServiceName, 's', sizeof(c.szServiceName)); }},
        {"event type", [](QUELPERFEVENT_CONF& c) { c.eventType = QUELPERFEVENT_EVENT_TYPE_MAX; }},
        {"negative event type",
         [](QUELPERFEVENT_CONF& c) {
             // The number is copied as bytes, because converting a number outside an enumeration's
             // range can be undefined behaviour. The copy writes sizeof(int) bytes, so the
             // enumeration must be at least that wide.
             const int number = -1;
             memcpy(&c.eventType, &number, sizeof(number));
         }},
        {"level beyond the enumeration",
         [](QUELPERFEVENT_CONF& c) {
             const int number = 1000;
             memcpy(&c.level, &number, sizeof(number));
         }},
        {"resource type",
         [](QUELPERFEVENT_CONF& c) { c.resourceType = QUELPERFEVENT_RESOURCE_TYPE_MAX; }},
        {"level", [](QUELPERFEVENT_CONF& c) { c.level = QUELPERFEVENT_LEVEL_MAX; }},
        {"negative threshold", [](QUELPERFEVENT_CONF& c) { c.threshold = -1; }},
        {"usage above 100", [](QUELPERFEVENT_CONF& c) { c.threshold = 101; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new valid record for every case keeps the changes from adding up, so the refusal can
        // only come from the change at hand.
        QUELPERFEVENT_CONF conf = Conf("0_iscsi_1_1");
        c.change(conf);
        EXPECT_EQ(-1, QUELPerfEventConfAdd(&conf));
        EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
    }
    EXPECT_EQ(-1, QUELPerfEventConfAdd(nullptr));
    // None of the refused records led to a store being created.
    EXPECT_FALSE(node().Exists(kPerfStore));

    // The limits themselves are taken: a usage of 100, a threshold of 0, the longest name.
    QUELPERFEVENT_CONF full = Conf("0_iscsi_1_1");
    full.threshold = 100;
    EXPECT_EQ(0, QUELPerfEventConfAdd(&full));
    QUELPERFEVENT_CONF zero = Conf("1_iscsi_1_1");
    zero.eventType = QUELPERFEVENT_EVENT_TYPE_LATENCY;
    zero.threshold = 0;
    EXPECT_EQ(0, QUELPerfEventConfAdd(&zero));
    // One byte of the array is left for the terminator, so this is the longest name that can be
    // held, and Conf copies it uncut.
    const std::string longest(QUELPERFEVENT_CONF_NAME_SIZE - 1, 'n');
    QUELPERFEVENT_CONF longName = Conf(longest);
    EXPECT_EQ(0, QUELPerfEventConfAdd(&longName));
    EXPECT_EQ(1, QUELPerfEventIsConfExisted(longest.c_str()));
}

TEST_F(PerfEventTest, ABrokenStoreIsNeitherSearchedNorOverwritten) {
    // An unclosed object, a value that is no object, a second value after the first, and a key
    // given twice. A lenient parser might take the last two, and both of them contain the "a" that
    // is searched for.
    const char* const broken[] = {"{", "[]", "{\"a\": 1} {}", "{\"a\": {}, \"a\": {}}"};
    for (const char* text : broken) {
        SCOPED_TRACE(text);
        node().WriteFile(kPerfStore, text);
        // The answer is -1 and not 0, so a caller cannot mistake an unreadable store for one
        // without the name.
        EXPECT_EQ(-1, QUELPerfEventIsConfExisted("a"));
        QUELPERFEVENT_CONF conf = Conf("0_iscsi_1_1");
        // The record itself is valid, so the code is -2 for the file and not -1 for the argument.
        EXPECT_EQ(-2, QUELPerfEventConfAdd(&conf));
        EXPECT_EQ(QLIBC_ERR_FILE, QLIBCErrGet());
        // The text stays byte for byte. Writing a new store with just this record would lose
        // whatever the file held.
        EXPECT_EQ(text, node().ReadFile(kPerfStore));
    }
    EXPECT_EQ(-1, QUELPerfEventIsConfExisted(nullptr));
    EXPECT_EQ(-1, QUELPerfEventIsConfExisted(""));
}

// ---- Content-security-policy rules ----------------------------------------------------------

class CspRuleTest : public NodeRootTest {};

TEST_F(CspRuleTest, ASavedRuleIsOpenedAgain) {
    EXPECT_FALSE(QUEL::XQM::CspRule::exists("pkg"));
    QUEL::XQM::CspRule rule("pkg");
    EXPECT_EQ("pkg", rule.name());
    // A name that was never saved opens as an empty object, not as null, so members can be added
    // straight away.
    EXPECT_EQ(Json::Value(Json::objectValue), rule.document());

    Json::Value sources(Json::arrayValue);
    sources.append("https://peer:5001");
    // The operator gives access to the rule's own document, and missing levels come into being on
    // the way. Up to save() the change exists in memory only.
    rule[QUEL::XQM::RULE][QUEL::XQM::FRAME_SRC] = sources;
    rule["comment"] = "the peer's pages";
    ASSERT_TRUE(rule.save());

    EXPECT_TRUE(QUEL::XQM::CspRule::exists("pkg"));
    // A second object of the same name has to take its document from the file, which proves more
    // than asking the first one again.
    QUEL::XQM::CspRule again("pkg");
    EXPECT_EQ(ExpectJson(R"({"comment": "the peer's pages",
                            "rule": {"frame-src": ["https://peer:5001"]}})"),
              again.document());
    // The file holds the document itself, with nothing wrapped around it, and its name is the
    // rule's name with ".json".
    EXPECT_EQ(again.document(), ExpectJson(node().ReadFile("/.platform/csp/pkg.json")));
}

TEST_F(CspRuleTest, AnUnreadableRuleOpensEmpty) {
    // The first text is valid JSON of the wrong kind and the second is no JSON at all. Both open
    // like a rule that was never saved.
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
    // Quotes are allowed only around a whole, non-empty word: 'self' passes, while 'self'x and ''
    // do not. Directive names with capitals, with a blank or without a character are refused. The
    // sources must be an array of strings, which may be empty.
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
        // The constructor opens what is saved under the name, and exists() looks for the file. A
        // rule left by the case before would falsify both.
        node().Remove("/.platform/csp/pkg.json");
        QUEL::XQM::CspRule rule("pkg");
        Json::Value document = ExpectJson(c.document);
        // Members are put in one at a time through the operator, so the document {} leaves the
        // rule just as it was opened.
        for (const std::string& member : document.getMemberNames()) {
            rule[member] = document[member];
        }
        EXPECT_EQ(c.saved, rule.save());
        // A refused save must not leave a file either, so the answer and the disk have to agree.
        EXPECT_EQ(c.saved, QUEL::XQM::CspRule::exists("pkg"));
    }
}

// The name becomes part of a path, so separators, blanks and a leading dot are refused by save,
// remove and exists alike. Even remove() gives false here, although it gives true for a
// well-formed name that is not saved.
TEST_F(CspRuleTest, RuleNamesAreFileNamesOfTheirOwn) {
    const char* const names[] = {"", ".", "..", ".hidden", "a/b", "../pkg", "a b", "a\\b"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        QUEL::XQM::CspRule rule(name);
        EXPECT_FALSE(rule.save());
        EXPECT_FALSE(rule.remove());
        EXPECT_FALSE(QUEL::XQM::CspRule::exists(name));
    }
    // 64 characters is the longest name, and 65 is one too many.
    EXPECT_FALSE(QUEL::XQM::CspRule(std::string(65, 'a')).save());
    EXPECT_TRUE(QUEL::XQM::CspRule(std::string(64, 'a')).save());
    // Dots, underscores, hyphens and digits are fine inside a name; only the leading dot was
    // refused above.
    EXPECT_TRUE(QUEL::XQM::CspRule("pkg_1.v-2").save());
    EXPECT_TRUE(node().Exists("/.platform/csp/pkg_1.v-2.json"));
    // This is where "../pkg" would have ended up had it been joined to the folder unchecked.
    EXPECT_FALSE(node().Exists("/.platform/pkg.json"));
}

TEST_F(CspRuleTest, RemoveDeletesTheSavedRuleOnly) {
    // A rule without members can be saved, which is enough to have a file to remove.
    ASSERT_TRUE(QUEL::XQM::CspRule("pkg").save());
    ASSERT_TRUE(QUEL::XQM::CspRule("other").save());

    EXPECT_TRUE(QUEL::XQM::CspRule("pkg").remove());
    EXPECT_FALSE(QUEL::XQM::CspRule::exists("pkg"));
    EXPECT_TRUE(QUEL::XQM::CspRule::exists("other"));
    // Removing a rule that is not saved leaves nothing behind either.
    EXPECT_TRUE(QUEL::XQM::CspRule("pkg").remove());

    // A folder in the rule's place cannot be removed.
    node().MakeDir("/.platform/csp/pkg.json/x");
    // The folder is not even empty, since it holds "x". Unlike a missing file, which counts as
    // removed, this is a failure and sets the file error.
    EXPECT_FALSE(QUEL::XQM::CspRule("pkg").remove());
    EXPECT_EQ(QLIBC_ERR_FILE, QLIBCErrGet());
}

// ---- Web server ports -----------------------------------------------------------------------

class WebServerTest : public NodeRootTest {};

// No settings file is written here, so a missing file must give the defaults without an error.
TEST_F(WebServerTest, PortsDefaultTo5000And5001) {
    EXPECT_EQ(5000, quelw3::XQM::GetHttpPort());
    EXPECT_EQ(5001, quelw3::XQM::GetHttpsPort());
}

// The ports fall back one by one: with only "https_port": 443 the result is 5000 and 443. When the
// document as a whole is unusable, both take their defaults.
TEST_F(WebServerTest, PortsComeFromTheSettings) {
    struct Case {
        const char* settings;
        int http;
        int https;
    };
    // Valid ports run from 1 to 65535. 4294967297 is 2 to the power of 32 plus 1 and would turn
    // into port 1 if it were cut to 32 bits. Texts, fractions and booleans are not converted, so
    // "8080" gives 5000.
    const Case cases[] = {
        {R"({"http_port": 8080, "https_port": 8443})", 8080, 8443},
        {R"({"http_port": 1, "https_port": 65535})", 1, 65535},
        {R"({"https_port": 443})", 5000, 443},
        {R"({"http_port": 0, "https_port": 65536})", 5000, 5001},
        {R"({"http_port": -80, "https_port": 4294967297})", 5000, 5001},
        {R"({"http_port": "8080", "https_port": 8443.5})", 5000, 5001},
        {R"({"http_port": true, "https_port": null})", 5000, 5001},
        {R"({"http_port": 8080, "https_port": 8443} trailing)", 5000, 5001},
        {R"([8080, 8443])", 5000, 5001},
        {"", 5000, 5001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        // The file changes between the rounds within one process, so the ports must come from the
        // file at each call and not from a value kept earlier.
        node().WriteFile("/.platform/webserver.json", c.settings);
        EXPECT_EQ(c.http, quelw3::XQM::GetHttpPort());
        EXPECT_EQ(c.https, quelw3::XQM::GetHttpsPort());
    }
}

}  // namespace
