// Web-API requests to the peer with the stored credential (unit "req_remote").
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include <quelha/req_remote.h>
#include <quelplatform/cred.h>
#include <quelplatform/webapi.h>

#include "netns_support.h"
#include "node_root.h"
#include "peer_support.h"

namespace {

using quelha_test::NodeRootTest;
using quelha_test::RunHost;

// Runs the remote-request library on a node root against a second root that plays the peer. A
// login finds the route, pings the host to test the MTU, logs in to the peer's web API and stores
// the resulting session; later requests use that stored credential. Tests steer this through
// files: scripted replies, hosts.conf for reachability and marker files for the fake ping. They
// then read the credential store, the log, the recorded commands and the peer's session list.
// Since these files persist within a test, logs are cleared before a step whose messages are
// checked.
const char* const kPeerAddress = "10.9.0.2";
const char* const kApp = "QUEL.PVA.Req.Remote";
// For a method m, the peer answers with m.json from this folder and records the call it received
// in m.log. The last folder is the name in kApp, so the two constants have to change together.
const char* const kScripted = "/.platform/webapi/scripted/QUEL.PVA.Req.Remote/";

// Text that does not parse yields the string "unparsable" in place of an error, so a comparison
// with the expected JSON fails and shows it.
Json::Value Parse(const std::string& text) {
    return quelha_test::ParseJson(text, Json::Value("unparsable"));
}

// Returns the first candidate that may be executed, in the order given, or an empty string.
// Callers skip their test on the empty result, as hosts keep these programs in different folders.
std::string HostProgram(const std::vector<std::string>& candidates) {
    for (const auto& c : candidates) {
        if (access(c.c_str(), X_OK) == 0) {
            return c;
        }
    }
    return std::string();
}

// Gives each test a node and, on request, a peer and a simulated network. The steps are separate
// so that a test can leave one out: without SetUpNetwork() there is no fake route or ping, which
// requests that do no MTU test can do without.
class ReqRemoteTest : public NodeRootTest {
  protected:
    // A peer at the address with the package and the account "admin" / "secret".
    void SetUpPeer(const std::string& otp = "", const std::string& address = kPeerAddress) {
        AddPeer();
        quelha_test::SetUpWebPeer(node(), peer(), address, otp);
    }

    // The route to the peer leaves through eth1 with an MTU of 1500. The fake ping succeeds
    // unless ".platform/ping-fails" exists, or ".platform/ping-fails-unfragmented" exists and
    // fragmentation is forbidden.
    void SetUpNetwork() {
        // The route line names eth1 after "dev", and that name leads to the MTU in network.json
        // below. If the two disagree, the login finds no MTU and fails with -4.
        node().InstallFakeTool("/sbin/ip",
                               "echo '10.9.0.2 dev eth1 src 10.9.0.1 uid 0'; echo '    cache'");
        node().WriteFile("/.platform/network.json",
                         R"({"interfaces": {"eth1": {"mtu": 1500, "mtu_config": 1500}}})");
        InstallPing();
    }

    // The script looks for its marker files each time it runs, so a test can change the outcome
    // after installing it. Both spellings are matched because login passes "-Mdo" as one argument
    // while the jumbo-frame test passes "-M" and "do" as two.
    void InstallPing() {
        node().InstallFakeTool("/bin/ping", R"(p="$QUELHA_ROOT/.platform"
[ -e "$p/ping-fails" ] && exit 1
for a in "$@"; do
  if [ "$a" = "-Mdo" ] || [ "$a" = "do" ]; then [ -e "$p/ping-fails-unfragmented" ] && exit 1; fi
done
exit 0)");
    }

    HA_REQ_REMOTE_NODE_INFO NodeInfo(const std::string& password = "secret",
                                     const std::string& otp = "",
                                     const std::string& host = kPeerAddress) {
        HA_REQ_REMOTE_NODE_INFO info;
        // The zeroed record supplies the terminators: strncpy below copies at most size - 1 bytes,
        // so the last byte of each field stays zero and a longer text is cut.
        memset(&info, 0, sizeof(info));
        info.port = 5000;
        strcpy(info.protocol, "http");
        strcpy(info.account, "admin");
        strncpy(info.otp_code, otp.c_str(), sizeof(info.otp_code) - 1);
        strncpy(info.host, host.c_str(), sizeof(info.host) - 1);
        strncpy(info.password, password.c_str(), sizeof(info.password) - 1);
        return info;
    }

    void LogIn() {
        SetUpPeer();
        SetUpNetwork();
        HA_REQ_REMOTE_NODE_INFO info = NodeInfo();
        Json::Value reply;
        ASSERT_EQ(0, HAReqRemoteLogin(reply, &info));
        // Dropping the log and the recorded commands here means that a test's later checks see its
        // own steps and not the route query and pings of this login.
        node().ClearLog();
        node().Remove("/.platform/calls.log");
    }

    void Script(const std::string& method, const std::string& reply) {
        peer().WriteFile(kScripted + method + ".json", reply);
    }
    // Gives what the peer recorded of the call, including its "params" and the "account" it came
    // from. If the method was not called, there is no record to parse and the caller's comparison
    // fails.
    Json::Value ScriptedCall(const std::string& method) {
        return Parse(peer().ReadFile(kScripted + method + ".log"));
    }

