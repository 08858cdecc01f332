// The volume and pool deletion APIs of the web-API stand-in, on the storage state, with the
// deletion that takes its time.
#include <stdlib.h>

#include <string>
#include <utility>
#include <vector>

#include <quelha/json_value.h>
#include <quelplatform/quelenv.h>

#include "node_root.h"
#include "storage_journal.h"
#include "webapi_support.h"

using quelha_test::WebapiCoreTest;

namespace {

// Identifiers (type and pool path): both volumes of vg1 are "volume_1", the volume on its own
// array "volume", the pools "pool_1" and "pool_2", the unused RAID "unused_4".
const char* const kStorage = R"({
  "raids": {"/dev/md2": {"level": 2}, "/dev/md4": {"level": 2}, "/dev/md5": {"level": 2}},
  "spaces": {
    "/dev/vg1": {"pool_path": "/dev/vg1", "type": 4, "raids": ["/dev/md2"]},
    "/dev/vg2": {"pool_path": "/dev/vg2", "type": 4},
    "/dev/vg1/lv1": {"reference_path": "/share/A", "pool_path": "/dev/vg1", "type": 1},
    "/dev/vg1/lv2": {"reference_path": "/share/B", "pool_path": "/dev/vg1", "type": 1},
    "/dev/vg1/lun": {"pool_path": "/dev/vg1", "type": 2},
    "/dev/md4": {"pool_path": "/dev/md4", "type": 16, "raids": ["/dev/md4"]},
    "/dev/md5": {"type": 1, "raids": ["/dev/md5"]}
  }
})";

// Runs deletions against the storage state above. A reply only says that a deletion was accepted,
// so the helpers look at three more things: the journal of deletions done, the spaces still listed
// and the deletions still pending.
class WebapiSpaceDeleteTest : public WebapiCoreTest {
  protected:
    void SetUp() override {
        WebapiCoreTest::SetUp();
        setenv("QUELHA_TIME_SCALE", "0.0001", 1);
        node().WriteFile("/.platform/storage.json", kStorage);
    }
    // Uses version 1 and the default account; tests of another version or of no account use Call
    // directly.
    Json::Value Delete(const char* api, const std::string& params) {
        return Call(api, "delete", 1, params);
    }
    // Picks the deletions out of the storage journal in the order they happened. Tests rely on
    // that order to see that the spaces on a pool go before the pool.
    std::vector<std::string> Deleted() {
        std::vector<std::string> paths;
        for (const Json::Value& line : quelha_test::StorageJournal(node())) {
            if (line["call"].asString() == "QUELSpaceDelete") {
                paths.push_back(line["path"].asString());
            }
        }
        return paths;
    }
    // Reads the file anew on each call, which the waiting loop in the last test needs because
    // another process changes the state.
    bool Has(const std::string& path) {
        return ReadJson("/.platform/storage.json")["spaces"].isMember(path);
    }
    // Turns expected text into a value, so the pending list is compared by content and not by its
    // spacing.
    static Json::Value ReadJsonValue(const std::string& text) {
        Json::Value value;
        EXPECT_TRUE(Json::fromString(value, text)) << text;
        return value;
    }
    // An array while deletions are pending. Once the last delayed one has ended it is no array any
    // more, and the last test waits for that.
    Json::Value Pending() { return ReadJson("/.platform/webapi/storage_delete.json")["pending"]; }
};

const char* const kVolume = "QUEL.Storage.CGI.Volume";
const char* const kPool = "QUEL.Storage.CGI.Pool";

