// The platform's credential store, its request classes and the peer's login methods.
#include <sys/stat.h>

#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>
#include <boost/filesystem.hpp>

#include <quelplatform/cred.h>
#include <quelplatform/webapi.h>

#include "node_root.h"
#include "peer_support.h"

namespace {

using quelha_test::NodeRootTest;
using quelha_test::ParseJson;

const char* const kPeerAddress = "10.9.0.2";
// Serves both as the application name of the stored items and as an API name in requests. The
// broken store entries repeat it as literal text, because a lookup by kApp has to reach them
// before it can reject them.
const char* const kApp = "QUEL.PVA.Req.Remote";

// Returns 0 when stat fails, so a missing file shows up as a mismatch against 0600 or 0700 instead
// of stopping the test. The mask 07777 keeps the setuid, setgid and sticky bits next to the
// permission bits, so an unexpected special bit fails the comparison too.
unsigned ModeOf(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        return 0;
    }
    return st.st_mode & 07777;
}

// Counts the direct entries of a directory without descending. The error_code form of the
// constructor does not throw: a directory that cannot be opened gives the end iterator and a count
// of 0. A caller that expects 0 therefore has to check separately that the directory exists.
size_t EntriesIn(const std::string& dir) {
    size_t n = 0;
    boost::system::error_code ec;
    for (boost::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; ++it) {
        ++n;
    }
    return n;
}

// Pairs QUELCredAlloc with QUELCredFree, so an item is released even when an ASSERT leaves the
// test early. Session objects have no such wrapper here and are freed by hand.
struct CredDeleter {
    void operator()(QUEL_CRED* c) const { QUELCredFree(c); }
};
using Cred = std::unique_ptr<QUEL_CRED, CredDeleter>;

// Reads one text field through the getter passed in, which works because the text getters share
// one signature. The buffer is larger than the longest text the setter test accepts, a password of
// 1023 characters plus its NUL. A failed getter is reported but does not end the test, and the
// zeroed buffer keeps the returned string terminated.
std::string Text(const QUEL_CRED* cred, int (*get)(const QUEL_CRED*, char*, int)) {
    char buffer[2048] = {0};
    EXPECT_EQ(0, get(cred, buffer, sizeof(buffer)));
    return buffer;
}

// Works with two file roots: node() holds the credential store and hosts.conf, peer() holds the
// web API's sessions and scripted replies. Tests act through the platform calls and then read the
// files under either root to see what really happened.
class CredStoreTest : public NodeRootTest {
  protected:
    // A peer at kPeerAddress with the package and the account "admin" / "secret".
    void SetUpPeer(const std::string& otp = "") {
        // The peer has to be added first, because peer() is handed to SetUpWebPeer on the next
        // line.
        AddPeer();
        quelha_test::SetUpWebPeer(node(), peer(), kPeerAddress, otp);
    }

    // Builds a complete item in memory; nothing reaches the store until QUELCredSave. The defaults
    // match the peer made by SetUpPeer, so a test changes just the part it wants to go wrong. An
    // empty password passes the setter and gives an item that cannot log in.
    Cred NewCred(const std::string& host = kPeerAddress, const std::string& password = "secret") {
        Cred cred(QUELCredAlloc());
        EXPECT_TRUE(cred != nullptr);
        EXPECT_EQ(0, QUELCredHostSet(cred.get(), host.c_str()));
        EXPECT_EQ(0, QUELCredPortSet(cred.get(), 5000));
        EXPECT_EQ(0, QUELCredProtocolSet(cred.get(), "http"));
        EXPECT_EQ(0, QUELCredAccountSet(cred.get(), "admin"));
        EXPECT_EQ(0, QUELCredPasswordSet(cred.get(), password.c_str()));
        EXPECT_EQ(0, QUELCredApplicationSet(cred.get(), kApp));
        return cred;
    }

    // Parses the peer's file anew on every call, so the result is the state at that moment and a
    // kept copy goes stale. The value is an object keyed by session id, which is why callers use
    // isMember(sid) or [sid].
    Json::Value PeerSessions() {
        return ParseJson(peer().ReadFile("/.platform/webapi/sessions.json"))["sessions"];
    }
    // Reads the file again on every call, so a check made after QUELCredSave sees the new content.
    Json::Value Store() { return ParseJson(node().ReadFile("/.platform/cred/store.json")); }
};

// ---- Items
// ---------------------------------------------------------------------------------------

