// The package's comparison of a space's RAID layout with the layout a peer sends
// ("QUEL.PVA.Util" "raid_layout_equal").
#include <string>
#include <vector>

#include <quelha/json_value.h>

#include "node_root.h"
#include "webapi_support.h"

namespace {

// Sends a peer's RAID layout to the node and checks whether it counts as equal, and if not, with
// which reason. SetUp writes the disks' locations and the arrays of /dev/vg1, so that member
// /dev/sda3 belongs to disk sda at location 1-1. Ask wraps a layout into a request, and Reason
// takes the explanation out of a refused reply. Arrays are compared by number, path and order, and
// their disks by location.
class RaidLayoutTest : public quelha_test::WebapiCoreTest {
  protected:
    void SetUp() override {
        WebapiCoreTest::SetUp();
        // The API exists only with this file; the last test removes it and gets 102.
        node().WriteFile("/var/packages/Pairvault/INFO", "version=\"2.1.0-0042\"\n");
        node().MakeDir("/tmp/ha");
        node().WriteFile("/tmp/ha/info_hd.local", R"({
  "1-1": {"HD_DEVNAME": "sda", "HD_SIZE": 4000},
  "1-2": {"HD_DEVNAME": "sdb", "HD_SIZE": 4000},
  "1-3": {"HD_DEVNAME": "sdc", "HD_SIZE": 4000}
})");
        node().WriteFile("/.platform/storage.json", R"({
  "disks": {"1-1": {"dev": "/dev/sda", "layout": 1}, "1-2": {"dev": "/dev/sdb", "layout": 1},
            "1-3": {"dev": "/dev/sdc", "layout": 1}},
  "raids": {"/dev/md2": {"level": 1, "status": 1,
                         "members": [{"dev": "/dev/sda3"}, {"dev": "/dev/sdb3"}]},
            "/dev/md3": {"level": 1, "status": 1, "members": [{"dev": "/dev/sdc3"}]}},
  "spaces": {"/dev/vg1": {"type": 4, "raids": ["/dev/md2", "/dev/md3"]}}
})");
    }

    // The layout is pasted in as raw JSON, so a test can pass an array, or entries of the wrong
    // type. The path goes between quotes without escaping and must be valid inside a JSON string.
    Json::Value Ask(const std::string& raids, const std::string& path = "/dev/vg1") {
        return Call("QUEL.PVA.Util", "raid_layout_equal", 1,
                    R"({"space_path": ")" + path + R"(", "raids": )" + raids + "}");
    }
    static std::string Reason(const Json::Value& reply) {
        return reply["error"]["errors"]["reason"].asString();
    }
};

// This node's layout: md2 with the disks at 1-1 and 1-2, then md3 with the disk at 1-3.
const char kSame[] = R"([
  {"path": "/dev/md2", "disks": {"sda": {"index": "1-1"}, "sdb": {"index": "1-2"}}},
  {"path": "/dev/md3", "disks": {"sdc": {"index": "1-3", "size": "1"}}}])";

TEST_F(RaidLayoutTest, SameArraysOnTheSameLocationsAreEqual) {
    // sdc carries the size "1" here while the node has 4000 for it, so a size in the peer's layout
    // does not count.
    EXPECT_TRUE(Ask(kSame)["success"].asBool());
    // The peer's device names may differ; the locations count.
    EXPECT_TRUE(Ask(R"([
  {"path": "/dev/md2", "disks": {"sdq": {"index": "1-2"}, "sdp": {"index": "1-1"}}},
  {"path": "/dev/md3", "disks": {"sdz": {"index": "1-3"}}}])")["success"]
                    .asBool());
}

TEST_F(RaidLayoutTest, AnyDifferenceOrMalformedLayoutIsUnequal) {
    struct Case {
        const char* raids;
        const char* reason;
    };
    // The malformed rows hold two arrays like the node, so their reason cannot be the number of
    // arrays. Swapped arrays are unequal too: the first place holds md3 where this node has md2.
    // An array without "disks" is not malformed but counts as having other disks.
    const Case cases[] = {
        {R"([{"path": "/dev/md2", "disks": {"sda": {"index": "1-1"}, "sdb": {"index": "1-2"}}}])",
         "number of arrays differs"},
        {"[]", "number of arrays differs"},
        {R"([{"path": "/dev/md3", "disks": {"sdc": {"index": "1-3"}}},
             {"path": "/dev/md2", "disks": {"sda": {"index": "1-1"}, "sdb": {"index": "1-2"}}}])",
         "array /dev/md3 is /dev/md2 here"},
        {R"([{"path": "/dev/md2", "disks": {"sda": {"index": "1-1"}, "sdb": {"index": "1-4"}}},
             {"path": "/dev/md3", "disks": {"sdc": {"index": "1-3"}}}])",
         "disks of array /dev/md2 differ"},
        {R"([{"path": "/dev/md2", "disks": {"sda": {"index": "1-1"}}},
             {"path": "/dev/md3", "disks": {"sdc": {"index": "1-3"}}}])",
         "disks of array /dev/md2 differ"},
        {R"([{"path": "/dev/md2", "disks": {"sda": {"index": "1-1"}, "sdb": {"index": "1-2"}}},
             {"path": "/dev/md3"}])",
         "disks of array /dev/md3 differ"},
        {R"([{"path": "/dev/md2", "disks": {"sda": {"index": 1}, "sdb": {"index": "1-2"}}},
             {"path": "/dev/md3", "disks": {"sdc": {"index": "1-3"}}}])",
         "malformed array"},
        {R"([{"path": "/dev/md2", "disks": ["1-1", "1-2"]},
             {"path": "/dev/md3", "disks": {"sdc": {"index": "1-3"}}}])",
         "malformed array"},
        {R"(["/dev/md2", "/dev/md3"])", "malformed array"},
        {R"([{"path": 2}, {"path": 3}])", "malformed array"},
    };
    // An unequal layout and a malformed one share code 100, so just the reason tells them apart.
    for (const Case& c : cases) {
        const Json::Value reply = Ask(c.raids);
        EXPECT_EQ(100, Code(reply)) << c.raids;
        EXPECT_EQ(c.reason, Reason(reply)) << c.raids;
    }
    // The layout is the one that was equal for /dev/vg1, so the unknown space alone causes this
    // refusal.
    const Json::Value reply = Ask(kSame, "/dev/vg9");
    EXPECT_EQ(100, Code(reply));
    EXPECT_EQ("no such space", Reason(reply));
    EXPECT_TRUE(node().LogContains("Failed to get space of /dev/vg9"));
}

TEST_F(RaidLayoutTest, RequestMustNameTheSpaceAndCarryALayout) {
    for (const char* params :
         {R"({})", R"({"space_path": "/dev/vg1"})", R"({"raids": []})",
          R"({"space_path": "", "raids": []})", R"({"space_path": 1, "raids": []})",
          R"({"space_path": "/dev/vg1", "raids": {}})",
          R"({"space_path": "/dev/vg1\u0000x", "raids": []})"}) {
        EXPECT_EQ(101, Code(Call("QUEL.PVA.Util", "raid_layout_equal", 1, params))) << params;
    }
    EXPECT_EQ(104, Code(Call("QUEL.PVA.Util", "raid_layout_equal", 2)));
    // The request below is the one that succeeds while the package is there.
    node().Remove("/var/packages/Pairvault/INFO");
    EXPECT_EQ(102, Code(Ask(kSame)));
}

}  // namespace
