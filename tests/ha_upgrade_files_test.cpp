// The upgrade messages and check records byte for byte, the check's reply file cases, the three
// send attempts, the state files read and written, and the package space check on packages built
// with the real tar.
#include <dirent.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include <quelha/ha_upgrade.h>
#include <quelplatform/hacore.h>
#include <quelplatform/quelenv.h>

#include "message_support.h"
#include "node_root.h"
#include "read_only_support.h"

namespace {

using quelha_test::Blanks;
using quelha_test::Put;
using quelha_test::Terminated;
using quelha_test::Zeros;

using Calls = std::vector<std::vector<std::string>>;

// SHA-256 of the three bytes "abc" with no line end. The tests store exactly that text in their
// packages and patches, so the digest a check must carry is known in advance. A file written with
// other content no longer matches it.
const char* const kDigestOfAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Right-aligned and padded with blanks to the eight columns the record keeps for the id: 4242
// becomes four blanks and "4242".
std::string Pid8(pid_t pid) {
    char text[16];
    snprintf(text, sizeof(text), "%8d", static_cast<int>(pid));
    return text;
}

// The check record from its layout: blanks, the tag, "%8d" pid, the path with its terminator at
// 16, the digest and a zero byte in the last 65 bytes.
std::string ExpectedRecord(const std::string& tag, pid_t pid, const std::string& path,
                           const std::string& digest) {
    // 528 bytes is 463 plus the 65 of the digest and its zero byte. The path therefore owns bytes
    // 16 to 462, which is 447 bytes, or 446 characters and a terminator. The record is put
    // together here without the production builder, so an error in that builder's layout shows up
    // as a difference.
    std::string record = Blanks(528);
    Put(record, 0, tag);
    Put(record, 8, Pid8(pid));
    Put(record, 16, Terminated(path));
    Put(record, 463, Terminated(digest));
    return record;
}

// The check requests among the messages in the inbox folder (mapped path).
size_t CheckRequests(const std::string& inbox) {
    // A folder that cannot be opened counts as no requests, so the responder can poll it at any
    // time.
    size_t n = 0;
    DIR* dir = opendir(inbox.c_str());
    if (dir == nullptr) {
        return 0;
    }
    while (struct dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // Names containing ".meta" are passed over, so that a message is counted by its own file
        // only.
        if (name.compare(0, 4, "msg-") != 0 || name.find(".meta") != std::string::npos) {
            continue;
        }
        // The tag alone decides. A file shorter than eight bytes yields a shorter text that equals
        // neither tag, and other messages, such as the API_REQ sent ahead of a patch, do not use
        // up one of the responder's replies.
        char tag[8] = {0};
        FILE* file = fopen((inbox + "/" + name).c_str(), "rb");
        if (file == nullptr) {
            continue;
        }
        const size_t got = fread(tag, 1, sizeof(tag), file);
        fclose(file);
        const std::string text(tag, got);
        if (text == "PKG_CHKQ" || text == "P_CHKREQ") {
            ++n;
        }
    }
    closedir(dir);
    return n;
}

class HaUpgradeFilesTest : public quelha_test::PeerSendTest {
  protected:
    void SetUp() override {
        PeerSendTest::SetUp();
        logUnit = "ha_upgrade";
    }