TEST_F(CredStoreTest, SettersCheckTheirFields) {
    Cred cred(QUELCredAlloc());
    ASSERT_TRUE(cred);
    // An item that was not saved yet has the id -1, the same value the lookup by application
    // returns when it finds nothing.
    EXPECT_EQ(-1, QUELCredIDGet(cred.get()));
    struct Case {
        int (*set)(QUEL_CRED*, const char*);
        std::string text;
        int expected;
    };
    // One character past the limit: the table accepts a host of 255 characters and refuses this
    // one.
    const std::string longHost(256, 'a');
    // The rows pin the limits of each field. Host, account and application refuse an empty text,
    // while password and session accept one, meaning not set. The protocol is compared with case,
    // so "HTTP" fails where "http" passes. The longest password is 1023 characters, and an
    // application name of 128 is already too long.
    const Case cases[] = {
        {QUELCredHostSet, "10.0.0.2", 0},
        {QUELCredHostSet, "peer-b.local", 0},
        {QUELCredHostSet, std::string(255, 'a'), 0},
        {QUELCredHostSet, longHost, -1},
        {QUELCredHostSet, "", -1},
        {QUELCredHostSet, "10.0.0.2 x", -1},
        {QUELCredHostSet, "10.0.0.2/24", -1},
        {QUELCredHostSet, "a=b", -1},
        {QUELCredHostSet, "user@host", -1},
        {QUELCredHostSet, "host:80", -1},
        {QUELCredHostSet, "bad\nhost", -1},
        {QUELCredProtocolSet, "http", 0},
        {QUELCredProtocolSet, "https", 0},
        {QUELCredProtocolSet, "ftp", -1},
        {QUELCredProtocolSet, "HTTP", -1},
        {QUELCredAccountSet, "admin", 0},
        {QUELCredAccountSet, "", -1},
        {QUELCredAccountSet, "ad\tmin", -1},
        {QUELCredPasswordSet, "", 0},
        {QUELCredPasswordSet, std::string(1023, 'p'), 0},
        {QUELCredPasswordSet, std::string(1024, 'p'), -1},
        {QUELCredSessionSet, "", 0},
        {QUELCredSessionSet, "abc123", 0},
        {QUELCredSessionSet, "abc 123", -1},
        {QUELCredApplicationSet, kApp, 0},
        {QUELCredApplicationSet, "", -1},
        {QUELCredApplicationSet, std::string(128, 'x'), -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, c.set(cred.get(), c.text.c_str())) << "text: " << c.text;
    }
    EXPECT_EQ(-1, QUELCredHostSet(cred.get(), nullptr));
    EXPECT_EQ(-1, QUELCredHostSet(nullptr, "10.0.0.2"));

    // A refused text leaves the field as it was.
    EXPECT_EQ(0, QUELCredHostSet(cred.get(), "10.0.0.2"));
    EXPECT_EQ(-1, QUELCredHostSet(cred.get(), "no good"));
    EXPECT_EQ("10.0.0.2", Text(cred.get(), QUELCredHostGet));

    // Pairs of a port and the expected result. The order matters: 65535 is the last accepted value
    // and the refused ones follow it, so reading back 65535 below also shows that 0, 65536 and -5
    // left the field alone.
    const int ports[][2] = {{1, 0}, {65535, 0}, {0, -1}, {65536, -1}, {-5, -1}};
    for (const auto& p : ports) {
        EXPECT_EQ(p[1], QUELCredPortSet(cred.get(), p[0])) << p[0];
    }
    int port = 0;
    EXPECT_EQ(0, QUELCredPortGet(cred.get(), &port));
    EXPECT_EQ(65535, port);
    EXPECT_EQ(-1, QUELCredPortGet(cred.get(), nullptr));
}

TEST_F(CredStoreTest, GettersRefuseABufferTooSmallRatherThanCut) {
    Cred cred(QUELCredAlloc());
    ASSERT_EQ(0, QUELCredHostSet(cred.get(), "10.0.0.2"));
    // Filled with x on purpose: the empty string found after the refusal proves that the getter
    // terminated the buffer itself and left no part of the host in it.
    char buffer[8] = "xxxxxxx";
    EXPECT_EQ(-1, QUELCredHostGet(cred.get(), buffer, 8));  // 8 characters and the NUL: 9
    EXPECT_STREQ("", buffer);
    char fits[9];
    EXPECT_EQ(0, QUELCredHostGet(cred.get(), fits, sizeof(fits)));
    EXPECT_STREQ("10.0.0.2", fits);
    EXPECT_EQ(-1, QUELCredHostGet(cred.get(), nullptr, 9));
    // A size of 0 is refused although the pointer is valid, since not even the NUL would fit.
    EXPECT_EQ(-1, QUELCredHostGet(cred.get(), fits, 0));
    // Fields never set read as empty.
    EXPECT_EQ("", Text(cred.get(), QUELCredAccountGet));
}

