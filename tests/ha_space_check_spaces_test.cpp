// The space part of the background cluster check (unit "ha_load_overview"): the space status and
// description of both nodes and the replication progress, over the storage, DRBD, HA core and
// power stand-ins and the RAID info sets of both nodes.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include <quelha/ha_task.h>
#include <quelplatform/storage.h>

#include "drbd_support.h"
#include "internal/ha_load_overview_internal.h"
#include "node_root.h"

namespace {

const char kStorage[] = "/.platform/storage.json";
const char kPower[] = "/.platform/power.json";
const char kMdRemote[] = "/tmp/ha/info_md.remote";
const char kMdLocal[] = "/tmp/ha/info_md.local";
const char kVolume1[] = "/dev/vg1/volume_1";
const char kVolume2[] = "/dev/vg1/volume_2";
const char kSsdSpace[] = "/dev/md4";
const unsigned long long kGiB = 1024ULL * 1024 * 1024;

// EXPECT_TRUE doesn't stop the test: a text that fails to parse is reported together with the text
// itself, and the caller goes on with whatever value is left. The builder hands over a new reader,
// which the unique_ptr releases.
Json::Value Parse(const std::string& text) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << text;
    return value;
}

std::string Write(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    return Json::writeString(builder, value);
}

// Builds a result in the shape HAUpdateSpacePriority works on, an object with these two members.
// The update test compares whole objects, so both members must match there.
Json::Value Result(const char* status, const char* desc) {
    Json::Value result(Json::objectValue);
    result["space_status"] = status;
    result["space_desc"] = desc;
    return result;
}

// What a check sees: the storage state, the DRBD resources, both RAID info sets, the HA core's
// view of the peer, the power stand-in's busy flag.
struct World {
    Json::Value storage;
    Json::Value resources;  // drbd.json "resources"
    Json::Value mdRemote;   // null: no file
    Json::Value mdLocal;    // null: no file
    // An array of numeric codes. A 0 is the constraint that keeps data mirroring reported after
    // all resources are synchronised; the tests use 2 as a code that has no such effect.
    Json::Value remoteConstraints = Json::Value(Json::arrayValue);
    // 3 stands for a peer that is online. With 1 the peer's arrays are not judged, even if its
    // RAID info set shows a crashed one.
    int remoteStatus = 3;
    bool safeMode = false;
    bool spaceBusy = false;

    // Two healthy volumes of 100 GiB on md2 and md3, their resources connected and up to date,
    // the peer online with both arrays sound.
    static World TwoVolumes() {
        // Both file systems have a total of 107374182400 bytes, which is 100 × 1024³. The progress
        // figures rely on this: a volume's size is taken from its file system, so two volumes make
        // 200 GiB in all. A space path such as /dev/vg1/volume_1 belongs to the DRBD resource
        // vg1-volume_1.
        World w;
        w.storage = Parse(R"({
  "disks": {"1-1": {"dev": "/dev/sda"}, "1-2": {"dev": "/dev/sdb"}},
  "raids": {"/dev/md2": {"level": 2, "status": 1, "designed_disk_count": 2},
            "/dev/md3": {"level": 2, "status": 1, "designed_disk_count": 2}},
  "spaces": {
    "/dev/vg1/volume_1": {"type": 1, "raids": ["/dev/md2"], "cache_capable": false,
                          "fs": {"free": 0, "total": 107374182400, "state": 1}},
    "/dev/vg1/volume_2": {"type": 1, "raids": ["/dev/md3"], "cache_capable": false,
                          "fs": {"free": 0, "total": 107374182400, "state": 1}}}})");
        w.resources["vg1-volume_1"] = quelha_test::UpResource(0);
        w.resources["vg1-volume_2"] = quelha_test::UpResource(1);
        w.mdRemote = Parse(R"({"md2": {"MD_STATUS": 1, "MD_DESIGNED_DISK_COUNT": 2},
                               "md3": {"MD_STATUS": 1, "MD_DESIGNED_DISK_COUNT": 2}})");
        return w;
    }
    // volume_1 cached by the SSD space md4, whose array both nodes know.
    static World CachedVolume() {
        // The cache needs entries in several places that must agree: the array md4, the type 8
        // space built on it, the flashcaches entry that ties this space to volume_1, and an md4
        // entry in the RAID info set of each node. The local set holds md4 alone, as only the
        // cache comparison gives it a value to vary.
        World w = TwoVolumes();
        w.storage["raids"]["/dev/md4"] = Parse(R"({"level": 2, "status": 1,
                                                   "designed_disk_count": 2})");
        w.storage["spaces"][kSsdSpace] = Parse(R"({"type": 8, "raids": ["/dev/md4"]})");
        w.Space(kVolume1).removeMember("cache_capable");
        w.storage["flashcaches"] = Parse(R"([{"ssd_space_path": "/dev/md4",
            "space_path": "/dev/vg1/volume_1", "reference_path": "/dev/vg1/volume_1"}])");
        w.mdRemote["md4"] = Parse(R"({"MD_STATUS": 1, "MD_DESIGNED_DISK_COUNT": 2,
                                      "MD_FLASHCACHE_STATUS": 7})");
        w.mdLocal = Parse(R"({"md4": {"MD_STATUS": 1, "MD_FLASHCACHE_STATUS": 7}})");
        return w;
    }
    // These accessors use the non-const operator[] of Json::Value, which creates a member that is
    // absent. A mistyped path therefore adds a new entry to the world and does not fail, so use
    // the path constants.
    Json::Value& Space(const char* path) { return storage["spaces"][path]; }
    Json::Value& Raid(const char* path) { return storage["raids"][path]; }
    Json::Value& Remote(const char* md) { return mdRemote[md]; }
    // The resource resynchronises its peer, at the percentage.
    void Syncing(const char* resource, const char* percent) {
        resources[resource]["cstate"] = "SyncSource";
        resources[resource]["pdsk"] = "Inconsistent";
        resources[resource]["resynced_percent"] = percent;
    }

    // Writes the complete state each time, so that one test can apply several worlds to the same
    // node without anything of the earlier world showing through. It must run before the check,
    // which reads its input from the node.
    void Apply(const quelha_test::NodeRoot& node) const {
        node.WriteFile(kStorage, Write(storage));
        Json::Value drbd(Json::objectValue);
        drbd["resources"] = resources;
        quelha_test::SetDrbdState(node, drbd);
        for (const auto& file :
             {std::make_pair(kMdRemote, &mdRemote), std::make_pair(kMdLocal, &mdLocal)}) {
            // A null set removes the file, which matters when an earlier world in the same test
            // wrote one. An empty array or object is not null and is written as it is, which lets
            // a case offer a set of the wrong JSON kind.
            if (file.second->isNull()) {
                node.Remove(file.first);
            } else {
                node.WriteFile(file.first, Write(*file.second));
            }
        }
        Json::Value state;
        state["ha_status"] = 1;
        state["safemode"] = safeMode;
        state["nodes"]["local"]["status"] = 3;
        state["nodes"]["remote"]["status"] = remoteStatus;
        state["nodes"]["remote"]["constraints"] = remoteConstraints;
        node.SetNodeState(state);
        node.WriteFile(kPower, spaceBusy ? R"({"space_busy": true})" : R"({"space_busy": false})");
    }
};

