// Locked key=value state files: strings and booleans, removal, the lock that a write needs, shared
// locks, and concurrent writers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include <quelha/variables_in_file.h>
#include <quelplatform/quelenv.h>

#include "node_root.h"
#include "process_support.h"

using QUEL::HA::Lib::Util::HALockByFile;
using QUEL::HA::Lib::Util::VariablesInFile;
using quelha_test::Holder;
using quelha_test::NodeRootTest;

namespace {

// Exercises key=value state files through VariablesInFile, and the HALockByFile lock on the same
// path that its writes depend on. Tests write through one object, then read back through it or a
// second object, and check the node's file system and log for side effects. Contention is staged
// with a Holder, which keeps a lock until Stop(), or with several writers running at once. Every
// test but the missing-folder one uses the same path under the fixture's node root.
class VariablesInFileTest : public NodeRootTest {
  protected:
    const std::string path_ = "/tmp/ha/state.conf";
};

TEST_F(VariablesInFileTest, StringsAndBooleansRoundTrip) {
    VariablesInFile vars(path_);
    // Constructing the object is enough to create the file; nothing has been stored yet.
    EXPECT_TRUE(node().Exists(path_));
    EXPECT_TRUE(vars.setStr("name", "node A"));
    EXPECT_TRUE(vars.setBool("flag", true));
    EXPECT_TRUE(vars.setBool("other", false));

    EXPECT_EQ("node A", vars.getStr("name"));
    EXPECT_TRUE(vars.getBool("flag", false));
    EXPECT_FALSE(vars.getBool("other", true));
    EXPECT_EQ("", vars.getStr("missing"));
    // Booleans are stored as plain text, so a flag set with setBool can also be read as a string.
    EXPECT_EQ("true", vars.getStr("flag"));

    // Another object on the same file reads what this one wrote.
    VariablesInFile again(path_);
    EXPECT_EQ("node A", again.getStr("name"));
}

TEST_F(VariablesInFileTest, OnlyTheExactTextTrueIsTrue) {
    VariablesInFile vars(path_);
    struct Case {
        std::string stored;
        bool withDefaultFalse;
        bool withDefaultTrue;
    };
    // The default counts only when nothing is stored. "yes" gives false even with a default of
    // true, because any text other than exactly "true" is a definite false.
    const std::vector<Case> cases = {
        {"true", true, true}, {"TRUE", false, false},  {"yes", false, false},
        {"1", false, false},  {"truex", false, false}, {"false", false, false},
        {"", false, true},  // an empty value reads as nothing: the default
    };
    for (const auto& c : cases) {
        // Each case overwrites the same key, so a failed write must stop the test or the next
        // checks would judge the previous case's value.
        ASSERT_TRUE(vars.setStr("k", c.stored));
        EXPECT_EQ(c.withDefaultFalse, vars.getBool("k", false)) << c.stored;
        EXPECT_EQ(c.withDefaultTrue, vars.getBool("k", true)) << c.stored;
    }
    EXPECT_TRUE(vars.getBool("missing", true));
    EXPECT_FALSE(vars.getBool("missing", false));
}

TEST_F(VariablesInFileTest, LongValuesAreCutTo255Characters) {
    VariablesInFile vars(path_);
    // The cut is silent: storing 300 characters still reports success, and 255 come back.
    ASSERT_TRUE(vars.setStr("long", std::string(300, 'v')));
    EXPECT_EQ(std::string(255, 'v'), vars.getStr("long"));
}

TEST_F(VariablesInFileTest, RemoveAndClear) {
    VariablesInFile vars(path_);
    ASSERT_TRUE(vars.setStr("a", "1"));
    ASSERT_TRUE(vars.setStr("b", "2"));
    EXPECT_TRUE(vars.remove("a"));
    // Removing a key that does not exist counts as success, so callers need not check for it
    // first.
    EXPECT_TRUE(vars.remove("never-there"));
    EXPECT_EQ("", vars.getStr("a"));
    EXPECT_EQ("2", vars.getStr("b"));

    vars.clear();
    // Clearing empties the file but keeps it in place.
    EXPECT_TRUE(node().Exists(path_));
    EXPECT_EQ("", node().ReadFile(path_));
    EXPECT_EQ("", vars.getStr("b"));
}

TEST_F(VariablesInFileTest, MissingFolderIsLoggedAndReadsGiveNothing) {
    // A failed creation does not throw. The object stays usable: reads fall back to empty or the
    // default, and writes return false.
    VariablesInFile vars("/no/such/folder/state.conf");
    EXPECT_TRUE(node().LogContains("[HA-ERROR] util/variables_in_file:"));
    EXPECT_TRUE(node().LogContains("Failed to create /no/such/folder/state.conf: "));
    EXPECT_EQ("", vars.getStr("x"));
    EXPECT_TRUE(vars.getBool("x", true));
    EXPECT_FALSE(vars.setStr("x", "1"));
}

TEST_F(VariablesInFileTest, WriteFailsWithoutItsLockAndLeavesTheFileAlone) {
    VariablesInFile vars(path_);
    ASSERT_TRUE(vars.setStr("key", "before"));
    std::unique_ptr<HALockByFile> held;
    // The first callback takes the exclusive lock and reports whether it got it; the second
    // releases it when the holder stops.
    Holder holder(
        [&] {
            held.reset(new HALockByFile(path_, true, 0));
            return held->locked();
        },
        [&] { held.reset(); });
    ASSERT_TRUE(holder.held());

    double start = quelenv::MonotonicNow();
    EXPECT_FALSE(vars.setStr("key", "after"));
    // The write must keep trying for the full 10 seconds of the clock used here before giving up,
    // not fail at the first refusal.
    EXPECT_GE(quelenv::MonotonicNow() - start, 10.0);
    EXPECT_FALSE(vars.remove("key"));
    EXPECT_TRUE(node().LogContains("Failed to lock /tmp/ha/state.conf: "));
    EXPECT_TRUE(node().LogContains("Failed to set key key, value after"));

    // The lock has to go before the last checks, otherwise the second write would time out like
    // the first.
    holder.Stop();
    EXPECT_EQ("before", vars.getStr("key"));
    EXPECT_TRUE(vars.setStr("key", "after"));
    EXPECT_EQ("after", vars.getStr("key"));
}

TEST_F(VariablesInFileTest, SharedLocksShareAndExcludeWriters) {
    std::unique_ptr<HALockByFile> held;
    Holder reader(
        [&] {
            held.reset(new HALockByFile(path_, false, 0));
            return held->locked();
        },
        [&] { held.reset(); });
    ASSERT_TRUE(reader.held());
    EXPECT_TRUE(HALockByFile(path_, false, 0).locked());
    // The shared lock taken on the previous line was a temporary and is already gone, so it is the
    // reader's lock that refuses this exclusive one.
    EXPECT_FALSE(HALockByFile(path_, true, 0).locked());
    reader.Stop();
    EXPECT_TRUE(HALockByFile(path_, true, 0).locked());
}

TEST_F(VariablesInFileTest, ConcurrentWritersLoseNoUpdate) {
    // Real time: the writers contend for the lock, and under a loaded machine a wait of 10 s at
    // the fixture's scale (0.1 s) can run out before a slow writer lets go.
    setenv("QUELHA_TIME_SCALE", "1", 1);
    VariablesInFile vars(path_);
    const int kWriters = 4;
    const int kKeys = 25;
    std::vector<int> statuses = quelha_test::RunConcurrently(kWriters, [&](int w) {
        // Each writer opens its own object on the shared path, so only the file lock coordinates
        // them.
        VariablesInFile mine(path_);
        for (int k = 0; k < kKeys; ++k) {
            if (!mine.setStr("w" + std::to_string(w) + "k" + std::to_string(k),
                             std::to_string(k))) {
                return 1;
            }
        }
        return 0;
    });
    EXPECT_EQ(statuses, std::vector<int>(kWriters, 0));
    for (int w = 0; w < kWriters; ++w) {
        for (int k = 0; k < kKeys; ++k) {
            // Keys differ per writer, so all 100 must survive: w2k7 must read "7". If one writer
            // saved over another's change, the lost key would read as empty.
            EXPECT_EQ(std::to_string(k),
                      vars.getStr("w" + std::to_string(w) + "k" + std::to_string(k)));
        }
    }
}

}  // namespace
