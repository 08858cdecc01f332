// Core library stand-in: keys set and dropped in one rewrite of a key=value file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>

#include <quelplatform/qlibc.h>

#include "node_root.h"

namespace {

// Checks the call that applies two tables to a key=value file in one rewrite: one with entries to
// set, one with keys to drop. Table builds either kind and hands it over in a unique pointer whose
// deleter gives it back to the library, so the tests free nothing themselves. A refusal has to
// leave the file exactly as it was.
class KeysTest : public quelha_test::NodeRootTest {
  protected:
    static constexpr const char* kFile = "/etc/sysconfig/network-scripts/ifcfg-eth1";
    struct Free {
        void operator()(QLIBC_SZHASH* h) const { QLIBCSzHashFree(h); }
    };
    using Hash = std::unique_ptr<QLIBC_SZHASH, Free>;
    // Holds at most 16 pairs; a further key would fail the expectation inside the loop.
    static Hash Table(std::initializer_list<std::pair<const char*, const char*>> items) {
        Hash hash(QLIBCSzHashAlloc(16));
        for (const auto& item : items) {
            EXPECT_EQ(0, QLIBCSzHashSetValue(hash.get(), item.first, item.second));
        }
        return hash;
    }
};

TEST_F(KeysTest, SetInPlaceAppendedAndDropped) {
    node().WriteFile(kFile,
                     "DEVICE=eth1\nBOOTPROTO=static\n# a comment\nIPADDR=10.0.0.5\n"
                     "NETMASK=255.0.0.0\nBOOTPROTO=again\nMTU=9000\n",
                     0640);
    Hash set = Table({{"DEVICE", "eth1"}, {"ONBOOT", "yes"}, {"BOOTPROTO", "dhcp"}});
    // Only the keys count here, so the values are left empty. "MASTER" is not in the file, and
    // dropping it is no error.
    Hash drop = Table({{"IPADDR", ""}, {"NETMASK", ""}, {"MASTER", ""}});
    ASSERT_EQ(0, QLIBCFileSetKeys(kFile, set.get(), drop.get(), "%s=%s\n"));
    // The first "BOOTPROTO" takes the new value in its place and the later "again" entry
    // disappears. "ONBOOT" was not there and goes to the end, while the comment and "MTU" stay
    // where they were.
    EXPECT_EQ("DEVICE=eth1\nBOOTPROTO=dhcp\n# a comment\nMTU=9000\nONBOOT=yes\n",
              node().ReadFile(kFile));
    struct stat st;
    ASSERT_EQ(0, stat(node().Path(kFile).c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);
}

TEST_F(KeysTest, RefusedTablesLeaveTheFile) {
    node().WriteFile(kFile, "DEVICE=eth1\n");
    Hash set = Table({{"DEVICE", "eth1"}});
    Hash drop = Table({{"IPADDR", ""}});
    Hash both = Table({{"DEVICE", ""}});
    Hash injected = Table({{"DEVICE", "eth1\nIPADDR=1.2.3.4"}});
    Hash badKey = Table({{"A=B", "x"}});
    // Any format but "%s=%s\n" is refused here, a null one included.
    EXPECT_EQ(-1, QLIBCFileSetKeys(kFile, set.get(), drop.get(), "%s: %s\n"));
    EXPECT_EQ(-1, QLIBCFileSetKeys(kFile, set.get(), drop.get(), nullptr));
    // "DEVICE" stands in both tables, so it would have to be set and dropped at once.
    EXPECT_EQ(-1, QLIBCFileSetKeys(kFile, set.get(), both.get(), "%s=%s\n"));
    // Written as it is, this value would add an "IPADDR" line of its own.
    EXPECT_EQ(-1, QLIBCFileSetKeys(kFile, injected.get(), drop.get(), "%s=%s\n"));
    EXPECT_EQ(-1, QLIBCFileSetKeys(kFile, badKey.get(), drop.get(), "%s=%s\n"));
    EXPECT_EQ(-1, QLIBCFileSetKeys(kFile, nullptr, drop.get(), "%s=%s\n"));
    EXPECT_EQ(-1, QLIBCFileSetKeys("relative", set.get(), drop.get(), "%s=%s\n"));
    EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
    EXPECT_EQ("DEVICE=eth1\n", node().ReadFile(kFile));
    // A missing file is made.
    ASSERT_EQ(0, QLIBCFileSetKeys("/etc/sysconfig/network-scripts/ifcfg-eth9", set.get(),
                                  drop.get(), "%s=%s\n"));
    // The key to drop has nothing to match in a new file, so only the set entry is written.
    EXPECT_EQ("DEVICE=eth1\n", node().ReadFile("/etc/sysconfig/network-scripts/ifcfg-eth9"));
}

}  // namespace
