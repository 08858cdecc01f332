// The HA configuration store of the HA core stand-in: items and their keys in ha.conf, index
// ranges, missing and empty keys, cutting to the buffer, lookups by interface, the whole
// structure, reset and forgetting the peer.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <quelplatform/hacore.h>
#include <quelplatform/qlibc.h>

#include "node_root.h"
#include "process_support.h"

namespace {

// Checks a store that keeps each HA setting as a key=value line of ha.conf, addressed by item
// number and, for per-slot items, an index from 0 to 11. Tests write through one path and read
// through another: the store's own calls, the platform library's key functions, or the raw file
// text. The file under the test's node root is the one shared state, and changes made behind the
// store's back must be seen by its next call. The last fixture adds a full two-member
// configuration to check which keys remain once the peer is forgotten.
const char* const kConf = "/usr/quel/etc/packages/Pairvault/ha.conf";

class HacoreConfTest : public quelha_test::NodeRootTest {
  protected:
    // Expects the read to succeed and turns a failure into "<failed>", so the caller's comparison
    // fails with a readable text too. It is unsuited to reads that should fail; those call
    // QUELHAGetConf directly.
    std::string Get(int item, int index = 0, int size = 256) {
        // The filling of 'X' makes a missing terminator or an unwritten buffer visible, and the
        // minimum of one byte keeps data() usable for a size of 0.
        std::vector<char> buf(static_cast<size_t>(size > 0 ? size : 1), 'X');
        int rc = QUELHAGetConf(item, index, buf.data(), size);
        EXPECT_EQ(rc, 0) << "item " << item << " index " << index;
        return rc == 0 ? std::string(buf.data()) : std::string("<failed>");
    }
    // Value of the key as read directly from the file by the platform core library.
    std::string Direct(const std::string& key) {
        char buf[256];
        int rc = QLIBCFileGetKeyValue(kConf, key.c_str(), buf, sizeof(buf), 0);
        return rc < 0 ? std::string("<unreadable>") : std::string(buf);
    }
    // Compares the key with the value just read from it, which a present key matches even when its
    // value is empty.
    bool HasKey(const std::string& key) {
        return QLIBCFileCheckKeyValue(kConf, key.c_str(), Direct(key).c_str(), 0) == 1;
    }
};

struct ItemCase {
    int item;
    int index;
    const char* key;
};

// The item numbers are written out instead of taken from the constants, so a renumbered constant
// cannot slip through. Per-slot items append the index to the key: item 30 with index 11 is
// "ha_if11", while items without slots use index 0 and their plain key.
const ItemCase kItemTable[] = {
    {0, 0, "drbd_if"},
    {1, 0, "drbd_if_origin"},
    {2, 0, "drbd_netmask"},
    {3, 0, "ha_sn"},
    {4, 0, "lan_num"},
    {5, 0, "drbd_bond_mode_origin"},
    {6, 0, "drbd_mtu_origin"},
    {7, 0, "host0"},
    {8, 0, "host1"},
    {9, 0, "ip0"},
    {10, 0, "ip1"},
    {12, 0, "corosync_key"},
    {17, 0, "ha_hostname"},
    {18, 0, "ha_if_main"},
    {20, 0, "begin_time"},
    {21, 0, "is_hybrid"},
    {22, 0, "model_group"},
    {23, 0, "model0"},
    {24, 0, "model1"},
    {25, 0, "maxdisks0"},
    {26, 0, "maxdisks1"},
    {29, 0, "hybrid_reserved"},
    {30, 0, "ha_if0"},
    {30, 11, "ha_if11"},
    {31, 3, "ha_ip3"},
    {32, 4, "ha_netmask4"},
    {33, 5, "ha_if_enabled5"},
    {34, 0, "ha_bond_if0"},
    {35, 7, "ha_bond_ip7"},
    {36, 8, "ha_bond_netmask8"},
    {37, 11, "ha_bond_if_enabled11"},
    {41, 0, "local_drbd_ip"},
    {42, 0, "remote_drbd_ip"},
    {43, 0, "local_server_name"},
    {44, 0, "remote_server_name"},
    {45, 0, "local_ha_ip"},
    {46, 0, "remote_ha_ip"},
    {47, 0, "mac0"},
    {47, 11, "mac11"},
    {48, 2, "remote_mac2"},
    {48, 11, "remote_mac11"},
};

TEST_F(HacoreConfTest, EveryItemIsStoredUnderItsKey) {
    for (const ItemCase& c : kItemTable) {
        // Each value contains its own key, so an item stored under another item's key gives a
        // mismatch.
        std::string value = std::string("v-") + c.key;
        ASSERT_EQ(QUELHASetConf(c.item, c.index, value.c_str()), 0) << c.key;
        EXPECT_EQ(Direct(c.key), value) << c.key;
        EXPECT_EQ(Get(c.item, c.index), value) << c.key;
    }
    // Writing one item leaves the others alone.
    EXPECT_EQ(Direct("host0"), "v-host0");
    EXPECT_EQ(Direct("ha_if11"), "v-ha_if11");
}

TEST_F(HacoreConfTest, ValuesWrittenDirectlyAreReadByTheStore) {
    // These lines are not written by the store, which shows that it relies on nothing but the
    // key=value text.
    node().WriteFile(kConf, "host0=alpha\nha_ip3=10.1.2.3\nremote_mac11=00:11:22:33:44:55\n");
    EXPECT_EQ(Get(HA_CONF_HOST0), "alpha");
    EXPECT_EQ(Get(HA_CONF_HA_IP, 3), "10.1.2.3");
    EXPECT_EQ(Get(HA_CONF_REMOTE_MAC, 11), "00:11:22:33:44:55");
    // A value may hold "=".
    ASSERT_EQ(QLIBCFileSetKeyValue(kConf, "ha_sn", "a=b=c", 0), 0);
    // The line is split at its first "=", and the rest belongs to the value.
    EXPECT_EQ(Get(HA_CONF_HA_SN), "a=b=c");
}

TEST_F(HacoreConfTest, UnknownItemsAndIndexesOutOfRangeFail) {
    node().WriteFile(kConf, "host0=alpha\nha_if0=eth0\nmac0=x\n");
    struct Bad {
        int item;
        int index;
    };
    // Three kinds of refusal: numbers that name no item, an index other than 0 for an item without
    // slots, and an index outside 0 to 11 for an item with slots.
    const Bad bad[] = {{-1, 0},
                       {11, 0},
                       {13, 0},
                       {19, 0},
                       {27, 0},
                       {28, 0},
                       {38, 0},
                       {40, 0},
                       {49, 0},
                       {1000, 0},
                       {HA_CONF_HOST0, 1},
                       {HA_CONF_HOST0, -1},
                       {HA_CONF_HA_IF, 12},
                       {HA_CONF_HA_IF, -1},
                       {HA_CONF_LOCAL_MAC, 12},
                       {HA_CONF_REMOTE_MAC, -1}};
    for (const Bad& b : bad) {
        char buf[64] = "untouched";
        EXPECT_EQ(QUELHAGetConf(b.item, b.index, buf, sizeof(buf)), -1) << b.item << "/" << b.index;
        EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_INVALID);
        EXPECT_EQ(QUELHASetConf(b.item, b.index, "v"), -1) << b.item << "/" << b.index;
    }
    // The refused writes must not have changed or reordered a single byte.
    EXPECT_EQ(node().ReadFile(kConf), "host0=alpha\nha_if0=eth0\nmac0=x\n");
}

