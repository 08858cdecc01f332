// Commands of this node to the peer (unit "ha"): the messages' bytes in the peer's inbox, the
// argument vectors of the tools, and the checks of the values that become their arguments.
#include <gtest/gtest.h>
#include <json/json.h>

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <quelha/ha_peer_cmd.h>
#include <quelplatform/hacore.h>

#include "log_support.h"
#include "message_support.h"
#include "node_root.h"
#include "peer_support.h"
#include "records_support.h"
#include "texts_support.h"

namespace {

using quelha_test::Blanks;
using quelha_test::LogIs;
using quelha_test::NodeRootTest;
using quelha_test::PeerSendTest;
using quelha_test::Put;
using quelha_test::Terminated;

using Calls = std::vector<std::vector<std::string>>;

// The fake tools are installed under these same absolute paths, and the recorded calls are
// expected to start with them.
const char kCrmNode[] = "/var/packages/Pairvault/target/usr/bin/crm_node";
const char kQuelnet[] = "/usr/quel/sbin/quelnet";
// The answer to the safe mode query is the existence of one of these files; the tests write them
// empty.
const char kInSafeMode[] = "/tmp/ha/.ha.sb.remote.in.safemode";
const char kNotInSafeMode[] = "/tmp/ha/.ha.sb.remote.not.in.safemode";

// Builds a message of 80 characters with the code in the first 8 and blanks behind it. The code
// has to be 8 characters long, which is why the table writes "TSDFLAG " with a trailing blank:
// with 7 characters, replace() would shorten the message to 79.
std::string FlagMessage(const std::string& code) {
    std::string message = Blanks(80);
    message.replace(0, 8, code);
    return message;
}

// One command with the code that it sends and its results for a sent and an unsent message. Both
// results are kept because the commands follow two conventions: 1 and 0, or 0 and -1.
struct FlagCase {
    const char* name;
    std::function<int()> send;
    const char* code;
    int sent;
    int notSent;
};

// Both tests of the flag commands go through this one table, so a command added here is checked
// with and without a peer. Note that 0 means failure in the first five rows and success in the
// others.
const std::vector<FlagCase>& FlagCases() {
    static const std::vector<FlagCase> cases = {
        {"HARunRemoteSSHD", HARunRemoteSSHD, "RUN_SSHD", 1, 0},
        {"HAStopRemoteSSHD", HAStopRemoteSSHD, "STP_SSHD", 1, 0},
        {"HARunRemoteSafeMode", HARunRemoteSafeMode, "RUN_SAFE", 1, 0},
        {"QUELHAShutBeepRemote", QUELHAShutBeepRemote, "SHUTBEEP", 1, 0},
        {"HASendQuelinfoChange", HASendQuelinfoChange, "CONF_CHG", 1, 0},
        {"HASendShutingDownMessage", HASendShutingDownMessage, "TSDFLAG ", 0, -1},
        {"HASendFSCKMessage", HASendFSCKMessage, "TWFFLAG ", 0, -1},
        {"HASendRemoteRebootingFlag", HASendRemoteRebootingFlag, "TRRFLAG ", 0, -1},
        {"HASendAisFlagMsg FIN_BIND", [] { return HASendAisFlagMsg("FIN_BIND"); }, "FIN_BIND", 0,
         -1},
    };
    return cases;
}

// Tests on this fixture have a peer that can receive messages. The tests of failed sending use
// NodeRootTest directly, where no peer is added.
class PeerCmdTest : public PeerSendTest {
  protected:
    void SetUp() override {
        PeerSendTest::SetUp();
        AddPeer();
    }
};

TEST_F(PeerCmdTest, EachFlagCommandSendsItsCodeInABlankMessage) {
    for (const FlagCase& c : FlagCases()) {
        SCOPED_TRACE(c.name);
        // Removes the message of the pass before, so that the one compared below comes from this
        // command.
        for (const std::string& m : Messages()) {
            peer().Remove("/.platform/inbox/" + m);
        }
        EXPECT_EQ(c.sent, c.send());
        // The inbox is expected to hold the 80 characters and one newline, 81 bytes in all.
        EXPECT_BYTES(SingleMessage(), FlagMessage(c.code) + "\n");
    }
    EXPECT_TRUE(LogIs(node(), {}));
}

TEST_F(NodeRootTest, AFlagCommandThatCannotBeSentFails) {
    // No peer is named: nothing can be handed over.
    for (const FlagCase& c : FlagCases()) {
        SCOPED_TRACE(c.name);
        node().ClearLog();
        // The same command now has to give the other result of its row, for example 0 for
        // HARunRemoteSSHD but -1 for HASendFSCKMessage.
        EXPECT_EQ(c.notSent, c.send());
        EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha: Failed to send ais msg"}));
    }
    node().ClearLog();
    // A null code fails with the same result and log line as a message that cannot be handed over.
    EXPECT_EQ(-1, HASendAisFlagMsg(nullptr));
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha: Failed to send ais msg"}));
}

TEST_F(PeerCmdTest, ANotificationTextIsSentUpTo1023Characters) {
    // 2000 characters are well over the limit; the text must be cut, not refused, and the result
    // is still that of a sent message.
    const std::string text = quelha_test::LongText(2000);
    EXPECT_EQ(1, HARemoteSendNotify(text.c_str()));
    // The message has a fixed size: 8 characters of code and a text field of 1024, which holds
    // 1023 characters and the terminator, so 8 + 1024 = 1032.
    std::string expected = Blanks(1032);
    Put(expected, 0, "SEND_NTF");
    Put(expected, 8, Terminated(text.substr(0, 1023)));
    EXPECT_BYTES(SingleMessage(), expected + "\n");

    peer().Remove("/.platform/inbox/" + Messages()[0]);
    EXPECT_EQ(1, HARemoteSendNotify("disk 3 failed"));
    // A short text does not shorten the message. Its 13 characters stand at 8 to 20, the
    // terminator at 21, and the blanks fill the rest up to 1032.
    expected = Blanks(1032);
    Put(expected, 0, "SEND_NTF");
    Put(expected, 8, Terminated("disk 3 failed"));
    EXPECT_BYTES(SingleMessage(), expected + "\n");
    EXPECT_TRUE(LogIs(node(), {}));
}

TEST_F(NodeRootTest, ANotificationTextThatCannotBeSentFails) {
    // Failure is 0 here, as for the flag commands that return 1 when sent. The log line reads
    // "Fail to", not "Failed to" as theirs does.
    EXPECT_EQ(0, HARemoteSendNotify("text"));
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha: Fail to send ais msg"}));
}

// ---- The peer's power -------------------------------------------------------------------------

class PowerTest : public PeerCmdTest {
  protected:
    // The assertion ends only this helper when it fails; the test that called it goes on.
    void SetName(const std::string& name) {
        ASSERT_EQ(0, QUELHASetConf(HA_CONF_REMOTE_SERVER_NAME, 0, name.c_str()));
    }
    // The text of the notification in the peer's inbox ("NOTIFICA", then the text).
    std::string NotifiedText() {
        std::string message = SingleMessage();
        // The word takes 8 bytes, so a shorter message has no text. From byte 8 on, c_str() reads
        // up to the terminator, which leaves out the filling and the newline behind it.
        if (message.size() < 9) {
            return std::string();
        }
        return std::string(message.c_str() + 8);
    }
};

TEST_F(PowerTest, RebootAndPowerOffTellThePeerAndRunTheClusterManager) {
    // word is what the cluster manager is told and text is what the peer is notified of. Like the
    // flag codes, the words are 8 characters long, so "REBOOT  " ends with two blanks.
    struct Case {
        const char* name;
        std::function<int()> run;
        const char* word;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"reboot", HARebootRemote, "REBOOT  ", "Start to reboot passive"},
        {"poweroff", HAPoweroffRemote, "POWEROFF", "Start to poweroff passive"},
        {"worker reboot", [] { return HAPowerActionRemote(true); }, "REBOOT  ",
         "Start to reboot passive"},
    };
    // The passive server's name has to be stored first: without it the power commands stop before
    // they send or run anything.
    SetName("nas-b.example");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        node().InstallFakeTool(kCrmNode);
        // Drops the calls of the pass before, because the comparison below expects exactly one
        // call. The inbox is emptied for the same reason.
        node().Remove("/.platform/calls.log");
        for (const std::string& m : Messages()) {
            peer().Remove("/.platform/inbox/" + m);
        }
        EXPECT_EQ(1, c.run());
        EXPECT_EQ(NotifiedText(), c.text);
        // The name and the word arrive as separate arguments, so the blanks in the word are kept
        // and nothing is split at them.
        EXPECT_EQ(node().Calls(), (Calls{{kCrmNode, "--node", "nas-b.example", "--mesg", c.word}}));
    }
    EXPECT_TRUE(LogIs(node(), {}));
}

