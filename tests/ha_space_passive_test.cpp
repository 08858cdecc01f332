// The passive's single-step space operations (unit "ha_space"), driven by their request frames
// through the space message handler over the storage stand-in: what changes in the storage, the
// action log, and the answer that goes back, byte for byte.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/ha_dc_status.h>
#include <quelha/ha_space_handle.h>

#include "message_support.h"
#include "node_root.h"
#include "storage_journal.h"

namespace {

using quelha_test::Frame;
using quelha_test::PeerSendTest;
using quelha_test::Put;
using quelha_test::Terminated;

// The same path goes to the handler with every frame. Requests whose details travel in a file
// (SPCMSREQ, SPCADREQ) need that file written here before Handle is called; the others carry their
// details in the frame itself.
const char kReceived[] = "/tmp/ha/received-2";

// A pool of 100 GiB on md2 holding a volume of 10 GiB, a volume that fills its own array md3,
// and an SSD space.
const char kStorage[] = R"({
  "disks": {},
  "raids": {
    "/dev/md2": {"level": 1, "status": 1, "members": [{"dev": "/dev/sda3"}, {"dev": "/dev/sdb3"}]},
    "/dev/md3": {"level": 1, "status": 1, "members": [{"dev": "/dev/sdc3"}, {"dev": "/dev/sdd3"}]},
    "/dev/md4": {"level": 1, "status": 1, "members": [{"dev": "/dev/sde3"}]}
  },
  "pools": {"/dev/vg1": {"raids": ["/dev/md2"]}},
  "spaces": {
    "/dev/vg1": {"type": 4, "pool_path": "/dev/vg1", "size": 107374182400, "raids": ["/dev/md2"]},
    "/dev/vg1/volume_1": {"reference_path": "/share/Volume1", "pool_path": "/dev/vg1",
                          "type": 1, "size": 10737418240, "raids": ["/dev/md2"]},
    "/dev/md3": {"reference_path": "/share/Volume2", "type": 1, "size": 1073741824,
                 "raids": ["/dev/md3"], "raid_path": "/dev/md3"},
    "/dev/md4": {"type": 8, "raids": ["/dev/md4"]}
  },
  "space_meta": {"/dev/vg1": {"reuse_space_id": "pool_1", "description": ""}}
})";

// Drives the handler on one node and reads the outcome from three places: the storage file and
// action log on that node, its log entries, and the answer that lands in the peer's inbox.
// GoogleTest builds a new fixture for each test, and SetUp writes kStorage again, so a test may
// delete or resize spaces freely.
class SpacePassiveTest : public PeerSendTest {
  protected:
    // The base set-up comes first because the peer and the node used below belong to it.
    void SetUp() override {
        PeerSendTest::SetUp();
        AddPeer();
        node().Activate();
        node().WriteFile("/.platform/storage.json", kStorage);
    }
    // The size is passed along with the data because a frame holds a terminated path in its
    // middle, so its length can't be taken from the first terminator. The tests expect 0 even for
    // a refused operation: the outcome travels in the answer, not in the return value.
    int Handle(const std::string& frame) {
        return HAHandleSpaceMsgLine(frame.data(), frame.size(), kReceived);
    }
    // Reads the file anew on every call, so call it after Handle to see what the operation wrote.
    // It returns just the "spaces" object; tests that look at "space_meta" parse the file
    // themselves.
    Json::Value Spaces() {
        Json::CharReaderBuilder builder;
        Json::Value state;
        std::string errors;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        const std::string text = node().ReadFile("/.platform/storage.json");
        reader->parse(text.data(), text.data() + text.size(), &state, &errors);
        return state["spaces"];
    }
    // Splits the log at line ends and gives an empty list for an empty log. A final newline adds
    // no empty entry: for "a\nb\n" the start reaches the text's size after "b" and the loop ends.
    std::vector<std::string> ActionLines() {
        std::vector<std::string> lines;
        const std::string text = node().ReadFile("/.platform/storage_actions.log");
        size_t start = 0;
        while (start < text.size()) {
            const size_t end = text.find('\n', start);
            lines.push_back(text.substr(start, end - start));
            // A last line without a newline has been taken whole by substr. Going on would compute
            // npos + 1, which is 0, and start again from the top without end.
            if (end == std::string::npos) {
                break;
            }
            start = end + 1;
        }
        return lines;
    }
    // Comparisons with the whole list are exact, so a test that handles several frames in turn has
    // to clear the log between them or compare before the next frame.
    std::vector<std::string> Errors() { return Logged("ERROR", "ha_space"); }
};

