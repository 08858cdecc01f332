// Adding disks to a space of the passive and the repair of the passive's copy of a space (unit
// "ha_space"): the action chosen by the state of the arrays, the build mark and the action log
// around the storage call, the disks a repair adds to each array, and the child's report.
#include <gtest/gtest.h>

#include <errno.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <json/json.h>

#include <quelha/ha_space_repair.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>
#include <quelplatform/storage_expand.h>

#include "internal/space_repair_internal.h"
#include "log_support.h"
#include "message_support.h"
#include "node_root.h"
#include "storage_journal.h"

namespace {

using quelha_internal::PrepareRepairRequest;
using quelha_internal::RepairRequest;
using quelha_test::LinesAre;

// The tests drive the storage library through this state file: Write replaces it and Record loads
// a space from it. The action log may be absent, which Actions() reads as no entries.
constexpr const char* kStorage = "/.platform/storage.json";
constexpr const char* kActions = "/.platform/storage_actions.log";
// The name AddSpace gives each space beside its array path. The two differ on purpose in the
// checks: reports to the peer name this path, log lines name /dev/md2.
constexpr const char* kReference = "/dev/vg2/volume_2";

// One entry of an array's member list. dev is a partition such as /dev/sdb3, while the disk lists
// handed to the storage calls name the whole disk, /dev/sdb.
struct Member {
    const char* dev;
    unsigned status;
};

// One array of the storage state.
Json::Value Array(unsigned level, unsigned status, unsigned designed,
                  const std::vector<Member>& members, unsigned build = 0, int sync = 0) {
    Json::Value array(Json::objectValue);
    array["level"] = level;
    array["status"] = status;
    // Kept apart from the number of members, because the difference is what a repair has to fill:
    // designed 4 with two members listed leaves two lacking.
    array["designed_disk_count"] = designed;
    array["build_status"] = build;
    array["sync_status"] = sync;
    // The same size as partition 3 of every disk in BaseState, so a disk is not too small to join
    // an array.
    array["min_member_size"] = static_cast<Json::UInt64>(1073741824ULL);
    // Set as an empty array first, so that an array without members is written as [] and not as
    // null.
    array["members"] = Json::Value(Json::arrayValue);
    for (const Member& m : members) {
        Json::Value member(Json::objectValue);
        member["dev"] = m.dev;
        member["status"] = m.status;
        array["members"].append(member);
    }
    return array;
}

// Disks sda to sdf at 1-1 to 1-6, fit for use, each with its data partition 3; the system array
// on sda1.
Json::Value BaseState() {
    Json::Value state(Json::objectValue);
    const char* devs[] = {"/dev/sda", "/dev/sdb", "/dev/sdc", "/dev/sdd", "/dev/sde", "/dev/sdf"};
    int slot = 1;
    for (const char* dev : devs) {
        // The post-increment names the slots in the order of devs: /dev/sda becomes 1-1 and
        // /dev/sde becomes 1-5, the slot the test of the declined disk relies on.
        Json::Value& disk = state["disks"]["1-" + std::to_string(slot++)];
        disk["dev"] = dev;
        disk["layout"] = 1;
        disk["manager"]["overview_status"] = "normal";
        disk["manager"]["smart_status"] = "normal";
        disk["manager"]["compatibility"] = "support";
        // Member names such as /dev/sdb3 refer to this partition, so it must exist on each disk
        // that a test puts into an array or offers to one.
        disk["partitions"]["3"]["start"] = 1048576;
        disk["partitions"]["3"]["size"] = static_cast<Json::UInt64>(1073741824ULL);
    }
    state["raids"]["/dev/md0"] = Array(2, 1, 1, {{"/dev/sda1", 1}});
    state["system_raids"]["root"] = "/dev/md0";
    return state;
}

// A volume on its own arrays, known by kReference.
void AddSpace(Json::Value& state, const std::vector<std::string>& arrays, const char* pool = "") {
    // The space is filed under its first array, so a space on md2 and md3 is found with
    // Record("/dev/md2"). The list must hold at least one array.
    Json::Value& space = state["spaces"][arrays[0]];
    space["reference_path"] = kReference;
    // Empty for a volume directly on its arrays. Only the "pool child" case passes a path here,
    // which makes the repair skip the space.
    space["pool_path"] = pool;
    space["type"] = 1;
    space["raids"] = Json::Value(Json::arrayValue);
    for (const std::string& a : arrays) {
        space["raids"].append(a);
    }
}

// Keeps the order of the list, so a comparison with the result checks the order of the disks as
// well as their names.
std::vector<std::string> Texts(const QLIBSZLIST* list) {
    std::vector<std::string> texts;
    for (int i = 0; i < QLIBCSzListCount(list); ++i) {
        texts.push_back(QLIBCSzListGet(list, i));
    }
    return texts;
}

// A test builds a JSON state, puts it in place with Write, loads it with Record and runs the call
// under test. The other helpers then read the traces it left: Lines for the unit's log, Changes
// and JournalOf for the storage calls, Actions for the action log. Calls that fork need WaitChild
// before those traces are complete.
class SpaceRepairTest : public quelha_test::PeerSendTest {
  protected:
    void SetUp() override {
        PeerSendTest::SetUp();
        node().MakeDir("/tmp/ha");
        AddPeer();
        // The repair's child is re-parented: to this process, so that the test can wait for it.
        ASSERT_EQ(0, prctl(PR_SET_CHILD_SUBREAPER, 1));
    }
    // Frees the records here and not in the tests, so a test that stops at a failed ASSERT still
    // releases what it loaded.
    void TearDown() override {
        for (SPACE_INFO* record : records_) {
            QUELSpaceInfoFree(record);
        }
        PeerSendTest::TearDown();
    }