TEST_F(CredStoreTest, SessionObjectKeepsItsId) {
    // A raw pointer that this test must free itself. The object starts with an empty id, which is
    // what later lets a request tell a session not yet opened from one to use again.
    QUEL_CRED_SESSION* session = QUELCredSessionAlloc();
    ASSERT_NE(nullptr, session);
    char sid[300];
    EXPECT_EQ(0, QUELCredSessionSidGet(session, sid, sizeof(sid)));
    EXPECT_STREQ("", sid);
    EXPECT_EQ(0, QUELCredSessionSidSet(session, "abcdef"));
    EXPECT_EQ(0, QUELCredSessionSidGet(session, sid, sizeof(sid)));
    EXPECT_STREQ("abcdef", sid);
    EXPECT_EQ(-1, QUELCredSessionSidSet(session, "a b"));
    // 256 characters are too many for a session id, and the space in the line before is refused
    // just as it is in the item's own session field.
    EXPECT_EQ(-1, QUELCredSessionSidSet(session, std::string(256, 'a').c_str()));
    QUELCredSessionFree(session);
    // Both free functions accept null, so cleanup code needs no check of its own.
    QUELCredSessionFree(nullptr);
    QUELCredFree(nullptr);
}

// ---- The store
// ------------------------------------------------------------------------------------

TEST_F(CredStoreTest, SaveLoadAndRemoveWithoutEverWritingThePassword) {
    // No store file has been written at this point, and the lookup reports that as not found.
    EXPECT_EQ(-1, QUELCredIDGetByApplication(kApp));
    Cred cred = NewCred("10.0.0.7", "pa55word-never-stored");
    // Password and session are both set before the save, so the checks below can show that one
    // reaches the file and the other does not.
    ASSERT_EQ(0, QUELCredSessionSet(cred.get(), "sid0001"));
    ASSERT_EQ(0, QUELCredSave(cred.get()));
    // Saving writes the new id back into the item. The first item of an empty store gets 1.
    long id = QUELCredIDGet(cred.get());
    EXPECT_EQ(1, id);

    EXPECT_EQ(0700u, ModeOf(node().Path("/.platform/cred")));
    EXPECT_EQ(0600u, ModeOf(node().Path("/.platform/cred/store.json")));
    std::string text = node().ReadFile("/.platform/cred/store.json");
    // Searches the whole file and not just one field, so the password would be noticed under any
    // key. The text looked for is the start of the password given to NewCred above.
    EXPECT_EQ(std::string::npos, text.find("pa55word")) << text;
    Json::Value entry = Store()["credentials"][0];
    EXPECT_EQ("10.0.0.7", entry["host"].asString());
    EXPECT_EQ(5000, entry["port"].asInt());
    EXPECT_EQ("http", entry["protocol"].asString());
    EXPECT_EQ("admin", entry["account"].asString());
    EXPECT_EQ("sid0001", entry["session"].asString());
    EXPECT_EQ(kApp, entry["application"].asString());
    EXPECT_FALSE(entry.isMember("password"));

    EXPECT_EQ(id, QUELCredIDGetByApplication(kApp));
    EXPECT_EQ(-1, QUELCredIDGetByApplication("Other.App"));

    Cred loaded(QUELCredAlloc());
    ASSERT_EQ(0, QUELCredLoadByID(id, loaded.get()));
    EXPECT_EQ(id, QUELCredIDGet(loaded.get()));
    EXPECT_EQ("10.0.0.7", Text(loaded.get(), QUELCredHostGet));
    EXPECT_EQ("sid0001", Text(loaded.get(), QUELCredSessionGet));
    // The store has no password to give back, so a loaded item depends on its session id to be of
    // use at the peer.
    EXPECT_EQ("", Text(loaded.get(), QUELCredPasswordGet));
    EXPECT_EQ(-1, QUELCredLoadByID(id + 1, loaded.get()));
    EXPECT_EQ(-1, QUELCredLoadByID(id, nullptr));

    // Saving an item with an id replaces its entry; a new item gets the next id.
    ASSERT_EQ(0, QUELCredSessionSet(loaded.get(), "sid0002"));
    // The loaded item carries id 1, so this save overwrites entry 1 and the list keeps its size of
    // 1.
    ASSERT_EQ(0, QUELCredSave(loaded.get()));
    EXPECT_EQ(1u, Store()["credentials"].size());
    EXPECT_EQ("sid0002", Store()["credentials"][0]["session"].asString());
    Cred second = NewCred("10.0.0.8");
    // NewCred sets kApp, so the name is changed before saving. Two entries with different
    // applications let the later lookups show that removing one leaves the other.
    ASSERT_EQ(0, QUELCredApplicationSet(second.get(), "Other.App"));
    ASSERT_EQ(0, QUELCredSave(second.get()));
    EXPECT_EQ(2, QUELCredIDGet(second.get()));
    EXPECT_EQ(2, QUELCredIDGetByApplication("Other.App"));

    // No peer answers at these addresses: the removal does not depend on the logout.
    EXPECT_EQ(0, QUELCredRemoveByID(id));
    EXPECT_EQ(-1, QUELCredIDGetByApplication(kApp));
    // The entry is already gone, so a second removal fails instead of passing silently.
    EXPECT_EQ(-1, QUELCredRemoveByID(id));
    EXPECT_EQ(2, QUELCredIDGetByApplication("Other.App"));
    // Ids are not given out twice.
    Cred third = NewCred("10.0.0.9");
    // With entry 1 removed and entry 2 left, the next id is 3; the freed 1 is not filled again.
    ASSERT_EQ(0, QUELCredSave(third.get()));
    EXPECT_EQ(3, QUELCredIDGet(third.get()));
}

