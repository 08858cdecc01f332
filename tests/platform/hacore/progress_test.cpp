// Binding and unbinding progress of the HA core stand-in: the latest step in
// ".platform/progress.conf", the history in ".platform/progress.log".
#include <string>

#include <quelplatform/hacore.h>
#include <quelplatform/qlibc.h>

#include "node_root.h"

namespace {

// Sets binding and unbinding steps and checks the two records they leave: a key-value file with
// the latest step of each kind and a log that grows by one line per accepted step. Latest reads
// the first and gives an empty string when the lookup returns nothing positive.
class HacoreProgressTest : public quelha_test::NodeRootTest {
  protected:
    std::string Latest(const char* key) {
        char buf[16];
        int rc = QLIBCFileGetKeyValue("/.platform/progress.conf", key, buf, sizeof(buf), 0);
        return rc > 0 ? std::string(buf) : std::string();
    }
};

TEST_F(HacoreProgressTest, ValidStepsAreRecorded) {
    std::string history;
    // Step 4 is left out because binding refuses it, though 5 to 8 are valid.
    for (int step : {1, 2, 3, 5, 6, 7, 8}) {
        ASSERT_EQ(BindingProgressSet(step), 0) << step;
        EXPECT_EQ(Latest("binding"), std::to_string(step));
        history += "binding " + std::to_string(step) + "\n";
    }
    for (int step : {1, 2, 3}) {
        ASSERT_EQ(UnbindingProgressSet(step), 0) << step;
        EXPECT_EQ(Latest("unbinding"), std::to_string(step));
        history += "unbinding " + std::to_string(step) + "\n";
    }
    // The unbinding steps must not disturb the binding key.
    EXPECT_EQ(Latest("binding"), "8");
    EXPECT_EQ(node().ReadFile("/.platform/progress.log"), history);
}

TEST_F(HacoreProgressTest, InvalidStepsAreRefused) {
    for (int step : {-1, 0, 4, 9, 100}) {
        EXPECT_EQ(BindingProgressSet(step), -1) << step;
    }
    for (int step : {-1, 0, 4, 5}) {
        EXPECT_EQ(UnbindingProgressSet(step), -1) << step;
    }
    // A refused step must not even create the files.
    EXPECT_FALSE(node().Exists("/.platform/progress.conf"));
    EXPECT_FALSE(node().Exists("/.platform/progress.log"));
    ASSERT_EQ(BindingProgressSet(1), 0);
    EXPECT_EQ(BindingProgressSet(4), -1);
    EXPECT_EQ(Latest("binding"), "1");
    EXPECT_EQ(node().ReadFile("/.platform/progress.log"), "binding 1\n");
}

}  // namespace