    // A forked child that answers each check request arriving in the peer's inbox by writing the
    // reply into this node's reply file, the n-th request with replies[n] (the last one repeated).
    // The parent waits for it with StopResponder.
    pid_t StartResponder(const std::string& replyPath, const std::vector<std::string>& replies) {
        // Both paths are mapped before the fork, and the caller has already put its own process id
        // into replyPath. Calling getpid() in the child would name a reply file nobody waits for.
        const std::string inbox = peer().Path("/.platform/inbox");
        const std::string reply = node().Path(replyPath);
        // Requests already in the inbox are counted before the fork, so only later ones get an
        // answer. This lets a test run several checks in a row against the same inbox, each with a
        // responder of its own.
        const size_t earlier = CheckRequests(inbox);
        const pid_t child = fork();
        if (child == 0) {
            size_t answered = earlier;
            // Gives up after about 20 s; a test that gets there fails on its own results.
            for (int round = 0; round < 20000; ++round) {
                // One request is answered per round. With earlier at 2 and replies {"4", "4",
                // "0"}, the third message in the inbox makes the count 3, n is 0 and the first "4"
                // is written; the fifth message gets the "0".
                if (CheckRequests(inbox) > answered) {
                    const size_t n = answered - earlier;
                    // Past the end of the list the last reply is used again, so replies must hold
                    // at least one entry.
                    const std::string& text = replies[n < replies.size() ? n : replies.size() - 1];
                    // The text goes to a temporary name in the same folder and is then renamed
                    // over the reply file. The waiting check sees either no reply or the complete
                    // one, never an empty or half-written file that it would take for a different
                    // verdict.
                    FILE* file = fopen((reply + ".tmp").c_str(), "w");
                    if (file != nullptr) {
                        fputs(text.c_str(), file);
                        fclose(file);
                        rename((reply + ".tmp").c_str(), reply.c_str());
                    }
                    ++answered;
                }
                usleep(1000);
            }
            // _exit leaves without running the test framework's teardown or exit handlers, which
            // belong to the parent process.
            _exit(0);
        }
        return child;
    }
    void StopResponder(pid_t child) {
        // The child loops for many seconds after its last reply, so it is killed rather than
        // awaited. Once waitpid returns it can no longer write, which the later assertions that
        // the reply file is gone depend on.
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
    }
    // The reply name ends in the id of the checking process, which here is the test itself since
    // it calls the check directly.
    std::string PkgReply() {
        return std::string(HA_UPG_PKG_CHECK_REPLY) + std::to_string(getpid());
    }
    std::string PatchReply() {
        return std::string(HA_UPG_PATCH_CHECK_REPLY) + std::to_string(getpid());
    }
    // A slower clock for the checks that wait for a responder: the 600 s wait is then 12 s.
    void SlowClock() { setenv("QUELHA_TIME_SCALE", "0.02", 1); }
    // The address reappears in the error text for a refused copy. ASSERT_EQ inside a helper ends
    // only the helper, so the test goes on after a failed setting, with that failure recorded.
    void SetPeerAddress() { ASSERT_EQ(0, QUELHASetConf(HA_CONF_REMOTE_DRBD_IP, 0, "169.254.1.2")); }
};

// ---- Upgrade messages ------------------------------------------------------------------------

struct MessageCase {
    const char* type;
    const char* code;
};

TEST_F(HaUpgradeFilesTest, SendsTypeAndCodeZeroFilledInSixteenBytes) {
    AddPeer();
    // The first rows fill both eight-byte fields exactly. The last two show the padding: "SHORT"
    // leaves bytes 5 to 7 zero, "ABC" leaves 11 to 15 zero, and an empty code leaves the whole
    // second half zero.
    const MessageCase cases[] = {
        {"UPGRADE ", "PRESTART"}, {"UPGRADE ", "START   "}, {"UPGRADE ", "STARTPKG"},
        {"UPGRADE ", "STARTCU "}, {"UPGRADE ", "DONE_PAS"}, {"UPGRADE ", "FAIL_PAS"},
        {"UPGRADE ", "FAIL_UPG"}, {"UPGRADE ", "FAIL_ACT"}, {"UB_REMOT", ""},
        {"SHORT", "ABC"},
    };
    std::vector<std::string> expected;
    for (const MessageCase& c : cases) {
        EXPECT_TRUE(HAUpgSendAisMsg(c.type, c.code)) << c.type << c.code;
        std::string message = Zeros(16);
        Put(message, 0, c.type);
        Put(message, 8, c.code);
        // SentMessages returns each message with a line end after its 16 bytes, so the expected
        // text carries one too.
        expected.push_back(message + "\n");
    }
    const std::vector<std::string> sent = SentMessages();
    // The sizes must agree before the loop, which indexes both lists with the same counter.
    ASSERT_EQ(expected.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_BYTES(sent[i], expected[i]);
    }
}

TEST_F(HaUpgradeFilesTest, MessageWithNullArgumentOrFailedSendIsNotSent) {
    EXPECT_FALSE(HAUpgSendAisMsg(nullptr, "DONE_PAS"));
    EXPECT_FALSE(HAUpgSendAisMsg("UPGRADE ", nullptr));
    // One line for each null argument. The log is read before the third call, so whatever that
    // refused send logs does not disturb this comparison.
    EXPECT_EQ((std::vector<std::string>{"Invalid argument", "Invalid argument"}),
              Logged("ERROR", logUnit));
    // No peer: the platform refuses the message.
    EXPECT_FALSE(HAUpgSendAisMsg("UPGRADE ", "DONE_PAS"));
}

// ---- Check records ---------------------------------------------------------------------------

TEST_F(HaUpgradeFilesTest, DigestIsTheFilesSha256InLowerCaseHex) {
    node().WriteFile("/var/lib/ha/Pairvault.spk", "abc");
    // A missing file and a null path both give the empty string, which can never be mistaken for a
    // digest of 64 digits.
    EXPECT_EQ(kDigestOfAbc, HAUpgFileDigest("/var/lib/ha/Pairvault.spk"));
    EXPECT_EQ("", HAUpgFileDigest("/var/lib/ha/missing"));
    EXPECT_EQ("", HAUpgFileDigest(nullptr));
}

TEST_F(HaUpgradeFilesTest, CheckRecordsFollowTheirLayout) {
    struct Case {
        bool isPackage;
        const char* tag;
        std::string path;
    };
    // The last path is the longest that fits: a slash and 445 characters make 446, and the
    // terminator lands on byte 462, directly before the digest at 463.
    const Case cases[] = {
        {true, "PKG_CHKQ", "/var/lib/ha/Pairvault.spk"},
        {false, "P_CHKREQ", "/user@example.com"},
        {false, "P_CHKREQ", "/" + quelha_test::LongText(445)},
    };
    for (const Case& c : cases) {
        WebapiRelayRecord record;
        ASSERT_TRUE(HAUpgBuildCheckRecord(c.path.c_str(), c.isPackage, 4242, kDigestOfAbc, record));
        EXPECT_BYTES(record.bytes(), ExpectedRecord(c.tag, 4242, c.path, kDigestOfAbc));

        // The same record is read back, so builder and parser are held to one layout. The parser
        // has to recover the kind of file from the tag, since no other field tells it.
        HAUpgCheckRequest request;
        ASSERT_TRUE(HAUpgParseCheckRecord(record.data(), record.kSize, request));
        EXPECT_EQ(c.isPackage, request.isPackage);
        EXPECT_EQ(4242, request.pid);
        EXPECT_EQ(c.path, request.path);
        EXPECT_EQ(kDigestOfAbc, request.digest);
    }
}

TEST_F(HaUpgradeFilesTest, CheckRecordRefusesALongPathOrABadDigest) {
    WebapiRelayRecord record;
    // One character more than the longest path that fits: 447 characters from byte 16 would put
    // the terminator on byte 463, where the digest begins.
    const std::string tooLong = "/" + quelha_test::LongText(446);
    EXPECT_FALSE(HAUpgBuildCheckRecord(tooLong.c_str(), true, 1, kDigestOfAbc, record));
    EXPECT_FALSE(HAUpgBuildCheckRecord(nullptr, true, 1, kDigestOfAbc, record));
    // Three ways a digest fails: one upper-case digit, 63 digits instead of 64, and none at all.
    // The builder takes only the exact form that HAUpgFileDigest produces.
    std::string upper = kDigestOfAbc;
    upper[0] = 'B';
    for (const std::string& digest : {upper, std::string(kDigestOfAbc).substr(1), std::string()}) {
        EXPECT_FALSE(HAUpgBuildCheckRecord("/var/lib/ha/Pairvault.spk", true, 1, digest, record))
            << digest;
    }
}

TEST_F(HaUpgradeFilesTest, ParsedRecordWithoutDigestOrWithBadFieldsIsTold) {
    HAUpgCheckRequest request;
    // A record of the older layout: blanks after the path, no digest.
    std::string old = Blanks(528);
    Put(old, 0, "PKG_CHKQ");
    Put(old, 8, Pid8(77));
    Put(old, 16, Terminated("/var/lib/ha/Pairvault.spk"));
    // A record without a digest still parses, and the missing digest is reported as an empty
    // string. A caller has to look at that field and not only at the return value.
    ASSERT_TRUE(HAUpgParseCheckRecord(old.data(), old.size(), request));
    EXPECT_EQ("/var/lib/ha/Pairvault.spk", request.path);
    EXPECT_EQ("", request.digest);

    const std::string good = ExpectedRecord("P_CHKREQ", 77, "/user@example.com", kDigestOfAbc);
    std::vector<std::string> bad;
    // From here each entry spoils one thing in a valid record: a byte missing from the length, an
    // unknown tag, a blank process id, an id with a letter in it, and a path with no end.
    bad.push_back(good.substr(0, 527));
    std::string tag = good;
    Put(tag, 0, "API_REQ ");
    bad.push_back(tag);
    std::string pid = good;
    Put(pid, 8, Blanks(8));
    bad.push_back(pid);
    std::string pidText = good;
    Put(pidText, 8, "   12x45");
    bad.push_back(pidText);
    std::string unterminated = good;
    // 447 characters fill bytes 16 to 462 completely, so no terminator remains within the path's
    // own field. Reading on into the digest would yield a path the sender never wrote.
    Put(unterminated, 16, std::string(447, 'p'));
    bad.push_back(unterminated);
    for (const std::string& record : bad) {
        EXPECT_FALSE(HAUpgParseCheckRecord(record.data(), record.size(), request));
    }
    // A malformed digest is treated differently from the other fields: the record is accepted and
    // the digest comes back empty, just as for a record that never had one.
    std::string badDigest = good;
    Put(badDigest, 463, std::string(64, 'G'));
    ASSERT_TRUE(HAUpgParseCheckRecord(badDigest.data(), badDigest.size(), request));
    EXPECT_EQ("", request.digest);
}

// ---- The remote check ------------------------------------------------------------------------

TEST_F(HaUpgradeFilesTest, CheckSendsTheRecordWithTheLocalFilesDigest) {
    AddPeer();
    SlowClock();
    node().WriteFile("/local.pat", "abc");
    // The responder has to run before the check is called, because the check blocks this process
    // until a reply appears or its time is up.
    const pid_t responder = StartResponder(PatchReply(), {"0"});
    EXPECT_EQ(0, HAUpgCheckRemoteFile("/user@example.com", false, "/local.pat"));
    StopResponder(responder);
    // The record names the path given for the peer, while the digest is taken from the local file
    // given as third argument. The two paths may differ.
    EXPECT_BYTES(SingleMessage(),
                 ExpectedRecord("P_CHKREQ", getpid(), "/user@example.com", kDigestOfAbc) + "\n");
    // The check removes the reply once it has read it, so a later check from the same process
    // cannot pick it up.
    EXPECT_FALSE(node().Exists(PatchReply()));
}

TEST_F(HaUpgradeFilesTest, CheckReplyCases) {
    struct Case {
        std::string reply;
        int result;
        std::vector<std::string> errors;
    };
    // A reply that is a whole number, with or without a line end, becomes the result; other text
    // and an empty file give 1. Only the exact text "0" passes silently: "0" with a line end also
    // returns 0 but still logs an error. In the log the line end is shown as \x0a.
    const std::vector<Case> cases = {
        {"0", 0, {}},
        {"0\n", 0, {"Remote patch corrupted (0\\x0a)"}},
        {"3", 3, {"Remote patch corrupted (3)"}},
        {"255", 255, {"Remote patch corrupted (255)"}},
        {"-1", -1, {"Remote patch corrupted (-1)"}},
        {"12x", 1, {"Remote patch corrupted (12x)"}},
        {"ok", 1, {"Remote patch corrupted (ok)"}},
        {"0 \n", 1, {"Remote patch corrupted (0 \\x0a)"}},
        {"", 1, {"Failed to get patch checking return code"}},
    };
    node().WriteFile("/var/lib/ha/Pairvault.spk", "abc");
    AddPeer();
    for (const Case& c : cases) {
        // Log and responder are renewed for every case, since the expected errors are compared as
        // a complete list.
        node().ClearLog();
        SlowClock();
        const pid_t responder = StartResponder(PkgReply(), {c.reply});
        EXPECT_EQ(c.result, HAUpgCheckRemoteFile("/var/lib/ha/Pairvault.spk", true)) << c.reply;
        StopResponder(responder);
        EXPECT_EQ(c.errors, Logged("ERROR", logUnit)) << c.reply;
        EXPECT_FALSE(node().Exists(PkgReply())) << c.reply;
    }
}

TEST_F(HaUpgradeFilesTest, CheckWithoutReplyWaitsItsBudgetAndRemovesAnEarlierReply) {
    AddPeer();
    node().WriteFile("/var/lib/ha/Pairvault.spk", "abc");
    // Left by an earlier check of a process with this id: it is not this check's verdict.
    node().WriteFile(PkgReply(), "0");
    // The wait is measured on the clock of quelenv, which QUELHA_TIME_SCALE speeds up, so the
    // 599.75 s expected below are not spent in real time. SlowClock is not needed here because no
    // responder has to keep pace.
    const double start = quelenv::MonotonicNow();
    EXPECT_EQ(1, HAUpgCheckRemoteFile("/var/lib/ha/Pairvault.spk", true));
    // 2399 pauses of 250 ms.
    EXPECT_GE(quelenv::MonotonicNow() - start, 2399 * 0.25);
    EXPECT_EQ((std::vector<std::string>{"Failed to check remote patch"}), Logged("ERROR", logUnit));
    EXPECT_FALSE(node().Exists(PkgReply()));
    // The request did go out, so the result of 1 comes from the missing answer and not from a
    // failed send. Had the old "0" been read, the result would have been 0.
    EXPECT_EQ(1u, Messages().size());
}

TEST_F(HaUpgradeFilesTest, CheckThatCannotBeSentReturnsOneWithoutWaiting) {
    node().WriteFile("/var/lib/ha/Pairvault.spk", "abc");
    // Without a peer the send itself fails, and the log shows that error alone, without the one
    // for a reply that never came.
    EXPECT_EQ(1, HAUpgCheckRemoteFile("/var/lib/ha/Pairvault.spk", true));
    EXPECT_EQ((std::vector<std::string>{"Failed to send ais"}), Logged("ERROR", logUnit));
    // A file that cannot be read has no digest: nothing is sent.
    AddPeer();
    node().ClearLog();
    EXPECT_EQ(1, HAUpgCheckRemoteFile("/var/lib/ha/none.spk", true));
    EXPECT_EQ((std::vector<std::string>{"Failed to get digest of /var/lib/ha/none.spk",
                                        "Failed to send ais"}),
              Logged("ERROR", logUnit));
    EXPECT_TRUE(Messages().empty());
}

// ---- Sending the update file ------------------------------------------------------------------

TEST_F(HaUpgradeFilesTest, RefusedRsyncThreeTimesEndsWithoutACheck) {
    AddPeer();
    SetPeerAddress();
    node().WriteFile("/var/lib/ha/Pairvault.spk", "abc");
    node().InstallFakeTool("/usr/bin/rsync", "exit 12");
    const double start = quelenv::MonotonicNow();
    EXPECT_EQ(1, HAUpgPrepareRemoteUpdateFile(true));
    // At least 6 s on the scaled clock over three attempts shows that they are spaced out and not
    // fired one after another.
    EXPECT_GE(quelenv::MonotonicNow() - start, 6.0);
    EXPECT_EQ(3u, node().Calls().size());
    EXPECT_TRUE(Messages().empty());
    const std::vector<std::string> errors = Logged("ERROR", logUnit);
    // Two lines for each of the three attempts at indexes 0 to 5, then the closing line at index
    // 6.
    ASSERT_EQ(7u, errors.size());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ("Failed to send file to remote: /var/lib/ha/Pairvault.spk, ip: 169.254.1.2",
                  errors[2 * i]);
        EXPECT_EQ("Passive update failed(passive run out of space)", errors[2 * i + 1]);
    }
    EXPECT_EQ("Failed to send upgrade file to remote", errors[6]);
}

