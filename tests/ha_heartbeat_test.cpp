// The heartbeat interface's attributes for the pair and their restore, its link-local address,
// and the passive side of the link check (unit "ha_heartbeat").
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <quelha/ha_heartbeat.h>
#include <quelha/util.h>
#include <quelplatform/network.h>
#include <quelplatform/qlibc.h>

#include "ha_net_support.h"
#include "internal/heartbeat_internal.h"
#include "log_support.h"
#include "node_root.h"
#include "process_support.h"
#include "read_only_support.h"

using QUEL::HA::Heartbeat;
using quelha_test::CallsOf;
using quelha_test::HaNetTest;
using quelha_test::LogIs;
using quelha_test::ParseText;
using quelha_test::SetHbCheckAnswer;
using Calls = std::vector<std::vector<std::string>>;

namespace {

// The bond mode of an Open vSwitch bond is saved here, while that of a native bond goes to
// drbd_bond_mode_origin in ha.conf. The tests take the file's absence to mean that no Open vSwitch
// mode is saved.
const char* const kOvsModeFile = "/usr/quel/etc/packages/Pairvault/ha_drbd_ovs_bond.conf";

// The starting network of the fixture. eth1 and bond0 carry both a running and a configured MTU of
// 1500, so a test can compare the whole network before a change and after its restore. bond0
// starts in active-backup, a mode that differs from the balance-rr a change gives it.
const char* const kPorts = R"({"interfaces": {
    "eth0": {"ip": "10.0.0.5", "mask": "255.255.255.0", "link": "up"},
    "eth1": {"link": "up", "mtu": 1500, "mtu_config": 1500, "neighbours": ["169.254.22.22"]},
    "eth2": {"link": "up"}, "eth3": {"link": "up"},
    "bond0": {"kind": "bond", "link": "up", "mtu": 1500, "mtu_config": 1500}},
    "bonds": {"bond0": {"mode": "active-backup", "slaves": ["eth2", "eth3"]}}})";

// An Open vSwitch bond whose name without the ovs_ prefix, bond1, is still free, so the change can
// build a native bond of that name from the same two members.
const char* const kOvsBond = R"({"interfaces": {
    "eth1": {"link": "up"}, "eth2": {"link": "up"},
    "ovs_bond1": {"kind": "ovs_bond", "link": "up", "mtu": 1500}},
    "ovs": {"running": true,
            "bonds": {"ovs_bond1": {"mode": "balance-slb", "slaves": ["eth1", "eth2"]}}}})";

// Pairs a simulated network with an ha.conf for each test. Tests often build a fresh Heartbeat for
// the second half of a round trip, which shows that a restore needs what was saved on the node and
// not the state of the object that made the change.
class HeartbeatTest : public HaNetTest {
  protected:
    // The base set-up comes first; the network is then put in place, so a test that needs another
    // one replaces it with SetNetwork.
    void SetUp() override {
        HaNetTest::SetUp();
        SetNetwork(kPorts);
    }
    // Leaves both origin items blank, which the code under test reads as "nothing saved yet", so
    // the next change saves the present bond mode and MTU. A test that needs a saved value calls
    // WriteConf afterwards, which replaces the whole file.
    void SetHeartbeat(const std::string& ifname, const std::string& origin,
                      const std::string& more = "") {
        WriteConf("drbd_if=" + ifname + "\ndrbd_if_origin=" + origin +
                  "\ndrbd_bond_mode_origin=\ndrbd_mtu_origin=\n" + more);
    }
    // An interface or field that is not there gives a null value, which reads as an empty string
    // or 0, so a comparison with "" holds for an address that is missing as well as for one that
    // is blank.
    Json::Value Entry(const std::string& name) { return Network()["interfaces"][name]; }
    // Holds the heartbeat attributes' lock in a child of its own.
    std::unique_ptr<quelha_test::Holder> HoldLock() {
        // Both lambdas capture the fixture, so the Holder must not outlive the test body. The
        // first takes the lock and reports whether it got it; the second lets it go.
        return std::unique_ptr<quelha_test::Holder>(new quelha_test::Holder(
            [this]() {
                node().Activate();
                handle_ = QUEL::HA::Lib::Util::lockResource(HA_LOCK_HEARTBEAT_DRBD_ATTR, 0);
                return static_cast<bool>(handle_);
            },
            [this]() { handle_.reset(); }));
    }

  private:
    // A member and not a local of the first lambda, because the lock has to stay held after that
    // lambda returns, until the second one resets it.
    QUEL::HA::Lib::Util::ResourceLockHandle handle_;
};

