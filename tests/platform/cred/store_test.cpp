// The platform's credential store: credential items and their fields, the store file that never
// holds a password, bad store content, and the logout when a stored credential is removed.
#include <string>

#include <gtest/gtest.h>
#include <json/json.h>

#include <quelplatform/cred.h>

#include "cred_support.h"
#include "node_root.h"

using quelha_test::CredStoreTest;

namespace {

// ---- Items ------------------------------------------------------------------------------------

TEST_F(CredStoreTest, SettersCheckTheirFields) {
    Cred cred(QUELCredAlloc());
    ASSERT_TRUE(cred);
    // An item that was never saved has the id -1.
    EXPECT_EQ(-1, QUELCredIDGet(cred.get()));
    struct Case {
        int (*set)(QUEL_CRED*, const char*);
        std::string text;
        int expected;
    };
    const std::string longHost(256, 'a');
    // The rows sit on the limits: 255 characters pass for a host and 256 do not, 1023 pass for a
    // password and 1024 do not, and 128 are too many for an application. Password and session may
    // be empty, which clears them, while host, account and application may not. Protocol names are
    // compared with their case.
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

    // Each pair is a port and the expected result of setting it.
    const int ports[][2] = {{1, 0}, {65535, 0}, {0, -1}, {65536, -1}, {-5, -1}};
    for (const auto& p : ports) {
        EXPECT_EQ(p[1], QUELCredPortSet(cred.get(), p[0])) << p[0];
    }
    int port = 0;
    EXPECT_EQ(0, QUELCredPortGet(cred.get(), &port));
    // 65535 was the last port accepted; the three refused after it (0, 65536 and -5) have left it
    // in place.
    EXPECT_EQ(65535, port);
    EXPECT_EQ(-1, QUELCredPortGet(cred.get(), nullptr));
}

TEST_F(CredStoreTest, GettersRefuseABufferTooSmallRatherThanCut) {
    Cred cred(QUELCredAlloc());
    ASSERT_EQ(0, QUELCredHostSet(cred.get(), "10.0.0.2"));
    // Filled beforehand so that the empty string read below can only come from the getter, which
    // ends the buffer at its first byte when it refuses.
    char buffer[8] = "xxxxxxx";
    EXPECT_EQ(-1, QUELCredHostGet(cred.get(), buffer, 8));  // 8 characters and the NUL: 9
    EXPECT_STREQ("", buffer);
    // Nine bytes are the exact fit for the eight characters and the terminator.
    char fits[9];
    EXPECT_EQ(0, QUELCredHostGet(cred.get(), fits, sizeof(fits)));
    EXPECT_STREQ("10.0.0.2", fits);
    EXPECT_EQ(-1, QUELCredHostGet(cred.get(), nullptr, 9));
    EXPECT_EQ(-1, QUELCredHostGet(cred.get(), fits, 0));
    // Fields never set read as empty.
    EXPECT_EQ("", Text(cred.get(), QUELCredAccountGet));
}

TEST_F(CredStoreTest, SessionObjectKeepsItsId) {
    QUEL_CRED_SESSION* session = QUELCredSessionAlloc();
    ASSERT_NE(nullptr, session);
    char sid[300];
    EXPECT_EQ(0, QUELCredSessionSidGet(session, sid, sizeof(sid)));
    EXPECT_STREQ("", sid);
    EXPECT_EQ(0, QUELCredSessionSidSet(session, "abcdef"));
    EXPECT_EQ(0, QUELCredSessionSidGet(session, sid, sizeof(sid)));
    EXPECT_STREQ("abcdef", sid);
    // The session object applies the same kind of check as the credential's session field: no
    // spaces, and 256 characters are too many.
    EXPECT_EQ(-1, QUELCredSessionSidSet(session, "a b"));
    EXPECT_EQ(-1, QUELCredSessionSidSet(session, std::string(256, 'a').c_str()));
    QUELCredSessionFree(session);
    // Freeing null must do nothing, so callers can free without testing first.
    QUELCredSessionFree(nullptr);
    QUELCredFree(nullptr);
}

// ---- The store ----------------------------------------------------------------------------------

TEST_F(CredStoreTest, SaveLoadAndRemoveWithoutEverWritingThePassword) {
    // There is no store file yet; a lookup then reports "not found" like any other miss.
    EXPECT_EQ(-1, QUELCredIDGetByApplication(kApp));
    Cred cred = NewCred("10.0.0.7", "pa55word-never-stored");
    ASSERT_EQ(0, QUELCredSessionSet(cred.get(), "sid0001"));
    ASSERT_EQ(0, QUELCredSave(cred.get()));
    long id = QUELCredIDGet(cred.get());
    // Saving writes the assigned id back into the item, and ids start at 1.
    EXPECT_EQ(1, id);

    EXPECT_EQ(0700u, ModeOf(node().Path("/.platform/cred")));
    EXPECT_EQ(0600u, ModeOf(node().Path("/.platform/cred/store.json")));
    std::string text = node().ReadFile("/.platform/cred/store.json");
    // The raw text is searched, not just the "password" member, so the password would be found
    // under whatever name it was written.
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
    // The password cannot come back from the store, so a loaded item lives on its session; a new
    // login needs the password to be set again.
    EXPECT_EQ("", Text(loaded.get(), QUELCredPasswordGet));
    EXPECT_EQ(-1, QUELCredLoadByID(id + 1, loaded.get()));
    EXPECT_EQ(-1, QUELCredLoadByID(id, nullptr));

    // Saving an item with an id replaces its entry; a new item gets the next id.
    ASSERT_EQ(0, QUELCredSessionSet(loaded.get(), "sid0002"));
    ASSERT_EQ(0, QUELCredSave(loaded.get()));
    EXPECT_EQ(1u, Store()["credentials"].size());
    EXPECT_EQ("sid0002", Store()["credentials"][0]["session"].asString());
    Cred second = NewCred("10.0.0.8");
    // A different application keeps the two entries apart, since the lookups below go by
    // application.
    ASSERT_EQ(0, QUELCredApplicationSet(second.get(), "Other.App"));
    ASSERT_EQ(0, QUELCredSave(second.get()));
    EXPECT_EQ(2, QUELCredIDGet(second.get()));
    EXPECT_EQ(2, QUELCredIDGetByApplication("Other.App"));

    // No peer answers at these addresses: the removal does not depend on the logout.
    EXPECT_EQ(0, QUELCredRemoveByID(id));
    EXPECT_EQ(-1, QUELCredIDGetByApplication(kApp));
    // Removing an id that is already gone is a failure, not a silent success.
    EXPECT_EQ(-1, QUELCredRemoveByID(id));
    EXPECT_EQ(2, QUELCredIDGetByApplication("Other.App"));
    // Ids are not given out twice.
    Cred third = NewCred("10.0.0.9");
    ASSERT_EQ(0, QUELCredSave(third.get()));
    // Only the entry with id 2 is left at this point. The new id is 3, so it is neither the freed
    // 1 nor the number of entries plus one, which would collide with the existing 2.
    EXPECT_EQ(3, QUELCredIDGet(third.get()));
}

TEST_F(CredStoreTest, SaveRefusesAnIncompleteItem) {
    Cred cred(QUELCredAlloc());
    EXPECT_EQ(-1, QUELCredSave(cred.get()));
    ASSERT_EQ(0, QUELCredHostSet(cred.get(), "10.0.0.2"));
    ASSERT_EQ(0, QUELCredPortSet(cred.get(), 5000));
    ASSERT_EQ(0, QUELCredProtocolSet(cred.get(), "http"));
    ASSERT_EQ(0, QUELCredAccountSet(cred.get(), "admin"));
    // Host, port, protocol and account are all set, so the missing application alone causes this
    // refusal.
    EXPECT_EQ(-1, QUELCredSave(cred.get()));  // no application yet
    ASSERT_EQ(0, QUELCredApplicationSet(cred.get(), kApp));
    EXPECT_EQ(0, QUELCredSave(cred.get()));
    EXPECT_EQ(-1, QUELCredSave(nullptr));
    // Neither the refused saves nor the successful one may leave the temporary file behind.
    EXPECT_FALSE(node().Exists("/.platform/cred/store.json.tmp"));
}

TEST_F(CredStoreTest, BadStoreContentIsSkippedNotTrusted) {
    // The faults move inwards: no JSON, a root that is not an object, credentials that are not an
    // array, an id given as text, then single fields out of range (a host with a space, port
    // 70000, id -4). Values read from the file have to meet the same limits as those given to the
    // setters.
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
        node().WriteFile("/.platform/cred/store.json", text, 0600);
        EXPECT_EQ(-1, QUELCredIDGetByApplication(kApp)) << text;
        Cred loaded(QUELCredAlloc());
        // Looking up by id must reject the entry too, as several rows do carry the id 1.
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
    // The new item gets 9, the file's next_id, which is also one above the entry that was kept.
    EXPECT_EQ(9, QUELCredIDGet(cred.get()));
    // The kept entry and the new one; the bare 7 is gone from the rewritten file.
    EXPECT_EQ(2u, Store()["credentials"].size());
}

TEST_F(CredStoreTest, RemoveClosesTheSessionAtThePeer) {
    SetUpPeer();
    Cred cred = NewCred();
    Json::Value reply;
    ASSERT_TRUE(QUEL::CredRequestUtil::LoginWithOTP(cred.get(), "", nullptr, reply));
    // Saved after the login, so that the stored entry carries the session id which the removal has
    // to close at the peer.
    ASSERT_EQ(0, QUELCredSave(cred.get()));
    std::string sid = Text(cred.get(), QUELCredSessionGet);
    ASSERT_TRUE(PeerSessions().isMember(sid));
    // A marker that would be overwritten if the logout inside the removal let its own result
    // through to the caller.
    QUEL::CredRequestUtil::m_errCode = 42;
    EXPECT_EQ(0, QUELCredRemoveByID(QUELCredIDGet(cred.get())));
    EXPECT_EQ(42, QUEL::CredRequestUtil::m_errCode);  // the logout is not the caller's request
    EXPECT_FALSE(PeerSessions().isMember(sid));
    EXPECT_EQ(-1, QUELCredIDGetByApplication(kApp));
}

}  // namespace
