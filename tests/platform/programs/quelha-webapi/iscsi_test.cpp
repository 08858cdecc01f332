// The iSCSI target and LUN APIs of the web-API stand-in, on ".platform/iscsi.json" and the
// storage state.
#include <string>
#include <vector>

#include <quelha/json_value.h>
#include <quelplatform/services.h>

#include "node_root.h"
#include "storage_journal.h"
#include "webapi_support.h"

using quelha_test::WebapiCoreTest;

namespace {

// Entries differ on purpose. lun_b is mapped by two targets, iqn.c has no id, some LUNs lack a
// type or a space path, and one target and one LUN are busy. Tests rely on these gaps, so a change
// here shifts several expected lists.
const char* const kIscsi = R"({"enabled": true,
  "targets": [{"target_id": 1, "name": "iqn.a", "alive": true, "luns": ["lun_a", "lun_b"]},
              {"target_id": 7, "name": "iqn.b", "luns": ["lun_b"], "busy": true},
              {"name": "iqn.c"}],
  "luns": [{"uuid": "u-a", "name": "lun_a", "space_path": "/dev/vg1/lun_1"},
           {"uuid": "u-b", "name": "lun_b", "type": 1},
           {"uuid": "u-c", "name": "lun_c", "type": 2, "busy": true},
           {"uuid": "u-d", "name": "lun_d", "space_path": "/dev/vg1/gone"}]})";

// Fixture with the iSCSI state and a matching storage state. Tests call the API and then read the
// state file again, since the file is where a deletion must show.
class WebapiIscsiTest : public WebapiCoreTest {
  protected:
    void SetUp() override {
        WebapiCoreTest::SetUp();
        node().WriteFile("/.platform/iscsi.json", kIscsi);
        // Has the space of lun_a but not "/dev/vg1/gone", the path lun_d names, which gives one
        // LUN with a space to delete and one without.
        node().WriteFile("/.platform/storage.json",
                         R"({"spaces": {"/dev/vg1": {"type": 4, "pool_path": "/dev/vg1"},
                             "/dev/vg1/lun_1": {"type": 2, "pool_path": "/dev/vg1"}}})");
    }
    Json::Value State() { return ReadJson("/.platform/iscsi.json"); }
    static Json::Value ReadJsonText(const std::string& text) {
        Json::Value value;
        EXPECT_TRUE(Json::fromString(value, text)) << text;
        return value;
    }
    // Lists one member of each entry as JSON text, so types stay visible: the number 7 becomes 7,
    // while the text u-a keeps its quotes. An entry without the member gives "-" and still holds
    // its place.
    std::vector<std::string> Members(const Json::Value& entries, const char* key) {
        std::vector<std::string> values;
        for (const Json::Value& entry : entries) {
            values.push_back(entry.isMember(key) ? entry[key].toStyledString() : "-");
        }
        for (std::string& value : values) {
            // The styled JSON text ends in a line feed, which would spoil the comparison.
            while (!value.empty() && value.back() == '\n') {
                value.pop_back();
            }
        }
        return values;
    }
};

TEST_F(WebapiIscsiTest, TargetsAreListedAsTheyStand) {
    Json::Value reply = Call("QUEL.Core.ISCSI.Target", "list", 1);
    ASSERT_TRUE(reply["success"].asBool());
    EXPECT_EQ(reply["data"]["targets"], State()["targets"]);
    // A state file that does not exist counts as no targets and gives an empty array, not an
    // error.
    node().Remove("/.platform/iscsi.json");
    reply = Call("QUEL.Core.ISCSI.Target", "list", 1);
    ASSERT_TRUE(reply["success"].asBool());
    EXPECT_EQ(reply["data"]["targets"], Json::Value(Json::arrayValue));
}

