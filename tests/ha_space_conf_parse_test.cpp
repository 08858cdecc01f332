// Replicated spaces (unit "ha_space"): the passive's reading of the received space file (a space
// record and its metadata from one section, its disks found again by location), the round trip of
// the space and partition files from one node to its peer whose disks have other device names,
// and the check whether a space to be created fits the local pool.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/ha_space_conf.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>

#include "log_support.h"
#include "node_root.h"
#include "records_support.h"

namespace {

// Both nodes keep their storage description at this path, each under its own root, so a test
// changes what a node knows by rewriting the file there, as the pool checks further down do.
const char kStorage[] = "/.platform/storage.json";

// Node A: a pool with a volume on md2 over the disks at 1-1, 2-1 and 1-2.
const char kNodeA[] = R"({
  "disks": {
    "1-1": {"dev": "/dev/sda", "size": 2000398934016, "protocol": 1, "layout": 3,
            "partitions": {"3": {"start": 4840226816, "size": 1995550236160}}},
    "1-2": {"dev": "/dev/sdb", "size": 2000398934016, "protocol": 1, "layout": 3,
            "partitions": {"3": {"start": 4840226816, "size": 1995550236160}}},
    "2-1": {"dev": "/dev/sdd", "kind": 2, "size": 2000398934016, "protocol": 2, "layout": 3,
            "partitions": {"3": {"start": 4840226816, "size": 1995550236160}}}
  },
  "raids": {
    "/dev/md2": {"level": 4, "status": 1, "spare_count": 1, "designed_disk_count": 3,
                 "disk_count": 3, "size": 3991100473344, "min_member_size": 1995550236160,
                 "members": [{"dev": "/dev/sda3", "status": 1}, {"dev": "/dev/sdd3", "status": 1},
                             {"dev": "/dev/sdb3", "status": 0}]}
  },
  "spaces": {
    "/dev/vg1": {"reference_path": "/dev/vg1", "pool_path": "/dev/vg1", "type": 4,
                 "size": 3991100473344, "vg": {"name": "vg1", "path": "/dev/vg1"},
                 "raids": ["/dev/md2"], "container_type": 2, "redundant_disks": 1,
                 "raid_group_limit": 4},
    "/dev/vg1/volume_1": {"reference_path": "/dev/vg1/volume_1", "pool_path": "/dev/vg1",
                          "type": 1, "size": 1099511627776,
                          "vg": {"name": "vg1", "path": "/dev/vg1"}, "raids": ["/dev/md2"],
                          "container_type": 2, "redundant_disks": 1, "raid_group_limit": 4}
  },
  "space_meta": {"/dev/vg1/volume_1": {"reuse_space_id": "reuse-7", "description": "Team data"}}
})";

// Node B: the same bays hold disks of other names, and its pool of the same path.
const char kNodeB[] = R"({
  "disks": {
    "1-1": {"dev": "/dev/sdx", "protocol": 1},
    "1-2": {"dev": "/dev/sdy", "protocol": 1},
    "2-1": {"dev": "/dev/sdz", "kind": 2, "protocol": 2}
  },
  "spaces": {
    "/dev/vg1": {"reference_path": "/dev/vg1", "pool_path": "/dev/vg1", "type": 4}
  }
})";

// Lets a unique_ptr own a hash from QLIBCSzHashAlloc. Tests leave early through ASSERT macros, and
// the hash is then still released.
struct HashDeleter {
    void operator()(QLIBC_SZHASH* hash) const { QLIBCSzHashFree(hash); }
};
using Hash = std::unique_ptr<QLIBC_SZHASH, HashDeleter>;

class SpaceConfParseTest : public quelha_test::NodeRootTest {
  protected:
    // Leaves every test with node A's storage in place and /tmp/ha present, the directory the
    // exchanged files live in. A derived SetUp has to call this one first.
    void SetUp() override {
        NodeRootTest::SetUp();
        node().MakeDir("/tmp/ha");
        node().WriteFile(kStorage, kNodeA);
    }

    // Makes the device nodes of the disks under the root (DRBD's block major: the nodes are
    // only looked at, never opened).
    static void MakeDisks(const quelha_test::NodeRoot& root, const std::vector<std::string>& devs) {
        // ASSERT_EQ returns from the function it stands in, so a failed mknod ends this helper but
        // not the calling test. Numbers count up from minor 200, so three disks get 200, 201 and
        // 202 and no two nodes share a device number.
        root.MakeDir("/dev");
        unsigned minor = 200;
        for (const std::string& dev : devs) {
            ASSERT_EQ(0, mknod(root.Path(dev).c_str(), S_IFBLK | 0600, makedev(147, minor++)))
                << dev;
        }
    }

