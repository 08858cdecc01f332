// The pair's fake crm of the test support: migrate hands the active role to the peer and
// unmigrate takes it back, in both nodes' views; a failing call moves nothing; a blocked migrate
// moves only once released, and gives up when its node root goes.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <quelha/crm.h>
#include <quelplatform/hacore.h>

#include "node_root.h"
#include "pacemaker_support.h"
#include "pair_crm_support.h"
#include "records_support.h"

namespace {

using quelha_test::IsActiveInBothViews;
using quelha_test::kPairCrm;
using Call = std::vector<std::string>;

class PairCrmSupportTest : public quelha_test::NodeRootTest {
  protected:
    void SetUp() override {
        NodeRootTest::SetUp();
        AddPeer();
        for (quelha_test::NodeRoot* n : {&node(), &peer()}) {
            n->SetNodeField("local", "hostname", n == &node() ? "node-a" : "node-b");
            n->SetNodeField("remote", "hostname", n == &node() ? "node-b" : "node-a");
        }
        quelha_test::InstallPairCrm(node(), peer());
        quelha_test::SetPairRoles(node(), peer(), {"PING_SERVER"});
    }

    // Runs the fake as the node's library would (QUELHA_ROOT naming the node).
    int Crm(const quelha_test::NodeRoot& root, const Call& args) {
        Call argv{root.Path(kPairCrm)};
        argv.insert(argv.end(), args.begin(), args.end());
        root.Activate();
        const int status = quelha_test::RunProgram(argv);
        node().Activate();
        return status;
    }

    static bool WaitFor(const quelha_test::NodeRoot& root, const std::string& path) {
        for (int i = 0; i < 30000 && !root.Exists(path); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return root.Exists(path);
    }
};

TEST_F(PairCrmSupportTest, MigrateAndUnmigrateMoveTheRoleInBothViews) {
    ASSERT_TRUE(IsActiveInBothViews(node(), peer()));
    struct Step {
        const quelha_test::NodeRoot* caller;
        const char* word;
        bool aActive;
    };
    const Step steps[] = {
        {&node(), "migrate", false},    // A hands the role to B
        {&peer(), "unmigrate", false},  // B takes back what it holds: no change
        {&node(), "unmigrate", true},   // A takes it back
        {&node(), "migrate", false},   {&peer(), "migrate", true},  // B hands it on to A
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.caller == &node() ? "A " : "B ") + s.word);
        EXPECT_EQ(0, Crm(*s.caller, {"resource", s.word, "DUMMY_START"}));
        EXPECT_TRUE(s.aActive ? IsActiveInBothViews(node(), peer())
                              : IsActiveInBothViews(peer(), node()));
        EXPECT_EQ(Call({"resource", s.word, "DUMMY_START"}),
                  quelha_test::PairCrmCalls(*s.caller).back());
    }
    EXPECT_EQ(3u, quelha_test::PairCrmCalls(node()).size());
    EXPECT_EQ(2u, quelha_test::PairCrmCalls(peer()).size());
    // The chain moved whole, in its order, the clone stayed on both nodes and the other members
    // of the views stayed as well.
    Json::Value chain(Json::arrayValue);
    chain.append("PING_SERVER");
    for (const std::string& id : quelha_test::PairCrmChain()) {
        chain.append(id);
    }
    EXPECT_EQ(chain, node().NodeState()["nodes"]["local"]["resources"]);
    EXPECT_EQ(chain, peer().NodeState()["nodes"]["remote"]["resources"]);
    Json::Value clone(Json::arrayValue);
    clone.append("PING_SERVER");
    EXPECT_EQ(clone, peer().NodeState()["nodes"]["local"]["resources"]);
    EXPECT_EQ(clone, node().NodeState()["nodes"]["remote"]["resources"]);
    EXPECT_EQ("node-b", node().NodeState()["nodes"]["remote"]["hostname"].asString());
    EXPECT_EQ(1, peer().NodeState()["ha_status"].asInt());
}

