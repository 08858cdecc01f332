// The platform's authenticated web requests: the URLs of a node, the login that opens a session,
// and requests with a stored or an explicit credential.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include <quelplatform/cred.h>

#include "cred_support.h"
#include "node_root.h"
#include "webapi_child_support.h"

using quelha_test::CredStoreTest;
using quelha_test::ParseJson;

namespace {

// ---- URLs -------------------------------------------------------------------------------------

TEST_F(CredStoreTest, GetURLBuildsOnlyValidAddresses) {
    using QUEL::CredRequestUtil;
    // The slash between port and path is supplied when the caller leaves it out and is not doubled
    // when it is given, so both spellings of the path give the same form.
    EXPECT_EQ("http://10.0.0.2:5000/webapi/query.cgi",
              CredRequestUtil::GetURL("http", "10.0.0.2", 5000, "webapi/query.cgi"));
    EXPECT_EQ("https://peer:5001/webapi/query.cgi",
              CredRequestUtil::GetURL("https", "peer", 5001, "/webapi/query.cgi"));
    // A refusal is an empty string, so a caller has to test for that before using the result. Each
    // call breaks one argument: the scheme, an empty host, port 0, port 65536 (one past the
    // highest port), and a host with a slash, which would move the point where the path begins.
    EXPECT_EQ("", CredRequestUtil::GetURL("ftp", "10.0.0.2", 21, "x"));
    EXPECT_EQ("", CredRequestUtil::GetURL("http", "", 5000, "x"));
    EXPECT_EQ("", CredRequestUtil::GetURL("http", "10.0.0.2", 0, "x"));
    EXPECT_EQ("", CredRequestUtil::GetURL("http", "10.0.0.2", 65536, "x"));
    EXPECT_EQ("", CredRequestUtil::GetURL("http", "a/b", 80, "x"));
}

TEST_F(CredStoreTest, TestURLNeedsAKnownNodeWhoseWebApiAnswers) {
    using QUEL::CredRequestUtil;
    // The peer is not set up yet, so a well-formed URL fails for its address alone. m_errCode is
    // shared by the whole class and is overwritten by later calls, so it has to be read right
    // after the call it belongs to.
    EXPECT_FALSE(CredRequestUtil::TestURL("http://10.9.0.2:5000/webapi/query.cgi"));
    EXPECT_EQ(QUEL::CRED_REQ_ERR_UNREACHABLE, CredRequestUtil::m_errCode);
    SetUpPeer();
    EXPECT_TRUE(CredRequestUtil::TestURL("http://10.9.0.2:5000/webapi/query.cgi"));
    EXPECT_TRUE(CredRequestUtil::TestURL("https://10.9.0.2:5001/webapi/query.cgi"));
    // Each entry has one fault: nothing at all, no scheme, a wrong scheme, a missing, empty, too
    // large or non-numeric port, a path outside webapi, no program name, no host. The last one is
    // well formed and fails only because no node has that address.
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
    // The same URL was accepted above. Only the mapping of the address to a root folder has
    // changed, so the mapping must be read again for each test of a URL and not kept from the
    // first one.
    EXPECT_FALSE(CredRequestUtil::TestURL("http://10.9.0.2:5000/webapi/query.cgi"));
}

// ---- Login ------------------------------------------------------------------------------------

TEST_F(CredStoreTest, LoginOpensASessionAndForgetsThePassword) {
    SetUpPeer();
    Cred cred = NewCred();
    QUEL_CRED_SESSION* session = QUELCredSessionAlloc();
    Json::Value reply;
    // The empty one-time code fits a peer that was set up without one. The session argument is
    // optional, as other tests pass null; when given, it receives the new id in addition to the
    // credential.
    ASSERT_TRUE(QUEL::CredRequestUtil::LoginWithOTP(cred.get(), "", session, reply))
        << reply.toStyledString();
    // One id has to turn up in four places: the credential, the reply, the session object and the
    // peer's own session list. A difference in any of them would leave later requests with an id
    // the peer does not know.
    std::string sid = Text(cred.get(), QUELCredSessionGet);
    EXPECT_EQ(64u, sid.size());
    EXPECT_EQ(sid, reply["data"]["sid"].asString());
    char sessionSid[300];
    EXPECT_EQ(0, QUELCredSessionSidGet(session, sessionSid, sizeof(sessionSid)));
    EXPECT_EQ(sid, sessionSid);
    QUELCredSessionFree(session);
    // A successful login empties the password in the item, so the same item cannot log in a second
    // time unless the password is set again.
    EXPECT_EQ("", Text(cred.get(), QUELCredPasswordGet));
    EXPECT_EQ("admin", PeerSessions()[sid]["account"].asString());
    // The session list holds ids that stand in for a login, so only its owner may read it.
    EXPECT_EQ(0600u, ModeOf(peer().Path("/.platform/webapi/sessions.json")));
    // The request file that carried the password is gone.
    EXPECT_EQ(0700u, ModeOf(peer().Path("/.platform/webapi/requests")));
    EXPECT_EQ(0u, EntriesIn(peer().Path("/.platform/webapi/requests")));
}

TEST_F(CredStoreTest, TheLoginRequestFolderIsTheNodesOwnAndOwnerOnly) {
    SetUpPeer();
    const std::string folder = peer().Path("/.platform/webapi/requests");
    const std::string elsewhere = node().Path("/elsewhere");
    // The umask can take bits away from the mode given to mkdir. The chmod makes it exactly 0755,
    // so the later comparison does not depend on the environment the test runs in.
    ASSERT_EQ(0, mkdir(elsewhere.c_str(), 0755));
    ASSERT_EQ(0, chmod(elsewhere.c_str(), 0755));
    struct Case {
        const char* what;
        std::function<void()> prepare;
        bool ok;
        unsigned mode;  // of the folder afterwards, seen through a link
    };
    // The steps are void lambdas because ASSERT_EQ returns from the function it stands in. A
    // failed one therefore ends only the lambda, and the loop still goes on to the login.
    const Case cases[] = {
        {"a folder of another mode",
         [&] {
             ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
             ASSERT_EQ(0, chmod(folder.c_str(), 0755));
         },
         true, 0700u},
        {"a link to another folder",
         [&] { ASSERT_EQ(0, symlink(elsewhere.c_str(), folder.c_str())); }, false, 0755u},
    };
    for (const Case& c : cases) {
        // The folder may be left from the setup or the case before, and mkdir and symlink both
        // fail on an existing name. For a link, remove_all takes away the link itself and not the
        // folder it points to.
        boost::filesystem::remove_all(folder);
        c.prepare();
        Cred cred = NewCred();
        Json::Value reply;
        EXPECT_EQ(c.ok, QUEL::CredRequestUtil::LoginWithOTP(cred.get(), "", nullptr, reply))
            << c.what;
        // A folder that is refused counts as a request that could not be carried out, which
        // callers can tell from a login the peer turned down (CRED_REQ_ERR_LOGIN).
        EXPECT_EQ(c.ok ? QUEL::CRED_REQ_ERR_NONE : QUEL::CRED_REQ_ERR_EXEC,
                  QUEL::CredRequestUtil::m_errCode)
            << c.what;
        EXPECT_EQ(c.mode, ModeOf(folder)) << c.what;
        // In the link case this counts the entries of the folder behind the link, so zero shows
        // that no request file with the password was left there.
        EXPECT_EQ(0u, EntriesIn(folder)) << c.what;
    }
    EXPECT_EQ(0755u, ModeOf(elsewhere));
}

TEST_F(CredStoreTest, LoginFailuresTellWhy) {
    // The peer now demands this one-time code as well as the password.
    SetUpPeer("424242");
    struct Case {
        std::string host;
        std::string password;
        std::string otp;
        bool ok;
        int errCode;
        int replyCode;  // 0: no reply expected
    };
    // The password decides before the code does: a wrong password with the right code gives 400,
    // and so does an empty password with no code. Only with the right password does a missing or
    // wrong code show, as 403. The unknown address yields no reply, so its row has 0.
    const Case cases[] = {
        {kPeerAddress, "secret", "424242", true, QUEL::CRED_REQ_ERR_NONE, 0},
        {kPeerAddress, "secret", "", false, QUEL::CRED_REQ_ERR_LOGIN, 403},
        {kPeerAddress, "secret", "000000", false, QUEL::CRED_REQ_ERR_LOGIN, 403},
        {kPeerAddress, "wrong", "424242", false, QUEL::CRED_REQ_ERR_LOGIN, 400},
        {kPeerAddress, "", "", false, QUEL::CRED_REQ_ERR_LOGIN, 400},
        {"10.9.0.99", "secret", "424242", false, QUEL::CRED_REQ_ERR_UNREACHABLE, 0},
    };
    for (const auto& c : cases) {
        // A new item for each row is needed because the first row succeeds and thereby empties its
        // password; reusing it would make the following rows fail for the wrong reason.
        Cred cred = NewCred(c.host, c.password);
        Json::Value reply;
        EXPECT_EQ(c.ok, QUEL::CredRequestUtil::LoginWithOTP(cred.get(), c.otp, nullptr, reply))
            << c.password << "/" << c.otp;
        EXPECT_EQ(c.errCode, QUEL::CredRequestUtil::m_errCode) << c.password << "/" << c.otp;
        if (c.replyCode != 0) {
            EXPECT_EQ(c.replyCode, reply["error"]["code"].asInt());
        }
        // A failed login must leave no session id behind, or the item could be saved as if it were
        // logged in.
        if (!c.ok) {
            EXPECT_EQ("", Text(cred.get(), QUELCredSessionGet));
        }
    }
    // An item that exists but has no account is reported as a missing credential, while a null
    // item is an invalid argument.
    Cred noAccount(QUELCredAlloc());
    ASSERT_EQ(0, QUELCredHostSet(noAccount.get(), kPeerAddress));
    Json::Value reply;
    EXPECT_FALSE(QUEL::CredRequestUtil::LoginWithOTP(noAccount.get(), "", nullptr, reply));
    EXPECT_EQ(QUEL::CRED_REQ_ERR_NO_CRED, QUEL::CredRequestUtil::m_errCode);
    EXPECT_FALSE(QUEL::CredRequestUtil::LoginWithOTP(nullptr, "", nullptr, reply));
    EXPECT_EQ(QUEL::CRED_REQ_ERR_INVALID, QUEL::CredRequestUtil::m_errCode);
}

// ---- Requests ---------------------------------------------------------------------------------

TEST_F(CredStoreTest, RequestWithTheStoredCredentialCarriesItsSession) {
    SetUpPeer();
    // The path is made of the API name and the method name. The peer answers that call with this
    // body and records what it received in a .log file of the same name, which is read further
    // down.
    peer().WriteFile("/.platform/webapi/scripted/QUEL.PVA.Req.Remote/cmd_scripted_probe.json",
                     R"({"success": true, "data": {"success": true, "stage": 5}})");
    Cred cred = NewCred();
    Json::Value reply;
    ASSERT_TRUE(QUEL::CredRequestUtil::LoginWithOTP(cred.get(), "", nullptr, reply));
    // The order matters: the request below finds its credential by id in the store, so the session
    // must be in the item before it is saved, and the id is -1 until the save has assigned one.
    ASSERT_EQ(0, QUELCredSave(cred.get()));
    long id = QUELCredIDGet(cred.get());

    Json::Value params(Json::objectValue);
    params["stage"] = 5;
    std::unique_ptr<QUEL::CredRequest> request = QUEL::CredRequest::CreateWebAPIRequest(
        id, "QUEL.PVA.Req.Remote", 1, "cmd_scripted_probe", params);
    ASSERT_TRUE(request != nullptr) << QUEL::CredRequestUtil::m_errCode;
    EXPECT_EQ("", request->GetResponse());
    ASSERT_TRUE(request->Process(true, 0));
    Json::Value response = ParseJson(request->GetResponse());
    EXPECT_EQ(5, response["data"]["stage"].asInt());
    // The peer saw the parameters and the account of the session.
    Json::Value call = ParseJson(
        peer().ReadFile("/.platform/webapi/scripted/QUEL.PVA.Req.Remote/cmd_scripted_probe.log"));
    EXPECT_EQ(5, call["params"]["stage"].asInt());
    EXPECT_EQ("admin", call["account"].asString());

    // A session the peer no longer knows is answered with an error envelope, not a failure.
    peer().WriteFile("/.platform/webapi/sessions.json", R"({"sessions": {}})", 0600);
    // The same request object can be processed again. A true result only means that a reply came
    // back; whether the call succeeded has to be read from the "success" member of the reply.
    ASSERT_TRUE(request->Process(true, 5));
    EXPECT_FALSE(ParseJson(request->GetResponse())["success"].asBool());
}

TEST_F(CredStoreTest, NeitherTheSessionNorTheParametersShowOnTheProgramsCommandLine) {
    SetUpPeer();
    peer().WriteFile("/.platform/webapi/scripted/QUEL.PVA.Req.Remote/cmd_scripted_probe.json",
                     R"({"success": true, "data": {"success": true}})");
    Cred cred = NewCred();
    Json::Value reply;
    ASSERT_TRUE(QUEL::CredRequestUtil::LoginWithOTP(cred.get(), "", nullptr, reply));
    ASSERT_EQ(0, QUELCredSave(cred.get()));
    const std::string sid = Text(cred.get(), QUELCredSessionGet);
    // An empty id would make the later search of the arguments meaningless, so its length is
    // settled first.
    ASSERT_EQ(64u, sid.size());
    Json::Value params(Json::objectValue);
    params["token"] = "tok-5be2-never-on-a-command-line";
    std::unique_ptr<QUEL::CredRequest> request = QUEL::CredRequest::CreateWebAPIRequest(
        QUELCredIDGet(cred.get()), "QUEL.PVA.Req.Remote", 1, "cmd_scripted_probe", params);
    ASSERT_TRUE(request != nullptr) << QUEL::CredRequestUtil::m_errCode;

    // The check of the session waits for the peer's ".platform/webapi/auth.lock" while the test
    // holds it: meanwhile the test reads the program's argument vector.
    quelha_test::FileLockHold hold(peer().Path("/.platform/webapi/auth.lock"));
    // Written by the thread and read only after join, which orders the two accesses, so no lock or
    // atomic is needed.
    bool processed = false;
    // Process blocks while the lock is held, so it needs a thread of its own. No ASSERT may stand
    // between here and the join: returning early would destroy a joinable std::thread, which ends
    // the whole program.
    std::thread caller([&] { processed = request->Process(true, 100000); });
    const std::vector<std::string> args = quelha_test::WebapiChildArguments();
    // The lock has to go before the join, since the joined thread is itself waiting for that lock.
    hold.Release();
    caller.join();
    // With no arguments captured, the two searches below would pass without having checked
    // anything.
    ASSERT_FALSE(args.empty()) << "the program was not seen running";
    EXPECT_FALSE(quelha_test::ArgumentsHold(args, sid));
    EXPECT_FALSE(quelha_test::ArgumentsHold(args, params["token"].asString()));
    // The call went with its session and its parameters all the same.
    ASSERT_TRUE(processed) << QUEL::CredRequestUtil::m_errCode;
    Json::Value call = ParseJson(
        peer().ReadFile("/.platform/webapi/scripted/QUEL.PVA.Req.Remote/cmd_scripted_probe.log"));
    // Equality of the whole object shows that the token did reach the peer, so its absence from
    // the arguments is not due to it being dropped.
    EXPECT_EQ(params, call["params"]);
    EXPECT_EQ("admin", call["account"].asString());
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
    const Json::Value empty(Json::objectValue);
    struct Case {
        long id;
        std::string api;
        int version;
        std::string method;
        int errCode;
    };
    // Version 3 of the system API is offered and 9 is not, which is told apart from an API that
    // does not exist. Only one credential was saved, so id + 5 matches none. The name "--sid" is
    // refused as an argument because it could be taken for an option on a command line.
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
        EXPECT_EQ(c.errCode == QUEL::CRED_REQ_ERR_NONE, request != nullptr) << c.api;
        EXPECT_EQ(c.errCode, QUEL::CredRequestUtil::m_errCode) << c.api;
    }
    // Parameters have to be an object; even an empty array is refused, for a call that succeeded
    // with an empty object.
    auto notAnObject = QUEL::CredRequest::CreateWebAPIRequest(id, "QUEL.Core.System", 3, "info",
                                                              Json::Value(Json::arrayValue));
    EXPECT_FALSE(notAnObject);

