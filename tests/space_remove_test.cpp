// The removal of all spaces of a node: iSCSI targets, iSCSI LUNs, volumes and storage pools, in
// that order, through the node's own web APIs (the web-API stand-in acting on the storage and
// iSCSI state), with the wait for the volumes and pools to go.
#include <stdlib.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <quelha/json_value.h>
#include <quelha/space_remove.h>
#include <quelplatform/quelenv.h>
#include <quelplatform/storage.h>

#include "internal/space_remove_internal.h"
#include "log_support.h"
#include "storage_support.h"

namespace {

using quelha_test::LogIs;
using quelha_test::StorageTest;

// Two pools with a volume each, a LUN space in the first pool, a volume on an array of its own,
// and an unused RAID. Identifiers (of type and pool path): volume_1, volume_2, iscsi_1, volume,
// pool_1, pool_2, unused_4.
const char* const kSpaces = R"({
  "raids": {"/dev/md2": {"level": 2}, "/dev/md3": {"level": 2}, "/dev/md4": {"level": 2},
            "/dev/md5": {"level": 2}},
  "spaces": {
    "/dev/vg1": {"reference_path": "/dev/vg1", "pool_path": "/dev/vg1", "type": 4,
                 "raids": ["/dev/md2"]},
    "/dev/vg2": {"reference_path": "/dev/vg2", "pool_path": "/dev/vg2", "type": 4,
                 "raids": ["/dev/md3"]},
    "/dev/vg1/volume_1": {"reference_path": "/share/Volume1", "pool_path": "/dev/vg1", "type": 1,
                          "raids": ["/dev/md2"]},
    "/dev/vg2/volume_2": {"reference_path": "/share/Volume2", "pool_path": "/dev/vg2", "type": 1,
                          "raids": ["/dev/md3"]},
    "/dev/vg1/lun_1": {"reference_path": "/share/Lun1", "pool_path": "/dev/vg1", "type": 2,
                       "raids": ["/dev/md2"]},
    "/dev/md4": {"reference_path": "/dev/md4", "pool_path": "/dev/md4", "type": 16,
                 "raids": ["/dev/md4"]},
    "/dev/md5": {"reference_path": "/share/Volume5", "type": 1, "raids": ["/dev/md5"]}
  }
})";

// Two targets, two LUNs of type 1 (the first on the LUN space, mapped by the first target) and a
// LUN of type 2, which the removal does not list.
const char* const kIscsi = R"({"enabled": true,
  "targets": [{"target_id": 1, "name": "iqn.a", "luns": ["lun_a"]},
              {"target_id": 2, "name": "iqn.b", "luns": []}],
  "luns": [{"uuid": "u-a", "name": "lun_a", "type": 1, "space_path": "/dev/vg1/lun_1"},
           {"uuid": "u-b", "name": "lun_b"},
           {"uuid": "u-c", "name": "lun_c", "type": 2}]})";

class SpaceRemoveTest : public StorageTest {
  protected:
    void SetUp() override {
        StorageTest::SetUp();
        // The waits last up to 600 s of the time seam.
        setenv("QUELHA_TIME_SCALE", "0.0001", 1);
        realProgram_ = quelenv::ProgramPath("quelha-webapi");
        SetStorage(kSpaces);
        node().WriteFile("/.platform/iscsi.json", kIscsi);
    }
    void TearDown() override {
        unsetenv("QUELHA_PROGRAM_DIR");
        StorageTest::TearDown();
    }

    // The web-API program answers one API method with the output given (nothing and status 1:
    // no reply at all) and every other call as the stand-in does.
    void AnswerWith(const std::string& apiMethod, const std::string& output) {
        std::string answer = output.empty() ? "exit 1" : "printf '%s' '" + output + "'";
        node().WriteFile("/.platform/wrapped/quelha-webapi",
                         "#!/bin/sh\n"
                         "if [ \"$2 $3\" = \"" +
                             apiMethod + "\" ]; then cat >/dev/null; " + answer +
                             "; exit 0; fi\n"
                             "exec '" +
                             realProgram_ + "' \"$@\"\n",
                         0755);
        setenv("QUELHA_PROGRAM_DIR", node().Path("/.platform/wrapped").c_str(), 1);
    }

