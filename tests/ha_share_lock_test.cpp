// Read-only locking of the node's shares (unit "ha") over the share library's stand-in: the key
// file "/var/lib/ha/shares.key" and the registrations in ".platform/shares.json".
#include <gtest/gtest.h>
#include <json/json.h>

#include <map>
#include <string>
#include <vector>

#include <quelha/ha_share_lock.h>

#include "internal/share_lock_internal.h"
#include "log_support.h"
#include "node_root.h"
#include "read_only_support.h"
#include "records_support.h"

namespace {

using quelha_test::LogIs;
using quelha_test::NodeRootTest;

// Checks that shares can be locked read-only, released and verified, with a key file as the memory
// between the calls. Locking writes a "share=key" line for each share it could register. Unlocking
// works from those lines, keeps the ones whose share refuses, and deletes the file when none is
// left. Verifying compares the lines with the registrations and only logs what it finds. The tests
// on the plain node root drive the reader and writer of the key file without any shares.
const char kKeyFile[] = "/var/lib/ha/shares.key";
const char kState[] = "/.platform/shares.json";
const char kReason[] = "share:error_pva_safemode";

class ShareLockTest : public NodeRootTest {
  protected:
    // Shares of the node: name, the operations it refuses, its read-only registrations.
    struct Share {
        std::string name;
        // "reg" makes the share refuse a new registration and "unreg" the removal of one.
        std::vector<std::string> refuse;
        std::map<std::string, std::string> readonly;
        // Types 1 and 4 are locked in these tests, while 0x400 is passed over.
        int type = 1;
    };
    void SetShares(const std::vector<Share>& shares) {
        Json::Value state(Json::objectValue);
        state["shares"] = Json::Value(Json::objectValue);
        for (const Share& s : shares) {
            // The reference points into the state, so everything filled in below lands in the text
            // that is written at the end.
            Json::Value& entry = state["shares"][s.name] = Json::Value(Json::objectValue);
            entry["type"] = s.type;
            entry["readonly"] = Json::Value(Json::objectValue);
            for (const auto& r : s.readonly) {
                entry["readonly"][r.first] = r.second;
            }
            entry["refuse"] = Json::Value(Json::arrayValue);
            for (const auto& r : s.refuse) {
                entry["refuse"].append(r);
            }
        }
        // The whole file is replaced. Registrations made by an earlier lock are lost unless the
        // caller passes them again in readonly.
        node().WriteFile(kState, state.toStyledString());
    }
    // The registrations of a share, key to reason.
    std::map<std::string, std::string> Registrations(const std::string& share) {
        Json::Value state = quelha_test::ParseJson(node().ReadFile(kState), Json::Value());
        std::map<std::string, std::string> out;
        const Json::Value& readonly = state["shares"][share]["readonly"];
        // An unknown share yields a null value here and so an empty map, the same as a share
        // without registrations.
        if (readonly.isObject()) {
            for (const auto& key : readonly.getMemberNames()) {
                out[key] = readonly[key].asString();
            }
        }
        return out;
    }
    // What a lock leaves on a share that had no other registration: the key "quelha" with the safe
    // mode reason.
    std::map<std::string, std::string> Locked() { return {{"quelha", kReason}}; }
};

TEST_F(ShareLockTest, LockingRegistersEveryShareAndRemembersIt) {
    // The shares are listed out of order on purpose. File and log come out in byte order, where
    // capitals sort before small letters, so "homes" is last. The registration under "other" must
    // survive beside the new one.
    SetShares({{"Public", {}, {}}, {"Multimedia", {}, {{"other", "x"}}}, {"homes", {}, {}, 4}});
    EXPECT_EQ(0, HALockShares());
    EXPECT_EQ("Multimedia=quelha\nPublic=quelha\nhomes=quelha\n", node().ReadFile(kKeyFile));
    EXPECT_EQ(Registrations("Public"), Locked());
    EXPECT_EQ(Registrations("Multimedia"),
              (std::map<std::string, std::string>{{"other", "x"}, {"quelha", kReason}}));
    EXPECT_TRUE(
        LogIs(node(), {"[HA-NOTICE] ha: Set read-only property of share Multimedia with key quelha",
                       "[HA-NOTICE] ha: Set read-only property of share Public with key quelha",
                       "[HA-NOTICE] ha: Set read-only property of share homes with key quelha"}));
    // Locking again registers every share again and writes the same file.
    node().ClearLog();
    EXPECT_EQ(0, HALockShares());
    EXPECT_EQ("Multimedia=quelha\nPublic=quelha\nhomes=quelha\n", node().ReadFile(kKeyFile));
    EXPECT_EQ(3u, node().LogLines().size());
}

TEST_F(ShareLockTest, ASecondShareThatFailsIsLeftOut) {
    SetShares({{"a", {}, {}}, {"b", {"reg"}, {}}});
    // One refused share does not fail the call. It is missing from the file, so a later unlock
    // will not try to remove a registration that was never made.
    EXPECT_EQ(0, HALockShares());
    EXPECT_EQ("a=quelha\n", node().ReadFile(kKeyFile));
    std::vector<std::string> lines = node().LogLines();
    ASSERT_EQ(2u, lines.size());
    // Only the start of the source position is compared, so the line number behind the colon may
    // change.
    EXPECT_NE(lines[1].find("Failed to set read-only property of share b[0x0900 share/share.cpp:"),
              std::string::npos)
        << lines[1];
}

TEST_F(ShareLockTest, SharesOutsideTheTypesAndNoSharesWriteNoFile) {
    // A share of another type is passed over without a log line, and with nothing locked no key
    // file is created.
    SetShares({{"snap", {}, {}, 0x400}});
    EXPECT_EQ(0, HALockShares());
    EXPECT_FALSE(node().Exists(kKeyFile));
    SetShares({});
    EXPECT_EQ(0, HALockShares());
    EXPECT_FALSE(node().Exists(kKeyFile));
    EXPECT_TRUE(LogIs(node(), {}));
}

TEST_F(ShareLockTest, LockingFailsWhenTheSharesCannotBeListed) {
    // Cut-off JSON makes the listing itself fail. That gives -1, unlike an empty list of shares,
    // which gives 0.
    node().WriteFile(kState, "{\"shares\": [");
    EXPECT_EQ(-1, HALockShares());
    std::vector<std::string> lines = node().LogLines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(lines[0].find("[HA-ERROR] ha:"), std::string::npos);
    EXPECT_NE(lines[0].find("Failed to enumerate shares [0x0900"), std::string::npos) << lines[0];
}

TEST_F(ShareLockTest, OlderEntriesOfTheKeyFileStay) {
    // The file names a share that no longer exists. Locking merges its own lines into the old ones
    // instead of starting anew, so this line stays.
    node().WriteFile(kKeyFile, "gone=quelha\n");
    SetShares({{"a", {}, {}}});
    EXPECT_EQ(0, HALockShares());
    EXPECT_EQ("a=quelha\ngone=quelha\n", node().ReadFile(kKeyFile));
}

TEST_F(ShareLockTest, UnlockingRemovesTheRegistrationsAndTheFile) {
    SetShares({{"a", {}, {}}, {"b", {}, {{"other", "x"}}}});
    ASSERT_EQ(0, HALockShares());
    node().ClearLog();
    EXPECT_EQ(0, HAUnlockShares());
    EXPECT_FALSE(node().Exists(kKeyFile));
    EXPECT_TRUE(Registrations("a").empty());
    // Only the registration under "quelha" is taken away. One made under another key is not the
    // unit's to remove.
    EXPECT_EQ(Registrations("b"), (std::map<std::string, std::string>{{"other", "x"}}));
    EXPECT_TRUE(
        LogIs(node(), {"[HA-NOTICE] ha: Unset read-only property of share a with key quelha",
                       "[HA-NOTICE] ha: Unset read-only property of share b with key quelha"}));
}

TEST_F(ShareLockTest, AShareThatCannotBeUnlockedStaysInTheFile) {
    SetShares({{"a", {}, {}}, {"b", {"unreg"}, {}}, {"c", {}, {}}});
    ASSERT_EQ(0, HALockShares());
    // The refusal of b does not stop c after it, and the result is still 0. Only the line of b is
    // kept, so that a later call can try again.
    EXPECT_EQ(0, HAUnlockShares());
    EXPECT_EQ("b=quelha\n", node().ReadFile(kKeyFile));
    EXPECT_EQ(Registrations("b"), Locked());
    EXPECT_TRUE(Registrations("a").empty());
    EXPECT_TRUE(Registrations("c").empty());
    // Once the share allows it, a later unlock removes it and the file.
    SetShares({{"a", {}, {}}, {"b", {}, Locked()}, {"c", {}, {}}});
    EXPECT_EQ(0, HAUnlockShares());
    EXPECT_FALSE(node().Exists(kKeyFile));
    EXPECT_TRUE(Registrations("b").empty());
}

// A key file beyond its bound is not read: refused with its line, and nothing is taken from it.
TEST_F(ShareLockTest, AKeyFileBeyondItsBoundIsRefused) {
    // Nine bytes of a valid line and 1048576 of filler make 1048585. The valid line comes first to
    // show that not even a good start is used.
    node().WriteFile(kKeyFile, "a=quelha\n" + std::string(1024 * 1024, '#'));
    // The old entry shows that the map is emptied even when reading fails, so a caller never works
    // on stale shares.
    std::map<std::string, std::string> shares = {{"stale", "x"}};
    EXPECT_FALSE(HAReadSharesKey(shares));
    EXPECT_TRUE(shares.empty());
    EXPECT_TRUE(LogIs(
        node(), {"[HA-ERROR] ha: Failed to read file /var/lib/ha/shares.key: File too large"}));
}

// Every share unlocked, but the key file's folder is read-only: the file stays and that is logged.
TEST_F(ShareLockTest, AKeyFileThatCannotBeRemovedIsLogged) {
    std::string why;
    // Where the folder cannot be made read-only the case could not arise, so the test is skipped
    // with the reason.
    if (!quelha_test::ReadOnlySupported(node(), &why)) {
        GTEST_SKIP() << why;
    }
    SetShares({{"a", {}, {}}});
    ASSERT_EQ(0, HALockShares());
    node().ClearLog();
    // Unlocking still returns 0 when only the file could not be removed. The lambda turns any
    // other result into 1.
    EXPECT_EQ(0, quelha_test::RunWithReadOnlyFolder(node(), "/var/lib/ha",
                                                    [] { return HAUnlockShares() == 0 ? 0 : 1; }));
    EXPECT_TRUE(Registrations("a").empty());
    // The line outlives the registration here, so a line in the file does not prove that its share
    // is still locked.
    EXPECT_EQ("a=quelha\n", node().ReadFile(kKeyFile));
    EXPECT_TRUE(LogIs(
        node(), {"[HA-NOTICE] ha: Unset read-only property of share a with key quelha",
                 "[HA-ERROR] ha: Failed to remove file /var/lib/ha/shares.key: Read-only file "
                 "system"}));
}

TEST_F(ShareLockTest, ABadLineLosesNoOtherLine) {
    SetShares({{"a", {}, Locked()}, {"b", {}, Locked()}, {"c", {}, Locked()}});
    // Four lines are bad: "noequals", the empty one, "x=y=z" and "=lead". The last line has no
    // newline and still counts.
    node().WriteFile(kKeyFile, "a=quelha\nnoequals\n\nx=y=z\n=lead\nb=quelha\nc=quelha");
    EXPECT_EQ(0, HALockedShares());
    EXPECT_TRUE(
        LogIs(node(), {"[HA-ERROR] ha: Invalid entry found", "[HA-ERROR] ha: Invalid entry found",
                       "[HA-ERROR] ha: Invalid entry found", "[HA-ERROR] ha: Invalid entry found",
                       "[HA-NOTICE] ha: Checked read-only property of share a",
                       "[HA-NOTICE] ha: Checked read-only property of share b",
                       "[HA-NOTICE] ha: Checked read-only property of share c"}));
    node().ClearLog();
    EXPECT_EQ(0, HAUnlockShares());
    EXPECT_TRUE(Registrations("a").empty());
    EXPECT_TRUE(Registrations("b").empty());
    EXPECT_TRUE(Registrations("c").empty());
    // Bad lines are not carried over, so they do not keep the file alive once all good ones are
    // done.
    EXPECT_FALSE(node().Exists(kKeyFile));
}

TEST_F(ShareLockTest, CheckingReportsSharesThatLostTheirRegistration) {
    SetShares({{"a", {}, Locked()}, {"b", {}, {}}});
    node().WriteFile(kKeyFile, "a=quelha\nb=quelha\ngone=quelha\n");
    // The result is 0 although b lost its registration and "gone" does not exist. Only the log
    // tells them apart, and nothing is registered again.
    EXPECT_EQ(0, HALockedShares());
    EXPECT_TRUE(LogIs(
        node(), {"[HA-NOTICE] ha: Checked read-only property of share a",
                 "[HA-NOTICE] ha: Can't check read-only property of share b: no read-only "
                 "registration under key quelha",
                 "[HA-NOTICE] ha: Can't check read-only property of share gone: no share gone"}));
}

TEST_F(ShareLockTest, WithoutAKeyFileUnlockAndCheckAreSilent) {
    SetShares({{"a", {}, Locked()}});
    // The file decides what is unlocked: without it a keeps its registration. A missing file is no
    // error for unlocking but gives -1 when checking.
    EXPECT_EQ(0, HAUnlockShares());
    EXPECT_EQ(-1, HALockedShares());
    EXPECT_TRUE(LogIs(node(), {}));
    EXPECT_EQ(Registrations("a"), Locked());
}

TEST_F(ShareLockTest, AnUnreadableKeyFileIsReported) {
    // A folder in the file's place exists but cannot be read, so both calls log it, unlike a
    // missing file. Their results are the same as without a file.
    node().MakeDir(kKeyFile);
    EXPECT_EQ(-1, HALockedShares());
    EXPECT_EQ(0, HAUnlockShares());
    std::vector<std::string> lines = node().LogLines();
    ASSERT_EQ(2u, lines.size());
    EXPECT_NE(lines[0].find("Failed to read file /var/lib/ha/shares.key: "), std::string::npos);
}

TEST_F(NodeRootTest, TheKeyFileReaderTakesTwoRunsALine) {
    struct Case {
        std::string text;
        std::map<std::string, std::string> shares;
        int invalid;
    };
    // A line is split at runs of "=", so "a==k" and "a=k=" both give a and k, while one or three
    // pieces are invalid. A later line for the same share wins. The texts with a zero byte need an
    // explicit length, or the string would end there, and such a line is invalid without harming
    // the next.
    const std::vector<Case> cases = {
        {"", {}, 0},
        {"a=k\n", {{"a", "k"}}, 0},
        {"a=k", {{"a", "k"}}, 0},
        {"a==k\n", {{"a", "k"}}, 0},
        {"a=k=\n", {{"a", "k"}}, 0},
        {"a=k\na=l\n", {{"a", "l"}}, 0},
        {"\n", {}, 1},
        {"=\n", {}, 1},
        {"a\nb=k\n", {{"b", "k"}}, 1},
        {"a=b=c\nb=k\n", {{"b", "k"}}, 1},
        {std::string("a\0=k\n", 5), {}, 1},
        {std::string("a=k\0x\nb=k\n", 10), {{"b", "k"}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::map<std::string, std::string> shares;
        // The return value is the number of invalid lines. An empty text has none, but a lone
        // newline is one empty line and counts.
        EXPECT_EQ(c.invalid, share_lock::ParseSharesKey(c.text, shares));
        EXPECT_EQ(c.shares, shares);
    }
}

TEST_F(NodeRootTest, TheKeyFileWriterLeavesOutEntriesThatCannotBeOneLine) {
    // Four of the five entries would not read back as one line: "=" or a newline in the name, an
    // empty key, and a carriage return in the key. Each is logged and left out, and writing still
    // succeeds.
    std::map<std::string, std::string> shares = {
        {"a", "quelha"}, {"b=c", "quelha"}, {"d\ne", "quelha"}, {"f", ""}, {"g", "k\r"}};
    ASSERT_TRUE(HAWriteSharesKey(shares));
    EXPECT_EQ("a=quelha\n", node().ReadFile(kKeyFile));
    EXPECT_EQ(4u, node().LogLines().size());
    std::map<std::string, std::string> back;
    ASSERT_TRUE(HAReadSharesKey(back));
    EXPECT_EQ(back, (std::map<std::string, std::string>{{"a", "quelha"}}));
}

TEST_F(NodeRootTest, AKeyFileThatCannotBeReplacedIsReported) {
    // A folder in the file's place: the new text cannot replace it.
    node().WriteFile(std::string(kKeyFile) + "/inside", "x");
    EXPECT_FALSE(HAWriteSharesKey({{"new", "quelha"}}));
    std::vector<std::string> lines = node().LogLines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(lines[0].find("[HA-ERROR] ha:"), std::string::npos);
    EXPECT_NE(lines[0].find("Failed to write file /var/lib/ha/shares.key: "), std::string::npos);
    // A failed write must leave what was there untouched and no temporary file beside it.
    EXPECT_EQ("x", node().ReadFile(std::string(kKeyFile) + "/inside"));
    for (const std::string& name : node().Entries("/var/lib/ha")) {
        EXPECT_EQ(std::string::npos, name.find(".tmp")) << name;
    }
}

}  // namespace
