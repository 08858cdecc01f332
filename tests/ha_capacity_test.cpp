// Peer capacity and hardware checks (unit "ha"): the peer's services, its copy of a space, its
// memory while an SSD cache is in use and its disks, over the peer's info sets and the node and
// storage stand-ins; the peer's RAID status word over spaces; the names of the HA status.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include <quelha/ha_capacity.h>
#include <quelplatform/hacore.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>

#include "log_support.h"
#include "node_root.h"

namespace {

// The test paths are written as the node would see them; file access goes through node(), which
// keeps them inside the test's own root.
const char kStorage[] = "/.platform/storage.json";
// A peer set that was not received is represented by this file being absent, so tests remove it
// instead of writing an empty object.
const char kNodeInfoRemote[] = "/tmp/ha/info_node.remote";
const char kMdRemote[] = "/tmp/ha/info_md.remote";

// Each volume sits on one array of its own, so changing md2 in the peer's set affects volume_1
// alone. The arrays are designed for 2 disks, the number the peer's MD_DESIGNED_DISK_COUNT is
// measured against. The disks map gives the slot of a device, for example /dev/sdb is in 1-2. The
// "%s" stands just before the closing brace, where further top-level members fit.
const char kTwoSpaces[] = R"({
  "disks": {"1-1": {"dev": "/dev/sda"}, "1-2": {"dev": "/dev/sdb"}, "1-3": {"dev": "/dev/sdc"}},
  "raids": {"/dev/md2": {"level": 2, "designed_disk_count": 2},
            "/dev/md3": {"level": 2, "designed_disk_count": 2}},
  "spaces": {"/dev/vg1/volume_1": {"type": 1, "raids": ["/dev/md2"]},
             "/dev/vg1/volume_2": {"type": 1, "raids": ["/dev/md3"]}}%s})";

// Puts the text in place of the two characters "%s" by plain string replacement, so no other part
// of the document is treated as a format. With the default empty text the marker vanishes and the
// JSON stays valid.
std::string Storage(const std::string& more = "") {
    std::string text = kTwoSpaces;
    text.replace(text.find("%s"), 2, more);
    return text;
}

// Starts with a comma because Storage() inserts it after the last member of the document; without
// the comma the storage file would not parse. It ties the cache to volume_1, which is what turns
// on the memory size rules.
const char kCache[] = R"(, "flashcaches": [{"ssd_space_path": "/dev/md9",
    "space_path": "/dev/vg1/volume_1", "reference_path": "/dev/vg1/volume_1"}])";

class CapacityTest : public quelha_test::NodeRootTest {
  protected:
    // The base set-up has to run first, since the lines after it already use node(). The cluster
    // status ha_status is not set here, so a test whose result depends on it sets it itself.
    void SetUp() override {
        NodeRootTest::SetUp();
        node().MakeDir("/tmp/ha");
        node().SetNodeField("local", "hostname", "alpha");
        node().SetNodeField("remote", "hostname", "beta");
        // Status 3 is the plain online state of the peer. The tests switch it to 1 for offline and
        // to 4 for online with a warning, and the checks do not agree on whether 4 is good enough.
        node().SetNodeField("remote", "status", 3);
    }

    // Removes the source line number from the log lines and keeps their order, so expectations
    // hold when the logging code moves, and back() is the latest message.
    std::vector<std::string> Log() {
        std::vector<std::string> out;
        for (const std::string& line : node().LogLines()) {
            out.push_back(quelha_test::WithoutLineNumber(line));
        }
        return out;
    }

    // Reads the list back from the node state, so a test sees what the check really stored. The
    // order is kept and compared too. A missing list gives an empty vector, because a const
    // Json::Value yields null for an absent member and null has no elements.
    std::vector<int> PeerConstraints() {
        std::vector<int> out;
        const Json::Value state = node().NodeState();
        for (const Json::Value& c : state["nodes"]["remote"]["constraints"]) {
            out.push_back(c.asInt());
        }
        return out;
    }

    // Replaces the whole list, so nothing carries over from the previous table case. Starting from
    // an explicit array matters for empty input: it stores [] where a default value would store
    // null.
    void SetConstraints(const std::vector<int>& types) {
        Json::Value list(Json::arrayValue);
        for (int t : types) {
            list.append(t);
        }
        node().SetNodeField("remote", "constraints", list);
    }