    // The paths of the spaces left, in path order.
    std::vector<std::string> SpacesLeft() {
        std::vector<std::string> paths;
        const Json::Value state = State();
        const Json::Value& spaces = state["spaces"];
        for (const std::string& path : spaces.getMemberNames()) {
            paths.push_back(path);
        }
        return paths;
    }
    // The spaces deleted, in the order of the storage journal.
    std::vector<std::string> Deleted() {
        std::vector<std::string> paths;
        for (const Json::Value& line : Journal()) {
            if (line["call"].asString() == "QUELSpaceDelete") {
                paths.push_back(line["path"].asString());
            }
        }
        return paths;
    }
    Json::Value Iscsi() { return Parse(node().ReadFile("/.platform/iscsi.json")); }
    std::vector<std::string> Ids(const char* section, const char* key) {
        std::vector<std::string> ids;
        const Json::Value state = Iscsi();
        for (const Json::Value& entry : state[section]) {
            ids.push_back(entry[key].isString() ? entry[key].asString()
                                                : std::to_string(entry[key].asInt()));
        }
        return ids;
    }
    void SetActing(const std::string& path) {
        Json::Value state = State();
        state["spaces"][path]["acting"] = true;
        SetStorage(state.toStyledString());
    }

    std::string realProgram_;
};

const std::vector<std::string> kRemovalLog = {
    "[HA-NOTICE] space: Removing iSCSI target with id 1",
    "[HA-NOTICE] space: Removing iSCSI target with id 2",
    "[HA-NOTICE] space: Removing iSCSI LUN with id u-a",
    "[HA-NOTICE] space: Removing iSCSI LUN with id u-b",
    "[HA-NOTICE] space: Removing space volume",
    "[HA-NOTICE] space: Removing space volume_1",
    "[HA-NOTICE] space: Removing space volume_2",
    "[HA-NOTICE] space: All spaces are removed",
    "[HA-NOTICE] space: Removing space unused_4",
    "[HA-NOTICE] space: Removing space pool_1",
    "[HA-NOTICE] space: Removing space pool_2",
    "[HA-NOTICE] space: All spaces are removed",
};

TEST_F(SpaceRemoveTest, RemovesTargetsLunsVolumesAndPoolsInThisOrder) {
    EXPECT_TRUE(QUELHARemoveSpaces());
    EXPECT_TRUE(LogIs(node(), kRemovalLog));
    // The LUN takes its space with it; then the volumes and the pools, each in path order.
    EXPECT_EQ(Deleted(),
              (std::vector<std::string>{"/dev/vg1/lun_1", "/dev/md5", "/dev/vg1/volume_1",
                                        "/dev/vg2/volume_2", "/dev/md4", "/dev/vg1", "/dev/vg2"}));
    EXPECT_TRUE(SpacesLeft().empty());
    EXPECT_TRUE(Ids("targets", "target_id").empty());
    // The LUN of another type is not listed, so it stays.
    EXPECT_EQ(Ids("luns", "uuid"), std::vector<std::string>{"u-c"});
}

TEST_F(SpaceRemoveTest, ANodeWithoutAnythingSucceedsAtTheFirstEnumerations) {
    SetStorage("{}");
    node().Remove("/.platform/iscsi.json");
    EXPECT_TRUE(QUEL::HA::Lib::Space::removeSpaces());
    EXPECT_TRUE(LogIs(node(), {"[HA-NOTICE] space: All spaces are removed",
                               "[HA-NOTICE] space: All spaces are removed"}));
    EXPECT_TRUE(Deleted().empty());
}