TEST_F(HaUpgradeFilesTest, PackageIsSentAndCheckedUpToThreeTimes) {
    AddPeer();
    SetPeerAddress();
    SlowClock();
    node().WriteFile("/var/lib/ha/Pairvault.spk", "abc");
    node().InstallFakeTool("/usr/bin/rsync", "exit 0");
    // Two bad verdicts and then a good one. The file is copied again before each check, which is
    // why three rsync calls and three messages are expected below.
    const pid_t responder = StartResponder(PkgReply(), {"4", "4", "0"});
    EXPECT_EQ(0, HAUpgPrepareRemoteUpdateFile(true));
    StopResponder(responder);
    const Calls calls = node().Calls();
    ASSERT_EQ(3u, calls.size());
    // The source is the last argument but one and the destination is the last. The source is
    // compared as a mapped path because the tool runs outside the node's own view of its root.
    EXPECT_EQ(node().Path("/var/lib/ha/Pairvault.spk"), calls[0][calls[0].size() - 2]);
    EXPECT_EQ(3u, Messages().size());
    // The list is complete: after the third attempt succeeds, the closing line about failing to
    // send the upgrade file must not appear.
    EXPECT_EQ(
        (std::vector<std::string>{
            "Remote patch corrupted (4)", "Failed to check remote upgrade patch good, ret=4",
            "Remote patch corrupted (4)", "Failed to check remote upgrade patch good, ret=4"}),
        Logged("ERROR", logUnit));
}

