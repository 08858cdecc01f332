// DRBD sync control (unit "ha_drbd_sync"): the keyword search of "/proc/drbd", the sync scheduler
// with its pauses and resumes in calls.log, the sync-done check with its constraint, outdate
// message and single first-sync event, the wait for the end of the resynchronisation, the filter
// check of all spaces and the discard-my-data start.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

#include <algorithm>
#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/ha_drbd_sync.h>
#include <quelplatform/hacore.h>

#include "drbd_support.h"
#include "eventdb_support.h"
#include "lock_holder.h"
#include "log_support.h"
#include "message_support.h"
#include "node_root.h"

namespace {

using quelha_test::RunNodeTool;
using quelha_test::SetDrbdState;
using quelha_test::UpResource;

// Ends with a slash because resource names are appended directly: "vg1-volume_1" becomes
// ".../drbd.d/vg1-volume_1.res".
const char* const kResourceDir = "/usr/quel/etc/packages/Pairvault/drbd.d/";
// Holds the arrays, spaces and mounts that Prepare describes for the scheduler tests; text of the
// wrong shape in it makes the listing of the spaces fail.
const char* const kStorage = "/.platform/storage.json";
const char* const kHaConf = "/usr/quel/etc/packages/Pairvault/ha.conf";

// ---- The keyword search ---------------------------------------------------------------------

int HasAny(const std::string& text, const std::vector<const char*>& words) {
    // The search takes its words as an array ended by a null pointer, without a count, so the copy
    // gets that end mark. An empty list becomes the mark alone.
    std::vector<const char*> list = words;
    list.push_back(nullptr);
    FILE* stream = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    // A stream over a buffer of size zero may be refused by fmemopen, so empty text is read from
    // "/dev/null", which is at its end at once.
    if (text.empty()) {
        stream = fopen("/dev/null", "r");
    }
    // ASSERT_NE cannot be used here, as it returns without a value and the function returns an
    // int.
    EXPECT_NE(nullptr, stream);
    const int found = HAStreamHasAnyKeyword(stream, list.data());
    fclose(stream);
    return found;
}

TEST(StreamKeywordTest, AnyLineWithAnyWordIgnoringCase) {
    struct Case {
        std::string text;
        std::vector<const char*> words;
        int expected;
    };
    // "WFConnection" starts at offset 8190 and ends at 8201, so it crosses offset 8192. A search
    // that reads in pieces of that size and forgets the end of the last piece would miss it.
    const std::string longLine = std::string(8190, 'x') + "WFConnection" + std::string(9000, 'y');
    const std::string longWord(1500, 'k');
    // In the first case "/Sync" does not match "cs:SyncSource", where a colon comes before the
    // word; "/Inconsistent" gives the match. In the third "/Unknown" matches the role, not
    // "/DUnknown". A line end is never bridged, and a zero byte inside a line does not hide the
    // text after it.
    const std::vector<Case> cases = {
        {" 0: cs:SyncSource ro:Primary/Secondary ds:UpToDate/Inconsistent C r-----\n",
         {"/Sync", "/Unknown", "/Inconsistent"},
         1},
        {" 0: cs:Connected ro:Primary/Secondary ds:UpToDate/UpToDate C r-----\n",
         {"/Sync", "/Unknown", "/Inconsistent"},
         0},
        {" 0: cs:WFConnection ro:Primary/Unknown ds:UpToDate/DUnknown C r-----\n",
         {"/Sync", "/Unknown", "/Inconsistent"},
         1},
        {"version: 8.4.11\n 0: cs:StandAlone ro:Primary/Unknown", {"/unknown"}, 1},
        {"first\nSECOND LINE", {"d l"}, 1},
        {"a word split\nacross lines", {"split across"}, 0},
        {"", {"sync"}, 0},
        {"nothing here\n", {}, 0},
        {longLine, {"wfconnection"}, 1},
        {std::string(20000, 'z') + "\n", {"zz", "q"}, 1},
        {std::string(20000, 'z'), {"q"}, 0},
        {std::string("with\0nul SyncTarget\n", 20), {"synctarget"}, 1},
        // A word is looked for in its first 1023 characters.
        {"a" + std::string(1023, 'k') + "b\n", {longWord.c_str()}, 1},
        {"a" + std::string(1022, 'k') + "b\n", {longWord.c_str()}, 0},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(cases[i].expected, HasAny(cases[i].text, cases[i].words)) << "case " << i;
    }
}

// Null arguments give 0, the same result as a word that is not there, so a caller who must know
// whether the text was readable has to check the stream itself.
TEST(StreamKeywordTest, NullStreamOrListAndTheSingleWordForm) {
    const char* const words[] = {"sync", nullptr};
    EXPECT_EQ(0, HAStreamHasAnyKeyword(nullptr, words));
    std::string text = "cs:SyncSource\n";
    FILE* stream = fmemopen(&text[0], text.size(), "r");
    ASSERT_NE(nullptr, stream);
    EXPECT_EQ(0, HAStreamHasAnyKeyword(stream, nullptr));
    // Runs without a rewind after the call with a null list, so finding the word also shows that
    // the refused call read nothing from the stream.
    EXPECT_EQ(1, HAStreamHasKeyword(stream, "SYNC"));
    // Each search moves the stream forward. Without going back to the start, the 0 expected next
    // could come from the end of the text instead of from the comparison.
    rewind(stream);
    EXPECT_EQ(0, HAStreamHasKeyword(stream, "wfconnection"));
    rewind(stream);
    EXPECT_EQ(0, HAStreamHasKeyword(stream, nullptr));
    fclose(stream);
    EXPECT_EQ(0, HAStreamHasKeyword(nullptr, "sync"));
}

// ---- Common node set-up -------------------------------------------------------------------------

class DrbdSyncTest : public quelha_test::PeerSendTest {
  protected:
    // Builds a healthy pair: alpha is active, beta is passive and the list of constraints is
    // empty. The tests change single fields from there. The base set-up has to come first, because
    // it makes the node that everything below writes to.
    void SetUp() override {
        PeerSendTest::SetUp();
        AddPeer();
        quelha_test::InstallDrbdTools(node());
        Json::Value state;
        state["active"] = true;
        state["nodes"]["local"]["hostname"] = "alpha";
        state["nodes"]["local"]["status"] = 3;
        state["nodes"]["local"]["role"] = HA_ROLE_ACTIVE;
        state["nodes"]["remote"]["hostname"] = "beta";
        state["nodes"]["remote"]["status"] = 3;
        state["nodes"]["remote"]["role"] = HA_ROLE_PASSIVE;
        // An explicit empty array, so SyncConstraintSet reports false until the library or a test
        // adds the constraint.
        state["nodes"]["remote"]["constraints"] = Json::Value(Json::arrayValue);
        node().SetNodeState(state);
        // The name appears in the text of the first-sync event, which DataSyncDoneTest compares in
        // full.
        node().WriteFile(kHaConf, "ha_hostname=pairvault\n");
        // The folder of the first-sync marker; AMarkerThatCannotBeMade puts a file in its place to
        // make the marker fail.
        node().MakeDir("/var/lib/ha/sync");
        node().MakeDir("/tmp/ha");
    }