// One failure in a stage makes that stage and the result false; every other item and every
// later stage is still done.
TEST_F(SpaceRemoveTest, AFailedDeletionFailsItsStageAndTheRestGoesOn) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::vector<std::string> errors;  // the log lines beyond the removal's own, in place
        std::vector<std::string> left;    // spaces left
        std::vector<std::string> targetsLeft;
        std::vector<std::string> lunsLeft;
    };
    const Case cases[] = {
        {"busy target",
         [this]() {
             node().WriteFile(
                 "/.platform/iscsi.json",
                 std::string(kIscsi).replace(std::string(kIscsi).find("\"target_id\": 1,"), 15,
                                             "\"target_id\": 1, \"busy\": true,"));
         },
         {"[HA-ERROR] space: Failed to remove iSCSI target with id 1"},
         {},
         {"1"},
         {"u-c"}},
        {"busy LUN",
         [this]() {
             node().WriteFile(
                 "/.platform/iscsi.json",
                 std::string(kIscsi).replace(std::string(kIscsi).find("\"uuid\": \"u-b\","), 14,
                                             "\"uuid\": \"u-b\", \"busy\": true,"));
         },
         {"[HA-ERROR] space: Failed to remove iSCSI LUN with id u-b"},
         {},
         {},
         {"u-b", "u-c"}},
        {"busy volume",
         [this]() { SetActing("/dev/md5"); },
         {"[HA-ERROR] space: Failed to remove space volume"},
         {"/dev/md5"},
         {},
         {"u-c"}},
        {"busy pool",
         [this]() { SetActing("/dev/vg2"); },
         {"[HA-ERROR] space: Failed to remove space pool_2"},
         {"/dev/vg2"},
         {},
         {"u-c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetStorage(kSpaces);
        node().WriteFile("/.platform/iscsi.json", kIscsi);
        node().Remove("/.platform/storage.log");
        node().ClearLog();
        c.arrange();
        EXPECT_FALSE(QUEL::HA::Lib::Space::removeSpaces());
        // The expected log: the error after the removing line of its item; a failed space
        // stage does not wait.
        std::vector<std::string> expected;
        const std::string failed = c.errors[0].substr(c.errors[0].find("Failed to remove ") + 17);
        bool skipWait = false;
        for (const std::string& line : kRemovalLog) {
            if (skipWait && line == "[HA-NOTICE] space: All spaces are removed") {
                skipWait = false;
                continue;
            }
            expected.push_back(line);
            if (line == "[HA-NOTICE] space: Removing " + failed) {
                expected.push_back(c.errors[0]);
                skipWait = failed.compare(0, 6, "space ") == 0;
            }
        }
        EXPECT_TRUE(LogIs(node(), expected));
        EXPECT_EQ(SpacesLeft(), c.left);
        EXPECT_EQ(Ids("targets", "target_id"), c.targetsLeft);
        EXPECT_EQ(Ids("luns", "uuid"), c.lunsLeft);
    }
}

// The listings of targets and LUNs: a refused listing is a warning and its stage succeeds (there
// is nothing to delete); no reply or an unreadable listing fails the stage; the others still run.
TEST_F(SpaceRemoveTest, ListingRepliesOfTheIscsiStages) {
    struct Case {
        const char* apiMethod;
        const char* output;  // empty: no reply
        bool result;
        std::vector<std::string> log;  // the lines of the iSCSI stages
    };
    const std::vector<std::string> lunLines = {"[HA-NOTICE] space: Removing iSCSI LUN with id u-a",
                                               "[HA-NOTICE] space: Removing iSCSI LUN with id u-b"};
    const std::vector<std::string> targetLines = {
        "[HA-NOTICE] space: Removing iSCSI target with id 1",
        "[HA-NOTICE] space: Removing iSCSI target with id 2"};
    auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const Case cases[] = {
        {"QUEL.Core.ISCSI.Target list", "", false,
         join({"[HA-ERROR] space: No reply to the listing of iSCSI targets"}, lunLines)},
        {"QUEL.Core.ISCSI.Target list", "not json", false,
         join({"[HA-ERROR] space: No reply to the listing of iSCSI targets"}, lunLines)},
        {"QUEL.Core.ISCSI.Target list", R"({"success":false,"error":{"code":100}})", true,
         join({"[HA-WARN] space: Failed to enumerate iSCSI targets"}, lunLines)},
        {"QUEL.Core.ISCSI.Target list", R"({"success":"true","data":{"targets":[]}})", true,
         join({"[HA-WARN] space: Failed to enumerate iSCSI targets"}, lunLines)},
        {"QUEL.Core.ISCSI.Target list", R"({"success":true,"data":{}})", true,
         join({"[HA-WARN] space: Unexpected data of iSCSI targets"}, lunLines)},
        {"QUEL.Core.ISCSI.Target list", R"({"success":true})", true,
         join({"[HA-WARN] space: Unexpected data of iSCSI targets"}, lunLines)},
        {"QUEL.Core.ISCSI.Target list", R"({"success":true,"data":{"targets":{"a":1}}})", false,
         join({"[HA-WARN] space: Unexpected data of iSCSI targets"}, lunLines)},
        {"QUEL.Core.ISCSI.Target list",
         R"({"success":true,"data":{"targets":[{"target_id":2},{"name":"x"},{"target_id":1.5},{"target_id":""},{"target_id":"1"}]}})",
         false,
         join({"[HA-ERROR] space: 3 iSCSI targets listed without an id",
               "[HA-NOTICE] space: Removing iSCSI target with id 2",
               "[HA-NOTICE] space: Removing iSCSI target with id 1"},
              lunLines)},
        {"QUEL.Core.ISCSI.LUN list", "", false,
         join(targetLines, {"[HA-ERROR] space: No reply to the listing of iSCSI LUNs"})},
        {"QUEL.Core.ISCSI.LUN list", R"({"success":false})", true,
         join(targetLines, {"[HA-WARN] space: Failed to enumerate iSCSI LUNs"})},
        {"QUEL.Core.ISCSI.LUN list", R"({"success":true,"data":{"targets":[]}})", true,
         join(targetLines, {"[HA-WARN] space: Unexpected data of iSCSI LUNs"})},
        {"QUEL.Core.ISCSI.LUN list", R"({"success":true,"data":{"luns":"u-a"}})", false,
         join(targetLines, {"[HA-WARN] space: Unexpected data of iSCSI LUNs"})},
        // A deletion without a reply is a failed deletion.
        {"QUEL.Core.ISCSI.Target delete",
         "",
         false,
         {"[HA-NOTICE] space: Removing iSCSI target with id 1",
          "[HA-ERROR] space: Failed to remove iSCSI target with id 1",
          "[HA-NOTICE] space: Removing iSCSI target with id 2",
          "[HA-ERROR] space: Failed to remove iSCSI target with id 2", lunLines[0], lunLines[1]}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.apiMethod) + " " + c.output);
        SetStorage(kSpaces);
        node().WriteFile("/.platform/iscsi.json", kIscsi);
        node().ClearLog();
        AnswerWith(c.apiMethod, c.output);
        EXPECT_EQ(c.result, QUEL::HA::Lib::Space::removeSpaces());
        // The space stages run all the same.
        std::vector<std::string> expected = c.log;
        expected.insert(expected.end(), kRemovalLog.begin() + 4, kRemovalLog.end());
        EXPECT_TRUE(LogIs(node(), expected));
        EXPECT_TRUE(SpacesLeft().empty());
    }
}

