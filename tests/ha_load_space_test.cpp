// Space-list document (unit "ha_load_space"): the members of an item, every verdict in its order
// over the storage, DRBD, HA core, network and info-set stand-ins, the peer's RAID verdicts with
// their repair flags, percentages that cannot wrap, an SSD cache that stays with its own space,
// and the document built through the loader cache.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/ha_load_cache.h>
#include <quelha/ha_load_space.h>
#include <quelplatform/hacore.h>
#include <quelplatform/storage.h>

#include "drbd_support.h"
#include "internal/ha_load_space_internal.h"
#include "log_support.h"
#include "node_root.h"

namespace {

using quelha_test::LogIs;

// The absolute paths are the node's own. The fixture hands them to node(), which places them under
// its private root, so nothing is written to the host's directories of the same name. kVolume is a
// key in the storage document and not a file.
const char kStorage[] = "/.platform/storage.json";
const char kMdLocal[] = "/tmp/ha/info_md.local";
const char kMdRemote[] = "/tmp/ha/info_md.remote";
const char kSpaceLocal[] = "/tmp/ha/info_space.local";
const char kSpaceRemote[] = "/tmp/ha/info_space.remote";
const char kHaConf[] = "/usr/quel/etc/packages/Pairvault/ha.conf";
const char kNetwork[] = "/.platform/network.json";
const char kVolume[] = "/dev/vg1/volume_1";

// Object members are written sorted by key, so equal documents give equal text whatever order they
// were filled in. Comparing text also levels the signed and unsigned numbers that Json::Value's
// own == tells apart.
std::string Text(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    return Json::writeString(builder, value);
}

Json::Value Parse(const std::string& text) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    reader->parse(text.data(), text.data() + text.size(), &value, &errors);
    return value;
}

// What the stand-ins hold for one case; each case changes the healthy pair's.
struct World {
    Json::Value storage;
    Json::Value mdLocal;
    Json::Value mdRemote;  // null: no file
    // DRBD resources keyed by name. An object without the resource means that it does not run.
    Json::Value drbd;
    std::string spaceLocal;  // "": no file
    std::string spaceRemote;
    // The defaults describe a peer that can take replicas: online and passive. Apply writes both
    // fields to the "remote" node.
    int remoteStatus = HA_NODE_STATUS_ONLINE;
    int remoteRole = HA_ROLE_PASSIVE;
    const char* link = "up";  // the heartbeat interface's link
    // These accessors return references into the document and create the member when it is absent.
    // Calling volume() after its entry has been removed therefore puts an empty space back.
    Json::Value& volume() { return storage["spaces"][kVolume]; }
    Json::Value& md2() { return storage["raids"]["/dev/md2"]; }
    // The resource name is the volume's path without /dev/, its two parts joined by a dash:
    // /dev/vg1/volume_1 gives vg1-volume_1.
    Json::Value& resource() { return drbd["resources"]["vg1-volume_1"]; }
    // The volume's SSD cache on the SSD space /dev/md3 (its device made by the fixture).
    void AddCache() {
        storage["raids"]["/dev/md3"]["status"] = QUEL_RAID_STATUS_NORMAL;
        storage["raids"]["/dev/md3"]["min_member_size"] = Json::UInt64(480103981056ull);
        storage["spaces"]["/dev/md3"]["type"] = QUEL_SPACE_TYPE_SSD;
        storage["spaces"]["/dev/md3"]["raids"].append("/dev/md3");
        Json::Value cache;
        cache["ssd_space_path"] = "/dev/md3";
        cache["space_path"] = kVolume;
        // Must equal the uuid HealthyPair gives the volume. A differing uuid is read as a crashed
        // cache, which one of the SSD cases uses.
        cache["space_uuid"] = "5e4b3a2f";
        cache["reference_path"] = kVolume;
        // The same path MakeCacheDevice creates; the entry alone does not make the device exist.
        cache["cache_dev"] = "/dev/mapper/cachedev_1";
        storage["flashcaches"].append(cache);
        mdLocal["md3"]["MD_STATUS"] = 1;
        mdLocal["md3"]["MD_FLASHCACHE_STATUS"] = 7;
        mdRemote["md3"]["MD_STATUS"] = 1;
        // The local /dev/md3 carries no designed_disk_count, so the peer's is zero too. A count
        // that differs between the nodes would bring up remote_expandable_by_add_disk.
        mdRemote["md3"]["MD_DESIGNED_DISK_COUNT"] = 0;
        mdRemote["md3"]["MD_FLASHCACHE_STATUS"] = 7;
    }
};

// A healthy pair: one replicated volume on a mirror, sound on both nodes and in sync.
World HealthyPair() {
    // Everything later cases compare against starts here, so a changed value shifts their expected
    // percentages and sizes. The md2 reference stays valid while further members are added,
    // because a Json object keeps its members in a map.
    World w;
    Json::Value& md2 = w.md2();
    md2["level"] = 2;
    md2["status"] = QUEL_RAID_STATUS_NORMAL;
    md2["designed_disk_count"] = 2;
    md2["active_disk_count"] = 2;
    // The explicit Json::UInt64 picks one constructor of Json::Value; a bare ull literal can be
    // ambiguous between the integer overloads. The value comes back as the item's min_size.
    md2["min_member_size"] = Json::UInt64(3998639460352ull);
    // Set without build_status, so nothing is rebuilding yet. It is the divisor for the cases that
    // set rebuild_done: 3000 of 4000 is 75%.
    md2["rebuild_total"] = 4000;
    Json::Value& volume = w.volume();
    volume["type"] = 1;
    volume["pool_path"] = "/dev/vg1";
    volume["uuid"] = "5e4b3a2f";
    volume["raids"].append("/dev/md2");
    volume["fs"]["free"] = 1000;
    volume["fs"]["total"] = 4000;
    // State 1 is what the verdict takes as healthy. State 2, or no fs member at all, gives
    // local_raid_crashed.
    volume["fs"]["state"] = 1;
    w.mdLocal["md2"]["MD_STATUS"] = 1;
    w.mdRemote["md2"]["MD_STATUS"] = 1;
    // Equal to md2's designed_disk_count above. With 3 here the item reports
    // remote_expandable_by_add_disk, while a lower active count alone changes nothing.
    w.mdRemote["md2"]["MD_DESIGNED_DISK_COUNT"] = 2;
    w.mdRemote["md2"]["MD_ACTIVE_DISK_COUNT"] = 2;
    w.resource() = quelha_test::UpResource(2);
    w.spaceLocal = R"({"volume_1": "normal"})";
    w.spaceRemote = R"({"volume_1": "normal"})";
    return w;
}