// Setters write to ha.conf and to the object together, and a refused value must leave both as they
// were. The MTU is held in the object and has no value until one is given.
TEST_F(HeartbeatTest, NamesFromAndToTheConfiguration) {
    SetHeartbeat("bond1", "ovs_bond1");
    Heartbeat hb;
    EXPECT_EQ("bond1", hb._strHeartbeatIf);
    EXPECT_EQ("ovs_bond1", hb._strHeartbeatIfOrigin);
    EXPECT_FALSE(hb._mtu);
    ASSERT_TRUE(hb.setDRBDIf("eth1"));
    ASSERT_TRUE(hb.setDRBDIfOrigin("eth1"));
    EXPECT_EQ("eth1", Conf("drbd_if"));
    EXPECT_EQ("eth1", Conf("drbd_if_origin"));
    EXPECT_TRUE(LogIs(node(), {}));
    // Besides the empty name, these are a name with a space, one that a command could take for an
    // option, and one whose line break would add a drbd_ip item of its own to ha.conf.
    for (const char* bad : {"", "eth1 eth2", "-eth1", "eth1\ndrbd_ip=1"}) {
        EXPECT_FALSE(hb.setDRBDIf(bad)) << bad;
        EXPECT_FALSE(hb.setDRBDIfOrigin(bad)) << bad;
    }
    EXPECT_EQ("eth1", hb._strHeartbeatIf);
    EXPECT_EQ("eth1", Conf("drbd_if"));
    EXPECT_TRUE(node().LogContains("Failed to set drbd_if of ha.conf"));
    EXPECT_TRUE(node().LogContains("Failed to set drbd_if_origin of ha.conf"));
    EXPECT_TRUE(hb.setDRBDIfMTU(9000));
    EXPECT_EQ(9000u, *hb._mtu);
    // 67 and 65536 are refused, and the 9000 set before must survive both refusals.
    EXPECT_FALSE(hb.setDRBDIfMTU(67));
    EXPECT_FALSE(hb.setDRBDIfMTU(65536));
    EXPECT_EQ(9000u, *hb._mtu);
    // Adding and removing the prefix are idempotent: a second add does not give ovs_ovs_eth1, and
    // a second remove leaves eth1 whole.
    hb.addOVSPrefix();
    EXPECT_EQ("ovs_eth1", hb._strHeartbeatIf);
    hb.addOVSPrefix();
    EXPECT_EQ("ovs_eth1", hb._strHeartbeatIf);
    hb.removeOVSPrefix();
    hb.removeOVSPrefix();
    EXPECT_EQ("eth1", hb._strHeartbeatIf);
}

// With no MTU set in the object the change leaves the network alone, yet it still saves the
// present 1500, so a later restore has a value to go back to.
TEST_F(HeartbeatTest, PlainInterfaceWithoutAnMtuToGive) {
    SetHeartbeat("eth1", "eth1");
    const Json::Value before = Network();
    Heartbeat hb;
    ASSERT_TRUE(hb.changeDRBDAttr());
    EXPECT_EQ("1500", Conf("drbd_mtu_origin"));
    EXPECT_EQ("eth1", Conf("drbd_if"));
    EXPECT_EQ(before, Network());
    EXPECT_TRUE(LogIs(node(), {"[HA-NOTICE] ha_heartbeat: Change HB attr",
                               "[HA-NOTICE] ha_heartbeat: Save original MTU 1500"}));
}

// Traces 1500 to 9000 and back: the change saves 1500 in drbd_mtu_origin and sets both the running
// and the configured MTU, and the restore writes 1500 to the interface and blanks the item.
TEST_F(HeartbeatTest, MtuChangeAndRestoreRoundTrip) {
    SetHeartbeat("eth1", "eth1");
    const Json::Value before = Network();
    Heartbeat hb;
    hb.setDRBDIfMTU(9000);
    ASSERT_TRUE(hb.changeDRBDAttr());
    EXPECT_EQ(9000, Entry("eth1")["mtu"].asInt());
    EXPECT_EQ(9000, Entry("eth1")["mtu_config"].asInt());
    EXPECT_EQ("1500", Conf("drbd_mtu_origin"));
    // A second change keeps the MTU saved first.
    ASSERT_TRUE(hb.changeDRBDAttr());
    EXPECT_EQ("1500", Conf("drbd_mtu_origin"));
    EXPECT_EQ(1500, hb.getDRBDMTUOrigin());
    EXPECT_TRUE(node().LogContains("Got origin MTU (1500), skip saving original MTU"));
    node().ClearLog();
    ASSERT_TRUE(Heartbeat().restoreDRBDAttr());
    EXPECT_EQ(before, Network());
    EXPECT_EQ("", Conf("drbd_mtu_origin"));
    EXPECT_TRUE(LogIs(node(), {"[HA-NOTICE] ha_heartbeat: Restore HB attr",
                               "[HA-NOTICE] ha_heartbeat: Restore MTU of eth1",
                               "[HA-NOTICE] ha_heartbeat: Original MTU is 1500"}));
    // Nothing saved: nothing to restore, and no failure of the restore for it.
    node().ClearLog();
    EXPECT_TRUE(Heartbeat().restoreDRBDAttr());
    // -1 stands for no saved MTU, so callers must check for it before using the result as a size.
    EXPECT_EQ(-1, Heartbeat().getDRBDMTUOrigin());
}