    // Replaces the whole state. A record loaded earlier keeps what it held then, which lets
    // MakePair hold two different states of the same space.
    void Write(const Json::Value& state) {
        node().WriteFile(kStorage, Json::writeString(Json::StreamWriterBuilder(), state));
    }

    // The record of the space in the present state, released at the end of the test.
    SPACE_INFO* Record(const std::string& path) {
        SPACE_INFO* record = nullptr;
        // An EXPECT, since ASSERT needs a function returning void. On failure the caller gets a
        // null record and has to check it before use.
        EXPECT_EQ(1, QUELSpaceInfoGet(path.c_str(), &record)) << path;
        if (record != nullptr) {
            records_.push_back(record);
        }
        return record;
    }

    // The lines of unit "ha_space" without their line numbers.
    std::vector<std::string> Lines() {
        std::vector<std::string> lines;
        for (const std::string& line : node().LogLines()) {
            const std::string plain = quelha_test::WithoutLineNumber(line);
            // Selects by unit, so lines that the storage library writes under other units do not
            // disturb the exact comparisons. Those are looked up with LogContains instead.
            if (plain.find("] ha_space: ") != std::string::npos) {
                lines.push_back(plain);
            }
        }
        return lines;
    }

    // The storage calls that change the state, in order: "call path".
    std::vector<std::string> Changes() {
        std::vector<std::string> calls;
        for (const std::string& call : quelha_test::StorageCalls(node())) {
            // 23 is the length of the call's name, so the line is left out whatever path follows
            // it. The tests compare the complete list, and a tuning call does not belong in it.
            if (call.compare(0, 23, "QUELRAIDStripeCacheTune") != 0) {
                calls.push_back(call);
            }
        }
        return calls;
    }

    // The journal line of the one storage call of that name.
    Json::Value JournalOf(const std::string& call) {
        Json::Value found;
        for (const Json::Value& line : quelha_test::StorageJournal(node())) {
            // Entries that are not objects are passed over before the lookup by name, which
            // jsoncpp allows only on objects and null.
            if (line.isObject() && line["call"].asString() == call) {
                // A second line with the same name fails the test, so a call made twice cannot
                // hide behind the last one. With no line at all the result stays null, which
                // callers test with isNull or isObject.
                EXPECT_TRUE(found.isNull()) << call << " twice";
                found = line;
            }
        }
        return found;
    }

    // The entries of the storage manager's action log: "action stage success path type|target".
    std::vector<std::string> Actions() {
        std::vector<std::string> entries;
        // A run that ends before the storage call leaves no log file, and that counts as an empty
        // list.
        if (!node().Exists(kActions)) {
            return entries;
        }
        const std::string text = node().ReadFile(kActions);
        size_t start = 0;
        while (start < text.size()) {
            // Each entry has to end in a line feed: its position ends the text given to the parser
            // and sets the start of the next entry.
            const size_t end = text.find('\n', start);
            Json::Value line;
            Json::CharReaderBuilder builder;
            std::string errors;
            std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
            EXPECT_TRUE(reader->parse(text.data() + start, text.data() + end, &line, &errors));
            std::string entry = line["action"].asString() + " " + line["stage"].asString();
            // The entry of stage 1 has no result yet. One action therefore reads "Migrate 1 <id>
            // ..." at its start and "Migrate 2 ok <id> ..." or "Migrate 2 failed <id> ..." at its
            // end.
            if (line.isMember("success")) {
                entry += line["success"].asBool() ? " ok" : " failed";
            }
            entry += " " + line["space_id"].asString() + " " + line["path"].asString() + " [";
            // Each disk is followed by a comma, also the last one, so a single disk reads
            // [/dev/sde,] and no disk reads [].
            for (const Json::Value& disk : line["disks"]) {
                entry += disk.asString() + ",";
            }
            // A migration is logged with the level it aims at, "target=10", and the other actions
            // with "type=1". If an entry had both, target would be the one shown.
            entry += "] " + (line.isMember("target") ? "target=" + line["target"].asString()
                                                     : "type=" + line["type"].asString());
            entries.push_back(entry);
            start = end + 1;
        }
        return entries;
    }