class LoadSpaceTest : public quelha_test::NodeRootTest {
  protected:
    // The base class goes first because the lines after it already use node(). /tmp/ha must exist
    // before Apply writes the info sets into it.
    void SetUp() override {
        NodeRootTest::SetUp();
        node().MakeDir("/tmp/ha");
        quelha_test::InstallDrbdTools(node());
        // The interface named here has to be the one Apply describes in the network file; the
        // heartbeat link case changes the link of eth3 and expects the loader to find it through
        // this setting.
        node().WriteFile(kHaConf, "drbd_if=eth3\n");
    }
    // Puts the whole World on the node, overwriting or removing what the previous case left, so
    // cases can run in a loop on one fixture. It neither clears the log nor calls the loader.
    void Apply(const World& w) {
        node().WriteFile(kStorage, Text(w.storage));
        node().WriteFile(kMdLocal, Text(w.mdLocal));
        // Null and an object without md2 are different cases. With no file the peer's arrays are
        // unknown and the verdict stays normal; with a file that lacks md2 the peer's copy counts
        // as crashed. Removing the last member leaves an empty object, not null, so the second
        // case still writes a file.
        if (w.mdRemote.isNull()) {
            node().Remove(kMdRemote);
        } else {
            node().WriteFile(kMdRemote, Text(w.mdRemote));
        }
        quelha_test::SetDrbdState(node(), w.drbd);
        // make_pair turns both path arrays, which differ in length, into const char*. The two
        // pairs then share one type, which the braced list needs.
        for (const auto& set : {std::make_pair(kSpaceLocal, w.spaceLocal),
                                std::make_pair(kSpaceRemote, w.spaceRemote)}) {
            if (set.second.empty()) {
                node().Remove(set.first);
            } else {
                node().WriteFile(set.first, set.second);
            }
        }
        node().SetNodeField("remote", "status", w.remoteStatus);
        node().SetNodeField("remote", "role", w.remoteRole);
        // The raw string stops inside the open quote of the link value. With link "up" the text
        // becomes {"interfaces": {"eth3": {"link": "up"}}}.
        node().WriteFile(kNetwork,
                         std::string(R"({"interfaces": {"eth3": {"link": ")") + w.link + "\"}}}");
    }
    // The cache device of the volume's SSD cache as a block device of the node (the DRBD major,
    // which this host has no driver for).
    bool MakeCacheDevice() {
        // Making a device node takes root. A false return tells the caller to skip its test, not
        // to fail it.
        if (geteuid() != 0) {
            return false;
        }
        node().MakeDir("/dev/mapper");
        // The call can be refused even to root, for example in a container without that
        // capability, so its result decides the return value. It also fails when the node already
        // exists, so call it once per test.
        return mknod(node().Path("/dev/mapper/cachedev_1").c_str(), S_IFBLK | 0600,
                     makedev(147, 99)) == 0;
    }
    // The document's items; none when it was not built.
    Json::Value Items() {
        // Starts from a null value, which the loader turns into an object. The array check runs
        // only after a successful load.
        Json::Value out;
        if (!HALoadSpace(out) || !out["spaces"].isArray()) {
            // ASSERT macros need a function returning void, hence ADD_FAILURE. The empty array
            // returned with it stops the callers at their own ASSERT on the item count, before
            // they index into it.
            ADD_FAILURE() << "no document";
            return Json::Value(Json::arrayValue);
        }
        return out["spaces"];
    }
};

// Filled by position in the constants and tables below, in the order enable, passive, cache,
// degrade. Reordering the fields would silently change the meaning of those braces. The default
// initialisers together with brace lists need C++14.
struct Flags {
    bool enable = false;
    bool passive = false;
    bool cache = false;
    bool degrade = false;
};

// One row of a verdict table. The change function gets a fresh healthy pair and makes just the
// difference the row is about; the remaining fields are what the item must then say.
struct VerdictCase {
    const char* what;
    std::function<void(World&)> change;
    const char* status;
    // The one entry expected in the item's description array. An empty string stands for an array
    // holding "", not for an empty array.
    const char* description;
    Flags flags;
};

const Flags kNone{};
const Flags kRepair{true, false, false, false};
const Flags kRepairPassive{true, true, false, false};
const Flags kRepairDegrade{true, false, false, true};
const Flags kRepairPassiveDegrade{true, true, false, true};