    // The keys of one section of a file of the current root.
    static Hash Section(const std::string& file, const std::string& name) {
        // The caller owns the returned hash. The result is checked with EXPECT because ASSERT
        // cannot be used in a function that returns a value, so after a failed read the test goes
        // on with whatever the hash holds.
        Hash hash(QLIBCSzHashAlloc(1024));
        EXPECT_GE(QLIBCFileGetSection(file.c_str(), name.c_str(), hash.get()), 0) << name;
        return hash;
    }

    // A section of the volume as node A writes it, to change one key at a time.
    Hash VolumeSection() {
        EXPECT_EQ(DumpSpaceConf(nullptr, nullptr, 23), 0);
        return Section(HA_DC_SPACE_CONF, "/dev/vg1/volume_1");
    }

    std::vector<std::string> Syslog() {
        if (!node().Exists("/.platform/syslog.log")) {
            return {};
        }
        return quelha_test::TextLines(node().ReadFile("/.platform/syslog.log"));
    }
};

// Owns the two outputs of one ParseSpaceConfSection call. Both start as null, which lets the
// refusal tests see that a failed parse left them alone, and the destructor passes them on without
// a null check. Do not copy a Parsed, since both copies would free the same records.
struct Parsed {
    SPACE_INFO* space = nullptr;
    SPACE_META* meta = nullptr;
    ~Parsed() {
        QUELSpaceInfoFree(space);
        QUELSpaceMetaFree(meta);
    }
};

// Renders each member as device=status in list order, for example "/dev/sdy=0", so that one vector
// comparison checks names, states and order together.
std::vector<std::string> Members(const RAID_INFO* raid) {
    std::vector<std::string> members;
    for (const RAID_MEMBER* m = raid->members; m != nullptr; m = m->next) {
        members.push_back(std::string(m->szDev) + "=" + std::to_string(m->status));
    }
    return members;
}

// Node A writes the files; node B, whose bays hold disks of other names, receives them.
class RoundTripTest : public SpaceConfParseTest {
  protected:
    // GTEST_SKIP in SetUp keeps the test body from running at all. Tests that need no peer derive
    // from SpaceConfParseTest directly and so also run for ordinary users.
    void SetUp() override {
        SpaceConfParseTest::SetUp();
        if (geteuid() != 0) {
            GTEST_SKIP() << "the peer's device nodes can only be made by root";
        }
    }

    // Plays the transfer between the nodes: takes the named files from node A and stores each on
    // node B under the same path with ".remote" added. When it returns, node B's root is the
    // active one, so later library calls see B's disks and storage. Every dump by node A must
    // therefore come before this call.
    quelha_test::NodeRoot& ToPeer(const std::vector<std::string>& files) {
        std::vector<std::string> texts;
        for (const std::string& file : files) {
            texts.push_back(node().ReadFile(file));
        }
        // The texts are already in memory here, so nothing has to be read from node A once the
        // peer becomes active.
        quelha_test::NodeRoot& b = AddPeer();
        b.Activate();
        b.MakeDir("/tmp/ha");
        b.WriteFile(kStorage, kNodeB);
        Json::Value state;
        state["nodes"]["local"]["role"] = 3;
        b.SetNodeState(state);
        // The names have to match those in kNodeB. The parser does not settle for a disk listed in
        // the storage file: with its device node gone, the group's disks are no longer resolved.
        MakeDisks(b, {"/dev/sdx", "/dev/sdy", "/dev/sdz"});
        for (size_t i = 0; i < files.size(); ++i) {
            b.WriteFile(files[i] + ".remote", texts[i]);
        }
        return b;
    }
};