// Everything a check reports in its record, as values that can be compared in one step. A progress
// of -1 means that there is none to report.
struct Outcome {
    std::string activeStatus;
    std::string activeDesc;
    std::string passiveStatus;
    std::string passiveDesc;
    int32_t progress;
};

// GoogleTest prints both values through this operator when EXPECT_EQ fails. Without it a failed
// case would show raw bytes and not the status and description that differ.
std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    return out << "{" << o.activeStatus << ", " << o.activeDesc << ", " << o.passiveStatus << ", "
               << o.passiveDesc << ", " << o.progress << "}";
}
bool operator==(const Outcome& a, const Outcome& b) {
    return a.activeStatus == b.activeStatus && a.activeDesc == b.activeDesc &&
           a.passiveStatus == b.passiveStatus && a.passiveDesc == b.passiveDesc &&
           a.progress == b.progress;
}

const Outcome kAllNormal{"normal", "desc_space_normal", "normal", "desc_space_normal", -1};

// An outcome where only this node has something to report: the passive side stays normal. Passive
// is its mirror image and has no progress, so a case with news on both sides has to spell out all
// five values.
Outcome Active(const char* status, const char* desc, int32_t progress = -1) {
    return {status, desc, "normal", "desc_space_normal", progress};
}
Outcome Passive(const char* status, const char* desc) {
    return {"normal", "desc_space_normal", status, desc, -1};
}

class SpaceCheckSpacesTest : public quelha_test::NodeRootTest {
  protected:
    void SetUp() override {
        NodeRootTest::SetUp();
        setenv("QUELHA_TIME_SCALE", "0.00002", 1);
        // Both RAID info sets lie in this directory, so it is made before the first world is
        // applied.
        node().MakeDir("/tmp/ha");
        quelha_test::InstallDrbdTools(node());
    }

    // Runs the space part on a record whose fields hold leftovers, and checks that the spaces it
    // hands back are the enumerated ones.
    Outcome Check(const World& world) {
        world.Apply(node());
        node().ClearLog();
        HA_SPACECHECK_TASK_STRUCT record;
        // With every byte set to 'x' the text fields hold no terminator. Any field the check
        // forgets to fill then shows up as a wrong string or a wrong last byte, and 12345 does the
        // same for the progress.
        memset(&record, 'x', sizeof(record));
        record.sync_progress = 12345;
        // Starts as a pointer that is not null and points to no list. The check has to overwrite
        // it in every case, with null when there are no spaces, because the loop below follows it.
        SPACE_INFO* spaces = reinterpret_cast<SPACE_INFO*>(&record);
        HACheckSpaceStatus(record, &spaces);
        size_t handed = 0;
        for (const SPACE_INFO* s = spaces; s != nullptr; s = s->next) {
            ++handed;
        }
        // The caller owns the list that was handed back and releases it after counting.
        QUELSpaceInfoFree(spaces);
        size_t replicated = 0;
        for (const std::string& path : world.storage["spaces"].getMemberNames()) {
            const Json::Value& type = world.storage["spaces"][path]["type"];
            // Only volumes (type 1) and LUNs (type 2) are expected in the list, and a space
            // without a type counts as well. In the cached world the storage state has three
            // spaces, but the SSD space of type 8 is left out, so two are expected.
            replicated += type.isNull() || type.asUInt() == 1 || type.asUInt() == 2 ? 1 : 0;
        }
        EXPECT_EQ(replicated, handed);
        // The last byte of each field must be zero: index 31 for a status and 127 for a
        // description. Since the record was filled with 'x', a zero there was written by the
        // check.
        for (const char* field : {record.active_status, record.passive_status}) {
            EXPECT_EQ(0, field[31]);
        }
        for (const char* field : {record.active_desc, record.passive_desc}) {
            EXPECT_EQ(0, field[127]);
        }
        return {record.active_status, record.active_desc, record.passive_status,
                record.passive_desc, record.sync_progress};
    }
    // Counts log lines, not occurrences: a line that holds the text twice counts once. The count
    // covers what was logged since the last ClearLog.
    int Lines(const std::string& text) {
        int n = 0;
        for (const std::string& line : node().LogLines()) {
            n += line.find(text) != std::string::npos ? 1 : 0;
        }
        return n;
    }
};