    // Waits for the repair's child to end; its exit status, -1 when it did not exit.
    int WaitChild() {
        // Waits for any child, as the pid of the repair's process is not known to the test. This
        // works only because SetUp made this process the subreaper, and it takes one child per
        // call.
        int status = 0;
        pid_t pid;
        do {
            // A signal that interrupts the wait is no result, so the wait starts again.
            pid = waitpid(-1, &status, 0);
        } while (pid < 0 && errno == EINTR);
        EXPECT_GT(pid, 0);
        // A child killed by a signal gives -1 and so cannot be taken for an exit with status 0.
        return pid > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The after-fork report the child sends, as it must arrive.
    static std::string Report(const std::string& tag, const std::string& text) {
        // The tag tells the outcome: SPCFORKO is expected for a finished repair and SPCFORKE for a
        // failed one. The line feed is put after the frame and is not part of it.
        std::string frame = quelha_test::Frame(1072, tag);
        quelha_test::Put(frame, 48, quelha_test::Terminated(text));
        return frame + "\n";
    }

  private:
    // Owns what Record handed out. Tests must neither free these records nor leave them changed in
    // a way that hides parts from the release.
    std::vector<SPACE_INFO*> records_;
};

// A request over the space's record and the disks.
struct Request {
    // Owned by this object and released by its destructor, so the request is valid only as long as
    // the object lives.
    PQLIBSZLIST disks = QLIBCSzListAlloc(4);
    SPACE_ADDDISK_INPUT input{};
    Request(const SPACE_INFO* space, std::initializer_list<const char*> devices) {
        for (const char* d : devices) {
            // The push takes the address of the pointer and so can replace it. That is why
            // input.pDiskList is set after the last push and not before the loop.
            QLIBCSzListPush(&disks, d);
        }
        // Only borrowed: the record belongs to the fixture, which releases it after the request is
        // gone.
        input.pSpace = space;
        input.pDiskList = disks;
    }
    ~Request() { QLIBCSzListFree(disks); }
};

// A sound array is grown by what its level allows, migration for the mirror and expansion for RAID
// 5. A degraded array, or a sound one with a resync running, is repaired instead. Each case checks
// the choice in four places: the unit's log, the order of the storage calls, the action log and
// the build mark.
TEST_F(SpaceRepairTest, ChoosesTheActionByTheStateOfTheArrays) {
    // call selects the expected start line and the action number further down, so a new case needs
    // a call that both of those choices know. extra is the tail of the action log entry.
    struct Case {
        const char* what;
        Json::Value md2;
        const char* call;
        const char* action;
        const char* extra;
    };
    const Case cases[] = {
        {"sound mirror", Array(2, 1, 2, {{"/dev/sdb3", 1}, {"/dev/sdc3", 1}}), "QUELSpaceMigrate",
         "Migrate", "target=10"},
        {"sound RAID 5", Array(4, 1, 3, {{"/dev/sdb3", 1}, {"/dev/sdc3", 1}, {"/dev/sdd3", 1}}),
         "QUELSpaceExpand", "ExpandByAddDisk", "type=1"},
        {"degraded mirror", Array(2, 2, 2, {{"/dev/sdb3", 1}}), "QUELSpaceRepair", "Repair",
         "type=1"},
        {"sound mirror resyncing", Array(2, 1, 2, {{"/dev/sdb3", 1}, {"/dev/sdc3", 1}}, 1, 1),
         "QUELSpaceRepair", "Repair", "type=1"},
    };
    for (const Case& c : cases) {
        Json::Value state = BaseState();
        state["raids"]["/dev/md2"] = c.md2;
        AddSpace(state, {"/dev/md2"});
        Write(state);
        // JournalOf accepts a call name once, and Actions reads the whole log, so the traces of
        // the case before must be gone.
        node().Remove("/.platform/storage.log");
        node().Remove(kActions);
        SPACE_INFO* space = Record("/dev/md2");
        ASSERT_NE(nullptr, space);
        Request request(space, {"/dev/sde"});
        // Cleared after the record is loaded, so that only lines written by AddDiskToRAID are
        // compared.
        node().ClearLog();
        EXPECT_EQ(0, AddDiskToRAID(&request.input)) << c.what;
        // c.call is a plain character pointer. Building a std::string makes this a comparison of
        // texts and not of addresses.
        const std::string start = c.call == std::string("QUELSpaceExpand") ? "Start expanding space"
                                  : c.call == std::string("QUELSpaceMigrate")
                                      ? "Start adding mirror to space"
                                      : "Start repairing space";
        EXPECT_TRUE(LinesAre(
            Lines(), {"[HA-NOTICE] ha_space: Enter AddDiskToRAID", "[HA-NOTICE] ha_space: " + start,
                      "[HA-NOTICE] ha_space: Succeeded in adding disk",
                      "[HA-NOTICE] ha_space: Leave AddDiskToRAID"}))
            << c.what;
        // The order is the point: the mark is set before the storage call and removed after it, so
        // it covers the whole time of the change.
        EXPECT_EQ((std::vector<std::string>{"QUELSpaceBuildFileSet /dev/md2",
                                            std::string(c.call) + " /dev/md2",
                                            "QUELSpaceBuildFileRemove /dev/md2"}),
                  Changes())
            << c.what;
        // The action log names the space by the id used in the user interface, so the expected
        // entries need it beside the array path.
        const std::string id = QUEL::KWS::STORAGE_WEBUTILS::Volume::ToUISpaceID(space);
        EXPECT_EQ((std::vector<std::string>{
                      std::string(c.action) + " 1 " + id + " /dev/md2 [/dev/sde,] " + c.extra,
                      std::string(c.action) + " 2 ok " + id + " /dev/md2 [/dev/sde,] " + c.extra}),
                  Actions())
            << c.what;
        const Json::Value build = JournalOf("QUELSpaceBuildFileSet");
        // The build mark holds the number of the chosen action: 5 for an expansion, 10 for a
        // migration and 4 for a repair. The kind checked below is the same for all three.
        const int action = c.call == std::string("QUELSpaceExpand")    ? 5
                           : c.call == std::string("QUELSpaceMigrate") ? 10
                                                                       : 4;
        EXPECT_EQ(action, build["action"].asInt()) << c.what;
        EXPECT_EQ(14, build["kind"].asInt()) << c.what;
        EXPECT_EQ("/dev/sde", JournalOf(c.call)["disks"][0].asString()) << c.what;
    }
}

// A build status of 1 led to a repair in the resyncing case above. Here the activity is only a
// parity check, so the array still counts as sound: the check is stopped and action 5, the
// expansion, follows.
TEST_F(SpaceRepairTest, RunningParityCheckOnASoundArrayIsCancelledBeforeTheExpansion) {
    Json::Value state = BaseState();
    state["raids"]["/dev/md2"] =
        Array(4, 1, 3, {{"/dev/sdb3", 1}, {"/dev/sdc3", 1}, {"/dev/sdd3", 1}}, 1, RAID_SYNC_CHECK);
    AddSpace(state, {"/dev/md2"});
    Write(state);
    // The kernel's control file is an ordinary file under the node's root. It starts as "check",
    // so finding "idle" afterwards proves that the call wrote it.
    node().MakeDir("/sys/block/md2/md");
    node().WriteFile("/sys/block/md2/md/sync_action", "check\n");
    SPACE_INFO* space = Record("/dev/md2");
    ASSERT_NE(nullptr, space);
    Request request(space, {"/dev/sde"});
    EXPECT_EQ(0, AddDiskToRAID(&request.input));
    EXPECT_EQ("idle", node().ReadFile("/sys/block/md2/md/sync_action"));
    EXPECT_EQ(5, JournalOf("QUELSpaceBuildFileSet")["action"].asInt());
    EXPECT_FALSE(JournalOf("QUELSpaceExpand").isNull());
}

TEST_F(SpaceRepairTest, FailedStorageCallIsAFailure) {
    Json::Value state = BaseState();
    state["raids"]["/dev/md2"] = Array(2, 2, 2, {{"/dev/sdb3", 1}});
    AddSpace(state, {"/dev/md2"});
    Write(state);
    SPACE_INFO* space = Record("/dev/md2");
    ASSERT_NE(nullptr, space);
    // sdb is in the array already: the storage call refuses it.
    Request request(space, {"/dev/sdb"});
    node().ClearLog();
    EXPECT_EQ(-1, AddDiskToRAID(&request.input));
    const std::vector<std::string> lines = Lines();
    // Counted before the lines are indexed, as an index past the end would crash the test rather
    // than fail it.
    ASSERT_EQ(4u, lines.size());
    EXPECT_EQ("[HA-NOTICE] ha_space: Start repairing space", lines[1]);
    // Only the start of the line is compared. It ends with a position in the storage source, which
    // changes with any edit there.
    EXPECT_EQ(0u, lines[2].find("[HA-ERROR] ha_space: Failed to add disk to space: [0x0D00 "
                                "storage/space_grow.cpp:"))
        << lines[2];
    EXPECT_EQ("[HA-NOTICE] ha_space: Leave AddDiskToRAID", lines[3]);
    // The build mark is taken away again and the action log holds the failure.
    EXPECT_EQ((std::vector<std::string>{"QUELSpaceBuildFileSet /dev/md2",
                                        "QUELSpaceBuildFileRemove /dev/md2"}),
              Changes());
    const std::vector<std::string> actions = Actions();
    // One entry for the start and one for the end: a failure must close the action too, or the log
    // would show it as still running.
    ASSERT_EQ(2u, actions.size());
    EXPECT_EQ(0u, actions[1].find("Repair 2 failed ")) << actions[1];
    // Loaded anew from the state file. The array is still degraded, so the refused call changed
    // nothing.
    EXPECT_EQ(2, Record("/dev/md2")->raidList->status);
}

// The crashed disk 1-5 is /dev/sde, the one requested. The gate comes before everything else: no
// start line, no build mark and no entry in the action log, just the result -1.
TEST_F(SpaceRepairTest, DisksTheGateDeclinesAreNeverAdded) {
    Json::Value state = BaseState();
    state["disks"]["1-5"]["manager"]["overview_status"] = "crashed";
    state["raids"]["/dev/md2"] = Array(2, 2, 2, {{"/dev/sdb3", 1}});
    AddSpace(state, {"/dev/md2"});
    Write(state);
    SPACE_INFO* space = Record("/dev/md2");
    ASSERT_NE(nullptr, space);
    Request request(space, {"/dev/sde"});
    node().ClearLog();
    EXPECT_EQ(-1, AddDiskToRAID(&request.input));
    EXPECT_TRUE(LinesAre(Lines(), {"[HA-NOTICE] ha_space: Enter AddDiskToRAID",
                                   "[HA-NOTICE] ha_space: Leave AddDiskToRAID"}));
    EXPECT_TRUE(Changes().empty());
    EXPECT_FALSE(node().Exists(kActions));
    // The reason is not among the ha_space lines compared above, so the whole log is searched for
    // it.
    EXPECT_TRUE(node().LogContains("Can not repair by auto-repair because disk 1-5 check failed"));
}

// A list without entries is a valid request, unlike the missing one in MissingRequestOrSpace. The
// storage call is made with no disks and the result is success.
TEST_F(SpaceRepairTest, EmptyDiskListStillReachesTheStorage) {
    Json::Value state = BaseState();
    state["raids"]["/dev/md2"] = Array(2, 2, 2, {{"/dev/sdb3", 1}});
    AddSpace(state, {"/dev/md2"});
    Write(state);
    SPACE_INFO* space = Record("/dev/md2");
    ASSERT_NE(nullptr, space);
    Request request(space, {});
    EXPECT_EQ(0, AddDiskToRAID(&request.input));
    const Json::Value repair = JournalOf("QUELSpaceRepair");
    // Null here would mean that the call was not made at all, and a size of 0 below would then
    // prove nothing.
    ASSERT_TRUE(repair.isObject());
    EXPECT_EQ(0u, repair["disks"].size());
}

TEST_F(SpaceRepairTest, MissingRequestOrSpace) {
    node().ClearLog();
    EXPECT_EQ(-1, AddDiskToRAID(nullptr));
    // Zero-initialised, so it has neither a space nor a disk list. It ends the same way as the
    // null request, with the leaving line still written.
    SPACE_ADDDISK_INPUT empty{};
    EXPECT_EQ(-1, AddDiskToRAID(&empty));
    EXPECT_TRUE(LinesAre(
        Lines(),
        {"[HA-NOTICE] ha_space: Enter AddDiskToRAID", "[HA-ERROR] ha_space: Invalid argument",
         "[HA-NOTICE] ha_space: Leave AddDiskToRAID", "[HA-NOTICE] ha_space: Enter AddDiskToRAID",
         "[HA-ERROR] ha_space: Invalid argument", "[HA-NOTICE] ha_space: Leave AddDiskToRAID"}));
    EXPECT_TRUE(Changes().empty());
}

// ---- Repair of the passive's copy --------------------------------------------------------------

// The active's space (remote) and the passive's (local) of one array md2 each.
struct Pair {
    // Both records belong to the fixture. They may be changed by a test, as long as whatever
    // TearDown has to free is put back.
    SPACE_INFO* remote = nullptr;
    SPACE_INFO* local = nullptr;
};

// One node plays both sides: the active's space is loaded from a first state and the passive's
// from a second that replaces it, both under the name /dev/md2. The repair then works on the
// second state, the one left on disk.
class PassiveRepairTest : public SpaceRepairTest {
  protected:
    // The active's md2 of the members, then the passive's md2 as given.
    Pair MakePair(const std::vector<Member>& activeMembers, const Json::Value& localMd2,
                  const char* localPool = "") {
        Json::Value active = BaseState();
        // The designed count is taken from the member list and the status is 1, so the active's
        // array is sound unless a test alters the record.
        active["raids"]["/dev/md2"] =
            Array(2, 1, static_cast<unsigned>(activeMembers.size()), activeMembers);
        AddSpace(active, {"/dev/md2"});
        // This state must be loaded before the passive's is written, because both use the same
        // file. In the other order both records would describe the passive.
        Write(active);
        Pair pair;
        pair.remote = Record("/dev/md2");
        Json::Value passive = BaseState();
        passive["raids"]["/dev/md2"] = localMd2;
        AddSpace(passive, {"/dev/md2"}, localPool);
        Write(passive);
        pair.local = Record("/dev/md2");
        node().ClearLog();
        return pair;
    }
};

// The local array decides how many of the active's other disks are kept. Lacking n disks it takes
// the first n candidates and fails if there are fewer. Lacking none it takes all of them, and with
// more disks than designed it takes none.
TEST_F(PassiveRepairTest, CutsTheCandidatesToWhatTheArrayLacks) {
    struct Case {
        const char* what;
        std::vector<Member> active;
        Json::Value local;
        bool prepared;
        std::vector<std::string> disks;
        // Reads designed, present and candidates. "4:2:3" means four designed, two present and
        // three offered: two are lacking, so sdc and sdd are kept and sde is dropped. "4:2:1"
        // offers one disk for two places and is refused.
        const char* countLine;
    };
    // Five sound members, sda to sde. Against a local array of sda and sdb they leave sdc, sdd and
    // sde as candidates.
    const std::vector<Member> five = {
        {"/dev/sda3", 1}, {"/dev/sdb3", 1}, {"/dev/sdc3", 1}, {"/dev/sdd3", 1}, {"/dev/sde3", 1}};
    const Case cases[] = {
        // Two lacking, three candidates: the third is dropped.
        {"two of three",
         five,
         Array(8, 2, 4, {{"/dev/sda3", 1}, {"/dev/sdb3", 1}}),
         true,
         {"/dev/sdc", "/dev/sdd"},
         "check disk count: 4:2:3"},
        // Two lacking, one candidate.
        {"too few",
         {{"/dev/sda3", 1}, {"/dev/sdb3", 1}, {"/dev/sdc3", 1}},
         Array(8, 2, 4, {{"/dev/sda3", 1}, {"/dev/sdb3", 1}}),
         false,
         {},
         "check disk count: 4:2:1"},
        // Designed and present agree: every candidate the local array does not have.
        {"all kept",
         five,
         Array(8, 1, 2, {{"/dev/sda3", 1}, {"/dev/sdb3", 1}}),
         true,
         {"/dev/sdc", "/dev/sdd", "/dev/sde"},
         "check disk count: 2:2:3"},
        // Members the active does not count as members (failed, removed, missing) are no
        // candidates.
        {"failed members left out",
         {{"/dev/sda3", 1},
          {"/dev/sdb3", 2},
          {"/dev/sdc3", 4},
          {"/dev/sdd3", 32},
          {"/dev/sde3", 1}},
         Array(2, 2, 2, {{"/dev/sda3", 1}}),
         true,
         {"/dev/sde"},
         "check disk count: 2:1:1"},
        // More disks than designed: none lacking, no candidate kept.
        {"more than designed",
         five,
         Array(2, 1, 2, {{"/dev/sda3", 1}, {"/dev/sdb3", 1}, {"/dev/sdf3", 16}}),
         true,
         {},
         "check disk count: 2:3:3"},
    };
    for (const Case& c : cases) {
        Pair pair = MakePair(c.active, c.local);
        ASSERT_NE(nullptr, pair.local);
        ASSERT_NE(nullptr, pair.remote);
        RepairRequest request;
        EXPECT_EQ(c.prepared, PrepareRepairRequest(pair.local, pair.remote, 3, request)) << c.what;
        const std::vector<std::string> lines = Lines();
        ASSERT_FALSE(lines.empty()) << c.what;
        EXPECT_EQ("[HA-NOTICE] ha_space: prepare repairInput.pslDisks", lines[0]) << c.what;
        // The count line may stand anywhere in the log, while the first line and, on failure, the
        // last one are fixed.
        EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(),
                                         std::string("[HA-NOTICE] ha_space: ") + c.countLine))
            << c.what;
        if (c.prepared) {
            EXPECT_EQ(c.disks, Texts(request.input.pDiskList)) << c.what;
            EXPECT_EQ(pair.local, request.input.pSpace);
            // With a single array the plain disk list is enough. Groups are built only when the
            // space has several arrays.
            EXPECT_EQ(nullptr, request.input.pRaidGroups);
            EXPECT_EQ(0, request.input.keepOnline);
        } else {
            // A refused request has to say so last. The content of the request is not looked at in
            // this case.
            EXPECT_EQ("[HA-ERROR] ha_space: Failed to prepare disk", lines.back()) << c.what;
        }
    }
}

