// The overview and the space list of node A in each state of the pair, as a user meets them: the
// first build of the overview starts the background cluster check, the test waits until its task
// reports "finished", and the second build of both documents, with the cache files removed, is
// compared with the state's golden files (tests/e2e/golden/overview/<state>.overview.json and
// <state>.space.json) as JSON values.
//
// What changes from run to run is replaced before the comparison: the harness's four addresses
// and both node roots. With QUELHA_UPDATE_GOLDEN=1 the test writes the golden files instead; a
// rewritten golden file is read and reviewed against what its state must show before it is kept.
#include <gtest/gtest.h>
#include <json/json.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <quelha/ha_load_cache.h>
#include <quelplatform/taskmgr.h>

#include "golden_support.h"
#include "overview_pair.h"

namespace {

using quelha_test::PairState;

const char* const kOverviewCache = "/tmp/ha/ha_loadoverview.json";
const char* const kSpaceCache = "/tmp/ha/ha_loadspace.json";
const char* const kTaskOwner = "@administrators";
const char* const kTaskName = "task_ha_space_check_status";
// The cache's maximum age for the process; the builds remove the cache files first.
const unsigned kMaxAge = 10;

std::string GoldenPath(const std::string& name) {
    std::string dir = __FILE__;
    dir = dir.substr(0, dir.rfind('/'));
    return dir + "/golden/overview/" + name;
}

bool WriteHostFile(const std::string& path, const std::string& content) {
    FILE* out = fopen(path.c_str(), "wb");
    if (out == nullptr) {
        return false;
    }
    const bool written = fwrite(content.data(), 1, content.size(), out) == content.size();
    return fclose(out) == 0 && written;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    if (from.empty()) {
        return text;
    }
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
    return text;
}

class OverviewGoldenTest : public quelha_test::OverviewPairTest,
                           public ::testing::WithParamInterface<PairState> {
  protected:
    // The check's task: its "status" ("<none>" without a task) and its "pid".
    static std::string TaskStatus(int* pid = nullptr) {
        XQM::TaskMgr manager(kTaskOwner);
        XQM::TaskPtr task = manager.getTask(kTaskName);
        if (!task) {
            return "<none>";
        }
        if (pid != nullptr) {
            *pid = task->getIntProperty("pid", 0);
        }
        return task->getStringProperty("status", "");
    }

    // Waits (real time, up to 60 s) until a check other than the one of the given pid has
    // finished; its pid, or 0 when none finished in time.
    static int WaitForCheck(int previousPid) {
        for (int i = 0; i < 6000; ++i) {
            int pid = 0;
            if (TaskStatus(&pid) == "finished" && pid > 0 && pid != previousPid) {
                return pid;
            }
            usleep(10 * 1000);
        }
        return 0;
    }

    // One build through the cache with its file removed first.
    Json::Value Build(HA_CACHE_LOAD_TYPE type) {
        a().Remove(type == HA_CACHE_LOAD_OVERVIEW ? kOverviewCache : kSpaceCache);
        Json::Value document;
        EXPECT_TRUE(HALoadCache(document, type, kMaxAge)) << type;
        return document;
    }

    // The document as styled text, with what changes between runs replaced.
    std::string Filtered(const Json::Value& document) {
        std::string text = document.toStyledString();
        text = Replace(text, a().dir(), "<root of A>");
        text = Replace(text, b().dir(), "<root of B>");
        text = Replace(text, harness().HeartbeatAddress(a()), "<heartbeat address of A>");
        text = Replace(text, harness().HeartbeatAddress(b()), "<heartbeat address of B>");
        text = Replace(text, harness().ClusterAddress(a()), "<cluster address of A>");
        text = Replace(text, harness().ClusterAddress(b()), "<cluster address of B>");
        return text;
    }

    void Compare(const std::string& name, const Json::Value& document) {
        const std::string path = GoldenPath(name);
        const std::string actual = Filtered(document);
        const char* update = getenv("QUELHA_UPDATE_GOLDEN");
        if (update != nullptr && std::string(update) == "1") {
            ASSERT_TRUE(WriteHostFile(path, actual)) << path;
            return;
        }
        std::string golden;
        quelha_test::ReadSourceFile(path, &golden);
        ASSERT_FALSE(golden.empty()) << "no golden file " << path;
        const Json::Value expected = ParseJson(golden);
        ASSERT_TRUE(expected.isObject()) << path << " is no JSON object";
        // Both sides parsed from text: numbers compare by value, whatever kind built them.
        EXPECT_EQ(expected, ParseJson(actual)) << name << ": expected\n"
                                               << golden << "\nbuilt\n"
                                               << actual;
    }
};

std::string StateName(const ::testing::TestParamInfo<PairState>& param) {
    return quelha_test::PairStateText(param.param);
}

TEST_P(OverviewGoldenTest, BothDocumentsOfTheState) {
    const PairState state = GetParam();
    Enter(state);
    ASSERT_FALSE(HasFatalFailure());

    // The first build: on a pair it starts the check.
    const Json::Value first = Build(HA_CACHE_LOAD_OVERVIEW);
    ASSERT_TRUE(first.isObject());
    int checkPid = 0;
    if (state == PairState::kStandalone) {
        EXPECT_EQ("<none>", TaskStatus());
    } else {
        // Before any check finished, both members show their spaces as loading.
        for (const char* member : {"lnode", "rnode"}) {
            EXPECT_EQ(Json::Value("loading"), first[member]["space_status"]) << member;
            EXPECT_EQ(Json::Value("desc_status_loading"), first[member]["space_desc"]) << member;
        }
        EXPECT_EQ(Json::Value("-"), first["ha"]["sync_progress"]);
        checkPid = WaitForCheck(0);
        ASSERT_NE(0, checkPid) << "the check did not finish: " << TaskStatus();
    }

    const Json::Value overview = Build(HA_CACHE_LOAD_OVERVIEW);
    const Json::Value spaces = Build(HA_CACHE_LOAD_SPACE);
    if (state == PairState::kStandalone) {
        EXPECT_EQ("<none>", TaskStatus());
    } else {
        // The second build started the next check: it ends before the roots go.
        EXPECT_NE(0, WaitForCheck(checkPid)) << "the second check did not finish";
    }
    const std::string name = quelha_test::PairStateText(state);
    Compare(name + ".overview.json", overview);
    Compare(name + ".space.json", spaces);
}

INSTANTIATE_TEST_SUITE_P(States, OverviewGoldenTest,
                         ::testing::Values(PairState::kStandalone, PairState::kHealthy,
                                           PairState::kPassiveOffline, PairState::kEmptyPassive,
                                           PairState::kSplitBrain, PairState::kUpgrading,
                                           PairState::kUpgradingPackage, PairState::kSyncing,
                                           PairState::kCrashedSpace, PairState::kNetworkCheck),
                         StateName);

}  // namespace
