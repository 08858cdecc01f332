// Monitored services (unit "ha_serv"): the service table, the monitor file and its default, the
// enabled tests, the failed-service queries, the text keys, the service-skip rules, the removal of
// the packages on leaving the pair, and the service actions asked of the peer.
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/ha_msg.h>
#include <quelha/ha_serv.h>
#include <quelplatform/qlibc.h>

#include "message_support.h"
#include "node_root.h"
#include "records_support.h"
#include "texts_support.h"

namespace {

using quelha_test::Blanks;
using quelha_test::NodeRoot;
using quelha_test::PeerSendTest;
using quelha_test::Put;

// The working copy. HAServIsMonitor reads it and HAServMonSet changes it, while the tests delete
// it or write it directly to choose a starting state.
const char* const kMonConf = "/usr/quel/etc/packages/Pairvault/serv.mon.conf";
const char* const kMonDefault = "/var/packages/Pairvault/target/etc/serv.mon.conf";
// The part after the comma belongs to the key: "package" for the directory server, "builtin" for
// the other seven. A line with the wrong word would be another key, and its service would then
// read as not monitored.
const char* const kAllMonitored =
    "samba,builtin=yes\niscsitrg,builtin=yes\nftpd,builtin=yes\natalk,builtin=yes\n"
    "nfsd,builtin=yes\nnetworking,builtin=yes\nDirectoryServerForWindowsDomain,package=yes\n"
    "XQM,builtin=yes\n";
// Just the level and the unit of an error line, so a match shows that this unit logged an error
// but not which call did. Tests that need more also look for the EINVAL text or clear the log
// first.
const char* const kInvalidArgument = "[HA-ERROR] ha_serv:";

// Every service of the table: its type, its name, its description and the section:key of its
// text.
struct Service {
    HA_SERV_TYPE type;
    const char* name;
    const char* description;
    const char* key;
};
// The rows stand in the order of the type values, which the list of failed services also follows.
// The log texts expected further down show some of these values: ftpd is 2, atalk 3 and XQM 7.
const Service kServices[] = {
    {HA_SERV_SAMBA, "samba", "Windows File Service", "ui:service_smb"},
    {HA_SERV_ISCSITRG, "iscsitrg", "iSCSI Target", "ui:service_iscsi_target"},
    {HA_SERV_FTPD, "ftpd", "FTP", "ui:service_ftp"},
    {HA_SERV_ATALK, "atalk", "Mac File Service", "ui:service_afp"},
    {HA_SERV_NFSD, "nfsd", "NFS Service", "ui:service_nfs"},
    {HA_SERV_NETWORKING, "networking", "Networking", "ui:service_networking"},
    {HA_SERV_DIRECTORY_SERVER, "DirectoryServerForWindowsDomain", "Directory Server",
     "ui:service_directory_server_for_windows_domain"},
    {HA_SERV_XQM, "XQM", "XQM Service", "ui:title_web_service"},
};
// A type added to the enumeration stops the build here until it gets a row. The check compares
// counts alone, so a row entered twice in place of another would pass.
static_assert(sizeof(kServices) / sizeof(kServices[0]) == HA_SERV_COUNT, "every service");

class ServTest : public quelha_test::NodeRootTest {
  protected:
    // Puts the default file in place but not the working copy, so the first query or change in a
    // test makes the copy itself. That copy is done by running "/bin/cp", which is why the host
    // program is linked in. The base set-up has to come first because node() is used right after
    // it.
    void SetUp() override {
        NodeRootTest::SetUp();
        node().LinkHostTool("/bin/cp", "/bin/cp");
        node().WriteFile(kMonDefault, kAllMonitored);
    }

    // Each call writes the complete state. A service left out of the JSON therefore has no entry,
    // which the enabled test treats as disabled.
    void Services(const std::string& json) { node().WriteFile("/.platform/services.json", json); }
    void Iscsi(const std::string& json) { node().WriteFile("/.platform/iscsi.json", json); }
    void Power(const std::string& json) { node().WriteFile("/.platform/power.json", json); }
    void Packages(const std::string& json) { node().WriteFile("/.platform/packages.json", json); }
    // The INFO file is what makes a package count as installed. The enabled test of the directory
    // server needs it as well as an entry written by Packages().
    void InstallPackage(const std::string& name, const std::string& info) {
        node().WriteFile("/var/packages/" + name + "/INFO", info);
    }
    // The flag is an empty file whose presence is what counts. Its name ends in the service's
    // name, spelled as in the table, and the doubled slash names the same folder as a single one.
    void Fail(const char* name) {
        node().WriteFile(std::string("/tmp/ha//ha.serv_failed.") + name, "");
    }
    // Raises the flags and nothing else: a service must also be monitored and enabled before
    // HAServIfFailed answers 1 for it.
    void FailAll() {
        for (const Service& service : kServices) {
            Fail(service.name);
        }
    }
    // Every service of the table enabled by the in-use test.
    void EnableAll() {
        // Networking and XQM get no entry here because they count as enabled without any state.
        Services(
            R"({"samba": {"enabled": true}, "ftpd": {"enabled": true}, "atalk": {"enabled": true},
                "nfsd": {"enabled": true}})");
        // NFS needs two things, the "nfsd" entry above and this support key; with one of them
        // missing it counts as disabled.
        node().WriteFile("/etc/quelinfo.conf", "supportNFS=yes\n");
        // The mapped LUN is what puts iSCSI in use. A target that is alive but has no LUN would
        // not be enough for HAServIfFailed.
        Iscsi(R"({"enabled": true, "targets": [{"name": "t0", "alive": true, "luns": ["l0"]}]})");
        InstallPackage("DirectoryServerForWindowsDomain",
                       "package=DirectoryServerForWindowsDomain\n");
        Packages(R"({"DirectoryServerForWindowsDomain": {"enabled": true, "running": true}})");
    }
};

// ---- The monitor file
// -----------------------------------------------------------------------------