// Arrays are matched by path, and each gets its own share. md2 has two of three members and lacks
// sdc. md3 has sde of two and lacks sdd. The disk list of the request holds both, and the linked
// groups say which disk goes to which array.
TEST_F(PassiveRepairTest, SeveralArraysGetOneGroupEachInTheActivesOrder) {
    Json::Value active = BaseState();
    active["raids"]["/dev/md2"] =
        Array(4, 1, 3, {{"/dev/sda3", 1}, {"/dev/sdb3", 1}, {"/dev/sdc3", 1}});
    active["raids"]["/dev/md3"] = Array(2, 1, 2, {{"/dev/sdd3", 1}, {"/dev/sde3", 1}});
    AddSpace(active, {"/dev/md2", "/dev/md3"});
    Write(active);
    SPACE_INFO* remote = Record("/dev/md2");
    Json::Value passive = BaseState();
    passive["raids"]["/dev/md2"] = Array(4, 2, 3, {{"/dev/sda3", 1}, {"/dev/sdb3", 1}});
    passive["raids"]["/dev/md3"] = Array(2, 2, 2, {{"/dev/sde3", 1}});
    AddSpace(passive, {"/dev/md2", "/dev/md3"});
    Write(passive);
    SPACE_INFO* local = Record("/dev/md2");
    ASSERT_NE(nullptr, remote);
    ASSERT_NE(nullptr, local);
    RepairRequest request;
    ASSERT_TRUE(PrepareRepairRequest(local, remote, 4, request));
    EXPECT_EQ((std::vector<std::string>{"/dev/sdc", "/dev/sdd"}), Texts(request.input.pDiskList));
    const RAID_GROUP_ADDDISK* first = request.input.pRaidGroups;
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, first->next);
    EXPECT_EQ(nullptr, first->next->next);
    EXPECT_STREQ("/dev/md2", first->szMdPath);
    EXPECT_EQ((std::vector<std::string>{"/dev/sdc"}), Texts(first->pDiskList));
    // The group adds to an array that exists already and does not ask for a new one.
    EXPECT_EQ(0u, first->createNew);
    EXPECT_STREQ("/dev/md3", first->next->szMdPath);
    EXPECT_EQ((std::vector<std::string>{"/dev/sdd"}), Texts(first->next->pDiskList));
    // The third argument decides this: 4 keeps the space online, while the requests prepared with
    // 3 in the tests around this one have 0.
    EXPECT_EQ(1, request.input.keepOnline);

    // The whole repair: each group joins its own array, both arrays sound again.
    ASSERT_EQ(0, ConstructSpaceRepair(local, remote, 4));
    // The result 0 above says only that the repair was started. The message, the journal and the
    // new state are complete once the child has ended.
    EXPECT_EQ(0, WaitChild());
    EXPECT_BYTES(SingleMessage(),
                 Report("SPCFORKO", "Repair passive space [/dev/vg2/volume_2] finished"));
    // The record in local still shows the degraded arrays, so the outcome is read from the state
    // file again.
    SPACE_INFO* repaired = Record("/dev/md2");
    ASSERT_NE(nullptr, repaired);
    ASSERT_NE(nullptr, repaired->raidList);
    ASSERT_NE(nullptr, repaired->raidList->next);
    EXPECT_EQ(1u, repaired->raidList->status);
    EXPECT_EQ(1u, repaired->raidList->next->status);
    EXPECT_EQ(1, JournalOf("QUELSpaceRepair")["keep_online"].asInt());
}