TEST_F(CredStoreTest, SaveRefusesAnIncompleteItem) {
    Cred cred(QUELCredAlloc());
    // An item without any field set is refused. The fields are then added step by step, and the
    // save first succeeds once the application is there.
    EXPECT_EQ(-1, QUELCredSave(cred.get()));
    ASSERT_EQ(0, QUELCredHostSet(cred.get(), "10.0.0.2"));
    ASSERT_EQ(0, QUELCredPortSet(cred.get(), 5000));
    ASSERT_EQ(0, QUELCredProtocolSet(cred.get(), "http"));
    ASSERT_EQ(0, QUELCredAccountSet(cred.get(), "admin"));
    EXPECT_EQ(-1, QUELCredSave(cred.get()));  // no application yet
    ASSERT_EQ(0, QUELCredApplicationSet(cred.get(), kApp));
    EXPECT_EQ(0, QUELCredSave(cred.get()));
    EXPECT_EQ(-1, QUELCredSave(nullptr));
    // Neither the refused saves nor the successful one may leave a file of this name beside the
    // store.
    EXPECT_FALSE(node().Exists("/.platform/cred/store.json.tmp"));
}

TEST_F(CredStoreTest, BadStoreContentIsSkippedNotTrusted) {
    // Broken from the outside in: no JSON at all, a list at the top, credentials that are not a
    // list, an id given as text, then whole entries with a single bad value. Those three have a
    // host with a space, port 70000 and id -4, so stored values must pass the same kind of checks
    // as values given to the setters.
    const std::string cases[] = {
        "",
        "not json",
        "[1,2]",
        R"({"credentials": "x"})",
        R"({"credentials": [{"id": "1", "application": "QUEL.PVA.Req.Remote"}]})",
        R"({"credentials": [{"id": 1, "application": "QUEL.PVA.Req.Remote", "host": "a b",
            "port": 5000, "protocol": "http", "account": "admin", "session": ""}]})",
        R"({"credentials": [{"id": 1, "application": "QUEL.PVA.Req.Remote", "host": "h",
            "port": 70000, "protocol": "http", "account": "admin", "session": ""}]})",
        R"({"credentials": [{"id": -4, "application": "QUEL.PVA.Req.Remote", "host": "h",
            "port": 5000, "protocol": "http", "account": "admin", "session": ""}]})",
    };
    for (const auto& text : cases) {
        // Each round replaces the whole file. Both ways into the store, by application and by id,
        // must then report a failure instead of returning half an entry.
        node().WriteFile("/.platform/cred/store.json", text, 0600);
        EXPECT_EQ(-1, QUELCredIDGetByApplication(kApp)) << text;
        Cred loaded(QUELCredAlloc());
        EXPECT_EQ(-1, QUELCredLoadByID(1, loaded.get())) << text;
    }
    // A valid entry among broken ones is found; saving keeps it and drops the rest.
    node().WriteFile("/.platform/cred/store.json",
                     R"({"next_id": 9, "credentials": [7, {"id": 8, "application": "A",
        "host": "h", "port": 1, "protocol": "https", "account": "x", "session": "s"}]})",
                     0600);
    EXPECT_EQ(8, QUELCredIDGetByApplication("A"));
    Cred cred = NewCred();
    ASSERT_EQ(0, QUELCredSave(cred.get()));
    // The file said next_id 9, and the new item gets exactly that.
    EXPECT_EQ(9, QUELCredIDGet(cred.get()));
    // The list held the number 7 and entry 8. After the save it holds entries 8 and 9, so the size
    // is still 2, but the stray 7 has been dropped.
    EXPECT_EQ(2u, Store()["credentials"].size());
}

// ---- URLs
// -----------------------------------------------------------------------------------------