TEST_F(HaUpgradeFilesTest, ThreeFailedChecksGiveTheLastCode) {
    AddPeer();
    SetPeerAddress();
    SlowClock();
    node().WriteFile("/var/lib/ha/Pairvault.spk", "abc");
    node().InstallFakeTool("/usr/bin/rsync", "exit 0");
    // The last code differs from the first two, so a result of 7 can only come from the final
    // attempt.
    const pid_t responder = StartResponder(PkgReply(), {"2", "2", "7"});
    EXPECT_EQ(7, HAUpgPrepareRemoteUpdateFile(true));
    StopResponder(responder);
    EXPECT_EQ(3u, Messages().size());
    const std::vector<std::string> errors = Logged("ERROR", logUnit);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ("Failed to send upgrade file to remote", errors.back());
}

TEST_F(HaUpgradeFilesTest, PatchWithoutItsPathFileIsNotSent) {
    AddPeer();
    EXPECT_EQ(1, HAUpgPrepareRemoteUpdateFile(false));
    EXPECT_EQ((std::vector<std::string>{"[/var/run/upgrade_patch_path_for_ha] is not exist"}),
              Logged("ERROR", logUnit));
    EXPECT_TRUE(Messages().empty());
}

TEST_F(HaUpgradeFilesTest, PatchWakesThePeersUpgradeServiceThenGoesUnderItsName) {
    AddPeer();
    SetPeerAddress();
    SlowClock();
    // Only the "active" key is present, so the test also shows which key this node reads when it
    // sends its patch.
    node().WriteFile("/var/run/upgrade_patch_path_for_ha", "active=/upd/a.pat\n");
    node().WriteFile("/upd/a.pat", "abc");
    node().InstallFakeTool("/usr/bin/rsync", "exit 0");
    const pid_t responder = StartResponder(PatchReply(), {"0"});
    EXPECT_EQ(0, HAUpgPrepareRemoteUpdateFile(false));
    StopResponder(responder);
    const std::vector<std::string> sent = SentMessages();
    // The order matters: the request to the peer's upgrade service goes first and the check record
    // second. The responder counts only the second, so its single reply answers the check.
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ("API_REQ ", sent[0].substr(0, 8));
    EXPECT_NE(std::string::npos, sent[0].find("QUEL.Core.Upgrade"));
    EXPECT_NE(std::string::npos, sent[0].find("status"));
    EXPECT_BYTES(sent[1],
                 ExpectedRecord("P_CHKREQ", getpid(), "/user@example.com", kDigestOfAbc) + "\n");
    const Calls calls = node().Calls();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(node().Path("/upd/a.pat"), calls[0][calls[0].size() - 2]);
    EXPECT_NE(std::string::npos, calls[0].back().find("/user@example.com")) << calls[0].back();
}

