// The services stand-in's pause of a service's handling for a reason: one journal line per
// request, bad arguments and an unwritable journal refused.
#include <string>
#include <vector>

#include <quelplatform/qlibc.h>
#include <quelplatform/services.h>

#include "node_root.h"
#include "records_support.h"

namespace {

// The tests ask for pauses and read the journal back, expecting one JSON line per request in the
// order of the calls. Failures return -1 and are told apart by QLIBCErrGet: an invalid argument or
// a file error.
class ServicesPauseTest : public quelha_test::NodeRootTest {};

TEST_F(ServicesPauseTest, EachPauseIsRecorded) {
    ASSERT_EQ(QLIBServicePauseByReason("kelmd", "volume_unmounted"), 0);
    ASSERT_EQ(QLIBServicePauseByReason("samba", "other reason"), 0);
    const std::vector<Json::Value> lines =
        quelha_test::JsonLines(node(), "/.platform/services.log");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["call"].asString(), "pause");
    EXPECT_EQ(lines[0]["service"].asString(), "kelmd");
    EXPECT_EQ(lines[0]["reason"].asString(), "volume_unmounted");
    EXPECT_EQ(lines[1]["service"].asString(), "samba");
    EXPECT_EQ(lines[1]["reason"].asString(), "other reason");
}

TEST_F(ServicesPauseTest, BadArgumentsAndAnUnwritableJournalAreRefused) {
    // Either argument, service or reason, is refused when null or empty, with the other one valid.
    const char* const bad[][2] = {
        {nullptr, "volume_unmounted"}, {"", "volume_unmounted"}, {"kelmd", nullptr}, {"kelmd", ""}};
    for (const auto& args : bad) {
        EXPECT_EQ(QLIBServicePauseByReason(args[0], args[1]), -1);
        EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_INVALID);
    }
    // Refused requests do not even create the journal.
    EXPECT_FALSE(node().Exists("/.platform/services.log"));

    // A folder in the journal's place cannot be opened for writing, even by root, whom file
    // permissions would not stop.
    node().MakeDir("/.platform/services.log");
    EXPECT_EQ(QLIBServicePauseByReason("kelmd", "volume_unmounted"), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_FILE);
}

}  // namespace