TEST_F(PowerTest, AFailingClusterManagerIsAFailure) {
    SetName("nas-b");
    // The exit status of the tool has to reach the log as it is, while the function itself only
    // reports 0.
    node().InstallFakeTool(kCrmNode, "exit 3");
    EXPECT_EQ(0, HARebootRemote());
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha: Failed to reboot remote, crm_node returned 3"}));
    node().ClearLog();
    // Without the tool there is no exit status; the log then shows -1 and the result is the same 0
    // as for a tool that failed.
    node().Remove(kCrmNode);
    EXPECT_EQ(0, HAPoweroffRemote());
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha: Failed to poweroff remote, crm_node returned -1"}));
}

TEST_F(PowerTest, WithoutAValidPassiveNameNothingIsSentOrRun) {
    node().InstallFakeTool(kCrmNode);
    // No name is stored yet. This gives a log line of its own, without the "invalid name" that the
    // stored but unusable names give below.
    EXPECT_EQ(0, HARebootRemote());
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha: Failed to get remote hostname"}));
    // The first two names would reach crm_node as options. The others hold a blank, a semicolon or
    // a slash, or begin with a dot; "nas-b.example" above shows that hyphens and dots inside a
    // name are accepted.
    for (const char* name : {"-v", "--help", "nas b", "nas;reboot", ".hidden", "a/b"}) {
        SCOPED_TRACE(name);
        node().ClearLog();
        SetName(name);
        EXPECT_EQ(0, HAPoweroffRemote());
        EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha: Failed to get remote hostname: invalid name"}));
    }
    // After all seven attempts there is neither a call nor a message, so the name has to be
    // checked before the notification goes out and not just before the tool runs.
    EXPECT_TRUE(node().Calls().empty());
    EXPECT_TRUE(Messages().empty());
}

