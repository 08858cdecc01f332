// The pair when its messages go wrong, each frame handled by the other node's receiver: the
// passive dies holding a construct request, the last answer of an exchange is lost, and relayed
// web-API replies that are corrupt or cut short. Each ends with the result the exchange or the
// relay gives for it, with every state file whole, no lock held and no process left behind.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/ha_dc_status.h>
#include <quelha/ha_space_remote.h>
#include <quelha/json_value.h>
#include <quelha/util_webapi.h>
#include <quelplatform/hacore.h>
#include <quelplatform/qlibc.h>

#include "crm_support.h"
#include "lock_holder.h"
#include "node_root.h"
#include "records_support.h"
#include "space_pair.h"
#include "two_node.h"

namespace {

using quelha_test::NodeRoot;
using quelha_test::TwoNodeHarness;

// Whether the lock of the type is free: taken at once and given back.
bool LockFree(const NodeRoot& node, HA_RESOURCE_LOCK_TYPE type, const NodeRoot& back) {
    node.Activate();
    const bool free = quelha_test::ResourceLockIsFree(type);
    back.Activate();
    return free;
}

class MessageFaultPairTest : public quelha_test::SpacePairTest {
  protected:
    void SetUp() override {
        SpacePairTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        // The driver's readings of an hour pass in under a second on both nodes.
        setenv("QUELHA_TIME_SCALE", "0.0002", 1);
        for (NodeRoot* node : {&a(), &b()}) {
            harness().StopReceiver(*node);
            ASSERT_TRUE(harness().StartReceiver(*node));
        }
    }
    // The driver's status readings on A.
    size_t Readings() {
        size_t n = 0;
        for (const std::string& text : quelha_test::LogMessages(a(), "NOTICE", "ha_space")) {
            n += text.compare(0, 21, "waiting construct... ") == 0 ? 1 : 0;
        }
        return n;
    }
    bool LoggedOnA(const std::string& level, const std::string& text) {
        const std::vector<std::string> lines = quelha_test::LogMessages(a(), level, "ha_space");
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }
    // The journal of a node as tag and result, sorted (each message is handled in a process of
    // its own, which journals it when it is done).
    static std::vector<std::string> Handled(const NodeRoot& node) {
        std::vector<std::string> entries;
        for (const std::string& line : TwoNodeHarness::Journal(node)) {
            const size_t tag = line.find(' ');
            entries.push_back(tag == std::string::npos ? line : line.substr(tag + 1));
        }
        std::sort(entries.begin(), entries.end());
        return entries;
    }
    static size_t Count(const std::vector<std::string>& entries, const std::string& entry) {
        return static_cast<size_t>(std::count(entries.begin(), entries.end(), entry));
    }
    // The key=value state files of the exchange on a node hold whole lines of their keys.
    void ExpectWholeExchangeFiles(const NodeRoot& node, unsigned status, unsigned type) {
        SCOPED_TRACE(node.dir());
        EXPECT_EQ(node.ReadFile("/tmp/ha/ha_space_dc_status"),
                  "status=" + std::to_string(status) + "\n");
        EXPECT_EQ(node.ReadFile("/tmp/ha/ha_space_dc_type"),
                  "constructType=" + std::to_string(type) + "\n");
        for (const std::string& name : node.Entries("/tmp/ha")) {
            EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
        }
    }
};

// B takes the space request of a binding exchange and dies with it: it never answers, its
// receiver is killed and the node drops out of A's view. A's driver ends with 0x80c "Passive
// isn't online" at its next check, leaving its status at the space request (8), runs its
// post-check and frees the lock. B's files hold the last answer it gave, whole. Once B is back,
// the next binding exchange runs to 22 on both nodes.
TEST_F(MessageFaultPairTest, PassiveKilledHoldingTheSpaceRequestEndsTheExchangeAsOffline) {
    b().WriteFile("/.platform/receiver.lose", "SPACEREQ\n");
    quelha_test::ScriptStep offline;
    offline.after = "waiting construct... ret=8";
    offline.count = 2;
    offline.nodes["remote"]["status"] = 1;
    quelha_test::NodeStateScript script(a(), {offline});

    EXPECT_EQ(QUELHAConstructRemote(nullptr, HA_DC_CONSTRUCT_BINDING, 1), 0x80cu);
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(LoggedOnA("NOTICE", "Passive is not online"));
    EXPECT_FALSE(LoggedOnA("NOTICE", "wait construct remote timeout...."));
    EXPECT_EQ(DcStatus(a()), 8u);
    EXPECT_TRUE(LockFree(a(), HA_LOCK_RESOURCE, a()));

    ASSERT_TRUE(TwoNodeHarness::WaitForJournal(b(), 4));
    const std::vector<std::string> handled = Handled(b());
    for (const char* entry :
         {"TYPE_REQ result=0", "PART_REQ result=0", "DRBD_REQ result=0", "SPACEREQ lost"}) {
        EXPECT_EQ(Count(handled, entry), 1u) << entry;
    }
    harness().KillReceiver(b());
    ASSERT_TRUE(harness().EndNodeProcesses(b()));
    ExpectWholeExchangeFiles(b(), 7, HA_DC_CONSTRUCT_BINDING);
    EXPECT_TRUE(b().Exists("/tmp/ha/ha_dc_drbd.conf.remote"));
    EXPECT_FALSE(b().Exists("/tmp/ha/ha_dc_space.conf.remote"));
    EXPECT_EQ(b().ReadFile("/.platform/storage.json"), quelha_test::kEmptyStorage);

    // B comes back.
    b().Remove("/.platform/receiver.lose");
    ASSERT_TRUE(harness().StartReceiver(b()));
    a().SetNodeField("remote", "status", HA_NODE_STATUS_ONLINE);
    EXPECT_EQ(QUELHAConstructRemote(nullptr, HA_DC_CONSTRUCT_BINDING, 1), 22u);
    EXPECT_EQ(DcStatus(b()), 22u);
    EXPECT_TRUE(LockFree(a(), HA_LOCK_RESOURCE, a()));
}

// The passive's last answer ("CON  RES" 22) is lost on its way to A: B has filtered and holds
// 22, A reads its status until the time-out and returns the step it read last, the space
// request (8), which it keeps. Nothing is torn on either node and the lock is free; the exchange
// tried again ends with 22. (A lost first answer is
// LostAnswerEndsTheWaitAtTheTimeOutWithTheLastStep of space_construct_faults_test.cpp.)
TEST_F(MessageFaultPairTest, LostLastAnswerEndsAtTheTimeOutWithTheSpaceRequestStep) {
    a().WriteFile("/.platform/receiver.lose", "CON__RES\n");
    EXPECT_EQ(QUELHAConstructRemote(nullptr, HA_DC_CONSTRUCT_FILTER, 1), 8u);
    EXPECT_EQ(Readings(), 722u);
    EXPECT_TRUE(LoggedOnA("NOTICE", "wait construct remote timeout...."));
    EXPECT_EQ(DcStatus(a()), 8u);
    EXPECT_EQ(DcStatus(b()), 22u);
    EXPECT_TRUE(b().Exists("/tmp/ha/ha_space_dc_filter_done"));
    EXPECT_TRUE(LockFree(a(), HA_LOCK_RESOURCE, a()));
    // The answers to the type, partition and DRBD requests, the lost one and the post-check's.
    ASSERT_TRUE(TwoNodeHarness::WaitForJournal(a(), 5));
    const std::vector<std::string> handled = Handled(a());
    EXPECT_EQ(Count(handled, "CON__RES lost"), 1u);
    EXPECT_EQ(Count(handled, "SPCITRES result=0"), 1u);
    ExpectWholeExchangeFiles(a(), 8, HA_DC_CONSTRUCT_FILTER);
    ExpectWholeExchangeFiles(b(), 22, HA_DC_CONSTRUCT_FILTER);

    a().Remove("/.platform/receiver.lose");
    EXPECT_EQ(QUELHAConstructRemote(nullptr, HA_DC_CONSTRUCT_FILTER, 1), 22u);
    EXPECT_EQ(DcStatus(a()), 22u);
}

// B's receiver delivers the space request of a filter exchange twice, the copy once the first
// handling ended: B filters again and answers 22 again. A's driver ends with 22 at the first
// answer; the second is recorded as the same end, so that both nodes hold 22 and the lock is free.
TEST_F(MessageFaultPairTest, SpaceRequestDeliveredTwiceIsAnsweredTwiceWithTheSameEnd) {
    b().WriteFile("/.platform/receiver.twice", "SPACEREQ\n");
    EXPECT_EQ(QUELHAConstructRemote(nullptr, HA_DC_CONSTRUCT_FILTER, 1), 22u);
    ASSERT_TRUE(TwoNodeHarness::WaitForJournal(b(), 6));
    ASSERT_TRUE(TwoNodeHarness::WaitForJournal(a(), 6));
    const std::vector<std::string> onB = Handled(b());
    EXPECT_EQ(Count(onB, "SPACEREQ result=0"), 2u);
    EXPECT_EQ(Count(onB, "SPCITREQ result=21"), 1u);
    const std::vector<std::string> onA = Handled(a());
    EXPECT_EQ(Count(onA, "CON__RES result=0"), 2u);
    EXPECT_EQ(Count(onA, "SPCITRES result=0"), 1u);
    EXPECT_EQ(DcStatus(a()), 22u);
    EXPECT_EQ(DcStatus(b()), 22u);
    EXPECT_TRUE(b().Exists("/tmp/ha/ha_space_dc_filter_done"));
    EXPECT_TRUE(LockFree(a(), HA_LOCK_RESOURCE, a()));
    ExpectWholeExchangeFiles(b(), 22, HA_DC_CONSTRUCT_FILTER);
    EXPECT_TRUE(b().InboxMessages().empty());
}

// A's receiver delivers B's answer to the type request twice: A's handler, which keeps nothing
// between messages, takes the copy as any answer and sends the partition request again, so the
// later steps of the dialogue run twice. Every answer of B moves it on; the driver ends with 22,
// B holds 22 after both rounds and every state file of the exchange is whole.
TEST_F(MessageFaultPairTest, TypeAnswerDeliveredTwiceRunsTheLaterStepsTwice) {
    a().WriteFile("/.platform/receiver.twice", "TYPE_RES\n");
    EXPECT_EQ(QUELHAConstructRemote(nullptr, HA_DC_CONSTRUCT_FILTER, 1), 22u);
    ASSERT_TRUE(TwoNodeHarness::WaitForJournal(a(), 9));
    ASSERT_TRUE(TwoNodeHarness::WaitForJournal(b(), 8));
    const std::vector<std::string> onA = Handled(a());
    for (const char* entry :
         {"TYPE_RES result=0", "PART_RES result=0", "DRBD_RES result=0", "CON__RES result=0"}) {
        EXPECT_EQ(Count(onA, entry), 2u) << entry;
    }
    const std::vector<std::string> onB = Handled(b());
    EXPECT_EQ(Count(onB, "TYPE_REQ result=0"), 1u);
    for (const char* entry : {"PART_REQ result=0", "DRBD_REQ result=0", "SPACEREQ result=0"}) {
        EXPECT_EQ(Count(onB, entry), 2u) << entry;
    }
    EXPECT_EQ(DcStatus(b()), 22u);
    EXPECT_TRUE(LockFree(a(), HA_LOCK_RESOURCE, a()));
    for (const NodeRoot* node : {&a(), &b()}) {
        EXPECT_EQ(node->ReadFile("/tmp/ha/ha_space_dc_type"), "constructType=5\n");
        const std::string status = node->ReadFile("/tmp/ha/ha_space_dc_status");
        EXPECT_EQ(status.compare(0, 7, "status="), 0) << status;
        EXPECT_EQ(std::count(status.begin(), status.end(), '\n'), 1) << status;
    }
}

class ReplyFaultPairTest : public quelha_test::TwoNodeTest {
  protected:
    std::string ReplyFile() { return "/tmp/ha/ha.webapi.return." + std::to_string(getpid()); }
};

// B's web API answers with a document cut short: B's receiver answers a failure instead, and A's
// relay gives -1 with that reply and removes the reply file.
TEST_F(ReplyFaultPairTest, PeersTruncatedAnswerArrivesAsAFailure) {
    b().WriteFile("/var/packages/Pairvault/INFO", "version=\"2.1.0-0042\"\n");
    b().WriteFile("/.platform/webapi/scripted/QUEL.PVA.Util/get_disk_layout.json",
                  R"({"success":true,"data":{"equal":tr)");
    Json::Value reply;
    EXPECT_EQ(
        QUELHASendWebAPIToRemote(
            HAWebapiInfo("QUEL.PVA.Util", "get_disk_layout", 1, Json::objectValue), reply, false),
        -1);
    EXPECT_TRUE(reply.isObject());
    EXPECT_FALSE(reply.get("success", true).asBool());
    EXPECT_FALSE(a().Exists(ReplyFile()));
    ASSERT_TRUE(TwoNodeHarness::WaitForJournal(b(), 1));
    EXPECT_NE(TwoNodeHarness::Journal(b())[0].find(" API_REQ_ ok"), std::string::npos);
}

// A relayed call whose request B does not take in time (its receiver is stopped) fails after
// its 482 polls with -2. B's receiver, back, still answers it: the late reply lands in A's root,
// where the next call of the process does not take it for its own answer.
TEST_F(ReplyFaultPairTest, LateReplyOfAFailedCallIsNotTakenForTheNextCall) {
    b().WriteFile("/var/packages/Pairvault/INFO", "version=\"2.1.0-0042\"\n");
    b().WriteFile("/.platform/webapi/scripted/QUEL.PVA.Util/get_disk_layout.json",
                  R"({"success":true,"data":{"equal":true}})");
    harness().StopReceiver(b());
    Json::Value reply;
    EXPECT_EQ(
        QUELHASendWebAPIToRemote(
            HAWebapiInfo("QUEL.PVA.Util", "get_disk_layout", 1, Json::objectValue), reply, false),
        -2);
    EXPECT_EQ(quelha_test::CountLines(a(), "Failed to get remote webapi"), 1);
    ASSERT_TRUE(harness().StartReceiver(b()));
    ASSERT_TRUE(TwoNodeHarness::WaitForJournal(b(), 1));
    Json::Value late;
    ASSERT_TRUE(Json::fromString(late, a().ReadFile(ReplyFile())));
    EXPECT_TRUE(late["data"]["equal"].asBool());

    Json::Value next;
    EXPECT_EQ(QUELHASendWebAPIToRemote(
                  HAWebapiInfo("QUEL.Core.System", "info", 3, Json::objectValue), next, false),
              0);
    EXPECT_EQ(next["data"]["hostname"].asString(), "node-b");
    EXPECT_FALSE(next["data"].isMember("equal"));
    EXPECT_FALSE(a().Exists(ReplyFile()));
}

// The reply file is corrupt or cut short when A reads it. B's receiver is stopped, so that no
// other reply comes; a child of the test stands in for the damaged answer: once the request is in
// B's inbox it puts the content at A's reply path in one rename. Each gives -1 ("a reply without
// success") with the reply read as far as it is a JSON document, and the file is removed. Nothing
// throws.
TEST_F(ReplyFaultPairTest, CorruptOrTruncatedReplyFileGivesFailureAndIsRemoved) {
    harness().StopReceiver(b());
    // The relay polls its reply file every 250 ms of real time here, so that the child's answer is
    // read at the poll after it.
    setenv("QUELHA_TIME_SCALE", "1", 1);
    struct Case {
        std::string content;
        bool object;
    };
    const Case cases[] = {
        {"", false},
        {"{\"success\":tr", false},
        {"{\"success\":true", false},
        {"{\"success\":true,\"data\":{\"equal\":", false},
        {std::string("\x00\xff\x7f{\"success\":true}", 19), false},
        {"[true]", false},
        {"true", false},
        {"{\"success\":\"true\"}", true},
        {"{\"success\":[true]}", true},
        {"{\"success\":null}", true},
        {"{\"data\":{}}", true},
    };
    size_t requests = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        ++requests;
        const std::string mapped = a().Path(ReplyFile());
        fflush(nullptr);
        const pid_t courier = fork();
        ASSERT_GE(courier, 0);
        if (courier == 0) {
            for (int i = 0; i < 10000 && b().InboxMessages().size() < requests; ++i) {
                usleep(1000);
            }
            FILE* out = fopen((mapped + ".part").c_str(), "wb");
            const bool written =
                out != nullptr &&
                fwrite(c.content.data(), 1, c.content.size(), out) == c.content.size() &&
                fclose(out) == 0;
            _exit(written && rename((mapped + ".part").c_str(), mapped.c_str()) == 0 ? 0 : 1);
        }
        Json::Value reply;
        EXPECT_EQ(QUELHASendWebAPIToRemote(
                      HAWebapiInfo("QUEL.Core.System", "info", 3, Json::objectValue), reply, false),
                  -1);
        int status = 0;
        ASSERT_EQ(waitpid(courier, &status, 0), courier);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(reply.isObject(), c.object);
        EXPECT_FALSE(a().Exists(ReplyFile()));
    }
    EXPECT_EQ(quelha_test::CountLines(a(),
                                      "Failed to exec webapi on remote, api=[QUEL.Core.System], "
                                      "method=[info], version=[3], resp = ["),
              static_cast<int>(requests));
    EXPECT_FALSE(a().LogContains("Failed to get remote webapi"));
    // Every request waits, whole, in B's inbox.
    EXPECT_EQ(b().InboxMessages().size(), requests);
}

}  // namespace