TEST_F(HaUpgradeFilesTest, VersionsAreConsistentOnlyWhenBothAreKnownAndEqual) {
    struct Case {
        const char* local;
        const char* remote;
        bool consistent;
    };
    const Case cases[] = {
        {R"({"NODE_XQM_VER": "5.1.0", "NODE_PKG_VER": "2.0.1"})",
         R"({"NODE_XQM_VER": "5.1.0", "NODE_PKG_VER": "2.0.1"})", true},
        {R"({"NODE_XQM_VER": "5.1.0", "NODE_PKG_VER": "2.0.1"})",
         R"({"NODE_XQM_VER": "5.1.0", "NODE_PKG_VER": "2.0.2"})", false},
        // Equal systems, packages that cannot be compared.
        {R"({"NODE_XQM_VER": "5.1.0", "NODE_PKG_VER": "2.0.1"})", R"({"NODE_XQM_VER": "5.1.0"})",
         false},
        {R"({"NODE_XQM_VER": "5.1.0", "NODE_PKG_VER": "2.0.1"})",
         R"({"NODE_XQM_VER": "5.2.0", "NODE_PKG_VER": "2.0.1"})", false},
        {nullptr, R"({"NODE_XQM_VER": "5.1.0", "NODE_PKG_VER": "2.0.1"})", false},
    };
    for (const Case& c : cases) {
        node().ClearLog();
        // Files from the case before would otherwise remain, and the row with a null local version
        // would be compared with an old one.
        node().Remove("/tmp/ha/info_node.local");
        if (c.local != nullptr) {
            node().WriteFile("/tmp/ha/info_node.local", c.local);
        }
        node().WriteFile("/tmp/ha/info_node.remote", c.remote);
        const double start = quelenv::MonotonicNow();
        EXPECT_EQ(c.consistent, HAUpgWaitVersionConsistent()) << c.remote;
        const double waited = quelenv::MonotonicNow() - start;
        if (c.consistent) {
            // Equal versions are seen at the first test, before the first 5 s pause has passed.
            EXPECT_LT(waited, 5.0);
            EXPECT_TRUE(LoggedText("NOTICE", "Success to upgrade, and check version consistent"));
        } else {
            // Tests every 5 s up to 120 s.
            EXPECT_GE(waited, 115.0) << c.remote;
            EXPECT_LE(waited, 125.0) << c.remote;
            EXPECT_TRUE(Logged("NOTICE", logUnit).empty());
        }
    }
}

TEST_F(HaUpgradeFilesTest, BothServersAreUpgradedWhenThePairHasAPassive) {
    // The configured name of the remote server decides. An empty name counts the same as one never
    // set.
    EXPECT_FALSE(HAIsUpgradeBothServer());
    ASSERT_EQ(0, QUELHASetConf(HA_CONF_REMOTE_SERVER_NAME, 0, "beta"));
    EXPECT_TRUE(HAIsUpgradeBothServer());
    ASSERT_EQ(0, QUELHASetConf(HA_CONF_REMOTE_SERVER_NAME, 0, ""));
    EXPECT_FALSE(HAIsUpgradeBothServer());
}

TEST_F(HaUpgradeFilesTest, NoSpacesAreAllConnectedSpacesThatCannotBeListedAreNot) {
    // The fresh node root has no storage spaces, and with nothing left to wait for the wait
    // succeeds at once.
    HAUpgWaitSpaceConnect();
    EXPECT_TRUE(LoggedText("NOTICE", "Success to wait all drbd connect"));
    EXPECT_TRUE(Logged("ERROR", "space").empty());

    // Spaces that cannot be listed are not all connected.
    node().ClearLog();
    node().WriteFile("/.platform/storage.json", "not a storage state");
    HAUpgWaitSpaceConnect();
    EXPECT_TRUE(Logged("NOTICE", logUnit).empty());
    EXPECT_EQ(std::vector<std::string>{"Failed to enumerate storage pools"},
              Logged("ERROR", "space"));
}

// ---- State files -----------------------------------------------------------------------------

TEST_F(HaUpgradeFilesTest, PatchPathIsTheKeyOfTheNodesModel) {
    node().WriteFile("/var/run/upgrade_patch_path_for_ha",
                     "active=/upd/a.pat\npassive=/upd/p.pat\n");
    // The argument selects the key: false reads "active" and true reads "passive". If the key is
    // absent the result is empty and an error is logged, even when the other key is there.
    EXPECT_EQ("/upd/a.pat", HAUpgGetPatchPath(false));
    EXPECT_EQ("/upd/p.pat", HAUpgGetPatchPath(true));
    node().WriteFile("/var/run/upgrade_patch_path_for_ha", "active=/upd/a.pat\n");
    EXPECT_EQ("", HAUpgGetPatchPath(true));
    EXPECT_EQ((std::vector<std::string>{"Failed to get patch path"}), Logged("ERROR", logUnit));
}