// Spaces that cannot be enumerated: the stage fails before any deletion, and the later stage
// runs (here it cannot enumerate either).
TEST_F(SpaceRemoveTest, AFailedEnumerationOfSpacesFailsTheStage) {
    Json::Value state = Parse(kSpaces);
    state["spaces"]["/dev/vg2/volume_2"]["size"] = "large";
    SetStorage(state.toStyledString());
    EXPECT_FALSE(QUEL::HA::Lib::Space::removeSpaces());
    std::vector<std::string> expected(kRemovalLog.begin(), kRemovalLog.begin() + 4);
    expected.push_back("[HA-ERROR] space: Failed to enumerate storage pools");
    expected.push_back("[HA-ERROR] space: Failed to enumerate storage pools");
    EXPECT_TRUE(LogIs(node(), expected));
    // The LUN went with its space; nothing else.
    EXPECT_EQ(Deleted(), std::vector<std::string>{"/dev/vg1/lun_1"});
}

// The web APIs take their time: the deletions are answered at once and happen later.
TEST_F(SpaceRemoveTest, WaitsForVolumesThatGoLater) {
    node().WriteFile("/.platform/webapi/storage_delete.json", R"({"delay": {"volume": 60}})");
    const double start = quelenv::MonotonicNow();
    EXPECT_TRUE(QUEL::HA::Lib::Space::removeSpaces());
    EXPECT_GE(quelenv::MonotonicNow() - start, 60.0);
    EXPECT_TRUE(LogIs(node(), kRemovalLog));
    EXPECT_TRUE(SpacesLeft().empty());
}

