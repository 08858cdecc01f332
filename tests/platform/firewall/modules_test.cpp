// The platform's firewall module loading stand-in: every call recorded with its result, the calls
// its state names failing, bad owners and malformed states refused.
#include <gtest/gtest.h>
#include <json/json.h>

#include <functional>
#include <string>
#include <vector>

#include <quelplatform/firewall.h>
#include <quelplatform/qlibc.h>

#include "node_root.h"
#include "records_support.h"

namespace {

using FW::QUEL_IPTABLES_MODULES;

// Runs the four module calls against a state file that can make chosen calls fail and a journal
// that receives one JSON line per call. Tests write the state, make the calls through the table in
// AllCalls() and compare results, error codes and journal. Both files lie under the test's node
// root, and the order of the table is also the order expected in the journal.
const char kState[] = "/.platform/firewall.json";
const char kJournal[] = "/.platform/firewall.log";

struct Call {
    const char* name;
    std::function<bool(const std::string&)> call;
};

// The order matters: EveryCallIsRecorded compares the journal with a list written out in this
// sequence.
const std::vector<Call>& AllCalls() {
    static const std::vector<Call> calls = {
        {"iptablesCoreModLoad", QUEL_IPTABLES_MODULES::iptablesCoreModLoad},
        {"iptablesNATModLoad", QUEL_IPTABLES_MODULES::iptablesNATModLoad},
        {"iptablesCoreModUnload", QUEL_IPTABLES_MODULES::iptablesCoreModUnload},
        {"iptablesNATModUnload", QUEL_IPTABLES_MODULES::iptablesNATModUnload},
    };
    return calls;
}

class FirewallModulesTest : public quelha_test::NodeRootTest {
  protected:
    // The journal as "call owner result" lines.
    std::vector<std::string> Journal() {
        std::vector<std::string> lines;
        for (const Json::Value& line : quelha_test::JsonLines(node(), kJournal)) {
            // Makes a line such as "iptablesCoreModLoad HA true", so a whole journal can be
            // compared as a list of strings.
            lines.push_back(line["call"].asString() + " " + line["owner"].asString() + " " +
                            (line["result"].asBool() ? "true" : "false"));
        }
        return lines;
    }
};

TEST_F(FirewallModulesTest, EveryCallIsRecorded) {
    for (const Call& c : AllCalls()) {
        EXPECT_TRUE(c.call("HA")) << c.name;
    }
    EXPECT_EQ(
        (std::vector<std::string>{"iptablesCoreModLoad HA true", "iptablesNATModLoad HA true",
                                  "iptablesCoreModUnload HA true", "iptablesNATModUnload HA true"}),
        Journal());
    // Compares the raw text as well, which fixes the key order and the compact spacing that
    // parsing would hide.
    EXPECT_EQ("{\"call\":\"iptablesCoreModLoad\",\"owner\":\"HA\",\"result\":true}",
              quelha_test::TextLines(node().ReadFile(kJournal))[0]);
}

TEST_F(FirewallModulesTest, TheCallsTheStateNamesFail) {
    node().WriteFile(kState, R"({"fail": ["iptablesNATModLoad", "iptablesCoreModUnload"]})");
    std::vector<std::string> expected;
    for (const Call& c : AllCalls()) {
        const bool fails = std::string(c.name) == "iptablesNATModLoad" ||
                           std::string(c.name) == "iptablesCoreModUnload";
        EXPECT_EQ(!fails, c.call("HA")) << c.name;
        if (fails) {
            EXPECT_EQ(QLIBC_ERR_EXEC, QLIBCErrGet()) << c.name;
        }
        // A call that is made to fail is still recorded, with the result false.
        expected.push_back(std::string(c.name) + " HA " + (fails ? "false" : "true"));
    }
    EXPECT_EQ(expected, Journal());
}

TEST_F(FirewallModulesTest, BadOwnersAreRefused) {
    // Empty, one character over the limit of 64, and holding a line break.
    for (const std::string& owner : {std::string(), std::string(65, 'a'), std::string("H\nA")}) {
        for (const Call& c : AllCalls()) {
            EXPECT_FALSE(c.call(owner)) << c.name;
            EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet()) << c.name;
        }
    }
    EXPECT_TRUE(QUEL_IPTABLES_MODULES::iptablesCoreModLoad(std::string(64, 'a')));
    // Three bad owners times four calls are 12 records, and the accepted owner of 64 characters
    // adds one: refused calls are recorded too.
    EXPECT_EQ(13u, Journal().size());
}

TEST_F(FirewallModulesTest, AMalformedStateFailsEveryCall) {
    // An empty file, a top level that is no object, a list replaced by a string, a list entry that
    // is no string, and text after the object.
    for (const char* state :
         {"", "[]", "{\"fail\": \"iptablesNATModLoad\"}", "{\"fail\": [1]}", "{\"fail\": []} {}"}) {
        node().WriteFile(kState, state);
        for (const Call& c : AllCalls()) {
            EXPECT_FALSE(c.call("HA")) << state << " " << c.name;
            EXPECT_EQ(QLIBC_ERR_FILE, QLIBCErrGet()) << state << " " << c.name;
        }
    }
    // Mending the file is enough for the next call to succeed, so an earlier malformed state is
    // not remembered.
    node().WriteFile(kState, R"({"fail": []})");
    EXPECT_TRUE(QUEL_IPTABLES_MODULES::iptablesNATModUnload("HA"));
}

TEST_F(FirewallModulesTest, ACallThatCannotBeRecordedFails) {
    // A folder in the journal's place cannot be opened for writing, which makes the recording fail
    // while the call itself is valid.
    node().MakeDir(kJournal);
    EXPECT_FALSE(QUEL_IPTABLES_MODULES::iptablesCoreModLoad("HA"));
    EXPECT_EQ(QLIBC_ERR_FILE, QLIBCErrGet());
}

}  // namespace
