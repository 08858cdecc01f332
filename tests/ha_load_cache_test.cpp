// The loader cache of the web-interface documents: freshness by the cache file's age, the
// process-wide maximum age, rebuilds of stale, future-dated, torn or foreign files, builder
// failures and the store under the document's resource lock.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <functional>

#include <sstream>
#include <string>

#include <json/json.h>

#include <quelha/ha_load_cache.h>
#include <quelplatform/hacore.h>
#include <quelplatform/quelenv.h>

#include "internal/load_cache_internal.h"
#include "lock_holder.h"
#include "log_support.h"
#include "node_root.h"

namespace {

using quelha_test::LockHolder;
using quelha_test::LogIs;
using quelha_test::RunInChild;
using quelha_test::SetTimes;

// Paths as the node sees them. Where a test needs the real file system entry, node().Path maps one
// below the test's root before mkfifo or lstat is called on it.
const char* const kOverviewPath = "/tmp/ha/ha_loadoverview.json";
const char* const kSpacePath = "/tmp/ha/ha_loadspace.json";
// The number at the end is the load type: tests that load the overview expect 0 and the one that
// loads a fresh space list expects 1.
const char* const kUseCached0 = "[HA-DEBUG] ha_load_cache: use cached: 0";
const char* const kUseCached1 = "[HA-DEBUG] ha_load_cache: use cached: 1";

// Builders that count their runs and give a document naming their type and run.
int g_overviewBuilds = 0;
// Counts made inside a RunInChild body stay in that child. The table of refused files relies on
// it: each case expects exactly one build, though nothing resets the counters between the cases.
int g_spaceBuilds = 0;
bool g_buildFails = false;

// The run is counted before the failure check, so a failed attempt shows in the counter too. The
// failure returns before the first write, which leaves the caller's document as it was.
bool BuildOverview(Json::Value& document) {
    ++g_overviewBuilds;
    if (g_buildFails) {
        return false;
    }
    document["ha"]["status"] = "built";
    // The run number makes each built document differ from the one before, so a stored or served
    // copy can be told from a new build.
    document["build"] = g_overviewBuilds;
    return true;
}

bool BuildSpace(Json::Value& document) {
    ++g_spaceBuilds;
    if (g_buildFails) {
        return false;
    }
    // An explicit array, so that the stored text has a nested list whose layout can be compared.
    document["spaces"] = Json::Value(Json::arrayValue);
    document["spaces"].append("v1");
    document["build"] = g_spaceBuilds;
    return true;
}

// The cache file content the store writes for a document.
std::string Indented(const Json::Value& document) {
    std::ostringstream text;
    // The stream operator indents with tabs and ends without a line feed. The comparison is made
    // on whole file contents, so a one-line writer would not match here.
    text << document;
    return text.str();
}

// A document with the one member that neither builder sets. Finding it after a load tells that the
// content came from the cache file or from the caller, not from a build.
Json::Value Cached(const std::string& marker) {
    Json::Value document;
    document["cached"] = marker;
    return document;
}

// Gives each test a node root with the cache folder and with both rows of the loader table set to
// the counting builders. The load itself runs inside RunInChild, because the first call of a
// process fixes the maximum age and a later test must not inherit it.
class LoadCacheTest : public quelha_test::NodeRootTest {
  protected:
    void SetUp() override {
        NodeRootTest::SetUp();
        // The store needs this folder to be there: when a test removes it, the document is still
        // returned but no file appears.
        node().MakeDir("/tmp/ha");
        g_overviewBuilds = 0;
        g_spaceBuilds = 0;
        g_buildFails = false;
        // The loader table belongs to the process, so it is filled here, before a child is
        // started, and the children begin with the counting builders in place.
        quelha_internal::SetCacheLoader(HA_CACHE_LOAD_OVERVIEW, BuildOverview);
        quelha_internal::SetCacheLoader(HA_CACHE_LOAD_SPACE, BuildSpace);
    }