// The original interface, eth7, is not in the network, so its MTU cannot be set. The saved 1500
// must stay in ha.conf, or a later attempt would have nothing to restore.
TEST_F(HeartbeatTest, RestoreThatCannotRestoreTheMtuReportsIt) {
    SetHeartbeat("eth1", "eth7", "");
    WriteConf("drbd_if=eth1\ndrbd_if_origin=eth7\ndrbd_mtu_origin=1500\n");
    EXPECT_FALSE(Heartbeat().restoreDRBDAttr());
    EXPECT_EQ("1500", Conf("drbd_mtu_origin"));
    EXPECT_TRUE(node().LogContains("Failed to restore MTU value(1500)"));
}

TEST_F(HeartbeatTest, BondThatCannotBeRestoredStillGetsItsMtuBack) {
    // No earlier bond mode is saved: the bond stays as it is, the MTU is restored all the same,
    // and the restore reports that it did not finish; item 0 names the interface.
    SetHeartbeat("bond0", "bond0", "");
    WriteConf(
        "drbd_if=bond0\ndrbd_if_origin=bond0\ndrbd_bond_mode_origin=\ndrbd_mtu_origin=1400\n");
    // False here does not mean that nothing was done: the MTU went from 1500 to the saved 1400 and
    // its item was cleared, while only the bond mode was left alone.
    EXPECT_FALSE(Heartbeat().restoreDRBDAttr());
    EXPECT_EQ("active-backup", Network()["bonds"]["bond0"]["mode"].asString());
    EXPECT_EQ(1400, Entry("bond0")["mtu"].asInt());
    EXPECT_EQ("", Conf("drbd_mtu_origin"));
    EXPECT_EQ("bond0", Conf("drbd_if"));
    EXPECT_TRUE(node().LogContains("Failed to get origin bonding mode"));
}

// The saved 1400 differs from the running 1500 on purpose, so that a restore that went on without
// the lock would show in both the network and ha.conf.
TEST_F(HeartbeatTest, ALockThatCannotBeHadRestoresNothing) {
    SetHeartbeat("eth1", "eth1");
    WriteConf("drbd_if=eth1\ndrbd_if_origin=eth1\ndrbd_mtu_origin=1400\n");
    auto lock = HoldLock();
    ASSERT_TRUE(lock->held());
    EXPECT_FALSE(Heartbeat().restoreDRBDAttr());
    EXPECT_EQ("1400", Conf("drbd_mtu_origin"));
    EXPECT_EQ(1500, Entry("eth1")["mtu"].asInt());
    EXPECT_FALSE(Heartbeat().changeDRBDAttr());
    // The same lost lock is a warning for a restore but an error for a change, and neither logs a
    // further step after it.
    EXPECT_TRUE(LogIs(node(), {"[HA-NOTICE] ha_heartbeat: Restore HB attr",
                               "[HA-WARN] ha_heartbeat: Failed to lock for heartbeat operation",
                               "[HA-NOTICE] ha_heartbeat: Change HB attr",
                               "[HA-ERROR] ha_heartbeat: Failed to lock for heartbeat operation"}));
    lock->Stop();
    // Once the holder lets go, the same restore succeeds, which shows that the lock alone stood in
    // the way and that the refused attempts spoiled nothing.
    EXPECT_TRUE(Heartbeat().restoreDRBDAttr());
    EXPECT_EQ(1400, Entry("eth1")["mtu"].asInt());
}

// A native bond keeps its name and members; only its mode changes, from active-backup to
// balance-rr. The old mode is saved by name and read back as a constant.
TEST_F(HeartbeatTest, NativeBondChangeAndRestoreRoundTrip) {
    SetHeartbeat("bond0", "bond0");
    const Json::Value before = Network();
    Heartbeat hb;
    ASSERT_TRUE(hb.changeDRBDAttr());
    EXPECT_EQ("balance-rr", Network()["bonds"]["bond0"]["mode"].asString());
    EXPECT_EQ("active-backup", Conf("drbd_bond_mode_origin"));
    EXPECT_EQ(QUEL_BOND_MODE_ACTIVE_BACKUP, hb.getDRBDBondModeOrigin());
    ASSERT_TRUE(Heartbeat().restoreDRBDAttr());
    EXPECT_EQ(before, Network());
    EXPECT_EQ("", Conf("drbd_bond_mode_origin"));
}