// A request with the space path in the field at 16 (terminated, blanks after).
std::string PathRequest(const std::string& tag, const std::string& path) {
    std::string frame = Frame(48, tag);
    Put(frame, 16, Terminated(path));
    return frame;
}
// The size is eight hexadecimal digits counting MiB: "00005000" is 20480 MiB, or 20 GiB. The
// digits occupy 48 to 55, which is why the path follows at 56, unlike the field at 16 in
// PathRequest.
std::string ResizeRequest(const std::string& digits, const std::string& path) {
    std::string frame = Frame(88, "SPCRSREQ");
    Put(frame, 48, digits);
    Put(frame, 56, Terminated(path));
    return frame;
}
// The eight result digits start at 48 and end the 56-byte frame. The newline belongs to the
// message as delivered, and leaving it out would break the byte comparison.
std::string Answer(const std::string& tag, const std::string& digits) {
    std::string frame = Frame(56, tag);
    Put(frame, 48, digits);
    return frame + "\n";
}

TEST_F(SpacePassiveTest, DeleteOfAnUnknownPathIsAFailure) {
    EXPECT_EQ(Handle(PathRequest("SPCDLREQ", "/dev/vg9/volume_9")), 0);
    EXPECT_BYTES(SingleMessage(), Answer("SPCDLRES", "0000080a"));
    // An empty journal shows that the unknown path is turned down before the storage is asked to
    // do anything.
    EXPECT_TRUE(quelha_test::StorageJournal(node()).empty());
}

// The first entry is written before the deletion and has no result yet; the second closes it with
// "success". Both name the volume by its reference_path, /share/Volume1, and not by the device
// path in the request. The strings are compared whole, so the order of the keys counts too.
TEST_F(SpacePassiveTest, DeleteRemovesTheSpaceBetweenTwoActionEntries) {
    EXPECT_EQ(Handle(PathRequest("SPCDLREQ", "/dev/vg1/volume_1")), 0);
    EXPECT_BYTES(SingleMessage(), Answer("SPCDLRES", "0000000d"));
    EXPECT_FALSE(Spaces().isMember("/dev/vg1/volume_1"));
    EXPECT_TRUE(Spaces().isMember("/dev/vg1"));
    EXPECT_EQ(ActionLines(),
              (std::vector<std::string>{
                  "{\"action\":\"Delete\",\"space_id\":\"/share/Volume1\",\"stage\":1,\"type\":1}",
                  "{\"action\":\"Delete\",\"space_id\":\"/share/Volume1\",\"stage\":2,"
                  "\"success\":true,\"type\":1}"}));
    // The status kept on this node is the number sent in the answer: hexadecimal 0000000d is 13.
    EXPECT_EQ(HADcStatusGet(HA_DC_TYPE_SPACE), 13u);
}

TEST_F(SpacePassiveTest, DeleteThatTheStorageRefusesIsAnsweredAsFailure) {
    // The pool still holds a volume: the storage refuses; the pool is named by its reuse id.
    EXPECT_EQ(Handle(PathRequest("SPCDLREQ", "/dev/vg1")), 0);
    EXPECT_BYTES(SingleMessage(), Answer("SPCDLRES", "0000080a"));
    EXPECT_TRUE(Spaces().isMember("/dev/vg1"));
    EXPECT_EQ(Errors(), std::vector<std::string>{"Failed to delete space /dev/vg1"});
    const std::vector<std::string> lines = ActionLines();
    ASSERT_EQ(lines.size(), 2u);
    // The pool has no reference_path in kStorage, so the name comes from its reuse_space_id in
    // space_meta. A refused deletion still gets its closing entry, with success false.
    EXPECT_NE(lines[1].find("\"space_id\":\"pool_1\""), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("\"success\":false"), std::string::npos) << lines[1];
}

// Unlike a deletion, undeploying keeps the /dev/md3 entry and changes its type from 1 to 16. The
// action log gets two entries here as well.
TEST_F(SpacePassiveTest, UndeployLeavesAnUnusedRaid) {
    EXPECT_EQ(Handle(PathRequest("SPCUDREQ", "/dev/md3")), 0);
    EXPECT_BYTES(SingleMessage(), Answer("SPCUDRES", "0000000f"));
    EXPECT_EQ(Spaces()["/dev/md3"]["type"].asUInt(), 16u);
    EXPECT_EQ(ActionLines().size(), 2u);
}

