// Storage library stand-in: how the storage manager shows a space in the web interface: its
// status text, with and without its state, and its identifier by its own path.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <quelplatform/storage.h>

namespace {

// Checks how the raw numbers and paths of a space turn into the text and identifier shown in the
// web interface. Each case fills a zeroed record with just flags and a state, then asks for the
// text with the state counted in and with it left out.
TEST(StorageSpaceUiTest, StatusTextAndIdByPath) {
    namespace Manager = QUEL::KWS::STORAGE_MANAGER;
    struct Case {
        unsigned flags;
        unsigned state;
        const char* withState;
        const char* without;
    };
    // The flags outweigh the state: {4, 5} stays crashed, although state 5 alone shows as
    // expanding. Flag 16 and state 22 have no text of their own and fall back to normal.
    const Case cases[] = {
        {0, 0, "normal", "normal"},           {1, 0, "crashed", "crashed"},
        {4, 5, "crashed", "crashed"},         {2, 0, "degraded", "degraded"},
        {8, 0, "configuring", "configuring"}, {0, 5, "expanding", "normal"},
        {0, 6, "expanding", "normal"},        {0, 12, "checking", "normal"},
        {0, 13, "checking", "normal"},        {0, 14, "checking", "normal"},
        {0, 21, "checking", "normal"},        {0, 22, "normal", "normal"},
        {16, 0, "normal", "normal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.flags) + " " + std::to_string(c.state));
        SPACE_INFO space;
        memset(&space, 0, sizeof(space));
        space.spaceStatus = c.flags;
        space.spaceState = c.state;
        EXPECT_EQ(c.withState, Manager::Space::ToJsonSpaceStatus(&space, true));
        EXPECT_EQ(c.without, Manager::Space::ToJsonSpaceStatus(&space, false));
    }
    EXPECT_EQ("", Manager::Space::ToJsonSpaceStatus(nullptr, true));
    using QUEL::KWS::STORAGE_WEBUTILS::Volume;
    // The number that ends the path follows a prefix chosen by type, so lv12 becomes iscsi_12.
    // Without such a number, as in data, the prefix stands alone.
    EXPECT_EQ("volume_1", Volume::ToUISpaceID(QUEL_SPACE_TYPE_VOLUME, "/dev/vg1/volume_1"));
    EXPECT_EQ("iscsi_12", Volume::ToUISpaceID(QUEL_SPACE_TYPE_LUN, "/dev/vg1/lv12"));
    EXPECT_EQ("volume", Volume::ToUISpaceID(QUEL_SPACE_TYPE_VOLUME, "/dev/vg1/data"));
}

}  // namespace