// ---- Waking the peer --------------------------------------------------------------------------

TEST_F(NodeRootTest, WakingThePeerRunsTheToolForEachValidStoredMac) {
    // The tool fails on each call, yet the function returns 1 and goes on to the next address: its
    // result does not follow the tool's exit status.
    node().InstallFakeTool(kQuelnet, "exit 1");
    ASSERT_EQ(0, QUELHASetConf(HA_CONF_REMOTE_MAC, 0, "00:11:32:aa:bb:01"));
    ASSERT_EQ(0, QUELHASetConf(HA_CONF_REMOTE_MAC, 3, "00:11:32:AA:BB:04"));
    // Two values that must not become arguments: one that reads as an option and an address with
    // only five pairs. Each is skipped with a warning that names its slot, and the slots after it
    // are still used.
    ASSERT_EQ(0, QUELHASetConf(HA_CONF_REMOTE_MAC, 5, "--help"));
    ASSERT_EQ(0, QUELHASetConf(HA_CONF_REMOTE_MAC, 7, "00:11:32:aa:bb"));
    ASSERT_EQ(0, QUELHASetConf(HA_CONF_REMOTE_MAC, 11, "00:11:32:aa:bb:0c"));
    EXPECT_EQ(1, QUELHAWakeRemote());
    // The slot number gives the interface: slot 3 wakes through eth3 and slot 11 through eth11.
    // The address is passed as it was stored, with upper case left alone.
    EXPECT_EQ(node().Calls(), (Calls{{kQuelnet, "--wake", "00:11:32:aa:bb:01", "eth0"},
                                     {kQuelnet, "--wake", "00:11:32:AA:BB:04", "eth3"},
                                     {kQuelnet, "--wake", "00:11:32:aa:bb:0c", "eth11"}}));
    EXPECT_TRUE(LogIs(node(), {"[HA-WARN] ha: Skip invalid MAC address of LAN 5",
                               "[HA-WARN] ha: Skip invalid MAC address of LAN 7"}));
}