// The rows follow the order of precedence. Where a row sets two conditions at once, it proves
// which rule is asked first, so a rule moved in the loader should break one of these combined
// rows. Keep such rows when adding new verdicts.
std::vector<VerdictCase> VerdictCases() {
    return {
        {"healthy and in sync", [](World&) {}, "normal", "", kNone},
        {"a RAID kind not replicated comes first",
         [](World& w) {
             // Status flag 1 alone yields local_raid_crashed further down. Here it is set as well,
             // and the unsupported kind must still win.
             w.volume()["kind_flags"] = 1;
             w.volume()["status_flags"] = 1;
         },
         "warning", "vtq_not_supported", kNone},
        {"rebuilding 3000 of 4000",
         [](World& w) {
             // 3000 * 100 / 4000 = 75.
             w.md2()["build_status"] = 1;
             w.md2()["rebuild_done"] = 3000;
         },
         "operating", "local_raid_rebuilding (75%)", kNone},
        {"a rebuild during a parity check does not count",
         [](World& w) {
             // Same counters as the row above. The parity check alone turns the verdict back to
             // normal.
             w.md2()["build_status"] = 1;
             w.md2()["rebuild_done"] = 3000;
             w.md2()["sync_status"] = RAID_SYNC_CHECK;
         },
         "normal", "", kNone},
        {"expanding",
         [](World& w) {
             // The counters give 1000 of 4000, 25%. The volume's state picks the wording: 6 says
             // expanding where the default says rebuilding.
             w.md2()["build_status"] = 1;
             w.md2()["rebuild_done"] = 1000;
             w.volume()["state"] = 6;
         },
         "operating", "local_raid_expanding (25%)", kNone},
        {"a sound second array counts as done",
         [](World& w) {
             // md4 has no build_status, so its 4000 count as done and its rebuild_done of 7 is
             // ignored: 7000 of 8000 is 87.5, cut to 87. Taking the 7 at its word would give 3007
             // of 8000, 37%.
             w.md2()["build_status"] = 1;
             w.md2()["rebuild_done"] = 3000;
             w.storage["raids"]["/dev/md4"]["rebuild_total"] = 4000;
             w.storage["raids"]["/dev/md4"]["rebuild_done"] = 7;
             w.volume()["raids"].append("/dev/md4");
         },
         "operating", "local_raid_rebuilding (87%)", kNone},
        {"counters that would wrap 64 bits",
         [](World& w) {
             // Done is 2^63 and the total 2^64 - 1. Multiplying done by 100 in 64 bits wraps to
             // exactly 0 and would show 0%; the right answer is 50%.
             w.md2()["build_status"] = 1;
             w.md2()["rebuild_done"] = Json::UInt64(9223372036854775808ull);
             w.md2()["rebuild_total"] = Json::UInt64(18446744073709551615ull);
         },
         "operating", "local_raid_rebuilding (50%)", kNone},
        {"counters near the top of 64 bits round down",
         [](World& w) {
             // One unit short of the total must not read as finished. As doubles both counters
             // round to 2^64, whose ratio is 1, so a floating-point calculation would show 100%.
             w.md2()["build_status"] = 1;
             w.md2()["rebuild_done"] = Json::UInt64(18446744073709551614ull);
             w.md2()["rebuild_total"] = Json::UInt64(18446744073709551615ull);
         },
         "operating", "local_raid_rebuilding (99%)", kNone},
        {"more done than in all is held to 100",
         [](World& w) {
             // 9000 of 4000 would be 225%; the result is capped at 100.
             w.md2()["build_status"] = 1;
             w.md2()["rebuild_done"] = 9000;
         },
         "operating", "local_raid_rebuilding (100%)", kNone},
        {"status value not normal", [](World& w) { w.volume()["status_value"] = 0; }, "operating",
         "waiting_construction", kNone},
        {"status value not normal during a background check",
         [](World& w) {
             // The status value alone would mean waiting_construction, as in the row above. State
             // 12 lifts that.
             w.volume()["status_value"] = 0;
             w.volume()["state"] = 12;
         },
         "normal", "", kNone},
        {"an action runs", [](World& w) { w.volume()["acting"] = true; }, "operating",
         "waiting_construction", kNone},
        {"being configured", [](World& w) { w.volume()["status_flags"] = 8 | 1; }, "operating",
         "waiting_construction", kNone},
        {"crashed (1)", [](World& w) { w.volume()["status_flags"] = 1; }, "error",
         "local_raid_crashed", kRepair},
        {"crashed (4) before degraded", [](World& w) { w.volume()["status_flags"] = 4 | 2; },
         "error", "local_raid_crashed", kRepair},
        {"file system not healthy", [](World& w) { w.volume()["fs"]["state"] = 2; }, "error",
         "local_raid_crashed", kRepair},
        {"file system that cannot be read", [](World& w) { w.volume().removeMember("fs"); },
         "error", "local_raid_crashed", kRepair},
        {"degraded", [](World& w) { w.volume()["status_flags"] = 2; }, "warning",
         "local_raid_degraded", kRepairDegrade},
        {"degraded here wins over a crashed peer copy",
         [](World& w) {
             // Both nodes have something to report. The local verdict is given and the repair
             // targets this node, so repair_passive stays false.
             w.volume()["status_flags"] = 2;
             w.mdRemote["md2"]["MD_STATUS"] = 4;
         },
         "warning", "local_raid_degraded", kRepairDegrade},
        {"the passive is empty, its RAID info set stale",
         [](World& w) {
             // The info set still says crashed, yet an empty passive node has no copy to judge.
             // The node status must be asked before the RAID info set is read.
             w.remoteStatus = HA_NODE_STATUS_EMPTY;
             w.mdRemote["md2"]["MD_STATUS"] = 4;
         },
         "no_replication", "desc_no_passive", kNone},
        {"the peer is no passive", [](World& w) { w.remoteRole = HA_ROLE_NONE; },
         "cannot_replicate", "desc_passive_offline", kNone},
        {"the peer's copy crashed", [](World& w) { w.mdRemote["md2"]["MD_STATUS"] = 4; }, "warning",
         "remote_raid_crashed", kRepairPassive},
        {"the peer lacks the array", [](World& w) { w.mdRemote.removeMember("md2"); }, "warning",
         "remote_raid_crashed", kRepairPassive},
        {"a condition flag no local rule knows: no repair",
         [](World& w) {
             // Flag 16 matches none of the local rules, so the verdict falls through to the peer's
             // crash. The repair flags are offered only while the local condition flags are zero,
             // which is the one difference from the plain crashed peer row.
             w.volume()["status_flags"] = 16;
             w.mdRemote["md2"]["MD_STATUS"] = 4;
         },
         "warning", "remote_raid_crashed", kNone},
        {"the peer expands",
         [](World& w) {
             // 1 of 4 is 25%. The peer's array is otherwise sound, which makes a running rebuild
             // an expansion.
             w.mdRemote["md2"]["MD_REBUILD_MODE"] = 1;
             w.mdRemote["md2"]["MD_REBUILD_DONE"] = 1;
             w.mdRemote["md2"]["MD_REBUILD_TOTAL"] = 4;
         },
         "operating", "remote_raid_expanding (25%)", kNone},
        {"the peer rebuilds a degraded array",
         [](World& w) {
             // Status 2 marks the array as degraded, so the same rebuild mode now reads as
             // rebuilding: 3 of 4 is 75%.
             w.mdRemote["md2"]["MD_STATUS"] = 2;
             w.mdRemote["md2"]["MD_REBUILD_MODE"] = 1;
             w.mdRemote["md2"]["MD_REBUILD_DONE"] = 3;
             w.mdRemote["md2"]["MD_REBUILD_TOTAL"] = 4;
         },
         "operating", "remote_raid_rebuilding (75%)", kNone},
        {"the peer's counters are held to 0..100",
         [](World& w) {
             // 2^64 - 1 of 3 is far above 100% and must be capped. The product with 100 does not
             // fit 64 bits either.
             w.mdRemote["md2"]["MD_REBUILD_MODE"] = 1;
             w.mdRemote["md2"]["MD_REBUILD_DONE"] = Json::UInt64(18446744073709551615ull);
             w.mdRemote["md2"]["MD_REBUILD_TOTAL"] = 3;
         },
         "operating", "remote_raid_expanding (100%)", kNone},
        {"the peer's counters that would wrap 64 bits",
         [](World& w) {
             // The peer's counters get the same 2^63 of 2^64 - 1 test as the local ones, since a
             // product with 100 wraps to 0 here too.
             w.mdRemote["md2"]["MD_REBUILD_MODE"] = 1;
             w.mdRemote["md2"]["MD_REBUILD_DONE"] = Json::UInt64(9223372036854775808ull);
             w.mdRemote["md2"]["MD_REBUILD_TOTAL"] = Json::UInt64(18446744073709551615ull);
         },
         "operating", "remote_raid_expanding (50%)", kNone},
        {"the peer's rebuild without a total",
         [](World& w) { w.mdRemote["md2"]["MD_REBUILD_MODE"] = 1; }, "operating",
         "remote_raid_expanding (0%)", kNone},
        {"the peer's copy degraded", [](World& w) { w.mdRemote["md2"]["MD_STATUS"] = 2; },
         "warning", "remote_raid_degraded", kRepairPassiveDegrade},
        {"the peer's array designed for another count",
         [](World& w) { w.mdRemote["md2"]["MD_DESIGNED_DISK_COUNT"] = 3; }, "warning",
         "remote_expandable_by_add_disk", kRepairPassive},
        {"the peer works with fewer disks, nothing flagged",
         [](World& w) { w.mdRemote["md2"]["MD_ACTIVE_DISK_COUNT"] = 1; }, "normal", "", kNone},
        {"no RAID info set of the peer", [](World& w) { w.mdRemote = Json::Value(); }, "normal", "",
         kNone},
        {"the resource does not run", [](World& w) { w.drbd = Json::Value(Json::objectValue); },
         "warning", "cannot_sync", kRepairPassive},
        {"synchronisation paused",
         [](World& w) {
             // Differs from the synchronising row in user_isp, the pause flag. With it set, the
             // percentage is not shown and the item waits for replication.
             w.resource()["cstate"] = "SyncSource";
             w.resource()["pdsk"] = "Inconsistent";
             w.resource()["user_isp"] = true;
             w.resource()["resynced_percent"] = "12.5";
         },
         "operating", "waiting_replication", kNone},
        {"synchronising",
         [](World& w) {
             // The fraction is cut, 41.5 to 41. While the resource reports a percentage, the
             // figure stays between 0 and 99: the rows below turn 100 and 4000000 into 99, and
             // text that is no number into 0.
             w.resource()["cstate"] = "SyncSource";
             w.resource()["pdsk"] = "Inconsistent";
             w.resource()["resynced_percent"] = "41.5";
         },
         "operating", "syncing (41%)", kNone},
        {"synchronised but not yet finished",
         [](World& w) { w.resource()["resynced_percent"] = "100"; }, "operating", "syncing (99%)",
         kNone},
        {"a percentage above 100", [](World& w) { w.resource()["resynced_percent"] = "4000000"; },
         "operating", "syncing (99%)", kNone},
        {"a percentage that is no number",
         [](World& w) { w.resource()["resynced_percent"] = "n/a"; }, "operating", "syncing (0%)",
         kNone},
        {"waiting for the peer",
         [](World& w) {
             // The peer is out of reach at DRBD level although the node status says online, so a
             // repair of the passive is offered.
             w.resource()["peer"] = "Unknown";
             w.resource()["cstate"] = "WFConnection";
             w.resource()["pdsk"] = "DUnknown";
         },
         "warning", "cannot_sync", kRepairPassive},
        {"waiting for the peer with the heartbeat link down",
         [](World& w) {
             // The same lost connection, but the downed heartbeat link withdraws the repair flags
             // while the key stays cannot_sync.
             w.resource()["peer"] = "Unknown";
             w.resource()["cstate"] = "WFConnection";
             w.link = "down";
         },
         "warning", "cannot_sync", kNone},
        {"another DRBD state", [](World& w) { w.resource()["role"] = "Secondary"; }, "warning",
         "cannot_sync", kRepairPassive},
        {"a local disk unhealthy", [](World& w) { w.spaceLocal = R"({"volume_1": "warning"})"; },
         "warning", "local_disk_unhealthy", kNone},
        {"a disk of the peer unhealthy",
         [](World& w) { w.spaceRemote = R"({"volume_1": "warning"})"; }, "warning",
         "remote_disk_unhealthy", kNone},
        {"the local set names it first",
         [](World& w) {
             // Both nodes report an unhealthy disk, and just one description entry is allowed, so
             // the local one is named.
             w.spaceLocal = R"({"volume_1": "warning"})";
             w.spaceRemote = R"({"volume_1": "warning"})";
         },
         "warning", "local_disk_unhealthy", kNone},
        {"a peer's set that is no object", [](World& w) { w.spaceRemote = R"(["warning"])"; },
         "normal", "", kNone},
        {"a peer's entry that is no text",
         [](World& w) { w.spaceRemote = R"({"volume_1": ["warning"]})"; }, "normal", "", kNone},
        {"no space info sets",
         [](World& w) {
             // Empty text makes Apply remove both files. Missing disk health must not turn a sound
             // space into a warning.
             w.spaceLocal.clear();
             w.spaceRemote.clear();
         },
         "normal", "", kNone},
    };
}

