// The DRBD tools' stand-in's resize: the size a resource's entry names is taken by its device
// file (the loop device itself is grown in the loop-device suite of the space operations), and a
// resize that cannot take it fails without changing the state.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include <json/json.h>

#include "drbd_support.h"
#include "node_root.h"

namespace {

using quelha_test::DrbdState;
using quelha_test::ExitStatus;
using quelha_test::kDrbdadm;
using quelha_test::RunNodeTool;
using quelha_test::SetDrbdState;

// Checks "drbdadm resize" on a single resource, r0, whose state entry says what the resize should
// do: resize_to is the size, resize_file the file to grow and resize_device an optional loop
// device. SetEntry writes that entry, Resize runs the tool, and the tests compare the exit status,
// the real size of the file and the "size" member that a successful resize records.
class DrbdResizeTest : public quelha_test::NodeRootTest {
  protected:
    void SetUp() override {
        NodeRootTest::SetUp();
        quelha_test::InstallDrbdTools(node());
        // 4096 bytes is the starting size against which growth is measured.
        node().WriteFile("/disk.img", std::string(4096, '\0'));
    }
    int Resize() {
        return ExitStatus(RunNodeTool({kDrbdadm, "--", "--assume-clean", "resize", "r0"}));
    }
    // Asks the host's file system through the node's real path. A failed stat gives -1, which
    // matches no expected size.
    long long FileSize() {
        struct stat st;
        return stat(node().Path("/disk.img").c_str(), &st) == 0 ? st.st_size : -1;
    }
    // Builds the state from scratch, so a "size" recorded by an earlier resize is not carried into
    // the next one. The given members are laid over the defaults of UpResource.
    void SetEntry(const Json::Value& members) {
        Json::Value state;
        state["resources"]["r0"] = quelha_test::UpResource(0);
        for (const std::string& key : members.getMemberNames()) {
            state["resources"]["r0"][key] = members[key];
        }
        SetDrbdState(node(), state);
    }
};

TEST_F(DrbdResizeTest, TheFileTakesTheSizeAndNeverShrinks) {
    Json::Value members;
    members["resize_to"] = Json::UInt64(1ull << 20);
    members["resize_file"] = "/disk.img";
    SetEntry(members);
    EXPECT_EQ(0, Resize());
    EXPECT_EQ(1ll << 20, FileSize());
    EXPECT_EQ(1ull << 20, DrbdState(node())["resources"]["r0"]["size"].asUInt64());

    // 8192 is less than the 1048576 bytes the file now has: the resize succeeds but leaves the
    // file alone.
    members["resize_to"] = Json::UInt64(8192);
    SetEntry(members);
    EXPECT_EQ(0, Resize());
    EXPECT_EQ(1ll << 20, FileSize());
}

TEST_F(DrbdResizeTest, WithoutASizeNothingChanges) {
    // Without resize_to the command still succeeds, but no size is recorded.
    SetEntry(Json::Value(Json::objectValue));
    EXPECT_EQ(0, Resize());
    EXPECT_EQ(4096, FileSize());
    EXPECT_FALSE(DrbdState(node())["resources"]["r0"].isMember("size"));
}

TEST_F(DrbdResizeTest, ASizeThatCannotBeTakenFailsAndLeavesTheState) {
    struct Case {
        const char* name;
        Json::Value to;
        Json::Value file;
        Json::Value device;
    };
    // Each row has one fault and is otherwise valid; 8192 would be real growth from 4096. In the
    // last row the file is fine, but the device named is a regular file.
    const std::vector<Case> cases = {
        {"size of the wrong type", Json::Value("1M"), Json::Value("/disk.img"), Json::Value()},
        {"a relative file", Json::Value(Json::UInt64(8192)), Json::Value("disk.img"),
         Json::Value()},
        {"a missing file", Json::Value(Json::UInt64(8192)), Json::Value("/none.img"),
         Json::Value()},
        {"a folder", Json::Value(Json::UInt64(8192)), Json::Value("/tmp"), Json::Value()},
        {"no loop device", Json::Value(Json::UInt64(8192)), Json::Value("/disk.img"),
         Json::Value("/disk.img")},
    };
    // The folder must exist, or its row would fail as a missing file instead.
    node().MakeDir("/tmp");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json::Value members(Json::objectValue);
        members["resize_to"] = c.to;
        members["resize_file"] = c.file;
        // Null means that the row has no device, so the member is left out and not written as
        // null.
        if (!c.device.isNull()) {
            members["resize_device"] = c.device;
        }
        SetEntry(members);
        EXPECT_EQ(10, Resize());
        EXPECT_FALSE(DrbdState(node())["resources"]["r0"].isMember("size"));
    }
}

}  // namespace