    // The local size is in KiB while the peer's NODE_MEMSIZE is in MiB, so 8388608 here matches
    // 8192 there.
    void SetMemory(unsigned long long kib) {
        node().WriteFile("/.platform/system.json",
                         "{\"mem_size_kb\": " + std::to_string(kib) + "}");
    }
};

// The names cover 1 to 5. Zero and the values just outside the range, 6 and -1, must give
// "unknown" and not read past a table.
TEST_F(CapacityTest, StatusNames) {
    const std::vector<std::pair<int, const char*>> cases = {
        {0, "unknown"},    {1, "healthy"},       {2, "warning"}, {3, "error"},
        {4, "standalone"}, {5, "empty_passive"}, {6, "unknown"}, {-1, "unknown"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(c.second, HAStatusStr(c.first)) << c.first;
    }
}

// ---- HACheckServiceFail ------------------------------------------------------------------------

TEST_F(CapacityTest, ServiceFailureOfThePeerPinsTheConstraint) {
    // The table shows the constraint following the peer's set in both directions: one service with
    // the exact text "yes" adds it, and a set without such a service removes it. "yes " with a
    // trailing space, the boolean true and the array ["yes"] do not count, so an existing
    // constraint is cleared in that case.
    struct Case {
        const char* name;
        const char* set;
        std::vector<int> before;
        // Compared with order: from {4} the result is {4, CRM_CONSTRAINT_SERV_FAIL}, so the new
        // entry goes to the end and a foreign constraint is left alone.
        std::vector<int> after;
    };
    const std::vector<Case> cases = {
        {"ftp failed",
         R"({"NODE_SERV_SAMBA": "no", "NODE_SERV_FTP": "yes", "NODE_SERV_NFS": "no"})",
         {},
         {CRM_CONSTRAINT_SERV_FAIL}},
        {"the last key", R"({"NODE_SERV_XQM": "yes"})", {4}, {4, CRM_CONSTRAINT_SERV_FAIL}},
        {"all no",
         R"({"NODE_SERV_SAMBA": "no", "NODE_SERV_FTP": "no"})",
         {CRM_CONSTRAINT_SERV_FAIL},
         {}},
        {"only whole yes counts",
         R"({"NODE_SERV_FTP": "yes ", "NODE_SERV_NFS": true,
                                      "NODE_SERV_ISCSI": ["yes"]})",
         {CRM_CONSTRAINT_SERV_FAIL},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetConstraints(c.before);
        node().WriteFile(kNodeInfoRemote, c.set);
        // The result is 0 for a failed service as well. It says that the check could be made; the
        // finding itself is in the constraints.
        EXPECT_EQ(0, HACheckServiceFail());
        EXPECT_EQ(c.after, PeerConstraints());
    }
}

TEST_F(CapacityTest, ServiceFailureWithoutPeerOrInfoSet) {
    // Set beforehand so that a check that gives up can be told from one that found no failure: the
    // latter would remove it.
    SetConstraints({CRM_CONSTRAINT_SERV_FAIL});
    EXPECT_EQ(-1, HACheckServiceFail());  // no info set
    node().WriteFile(kNodeInfoRemote, R"({"NODE_SERV_FTP": "no"})");
    // The info set is still there and says "no", so the -1 that follows comes from the peer being
    // offline. An old set must not clear the constraint.
    node().SetNodeField("remote", "status", 1);
    EXPECT_EQ(-1, HACheckServiceFail());
    EXPECT_EQ(std::vector<int>{CRM_CONSTRAINT_SERV_FAIL}, PeerConstraints());
    node().SetNodeField("remote", "status", 4);  // online with a warning is online
    // The same set that was ignored a moment ago now counts and removes the constraint.
    EXPECT_EQ(0, HACheckServiceFail());
    EXPECT_TRUE(PeerConstraints().empty());
}

// ---- HAGetRemoteRaidStatus -------------------------------------------------------------------

