// Network library stand-in: the traffic counters of ".platform/netstat.json".
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <quelplatform/network.h>
#include <quelplatform/qlibc.h>

#include "network_support.h"
#include "node_root.h"

using quelha_test::NetTest;

namespace {

// Tests traffic counters that advance by per_read on each sample, using a fixture that writes the
// counter file and takes checked samples. Sampling works only between QLIBNetStatInit and
// QLIBNetStatFree, so each test opens first and frees at the end.
class NetStatTest : public NetTest {
  protected:
    void SetStats(const std::string& text) { node().WriteFile("/.platform/netstat.json", text); }
    // The checks are EXPECT because ASSERT needs a function returning void and this one returns
    // the byte count.
    unsigned long long Sample(const char* ifname) {
        QLIB_NET_STAT stat;
        EXPECT_EQ(0, QLIBNetStatGetSingle(ifname, &stat));
        EXPECT_STREQ(ifname, stat.szName);
        return stat.ullBytes;
    }
};

TEST_F(NetStatTest, EachSampleMovesTheCounterOn) {
    // The start value lies just under the 64-bit limit, where a double would lose digits:
    // 18446744073709551000 plus 500 gives ...1500, still below the largest value ...1615.
    SetStats(R"({"eth1": {"bytes": 18446744073709551000, "per_read": 500},
                 "eth2": {"bytes": 100}})");
    ASSERT_EQ(0, QLIBNetStatInit(1));
    EXPECT_EQ(18446744073709551000ull, Sample("eth1"));
    EXPECT_EQ(18446744073709551500ull, Sample("eth1"));
    // Without per_read the counter stands still.
    EXPECT_EQ(100u, Sample("eth2"));
    EXPECT_EQ(100u, Sample("eth2"));
    QLIBNetStatFree();
}

TEST_F(NetStatTest, ACounterThatGoesBackLooksReset) {
    SetStats(R"({"eth1": {"bytes": 300, "per_read": -1000}})");
    ASSERT_EQ(0, QLIBNetStatInit(1));
    EXPECT_EQ(300u, Sample("eth1"));
    // 300 minus 1000 would be -700; the counter stops at 0 and does not wrap to a huge number.
    EXPECT_EQ(0u, Sample("eth1"));
    QLIBNetStatFree();
}

TEST_F(NetStatTest, Failures) {
    QLIB_NET_STAT stat;
    SetStats(R"({"eth1": {"bytes": 1}})");
    // Not opened.
    EXPECT_EQ(-1, QLIBNetStatGetSingle("eth1", &stat));
    EXPECT_EQ(-1, QLIBNetStatInit(2));
    ASSERT_EQ(0, QLIBNetStatInit(1));
    EXPECT_EQ(-1, QLIBNetStatGetSingle("eth2", &stat));
    EXPECT_EQ(-1, QLIBNetStatGetSingle(nullptr, &stat));
    EXPECT_EQ(-1, QLIBNetStatGetSingle("eth1", nullptr));
    // The file changes after the opening and the next sample fails, so the counters are read again
    // at sampling time.
    SetStats(R"({"eth1": {"bytes": -1}})");
    EXPECT_EQ(-1, QLIBNetStatGetSingle("eth1", &stat));
    EXPECT_EQ(QLIBC_ERR_FILE, QLIBCErrGet());
    SetStats("not json");
    EXPECT_EQ(-1, QLIBNetStatGetSingle("eth1", &stat));
    QLIBNetStatFree();
    // Opening reads the file as well and fails on text that is not JSON.
    EXPECT_EQ(-1, QLIBNetStatInit(1));
    QLIBNetStatFree();
    EXPECT_EQ(-1, QLIBNetStatGetSingle("eth1", &stat));
}

}  // namespace