    Json::Value Store() { return Parse(node().ReadFile("/.platform/cred/store.json")); }
    // Looks at the first entry alone, which is enough because a new login replaces the earlier
    // credential instead of adding a second one.
    std::string StoredSession() { return Store()["credentials"][0]["session"].asString(); }
    Json::Value PeerSessions() {
        return Parse(peer().ReadFile("/.platform/webapi/sessions.json"))["sessions"];
    }

    // Picks the pings out of all recorded commands, since a login also records its /sbin/ip query.
    // Each entry keeps the program path and the arguments in order, so tests can compare whole
    // command lines.
    std::vector<std::vector<std::string>> PingCalls() {
        std::vector<std::vector<std::string>> pings;
        for (const auto& c : node().Calls()) {
            if (!c.empty() && c[0] == "/bin/ping") {
                pings.push_back(c);
            }
        }
        return pings;
    }
};

// ---- Reply handlers
// -------------------------------------------------------------------------------

TEST_F(ReqRemoteTest, ReplyHandlersReadTheEnvelope) {
    struct Case {
        const char* reply;
        int base;  // HandleRespBase and HandleRespBack
        int all;   // HandleRespBackAll
    };
    // The outer "success" must be the boolean true and "data" an object with a "success" member;
    // otherwise the result is 3. Past that, an inner true gives 0, and anything else gives 1 if
    // "errinfo" is present, even as null, or 2 if it is absent. The inner string "yes" is not
    // true, so it gives 2. HandleRespBackAll ignores the inner value and returns just 0 or 3.
    const Case cases[] = {
        {R"({"success": true, "data": {"success": true}})", 0, 0},
        {R"({"success": true, "data": {"success": true, "errinfo": "ignored"}})", 0, 0},
        {R"({"success": true, "data": {"success": false}})", 2, 0},
        {R"({"success": true, "data": {"success": false, "errinfo": {"sec": "x"}}})", 1, 0},
        {R"({"success": true, "data": {"success": false, "errinfo": null}})", 1, 0},
        {R"({"success": true, "data": {"success": "yes"}})", 2, 0},
        {R"({"success": false, "data": {"success": true}})", 3, 3},
        {R"({"success": "true", "data": {"success": true}})", 3, 3},
        {R"({"data": {"success": true}})", 3, 3},
        {R"({"success": true})", 3, 3},
        {R"({"success": true, "data": {}})", 3, 3},
        {R"({"success": true, "data": {"errinfo": "x"}})", 3, 3},
        {R"({"success": true, "data": [{"success": true}]})", 3, 3},
        {R"({"success": true, "data": "ok"})", 3, 3},
        {R"({"success": true, "data": null})", 3, 3},
        {"null", 3, 3},
        {"[true]", 3, 3},
        {R"("success")", 3, 3},
        {"7", 3, 3},
        {R"({"success": false, "error": {"code": 119}})", 3, 3},
    };
    // A value that none of the replies contains, so an output that was left alone can be told from
    // one that was written.
    const Json::Value sentinel = Parse(R"({"sentinel": 1})");
    for (const auto& c : cases) {
        const Json::Value reply = Parse(c.reply);
        // Guards the table itself: a mistyped reply would turn into a plain string and pass as one
        // more malformed envelope with result 3.
        ASSERT_FALSE(reply.isString() && reply.asString() == "unparsable") << c.reply;
        node().ClearLog();

        Json::Value out = sentinel;
        EXPECT_EQ(c.base, HandleRespBase(reply, out)) << c.reply;
        // HandleRespBase judges the reply but leaves the output alone, whatever the result.
        EXPECT_EQ(sentinel, out) << c.reply;
        EXPECT_EQ(c.base == 3, node().LogContains("Failed to get req remote response data "))
            << c.reply;

        out = sentinel;
        EXPECT_EQ(c.base, HandleRespBack(reply, out)) << c.reply;
        // HandleRespBack hands out "data" for results 0, 1 and 2, so a caller can read "errinfo"
        // after a failure. The condition also keeps reply["data"] from being evaluated on replies
        // such as 7 or [true], which have no members to look up.
        EXPECT_EQ(c.base == 3 ? sentinel : reply["data"], out) << c.reply;

        out = sentinel;
        EXPECT_EQ(c.all, HandleRespBackAll(reply, out)) << c.reply;
        // The whole reply is handed out even when the result is 3, unlike with HandleRespBack.
        EXPECT_EQ(reply, out) << c.reply;
    }
    // The log line carries the reply's compact text.
    node().ClearLog();
    Json::Value out;
    HandleRespBase(Parse(R"({"success": false})"), out);
    EXPECT_TRUE(node().LogContains("[HA-ERROR] req_remote:"))
        << node().ReadFile("/.platform/ha.log");
    EXPECT_TRUE(node().LogContains("Failed to get req remote response data {\"success\":false}"));
}

// ---- API information
// --------------------------------------------------------------------------------

TEST_F(ReqRemoteTest, SetApiInfoKeepsTextsThatFit) {
    HA_REQ_REMOTE_API_INFO info;
    // Filling the record with non-zero bytes makes a missing terminator show up in the string
    // comparisons below.
    memset(&info, 0x55, sizeof(info));
    ASSERT_EQ(0, HAReqRemoteSetAPIInfo("QUEL.Core.System", 3, "info", &info));
    EXPECT_EQ(3, info.version);
    EXPECT_STREQ("QUEL.Core.System", info.api);
    EXPECT_STREQ("info", info.method);

    // The text fields take 63 characters plus the terminator, so 64 characters are refused and not
    // cut short.
    const std::string fits(63, 'm');
    const std::string tooLong(64, 'm');
    EXPECT_EQ(0, HAReqRemoteSetAPIInfo(fits.c_str(), 1, fits.c_str(), &info));
    EXPECT_EQ(fits, info.api);
    EXPECT_EQ(fits, info.method);
    node().ClearLog();
    EXPECT_LT(HAReqRemoteSetAPIInfo("api", 1, tooLong.c_str(), &info), 0);
    EXPECT_TRUE(node().LogContains("Failed to snprintf()"));
    node().ClearLog();
    EXPECT_LT(HAReqRemoteSetAPIInfo(tooLong.c_str(), 1, "method", &info), 0);
    EXPECT_TRUE(node().LogContains("Failed to snprintf()"));

    node().ClearLog();
    EXPECT_EQ(-1, HAReqRemoteSetAPIInfo(nullptr, 1, "m", &info));
    EXPECT_EQ(-1, HAReqRemoteSetAPIInfo("a", 1, nullptr, &info));
    EXPECT_EQ(-1, HAReqRemoteSetAPIInfo("a", 1, "m", nullptr));
    // One line for each of the three null arguments, so none of the refusals is silent.
    EXPECT_EQ(3u, node().LogLines().size());
    EXPECT_TRUE(node().LogContains(std::string("req_remote:")));
    EXPECT_TRUE(node().LogContains(strerror(EINVAL)));
}

// ---- HAReqRemote and HAReqRemoteSend
// ------------------------------------------------------------------

TEST_F(ReqRemoteTest, HAReqRemoteResultsFollowThePeersReply) {
    LogIn();
    struct Case {
        const char* scripted;
        HA_REQ_REMOTE_RESP_HANDLER handler;
        int result;
    };
    // The result is whatever the handler makes of the reply. The same reply with an inner false
    // gives 2 through HandleRespBase and 0 through HandleRespBackAll.
    const Case cases[] = {
        {R"({"success": true, "data": {"success": true, "bindnet": "10.9.0.0"}})", HandleRespBase,
         0},
        {R"({"success": true, "data": {"success": false, "errinfo": {"key": "x"}}})",
         HandleRespBase, 1},
        {R"({"success": true, "data": {"success": false}})", HandleRespBase, 2},
        {R"({"success": false, "error": {"code": 100}})", HandleRespBase, 3},
        {R"({"success": true, "data": {"success": false}})", HandleRespBackAll, 0},
        {R"({"success": true, "data": {"success": true, "stage": 5}})", HandleRespBack, 0},
    };
    for (const auto& c : cases) {
        Script("cmd_scripted_probe", c.scripted);
        Json::Value params(Json::objectValue);
        params["stage"] = 5;
        Json::Value out;
        EXPECT_EQ(c.result, HAReqRemote("cmd_scripted_probe", params, c.handler, out))
            << c.scripted;
        Json::Value call = ScriptedCall("cmd_scripted_probe");
        EXPECT_EQ(5, call["params"]["stage"].asInt());
        EXPECT_EQ("admin", call["account"].asString());
        if (c.handler == HandleRespBack) {
            EXPECT_EQ(5, out["stage"].asInt());
        }
        // Removes the record so that the next case has to produce its own; otherwise a request
        // that was never sent could pass on the old one.
        peer().Remove(std::string(kScripted) + "cmd_scripted_probe.log");
    }

    // The form without parameters sends an empty object.
    Script("cmd_scripted_probe", R"({"success": true, "data": {"success": true}})");
    Json::Value out;
    EXPECT_EQ(0, HAReqRemote("cmd_scripted_probe", HandleRespBase, out));
    EXPECT_EQ(Json::Value(Json::objectValue), ScriptedCall("cmd_scripted_probe")["params"]);

    // A method name that does not fit the API information.
    node().ClearLog();
    // Result 3 is shared: it stands for a malformed envelope and also for a request that could not
    // be prepared, as with this 64-character name, a null name or a null handler. The log line
    // tells the cases apart.
    EXPECT_EQ(3, HAReqRemote(std::string(64, 'x').c_str(), HandleRespBase, out));
    EXPECT_TRUE(node().LogContains("Failed to set api information"));
    EXPECT_EQ(3, HAReqRemote(nullptr, HandleRespBase, out));
    EXPECT_EQ(3, HAReqRemote("cmd_scripted_probe", nullptr, out));
}

// Separates result 4, where the request could not be sent, from 5, where the peer answers but
// lacks the package. The steps build on each other: first no credential, then a login proven by a
// working request, then the package removed, and last the peer unreachable while the credential is
// still stored.
TEST_F(ReqRemoteTest, HAReqRemoteTellsNotSentFromNoPackage) {
    Json::Value out;
    // No credential stored.
    EXPECT_EQ(4, HAReqRemote("cmd_scripted_probe", HandleRespBase, out));
    EXPECT_TRUE(
        node().LogContains("Failed to get credential id by application(QUEL.PVA.Req.Remote)"));
    EXPECT_TRUE(node().LogContains("Failed to send request to remote"));

    LogIn();
    Script("cmd_scripted_probe", R"({"success": true, "data": {"success": true}})");
    ASSERT_EQ(0, HAReqRemote("cmd_scripted_probe", HandleRespBase, out));

    // The peer without the package: its API information lacks the API (error code 6).
    peer().Remove("/var/packages/Pairvault/INFO");
    node().ClearLog();
    EXPECT_EQ(5, HAReqRemote("cmd_scripted_probe", HandleRespBase, out));
    EXPECT_TRUE(node().LogContains("Failed to create api request, error: 6"));
    EXPECT_TRUE(node().LogContains("Remote doesn't support Quelvane High Availability"));
    // Result 5 must not log the message that belongs to 4. The check means something because the
    // log was cleared just before, as the first step of this test wrote that very message.
    EXPECT_FALSE(node().LogContains("Failed to send request to remote"));

    // The peer gone from the network.
    node().WriteFile("/.platform/hosts.conf", "");
    node().ClearLog();
    EXPECT_EQ(4, HAReqRemote("cmd_scripted_probe", HandleRespBase, out));
    EXPECT_TRUE(node().LogContains("Failed on testing remote webapi"));
}

// HAReqRemoteSend returns 0 as soon as the reply has a "success" member, whatever its value, so
// callers still have to look at it. It returns -2 when the peer does not know the API, and -1 for
// the other failures here.
TEST_F(ReqRemoteTest, SendChecksTheReplyItGets) {
    LogIn();
    HA_REQ_REMOTE_API_INFO info;
    ASSERT_EQ(0, HAReqRemoteSetAPIInfo("QUEL.Core.Package", 1, "get", &info));
    Json::Value params(Json::objectValue);
    params["id"] = "Pairvault";
    Json::Value reply;
    ASSERT_EQ(0, HAReqRemoteSend(&info, params, reply));
    EXPECT_TRUE(reply["success"].asBool());
    EXPECT_EQ("1.0.0", reply["data"]["version"].asString());

    // A failure envelope is a reply too: "success" is there.
    params["id"] = "NoSuchPackage";
    ASSERT_EQ(0, HAReqRemoteSend(&info, params, reply));
    EXPECT_FALSE(reply["success"].asBool());

    // A reply without "success" is not accepted.
    Script("cmd_scripted_probe", R"({"data": {"success": true}})");
    ASSERT_EQ(0, HAReqRemoteSetAPIInfo(kApp, 1, "cmd_scripted_probe", &info));
    // The reply starts with known content to show that a refused answer is not copied into it.
    Json::Value untouched = Parse(R"({"before": true})");
    node().ClearLog();
    EXPECT_EQ(-1, HAReqRemoteSend(&info, params, untouched));
    EXPECT_TRUE(node().LogContains(
        "Failed to get webapi response from remote, resp_is_null(0), resp_has_success_member(0)"));
    EXPECT_EQ(Parse(R"({"before": true})"), untouched);

    // An API of the peer's that does not exist gives -2 whatever its name.
    ASSERT_EQ(0, HAReqRemoteSetAPIInfo("QUEL.PVA.Not.There", 1, "check_pair_status", &info));
    EXPECT_EQ(-2, HAReqRemoteSend(&info, params, reply));
    // Another creation failure (a version the peer lacks) is -1.
    ASSERT_EQ(0, HAReqRemoteSetAPIInfo("QUEL.Core.Package", 7, "get", &info));
    node().ClearLog();
    EXPECT_EQ(-1, HAReqRemoteSend(&info, params, reply));
    // The 7 in the message is the creation error, like 6 for a missing API and 8 for a wrong
    // password elsewhere; it is not the version asked for.
    EXPECT_TRUE(node().LogContains("Failed to create api request, error: 7"));

    EXPECT_EQ(-1, HAReqRemoteSend(nullptr, params, reply));
}

// Neither LogIn() nor SetUpNetwork() is called, so the request has to work from the given record
// alone, with no stored credential, route or ping.
TEST_F(ReqRemoteTest, SendWithoutAuthorityUsesTheGivenAccountOnly) {
    SetUpPeer();
    peer().WriteFile("/.platform/webapi/scripted/QUEL.PVA.Ask.Remote/check_pair_status.json",
                     R"({"success": true, "data": {"match": true}})");
    HA_REQ_REMOTE_API_INFO info;
    ASSERT_EQ(0, HAReqRemoteSetAPIInfo("QUEL.PVA.Ask.Remote", 1, "check_pair_status", &info));
    Json::Value params(Json::objectValue);
    params["host"] = "alpha";
    params["key"] = "seed";

    HA_REQ_REMOTE_NODE_INFO given = NodeInfo();
    Json::Value reply;
    ASSERT_EQ(0, HAReqRemoteSendWithNoAuthority(&given, &info, params, reply));
    EXPECT_TRUE(reply["data"]["match"].asBool());
    Json::Value call = Parse(
        peer().ReadFile("/.platform/webapi/scripted/QUEL.PVA.Ask.Remote/check_pair_status.log"));
    EXPECT_EQ("alpha", call["params"]["host"].asString());
    // Nothing of it is stored.
    EXPECT_FALSE(node().Exists("/.platform/cred/store.json"));

    // Without a password: no login, and whatever the peer answers is the reply.
    HA_REQ_REMOTE_NODE_INFO anonymous = NodeInfo("");
    ASSERT_EQ(0, HAReqRemoteSendWithNoAuthority(&anonymous, &info, params, reply));
    // The call returned 0 although the peer refused, because a failure envelope counts as a reply.
    // The caller finds the refusal in error code 105.
    EXPECT_FALSE(reply["success"].asBool());
    EXPECT_EQ(105, reply["error"]["code"].asInt());

    // A wrong password fails the request's creation.
    HA_REQ_REMOTE_NODE_INFO wrong = NodeInfo("wrong");
    node().ClearLog();
    EXPECT_EQ(-1, HAReqRemoteSendWithNoAuthority(&wrong, &info, params, reply));
    EXPECT_TRUE(node().LogContains("Failed to create api request, error: 8"));

    // An unreachable peer.
    HA_REQ_REMOTE_NODE_INFO away = NodeInfo("secret", "", "10.9.0.77");
    node().ClearLog();
    EXPECT_EQ(-1, HAReqRemoteSendWithNoAuthority(&away, &info, params, reply));
    // An unreachable peer is logged as a warning, although the caller gets the same -1 as for a
    // wrong password.
    EXPECT_TRUE(node().LogContains("[HA-WARN] req_remote:"))
        << node().ReadFile("/.platform/ha.log");
    EXPECT_TRUE(node().LogContains("Some network issue occured, skip to send webapi to remote"));

    // A record the credential refuses.
    HA_REQ_REMOTE_NODE_INFO badPort = NodeInfo();
    // Port 0 is turned down while the credential is being filled in, so the failure comes before
    // any contact with the peer.
    badPort.port = 0;
    node().ClearLog();
    EXPECT_EQ(-1, HAReqRemoteSendWithNoAuthority(&badPort, &info, params, reply));
    EXPECT_TRUE(node().LogContains("Failed to prepare cred item"));

    EXPECT_EQ(-1, HAReqRemoteSendWithNoAuthority(nullptr, &info, params, reply));
    EXPECT_EQ(-1, HAReqRemoteSendWithNoAuthority(&given, nullptr, params, reply));
}

// ---- Login
// ---------------------------------------------------------------------------------------------

TEST_F(ReqRemoteTest, LoginStoresTheCredentialWithItsSessionOnly) {
    SetUpPeer();
    SetUpNetwork();
    HA_REQ_REMOTE_NODE_INFO info = NodeInfo("Secret-Passw0rd");
    // The account's password for this test.
    ASSERT_NO_FATAL_FAILURE(quelha_test::SetWebAccount(peer(), "admin", "Secret-Passw0rd"));
    // The reply is an output for denied logins; a successful one must leave its content as it was.
    Json::Value reply = Parse(R"({"untouched": true})");
    ASSERT_EQ(0, HAReqRemoteLogin(reply, &info)) << node().ReadFile("/.platform/ha.log");
    EXPECT_EQ(Parse(R"({"untouched": true})"), reply);

    Json::Value entry = Store()["credentials"][0];
    EXPECT_EQ(kApp, entry["application"].asString());
    EXPECT_EQ(kPeerAddress, entry["host"].asString());
    EXPECT_EQ(5000, entry["port"].asInt());
    EXPECT_EQ("http", entry["protocol"].asString());
    EXPECT_EQ("admin", entry["account"].asString());
    // The stored session has to be one the peer has on record, which shows that it came from a
    // real login.
    EXPECT_TRUE(PeerSessions().isMember(entry["session"].asString()));
    // The search uses just a part of the password, so it would also find the password inside a
    // longer string. The store and both logs are checked.
    EXPECT_EQ(std::string::npos, node().ReadFile("/.platform/cred/store.json").find("Passw0rd"));
    EXPECT_FALSE(node().LogContains("Passw0rd"));
    EXPECT_FALSE(peer().LogContains("Passw0rd"));

    // The MTU test: the route, a plain ping, then one of the MTU without fragmentation.
    const std::vector<std::string> route = {"/sbin/ip", "route", "get", kPeerAddress};
    EXPECT_EQ(route, node().Calls().at(0));
    // The second ping carries 1472 bytes of data: the MTU of 1500 less 20 bytes of IPv4 header and
    // 8 of ICMP header. With fragmentation forbidden, it gets through if the path really takes
    // 1500 bytes.
    const std::vector<std::vector<std::string>> pings = {
        {"/bin/ping", kPeerAddress, "-w5"},
        {"/bin/ping", kPeerAddress, "-w5", "-s1472", "-Mdo"},
    };
    EXPECT_EQ(pings, PingCalls());
}

TEST_F(ReqRemoteTest, LoginThatNeedsAOneTimePasswordReturnsOne) {
    SetUpPeer("424242");
    SetUpNetwork();
    HA_REQ_REMOTE_NODE_INFO info = NodeInfo();
    Json::Value reply = Parse(R"({"untouched": true})");
    // Result 1 asks the caller to try again with a code. It is logged as a notice, the reply is
    // left alone and no credential is stored, so the second login below starts afresh.
    EXPECT_EQ(1, HAReqRemoteLogin(reply, &info));
    EXPECT_EQ(Parse(R"({"untouched": true})"), reply);
    EXPECT_TRUE(node().LogContains("[HA-NOTICE] req_remote:"));
    EXPECT_TRUE(node().LogContains("Need OTP to login remote"));
    EXPECT_EQ(-1, QUELCredIDGetByApplication(kApp));

    HA_REQ_REMOTE_NODE_INFO withCode = NodeInfo("secret", "424242");
    EXPECT_EQ(0, HAReqRemoteLogin(reply, &withCode));
    EXPECT_NE(-1, QUELCredIDGetByApplication(kApp));
}

TEST_F(ReqRemoteTest, DeniedLoginHandsBackTheErrorObject) {
    SetUpPeer();
    SetUpNetwork();
    HA_REQ_REMOTE_NODE_INFO info = NodeInfo("wrong");
    Json::Value reply;
    EXPECT_EQ(-3, HAReqRemoteLogin(reply, &info));
    // The reply holds the inner error object alone, without the "success" envelope around it.
    EXPECT_EQ(Parse(R"({"code": 400})"), reply);
    EXPECT_TRUE(node().LogContains("Remote has denied our login"));
    EXPECT_EQ(-1, QUELCredIDGetByApplication(kApp));
}

TEST_F(ReqRemoteTest, FailedMtuTestStopsBeforeAnyCredentialWork) {
    SetUpPeer();
    SetUpNetwork();
    node().WriteFile("/.platform/ping-fails-unfragmented", "");
    HA_REQ_REMOTE_NODE_INFO info = NodeInfo();
    Json::Value reply = Parse(R"({"untouched": true})");
    EXPECT_EQ(-4, HAReqRemoteLogin(reply, &info));
    EXPECT_EQ(Parse(R"({"untouched": true})"), reply);
    EXPECT_TRUE(node().LogContains("Can't ping 10.9.0.2 of size 1500 without fragmentation"));
    EXPECT_TRUE(node().LogContains("MTU testing has failed"));
    // The missing folder and the peer's missing session and request files show that the MTU test
    // comes first: a failure there leaves no trace on either side.
    EXPECT_FALSE(node().Exists("/.platform/cred"));
    EXPECT_FALSE(peer().Exists("/.platform/webapi/sessions.json"));
    EXPECT_FALSE(peer().Exists("/.platform/webapi/requests"));
}

TEST_F(ReqRemoteTest, MtuTestFailsWithoutAKnownInterfaceOrMtu) {
    SetUpPeer();
    InstallPing();
    struct Case {
        const char* name;
        std::function<void(quelha_test::NodeRoot&)> setUp;
        const char* log;
    };
    // The cases share one node and run in order. The first writes network.json with eth1 alone,
    // and the file stays for the others, so eth7 in the last case is an interface without an MTU
    // entry. A null log means that just the general message is checked.
    const Case cases[] = {
        {"no ip program",
         [](quelha_test::NodeRoot& n) {
             n.Remove("/sbin/ip");
             n.WriteFile("/.platform/network.json", R"({"interfaces": {"eth1": {"mtu": 1500}}})");
         },
         "Failed to execute /sbin/ip [0x"},
        {"unknown route",
         [](quelha_test::NodeRoot& n) {
             n.InstallFakeTool("/sbin/ip", "echo 'RTNETLINK answers: Network is unreachable'");
         },
         "Unknown routing rule: RTNETLINK answers: Network is unreachable"},
        {"no output", [](quelha_test::NodeRoot& n) { n.InstallFakeTool("/sbin/ip", "exit 2"); },
         "Unknown routing rule: "},
        {"interface without an MTU setting",
         [](quelha_test::NodeRoot& n) {
             n.InstallFakeTool("/sbin/ip", "echo '10.9.0.2 dev eth7 src 10.9.0.1'");
         },
         nullptr},
    };
    for (const auto& c : cases) {
        c.setUp(node());
        node().ClearLog();
        node().Remove("/.platform/calls.log");
        HA_REQ_REMOTE_NODE_INFO info = NodeInfo();
        Json::Value reply;
        EXPECT_EQ(-4, HAReqRemoteLogin(reply, &info)) << c.name;
        if (c.log != nullptr) {
            EXPECT_TRUE(node().LogContains(c.log)) << c.name << "\n"
                                                   << node().ReadFile("/.platform/ha.log");
        }
        EXPECT_TRUE(node().LogContains("MTU testing has failed")) << c.name;
        // With the interface or its MTU unknown, there is no size to test, so the login gives up
        // before the first ping.
        EXPECT_TRUE(PingCalls().empty()) << c.name;
        EXPECT_FALSE(node().Exists("/.platform/cred/store.json")) << c.name;
    }
}

// When even the plain ping fails, the peer may simply not answer pings, so the login goes on
// without the MTU test. This differs from a plain ping that works followed by a full-size one that
// fails, which gives -4. The count of 1 shows that the second ping is not tried.
TEST_F(ReqRemoteTest, UnpingablePeerSkipsTheMtuCheck) {
    SetUpPeer();
    SetUpNetwork();
    node().WriteFile("/.platform/ping-fails", "");
    HA_REQ_REMOTE_NODE_INFO info = NodeInfo();
    Json::Value reply;
    EXPECT_EQ(0, HAReqRemoteLogin(reply, &info));
    EXPECT_TRUE(node().LogContains("Can't ping 10.9.0.2, skip checking MTU"));
    EXPECT_EQ(1u, PingCalls().size());
}

TEST_F(ReqRemoteTest, UnreachableWebApiGivesMinusTwo) {
    SetUpPeer();
    SetUpNetwork();
    // The fake ping does not look at hosts.conf, so the MTU test still passes and the failure
    // comes from the web API check, hence -2 and not -4.
    node().WriteFile("/.platform/hosts.conf", "");
    HA_REQ_REMOTE_NODE_INFO info = NodeInfo();
    Json::Value reply;
    EXPECT_EQ(-2, HAReqRemoteLogin(reply, &info));
    EXPECT_TRUE(node().LogContains("Failed on testing remote webapi"));
    EXPECT_EQ(-1, HAReqRemoteLogin(reply, nullptr));
}

TEST_F(ReqRemoteTest, FailedLoginKeepsTheEarlierCredential) {
    LogIn();
    long id = QUELCredIDGetByApplication(kApp);
    std::string sid = StoredSession();
    ASSERT_TRUE(PeerSessions().isMember(sid));

    // One attempt is denied by the peer and the other does not reach one. The fake route and ping
    // succeed for both, so each gets past the MTU test and fails at a later step.
    const HA_REQ_REMOTE_NODE_INFO failing[] = {NodeInfo("wrong"),
                                               NodeInfo("secret", "", "10.9.0.250")};
    for (const auto& info : failing) {
        Json::Value reply;
        EXPECT_NE(0, HAReqRemoteLogin(reply, &info));
        // Same id, same session and still open at the peer: a failed attempt must neither replace
        // the credential nor log the old session out.
        EXPECT_EQ(id, QUELCredIDGetByApplication(kApp));
        EXPECT_EQ(sid, StoredSession());
        EXPECT_TRUE(PeerSessions().isMember(sid));
    }
    // Requests still go with it.
    Script("cmd_scripted_probe", R"({"success": true, "data": {"success": true}})");
    Json::Value out;
    EXPECT_EQ(0, HAReqRemote("cmd_scripted_probe", HandleRespBase, out));

    // A successful login replaces it and closes the old session at the peer.
    HA_REQ_REMOTE_NODE_INFO info = NodeInfo();
    Json::Value reply;
    ASSERT_EQ(0, HAReqRemoteLogin(reply, &info));
    EXPECT_EQ(1u, Store()["credentials"].size());
    // The new session is stored before the test ends and the old one is gone at the peer, so
    // repeated logins do not pile up sessions there.
    EXPECT_NE(sid, StoredSession());
    EXPECT_FALSE(PeerSessions().isMember(sid));
    EXPECT_TRUE(PeerSessions().isMember(StoredSession()));
}

// Runs the host's own ip program to check that its actual output is understood, not just the line
// the fake prints. Ping stays fake, and the MTU of 1500 comes from network.json rather than from
// the real loopback, so the size is again 1472.
TEST_F(ReqRemoteTest, LoginReadsTheRealRouteOnLoopback) {
    std::string ip = HostProgram({"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"});
    if (ip.empty()) {
        GTEST_SKIP() << "no ip program on this host";
    }
    SetUpPeer("", "127.0.0.1");
    node().LinkHostTool("/sbin/ip", ip);
    node().WriteFile("/.platform/network.json",
                     R"({"interfaces": {"lo": {"mtu": 1500, "mtu_config": 1500}}})");
    InstallPing();
    HA_REQ_REMOTE_NODE_INFO info = NodeInfo("secret", "", "127.0.0.1");
    Json::Value reply;
    ASSERT_EQ(0, HAReqRemoteLogin(reply, &info)) << node().ReadFile("/.platform/ha.log");
    const std::vector<std::vector<std::string>> pings = {
        {"/bin/ping", "127.0.0.1", "-w5"},
        {"/bin/ping", "127.0.0.1", "-w5", "-s1472", "-Mdo"},
    };
    EXPECT_EQ(pings, PingCalls());
}

// ---- Stored session and jumbo frames
// ------------------------------------------------------------------

TEST_F(ReqRemoteTest, CheckAndRemoveTheStoredSession) {
    // With nothing stored there is nothing to remove, and that counts as success. The call can
    // therefore be repeated, as is done again after the removal below.
    EXPECT_EQ(0, HAChkAndRMLoginRemoteSession());
    LogIn();
    std::string sid = StoredSession();
    EXPECT_EQ(0, HAChkAndRMLoginRemoteSession());
    EXPECT_EQ(-1, QUELCredIDGetByApplication(kApp));
    EXPECT_FALSE(PeerSessions().isMember(sid));
    EXPECT_EQ(0, HAChkAndRMLoginRemoteSession());

    // The peer gone: the local credential is removed all the same.
    LogIn();
    node().WriteFile("/.platform/hosts.conf", "");
    EXPECT_EQ(0, HAChkAndRMLoginRemoteSession());
    EXPECT_EQ(-1, QUELCredIDGetByApplication(kApp));
}

// A host becomes an argument of ping and of the route query: what is no host name or address
// (an option above all) is refused before any command runs or anything is stored.
TEST_F(ReqRemoteTest, LoginRefusesAHostThatIsNoHost) {
    SetUpPeer();
    SetUpNetwork();
    // Besides leading dashes, the list has a space that would bring in a second argument, an empty
    // label between two dots, an empty host and a line break.
    for (const char* host : {"-fs65000", "--help", "-w0", "10.9.0.2 -f", "a..b", "", "h\nx"}) {
        SCOPED_TRACE(host);
        node().ClearLog();
        node().Remove("/.platform/calls.log");
        HA_REQ_REMOTE_NODE_INFO info = NodeInfo("secret", "", host);
        Json::Value reply = Parse(R"({"untouched": true})");
        EXPECT_EQ(-1, HAReqRemoteLogin(reply, &info));
        EXPECT_EQ(Parse(R"({"untouched": true})"), reply);
        EXPECT_TRUE(node().Calls().empty());
        EXPECT_TRUE(node().LogContains("Refused remote host ["));
        EXPECT_FALSE(node().Exists("/.platform/cred"));
    }
    // Host names and both kinds of address pass the check (and fail later, at the fake route).
    for (const char* host : {"peer-b.example", "10.9.0.7", "fd00::2"}) {
        SCOPED_TRACE(host);
        node().ClearLog();
        HA_REQ_REMOTE_NODE_INFO info = NodeInfo("secret", "", host);
        Json::Value reply;
        // The result is ignored on purpose: these hosts may fail further on, and the absence of
        // the refusal message is all that matters here.
        HAReqRemoteLogin(reply, &info);
        EXPECT_FALSE(node().LogContains("Refused remote host ["));
    }
}

TEST_F(ReqRemoteTest, JumboFrameRefusesAStoredHostThatIsNoHost) {
    LogIn();
    // A store changed behind the library's back: its host would reach ping as an option.
    Json::Value store = Store();
    store["credentials"][0]["host"] = "-f";
    // The file is edited directly because the point is a host that did not pass through the
    // login's own check. The jumbo-frame test has to check the stored host again before using it.
    node().WriteFile("/.platform/cred/store.json", Json::FastWriter().write(store), 0600);
    if (Store()["credentials"][0]["host"].asString() != "-f") {
        GTEST_SKIP() << "the credential store refuses the host itself";
    }
    EXPECT_FALSE(HAReqRemoteTestJumboFrame());
    EXPECT_TRUE(PingCalls().empty());
    EXPECT_TRUE(node().LogContains("Refused remote host [-f]"));
}

TEST_F(ReqRemoteTest, JumboFramePingsWithoutFragmentation) {
    InstallPing();
    // Without a credential there is no host to ping, so the answer is false, with no command run
    // and nothing logged.
    EXPECT_FALSE(HAReqRemoteTestJumboFrame());
    EXPECT_TRUE(PingCalls().empty());
    EXPECT_TRUE(node().LogLines().empty());

    LogIn();
    EXPECT_TRUE(HAReqRemoteTestJumboFrame());
    // The 8972 bytes of data plus 28 bytes of IPv4 and ICMP headers make a packet of 9000 bytes,
    // the usual jumbo-frame size.
    const std::vector<std::vector<std::string>> pings = {
        {"/bin/ping", kPeerAddress, "-s", "8972", "-M", "do", "-w", "5"}};
    EXPECT_EQ(pings, PingCalls());

    node().WriteFile("/.platform/ping-fails-unfragmented", "");
    EXPECT_FALSE(HAReqRemoteTestJumboFrame());
    EXPECT_TRUE(node().LogContains("Failed to ping remote [10.9.0.2] with jumbo frame"));
}

// The jumbo-frame ping on a real link: loopback in a network namespace of the test's own, first
// with an MTU of 1500 (the test must fail), then 9000 (the same packet passes).
TEST_F(ReqRemoteTest, JumboFramePingFailsOnARealLinkWithoutJumboFrames) {
    std::string ping = HostProgram({"/usr/bin/ping", "/bin/ping"});
    std::string ip = HostProgram({"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"});
    if (ping.empty() || ip.empty()) {
        GTEST_SKIP() << "ping or ip missing on this host";
    }
    node().LinkHostTool("/bin/ping", ping);
    // The credential is put together by hand, without a login or a peer, because the jumbo-frame
    // test needs just the stored host. It is saved before the child starts, so the child finds it
    // in the store.
    QUEL_CRED* cred = QUELCredAlloc();
    ASSERT_EQ(0, QUELCredHostSet(cred, "127.0.0.1"));
    ASSERT_EQ(0, QUELCredPortSet(cred, 5000));
    ASSERT_EQ(0, QUELCredProtocolSet(cred, "http"));
    ASSERT_EQ(0, QUELCredAccountSet(cred, "admin"));
    ASSERT_EQ(0, QUELCredApplicationSet(cred, kApp));
    ASSERT_EQ(0, QUELCredSave(cred));
    QUELCredFree(cred);

    // Differs from the child's codes 10 to 13, each of which marks the step that failed, so that
    // missing permission leads to a skip and not to a failure.
    const int kSkip = 77;
    // The namespace change applies to the process that calls unshare, so it is made in a child and
    // the test program keeps its own network. The child reports through its exit status, which the
    // parent checks.
    int status = quelha_test::RunInChild([&]() {
        if (unshare(CLONE_NEWNET) != 0) {
            return kSkip;
        }
        // Loopback starts out down in a new network namespace, hence the "up". At an MTU of 1500
        // the 9000-byte packet does not fit and must not be split, so the test has to return
        // false.
        if (RunHost({ip, "link", "set", "lo", "mtu", "1500", "up"}) != 0) {
            return 10;
        }
        if (HAReqRemoteTestJumboFrame()) {
            return 11;
        }
        // Raising the MTU to 9000 and sending the same size again shows that the earlier failure
        // was due to the link's MTU and not to a broken ping or address.
        if (RunHost({ip, "link", "set", "lo", "mtu", "9000"}) != 0) {
            return 12;
        }
        // The same packet, one echo only (the library's "-w 5" would wait out its 5 seconds).
        if (RunHost({ping, "127.0.0.1", "-s", "8972", "-M", "do", "-w", "5", "-c", "1"}) != 0) {
            return 13;
        }
        return 0;
    });
    if (status == kSkip) {
        GTEST_SKIP() << "no permission to make a network namespace";
    }
    EXPECT_EQ(0, status);
    // The message was logged in the child, but the log is a file under the node root, so the
    // parent can read it here.
    EXPECT_TRUE(node().LogContains("Failed to ping remote [127.0.0.1] with jumbo frame"));
}

}  // namespace