    // Without the package the peer has no "QUEL.PVA." API at all.
    peer().Remove("/var/packages/Pairvault/INFO");
    // The scripted answer is still in place and the same call was accepted in the table, so the
    // refusal comes from the missing package alone.
    EXPECT_FALSE(QUEL::CredRequest::CreateWebAPIRequest(id, "QUEL.PVA.Req.Remote", 1,
                                                        "reset_heartbeat_check_env", empty));
    EXPECT_EQ(QUEL::CRED_REQ_ERR_NO_API, QUEL::CredRequestUtil::m_errCode);
    // An unknown address.
    node().WriteFile("/.platform/hosts.conf", "");
    EXPECT_FALSE(QUEL::CredRequest::CreateWebAPIRequest(id, "QUEL.Core.System", 3, "info", empty));
    EXPECT_EQ(QUEL::CRED_REQ_ERR_UNREACHABLE, QUEL::CredRequestUtil::m_errCode);
}

TEST_F(CredStoreTest, ExplicitCredentialLogsInOnceIntoItsSession) {
    SetUpPeer();
    peer().WriteFile("/.platform/webapi/scripted/QUEL.PVA.Ask.Remote/check_pair_status.json",
                     R"({"success": true, "data": {"match": true}})");
    Cred cred = NewCred();
    QUEL_CRED_SESSION* session = QUELCredSessionAlloc();
    const Json::Value empty(Json::objectValue);
    // Creating the request already logs in, because the session has no id yet, and the new id is
    // put into the session object. The credential does not need to be in the store for this.
    auto first = QUEL::CredRequest::CreateWebAPIRequest(cred.get(), session, "QUEL.PVA.Ask.Remote",
                                                        1, "check_pair_status", empty);
    ASSERT_TRUE(first != nullptr) << QUEL::CredRequestUtil::m_errCode;
    ASSERT_TRUE(first->Process(true, 0));
    EXPECT_TRUE(ParseJson(first->GetResponse())["data"]["match"].asBool());
    EXPECT_EQ(1u, PeerSessions().size());

    // The session's id is used again: no second login.
    auto second = QUEL::CredRequest::CreateWebAPIRequest(cred.get(), session, "QUEL.PVA.Ask.Remote",
                                                         1, "check_pair_status", empty);
    ASSERT_TRUE(second != nullptr);
    ASSERT_TRUE(second->Process(true, 0));
    EXPECT_TRUE(ParseJson(second->GetResponse())["success"].asBool());
    // A second login would have added another entry and made this 2.
    EXPECT_EQ(1u, PeerSessions().size());
    QUELCredSessionFree(session);

    // Without a password nothing logs in: a method that needs a login refuses.
    Cred anonymous = NewCred(kPeerAddress, "");
    QUEL_CRED_SESSION* none = QUELCredSessionAlloc();
    auto third = QUEL::CredRequest::CreateWebAPIRequest(
        anonymous.get(), none, "QUEL.PVA.Ask.Remote", 1, "check_pair_status", empty);
    // A missing password does not stop the creation. The refusal arrives only as error 105 in the
    // reply, and Process still returns true.
    ASSERT_TRUE(third != nullptr);
    ASSERT_TRUE(third->Process(true, 0));
    EXPECT_EQ(105, ParseJson(third->GetResponse())["error"]["code"].asInt());
    QUELCredSessionFree(none);

    // A wrong password fails the creation with the login's error.
    Cred wrong = NewCred(kPeerAddress, "wrong");
    EXPECT_FALSE(QUEL::CredRequest::CreateWebAPIRequest(wrong.get(), nullptr, "QUEL.PVA.Ask.Remote",
                                                        1, "check_pair_status", empty));
    EXPECT_EQ(QUEL::CRED_REQ_ERR_LOGIN, QUEL::CredRequestUtil::m_errCode);
}

}  // namespace