struct Case {
    const char* name;
    // A function and not a finished World, so that each case builds its own fresh copy when its
    // turn comes and no change leaks into the next case.
    std::function<World()> world;
    Outcome expected;
};

void RunCases(const std::vector<Case>& cases, const std::function<Outcome(const World&)>& check) {
    for (const Case& c : cases) {
        // Adds the case's name to a failure message, since all cases fail at the same source line.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, check(c.world()));
    }
}

// Several cases set two conditions on one space to fix which test comes first. Others spread them
// over two spaces to fix which result is the more important. When adding a test to the check, add
// a case that meets its neighbours in this order.
TEST_F(SpaceCheckSpacesTest, EachLocalSpaceTestInOrder) {
    using W = World;
    const std::vector<Case> cases = {
        {"no spaces",
         [] {
             W w = W::TwoVolumes();
             w.storage["spaces"] = Json::Value(Json::objectValue);
             return w;
         },
         kAllNormal},
        {"two healthy volumes", [] { return W::TwoVolumes(); }, kAllNormal},
        {"a RAID kind not replicated",
         [] {
             W w = W::TwoVolumes();
             w.Space(kVolume2)["kind_flags"] = 1;
             // The crash flag is set too, yet the expected result is the warning about the kind:
             // for one space the kind is tested before the crash flags.
             w.Space(kVolume2)["status_flags"] = 1;
             return w;
         },
         Active("warning", "desc_vtq_not_supported")},
        {"a rebuilding array",
         [] {
             W w = W::TwoVolumes();
             w.Raid("/dev/md3")["build_status"] = 1;
             // Flag 1 alone would mean crashed. Here the rebuild is found first, so the space is
             // reported as configuring.
             w.Space(kVolume2)["status_flags"] = 1;
             return w;
         },
         Active("configuring", "desc_space_rebuilding")},
        {"a rebuilding array of an expanding space",
         [] {
             W w = W::TwoVolumes();
             w.Raid("/dev/md3")["build_status"] = 1;
             // The same build status gives another description when the space is in state 6:
             // expanding in place of rebuilding.
             w.Space(kVolume2)["state"] = 6;
             return w;
         },
         Active("configuring", "desc_space_expanding")},
        {"a busy array in a parity check is no rebuild",
         [] {
             W w = W::TwoVolumes();
             w.Raid("/dev/md3")["build_status"] = 1;
             // The array still has build status 1, but sync status 3 marks it as a parity check,
             // so the space stays normal.
             w.Raid("/dev/md3")["sync_status"] = 3;
             return w;
         },
         kAllNormal},
        {"a status value other than normal",
         [] {
             W w = W::TwoVolumes();
             w.Space(kVolume1)["status_value"] = 0;
             return w;
         },
         Active("configuring", "desc_space_configuring")},
        {"a status value other than normal during a background check",
         [] {
             W w = W::TwoVolumes();
             w.Space(kVolume1)["status_value"] = 0;
             // State 12 excuses the status value of 0 that gave configuring in the case before.
             w.Space(kVolume1)["state"] = 12;
             return w;
         },
         kAllNormal},
        {"an action of code 1",
         [] {
             W w = W::TwoVolumes();
             w.Space(kVolume1)["acting"] = true;
             w.Space(kVolume1)["action_code"] = 1;
             return w;
         },
         Active("configuring", "desc_space_configuring")},
        {"an action of code 14",
         [] {
             W w = W::TwoVolumes();
             w.Space(kVolume1)["acting"] = true;
             w.Space(kVolume1)["action_code"] = 14;
             return w;
         },
         Active("configuring", "desc_space_configuring")},
        {"a code of 1 without an action running",
         [] {
             W w = W::TwoVolumes();
             w.Space(kVolume1)["action_code"] = 1;
             return w;
         },
         kAllNormal},
        {"another action skips the file-system query",
         [] {
             W w = W::TwoVolumes();
             w.Space(kVolume1)["acting"] = true;
             w.Space(kVolume1)["action_code"] = 2;
             // Without a file system this volume would count as crashed. The normal result shows
             // that an action with a code other than 1 or 14 suppresses the query and does not
             // itself make the space configuring.
             w.Space(kVolume1).removeMember("fs");
             return w;
         },
         kAllNormal},
        {"being configured",
         [] {
             W w = W::TwoVolumes();
             // Flag 8 is tested before flag 1, so a space that is being configured is not reported
             // as crashed even with both set.
             w.Space(kVolume1)["status_flags"] = 8 | 1;
             return w;
         },
         Active("configuring", "desc_space_configuring")},
        {"crashed by flag 1",
         [] {
             W w = W::TwoVolumes();
             w.Space(kVolume1)["status_flags"] = 1;
             return w;
         },
         Active("error", "desc_space_crashed")},
        {"crashed by flag 4",
         [] {
             W w = W::TwoVolumes();
             w.Space(kVolume1)["status_flags"] = 4;
             return w;
         },
         Active("error", "desc_space_crashed")},
        {"a file system that is not healthy",
         [] {
             W w = W::TwoVolumes();
             w.Space(kVolume2)["fs"]["state"] = 2;
             return w;
         },
         Active("error", "desc_space_crashed")},
        {"a volume without a file system",
         [] {
             W w = W::TwoVolumes();
             w.Space(kVolume2).removeMember("fs");
             return w;
         },
         Active("error", "desc_space_crashed")},
        {"a LUN has no file system to query",
         [] {
             W w = W::TwoVolumes();
             w.Space(kVolume2)["type"] = 2;
             w.Space(kVolume2).removeMember("fs");
             return w;
         },
         kAllNormal},
        {"degraded",
         [] {
             W w = W::TwoVolumes();
             w.Space(kVolume2)["status_flags"] = 2;
             return w;
         },
         Active("warning", "desc_space_degraded")},
        {"degraded first, crashed second",
         [] {
             W w = W::TwoVolumes();
             // This case and the next hold the same two states in opposite order. Both give
             // crashed, so across spaces the importance decides and not the position in the list.
             w.Space(kVolume1)["status_flags"] = 2;
             w.Space(kVolume2)["status_flags"] = 1;
             return w;
         },
         Active("error", "desc_space_crashed")},
        {"crashed first, degraded second",
         [] {
             W w = W::TwoVolumes();
             w.Space(kVolume1)["status_flags"] = 1;
             w.Space(kVolume2)["status_flags"] = 2;
             return w;
         },
         Active("error", "desc_space_crashed")},
        {"the most important of many",
         [] {
             W w = W::TwoVolumes();
             // Both results have the status "warning", so the status cannot decide between them.
             // The description does: degraded ranks above an unsupported RAID kind, although the
             // latter is found on the first space.
             w.Space(kVolume1)["kind_flags"] = 1;
             w.Space(kVolume2)["status_flags"] = 2;
             return w;
         },
         Active("warning", "desc_space_degraded")},
        {"a crashed SSD cache",
         [] {
             W w = W::CachedVolume();
             // With both flags set the crash wins. The volume itself is sound, so the error comes
             // from the SSD space alone.
             w.Space(kSsdSpace)["status_flags"] = 1 | 2;
             return w;
         },
         Active("error", "desc_fcache_crashed")},
        {"a degraded SSD cache",
         [] {
             W w = W::CachedVolume();
             w.Space(kSsdSpace)["status_flags"] = 2;
             return w;
         },
         Active("warning", "desc_fcache_degraded")},
        {"a sound SSD cache", [] { return W::CachedVolume(); }, kAllNormal},
        {"a resource waiting for the peer",
         [] {
             W w = W::TwoVolumes();
             w.resources["vg1-volume_2"] = quelha_test::UpResource(
                 1, "Primary", "Unknown", "WFConnection", "UpToDate", "DUnknown");
             return w;
         },
         Passive("error", "desc_cannot_sync")},
        {"a resource in another state",
         [] {
             W w = W::TwoVolumes();
             w.resources["vg1-volume_1"] = quelha_test::UpResource(0, "Secondary", "Primary");
             return w;
         },
         Passive("error", "desc_cannot_sync")},
        {"a degraded space is not asked for its resource",
         [] {
             W w = W::TwoVolumes();
             w.Space(kVolume1)["status_flags"] = 2;
             // This resource state would make the passive side fail to sync, as in the case
             // before. The passive result stays normal because the degraded volume ends its tests
             // earlier.
             w.resources["vg1-volume_1"] = quelha_test::UpResource(0, "Secondary", "Primary");
             return w;
         },
         Active("warning", "desc_space_degraded")},
    };
    RunCases(cases, [this](const World& w) { return Check(w); });
}