// An Open vSwitch bond is not switched in place: it is removed, and a native bond is built from
// its members under the name without the prefix. Therefore drbd_if moves from ovs_bond1 to bond1
// while drbd_if_origin keeps ovs_bond1, and that difference must survive until the restore.
TEST_F(HeartbeatTest, OpenVSwitchBondChangeAndRestoreRoundTrip) {
    SetNetwork(kOvsBond);
    SetHeartbeat("ovs_bond1", "ovs_bond1");
    const Json::Value before = Network();
    Heartbeat hb;
    ASSERT_TRUE(hb.changeDRBDAttr());
    EXPECT_EQ("bond1", hb._strHeartbeatIf);
    EXPECT_EQ("bond1", Conf("drbd_if"));
    EXPECT_EQ("ovs_bond1", Conf("drbd_if_origin"));
    Json::Value changed = Network();
    EXPECT_FALSE(changed["ovs"]["bonds"].isMember("ovs_bond1"));
    EXPECT_EQ("balance-rr", changed["bonds"]["bond1"]["mode"].asString());
    EXPECT_EQ(ParseText(R"(["eth1", "eth2"])"), changed["bonds"]["bond1"]["slaves"]);
    EXPECT_EQ("drbd_ovs_bond_mode_origin=balance-slb\n", node().ReadFile(kOvsModeFile));
    // A fresh object finds the mode in the Open vSwitch file and returns it as an Open vSwitch
    // constant, not as one of the native modes.
    EXPECT_EQ(QUEL::OVS::BOND_MODE_BALANCE_SLB, Heartbeat().getDRBDBondModeOrigin());

    Heartbeat back;
    ASSERT_TRUE(back.restoreDRBDAttr());
    EXPECT_EQ("ovs_bond1", back._strHeartbeatIf);
    EXPECT_EQ("ovs_bond1", Conf("drbd_if"));
    Json::Value restored = Network();
    // The native bond must be gone from both the bond records and the interfaces, since eth1 and
    // eth2 have to be free to return to the Open vSwitch bond.
    EXPECT_FALSE(restored["bonds"].isMember("bond1"));
    EXPECT_FALSE(restored["interfaces"].isMember("bond1"));
    EXPECT_EQ(before["ovs"], restored["ovs"]);
    EXPECT_TRUE(restored["interfaces"].isMember("ovs_bond1"));
    EXPECT_FALSE(node().Exists(kOvsModeFile));
    // One network event wait after the Open vSwitch bond went, one after the native bond went.
    EXPECT_EQ(Calls(2, {"wait-network-event-handle-done", "60"}),
              CallsOf(node(), quelha_test::kUtilNetwork));
}

TEST_F(HeartbeatTest, ChangeOfABondUndoesOnlyWhatItDid) {
    // The native bond of the members cannot be made (an interface of another kind has its name):
    // the Open vSwitch bond comes back and the mode saved by this change goes.
    SetNetwork(R"({"interfaces": {"eth1": {}, "eth2": {}, "bond1": {"kind": "bridge"},
                                  "ovs_bond1": {"kind": "ovs_bond"}},
                   "ovs": {"running": true,
                           "bonds": {"ovs_bond1": {"mode": "balance-tcp", "slaves": ["eth1", "eth2"]}}}})");
    SetHeartbeat("ovs_bond1", "ovs_bond1");
    const Json::Value before = Network();
    // The Open vSwitch bond has already been taken down when making bond1 fails, so the change has
    // to build it again with its balance-tcp mode before returning false. Once it is back, the
    // saved mode is no longer needed and its file is removed.
    EXPECT_FALSE(Heartbeat().changeDRBDAttr());
    EXPECT_EQ(before["ovs"], Network()["ovs"]);
    EXPECT_TRUE(Network()["interfaces"].isMember("ovs_bond1"));
    EXPECT_FALSE(node().Exists(kOvsModeFile));
    EXPECT_TRUE(node().LogContains("Failed to set bond mode to balance-rr"));
    // A member that is no port of the node: the bond cannot be built again either, and the mode
    // it was in stays saved, so that it can be.
    SetNetwork(R"({"interfaces": {"eth1": {}, "ovs_bond1": {"kind": "ovs_bond"}},
                   "ovs": {"running": true,
                           "bonds": {"ovs_bond1": {"mode": "balance-tcp", "slaves": ["eth1", "eth9"]}}}})");
    node().ClearLog();
    // eth9 is not among the interfaces, so both the native bond and the rebuild fail. Here the
    // file is the last record of balance-tcp, and deleting it would leave no way to restore the
    // bond.
    EXPECT_FALSE(Heartbeat().changeDRBDAttr());
    EXPECT_EQ("drbd_ovs_bond_mode_origin=balance-tcp\n", node().ReadFile(kOvsModeFile));
    EXPECT_TRUE(
        node().LogContains("Failed to rebuild ovs bond [ovs_bond1], origin bond mode kept"));
    // A mode saved before this change is never undone by it.
    SetNetwork(kPorts);
    SetHeartbeat("bond0", "bond0", "");
    WriteConf(
        "drbd_if=bond0\ndrbd_if_origin=bond0\ndrbd_bond_mode_origin=broadcast\n"
        "drbd_mtu_origin=\n");
    node().ClearLog();
    // bond0 is really in active-backup, but broadcast was saved earlier. The change succeeds and
    // keeps broadcast, the same first-saved-wins rule that holds for the MTU.
    ASSERT_TRUE(Heartbeat().changeDRBDAttr());
    EXPECT_EQ("broadcast", Conf("drbd_bond_mode_origin"));
    EXPECT_TRUE(node().LogContains("[HA-ERROR] ha_heartbeat:"));
    EXPECT_TRUE(node().LogContains("Got origin bond mode(broadcast)"));
}