TEST_F(CredStoreTest, GetURLBuildsOnlyValidAddresses) {
    using QUEL::CredRequestUtil;
    // The path may come with or without a leading slash; the two calls here both end up with
    // exactly one slash after the port.
    EXPECT_EQ("http://10.0.0.2:5000/webapi/query.cgi",
              CredRequestUtil::GetURL("http", "10.0.0.2", 5000, "webapi/query.cgi"));
    EXPECT_EQ("https://peer:5001/webapi/query.cgi",
              CredRequestUtil::GetURL("https", "peer", 5001, "/webapi/query.cgi"));
    // An empty string is the failure result, so callers must test for it before using the URL.
    // Host and port follow the limits of the setters: 0 and 65536 are out of range, and a slash in
    // the host is refused.
    EXPECT_EQ("", CredRequestUtil::GetURL("ftp", "10.0.0.2", 21, "x"));
    EXPECT_EQ("", CredRequestUtil::GetURL("http", "", 5000, "x"));
    EXPECT_EQ("", CredRequestUtil::GetURL("http", "10.0.0.2", 0, "x"));
    EXPECT_EQ("", CredRequestUtil::GetURL("http", "10.0.0.2", 65536, "x"));
    EXPECT_EQ("", CredRequestUtil::GetURL("http", "a/b", 80, "x"));
}

TEST_F(CredStoreTest, TestURLNeedsAKnownNodeWhoseWebApiAnswers) {
    using QUEL::CredRequestUtil;
    // Runs before SetUpPeer on purpose. The URL is well formed, but nothing is known at that
    // address yet, and the reason is left in the static m_errCode.
    EXPECT_FALSE(CredRequestUtil::TestURL("http://10.9.0.2:5000/webapi/query.cgi"));
    EXPECT_EQ(QUEL::CRED_REQ_ERR_UNREACHABLE, CredRequestUtil::m_errCode);
    SetUpPeer();
    EXPECT_TRUE(CredRequestUtil::TestURL("http://10.9.0.2:5000/webapi/query.cgi"));
    EXPECT_TRUE(CredRequestUtil::TestURL("https://10.9.0.2:5001/webapi/query.cgi"));
    // The peer is up during this loop, so a refusal comes from the URL itself. The rows break one
    // part after another: scheme, port, path, script name and host. The last row is well formed
    // but names an address that has no node.
    const char* const bad[] = {
        "",
        "10.9.0.2:5000/webapi/query.cgi",
        "ftp://10.9.0.2:5000/webapi/query.cgi",
        "http://10.9.0.2/webapi/query.cgi",
        "http://10.9.0.2:/webapi/query.cgi",
        "http://10.9.0.2:99999/webapi/query.cgi",
        "http://10.9.0.2:50x0/webapi/query.cgi",
        "http://10.9.0.2:5000/other/query.cgi",
        "http://10.9.0.2:5000/webapi/",
        "http://:5000/webapi/query.cgi",
        "http://10.9.0.3:5000/webapi/query.cgi",
    };
    for (const char* url : bad) {
        EXPECT_FALSE(CredRequestUtil::TestURL(url)) << url;
    }
    // A named root that does not exist is as unreachable as an unknown address.
    node().WriteFile("/.platform/hosts.conf", "10.9.0.2=/nonexistent/quelha-root\n");
    // The hosts.conf line maps an address to a root directory. The same URL passed a few lines
    // above, so the failure comes from the new mapping alone.
    EXPECT_FALSE(CredRequestUtil::TestURL("http://10.9.0.2:5000/webapi/query.cgi"));
}

// ---- Login
// ---------------------------------------------------------------------------------------

TEST_F(CredStoreTest, LoginOpensASessionAndForgetsThePassword) {
    SetUpPeer();
    Cred cred = NewCred();
    QUEL_CRED_SESSION* session = QUELCredSessionAlloc();
    Json::Value reply;
    // The peer was set up without a one-time code, so an empty one is enough. A successful login
    // delivers the same session id in three places, which the checks below compare: the item, the
    // session object and the reply.
    ASSERT_TRUE(QUEL::CredRequestUtil::LoginWithOTP(cred.get(), "", session, reply))
        << reply.toStyledString();
    std::string sid = Text(cred.get(), QUELCredSessionGet);
    EXPECT_EQ(64u, sid.size());
    EXPECT_EQ(sid, reply["data"]["sid"].asString());
    char sessionSid[300];
    EXPECT_EQ(0, QUELCredSessionSidGet(session, sessionSid, sizeof(sessionSid)));
    EXPECT_EQ(sid, sessionSid);
    QUELCredSessionFree(session);
    // The login clears the password in the item. Logging in again with this item would need
    // QUELCredPasswordSet first.
    EXPECT_EQ("", Text(cred.get(), QUELCredPasswordGet));
    EXPECT_EQ("admin", PeerSessions()[sid]["account"].asString());
    EXPECT_EQ(0600u, ModeOf(peer().Path("/.platform/webapi/sessions.json")));
    // The request file that carried the password is gone.
    EXPECT_EQ(0700u, ModeOf(peer().Path("/.platform/webapi/requests")));
    // EntriesIn also returns 0 for a directory that does not exist. The mode check just before
    // rules that out, so keep the two together.
    EXPECT_EQ(0u, EntriesIn(peer().Path("/.platform/webapi/requests")));
}