// Each case breaks one precondition of the repair. The call then returns -1 itself, with its
// reason as the last log line, and neither the storage nor the peer hears of it.
TEST_F(PassiveRepairTest, NothingIsTouchedWhenTheRepairCannotBePrepared) {
    const std::vector<Member> two = {{"/dev/sda3", 1}, {"/dev/sdb3", 1}};
    const Json::Value degraded = Array(2, 2, 2, {{"/dev/sda3", 1}});
    struct Case {
        const char* what;
        const char* error;
    };
    const Case cases[] = {
        {"no local", "Invalid argument"},
        {"no remote", "Invalid argument"},
        {"pool child", "Skip pool child repair: /dev/md2"},
        {"local without raid", "Space /dev/md2 not on raid, should not happen"},
        {"active not normal", "Active is not normal, should not repair passive"},
        {"remote without raid", "Failed to get raid group count"},
        {"no local array of the name", "Cannot find mapping local raid"},
    };
    for (const Case& c : cases) {
        // The pool path has to be in the state before the record is loaded. The other cases are
        // made afterwards by changing the loaded records or the pointers.
        Pair pair = MakePair(two, degraded, c.what == std::string("pool child") ? "/dev/vg1" : "");
        ASSERT_NE(nullptr, pair.local);
        const SPACE_INFO* local = pair.local;
        const SPACE_INFO* remote = pair.remote;
        // Some cases set raidList to null. The pointers are kept so that the lists can be put back
        // and are released with their records.
        RAID_INFO* keptLocal = pair.local->raidList;
        RAID_INFO* keptRemote = pair.remote->raidList;
        const std::string what = c.what;
        if (what == "no local") {
            local = nullptr;
        } else if (what == "no remote") {
            remote = nullptr;
        } else if (what == "local without raid") {
            pair.local->raidList = nullptr;
        } else if (what == "active not normal") {
            pair.remote->spaceStatus = 2;
        } else if (what == "remote without raid") {
            pair.remote->raidList = nullptr;
        } else if (what == "no local array of the name") {
            // The active's array gets a name that no array of the passive has, so the lookup by
            // path finds nothing.
            snprintf(pair.remote->raidList->szPath, sizeof(pair.remote->raidList->szPath),
                     "/dev/md7");
        }
        // The empty journal expected below must speak for the repair alone, so anything noted
        // while the records were loaded is removed.
        node().Remove("/.platform/storage.log");
        EXPECT_EQ(-1, ConstructSpaceRepair(local, remote, 3)) << c.what;
        // Put back before any ASSERT can leave the test, or TearDown would not reach the lists.
        pair.local->raidList = keptLocal;
        pair.remote->raidList = keptRemote;
        const std::vector<std::string> lines = Lines();
        ASSERT_FALSE(lines.empty()) << c.what;
        EXPECT_EQ(std::string("[HA-ERROR] ha_space: ") + c.error, lines.back()) << c.what;
        EXPECT_TRUE(quelha_test::StorageJournal(node()).empty()) << c.what;
        EXPECT_TRUE(Messages().empty()) << c.what;
    }
}