TEST_F(ServTest, TheMonitorFileIsCopiedFromThePackagesDefaultWhenMissing) {
    // Differs from the default of SetUp, so the content compared below can only come from this
    // file. It must be written before the first query, since that query makes the copy.
    node().WriteFile(kMonDefault, "samba,builtin=yes\nnfsd,builtin=no\n");
    // No prepare call comes first: the query itself finds the working copy missing and creates it.
    EXPECT_EQ(HAServIsMonitor(HA_SERV_SAMBA), 1);
    EXPECT_EQ(node().ReadFile(kMonConf), "samba,builtin=yes\nnfsd,builtin=no\n");
    EXPECT_EQ(HAServIsMonitor(HA_SERV_NFSD), 0);
    EXPECT_EQ(HAServIsMonitor(HA_SERV_FTPD), 0);  // no key

    // An existing file is kept as it is.
    node().WriteFile(kMonConf, "nfsd,builtin=yes\n");
    // The argument 0 asks for a copy only if the file is missing, so the hand-written line
    // survives although the default says otherwise.
    EXPECT_EQ(HAServMonPrepareDefault(0), 0);
    EXPECT_EQ(node().ReadFile(kMonConf), "nfsd,builtin=yes\n");
    EXPECT_EQ(HAServIsMonitor(HA_SERV_NFSD), 1);
    EXPECT_EQ(HAServIsMonitor(HA_SERV_SAMBA), 0);

    // Deleting it restores the defaults before the next read.
    node().Remove(kMonConf);
    // The answer turns from 0 back to 1 with no prepare call in between, which shows that the file
    // is looked for at each query and not remembered as already prepared.
    EXPECT_EQ(HAServIsMonitor(HA_SERV_SAMBA), 1);
    EXPECT_EQ(node().ReadFile(kMonConf), "samba,builtin=yes\nnfsd,builtin=no\n");
}

TEST_F(ServTest, ResetReplacesTheFileWithTheDefaultCopiedWithMappedPaths) {
    // Says the opposite of the default for samba, so a reset that did nothing would be noticed.
    node().WriteFile(kMonConf, "samba,builtin=no\n");
    // A recording stand-in in place of the linked host program (the link goes first, so that
    // nothing is written through it).
    node().Remove("/bin/cp");
    // The script hands its arguments on to the real program, so the call is recorded and the copy
    // still takes place. Without the exec the content check below would fail.
    node().InstallFakeTool("/bin/cp", "exec /usr/bin/cp \"$@\"");
    EXPECT_EQ(HAServMonPrepareDefault(1), 0);
    EXPECT_EQ(node().ReadFile(kMonConf), kAllMonitored);
    const auto calls = node().Calls();
    ASSERT_EQ(calls.size(), 1u);
    // Both arguments are paths inside the node's root as the host sees them. The program runs on
    // the host and would otherwise work on the host's own "/var" and "/usr".
    EXPECT_EQ(calls[0], (std::vector<std::string>{"/bin/cp", node().Path(kMonDefault),
                                                  node().Path(kMonConf)}));
    // Without reset an existing file needs no copy.
    EXPECT_EQ(HAServMonPrepareDefault(0), 0);
    // The count is still the one from the reset, so the second call ran no program.
    EXPECT_EQ(node().Calls().size(), 1u);
}

TEST_F(ServTest, WithoutADefaultNoServiceIsMonitored) {
    // With neither a working copy nor a default there is nothing to read. Preparing reports the
    // failure with -1, while the queries below can only answer 0, the same as for a service that
    // is switched off.
    node().Remove(kMonDefault);
    EXPECT_EQ(HAServMonPrepareDefault(0), -1);
    EXPECT_FALSE(node().Exists(kMonConf));
    for (int i = 0; i < HA_SERV_COUNT; ++i) {
        EXPECT_EQ(HAServIsMonitor(static_cast<HA_SERV_TYPE>(i)), 0) << i;
    }
    // The program is the node's own: without it the copy fails as well.
    node().WriteFile(kMonDefault, kAllMonitored);
    // The source is back in place now, so the missing program is the sole cause of the failure
    // that follows.
    node().Remove("/bin/cp");
    EXPECT_EQ(HAServMonPrepareDefault(0), -1);
    EXPECT_FALSE(node().Exists(kMonConf));
}

TEST_F(ServTest, MonSetWritesTheServicesKey) {
    struct Case {
        HA_SERV_TYPE type;
        const char* key;
    };
    const Case cases[] = {
        {HA_SERV_SAMBA, "samba,builtin"},
        {HA_SERV_ISCSITRG, "iscsitrg,builtin"},
        {HA_SERV_FTPD, "ftpd,builtin"},
        {HA_SERV_ATALK, "atalk,builtin"},
        {HA_SERV_NFSD, "nfsd,builtin"},
        {HA_SERV_NETWORKING, "networking,builtin"},
        {HA_SERV_DIRECTORY_SERVER, "DirectoryServerForWindowsDomain,package"},
        {HA_SERV_XQM, "XQM,builtin"},
    };
    // An empty default can still be copied but holds no keys, so every key found below was written
    // by HAServMonSet. It also keeps a "yes" from the default from hiding a write that never
    // happened.
    node().WriteFile(kMonDefault, "");
    char value[16];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        ASSERT_EQ(HAServMonSet(c.type, 1), 0);
        // The return value is the length of the value found: 3 for "yes" and, further down, 2 for
        // "no". The key is checked in the file itself as well as through HAServIsMonitor, so a
        // wrong key used by both functions would still be caught.
        ASSERT_EQ(QLIBCFileGetKeyValue(kMonConf, c.key, value, sizeof(value), 0), 3);
        EXPECT_STREQ(value, "yes");
        EXPECT_EQ(HAServIsMonitor(c.type), 1);
        ASSERT_EQ(HAServMonSet(c.type, 0), 0);
        ASSERT_EQ(QLIBCFileGetKeyValue(kMonConf, c.key, value, sizeof(value), 0), 2);
        EXPECT_STREQ(value, "no");
        EXPECT_EQ(HAServIsMonitor(c.type), 0);
        // The file says "no" at this point, so the answer 1 below proves that the negative flag
        // was stored as "yes".
        ASSERT_EQ(HAServMonSet(c.type, -7), 0);  // any non-zero flag watches
        EXPECT_EQ(HAServIsMonitor(c.type), 1);
    }
    // Only the exact text "yes" watches.
    for (const char* text : {"YES", "Yes", "yes ", "1", "true", ""}) {
        // Replaces the whole file, so the text under test is the only samba line. Case counts, and
        // so does a trailing blank: "yes " is not trimmed to "yes".
        node().WriteFile(kMonConf, std::string("samba,builtin=") + text + "\n");
        EXPECT_EQ(HAServIsMonitor(HA_SERV_SAMBA), 0) << text;
    }
}