TEST_F(CapacityTest, RemoteRaidStatusOverSpaces) {
    node().WriteFile(kStorage, Storage());
    SPACE_INFO* listed = nullptr;
    // Both volumes of kTwoSpaces have to be listed, since the cases below rely on md2 and md3 both
    // being visited. The assertion stops the test before a wrong list is used.
    ASSERT_EQ(2, QUELSpaceInfoEnum(3, &listed));
    // Holds the list for the rest of the test. The calls below get the bare pointer through get()
    // and leave the ownership here.
    const QUEL::KWS::STORAGE_MANAGER::SpaceInfoPtr spaces(listed);
    struct Case {
        const char* name;
        const char* set;  // nullptr: none
        // Mask 3 takes in both volumes and mask 8 neither of them: with 8 the word stays 1
        // although the peer reports status 4 for md2.
        unsigned int mask;
        // The bits of the spaces are combined. A normal array gives 1, a degraded one adds 2, a
        // crashed or missing one adds 4, and a larger designed disk count on the peer adds 0x8000.
        // With md2 degraded and md3 missing the word is 1 | 2 | 4 = 7; with 3 designed disks
        // against the local 2 it is 1 | 0x8000.
        unsigned int word;
        std::vector<std::string> log;
    };
    const std::vector<Case> cases = {
        {"both normal",
         R"({"md2": {"MD_STATUS": 1, "MD_DESIGNED_DISK_COUNT": 2}, "md3": {"MD_STATUS": 1, "MD_DESIGNED_DISK_COUNT": 2}})",
         3,
         1,
         {}},
        {"one degraded, one missing",
         R"({"md2": {"MD_STATUS": 2, "MD_DESIGNED_DISK_COUNT": 2}})",
         3,
         1 | 2 | 4,
         {}},
        {"expandable",
         R"({"md2": {"MD_STATUS": 1, "MD_DESIGNED_DISK_COUNT": 3},
                           "md3": {"MD_STATUS": 1, "MD_DESIGNED_DISK_COUNT": 2}})",
         3,
         1 | 0x8000,
         {}},
        {"a mask without volumes",
         R"({"md2": {"MD_STATUS": 4, "MD_DESIGNED_DISK_COUNT": 2}})",
         8,
         1,
         {}},
        {"no set: both skipped",
         nullptr,
         3,
         1,
         {"[HA-ERROR] ha: Failed to get remote space status of /dev/vg1/volume_1",
          "[HA-ERROR] ha: Failed to get remote space status of /dev/vg1/volume_2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.set != nullptr) {
            node().WriteFile(kMdRemote, c.set);
        } else {
            node().Remove(kMdRemote);
        }
        node().ClearLog();
        // 77 is not a result of these cases, so a word that the function failed to write would
        // show up.
        unsigned int word = 77;
        // Still 1 when the peer's set is missing and both spaces are skipped. The caller learns of
        // skipped spaces from the log, not from the result.
        EXPECT_EQ(1, HAGetRemoteRaidStatus(spaces.get(), &word, c.mask));
        EXPECT_EQ(c.word, word);
        std::vector<std::string> log;
        for (const std::string& line : Log()) {
            // Keeps the unit's error lines, so messages of other levels do not disturb the
            // comparison.
            if (line.rfind("[HA-ERROR] ha:", 0) == 0) {
                log.push_back(line);
            }
        }
        EXPECT_EQ(c.log, log);
    }
    unsigned int word = 77;
    // Unlike the service check, this function does not accept a peer that is online with a
    // warning.
    node().SetNodeField("remote", "status", 4);
    node().ClearLog();
    EXPECT_EQ(0, HAGetRemoteRaidStatus(spaces.get(), &word, 3));
    // The word was 77 before the call, so it is set to its starting value 1 before the peer's
    // state is tested.
    EXPECT_EQ(1u, word);
    EXPECT_TRUE(quelha_test::LogIs(node(), {"[HA-ERROR] ha: Remote node not online"}));
    node().ClearLog();
    word = 77;
    EXPECT_EQ(0, HAGetRemoteRaidStatus(nullptr, &word, 3));
    // With invalid arguments the word keeps 77: the arguments are tested before the output is
    // touched.
    EXPECT_EQ(77u, word);
    EXPECT_EQ(0, HAGetRemoteRaidStatus(spaces.get(), nullptr, 3));
    // Two lines, one for the missing space list and one for the missing output, because the log
    // was last cleared before both calls.
    EXPECT_TRUE(quelha_test::LogIs(
        node(), {"[HA-ERROR] ha: Invalid argument", "[HA-ERROR] ha: Invalid argument"}));
}