// Each case stops the change for another reason: too few members, a bond interface with no bond
// record behind it, and a name whose interface type cannot be told. The expected log line tells
// them apart, as the return value is false for all.
TEST_F(HeartbeatTest, BondsThatCannotBeChanged) {
    struct Case {
        const char* what;
        const char* network;
        const char* ifname;
        const char* line;
    };
    const Case cases[] = {
        {"one member", R"({"interfaces": {"eth1": {}, "bond0": {"kind": "bond"}},
                           "bonds": {"bond0": {"mode": "active-backup", "slaves": ["eth1"]}}})",
         "bond0", "Failed to check laOpt(bond0:1)"},
        {"no bond record", R"({"interfaces": {"bond0": {"kind": "bond"}}})", "bond0",
         "Failed to get bonding device (bond0)"},
        {"no interface kind", R"({"interfaces": {"wlan0": {}}})", "wlan0",
         "Failed to parse type of interface wlan0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetNetwork(c.network);
        SetHeartbeat(c.ifname, c.ifname);
        node().ClearLog();
        EXPECT_FALSE(Heartbeat().changeDRBDAttr());
        EXPECT_TRUE(node().LogContains(c.line));
    }
}

TEST_F(HeartbeatTest, SavedBondModeByTheTable) {
    SetNetwork(kPorts);
    struct Case {
        const char* saved;
        int mode;
    };
    // A stored name is the mode of the first row whose name begins with it; row 0 is none.
    const Case cases[] = {{"active-backup", 1}, {"balance-rr", 5},  {"balance", 2}, {"802", 4},
                          {"none", 0},          {"round-robin", 0}, {"", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.saved);
        WriteConf(std::string("drbd_if=bond0\ndrbd_if_origin=bond0\ndrbd_bond_mode_origin=") +
                  c.saved + "\n");
        node().ClearLog();
        EXPECT_EQ(c.mode, Heartbeat().getDRBDBondModeOrigin());
        if (c.mode == 0) {
            // The two ways to get 0 differ in the log only: an item with no text counts as
            // unreadable, while a name that was read but gives no usable mode counts as
            // unparsable.
            EXPECT_TRUE(node().LogContains(c.saved[0] == '\0' ? "Can't read bond mode"
                                                              : "Failed to parse old bond mode"));
        }
    }
    Heartbeat hb;
    char buffer[4];
    // The overload that copies the name into a caller's buffer must refuse a null buffer and a
    // size of zero, which has no room even for a terminator.
    EXPECT_FALSE(hb.getDRBDBondModeOrigin(nullptr, 4));
    EXPECT_FALSE(hb.getDRBDBondModeOrigin(buffer, 0));
}

TEST_F(HeartbeatTest, LinkUpWait) {
    Heartbeat hb;
    // eth1 is up in the fixture's network, so this wait succeeds without logging; the only line
    // expected below comes from the second wait, with the link down.
    EXPECT_TRUE(hb.WaitInterfaceLinkUp("eth1"));
    SetNetwork(R"({"interfaces": {"eth1": {"link": "down"}}})");
    EXPECT_FALSE(hb.WaitInterfaceLinkUp("eth1"));
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha_heartbeat: Failed to wait interface eth1 link up"}));
}

// Candidates are drawn until one is free: the first is refused as an address of this node, the
// second because a neighbour already has it, and the third is set on eth1.
TEST_F(HeartbeatTest, LinkLocalAddressAvoidsLocalAndTakenOnes) {
    SetHeartbeat("eth1", "eth1");
    // 10 and 10 give 169.254.12.12 (an address of this node), 20 and 20 169.254.22.22 (taken on
    // the network), 253 and 252 169.254.2.254.
    SetNetwork(R"({"interfaces": {"eth0": {"ip": "169.254.12.12", "mask": "255.255.0.0"},
                                  "eth1": {"neighbours": ["169.254.22.22"]}}})");
    // Each candidate takes two numbers, first for the third part of the address and then for the
    // fourth, so the order of the lines decides which address is tried when.
    node().WriteFile("/.platform/random.list", "10\n10\n20\n20\n253\n252\n");
    ASSERT_TRUE(Heartbeat().setAutoIP());
    EXPECT_EQ("169.254.2.254", Entry("eth1")["ip"].asString());
    EXPECT_EQ("255.255.255.0", Entry("eth1")["mask"].asString());
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha_heartbeat: Local IP address: 169.254.12.12",
                               "[HA-ERROR] ha_heartbeat: IP conflict: 169.254.22.22"}));
}

