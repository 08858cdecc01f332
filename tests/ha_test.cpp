// Cluster lifecycle checks of the pair (unit "ha"): the block-device test.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <quelha/ha.h>
#include <quelplatform/quelenv.h>

#include "log_support.h"
#include "node_root.h"

namespace {

using quelha_test::LogIs;
using quelha_test::NodeRootTest;

TEST_F(NodeRootTest, OnlyABlockDeviceOfTheNodeExists) {
    node().WriteFile("/dev/sda3", "a regular file");
    node().MakeDir("/dev/sdb");
    EXPECT_EQ(-1, HADevIsExist("/dev/sda3"));
    EXPECT_EQ(-1, HADevIsExist("/dev/sdb"));
    EXPECT_EQ(-1, HADevIsExist("/dev/sdc"));
    EXPECT_EQ(-1, HADevIsExist(nullptr));
    if (geteuid() == 0) {
        // A block device node of the DRBD major, which this host has no driver for.
        ASSERT_EQ(0, mknod(node().Path("/dev/drbd0").c_str(), S_IFBLK | 0600, makedev(147, 0)));
        EXPECT_EQ(0, HADevIsExist("/dev/drbd0"));
        ASSERT_TRUE(quelenv::node::Symlink(quelenv::RootPath("/dev/drbd0"), "/dev/drbd-md2"));
        EXPECT_EQ(0, HADevIsExist("/dev/drbd-md2"));
    }
    EXPECT_TRUE(LogIs(node(), {}));
}

}  // namespace