// kNodeB describes neither raids nor a volume, so what is compared here must come from the
// received file. Only the disk names are B's own, found through the bays.
TEST_F(RoundTripTest, SpaceFileCrossesToAPeerWithOtherDeviceNames) {
    ASSERT_EQ(DumpSpaceConf(nullptr, nullptr, 23), 0);
    ToPeer({HA_DC_SPACE_CONF});

    Hash section = Section(HA_DC_SPACE_CONF_REMOTE, "/dev/vg1/volume_1");
    Parsed parsed;
    // An ASSERT, because the lines below dereference both outputs.
    ASSERT_EQ(ParseSpaceConfSection(section.get(), &parsed.space, &parsed.meta, 0), 0);
    const SPACE_INFO& s = *parsed.space;
    EXPECT_STREQ(s.szPath, "/dev/vg1/volume_1");
    EXPECT_STREQ(s.szReferencePath, "/dev/vg1/volume_1");
    EXPECT_STREQ(s.szPoolPath, "/dev/vg1");
    EXPECT_EQ(s.spaceType, 1u);
    EXPECT_EQ(s.devType, 0u);
    EXPECT_EQ(s.cRedundantDisk, 1u);
    EXPECT_EQ(s.ullDevSize, 1099511627776ULL);
    EXPECT_EQ(s.spaceStatus, 0u);
    EXPECT_EQ(s.raidGroupLimitNum, 4);
    ASSERT_NE(s.pVgInfo, nullptr);
    EXPECT_STREQ(s.pVgInfo->szName, "vg1");
    EXPECT_STREQ(s.pVgInfo->szPath, "/dev/vg1");
    ASSERT_NE(s.raidList, nullptr);
    // Node A lists the members sda3 (1), sdd3 (1), sdb3 (0), in bays 1-1, 2-1 and 1-2. Node B has
    // sdx, sdz and sdy there, and the parsed list holds them in reverse order: sdy=0, sdz=1,
    // sdx=1. They are whole disks, without the partition number, and each state stays with its
    // bay.
    const RAID_INFO& raid = *s.raidList;
    EXPECT_EQ(raid.next, nullptr);
    EXPECT_STREQ(raid.szPath, "/dev/md2");
    EXPECT_EQ(raid.level, 4u);
    EXPECT_EQ(raid.status, 1u);
    EXPECT_EQ(raid.spareCount, 1u);
    EXPECT_EQ(raid.diskCount, 3u);
    EXPECT_EQ(raid.designedDiskCount, 3u);
    EXPECT_EQ(raid.ullSize, 3991100473344ULL);
    EXPECT_EQ(raid.ullMinMemberSize, 1995550236160ULL);
    // Node B's disks in the same bays, with the states node A's members had there.
    EXPECT_EQ(Members(&raid), (std::vector<std::string>{"/dev/sdy=0", "/dev/sdz=1", "/dev/sdx=1"}));
    EXPECT_STREQ(parsed.meta->szPath, "/dev/vg1/volume_1");
    EXPECT_STREQ(parsed.meta->szReuseSpaceID, "reuse-7");
    EXPECT_STREQ(parsed.meta->szDescription, "Team data");

    // The pool's section, without metadata.
    Hash pool = Section(HA_DC_SPACE_CONF_REMOTE, "/dev/vg1");
    Parsed parsedPool;
    // The pool has no entry in space_meta, yet the parse succeeds and yields a metadata record
    // with empty texts. The parser refuses a section without the description or reuseSpaceID key,
    // so the writer has to put both in even when they are empty.
    ASSERT_EQ(ParseSpaceConfSection(pool.get(), &parsedPool.space, &parsedPool.meta, 0), 0);
    EXPECT_EQ(parsedPool.space->spaceType, 4u);
    EXPECT_STREQ(parsedPool.meta->szDescription, "");
    EXPECT_STREQ(parsedPool.meta->szReuseSpaceID, "");
}

// Sizes come back in sectors of 512 bytes: 1995550236160 / 512 = 3897559055 for partition 3.
// Asking for partition 0 gives that plus 9437184. kNodeB holds no sizes, so the answers can only
// stem from the received file.
TEST_F(RoundTripTest, PartitionFileGivesThePeersDisksTheirSizes) {
    ASSERT_EQ(QUELHADumpConf(2), 0);
    ToPeer({HA_DC_PARTITION_CONF});
    EXPECT_EQ(QUELHAGetPartitionSize("/dev/sdx", 0), 3897559055ULL + 9437184ULL);
    EXPECT_EQ(QUELHAGetPartitionSize("/dev/sdy", 3), 3897559055ULL);
    // A partition's device name is accepted as well and gives the same size as its disk would.
    EXPECT_EQ(QUELHAGetPartitionSize("/dev/sdz3", 3), 3897559055ULL);
    EXPECT_EQ(QUELHAGetPartitionSize("/dev/sda", 0), 0u);  // node A's name means nothing here
}