// ---- HACheckRemoteSpace
// --------------------------------------------------------------------------

TEST_F(CapacityTest, RemoteSpaceTable) {
    node().WriteFile(kStorage, Storage());
    // With status 1 the check goes on to the peer's arrays; RemoteSpaceByHaStatus covers the
    // values that end it earlier.
    node().SetNodeField("ha_status", 1);
    struct Case {
        const char* name;
        const char* set;
        // The mask selects the demands: 2 wants the array normal, 4 wants it not crashed, 8 looks
        // at DRBD and 64 at expansion. Bit 64 has to come with another one: 2 | 64 reaches the
        // expansion check, while 64 alone is an invalid argument just like 0.
        unsigned int mask;
        int result;
        const char* error;  // the last ERROR line, nullptr: none
    };
    // The number in the messages is the status word of HAGetRemoteRaidStatus. Status 4 gives 1 | 4
    // = 5 and status 2 gives 1 | 2 = 3. So a degraded array fails mask 2 and passes mask 4. With
    // mask 6 the demand for a normal array is tested first, which decides the text.
    const std::vector<Case> cases = {
        {"normal", R"({"md2": {"MD_STATUS": 1, "MD_DESIGNED_DISK_COUNT": 2}})", 2, 0, nullptr},
        {"degraded is not normal", R"({"md2": {"MD_STATUS": 4, "MD_DESIGNED_DISK_COUNT": 2}})", 2,
         -1, "[HA-ERROR] ha: RAID status on passive is not normal: 5. valid type: 2"},
        {"crashed", R"({"md2": {"MD_STATUS": 4, "MD_DESIGNED_DISK_COUNT": 2}})", 4, -1,
         "[HA-ERROR] ha: RAID status on passive is crashed: 5. valid type: 4"},
        {"degraded is not crashed", R"({"md2": {"MD_STATUS": 2, "MD_DESIGNED_DISK_COUNT": 2}})", 4,
         0, nullptr},
        {"bit 2 decides over bit 4", R"({"md2": {"MD_STATUS": 2, "MD_DESIGNED_DISK_COUNT": 2}})", 6,
         -1, "[HA-ERROR] ha: RAID status on passive is not normal: 3. valid type: 6"},
        {"the peer lacks the space's array",
         R"({"md3": {"MD_STATUS": 1, "MD_DESIGNED_DISK_COUNT": 2}})", 4, -1,
         "[HA-ERROR] ha: RAID status on passive is crashed: 5. valid type: 4"},
        {"no RAID information of the peer fails", nullptr, 4, -1,
         "[HA-ERROR] ha: Failed to get remote RAID status"},
        {"a resource whose state cannot be read",
         R"({"md2": {"MD_STATUS": 1, "MD_DESIGNED_DISK_COUNT": 2}})", 8, -1,
         "[HA-ERROR] ha: DRBD status is not normal: 0. valid type: 8"},
        {"expansion check without the peer's disks",
         R"({"md2": {"MD_STATUS": 1, "MD_DESIGNED_DISK_COUNT": 2}})", 2 | 64, -1,
         "[HA-ERROR] ha: Expand check failed: SizeNotEnough"},
        {"mask 64 alone", R"({"md2": {"MD_STATUS": 1, "MD_DESIGNED_DISK_COUNT": 2}})", 64, -1,
         "[HA-ERROR] ha: Invalid argument"},
        {"mask 0", R"({"md2": {"MD_STATUS": 1, "MD_DESIGNED_DISK_COUNT": 2}})", 0, -1,
         "[HA-ERROR] ha: Invalid argument"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.set != nullptr) {
            node().WriteFile(kMdRemote, c.set);
        } else {
            node().Remove(kMdRemote);
        }
        node().ClearLog();
        EXPECT_EQ(c.result, HACheckRemoteSpace("/dev/vg1/volume_1", c.mask));
        std::string last;
        for (const std::string& line : Log()) {
            if (line.rfind("[HA-ERROR] ha:", 0) == 0) {
                // Overwritten on each match, so the last error is the one compared; it states the
                // verdict, and details logged before it do not matter.
                last = line;
            }
        }
        // A case without an expected error compares with the empty string, so a passing check that
        // logs an error fails here.
        EXPECT_EQ(c.error != nullptr ? c.error : "", last);
    }
}