TEST_F(HaUpgradeFilesTest, LocalPackageVersionComesFromItsInfo) {
    // This first call, made without an INFO file, causes the only error expected at the end; the
    // successful call after it adds none.
    EXPECT_EQ("", HAUpgGetLocalPkgVersion());
    node().WriteFile("/var/packages/Pairvault/INFO", "package=Pairvault\nversion=2.1.0-0421\n");
    EXPECT_EQ("2.1.0-0421", HAUpgGetLocalPkgVersion());
    EXPECT_EQ((std::vector<std::string>{"Failed to get local pkg version"}),
              Logged("ERROR", logUnit));
}

TEST_F(HaUpgradeFilesTest, RoleOfTheUpgradeFile) {
    const std::pair<const char*, int> cases[] = {
        {"role=active\nis_upgrade_pkg=yes\n", 1},
        {"role=passive\n", 2},
        {"role=standby\n", -1},
        {"is_upgrade_pkg=no\n", -1},
    };
    // 1 stands for active, 2 for passive, and -1 for an unknown role, a missing key or a missing
    // file.
    for (const auto& c : cases) {
        node().WriteFile("/var/lib/ha/ha.upg", c.first);
        EXPECT_EQ(c.second, QUELHAUpgRoleGet()) << c.first;
    }
    node().Remove("/var/lib/ha/ha.upg");
    EXPECT_EQ(-1, QUELHAUpgRoleGet());
    // The log is not cleared between cases, so the three lines are the two bad contents and the
    // removed file.
    EXPECT_EQ(std::vector<std::string>(3, "Failed to get role from /var/lib/ha/ha.upg"),
              Logged("ERROR", logUnit));
}

TEST_F(HaUpgradeFilesTest, PassiveDoneReportsAndRemovesItsUpgradeFiles) {
    AddPeer();
    const std::vector<std::string> files = {"/var/lib/ha/ha.upg", "/var/lib/ha/ha.upg.after.boot",
                                            "/var/lib/ha/Pairvault.spk",
                                            "/var/lib/ha/ha_upgrade_digest"};
    for (const std::string& file : files) {
        node().WriteFile(file, "x");
    }
    // 1 means success here, in contrast to the checks above, where 0 does.
    EXPECT_EQ(1, HAUpgPassiveDone());
    std::string expected = Zeros(16);
    // The eight-byte type and the eight-byte code written as one text, which fills the message
    // without any zero bytes.
    Put(expected, 0, "UPGRADE DONE_PAS");
    EXPECT_BYTES(SingleMessage(), expected + "\n");
    for (const std::string& file : files) {
        EXPECT_FALSE(node().Exists(file)) << file;
    }
    EXPECT_TRUE(LoggedText("NOTICE", "Success to upgrade on passive"));
}

TEST_F(HaUpgradeFilesTest, AfterASmallUpdateThePassivePublishesItsInfoSetThenReports) {
    AddPeer();
    node().WriteFile("/var/lib/ha/ha.upg", "role=passive\n");
    node().WriteFile("/.platform/system.json",
                     R"({"serial": "2040ABC777", "version": "5.1.2", "mem_size_kb": 8388608,)"
                     R"( "temperature": 41, "redundant_power": false})");
    node().WriteFile("/var/packages/Pairvault/INFO", "package=\"Pairvault\"\nversion=2.0.3-0142\n");
    EXPECT_EQ("5.1.2", HAUpgGetOSVersion());
    HAUpgActiveUpdatePassiveAfterCu();
    const std::vector<std::string> sent = SentMessages();
    // Publishing the info set may send messages of its own, so only the last one is compared: the
    // report of being done must come after everything else.
    ASSERT_FALSE(sent.empty());
    std::string done = Zeros(16);
    Put(done, 0, "UPGRADE DONE_PAS");
    EXPECT_BYTES(sent.back(), done + "\n");
    EXPECT_FALSE(node().Exists("/var/lib/ha/ha.upg"));
    // This node's info set, published with the new system version.
    EXPECT_NE(std::string::npos,
              node().ReadFile("/tmp/ha/info_node.local").find("\"NODE_XQM_VER\":\"5.1.2\""))
        << node().ReadFile("/tmp/ha/info_node.local");
}

TEST_F(HaUpgradeFilesTest, PassiveDoneWithoutPeerStillCleansUp) {
    node().WriteFile("/var/lib/ha/ha.upg", "role=passive\n");
    // The report cannot be sent, yet the result stays 1 and the files are still removed. A lost
    // message must not leave the passive with upgrade state that looks unfinished.
    EXPECT_EQ(1, HAUpgPassiveDone());
    EXPECT_TRUE(LoggedText("ERROR", "Failed to send ais msg"));
    EXPECT_FALSE(node().Exists("/var/lib/ha/ha.upg"));
}

// The flag's folder read-only: the job starts, the flag cannot be set, and the start fails.
TEST_F(HaUpgradeFilesTest, PassivePreStartWithoutItsFlagFails) {
    std::string why;
    if (!quelha_test::ReadOnlySupported(node(), &why)) {
        GTEST_SKIP() << why;
    }
    node().InstallFakeTool("/sbin/initctl", "exit 0");
    node().ClearLog();
    // The lambda turns the result into a number, so 1 means that the start returned false. The
    // call list below shows that the job had already been started by then.
    EXPECT_EQ(1, quelha_test::RunWithReadOnlyFolder(node(), "/var/lib/ha",
                                                    [] { return HAUpgPassivePreStart() ? 0 : 1; }));
    EXPECT_EQ(
        (Calls{{"/sbin/initctl", "start", "--no-wait", "pkg-quelha-upgrade-passive-prestart"}}),
        node().Calls());
    EXPECT_TRUE(LoggedText("ERROR", "Failed to touch upgrade passive constraint flag"));
    EXPECT_FALSE(node().Exists("/var/lib/ha/upg.passive.constraint"));
}

