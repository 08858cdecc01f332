// System integration: leaving the domain, environment values, performance alarms, system
// notifications described in JSON, string lists, the cluster host name report and the
// content-security rule of the package.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <boost/optional/optional_io.hpp>
#include <ostream>
#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/util_sys.h>
#include <quelplatform/notify.h>
#include <quelplatform/perfevent.h>
#include <quelplatform/qlibc.h>

#include "eventdb_support.h"
#include "node_root.h"
#include "records_support.h"
#include "texts_support.h"

using QUEL::HA::Lib::Util::ChangeHAHostnamePostTask;
using QUEL::HA::Lib::Util::GetEnv;
using QUEL::HA::Lib::Util::leaveDomain;
using QUEL::HA::Lib::Util::QLIBSZLISTToVec;
using QUEL::HA::Lib::Util::SendNotify;
using quelha_test::ExpectJson;
using quelha_test::NodeRootTest;

// ---- The platform's string hash as the library allocates it ----------------------------------
// This definition takes the place of the platform's: it hands the call to the platform's own
// allocator unless a test asks it to fail the way the platform fails.
namespace {

// Shared by the whole test process. While it is true, each call of QLIBCSzHashAlloc that binds to
// the definition below fails, so the test that sets it has to set it back before other tests need
// a hash.
bool g_failHashAlloc = false;

using HashAllocFn = QLIBC_SZHASH* (*)(int);

}  // namespace

// C linkage keeps the symbol name equal to the platform's, which is what lets this definition
// stand in front of it. The failing path sets the error code before it returns null, because the
// library puts that code into its own message.
extern "C" QLIBC_SZHASH* QLIBCSzHashAlloc(int size) {
    if (g_failHashAlloc) {
        QLIBCErrSetEx(QLIBC_ERR_INVALID, "qlibc_hash.cpp", 1);
        return nullptr;
    }
    // RTLD_NEXT looks for the name in the objects loaded after this one. Calling QLIBCSzHashAlloc
    // by name would come back to this function and recurse without end. The static keeps the
    // address, so the lookup happens on the first call that is not told to fail.
    static HashAllocFn real = reinterpret_cast<HashAllocFn>(dlsym(RTLD_NEXT, "QLIBCSzHashAlloc"));
    // A failed lookup is recorded as a test failure, since the null returned here would otherwise
    // look like an ordinary allocation error in the library.
    if (real == nullptr) {
        ADD_FAILURE() << "the platform's QLIBCSzHashAlloc is not found";
        return nullptr;
    }
    return real(size);
}

namespace {

const char kQuelwin[] = "/usr/quel/sbin/quelwin";
// The tests check results in these files under the node, and write some of them beforehand to set
// up an existing or broken state.
const char kPerfStore[] = "/.platform/perfevent.json";
const char kNotifications[] = "/.platform/notifications.log";
const char kCspRule[] = "/.platform/csp/quelha.json";

class SysTest : public NodeRootTest {
  protected:
    // The texts of the log lines of this unit at the level, without the line prefix.
    std::vector<std::string> Messages(const std::string& level) {
        // Tests compare the returned list as a whole, so an extra, missing or reordered line at
        // that level fails them, as a repeated one does. Lines of other units, such as ha_log, are
        // left out and have to be checked through LogContains.
        std::vector<std::string> out;
        const std::string prefix = "[HA-" + level + "] util/util:";
        for (const auto& line : node().LogLines()) {
            if (line.compare(0, prefix.size(), prefix) == 0) {
                // The search starts behind the prefix and stops at the first ": ", so a text that
                // contains ": " itself, such as "Failed to alloc list: " with its code, comes back
                // whole. A line without the separator is returned unchanged, which makes the
                // mismatch visible in the test output.
                std::string::size_type sep = line.find(": ", prefix.size());
                out.push_back(sep == std::string::npos ? line : line.substr(sep + 2));
            }
        }
        return out;
    }

    // The notifications the platform recorded, oldest first.
    std::vector<std::string> NotificationLines() {
        return quelha_test::TextLines(node().ReadFile(kNotifications));
    }

    // Sets the mail language and writes the tag list for that same language; the "enu" in the path
    // has to agree with the one above it. Tags are given as "[HA_Custom]" lines, and a tag that is
    // not listed is refused by the notification service.
    void KnowTags(const std::string& tags) {
        quelha_test::SetMailLang(node(), "enu");
        node().WriteFile("/var/cache/texts/enu/mails", tags);
    }