TEST_F(SpaceCheckSpacesTest, FileSystemQueryFailsOrIsSkippedInSafeMode) {
    World w = World::TwoVolumes();
    // A string where an object belongs makes the query itself fail. The result is the same as for
    // an unhealthy file system, but this path also logs an error.
    w.Space(kVolume2)["fs"] = "unreadable";
    EXPECT_EQ(Active("error", "desc_space_crashed"), Check(w));
    EXPECT_EQ(1, Lines("[HA-ERROR] ha_load_overview:"));
    EXPECT_EQ(1, Lines("Failed to get FS info"));

    // In safe mode no file system is asked: neither the unreadable one nor a missing one.
    w.safeMode = true;
    w.Space(kVolume1).removeMember("fs");
    EXPECT_EQ(kAllNormal, Check(w));
    EXPECT_EQ(0, Lines("Failed to get FS info"));
    // The other tests still judge the spaces.
    w.Space(kVolume1)["status_flags"] = 2;
    EXPECT_EQ(Active("warning", "desc_space_degraded"), Check(w));
}

// Every case also has volume_2 synchronising and the constraint on the peer, either of which would
// otherwise bring up data mirroring. The expected progress of -1 shows that a busy space overrules
// both, while a crash overrules the busy space.
TEST_F(SpaceCheckSpacesTest, BusySpaceTurnsNormalOrDegradedIntoConfiguring) {
    struct BusyCase {
        const char* name;
        unsigned int flags;
        bool peerCrashed;
        Outcome expected;
    };
    const Outcome configuring = Active("configuring", "desc_space_configuring");
    for (const BusyCase& c : std::vector<BusyCase>{
             {"normal", 0, false, configuring},
             {"degraded", 2, false, configuring},
             {"crashed stays", 1, false, Active("error", "desc_space_crashed")},
             // Configuring: no mirroring state and no look at the peer's arrays.
             {"peer's arrays not read", 0, true, configuring},
         }) {
        SCOPED_TRACE(c.name);
        World w = World::TwoVolumes();
        w.spaceBusy = true;
        w.Space(kVolume1)["status_flags"] = c.flags;
        w.Syncing("vg1-volume_2", "40");
        w.remoteConstraints.append(0);
        if (c.peerCrashed) {
            // Would give a crashed passive result if the peer's arrays were looked at; the
            // expected passive side is normal.
            w.Remote("md2")["MD_STATUS"] = 4;
        }
        EXPECT_EQ(c.expected, Check(w));
    }
    // The loop left the power state busy. Applying a world without the flag writes it back to
    // false, and the outcome is normal again.
    World idle = World::TwoVolumes();
    EXPECT_EQ(kAllNormal, Check(idle));
}