TEST_F(HaUpgradeFilesTest, PassivePreStartStartsTheJobAndSetsTheFlag) {
    // The result follows the job, but the flag is set in both rounds. Flag, call log and error log
    // are cleared at the start of a round, so that each one proves its own effects.
    for (const bool jobStarts : {true, false}) {
        node().Remove("/var/lib/ha/upg.passive.constraint");
        node().Remove("/.platform/calls.log");
        node().ClearLog();
        node().InstallFakeTool("/sbin/initctl", jobStarts ? "exit 0" : "exit 1");
        EXPECT_EQ(jobStarts, HAUpgPassivePreStart());
        EXPECT_EQ(
            (Calls{{"/sbin/initctl", "start", "--no-wait", "pkg-quelha-upgrade-passive-prestart"}}),
            node().Calls());
        EXPECT_TRUE(node().Exists("/var/lib/ha/upg.passive.constraint"));
        EXPECT_EQ(
            jobStarts
                ? std::vector<std::string>{}
                : std::vector<std::string>{"Failed to start pkg-quelha-upgrade-passive-prestart"},
            Logged("ERROR", logUnit));
    }
}

// ---- The package space check ------------------------------------------------------------------

TEST(HaUpgradeExtractSize, WholeNumbersOfKibThatFitIn64Bits) {
    struct Case {
        std::string info;
        bool known;
        uint64_t bytes;
    };
    // 18014398509481983 is 2^54 - 1, and times 1024 it gives 2^64 - 1024, the largest multiple
    // that fits. One more would be exactly 2^64 and is refused rather than wrapped to 0. Quotes
    // around the number are accepted; a sign, a unit, a leading blank or an empty value is not.
    const Case cases[] = {
        {"package=Pairvault\nextractsize=1\n", true, 1024},
        {"extractsize=\"2048\"\n", true, 2048 * 1024},
        {"extractsize=18014398509481983", true, 18014398509481983ULL * 1024},
        {"extractsize=18014398509481984\n", false, 0},
        {"extractsize=99999999999999999999999\n", false, 0},
        {"extractsize=12k\n", false, 0},
        {"extractsize=-5\n", false, 0},
        {"extractsize=\n", false, 0},
        {"extractsize= 5\n", false, 0},
        {"version=1\n", false, 0},
    };
    for (const Case& c : cases) {
        uint64_t bytes = 0;
        EXPECT_EQ(c.known, HAUpgExtractSize(c.info, bytes)) << c.info;
        // The byte count is compared only when the size is known, so no value is promised after a
        // refusal.
        if (c.known) {
            EXPECT_EQ(c.bytes, bytes) << c.info;
        }
    }
}

class HaUpgradeCheckPkgTest : public quelha_test::PeerSendTest {
  protected:
    void SetUp() override {
        PeerSendTest::SetUp();
        logUnit = "ha_upgrade";
        // The check runs the tar found under the node root. Linking the host's tool there makes it
        // unpack a real archive instead of meeting a fake.
        node().LinkHostTool("/bin/tar", "/usr/bin/tar");
    }
};

// Builds a package at the node path of the root with the real tar: INFO (when info is not null)
// and a payload of the given size.
void BuildPackage(const quelha_test::NodeRoot& root, const std::string& path, const char* info,
                  size_t payload) {
    const std::string work = root.Path("/.pkgwork");
    root.MakeDir("/.pkgwork");
    root.WriteFile("/.pkgwork/package.tgz", std::string(payload, 'p'));
    std::string members = "package.tgz";
    if (info != nullptr) {
        root.WriteFile("/.pkgwork/INFO", info);
        members += " INFO";
    }
    root.MakeDir(path.substr(0, path.rfind('/')));
    // -C makes the members plain names, so INFO sits at the top of the archive. -cf replaces an
    // existing package, which lets a test build several in turn at the same path.
    const std::string command =
        "/usr/bin/tar -cf '" + root.Path(path) + "' -C '" + work + "' " + members;
    ASSERT_EQ(0, system(command.c_str()));
    root.Remove("/.pkgwork/package.tgz");
    root.Remove("/.pkgwork/INFO");
}

TEST_F(HaUpgradeCheckPkgTest, PackagesWithAndWithoutExtractSize) {
    // 100 KiB are needed, far below what a usual file system has free. The INFO that the check
    // unpacks into /tmp/ha must be gone afterwards, as the assertions after each run verify.
    BuildPackage(node(), "/var/lib/ha/Pairvault.spk", "package=Pairvault\nextractsize=100\n", 1000);
    EXPECT_EQ(0, HAUpgCheckPKG("/var/lib/ha/Pairvault.spk"));
    EXPECT_TRUE(Logged("ERROR", logUnit).empty());
    EXPECT_FALSE(node().Exists("/tmp/ha/INFO"));

    BuildPackage(node(), "/var/lib/ha/Pairvault.spk", "package=Pairvault\n", 1000);
    // A package that does not state its size, or has no INFO at all, is let through with an error
    // in the log. Only a known need that exceeds the space stops the update.
    EXPECT_EQ(0, HAUpgCheckPKG("/var/lib/ha/Pairvault.spk"));
    EXPECT_EQ((std::vector<std::string>{"Failed to get extract size from HA pkg spk"}),
              Logged("ERROR", logUnit));
    EXPECT_FALSE(node().Exists("/tmp/ha/INFO"));

    node().ClearLog();
    BuildPackage(node(), "/var/lib/ha/Pairvault.spk", nullptr, 1000);
    EXPECT_EQ(0, HAUpgCheckPKG("/var/lib/ha/Pairvault.spk"));
    EXPECT_EQ((std::vector<std::string>{"Failed to get extract size from HA pkg spk"}),
              Logged("ERROR", logUnit));
}

