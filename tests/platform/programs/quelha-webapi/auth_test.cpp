// The login, session and API-information methods of the node's web API (quelha-webapi).
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include <quelha/json_value.h>
#include <quelplatform/quelenv.h>
#include <quelplatform/webapi.h>

#include "node_root.h"
#include "peer_support.h"
#include "webapi_child_support.h"

namespace {

using quelha_test::NodeRootTest;
using quelha_test::ParseJson;

// The calls differ in the runner they carry: an empty one is a caller without a login, and "admin"
// is the node's own administrator. Sessions are a third way in, tested through the program itself
// further down.
class WebapiAuthTest : public NodeRootTest {
  protected:
    // A call without an account, as from the network before a login.
    Json::Value Anonymous(const std::string& api, const std::string& method, int version,
                          const Json::Value& params) {
        return QUEL::APIRunner::Exec(QUEL::ExecParam(api, method, version, params, ""));
    }
    Json::Value Admin(const std::string& api, const std::string& method, int version,
                      const Json::Value& params) {
        return QUEL::APIRunner::Exec(QUEL::ExecParam(api, method, version, params, "admin"));
    }
    Json::Value Login(const std::string& account, const std::string& password,
                      const std::string& otp = "") {
        Json::Value params(Json::objectValue);
        params["account"] = account;
        params["passwd"] = password;
        // An empty code is left out of the parameters altogether, so this helper tests a missing
        // code and cannot send an empty one.
        if (!otp.empty()) {
            params["otp_code"] = otp;
        }
        return Anonymous("QUEL.API.Auth", "login", 3, params);
    }
    void SetAccount(const std::string& account, const std::string& password,
                    const std::string& otp = "") {
        quelha_test::SetWebAccount(node(), account, password, otp);
    }
    // Success is checked here as well, so a call that wrongly succeeds fails the test even before
    // the code is compared. The check does not stop the test.
    int ErrorCode(const Json::Value& reply) {
        EXPECT_FALSE(reply["success"].asBool());
        return reply["error"]["code"].asInt();
    }
};

TEST_F(WebapiAuthTest, PasswordsAreCheckedAgainstStandardSha512CryptHashes) {
    // Hashes made by the system's crypt(3): "$6$" with the default rounds, and with
    // "rounds=10000" (whose salt is cut to 16 characters).
    node().WriteFile("/.platform/webapi/accounts.json", R"({"accounts": {
        "alice": {"hash": "$6$saltstring$svn8UoSVapNtMuq1ukKS4tPQd8iKwSMHWjl/O817G3uBnIFNjnQJuesI68u4OTLiBFdcbYEdFCoEOfaS35inz1"},
        "bob": {"hash": "$6$rounds=10000$saltstringsaltst$OW1/O6BYHV6BcXZu8QVeXbDWra3Oeqh0sbHbbMCVNSnCM/UrjmM0Dp8vOuZeHBy/YTBmSK6H9qs/y3RnOaw5v."},
        "carol": {"hash": "plain-text-is-no-hash"}}})",
                     0600);
    // The hashes come from another implementation, so a login here proves agreement with the
    // standard format, which a hash made and checked by the same code would not.
    EXPECT_TRUE(Login("alice", "Hello world!")["success"].asBool());
    EXPECT_TRUE(Login("bob", "Hello world!")["success"].asBool());
    EXPECT_EQ(400, ErrorCode(Login("alice", "Hello world")));
    EXPECT_EQ(400, ErrorCode(Login("alice", "")));
    // The password sent equals the stored text exactly. It is still refused, which shows that an
    // entry that is no hash is not compared as plain text.
    EXPECT_EQ(400, ErrorCode(Login("carol", "plain-text-is-no-hash")));
    // An unknown account gets the same 400 as a wrong password, so the reply does not tell which
    // accounts exist.
    EXPECT_EQ(400, ErrorCode(Login("dave", "Hello world!")));
}