    // Reads the rule back from the saved file. When frame-src is missing the result is a null
    // value, which is not equal to an empty array.
    Json::Value FrameSources() {
        return ExpectJson(node().ReadFile(kCspRule))["rule"]["frame-src"];
    }
};

// Starting from an array value makes an empty input "[]" and not null. The order of the texts
// counts when the result is compared.
Json::Value Strings(const std::vector<std::string>& texts) {
    Json::Value array(Json::arrayValue);
    for (const auto& t : texts) {
        array.append(t);
    }
    return array;
}

// ---- leaveDomain ----------------------------------------------------------------------------

TEST_F(SysTest, LeaveDomainRunsTheWorkgroupJoinAndTakesStatusZeroAsLeft) {
    node().InstallFakeTool(kQuelwin, "exit 0");

    EXPECT_TRUE(leaveDomain());

    // The complete call list is compared, so a second run of the tool or an additional argument
    // would fail the test.
    std::vector<std::vector<std::string>> expected = {{kQuelwin, "-joinWorkgroup", "workgroup"}};
    EXPECT_EQ(expected, node().Calls());
    EXPECT_TRUE(Messages("ERROR").empty());
}

TEST_F(SysTest, LeaveDomainFailsWithTheStatusOfTheTool) {
    struct Case {
        const char* body;  // nullptr: the tool is not installed
        const char* message;
    };
    // A tool that ends by a signal is reported as 128 plus the signal number, so kill -9 gives
    // 137. A tool that cannot be started gives -1.
    const Case cases[] = {
        {"exit 1", "Failed to leave domain, ret = 1"},
        {"exit 42", "Failed to leave domain, ret = 42"},
        {"kill -9 $$", "Failed to leave domain, ret = 137"},
        {nullptr, "Failed to leave domain, ret = -1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        node().ClearLog();
        // Removed in each round, because the tool of the previous round would otherwise still be
        // there for the case that has none.
        node().Remove(kQuelwin);
        if (c.body != nullptr) {
            node().InstallFakeTool(kQuelwin, c.body);
        }
        EXPECT_FALSE(leaveDomain());
        EXPECT_EQ(std::vector<std::string>{c.message}, Messages("ERROR"));
    }
}

// ---- GetEnv ---------------------------------------------------------------------------------

TEST_F(SysTest, GetEnvGivesTheValueOfASetKey) {
    // Longer than the value buffer: of the 2000 characters 1023 come back, the last byte being the
    // NUL, and the cut leaves no log line. A key set to nothing gives an empty string, which is
    // different from the none of an unknown key.
    const std::string longValue(2000, 'v');
    node().WriteFile("/.platform/env.conf", "HA_MODE=cluster\nEMPTY=\nLONG=" + longValue + "\n");

    EXPECT_EQ(boost::optional<std::string>("cluster"), GetEnv("HA_MODE"));
    EXPECT_EQ(boost::optional<std::string>(""), GetEnv("EMPTY"));
    // The value buffer holds 1024 bytes.
    EXPECT_EQ(boost::optional<std::string>(longValue.substr(0, 1023)), GetEnv("LONG"));
    EXPECT_TRUE(node().LogLines().empty());
}

TEST_F(SysTest, GetEnvOfAnUnknownKeyIsEmptyAndSilent) {
    node().WriteFile("/.platform/env.conf", "HA_MODE=cluster\n");

    // The HA core reports 1 for a key it does not know: no log line.
    EXPECT_EQ(boost::none, GetEnv("HA_OTHER"));
    EXPECT_TRUE(node().LogLines().empty());
}

TEST_F(SysTest, GetEnvWarnsWhenTheHACoreFails) {
    // No environment file at all, and an invalid key: the HA core reports -1.
    EXPECT_EQ(boost::none, GetEnv("HA_MODE"));
    // From here on HA_MODE would be found, so the call without a file has to come before this
    // line. With the file in place, the second failure is due to the empty key alone.
    node().WriteFile("/.platform/env.conf", "HA_MODE=cluster\n");
    EXPECT_EQ(boost::none, GetEnv(""));

    std::vector<std::string> expected = {"Failed to do HAGetEnvStr(), key = [HA_MODE]",
                                         "Failed to do HAGetEnvStr(), key = []"};
    EXPECT_EQ(expected, Messages("WARN"));
}

// ---- HACreatePerformanceEvent ---------------------------------------------------------------

TEST_F(SysTest, PerformanceEventIsRegisteredUnderItsConfigurationName) {
    EXPECT_EQ(1, HACreatePerformanceEvent(QUELPERFEVENT_EVENT_TYPE_LATENCY, "smb",
                                          QUELPERFEVENT_RESOURCE_TYPE_SERVICE,
                                          QUELPERFEVENT_LEVEL_CRITICAL, 250));

    Json::Value store = ExpectJson(node().ReadFile(kPerfStore));
    ASSERT_EQ(1u, store.size()) << store;
    // The name joins event type, service, resource type and level with underscores: 1, smb, 5 and
    // 2. The threshold is not part of it, which is why two alarms that differ in the threshold
    // alone count as the same one.
    const Json::Value& conf = store["1_smb_5_2"];
    EXPECT_EQ(1, conf["event_type"].asInt());
    EXPECT_EQ(5, conf["resource_type"].asInt());
    EXPECT_EQ(2, conf["level"].asInt());
    EXPECT_EQ(250, conf["threshold"].asInt());
    EXPECT_EQ(true, conf["enabled"].asBool());
    EXPECT_EQ("smb", conf["service"].asString());
    EXPECT_TRUE(node().LogLines().empty());
}

// The second call finds the name 0_nfs_0_1 and returns 1 without writing. The file stays byte for
// byte the same, so the threshold remains 80, and a NOTICE is the sole sign that 90 was not
// applied.
TEST_F(SysTest, PerformanceEventAlreadyPresentIsNotAddedAgain) {
    ASSERT_EQ(1, HACreatePerformanceEvent(QUELPERFEVENT_EVENT_TYPE_USAGE, "nfs",
                                          QUELPERFEVENT_RESOURCE_TYPE_CPU,
                                          QUELPERFEVENT_LEVEL_WARNING, 80));
    const std::string before = node().ReadFile(kPerfStore);

    // Another threshold, the same name: the configuration that exists is kept.
    EXPECT_EQ(1, HACreatePerformanceEvent(QUELPERFEVENT_EVENT_TYPE_USAGE, "nfs",
                                          QUELPERFEVENT_RESOURCE_TYPE_CPU,
                                          QUELPERFEVENT_LEVEL_WARNING, 90));

    EXPECT_EQ(before, node().ReadFile(kPerfStore));
    EXPECT_EQ(std::vector<std::string>{"It already has 0_nfs_0_1 performance alarm"},
              Messages("NOTICE"));
    EXPECT_TRUE(Messages("ERROR").empty());
}

TEST_F(SysTest, PerformanceEventNamesAreCutToTheirBuffers) {
    struct Case {
        size_t serviceLength;
        std::vector<std::string> warnings;
    };
    // Two limits apply separately. The service field keeps 127 characters, so 128 is the first
    // length that warns. The configuration name keeps 1023: 1017 + 6 = 1023 still fits, while 1018
    // + 6 = 1024 loses its last character and adds the second warning. Neither cut makes the call
    // fail.
    const Case cases[] = {
        {127, {}},
        {128, {"Service name too long"}},
        {200, {"Service name too long"}},
        // "0_" + the name + "_3_0" needs 6 more characters than the name.
        {1017, {"Service name too long"}},
        {1018, {"Service name too long", "Config name too long"}},
        {3000, {"Service name too long", "Config name too long"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serviceLength);
        node().ClearLog();
        // Each round starts with an empty store, because the check below expects exactly one
        // configuration.
        node().Remove(kPerfStore);
        const std::string service(c.serviceLength, 's');

        EXPECT_EQ(1, HACreatePerformanceEvent(QUELPERFEVENT_EVENT_TYPE_USAGE, service.c_str(),
                                              QUELPERFEVENT_RESOURCE_TYPE_VOLUME,
                                              QUELPERFEVENT_LEVEL_INFO, 95));

        EXPECT_EQ(c.warnings, Messages("WARN"));
        Json::Value store = ExpectJson(node().ReadFile(kPerfStore));
        ASSERT_EQ(1u, store.size());
        const std::string name = store.getMemberNames()[0];
        const std::string fullName = "0_" + service + "_3_0";
        // The name is built from the full service text and not from the cut field. At length 200
        // the service is stored with 127 characters while the name still holds all 200. At 3000
        // the cut name ends inside the service and has no level or resource type left.
        EXPECT_EQ(fullName.substr(0, 1023), name);
        EXPECT_EQ(service.substr(0, 127), store[name]["service"].asString());
    }
}

// All three calls return 0. The refused threshold must not even create the store, and the broken
// store must stay as it was instead of being replaced by a new one.
TEST_F(SysTest, PerformanceEventFailsWhenThePlatformRefusesIt) {
    // A usage above 100 percent is not a configuration the platform takes.
    EXPECT_EQ(0, HACreatePerformanceEvent(QUELPERFEVENT_EVENT_TYPE_USAGE, "smb",
                                          QUELPERFEVENT_RESOURCE_TYPE_CPU, QUELPERFEVENT_LEVEL_INFO,
                                          150));
    EXPECT_FALSE(node().Exists(kPerfStore));

    // A broken store can neither be searched nor extended.
    node().WriteFile(kPerfStore, "{broken");
    EXPECT_EQ(
        0, HACreatePerformanceEvent(QUELPERFEVENT_EVENT_TYPE_USAGE, "smb",
                                    QUELPERFEVENT_RESOURCE_TYPE_CPU, QUELPERFEVENT_LEVEL_INFO, 50));
    EXPECT_EQ("{broken", node().ReadFile(kPerfStore));

    // No service name at all.
    EXPECT_EQ(
        0, HACreatePerformanceEvent(QUELPERFEVENT_EVENT_TYPE_USAGE, nullptr,
                                    QUELPERFEVENT_RESOURCE_TYPE_CPU, QUELPERFEVENT_LEVEL_INFO, 50));

    // The first two failures share one message because the name is the same and does not show the
    // cause. The null service is caught before a name exists, hence the different text. No NOTICE
    // appears, so the broken store was not mistaken for one that already has the alarm.
    std::vector<std::string> expected = {"Failed to add performance event config 0_smb_0_0",
                                         "Failed to add performance event config 0_smb_0_0",
                                         "Invalid argument"};
    EXPECT_EQ(expected, Messages("ERROR"));
    EXPECT_TRUE(Messages("NOTICE").empty());
}

// ---- SendNotify -----------------------------------------------------------------------------

TEST_F(SysTest, SendNotifyHandsTheTagTheParametersAndTheBlockFlagOver) {
    KnowTags("[HA_Other]\n[HA_Custom]\n");

    EXPECT_EQ(0, SendNotify(R"({"tag": "HA_Custom", "block": 3,
                                "param": {"%HOST%": "alpha", "%EMPTY%": "", "%TEXT%": "a \"b\""}})"));

    // The record lists members in sorted order, so %EMPTY% comes before %HOST% although it was
    // given second. The empty value is kept, the quotes inside %TEXT% survive, and block arrives
    // as the number 3.
    std::vector<std::string> expected = {
        R"({"block":3,"params":{"%EMPTY%":"","%HOST%":"alpha","%TEXT%":"a \"b\""},"tag":"HA_Custom"})"};
    EXPECT_EQ(expected, NotificationLines());
    EXPECT_TRUE(Messages("ERROR").empty());
}

TEST_F(SysTest, SendNotifyWithoutParametersSendsAnEmptyTable) {
    KnowTags("[HA_Custom]\n");

    // An empty object is enough, but the member itself is required: the same description without
    // "param" is refused in the next test.
    EXPECT_EQ(0, SendNotify(R"({"param": {}, "tag": "HA_Custom", "block": 0})"));

    EXPECT_EQ(std::vector<std::string>{R"({"block":0,"params":{},"tag":"HA_Custom"})"},
              NotificationLines());
}

TEST_F(SysTest, SendNotifyRefusesDescriptionsInTheOrderOfItsChecks) {
    KnowTags("[HA_Custom]\n");
    struct Case {
        std::string description;
        std::string error;
    };
    // The checks run in stages: parse the text, check the types of param, tag and block, check
    // each parameter value, then put it into the hash. The first failure ends the call with one
    // line. A parse error repeats the text as given, whereas a type error prints the parsed value
    // again, compact and with sorted members. The block 4294967296 is 2 to the power 32, outside
    // the range of a 32-bit integer.
    const std::vector<Case> cases = {
        {"", "Failed to parse notify event parametrer: "},
        {"not json", "Failed to parse notify event parametrer: not json"},
        {R"({"param": {}, "tag": "HA_Custom", "block": 0} extra)",
         R"(Failed to parse notify event parametrer: {"param": {}, "tag": "HA_Custom", "block": 0} extra)"},
        {"[1, 2]", "Failed to get notify event parametrer: [1,2]"},
        {"\"text\"", "Failed to get notify event parametrer: \"text\""},
        {R"({"tag": "HA_Custom", "block": 0})",
         R"(Failed to get notify event parametrer: {"block":0,"tag":"HA_Custom"})"},
        {R"({"param": [], "tag": "HA_Custom", "block": 0})",
         R"(Failed to get notify event parametrer: {"block":0,"param":[],"tag":"HA_Custom"})"},
        {R"({"param": {}, "tag": 7, "block": 0})",
         R"(Failed to get notify event parametrer: {"block":0,"param":{},"tag":7})"},
        {R"({"param": {}, "block": 0})",
         R"(Failed to get notify event parametrer: {"block":0,"param":{}})"},
        {R"({"param": {}, "tag": "HA_Custom"})",
         R"(Failed to get notify event parametrer: {"param":{},"tag":"HA_Custom"})"},
        {R"({"param": {}, "tag": "HA_Custom", "block": "1"})",
         R"(Failed to get notify event parametrer: {"block":"1","param":{},"tag":"HA_Custom"})"},
        {R"({"param": {}, "tag": "HA_Custom", "block": 1.5})",
         R"(Failed to get notify event parametrer: {"block":1.5,"param":{},"tag":"HA_Custom"})"},
        {R"({"param": {}, "tag": "HA_Custom", "block": true})",
         R"(Failed to get notify event parametrer: {"block":true,"param":{},"tag":"HA_Custom"})"},
        {R"({"param": {}, "tag": "HA_Custom", "block": 4294967296})",
         R"(Failed to get notify event parametrer: {"block":4294967296,"param":{},"tag":"HA_Custom"})"},
        // The members are checked before any parameter value.
        {R"({"param": {"%A%": 1}, "tag": "HA_Custom", "block": null})",
         R"(Failed to get notify event parametrer: {"block":null,"param":{"%A%":1},"tag":"HA_Custom"})"},
        {R"({"param": {"%A%": 5}, "tag": "HA_Custom", "block": 0})",
         "Bad value [5] from key [%A%]"},
        {R"({"param": {"%A%": "ok", "%B%": {"x": [1]}}, "tag": "HA_Custom", "block": 0})",
         R"(Bad value [{"x":[1]}] from key [%B%])"},
        {R"({"param": {"%A%": null}, "tag": "HA_Custom", "block": 0})",
         "Bad value [null] from key [%A%]"},
        {R"({"param": {"": "v"}, "tag": "HA_Custom", "block": 0})", "Failed to set [/v] to hash"},
        {R"({"param": {"%A%": "a\u0000b"}, "tag": "HA_Custom", "block": 0})",
         "Failed to set [%A%/a] to hash"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        node().ClearLog();
        EXPECT_EQ(-1, SendNotify(c.description));
        EXPECT_EQ(std::vector<std::string>{c.error}, Messages("ERROR"));
    }
    // Checked once after the loop: the file would exist if even one of the refused descriptions
    // had been sent.
    EXPECT_FALSE(node().Exists(kNotifications));
}

TEST_F(SysTest, SendNotifyTakesAtMost1024Parameters) {
    KnowTags("[HA_Custom]\n");
    Json::Value description(Json::objectValue);
    description["tag"] = "HA_Custom";
    description["block"] = 0;
    // A reference into description, so the parameter added after the first send becomes part of
    // the description that is serialised for the second.
    Json::Value& param = description["param"] = Json::Value(Json::objectValue);
    for (int i = 0; i < 1024; ++i) {
        char key[16];
        // "%%" prints one percent sign, so the keys run from %K0000% to %K1023%. The fixed width
        // makes their sorted order equal to their numeric order.
        snprintf(key, sizeof(key), "%%K%04d%%", i);
        param[key] = std::to_string(i);
    }
    Json::StreamWriterBuilder builder;
    EXPECT_EQ(0, SendNotify(Json::writeString(builder, description)));
    ASSERT_EQ(1u, NotificationLines().size());
    EXPECT_EQ(1024u, ExpectJson(NotificationLines()[0])["params"].size());

    // The 1025th parameter. Its key sorts behind the others, so the 1024 before it are accepted
    // and the error names this one. The log of notifications stays at one line, since a partly
    // filled table is not sent.
    param["%K9999%"] = "last";
    EXPECT_EQ(-1, SendNotify(Json::writeString(builder, description)));
    EXPECT_EQ(std::vector<std::string>{"Failed to set [%K9999%/last] to hash"}, Messages("ERROR"));
    EXPECT_EQ(1u, NotificationLines().size());
}

TEST_F(SysTest, SendNotifyFailsWhenTheHashCannotBeAllocated) {
    KnowTags("[HA_Custom]\n");
    g_failHashAlloc = true;

    EXPECT_EQ(-1, SendNotify(R"({"param": {"%A%": "a"}, "tag": "HA_Custom", "block": 0})"));

    // Set back before the checks. The checks above and below are EXPECTs, which do not leave the
    // test early, so this line is reached even when the call gives another result.
    g_failHashAlloc = false;
    EXPECT_EQ(
        std::vector<std::string>{"Failed to alloc list: " + std::to_string(QLIBC_ERR_INVALID)},
        Messages("ERROR"));
    EXPECT_FALSE(node().Exists(kNotifications));
}

TEST_F(SysTest, SendNotifyRefusesATagHoldingANulByte) {
    // Cut at its NUL byte the tag would name another notification ("HA_Custom"), which the
    // service knows.
    KnowTags("[HA_Custom]\n");
    // In a raw string the escape stays six plain characters, so it is the JSON parser that turns
    // it into a NUL inside the tag. The error prints the value as JSON again and therefore shows
    // the escape instead of ending at the NUL.
    const std::string description = R"({"param": {}, "tag": "HA_Custom\u0000x", "block": 0})";

    EXPECT_EQ(-1, SendNotify(description));
    EXPECT_EQ(
        std::vector<std::string>{
            R"(Failed to get notify event parametrer: {"block":0,"param":{},"tag":"HA_Custom\u0000x"})"},
        Messages("ERROR"));
    EXPECT_FALSE(node().Exists(kNotifications));
}

// Texts reach the notification service as they were given: broken UTF-8 would be rewritten on
// the way (U+FFFD) and a key named twice would collapse into one, so both are refused; valid
// UTF-8 travels byte for byte.
TEST_F(SysTest, SendNotifyRefusesTextsThatCannotTravelWhole) {
    // The tag with the accented letter is registered as well, so the last part of the test depends
    // on the bytes arriving unchanged and not on a missing tag.
    KnowTags("[HA_Custom]\n[HA_Caf\xc3\xa9]\n");
    struct Case {
        const char* what;
        std::string description;
        std::string error;  // the start of the one ERROR line
    };
    // Three kinds of broken UTF-8: 0xff occurs in no sequence, 0xc3 opens a two-byte sequence that
    // does not continue, and ed a0 80 encodes the surrogate U+D800. A broken tag fails with the
    // member checks, a broken key or value when it is put into the hash, and a repeated key
    // already at parsing.
    const std::vector<Case> cases = {
        {"a tag in broken UTF-8", "{\"param\": {}, \"tag\": \"HA_Custom\xff\", \"block\": 0}",
         "Failed to get notify event parametrer: "},
        {"a value in broken UTF-8",
         "{\"param\": {\"%A%\": \"a\xc3\"}, \"tag\": \"HA_Custom\", \"block\": 0}",
         "Failed to set [%A%/a"},
        {"a key in broken UTF-8",
         "{\"param\": {\"%A\xed\xa0\x80%\": \"a\"}, \"tag\": \"HA_Custom\", \"block\": 0}",
         "Failed to set [%A"},
        {"a key named twice",
         R"({"param": {"%A%": "one", "%A%": "two"}, "tag": "HA_Custom", "block": 0})",
         "Failed to parse notify event parametrer: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        node().ClearLog();
        EXPECT_EQ(-1, SendNotify(c.description));
        const std::vector<std::string> errors = Messages("ERROR");
        ASSERT_EQ(1u, errors.size());
        // Compares the start of the line, because what follows contains the broken bytes.
        EXPECT_EQ(0u, errors[0].find(c.error)) << errors[0];
    }
    EXPECT_FALSE(node().Exists(kNotifications));

    // Valid text of two-byte and three-byte characters: c3 a9 is an accented e and e2 82 ac the
    // euro sign. Both have to come back with the same bytes in the record.
    EXPECT_EQ(0, SendNotify("{\"param\": {\"%NAME%\": \"caf\xc3\xa9 \xe2\x82\xac\"}, \"tag\": "
                            "\"HA_Caf\xc3\xa9\", \"block\": 0}"));
    ASSERT_EQ(1u, NotificationLines().size());
    Json::Value sent = ExpectJson(NotificationLines()[0]);
    EXPECT_EQ("HA_Caf\xc3\xa9", sent["tag"].asString());
    EXPECT_EQ("caf\xc3\xa9 \xe2\x82\xac", sent["params"]["%NAME%"].asString());
}

// Both tags are strings and pass SendNotify's own checks, so the refusal comes from the service.
// The message repeats the description exactly as given, spaces included, unlike the messages of
// the type checks.
TEST_F(SysTest, SendNotifyFailsWhenTheNotificationServiceRefusesTheTag) {
    KnowTags("[HA_Other]\n");
    const std::string description = R"({"param": {"%A%": "a"}, "tag": "HA_Custom", "block": 1})";

    EXPECT_EQ(-1, SendNotify(description));
    EXPECT_EQ(std::vector<std::string>{"Failed to send system notification [" + description + "]"},
              Messages("ERROR"));

    // An empty tag is refused by the service too.
    node().ClearLog();
    const std::string emptyTag = R"({"param": {}, "tag": "", "block": 1})";
    EXPECT_EQ(-1, SendNotify(emptyTag));
    EXPECT_EQ(std::vector<std::string>{"Failed to send system notification [" + emptyTag + "]"},
              Messages("ERROR"));
    EXPECT_FALSE(node().Exists(kNotifications));
}

// ---- QLIBSZLISTToVec ------------------------------------------------------------------------

TEST_F(SysTest, StringListToVectorKeepsEveryEntryInOrder) {
    // A null list is accepted and gives an empty vector, just like a list without entries.
    EXPECT_TRUE(QLIBSZLISTToVec(nullptr).empty());

    PQLIBSZLIST list = QLIBCSzListAlloc(2);
    ASSERT_NE(nullptr, list);
    EXPECT_TRUE(QLIBSZLISTToVec(list).empty());

    // The empty text in the middle has to appear as an element of its own; neither it nor the
    // blank in "two words" may split or shorten the result. Push takes the address of the list
    // pointer, so the list is used through this variable and not through a copy.
    for (const char* text : {"/dev/sda", "", "two words", "/dev/sdb", "/dev/sdc"}) {
        ASSERT_EQ(0, QLIBCSzListPush(&list, text));
    }
    std::vector<std::string> expected = {"/dev/sda", "", "two words", "/dev/sdb", "/dev/sdc"};
    EXPECT_EQ(expected, QLIBSZLISTToVec(list));

    // Emptying keeps the list usable: the next push makes it a list of one, without a trace of the
    // earlier entries.
    ASSERT_EQ(0, QLIBCSzListRemoveAll(list));
    EXPECT_TRUE(QLIBSZLISTToVec(list).empty());
    ASSERT_EQ(0, QLIBCSzListPush(&list, "again"));
    EXPECT_EQ(std::vector<std::string>{"again"}, QLIBSZLISTToVec(list));
    QLIBCSzListFree(list);
}

// ---- ChangeHAHostnamePostTask ---------------------------------------------------------------

class HostnameTest : public SysTest {
  protected:
    // The two nodes have different names so that the tests can tell which one a report uses: the
    // event texts begin with [alpha], the local name. The base set-up has to run first because it
    // prepares the node whose state is set here.
    void SetUp() override {
        SysTest::SetUp();
        Json::Value state;
        state["nodes"]["local"]["hostname"] = "alpha";
        state["nodes"]["remote"]["hostname"] = "beta";
        node().SetNodeState(state);
    }
};

TEST_F(HostnameTest, ChangedHostnameIsLoggedAndReportedAsEvent1b) {
    EXPECT_EQ(1, ChangeHAHostnamePostTask("new-pair"));

    EXPECT_EQ(std::vector<std::string>{"Set cluster hostname [new-pair]"}, Messages("NOTICE"));
    // The query prints its columns separated by "|", giving level, user and text. The whole output
    // is compared, so a second event would fail the test too.
    EXPECT_EQ("info|SYSTEM|[alpha] The cluster host name was changed to [new-pair].\n",
              quelha_test::RunSqlite(node(), quelha_test::kLogDbPath,
                                     "SELECT level, username, msg FROM logs ORDER BY id"));
    // The event has no notification.
    EXPECT_FALSE(node().Exists(kNotifications));
}

TEST_F(HostnameTest, TheNewNameIsOneLiteralParameter) {
    // Percent signs and placeholders inside the name are not read again by the event log.
    EXPECT_EQ(1, ChangeHAHostnamePostTask("pair %1 %% x, y"));

    EXPECT_EQ("[alpha] The cluster host name was changed to [pair %1 %% x, y].\n",
              quelha_test::RunSqlite(node(), quelha_test::kLogDbPath, "SELECT msg FROM logs"));
}

// The return value does not reflect the report. The NOTICE is still written exactly once, and the
// failure is visible just in the lines of the log unit, which Messages does not return.
TEST_F(HostnameTest, AFailedReportStillGivesOne) {
    // The event database cannot be opened: its path is a folder.
    node().MakeDir(quelha_test::kLogDbPath);

    EXPECT_EQ(1, ChangeHAHostnamePostTask("new-pair"));

    EXPECT_EQ(std::vector<std::string>{"Set cluster hostname [new-pair]"}, Messages("NOTICE"));
    EXPECT_TRUE(node().LogContains("[HA-ERROR] ha_log:"));
    EXPECT_TRUE(node().LogContains("Failed to log for event [001b]."));
}

// ---- HAAddCspRule / HACleanCspRule ----------------------------------------------------------

TEST_F(SysTest, CspRuleAllowsBothWebAddressesOfEachHost) {
    // Each host gives an http and an https source, in that order, and the hosts keep the order of
    // the argument. Without a webserver.json the ports are 5000 and 5001.
    EXPECT_TRUE(HAAddCspRule({"peer-b", "10.0.0.2"}));

    EXPECT_EQ(Strings({"http://peer-b:5000", "https://peer-b:5001", "http://10.0.0.2:5000",
                       "https://10.0.0.2:5001"}),
              FrameSources());
    EXPECT_TRUE(node().LogLines().empty());
}

TEST_F(SysTest, CspRuleUsesTheWebServersPorts) {
    // Both ports are taken from this file; the host order and the schemes do not depend on it.
    node().WriteFile("/.platform/webserver.json", R"({"http_port": 8080, "https_port": 8443})");

    EXPECT_TRUE(HAAddCspRule({"nas.example.com"}));

    EXPECT_EQ(Strings({"http://nas.example.com:8080", "https://nas.example.com:8443"}),
              FrameSources());
}

TEST_F(SysTest, CspRuleWritesIPv6AddressesInBrackets) {
    // In a URL an IPv6 address needs brackets, since its last group could not be told from the
    // port otherwise. A bare address gets them, and one that already has them is not wrapped a
    // second time.
    EXPECT_TRUE(HAAddCspRule({"fd00::2", "[fe80::1:2]"}));

    EXPECT_EQ(Strings({"http://[fd00::2]:5000", "https://[fd00::2]:5001", "http://[fe80::1:2]:5000",
                       "https://[fe80::1:2]:5001"}),
              FrameSources());
}

TEST_F(SysTest, CspRuleOfNoHostsHasEmptyFrameSources) {
    EXPECT_TRUE(HAAddCspRule({}));

    Json::Value sources = FrameSources();
    // No hosts must give an empty array. A null would have size 0 as well, so the size check alone
    // would not notice the difference.
    EXPECT_TRUE(sources.isArray()) << sources;
    EXPECT_EQ(0u, sources.size());
}

TEST_F(SysTest, CspRuleReplacesOnlyTheFrameSources) {
    // An existing rule with one old frame source, another directive and a member outside "rule".
    // The update has to drop the old source and carry the other two over, so it must start from
    // the saved file instead of writing a new one.
    node().WriteFile(kCspRule, R"({"note": "kept", "rule": {"frame-src": ["http://old:5000"],)"
                               R"( "img-src": ["https://img.example.com"]}})");

    EXPECT_TRUE(HAAddCspRule({"peer-b"}));

    Json::Value rule = ExpectJson(node().ReadFile(kCspRule));
    EXPECT_EQ(Strings({"http://peer-b:5000", "https://peer-b:5001"}), rule["rule"]["frame-src"]);
    EXPECT_EQ(Strings({"https://img.example.com"}), rule["rule"]["img-src"]);
    EXPECT_EQ("kept", rule["note"].asString());
}

TEST_F(SysTest, CspRuleAcceptsHostNamesAndAddressesOnly) {
    const std::string label63(63, 'a');
    // The longest name: three labels of 63, one of 61 and three dots, 253 characters.
    const std::string longest =
        label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
    // For refused hosts source stays empty and is not read. For accepted ones it differs from host
    // where brackets were added, and letter case is kept.
    struct Case {
        std::string host;
        bool accepted;
        std::string source;  // the host as it stands in the sources
    };
    const std::vector<Case> cases = {
        {"a", true, "a"},
        {"peer-b", true, "peer-b"},
        {"NAS-01.Example.com", true, "NAS-01.Example.com"},
        {"1nas", true, "1nas"},
        {label63, true, label63},
        {longest, true, longest},
        {"192.168.1.10", true, "192.168.1.10"},
        {"::1", true, "[::1]"},
        {"fe80::1:2", true, "[fe80::1:2]"},
        {"::ffff:10.0.0.1", true, "[::ffff:10.0.0.1]"},
        {"[2001:db8::7]", true, "[2001:db8::7]"},
        {"", false, ""},
        {" ", false, ""},
        {"peer b", false, ""},
        {"peer;b", false, ""},
        {"peer,b", false, ""},
        {"peer'b", false, ""},
        {"peer\"b", false, ""},
        {"peer\tb", false, ""},
        {"peer\nb", false, ""},
        {"peer:80", false, ""},
        {"peer/b", false, ""},
        {"*.example.com", false, ""},
        {"http://peer", false, ""},
        {"peer; script-src *", false, ""},
        {"-peer", false, ""},
        {"peer-", false, ""},
        {"peer..b", false, ""},
        {".peer", false, ""},
        {"peer.", false, ""},
        {"peer_b", false, ""},
        {label63 + "a", false, ""},
        {longest + "b", false, ""},
        {"fe80::1%eth0", false, ""},
        {"[::1", false, ""},
        {"::1]", false, ""},
        {"[]", false, ""},
        {"[10.0.0.1]", false, ""},
        {"[peer]", false, ""},
        {"1:2:3", false, ""},
        {std::string("peer\0b", 6), false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("host [" + c.host + "]");
        node().ClearLog();
        node().Remove(kCspRule);

        // A good host goes first, so a refusal also shows that nothing is saved for it: the call
        // takes all hosts or none.
        EXPECT_EQ(c.accepted, HAAddCspRule({"first", c.host}));

        if (c.accepted) {
            EXPECT_EQ(Strings({"http://first:5000", "https://first:5001",
                               "http://" + c.source + ":5000", "https://" + c.source + ":5001"}),
                      FrameSources());
            EXPECT_TRUE(Messages("ERROR").empty());
        } else {
            EXPECT_FALSE(node().Exists(kCspRule));
            std::vector<std::string> errors = Messages("ERROR");
            ASSERT_EQ(1u, errors.size());
            // The start is enough here; how the refused host is printed is checked in the next
            // test.
            EXPECT_EQ(0u, errors[0].find("Refuse host [")) << errors[0];
        }
    }
}

TEST_F(SysTest, RefusedHostIsNamedPrintablyAndLeavesTheSavedRule) {
    ASSERT_TRUE(HAAddCspRule({"peer-b"}));
    const std::string saved = node().ReadFile(kCspRule);
    node().ClearLog();

    // The host contains a line break followed by text that looks like a log line. Printed as it
    // is, it would add a second entry to the log; written as \x0a it stays within one line, which
    // the final count confirms. The good host before it must not change the saved rule either.
    EXPECT_FALSE(HAAddCspRule({"peer-c", "x\n[HA-ERROR] fake; frame-src *"}));

    EXPECT_EQ(saved, node().ReadFile(kCspRule));
    EXPECT_EQ(std::vector<std::string>{"Refuse host [x\\x0a[HA-ERROR] fake; frame-src *] for "
                                       "quelha csp rule: not a host name or an address"},
              Messages("ERROR"));
    EXPECT_EQ(1u, node().LogLines().size());
}

TEST_F(SysTest, CspRuleThatCannotBeSavedFails) {
    // The rule's path is taken by a folder.
    node().MakeDir(std::string(kCspRule) + "/x");

    EXPECT_FALSE(HAAddCspRule({"peer-b"}));

    EXPECT_EQ(std::vector<std::string>{"Failed to save quelha csp rule"}, Messages("ERROR"));
}

// The call can be repeated: what counts is that no rule is left, so a second run without a file
// also returns true and logs no error.
TEST_F(SysTest, CleanCspRuleRemovesTheRule) {
    ASSERT_TRUE(HAAddCspRule({"peer-b"}));
    ASSERT_TRUE(node().Exists(kCspRule));

    EXPECT_TRUE(HACleanCspRule());
    EXPECT_FALSE(node().Exists(kCspRule));

    // Nothing left to remove is no failure.
    EXPECT_TRUE(HACleanCspRule());
    EXPECT_TRUE(Messages("ERROR").empty());
}

TEST_F(SysTest, CleanCspRuleFailsWhenTheRuleCannotBeRemoved) {
    // A folder with an entry in its place cannot be removed as a file can. The call has to report
    // this, and the last check shows that the path was left standing.
    node().MakeDir(std::string(kCspRule) + "/x");

    EXPECT_FALSE(HACleanCspRule());

    EXPECT_EQ(std::vector<std::string>{"Failed to remove quelha csp rule"}, Messages("ERROR"));
    EXPECT_TRUE(node().Exists(kCspRule));
}

}  // namespace