TEST_F(CapacityTest, RemoteSpaceByHaStatus) {
    node().WriteFile(kStorage, Storage());
    // The peer's array is crashed on purpose: a result of 0 for mask 2 can then come only from the
    // HA status, not from the array.
    node().WriteFile(kMdRemote, R"({"md2": {"MD_STATUS": 4, "MD_DESIGNED_DISK_COUNT": 2}})");
    // Status 5 is a cluster with an empty passive node, where there is no copy of the space to
    // check, so the check succeeds.
    node().SetNodeField("ha_status", 5);
    EXPECT_EQ(0, HACheckRemoteSpace("/dev/vg1/volume_1", 2));
    // Warning, error and standalone stop the check with a single line, before the space or the
    // peer's arrays are reported on.
    for (int status : {2, 3, 4}) {
        node().SetNodeField("ha_status", status);
        node().ClearLog();
        EXPECT_EQ(-1, HACheckRemoteSpace("/dev/vg1/volume_1", 2));
        EXPECT_TRUE(quelha_test::LogIs(node(), {"[HA-ERROR] ha: HA is not healthy"}));
    }
    node().SetNodeField("ha_status", 1);
    node().ClearLog();
    // volume_9 is not in the storage document, so the local lookup fails before the peer matters.
    EXPECT_EQ(-1, HACheckRemoteSpace("/dev/vg1/volume_9", 2));
    EXPECT_TRUE(
        quelha_test::LogIs(node(), {"[HA-ERROR] ha: Failed to get space info: /dev/vg1/volume_9"}));
    node().ClearLog();
    EXPECT_EQ(-1, HACheckRemoteSpace(nullptr, 2));
    // An offline peer ends in the same last message as a peer without a RAID set.
    node().SetNodeField("remote", "status", 1);
    EXPECT_EQ(-1, HACheckRemoteSpace("/dev/vg1/volume_1", 4));
    EXPECT_EQ("[HA-ERROR] ha: Failed to get remote RAID status", Log().back());
}

// ---- Memory size --------------------------------------------------------------------------------

struct MemoryCase {
    const char* name;
    bool running;
    bool active;
    int haStatus;
    const char* info;  // the peer's node info set, nullptr: none
    // In KiB. 0 means that the size comes from the peer's info set, which is accepted only while
    // the cluster is running.
    unsigned long long given;
    // Decides whether the storage document contains kCache. Without a cache a difference still
    // returns -1, but it sets no constraint and removes an old one.
    bool cache;
    std::vector<int> before;
    int result;
    std::vector<int> after;
};