    // Two arguments change a field of the whole cluster state such as "active"; the form with
    // three changes a field of one node, "local" or "remote".
    void SetNode(const std::string& member, const Json::Value& value) {
        node().SetNodeField(member, value);
    }
    void SetNode(const std::string& which, const std::string& member, const Json::Value& value) {
        node().SetNodeField(which, member, value);
    }

    // The resources' states; "/proc/drbd" shows them after the next run of a tool, which this
    // run is.
    void SetResources(const Json::Value& resources) {
        // Starts from an empty state, so a call replaces everything set before, including injected
        // failures under "fail". Those have to be added after this call.
        Json::Value state;
        state["resources"] = resources;
        SetDrbdState(node(), state);
        RunNodeTool({quelha_test::kDrbdsetup, "sh-status", "all"});
        // The tool run above is recorded like a run made by the library. Without the removal it
        // would show up as an extra "sh-status" and break the tests that expect no call at all.
        node().Remove("/.platform/calls.log");
    }

    void WriteResourceFile(const std::string& name) {
        // The body stays empty because the tests using it need the file only to exist: the library
        // counts it as one configured resource.
        node().WriteFile(kResourceDir + name + ".res", "resource " + name + " {\n}\n");
    }

    bool SyncConstraintSet() {
        const Json::Value constraints = node().NodeState()["nodes"]["remote"]["constraints"];
        // The type is checked before asInt, since a list entry need not be a number.
        for (const Json::Value& c : constraints) {
            if (c.isInt() && c.asInt() == CRM_CONSTRAINT_SYNC_DONE) {
                return true;
            }
        }
        return false;
    }

    std::vector<std::string> Events() {
        // Without the database no event was written, so the answer is an empty list and no query
        // is run against a file that does not exist.
        if (!node().Exists(quelha_test::kLogDbPath)) {
            return {};
        }
        return quelha_test::TextLines(quelha_test::RunSqlite(
            node(), quelha_test::kLogDbPath, "SELECT level || ' ' || msg FROM logs ORDER BY id;"));
    }

    // The DRBD calls of one command ("pause-sync", ...) as "<command> <resource>", in order.
    std::vector<std::string> DrbdCalls(const std::vector<std::string>& commands) {
        std::vector<std::string> calls;
        for (const std::vector<std::string>& call : node().Calls()) {
            // A call is program, command, resource, so shorter ones have no resource to report. An
            // option before the command moves it out of place: "--discard-my-data connect all" is
            // not found under "connect".
            if (call.size() < 3) {
                continue;
            }
            for (const std::string& command : commands) {
                if (call[1] == command) {
                    calls.push_back(command + " " + call[2]);
                }
            }
        }
        return calls;
    }
};

// Feeds "/proc/drbd": each time the library opens it the file is written with the next text of
// the list (the last one again and again) and the open is counted, so a test counts the checks a
// wait makes without any timing.
struct ProcFeedState {
    // The full path below the node's root, as that is the text the library passes to fopen and the
    // hook compares.
    std::string path;
    std::vector<std::string> texts;
    int opens = 0;
};
// The fopen below has no other way to reach the feed of the running test. Null means that it
// passes calls straight on.
ProcFeedState* g_procFeed = nullptr;

// Installs its own state for as long as it lives. Only one may exist at a time, since the
// destructor sets the pointer to null instead of restoring an earlier feed, and it must not be
// moved or copied because the pointer refers to its member.
class ProcFeed {
  public:
    ProcFeed(const quelha_test::NodeRoot& root, std::vector<std::string> texts) {
        // The hook creates the file but not its folder, so the folder has to be there before the
        // first open.
        root.MakeDir("/proc");
        state_.path = root.Path(HA_DRBD_PROC_PATH);
        state_.texts = std::move(texts);
        g_procFeed = &state_;
    }
    ~ProcFeed() { g_procFeed = nullptr; }
    int Opens() const { return state_.opens; }

  private:
    ProcFeedState state_;
};

}  // namespace

// A definition in the program itself is found before the one in the C library, so calls from a
// shared library land here too. The original is looked up once with RTLD_NEXT and does the actual
// opening.
extern "C" FILE* fopen(const char* path, const char* mode) {
    using FopenFn = FILE* (*)(const char*, const char*);
    static FopenFn real = reinterpret_cast<FopenFn>(dlsym(RTLD_NEXT, "fopen"));
    if (g_procFeed != nullptr && path != nullptr && g_procFeed->path == path &&
        !g_procFeed->texts.empty()) {
        // With three texts, opens 0, 1 and 2 take texts 0, 1 and 2, and open 3 takes min(3, 2) = 2
        // again. The count goes up even if writing the file fails.
        const size_t n = static_cast<size_t>(g_procFeed->opens++);
        const std::string& text = g_procFeed->texts[std::min(n, g_procFeed->texts.size() - 1)];
        // Uses open and write, because fopen with this path would enter the hook again without
        // end. O_TRUNC matters when a long text is followed by a shorter one, whose reader would
        // otherwise still see the old tail.
        const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) {
            (void)!write(fd, text.data(), text.size());
            // Closed before the real fopen runs, so the reader finds the complete text.
            close(fd);
        }
    }
    return real(path, mode);
}

