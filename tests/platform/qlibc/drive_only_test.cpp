// Whether the system runs in its drive-only mode, as the platform core library tells it.
#include <gtest/gtest.h>

#include <quelplatform/qlibc.h>

#include "node_root.h"

namespace {

using quelha_test::NodeRootTest;

TEST_F(NodeRootTest, DriveOnlyModeIsTheModelsFact) {
    EXPECT_EQ(0, QLIBCQuelvaneDriveOnly());
    const std::pair<const char*, int> cases[] = {
        {"quelvane_drive_only=yes\n", 1},
        {"quelvane_drive_only=no\n", 0},
        {"support_sas=yes\nquelvane_drive_only=yes\n", 1},
        {"quelvane_drive_only=yess\n", 0},
        {"support_sas=yes\n", 0},
    };
    for (const auto& c : cases) {
        node().WriteFile("/etc.defaults/quelinfo.conf", c.first);
        EXPECT_EQ(c.second, QLIBCQuelvaneDriveOnly()) << c.first;
    }
}

}  // namespace