TEST_F(WebapiIscsiTest, ATargetIsDeletedByItsId) {
    EXPECT_TRUE(
        Call("QUEL.Core.ISCSI.Target", "delete", 1, R"({"target_id": "1"})")["success"].asBool());
    // The id was sent as the text "1" and matched the stored number 1. What remains is target 7
    // and the one without an id.
    EXPECT_EQ(Members(State()["targets"], "target_id"), (std::vector<std::string>{"7", "-"}));
    // The service's view follows: no target is alive any more, a LUN is still mapped.
    EXPECT_EQ(QUELiSCSITargetAliveCountGet(), 0);
    int inUse = 0;
    EXPECT_EQ(QUELiSCSIServiceIsInUse(&inUse), 0);
    EXPECT_EQ(inUse, 1);
}

TEST_F(WebapiIscsiTest, TargetDeletionsThatAreRefused) {
    // Code 101 covers an id that is missing, malformed, too large or unknown; 100 is kept for a
    // target that exists but cannot be deleted now. "1a" must not be read as 1, which would delete
    // iqn.a.
    const std::pair<const char*, int> cases[] = {
        {R"({})", 101},
        {R"({"target_id": ""})", 101},
        {R"({"target_id": "1a"})", 101},
        {R"({"target_id": "-1"})", 101},
        {R"({"target_id": "99999999999"})", 101},
        {R"({"target_id": true})", 101},
        {R"({"target_id": "2"})", 101},  // no such target
        {R"({"target_id": "7"})", 100},  // busy
    };
    const std::string before = node().ReadFile("/.platform/iscsi.json");
    for (const auto& c : cases) {
        EXPECT_EQ(Code(Call("QUEL.Core.ISCSI.Target", "delete", 1, c.first)), c.second) << c.first;
        // Compared as text, so even a rewrite with the same content in another layout would fail.
        EXPECT_EQ(node().ReadFile("/.platform/iscsi.json"), before) << c.first;
    }
    // The parameters are good in both calls: version 2 is refused with 104, and a call with no
    // runner with 105.
    EXPECT_EQ(Code(Call("QUEL.Core.ISCSI.Target", "delete", 2, R"({"target_id": "1"})")), 104);
    EXPECT_EQ(Code(Call("QUEL.Core.ISCSI.Target", "delete", 1, R"({"target_id": "1"})", "")), 105);
    // A number is taken as well as its text.
    EXPECT_TRUE(
        Call("QUEL.Core.ISCSI.Target", "delete", 1, R"({"target_id": 1})")["success"].asBool());
    // One state that is not JSON and three of the wrong shape. The last has a bad "luns" and no
    // targets, yet listing targets fails too, so the file is checked as a whole. A deletion must
    // leave such a file untouched.
    for (const char* state :
         {"{not json", R"({"targets": {}})", R"({"targets": [1]})", R"({"luns": "x"})"}) {
        node().WriteFile("/.platform/iscsi.json", state);
        EXPECT_EQ(Code(Call("QUEL.Core.ISCSI.Target", "list", 1)), 100) << state;
        EXPECT_EQ(Code(Call("QUEL.Core.ISCSI.Target", "delete", 1, R"({"target_id": "7"})")), 100)
            << state;
        EXPECT_EQ(node().ReadFile("/.platform/iscsi.json"), state);
    }
}

TEST_F(WebapiIscsiTest, LunsAreListedByType) {
    struct Case {
        const char* params;
        std::vector<std::string> uuids;
    };
    // A LUN without a type counts as type 1, which is why u-a and u-d appear beside u-b. An unused
    // type gives an empty list, and no type at all means no filter.
    const Case cases[] = {
        {R"({"type": 1})", {"\"u-a\"", "\"u-b\"", "\"u-d\""}},
        {R"({"type": 2})", {"\"u-c\""}},
        {R"({"type": 3})", {}},
        {R"({})", {"\"u-a\"", "\"u-b\"", "\"u-c\"", "\"u-d\""}},
    };
    for (const Case& c : cases) {
        Json::Value reply = Call("QUEL.Core.ISCSI.LUN", "list", 1, c.params);
        ASSERT_TRUE(reply["success"].asBool()) << c.params;
        EXPECT_EQ(Members(reply["data"]["luns"], "uuid"), c.uuids) << c.params;
    }
    // A filter that is a text, negative or fractional is refused, not ignored.
    for (const char* params : {R"({"type": "1"})", R"({"type": -1})", R"({"type": 1.5})"}) {
        EXPECT_EQ(Code(Call("QUEL.Core.ISCSI.LUN", "list", 1, params)), 101) << params;
    }
}

