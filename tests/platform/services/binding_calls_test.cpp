// The services stand-in's calls of binding: the package-service switch kept and recorded, the
// resume by reason recorded, a restart that leaves the service running; bad arguments and
// malformed states refused.
#include <string>
#include <vector>

#include <quelplatform/qlibc.h>
#include <quelplatform/services.h>

#include "node_root.h"
#include "records_support.h"

namespace {

// The tests call the service functions and then check two files in the node root: the JSON state,
// which holds the present situation, and the log, which gains one JSON line per accepted call. A
// refused call must leave the log unmade.
const char kState[] = "/.platform/services.json";
const char kLog[] = "/.platform/services.log";

class ServicesBindingCallsTest : public quelha_test::NodeRootTest {
  protected:
    // Parses the file anew on each call, so a value kept from before a service call does not show
    // its effect.
    Json::Value State() { return quelha_test::ParseJson(node().ReadFile(kState)); }
};

TEST_F(ServicesBindingCallsTest, SwitchResumeAndRestartAreKeptAndRecorded) {
    node().WriteFile(kState, R"({"nginx": {"enabled": true, "running": false}})");
    ASSERT_EQ(0, QUELServiceThirdPartyAll(0));
    EXPECT_FALSE(State()["third_party"].asBool());
    ASSERT_EQ(0, QUELServiceThirdPartyAll(1));
    EXPECT_TRUE(State()["third_party"].asBool());
    ASSERT_EQ(0, QUELServiceResumeAllByReason("ha-stop-all-services"));
    ASSERT_EQ(0, QLIBServiceRestart("nginx"));
    // samba has no entry in the state yet, so the restart has to add one. For nginx it sets
    // "running" and keeps "enabled".
    ASSERT_EQ(0, QLIBServiceRestart("samba"));
    const Json::Value state = State();
    EXPECT_TRUE(state["nginx"]["running"].asBool());
    EXPECT_TRUE(state["nginx"]["enabled"].asBool());
    EXPECT_TRUE(state["samba"]["running"].asBool());

    const std::vector<Json::Value> lines = quelha_test::JsonLines(node(), kLog);
    // Two switches, one resume and two restarts give five lines, in the order of the calls.
    ASSERT_EQ(5u, lines.size());
    EXPECT_EQ("third_party_all", lines[0]["call"].asString());
    EXPECT_EQ(0, lines[0]["on"].asInt());
    EXPECT_EQ(1, lines[1]["on"].asInt());
    EXPECT_EQ("resume_all", lines[2]["call"].asString());
    EXPECT_EQ("ha-stop-all-services", lines[2]["reason"].asString());
    EXPECT_EQ("restart", lines[3]["call"].asString());
    EXPECT_EQ("nginx", lines[3]["service"].asString());
    EXPECT_EQ("samba", lines[4]["service"].asString());
}

TEST_F(ServicesBindingCallsTest, BadArgumentsAndMalformedStatesAreRefused) {
    EXPECT_EQ(-1, QUELServiceThirdPartyAll(2));
    EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
    EXPECT_EQ(-1, QUELServiceResumeAllByReason(nullptr));
    EXPECT_EQ(-1, QUELServiceResumeAllByReason(""));
    EXPECT_EQ(-1, QLIBServiceRestart(nullptr));
    EXPECT_EQ(-1, QLIBServiceRestart(""));
    EXPECT_FALSE(node().Exists(kLog));

    // In turn: a root that is not an object, broken JSON, and a service entry that is not an
    // object.
    for (const char* state : {"[1]", "{", R"({"nginx": 1})"}) {
        SCOPED_TRACE(state);
        node().WriteFile(kState, state);
        EXPECT_EQ(-1, QLIBServiceRestart("nginx"));
        EXPECT_EQ(QLIBC_ERR_FILE, QLIBCErrGet());
    }
    node().WriteFile(kState, "[1]");
    EXPECT_EQ(-1, QUELServiceThirdPartyAll(1));
    // The state is checked before anything is recorded, so none of these failed calls left a line.
    EXPECT_FALSE(node().Exists(kLog));
}

}  // namespace