TEST_F(NodeRootTest, WakingAPeerWithoutStoredMacsRunsNothing) {
    node().InstallFakeTool(kQuelnet);
    // Having nothing to wake is a success, not a failure.
    EXPECT_EQ(1, QUELHAWakeRemote());
    EXPECT_TRUE(node().Calls().empty());
}

// ---- The beeper -------------------------------------------------------------------------------

TEST_F(NodeRootTest, StopBeepHandsCommand11WithAZeroValueToTheDaemon) {
    EXPECT_EQ(1, QUELHAStopBeep());
    EXPECT_EQ(node().ReadFile("/.platform/kelmd.log"), "{\"command\":11,\"value\":\"00000000\"}\n");
    EXPECT_TRUE(LogIs(node(), {}));
}

TEST_F(NodeRootTest, StopBeepFailsWhenTheDaemonDoesNotRun) {
    // The daemon is marked as not running, so the command cannot be handed over.
    node().WriteFile("/.platform/kelmd.json", R"({"running": false})");
    EXPECT_EQ(0, QUELHAStopBeep());
    std::vector<std::string> lines = node().LogLines();
    ASSERT_EQ(lines.size(), 1u);
    // The line is compared in pieces because it goes on after "kelmd.cpp:" with text that this
    // test leaves open.
    EXPECT_NE(lines[0].find("[HA-ERROR] ha:"), std::string::npos);
    EXPECT_NE(lines[0].find("Fail to QUELKelmdConnectorClient()[0x0900 kelmd/kelmd.cpp:"),
              std::string::npos)
        << lines[0];
    // A failed command must not leave a record as if the daemon had received it.
    EXPECT_FALSE(node().Exists("/.platform/kelmd.log"));
}

// ---- Notifications ----------------------------------------------------------------------------

TEST_F(NodeRootTest, SendNotifyGivesTheResultOfTheNotificationSender) {
    // The sender needs a mail language and a section for the tag in that language's texts; both
    // are set up before the first call.
    quelha_test::SetMailLang(node(), "enu");
    node().WriteFile("/var/cache/texts/enu/mails", "[HA_SWITCHOVER]\n");
    EXPECT_EQ(0, HASendNotify(R"({"tag": "HA_SWITCHOVER", "block": 1, "param": {"a": "b"}})"));
    std::string sent = node().ReadFile("/.platform/notifications.log");
    EXPECT_NE(sent.find("HA_SWITCHOVER"), std::string::npos) << sent;
    EXPECT_EQ(-1, HASendNotify("not json"));
    // Valid JSON can be refused as well: this tag has no section in the texts written above, and
    // the block is left out.
    EXPECT_EQ(-1, HASendNotify(R"({"tag": "T", "param": {}})"));
}

// ---- Web API of the peer ----------------------------------------------------------------------

