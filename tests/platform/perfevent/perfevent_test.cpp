// Performance-event configurations of the platform stand-in: added by name once, invalid records
// refused, and a broken store neither searched nor overwritten.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include <json/json.h>

#include <quelplatform/perfevent.h>
#include <quelplatform/qlibc.h>

#include "node_root.h"
#include "records_support.h"

using quelha_test::ExpectJson;
using quelha_test::NodeRootTest;

namespace {

// Adds performance-event configurations to a JSON store keyed by name, asks for them by name and
// compares the store itself. Each test starts from a valid record made by Conf and changes what it
// needs. Adding answers -1 for an invalid record, -2 for a store that cannot be read and -3 for a
// name already taken, and none of these may change the store. The query answers 1, 0 or -1.
const char kPerfStore[] = "/.platform/perfevent.json";

// Builds a valid record, a warning at 90 percent memory usage, so that a test has to touch only
// the fields it is about. A name too long for its array is cut by snprintf and still terminated.
QUELPERFEVENT_CONF Conf(const std::string& name) {
    QUELPERFEVENT_CONF conf;
    memset(&conf, 0, sizeof(conf));
    conf.eventType = QUELPERFEVENT_EVENT_TYPE_USAGE;
    conf.resourceType = QUELPERFEVENT_RESOURCE_TYPE_MEMORY;
    conf.level = QUELPERFEVENT_LEVEL_WARNING;
    conf.threshold = 90;
    conf.enabled = 1;
    snprintf(conf.szServiceName, sizeof(conf.szServiceName), "%s", "iscsi");
    snprintf(conf.szConfName, sizeof(conf.szConfName), "%s", name.c_str());
    return conf;
}

class PerfEventTest : public NodeRootTest {};

TEST_F(PerfEventTest, AddedConfigurationsExistByName) {
    EXPECT_EQ(0, QUELPerfEventIsConfExisted("0_iscsi_1_1"));

    QUELPERFEVENT_CONF first = Conf("0_iscsi_1_1");
    EXPECT_EQ(0, QUELPerfEventConfAdd(&first));
    QUELPERFEVENT_CONF second = Conf("2_iscsi_4_0");
    second.eventType = QUELPERFEVENT_EVENT_TYPE_THROUGHPUT;
    second.resourceType = QUELPERFEVENT_RESOURCE_TYPE_NETWORK;
    second.level = QUELPERFEVENT_LEVEL_INFO;
    // The limit of 100 holds for usage events, not for throughput, so this large threshold is
    // accepted.
    second.threshold = 100000;
    second.enabled = 0;
    EXPECT_EQ(0, QUELPerfEventConfAdd(&second));

    EXPECT_EQ(1, QUELPerfEventIsConfExisted("0_iscsi_1_1"));
    EXPECT_EQ(1, QUELPerfEventIsConfExisted("2_iscsi_4_0"));
    // Only whole names match; the beginning of a stored name does not.
    EXPECT_EQ(0, QUELPerfEventIsConfExisted("0_iscsi_1"));
    // The store keeps the enumerations as numbers and enabled as a boolean. Both sides are parsed
    // before comparing, so blanks and line breaks do not matter.
    Json::Value expected = ExpectJson(
        R"({"0_iscsi_1_1": {"event_type": 0, "resource_type": 1, "level": 1, "threshold": 90,
                            "enabled": true, "service": "iscsi"},
            "2_iscsi_4_0": {"event_type": 2, "resource_type": 4, "level": 0, "threshold": 100000,
                            "enabled": false, "service": "iscsi"}})");
    EXPECT_EQ(expected, ExpectJson(node().ReadFile(kPerfStore)));
}

TEST_F(PerfEventTest, ANameIsAddedOnce) {
    QUELPERFEVENT_CONF conf = Conf("0_iscsi_1_1");
    ASSERT_EQ(0, QUELPerfEventConfAdd(&conf));
    const std::string before = node().ReadFile(kPerfStore);

    // A different threshold makes an overwrite visible; an identical record would leave the same
    // text either way.
    conf.threshold = 10;
    EXPECT_EQ(-3, QUELPerfEventConfAdd(&conf));
    EXPECT_EQ(before, node().ReadFile(kPerfStore));
}