TEST_F(HacoreConfTest, MissingFileAndMissingKeyCannotBeReadButEmptyValueCan) {
    char buf[32] = "untouched";
    // The folder exists but the file does not: the read fails with a file error and still empties
    // the buffer, so the caller is not left with old text.
    EXPECT_EQ(QUELHAGetConf(HA_CONF_HOST0, 0, buf, sizeof(buf)), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_FILE);
    EXPECT_STREQ(buf, "");

    node().WriteFile(kConf, "host0=\nip0=1.2.3.4\n");
    strcpy(buf, "untouched");
    // A key with nothing after "=" succeeds with the empty text. Callers must look at the return
    // value to tell this from a missing key.
    EXPECT_EQ(QUELHAGetConf(HA_CONF_HOST0, 0, buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "");
    // The file is readable here, but it has no line for host1 nor for slot 4.
    EXPECT_EQ(QUELHAGetConf(HA_CONF_HOST1, 0, buf, sizeof(buf)), -1);
    EXPECT_EQ(QUELHAGetConf(HA_CONF_HA_IF, 4, buf, sizeof(buf)), -1);
}

TEST_F(HacoreConfTest, ValueIsCutToTheBuffer) {
    node().WriteFile(kConf, "ha_sn=abcdefgh\n");
    struct Cut {
        int size;
        const char* expected;
    };
    // A size of n leaves room for n - 1 characters and the terminator: size 4 gives "abc", and 9
    // is the exact fit for the eight characters.
    const Cut cuts[] = {{1, ""},        {2, "a"},        {4, "abc"},
                        {8, "abcdefg"}, {9, "abcdefgh"}, {64, "abcdefgh"}};
    for (const Cut& c : cuts) {
        // Get() also expects a result of 0, so a cut value counts as success and the caller is not
        // told of the cut.
        EXPECT_EQ(Get(HA_CONF_HA_SN, 0, c.size), c.expected) << "size " << c.size;
    }
    char buf[4];
    // A size of 0 has no room even for the terminator, so this is an error rather than an empty
    // value.
    EXPECT_EQ(QUELHAGetConf(HA_CONF_HA_SN, 0, buf, 0), -1);
    EXPECT_EQ(QUELHAGetConf(HA_CONF_HA_SN, 0, nullptr, 4), -1);
}

TEST_F(HacoreConfTest, ChangesOfTheFileAreSeenByTheNextCall) {
    node().WriteFile(kConf, "begin_time=100\n");
    EXPECT_EQ(Get(HA_CONF_BEGIN_TIME), "100");
    // A store that kept the values of its first read would still answer "100" below.
    node().WriteFile(kConf, "begin_time=200\n");
    EXPECT_EQ(Get(HA_CONF_BEGIN_TIME), "200");
}

TEST_F(HacoreConfTest, SetCreatesAPrivateFileOnlyWhenTheFolderExists) {
    // Ensures that the first write really creates the file, as the mode of an existing one would
    // prove nothing.
    ASSERT_FALSE(node().Exists(kConf));
    ASSERT_EQ(QUELHASetConf(HA_CONF_KEY_SEED, 0, "seed-123"), 0);
    struct stat st;
    ASSERT_EQ(stat(node().Path(kConf).c_str(), &st), 0);
    // Read and write for the owner alone; the file also holds the value stored under corosync_key.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(node().ReadFile(kConf), "corosync_key=seed-123\n");
    // Later writes keep the mode.
    ASSERT_EQ(QUELHASetConf(HA_CONF_HOST0, 0, "alpha"), 0);
    // An update that replaced the file with a new one of default mode would be caught here.
    ASSERT_EQ(stat(node().Path(kConf).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // With the parent folder gone the write must fail; the store creates the file but not the
    // folders above it.
    node().Remove("/usr/quel/etc/packages/Pairvault");
    EXPECT_EQ(QUELHASetConf(HA_CONF_HOST0, 0, "alpha"), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_FILE);
    EXPECT_FALSE(node().Exists(kConf));
}

TEST_F(HacoreConfTest, SetRejectsTextsThatCannotBeStored) {
    node().WriteFile(kConf, "host0=alpha\n");
    EXPECT_EQ(QUELHASetConf(HA_CONF_HOST0, 0, nullptr), -1);
    // A line break would split the value into two lines of the file, the second of which could
    // pass for another key.
    EXPECT_EQ(QUELHASetConf(HA_CONF_HOST0, 0, "two\nlines"), -1);
    // The rejected texts leave the former value in place.
    EXPECT_EQ(Get(HA_CONF_HOST0), "alpha");
    // The empty text is a value.
    ASSERT_EQ(QUELHASetConf(HA_CONF_HOST0, 0, ""), 0);
    EXPECT_EQ(Get(HA_CONF_HOST0), "");
}

// Each update has to read the whole file and write it back, so two unguarded writers could each
// undo the other's change. The two workers use different items, which means that any wrong value
// at the end is a lost update and not a plain overwrite.
TEST_F(HacoreConfTest, ConcurrentWritersOfDifferentItemsLoseNothing) {
    node().WriteFile(kConf, "");
    const int kRounds = 40;
    std::vector<int> statuses = quelha_test::RunConcurrently(2, [&](int w) {
        int item = w == 0 ? HA_CONF_HA_IP : HA_CONF_HA_BOND_IP;
        int failures = 0;
        for (int r = 0; r < kRounds; ++r) {
            // The value names worker and round, for example "1-28", so a stale one can be told
            // from the expected one.
            std::string v = std::to_string(w) + "-" + std::to_string(r);
            // Failures are counted instead of asserted, because the outcome reaches the test
            // through the worker's return value.
            failures += QUELHASetConf(item, r % HA_CONF_SLOT_COUNT, v.c_str()) != 0;
        }
        return failures == 0 ? 0 : 1;
    });
    EXPECT_EQ(statuses, std::vector<int>(2, 0));
    // Works out the last of the 40 rounds that hit each of the 12 slots. Slot 3 gives 3 + (36 /
    // 12) * 12 = 39, and slot 4 gives 4 + (35 / 12) * 12 = 28, as the integer division drops the
    // unfinished turn.
    for (int i = 0; i < HA_CONF_SLOT_COUNT; ++i) {
        // The last round that wrote slot i.
        int last = i + ((kRounds - 1 - i) / HA_CONF_SLOT_COUNT) * HA_CONF_SLOT_COUNT;
        EXPECT_EQ(Get(HA_CONF_HA_IP, i), "0-" + std::to_string(last)) << i;
        EXPECT_EQ(Get(HA_CONF_HA_BOND_IP, i), "1-" + std::to_string(last)) << i;
    }
}

TEST_F(HacoreConfTest, GetConfByInterfaceFindsHaAndBondSlots) {
    // The slots differ on purpose: ha slot 2 and bond slot 1 are complete, ha slot 0 has an empty
    // address and no netmask, and ha slot 5 has nothing but its name.
    node().WriteFile(kConf,
                     "ha_if0=eth0\nha_ip0=\nha_if2=eth2\nha_ip2=10.0.0.2\n"
                     "ha_netmask2=255.255.255.0\nha_if_enabled2=true\n"
                     "ha_bond_if1=bond1\nha_bond_ip1=10.0.1.1\nha_bond_netmask1=255.255.0.0\n"
                     "ha_bond_if_enabled1=false\nha_if5=eth5\n");
    struct ByIf {
        int item;
        const char* ifname;
        int rc;
        const char* expected;
    };
    // The slot is found by its interface name and the item then picks the key from that slot. The
    // whole name must match, so "eth" does not find "eth2", and the empty name finds nothing. Item
    // numbers 0 and 4 are refused although the interface exists.
    const ByIf cases[] = {
        {HA_CONF_BY_IF_IP, "eth2", 0, "10.0.0.2"},
        {HA_CONF_BY_IF_NETMASK, "eth2", 0, "255.255.255.0"},
        {HA_CONF_BY_IF_ENABLED, "eth2", 0, "true"},
        {HA_CONF_BY_IF_IP, "bond1", 0, "10.0.1.1"},
        {HA_CONF_BY_IF_NETMASK, "bond1", 0, "255.255.0.0"},
        {HA_CONF_BY_IF_ENABLED, "bond1", 0, "false"},
        {HA_CONF_BY_IF_IP, "eth0", 0, ""},
        {HA_CONF_BY_IF_NETMASK, "eth0", -1, ""},  // the slot has no netmask key
        {HA_CONF_BY_IF_IP, "eth5", -1, ""},
        {HA_CONF_BY_IF_IP, "eth3", -1, ""},
        {HA_CONF_BY_IF_IP, "eth", -1, ""},
        {HA_CONF_BY_IF_IP, "", -1, ""},
        {0, "eth2", -1, ""},
        {4, "eth2", -1, ""},
    };
    for (const ByIf& c : cases) {
        char buf[64] = "untouched";
        EXPECT_EQ(QUELHAGetConfByIF(c.item, c.ifname, buf, sizeof(buf)), c.rc)
            << c.item << " " << c.ifname;
        // Failed lookups expect the empty text as well, so the earlier content of the buffer must
        // be gone either way.
        EXPECT_STREQ(buf, c.expected) << c.item << " " << c.ifname;
    }
    char small[5];
    EXPECT_EQ(QUELHAGetConfByIF(HA_CONF_BY_IF_IP, "eth2", small, sizeof(small)), 0);
    EXPECT_STREQ(small, "10.0");
    EXPECT_EQ(QUELHAGetConfByIF(HA_CONF_BY_IF_IP, nullptr, small, sizeof(small)), -1);
    node().Remove(kConf);
    EXPECT_EQ(QUELHAGetConfByIF(HA_CONF_BY_IF_IP, "eth2", small, sizeof(small)), -1);
}

TEST_F(HacoreConfTest, StructHoldsEveryFieldCutToItsSize) {
    // Chosen longer than the host0 field, whose expected text below is taken from the field's own
    // size.
    std::string longName(100, 'h');
    node().WriteFile(kConf,
                     "ha_sn=SN1\ndrbd_if=eth1\ndrbd_if_origin=eth1o\ndrbd_ip0=169.254.1.1\n"
                     "drbd_ip1=169.254.1.2\ndrbd_netmask=255.255.255.252\nhost0=" +
                         longName +
                         "\nhost1=beta\nip0=10.0.0.1\nip1=10.0.0.2\nha_if_main=eth0\n"
                         "ha_hostname=cluster\nbegin_time=1700000000\nis_hybrid=truetrue\n"
                         "model_group=g1\nmodel0=m0\nmodel1=m1\nlan_num=4\n"
                         "ha_if0=eth0\nha_ip0=10.0.0.10\nha_netmask0=255.0.0.0\n"
                         "ha_if_enabled0=true\nha_if11=eth11\nha_bond_if3=bond3\n"
                         "ha_bond_ip3=10.3.0.1\nha_bond_netmask3=255.255.0.0\n"
                         "ha_bond_if_enabled3=false\n");
    HA_CONF_STRUCT conf;
    // The filling shows any field that is left unwritten: a key absent from the file must come out
    // as the empty text, not as leftover bytes.
    memset(&conf, 'X', sizeof(conf));
    ASSERT_EQ(HAConfStructGet(&conf), 0);
    EXPECT_STREQ(conf.ha_sn, "SN1");
    EXPECT_STREQ(conf.drbd_if, "eth1");
    EXPECT_STREQ(conf.drbd_if_origin, "eth1o");
    EXPECT_STREQ(conf.drbd_ip0, "169.254.1.1");
    EXPECT_STREQ(conf.drbd_ip1, "169.254.1.2");
    EXPECT_STREQ(conf.drbd_netmask, "255.255.255.252");
    EXPECT_EQ(std::string(conf.host0), longName.substr(0, sizeof(conf.host0) - 1));
    EXPECT_STREQ(conf.host1, "beta");
    EXPECT_STREQ(conf.ip0, "10.0.0.1");
    EXPECT_STREQ(conf.ip1, "10.0.0.2");
    EXPECT_STREQ(conf.ha_if_main, "eth0");
    EXPECT_STREQ(conf.ha_hostname, "cluster");
    EXPECT_STREQ(conf.begin_time, "1700000000");
    EXPECT_STREQ(conf.is_hybrid, "truetru");  // 8-byte field
    EXPECT_STREQ(conf.model_group, "g1");
    EXPECT_STREQ(conf.model0, "m0");
    EXPECT_STREQ(conf.model1, "m1");
    EXPECT_STREQ(conf.lan_num, "4");
    EXPECT_STREQ(conf.ha_if[0].szIf, "eth0");
    EXPECT_STREQ(conf.ha_if[0].szIp, "10.0.0.10");
    EXPECT_STREQ(conf.ha_if[0].szNetmask, "255.0.0.0");
    EXPECT_STREQ(conf.ha_if[0].szEnabled, "true");
    EXPECT_STREQ(conf.ha_if[11].szIf, "eth11");
    // Slot 11 has a name but no address line. In the structure a missing key is simply empty,
    // whereas QUELHAGetConf would return -1 for it.
    EXPECT_STREQ(conf.ha_if[11].szIp, "");
    EXPECT_STREQ(conf.ha_if[5].szIf, "");
    EXPECT_STREQ(conf.ha_bond_if[3].szIf, "bond3");
    EXPECT_STREQ(conf.ha_bond_if[3].szIp, "10.3.0.1");
    EXPECT_STREQ(conf.ha_bond_if[3].szNetmask, "255.255.0.0");
    EXPECT_STREQ(conf.ha_bond_if[3].szEnabled, "false");
    EXPECT_STREQ(conf.ha_bond_if[0].szIf, "");
}

TEST_F(HacoreConfTest, StructHoldsTheMacsPingServerAndCustomSerial) {
    // Keys that look alike are mixed here: "mac0_3" would fill mac0_[3], while the "mac3" in the
    // file must not. The 40 characters of ha_mac_4 are more than its field holds.
    node().WriteFile(kConf,
                     "mac0_0=00:11:22:33:44:55\nmac0_11=66:77:88:99:aa:bb\n"
                     "ha_mac_3=0a:0b:0c:0d:0e:0f\nping_serv_ip=10.0.0.254\n"
                     "ha_sn_custom=CUSTOM1\nmac3=ff:ff:ff:ff:ff:ff\nha_mac_4=" +
                         std::string(40, 'm') + "\n");
    HA_CONF_STRUCT conf;
    memset(&conf, 'X', sizeof(conf));
    ASSERT_EQ(HAConfStructGet(&conf), 0);
    EXPECT_STREQ(conf.mac0_[0], "00:11:22:33:44:55");
    EXPECT_STREQ(conf.mac0_[11], "66:77:88:99:aa:bb");
    EXPECT_STREQ(conf.mac0_[3], "");  // "mac3" is item 47, not member host0's
    EXPECT_STREQ(conf.ha_mac_[3], "0a:0b:0c:0d:0e:0f");
    // The cut leaves room for the terminator and must not run into the next slot of the array.
    EXPECT_EQ(std::string(conf.ha_mac_[4]), std::string(sizeof(conf.ha_mac_[4]) - 1, 'm'));
    EXPECT_STREQ(conf.ha_mac_[0], "");
    EXPECT_STREQ(conf.ping_serv_ip, "10.0.0.254");
    EXPECT_STREQ(conf.ha_sn_custom, "CUSTOM1");
}

TEST_F(HacoreConfTest, StructOfAMissingFileFails) {
    HA_CONF_STRUCT conf;
    EXPECT_EQ(HAConfStructGet(&conf), -1);
    EXPECT_EQ(HAConfStructGet(nullptr), -1);
    // An empty file is a valid configuration in which each field is empty; it is the missing file
    // that fails.
    node().WriteFile(kConf, "");
    ASSERT_EQ(HAConfStructGet(&conf), 0);
    EXPECT_STREQ(conf.host0, "");
}

TEST_F(HacoreConfTest, ResetEmptiesTheFileAndKeepsIt) {
    node().WriteFile(kConf, "host0=alpha\nhost1=beta\n");
    ASSERT_EQ(QUELHAResetConf(), 0);
    EXPECT_TRUE(node().Exists(kConf));
    // The file is emptied rather than deleted, so later reads fail for want of the key and not for
    // want of the file.
    EXPECT_EQ(node().ReadFile(kConf), "");
    char buf[16];
    EXPECT_EQ(QUELHAGetConf(HA_CONF_HOST0, 0, buf, sizeof(buf)), -1);
    // Without the folder there is nowhere to keep the empty file, so the reset reports failure.
    node().Remove("/usr/quel/etc/packages/Pairvault");
    EXPECT_EQ(QUELHAResetConf(), -1);
}

// Adds the data and checks for forgetting the peer. Keys come in two groups: local_ and remote_
// keys, which are treated alike on both nodes, and keys numbered 0 or 1 by member, where the
// node's own hostname decides which number is the peer's.
class HacoreCleanRemoteTest : public HacoreConfTest {
  protected:
    void WriteFullConf() {
        std::string text =
            "host0=alpha\nip0=10.0.0.1\nmodel0=m0\nmaxdisks0=8\ndrbd_ip0=169.254.1.1\n"
            "host1=beta\nip1=10.0.0.2\nmodel1=m1\nmaxdisks1=12\ndrbd_ip1=169.254.1.2\n"
            "local_drbd_ip=169.254.1.1\nremote_drbd_ip=169.254.1.2\n"
            "local_server_name=alpha\nremote_server_name=beta\n"
            "local_ha_ip=10.0.0.1\nremote_ha_ip=10.0.0.2\nha_hostname=cluster\n";
        for (int i = 0; i < HA_CONF_SLOT_COUNT; ++i) {
            // The remainder keeps the last part of each address at two digits, so slot 11 gets
            // 00:00:00:00:00:01 like slot 1. The repeated values do no harm, since the checks
            // below ask whether a key exists.
            text += "mac" + std::to_string(i) + "=00:00:00:00:00:0" + std::to_string(i % 10) +
                    "\nremote_mac" + std::to_string(i) + "=11:11:11:11:11:1" +
                    std::to_string(i % 10) + "\n";
        }
        node().WriteFile(kConf, text);
    }
    // Holds in all three successful cases, whichever member this node is. The mac keys are checked
    // beside the remote_mac keys because removing by too loose a name would take both.
    void ExpectPeerKeysGone() {
        for (const char* key : {"remote_drbd_ip", "remote_server_name", "remote_ha_ip"}) {
            EXPECT_FALSE(HasKey(key)) << key;
        }
        for (int i = 0; i < HA_CONF_SLOT_COUNT; ++i) {
            EXPECT_FALSE(HasKey("remote_mac" + std::to_string(i))) << i;
            EXPECT_TRUE(HasKey("mac" + std::to_string(i))) << i;
        }
        for (const char* key :
             {"local_drbd_ip", "local_server_name", "local_ha_ip", "ha_hostname"}) {
            EXPECT_TRUE(HasKey(key)) << key;
        }
    }
    // A member's five keys stand or fall together: for member 1 they are host1, ip1, model1,
    // maxdisks1 and drbd_ip1.
    void ExpectMember(int member, bool kept) {
        for (const char* prefix : {"host", "ip", "model", "maxdisks", "drbd_ip"}) {
            std::string key = prefix + std::to_string(member);
            EXPECT_EQ(HasKey(key), kept) << key;
        }
    }
};

TEST_F(HacoreCleanRemoteTest, ForgetsTheSecondMemberWhenThisNodeIsTheFirst) {
    WriteFullConf();
    // The hostname equals host0, so member 1 is the peer and loses its keys.
    node().SetNodeField("local", "hostname", "alpha");
    ASSERT_EQ(QUELHACleanConfRemote(), 0);
    ExpectPeerKeysGone();
    ExpectMember(0, true);
    ExpectMember(1, false);
}

TEST_F(HacoreCleanRemoteTest, ForgetsTheFirstMemberWhenThisNodeIsTheSecond) {
    WriteFullConf();
    // The file still says local_server_name=alpha, yet member 0 is the one forgotten: the decision
    // follows the node's hostname, not that key.
    node().SetNodeField("local", "hostname", "beta");
    ASSERT_EQ(QUELHACleanConfRemote(), 0);
    ExpectPeerKeysGone();
    ExpectMember(0, false);
    ExpectMember(1, true);
}

TEST_F(HacoreCleanRemoteTest, KeepsBothMembersWhenNeitherIsThisNode) {
    WriteFullConf();
    // With no match it cannot be told which member is the peer, so both stay. The call still
    // succeeds and the remote_ keys still go.
    node().SetNodeField("local", "hostname", "gamma");
    ASSERT_EQ(QUELHACleanConfRemote(), 0);
    ExpectPeerKeysGone();
    ExpectMember(0, true);
    ExpectMember(1, true);
}

TEST_F(HacoreCleanRemoteTest, MissingFileFails) {
    EXPECT_EQ(QUELHACleanConfRemote(), -1);
    // The failed cleaning must not leave a new, empty file behind.
    EXPECT_FALSE(node().Exists(kConf));
}

}  // namespace