// The progress is the synchronised bytes of all spaces over their total size, as a whole
// percentage rounded down. For the first case that is 40 + 100 of 200 GiB, which gives 70.
TEST_F(SpaceCheckSpacesTest, DataMirroringAndItsProgress) {
    using W = World;
    const std::vector<Case> cases = {
        {"40 % of 100 GiB beside a synchronised 100 GiB",
         [] {
             W w = W::TwoVolumes();
             w.Syncing("vg1-volume_1", "40.0");
             return w;
         },
         Active("preparing", "desc_data_mirroring", 70)},
        {"all synchronised, the sync-done constraint still on the peer",
         [] {
             W w = W::TwoVolumes();
             // Everything is synchronised, which would be 100 %. As long as the constraint remains
             // the work is not reported as finished, so the progress stops at 99.
             w.remoteConstraints.append(0);
             return w;
         },
         Active("preparing", "desc_data_mirroring", 99)},
        {"another constraint on the peer",
         [] {
             W w = W::TwoVolumes();
             w.remoteConstraints.append(2);
             return w;
         },
         kAllNormal},
        {"the constraint without any space",
         [] {
             W w = W::TwoVolumes();
             w.storage["spaces"] = Json::Value(Json::objectValue);
             w.remoteConstraints.append(0);
             return w;
         },
         kAllNormal},
        {"a degraded space keeps mirroring out",
         [] {
             W w = W::TwoVolumes();
             w.Syncing("vg1-volume_1", "40");
             w.Space(kVolume2)["status_flags"] = 2;
             return w;
         },
         Active("warning", "desc_space_degraded")},
        {"a passive that cannot sync keeps mirroring out",
         [] {
             W w = W::TwoVolumes();
             w.Syncing("vg1-volume_1", "40");
             w.resources["vg1-volume_2"] = quelha_test::UpResource(
                 1, "Primary", "Unknown", "WFConnection", "UpToDate", "DUnknown");
             return w;
         },
         Passive("error", "desc_cannot_sync")},
        {"a paused synchronisation of a LUN",
         [] {
             W w = W::TwoVolumes();
             w.Space(kVolume1)["type"] = 2;
             w.Space(kVolume1)["size"] = Json::UInt64(300 * kGiB);
             // The connection state is left as it was; the pause flag alone marks the resource as
             // still synchronising. 10 % of 300 GiB is 30, and 130 of 400 GiB is 32.5 %, cut to
             // 32.
             w.resources["vg1-volume_1"]["user_isp"] = true;
             w.resources["vg1-volume_1"]["resynced_percent"] = "10";
             return w;
         },
         // (30 + 100) of 400 GiB.
         Active("preparing", "desc_data_mirroring", 32)},
        {"a volume whose file system cannot be read counts 0 bytes",
         [] {
             W w = W::TwoVolumes();
             // The running action keeps the missing file system from being reported as a crash,
             // which would shut out mirroring. Volume_2 then adds nothing to either sum, so the
             // progress is that of volume_1 alone, 25 of 100.
             w.Space(kVolume2)["acting"] = true;
             w.Space(kVolume2).removeMember("fs");
             w.Syncing("vg1-volume_1", "25");
             return w;
         },
         Active("preparing", "desc_data_mirroring", 25)},
    };
    RunCases(cases, [this](const World& w) { return Check(w); });
}