TEST_F(LoadSpaceTest, VerdictsInTheirOrder) {
    for (const VerdictCase& c : VerdictCases()) {
        // A fresh pair for each row, so a change cannot carry over into the next one.
        World w = HealthyPair();
        c.change(w);
        Apply(w);
        const Json::Value items = Items();
        // Fatal, because items[0] below would not exist. The row's name is streamed into each
        // check to tell the rows apart.
        ASSERT_EQ(1u, items.size()) << c.what;
        const Json::Value& item = items[0];
        EXPECT_EQ(c.status, item["status"].asString()) << c.what;
        // The whole array is compared, so a second entry beside the expected one fails the row as
        // well.
        Json::Value description(Json::arrayValue);
        description.append(c.description);
        EXPECT_EQ(description, item["description"]) << c.what;
        EXPECT_EQ(c.flags.enable, item["enable_repair"].asBool()) << c.what;
        EXPECT_EQ(c.flags.passive, item["repair_passive"].asBool()) << c.what;
        EXPECT_EQ(c.flags.cache, item["repair_cache"].asBool()) << c.what;
        EXPECT_EQ(c.flags.degrade, item["repair_degrade"].asBool()) << c.what;
    }
}

TEST_F(LoadSpaceTest, TheItemOfAHealthyVolume) {
    Apply(HealthyPair());
    const Json::Value items = Items();
    ASSERT_EQ(1u, items.size());
    // Pins the complete member list of an item, so adding or renaming a member fails here first.
    // The file system sizes are strings, while min_size and min_ssd_size are numbers; min_ssd_size
    // is 0 for a space without a cache.
    Json::Value expected = Parse(R"({
      "name": "volume_1", "enable_repair": false, "repair_passive": false, "repair_cache": false,
      "repair_degrade": false, "min_size": 3998639460352, "status": "normal", "type": "volume",
      "raid_type": "multiple", "free_size": "1000", "total_size": "4000", "min_ssd_size": 0,
      "description": [""]})");
    // Numbers compared as the text shows them (a parsed value is signed, the built one not).
    EXPECT_EQ(Text(expected), Text(items[0]));
    EXPECT_TRUE(LogIs(node(), {"[HA-NOTICE] ha_drbd: DRBDCmdGetStatus: vg1-volume_1"}));
}