TEST_F(NodeRootTest, NodeInfoRecordIsFilledFieldByField) {
    HA_REQ_REMOTE_NODE_INFO record;
    memset(&record, 0x5a, sizeof(record));
    memset(&record, 0, sizeof(record));
    ASSERT_EQ(0, HAReqRemoteSetNodeInfo(5001, true, "admin", "123456", "10.0.0.2", "pw", &record));
    EXPECT_EQ(5001, record.port);
    // The protocol is derived from the flag alone: true gives "https", false gives "http". The
    // port plays no part, as 5001 and 80 are simply stored.
    EXPECT_STREQ("https", record.protocol);
    EXPECT_STREQ("admin", record.account);
    EXPECT_STREQ("123456", record.otp_code);
    EXPECT_STREQ("10.0.0.2", record.host);
    EXPECT_STREQ("pw", record.password);

    memset(&record, 0, sizeof(record));
    // The code and the password may be null and then become empty texts. A null account or address
    // is an error, as the next test shows.
    ASSERT_EQ(0, HAReqRemoteSetNodeInfo(80, false, "admin", nullptr, "10.0.0.2", nullptr, &record));
    EXPECT_STREQ("http", record.protocol);
    EXPECT_STREQ("", record.otp_code);
    EXPECT_STREQ("", record.password);
    EXPECT_TRUE(LogIs(node(), {}));
}

TEST_F(NodeRootTest, NodeInfoRecordRefusesMissingAndOversizedTexts) {
    // The lengths sit at the edge of the fields: an account of 63 characters and an address of 19
    // fit, one more of either does not, because the terminator needs the last byte. A code of 128
    // and a password of 768 are too long in the same way.
    const std::string account63(63, 'a');
    const std::string account64(64, 'a');
    const std::string host19(19, '1');
    const std::string host20(20, '1');
    const std::string otp128(128, '9');
    const std::string password768(768, 'p');
    struct Case {
        const char* name;
        const char* account;
        const char* otp;
        const char* address;
        const char* password;
        // False passes a null record in place of a real one. A null line below means that nothing
        // may be logged.
        bool record;
        int result;
        const char* line;
    };
    const std::vector<Case> cases = {
        {"fits", account63.c_str(), "", host19.c_str(), "p", true, 0, nullptr},
        {"null account", nullptr, "", "h", "p", true, -1, "[HA-ERROR] ha: Invalid argument"},
        {"null address", "a", "", nullptr, "p", true, -1, "[HA-ERROR] ha: Invalid argument"},
        {"null record", "a", "", "h", "p", false, -1, "[HA-ERROR] ha: Invalid argument"},
        {"long account", account64.c_str(), "", "h", "p", true, -1,
         "[HA-ERROR] ha: Failed to snprintf()"},
        {"long address", "a", "", host20.c_str(), "p", true, -1,
         "[HA-ERROR] ha: Failed to snprintf()"},
        {"long code", "a", otp128.c_str(), "h", "p", true, -1,
         "[HA-ERROR] ha: Failed to snprintf()"},
        {"long password", "a", "", "h", password768.c_str(), true, -1,
         "[HA-ERROR] ha: Failed to snprintf()"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        node().ClearLog();
        HA_REQ_REMOTE_NODE_INFO record;
        memset(&record, 0, sizeof(record));
        // A text that is too long must be refused as a whole: an account or address cut short
        // would name another user or host.
        EXPECT_EQ(c.result, HAReqRemoteSetNodeInfo(443, true, c.account, c.otp, c.address,
                                                   c.password, c.record ? &record : nullptr));
        if (c.line != nullptr) {
            EXPECT_TRUE(LogIs(node(), {c.line}));
        } else {
            EXPECT_TRUE(LogIs(node(), {}));
        }
    }
}

TEST_F(NodeRootTest, LoginRefusesMissingArguments) {
    Json::Value reply;
    // The host, the account and the password are left out in turn. The null at the end is not the
    // cause: the login that succeeds below passes it as well.
    EXPECT_EQ(-1, HALoginRemote(reply, nullptr, 5000, false, "admin", "secret", nullptr));
    EXPECT_EQ(-1, HALoginRemote(reply, "10.0.0.2", 5000, false, nullptr, "secret", nullptr));
    EXPECT_EQ(-1, HALoginRemote(reply, "10.0.0.2", 5000, false, "admin", nullptr, nullptr));
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha: Invalid argument", "[HA-ERROR] ha: Invalid argument",
                               "[HA-ERROR] ha: Invalid argument"}));
    node().ClearLog();
    const std::string longAddress(20, '1');
    // 20 characters are one too many for the host field of the request record. Two lines are
    // logged: one for the text that does not fit and one from the login that gives up because of
    // it.
    EXPECT_EQ(-1, HALoginRemote(reply, longAddress.c_str(), 5000, false, "admin", "s", nullptr));
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha: Failed to snprintf()",
                               "[HA-ERROR] ha: Failed to set request information"}));
}