// Volumes still listed 600 s after their deletions were taken: the volume stage times out after
// its 120 pauses of 5 s, and the pools are still removed (a pool deleted by force takes its
// volumes with it).
TEST_F(SpaceRemoveTest, VolumesThatStayTimeOutAndThePoolsAreStillRemoved) {
    node().WriteFile("/.platform/webapi/storage_delete.json", R"({"delay": {"volume": 100000}})");
    const double start = quelenv::MonotonicNow();
    EXPECT_FALSE(QUEL::HA::Lib::Space::removeSpaces());
    EXPECT_GE(quelenv::MonotonicNow() - start, 600.0);
    std::vector<std::string> expected = kRemovalLog;
    expected[7] = "[HA-WARN] space: Time-out on waiting all spaces removed";
    EXPECT_TRUE(LogIs(node(), expected));
    // The volume on its own array is still waiting for its deletion.
    EXPECT_EQ(SpacesLeft(), std::vector<std::string>{"/dev/md5"});
}

TEST_F(SpaceRemoveTest, DeleteCallsAnswerWithTheirSuccess) {
    using QUEL::HA::Lib::Space::HADeletePool;
    using QUEL::HA::Lib::Space::HADeleteVolume;
    EXPECT_FALSE(HADeleteVolume("pool_1"));
    EXPECT_FALSE(HADeleteVolume("volume_9"));
    EXPECT_FALSE(HADeletePool("volume_1"));
    EXPECT_TRUE(Deleted().empty());
    EXPECT_TRUE(HADeleteVolume("volume_2"));
    EXPECT_EQ(Deleted(), std::vector<std::string>{"/dev/vg2/volume_2"});
    // With force the pool takes its volume and its LUN along.
    EXPECT_TRUE(HADeletePool("pool_1"));
    EXPECT_EQ(Deleted(), (std::vector<std::string>{"/dev/vg2/volume_2", "/dev/vg1/lun_1",
                                                   "/dev/vg1/volume_1", "/dev/vg1"}));
    // No reply: false.
    AnswerWith("QUEL.Storage.CGI.Pool delete", "");
    EXPECT_FALSE(HADeletePool("pool_2"));
    AnswerWith("QUEL.Storage.CGI.Pool delete", R"({"success":1})");
    EXPECT_FALSE(HADeletePool("pool_2"));
    EXPECT_TRUE(LogIs(node(), {}));
}

// ---- The wait, with the pause counted -------------------------------------------------------

class SpaceRemoveWaitTest : public SpaceRemoveTest {
  protected:
    // A remover that takes every deletion and deletes nothing; its calls are counted.
    QUEL::HA::Lib::Space::SpaceRemover Taking(std::vector<std::string>& ids) {
        return [&ids](const std::string& id) {
            ids.push_back(id);
            return true;
        };
    }
};

TEST_F(SpaceRemoveWaitTest, SpacesThatGoAtOnceNeedNoPause) {
    int pauses = 0;
    EXPECT_TRUE(space_remove::RemoveSpacesByType(QUEL_SPACE_REFERENCE_VOLUME,
                                                 QUEL::HA::Lib::Space::HADeleteVolume,
                                                 [&pauses](double) { ++pauses; }));
    EXPECT_EQ(pauses, 0);
    EXPECT_EQ(SpacesLeft(),
              (std::vector<std::string>{"/dev/md4", "/dev/vg1", "/dev/vg1/lun_1", "/dev/vg2"}));
}