TEST_F(LoadSpaceTest, MembersByKindOfSpace) {
    struct Case {
        const char* what;
        std::function<void(World&)> change;
        const char* type;
        const char* raidType;
        const char* freeSize;
        const char* totalSize;
    };
    // raid_type follows pool_path: a pool other than the space itself gives "multiple", the
    // space's own path gives "single". The unreadable file system leaves both sizes as empty
    // strings, not "0". The status is left unchecked here.
    const Case cases[] = {
        {"a volume in a pool", [](World&) {}, "volume", "multiple", "1000", "4000"},
        {"a volume that fills its array", [](World& w) { w.volume()["pool_path"] = kVolume; },
         "volume", "single", "1000", "4000"},
        {"a volume whose file system cannot be read",
         [](World& w) { w.volume()["fs"] = Json::Value(); }, "volume", "multiple", "", ""},
        {"a LUN: its size, no free size",
         [](World& w) {
             // The fs member of the healthy pair is still present, with 1000 and 4000. A LUN must
             // take its total from size and leave the free size empty.
             w.volume()["type"] = 2;
             w.volume()["size"] = Json::UInt64(1099511627776ull);
             w.volume()["pool_path"] = kVolume;
         },
         "lun", "single", "", "1099511627776"},
    };
    for (const Case& c : cases) {
        World w = HealthyPair();
        c.change(w);
        Apply(w);
        const Json::Value items = Items();
        ASSERT_EQ(1u, items.size()) << c.what;
        EXPECT_EQ(c.type, items[0]["type"].asString()) << c.what;
        EXPECT_EQ(c.raidType, items[0]["raid_type"].asString()) << c.what;
        EXPECT_EQ(c.freeSize, items[0]["free_size"].asString()) << c.what;
        EXPECT_EQ(c.totalSize, items[0]["total_size"].asString()) << c.what;
    }
}

TEST_F(LoadSpaceTest, ThePeersMissingRaidInfoIsLoggedAsDebug) {
    World w = HealthyPair();
    // The verdict table shows that this pair stays normal. Here the matter is the log level: an
    // absent info set of the peer is noted as debug, not as an error.
    w.mdRemote = Json::Value();
    Apply(w);
    ASSERT_EQ(1u, Items().size());
    EXPECT_TRUE(LogIs(node(), {"[HA-DEBUG] ha_load_space: remote md info not found",
                               "[HA-DEBUG] ha_load_space: Failed to get remote space status",
                               "[HA-DEBUG] ha_load_space: Failed to get remote space status",
                               "[HA-NOTICE] ha_drbd: DRBDCmdGetStatus: vg1-volume_1"}));
}