// "volume_1" stands for two volumes: the first call takes lv1, the second lv2, and the third finds
// none left and gives 101. Volumes need no force, so the first call with it and the second without
// it behave alike.
TEST_F(WebapiSpaceDeleteTest, EachCallDeletesTheNextSpaceOfTheIdentifier) {
    EXPECT_TRUE(Delete(kVolume, R"({"force": true, "space_id": "volume_1"})")["success"].asBool());
    EXPECT_TRUE(Delete(kVolume, R"({"space_id": "volume_1"})")["success"].asBool());
    EXPECT_EQ(Code(Delete(kVolume, R"({"space_id": "volume_1"})")), 101);
    EXPECT_TRUE(Delete(kVolume, R"({"space_id": "volume"})")["success"].asBool());
    EXPECT_EQ(Deleted(), (std::vector<std::string>{"/dev/vg1/lv1", "/dev/vg1/lv2", "/dev/md5"}));
}

TEST_F(WebapiSpaceDeleteTest, PoolsGoEmptyOrByForceWithTheirSpaces) {
    // vg1 still holds a LUN: only by force.
    Json::Value refused = Delete(kPool, R"({"space_id": "pool_1"})");
    // The identifier is valid but the pool is not empty, hence 100 and not 101. The error repeats
    // the identifier that was refused.
    EXPECT_EQ(Code(refused), 100);
    EXPECT_EQ(refused["error"]["errors"]["space_id"].asString(), "pool_1");
    EXPECT_EQ(Code(Delete(kPool, R"({"force": false, "space_id": "pool_1"})")), 100);
    EXPECT_TRUE(Deleted().empty());
    // vg2 holds no space, so it goes without force.
    EXPECT_TRUE(Delete(kPool, R"({"space_id": "pool_2"})")["success"].asBool());
    EXPECT_TRUE(Delete(kPool, R"({"force": true, "space_id": "pool_1"})")["success"].asBool());
    EXPECT_TRUE(Delete(kPool, R"({"force": true, "space_id": "unused_4"})")["success"].asBool());
    // By force the LUN and both volumes of vg1 go first and vg1 itself last. The unused RAID is
    // deleted through the pool API as /dev/md4.
    EXPECT_EQ(Deleted(), (std::vector<std::string>{"/dev/vg2", "/dev/vg1/lun", "/dev/vg1/lv1",
                                                   "/dev/vg1/lv2", "/dev/vg1", "/dev/md4"}));
    // The volume on its own array belongs to no pool, so no pool deletion may touch it.
    EXPECT_TRUE(Has("/dev/md5"));
}