TEST_F(WebapiAuthTest, SetAccountStoresOnlyHashes) {
    SetAccount("admin", "s3cr3t-pw", "135791");
    std::string text = node().ReadFile("/.platform/webapi/accounts.json");
    // The whole file is searched, not just the hash fields, so a secret stored under another key
    // would be found as well.
    EXPECT_EQ(std::string::npos, text.find("s3cr3t-pw"));
    EXPECT_EQ(std::string::npos, text.find("135791"));
    Json::Value entry = ParseJson(text)["accounts"]["admin"];
    EXPECT_EQ(0, entry["hash"].asString().compare(0, 3, "$6$"));
    EXPECT_EQ(0, entry["otp_hash"].asString().compare(0, 3, "$6$"));
    struct stat st;
    ASSERT_EQ(0, stat(node().Path("/.platform/webapi/accounts.json").c_str(), &st));
    // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky,
    // so exactly 0600 is required.
    EXPECT_EQ(0600u, st.st_mode & 07777);
    // Two accounts with the same password get different salts.
    SetAccount("other", "s3cr3t-pw");
    Json::Value accounts =
        ParseJson(node().ReadFile("/.platform/webapi/accounts.json"))["accounts"];
    EXPECT_NE(accounts["admin"]["hash"], accounts["other"]["hash"]);
    // Without a code given, the key must be absent, since its presence is what makes a login need
    // a code.
    EXPECT_FALSE(accounts["other"].isMember("otp_hash"));
}

TEST_F(WebapiAuthTest, OneTimePasswordIsRequiredWhereConfigured) {
    SetAccount("admin", "pw", "424242");
    // With the right password, a missing code and a wrong one both give 403.
    EXPECT_EQ(403, ErrorCode(Login("admin", "pw")));
    EXPECT_EQ(403, ErrorCode(Login("admin", "pw", "000000")));
    // A wrong password is told apart from a missing code.
    EXPECT_EQ(400, ErrorCode(Login("admin", "bad", "424242")));
    Json::Value ok = Login("admin", "pw", "424242");
    ASSERT_TRUE(ok["success"].asBool());
    // The session id is 64 characters long, which the made-up id in the session test copies.
    EXPECT_EQ(64u, ok["data"]["sid"].asString().size());
}

TEST_F(WebapiAuthTest, SessionsAreKeptAndClosed) {
    SetAccount("admin", "pw");
    std::string sid = Login("admin", "pw")["data"]["sid"].asString();
    // A second login of the same account must open a session of its own and leave the first one
    // valid. The logout check at the end depends on having both.
    std::string sid2 = Login("admin", "pw")["data"]["sid"].asString();
    EXPECT_NE(sid, sid2);
    Json::Value sessions =
        ParseJson(node().ReadFile("/.platform/webapi/sessions.json"))["sessions"];
    EXPECT_EQ("admin", sessions[sid]["account"].asString());
    EXPECT_TRUE(sessions[sid]["created"].isInt64());
    struct stat st;
    ASSERT_EQ(0, stat(node().Path("/.platform/webapi/sessions.json").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);

    // The session stands for its account: a method that needs a login answers with it.
    node().WriteFile("/var/packages/Pairvault/INFO", "package=Pairvault\n");
    node().WriteFile("/.platform/webapi/scripted/QUEL.PVA.Req.Remote/cmd_scripted_probe.json",
                     R"({"success": true, "data": {"success": true}})");
    // These calls go through the program's --call form with the session id in the JSON input, and
    // no runner is named, so the account can come only from the stored session. The id is pasted
    // in unescaped and must hold no quotes or backslashes.
    auto call = [](const std::string& api, const std::string& method, const std::string& session) {
        return ParseJson(
            quelha_test::RunWebapiProgram({"--call", api, method, "1"},
                                          R"({"params": {}, "sid": ")" + session + "\"}")
                .out);
    };
    EXPECT_TRUE(call("QUEL.PVA.Req.Remote", "cmd_scripted_probe", sid2)["success"].asBool());
    Json::Value seen = ParseJson(
        node().ReadFile("/.platform/webapi/scripted/QUEL.PVA.Req.Remote/cmd_scripted_probe.log"));
    // The log records the account the call ran under. The request never named it, so "admin" must
    // have been looked up from sid2.
    EXPECT_EQ("admin", seen["account"].asString());
    // This id has the right length but was never issued, while the "x" below is also too short.
    // Both give 119, so a badly formed id is not reported differently from an unknown one.
    EXPECT_EQ(119,
              ErrorCode(call("QUEL.PVA.Req.Remote", "cmd_scripted_probe", std::string(64, 'a'))));
    EXPECT_EQ(119, ErrorCode(call("QUEL.PVA.Req.Remote", "cmd_scripted_probe", "x")));
    // A session, even of the account "admin", is not the local administrator.
    Json::Value setReply =
        ParseJson(quelha_test::RunWebapiProgram(
                      {"--call", "QUEL.API.Auth", "set_account", "1"},
                      R"({"params": {"account": "eve", "passwd": "x"}, "sid": ")" + sid2 + "\"}")
                      .out);
    // The code is 105 and not 119: the session is valid, but its rights do not reach this method.
    EXPECT_EQ(105, ErrorCode(setReply));

    // Logout closes its own session only.
    EXPECT_TRUE(call("QUEL.API.Auth", "logout", sid)["success"].asBool());
    sessions = ParseJson(node().ReadFile("/.platform/webapi/sessions.json"))["sessions"];
    EXPECT_FALSE(sessions.isMember(sid));
    EXPECT_TRUE(sessions.isMember(sid2));
    // A second logout is an error, since the session no longer exists to authorise the call.
    EXPECT_EQ(119, ErrorCode(call("QUEL.API.Auth", "logout", sid)));
    EXPECT_EQ(119, ErrorCode(call("QUEL.PVA.Req.Remote", "cmd_scripted_probe", sid)));
}