TEST_F(NodeRootTest, LoginToThePeerStoresTheCredential) {
    AddPeer();
    quelha_test::SetUpWebPeer(node(), peer(), "10.9.0.2");
    node().InstallFakeTool("/sbin/ip",
                           "echo '10.9.0.2 dev eth1 src 10.9.0.1 uid 0'; echo ' cache'");
    node().WriteFile("/.platform/network.json",
                     R"({"interfaces": {"eth1": {"mtu": 1500, "mtu_config": 1500}}})");
    // The ping fails on purpose: the login has to succeed all the same.
    node().InstallFakeTool("/bin/ping", "exit 1");
    Json::Value reply;
    // The node's log is printed on a failure, since the result alone does not tell which step went
    // wrong.
    ASSERT_EQ(0, HALoginRemote(reply, "10.9.0.2", 5000, false, "admin", "secret", nullptr))
        << node().ReadFile("/.platform/ha.log");
    Json::Value store =
        quelha_test::ParseJson(node().ReadFile("/.platform/cred/store.json"), Json::Value());
    ASSERT_TRUE(store["credentials"].isArray());
    // Both assertions come before the entry is read, so that a missing or doubled credential ends
    // the test here.
    ASSERT_EQ(1u, store["credentials"].size());
    const Json::Value& entry = store["credentials"][0];
    EXPECT_EQ("10.9.0.2", entry["host"].asString());
    EXPECT_EQ(5000, entry["port"].asInt());
    EXPECT_EQ("http", entry["protocol"].asString());
    EXPECT_EQ("admin", entry["account"].asString());
    // The password must not be written to the log, even when the login succeeds.
    EXPECT_FALSE(node().LogContains("secret"));

    // A wrong password is the login's own failure.
    EXPECT_NE(0, HALoginRemote(reply, "10.9.0.2", 5000, false, "admin", "wrong", nullptr));
}

// ---- Facts of the peer ------------------------------------------------------------------------

TEST_F(NodeRootTest, TheSerialNumberComesFromThePeersNodeInfoSet) {
    char buffer[64];
    // No record of the peer has been received yet, which is a failure and not an empty serial
    // number.
    EXPECT_EQ(-1, QUELHAGetRemoteOriginalSN(buffer, sizeof(buffer)));
    node().WriteFile("/tmp/ha/info_node.remote",
                     R"({"NODE_SN": "Q17BA01234", "NODE_THERMAL": 40})");
    ASSERT_EQ(0, QUELHAGetRemoteOriginalSN(buffer, sizeof(buffer)));
    EXPECT_STREQ("Q17BA01234", buffer);
    // Five bytes take four characters and the terminator. The serial number is cut and the result
    // is still 0, so a caller cannot tell from it that the buffer was too small.
    char small[5];
    ASSERT_EQ(0, QUELHAGetRemoteOriginalSN(small, sizeof(small)));
    EXPECT_STREQ("Q17B", small);
    EXPECT_EQ(-1, QUELHAGetRemoteOriginalSN(nullptr, 4));
    // The member has to be a text and the record an object: a number as the serial number is
    // refused, and so is an array, even if it holds the member's name.
    node().WriteFile("/tmp/ha/info_node.remote", R"({"NODE_SN": 17})");
    EXPECT_EQ(-1, QUELHAGetRemoteOriginalSN(buffer, sizeof(buffer)));
    node().WriteFile("/tmp/ha/info_node.remote", R"(["NODE_SN"])");
    EXPECT_EQ(-1, QUELHAGetRemoteOriginalSN(buffer, sizeof(buffer)));
}

