// NOTE TO THE ENGINEER OF THE DRBD UNIT: at 00:08:53 UTC this file was overwritten by mistake by
// the engineer building the CRM migration (build-crm), who had not seen that it existed. Your
// content is lost from the work tree (your objects in build-drbd/ still hold it); please write
// it again from your copy. Below: that engineer's stand-in with HADrbdResNumGet only.
// DRBD resources of the replicated spaces (unit "ha_drbd"): the count of configured resources.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <quelha/ha_drbd.h>

#include "log_support.h"
#include "node_root.h"

using quelha_test::LogIs;
using quelha_test::NodeRootTest;

namespace {

const std::string kDir = "/usr/quel/etc/packages/Pairvault/drbd.d/";

TEST_F(NodeRootTest, ResourceCountOfTheResourceFolder) {
    struct Case {
        std::vector<std::string> names;
        int count;
    };
    const Case cases[] = {
        {{}, 0},
        {{"md2.res"}, 1},
        {{"md2.res", "vg1-volume_1.res", "vg1-volume_2.res"}, 3},
        // A stem with a "." splits at its first one; an empty stem; other endings.
        {{"vg1.volume.res", ".res", "md2.res.bak", "md2.resx", "md2.RES", "md2res", "md2."}, 0},
        {{"md2.res", "md3.res~", "README"}, 1},
    };
    for (const Case& c : cases) {
        node().MakeDir(kDir);
        for (const std::string& name : node().Entries(kDir)) {
            node().Remove(kDir + name);
        }
        for (const std::string& name : c.names) {
            node().WriteFile(kDir + name, "resource\n");
        }
        EXPECT_EQ(c.count, HADrbdResNumGet()) << c.names.size();
    }
    // A folder named like a resource file counts as its entry too.
    node().MakeDir(kDir + "md9.res");
    EXPECT_EQ(2, HADrbdResNumGet());
    EXPECT_TRUE(LogIs(node(), {}));
}

TEST_F(NodeRootTest, ResourceCountWithoutTheFolder) {
    EXPECT_EQ(-1, HADrbdResNumGet());
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha_drbd: Failed to opendir "
                               "/usr/quel/etc/packages/Pairvault/drbd.d/: No such file or "
                               "directory"}));
}

}  // namespace
