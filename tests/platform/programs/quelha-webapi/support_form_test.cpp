// The support form's log generation switches of the web-API stand-in.
#include <string>

#include "node_root.h"
#include "webapi_support.h"

using quelha_test::WebapiCoreTest;

namespace {

// Sends set_log_gen requests and checks both the reply and the file that keeps the switches. Each
// accepted call merges its filter into that file: setting filter_Other leaves filter_Pairvault as
// it was, and setting filter_Pairvault again replaces its value.
TEST_F(WebapiCoreTest, SupportFormLogSwitchesAreKeptPerPackage) {
    const char* api = "QUEL.Core.SupportForm.Service";
    EXPECT_TRUE(Call(api, "set_log_gen", 1, R"({"filter_Pairvault":true})")["success"].asBool());
    EXPECT_TRUE(Call(api, "set_log_gen", 1, R"({"filter_Other":false})")["success"].asBool());
    EXPECT_EQ(node().ReadFile("/.platform/support_form.json"),
              "{\"filter_Other\":false,\"filter_Pairvault\":true}\n");
    EXPECT_TRUE(Call(api, "set_log_gen", 1, R"({"filter_Pairvault":false})")["success"].asBool());
    EXPECT_EQ(node().ReadFile("/.platform/support_form.json"),
              "{\"filter_Other\":false,\"filter_Pairvault\":false}\n");
}

// A request needs a name after "filter_" and a real boolean, and one parameter too many refuses it
// even beside a valid one.
TEST_F(WebapiCoreTest, SupportFormLogRefusals) {
    const char* api = "QUEL.Core.SupportForm.Service";
    for (const char* params :
         {R"({})", R"({"filter_Pairvault":"true"})", R"({"filter_":true})", R"({"Pairvault":true})",
          R"({"filter_Pairvault":1})", R"({"filter_Pairvault":true,"other":true})"}) {
        SCOPED_TRACE(params);
        EXPECT_EQ(Code(Call(api, "set_log_gen", 1, params)), 101);
    }
    EXPECT_EQ(Code(Call(api, "set_log_gen", 2, R"({"filter_Pairvault":true})")), 104);
    // An unknown method of a known API gives 103, unlike the 104 for a wrong version.
    EXPECT_EQ(Code(Call(api, "get_log_gen", 1, R"({})")), 103);
    EXPECT_EQ(Code(Call(api, "set_log_gen", 1, R"({"filter_Pairvault":true})", "")), 105);
    // None of the refusals above may create the file.
    EXPECT_FALSE(node().Exists("/.platform/support_form.json"));
    // Valid JSON but no object, so no switch can be merged into it: the call fails with 100 and
    // leaves the content as it was.
    node().WriteFile("/.platform/support_form.json", "[true]");
    EXPECT_EQ(Code(Call(api, "set_log_gen", 1, R"({"filter_Pairvault":true})")), 100);
    EXPECT_EQ(node().ReadFile("/.platform/support_form.json"), "[true]");
}

}  // namespace