// The progress over lists that the enumeration of volumes and LUNs never gives.
TEST_F(SpaceCheckSpacesTest, ProgressOverHandBuiltLists) {
    struct Spec {
        const char* path;
        unsigned int type;
        unsigned long long size;  // a LUN's device size
    };
    // Builds a list the way the enumeration would hand it out, with only the path, type and device
    // size set. The caller releases it with QUELSpaceInfoFree.
    const auto list = [](const std::vector<Spec>& specs) {
        SPACE_INFO* first = nullptr;
        for (const Spec& s : specs) {
            SPACE_INFO* record = QUELSpaceInfoAlloc();
            snprintf(record->szPath, sizeof(record->szPath), "%s", s.path);
            record->spaceType = s.type;
            record->ullDevSize = s.size;
            EXPECT_EQ(0, QUELSpaceInfoPush(&first, record));
        }
        return first;
    };
    World w = World::TwoVolumes();
    // These cases call HASpaceSyncProgress directly and not through Check, so the state is applied
    // here once and the log is cleared by hand before each count.
    w.Apply(node());

    // One space of an unexpected type gives up the whole progress: the result is -1 although
    // volume_1 could be counted.
    SPACE_INFO* pool = list({{kVolume1, 1, 0}, {"/dev/vg1", 4, 0}});
    node().ClearLog();
    EXPECT_EQ(-1, HASpaceSyncProgress(pool));
    EXPECT_EQ(1, Lines("[HA-ERROR] ha_load_overview:"));
    EXPECT_EQ(1, Lines("Unhandled space type"));
    QUELSpaceInfoFree(pool);

    // The path lacks the leading /dev/, so no resource name can be taken from it. This too gives
    // -1 for the whole list, but as a warning and not an error.
    SPACE_INFO* badPath = list({{kVolume1, 1, 0}, {"vg1/volume_2", 2, kGiB}});
    node().ClearLog();
    EXPECT_EQ(-1, HASpaceSyncProgress(badPath));
    EXPECT_EQ(1, Lines("[HA-WARN] ha_load_overview:"));
    EXPECT_EQ(1, Lines("Invalid szpath"));
    QUELSpaceInfoFree(badPath);

    EXPECT_EQ(-1, HASpaceSyncProgress(nullptr));

    // A volume missing from the storage state has no size: nothing to count.
    SPACE_INFO* unknown = list({{"/dev/vg9/volume_9", 1, 0}});
    EXPECT_EQ(-1, HASpaceSyncProgress(unknown));
    QUELSpaceInfoFree(unknown);
}

TEST_F(SpaceCheckSpacesTest, ProgressOfEachResyncedPercentage) {
    struct PercentCase {
        const char* resynced;  // nullptr: the resource is down
        int32_t progress;      // of the first of two 100 GiB LUNs, the second synchronised
    };
    // With a percentage p the progress is (p + 100) / 2, cut to a whole number and held at 99:
    // "50" gives 75, and "99.9" gives 99.95 and so 99. Values outside the range are pulled to its
    // ends, so "250" counts as 100 and "-5" as 0. Text without a number counts as 0, but an empty
    // text counts as synchronised. Leading blanks are skipped.
    for (const PercentCase& c : std::vector<PercentCase>{
             {"", 99},
             {"0", 50},
             {"50", 75},
             {"99.9", 99},
             {"100", 99},
             {"250", 99},
             {"-5", 50},
             {"abc", 50},
             {" 30", 65},
             {"99999999999999999999999", 99},
             {nullptr, 50},
         }) {
        SCOPED_TRACE(c.resynced != nullptr ? c.resynced : "down");
        World w = World::TwoVolumes();
        // The constraint keeps data mirroring reported whatever the first resource says, so every
        // row reaches the progress calculation.
        w.remoteConstraints.append(0);
        for (const char* path : {kVolume1, kVolume2}) {
            w.Space(path)["type"] = 2;
            w.Space(path)["size"] = Json::UInt64(100 * kGiB);
        }
        if (c.resynced == nullptr) {
            // A resource that is down counts as not synchronised at all, which leaves the second
            // LUN's half: 50.
            w.resources["vg1-volume_1"]["up"] = false;
        } else {
            w.Syncing("vg1-volume_1", c.resynced);
        }
        const Outcome outcome = Check(w);
        EXPECT_EQ("desc_data_mirroring", outcome.activeDesc);
        EXPECT_EQ(c.progress, outcome.progress);
    }
}

TEST_F(SpaceCheckSpacesTest, ProgressOfSizesNearTheTopOf64Bits) {
    struct SizeCase {
        const char* name;
        unsigned long long first;   // at 50 %
        unsigned long long second;  // synchronised
        int32_t progress;
    };
    // A multiple of 100 just below 2^64, so that half of it is exact.
    const unsigned long long kNearTop = 18446744073709551600ULL;
    // Multiplying such sizes by 100 would not fit in 64 bits, so these rows fail for a plain done
    // × 100 / total. In the second row 2^62 + 2^62 of 3 × 2^62 bytes are done, two thirds, cut to
    // 66. In the last row the total itself does not fit: mirroring is still reported, but with a
    // progress of -1.
    for (const SizeCase& c : std::vector<SizeCase>{
             {"one LUN near the largest size", kNearTop, 0, 50},
             {"2^63 at half beside a synchronised 2^62", 1ULL << 63, 1ULL << 62, 66},
             {"a sum that 64 bits cannot hold", kNearTop, 1ULL << 62, -1},
         }) {
        SCOPED_TRACE(c.name);
        World w = World::TwoVolumes();
        w.Space(kVolume1)["type"] = 2;
        w.Space(kVolume1)["size"] = Json::UInt64(c.first);
        w.Space(kVolume2)["type"] = 2;
        w.Space(kVolume2)["size"] = Json::UInt64(c.second);
        w.Syncing("vg1-volume_1", "50");
        EXPECT_EQ(Active("preparing", "desc_data_mirroring", c.progress), Check(w));
    }
}