TEST_F(PerfEventTest, InvalidRecordsAreRefused) {
    struct Case {
        const char* what;
        // Lambdas without captures convert to this plain function pointer. Each one spoils a
        // single field of a valid record, so the refusal can only come from that field.
        void (*change)(QUELPERFEVENT_CONF&);
    };
    // The unterminated cases fill the whole array and leave no zero byte, so the check has to stop
    // at the size of the array.
    const Case cases[] = {
        {"empty name", [](QUELPERFEVENT_CONF& c) { c.szConfName[0] = '\0'; }},
        {"unterminated name",
         [](QUELPERFEVENT_CONF& c) { memset(c.szConfName, 'n', sizeof(c.szConfName)); }},
        {"unterminated service",
         [](QUELPERFEVENT_CONF& c) { memset(c.szServiceName, 's', sizeof(c.szServiceName)); }},
        {"event type", [](QUELPERFEVENT_CONF& c) { c.eventType = QUELPERFEVENT_EVENT_TYPE_MAX; }},
        {"negative event type",
         [](QUELPERFEVENT_CONF& c) {
             // The bytes are copied because converting a number outside an enumeration's range can
             // be undefined; this relies on the enumeration having the size of an int.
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
        QUELPERFEVENT_CONF conf = Conf("0_iscsi_1_1");
        c.change(conf);
        EXPECT_EQ(-1, QUELPerfEventConfAdd(&conf));
        EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
    }
    EXPECT_EQ(-1, QUELPerfEventConfAdd(nullptr));
    // The store was never created, so no refused record got as far as writing.
    EXPECT_FALSE(node().Exists(kPerfStore));

    // The limits themselves are taken: a usage of 100, a threshold of 0, the longest name.
    QUELPERFEVENT_CONF full = Conf("0_iscsi_1_1");
    full.threshold = 100;
    EXPECT_EQ(0, QUELPerfEventConfAdd(&full));
    QUELPERFEVENT_CONF zero = Conf("1_iscsi_1_1");
    zero.eventType = QUELPERFEVENT_EVENT_TYPE_LATENCY;
    zero.threshold = 0;
    EXPECT_EQ(0, QUELPerfEventConfAdd(&zero));
    // One byte of the array is left for the closing zero, hence the size minus 1.
    const std::string longest(QUELPERFEVENT_CONF_NAME_SIZE - 1, 'n');
    QUELPERFEVENT_CONF longName = Conf(longest);
    EXPECT_EQ(0, QUELPerfEventConfAdd(&longName));
    EXPECT_EQ(1, QUELPerfEventIsConfExisted(longest.c_str()));
}

TEST_F(PerfEventTest, ABrokenStoreIsNeitherSearchedNorOverwritten) {
    // These are a cut-off object, an array, text after the object and a repeated key. The last two
    // do contain "a", yet the query must fail instead of answering 1.
    const char* const broken[] = {"{", "[]", "{\"a\": 1} {}", "{\"a\": {}, \"a\": {}}"};
    for (const char* text : broken) {
        SCOPED_TRACE(text);
        node().WriteFile(kPerfStore, text);
        EXPECT_EQ(-1, QUELPerfEventIsConfExisted("a"));
        QUELPERFEVENT_CONF conf = Conf("0_iscsi_1_1");
        EXPECT_EQ(-2, QUELPerfEventConfAdd(&conf));
        EXPECT_EQ(QLIBC_ERR_FILE, QLIBCErrGet());
        // The broken text stays byte for byte, so adding has to read and check the store before it
        // writes.
        EXPECT_EQ(text, node().ReadFile(kPerfStore));
    }
    EXPECT_EQ(-1, QUELPerfEventIsConfExisted(nullptr));
    EXPECT_EQ(-1, QUELPerfEventIsConfExisted(""));
}

}  // namespace
