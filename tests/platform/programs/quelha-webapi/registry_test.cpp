// The web-API stand-in's journal of requests: one line per request in the order they came, with
// its answer's success and who asked, never its parameters.
#include <sys/stat.h>

#include <string>

#include <quelplatform/webapi.h>

#include "node_root.h"
#include "webapi_support.h"

using quelha_test::WebapiCoreTest;

namespace {

// Makes five requests that end differently, four direct and one relayed, then compares the whole
// journal with the expected text. A line that is missing, added, moved or changed therefore fails
// the test, and refused requests must be there like successful ones.
const char* const kJournal = "/.platform/webapi/calls.log";

TEST_F(WebapiCoreTest, EveryRequestIsJournalledInOrderWithoutItsParameters) {
    EXPECT_TRUE(Call("QUEL.Core.SupportForm.Service", "set_log_gen", 1,
                     R"({"filter_Pairvault": true})")["success"]
                    .asBool());
    EXPECT_EQ(Code(Call("QUEL.Core.SupportForm.Service", "set_log_gen", 2, "{}")), 104);
    EXPECT_EQ(Code(Call("QUEL.No.Such", "get", 1, "{}")), 102);
    // The call comes without an account while its parameters name "admin". The journal must show
    // the empty account of the caller, not the name from the parameters.
    EXPECT_EQ(Code(Call("QUEL.API.Auth", "login", 1,
                        R"({"account": "admin", "passwd": "very-secret"})", "")),
              400);
    // No account is passed here, yet the line expected below names "admin" and is marked as
    // relayed.
    Json::Value relayed = QUEL::APIRunner::RelayAt(
        node().dir(), "--exec api=QUEL.Core.Storage.Disk.FWUpgrade method=list version=1");
    EXPECT_TRUE(relayed["success"].asBool());
    const std::string journal = node().ReadFile(kJournal);
    // Each line is one JSON object with its keys in alphabetical order, so a new key changes every
    // line.
    EXPECT_EQ(journal,
              "{\"account\":\"admin\",\"api\":\"QUEL.Core.SupportForm.Service\","
              "\"method\":\"set_log_gen\",\"relayed\":false,\"success\":true,\"version\":1}\n"
              "{\"account\":\"admin\",\"api\":\"QUEL.Core.SupportForm.Service\","
              "\"method\":\"set_log_gen\",\"relayed\":false,\"success\":false,\"version\":2}\n"
              "{\"account\":\"admin\",\"api\":\"QUEL.No.Such\",\"method\":\"get\","
              "\"relayed\":false,\"success\":false,\"version\":1}\n"
              "{\"account\":\"\",\"api\":\"QUEL.API.Auth\",\"method\":\"login\","
              "\"relayed\":false,\"success\":false,\"version\":1}\n"
              "{\"account\":\"admin\",\"api\":\"QUEL.Core.Storage.Disk.FWUpgrade\","
              "\"method\":\"list\",\"relayed\":true,\"success\":true,\"version\":1}\n");
    EXPECT_EQ(std::string::npos, journal.find("very-secret"));
    struct stat st;
    ASSERT_EQ(0, stat(node().Path(kJournal).c_str(), &st));
    // The mask keeps the permission bits: the owner may read and write, the group and others
    // nothing.
    EXPECT_EQ(0600u, st.st_mode & 0777);
}

}  // namespace