TEST_F(CredStoreTest, LoginFailuresTellWhy) {
    // This peer asks for a one-time code, so a correct password alone is not enough.
    SetUpPeer("424242");
    struct Case {
        std::string host;
        std::string password;
        std::string otp;
        bool ok;
        int errCode;
        int replyCode;  // 0: no reply expected
    };
    // The password is judged before the code: a wrong password with the right code gives 400, and
    // so does an empty password with no code. 403 means the password was right but the code was
    // missing or wrong. For the unknown address no reply code is compared, since no peer is there
    // to send one.
    const Case cases[] = {
        {kPeerAddress, "secret", "424242", true, QUEL::CRED_REQ_ERR_NONE, 0},
        {kPeerAddress, "secret", "", false, QUEL::CRED_REQ_ERR_LOGIN, 403},
        {kPeerAddress, "secret", "000000", false, QUEL::CRED_REQ_ERR_LOGIN, 403},
        {kPeerAddress, "wrong", "424242", false, QUEL::CRED_REQ_ERR_LOGIN, 400},
        {kPeerAddress, "", "", false, QUEL::CRED_REQ_ERR_LOGIN, 400},
        {"10.9.0.99", "secret", "424242", false, QUEL::CRED_REQ_ERR_UNREACHABLE, 0},
    };
    for (const auto& c : cases) {
        // A new item for each row, because a successful login empties the password and a reused
        // item would spoil the rows after it.
        Cred cred = NewCred(c.host, c.password);
        Json::Value reply;
        EXPECT_EQ(c.ok, QUEL::CredRequestUtil::LoginWithOTP(cred.get(), c.otp, nullptr, reply))
            << c.password << "/" << c.otp;
        EXPECT_EQ(c.errCode, QUEL::CredRequestUtil::m_errCode) << c.password << "/" << c.otp;
        if (c.replyCode != 0) {
            EXPECT_EQ(c.replyCode, reply["error"]["code"].asInt());
        }
        // A failed login must not leave a session id behind, or the item would look logged in.
        if (!c.ok) {
            EXPECT_EQ("", Text(cred.get(), QUELCredSessionGet));
        }
    }
    Cred noAccount(QUELCredAlloc());
    ASSERT_EQ(0, QUELCredHostSet(noAccount.get(), kPeerAddress));
    Json::Value reply;
    // An item that has a host but no account counts as missing credentials, while a null item is
    // an invalid argument. The two get different error codes.
    EXPECT_FALSE(QUEL::CredRequestUtil::LoginWithOTP(noAccount.get(), "", nullptr, reply));
    EXPECT_EQ(QUEL::CRED_REQ_ERR_NO_CRED, QUEL::CredRequestUtil::m_errCode);
    EXPECT_FALSE(QUEL::CredRequestUtil::LoginWithOTP(nullptr, "", nullptr, reply));
    EXPECT_EQ(QUEL::CRED_REQ_ERR_INVALID, QUEL::CredRequestUtil::m_errCode);
}

// ---- Requests
// -------------------------------------------------------------------------------------

TEST_F(CredStoreTest, RequestWithTheStoredCredentialCarriesItsSession) {
    SetUpPeer();
    // The peer answers from a file named after the API and the method. It writes what it received
    // to a .log file of the same base name, which is read back further down.
    peer().WriteFile("/.platform/webapi/scripted/QUEL.PVA.Req.Remote/cmd_haconfig_sync.json",
                     R"({"success": true, "data": {"success": true, "stage": 5}})");
    Cred cred = NewCred();
    Json::Value reply;
    // The login comes before the save so that the stored entry contains the session id. The
    // request below is created from the id alone, and the store has no password to log in with.
    ASSERT_TRUE(QUEL::CredRequestUtil::LoginWithOTP(cred.get(), "", nullptr, reply));
    ASSERT_EQ(0, QUELCredSave(cred.get()));
    long id = QUELCredIDGet(cred.get());

    Json::Value params(Json::objectValue);
    params["stage"] = 5;
    std::unique_ptr<QUEL::CredRequest> request = QUEL::CredRequest::CreateWebAPIRequest(
        id, "QUEL.PVA.Req.Remote", 1, "cmd_haconfig_sync", params);
    ASSERT_TRUE(request != nullptr) << QUEL::CredRequestUtil::m_errCode;
    // The response stays empty until Process has run.
    EXPECT_EQ("", request->GetResponse());
    ASSERT_TRUE(request->Process(true, 0));
    Json::Value response = ParseJson(request->GetResponse());
    EXPECT_EQ(5, response["data"]["stage"].asInt());
    // The peer saw the parameters and the account of the session.
    Json::Value call = ParseJson(
        peer().ReadFile("/.platform/webapi/scripted/QUEL.PVA.Req.Remote/cmd_haconfig_sync.log"));
    EXPECT_EQ(5, call["params"]["stage"].asInt());
    EXPECT_EQ("admin", call["account"].asString());

    // A session the peer no longer knows is answered with an error envelope, not a failure.
    peer().WriteFile("/.platform/webapi/sessions.json", R"({"sessions": {}})", 0600);
    // The same request object is processed a second time. The node's store still holds the old
    // session id, but the peer's list was just emptied. Process returns true because an answer
    // arrived, so callers must look at "success" in the response as well.
    ASSERT_TRUE(request->Process(true, 5));
    EXPECT_FALSE(ParseJson(request->GetResponse())["success"].asBool());
}