TEST_F(CapacityTest, MemorySizeTable) {
    // 8 GiB and 100 KiB: the peer's set can only say 8192 MiB, which is the same memory.
    const unsigned long long local = 8388608 + 100;
    // The constraint is set when a running, active node reads a valid, different size and has a
    // cache. Sizes are compared in MiB: the local 8388708 KiB is 8192 MiB, and the given 4194304 +
    // 1023 KiB is 4096 MiB. Text, negative and overflowing values fail without a constraint, since
    // 2^64 - 1 MiB cannot be expressed in KiB. 2^33 MiB does fit and counts as a real difference.
    const std::vector<MemoryCase> cases = {
        {"same MiB, not running", false, false, 1, nullptr, 8388608, false, {}, 0, {}},
        {"different, not running", false, false, 1, nullptr, 4194304, false, {}, -1, {}},
        {"same MiB from the peer's set",
         true,
         true,
         1,
         R"({"NODE_MEMSIZE": 8192})",
         0,
         true,
         {},
         0,
         {}},
        {"same MiB as text", true, true, 1, R"({"NODE_MEMSIZE": "8192"})", 0, true, {}, 0, {}},
        {"different without a cache: nothing set",
         true,
         true,
         1,
         R"({"NODE_MEMSIZE": 4096})",
         0,
         false,
         {},
         -1,
         {}},
        {"different with a cache: constraint set",
         true,
         true,
         1,
         R"({"NODE_MEMSIZE": 4096})",
         0,
         true,
         {},
         -1,
         {CRM_CONSTRAINT_MEMSIZE}},
        {"equal again: cleared",
         true,
         true,
         1,
         R"({"NODE_MEMSIZE": 8192})",
         0,
         true,
         {CRM_CONSTRAINT_MEMSIZE},
         0,
         {}},
        {"cache gone: cleared",
         true,
         true,
         1,
         R"({"NODE_MEMSIZE": 4096})",
         0,
         false,
         {CRM_CONSTRAINT_MEMSIZE},
         -1,
         {}},
        {"still different with a cache: kept",
         true,
         true,
         1,
         R"({"NODE_MEMSIZE": 4096})",
         0,
         true,
         {CRM_CONSTRAINT_MEMSIZE},
         -1,
         {CRM_CONSTRAINT_MEMSIZE}},
        {"more than 32 bits of MiB",
         true,
         true,
         1,
         R"({"NODE_MEMSIZE": 8589934592})",
         0,
         true,
         {},
         -1,
         {CRM_CONSTRAINT_MEMSIZE}},
        {"not a number", true, true, 1, R"({"NODE_MEMSIZE": "8 GiB"})", 0, true, {}, -1, {}},
        {"negative", true, true, 1, R"({"NODE_MEMSIZE": -1})", 0, true, {}, -1, {}},
        {"too large for KiB",
         true,
         true,
         1,
         R"({"NODE_MEMSIZE": "18446744073709551615"})",
         0,
         true,
         {},
         -1,
         {}},
        {"no peer set: nothing to compare", true, true, 1, nullptr, 0, true, {}, 0, {}},
        {"no passive node", true, true, 5, R"({"NODE_MEMSIZE": 1})", 0, true, {}, 0, {}},
        {"a passive node may not ask",
         true,
         false,
         1,
         R"({"NODE_MEMSIZE": 4096})",
         0,
         true,
         {},
         -1,
         {}},
        {"a size given while running",
         true,
         true,
         1,
         nullptr,
         4194304 + 1023,
         true,
         {},
         -1,
         {CRM_CONSTRAINT_MEMSIZE}},
    };
    SetMemory(local);
    for (const MemoryCase& c : cases) {
        SCOPED_TRACE(c.name);
        node().SetNodeField("running", c.running);
        node().SetNodeField("active", c.active);
        node().SetNodeField("ha_status", c.haStatus);
        // Written for each case, so a cache from the case before does not remain.
        node().WriteFile(kStorage, Storage(c.cache ? kCache : ""));
        if (c.info != nullptr) {
            node().WriteFile(kNodeInfoRemote, c.info);
        } else if (node().Exists(kNodeInfoRemote)) {
            // A set left by the previous case would otherwise be read in a case that expects none.
            node().Remove(kNodeInfoRemote);
        }
        SetConstraints(c.before);
        EXPECT_EQ(c.result, HACheckRemoteMemorySize(c.given));
        EXPECT_EQ(c.after, PeerConstraints());
    }
}

TEST_F(CapacityTest, MemorySizeLogLines) {
    // Exactly 8 GiB, so the logged pair is easy to follow: [8388608:4194304] is the local size and
    // the peer's 4096 MiB times 1024, both in KiB.
    SetMemory(8388608);
    node().SetNodeField("running", true);
    node().SetNodeField("active", true);
    node().SetNodeField("ha_status", 1);
    node().WriteFile(kStorage, Storage(kCache));
    node().WriteFile(kNodeInfoRemote, R"({"NODE_MEMSIZE": 4096})");
    EXPECT_EQ(-1, HACheckRemoteMemorySize(0));
    EXPECT_TRUE(
        quelha_test::LogIs(node(), {"[HA-ERROR] ha: Set remote memsize constraint",
                                    "[HA-ERROR] ha: Mismatched memsize [8388608:4194304]"}));
    node().ClearLog();
    node().WriteFile(kNodeInfoRemote, R"({"NODE_MEMSIZE": 8192})");
    EXPECT_EQ(0, HACheckRemoteMemorySize(0));
    EXPECT_TRUE(quelha_test::LogIs(node(), {"[HA-ERROR] ha: Unset remote memsize constraint"}));
    node().ClearLog();
    // Valid JSON without mem_size_kb: the local size is unknown and the check fails before it
    // compares.
    node().WriteFile("/.platform/system.json", "{}");
    EXPECT_EQ(-1, HACheckRemoteMemorySize(0));
    EXPECT_TRUE(quelha_test::LogIs(node(), {"[HA-ERROR] ha: Failed to get local memsize"}));
    node().ClearLog();
    node().SetNodeField("running", false);
    // Before the cluster runs there is no peer set to fall back on, so a size of 0 is an invalid
    // argument. The local size is still unreadable here, yet the line is about the argument, which
    // is therefore tested first.
    EXPECT_EQ(-1, HACheckRemoteMemorySize(0));
    EXPECT_TRUE(quelha_test::LogIs(node(), {"[HA-ERROR] ha: Invalid argument"}));
}