// In these sets MD_STATUS 1 is a sound array, bit 2 a degraded and bit 4 a crashed one. A rebuild
// is tested first, then the crash, then the degraded state, and the number of disks last.
TEST_F(SpaceCheckSpacesTest, PeerArraysSetThePassiveResult) {
    using W = World;
    const std::vector<Case> cases = {
        {"rebuilding",
         [] {
             W w = W::TwoVolumes();
             w.Remote("md3")["MD_REBUILD_MODE"] = 1;
             w.Remote("md3")["MD_STATUS"] = 4;
             return w;
         },
         Passive("configuring", "desc_remote_space_rebuilding")},
        {"crashed",
         [] {
             W w = W::TwoVolumes();
             w.Remote("md2")["MD_STATUS"] = 4 | 2;
             return w;
         },
         Passive("error", "desc_remote_crashed")},
        {"missing on the peer",
         [] {
             W w = W::TwoVolumes();
             w.mdRemote.removeMember("md3");
             return w;
         },
         Passive("error", "desc_remote_crashed")},
        {"degraded",
         [] {
             W w = W::TwoVolumes();
             w.Remote("md2")["MD_STATUS"] = 2;
             // A different number of disks alone gives the error of the case below. Together with
             // the degraded bit the result is the degraded warning.
             w.Remote("md2")["MD_DESIGNED_DISK_COUNT"] = 3;
             return w;
         },
         Passive("warning", "desc_remote_degraded")},
        {"designed for another number of disks",
         [] {
             W w = W::TwoVolumes();
             w.Remote("md2")["MD_DESIGNED_DISK_COUNT"] = 3;
             return w;
         },
         Passive("error", "desc_remote_expandable_by_add_disk")},
        {"the first space that is not sound decides",
         [] {
             W w = W::TwoVolumes();
             // Unlike the spaces of this node, the peer's are not ranked: md2 belongs to the first
             // volume, so its warning stands although md3 has crashed.
             w.Remote("md2")["MD_STATUS"] = 2;
             w.Remote("md3")["MD_STATUS"] = 4;
             return w;
         },
         Passive("warning", "desc_remote_degraded")},
        {"it replaces a passive that cannot sync",
         [] {
             W w = W::TwoVolumes();
             w.resources["vg1-volume_1"] = quelha_test::UpResource(0, "Secondary", "Primary");
             // The result from the peer's arrays replaces the earlier passive result without
             // comparing them, so here an error gives way to a warning.
             w.Remote("md3")["MD_STATUS"] = 2;
             return w;
         },
         Passive("warning", "desc_remote_degraded")},
        {"beside mirroring",
         [] {
             W w = W::TwoVolumes();
             w.Syncing("vg1-volume_1", "40");
             w.Remote("md3")["MD_STATUS"] = 4;
             return w;
         },
         {"preparing", "desc_data_mirroring", "error", "desc_remote_crashed", 70}},
        {"not while this node is configuring",
         [] {
             W w = W::TwoVolumes();
             // Once this node is configuring, the peer's arrays are skipped and the crash of md3
             // does not appear.
             w.Raid("/dev/md2")["build_status"] = 1;
             w.Remote("md3")["MD_STATUS"] = 4;
             return w;
         },
         Active("configuring", "desc_space_rebuilding")},
        {"a peer that is not online",
         [] {
             W w = W::TwoVolumes();
             w.remoteStatus = 1;
             w.Remote("md3")["MD_STATUS"] = 4;
             return w;
         },
         kAllNormal},
        {"no RAID info set of the peer",
         [] {
             W w = W::TwoVolumes();
             w.mdRemote = Json::Value();
             return w;
         },
         kAllNormal},
        {"a RAID info set that is no object",
         [] {
             W w = W::TwoVolumes();
             // A set that parses but is an array is treated like a missing one. It does not turn
             // the peer's arrays into missing, and so crashed, ones.
             w.mdRemote = Json::Value(Json::arrayValue);
             w.mdRemote.append(1);
             return w;
         },
         kAllNormal},
    };
    RunCases(cases, [this](const World& w) { return Check(w); });

    World offline = World::TwoVolumes();
    offline.remoteStatus = 1;
    Check(offline);
    // One line for each of the two volumes. RunCases ignores the log, so this is checked in a
    // separate run.
    EXPECT_EQ(2, Lines("[HA-INFO] ha_load_overview:"));
    EXPECT_EQ(2, Lines("Failed to get remote space status"));
}