TEST_F(WebapiAuthTest, SetAccountIsForTheLocalAdministratorOnly) {
    Json::Value params(Json::objectValue);
    params["account"] = "mallory";
    params["passwd"] = "x";
    // The parameters are valid here, so 105 can only come from the missing runner.
    EXPECT_EQ(105, ErrorCode(Anonymous("QUEL.API.Auth", "set_account", 1, params)));
    EXPECT_FALSE(node().Exists("/.platform/webapi/accounts.json"));
    // These go in as the administrator, so the refusal is about the input: nothing given, an empty
    // account, a password that is a number, a line break in the account name, and a code that is a
    // number.
    const Json::Value bad[] = {
        Json::Value(Json::objectValue),
        ParseJson(R"({"account": "", "passwd": "x"})"),
        ParseJson(R"({"account": "a", "passwd": 5})"),
        ParseJson(R"({"account": "a\nb", "passwd": "x"})"),
        ParseJson(R"({"account": "a", "passwd": "x", "otp_code": 7})"),
    };
    for (const auto& p : bad) {
        EXPECT_EQ(101, ErrorCode(Admin("QUEL.API.Auth", "set_account", 1, p))) << p;
    }
}

TEST_F(WebapiAuthTest, AccountSetupIsNotReachableThroughARelayedCall) {
    // A peer's relayed calls run as the administrator, but only the node's own runner may set
    // accounts up, whatever runner a request file claims.
    SetAccount("admin", "before");
    // The file is kept as a whole for comparison. A new hash would get a new salt, so even a
    // rewrite of the same password would show.
    const std::string accounts = node().ReadFile("/.platform/webapi/accounts.json");
    // In the relayed text the parameter values are JSON inside shell-style quotes, hence the
    // double quotes within the single ones.
    const std::string relayText =
        "--exec api=QUEL.API.Auth method=set_account version=1 account='\"admin\"' "
        "passwd='\"after\"'";
    const std::string file = "/tmp/ha/.api_req_77";
    struct Case {
        const char* what;
        std::string runner;  // of the request file; unused for the relayed text
        bool relayText;
    };
    // The request file is tried with the runner that is allowed locally, with none and with a
    // different one. The same 105 for all three shows that the claimed runner gives no extra
    // rights.
    const Case cases[] = {
        {"relayed text", "", true},
        {"request file, runner admin", "admin", false},
        {"request file, no runner", "", false},
        {"request file, another runner", "guest", false},
    };
    for (const Case& c : cases) {
        Json::Value reply;
        if (c.relayText) {
            reply = QUEL::APIRunner::RelayAt(node().dir(), relayText);
        } else {
            Json::Value params(Json::objectValue);
            params["account"] = "admin";
            params["passwd"] = "after";
            node().WriteFile(
                file,
                Json::toString(
                    QUEL::ExecParam("QUEL.API.Auth", "set_account", 1, params, c.runner).toJson()));
            reply = QUEL::APIRunner::RequestAt(node().dir(), file);
        }
        EXPECT_EQ(105, ErrorCode(reply)) << c.what;
        EXPECT_EQ(accounts, node().ReadFile("/.platform/webapi/accounts.json")) << c.what;
    }
    // The old password still works, which confirms through the login itself what the file
    // comparison showed.
    EXPECT_TRUE(Login("admin", "before")["success"].asBool());
    // The same call from the node's own runner does set the account up.
    EXPECT_TRUE(Admin("QUEL.API.Auth", "set_account", 1,
                      ParseJson(R"({"account": "admin", "passwd": "after"})"))["success"]
                    .asBool());
    EXPECT_TRUE(Login("admin", "after")["success"].asBool());
}

