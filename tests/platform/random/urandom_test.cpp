// Random source stand-in: scripted numbers first, then the kernel's.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include <quelplatform/random.h>

#include "node_root.h"

namespace {

// The tests script the random source through a list file in the node root and check both the
// number drawn and what is left of the list. A valid first line is used up by one draw; with no
// list, the numbers come from the kernel.
class RandomTest : public quelha_test::NodeRootTest {};

TEST_F(RandomTest, ScriptedNumbersAreTakenFromTheTop) {
    node().WriteFile("/.platform/random.list", "7\n4294967295\n0\n");
    EXPECT_EQ(7u, QUEL::RANDOM::QUELRandomBase::urandom());
    EXPECT_EQ("4294967295\n0\n", node().ReadFile("/.platform/random.list"));
    // This is 2^32 - 1, the largest number that fits 32 bits.
    EXPECT_EQ(4294967295u, QUEL::RANDOM::QUELRandomBase::urandom());
    EXPECT_EQ(0u, QUEL::RANDOM::QUELRandomBase::urandom());
    EXPECT_EQ("", node().ReadFile("/.platform/random.list"));
}

TEST_F(RandomTest, WithoutScriptedNumbersTheKernelsAreTaken) {
    std::set<unsigned> seen;
    for (int i = 0; i < 16; ++i) {
        seen.insert(QUEL::RANDOM::QUELRandomBase::urandom());
    }
    // Sixteen draws of 32 bits that all agree would mean that nothing is drawn.
    EXPECT_GT(seen.size(), 1u);
}

TEST_F(RandomTest, ABrokenListIsLeftAsItIs) {
    // Each list has an unusable first line, such as 4294967296, one too large for 32 bits. A valid
    // second line is not reached either.
    for (const char* list : {"-1\n5\n", "4294967296\n", " 7\n", "x\n", "\n3\n"}) {
        SCOPED_TRACE(list);
        node().WriteFile("/.platform/random.list", list);
        QUEL::RANDOM::QUELRandomBase::urandom();
        EXPECT_EQ(list, node().ReadFile("/.platform/random.list"));
    }
}

}  // namespace
