// The command line of the node's web-API program (quelha-webapi): what each mode takes from its
// arguments and what from its standard input, and the exit status of what it refuses.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "node_root.h"
#include "peer_support.h"
#include "webapi_child_support.h"

namespace {

using quelha_test::NodeRootTest;
using quelha_test::ParseJson;
using quelha_test::RunWebapiProgram;

// Runs the program as a child with chosen arguments and standard input, and judges it by exit
// status, output and the log of a scripted method.
class WebapiMainTest : public NodeRootTest {
  protected:
    // The error code of a reply, 0 for a success.
    static int Code(const std::string& out) {
        Json::Value reply = ParseJson(out);
        // Maps a success to 0, so a table can give one expected number for both outcomes.
        return reply["success"].asBool() ? 0 : reply["error"]["code"].asInt();
    }
};

TEST_F(WebapiMainTest, EachModeTakesWhatItCarriesFromStandardInput) {
    quelha_test::SetWebAccount(node(), "admin", "pw");
    // Login needs neither a runner nor a session. Its sid is the one the cases below splice into
    // their input.
    const std::string sid = ParseJson(RunWebapiProgram({"--call", "QUEL.API.Auth", "login", "3"},
                                                       R"({"params": {"account": "admin",)"
                                                       R"( "passwd": "pw"}})")
                                          .out)["data"]["sid"]
                                .asString();
    // Stops the test here, since an empty sid would make the later cases fail for the wrong
    // reason. The case of a closed session uses 64 letters to have the same length.
    ASSERT_EQ(64u, sid.size());
    // Scripts a method that always succeeds, so an error code in a reply comes from the checks
    // before it.
    node().WriteFile("/.platform/webapi/scripted/QUEL.Test.Echo/get.json",
                     R"({"success": true, "data": {}})");
    // Appears only when the scripted method is really called, and records the account and
    // parameters it was given.
    const std::string scriptedLog = "/.platform/webapi/scripted/QUEL.Test.Echo/get.log";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string input;
        int status;
        int code;             // of the reply when the status is 0
        std::string account;  // the account the scripted method saw; empty: not called
    };
    // Refusals come at two levels. Bad arguments or unreadable input end the program with status
    // 2; a well-formed request that is denied ends with status 0 and a code in the reply, such as
    // 105 without a session or 119 for an unknown one. The oversized inputs carry 16 * 1048576 + 1
    // = 16777217 letters. A relayed call names no session and still runs as admin.
    const Case cases[] = {
        {"parameters and session",
         {"--call", "QUEL.Test.Echo", "get", "1"},
         R"({"params": {"k": "v"}, "sid": ")" + sid + "\"}",
         0,
         0,
         "admin"},
        {"the local runner",
         {"--call", "QUEL.Test.Echo", "get", "1", "--runner", "admin"},
         R"({"params": {"k": "v"}})",
         0,
         0,
         "admin"},
        {"no input: no parameters, no session",
         {"--call", "QUEL.Test.Echo", "get", "1"},
         "",
         0,
         105,
         ""},
        {"a session no longer open",
         {"--call", "QUEL.Test.Echo", "get", "1"},
         R"({"sid": ")" + std::string(64, 'a') + "\"}",
         0,
         119,
         ""},
        {"parameters that are not an object",
         {"--call", "QUEL.Test.Echo", "get", "1"},
         R"({"params": [1], "sid": ")" + sid + "\"}",
         0,
         101,
         ""},
        {"parameters on the command line",
         {"--call", "QUEL.Test.Echo", "get", "1", R"({"k": "v"})"},
         "",
         2,
         0,
         ""},
        {"a session on the command line",
         {"--call", "QUEL.Test.Echo", "get", "1", "--sid", sid},
         "",
         2,
         0,
         ""},
        {"the local runner and a session together",
         {"--call", "QUEL.Test.Echo", "get", "1", "--runner", "admin"},
         R"({"sid": ")" + sid + "\"}",
         2,
         0,
         ""},
        {"input that is not JSON", {"--call", "QUEL.Test.Echo", "get", "1"}, "{", 2, 0, ""},
        {"input that is not an object", {"--call", "QUEL.Test.Echo", "get", "1"}, "[]", 2, 0, ""},
        {"a session that is not a text",
         {"--call", "QUEL.Test.Echo", "get", "1"},
         R"({"sid": 5})",
         2,
         0,
         ""},
        {"an unknown member",
         {"--call", "QUEL.Test.Echo", "get", "1"},
         R"({"runner": "admin"})",
         2,
         0,
         ""},
        {"input over the bound",
         {"--call", "QUEL.Test.Echo", "get", "1"},
         R"({"params": {"k": ")" + std::string((16u << 20) + 1, 'x') + "\"}}",
         2,
         0,
         ""},
        {"a relayed call",
         {"--relay"},
         "--exec api=QUEL.Test.Echo method=get version=1 k='\"v\"'",
         0,
         0,
         "admin"},
        {"a relayed call on the command line",
         {"--relay", "--exec api=QUEL.Test.Echo method=get version=1 k='\"v\"'"},
         "",
         2,
         0,
         ""},
        {"a malformed relayed call", {"--relay"}, "--exec api=QUEL.Test.Echo", 2, 0, ""},
        {"a relayed call over the bound",
         {"--relay"},
         "--exec api=QUEL.Test.Echo method=get version=1 k='\"" +
             std::string((16u << 20) + 1, 'x') + "\"'",
         2,
         0,
         ""},
    };
    for (const Case& c : cases) {
        // Without this, the log of an earlier case would pass for a call of this one, and the file
        // would hold more than the single entry parsed below.
        node().Remove(scriptedLog);
        quelha_test::WebapiRun run = RunWebapiProgram(c.args, c.input);
        EXPECT_EQ(c.status, run.status) << c.what;
        if (c.status == 0) {
            EXPECT_EQ(c.code, Code(run.out)) << c.what << ": " << run.out;
        } else {
            // A refused command line prints nothing on standard output, so a caller cannot mistake
            // a message for a reply.
            EXPECT_EQ("", run.out) << c.what;
        }
        // Checks both directions: the method was reached when an account is expected, and was not
        // reached otherwise.
        EXPECT_EQ(!c.account.empty(), node().Exists(scriptedLog)) << c.what;
        // Asks for the log again because the expectation above does not stop the test, and there
        // may be no file to read.
        if (!c.account.empty() && node().Exists(scriptedLog)) {
            Json::Value call = ParseJson(node().ReadFile(scriptedLog));
            EXPECT_EQ(c.account, call["account"].asString()) << c.what;
            // Each case that reaches the method sends the same parameter. In the relayed form it
            // is written as quoted JSON, k='"v"', and must arrive as the plain text v.
            EXPECT_EQ(ParseJson(R"({"k": "v"})"), call["params"]) << c.what;
        }
    }
}

}  // namespace