TEST_F(NodeRootTest, ConnectivityPingsUpToThreeTimes) {
    // The fake ping fails as many times as ".platform/ping-failures" says, then answers.
    node().InstallFakeTool("/bin/ping", R"(f="$QUELHA_ROOT/.platform/ping-failures"
n=$(cat "$f" 2>/dev/null || echo 0)
if [ "$n" -gt 0 ]; then echo $((n - 1)) > "$f"; exit 1; fi
exit 0)");
    // Each attempt sends one packet (-c 1) and waits at most two seconds for it (-W and -w), so
    // three attempts end after about six seconds at the latest.
    const std::vector<std::string> plain = {"/bin/ping", "-q", "-W", "2",       "-c",
                                            "1",         "-w", "2",  "10.0.0.9"};
    std::vector<std::string> withIf = plain;
    withIf.push_back("-I");
    withIf.push_back("eth1");
    struct Case {
        int failures;
        const char* ifname;
        int result;
        size_t calls;
    };
    // Two failures still give 1, because the third ping answers. Three give 0 after three calls,
    // and with five there is no fourth call either: the attempts stop at three.
    for (const Case& c : std::vector<Case>{{0, nullptr, 1, 1},
                                           {2, nullptr, 1, 3},
                                           {3, nullptr, 0, 3},
                                           {5, "eth1", 0, 3},
                                           {1, "eth1", 1, 2}}) {
        SCOPED_TRACE(c.failures);
        // Each case starts with an empty list of calls and its own number of failures, since a
        // case can leave some of its failures unused.
        node().Remove("/.platform/calls.log");
        node().WriteFile("/.platform/ping-failures", std::to_string(c.failures));
        EXPECT_EQ(c.result, HACheckConnectivity("10.0.0.9", c.ifname));
        // Builds the same argument vector as many times as the case expects calls, so the number
        // of attempts and their arguments are checked together.
        EXPECT_EQ(node().Calls(), Calls(c.calls, c.ifname != nullptr ? withIf : plain));
    }
    EXPECT_TRUE(LogIs(node(), {}));
}

TEST_F(NodeRootTest, ConnectivityRefusesValuesAToolCouldTakeForOptions) {
    node().InstallFakeTool("/bin/ping");
    struct Case {
        const char* address;
        const char* ifname;
    };
    // The first six cases have a bad address, the last four a good address with a bad interface.
    // Null is allowed only for the interface, where it means none, but an empty interface is
    // refused. The last name has 21 characters, more than the 15 that Linux allows.
    for (const Case& c : std::vector<Case>{{nullptr, nullptr},
                                           {"", nullptr},
                                           {"-f", nullptr},
                                           {"--help", nullptr},
                                           {"10.0.0.9 -f", nullptr},
                                           {"host-.example", nullptr},
                                           {"10.0.0.9", "-f"},
                                           {"10.0.0.9", ""},
                                           {"10.0.0.9", "eth0 eth1"},
                                           {"10.0.0.9", "averyveryverylongname"}}) {
        SCOPED_TRACE(c.address != nullptr ? c.address : "(null)");
        node().ClearLog();
        EXPECT_EQ(0, HACheckConnectivity(c.address, c.ifname));
        EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha: Invalid argument"}));
    }
    // The refusal has to come before the tool is started: ten refused cases leave no call.
    EXPECT_TRUE(node().Calls().empty());
    // The check must not turn away real addresses: colons, a hyphen inside a name and upper case
    // are all accepted.
    for (const char* address : {"fe80::1", "nas-b.example", "NAS2"}) {
        SCOPED_TRACE(address);
        EXPECT_EQ(1, HACheckConnectivity(address, nullptr));
    }
}