TEST_F(ServTest, BadTypesAndAFailedWriteAreErrors) {
    // HA_SERV_ANY is accepted by HAServIfFailed but names no single key, so it is refused here.
    // The value 12 lies beyond the table, whose types run from 0 to 7.
    for (HA_SERV_TYPE type : {HA_SERV_NONE, HA_SERV_ANY, static_cast<HA_SERV_TYPE>(12)}) {
        // Without this the lines of the first type would satisfy the checks for the next two.
        node().ClearLog();
        EXPECT_EQ(HAServMonSet(type, 1), -1);
        EXPECT_EQ(HAServIsMonitor(type), 0);
        EXPECT_TRUE(node().LogContains(std::string(kInvalidArgument)));
        EXPECT_TRUE(node().LogContains(strerror(EINVAL)));
    }
    // The type is checked before the file is prepared: six refused calls have not even made the
    // copy of the default.
    EXPECT_FALSE(node().Exists(kMonConf));

    // No folder for the file: neither the copy nor the write can create it.
    node().Remove("/usr/quel/etc/packages/Pairvault");
    EXPECT_EQ(HAServMonSet(HA_SERV_FTPD, 1), -1);
    // The first number is the type and the second the flag, so "2: 1" reads as switching ftpd on
    // and "7: 0" below as switching XQM off.
    EXPECT_TRUE(node().LogContains("Failed to set monitor of 2: 1"));
    EXPECT_EQ(HAServMonSet(HA_SERV_XQM, 0), -1);
    EXPECT_TRUE(node().LogContains("Failed to set monitor of 7: 0"));
}

// ---- The enabled tests
// ------------------------------------------------------------------------------