TEST_F(WebapiIscsiTest, ALunGoesWithItsSpaceAndItsMappings) {
    EXPECT_TRUE(Call("QUEL.Core.ISCSI.LUN", "delete", 1, R"({"uuid": "u-a"})")["success"].asBool());
    const Json::Value state = State();
    EXPECT_EQ(Members(state["luns"], "uuid"),
              (std::vector<std::string>{"\"u-b\"", "\"u-c\"", "\"u-d\""}));
    // Deletion goes by uuid but targets map LUNs by name, so removing u-a has to take "lun_a" out
    // of this list. The second target did not map it and stays the same.
    EXPECT_EQ(state["targets"][0]["luns"], ReadJsonText(R"(["lun_b"])"));
    EXPECT_EQ(state["targets"][1]["luns"], ReadJsonText(R"(["lun_b"])"));
    const std::vector<Json::Value> journal = quelha_test::StorageJournal(node());
    // Exactly one storage call: the LUN's own space goes and the pool around it stays.
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0]["call"].asString(), "QUELSpaceDelete");
    EXPECT_EQ(journal[0]["path"].asString(), "/dev/vg1/lun_1");
    // A LUN whose space the node does not have goes alone.
    EXPECT_TRUE(Call("QUEL.Core.ISCSI.LUN", "delete", 1, R"({"uuid": "u-d"})")["success"].asBool());
    // Still the one entry from before: no deletion was attempted for the space of u-d.
    EXPECT_EQ(quelha_test::StorageJournal(node()).size(), 1u);
    // Then the second mapping of lun_b goes with it.
    EXPECT_TRUE(Call("QUEL.Core.ISCSI.LUN", "delete", 1, R"({"uuid": "u-b"})")["success"].asBool());
    // A target that loses its last mapping stays, with an empty array.
    EXPECT_EQ(State()["targets"][0]["luns"], Json::Value(Json::arrayValue));
    EXPECT_EQ(State()["targets"][1]["luns"], Json::Value(Json::arrayValue));
}

TEST_F(WebapiIscsiTest, LunDeletionsThatAreRefused) {
    const std::pair<const char*, int> cases[] = {
        {R"({})", 101},
        {R"({"uuid": ""})", 101},
        {R"({"uuid": 3})", 101},
        {R"({"uuid": "u-x"})", 101},  // no such LUN
        {R"({"uuid": "u-c"})", 100},  // busy
    };
    const std::string before = node().ReadFile("/.platform/iscsi.json");
    for (const auto& c : cases) {
        EXPECT_EQ(Code(Call("QUEL.Core.ISCSI.LUN", "delete", 1, c.first)), c.second) << c.first;
        EXPECT_EQ(node().ReadFile("/.platform/iscsi.json"), before) << c.first;
    }
    // A space that cannot be deleted keeps the LUN.
    node().WriteFile("/.platform/storage.json", R"({"spaces": {"/dev/vg1/lun_1": {"type": "x"}}})");
    EXPECT_EQ(Code(Call("QUEL.Core.ISCSI.LUN", "delete", 1, R"({"uuid": "u-a"})")), 100);
    EXPECT_EQ(node().ReadFile("/.platform/iscsi.json"), before);
    EXPECT_TRUE(quelha_test::StorageJournal(node()).empty());
}

}  // namespace