TEST_F(LoadSpaceTest, DrbdFailuresAreLogged) {
    World w = HealthyPair();
    // An object with no resources: DRBD answers, but knows nothing of the volume.
    w.drbd = Json::Value(Json::objectValue);
    Apply(w);
    ASSERT_EQ(1u, Items().size());
    EXPECT_TRUE(node().LogContains("Failed to get drbd status: /dev/vg1/volume_1"));

    // A space path that names no resource.
    w = HealthyPair();
    // The blank in the name is what makes the path invalid. Copy first and remove afterwards; the
    // other way round, volume() would create an empty space and copy that.
    w.storage["spaces"]["/dev/vg1/volume 2"] = w.volume();
    w.storage["spaces"].removeMember(kVolume);
    Apply(w);
    // Drops the lines of the first half, so the check at the end judges the second load.
    node().ClearLog();
    const Json::Value items = Items();
    ASSERT_EQ(1u, items.size());
    // A path that cannot be mapped to a resource gets the same verdict and repair flags as a
    // resource that does not run. The space stays in the list.
    EXPECT_EQ("warning", items[0]["status"].asString());
    EXPECT_EQ("cannot_sync", items[0]["description"][0].asString());
    EXPECT_TRUE(items[0]["enable_repair"].asBool());
    EXPECT_TRUE(items[0]["repair_passive"].asBool());
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha_load_space: Invalid szpath"}));
}

// ---- SSD caches ----------------------------------------------------------------------------

TEST_F(LoadSpaceTest, VerdictsOfTheSsdCache) {
    if (!MakeCacheDevice()) {
        GTEST_SKIP() << "the cache device needs a block device node (root)";
    }
    const Flags kRepairCache{true, false, true, false};
    const Flags kRepairCacheDegrade{true, false, true, true};
    const Flags kRepairPassiveCache{true, true, true, false};
    // The return type has to be spelled out. Without it the lambda would return a copy, and the
    // rows would change that copy instead of the World.
    auto ssd = [](World& w) -> Json::Value& { return w.storage["raids"]["/dev/md3"]; };
    const std::vector<VerdictCase> cases = {
        {"a healthy cache", [](World&) {}, "normal", "", kNone},
        {"the SSD array rebuilds",
         [&](World& w) {
             // 1 of 8 is 12.5%, cut to 12. The rebuild is reported ahead of the degraded state
             // that is also set.
             ssd(w)["status"] = QUEL_RAID_STATUS_DEGRADED;
             ssd(w)["build_status"] = 1;
             ssd(w)["rebuild_done"] = 1;
             ssd(w)["rebuild_total"] = 8;
         },
         "operating", "local_ssd_raid_rebuilding (12%)", kNone},
        {"the SSD array rebuilds while the space expands",
         [&](World& w) {
             // The SSD array stands at 1 of 2, 50%, and md2 at 1000 of 4000, 25%. State 5 makes
             // the space's own progress an expansion, which yields to the SSD rebuild.
             ssd(w)["status"] = QUEL_RAID_STATUS_DEGRADED;
             ssd(w)["build_status"] = 1;
             ssd(w)["rebuild_done"] = 1;
             ssd(w)["rebuild_total"] = 2;
             w.md2()["build_status"] = 1;
             w.md2()["rebuild_done"] = 1000;
             w.volume()["state"] = 5;
         },
         "operating", "local_ssd_raid_rebuilding (50%)", kNone},
        {"the space rebuilds while its SSD array rebuilds",
         [&](World& w) {
             // Without an expanding state the space's own work is a rebuild, and that comes before
             // the SSD array's. The 25% is md2's.
             ssd(w)["status"] = QUEL_RAID_STATUS_DEGRADED;
             ssd(w)["build_status"] = 1;
             w.md2()["build_status"] = 1;
             w.md2()["rebuild_done"] = 1000;
         },
         "operating", "local_raid_rebuilding (25%)", kNone},
        {"the SSD array crashed", [&](World& w) { ssd(w)["status"] = QUEL_RAID_STATUS_CRASHED; },
         "error", "local_ssd_raid_crashed", kRepairCache},
        {"the cache device does not check out",
         [](World& w) { w.storage["flashcaches"][0]["space_uuid"] = "other"; }, "error",
         "local_ssd_raid_crashed", kRepairCache},
        {"the space crashed before its cache",
         [&](World& w) {
             // Both layers have crashed. The space's verdict is given, and repair_cache stays
             // false because the cache is not what gets repaired first.
             ssd(w)["status"] = QUEL_RAID_STATUS_CRASHED;
             w.volume()["status_flags"] = 1;
         },
         "error", "local_raid_crashed", kRepair},
        {"the SSD array degraded", [&](World& w) { ssd(w)["status"] = QUEL_RAID_STATUS_DEGRADED; },
         "warning", "local_ssd_raid_degraded", kRepairCacheDegrade},
        {"the peer's cache device failed",
         [](World& w) { w.mdRemote["md3"]["MD_FLASHCACHE_STATUS"] = 3; }, "warning",
         "remote_ssd_raid_crashed", kRepairPassiveCache},
        {"the peer's SSD array crashed", [](World& w) { w.mdRemote["md3"]["MD_STATUS"] = 4; },
         "warning", "remote_ssd_raid_crashed", kRepairPassiveCache},
        {"the peer's SSD array degraded", [](World& w) { w.mdRemote["md3"]["MD_STATUS"] = 2; },
         "warning", "remote_ssd_raid_degraded", Flags{true, true, true, true}},
        {"the peer's cache not ready while this one is",
         [](World& w) { w.mdRemote["md3"]["MD_FLASHCACHE_STATUS"] = 1; }, "warning",
         "remote_ssd_raid_crashed", kRepairPassiveCache},
        {"neither cache state known",
         [](World& w) {
             // An unknown state on both sides is no finding. The row above differs: there this
             // node says 7 and the peer says 1, which counts as a crash.
             w.mdRemote["md3"].removeMember("MD_FLASHCACHE_STATUS");
             w.mdLocal["md3"].removeMember("MD_FLASHCACHE_STATUS");
         },
         "normal", "", kNone},
        {"the peer's space copy incomplete: its own verdict, not the cache's",
         [](World& w) {
             // The peer's cache failure would be remote_ssd_raid_crashed on its own. The degraded
             // array of the space itself is judged first and keeps repair_cache false.
             w.mdRemote["md2"]["MD_STATUS"] = 2;
             w.mdRemote["md3"]["MD_FLASHCACHE_STATUS"] = 3;
         },
         "warning", "remote_raid_degraded", kRepairPassiveDegrade},
    };
    for (const VerdictCase& c : cases) {
        World w = HealthyPair();
        // Must come before the row's change, which edits the md3 entries and flashcaches[0] that
        // this call creates.
        w.AddCache();
        c.change(w);
        Apply(w);
        const Json::Value items = Items();
        ASSERT_EQ(1u, items.size()) << c.what;
        const Json::Value& item = items[0];
        EXPECT_EQ(c.status, item["status"].asString()) << c.what;
        EXPECT_EQ(c.description, item["description"][0].asString()) << c.what;
        EXPECT_EQ(1u, item["description"].size()) << c.what;
        EXPECT_EQ(c.flags.enable, item["enable_repair"].asBool()) << c.what;
        EXPECT_EQ(c.flags.passive, item["repair_passive"].asBool()) << c.what;
        EXPECT_EQ(c.flags.cache, item["repair_cache"].asBool()) << c.what;
        EXPECT_EQ(c.flags.degrade, item["repair_degrade"].asBool()) << c.what;
        // Holds in each row, crashed or not: the size is the md3 array's min_member_size and does
        // not depend on the verdict.
        EXPECT_EQ(480103981056ull, item["min_ssd_size"].asUInt64()) << c.what;
    }
}