TEST_F(CapacityTest, MemorySizeOnlyWhileACacheExists) {
    SetMemory(8388608);
    node().SetNodeField("running", true);
    node().SetNodeField("active", true);
    node().SetNodeField("ha_status", 1);
    node().WriteFile(kNodeInfoRemote, R"({"NODE_MEMSIZE": 4096})");
    node().WriteFile(kStorage, Storage());
    // Stands for a mismatch found while a cache still existed.
    SetConstraints({CRM_CONSTRAINT_MEMSIZE});
    // No cache: nothing to check, a constraint left from before is cleared.
    EXPECT_EQ(0, HACheckRemoteMemorySizeWhenCacheExist(0));
    EXPECT_TRUE(PeerConstraints().empty());
    // The skip is logged first and the constraint removed after it. The result is 0 here, although
    // HACheckRemoteMemorySize returns -1 for the same sizes without a cache.
    EXPECT_TRUE(quelha_test::LogIs(node(), {"[HA-DEBUG] ha: no fcache found, skip checking memsize",
                                            "[HA-ERROR] ha: Unset remote memsize constraint"}));
    // A cache added later: the different sizes pin the constraint.
    node().WriteFile(kStorage, Storage(kCache));
    EXPECT_EQ(-1, HACheckRemoteMemorySizeWhenCacheExist(0));
    EXPECT_EQ(std::vector<int>{CRM_CONSTRAINT_MEMSIZE}, PeerConstraints());
    // A passive node does not ask.
    node().SetNodeField("active", false);
    // The sizes still differ, so this -1 looks like the one before; the constraint check at the
    // end of the test shows that nothing was cleared.
    EXPECT_EQ(-1, HACheckRemoteMemorySizeWhenCacheExist(0));
    node().SetNodeField("local", "role", 4);
    EXPECT_EQ(-1, HACheckRemoteMemorySizeWhenCacheExist(0));
    // Not running: the given size alone, no constraint touched.
    node().SetNodeField("running", false);
    // The given size equals the local one. On a running cluster equality would clear the
    // constraint; here it has to stay.
    EXPECT_EQ(0, HACheckRemoteMemorySizeWhenCacheExist(8388608));
    EXPECT_EQ(std::vector<int>{CRM_CONSTRAINT_MEMSIZE}, PeerConstraints());
}

// ---- HACheckRemoteHdd -------------------------------------------------------------------------

class HddTest : public CapacityTest {
  protected:
    // Describes three equal disks on both nodes except slot 1-2, which has size 3000 on the peer
    // against 4000 here. The media, protocols and sector sizes agree, so the size is the one thing
    // that can fail.
    void SetUp() override {
        CapacityTest::SetUp();
        node().WriteFile(kStorage, Storage());
        node().SetNodeField("ha_status", 1);
        const char* disk = R"({"HD_STORAGE_MEDIUM": "HDD", "HD_PROTOCOL_TYPE": "SATA",
                               "HD_SIZE": 4000, "HD_LOG_SECT_SIZE": 512})";
        const std::string local =
            std::string("{\"1-1\": ") + disk + ", \"1-2\": " + disk + ", \"1-3\": " + disk + "}";
        node().WriteFile("/tmp/ha/info_hd.local", local);
        const std::string remote = std::string("{\"1-1\": ") + disk +
                                   R"(, "1-2": {"HD_STORAGE_MEDIUM": "HDD",
                                   "HD_PROTOCOL_TYPE": "SATA", "HD_SIZE": 3000,
                                   "HD_LOG_SECT_SIZE": 512}, "1-3": )" +
                                   disk + "}";
        node().WriteFile("/tmp/ha/info_hd.remote", remote);
        disks_ = QLIBCSzListAlloc(4);
        for (const char* dev : {"/dev/sda", "/dev/sdb", "/dev/sdc"}) {
            // Push gets the address of the pointer and may replace it, so the member has to be
            // passed itself and not a copy. The check gets &miss_ for the same reason.
            QLIBCSzListPush(&disks_, dev);
        }
        miss_ = QLIBCSzListAlloc(4);
    }
    // Frees the lists through the members, which hold the current pointers even if a push replaced
    // them, and then lets the base clean up.
    void TearDown() override {
        QLIBCSzListFree(disks_);
        QLIBCSzListFree(miss_);
        CapacityTest::TearDown();
    }
    std::vector<std::string> Missed() {
        std::vector<std::string> out;
        for (int i = 0; i < QLIBCSzListCount(miss_); ++i) {
            out.push_back(QLIBCSzListGet(miss_, i));
        }
        return out;
    }
    PQLIBSZLIST disks_ = nullptr;
    PQLIBSZLIST miss_ = nullptr;
};