// The received file stays the same throughout; what varies is the requested type and then node B's
// own storage. A volume of type 1 fits while B has a pool of type 4 at /dev/vg1.
TEST_F(RoundTripTest, VolumeOfAPoolMayBeCreatedOnThePeersPool) {
    ASSERT_EQ(DumpSpaceConf("/dev/vg1/volume_1", "/dev/vg1", 1), 0);
    quelha_test::NodeRoot& b = ToPeer({HA_DC_SPACE_CONF});
    EXPECT_EQ(CanCreateOnPool(1), 0);
    EXPECT_EQ(quelha_test::CountLogMessages(b, "NOTICE", "ha_space",
                                            "CanCreateOnPool. check: /dev/vg1/volume_1(1) on "
                                            "/dev/vg1(4)"),
              1);
    // The pool is still present and suitable in this loop, so the refusals are due to the type
    // alone.
    for (unsigned type : {0u, 3u, 4u, 5u, 7u}) {
        EXPECT_EQ(CanCreateOnPool(type), -1) << type;
    }
    // A pool of another kind, or none of that path.
    b.WriteFile(kStorage, R"({"spaces": {"/dev/vg1": {"type": 1}}})");
    EXPECT_EQ(CanCreateOnPool(1), -1);
    b.WriteFile(kStorage, "{}");
    EXPECT_EQ(CanCreateOnPool(1), -1);
}

// Tells an empty file from an absent one. A file written by a node without spaces means there is
// nothing to check and gives 0, although the message is logged as an error; a file that is not
// there gives -1.
TEST_F(RoundTripTest, PeerWithoutSpacesNeedsNoCheck) {
    // Has to precede the dump, which takes the spaces from this file.
    node().WriteFile(kStorage, "{}");
    ASSERT_EQ(DumpSpaceConf(nullptr, nullptr, 23), 0);
    quelha_test::NodeRoot& b = ToPeer({HA_DC_SPACE_CONF});
    EXPECT_EQ(CanCreateOnPool(1), 0);
    EXPECT_EQ(quelha_test::CountLogMessages(b, "ERROR", "ha_space",
                                            "No need to check can create on pool"),
              1);
    b.Remove(HA_DC_SPACE_CONF_REMOTE);
    EXPECT_EQ(CanCreateOnPool(1), -1);
    EXPECT_EQ(quelha_test::CountLogMessages(b, "ERROR", "ha_space",
                                            "File /tmp/ha//ha_dc_space.conf.remote does not exist"),
              1);
}

TEST_F(RoundTripTest, InformationWithoutTypeFailsTheCheck) {
    ASSERT_EQ(DumpSpaceConf("/dev/vg1/volume_1", "/dev/vg1", 1), 0);
    quelha_test::NodeRoot& b = ToPeer({HA_DC_SPACE_CONF});
    std::string text = b.ReadFile(HA_DC_SPACE_CONF_REMOTE);
    // The 13 characters are the tab, the 11 of "spaceType=1" and the newline, so the whole line
    // goes. Should the file's format change, find returns npos and replace throws, which fails the
    // test rather than letting it pass on an unchanged file.
    text.replace(text.find("\tspaceType=1\n"), 13, "");
    b.WriteFile(HA_DC_SPACE_CONF_REMOTE, text);
    EXPECT_EQ(CanCreateOnPool(1), -1);
    // A missing key is reported in the system log, not in the log that CountLogMessages searches.
    EXPECT_NE(b.ReadFile("/.platform/syslog.log").find(" Failed to get spaceType"),
              std::string::npos);
}