TEST_F(WebapiAuthTest, SecretsOverTheLengthLimitAreRefusedAtOnce) {
    const size_t kLimit = 256;
    const std::string atLimit(kLimit, 'p');
    const std::string otpAtLimit(kLimit, '7');
    // This is 1048576 bytes, far over the limit of 256, to cover a secret that would be costly to
    // hash.
    const std::string huge(1u << 20, 'p');
    // Accounts made by set_account at the limit, and hashes made by the system's crypt(3) of
    // secrets one byte over it (257 times "p", 257 times "7"), which set_account refuses.
    SetAccount("limit", atLimit, otpAtLimit);
    Json::Value file = ParseJson(node().ReadFile("/.platform/webapi/accounts.json"));
    // The hash belongs to the very password sent below, 257 times "p". Without the length check
    // that login would succeed, so the 400 is proof of the limit and not of a mismatch.
    file["accounts"]["over"]["hash"] =
        "$6$limitplusone$TNpeuVMtf7LpITUy7e9qgkKLcx/4HZOcB.4eKPaRi8uyBy6vJqZdb5FZQiB1hojf6QFwtKK2."
        "bstusLsvnLIl1";
    file["accounts"]["otpover"]["hash"] =
        "$6$atthelimit$T9q9f6EEpG5USG4kGxRuAOthOGHN4vETzAR5EU83TNnGng7gPVOKGBtO6zVzkviDugY."
        "HNuQ8Cq3Mw3rGd.Z//";
    // The password hash of this account matches the password at the limit, and the code hash
    // matches the 257-digit code. Only the length of the code is left to refuse the login.
    file["accounts"]["otpover"]["otp_hash"] =
        "$6$limitplusotp$81YLbFU91y6D8hsqgVFkgwNqBX.wSRvnWeNSt2H7ZtfDzjxX.gD2G1n9Tii5dFOfg2zT5zC/"
        "cMqAx6BSo4wMy0";
    node().WriteFile("/.platform/webapi/accounts.json", Json::toString(file), 0600);
    struct Case {
        const char* what;
        std::string account;
        std::string password;
        std::string otp;
        int code;  // 0: logged in
    };
    // A code that is too long gives 400, while a wrong code of normal length gives 403 in the test
    // above. The length is therefore treated as bad credentials and not as a failed code.
    const Case cases[] = {
        {"both at the limit", "limit", atLimit, otpAtLimit, 0},
        {"password over the limit", "over", atLimit + "p", "", 400},
        {"password of 1 MiB", "limit", huge, otpAtLimit, 400},
        {"code over the limit", "otpover", atLimit, otpAtLimit + "7", 400},
        {"code of 1 MiB", "limit", atLimit, std::string(1u << 20, '7'), 400},
    };
    for (const Case& c : cases) {
        Json::Value reply = Login(c.account, c.password, c.otp);
        if (c.code == 0) {
            EXPECT_TRUE(reply["success"].asBool()) << c.what << ": " << reply;
        } else {
            EXPECT_EQ(c.code, ErrorCode(reply)) << c.what;
        }
    }
    // set_account keeps to the same limit.
    const std::string before = node().ReadFile("/.platform/webapi/accounts.json");
    const struct {
        std::string passwd;
        std::string otp;
    } refused[] = {{atLimit + "p", ""}, {"pw", otpAtLimit + "7"}};
    for (const auto& r : refused) {
        Json::Value p(Json::objectValue);
        p["account"] = "x";
        p["passwd"] = r.passwd;
        p["otp_code"] = r.otp;
        // The sizes are printed instead of the secrets, to keep a failure message short, such as
        // "2/257" for the second row.
        EXPECT_EQ(101, ErrorCode(Admin("QUEL.API.Auth", "set_account", 1, p)))
            << r.passwd.size() << "/" << r.otp.size();
    }
    // Refused calls must leave the file byte for byte as it was, with no entry for "x".
    EXPECT_EQ(before, node().ReadFile("/.platform/webapi/accounts.json"));
}