// Every service monitored and flagged as failed: HAServIfFailed then answers the in-use test.
TEST_F(ServTest, EnabledWhenFollowsTheServiceTable) {
    struct Case {
        const char* what;
        HA_SERV_TYPE type;
        std::function<void()> setup;
        int failed;
    };
    // The answer rests on "enabled" and not on "running": samba enabled but stopped gives 1, samba
    // running but disabled gives 0. State that is absent or cannot be parsed, such as the samba
    // entry with a stray comma, counts as disabled and not as an error.
    const std::vector<Case> cases = {
        {"samba enabled", HA_SERV_SAMBA,
         [this] { Services(R"({"samba": {"enabled": true, "running": false}})"); }, 1},
        {"samba disabled", HA_SERV_SAMBA,
         [this] { Services(R"({"samba": {"enabled": false, "running": true}})"); }, 0},
        {"samba without entry", HA_SERV_SAMBA,
         [this] { Services(R"({"ftpd": {"enabled": true}})"); }, 0},
        {"no services state", HA_SERV_SAMBA, [] {}, 0},
        {"broken services state", HA_SERV_SAMBA,
         [this] { Services(R"({"samba": {"enabled": true},})"); }, 0},
        {"ftpd", HA_SERV_FTPD, [this] { Services(R"({"ftpd": {"enabled": true}})"); }, 1},
        {"ftpd-ssl", HA_SERV_FTPD, [this] { Services(R"({"ftpd-ssl": {"enabled": true}})"); }, 1},
        {"neither ftpd", HA_SERV_FTPD,
         [this] { Services(R"({"ftpd": {"enabled": false}, "ftpd-ssl": {"enabled": false}})"); },
         0},
        {"atalk", HA_SERV_ATALK, [this] { Services(R"({"atalk": {"enabled": true}})"); }, 1},
        {"atalk is not samba", HA_SERV_ATALK,
         [this] { Services(R"({"samba": {"enabled": true}})"); }, 0},
        {"nfsd supported", HA_SERV_NFSD,
         [this] {
             // Another key stands first, so the support key has to be searched for and may not be
             // assumed on the first line.
             node().WriteFile("/etc/quelinfo.conf", "maillang=enu\nsupportNFS=yes\n");
             Services(R"({"nfsd": {"enabled": true}})");
         },
         1},
        {"nfsd not supported", HA_SERV_NFSD,
         [this] {
             node().WriteFile("/etc/quelinfo.conf", "supportNFS=no\n");
             Services(R"({"nfsd": {"enabled": true}})");
         },
         0},
        {"nfsd support unknown", HA_SERV_NFSD,
         [this] { Services(R"({"nfsd": {"enabled": true}})"); }, 0},
        {"nfsd supported but disabled", HA_SERV_NFSD,
         [this] {
             node().WriteFile("/etc/quelinfo.conf", "supportNFS=yes\n");
             Services(R"({"nfsd": {"enabled": false}})");
         },
         0},
        {"networking", HA_SERV_NETWORKING, [] {}, 1},
        {"XQM", HA_SERV_XQM, [] {}, 1},
        {"iSCSI in use", HA_SERV_ISCSITRG,
         [this] {
             // The target is not alive and the service still counts as in use, because a LUN is
             // mapped to it. The next case turns this round: alive with an empty LUN list gives 0.
             Iscsi(
                 R"({"enabled": true, "targets": [{"name": "t0", "alive": false, "luns": ["l0"]}]})");
         },
         1},
        {"iSCSI alive but nothing mapped", HA_SERV_ISCSITRG,
         [this] {
             Iscsi(R"({"enabled": true, "targets": [{"name": "t0", "alive": true, "luns": []}]})");
         },
         0},
        {"iSCSI disabled", HA_SERV_ISCSITRG,
         [this] {
             // The target has a LUN, but the switch of the whole iSCSI service outweighs it.
             Iscsi(
                 R"({"enabled": false, "targets": [{"name": "t0", "alive": true, "luns": ["l0"]}]})");
         },
         0},
        {"iSCSI state broken", HA_SERV_ISCSITRG,
         [this] { Iscsi(R"({"enabled": true, "targets": {}})"); }, 0},
        {"package enabled", HA_SERV_DIRECTORY_SERVER,
         [this] {
             InstallPackage("DirectoryServerForWindowsDomain", "version=1.0\n");
             // Installed and enabled but stopped still gives 1. HAServListGet judges the same
             // package differently, since it also wants it running.
             Packages(
                 R"({"DirectoryServerForWindowsDomain": {"enabled": true, "running": false}})");
         },
         1},
        {"package disabled", HA_SERV_DIRECTORY_SERVER,
         [this] {
             InstallPackage("DirectoryServerForWindowsDomain", "version=1.0\n");
             Packages(
                 R"({"DirectoryServerForWindowsDomain": {"enabled": false, "running": true}})");
         },
         0},
        {"package not installed", HA_SERV_DIRECTORY_SERVER,
         [this] {
             // There is no INFO file, so the package is not installed, and the enabled and running
             // state that is left over does not help.
             Packages(R"({"DirectoryServerForWindowsDomain": {"enabled": true, "running": true}})");
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one node. Each must start without the state of the one before, or "no
        // services state" would still see the disabled samba entry of an earlier case, or an
        // installed package would carry over.
        node().Remove("/.platform/services.json");
        node().Remove("/.platform/iscsi.json");
        node().Remove("/.platform/packages.json");
        node().Remove("/var/packages/DirectoryServerForWindowsDomain");
        node().Remove("/etc/quelinfo.conf");
        c.setup();
        // With the flag up and all services monitored by the default file, the enabled test is the
        // one condition still open, and the result equals its answer.
        FailAll();
        EXPECT_EQ(HAServIfFailed(c.type), c.failed);
    }
}

TEST_F(ServTest, ListGetFillsEveryRecordWithTheCountTestAndThePackagesRunningState) {
    HAServRecord records[HA_SERV_COUNT];
    // Fills the records with a pattern so that a field HAServListGet leaves unset does not pass as
    // a zero that happens to be right.
    memset(records, 0x5a, sizeof(records));
    // Covers the three ways a service can stand in the file: "yes" for samba and the directory
    // server, "no" for XQM, and no key at all for the other five.
    node().WriteFile(kMonDefault,
                     "samba,builtin=yes\nXQM,builtin=no\n"
                     "DirectoryServerForWindowsDomain,package=yes\n");
    Services(R"({"samba": {"enabled": true}})");
    // Alive but nothing mapped: enabled by the count test, not in use.
    Iscsi(R"({"enabled": true, "targets": [{"name": "t0", "alive": true}]})");
    InstallPackage("DirectoryServerForWindowsDomain", "version=2\n");
    Packages(R"({"DirectoryServerForWindowsDomain": {"enabled": true, "running": true}})");
    // The three flagged services each lack a condition: atalk is neither monitored nor enabled,
    // XQM is set to "no", and iscsitrg has no key. Their records show the flag all the same.
    Fail("atalk");
    Fail("XQM");
    Fail("iscsitrg");

    ASSERT_EQ(HAServListGet(records), 0);
    struct State {
        HA_SERV_TYPE type;
        bool monitored;
        bool enabled;
        bool failed;
    };
    // The three values are independent of each other in a record. iscsitrg, for example, is not
    // monitored but enabled and flagged, and it is reported just so, whereas HAServIfFailed would
    // need all three together.
    const State states[] = {
        {HA_SERV_SAMBA, true, true, false},
        {HA_SERV_ISCSITRG, false, true, true},
        {HA_SERV_FTPD, false, false, false},
        {HA_SERV_ATALK, false, false, true},
        {HA_SERV_NFSD, false, false, false},
        {HA_SERV_NETWORKING, false, true, false},
        {HA_SERV_DIRECTORY_SERVER, true, true, false},
        {HA_SERV_XQM, false, true, true},
    };
    // One record per service, each at the place of its type.
    for (const Service& service : kServices) {
        SCOPED_TRACE(service.name);
        // The index is the type and not the row, so the caller's array must have room for
        // HA_SERV_COUNT records.
        const HAServRecord& record = records[service.type];
        EXPECT_EQ(record.type, service.type);
        EXPECT_EQ(record.is_package, service.type == HA_SERV_DIRECTORY_SERVER ? 1 : 0);
        EXPECT_STREQ(record.name, service.name);
        EXPECT_STREQ(record.description, service.description);
    }
    for (const State& state : states) {
        SCOPED_TRACE(state.type);
        const HAServRecord& record = records[state.type];
        EXPECT_EQ(record.monitored, state.monitored);
        EXPECT_EQ(record.enabled, state.enabled);
        EXPECT_EQ(record.failed, state.failed);
    }
    // Failed flags without monitoring or use are not failures.
    EXPECT_EQ(HAServIfFailed(HA_SERV_ISCSITRG), 0);
    EXPECT_EQ(HAServIfFailed(HA_SERV_ATALK), 0);
    EXPECT_EQ(HAServIfFailed(HA_SERV_XQM), 0);
    EXPECT_EQ(HAServIfFailed(HA_SERV_ANY), 0);
    EXPECT_EQ(HAServGetFailedDescList(), "");

    // The package's service is enabled but not running: shown as not enabled.
    Packages(R"({"DirectoryServerForWindowsDomain": {"enabled": true, "running": false}})");
    ASSERT_EQ(HAServListGet(records), 0);
    EXPECT_FALSE(records[HA_SERV_DIRECTORY_SERVER].enabled);
    // A package that disappears fails the status call: not enabled either.
    node().Remove("/var/packages/DirectoryServerForWindowsDomain");
    // The state still says enabled and running, so it is the missing INFO file that turns the
    // record to not enabled. The listing as a whole still succeeds with 0.
    Packages(R"({"DirectoryServerForWindowsDomain": {"enabled": true, "running": true}})");
    ASSERT_EQ(HAServListGet(records), 0);
    EXPECT_FALSE(records[HA_SERV_DIRECTORY_SERVER].enabled);

    EXPECT_EQ(HAServListGet(nullptr), -1);
    EXPECT_TRUE(node().LogContains(kInvalidArgument));
}

// ---- Failed services
// ----------------------------------------------------------------------------------

TEST_F(ServTest, IfFailedNeedsMonitoredEnabledAndTheFlag) {
    // Two of the three conditions are met from here on, monitoring through the default file and
    // use through this call. The zeros that follow are due to the missing flags alone.
    EnableAll();
    EXPECT_EQ(HAServIfFailed(HA_SERV_ANY), 0);  // no flags
    for (int i = 0; i < HA_SERV_COUNT; ++i) {
        EXPECT_EQ(HAServIfFailed(static_cast<HA_SERV_TYPE>(i)), 0) << i;
    }

    // Only XQM failed and monitored.
    node().WriteFile(kMonConf, "XQM,builtin=yes\n");
    FailAll();
    // HA_SERV_ANY answers 1 as soon as a single service meets all three conditions.
    EXPECT_EQ(HAServIfFailed(HA_SERV_ANY), 1);
    EXPECT_EQ(HAServIfFailed(HA_SERV_XQM), 1);
    EXPECT_EQ(HAServIfFailed(HA_SERV_SAMBA), 0);
    EXPECT_EQ(HAServGetFailedDescList(), "ui:title_web_service");

    // The flag is read afresh each time.
    node().Remove("/tmp/ha//ha.serv_failed.XQM");
    EXPECT_EQ(HAServIfFailed(HA_SERV_ANY), 0);
    EXPECT_EQ(HAServGetFailedDescList(), "");

    // Other values answer 0.
    for (HA_SERV_TYPE type :
         {HA_SERV_NONE, static_cast<HA_SERV_TYPE>(10), static_cast<HA_SERV_TYPE>(15)}) {
        EXPECT_EQ(HAServIfFailed(type), 0) << type;
    }
}

TEST_F(ServTest, FailedDescListJoinsTheKeysInTableOrder) {
    EnableAll();
    node().WriteFile(kMonDefault, kAllMonitored);
    FailAll();
    // The keys are joined by single commas with none at the end, so the string can be split at the
    // commas without leaving an empty part.
    EXPECT_EQ(HAServGetFailedDescList(),
              "ui:service_smb,ui:service_iscsi_target,ui:service_ftp,ui:service_afp,"
              "ui:service_nfs,ui:service_networking,"
              "ui:service_directory_server_for_windows_domain,ui:title_web_service");

    // Not watched, not enabled, not flagged: left out.
    ASSERT_EQ(HAServMonSet(HA_SERV_SAMBA, 0), 0);
    Services(R"({"samba": {"enabled": true}, "ftpd": {"enabled": false}, "atalk": {"enabled": true},
                "nfsd": {"enabled": true}})");
    node().Remove("/tmp/ha//ha.serv_failed.nfsd");
    EXPECT_EQ(HAServGetFailedDescList(),
              "ui:service_iscsi_target,ui:service_afp,ui:service_networking,"
              "ui:service_directory_server_for_windows_domain,ui:title_web_service");
}

// ---- Names, descriptions and text keys ---------------------------------------------------------

TEST_F(ServTest, GetTypeMatchesNamesExactly) {
    for (const Service& service : kServices) {
        EXPECT_EQ(HAServGetType(service.name), service.type) << service.name;
    }
    // A change of case, a trailing blank and the empty name all miss. "ftpd-ssl" misses too,
    // although its state counts for the ftpd service in the enabled test.
    for (const char* name : {"unknown", "SAMBA", "Samba", "samba ", "", "xqm", "ftpd-ssl"}) {
        EXPECT_EQ(HAServGetType(name), HA_SERV_NONE) << name;
    }
    // An unknown name is an ordinary answer and logs no error. This has to be checked before the
    // null call, which does log one into the same log.
    EXPECT_FALSE(node().LogContains("[HA-ERROR]"));
    EXPECT_EQ(HAServGetType(nullptr), HA_SERV_NONE);
    EXPECT_TRUE(node().LogContains(kInvalidArgument));
}

TEST_F(ServTest, GetDescCopiesTheDescription) {
    char buffer[128];
    ASSERT_EQ(HAServGetDesc(HA_SERV_DIRECTORY_SERVER, buffer, sizeof(buffer)), 0);
    EXPECT_STREQ(buffer, "Directory Server");
    // The size includes the closing zero: of "Mac File Service" three characters fit into 4 bytes.
    // A cut text still counts as success, so a caller cannot tell from the result that something
    // is missing.
    ASSERT_EQ(HAServGetDesc(HA_SERV_ATALK, buffer, 4), 0);
    EXPECT_STREQ(buffer, "Mac");

    // Marks the buffer so that the check after the four refused calls can tell whether one of them
    // wrote to it.
    memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(HAServGetDesc(HA_SERV_SAMBA, nullptr, 16), -1);
    EXPECT_EQ(HAServGetDesc(HA_SERV_SAMBA, buffer, 0), -1);
    EXPECT_EQ(HAServGetDesc(HA_SERV_SAMBA, buffer, -1), -1);
    EXPECT_EQ(HAServGetDesc(HA_SERV_NONE, buffer, sizeof(buffer)), -1);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_TRUE(node().LogContains(kInvalidArgument));
}

TEST_F(ServTest, TypeAndNameToSecKey) {
    for (const Service& service : kServices) {
        SCOPED_TRACE(service.name);
        std::string key;
        EXPECT_TRUE(HAServiceTypeToSecKey(service.type, key));
        EXPECT_EQ(key, service.key);
        // Emptied so that the key left by the lookup by type cannot pass for the result of the
        // lookup by name.
        key.clear();
        EXPECT_TRUE(HAServiceNameToSecKey(service.name, key));
        EXPECT_EQ(key, service.key);
    }
    // The prefix without a level covers errors, warnings and debug lines alike, so a known service
    // is looked up in silence.
    EXPECT_FALSE(node().LogContains("[HA-"));

    std::string key;
    // The result is false, yet the key is filled with the fallback text. A caller that ignores the
    // result still has something to show.
    EXPECT_FALSE(HAServiceTypeToSecKey(HA_SERV_NONE, key));
    EXPECT_EQ(key, "ui:service_unknown");
    EXPECT_TRUE(node().LogContains(kInvalidArgument));

    key.clear();
    // The name "unknown" is accepted in its own right: it gives the fallback key with true and no
    // warning. Other names missing from the table give the same key with false and a warning, as
    // "Samba" does below.
    EXPECT_TRUE(HAServiceNameToSecKey("unknown", key));
    EXPECT_EQ(key, "ui:service_unknown");
    EXPECT_FALSE(node().LogContains("[HA-WARN]"));
    key.clear();
    EXPECT_FALSE(HAServiceNameToSecKey("Samba", key));
    EXPECT_EQ(key, "ui:service_unknown");
    EXPECT_TRUE(node().LogContains("[HA-WARN] ha_serv:"));
    EXPECT_TRUE(
        node().LogContains("Failed to get service section and key - unknown service name: Samba"));
}

TEST_F(ServTest, TypeToUIStringLooksTheKeyUpInThePackagesTexts) {
    // The two languages are filled unevenly. The atalk key is in neither and the web service is
    // missing from the German texts, so a lookup can fail on the key or on the language.
    quelha_test::WriteTexts(
        node(), quelha_test::kPackageTexts, "enu",
        {{"ui", {{"service_smb", "Windows File Service"}, {"title_web_service", "Web Service"}}}});
    quelha_test::WriteTexts(node(), quelha_test::kPackageTexts, "ger",
                            {{"ui", {{"service_smb", "Windows-Dateidienst"}}}});
    std::string text;
    EXPECT_TRUE(HAServiceTypeToUIString(HA_SERV_SAMBA, text, "enu"));
    EXPECT_EQ(text, "Windows File Service");
    EXPECT_TRUE(HAServiceTypeToUIString(HA_SERV_XQM, text, "enu"));
    EXPECT_EQ(text, "Web Service");
    EXPECT_TRUE(HAServiceTypeToUIString(HA_SERV_SAMBA, text, "ger"));
    EXPECT_EQ(text, "Windows-Dateidienst");

    // The service is valid and its key is known, but the texts have no entry for that key. The
    // number in the log line is the type, 3 for atalk here and 7 for XQM below.
    EXPECT_FALSE(HAServiceTypeToUIString(HA_SERV_ATALK, text, "enu"));
    EXPECT_TRUE(node().LogContains("Failed to get i18n string(3)"));
    // No texts were written for this language. The English text exists but is not used in its
    // place.
    EXPECT_FALSE(HAServiceTypeToUIString(HA_SERV_XQM, text, "fre"));
    EXPECT_TRUE(node().LogContains("Failed to get i18n string(7)"));
    // The two failures above have logged "i18n" lines, which would break the last check. An
    // invalid type must stop at the key and never reach the text lookup.
    node().ClearLog();
    EXPECT_FALSE(HAServiceTypeToUIString(HA_SERV_NONE, text, "enu"));
    EXPECT_TRUE(node().LogContains(kInvalidArgument));
    EXPECT_FALSE(node().LogContains("i18n"));
}

// ---- Service-skip rules
// -------------------------------------------------------------------------------

TEST_F(ServTest, ServiceSkipRules) {
    struct State {
        bool sambaEnabled = false;
        bool iscsiMapped = false;
        bool safeShutdown = false;
        bool binding = false;
        // A null pointer and an empty text are different states: the empty file exists and is
        // enough to skip stopping nslcd, but it names no role and so changes nothing for the
        // addresses.
        const char* upgrade = nullptr;  // content of "/var/lib/ha/ha.upg", nullptr: none
    };
    struct Case {
        const char* action;
        const char* service;
        State state;
        int skip;
        const char* line;  // the DEBUG text when skipped
    };
    // Starts from a state with everything off and changes one thing, so a skip can be traced to
    // that one setting.
    auto with = [](std::function<void(State&)> change) {
        State s;
        change(s);
        return s;
    };
    const State none;
    const State sambaOn = with([](State& s) { s.sambaEnabled = true; });
    const State mapped = with([](State& s) { s.iscsiMapped = true; });
    const State ups = with([](State& s) { s.safeShutdown = true; });
    const State binding = with([](State& s) { s.binding = true; });
    const State upgEmpty = with([](State& s) { s.upgrade = ""; });
    const State upgPassive =
        with([](State& s) { s.upgrade = "role=passive\nis_upgrade_pkg=no\n"; });
    const State upgActive = with([](State& s) { s.upgrade = "role=active\nis_upgrade_pkg=yes\n"; });
    // Spelled with a capital letter to show that the role is compared exactly: the start of the
    // addresses is not skipped with it.
    const State upgOther = with([](State& s) { s.upgrade = "role=Passive\n"; });

    // The action picks the rule and its case matters, so "mon" and "restart" skip nothing. Rows
    // without a line are the near misses of each rule, where one part of the condition is changed.
    // For example, STOP of upsmon is skipped with a safe shutdown, but START of upsmon or STOP of
    // nut is not.
    const std::vector<Case> cases = {
        // 1. not enabled
        {"MON", "samba", none, 1, "skip samba because of not enabled"},
        {"MON", "samba", sambaOn, 0, nullptr},
        {"MON", "networking", none, 0, nullptr},
        {"MON", "XQM", none, 0, nullptr},
        {"MON", "iscsitrg", none, 1, "skip iscsitrg because of not enabled"},
        {"MON", "iscsitrg", mapped, 0, nullptr},
        {"MON", "DirectoryServerForWindowsDomain", none, 1,
         "skip DirectoryServerForWindowsDomain because of not enabled"},
        {"MON", "httpd", none, 1, "skip httpd because of not enabled"},
        {"MON", "Samba", sambaOn, 1, "skip Samba because of not enabled"},
        {"mon", "samba", none, 0, nullptr},
        {"START", "samba", none, 0, nullptr},
        // 2. UPS shutdown
        {"STOP", "upsmon", ups, 1, "skip upsmon because of ups shutdown"},
        {"STOP", "upsmon", none, 0, nullptr},
        {"START", "upsmon", ups, 0, nullptr},
        {"STOP", "nut", ups, 0, nullptr},
        // 3. nslcd during an upgrade or a binding
        {"STOP", "nslcd", upgEmpty, 1, "skip nslcd because of upgrade"},
        {"STOP", "nslcd", binding, 1, "skip nslcd because of upgrade"},
        {"STOP", "nslcd", none, 0, nullptr},
        {"RESTART", "nslcd", binding, 0, nullptr},
        // 4. wireless
        {"START", "libquelwireless", none, 1, "skip libquelwireless to avoid restart network"},
        {"STOP", "libquelwireless", none, 0, nullptr},
        // 5. the cluster addresses on a passive being upgraded
        {"START", "ocf-ip-operation", upgPassive, 1, "skip ocf-ip-operation because of upgrade"},
        {"MON", "ocf-ip-operation", upgPassive, 1, "skip ocf-ip-operation because of upgrade"},
        {"MON", "ocf-ip-operation", none, 0, nullptr},
        {"MON", "ocf-ip-operation", upgActive, 0, nullptr},
        {"START", "ocf-ip-operation", upgActive, 0, nullptr},
        {"START", "ocf-ip-operation", upgOther, 0, nullptr},
        {"START", "ocf-ip-operation", upgEmpty, 0, nullptr},
        // 6. ... and on an active being upgraded
        {"STOP", "ocf-ip-operation", upgActive, 1, "skip ocf-ip-operation because of upgrade"},
        {"STOP", "ocf-ip-operation", upgPassive, 0, nullptr},
        {"STOP", "ocf-ip-operation", none, 0, nullptr},
        // 7. restarts
        {"RESTART", "iscsitrg", none, 1, "skip iscsitrg restart"},
        {"RESTART", "atalk", none, 1, "skip atalk restart"},
        {"RESTART", "samba", sambaOn, 1, "skip samba restart"},
        {"RESTART", "DirectoryServerForWindowsDomain", none, 1,
         "skip DirectoryServerForWindowsDomain restart"},
        {"RESTART", "XQM", none, 1, "skip XQM restart"},
        {"RESTART", "ftpd", none, 1, "skip ftpd restart"},
        {"RESTART", "nfsd", none, 0, nullptr},
        {"RESTART", "networking", none, 0, nullptr},
        {"RESTART", "ftpd-ssl", none, 0, nullptr},
        {"restart", "samba", none, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " " + c.service);
        Services(c.state.sambaEnabled ? R"({"samba": {"enabled": true}})" : "{}");
        // The state without a mapping still has a target that is alive. The count test of
        // HAServListGet would call that enabled, so the skip of iscsitrg under MON shows that the
        // in-use test is the one applied.
        Iscsi(c.state.iscsiMapped
                  ? R"({"enabled": true, "targets": [{"name": "t", "luns": ["l"]}]})"
                  : R"({"enabled": true, "targets": [{"name": "t", "alive": true}]})");
        Power(c.state.safeShutdown ? R"({"safe_shutdown": true})" : R"({"safe_shutdown": false})");
        node().SetNodeField("binding", c.state.binding);
        // Taken away before each case, because a file left by the previous one would count as an
        // upgrade that is still running.
        node().Remove("/var/lib/ha/ha.upg");
        if (c.state.upgrade != nullptr) {
            node().WriteFile("/var/lib/ha/ha.upg", c.state.upgrade);
        }
        node().ClearLog();
        EXPECT_EQ(HAServiceSkip(c.action, c.service), c.skip);
        if (c.line != nullptr) {
            EXPECT_TRUE(node().LogContains(std::string("[HA-DEBUG] ha_serv:")));
            EXPECT_TRUE(node().LogContains(c.line));
            int skipLines = 0;
            // Lines of other kinds are let through, since an unknown service such as "httpd" also
            // logs an invalid argument. What must hold is that one skip is reported once, by a
            // single rule.
            for (const std::string& line : node().LogLines()) {
                skipLines += line.find("skip ") != std::string::npos ? 1 : 0;
            }
            EXPECT_EQ(skipLines, 1);
        } else {
            EXPECT_FALSE(node().LogContains("skip ")) << node().ReadFile("/.platform/ha.log");
        }
    }
}

TEST_F(ServTest, ServiceSkipOfAnUnknownServiceIsAnInvalidArgumentAndASkip) {
    EXPECT_EQ(HAServiceSkip("MON", "not-a-service"), 1);
    const auto lines = node().LogLines();
    // The order shows the path: the lookup of the type complains first, then the service counts as
    // not enabled and is skipped. The error does not cut the rule short.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("[HA-ERROR] ha_serv:"), std::string::npos);
    EXPECT_NE(lines[0].find(strerror(EINVAL)), std::string::npos);
    EXPECT_NE(lines[1].find("skip not-a-service because of not enabled"), std::string::npos);

    node().ClearLog();
    // Null arguments are refused the other way round: the answer is 0, so nothing is skipped. Each
    // of the two calls logs one line, which makes the two counted below.
    EXPECT_EQ(HAServiceSkip(nullptr, "samba"), 0);
    EXPECT_EQ(HAServiceSkip("RESTART", nullptr), 0);
    EXPECT_EQ(node().LogLines().size(), 2u);
    EXPECT_TRUE(node().LogContains(kInvalidArgument));
}

// ---- Package removal on leaving the pair --------------------------------------------------------

class RemovePackagesTest : public quelha_test::NodeRootTest {
  protected:
    // An empty class leaves the line out of INFO altogether, which is a different case from a
    // class with another value. Both kinds of package are removed.
    void Install(const std::string& name, const std::string& cls) {
        std::string info = "package=" + name + "\nversion=1.0\n";
        if (!cls.empty()) {
            info += "class=" + cls + "\n";
        }
        node().WriteFile("/var/packages/" + name + "/INFO", info);
        // Gives the package a file below its folder, so its removal has to clear a whole tree and
        // not just the INFO file.
        node().WriteFile("/var/packages/" + name + "/target/bin/run", "#!/bin/sh\n");
    }

    // The uninstall requests the package manager received.
    std::vector<Json::Value> Requests() {
        // One JSON value for each line of the log, in the order of the requests, so the size of
        // the result is the number of requests made.
        return quelha_test::JsonLines(node(), "/.platform/packages.log");
    }

    static Json::Value Names(const std::vector<std::string>& names) {
        // Created as an array from the start. A default value would be null and would not equal
        // the empty list that a request without names carries.
        Json::Value array(Json::arrayValue);
        for (const std::string& name : names) {
            array.append(name);
        }
        return array;
    }
};

TEST_F(RemovePackagesTest, RemovesEveryPackageThatIsNotASystemPackageInOneRequest) {
    Install("Antivirus", "");
    Install("CoreTools", "system");
    // The capital letter makes this an ordinary package: the class is compared exactly, and
    // "System" does not protect it.
    Install("MediaServer", "System");
    Install("Pairvault", "system");
    Install("WebDAV", "thirdparty");
    // A folder without INFO is not an installed package.
    node().MakeDir("/var/packages/Leftover/target");

    EXPECT_EQ(HARemovePackages(), 0);
    const auto requests = Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["call"].asString(), "uninstallPKGs");
    // The comparison includes the order, here that of the names. CoreTools and Pairvault are left
    // out by their class and Leftover by its missing INFO file.
    EXPECT_EQ(requests[0]["names"], Names({"Antivirus", "MediaServer", "WebDAV"}));
    EXPECT_EQ(requests[0]["force"], false);
    EXPECT_EQ(requests[0]["result"], 0);

    EXPECT_FALSE(node().Exists("/var/packages/Antivirus"));
    EXPECT_FALSE(node().Exists("/var/packages/MediaServer"));
    EXPECT_FALSE(node().Exists("/var/packages/WebDAV"));
    EXPECT_TRUE(node().Exists("/var/packages/CoreTools/INFO"));
    EXPECT_TRUE(node().Exists("/var/packages/Pairvault/INFO"));
    EXPECT_TRUE(node().Exists("/var/packages/Leftover/target"));
    // Nothing of its own is logged.
    EXPECT_TRUE(node().LogLines().empty());
}