TEST_F(SpaceRemoveWaitTest, EnumeratesEveryFiveSecondsUntilTheSpacesAreGone) {
    for (int goneAfter : {1, 3, 120}) {
        SCOPED_TRACE(goneAfter);
        SetStorage(kSpaces);
        node().ClearLog();
        std::vector<std::string> ids;
        std::vector<double> pauses;
        auto pause = [&](double seconds) {
            pauses.push_back(seconds);
            if (static_cast<int>(pauses.size()) == goneAfter) {
                for (const char* path : {"/dev/md4", "/dev/vg1/lun_1", "/dev/vg1/volume_1",
                                         "/dev/vg2/volume_2", "/dev/md5", "/dev/vg1", "/dev/vg2"}) {
                    ASSERT_EQ(QUELSpaceDelete(path), 0) << path;
                }
            }
        };
        EXPECT_TRUE(
            space_remove::RemoveSpacesByType(QUEL_SPACE_REFERENCE_POOL, Taking(ids), pause));
        EXPECT_EQ(ids, (std::vector<std::string>{"unused_4", "pool_1", "pool_2"}));
        EXPECT_EQ(pauses, std::vector<double>(goneAfter, 5.0));
        EXPECT_TRUE(LogIs(node(), {"[HA-NOTICE] space: Removing space unused_4",
                                   "[HA-NOTICE] space: Removing space pool_1",
                                   "[HA-NOTICE] space: Removing space pool_2",
                                   "[HA-NOTICE] space: All spaces are removed"}));
    }
}

TEST_F(SpaceRemoveWaitTest, SpacesThatStayTimeOutAfter120Pauses) {
    std::vector<std::string> ids;
    std::vector<double> pauses;
    EXPECT_FALSE(
        space_remove::RemoveSpacesByType(QUEL_SPACE_REFERENCE_VOLUME, Taking(ids),
                                         [&pauses](double seconds) { pauses.push_back(seconds); }));
    EXPECT_EQ(ids, (std::vector<std::string>{"volume", "volume_1", "volume_2"}));
    EXPECT_EQ(pauses, std::vector<double>(120, 5.0));
    EXPECT_TRUE(LogIs(node(), {"[HA-NOTICE] space: Removing space volume",
                               "[HA-NOTICE] space: Removing space volume_1",
                               "[HA-NOTICE] space: Removing space volume_2",
                               "[HA-WARN] space: Time-out on waiting all spaces removed"}));
}

TEST_F(SpaceRemoveWaitTest, AFailedDeletionEndsWithoutWaitingAfterTryingEveryOne) {
    std::vector<std::string> ids;
    int pauses = 0;
    EXPECT_FALSE(space_remove::RemoveSpacesByType(
        QUEL_SPACE_REFERENCE_VOLUME,
        [&ids](const std::string& id) {
            ids.push_back(id);
            return id != "volume_1";
        },
        [&pauses](double) { ++pauses; }));
    EXPECT_EQ(ids, (std::vector<std::string>{"volume", "volume_1", "volume_2"}));
    EXPECT_EQ(pauses, 0);
    EXPECT_TRUE(LogIs(node(), {"[HA-NOTICE] space: Removing space volume",
                               "[HA-NOTICE] space: Removing space volume_1",
                               "[HA-ERROR] space: Failed to remove space volume_1",
                               "[HA-NOTICE] space: Removing space volume_2"}));
}

