// The platform's services, iSCSI and power stand-ins.
#include <string>

#include <quelplatform/qlibc.h>
#include <quelplatform/services.h>

#include "node_root.h"

namespace {

// Sets up JSON state files under the node's "/.platform/" folder, calls the service, iSCSI and
// power functions, and compares their answers. An absent file or field counts as "no" and gives 0,
// while a field of the wrong type or unparsable text gives -1. The two cases are kept apart so
// that a damaged state can't pass for an empty one. The power-off test works the other way round
// and reads back the log that the calls write.
class ServicesStateTest : public quelha_test::NodeRootTest {
  protected:
    // Takes the bare file name. A later call replaces the earlier text, which the loops over bad
    // states rely on.
    void Write(const char* file, const std::string& json) {
        node().WriteFile(std::string("/.platform/") + file, json);
    }
};

// Texts that are not a well-formed state document.
const char* const kMalformed[] = {
    "", "not json", "[]", "{\"a\": 1} {}", "{\"a\": 1,}", "{\"a\": {}, \"a\": {}}",
};

TEST_F(ServicesStateTest, ServiceIsEnabled) {
    EXPECT_EQ(QLIBServiceIsEnabled("samba"), 0);  // no state file
    Write(
        "services.json",
        R"({"samba": {"enabled": true, "running": false}, "ftpd": {"enabled": false, "running": true},
              "nfsd": {}})");
    // The "enabled" flag decides, not "running": samba is enabled but stopped and gives 1, ftpd
    // runs but is disabled and gives 0. An entry without the flag and a service without an entry
    // both give 0.
    EXPECT_EQ(QLIBServiceIsEnabled("samba"), 1);
    EXPECT_EQ(QLIBServiceIsEnabled("ftpd"), 0);
    EXPECT_EQ(QLIBServiceIsEnabled("nfsd"), 0);
    EXPECT_EQ(QLIBServiceIsEnabled("atalk"), 0);
    // Names are matched with their case, so this one has no entry.
    EXPECT_EQ(QLIBServiceIsEnabled("Samba"), 0);

    EXPECT_EQ(QLIBServiceIsEnabled(nullptr), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_INVALID);
    EXPECT_EQ(QLIBServiceIsEnabled(""), -1);

    // In the last text "enabled" is well formed and "running" is not, yet the question about
    // "enabled" fails: the other field of the entry is checked too.
    const char* const badEntries[] = {
        R"({"samba": true})",
        R"({"samba": {"enabled": "yes"}})",
        R"({"samba": {"enabled": true, "running": 1}})",
    };
    for (const char* text : badEntries) {
        Write("services.json", text);
        EXPECT_EQ(QLIBServiceIsEnabled("samba"), -1) << text;
        EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_FILE);
    }
    for (const char* text : kMalformed) {
        Write("services.json", text);
        EXPECT_EQ(QLIBServiceIsEnabled("samba"), -1) << text;
    }
    // The filler alone is 1 << 20 = 1048576 characters, so the text is just over 1 MiB. It is
    // refused although samba's own entry is well formed.
    Write("services.json",
          "{\"samba\": {\"enabled\": true}, \"pad\": \"" + std::string(1 << 20, 'x') + "\"}");
    EXPECT_EQ(QLIBServiceIsEnabled("samba"), -1);
    node().Remove("/.platform/services.json");
    // A folder under the file's name is a failed read, not an absent file, so the answer is -1 and
    // not the 0 of the first check.
    node().MakeDir("/.platform/services.json");
    EXPECT_EQ(QLIBServiceIsEnabled("samba"), -1);
}