namespace {

const std::string kInSync = " 0: cs:Connected ro:Primary/Secondary ds:UpToDate/UpToDate C r-----\n";
// Both lines contain "sync" when case is ignored, the first in "SyncSource" and the second in
// "sync'ed"; kInSync contains it nowhere.
const std::string kSyncing =
    " 0: cs:SyncSource ro:Primary/Secondary ds:UpToDate/Inconsistent C r-----\n"
    "\t[=>..................] sync'ed: 10.0% (921/1024)M\n";

// ---- The scheduler ------------------------------------------------------------------------------

struct Resource {
    std::string volume;              // "volume_1": the space "/dev/vg1/volume_1"
    std::vector<std::string> raids;  // its arrays
    std::string peer;                // the peer's role
    // Stored as "user_isp" in the state of the fake DRBD tools.
    bool paused;
    // Empty means in sync: Prepare then reports "Connected" and "UpToDate" for the peer's disk;
    // any text gives "SyncSource" and "Inconsistent".
    std::string percent;  // resynced_percent
    // False makes the status unreadable, as AnUnreadableStatusIsLoggedAndSkipped shows. It comes
    // last with a default so that the rows of the tables can leave it out.
    bool up = true;
};

struct SchedulerCase {
    const char* name;
    std::vector<Resource> resources;
    // Prepare gives these volumes mount state 0 and the others 1.
    std::vector<std::string> crashed;     // volumes the platform cannot mount
    std::vector<std::string> calls;       // pause-sync and resume-sync runs, in order
    std::vector<std::string> statusRead;  // the volumes whose status was read, in order
    std::vector<std::string> notices;
};

class DrbdCheckSyncTest : public DrbdSyncTest {
  protected:
    // Writes the same list twice, as storage for the listing of the spaces and as DRBD state for
    // the tools. The names must match: space "/dev/vg1/volume_1" belongs to resource
    // "vg1-volume_1". jsoncpp keeps object members sorted by name, so the volumes are stored in
    // the order of their numbers.
    void Prepare(const SchedulerCase& c) {
        Json::Value storage;
        storage["raids"] = Json::Value(Json::objectValue);
        storage["spaces"] = Json::Value(Json::objectValue);
        storage["mounts"] = Json::Value(Json::arrayValue);
        Json::Value resources(Json::objectValue);
        int minor = 0;
        for (const Resource& r : c.resources) {
            Json::Value space;
            space["type"] = 1;
            space["pool_path"] = "/dev/vg1";
            space["reference_path"] = "/share/" + r.volume;
            space["raids"] = Json::Value(Json::arrayValue);
            for (const std::string& raid : r.raids) {
                // Two spaces may name the same array; the second assignment then meets the
                // existing entry and adds no further one.
                storage["raids"][raid]["level"] = 2;
                space["raids"].append(raid);
            }
            storage["spaces"]["/dev/vg1/" + r.volume] = space;
            Json::Value mount;
            mount["name"] = r.volume;
            mount["path"] = "/dev/vg1/" + r.volume;
            mount["state"] = 1;
            // The mount was set to state 1 just before, so a volume that is not in the list keeps
            // that state.
            for (const std::string& crashed : c.crashed) {
                if (crashed == r.volume) {
                    mount["state"] = 0;
                }
            }
            storage["mounts"].append(mount);
            Json::Value resource = UpResource(
                minor++, "Primary", r.peer.c_str(), r.percent.empty() ? "Connected" : "SyncSource",
                "UpToDate", r.percent.empty() ? "UpToDate" : "Inconsistent");
            resource["user_isp"] = r.paused;
            resource["resynced_percent"] = r.percent;
            resource["up"] = r.up;
            resources["vg1-" + r.volume] = resource;
        }
        Json::StreamWriterBuilder writer;
        node().WriteFile(kStorage, Json::writeString(writer, storage));
        // Comes last because it also clears the recorded calls, so a test sees only those of the
        // pass it runs.
        SetResources(resources);
    }
};

TEST_F(DrbdCheckSyncTest, PassesPauseAndResumeWithinTheLimitAndNeverTwoOnOneArray) {
    const std::vector<std::string> six = {"volume_1", "volume_2", "volume_3",
                                          "volume_4", "volume_5", "volume_6"};
    std::vector<Resource> sixSyncing;
    std::vector<Resource> sixPaused;
    // Gives each volume an array of its own, volume_1 on md2 up to volume_6 on md7, so a shared
    // array cannot be what stops the pass; only the limit is left.
    for (size_t i = 0; i < six.size(); ++i) {
        const std::string raid = "/dev/md" + std::to_string(i + 2);
        sixSyncing.push_back({six[i], {raid}, "Secondary", false, "20.0"});
        sixPaused.push_back({six[i], {raid}, "Secondary", true, "20.0"});
    }
    // Four synchronising resources do not stop the pass before the fifth is examined: its status
    // is read, and in the paused list it is resumed as well. The status of volume_6 is not read in
    // either case.
    const std::vector<std::string> firstFive = {"volume_1", "volume_2", "volume_3", "volume_4",
                                                "volume_5"};
    // A synchronising space occupies all of its arrays, a paused one is judged by its first alone:
    // volume_1 on md3 and md2 blocks volume_2 on md2, yet a paused space on md3 and md2 is resumed
    // while md2 is busy. From 99 percent on the busy array no longer counts, as 99.5 shows, but a
    // crashed volume at 99 still stays paused.
    const std::vector<SchedulerCase> cases = {
        {"six resynchronising on six arrays: four counted, the pass ends at the fifth",
         sixSyncing,
         {},
         {},
         firstFive,
         {}},
        {"six paused on six arrays: five resumed, the fifth stays resumed",
         sixPaused,
         {},
         {"resume-sync vg1-volume_1", "resume-sync vg1-volume_2", "resume-sync vg1-volume_3",
          "resume-sync vg1-volume_4", "resume-sync vg1-volume_5"},
         firstFive,
         {"resume sync: vg1-volume_1", "resume sync: vg1-volume_2", "resume sync: vg1-volume_3",
          "resume sync: vg1-volume_4", "resume sync: vg1-volume_5"}},
        {"two paused on one array: the first resumed, the second stays paused",
         {{"volume_1", {"/dev/md2"}, "Secondary", true, "10.0"},
          {"volume_2", {"/dev/md2"}, "Secondary", true, "10.0"}},
         {},
         {"resume-sync vg1-volume_1"},
         {"volume_1", "volume_2"},
         {"resume sync: vg1-volume_1"}},
        {"a resynchronising array keeps a paused one of it paused, not one of another array",
         {{"volume_1", {"/dev/md3", "/dev/md2"}, "Secondary", false, "30.0"},
          {"volume_2", {"/dev/md2"}, "Secondary", true, "10.0"},
          {"volume_3", {"/dev/md4"}, "Secondary", true, "10.0"}},
         {},
         {"resume-sync vg1-volume_3"},
         {"volume_1", "volume_2", "volume_3"},
         {"resume sync: vg1-volume_3"}},
        {"only the first array of a paused space decides",
         {{"volume_1", {"/dev/md2"}, "Secondary", false, "30.0"},
          {"volume_2", {"/dev/md3", "/dev/md2"}, "Secondary", true, "10.0"}},
         {},
         {"resume-sync vg1-volume_2"},
         {"volume_1", "volume_2"},
         {"resume sync: vg1-volume_2"}},
        {"a paused one at 99 % is resumed although its array is busy",
         {{"volume_1", {"/dev/md2"}, "Secondary", false, "50.0"},
          {"volume_2", {"/dev/md2"}, "Secondary", true, "99.5"},
          {"volume_3", {"/dev/md2"}, "Secondary", true, "100"}},
         {},
         {"resume-sync vg1-volume_2", "resume-sync vg1-volume_3"},
         {"volume_1", "volume_2", "volume_3"},
         {"Resume sync: vg1-volume_2", "Resume sync: vg1-volume_3"}},
        {"a peer that is not secondary is paused once",
         {{"volume_1", {"/dev/md2"}, "Unknown", false, ""},
          {"volume_2", {"/dev/md3"}, "Unknown", true, ""},
          {"volume_3", {"/dev/md4"}, "Primary", false, "40.0"}},
         {},
         {"pause-sync vg1-volume_1", "pause-sync vg1-volume_3"},
         {"volume_1", "volume_2", "volume_3"},
         {"Pause sync: vg1-volume_1", "Pause sync: vg1-volume_3"}},
        {"a crashed volume and a space without arrays stay paused",
         {{"volume_1", {"/dev/md2"}, "Secondary", true, "10.0"},
          {"volume_2", {}, "Secondary", true, "10.0"},
          {"volume_3", {"/dev/md3"}, "Secondary", true, "99"}},
         {"volume_1", "volume_3"},
         {},
         {"volume_1", "volume_2", "volume_3"},
         {}},
        {"in sync and unreadable resources change nothing",
         {{"volume_1", {"/dev/md2"}, "Secondary", false, ""},
          {"volume_2", {"/dev/md3"}, "Unknown", false, "", false},
          {"volume_3", {"/dev/md4"}, "Secondary", true, ""}},
         {},
         {"resume-sync vg1-volume_3"},
         {"volume_1", "volume_3"},
         {"resume sync: vg1-volume_3"}},
    };
    for (const SchedulerCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The notices are compared as a whole, so those of the case before have to go. The calls
        // need no such step here, as Prepare clears them.
        node().ClearLog();
        Prepare(c);
        EXPECT_EQ(0, QUELDrbdCheckSync());
        EXPECT_EQ(c.calls, DrbdCalls({"pause-sync", "resume-sync"}));
        std::vector<std::string> read;
        for (const std::string& call : DrbdCalls({"sh-status"})) {
            // Cuts "sh-status vg1-volume_1" down to "volume_1", the form used in the table.
            read.push_back(call.substr(strlen("sh-status vg1-")));
        }
        // The order and the end of the list show how far the pass went, which the pauses and
        // resumes alone would not reveal.
        EXPECT_EQ(c.statusRead, read);
        EXPECT_EQ(c.notices, Logged("NOTICE", "ha_drbd_sync"));
    }
}

// One resource that cannot be read does not end the pass: the result stays 0 and volume_2 is still
// paused. The empty name and lists are parts of the case that Prepare does not use.
TEST_F(DrbdCheckSyncTest, AnUnreadableStatusIsLoggedAndSkipped) {
    Prepare({"",
             {{"volume_1", {"/dev/md2"}, "Unknown", false, "", false},
              {"volume_2", {"/dev/md3"}, "Unknown", false, ""}},
             {},
             {},
             {},
             {}});
    EXPECT_EQ(0, QUELDrbdCheckSync());
    EXPECT_EQ(std::vector<std::string>{"Failed to get status of DRBD resource vg1-volume_1"},
              Logged("ERROR", "ha_drbd_sync"));
    EXPECT_EQ(std::vector<std::string>{"pause-sync vg1-volume_2"}, DrbdCalls({"pause-sync"}));
}

TEST_F(DrbdCheckSyncTest, AFailedPauseIsLoggedAndThePassGoesOn) {
    Prepare({"",
             {{"volume_1", {"/dev/md2"}, "Unknown", false, ""},
              {"volume_2", {"/dev/md3"}, "Secondary", true, "5"}},
             {},
             {},
             {},
             {}});
    // Added to the state after Prepare, which would have replaced it. The two commands fail
    // separately, so the second log line proves that the pass went on after the first failure.
    Json::Value state = quelha_test::DrbdState(node());
    state["fail"]["drbdadm pause-sync"] = 1;
    state["fail"]["drbdadm resume-sync"] = 1;
    SetDrbdState(node(), state);
    EXPECT_EQ(0, QUELDrbdCheckSync());
    EXPECT_EQ((std::vector<std::string>{"Failed to pause synchronization for vg1-volume_1",
                                        "Failed to resume synchronization for vg1-volume_2"}),
              Logged("ERROR", "ha_drbd_sync"));
}

// Tells two outcomes apart: -1 on a node that is not active, with the lock taken or with an
// unreadable listing, and 0 when an upgrade or the unbinding makes the pass step aside. Each
// condition is undone before the next, so only one applies at a time.
TEST_F(DrbdCheckSyncTest, WhenItDoesNothingOrGivesUp) {
    Prepare({"", {{"volume_1", {"/dev/md2"}, "Unknown", false, ""}}, {}, {}, {}, {}});
    // Not the active node.
    SetNode("active", false);
    EXPECT_EQ(-1, QUELDrbdCheckSync());
    SetNode("active", true);
    // An upgrade or the unbinding runs.
    SetNode("upgrading", true);
    EXPECT_EQ(0, QUELDrbdCheckSync());
    SetNode("upgrading", false);
    node().WriteFile(HA_UNBIND_PROCESSING_FLAG, "");
    EXPECT_EQ(0, QUELDrbdCheckSync());
    node().Remove(HA_UNBIND_PROCESSING_FLAG);
    // A space operation holds lock type 0.
    {
        quelha_test::LockHolder holder;
        EXPECT_EQ(-1, QUELDrbdCheckSync());
    }
    // None of the four calls ran a tool, not even to read a status, although volume_1 would be
    // paused in a normal pass.
    EXPECT_TRUE(node().Calls().empty());
    // The spaces cannot be listed.
    node().WriteFile(kStorage, "{\"spaces\": 5}");
    EXPECT_EQ(-1, QUELDrbdCheckSync());
    EXPECT_EQ(std::vector<std::string>{"Failed to enumerate volume/iSCSI LUN"},
              Logged("ERROR", "ha_drbd_sync"));
    EXPECT_TRUE(node().Calls().empty());
}

// "bad name" sorts before "volume_9" and its blank makes the path invalid. Unlike an unreadable
// status this ends the whole pass, so no tool runs for volume_9 either.
TEST_F(DrbdCheckSyncTest, ASpaceWithoutResourceNameEndsThePass) {
    node().WriteFile(kStorage,
                     R"({"spaces": {"/dev/vg1/bad name": {"type": 1}, "/dev/vg1/volume_9": {}}})");
    EXPECT_EQ(-1, QUELDrbdCheckSync());
    EXPECT_EQ(std::vector<std::string>{"Failed to get DRBD resource from invalid path: "
                                       "/dev/vg1/bad name"},
              Logged("ERROR", "ha_drbd_sync"));
    EXPECT_TRUE(node().Calls().empty());
}

// The pass keeps lock type 0 from its start to its end: a pause it runs finds the lock taken.
TEST_F(DrbdCheckSyncTest, TheLockIsHeldForTheWholePass) {
    Prepare({"", {{"volume_1", {"/dev/md2"}, "Unknown", false, ""}}, {}, {}, {}, {}});
    const std::string program = node().Path(quelha_test::kDrbdadm) + ".real";
    // Moves the tool aside so that the script written next can take its place, look at the lock
    // and then hand over to it.
    ASSERT_EQ(0, rename(node().Path(quelha_test::kDrbdadm).c_str(), program.c_str()));
    // flock -n fails at once instead of waiting when the lock is taken. The script is a process of
    // its own that opens the lock file anew, so it sees the lock of the pass as a foreign one.
    // Ending with exec keeps the arguments, and the call is recorded as usual.
    node().WriteFile(quelha_test::kDrbdadm,
                     "#!/bin/bash\n"
                     "if [ \"$1\" = pause-sync ]; then\n"
                     "  if flock -n \"$QUELHA_ROOT/.platform/locks/resource.0\" true; then\n"
                     "    echo free > \"$QUELHA_ROOT/lock-seen\"\n"
                     "  else\n"
                     "    echo held > \"$QUELHA_ROOT/lock-seen\"\n"
                     "  fi\n"
                     "fi\n"
                     "exec -a /usr/bin/drbdadm " +
                         program + " \"$@\"\n",
                     0755);
    EXPECT_EQ(0, QUELDrbdCheckSync());
    EXPECT_EQ(std::vector<std::string>{"pause-sync vg1-volume_1"}, DrbdCalls({"pause-sync"}));
    // Proves that the script ran during the pause; without the file there would be no answer to
    // compare.
    ASSERT_TRUE(node().Exists("/lock-seen"));
    EXPECT_EQ("held\n", node().ReadFile("/lock-seen"));
    // And it is free again afterwards.
    FILE* handle = nullptr;
    EXPECT_EQ(0, HAResourceLock(&handle, HA_LOCK_RESOURCE, 0));
    HAResourceUnlock(&handle);
}

// ---- The sync-done check ----------------------------------------------------------------------

class DataSyncDoneTest : public DrbdSyncTest {
  protected:
    void SetUp() override {
        DrbdSyncTest::SetUp();
        node().InstallFakeTool("/usr/quel/bin/quelxqmnotify");
    }
    // Built from two values of the common set-up, the host name "alpha" in the node state and
    // ha_hostname "pairvault" in ha.conf. A change to either has to be made here too.
    const std::string kFirstSyncEvent =
        "info [alpha] First synchronisation of cluster [pairvault] is done.";
    // Replaces the whole list, so false also removes any other constraint.
    void SetConstraint(bool set) {
        Json::Value constraints(Json::arrayValue);
        if (set) {
            constraints.append(CRM_CONSTRAINT_SYNC_DONE);
        }
        SetNode("remote", "constraints", constraints);
    }
};

// The list of constraints starts out empty, so finding the constraint afterwards proves that this
// call set it. The first-sync marker and event must wait for a check that finds everything in
// sync.
TEST_F(DataSyncDoneTest, WhileOutOfSyncThePassiveIsOutdatedAndTheConstraintSet) {
    Json::Value resources;
    resources["vg1-volume_1"] =
        UpResource(0, "Primary", "Secondary", "SyncSource", "UpToDate", "Inconsistent");
    resources["vg1-volume_1"]["resynced_percent"] = "12.5";
    SetResources(resources);
    EXPECT_EQ(0, QUELCheckDataSyncDone());
    EXPECT_TRUE(SyncConstraintSet());
    // The outdate message: 80 bytes, "OUTDATE " and zeros, then the line end of the message file.
    std::string outdate(80, '\0');
    // Overwrites the first 8 of the 80 zero bytes, which leaves 72 zeros behind the text; with the
    // line end the file has 81 bytes.
    outdate.replace(0, 8, "OUTDATE ");
    EXPECT_BYTES(SingleMessage(), outdate + "\n");
    EXPECT_FALSE(node().Exists(HA_DRBD_FIRST_SYNC_MARKER));
    EXPECT_TRUE(Events().empty());
}

TEST_F(DataSyncDoneTest, EveryResourceOutOfSyncCountsAsSyncing) {
    struct Case {
        const char* cstate;
        const char* peer;
        const char* pdsk;
        bool syncing;
    };
    const Case cases[] = {
        {"Connected", "Secondary", "UpToDate", false},
        {"WFConnection", "Unknown", "DUnknown", true},
        {"SyncSource", "Secondary", "Inconsistent", true},
        {"Connected", "Secondary", "Inconsistent", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cstate + std::string(" ") + c.pdsk);
        Json::Value resources;
        // One resource stays in sync throughout, so a single other one out of sync has to be
        // enough. The last case is connected and still counts, because the peer's disk is
        // inconsistent.
        resources["vg1-volume_1"] = UpResource(0);
        resources["vg1-volume_2"] = UpResource(1, "Primary", c.peer, c.cstate, "UpToDate", c.pdsk);
        SetResources(resources);
        // The first-sync report is made already: only the constraint follows the state.
        node().WriteFile(HA_DRBD_FIRST_SYNC_MARKER, "");
        // Starts from the opposite of the expected result, so the check passes only if the call
        // really changed the constraint.
        SetConstraint(!c.syncing);
        EXPECT_EQ(0, QUELCheckDataSyncDone());
        EXPECT_EQ(c.syncing, SyncConstraintSet());
    }
}

// Completion clears the constraint, leaves the marker and writes the event, without a message to
// the peer. The marker is what keeps later calls from reporting again, while clearing the
// constraint is repeated each time.
TEST_F(DataSyncDoneTest, TheFirstCompletedSyncIsReportedOnce) {
    Json::Value resources;
    resources["vg1-volume_1"] = UpResource(0);
    SetResources(resources);
    SetConstraint(true);
    EXPECT_EQ(0, QUELCheckDataSyncDone());
    EXPECT_FALSE(SyncConstraintSet());
    EXPECT_TRUE(node().Exists(HA_DRBD_FIRST_SYNC_MARKER));
    EXPECT_EQ(std::vector<std::string>{kFirstSyncEvent}, Events());
    EXPECT_TRUE(Messages().empty());
    // Later calls clear the constraint again and report nothing more.
    SetConstraint(true);
    EXPECT_EQ(0, QUELCheckDataSyncDone());
    EXPECT_EQ(0, QUELCheckDataSyncDone());
    EXPECT_FALSE(SyncConstraintSet());
    EXPECT_EQ(std::vector<std::string>{kFirstSyncEvent}, Events());
}

TEST_F(DataSyncDoneTest, AMarkerThatCannotBeMadeIsLoggedAndTheReportStillFollows) {
    SetResources(Json::Value(Json::objectValue));
    // A file in the place of the folder makes the creation fail for root as well, which removing
    // write permission would not do. The failure is logged but does not change the result 0.
    node().Remove("/var/lib/ha/sync");
    node().MakeDir("/var/lib/ha");
    node().WriteFile("/var/lib/ha/sync", "a file where the folder belongs");
    EXPECT_EQ(0, QUELCheckDataSyncDone());
    EXPECT_EQ(std::vector<std::string>{"Failed to touch file"}, Logged("ERROR", "ha_drbd_sync"));
}

TEST_F(DataSyncDoneTest, AnUnreadableProcDrbdLeavesTheStateUnknownWhileResourcesExist) {
    Json::Value resources;
    resources["vg1-volume_1"] = UpResource(0);
    SetResources(resources);
    node().Remove(HA_DRBD_PROC_PATH);
    WriteResourceFile("vg1-volume_1");
    SetConstraint(true);
    // An unreadable file must not pass for a finished sync: the call fails and the constraint set
    // above stays.
    EXPECT_EQ(-1, QUELCheckDataSyncDone());
    EXPECT_TRUE(SyncConstraintSet());
    EXPECT_FALSE(node().Exists(HA_DRBD_FIRST_SYNC_MARKER));
    EXPECT_TRUE(Events().empty());
    EXPECT_EQ(std::vector<std::string>{"Failed to read /proc/drbd while 1 DRBD resources are "
                                       "configured"},
              Logged("ERROR", "ha_drbd_sync"));
    // With no resource left there is nothing to wait for: the constraint goes, nothing is
    // reported.
    node().Remove(std::string(kResourceDir) + "vg1-volume_1.res");
    // The state of the fake tools still lists the resource, so the different result comes from the
    // removed ".res" file alone.
    EXPECT_EQ(0, QUELCheckDataSyncDone());
    EXPECT_FALSE(SyncConstraintSet());
    EXPECT_FALSE(node().Exists(HA_DRBD_FIRST_SYNC_MARKER));
    EXPECT_TRUE(Events().empty());
}

TEST_F(DataSyncDoneTest, WhoMayCallItAndWhenItDoesNothing) {
    Json::Value resources;
    resources["vg1-volume_1"] = UpResource(0);
    SetResources(resources);
    // Neither active nor active alone.
    SetNode("active", false);
    SetNode("local", "role", HA_ROLE_PASSIVE);
    EXPECT_EQ(-1, QUELCheckDataSyncDone());
    EXPECT_EQ(std::vector<std::string>{"Should be called from active"},
              Logged("ERROR", "ha_drbd_sync"));
    // A node whose own role is 4 may.
    SetNode("local", "role", HA_ROLE_ACTIVE_ALONE);
    // The only resource is in sync, so without the marker this call would report the first sync
    // and the check for no events at the end would fail.
    node().WriteFile(HA_DRBD_FIRST_SYNC_MARKER, "");
    SetConstraint(true);
    EXPECT_EQ(0, QUELCheckDataSyncDone());
    EXPECT_FALSE(SyncConstraintSet());
    SetNode("active", true);
    // During an upgrade or the unbinding nothing changes.
    SetConstraint(true);
    SetNode("upgrading", true);
    EXPECT_EQ(0, QUELCheckDataSyncDone());
    SetNode("upgrading", false);
    node().WriteFile(HA_UNBIND_PROCESSING_FLAG, "");
    EXPECT_EQ(0, QUELCheckDataSyncDone());
    node().Remove(HA_UNBIND_PROCESSING_FLAG);
    EXPECT_TRUE(SyncConstraintSet());
    // While lock type 0 is held elsewhere.
    {
        quelha_test::LockHolder holder;
        EXPECT_EQ(-1, QUELCheckDataSyncDone());
    }
    EXPECT_TRUE(SyncConstraintSet());
    // No passive yet: the constraint is cleared whatever "/proc/drbd" shows.
    node().Remove(HA_DRBD_FIRST_SYNC_MARKER);
    // Out of sync would normally set the constraint and send the outdate message. With an empty
    // remote status neither happens, and the marker, removed just before, is not made again.
    resources["vg1-volume_1"] = UpResource(0, "Primary", "Unknown", "WFConnection");
    SetResources(resources);
    SetNode("remote", "status", HA_NODE_STATUS_EMPTY);
    EXPECT_EQ(0, QUELCheckDataSyncDone());
    EXPECT_FALSE(SyncConstraintSet());
    EXPECT_FALSE(node().Exists(HA_DRBD_FIRST_SYNC_MARKER));
    EXPECT_TRUE(Messages().empty());
    EXPECT_TRUE(Events().empty());
}

TEST_F(DataSyncDoneTest, AnOutdateThatCannotBeSentIsLoggedAndTheConstraintStillSet) {
    Json::Value resources;
    resources["vg1-volume_1"] = UpResource(0, "Primary", "Unknown", "WFConnection");
    SetResources(resources);
    // Emptying the configuration makes the sending fail. The constraint must not depend on the
    // message: it is set all the same, and the call returns 0.
    node().WriteFile("/.platform/hacore.conf", "");
    EXPECT_EQ(0, QUELCheckDataSyncDone());
    EXPECT_EQ(std::vector<std::string>{"SendAisMsg failed"}, Logged("ERROR", "ha_drbd_sync"));
    EXPECT_TRUE(SyncConstraintSet());
}

// ---- The wait for the end of the resynchronisation -------------------------------------------

class DataSyncDoneLastTest : public DrbdSyncTest {
  protected:
    void SetUp() override {
        DrbdSyncTest::SetUp();
        // Shortens the waits of the library, so a time-out of 30 seconds is not spent for real.
        // The tests count checks instead of measuring time.
        setenv("QUELHA_TIME_SCALE", "0.0002", 1);
    }
};

TEST_F(DataSyncDoneLastTest, ChecksUntilNoLineShowsSync) {
    struct Case {
        int timeout;
        std::vector<std::string> texts;
        int result;
        int checks;
    };
    // The counts of the cases that time out fit timeout / 5 + 2 in whole numbers: 30 gives 6 + 2 =
    // 8, 12 gives 2 + 2 = 4 and 0 gives 2. A time-out of 0 thus still looks twice before it fails.
    const std::vector<Case> cases = {
        {30, {kInSync}, 0, 1},   {30, {kSyncing, kSyncing, kInSync}, 0, 3},
        {30, {kSyncing}, -1, 8}, {0, {kSyncing}, -1, 2},
        {12, {kSyncing}, -1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeout);
        // A new feed for each case starts its count at zero and serves its texts from the first
        // one.
        ProcFeed server(node(), c.texts);
        EXPECT_EQ(c.result, QUELCheckDataSyncDoneLast(c.timeout));
        EXPECT_EQ(c.checks, server.Opens());
    }
    // The log is not cleared between the cases, so the three lines also show that the two
    // successful waits logged no error.
    EXPECT_EQ((std::vector<std::string>{"Timed out on waiting for DRBD sync done: 30",
                                        "Timed out on waiting for DRBD sync done: 0",
                                        "Timed out on waiting for DRBD sync done: 12"}),
              Logged("ERROR", "ha_drbd_sync"));
}

TEST_F(DataSyncDoneLastTest, WithoutProcDrbdOnTheActiveOrDuringTheUnbinding) {
    EXPECT_FALSE(node().Exists(HA_DRBD_PROC_PATH));
    // No file means there is nothing to wait for, so the result is 0 at once, not a failure.
    EXPECT_EQ(0, QUELCheckDataSyncDoneLast(30));
    {
        // The text would show a running sync for ever, but the file is never opened: the unbinding
        // flag and the inactive node are both decided before the first check.
        ProcFeed server(node(), {kSyncing});
        node().WriteFile(HA_UNBIND_PROCESSING_FLAG, "");
        EXPECT_EQ(0, QUELCheckDataSyncDoneLast(30));
        node().Remove(HA_UNBIND_PROCESSING_FLAG);
        SetNode("active", false);
        EXPECT_EQ(-1, QUELCheckDataSyncDoneLast(30));
        EXPECT_EQ(0, server.Opens());
    }
}

// ---- The filter check of all spaces -------------------------------------------------------------

TEST_F(DrbdSyncTest, TheFilterCheckFailsUnlessTheExchangeEndsWith22) {
    // The exchange waits up to 3600 s for the lock.
    setenv("QUELHA_TIME_SCALE", "0.0001", 1);
    // The peer is not online: the exchange ends without 22.
    SetNode("remote", "status", HA_NODE_STATUS_OFFLINE);
    EXPECT_EQ(-1, QUELDrbdCheckSpaceSync());
    // The failed exchange may log more errors, so only the one line is counted here. With the lock
    // held, further down, it has to be the only error of the unit.
    const std::vector<std::string> errors = Logged("ERROR", "ha_drbd_sync");
    EXPECT_EQ(
        1, std::count(errors.begin(), errors.end(), std::string("Failed to filter remote spaces")));
    // A space operation holds lock type 0.
    node().ClearLog();
    {
        quelha_test::LockHolder holder;
        EXPECT_EQ(-1, QUELDrbdCheckSpaceSync());
    }
    EXPECT_EQ(std::vector<std::string>{"Failed to filter remote spaces"},
              Logged("ERROR", "ha_drbd_sync"));
}

// ---- Discarding this node's data --------------------------------------------------------------

class DiscardTest : public DrbdSyncTest {
  protected:
    void SetUp() override {
        DrbdSyncTest::SetUp();
        // Without it the test that waits through 14 checks would take as long as on a real node.
        setenv("QUELHA_TIME_SCALE", "0.0002", 1);
        // This node is the passive, its peer the active.
        SetNode("active", false);
        // Turns the roles of the common set-up round, since the discard is meant for the passive
        // node.
        SetNode("local", "role", HA_ROLE_PASSIVE);
        SetNode("remote", "role", HA_ROLE_ACTIVE);
    }
    // Two resources whose files exist, not up.
    void TwoResources() {
        Json::Value resources;
        // Minor 0 gives volume_1 with port 7400, minor 1 gives volume_2 with port 7401.
        for (int minor : {0, 1}) {
            const std::string name = "vg1-volume_" + std::to_string(minor + 1);
            node().WriteFile(kResourceDir + name + ".res",
                             "resource " + name + " {\n  floating 10.10.1.1 : " +
                                 std::to_string(7400 + minor) + " {\n  }\n}\n");
        }
        // The files describe two resources while the tools know none, so each must first be
        // created by the run under test. The recorded calls are cleared as well.
        SetResources(Json::Value(Json::objectValue));
    }
    // The order is part of the check: resource, minor device and disk have to exist before the
    // connection is made, and the discard option belongs to that last step. Each command runs once
    // for all resources.
    const std::vector<std::vector<std::string>> kDiscardRuns = {
        {quelha_test::kDrbdadm, "new-resource", "all"},
        {quelha_test::kDrbdadm, "sh-new-minor", "all"},
        {quelha_test::kDrbdadm, "attach", "all"},
        {quelha_test::kDrbdadm, "--discard-my-data", "connect", "all"}};
};

TEST_F(DiscardTest, DiscardAllBringsEveryResourceUpDiscardingAndWaitsForTheConnection) {
    TwoResources();
    EXPECT_EQ(0, QUELDrbdDiscardAll());
    EXPECT_TRUE(node().Exists(HA_DRBD_DISCARD_MARKER));
    // The whole list is compared, so an extra tool run, such as a status read, would fail the
    // test.
    EXPECT_EQ(kDiscardRuns, node().Calls());
    const Json::Value state = quelha_test::DrbdState(node());
    for (const char* name : {"vg1-volume_1", "vg1-volume_2"}) {
        EXPECT_TRUE(state["resources"][name]["up"].asBool()) << name;
        EXPECT_EQ("WFConnection", state["resources"][name]["cstate"].asString()) << name;
    }
    EXPECT_EQ(std::vector<std::string>{"drbd discard all finished"},
              Logged("NOTICE", "ha_drbd_sync"));
    EXPECT_TRUE(Logged("ERROR", "ha_drbd_sync").empty());
}

TEST_F(DiscardTest, DiscardAllWaitsFourteenChecksAtMost) {
    TwoResources();
    {
        // "WFConnection" first appears in the third text, so the wait ends at the third check. The
        // braces matter: the feed must be gone before the next one is installed, or its destructor
        // would switch that one off.
        ProcFeed server(node(), {kInSync, kInSync, " 1: cs:WFConnection ro:Secondary/Unknown\n"});
        EXPECT_EQ(0, QUELDrbdDiscardAll());
        EXPECT_EQ(3, server.Opens());
        EXPECT_TRUE(Logged("ERROR", "ha_drbd_sync").empty());
    }
    node().ClearLog();
    ProcFeed never(node(), {kSyncing});
    // A wait that runs out is logged as an error, yet the result is still 0 and the notice of the
    // end still follows, so a caller cannot see the time-out from the result.
    EXPECT_EQ(0, QUELDrbdDiscardAll());
    EXPECT_EQ(14, never.Opens());
    EXPECT_EQ(std::vector<std::string>{"Timed out on checking DRBD wfconnect"},
              Logged("ERROR", "ha_drbd_sync"));
    EXPECT_EQ(std::vector<std::string>{"drbd discard all finished"},
              Logged("NOTICE", "ha_drbd_sync"));
}

// The folder exists but holds no resource file. The marker is made all the same, no tool is run,
// and the notice says that the discard was skipped.
TEST_F(DiscardTest, DiscardAllWithoutResourcesOnlyLeavesTheMarker) {
    node().MakeDir(kResourceDir);
    EXPECT_EQ(0, QUELDrbdDiscardAll());
    EXPECT_TRUE(node().Exists(HA_DRBD_DISCARD_MARKER));
    EXPECT_TRUE(node().Calls().empty());
    EXPECT_EQ(std::vector<std::string>{"no drbd res, skip discard all"},
              Logged("NOTICE", "ha_drbd_sync"));
}

TEST_F(DiscardTest, AMarkerThatCannotBeMadeIsLogged) {
    node().MakeDir(kResourceDir);
    node().Remove("/tmp");
    // A plain file as "/tmp" makes the marker fail for any user. Without resources the call then
    // ends without a tool run or a wait.
    node().WriteFile("/tmp", "a file where the folder belongs");
    EXPECT_EQ(0, QUELDrbdDiscardAll());
    EXPECT_EQ(std::vector<std::string>{"Failed to touch /tmp/.ha.drbd.discard.mydata"},
              Logged("ERROR", "ha_drbd_sync"));
}

TEST_F(DiscardTest, OnlyAPassiveWhosePeerIsActiveDiscardsItsData) {
    struct Case {
        int peerRole;
        bool active;
        int ownRole;
        bool discards;
    };
    // All three values have to agree: the peer's role is active, the own role is passive and the
    // node is not marked active. The fifth row has a passive role on a node marked active and
    // discards nothing; a peer that is active alone, in the last row, does not count as active
    // either.
    const Case cases[] = {
        {HA_ROLE_ACTIVE, false, HA_ROLE_PASSIVE, true},
        // The peer's role alone is no reason.
        {HA_ROLE_ACTIVE, true, HA_ROLE_ACTIVE, false},
        {HA_ROLE_ACTIVE, false, HA_ROLE_ACTIVE, false},
        {HA_ROLE_ACTIVE, false, HA_ROLE_STANDALONE, false},
        {HA_ROLE_ACTIVE, true, HA_ROLE_PASSIVE, false},
        {HA_ROLE_PASSIVE, false, HA_ROLE_PASSIVE, false},
        {HA_ROLE_ACTIVE_ALONE, false, HA_ROLE_PASSIVE, false},
    };
    TwoResources();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.peerRole) + " " + std::to_string(c.active) + " " +
                     std::to_string(c.ownRole));
        // The first case discards, so its marker, calls and notices would make the later cases
        // look as if they had discarded too.
        node().Remove(HA_DRBD_DISCARD_MARKER);
        node().Remove("/.platform/calls.log");
        node().ClearLog();
        SetNode("remote", "role", c.peerRole);
        SetNode("local", "role", c.ownRole);
        SetNode("active", c.active);
        // The result is 0 whether data is discarded or not, so the marker and the recorded calls
        // have to show which one happened.
        EXPECT_EQ(0, QUELDrbdCheckIfDiscard());
        EXPECT_EQ(c.discards, node().Exists(HA_DRBD_DISCARD_MARKER));
        EXPECT_EQ(c.discards, !node().Calls().empty());
        const std::vector<std::string> notices = Logged("NOTICE", "ha_drbd_sync");
        EXPECT_EQ(c.discards,
                  !notices.empty() && notices[0] == "remote is active, discard my data");
        const bool warned = !Logged("WARN", "ha_drbd_sync").empty();
        // A warning is due when the peer is active and this node still keeps its data, which holds
        // for rows two to five. In the last two the peer is not active and nothing is logged as a
        // warning.
        EXPECT_EQ(c.peerRole == HA_ROLE_ACTIVE && !c.discards, warned);
    }
}

}  // namespace