// A space after one with an SSD cache takes nothing of it.
TEST_F(LoadSpaceTest, EachSpaceHasItsOwnCache) {
    if (!MakeCacheDevice()) {
        GTEST_SKIP() << "the cache device needs a block device node (root)";
    }
    World w = HealthyPair();
    w.AddCache();
    // A crash makes any leak visible: if the state were carried over, volume_2 would show the SSD
    // verdict, a size or repair_cache.
    w.storage["raids"]["/dev/md3"]["status"] = QUEL_RAID_STATUS_CRASHED;
    Json::Value second = w.volume();
    // The copy still shares pool, array and file system with volume_1. A uuid of its own, beside
    // its own path, keeps the cache entry from matching it.
    second["uuid"] = "77aa";
    // Sorts after volume_1 in the storage document, so the space with the cache is handled first,
    // as the test needs.
    w.storage["spaces"]["/dev/vg1/volume_2"] = second;
    w.resource() = quelha_test::UpResource(2);
    // Without a running resource volume_2 would end in cannot_sync and not in normal.
    w.drbd["resources"]["vg1-volume_2"] = quelha_test::UpResource(3);
    Apply(w);
    const Json::Value items = Items();
    ASSERT_EQ(2u, items.size());
    EXPECT_EQ("volume_1", items[0]["name"].asString());
    EXPECT_EQ("local_ssd_raid_crashed", items[0]["description"][0].asString());
    EXPECT_EQ(480103981056ull, items[0]["min_ssd_size"].asUInt64());
    EXPECT_EQ("volume_2", items[1]["name"].asString());
    EXPECT_EQ("normal", items[1]["status"].asString());
    EXPECT_EQ(0u, items[1]["min_ssd_size"].asUInt64());
    EXPECT_FALSE(items[1]["repair_cache"].asBool());
}

// ---- The document --------------------------------------------------------------------------

TEST_F(LoadSpaceTest, SpacesInTheOrderOfTheEnumeration) {
    World w = HealthyPair();
    // The storage holds four spaces after this block, and two of them are listed: types 4 and 16
    // are left out. lun_1 sorts before volume_1, and its item is named iscsi_1.
    w.storage["spaces"]["/dev/vg1/lun_1"]["type"] = 2;
    w.storage["spaces"]["/dev/vg1/lun_1"]["pool_path"] = "/dev/vg1";
    w.storage["spaces"]["/dev/vg1"]["type"] = 4;
    w.storage["spaces"]["/dev/md9"]["type"] = 16;
    w.drbd["resources"]["vg1-lun_1"] = quelha_test::UpResource(3);
    Apply(w);
    const Json::Value items = Items();
    ASSERT_EQ(2u, items.size());
    EXPECT_EQ("iscsi_1", items[0]["name"].asString());
    EXPECT_EQ("lun", items[0]["type"].asString());
    EXPECT_EQ("normal", items[0]["status"].asString());
    EXPECT_EQ("volume_1", items[1]["name"].asString());
}

TEST_F(LoadSpaceTest, NoSpacesAndAFailedEnumeration) {
    node().WriteFile(kStorage, "{}");
    // The loader may only replace "spaces" in the document it is given; other members have to
    // survive.
    Json::Value out = Parse(R"({"kept": 1})");
    ASSERT_TRUE(HALoadSpace(out));
    EXPECT_EQ(Parse(R"({"kept": 1, "spaces": []})"), out);
    // A document of another kind becomes an object.
    out = Json::Value("text");
    ASSERT_TRUE(HALoadSpace(out));
    EXPECT_EQ(Parse(R"({"spaces": []})"), out);
    EXPECT_TRUE(LogIs(node(), {}));

    // The type is text where a number is expected, which makes the enumeration itself fail.
    node().WriteFile(kStorage, R"({"spaces": {"/dev/vg1/volume_1": {"type": "volume"}}})");
    out = Parse(R"({"spaces": ["old"]})");
    EXPECT_FALSE(HALoadSpace(out));
    // On failure the caller's document is untouched, including its old list, so a caller can go on
    // using what it had.
    EXPECT_EQ(Parse(R"({"spaces": ["old"]})"), out);
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha_load_space: Failed to enum spaces"}));
}

