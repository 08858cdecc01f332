// What the model of the node supports, as the platform core library tells it.
#include <gtest/gtest.h>

#include <quelplatform/qlibc.h>

#include "node_root.h"

namespace {

using quelha_test::NodeRootTest;

TEST_F(NodeRootTest, SasSupportIsTheModelsFact) {
    EXPECT_EQ(0, QLIBCSupportSAS());
    const std::pair<const char*, int> cases[] = {
        {"support_sas=yes\n", 1},
        {"support_sas=no\n", 0},
        {"upnpmodelname=TQ-9\nsupport_sas=yes\n", 1},
        {"support_sas_x=yes\n", 0},
    };
    for (const auto& c : cases) {
        node().WriteFile("/etc.defaults/quelinfo.conf", c.first);
        EXPECT_EQ(c.second, QLIBCSupportSAS()) << c.first;
    }
}

}  // namespace
