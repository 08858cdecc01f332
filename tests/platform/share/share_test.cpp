// The share library's stand-in: shares and their read-only registrations in
// ".platform/shares.json".
#include <gtest/gtest.h>
#include <json/json.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include <quelplatform/qlibc.h>
#include <quelplatform/share.h>

#include "node_root.h"
#include "records_support.h"

namespace {

using quelha_test::NodeRootTest;

// Checks listing shares by type and keeping read-only registrations, each a reason stored under a
// share and a key. The tests write the state file, call the library, and read answers or the
// rewritten file back. Listing, registering and unregistering report a bad state as -1, whereas
// the query for a registration answers 0 and explains itself in a reason string that the caller
// must free.
const char kState[] = "/.platform/shares.json";

// Hands back the names and puts the call's own return value in result, so a test can check both.
// The list goes in by address, and the handle read and freed afterwards is the one the call leaves
// there. The names are copied into strings before the list is freed.
std::vector<std::string> Enum(int mask, int* result) {
    PQLIBSZLIST list = QLIBCSzListAlloc(4);
    *result = QUELShareEnum(&list, mask);
    std::vector<std::string> names;
    for (int i = 0; i < QLIBCSzListCount(list); ++i) {
        names.push_back(QLIBCSzListGet(list, i));
    }
    QLIBCSzListFree(list);
    return names;
}

TEST_F(NodeRootTest, SharesAreListedByTypeInNameOrder) {
    int result = 0;
    EXPECT_TRUE(Enum(0x307, &result).empty());
    EXPECT_EQ(0, result);
    node().WriteFile(kState, R"({"shares": {"web": {}, "Public": {"type": 1}, "usb1": {"type": 2},
        "snap": {"type": 1024}, "home": {"type": 4}}})");
    // The mask 0x307 holds the bits 1, 2, 4, 0x100 and 0x200. The type of "snap" is 1024 = 0x400,
    // outside the mask, so it is left out; "web" has no type and is still listed. "Public" comes
    // first because upper case sorts before lower case.
    EXPECT_EQ(Enum(0x307, &result), (std::vector<std::string>{"Public", "home", "usb1", "web"}));
    EXPECT_EQ(4, result);
    EXPECT_EQ(Enum(2, &result), (std::vector<std::string>{"usb1"}));
    EXPECT_EQ(-1, QUELShareEnum(nullptr, 1));
    EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
}

TEST_F(NodeRootTest, AMalformedShareStateIsRefused) {
    // Apart from the first text these are valid JSON with a wrong type at some depth: the share
    // table, the type, a reason, the refusal list, the share itself.
    for (const char* text :
         {"[", R"({"shares": []})", R"({"shares": {"a": {"type": "1"}}})",
          R"({"shares": {"a": {"readonly": {"k": 1}}}})", R"({"shares": {"a": {"refuse": "reg"}}})",
          R"({"shares": {"a": 1}})"}) {
        SCOPED_TRACE(text);
        node().WriteFile(kState, text);
        int result = 0;
        Enum(1, &result);
        EXPECT_EQ(-1, result);
        EXPECT_EQ(QLIBC_ERR_FILE, QLIBCErrGet());
        EXPECT_EQ(-1, QUELShareAttrReadOnlyReg("a", "k", "r"));
        EXPECT_EQ(-1, QUELShareAttrReadOnlyUnreg("a", "k"));
        char* reason = nullptr;
        // Even on a malformed state this query gives 0 with a reason, not -1.
        EXPECT_EQ(0, QUELShareAttrReadOnlyCanReg("a", "k", &reason, 0));
        ASSERT_NE(nullptr, reason);
        free(reason);
    }
}

TEST_F(NodeRootTest, RegistrationsAreKeptPerKey) {
    node().WriteFile(kState, R"({"shares": {"a": {}, "b": {"refuse": ["reg", "unreg"],
        "readonly": {"k": "r"}}}})");
    EXPECT_EQ(0, QUELShareAttrReadOnlyReg("a", "k", "reason one"));
    EXPECT_EQ(0, QUELShareAttrReadOnlyReg("a", "other", "reason two"));
    Json::Value state = quelha_test::ParseJson(node().ReadFile(kState));
    EXPECT_EQ("reason one", state["shares"]["a"]["readonly"]["k"].asString());
    EXPECT_EQ("reason two", state["shares"]["a"]["readonly"]["other"].asString());
    // A null reason pointer is accepted.
    EXPECT_EQ(1, QUELShareAttrReadOnlyCanReg("a", "k", nullptr, 0));

    EXPECT_EQ(0, QUELShareAttrReadOnlyUnreg("a", "k"));
    char* reason = nullptr;
    EXPECT_EQ(0, QUELShareAttrReadOnlyCanReg("a", "k", &reason, 0));
    ASSERT_NE(nullptr, reason);
    EXPECT_STREQ("no read-only registration under key k", reason);
    free(reason);
    // Removing one key leaves the share's other registration in place.
    EXPECT_EQ(1, QUELShareAttrReadOnlyCanReg("a", "other", nullptr, 0));

    // Refusals, a missing registration, a missing share, bad arguments.
    EXPECT_EQ(-1, QUELShareAttrReadOnlyReg("b", "k2", "r"));
    EXPECT_EQ(QLIBC_ERR_FILE, QLIBCErrGet());
    // The registration exists, but "refuse" names "unreg" for this share, so the call fails with
    // the file error and not with "not found".
    EXPECT_EQ(-1, QUELShareAttrReadOnlyUnreg("b", "k"));
    EXPECT_EQ(QLIBC_ERR_FILE, QLIBCErrGet());
    EXPECT_EQ(-1, QUELShareAttrReadOnlyUnreg("a", "k"));
    EXPECT_EQ(QLIBC_ERR_NOT_FOUND, QLIBCErrGet());
    EXPECT_EQ(-1, QUELShareAttrReadOnlyReg("c", "k", "r"));
    EXPECT_EQ(QLIBC_ERR_NOT_FOUND, QLIBCErrGet());
    EXPECT_EQ(-1, QUELShareAttrReadOnlyReg("", "k", "r"));
    EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
    EXPECT_EQ(-1, QUELShareAttrReadOnlyReg("a", nullptr, "r"));
    EXPECT_EQ(-1, QUELShareAttrReadOnlyUnreg(nullptr, "k"));
    // The old string was freed above; clearing the pointer makes the check below prove that a new
    // one was set.
    reason = nullptr;
    EXPECT_EQ(0, QUELShareAttrReadOnlyCanReg("c", "k", &reason, 0));
    ASSERT_NE(nullptr, reason);
    EXPECT_STREQ("no share c", reason);
    free(reason);
    state = quelha_test::ParseJson(node().ReadFile(kState));
    // The refused removal left the registration as it was.
    EXPECT_EQ("r", state["shares"]["b"]["readonly"]["k"].asString());
}

}  // namespace