    // A cache file with the content, modified the given number of seconds ago (negative: in
    // the future).
    void WriteCache(const char* path, const std::string& content, long age) {
        node().WriteFile(path, content);
        // The time is set after the write, because writing renews it. An age of 20 gives a file
        // from 20 s ago, an age of -120 one dated two minutes ahead.
        SetTimes(node(), path, quelenv::WallSeconds() - age);
    }
};

// Two loads in one child: the first finds no file, builds and stores, the second is answered from
// that file. The child's return value names the step that failed, and 0 means that all held.
TEST_F(LoadCacheTest, AMissingFileIsBuiltStoredAndThenServed) {
    EXPECT_EQ(0, RunInChild([&] {
                  Json::Value document;
                  if (!HALoadCache(document, HA_CACHE_LOAD_OVERVIEW, 10) || g_overviewBuilds != 1 ||
                      document["build"].asInt() != 1) {
                      return 1;
                  }
                  // The file must hold exactly what the caller received, which ties the stored
                  // text to the returned document.
                  if (node().ReadFile(kOverviewPath) != Indented(document)) {
                      return 2;
                  }
                  Json::Value again;
                  // The file is only moments old and the limit is 10 s, so the build count stays
                  // at 1 and the parsed file equals the first document.
                  if (!HALoadCache(again, HA_CACHE_LOAD_OVERVIEW, 10) || g_overviewBuilds != 1 ||
                      again != document) {
                      return 3;
                  }
                  return 0;
              }));
    // One line for two loads: the first had no file to open, so only the second one reports the
    // cached document.
    EXPECT_TRUE(LogIs(node(), {kUseCached0}));
    EXPECT_FALSE(node().Exists(kSpacePath));
}

TEST_F(LoadCacheTest, TheStoredLayoutIsTheIndentedStreamOutput) {
    EXPECT_EQ(0, RunInChild([&] {
                  Json::Value document;
                  return HALoadCache(document, HA_CACHE_LOAD_SPACE, 10) ? 0 : 1;
              }));
    // The members come out in the order of their names, "build" before "spaces", although the
    // builder sets them the other way round. A nested array starts on a line of its own.
    EXPECT_EQ("{\n\t\"build\" : 1,\n\t\"spaces\" : \n\t[\n\t\t\"v1\"\n\t]\n}",
              node().ReadFile(kSpacePath));
}

// The first call of the process fixes the maximum age of both documents.
TEST_F(LoadCacheTest, TheFirstCallsMaximumAgeHoldsForBothTypes) {
    // An age of 20 s lies between the two limits used below: fresh for 30 s and stale for 5 s.
    // Which limit is in force thus decides whether a build happens.
    WriteCache(kOverviewPath, Indented(Cached("old")), 20);
    EXPECT_EQ(0, RunInChild([&] {
                  Json::Value spaces;
                  // This call has no file to read and builds, but it also fixes 30 s for the
                  // process.
                  if (!HALoadCache(spaces, HA_CACHE_LOAD_SPACE, 30) || g_spaceBuilds != 1) {
                      return 1;
                  }
                  Json::Value overview;
                  // Asked with 5 s, the 20 s old file would be stale. It is served because 30 s
                  // still holds.
                  if (!HALoadCache(overview, HA_CACHE_LOAD_OVERVIEW, 5) || g_overviewBuilds != 0 ||
                      overview != Cached("old")) {
                      return 2;
                  }
                  return quelha_internal::CacheLoaderEntry(HA_CACHE_LOAD_OVERVIEW).maxAge == 30 &&
                                 quelha_internal::CacheLoaderEntry(HA_CACHE_LOAD_SPACE).maxAge == 30
                             ? 0
                             : 3;
              }));
    // A later, longer age does not stretch a short first one either.
    WriteCache(kOverviewPath, Indented(Cached("old")), 20);
    // A new child has no age fixed yet, so here the 5 s of its first call count and the 20 s old
    // file is rebuilt.
    EXPECT_EQ(0, RunInChild([&] {
                  Json::Value overview;
                  if (!HALoadCache(overview, HA_CACHE_LOAD_OVERVIEW, 5) || g_overviewBuilds != 1) {
                      return 1;
                  }
                  // The rebuild has just renewed the file, so it is aged by hand again. With 3600
                  // s it would be served; the second build shows that 5 s is still the limit.
                  SetTimes(node(), kOverviewPath, quelenv::WallSeconds() - 20);
                  Json::Value again;
                  return HALoadCache(again, HA_CACHE_LOAD_OVERVIEW, 3600) && g_overviewBuilds == 2
                             ? 0
                             : 2;
              }));
}

// The valid types are 0 and 1, so 2 and -1 test both ends of the range check.
TEST_F(LoadCacheTest, ATypeOutOfRangeTouchesNothingButStillFixesTheAge) {
    WriteCache(kOverviewPath, Indented(Cached("old")), 20);
    const std::string before = node().ReadFile(kOverviewPath);
    EXPECT_EQ(0, RunInChild([&] {
                  Json::Value document = Cached("caller");
                  if (HALoadCache(document, static_cast<HA_CACHE_LOAD_TYPE>(2), 30) ||
                      document != Cached("caller") || g_overviewBuilds != 0 || g_spaceBuilds != 0) {
                      return 1;
                  }
                  // Checked before the next refused call, which could add a line of its own to the
                  // log.
                  if (!LogIs(node(), {"[HA-ERROR] ha_load_cache: load type is out of range"})) {
                      return 2;
                  }
                  if (HALoadCache(document, static_cast<HA_CACHE_LOAD_TYPE>(-1), 30)) {
                      return 3;
                  }
                  // 30 s from the first call: the 20 s old file is fresh for a 5 s request.
                  Json::Value overview;
                  return HALoadCache(overview, HA_CACHE_LOAD_OVERVIEW, 5) &&
                                 overview == Cached("old") && g_overviewBuilds == 0
                             ? 0
                             : 4;
              }));
    EXPECT_EQ(before, node().ReadFile(kOverviewPath));
    EXPECT_FALSE(node().Exists(kSpacePath));
}

// Each file that gives no cached document is rebuilt and rewritten; the DEBUG line comes as
// soon as a fresh file opens, also when its content is then refused.
TEST_F(LoadCacheTest, FilesThatGiveNoCachedDocumentAreRebuilt) {
    struct Case {
        const char* name;
        std::string content;
        long age;
        std::vector<std::string> log;
    };
    // Fresh means younger than the limit: with 10 s, an age of 10 is already stale, and so is a
    // date in the future. Those files are not opened as cached documents and log nothing. The
    // others are fresh but hold no JSON object. The torn one keeps 8 characters and ends inside
    // the member name.
    const std::vector<Case> cases = {
        {"stale", Indented(Cached("old")), 11, {}},
        {"exactly the maximum age", Indented(Cached("old")), 10, {}},
        {"future", Indented(Cached("old")), -120, {}},
        {"invalid JSON", "{\"cached\": ", 1, {kUseCached0}},
        {"torn write", Indented(Cached("old")).substr(0, 8), 1, {kUseCached0}},
        {"empty", "", 1, {kUseCached0}},
        {"an array", "[1, 2]", 1, {kUseCached0}},
        {"a number", "42", 1, {kUseCached0}},
        {"a text", "\"text\"", 1, {kUseCached0}},
        {"null", "null", 1, {kUseCached0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteCache(kOverviewPath, c.content, c.age);
        // The log outlives a case, so it is emptied before the load whose lines are compared.
        node().ClearLog();
        std::string stored;
        EXPECT_EQ(
            0, RunInChild([&] {
                Json::Value document = Cached("caller");
                if (!HALoadCache(document, HA_CACHE_LOAD_OVERVIEW, 10) || g_overviewBuilds != 1) {
                    return 1;
                }
                // The builder sets its members on the caller's document.
                if (document["build"].asInt() != 1 || document["cached"] != "caller") {
                    // "caller" must still be there: refused file content, which says "old" in some
                    // cases, does not reach the caller's document.
                    return 2;
                }
                // The whole document is stored, including the member that the caller brought
                // along.
                return node().ReadFile(kOverviewPath) == Indented(document) ? 0 : 3;
            }));
        EXPECT_TRUE(LogIs(node(), c.log));
    }
}

TEST_F(LoadCacheTest, AFreshObjectIsServedWithoutABuild) {
    // Text after the closing brace does not make the file invalid; the object before it is served.
    WriteCache(kSpacePath, "{\"cached\": \"old\"} trailing", 5);
    EXPECT_EQ(0, RunInChild([&] {
                  Json::Value document = Cached("caller");
                  document["other"] = 1;
                  // A served document replaces the caller's one completely, so the member "other"
                  // is gone. A build, in contrast, adds to what is there.
                  return HALoadCache(document, HA_CACHE_LOAD_SPACE, 10) &&
                                 document == Cached("old") && g_spaceBuilds == 0
                             ? 0
                             : 1;
              }));
    EXPECT_TRUE(LogIs(node(), {kUseCached1}));
}

// No age is below zero, so even a file written a moment ago is stale. The three rounds each build
// and rewrite it, and a failing round returns its own number.
TEST_F(LoadCacheTest, AMaximumAgeOfZeroAlwaysBuilds) {
    EXPECT_EQ(0, RunInChild([&] {
                  for (int i = 1; i <= 3; ++i) {
                      Json::Value document;
                      if (!HALoadCache(document, HA_CACHE_LOAD_OVERVIEW, 0) ||
                          g_overviewBuilds != i ||
                          node().ReadFile(kOverviewPath) != Indented(document)) {
                          return i;
                      }
                  }
                  return 0;
              }));
    EXPECT_TRUE(LogIs(node(), {}));
}

TEST_F(LoadCacheTest, ABuildFailureLeavesTheOldFileAndTheDocument) {
    // At 60 s the file is stale for the 10 s limit, so a build is tried. When it fails, the old
    // content is not served in its place.
    WriteCache(kOverviewPath, Indented(Cached("old")), 60);
    const std::string before = node().ReadFile(kOverviewPath);
    EXPECT_EQ(0, RunInChild([&] {
                  g_buildFails = true;
                  Json::Value document = Cached("caller");
                  return !HALoadCache(document, HA_CACHE_LOAD_OVERVIEW, 10) &&
                                 g_overviewBuilds == 1 && document == Cached("caller")
                             ? 0
                             : 1;
              }));
    EXPECT_EQ(before, node().ReadFile(kOverviewPath));
    EXPECT_TRUE(
        LogIs(node(),
              {"[HA-ERROR] ha_load_cache: Failed to update cache: /tmp/ha/ha_loadoverview.json"}));
}

TEST_F(LoadCacheTest, ARowWithoutABuilderFailsAsABuildFailure) {
    EXPECT_EQ(0, RunInChild([&] {
                  // An empty row is reported with the same line and result as a builder that
                  // returns false.
                  quelha_internal::SetCacheLoader(HA_CACHE_LOAD_SPACE, nullptr);
                  Json::Value document = Cached("caller");
                  return !HALoadCache(document, HA_CACHE_LOAD_SPACE, 10) &&
                                 document == Cached("caller")
                             ? 0
                             : 1;
              }));
    EXPECT_FALSE(node().Exists(kSpacePath));
    EXPECT_TRUE(LogIs(
        node(), {"[HA-ERROR] ha_load_cache: Failed to update cache: /tmp/ha/ha_loadspace.json"}));
}

// Another process storing (holding lock 8 or 9): the built document is returned, not stored.
TEST_F(LoadCacheTest, AHeldLockSkipsTheStoreOnly) {
    struct Case {
        HA_CACHE_LOAD_TYPE type;
        HA_RESOURCE_LOCK_TYPE lock;
        const char* path;
        const char* other;
    };
    const Case cases[] = {
        {HA_CACHE_LOAD_OVERVIEW, HA_LOCK_OVERVIEW_CACHE, kOverviewPath, kSpacePath},
        {HA_CACHE_LOAD_SPACE, HA_LOCK_SPACE_LIST_CACHE, kSpacePath, kOverviewPath},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        WriteCache(c.path, Indented(Cached("old")), 60);
        // Without its file the other document has to be built and stored, which shows that its own
        // lock is free.
        node().Remove(c.other);
        const std::string before = node().ReadFile(c.path);
        {
            LockHolder holder(c.lock);
            // If the lock were not held, the store would go through and the checks below would say
            // nothing about locking.
            ASSERT_TRUE(holder.held());
            EXPECT_EQ(0, RunInChild([&] {
                          Json::Value document;
                          // The member "build" proves a new build, since the old file has only
                          // "cached". The call succeeds although the store is skipped.
                          if (!HALoadCache(document, c.type, 10) || !document.isMember("build")) {
                              return 1;
                          }
                          // The other document's lock is free: it is stored.
                          Json::Value other;
                          HA_CACHE_LOAD_TYPE otherType = c.type == HA_CACHE_LOAD_OVERVIEW
                                                             ? HA_CACHE_LOAD_SPACE
                                                             : HA_CACHE_LOAD_OVERVIEW;
                          return HALoadCache(other, otherType, 10) &&
                                         node().ReadFile(c.other) == Indented(other)
                                     ? 0
                                     : 2;
                      }));
        }
        EXPECT_EQ(before, node().ReadFile(c.path));
        // Free again: the next rebuild stores.
        SetTimes(node(), c.path, quelenv::WallSeconds() - 60);
        EXPECT_EQ(0, RunInChild([&] {
                      Json::Value document;
                      return HALoadCache(document, c.type, 10) &&
                                     node().ReadFile(c.path) == Indented(document)
                                 ? 0
                                 : 1;
                  }));
    }
}

// Something other than a regular file in the cache file's place is neither read nor waited on:
// the document is built and returned, and nothing is stored.
TEST_F(LoadCacheTest, NoRegularFileInTheCachesPlaceIsReadOrWaitedOn) {
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    const std::string mapped = node().Path(kOverviewPath);
    const std::vector<Case> cases = {
        {"FIFO", [&] { ASSERT_EQ(0, mkfifo(mapped.c_str(), 0644)); }},
        {"folder", [&] { node().MakeDir(kOverviewPath); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        EXPECT_EQ(0, RunInChild([&] {
                      Json::Value document;
                      return HALoadCache(document, HA_CACHE_LOAD_OVERVIEW, 10) &&
                                     document["build"].asInt() == 1
                                 ? 0
                                 : 1;
                  }));
        struct stat st = {};
        // lstat looks at the entry itself. It must still be the FIFO or folder, so the store has
        // not put a regular file in its place.
        ASSERT_EQ(0, lstat(mapped.c_str(), &st));
        EXPECT_FALSE(S_ISREG(st.st_mode));
        std::error_code ignored;
        // Clears the place for the next case, whose mkfifo or MakeDir needs the name. The error
        // code keeps a failure from throwing.
        std::filesystem::remove_all(mapped, ignored);
    }
}

TEST_F(LoadCacheTest, AFolderThatCannotTakeTheFileStillReturnsTheDocument) {
    // With the folder gone neither reading nor storing can work, and the result is still the built
    // document.
    node().Remove("/tmp/ha");
    EXPECT_EQ(0, RunInChild([&] {
                  Json::Value document;
                  return HALoadCache(document, HA_CACHE_LOAD_OVERVIEW, 10) &&
                                 document["build"].asInt() == 1
                             ? 0
                             : 1;
              }));
    EXPECT_FALSE(node().Exists(kOverviewPath));
}

}  // namespace