TEST_F(RoundTripTest, GroupWhoseDisksThePeerLacks) {
    ASSERT_EQ(DumpSpaceConf(nullptr, nullptr, 23), 0);
    quelha_test::NodeRoot& b = ToPeer({HA_DC_SPACE_CONF});
    // Takes away just the device node; bay 2-1 is still listed in B's storage with this name.
    b.Remove("/dev/sdz");
    Hash section = Section(HA_DC_SPACE_CONF_REMOTE, "/dev/vg1/volume_1");
    Parsed refused;
    // With 0 as last argument, one disk that cannot be found refuses the whole section, and
    // neither output is set.
    EXPECT_EQ(ParseSpaceConfSection(section.get(), &refused.space, &refused.meta, 0), -1);
    EXPECT_EQ(refused.space, nullptr);
    EXPECT_EQ(refused.meta, nullptr);
    EXPECT_EQ(quelha_test::CountLogMessages(b, "ERROR", "ha_space", "Failed to get dev list"), 1);

    // Created on a degraded pool, the group stays without members.
    Parsed parsed;
    // With 1 as last argument the same section is accepted, but the group loses all its members,
    // including the two disks that are present.
    ASSERT_EQ(ParseSpaceConfSection(section.get(), &parsed.space, &parsed.meta, 1), 0);
    ASSERT_NE(parsed.space->raidList, nullptr);
    EXPECT_STREQ(parsed.space->raidList->szPath, "/dev/md2");
    EXPECT_EQ(parsed.space->raidList->members, nullptr);
    EXPECT_EQ(quelha_test::CountLogMessages(b, "ERROR", "ha_space",
                                            "but it maybe create on degrade pool"),
              1);
}

// ---- Sections that do not hold what they must ----------------------------------------------

struct BadSection {
    // A std::string, so that comparing it with the hash's const char* key compares the characters
    // and not the addresses.
    std::string key;
    const char* value;  // nullptr: the key is left out
    std::string line;   // the log or system-log text that tells why
};

TEST_F(RoundTripTest, SectionsThatDoNotHoldARecordAreRefused) {
    ASSERT_EQ(DumpSpaceConf(nullptr, nullptr, 23), 0);
    quelha_test::NodeRoot& b = ToPeer({HA_DC_SPACE_CONF});
    // Five characters of "/dev/" and 123 more make 128, the length the refusal message reports.
    // Both strings must outlive the cases, which keep bare pointers into them.
    const std::string longPath = "/dev/" + std::string(123, 'p');
    const std::string longArray = "/dev/" + std::string(123, 'm');
    // The values sit just past a limit or contradict another key. 18446744073709551616 is one more
    // than 64 unsigned bits hold and 2147483648 one more than a signed 32-bit int holds. A group
    // count of 2 makes the parser look for raidGroupMD_1, which the section lacks, and the states
    // "0 1" are two for three disks.
    const std::vector<BadSection> cases = {
        {"devType", nullptr, "Failed to get devType"},
        {"raidGroupLimitNum", nullptr, "Failed to get raidGroupLimitNum"},
        {"szPoolPath", nullptr, "Failed to get szPoolPath"},
        {"vgInfoName", nullptr, "Failed to get vgInfoName"},
        {"raidGroupCount", nullptr, "Failed to get raidGroupCount"},
        {"raidGroupMinDevSize_0", nullptr, "Failed to get raidGroupMinDevSize_0"},
        {"raidGroupDiskStatus_0", nullptr, "Failed to get raidGroupDiskStatus_0"},
        {"description", nullptr, "Failed to get description"},
        {"reuseSpaceID", nullptr, "Failed to get reuseSpaceID"},
        {"raidGroupCount", "0", "Space /dev/vg1/volume_1 not on raid, should not happen"},
        {"raidGroupCount", "2", "Failed to get raidGroupMD_1"},
        {"spaceType", "x1", "Bad spaceType: x1"},
        {"ullDevSize", "18446744073709551616", "Bad ullDevSize: 18446744073709551616"},
        {"raidGroupLimitNum", "2147483648", "Bad raidGroupLimitNum: 2147483648"},
        {"szPath", longPath.c_str(), "szPath does not fit: 128 characters"},
        {"raidGroupDiskStatus_0", "0 1", "Group 0 of /dev/vg1/volume_1: 3 disks but 2 states"},
        {"raidGroupDiskStatus_0", "0 x 1", "Bad member state of /dev/vg1/volume_1: x"},
        {"raidGroupMD_0", longArray.c_str(), "raidGroupMD_0 does not fit: 128 characters"},
    };
    for (const BadSection& c : cases) {
        SCOPED_TRACE(c.key);
        Hash section = Section(HA_DC_SPACE_CONF_REMOTE, "/dev/vg1/volume_1");
        // Each case builds a new section from the good one, with a single key left out or
        // replaced. A key that the section does not contain would change nothing, and the case
        // would then fail because the parse succeeds.
        Hash changed(QLIBCSzHashAlloc(1024));
        for (int i = 0; i < QLIBCSzHashCount(section.get()); ++i) {
            const char* key = nullptr;
            const char* value = nullptr;
            ASSERT_EQ(QLIBCSzHashGetItem(section.get(), i, &key, &value), 0);
            if (c.key != key) {
                QLIBCSzHashSetValue(changed.get(), key, value);
            } else if (c.value != nullptr) {
                QLIBCSzHashSetValue(changed.get(), key, c.value);
            }
        }
        // Both logs are emptied for each case; otherwise a line left by an earlier one could
        // satisfy the search below.
        b.ClearLog();
        b.Remove("/.platform/syslog.log");
        Parsed parsed;
        // Parsed with the degraded-pool argument set to 1, which shows that this leniency covers
        // missing disks but not a malformed section.
        EXPECT_EQ(ParseSpaceConfSection(changed.get(), &parsed.space, &parsed.meta, 1), -1);
        EXPECT_EQ(parsed.space, nullptr);
        EXPECT_EQ(parsed.meta, nullptr);
        std::string logs;
        for (const std::string& line : b.LogLines()) {
            logs += line + "\n";
        }
        // Having been removed above, the file exists again only if this case wrote to it. The
        // reason may land in either log, so both are joined before the search.
        if (b.Exists("/.platform/syslog.log")) {
            logs += b.ReadFile("/.platform/syslog.log");
        }
        EXPECT_NE(logs.find(c.line), std::string::npos) << logs;
    }
}