TEST_F(ServicesStateTest, IscsiInUseAndAliveTargets) {
    struct Case {
        const char* state;  // nullptr: no file
        int inUse;
        int alive;
    };
    // In use needs "enabled" and a target with at least one LUN; the alive count needs "enabled"
    // and takes targets with or without LUNs. In the row with three targets the first has a LUN,
    // so in use is 1, and the first two are alive, so the count is 2. The last two rows show that
    // a false or absent "enabled" turns both answers to 0.
    const Case cases[] = {
        {nullptr, 0, 0},
        {"{}", 0, 0},
        {R"({"enabled": true})", 0, 0},
        {R"({"enabled": true, "targets": []})", 0, 0},
        {R"({"enabled": true, "targets": [{"name": "t0", "alive": true}]})", 0, 1},
        {R"({"enabled": true, "targets": [{"name": "t0", "luns": ["l0"]}]})", 1, 0},
        {R"({"enabled": true, "targets": [{"alive": true, "luns": ["l0"]}, {"alive": true},
             {"alive": false, "luns": []}]})",
         1, 2},
        {R"({"enabled": false, "targets": [{"alive": true, "luns": ["l0"]}]})", 0, 0},
        {R"({"targets": [{"alive": true, "luns": ["l0"]}]})", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state != nullptr ? c.state : "(no file)");
        // Without this the row for "no file" would read the state of an earlier run of the loop.
        node().Remove("/.platform/iscsi.json");
        if (c.state != nullptr) {
            Write("iscsi.json", c.state);
        }
        // Neither valid answer is -5, so a call that left the variable alone would be noticed.
        int inUse = -5;
        EXPECT_EQ(QUELiSCSIServiceIsInUse(&inUse), 0);
        EXPECT_EQ(inUse, c.inUse);
        EXPECT_EQ(QUELiSCSITargetAliveCountGet(), c.alive);
    }
    EXPECT_EQ(QUELiSCSIServiceIsInUse(nullptr), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_INVALID);

    const char* const bad[] = {
        R"({"enabled": "yes"})",
        R"({"enabled": true, "targets": {}})",
        R"({"enabled": true, "targets": [1]})",
        R"({"enabled": true, "targets": [{"name": 5}]})",
        R"({"enabled": true, "targets": [{"alive": "true"}]})",
        R"({"enabled": true, "targets": [{"luns": "l0"}]})",
        R"({"enabled": true, "targets": [{"luns": [0]}]})",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        Write("iscsi.json", text);
        // Starts at 1 so that the check below proves the call resets the answer to 0 even when it
        // fails.
        int inUse = 1;
        EXPECT_EQ(QUELiSCSIServiceIsInUse(&inUse), -1);
        EXPECT_EQ(inUse, 0);
        EXPECT_EQ(QUELiSCSITargetAliveCountGet(), -1);
        EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_FILE);
    }
    for (const char* text : kMalformed) {
        Write("iscsi.json", text);
        EXPECT_EQ(QUELiSCSITargetAliveCountGet(), -1) << text;
    }
}

TEST_F(ServicesStateTest, SafeShutdown) {
    EXPECT_EQ(QUELPowerOffSystemIsSafeShutdown(), 0);
    Write("power.json", R"({"safe_shutdown": true})");
    EXPECT_EQ(QUELPowerOffSystemIsSafeShutdown(), 1);
    Write("power.json", R"({"safe_shutdown": false})");
    EXPECT_EQ(QUELPowerOffSystemIsSafeShutdown(), 0);
    Write("power.json", R"({})");
    EXPECT_EQ(QUELPowerOffSystemIsSafeShutdown(), 0);
    // The string "true" is not converted to a boolean; it makes the state malformed.
    Write("power.json", R"({"safe_shutdown": "true"})");
    EXPECT_EQ(QUELPowerOffSystemIsSafeShutdown(), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_FILE);
    for (const char* text : kMalformed) {
        Write("power.json", text);
        EXPECT_EQ(QUELPowerOffSystemIsSafeShutdown(), -1) << text;
    }
}

TEST_F(ServicesStateTest, PowerOffRequestsAreRecordedNeverCarriedOut) {
    // No power.json exists in this test. With "reboot_ends_processes" set to true, this reboot
    // request would end the test process itself.
    EXPECT_EQ(0, QUELPowerOffSystemInit(1, 0));
    EXPECT_EQ(0, QUELPowerOffSystemInit(0, 2));
    // The second request is appended to the first. The call takes reboot before flags, while the
    // line has its keys in alphabetical order: (0, 2) becomes flags 2, reboot 0.
    EXPECT_EQ("{\"flags\":0,\"reboot\":1}\n{\"flags\":2,\"reboot\":0}\n",
              node().ReadFile("/.platform/power.log"));
    // A folder in the place of the record.
    node().Remove("/.platform/power.log");
    node().MakeDir("/.platform/power.log");
    // The request can't be recorded, so the call fails instead of reporting success.
    EXPECT_EQ(-1, QUELPowerOffSystemInit(1, 0));
    EXPECT_EQ(QLIBC_ERR_FILE, QLIBCErrGet());
}

}  // namespace