TEST_F(SpacePassiveTest, UndeployFailuresAreAnsweredAsFailure) {
    // Unknown, and a volume in a pool, which lies on no array of its own.
    for (const char* path : {"/dev/md9", "/dev/vg1/volume_1"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(Handle(PathRequest("SPCUDREQ", path)), 0);
        EXPECT_BYTES(SingleMessage(), Answer("SPCUDRES", "0000080b"));
        // SingleMessage expects one message in the inbox, so the answer and its .meta companion
        // are removed before the next path is tried.
        for (const std::string& m : Messages()) {
            peer().Remove("/.platform/inbox/" + m);
            peer().Remove("/.platform/inbox/" + m + ".meta");
        }
    }
    EXPECT_EQ(Spaces()["/dev/vg1/volume_1"]["type"].asUInt(), 1u);
}

// The type decides before the size does: /dev/vg1 has type 4 and /dev/md4 type 8, and the one
// error logged for each is about the type, although 0x00100000 MiB (1 TiB) would not fit in the
// pool either.
TEST_F(SpacePassiveTest, ResizeOfAPoolOrSsdSpaceChangesNothing) {
    for (const char* path : {"/dev/vg1", "/dev/md4"}) {
        SCOPED_TRACE(path);
        // Without this, the second round would find the error for /dev/vg1 beside its own and the
        // exact comparison would fail.
        node().ClearLog();
        EXPECT_EQ(Handle(ResizeRequest("00100000", path)), 0);
        EXPECT_BYTES(SingleMessage(), Answer("SPCRSRES", "00000810"));
        EXPECT_EQ(Errors(),
                  std::vector<std::string>{std::string("wrong type for resize: ") + path});
        for (const std::string& m : Messages()) {
            peer().Remove("/.platform/inbox/" + m);
            peer().Remove("/.platform/inbox/" + m + ".meta");
        }
    }
    // Checked after the loop, so it covers both paths.
    EXPECT_TRUE(quelha_test::StorageJournal(node()).empty());
}

TEST_F(SpacePassiveTest, ResizeInThePoolGrowsTheVolume) {
    // 20 GiB = 0x5000 MiB: within the volume's 10 GiB and the pool's 90 GiB free.
    EXPECT_EQ(Handle(ResizeRequest("00005000", "/dev/vg1/volume_1")), 0);
    EXPECT_BYTES(SingleMessage(), Answer("SPCRSRES", "00000018"));
    // 20480 MiB times 1048576 bytes is 21474836480: the request counts in MiB, the storage in
    // bytes.
    EXPECT_EQ(Spaces()["/dev/vg1/volume_1"]["size"].asUInt64(), 21474836480ull);
    const std::vector<std::string> lines = ActionLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("\"action\":\"ExpandPoolChild\""), std::string::npos);
}

// When the volume can't reach the requested size, the passive removes its own copy and answers
// with the failure code.
TEST_F(SpacePassiveTest, ResizeBeyondThePoolDeletesThePassiveCopy) {
    // 101 GiB: more than 10 GiB + 90 GiB free.
    EXPECT_EQ(Handle(ResizeRequest("00019400", "/dev/vg1/volume_1")), 0);
    EXPECT_FALSE(Spaces().isMember("/dev/vg1/volume_1"));
    const std::vector<std::string> messages = Messages();
    ASSERT_FALSE(messages.empty());
    // Only the last message is fixed as the resize answer; the test leaves open whether others
    // come before it.
    EXPECT_BYTES(peer().ReadFile("/.platform/inbox/" + messages.back()),
                 Answer("SPCRSRES", "00000810"));
    const std::vector<std::string> errors = Errors();
    ASSERT_FALSE(errors.empty());
    // The figures are free pool space plus current size against the request: 90 GiB + 10 GiB =
    // 107374182400 bytes, which is less than 0x19400 MiB = 103424 MiB = 108447924224 bytes. Only
    // the first error is compared, so the deletion may log more after it.
    EXPECT_EQ(errors[0],
              "Failed to resize /dev/vg1/volume_1 because of smaller size. 96636764160 + "
              "10737418240 < 108447924224. delete");
}