// An empty section fails at the first key looked up, devType, and the parse stops there, hence
// exactly one line. Its start (11 characters) and end (22 characters) are compared, and whatever
// stands between them is left open.
TEST_F(RoundTripTest, MissingKeyGoesToTheSystemLog) {
    ASSERT_EQ(DumpSpaceConf(nullptr, nullptr, 23), 0);
    quelha_test::NodeRoot& b = ToPeer({HA_DC_SPACE_CONF});
    Hash section(QLIBCSzHashAlloc(4));
    Parsed parsed;
    EXPECT_EQ(ParseSpaceConfSection(section.get(), &parsed.space, &parsed.meta, 0), -1);
    std::vector<std::string> lines = quelha_test::TextLines(b.ReadFile("/.platform/syslog.log"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(0, 11), "3 ha_space:");
    EXPECT_EQ(lines[0].substr(lines[0].size() - 22), " Failed to get devType");
}

// An unreadable description does not refuse the section: the parse returns 0 with an empty text
// and logs an error. That differs from a section without the key, which is refused.
TEST_F(RoundTripTest, DescriptionsDecodeWholeOrEmpty) {
    ASSERT_EQ(DumpSpaceConf(nullptr, nullptr, 23), 0);
    quelha_test::NodeRoot& b = ToPeer({HA_DC_SPACE_CONF});
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""}, {"VGVhbQ==", "Team"}, {"not base64!", ""}, {"QUJD", "ABC"}};
    for (const auto& c : cases) {
        Hash section = Section(HA_DC_SPACE_CONF_REMOTE, "/dev/vg1/volume_1");
        ASSERT_EQ(QLIBCSzHashSetValue(section.get(), "description", c.first.c_str()), 0);
        Parsed parsed;
        ASSERT_EQ(ParseSpaceConfSection(section.get(), &parsed.space, &parsed.meta, 0), 0);
        EXPECT_STREQ(parsed.meta->szDescription, c.second.c_str()) << c.first;
    }
    EXPECT_EQ(quelha_test::CountLogMessages(b, "ERROR", "ha_space",
                                            "Failed to decode description.-1.not base64!"),
              1);
}

// Each call leaves out one of the three pointers. The section is empty too, but three "Invalid
// argument" messages show that the pointers are checked before any key is looked up.
TEST_F(SpaceConfParseTest, MissingArgumentsAreRefused) {
    Hash section(QLIBCSzHashAlloc(4));
    Parsed parsed;
    EXPECT_EQ(ParseSpaceConfSection(nullptr, &parsed.space, &parsed.meta, 0), -1);
    EXPECT_EQ(ParseSpaceConfSection(section.get(), nullptr, &parsed.meta, 0), -1);
    EXPECT_EQ(ParseSpaceConfSection(section.get(), &parsed.space, nullptr, 0), -1);
    EXPECT_EQ(quelha_test::CountLogMessages(node(), "ERROR", "ha_space", "Invalid argument"), 3);
}

}  // namespace