TEST_F(WebapiSpaceDeleteTest, DeletionsThatAreRefused) {
    const std::pair<const char*, std::string> cases[] = {
        {kVolume, R"({})"},
        {kVolume, R"({"space_id": ""})"},
        {kVolume, R"({"space_id": 1})"},
        {kVolume, R"({"space_id": "volume", "force": "yes"})"},
        {kVolume, R"({"space_id": "pool_1"})"},  // a pool is no volume
        {kVolume, R"({"space_id": "iscsi_1"})"},
        {kPool, R"({"space_id": "volume"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Code(Delete(c.first, c.second)), 101) << c.second;
    }
    // The identifier is one that can be deleted, so the version and the missing account alone
    // cause these refusals.
    EXPECT_EQ(Code(Call(kVolume, "delete", 2, R"({"space_id": "volume"})")), 104);
    EXPECT_EQ(Code(Call(kVolume, "delete", 1, R"({"space_id": "volume"})", "")), 105);

    // What the storage manager acts on stays, and so does a pool with such a space by force.
    Json::Value state = ReadJson("/.platform/storage.json");
    // One acting space is enough to keep the whole pool: the forced deletion must not remove lv1
    // or lv2 before it meets the LUN, which the empty journal below shows.
    state["spaces"]["/dev/md5"]["acting"] = true;
    state["spaces"]["/dev/vg1/lun"]["acting"] = true;
    node().WriteFile("/.platform/storage.json", state.toStyledString());
    EXPECT_EQ(Code(Delete(kVolume, R"({"space_id": "volume"})")), 100);
    EXPECT_EQ(Code(Delete(kPool, R"({"force": true, "space_id": "pool_1"})")), 100);
    EXPECT_TRUE(Deleted().empty());

    // States that cannot be read.
    for (const char* text :
         {"{not json", R"({"delay": 5})", R"({"delay": {"volume": -1}})",
          R"({"delay": {"volume": "5"}})", R"({"pending": "/dev/md5"})", R"({"pending": [5]})"}) {
        // volume_1 could be deleted in each of these rounds. The refusal comes from the deletion
        // state alone: broken JSON, a delay that is no object, is negative or is text, or a
        // pending list that is no array of paths.
        node().WriteFile("/.platform/webapi/storage_delete.json", text);
        EXPECT_EQ(Code(Delete(kVolume, R"({"space_id": "volume_1"})")), 100) << text;
    }
    // Removed so that the next refusal can only come from the storage state, where the type is
    // text instead of a number.
    node().Remove("/.platform/webapi/storage_delete.json");
    node().WriteFile("/.platform/storage.json", R"({"spaces": {"/dev/x": {"type": "one"}}})");
    EXPECT_EQ(Code(Delete(kVolume, R"({"space_id": "volume"})")), 100);
    EXPECT_TRUE(Deleted().empty());
}

// With a delay the deletion is answered at once and the space stays listed, pending; the next
// call for the same identifier takes the next space.
TEST_F(WebapiSpaceDeleteTest, ADelayedDeletionLeavesTheSpaceListedMeanwhile) {
    // The volume delay is far longer than the test needs, so no volume deletion ends while it
    // runs.
    node().WriteFile("/.platform/webapi/storage_delete.json",
                     R"({"delay": {"volume": 100000, "pool": 0}})");
    EXPECT_TRUE(Delete(kVolume, R"({"space_id": "volume_1"})")["success"].asBool());
    EXPECT_TRUE(Has("/dev/vg1/lv1"));
    EXPECT_EQ(Pending(), ReadJsonValue(R"(["/dev/vg1/lv1"])"));
    EXPECT_TRUE(Delete(kVolume, R"({"space_id": "volume_1"})")["success"].asBool());
    EXPECT_EQ(Pending(), ReadJsonValue(R"(["/dev/vg1/lv1", "/dev/vg1/lv2"])"));
    // Both volumes are still listed, but pending ones are passed over, so the identifier has no
    // space left.
    EXPECT_EQ(Code(Delete(kVolume, R"({"space_id": "volume_1"})")), 101);
    EXPECT_TRUE(Deleted().empty());
    // The pools have no delay.
    EXPECT_TRUE(Delete(kPool, R"({"space_id": "pool_2"})")["success"].asBool());
    EXPECT_EQ(Deleted(), std::vector<std::string>{"/dev/vg2"});
}

TEST_F(WebapiSpaceDeleteTest, ADelayedDeletionHappensAfterItsDelay) {
    node().WriteFile("/.platform/webapi/storage_delete.json", R"({"delay": {"pool": 30}})");
    // Taken before the request, so the time measured includes the full delay and cannot come out
    // below 30 when the delay was kept.
    const double start = quelenv::MonotonicNow();
    EXPECT_TRUE(Delete(kPool, R"({"force": true, "space_id": "pool_1"})")["success"].asBool());
    // The deletion's own process ends it: wait for it (bounded).
    for (int i = 0; i < 200000 && Has("/dev/vg1"); ++i) {
        quelenv::Sleep(1);
    }
    // The loop also ends when its rounds run out; this check tells that from a finished deletion.
    EXPECT_FALSE(Has("/dev/vg1"));
    EXPECT_GE(quelenv::MonotonicNow() - start, 30.0);
    // Waited for separately, as the space can be gone from the storage state before the pending
    // entry is cleared.
    for (int i = 0; i < 200000 && Pending().isArray(); ++i) {
        quelenv::Sleep(1);
    }
    EXPECT_FALSE(Pending().isArray());
    EXPECT_EQ(Deleted(), (std::vector<std::string>{"/dev/vg1/lun", "/dev/vg1/lv1", "/dev/vg1/lv2",
                                                   "/dev/vg1"}));
}

}  // namespace