// /dev/md3 belongs to no pool and fills its array, so there is no room to give it. The request for
// 0x800 MiB (2 GiB) against its 1 GiB is still answered with the digits of a successful resize.
// Other storage calls are allowed; only the expanding one must be absent.
TEST_F(SpacePassiveTest, ResizeOfASpaceThatCannotGrowCallsNoStorage) {
    EXPECT_EQ(Handle(ResizeRequest("00000800", "/dev/md3")), 0);
    EXPECT_BYTES(SingleMessage(), Answer("SPCRSRES", "00000018"));
    for (const Json::Value& line : quelha_test::StorageJournal(node())) {
        EXPECT_NE(line["call"].asString(), "QUELSpaceExpandUnalloc");
    }
}

// The first request names no known space; the second has a blank among its digits, so no size can
// be read. The errors are compared before the second frame is handled. Both answers stay in the
// inbox and must be identical, and volume_1 must keep its 10 GiB.
TEST_F(SpacePassiveTest, ResizeOfAnUnknownSpaceOrWithoutASize) {
    EXPECT_EQ(Handle(ResizeRequest("00000800", "/dev/vg1/volume_9")), 0);
    EXPECT_EQ(Errors(), std::vector<std::string>{"Failed to find space: /dev/vg1/volume_9"});
    EXPECT_EQ(Handle(ResizeRequest("0000 800", "/dev/vg1/volume_1")), 0);
    const std::vector<std::string> messages = Messages();
    ASSERT_EQ(messages.size(), 2u);
    for (const std::string& m : messages) {
        EXPECT_BYTES(peer().ReadFile("/.platform/inbox/" + m), Answer("SPCRSRES", "00000810"));
    }
    EXPECT_EQ(Spaces()["/dev/vg1/volume_1"]["size"].asUInt64(), 10737418240ull);
}