// The passive has sda of two designed members and the active has sda and sdc, so sdc is the one
// disk to add. The report to the peer names the reference path, and the log line names the array
// path.
TEST_F(PassiveRepairTest, RepairedSpaceIsReportedFinishedWithItsReferencePath) {
    Pair pair = MakePair({{"/dev/sda3", 1}, {"/dev/sdc3", 1}}, Array(2, 2, 2, {{"/dev/sda3", 1}}));
    ASSERT_NE(nullptr, pair.local);
    ASSERT_EQ(0, ConstructSpaceRepair(pair.local, pair.remote, 3));
    EXPECT_EQ(0, WaitChild());
    EXPECT_BYTES(SingleMessage(),
                 Report("SPCFORKO", "Repair passive space [/dev/vg2/volume_2] finished"));
    const Json::Value repair = JournalOf("QUELSpaceRepair");
    EXPECT_EQ("/dev/sdc", repair["disks"][0].asString());
    EXPECT_EQ(0, repair["keep_online"].asInt());
    EXPECT_EQ(1u, Record("/dev/md2")->raidList->status);
    EXPECT_TRUE(node().LogContains("[HA-NOTICE] ha_space:"));
    EXPECT_TRUE(node().LogContains("Success to repair space [/dev/md2]"));
}

// /dev/sdz is not among the disks of BaseState, so the request can be prepared but the storage
// call fails. The report has to follow that failure: in the second case the array is sound before
// and after, and the repair is still reported as failed.
TEST_F(PassiveRepairTest, FailedAddingIsReportedFailed) {
    struct Case {
        const char* what;
        std::vector<Member> active;
        Json::Value local;
        // The status expected in the state file after the run. It equals the status before it,
        // since a refused disk changes nothing.
        unsigned statusAfter;
    };
    // A member of the active that has no disk on this node: the storage call refuses it.
    const Case cases[] = {
        {"degraded array stays degraded",
         {{"/dev/sda3", 1}, {"/dev/sdz3", 1}},
         Array(2, 2, 2, {{"/dev/sda3", 1}}),
         2},
        // The arrays are sound all the same, but the disks never joined.
        {"sound array, mirror not added",
         {{"/dev/sda3", 1}, {"/dev/sdb3", 1}, {"/dev/sdz3", 1}},
         Array(2, 1, 2, {{"/dev/sda3", 1}, {"/dev/sdb3", 1}}),
         1},
    };
    for (const Case& c : cases) {
        // SingleMessage expects one message in the inbox, so the report of the case before is
        // removed first.
        for (const std::string& m : Messages()) {
            peer().Remove("/.platform/inbox/" + m);
        }
        Pair pair = MakePair(c.active, c.local);
        ASSERT_NE(nullptr, pair.local);
        ASSERT_EQ(0, ConstructSpaceRepair(pair.local, pair.remote, 3)) << c.what;
        // The child exits with 0 although the repair failed. The outcome travels in the report,
        // not in the exit status.
        EXPECT_EQ(0, WaitChild()) << c.what;
        EXPECT_BYTES(SingleMessage(),
                     Report("SPCFORKE", "Repair passive space [/dev/vg2/volume_2] failed"));
        EXPECT_TRUE(node().LogContains("after repair, check space error [/dev/md2]")) << c.what;
        EXPECT_TRUE(node().LogContains("Failed to add disk to space")) << c.what;
        EXPECT_EQ(c.statusAfter, Record("/dev/md2")->raidList->status) << c.what;
    }
}

