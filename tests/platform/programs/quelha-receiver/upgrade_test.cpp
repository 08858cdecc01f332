// The passive's side of an upgrade in the message receiver: the check of a file the active sent
// (its path, its digest, the package's space check) answered in the requester's reply file, the
// accepted digest kept, and the pre-start run on "PRESTART".
#include <stdlib.h>

#include <string>
#include <vector>

#include <quelha/ha_msg.h>
#include <quelha/ha_upgrade.h>

#include "node_root.h"
#include "receiver_support.h"

namespace {

using Calls = std::vector<std::vector<std::string>>;

// A fixed process number stands in for the asking process. It goes into the check record and names
// the reply file, so both sides must use this same value.
const pid_t kRequester = 4711;

// Node A plays the active that sends and later reads the reply, and node B the passive whose
// receiver takes the message. A stays the active root between steps, and a helper that works as B
// has to switch back.
class ReceiverUpgradeTest : public quelha_test::ReceiverTest {
  protected:
    // A package built with the real tar at the node path of B, with the INFO text.
    void BuildPackage(const std::string& path, const std::string& info) {
        b().WriteFile("/.pkgwork/INFO", info);
        b().WriteFile("/.pkgwork/package.tgz", std::string(100, 'p'));
        // tar does not create the directory of its output file, so it is made first:
        // "/var/lib/ha/Pairvault.spk" gives "/var/lib/ha".
        b().MakeDir(path.substr(0, path.rfind('/')));
        // The -C option makes the members plain "INFO" and "package.tgz", with no directory in
        // front. The single quotes shield the paths from the shell, so a path given here must not
        // contain one.
        const std::string command = "/usr/bin/tar -cf '" + b().Path(path) + "' -C '" +
                                    b().Path("/.pkgwork") + "' INFO package.tgz";
        ASSERT_EQ(0, system(command.c_str()));
    }
    // The digest is taken with B as the active root, because the file lies there, and A is made
    // active again before returning, since the tests go on to send as A.
    std::string Digest(const std::string& path) {
        b().Activate();
        const std::string digest = HAUpgFileDigest(path.c_str());
        a().Activate();
        return digest;
    }
    WebapiRelayRecord Record(const std::string& path, bool isPackage, const std::string& digest) {
        WebapiRelayRecord record;
        // EXPECT is used because the fatal ASSERT forms do not compile in a function that returns
        // a value.
        EXPECT_TRUE(HAUpgBuildCheckRecord(path.c_str(), isPackage, kRequester, digest, record));
        return record;
    }
    std::string Reply(bool isPackage) {
        return std::string(isPackage ? HA_UPG_PKG_CHECK_REPLY : HA_UPG_PATCH_CHECK_REPLY) +
               std::to_string(kRequester);
    }
    // Sends the record, lets B take it and gives the journal's result word.
    std::string Check(const WebapiRelayRecord& record) {
        Send(record);
        EXPECT_EQ(0, ReceiveOnce());
        const auto journal = Journal();
        // The result word is the third field of the newest entry. With nothing journaled an empty
        // string comes back, so the caller's comparison fails instead of reading past the end.
        return journal.empty() ? std::string() : journal.back()[2];
    }
};

// The real tar is linked into B because the space check has to read extractsize out of the
// package.
TEST_F(ReceiverUpgradeTest, PackageWithItsDigestAndRoomIsAccepted) {
    b().LinkHostTool("/bin/tar", "/usr/bin/tar");
    BuildPackage("/var/lib/ha/Pairvault.spk", "package=Pairvault\nextractsize=10\n");
    const std::string digest = Digest("/var/lib/ha/Pairvault.spk");
    EXPECT_EQ("verdict=0", Check(Record("/var/lib/ha/Pairvault.spk", true, digest)));
    EXPECT_EQ("0", a().ReadFile(Reply(true)));
    EXPECT_EQ(digest + "\n", b().ReadFile("/var/lib/ha/ha_upgrade_digest"));
    EXPECT_FALSE(b().Exists("/tmp/ha/INFO"));
}

TEST_F(ReceiverUpgradeTest, PatchUnderEitherOfItsNamesIsAccepted) {
    for (const std::string path : {"/user@example.com", "/upd@te_passv.pat"}) {
        // The content includes the path, so the two passes have different digests and the one kept
        // in the first pass cannot satisfy the second.
        b().WriteFile(path, "patch bytes of " + path);
        const std::string digest = Digest(path);
        EXPECT_EQ("verdict=0", Check(Record(path, false, digest))) << path;
        EXPECT_EQ("0", a().ReadFile(Reply(false)));
        EXPECT_EQ(digest + "\n", b().ReadFile("/var/lib/ha/ha_upgrade_digest"));
        a().Remove(Reply(false));
    }
}

TEST_F(ReceiverUpgradeTest, RefusedChecksReachNoToolAndKeepNoDigest) {
    // A fake tar: a refused check must not get as far as the package's space check.
    b().InstallFakeTool("/bin/tar", "exit 0");
    b().WriteFile("/var/lib/ha/Pairvault.spk", "package");
    b().WriteFile("/user@example.com", "patch");
    b().WriteFile("/etc/shadow", "secret");
    const std::string package = Digest("/var/lib/ha/Pairvault.spk");
    std::string other = package;
    // Changing the first character to another digit keeps the length and form of the digest, so
    // the mismatch alone is tested.
    other[0] = other[0] == '0' ? '1' : '0';
    struct Case {
        std::string path;
        bool isPackage;
        std::string digest;
    };
    // Most rows pair a wrong path with the true digest of the file there, so the path must be what
    // refuses them. The first row has the right path and a wrong digest, and the last names a
    // permitted patch path where no file was written.
    const Case cases[] = {
        {"/var/lib/ha/Pairvault.spk", true, other},
        {"/etc/shadow", true, Digest("/etc/shadow")},
        {"/etc/shadow", false, Digest("/etc/shadow")},
        {"/var/lib/ha/Pairvault.spk", false, package},
        {"/user@example.com", true, Digest("/user@example.com")},
        {"/upd@te_passv.pat", false, package},
    };
    for (const Case& c : cases) {
        // The reply of the row before is removed, so the "1" read below was written for this row.
        a().Remove(Reply(c.isPackage));
        EXPECT_EQ("verdict=1", Check(Record(c.path, c.isPackage, c.digest))) << c.path;
        EXPECT_EQ("1", a().ReadFile(Reply(c.isPackage))) << c.path;
    }
    // A record without a digest (blanks where it would be).
    WebapiRelayRecord old = WebapiRelayRecord::Build("PKG_CHKQ", kRequester, HA_UPG_PKG_FILE);
    a().Remove(Reply(true));
    EXPECT_EQ("verdict=1", Check(old));
    EXPECT_EQ("1", a().ReadFile(Reply(true)));
    EXPECT_TRUE(b().Calls().empty());
    EXPECT_FALSE(b().Exists("/var/lib/ha/ha_upgrade_digest"));
}

TEST_F(ReceiverUpgradeTest, PackageWithoutRoomIsRefused) {
    b().LinkHostTool("/bin/tar", "/usr/bin/tar");
    // The size is 2 to the power of 54, less 1, more than a node has free. Path and digest are
    // right, which leaves the space check as the reason for the refusal.
    BuildPackage("/var/lib/ha/Pairvault.spk", "extractsize=18014398509481983\n");
    EXPECT_EQ("verdict=1", Check(Record("/var/lib/ha/Pairvault.spk", true,
                                        Digest("/var/lib/ha/Pairvault.spk"))));
    EXPECT_EQ("1", a().ReadFile(Reply(true)));
    EXPECT_FALSE(b().Exists("/var/lib/ha/ha_upgrade_digest"));
}

TEST_F(ReceiverUpgradeTest, MalformedCheckRecordIsNotAnswered) {
    std::string bytes = WebapiRelayRecord::Build("PKG_CHKQ", kRequester, HA_UPG_PKG_FILE).bytes();
    // Eight bytes replace eight, so the record keeps its length and fails on its content. It is
    // sent as raw bytes because the builder makes well-formed records.
    bytes.replace(8, 8, "   abcde");
    ASSERT_EQ(0, SendAisMsg(bytes.data(), static_cast<int>(bytes.size()), nullptr));
    ASSERT_EQ(0, ReceiveOnce());
    ASSERT_EQ(1u, Journal().size());
    EXPECT_EQ("malformed", Journal()[0][2]);
}

TEST_F(ReceiverUpgradeTest, PrestartRunsThePassivesPreStart) {
    for (const bool jobStarts : {true, false}) {
        // Both traces of the first pass are cleared, or the second would find the old constraint
        // file and two calls in the log.
        b().Remove("/var/lib/ha/upg.passive.constraint");
        b().Remove("/.platform/calls.log");
        b().InstallFakeTool("/sbin/initctl", jobStarts ? "exit 0" : "exit 1");
        Send(UpgradeMessage::Step("PRESTART"));
        ASSERT_EQ(0, ReceiveOnce());
        EXPECT_EQ(jobStarts ? "ok" : "failed", Journal().back()[2]);
        // The whole call list is compared, so a second command would fail the test too. The extra
        // parentheses keep the commas inside the braces from splitting the macro's arguments.
        EXPECT_EQ(
            (Calls{{"/sbin/initctl", "start", "--no-wait", "pkg-quelha-upgrade-passive-prestart"}}),
            b().Calls());
        // The constraint file is expected in both passes, even when the job could not be started.
        EXPECT_TRUE(b().Exists("/var/lib/ha/upg.passive.constraint"));
    }
}

}  // namespace