// One path is missing from the storage, the other has nothing left to grow into; both get the same
// failure code.
TEST_F(SpacePassiveTest, UnallocOfAnUnknownOrFullSpaceIsAFailure) {
    for (const char* path : {"/dev/vg7/volume_1", "/dev/md3"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(Handle(PathRequest("SPCULREQ", path)), 0);
        EXPECT_BYTES(SingleMessage(), Answer("SPCULRES", "00000812"));
        for (const std::string& m : Messages()) {
            peer().Remove("/.platform/inbox/" + m);
            peer().Remove("/.platform/inbox/" + m + ".meta");
        }
    }
}

TEST_F(SpacePassiveTest, UnallocGrowsAVolumeOverThePoolsRoom) {
    EXPECT_EQ(Handle(PathRequest("SPCULREQ", "/dev/vg1/volume_1")), 0);
    EXPECT_BYTES(SingleMessage(), Answer("SPCULRES", "0000001a"));
    // The volume's 10 GiB and the pool's 90 GiB free make 100 GiB, the size of the whole pool.
    EXPECT_EQ(Spaces()["/dev/vg1/volume_1"]["size"].asUInt64(), 107374182400ull);
}

// The meta file as the active writes it: one section.
std::string MetaFile(const std::string& path, const std::string& description,
                     const std::string& reuse) {
    // The path stands both as section name and as szPath. The description is copied as given, so
    // callers pass it already encoded in Base64.
    return "[" + path + "]\n\tszPath=" + path + "\n\tdescription=" + description +
           "\n\treuseSpaceID=" + reuse + "\n";
}

TEST_F(SpacePassiveTest, MetaSetDecodesTheDescription) {
    // "Shared by the office" in Base64.
    node().WriteFile(kReceived,
                     MetaFile("/dev/vg1/volume_1", "U2hhcmVkIGJ5IHRoZSBvZmZpY2U=", "volume_1"));
    // The frame names no space; path, description and reuse id all come from the file written
    // above.
    EXPECT_EQ(Handle(Frame(48, "SPCMSREQ")), 0);
    EXPECT_BYTES(SingleMessage(), Answer("SPCMSRES", "00000011"));
    Json::CharReaderBuilder builder;
    Json::Value state;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    const std::string text = node().ReadFile("/.platform/storage.json");
    ASSERT_TRUE(reader->parse(text.data(), text.data() + text.size(), &state, &errors));
    EXPECT_EQ(state["space_meta"]["/dev/vg1/volume_1"]["description"].asString(),
              "Shared by the office");
    EXPECT_EQ(state["space_meta"]["/dev/vg1/volume_1"]["reuse_space_id"].asString(), "volume_1");
    // The received file must be found under this name afterwards; the enumeration error in
    // MetaSetFailures names the same file.
    EXPECT_TRUE(node().Exists("/tmp/ha/ha_dc_meta.conf.remote"));
}

// Four ways to fail that share one answer: a space that isn't in the storage, a description with
// characters outside Base64, a section without reuseSpaceID, and a file without sections. Only the
// log tells them apart.
TEST_F(SpacePassiveTest, MetaSetFailures) {
    struct Case {
        std::string file;
        std::string error;   // "" none
        std::string notice;  // "" none
    };
    const Case cases[] = {
        {MetaFile("/dev/vg5/volume_5", "", "x"), "",
         "Space [/dev/vg5/volume_5] is not exist, skip set meta."},
        {MetaFile("/dev/vg1/volume_1", "not base64!", "x"), "Failed to decode description", ""},
        {"[/dev/vg1/volume_1]\n\tszPath=/dev/vg1/volume_1\n\tdescription=\n", "", ""},
        {"no sections here\n", "Failed to enum section /tmp/ha//ha_dc_meta.conf.remote", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        node().ClearLog();
        node().WriteFile(kReceived, c.file);
        EXPECT_EQ(Handle(Frame(48, "SPCMSREQ")), 0);
        EXPECT_BYTES(SingleMessage(), Answer("SPCMSRES", "0000080d"));
        // An empty text means that the log isn't checked for this case, not that it has to be
        // empty.
        if (!c.error.empty()) {
            EXPECT_EQ(Errors(), std::vector<std::string>{c.error});
        }
        if (!c.notice.empty()) {
            const std::vector<std::string> notices = Logged("NOTICE", "ha_space");
            ASSERT_FALSE(notices.empty());
            // Compares the last notice only, so earlier ones from the same request don't matter.
            EXPECT_EQ(notices.back(), c.notice);
        }
        for (const std::string& m : Messages()) {
            peer().Remove("/.platform/inbox/" + m);
            peer().Remove("/.platform/inbox/" + m + ".meta");
        }
    }
}

}  // namespace

namespace {

// The add-disk file as the active writes it: one section with every key.
std::string AddDiskFile(const std::string& path, const std::string& keepOnline) {
    // raidPath is left empty and the disk is fixed at 1-3, the key under which both add-disk tests
    // place their disk. A test that needs an array fills in raidPath afterwards.
    return "[" + path + "]\n\tszPath=" + path + "\n\traidPath=\n\tdiskList=1-3\n" +
           "\tspareDiskCount=0\n\traidGroupCount=0\n\tkeepOnline=" + keepOnline + "\n";
}

TEST_F(SpacePassiveTest, AddDiskWhoseDiskFailsTheSizeCheckAddsNothing) {
    // The active's disk 1-3 is marked missing here.
    node().WriteFile("/tmp/ha/ha_dc_partition.conf.remote",
                     "[1-3-0]\n\tdiskType=1\n\tszAllocateData=1000\n\tullBlockCount=1000\n");
    node().WriteFile("/tmp/ha/missing.1-3", "");
    // This node's disk at 1-3 with the system partitions of layout 1.
    std::string storage = kStorage;
    // The 11 characters replaced are exactly "disks": {} with its quotes, so the comma after it
    // stays and the text remains valid JSON. The change is made in a copy, leaving kStorage as it
    // is.
    storage.replace(storage.find("\"disks\": {}"), 11,
                    "\"disks\": {\"1-3\": {\"dev\": \"/dev/sdc\", \"layout\": 1, "
                    "\"size\": 4000787030016, \"protocol\": 1}}, "
                    "\"system_raids\": {\"root\": \"/dev/md0\"}");
    // The opening quote in the search text matters: the system_raids object just inserted stands
    // earlier and ends in the same letters. The pool's "raids" is followed by a bracket, so it
    // doesn't match. The 10 characters include the brace, which the new text opens again before
    // md0.
    storage.replace(storage.find("\"raids\": {"), 10,
                    "\"raids\": {\"/dev/md0\": {\"level\": 1, \"status\": 1, "
                    "\"members\": [{\"dev\": \"/dev/sdc1\"}]},");
    node().WriteFile("/.platform/storage.json", storage);
    node().WriteFile(kReceived, AddDiskFile("/dev/md3", "yes"));
    EXPECT_EQ(Handle(Frame(48, "SPCADREQ")), 0);
    // The failed check is answered with its own, longer message instead of SPCADRES: the code at
    // 48, then the name of the disk at 56.
    std::string expected = Frame(1080, "CON  RES");
    Put(expected, 48, "00000801");
    Put(expected, 56, Terminated("1-3"));
    EXPECT_BYTES(SingleMessage(), expected + "\n");
    const std::vector<std::string> errors = Errors();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(), "hdsize error: 1-3");
    // The check stops the request before any storage operation, though the received file has
    // already been put in its place.
    EXPECT_TRUE(quelha_test::StorageJournal(node()).empty());
    EXPECT_TRUE(node().Exists("/tmp/ha/ha_dc_adddisk.conf.remote"));
}

// A volume filling its sound mirror md2 (on sdb) and the fit disk sdc at 1-3; the space file of
// an active without spaces, which makes the disk check unnecessary.
const char kMirrorStorage[] = R"({
  "disks": {
    "1-1": {"dev": "/dev/sda", "layout": 1},
    "1-2": {"dev": "/dev/sdb", "layout": 1},
    "1-3": {"dev": "/dev/sdc", "layout": 1,
            "manager": {"overview_status": "normal", "smart_status": "normal",
                        "compatibility": "support"},
            "partitions": {"3": {"start": 1048576, "size": 1073741824}}}
  },
  "raids": {
    "/dev/md0": {"level": 2, "status": 1, "members": [{"dev": "/dev/sda1", "status": 1}]},
    "/dev/md2": {"level": 1, "status": 1, "designed_disk_count": 1, "build_status": 0,
                 "min_member_size": 1073741824, "members": [{"dev": "/dev/sdb3", "status": 1}]}
  },
  "system_raids": {"root": "/dev/md0"},
  "spaces": {
    "/dev/md2": {"reference_path": "/dev/vg2/volume_2", "type": 1, "state": 1,
                 "raids": ["/dev/md2"], "raid_path": "/dev/md2"}
  }
})";