// ---- Safe mode --------------------------------------------------------------------------------

TEST_F(NodeRootTest, SafeModeQueryThatCannotBeSentIsEmptyAndRemovesStaleAnswers) {
    node().WriteFile(kInSafeMode, "");
    node().WriteFile(kNotInSafeMode, "");
    // An empty result means that the peer's state is not known. It must stay apart from false,
    // which means that the peer said it is not in safe mode.
    EXPECT_FALSE(HAChkRemoteInSafeMode().has_value());
    // The old answers are removed even though the query could not be sent; left in place, they
    // could be read as the answer to a later query.
    EXPECT_FALSE(node().Exists(kInSafeMode));
    EXPECT_FALSE(node().Exists(kNotInSafeMode));
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha: Failed to send ais msg"}));
}

TEST_F(PeerCmdTest, SafeModeQueryWithoutAnAnswerIsEmptyAfterTenPasses) {
    node().WriteFile(kInSafeMode, "");  // stale, from an earlier query
    // If the stale file were not removed before the wait, it would be found and the result would
    // be true and not empty.
    EXPECT_FALSE(HAChkRemoteInSafeMode().has_value());
    EXPECT_BYTES(SingleMessage(), FlagMessage("CHK_SAFE") + "\n");
    EXPECT_TRUE(LogIs(node(), {}));
}

// The answer arrives after the query: a child waits for the query in the peer's inbox and then
// writes the answer files it is given.
class SafeModeAnswerTest : public PeerCmdTest {
  protected:
    // Runs the query in this process while a forked child plays the peer. The answers cannot be
    // written beforehand, because the query first removes the answer files that it finds.
    boost::optional<bool> AskWithAnswer(const std::vector<std::string>& answers) {
        pid_t child = fork();
        if (child == 0) {
            // Waits for the query in steps of a millisecond, 20000 at most, so the child ends
            // after roughly 20 seconds even if no query comes.
            for (int i = 0; i < 20000 && peer().InboxMessages().empty(); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            for (const std::string& answer : answers) {
                node().WriteFile(answer, "");
            }
            // Leaves without the exit handlers and destructors of the test process, of which the
            // child is a copy; the fixture must be taken down only once, by the parent.
            _exit(0);
        }
        // Ten passes of one (scaled) second leave the child time to answer.
        setenv("QUELHA_TIME_SCALE", "0.5", 1);
        boost::optional<bool> answer = HAChkRemoteInSafeMode();
        int status = 0;
        // Collects the child before the test goes on, so that it cannot still write answer files
        // while the fixture is being taken down.
        waitpid(child, &status, 0);
        return answer;
    }
};

TEST_F(SafeModeAnswerTest, InSafeMode) {
    boost::optional<bool> answer = AskWithAnswer({kInSafeMode});
    // Ends the test when no answer came, since an empty optional must not be dereferenced.
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(*answer);
}

TEST_F(SafeModeAnswerTest, NotInSafeMode) {
    boost::optional<bool> answer = AskWithAnswer({kNotInSafeMode});
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(*answer);
}

TEST_F(SafeModeAnswerTest, BothAnswersCountAsInSafeMode) {
    // The child writes the files in this order. A pass that falls between the two writes sees only
    // the first file and gives true as well, so the result does not depend on the timing.
    boost::optional<bool> answer = AskWithAnswer({kInSafeMode, kNotInSafeMode});
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(*answer);
}

}  // namespace