TEST_F(WebapiAuthTest, BadLoginInputIsRefused) {
    SetAccount("admin", "pw");
    // The account exists, so these fail on missing or wrongly typed parameters. They give 101,
    // apart from the 400 of a wrong password.
    const Json::Value bad[] = {
        Json::Value(Json::objectValue),
        ParseJson(R"({"account": "admin"})"),
        ParseJson(R"({"account": 1, "passwd": "pw"})"),
        ParseJson(R"({"account": "admin", "passwd": ["pw"]})"),
        ParseJson(R"({"account": "admin", "passwd": "pw", "otp_code": {}})"),
    };
    for (const auto& p : bad) {
        EXPECT_EQ(101, ErrorCode(Anonymous("QUEL.API.Auth", "login", 3, p))) << p;
    }
    // The parameters are right and the highest login version is 3, so 104 comes from the version
    // alone.
    EXPECT_EQ(104, ErrorCode(Anonymous("QUEL.API.Auth", "login", 4,
                                       ParseJson(R"({"account": "admin", "passwd": "pw"})"))));
    // Broken account files are no accounts, never a crash.
    const std::string files[] = {"",
                                 "{",
                                 "[]",
                                 R"({"accounts": []})",
                                 R"({"accounts": {"admin": "x"}})",
                                 R"({"accounts": {"admin": {"hash": 5}}})",
                                 R"({"accounts": {"admin": {"hash": "$6$rounds=x$s$h"}}})"};
    // The files run from empty and cut-off text, through valid JSON of the wrong shape, to a hash
    // whose rounds value is not a number. Each must answer like an unknown account.
    for (const auto& f : files) {
        node().WriteFile("/.platform/webapi/accounts.json", f, 0600);
        EXPECT_EQ(400, ErrorCode(Login("admin", "pw"))) << f;
    }
}

TEST_F(WebapiAuthTest, ApiInformationFollowsWhatTheNodeHas) {
    Json::Value q(Json::objectValue);
    // The query is a comma-separated list. Names the node does not have are left out of the answer
    // without making the call fail.
    q["query"] = "QUEL.API.Info,QUEL.API.Auth,QUEL.Core.System,QUEL.PVA.Req.Remote,QUEL.None";
    Json::Value reply = Anonymous("QUEL.API.Info", "query", 1, q);
    ASSERT_TRUE(reply["success"].asBool());
    // This reference points into reply and is not valid once reply is assigned again below, so the
    // later checks go through reply itself.
    const Json::Value& data = reply["data"];
    EXPECT_EQ(1, data["QUEL.API.Auth"]["minVersion"].asInt());
    EXPECT_EQ(3, data["QUEL.API.Auth"]["maxVersion"].asInt());
    EXPECT_EQ(3, data["QUEL.Core.System"]["maxVersion"].asInt());
    EXPECT_TRUE(data.isMember("QUEL.API.Info"));
    EXPECT_FALSE(data.isMember("QUEL.PVA.Req.Remote"));
    EXPECT_FALSE(data.isMember("QUEL.None"));

    // A package API with scripted replies exists once the package is installed.
    node().WriteFile("/.platform/webapi/scripted/QUEL.PVA.Req.Remote/cmd_scripted_probe.json",
                     R"({"success": true, "data": {"success": true}})");
    reply = Anonymous("QUEL.API.Info", "query", 1, q);
    // A scripted reply alone is not enough. The API appears after the INFO file is written, which
    // also shows that the answer is worked out anew for each call.
    EXPECT_FALSE(reply["data"].isMember("QUEL.PVA.Req.Remote"));
    node().WriteFile("/var/packages/Pairvault/INFO", "package=Pairvault\n");
    reply = Anonymous("QUEL.API.Info", "query", 1, q);
    EXPECT_EQ(1, reply["data"]["QUEL.PVA.Req.Remote"]["minVersion"].asInt());

    EXPECT_EQ(101,
              ErrorCode(Anonymous("QUEL.API.Info", "query", 1, Json::Value(Json::objectValue))));
    Json::Value traversal(Json::objectValue);
    // A name shaped like a path is handled as an unknown API: the call succeeds and its answer is
    // empty.
    traversal["query"] = "../../etc";
    reply = Anonymous("QUEL.API.Info", "query", 1, traversal);
    EXPECT_TRUE(reply["success"].asBool());
    EXPECT_EQ(0u, reply["data"].size());
}

}  // namespace