TEST_F(HeartbeatTest, LinkLocalAddressPartsStayBetweenTwoAnd254) {
    SetHeartbeat("eth1", "eth1");
    struct Case {
        unsigned third;
        unsigned fourth;
        const char* address;
    };
    // The expected parts follow draw % 253 + 2, which stays within 2 to 254: 252 gives 254, 253
    // wraps to 2, and 505 is 252 after the remainder, so 254. The last case needs unsigned
    // arithmetic: 4294967295 % 253 is 80, giving 82, where a signed reading would be -1.
    const Case cases[] = {{0, 250, "169.254.2.252"},
                          {251, 252, "169.254.253.254"},
                          {253, 505, "169.254.2.254"},
                          {4294967295u, 4294967294u, "169.254.82.81"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        node().WriteFile("/.platform/random.list",
                         std::to_string(c.third) + "\n" + std::to_string(c.fourth) + "\n");
        ASSERT_TRUE(Heartbeat().setAutoIP());
        EXPECT_EQ(c.address, Entry("eth1")["ip"].asString());
    }
}

TEST_F(HeartbeatTest, LinkLocalAddressDrawsAreBounded) {
    SetHeartbeat("eth1", "eth1");
    SetNetwork(R"({"interfaces": {"eth1": {"neighbours": ["169.254.22.22"]}}})");
    std::string draws;
    for (int i = 0; i < 64; ++i) {
        draws += "20\n";
    }
    node().WriteFile("/.platform/random.list", draws);
    // Giving up must report failure and leave eth1 without an address, not settle for the last
    // conflicting one.
    EXPECT_FALSE(Heartbeat().setAutoIP());
    // 32 draws of two numbers each took them all.
    EXPECT_EQ("", node().ReadFile("/.platform/random.list"));
    EXPECT_TRUE(node().LogContains("[HA-ERROR] ha_heartbeat:"));
    EXPECT_TRUE(node().LogContains("Failed to set auto IP"));
    EXPECT_EQ("", Entry("eth1")["ip"].asString());
}

TEST_F(HeartbeatTest, BackToDhcp) {
    SetHeartbeat("eth1", "eth0");
    ASSERT_TRUE(Heartbeat().removeAutoIP());
    EXPECT_TRUE(Entry("eth0")["dhcp"].asBool());
    EXPECT_EQ("", Entry("eth0")["ip"].asString());
    SetHeartbeat("eth1", "eth9");
    EXPECT_FALSE(Heartbeat().removeAutoIP());
    EXPECT_TRUE(node().LogContains("Failed to set eth9 using DHCP: [0x0D00 network/state.cpp:"));
    WriteConf("drbd_if=eth1\n");
    // The failure on eth9 may have left an error behind. Clearing it first ensures that the code
    // read below comes from the call in between, which has no drbd_if_origin to work on.
    QLIBCErrSetEx(QLIBC_ERR_NONE, "", 0);
    EXPECT_FALSE(Heartbeat().removeAutoIP());
    EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
}

TEST_F(HeartbeatTest, PassiveSideOfTheLinkCheck) {
    SetHeartbeat("eth1", "eth1");
    Heartbeat hb;
    hb.setDRBDIfMTU(9000);
    // Preparing changes the MTU first through the usual attribute change, so 1500 is saved in
    // ha.conf, and runs the script with the interface, address and netmask as separate arguments.
    ASSERT_EQ(0, hb.heartbeatCheckPrepareEnv("169.254.1.2", "255.255.255.252"));
    EXPECT_EQ(9000, Entry("eth1")["mtu"].asInt());
    EXPECT_EQ((Calls{{"prepare_passive", "eth1", "169.254.1.2", "255.255.255.252"}}),
              CallsOf(node(), quelha_test::kHbCheckScript));
    // A fresh object without an MTU resets the environment, so the 1500 it brings back can come
    // only from ha.conf. The recorded calls add up, which is why the list below repeats the
    // prepare call.
    ASSERT_EQ(0, Heartbeat().heartbeatCheckResetEnv());
    EXPECT_EQ(1500, Entry("eth1")["mtu"].asInt());
    EXPECT_EQ((Calls{{"prepare_passive", "eth1", "169.254.1.2", "255.255.255.252"},
                     {"reset_passive", "eth1"}}),
              CallsOf(node(), quelha_test::kHbCheckScript));
}

TEST_F(HeartbeatTest, PassiveSideUndoesAFailedPreparation) {
    SetHeartbeat("eth1", "eth1");
    // The script's answer is a printed number, and 0 does not mean success as an exit status
    // would; the accepted answer is 1.
    SetHbCheckAnswer(node(), "prepare_passive", "0");
    Heartbeat hb;
    hb.setDRBDIfMTU(9000);
    EXPECT_EQ(-1, hb.heartbeatCheckPrepareEnv("169.254.1.2", "255.255.255.252"));
    EXPECT_EQ(1500, Entry("eth1")["mtu"].asInt());
    // A failed preparation cleans up after itself: the reset call follows the prepare call, and
    // the MTU is back at 1500, so the caller need not reset anything.
    EXPECT_EQ((Calls{{"prepare_passive", "eth1", "169.254.1.2", "255.255.255.252"},
                     {"reset_passive", "eth1"}}),
              CallsOf(node(), quelha_test::kHbCheckScript));
    EXPECT_TRUE(node().LogContains("Prepare env script return error vaule: 0"));
    EXPECT_TRUE(node().LogContains("Failed to prepare, reset env: eth1"));
    // A script that cannot be run.
    node().Remove(quelha_test::kHbCheckScript);
    node().ClearLog();
    // A script that cannot run at all gives -2, so callers can tell it from the -1 of a script
    // that ran and answered badly.
    EXPECT_EQ(-2, hb.heartbeatCheckPrepareEnv("169.254.1.2", "255.255.255.252"));
    EXPECT_TRUE(node().LogContains("Failed to execute script"));
}

TEST_F(HeartbeatTest, PassiveSideRefusesWhatIsNoAddressOrNetmask) {
    SetHeartbeat("eth1", "eth1");
    // The values go to a script, so they are checked first: trailing shell text, a leading hyphen,
    // a netmask whose one bits are not contiguous, a blank netmask, and an IPv6 address where IPv4
    // is wanted.
    const std::pair<const char*, const char*> refused[] = {
        {"169.254.1.2; reboot", "255.255.255.252"},
        {"-169.254.1.2", "255.255.255.252"},
        {"169.254.1.2", "255.255.0.255"},
        {"169.254.1.2", ""},
        {"fe80::1", "255.255.255.252"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(std::string(r.first) + " " + r.second);
        EXPECT_EQ(-1, Heartbeat().heartbeatCheckPrepareEnv(r.first, r.second));
    }
    // The refusal comes before any effect: the script is not called, and no MTU is saved that a
    // later restore would act on.
    EXPECT_TRUE(CallsOf(node(), quelha_test::kHbCheckScript).empty());
    EXPECT_EQ("", Conf("drbd_mtu_origin"));
    EXPECT_TRUE(node().LogContains("Refused heartbeat address [169.254.1.2; reboot] / netmask"));
}

TEST_F(HeartbeatTest, PassiveSideResetFailures) {
    SetHeartbeat("eth1", "eth1");
    SetHbCheckAnswer(node(), "reset_passive", "5");
    EXPECT_EQ(-1, Heartbeat().heartbeatCheckResetEnv());
    EXPECT_TRUE(node().LogContains("Reset env script return error vaule: 5"));
    // The script now answers with success, so the failure that follows comes from the wait for
    // eth1, whose link is down.
    SetHbCheckAnswer(node(), "reset_passive", "1");
    SetNetwork(R"({"interfaces": {"eth1": {"link": "down"}}})");
    node().ClearLog();
    EXPECT_EQ(-1, Heartbeat().heartbeatCheckResetEnv());
    EXPECT_TRUE(node().LogContains("Failed to wait heartbeat if eth1 link up"));
    WriteConf("drbd_if_origin=eth1\n");
    // With no drbd_if in ha.conf there is no heartbeat interface to reset, and that counts as
    // success even though the link of eth1 is still down.
    EXPECT_EQ(0, Heartbeat().heartbeatCheckResetEnv());
}

TEST(HeartbeatScriptLineTest, FirstLineReadAsADecimalNumber) {
    struct Case {
        const char* bytes;
        const char* line;
        int value;
    };
    // The text stops at the first line break and loses a carriage return before it, but keeps a
    // leading blank that the number skips. A number outside int gives 0 and is neither clamped nor
    // wrapped: 4294967298 is 2^32 + 2 and would wrap to 2. In "\n1\n" the first line is blank, so
    // the 1 is not reached.
    const Case cases[] = {
        {"1\n", "1", 1},
        {"1", "1", 1},
        {" 2 passed\r\n", " 2 passed", 2},
        {"-7\n", "-7", -7},
        {"+1\n", "+1", 1},
        {"ok\n", "ok", 0},
        {"\n1\n", "", 0},
        {"2147483647\n", "2147483647", 2147483647},
        {"2147483648\n", "2147483648", 0},
        {"-2147483648\n", "-2147483648", -2147483647 - 1},
        {"4294967298\n", "4294967298", 0},
        {"99999999999999999999999\n", "99999999999999999999999", 0},
        {"", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const heartbeat_internal::ScriptLine got =
            heartbeat_internal::ReadScriptLine(c.bytes, strlen(c.bytes) + 1);
        EXPECT_EQ(c.line, got.line);
        EXPECT_EQ(c.value, got.value);
    }
    // Never past the room given, with or without a terminator in it.
    const char unterminated[4] = {'1', '2', '3', '4'};
    // The array holds four digits but a size of 3 is given, so the 4 must not appear in the text
    // or the number. A null pointer gives an empty line even with a size of 8.
    EXPECT_EQ("123", heartbeat_internal::ReadScriptLine(unterminated, 3).line);
    EXPECT_EQ(123, heartbeat_internal::ReadScriptLine(unterminated, 3).value);
    EXPECT_EQ("", heartbeat_internal::ReadScriptLine(nullptr, 8).line);
}

// ha.conf readable but not writable (its folder read-only): each change or restore that must
// record an item stops there with its error line and false, and ha.conf keeps its bytes.
TEST_F(HeartbeatTest, ChangesThatCannotBeRecordedInHaConf) {
    std::string why;
    if (!quelha_test::ReadOnlySupported(node(), &why)) {
        GTEST_SKIP() << why;
    }
    struct Case {
        const char* name;
        const char* conf;
        bool change;  // changeDRBDAttr, else restoreDRBDAttr
        std::vector<std::string> errors;
    };
    // The saved items in each conf decide which write comes first. A blank drbd_mtu_origin makes
    // saving the MTU the first failure; with 1500 already there, that step is skipped and the
    // failure moves on to the bond mode or the interface name. A restore carries on past an item
    // it cannot clear, so the bond restore lists three errors.
    const Case cases[] = {
        {"the MTU to save",
         "drbd_if=eth1\ndrbd_if_origin=eth1\ndrbd_mtu_origin=\n",
         true,
         {"[HA-ERROR] ha_heartbeat: Failed to save origin MTU value"}},
        {"the interface after the change",
         "drbd_if=eth1\ndrbd_if_origin=eth1\ndrbd_mtu_origin=1500\n",
         true,
         {"[HA-ERROR] ha_heartbeat: Failed to record heartbeat interface name to ha.conf"}},
        {"the bond mode to save",
         "drbd_if=bond0\ndrbd_if_origin=bond0\ndrbd_bond_mode_origin=\ndrbd_mtu_origin=1500\n",
         true,
         {"[HA-ERROR] ha_heartbeat: Failed to save origin bond mode",
          "[HA-ERROR] ha_heartbeat: Failed to set origin bond mode"}},
        {"the restored bond mode and interface",
         "drbd_if=bond0\ndrbd_if_origin=bond0\ndrbd_bond_mode_origin=active-backup\n"
         "drbd_mtu_origin=\n",
         false,
         {"[HA-ERROR] ha_heartbeat: Failed to reset ha.conf",
          "[HA-ERROR] ha_heartbeat: Can't read original MTU",
          "[HA-ERROR] ha_heartbeat: Failed to record heartbeat interface name to ha.conf"}},
        {"the restored MTU and interface",
         "drbd_if=eth1\ndrbd_if_origin=eth1\ndrbd_mtu_origin=1500\n",
         false,
         {"[HA-ERROR] ha_heartbeat: Failed to reset ha.conf",
          "[HA-ERROR] ha_heartbeat: Failed to record heartbeat interface name to ha.conf"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Network, ha.conf and log are all renewed for each case, because a failed record does not
        // mean that the network was left untouched.
        SetNetwork(kPorts);
        WriteConf(c.conf);
        node().ClearLog();
        const int rc =
            quelha_test::RunWithReadOnlyFolder(node(), "/usr/quel/etc/packages/Pairvault", [&c]() {
                Heartbeat hb;
                // The bool becomes 1 or 0 for the helper's integer result, so the 0 expected below
                // means that the call ran and returned false.
                return (c.change ? hb.changeDRBDAttr() : hb.restoreDRBDAttr()) ? 1 : 0;
            });
        EXPECT_EQ(0, rc);
        std::vector<std::string> errors;
        for (const std::string& line : node().LogLines()) {
            // rfind with position 0 matches at the start of the line only, so this keeps the error
            // lines and drops notices and warnings, which the cases do not list.
            if (line.rfind("[HA-ERROR]", 0) == 0) {
                errors.push_back(line);
            }
        }
        EXPECT_TRUE(quelha_test::LinesAre(errors, c.errors));
        EXPECT_EQ(c.conf, node().ReadFile("/usr/quel/etc/packages/Pairvault/ha.conf"));
    }
}

// An Open vSwitch bond changed for the pair, then restored with ha.conf's folder read-only: the
// bond comes back, but its saved mode and MTU cannot be cleared nor the interface recorded.
TEST_F(HeartbeatTest, OpenVSwitchRestoreThatCannotClearItsSavedMode) {
    std::string why;
    if (!quelha_test::ReadOnlySupported(node(), &why)) {
        GTEST_SKIP() << why;
    }
    SetNetwork(kOvsBond);
    SetHeartbeat("ovs_bond1", "ovs_bond1");
    // The change runs while the folder is still writable, so the mode file and the new drbd_if are
    // in place before the restore meets the read-only folder.
    ASSERT_TRUE(Heartbeat().changeDRBDAttr());
    // Taken after the change, so it holds the state the failed restore must leave: bond1 as
    // drbd_if and ovs_bond1 as its origin.
    const std::string conf = node().ReadFile("/usr/quel/etc/packages/Pairvault/ha.conf");
    node().ClearLog();
    EXPECT_EQ(0, quelha_test::RunWithReadOnlyFolder(node(), "/usr/quel/etc/packages/Pairvault",
                                                    [] { return Heartbeat().restoreDRBDAttr(); }));
    EXPECT_TRUE(Network()["interfaces"].isMember("ovs_bond1"));
    std::vector<std::string> errors;
    for (const std::string& line : node().LogLines()) {
        if (line.rfind("[HA-ERROR]", 0) == 0) {
            errors.push_back(line);
        }
    }
    // The saved bond mode, then the saved MTU, then the interface's name.
    EXPECT_TRUE(quelha_test::LinesAre(
        errors, {"[HA-ERROR] ha_heartbeat: Failed to reset ha.conf",
                 "[HA-ERROR] ha_heartbeat: Failed to reset ha.conf",
                 "[HA-ERROR] ha_heartbeat: Failed to record heartbeat interface name to ha.conf"}));
    // The mode file lies in the same read-only folder as ha.conf, so it stays too. The saved mode
    // is still there although the bond itself is back.
    EXPECT_EQ("drbd_ovs_bond_mode_origin=balance-slb\n", node().ReadFile(kOvsModeFile));
    EXPECT_EQ(conf, node().ReadFile("/usr/quel/etc/packages/Pairvault/ha.conf"));
}

}  // namespace
