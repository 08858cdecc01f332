// A cluster event end to end: raised with HandleEvent, written by the platform's event log into
// the node's event database, listed back by LogDbRecord, and notified on the desktop or as a
// system notification.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <quelha/ha_log_db.h>
#include <quelha/ha_log_template.h>
#include <quelha/json_value.h>

#include "node_root.h"

using QUEL::HA::Lib::LogEvent::HandleEvent;
using QUEL::HA::Lib::LogEvent::LogDbRecord;

namespace {

// The tests expect exactly one entry after one event, so they rely on each test starting with an
// event database that holds none.
class EventRoundTripTest : public quelha_test::NodeRootTest {
  protected:
    void SetUp() override {
        NodeRootTest::SetUp();
        node().SetNodeField("local", "hostname", "node-a");
        // The language matches the enu folder where the system event test puts its mail texts, so
        // change both together.
        node().WriteFile("/etc/quelinfo.conf", "maillang=enu\n");
        node().WriteFile("/usr/quel/etc/packages/Pairvault/ha.conf", "ha_hostname=cluster-x\n",
                         0600);
    }

    // A failed listing is recorded with EXPECT because ASSERT macros return without a value and
    // cannot be used in a function that returns the records.
    std::vector<LogDbRecord> ListAll() {
        std::vector<LogDbRecord> records;
        std::map<std::string, unsigned long long> counts;
        EXPECT_EQ(0, LogDbRecord::logList(-1, -1, 0, 0, {}, "", records, counts));
        return records;
    }
};

TEST_F(EventRoundTripTest, DesktopEventIsListedBackAndNotified) {
    node().InstallFakeTool("/usr/quel/bin/quelxqmnotify", "exit 0");

    EXPECT_EQ(0, HandleEvent(0x2, std::string("cluster-x"), std::string("node-a"),
                             std::string("node-b")));

    std::vector<LogDbRecord> records = ListAll();
    // This has to stop the test on a mismatch, since indexing an empty vector below would be
    // undefined.
    ASSERT_EQ(1u, records.size());
    EXPECT_NE(std::string::npos, records[0].event.find("cluster-x")) << records[0].event;
    EXPECT_NE(std::string::npos, records[0].event.find("node-b")) << records[0].event;
    EXPECT_FALSE(records[0].level.empty());

    // The last three words are the arguments of HandleEvent in the order given. The whole call
    // list is compared, so a second notification or a changed word fails the test too.
    std::vector<std::vector<std::string>> expected = {
        {"/usr/quel/bin/quelxqmnotify", "-c", "QUEL.KWS.HA.Instance", "@administrators",
         "app:app_name", "mail:msg_create_ha_cluster_succeeded", "cluster-x", "node-a", "node-b"}};
    EXPECT_EQ(expected, node().Calls());
}

TEST_F(EventRoundTripTest, SystemEventIsListedBackAndSentWithItsTemplateParameters) {
    // The section name is the tag expected in the notification. Without this cache the platform
    // refuses the same event, as the last test shows.
    node().WriteFile("/var/cache/texts/enu/mails", "[HA_FirstSyncDone]\ntitle = \"done\"\n");

    EXPECT_EQ(0, HandleEvent(0x401, std::string("cluster-x")));

    std::vector<LogDbRecord> records = ListAll();
    ASSERT_EQ(1u, records.size());
    EXPECT_NE(std::string::npos, records[0].event.find("cluster-x")) << records[0].event;

    std::string log = node().ReadFile("/.platform/notifications.log");
    Json::Value sent;
    // The whole log is parsed as one JSON value, and its raw text is printed if that fails.
    ASSERT_TRUE(Json::fromString(sent, log)) << log;
    EXPECT_EQ("HA_FirstSyncDone", sent["tag"].asString());
    EXPECT_EQ("cluster-x", sent["params"]["%None%"].asString());
    EXPECT_EQ("cluster-x", sent["params"]["%HA_HOSTNAME%"].asString());
    EXPECT_EQ("app:app_name", sent["params"]["DESKTOP_NOTIFY_TITLE"].asString());
    EXPECT_EQ("QUEL.KWS.HA.Instance", sent["params"]["DESKTOP_NOTIFY_CLASSNAME"].asString());
}

TEST_F(EventRoundTripTest, RefusedNotificationStillLeavesTheEntry) {
    // No mail-text cache knows the tag and the refresh programs are missing: the platform
    // refuses the notification, the event log entry stays.
    EXPECT_EQ(-1, HandleEvent(0x401, std::string("cluster-x")));
    // The -1 above therefore reports the notification alone: the entry was stored regardless.
    EXPECT_EQ(1u, ListAll().size());
    EXPECT_FALSE(node().Exists("/.platform/notifications.log"));
    // The event number appears as four hex digits, so 0x401 is logged as 0401.
    EXPECT_TRUE(node().LogContains("Failed to sent notification for event [0401]."));
}

}  // namespace