// An enumeration that fails, before the deletions or during the wait, fails the removal of the
// kind: it never counts as spaces gone.
TEST_F(SpaceRemoveWaitTest, AFailedEnumerationIsNeverSpacesGone) {
    Json::Value broken = Parse(kSpaces);
    broken["spaces"]["/dev/vg1"]["type"] = "pool";
    const std::string brokenText = broken.toStyledString();
    for (int failAt : {0, 1, 4}) {
        SCOPED_TRACE(failAt);
        SetStorage(failAt == 0 ? brokenText : kSpaces);
        node().ClearLog();
        std::vector<std::string> ids;
        int pauses = 0;
        EXPECT_FALSE(
            space_remove::RemoveSpacesByType(QUEL_SPACE_REFERENCE_VOLUME, Taking(ids), [&](double) {
                if (++pauses == failAt) {
                    SetStorage(brokenText);
                }
            }));
        EXPECT_EQ(pauses, failAt);
        EXPECT_EQ(ids.size(), failAt == 0 ? 0u : 3u);
        const std::vector<std::string> lines = node().LogLines();
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines.back().find("[HA-ERROR] space:"), std::string::npos);
        EXPECT_NE(lines.back().find(": Failed to enumerate storage pools"), std::string::npos);
        EXPECT_FALSE(node().LogContains("All spaces are removed"));
    }
}

TEST_F(SpaceRemoveWaitTest, NoRemoverRemovesNothing) {
    EXPECT_FALSE(QUEL::HA::Lib::Space::HARemoveSpacesByType(QUEL_SPACE_REFERENCE_VOLUME,
                                                            QUEL::HA::Lib::Space::SpaceRemover()));
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] space: No remover for spaces of kind 1"}));
    EXPECT_TRUE(Deleted().empty());
}

// ---- The readers of the replies ---------------------------------------------------------------

TEST(SpaceRemoveReplyTest, ReadListing) {
    using space_remove::Listing;
    struct Case {
        const char* reply;
        Listing listing;
        std::vector<std::string> ids;
        size_t unreadable;
    };
    const Case cases[] = {
        {"null", Listing::kNoReply, {}, 0},
        {"[1]", Listing::kNoReply, {}, 0},
        {"\"success\"", Listing::kNoReply, {}, 0},
        {"{}", Listing::kRefused, {}, 0},
        {R"({"success":false,"data":{"items":[{"id":1}]}})", Listing::kRefused, {}, 0},
        {R"({"success":1,"data":{"items":[]}})", Listing::kRefused, {}, 0},
        {R"({"success":true})", Listing::kNoMember, {}, 0},
        {R"({"success":true,"data":[{"items":[]}]})", Listing::kNoMember, {}, 0},
        {R"({"success":true,"data":{"other":[]}})", Listing::kNoMember, {}, 0},
        {R"({"success":true,"data":{"items":null}})", Listing::kUnreadable, {}, 0},
        {R"({"success":true,"data":{"items":{"id":1}}})", Listing::kUnreadable, {}, 0},
        {R"({"success":true,"data":{"items":[]}})", Listing::kListed, {}, 0},
        {R"({"success":true,"data":{"items":[{"id":7},{"id":"x-1"},{"id":18446744073709551615},)"
         R"({"id":-3}]}})",
         Listing::kListed,
         {"7", "x-1", "18446744073709551615", "-3"},
         0},
        {R"({"success":true,"data":{"items":[{"id":2.5},{"id":true},{"id":""},{"id":null},)"
         R"({"id":[1]},{},7,"id",{"id":"ok"}]}})",
         Listing::kListed,
         {"ok"},
         8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        Json::Value reply;
        ASSERT_TRUE(Json::fromString(reply, c.reply));
        std::vector<std::string> ids = {"left over"};
        size_t unreadable = 99;
        EXPECT_EQ(space_remove::ReadListing(reply, "items", "id", ids, unreadable), c.listing);
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(unreadable, c.unreadable);
    }
}

TEST(SpaceRemoveReplyTest, ReplySuccess) {
    const std::pair<const char*, bool> cases[] = {
        {R"({"success":true})", true},
        {R"({"success":false})", false},
        {R"({"success":"true"})", false},
        {R"({"success":1})", false},
        {R"({})", false},
        {"null", false},
        {"[true]", false},
        {"true", false},
    };
    for (const auto& c : cases) {
        Json::Value reply;
        ASSERT_TRUE(Json::fromString(reply, c.first));
        EXPECT_EQ(space_remove::ReplySuccess(reply), c.second) << c.first;
    }
}

}  // namespace
