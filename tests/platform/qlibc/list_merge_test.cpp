// Core library stand-in: the union of two string lists.
#include <gtest/gtest.h>

#include <quelplatform/qlibc.h>

namespace {

// Merges one string list into another and checks which entries are added, in what order, and that
// a null list on either side yields 0.
TEST(SzListOr, AppendsWhatTheFirstListLacks) {
    PQLIBSZLIST a = QLIBCSzListAlloc(1);
    PQLIBSZLIST b = QLIBCSzListAlloc(1);
    for (const char* t : {"bond0", "bond0", "ovs_bond1"}) {
        ASSERT_EQ(0, QLIBCSzListPush(&a, t));
    }
    for (const char* t : {"ovs_bond1", "ovs_bond2", "ovs_bond2", "bond3"}) {
        ASSERT_EQ(0, QLIBCSzListPush(&b, t));
    }
    // Of b's four entries only ovs_bond2, taken once, and bond3 are new, so a grows from three to
    // five; a's own repeated bond0 stays.
    EXPECT_EQ(1, QLIBCSzListOr(&a, b));
    ASSERT_EQ(5, QLIBCSzListCount(a));
    EXPECT_STREQ("bond0", QLIBCSzListGet(a, 1));
    EXPECT_STREQ("ovs_bond2", QLIBCSzListGet(a, 3));
    EXPECT_STREQ("bond3", QLIBCSzListGet(a, 4));
    EXPECT_EQ(4, QLIBCSzListCount(b));
    EXPECT_EQ(0, QLIBCSzListOr(nullptr, b));
    EXPECT_EQ(0, QLIBCSzListOr(&a, nullptr));
    QLIBCSzListFree(a);
    QLIBCSzListFree(b);
}

}  // namespace