// Sends the same request twice with only keepOnline changed and looks for the value in the storage
// call: "yes" has to arrive as 1 and "no" as 0.
TEST_F(SpacePassiveTest, AddDiskCarriesTheKeepOnlineFlag) {
    // The disk's device node, of a major that no driver of this host serves: only looked at.
    node().MakeDir("/dev");
    // The user is tested first, so mknod is tried only as root. A failure of either skips the test
    // instead of failing it, since a container may forbid device nodes even to root.
    if (geteuid() != 0 ||
        mknod(node().Path("/dev/sdc").c_str(), S_IFBLK | 0600, makedev(147, 120)) != 0) {
        GTEST_SKIP() << "block device nodes need root";
    }
    for (const char* keep : {"yes", "no"}) {
        SCOPED_TRACE(keep);
        // The first round adds the disk, so the second needs the original mirror back, and no log
        // from the round before, or the count of keep_online lines below would be wrong.
        node().WriteFile("/.platform/storage.json", kMirrorStorage);
        node().Remove("/.platform/storage.log");
        node().WriteFile("/tmp/ha/ha_dc_space.conf.remote",
                         "[DcActiveNoSpace]\n\tDcActiveNoSpace=1\n");
        node().WriteFile("/tmp/ha/ha_dc_partition.conf.remote",
                         "[1-3-0]\n\tdiskType=1\n\tszAllocateData=1000\n");
        std::string file = AddDiskFile("/dev/md2", keep);
        // Replaces the 9 characters of the empty key with the key and its value; szPath doesn't
        // match the search, so only the array line changes.
        file.replace(file.find("raidPath="), 9, "raidPath=/dev/md2");
        node().WriteFile(kReceived, file);
        EXPECT_EQ(Handle(Frame(48, "SPCADREQ")), 0);
        EXPECT_BYTES(SingleMessage(), Answer("SPCADRES", "00000013"));
        int seen = 0;
        for (const Json::Value& line : quelha_test::StorageJournal(node())) {
            if (line.isMember("keep_online")) {
                ++seen;
                EXPECT_EQ(line["keep_online"].asInt(), std::string(keep) == "yes" ? 1 : 0);
            }
        }
        // Without this count the loop would pass even if no storage call carried the flag at all;
        // it also rules out a second call.
        EXPECT_EQ(seen, 1);
        for (const std::string& m : Messages()) {
            peer().Remove("/.platform/inbox/" + m);
            peer().Remove("/.platform/inbox/" + m + ".meta");
        }
    }
}

}  // namespace