TEST_F(PairCrmSupportTest, FailingOrUnknownCallsMoveNothing) {
    struct Case {
        const char* name;
        const char* file;
        Call args;
        int status;
    };
    const Case cases[] = {
        {"migrate told to fail",
         "/.platform/crm-migrate-exit",
         {"resource", "migrate", "DUMMY_START"},
         1},
        {"unmigrate told to fail",
         "/.platform/crm-unmigrate-exit",
         {"resource", "unmigrate", "DUMMY_START"},
         3},
        {"another resource", nullptr, {"resource", "migrate", "DRBD"}, 2},
        {"another command", nullptr, {"configure", "erase"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        quelha_test::SetPairRoles(peer(), node());
        if (c.file != nullptr) {
            peer().WriteFile(c.file, std::to_string(c.status) + "\n");
        }
        EXPECT_EQ(c.status, Crm(peer(), c.args));
        EXPECT_TRUE(IsActiveInBothViews(peer(), node()));
        EXPECT_EQ(c.args, quelha_test::PairCrmCalls(peer()).back());
        if (c.file != nullptr) {
            peer().Remove(c.file);
        }
    }
}

// The library's migration waits for DUMMY_END to leave this node: with a number of polls the
// peer's view moves at once and this node's view after that many of the library's polls.
TEST_F(PairCrmSupportTest, TheCallersViewMovesAfterTheGivenPolls) {
    setenv("QUELHA_TIME_SCALE", "0.00002", 1);
    node().WriteFile("/usr/quel/etc/packages/Pairvault/ha.conf",
                     "local_server_name=node-a\nremote_server_name=node-b\n", 0600);
    node().WriteFile("/.platform/crm-migrate-polls", "3\n");
    EXPECT_EQ(0, QUEL::HA::Lib::Crm::ResourceMigrate());
    EXPECT_EQ(
        3, quelha_test::CountLogMessages(node(), "DEBUG", "crm", "checking migrate resource..."));
    EXPECT_EQ(
        0, quelha_test::CountLogMessages(node(), "DEBUG", "crm", "Checking resource migration..."));
    EXPECT_TRUE(IsActiveInBothViews(peer(), node()));
    EXPECT_FALSE(node().Exists("/.platform/node.script.json"));
    EXPECT_EQ(std::vector<Call>{Call({"resource", "migrate", "DUMMY_START"})},
              quelha_test::PairCrmCalls(node()));
}

// A stranded migrate takes the chain off the caller and starts it nowhere, in both views; a
// failing unmigrate changes nothing and counts down; the next one brings the role back.
TEST_F(PairCrmSupportTest, AStrandedChainRunsNowhereUntilTakenBack) {
    const Call migrate = {"resource", "migrate", "DUMMY_START"};
    const Call unmigrate = {"resource", "unmigrate", "DUMMY_START"};
    node().WriteFile(quelha_test::kPairCrmStranded, "");
    node().WriteFile(quelha_test::kPairCrmUnmigrateFailures, "2\n");
    EXPECT_EQ(0, Crm(node(), migrate));
    Json::Value clone(Json::arrayValue);
    clone.append("PING_SERVER");
    for (const quelha_test::NodeRoot* n : {&node(), &peer()}) {
        SCOPED_TRACE(n->name());
        const Json::Value state = n->NodeState();
        EXPECT_FALSE(state["active"].asBool());
        EXPECT_EQ(clone, state["nodes"]["local"]["resources"]);
        EXPECT_EQ(clone, state["nodes"]["remote"]["resources"]);
        EXPECT_FALSE(quelha_test::ViewHoldsRole(*n, true));
    }
    EXPECT_EQ("node-b", node().NodeState()["nodes"]["remote"]["hostname"].asString());
    // Two unmigrates fail and move nothing; the third takes the role back.
    for (const char* left : {"1\n", "0\n"}) {
        SCOPED_TRACE(left);
        EXPECT_EQ(1, Crm(node(), unmigrate));
        EXPECT_EQ(left, node().ReadFile(quelha_test::kPairCrmUnmigrateFailures));
        EXPECT_EQ(clone, node().NodeState()["nodes"]["local"]["resources"]);
    }
    EXPECT_EQ(0, Crm(node(), unmigrate));
    EXPECT_TRUE(IsActiveInBothViews(node(), peer()));
    EXPECT_EQ((std::vector<Call>{migrate, unmigrate, unmigrate, unmigrate}),
              quelha_test::PairCrmCalls(node()));
    EXPECT_TRUE(quelha_test::PairCrmCalls(peer()).empty());
}

// A held migrate ends well and moves nothing: the chain stays on the caller.
TEST_F(PairCrmSupportTest, AHeldMigrateLeavesTheChainWhereItRuns) {
    node().WriteFile(quelha_test::kPairCrmHeld, "");
    const Json::Value before = node().NodeState();
    EXPECT_EQ(0, Crm(node(), {"resource", "migrate", "DUMMY_START"}));
    EXPECT_EQ(before, node().NodeState());
    EXPECT_TRUE(IsActiveInBothViews(node(), peer()));
}

TEST_F(PairCrmSupportTest, ABlockedMigrateMovesOnlyOnceReleased) {
    node().WriteFile(quelha_test::kPairCrmBlock, "");
    const std::string root = node().dir();
    const std::string tool = node().Path(kPairCrm);
    fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("QUELHA_ROOT", root.c_str(), 1);
        execl(tool.c_str(), tool.c_str(), "resource", "migrate", "DUMMY_START",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_TRUE(WaitFor(node(), quelha_test::kPairCrmWaiting));
    EXPECT_EQ(std::to_string(getpid()) + "\n", node().ReadFile(quelha_test::kPairCrmWaiting));
    EXPECT_TRUE(IsActiveInBothViews(node(), peer()));
    node().WriteFile(quelha_test::kPairCrmRelease, "");
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_TRUE(IsActiveInBothViews(peer(), node()));
}

TEST_F(PairCrmSupportTest, ABlockedMigrateEndsWhenItsNodeRootGoes) {
    std::unique_ptr<quelha_test::NodeRoot> gone(new quelha_test::NodeRoot("gone"));
    gone->SetPeer(peer());
    gone->SetNodeField("local", "hostname", "node-c");
    quelha_test::InstallPairCrm(*gone);
    quelha_test::SetPairView(*gone, true);
    quelha_test::SetPairView(peer(), false);
    gone->WriteFile(quelha_test::kPairCrmBlock, "");
    const std::string root = gone->dir();
    const std::string tool = gone->Path(kPairCrm);
    fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("QUELHA_ROOT", root.c_str(), 1);
        execl(tool.c_str(), tool.c_str(), "resource", "migrate", "DUMMY_START",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_TRUE(WaitFor(*gone, quelha_test::kPairCrmWaiting));
    // The folder goes under the blocked tool (the root's own end would end the tool first).
    boost::system::error_code ec;
    boost::filesystem::remove_all(root, ec);
    ASSERT_FALSE(ec) << ec.message();
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    gone.reset();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(1, WEXITSTATUS(status));
    EXPECT_TRUE(quelha_test::ViewHoldsRole(peer(), false));
    node().Activate();
}

}  // namespace
