// The web-API runner of the platform: the execution parameter's JSON form, the command line it
// runs and what it hands the program on its standard input, the root it runs with, and its reply.
#include <stdlib.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <quelha/json_value.h>
#include <quelplatform/quelenv.h>
#include <quelplatform/webapi.h>

#include "node_root.h"
#include "peer_support.h"
#include "records_support.h"
#include "webapi_child_support.h"

namespace {

// Runs calls through the platform's runner and checks both sides: the reply it returns and what
// the program it starts was given. Some tests let the real program answer from files in a node's
// root. Others call FakeProgram first, which puts a recording script in its place, and then read
// the arguments and input back with FakeArgs and FakeInput. The program is found through the
// process-wide variable QUELHA_PROGRAM_DIR, so the tests that set it depend on TearDown to clear
// it.
class WebapiRunnerTest : public quelha_test::NodeRootTest {
  protected:
    void TearDown() override {
        // The environment outlives the fixture, so a later test in the same process would
        // otherwise start a script whose folder is gone.
        unsetenv("QUELHA_PROGRAM_DIR");
        NodeRootTest::TearDown();
    }

    // Puts a stand-in "quelha-webapi" in a program folder of its own: it records its arguments
    // and QUELHA_ROOT, one per line, and its standard input, and runs the body.
    void FakeProgram(const std::string& body) {
        // A second call replaces the folder, and the recordings of the former script go with it.
        programs_.reset(new quelha_test::NodeRoot("programs"));
        // The script reads its input to the end before the body runs, so the input is on record
        // even when the body fails or kills the script. Mode 0755 is needed for it to be started
        // as a program.
        programs_->WriteFile(
            "/quelha-webapi",
            "#!/bin/bash\n"
            "{ echo \"root=$QUELHA_ROOT\"; for a in \"$@\"; do echo \"$a\"; done; }"
            " > \"" +
                programs_->Path("/args") + "\"\ncat > \"" + programs_->Path("/stdin") + "\"\n" +
                body + "\n",
            0755);
        setenv("QUELHA_PROGRAM_DIR", programs_->dir().c_str(), 1);
    }
    std::vector<std::string> FakeArgs() {
        // Element 0 is the root line and the arguments follow. An argument containing a line feed
        // would show up as several elements.
        return quelha_test::TextLines(programs_->ReadFile("/args"));
    }
    std::string FakeInput() { return programs_->ReadFile("/stdin"); }