TEST_F(RemovePackagesTest, OnlySystemPackagesGiveAnEmptyRequest) {
    Install("CoreTools", "system");
    Install("Pairvault", "system");
    // Called through the namespace here and through HARemovePackages further down; both give 0 and
    // an empty request when there is nothing to remove.
    EXPECT_EQ(QUEL::HA::Lib::Service::removePackages(), 0);
    const auto requests = Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["names"], Json::Value(Json::arrayValue));
    EXPECT_TRUE(node().Exists("/var/packages/CoreTools/INFO"));
    EXPECT_TRUE(node().Exists("/var/packages/Pairvault/INFO"));

    // No packages at all: the request is made all the same.
    node().Remove("/var/packages");
    // A missing folder is treated like an empty one and not as an error. The second request joins
    // the first in the log, which is why it is read at index 1.
    EXPECT_EQ(HARemovePackages(), 0);
    ASSERT_EQ(Requests().size(), 2u);
    EXPECT_EQ(Requests()[1]["names"], Json::Value(Json::arrayValue));
}

TEST_F(RemovePackagesTest, TheManagersFailureIsPassedOn) {
    // "/var/packages" leads outside this node's root: the manager refuses to remove anything.
    NodeRoot& other = AddPeer();
    other.WriteFile("/var/packages/Antivirus/INFO", "version=1\n");
    node().Remove("/var/packages");
    // Listing follows the link and finds Antivirus, as the names in the request show. The failure
    // therefore comes from the manager's removal and not from the search for packages.
    node().LinkHostTool("/var/packages", other.Path("/var/packages"));

    EXPECT_EQ(HARemovePackages(), -1);
    EXPECT_TRUE(other.Exists("/var/packages/Antivirus/INFO"));
    const auto requests = Requests();
    // The refused request is logged too, with its result, so the -1 returned above can be matched
    // to the manager's answer. There is no second attempt.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["names"], Names({"Antivirus"}));
    EXPECT_EQ(requests[0]["result"], -1);
}