TEST_F(HaUpgradeCheckPkgTest, NeedBeyondTheFreeSpaceOrBeyond64BitsIsRefused) {
    struct statvfs fs;
    ASSERT_EQ(0, statvfs(node().Path("/").c_str(), &fs));
    const unsigned long long available = static_cast<unsigned long long>(fs.f_bavail) * fs.f_bsize;
    // More KiB than the file system has, and the largest count whose bytes still fit but whose
    // sum with the reserve does not.
    for (const std::string& kib :
         {std::to_string(available / 1024 + 1), std::string("18014398509481983")}) {
        node().ClearLog();
        BuildPackage(node(), "/var/lib/ha/Pairvault.spk", ("extractsize=" + kib + "\n").c_str(),
                     10);
        EXPECT_EQ(-1, HAUpgCheckPKG("/var/lib/ha/Pairvault.spk")) << kib;
        const std::vector<std::string> errors = Logged("ERROR", logUnit);
        ASSERT_EQ(1u, errors.size());
        EXPECT_EQ(0u, errors[0].find("The system available size(")) << errors[0];
        EXPECT_NE(std::string::npos, errors[0].find("is not enough to update pkg(" +
                                                    std::to_string(std::stoull(kib) * 1024) + ")"))
            << errors[0];
        EXPECT_FALSE(node().Exists("/tmp/ha/INFO"));
    }
}

TEST_F(HaUpgradeCheckPkgTest, MissingPackageOrNullPath) {
    EXPECT_EQ(-1, HAUpgCheckPKG(nullptr));
    EXPECT_EQ(-1, HAUpgCheckPKG("/var/lib/ha/Pairvault.spk"));
    EXPECT_EQ((std::vector<std::string>{"Wrong parameter",
                                        "PKG file doesn't exist: /var/lib/ha/Pairvault.spk"}),
              Logged("ERROR", logUnit));
}

// The boundary on a small tmpfs at a fresh node root, in a mount namespace of a forked child:
// a need of exactly the available size minus 10 MiB passes, 1 KiB more (the unit of
// "extractsize") fails. The child's exit code tells what it found.
int BoundaryChild() {
    // Mount changes are made private before the tmpfs is mounted, so that it does not spread to
    // the namespace of the test run. 77 is returned wherever the environment does not allow the
    // setup, and the parent turns it into a skip.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr)) {
        return 77;
    }
    // The fresh node root lies inside the test's own one.
    const char* outer = getenv("QUELHA_ROOT");
    if (outer == nullptr) {
        return 77;
    }
    const std::string fresh = std::string(outer) + "/.tmpfs-root";
    const char* dir = fresh.c_str();
    if (mkdir(dir, 0755) != 0) {
        return 77;
    }
    if (mount("tmpfs", dir, "tmpfs", 0, "size=16m") != 0) {
        rmdir(dir);
        return 77;
    }
    int code = 1;
    // From here the code under test resolves its paths on the small tmpfs. The variable changes
    // only in this forked child.
    setenv("QUELHA_ROOT", dir, 1);
    const std::string base = dir;
    const auto run = [&](const std::string& shell) { return system(shell.c_str()); };
    // The package, the tar link and a copy of the INFO the check extracts, all in place before
    // the free space is measured, so that the check sees the same space.
    const std::string pkg = base + "/var/lib/ha/Pairvault.spk";
    // Everything here can be repeated over its own results. Only the number inside INFO changes
    // between builds, so the files keep their size in whole pages and the free space stays the
    // same.
    const auto build = [&](unsigned long long kib) {
        const std::string info = "extractsize=" + std::to_string(kib) + "\n";
        return run("mkdir -p " + base + "/var/lib/ha " + base + "/tmp/ha " + base + "/bin " + base +
                   "/w && printf '" + info + "' > " + base + "/w/INFO && /usr/bin/tar -cf " + pkg +
                   " -C " + base + "/w INFO && cp " + base + "/w/INFO " + base +
                   "/tmp/ha/INFO && ln -sf /usr/bin/tar " + base + "/bin/tar") == 0;
    };
    const auto available = [&]() {
        struct statvfs fs;
        statvfs(dir, &fs);
        return static_cast<unsigned long long>(fs.f_bavail) * fs.f_bsize;
    };
    // The loop runs once; each break leads to the shared cleanup below with the code that tells
    // what went wrong.
    do {
        // A first build with an arbitrary size takes up the space that the later builds will
        // reuse, so the measurement already includes it.
        if (!build(1000000)) {
            break;
        }
        const unsigned long long before = available();
        // With 16711680 bytes available, taking off the reserve of 10485760 leaves 6225920, which
        // is 6080 KiB. A remainder would mean that the boundary cannot be expressed in whole KiB,
        // so that case ends with code 2 instead of testing a nearby value.
        const unsigned long long kib = (before - 10485760ULL) / 1024;
        if ((before - 10485760ULL) % 1024 != 0 || !build(kib) || available() != before) {
            code = 2;
            break;
        }
        if (HAUpgCheckPKG("/var/lib/ha/Pairvault.spk") != 0) {
            code = 3;
            break;
        }
        // The space is measured again after the rebuild. If it had moved, a refusal could come
        // from the lost space and not from the extra KiB.
        if (!build(kib + 1) || available() != before) {
            code = 2;
            break;
        }
        if (HAUpgCheckPKG("/var/lib/ha/Pairvault.spk") != -1) {
            code = 4;
            break;
        }
        code = 0;
    } while (false);
    // A lazy unmount detaches the tmpfs even if something still holds it open, and the directory
    // below can then be removed.
    umount2(dir, MNT_DETACH);
    rmdir(dir);
    return code;
}

TEST_F(HaUpgradeCheckPkgTest, SpaceBoundaryOnASmallTmpfs) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "mounting a tmpfs in a mount namespace needs root";
    }
    // The mount namespace and the changed QUELHA_ROOT end with the child, so this process and the
    // tests after it keep their own.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        _exit(BoundaryChild());
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    // A child killed by a signal has no exit code, so this is settled before the code is read.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) {
        GTEST_SKIP() << "no mount namespace or tmpfs could be made here";
    }
    EXPECT_EQ(0, WEXITSTATUS(status))
        << "2: the space moved between measuring and checking; 3: exact need refused; 4: one "
           "KiB more accepted";
}

}  // namespace