TEST_F(CredStoreTest, CreateRequestChecksTheApiOfThePeer) {
    SetUpPeer();
    Cred cred = NewCred();
    Json::Value reply;
    ASSERT_TRUE(QUEL::CredRequestUtil::LoginWithOTP(cred.get(), "", nullptr, reply));
    ASSERT_EQ(0, QUELCredSave(cred.get()));
    long id = QUELCredIDGet(cred.get());
    peer().WriteFile(
        "/.platform/webapi/scripted/QUEL.PVA.Req.Remote/reset_heartbeat_check_env.json",
        R"({"success": true, "data": {"success": true}})");
    // Parameters have to be a JSON object, even when there are none; the array passed after the
    // loop is refused.
    const Json::Value empty(Json::objectValue);
    struct Case {
        long id;
        std::string api;
        int version;
        std::string method;
        int errCode;
    };
    // The failures are kept apart by code. QUEL.Core.System exists in version 3 but not 9, which
    // gives the version error and not the one for an unknown API. An id that is not in the store
    // gives the missing credential error. Empty names, version 0 and a name starting with dashes
    // are invalid arguments.
    const Case cases[] = {
        {id, "QUEL.PVA.Req.Remote", 1, "reset_heartbeat_check_env", QUEL::CRED_REQ_ERR_NONE},
        {id, "QUEL.Core.System", 3, "info", QUEL::CRED_REQ_ERR_NONE},
        {id, "QUEL.Core.System", 9, "info", QUEL::CRED_REQ_ERR_VERSION},
        {id, "QUEL.No.Such.Api", 1, "get", QUEL::CRED_REQ_ERR_NO_API},
        {id + 5, "QUEL.Core.System", 3, "info", QUEL::CRED_REQ_ERR_NO_CRED},
        {id, "", 1, "info", QUEL::CRED_REQ_ERR_INVALID},
        {id, "QUEL.Core.System", 1, "", QUEL::CRED_REQ_ERR_INVALID},
        {id, "QUEL.Core.System", 0, "info", QUEL::CRED_REQ_ERR_INVALID},
        {id, "--sid", 1, "info", QUEL::CRED_REQ_ERR_INVALID},
    };
    for (const auto& c : cases) {
        auto request =
            QUEL::CredRequest::CreateWebAPIRequest(c.id, c.api, c.version, c.method, empty);
        // The pointer and the error code must agree: a request is returned exactly in the rows
        // that expect no error.
        EXPECT_EQ(c.errCode == QUEL::CRED_REQ_ERR_NONE, request != nullptr) << c.api;
        EXPECT_EQ(c.errCode, QUEL::CredRequestUtil::m_errCode) << c.api;
    }
    auto notAnObject = QUEL::CredRequest::CreateWebAPIRequest(id, "QUEL.Core.System", 3, "info",
                                                              Json::Value(Json::arrayValue));
    EXPECT_FALSE(notAnObject);

    // Without the package the peer has no "QUEL.PVA." API at all.
    peer().Remove("/var/packages/Pairvault/INFO");
    // This API and method passed in the first row of the table. Creation therefore depends on the
    // peer's state at the time of the call, not on an earlier answer.
    EXPECT_FALSE(QUEL::CredRequest::CreateWebAPIRequest(id, "QUEL.PVA.Req.Remote", 1,
                                                        "reset_heartbeat_check_env", empty));
    EXPECT_EQ(QUEL::CRED_REQ_ERR_NO_API, QUEL::CredRequestUtil::m_errCode);
    // An unknown address.
    node().WriteFile("/.platform/hosts.conf", "");
    // Uses the core API, which does not depend on the package removed above, so the failure can
    // come from the emptied hosts.conf. This step belongs at the end, since the peer cannot be
    // found after it.
    EXPECT_FALSE(QUEL::CredRequest::CreateWebAPIRequest(id, "QUEL.Core.System", 3, "info", empty));
    EXPECT_EQ(QUEL::CRED_REQ_ERR_UNREACHABLE, QUEL::CredRequestUtil::m_errCode);
}