    // Null until FakeProgram is called, so FakeArgs and FakeInput may be used only after it.
    std::unique_ptr<quelha_test::NodeRoot> programs_;
};

TEST_F(WebapiRunnerTest, ExecParamJsonHasTheRequestFileForm) {
    Json::Value params(Json::objectValue);
    params["disks"].append("sata1");
    QUEL::ExecParam param("QUEL.Core.Storage.Disk.FWUpgrade", "upgrade", 1, params);
    Json::Value json = param.toJson();
    // The comparison covers the whole set of members, in JsonCpp's sorted order, so an extra
    // member would fail it too.
    EXPECT_EQ(json.getMemberNames(),
              (std::vector<std::string>{"api", "method", "params", "runner", "version"}));
    EXPECT_EQ(json["api"].asString(), "QUEL.Core.Storage.Disk.FWUpgrade");
    EXPECT_EQ(json["method"].asString(), "upgrade");
    EXPECT_EQ(json["version"].asInt(), 1);
    EXPECT_EQ(json["params"], params);
    // No runner was passed to the constructor, so this is its default.
    EXPECT_EQ(json["runner"].asString(), "admin");

    QUEL::ExecParam back;
    ASSERT_TRUE(back.fromJson(json));
    // Comparing the JSON of both objects covers each member that travels, without listing them
    // again.
    EXPECT_EQ(back.toJson(), json);

    // Null parameters travel as an empty object.
    QUEL::ExecParam none("QUEL.Core.System", "info", 3, Json::Value());
    EXPECT_TRUE(none.toJson()["params"].isObject());
    EXPECT_EQ(none.toJson()["params"].size(), 0u);
}

// The types must match exactly: a version of "3" or 3.5 is not converted. The object starts with
// values of its own, which shows that a refused document changes nothing, not even the members
// that were valid in it.
TEST_F(WebapiRunnerTest, ExecParamRefusesOtherForms) {
    const char* const bad[] = {
        "[]",
        R"({"method":"info","version":3})",
        R"({"api":"A","method":"info","version":"3"})",
        R"({"api":"A","method":1,"version":3})",
        R"({"api":"A","method":"m","version":3,"params":[1]})",
        R"({"api":"A","method":"m","version":3,"runner":5})",
        R"({"api":"A","method":"m","version":3.5})",
    };
    for (const char* text : bad) {
        Json::Value value;
        ASSERT_TRUE(Json::fromString(value, text)) << text;
        QUEL::ExecParam param("keep", "same", 7);
        EXPECT_FALSE(param.fromJson(value)) << text;
        EXPECT_EQ(param.api, "keep");
        EXPECT_EQ(param.method, "same");
        EXPECT_EQ(param.version, 7);
    }
    Json::Value minimal;
    ASSERT_TRUE(Json::fromString(minimal, R"({"api":"A","method":"m","version":2})"));
    QUEL::ExecParam param;
    ASSERT_TRUE(param.fromJson(minimal));
    EXPECT_TRUE(param.params.isObject());
    // A document that names no runner gives an empty one. The constructor's default of "admin"
    // must not slip in, as it would give the call an account that nobody asked for.
    EXPECT_EQ(param.runner, "");
}

TEST_F(WebapiRunnerTest, ExecRunsTheCallOnThisNode) {
    node().WriteFile("/.platform/system.json", R"({"hostname":"alpha","serial":"S1"})");
    // FakeProgram is not called here, so the real program answers, with the values of the file
    // just written.
    Json::Value reply = QUEL::APIRunner::Exec(QUEL::ExecParam("QUEL.Core.System", "info", 3));
    EXPECT_TRUE(reply["success"].asBool());
    EXPECT_EQ(reply["data"]["hostname"].asString(), "alpha");
    EXPECT_EQ(reply["data"]["serial"].asString(), "S1");

    // Without the administrator as runner the call carries no account.
    Json::Value refused =
        QUEL::APIRunner::Exec(QUEL::ExecParam("QUEL.Core.System", "info", 3, {}, "guest"));
    // A refusal is still a reply, with an error code in it. It differs from the null returned when
    // no usable reply arrives.
    EXPECT_FALSE(refused["success"].asBool());
    EXPECT_EQ(refused["error"]["code"].asInt(), 105);
}

// The two roots hold different host names, so the reply tells which root the program ran with.
TEST_F(WebapiRunnerTest, ExecAtRunsForAnotherRootWithoutChangingOurs) {
    quelha_test::NodeRoot& other = AddPeer();
    node().WriteFile("/.platform/system.json", R"({"hostname":"alpha"})");
    other.WriteFile("/.platform/system.json", R"({"hostname":"beta"})");
    Json::Value reply =
        QUEL::APIRunner::ExecAt(other.dir(), QUEL::ExecParam("QUEL.Core.System", "info", 1));
    EXPECT_EQ(reply["data"]["hostname"].asString(), "beta");
    // The other root is meant for the started program alone. The test's own process must keep its
    // root, and the next plain Exec must reach "alpha" again.
    EXPECT_EQ(quelenv::Root(), node().dir());
    EXPECT_EQ(
        QUEL::APIRunner::Exec(QUEL::ExecParam("QUEL.Core.System", "info", 1))["data"]["hostname"]
            .asString(),
        "alpha");
}

TEST_F(WebapiRunnerTest, CommandLinesOfTheThreeFormsAndWhatGoesOnStandardInput) {
    FakeProgram("echo '{\"success\":true}'");
    Json::Value params(Json::objectValue);
    params["id"] = "Pairvault";
    Json::Value reply =
        QUEL::APIRunner::Exec(QUEL::ExecParam("QUEL.Core.Package", "get", 1, params));
    EXPECT_TRUE(reply["success"].asBool());
    // API, method and version are separate arguments after "--call", with the version as decimal
    // text. The runner is named on the command line because it is "admin".
    EXPECT_EQ(FakeArgs(),
              (std::vector<std::string>{"root=" + node().dir(), "--call", "QUEL.Core.Package",
                                        "get", "1", "--runner", "admin"}));
    // The parameters travel on standard input inside an object with the member "params", so their
    // values stay off the command line.
    EXPECT_EQ(FakeInput(), "{\"params\":{\"id\":\"Pairvault\"}}");

    // Another runner: no runner option; null parameters go as an empty object.
    QUEL::APIRunner::Exec(QUEL::ExecParam("A", "m", 4, Json::Value(), "guest"));
    EXPECT_EQ(FakeArgs(),
              (std::vector<std::string>{"root=" + node().dir(), "--call", "A", "m", "4"}));
    EXPECT_EQ(FakeInput(), "{\"params\":{}}");

    // The relayed text goes whole, line feed and blanks included, on standard input.
    const std::string text = "--exec api=A method=m version=2 x='1\n' ";
    // The root need not exist, because the script only prints the variable.
    QUEL::APIRunner::RelayAt("/some/root", text);
    EXPECT_EQ(FakeArgs(), (std::vector<std::string>{"root=/some/root", "--relay"}));
    EXPECT_EQ(FakeInput(), text);

    QUEL::APIRunner::RequestAt("", "/tmp/ha/.api_req_5");
    EXPECT_EQ(FakeArgs(), (std::vector<std::string>{"root=", "--request", "/tmp/ha/.api_req_5"}));
    // For a request file only the path is passed. The input is empty but does end; otherwise the
    // script's cat would wait for more.
    EXPECT_EQ(FakeInput(), "");
}

TEST_F(WebapiRunnerTest, NoParameterValueShowsOnTheProgramsCommandLine) {
    // Each call reaches the authentication methods, which wait for ".platform/webapi/auth.lock"
    // while the test holds it: meanwhile the test reads the program's argument vector.
    const std::string password = "pw-4f1d9c-on-no-command-line";
    const std::string account = "acct-77e0b2";
    quelha_test::NodeRoot& other = AddPeer();
    // Both nodes get the account, because the ExecAt case runs against the other root and the two
    // logins against ours.
    quelha_test::SetWebAccount(node(), account, password);
    quelha_test::SetWebAccount(other, account, password);
    Json::Value login(Json::objectValue);
    login["account"] = account;
    login["passwd"] = password;
    Json::Value setup = login;
    // A new password is set on the other node only, so the relayed login after it still succeeds
    // here with the old one.
    setup["passwd"] = password + "-new";
    setup["otp_code"] = "otp-93a1";
    struct Case {
        const char* what;
        const quelha_test::NodeRoot* root;
        std::function<Json::Value()> call;
        std::vector<std::string> values;  // what must not show
    };
    // Each value is a JSON text with its double quotes, and single quotes around it keep it
    // together as one word of the relayed command.
    const std::string relayText = "--exec api=QUEL.API.Auth method=login version=3 account='\"" +
                                  account + "\"' passwd='\"" + password + "\"'";
    const Case cases[] = {
        {"Exec, login",
         &node(),
         [&] {
             return QUEL::APIRunner::Exec(QUEL::ExecParam("QUEL.API.Auth", "login", 3, login, ""));
         },
         {account, password}},
        {"ExecAt, the account set-up as the README gives it",
         &other,
         [&] {
             return QUEL::APIRunner::ExecAt(
                 other.dir(), QUEL::ExecParam("QUEL.API.Auth", "set_account", 1, setup, "admin"));
         },
         {account, password + "-new", "otp-93a1"}},
        {"RelayAt, login",
         &node(),
         [&] { return QUEL::APIRunner::RelayAt(node().dir(), relayText); },
         {account, password}},
    };
    for (const Case& c : cases) {
        // The lock must be held before the caller starts, or the program could finish before its
        // arguments are read.
        quelha_test::FileLockHold hold(c.root->Path("/.platform/webapi/auth.lock"));
        Json::Value reply;
        // The call blocks until the lock is free, so it needs a thread of its own. The reply
        // belongs to that thread until join() and is not read before.
        std::thread caller([&] { reply = c.call(); });
        const std::vector<std::string> args = quelha_test::WebapiChildArguments();
        // The release must come before the join: the caller waits for the program, and the program
        // waits for this lock.
        hold.Release();
        caller.join();
        // The assertion stands after the join on purpose. It leaves the function when it fails,
        // and destroying a thread that is still joinable would end the whole test process.
        ASSERT_FALSE(args.empty()) << c.what << ": the program was not seen running";
        for (const std::string& value : c.values) {
            EXPECT_FALSE(quelha_test::ArgumentsHold(args, value)) << c.what << ": " << value;
        }
        // The parameters did reach the program.
        EXPECT_TRUE(reply["success"].asBool()) << c.what << ": " << reply;
    }
}

// The reply counts only when the output is a single JSON document and the program ended normally
// with status 0. Valid JSON followed by "exit 2" is therefore null, as is empty output. Of these
// endings only the death by signal is journalled.
TEST_F(WebapiRunnerTest, NoUsableReplyGivesNull) {
    struct Case {
        const char* body;
        bool null;
    } cases[] = {
        {"echo '{\"success\":true}'", false},         {"echo 'not json'", true},
        {"echo '{\"success\":true} trailing'", true}, {"true", true},
        {"echo '{\"success\":true}'; exit 2", true},  {"kill -9 $$", true},
    };
    for (const Case& c : cases) {
        FakeProgram(c.body);
        Json::Value reply = QUEL::APIRunner::Exec(QUEL::ExecParam("A", "m", 1));
        EXPECT_EQ(reply.isNull(), c.null) << c.body;
    }
    // The program that killed itself is journalled as a crash (on purpose here).
    EXPECT_EQ(node().ReadFile("/.platform/children.log"), "quelha-webapi signal=9\n");
    node().Remove("/.platform/children.log");
    // No program at all.
    setenv("QUELHA_PROGRAM_DIR", node().Path("/nowhere").c_str(), 1);
    // With no program to start, the caller gets the same null as for a program that failed.
    EXPECT_TRUE(QUEL::APIRunner::Exec(QUEL::ExecParam("QUEL.Core.System", "info", 1)).isNull());
}

}  // namespace