TEST_F(SpaceCheckSpacesTest, PeerSsdCachesSetThePassiveResult) {
    struct CacheCase {
        const char* name;
        int remoteFlags;  // MD_STATUS of the SSD array on the peer; 0: no entry
        int local;        // MD_FLASHCACHE_STATUS of this node; -1: no entry
        int remote;       // the peer's
        Outcome expected;
    };
    const Outcome crashed = Passive("error", "desc_remote_fcache_crashed");
    const Outcome degraded = Passive("warning", "desc_remote_fcache_degraded");
    // A crashed or missing array decides at once. Otherwise the cache states count, where 7 is
    // healthy: a failed (3) or rebuilding (5) cache on the peer is a crash only while this node
    // has 7. With a degraded array, a failed cache on the peer and 6 here, even the degraded
    // warning is dropped. A peer state of 0 on a sound array is no finding.
    for (const CacheCase& c : std::vector<CacheCase>{
             {"crashed", 4 | 2 | 1, 7, 7, crashed},
             {"missing array on the peer", 0, 7, 7, crashed},
             {"degraded", 2 | 1, 7, 7, degraded},
             {"degraded with a failed cache device, healthy here", 2 | 1, 7, 3, crashed},
             {"degraded with a failed cache device, not healthy here", 2 | 1, 6, 3, kAllNormal},
             {"sound, rebuilding on the peer, healthy here", 1, 7, 5, crashed},
             {"sound, rebuilding on the peer, none here", 1, -1, 5, kAllNormal},
             {"sound, healthy on both", 1, 7, 7, kAllNormal},
             {"sound, no cache state on the peer", 1, 7, 0, kAllNormal},
         }) {
        SCOPED_TRACE(c.name);
        World w = World::CachedVolume();
        if (c.remoteFlags == 0) {
            w.mdRemote.removeMember("md4");
        } else {
            w.Remote("md4")["MD_STATUS"] = c.remoteFlags;
            w.Remote("md4")["MD_FLASHCACHE_STATUS"] = c.remote;
        }
        if (c.local < 0) {
            // Drops the whole local set, so the row runs without the file and not just without the
            // md4 entry.
            w.mdLocal = Json::Value();
        } else {
            w.mdLocal["md4"]["MD_FLASHCACHE_STATUS"] = c.local;
        }
        EXPECT_EQ(c.expected, Check(w));
    }

    // Only while the passive result is still normal and this node is not configuring.
    World afterRaid = World::CachedVolume();
    afterRaid.Remote("md4")["MD_STATUS"] = 4;
    // The degraded md3 sets the passive result first, and the crashed SSD array, though more
    // severe, does not replace it.
    afterRaid.Remote("md3")["MD_STATUS"] = 2;
    EXPECT_EQ(Passive("warning", "desc_remote_degraded"), Check(afterRaid));
    World configuring = World::CachedVolume();
    configuring.Remote("md4")["MD_STATUS"] = 4;
    configuring.Space(kVolume2)["status_flags"] = 8;
    EXPECT_EQ(Active("configuring", "desc_space_configuring"), Check(configuring));
}

TEST_F(SpaceCheckSpacesTest, SpacesThatCannotBeEnumerated) {
    node().WriteFile(kStorage, "not json");
    node().ClearLog();
    HA_SPACECHECK_TASK_STRUCT record;
    memset(&record, 0, sizeof(record));
    // Again a pointer that is not null, to show that a failed enumeration sets it to null. The
    // record must still be filled completely, with the same values as for a node without spaces.
    SPACE_INFO* spaces = reinterpret_cast<SPACE_INFO*>(&record);
    HACheckSpaceStatus(record, &spaces);
    EXPECT_EQ(nullptr, spaces);
    EXPECT_STREQ("normal", record.active_status);
    EXPECT_STREQ("desc_space_normal", record.active_desc);
    EXPECT_STREQ("normal", record.passive_status);
    EXPECT_STREQ("desc_space_normal", record.passive_desc);
    EXPECT_EQ(-1, record.sync_progress);
    EXPECT_EQ(1, Lines("Failed to enumerate space"));

    // Without a place for the spaces the part releases them itself.
    World w = World::TwoVolumes();
    w.Syncing("vg1-volume_1", "40");
    w.Apply(node());
    memset(&record, 0, sizeof(record));
    // The list is optional for the caller. The calculation must not depend on it: the outcome is
    // the same 70 as with a list handed back.
    HACheckSpaceStatus(record, nullptr);
    EXPECT_STREQ("desc_data_mirroring", record.active_desc);
    EXPECT_EQ(70, record.sync_progress);
}

TEST_F(SpaceCheckSpacesTest, UpdateTakesTheMostImportantCandidate) {
    struct UpdateCase {
        const char* name;
        Json::Value result;
        std::vector<Json::Value> candidates;
        Json::Value expected;
        const char* error;  // the ERROR line's text, nullptr: none
    };
    const Json::Value normal = Result("normal", "desc_space_normal");
    const Json::Value degraded = Result("warning", "desc_space_degraded");
    const Json::Value crashed = Result("error", "desc_space_crashed");
    // The ranking goes by description alone. A candidate with another status but the same
    // description does not replace the current result, and an unknown description is logged and
    // skipped while the other candidates still count. If the current description is unknown there
    // is nothing to compare with, so even a crash leaves the result as it was.
    for (const UpdateCase& c : std::vector<UpdateCase>{
             {"none", normal, {}, normal, nullptr},
             {"more important", normal, {degraded}, degraded, nullptr},
             {"less important", crashed, {degraded}, crashed, nullptr},
             {"the most important of three", normal, {degraded, crashed, normal}, crashed, nullptr},
             {"an equal priority keeps the current result",
              normal,
              {Result("other", "desc_space_normal")},
              normal,
              nullptr},
             {"a candidate the table lacks",
              normal,
              {Result("error", "desc_no_such"), degraded},
              degraded,
              "Unknown status for space priority: desc_no_such"},
             {"a candidate that is no object",
              normal,
              {Json::Value("desc_space_crashed")},
              normal,
              "Unknown status for space priority: "},
             {"a current description the table lacks",
              Result("normal", "desc_gone"),
              {crashed},
              Result("normal", "desc_gone"),
              "Unknown status for current space priority: desc_gone"},
         }) {
        SCOPED_TRACE(c.name);
        node().ClearLog();
        Json::Value result = c.result;
        HAUpdateSpacePriority(result, HASpaceResultSet(c.candidates.begin(), c.candidates.end()));
        EXPECT_EQ(c.expected, result);
        // Checks the count in both directions: exactly one error line where an unknown description
        // is expected, and none in the other rows.
        EXPECT_EQ(c.error != nullptr ? 1 : 0, Lines("[HA-ERROR] ha_load_overview:"));
        if (c.error != nullptr) {
            EXPECT_EQ(1, Lines(c.error));
        }
    }
}

}  // namespace