TEST_F(PassiveRepairTest, LostReportIsOnlyLogged) {
    Pair pair = MakePair({{"/dev/sda3", 1}, {"/dev/sdc3", 1}}, Array(2, 2, 2, {{"/dev/sda3", 1}}));
    ASSERT_NE(nullptr, pair.local);
    // The peer's inbox cannot take the message.
    peer().Remove("/.platform/inbox");
    // A regular file in place of the folder makes the delivery fail, while the rest of the repair
    // runs as usual.
    peer().WriteFile("/.platform/inbox", "not a folder");
    ASSERT_EQ(0, ConstructSpaceRepair(pair.local, pair.remote, 3));
    // A report that cannot be sent does not change the child's exit status. The error line in the
    // log is the only trace.
    EXPECT_EQ(0, WaitChild());
    EXPECT_TRUE(node().LogContains("[HA-ERROR] ha_space:"));
    EXPECT_TRUE(node().LogContains("failed to send ais error reason response"));
}

// The child's judgement of the space: every array sound or rebuilding, no parity check touched.
TEST_F(PassiveRepairTest, JudgementAcceptsSoundAndRebuildingArraysOnly) {
    // accepted is the verdict for an array alone in its space. Status 1 passes whatever runs on
    // it, status 2 passes only while a recovery runs, and status 4 is refused.
    struct Case {
        const char* what;
        Json::Value md2;
        bool accepted;
    };
    const Case cases[] = {
        {"sound", Array(2, 1, 2, {{"/dev/sda3", 1}, {"/dev/sdb3", 1}}), true},
        {"sound, parity check running",
         Array(2, 1, 2, {{"/dev/sda3", 1}, {"/dev/sdb3", 1}}, 1, RAID_SYNC_CHECK), true},
        {"degraded, rebuilding",
         Array(2, 2, 2, {{"/dev/sda3", 1}, {"/dev/sdb3", 8}}, 1, RAID_SYNC_RECOVER), true},
        {"degraded, idle", Array(2, 2, 2, {{"/dev/sda3", 1}}), false},
        {"degraded, parity check running",
         Array(2, 2, 2, {{"/dev/sda3", 1}, {"/dev/sdb3", 8}}, 1, RAID_SYNC_CHECK), false},
        {"crashed", Array(1, 4, 2, {{"/dev/sda3", 1}}), false},
    };
    node().MakeDir("/sys/block/md2/md");
    for (const Case& c : cases) {
        // Written again for each case, so the check at the end of the loop shows that this very
        // call left it alone. AddDiskToRAID, in contrast, sets it to "idle" before an expansion.
        node().WriteFile("/sys/block/md2/md/sync_action", "check\n");
        Json::Value state = BaseState();
        state["raids"]["/dev/md2"] = c.md2;
        AddSpace(state, {"/dev/md2"});
        Write(state);
        SPACE_INFO* space = Record("/dev/md2");
        ASSERT_NE(nullptr, space);
        EXPECT_EQ(c.accepted, quelha_internal::RepairJudgement(space)) << c.what;
        EXPECT_EQ("check\n", node().ReadFile("/sys/block/md2/md/sync_action")) << c.what;
    }
    // A record without any array is refused: having no unsound array is not enough to be judged
    // sound.
    SPACE_INFO bare{};
    EXPECT_FALSE(quelha_internal::RepairJudgement(&bare));
}

}  // namespace
