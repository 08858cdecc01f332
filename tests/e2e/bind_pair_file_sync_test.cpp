// Binding on the two-node harness with the package's file-sync processes answering on both
// nodes: A's binding run finds the configurations synchronised at its first look when nothing is
// pending, and waits its six passes out when events stay pending.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bind_pair_support.h"
#include "lsyncd_standin.h"
#include "records_support.h"
#include "two_node.h"

namespace {

class BindPairFileSyncTest : public quelha_test::bind_pair::BindPairTest {
  protected:
    quelha_test::TwoNodeHarness::Options HarnessOptions() const override {
        quelha_test::TwoNodeHarness::Options options = BindPairTest::HarnessOptions();
        options.fileSyncProcesses = true;
        return options;
    }

    void SetUp() override {
        BindPairTest::SetUp();
        // The library waits 2 s for a file-sync process's reply: scaled to 100 ms here, so that a
        // loaded machine cannot make a pass miss the stand-in's answer.
        bindScale = 0.05;
    }

    // The event queries of A's binding run, in the order the stand-ins took them.
    std::vector<std::string> EventQueries() {
        std::vector<std::string> queries;
        for (const std::string& line : quelha_test::LsyncdStandInJournal(a())) {
            if (line.size() > 7 && line.compare(line.size() - 7, 7, " events") == 0) {
                queries.push_back(line);
            }
        }
        return queries;
    }
};

TEST_F(BindPairFileSyncTest, TheConfigurationSyncWaitPassesAtItsFirstPass) {
    Bind();
    if (HasFatalFailure()) {
        return;
    }
    EXPECT_EQ(1, quelha_test::CountLogMessages(a(), "WARN", "ha", "bind done")) << Logs();
    EXPECT_EQ(0, quelha_test::CountLogMessages(a(), "ERROR", "ha", "Failed to do binding"));
    EXPECT_EQ(1,
              quelha_test::CountLogMessages(a(), "NOTICE", "ha", "Configurations are synchronized"))
        << Logs();
    EXPECT_EQ(0, quelha_test::CountLines(a(), "Failed to get system sync event")) << Logs();
    EXPECT_EQ(0, quelha_test::CountLines(a(), "Timed out on synchronizing configurations"));
    // One pass: one query of each process.
    EXPECT_EQ((std::vector<std::string>{"system_sync events", "system_sync_on_modify events"}),
              EventQueries());
}

TEST_F(BindPairFileSyncTest, PendingEventsKeepTheWaitToItsSixPasses) {
    quelha_test::LsyncdStandInState pending;
    pending.events = 3;
    quelha_test::SetLsyncdStandInState(a(), "system_sync_on_modify", pending);
    Bind();
    if (HasFatalFailure()) {
        return;
    }
    EXPECT_EQ(1, quelha_test::CountLogMessages(a(), "WARN", "ha", "bind done")) << Logs();
    EXPECT_EQ(0, quelha_test::CountLines(a(), "Configurations are synchronized"));
    EXPECT_EQ(0, quelha_test::CountLines(a(), "Failed to get system sync event")) << Logs();
    EXPECT_EQ(1, quelha_test::CountLogMessages(a(), "WARN", "ha",
                                               "Timed out on synchronizing configurations"));
    std::vector<std::string> expected;
    for (int pass = 0; pass < 6; ++pass) {
        expected.push_back("system_sync events");
        expected.push_back("system_sync_on_modify events");
    }
    EXPECT_EQ(expected, EventQueries());
}

}  // namespace