// ---- Service actions asked of the peer
// ------------------------------------------------------------

TEST_F(PeerSendTest, AskRemoteActionOnService) {
    AddPeer();
    // Success is 1 and failure 0 here, unlike the 0 and -1 of most functions above. The name has
    // 20 letters, more than its field can hold.
    ASSERT_EQ(HAAskRemoteActionOnQuelservice("restart", "abcdefghijklmnopqrst"), 1);
    // The message is 40 bytes padded with blanks: the command at 0, the action at 8 and the
    // service at 24. "ACT_SERV" fills its 8 bytes completely, so no blank separates it from the
    // action.
    std::string expected = Blanks(40);
    Put(expected, 0, "ACT_SERV");
    Put(expected, 8, "restart");
    // The last field runs from 24 to 40 and holds 16 characters, so the letters q to t are cut
    // off. No closing zero is kept for them; the newline follows at once.
    Put(expected, 24, "abcdefghijklmnop");
    EXPECT_BYTES(SingleMessage(), expected + "\n");
    // The log keeps the full name although the message carries the shortened one, so the two can
    // differ for long names.
    EXPECT_EQ(Logged("NOTICE", "ha_serv"),
              std::vector<std::string>{"restart quelservice abcdefghijklmnopqrst"});
    EXPECT_TRUE(Logged("ERROR", "ha_serv").empty());
}

TEST_F(PeerSendTest, AskRemoteActionFailsWithoutPeer) {
    // No peer was added, so the arguments are valid and the sending itself fails.
    EXPECT_EQ(HAAskRemoteActionOnQuelservice("stop", "smb"), 0);
    EXPECT_EQ(
        Logged("ERROR", "ha_serv"),
        std::vector<std::string>{"Failed to send ais msg to ask remote do action on quelservice"});
    // The notice is written only for a message that was sent, so its absence here goes together
    // with the error above.
    EXPECT_TRUE(Logged("NOTICE", "ha_serv").empty());
}

TEST_F(PeerSendTest, AskRemoteActionWithNullArgumentsSendsNothing) {
    // With a peer present a message could be delivered, so the empty list below is due to the null
    // arguments.
    AddPeer();
    EXPECT_EQ(HAAskRemoteActionOnQuelservice(nullptr, "smb"), 0);
    EXPECT_EQ(HAAskRemoteActionOnQuelservice("stop", nullptr), 0);
    EXPECT_TRUE(Messages().empty());
}

}  // namespace