TEST_F(CredStoreTest, ExplicitCredentialLogsInOnceIntoItsSession) {
    SetUpPeer();
    peer().WriteFile("/.platform/webapi/scripted/QUEL.PVA.Ask.Remote/verify_passive_match.json",
                     R"({"success": true, "data": {"match": true}})");
    Cred cred = NewCred();
    QUEL_CRED_SESSION* session = QUELCredSessionAlloc();
    const Json::Value empty(Json::objectValue);
    // This overload takes the item and a session object instead of a stored id, so nothing has to
    // be saved first. The session object is still empty, and creating the request performs the
    // login and fills it.
    auto first = QUEL::CredRequest::CreateWebAPIRequest(cred.get(), session, "QUEL.PVA.Ask.Remote",
                                                        1, "verify_passive_match", empty);
    ASSERT_TRUE(first != nullptr) << QUEL::CredRequestUtil::m_errCode;
    ASSERT_TRUE(first->Process(true, 0));
    EXPECT_TRUE(ParseJson(first->GetResponse())["data"]["match"].asBool());
    EXPECT_EQ(1u, PeerSessions().size());

    // The session's id is used again: no second login.
    auto second = QUEL::CredRequest::CreateWebAPIRequest(cred.get(), session, "QUEL.PVA.Ask.Remote",
                                                         1, "verify_passive_match", empty);
    ASSERT_TRUE(second != nullptr);
    ASSERT_TRUE(second->Process(true, 0));
    EXPECT_TRUE(ParseJson(second->GetResponse())["success"].asBool());
    // Still one session at the peer, the same count as after the first request, although a second
    // request was created and processed.
    EXPECT_EQ(1u, PeerSessions().size());
    QUELCredSessionFree(session);

    // Without a password nothing logs in: a method that needs a login refuses.
    Cred anonymous = NewCred(kPeerAddress, "");
    QUEL_CRED_SESSION* none = QUELCredSessionAlloc();
    auto third = QUEL::CredRequest::CreateWebAPIRequest(
        anonymous.get(), none, "QUEL.PVA.Ask.Remote", 1, "verify_passive_match", empty);
    // A missing password does not stop the creation. The request goes out without a session,
    // Process succeeds, and the refusal arrives as code 105 inside the response.
    ASSERT_TRUE(third != nullptr);
    ASSERT_TRUE(third->Process(true, 0));
    EXPECT_EQ(105, ParseJson(third->GetResponse())["error"]["code"].asInt());
    QUELCredSessionFree(none);

    // A wrong password fails the creation with the login's error.
    Cred wrong = NewCred(kPeerAddress, "wrong");
    // Unlike the empty password above, a wrong one is tried and rejected, so no request is
    // returned at all. The session argument may be null when the caller does not want to keep the
    // id.
    EXPECT_FALSE(QUEL::CredRequest::CreateWebAPIRequest(wrong.get(), nullptr, "QUEL.PVA.Ask.Remote",
                                                        1, "verify_passive_match", empty));
    EXPECT_EQ(QUEL::CRED_REQ_ERR_LOGIN, QUEL::CredRequestUtil::m_errCode);
}

TEST_F(CredStoreTest, RemoveClosesTheSessionAtThePeer) {
    SetUpPeer();
    Cred cred = NewCred();
    Json::Value reply;
    ASSERT_TRUE(QUEL::CredRequestUtil::LoginWithOTP(cred.get(), "", nullptr, reply));
    ASSERT_EQ(0, QUELCredSave(cred.get()));
    std::string sid = Text(cred.get(), QUELCredSessionGet);
    // Makes sure the session is open at the peer beforehand; without this, its absence after the
    // removal would prove nothing.
    ASSERT_TRUE(PeerSessions().isMember(sid));
    // m_errCode is static and shared by the request calls. Planting a value here makes any change
    // by the logout inside the removal visible.
    QUEL::CredRequestUtil::m_errCode = 42;
    // One call has two effects, checked below: the session disappears from the peer's list and the
    // entry from the node's store.
    EXPECT_EQ(0, QUELCredRemoveByID(QUELCredIDGet(cred.get())));
    EXPECT_EQ(42, QUEL::CredRequestUtil::m_errCode);  // the logout is not the caller's request
    EXPECT_FALSE(PeerSessions().isMember(sid));
    EXPECT_EQ(-1, QUELCredIDGetByApplication(kApp));
}

}  // namespace