TEST_F(HddTest, TheSmallerDiskGoesIntoTheMissList) {
    // A disk that is too small does not make the call fail. The result stays 0 and the caller has
    // to look at the miss list.
    EXPECT_EQ(0, HACheckRemoteHdd(disks_, &miss_, 1));
    // /dev/sdb is in slot 1-2, so the list names the location and not the device. The two equal
    // disks do not appear.
    EXPECT_EQ(std::vector<std::string>{"(1) 1-2"}, Missed());
    std::vector<std::string> notices;
    for (const std::string& line : Log()) {
        if (line.rfind("[HA-NOTICE] ha:", 0) == 0) {
            notices.push_back(line);
        }
    }
    EXPECT_EQ(std::vector<std::string>{"[HA-NOTICE] ha: Failed to check remote disk: (1) 1-2"},
              notices);
}

TEST_F(HddTest, Failures) {
    EXPECT_EQ(-1, HACheckRemoteHdd(nullptr, &miss_, 0));
    EXPECT_EQ(-1, HACheckRemoteHdd(disks_, nullptr, 0));
    EXPECT_EQ("[HA-ERROR] ha: Invalid argument", Log().back());

    node().SetNodeField("ha_status", 5);
    // With an empty passive node the smaller disk is not looked at, so the call succeeds and adds
    // nothing to the miss list.
    EXPECT_EQ(0, HACheckRemoteHdd(disks_, &miss_, 0));
    node().SetNodeField("ha_status", 2);
    EXPECT_EQ(-1, HACheckRemoteHdd(disks_, &miss_, 0));
    EXPECT_EQ("[HA-ERROR] ha: HA is not healthy", Log().back());
    node().SetNodeField("ha_status", 1);

    // The local set stays for now, which separates the two missing-file cases: a missing peer set
    // leaves a notice.
    node().Remove("/tmp/ha/info_hd.remote");
    EXPECT_EQ(-1, HACheckRemoteHdd(disks_, &miss_, 0));
    EXPECT_EQ("[HA-NOTICE] ha: remote hd info not found", Log().back());
    node().Remove("/tmp/ha/info_hd.local");
    node().ClearLog();
    EXPECT_EQ(-1, HACheckRemoteHdd(disks_, &miss_, 0));
    // Both sets are gone now. The silence shows that the local one is read first and that its
    // absence is not logged.
    EXPECT_TRUE(Log().empty());

    node().WriteFile("/tmp/ha/info_hd.local", "{}");
    node().WriteFile("/tmp/ha/info_hd.remote", "{}");
    QLIBCSzListPush(&disks_, "/dev/sdz");
    // The entries move up after each removal, so removing index 0 three times drops sda, sdb and
    // sdc and leaves /dev/sdz.
    QLIBCSzListRemove(disks_, 0);
    QLIBCSzListRemove(disks_, 0);
    QLIBCSzListRemove(disks_, 0);
    EXPECT_EQ(-1, HACheckRemoteHdd(disks_, &miss_, 0));
    // The storage document has no slot for sdz, so the failure comes from the lookup of the
    // location, before the empty disk sets are of use.
    EXPECT_EQ("[HA-ERROR] ha: Failed to get location from /dev/sdz", Log().back());
    // The calls of this test share one miss list, so this covers them together: none of the
    // failures left a partial entry.
    EXPECT_TRUE(Missed().empty());
}

}  // namespace