// ---- The peer's RAID verdict on its own ------------------------------------------------------

TEST_F(LoadSpaceTest, RemoteRaidStatusOfAnSsdSpace) {
    // Calls the peer's verdict function directly, with the state given as bits that can be
    // combined. The rows show the precedence: crashed, then a running rebuild, then degraded, then
    // expandable.
    struct Case {
        unsigned status;
        unsigned build;
        unsigned flags;  // the local condition flags
        // -1 means that a verdict was written to the item, 0 that the peer's array gave nothing to
        // report.
        int result;
        const char* itemStatus;
        const char* key;
        Flags repair;
    };
    // The first row sets crashed, degraded and rebuilding together and must report the crash.
    // Degraded with local flags of 2 keeps its key but loses the repair flags. The expandable row
    // offers no cache repair, although the space is an SSD one.
    const Case cases[] = {
        {1 | 4 | 2, 1, 0, -1, "warning", "remote_ssd_raid_crashed", Flags{true, true, true, false}},
        {1, 1, 0, -1, "operating", "remote_ssd_raid_expanding (50%)", kNone},
        {1 | 2, 1, 0, -1, "operating", "remote_ssd_raid_rebuilding (50%)", kNone},
        {1 | 2, 0, 0, -1, "warning", "remote_ssd_raid_degraded", Flags{true, true, true, true}},
        {1 | 2, 0, 2, -1, "warning", "remote_ssd_raid_degraded", kNone},
        {1 | 0x8000, 0, 0, -1, "warning", "remote_expandable_by_add_disk", kRepairPassive},
        {1, 0, 0, 0, "", nullptr, kNone},
        {0, 0, 0, 0, "", nullptr, kNone},
    };
    for (const Case& c : cases) {
        RAID_INFO status;
        // Zeroes the fields the rows do not set, so no leftover stack content can influence the
        // verdict.
        memset(&status, 0, sizeof(status));
        status.status = c.status;
        status.buildStatus = c.build;
        // 5 of 10 gives the 50% in the table. The counters are set in rows without a rebuild too,
        // where they must have no effect.
        status.ullRebuildDone = 5;
        status.ullRebuildTotal = 10;
        Json::Value item;
        // A preset empty status shows whether the function wrote one: the rows with result 0 must
        // leave it empty.
        item["status"] = "";
        Json::Value description(Json::arrayValue);
        EXPECT_EQ(c.result,
                  HALoadRemoteRaidStatus(&status, &c.flags, QUEL_SPACE_TYPE_SSD, item, description))
            << c.status;
        EXPECT_EQ(c.itemStatus, item["status"].asString()) << c.status;
        Json::Value keys(Json::arrayValue);
        if (c.key != nullptr) {
            keys.append(c.key);
        }
        EXPECT_EQ(keys, description) << c.status;
        // Read with a default of false, since the function may leave the repair members out of the
        // item.
        EXPECT_EQ(c.repair.enable, item.get("enable_repair", false).asBool()) << c.status;
        EXPECT_EQ(c.repair.passive, item.get("repair_passive", false).asBool()) << c.status;
        EXPECT_EQ(c.repair.cache, item.get("repair_cache", false).asBool()) << c.status;
        EXPECT_EQ(c.repair.degrade, item.get("repair_degrade", false).asBool()) << c.status;
    }
    // Without the local flags no repair is offered; without a state nothing is said.
    RAID_INFO crashed;
    memset(&crashed, 0, sizeof(crashed));
    // 5 is 1 | 4, the crashed bit with the base bit the rows above also carry.
    crashed.status = 5;
    Json::Value item(Json::objectValue);
    Json::Value description(Json::arrayValue);
    EXPECT_EQ(-1, HALoadRemoteRaidStatus(&crashed, nullptr, 1, item, description));
    // Comparing the whole item proves that no repair member was added, not even one set to false.
    EXPECT_EQ(Parse(R"({"status": "warning"})"), item);
    // Uses the description left by the call before, so the single entry counted next shows that
    // this call appended nothing.
    EXPECT_EQ(0, HALoadRemoteRaidStatus(nullptr, nullptr, 1, item, description));
    EXPECT_EQ(1u, description.size());
}

// ---- Through the loader cache ------------------------------------------------------------------

TEST_F(LoadSpaceTest, TheLoaderCacheBuildsTheSpaceList) {
    Apply(HealthyPair());
    // The maximum age is the process's: the cache runs in a child of its own.
    EXPECT_EQ(0, quelha_test::RunInChild([&] {
                  Json::Value document;
                  if (!HALoadCache(document, HA_CACHE_LOAD_SPACE, 10)) {
                      return 1;
                  }
                  Json::Value built;
                  if (!HALoadSpace(built) || built != document) {
                      return 2;
                  }
                  // Stored in the file; a second call within the age is served from it.
                  const std::string stored = node().ReadFile("/tmp/ha/ha_loadspace.json");
                  // Compared as text because the number read back from the file is signed, while
                  // the built one is unsigned.
                  if (Text(Parse(stored)) != Text(document)) {
                      return 3;
                  }
                  // Clears what the first build logged, so the "use cached" line can only come
                  // from the second call.
                  node().ClearLog();
                  Json::Value cached;
                  if (!HALoadCache(cached, HA_CACHE_LOAD_SPACE, 10) ||
                      Text(cached) != Text(document) ||
                      !LogIs(node(), {"[HA-DEBUG] ha_load_cache: use cached: 1"})) {
                      return 4;
                  }
                  // A last look at the content: two equal documents could still both hold the
                  // wrong verdict.
                  return document["spaces"][0]["status"] == "normal" ? 0 : 5;
              }));
}

}  // namespace
