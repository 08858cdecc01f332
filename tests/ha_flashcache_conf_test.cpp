// The SSD-cache construct file (unit "ha_flashcache"): the construct layout written as the
// active's request writes it (golden texts built from the layout), a shared SSD written once, the
// member statuses and offsets of the SSDs, the sysctl layout, the awaited answer recorded with
// each, and the passive's readers of the SSDs and of their offsets.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/ha_dc_status.h>
#include <quelha/ha_flashcache_conf.h>
#include <quelplatform/hacore.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>
#include <quelplatform/storage.h>

#include "node_root.h"
#include "read_only_support.h"
#include "records_support.h"

namespace {

// Paths as the node sees them; the fixture maps them into its own root. The library spells the
// same files with a doubled slash ("/tmp/ha//..."), so expected log lines are written out instead
// of being built from these constants.
const char kConf[] = "/tmp/ha/ha_dc_flashcache.conf";
const char kRemote[] = "/tmp/ha/ha_dc_flashcache.conf.remote";
const char kDcStatus[] = "/tmp/ha/ha_flashcache_dc_status";

// Offsets of the first partitions of the SSDs, in bytes (the platform reports sectors).
constexpr unsigned long long kSdcStart = 8192ull * 512;
// Must agree with the "start" of 1-4 in kNode, which is in bytes: 4980736 * 512 = 2550136832. The
// golden texts divide by 512 again, since the construct file carries sectors.
constexpr unsigned long long kSddStart = 4980736ull * 512;

// A node with three SSDs in bays 1-3, 1-4 and 1-5: two SSD spaces share the SSD of 1-3, the
// second holds it as a spare; the SSD of 1-5 has no first partition.
const char kNode[] = R"({
  "disks": {
    "1-1": {"dev": "/dev/sda"},
    "1-3": {"dev": "/dev/sdc", "partitions": {"1": {"start": 4194304, "size": 1048576}}},
    "1-4": {"dev": "/dev/sdd", "partitions": {"1": {"start": 2550136832, "size": 1048576}}},
    "1-5": {"dev": "/dev/sde"}
  },
  "raids": {
    "/dev/md2": {"level": 2, "status": 1, "members": [{"dev": "/dev/sda3", "status": 1}]},
    "/dev/md3": {"level": 2, "status": 1,
                 "members": [{"dev": "/dev/sdc3", "status": 1}, {"dev": "/dev/sdd3", "status": 8}]},
    "/dev/md4": {"level": 1, "status": 1,
                 "members": [{"dev": "/dev/sdc4", "status": 16}, {"dev": "/dev/sde4", "status": 32}]}
  },
  "spaces": {
    "/dev/vg1": {"type": 4, "raids": ["/dev/md2"]},
    "/dev/vg1/volume_1": {"reference_path": "/share/Volume1", "pool_path": "/dev/vg1", "type": 1,
                          "raids": ["/dev/md2"]},
    "/dev/vg1/volume_2": {"reference_path": "/share/Volume2", "pool_path": "/dev/vg1", "type": 1,
                          "raids": ["/dev/md2"]},
    "/dev/md3": {"type": 8, "raids": ["/dev/md3"]},
    "/dev/md4": {"type": 8, "raids": ["/dev/md4"]},
    "/dev/md5": {"type": 8}
  }
})";

// A configuration of the SSD-cache library, its texts the test's own.
struct Config {
    // Kept as strings of the test's own because the library's record holds plain char pointers;
    // they have to outlive each use of the record.
    std::string ssdSpacePath, spacePath, ssdId, ssdList;
    int cacheMode = 2;
    int skipSeqIO = 1;
    unsigned long long cacheSize = 21474836480ull;
    int cacheVersion = 3;
    // Points into the strings above, so it is valid only until one of them is reassigned. Tests
    // change the fields first and call Record() afterwards.
    FLASHCACHE_CONFIG record{};

    // Rebuilds the record from the current fields on each call and returns a pointer to the
    // member, so a second call overwrites what the first one returned.
    FLASHCACHE_CONFIG* Record() {
        // Clears what an earlier call left, so any member not assigned below is zero.
        record = FLASHCACHE_CONFIG{};
        // Taking the address of the first character gives the writable char* the record needs; the
        // text is null-terminated, and an empty string yields a pointer to its terminator, not
        // null.
        record.szSSDSpacePath = &ssdSpacePath[0];
        record.szSpacePath = &spacePath[0];
        record.szSSDId = &ssdId[0];
        record.szSSDList = &ssdList[0];
        record.cacheMode = cacheMode;
        record.skipSeqIO = skipSeqIO;
        record.ullCacheSize = cacheSize;
        record.cacheVersion = cacheVersion;
        return &record;
    }
};

// Lets a unique_ptr free the platform's hash on every way out of a test, including the early
// return of a failed ASSERT. The deleter is not called for a null pointer.
struct HashRelease {
    void operator()(QLIBC_SZHASH* hash) const { QLIBCSzHashFree(hash); }
};
using Hash = std::unique_ptr<QLIBC_SZHASH, HashRelease>;
// The owner may hold one space or the head of a chain linked through "next", as SpaceList and the
// enumeration of SSD spaces produce.
struct SpaceRelease {
    void operator()(SPACE_INFO* space) const { QUELSpaceInfoFree(space); }
};
using Space = std::unique_ptr<SPACE_INFO, SpaceRelease>;

// A section of the construct file as the platform's section files write it.
std::string Section(const std::string& name,
                    const std::vector<std::pair<std::string, std::string>>& keys) {
    // Without keys only the header line remains, which is the expected text for a space that has
    // no configuration.
    std::string text = "[" + name + "]\n";
    for (const auto& key : keys) {
        // The same shape as the "\t%s=%s\n" format given to QLIBCFileAddSection. Files are
        // compared as whole texts, so the order of the keys here counts too.
        text += "\t" + key.first + "=" + key.second + "\n";
    }
    return text;
}

// Sets up a node with the storage of kNode and two cache configurations, then drives the dump
// functions in the order of a real request. Tests compare the resulting file, the recorded answer
// tag and the log.
class FlashcacheConfTest : public quelha_test::NodeRootTest {
  protected:
    // The base class runs first because everything after it works through node().
    void SetUp() override {
        NodeRootTest::SetUp();
        node().WriteFile("/.platform/storage.json", kNode);
        node().MakeDir("/tmp/ha");
        // False without the right to create device nodes; the tests that resolve SSDs then skip,
        // and the others still run.
        haveDevices_ = MakeBlockDevices({"/dev/sda", "/dev/sdc", "/dev/sdd", "/dev/sde"});
        volume1_.ssdSpacePath = "/dev/md3";
        volume1_.spacePath = "/dev/vg1/volume_1";
        volume1_.ssdId = "ssd-3";
        volume1_.ssdList = "1-3,1-4";
        volume2_.ssdSpacePath = "/dev/md4";
        volume2_.spacePath = "/dev/vg1/volume_2";
        volume2_.ssdId = "ssd-4";
        volume2_.ssdList = "1-3";
        // These override the defaults of Config so that the two volumes differ in each value, and
        // a mix-up between them shows in the golden text.
        volume2_.cacheMode = 1;
        volume2_.skipSeqIO = 0;
        volume2_.cacheSize = 1073741824ull;
        volume2_.cacheVersion = 2;
    }

    // Stops at the first node it cannot make and leaves the earlier ones in place; the result says
    // whether all of them exist.
    bool MakeBlockDevices(const std::vector<std::string>& paths) {
        // Creating block devices is a privileged operation, so an ordinary user gets a skip and
        // not a failure.
        if (geteuid() != 0) {
            return false;
        }
        node().MakeDir("/dev");
        unsigned minor = 100;
        for (const std::string& path : paths) {
            // Each path gets its own device number, here 147:100 for /dev/sda up to 147:103 for
            // /dev/sde, so no two disks look alike. Root can still be refused, for instance in a
            // restricted container, hence the check.
            if (mknod(node().Path(path).c_str(), S_IFBLK | 0600, makedev(147, minor++)) != 0) {
                return false;
            }
        }
        return true;
    }

    // The node's storage with a change.
    void WriteNode(const std::function<void(Json::Value&)>& change) {
        // Parses kNode afresh each time, so changes do not add up: a second call drops what the
        // first one changed.
        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        Json::Value state;
        std::string errors;
        // A failed ASSERT leaves only this helper, not the calling test; the change is then not
        // applied and the storage file stays as it was.
        ASSERT_TRUE(reader->parse(kNode, kNode + strlen(kNode), &state, &errors));
        change(state);
        node().WriteFile("/.platform/storage.json",
                         Json::writeString(Json::StreamWriterBuilder(), state));
    }

    // The caller owns the result. A failed lookup is recorded as a test failure with the path, and
    // the test goes on.
    static Space GetSpace(const char* path) {
        SPACE_INFO* space = nullptr;
        EXPECT_EQ(1, QUELSpaceInfoGet(path, &space)) << path;
        return Space(space);
    }
    // The spaces as one list, in the given order.
    static Space SpaceList(const std::vector<const char*>& paths) {
        SPACE_INFO* head = nullptr;
        // Points at the slot that receives the next space: first the head itself, later the "next"
        // of the last element, so the first path needs no special case.
        SPACE_INFO** tail = &head;
        for (const char* path : paths) {
            SPACE_INFO* space = nullptr;
            EXPECT_EQ(1, QUELSpaceInfoGet(path, &space)) << path;
            *tail = space;
            // Moves to the end of what was just attached, even if the lookup returned several
            // linked spaces; otherwise the following path would overwrite them.
            while (*tail != nullptr) {
                tail = &(*tail)->next;
            }
        }
        // No paths give a null list, which is what the filter request without spaces passes on.
        return Space(head);
    }

    // Writes the construct file as the active's request does: the file anew, "Information", a
    // section per space (with the configuration given for it, if any) and "ssdInfo" last. True
    // when every step wrote.
    bool WriteConstructFile(DcConstructType type, const std::vector<const char*>& spaces,
                            const std::vector<Config*>& configs, bool fastRemove) {
        // Sections are appended below, so a file left by an earlier call would keep its old
        // sections in front of the new ones.
        quelenv::node::Remove(kConf);
        EXPECT_EQ(0, QLIBCFileTouch(kConf));
        Space list = SpaceList(spaces);
        Space ssdSpaces;
        // Only the filter request (14) lists the SSD spaces. The enumeration asks for type 8,
        // which in kNode matches /dev/md3, /dev/md4 and /dev/md5.
        if (type == 14) {
            SPACE_INFO* ssd = nullptr;
            EXPECT_GE(QUELSpaceInfoEnum(8, &ssd), 0);
            ssdSpaces.reset(ssd);
        }
        // Comes before the sections of the spaces because "Information" has to be the first
        // section of the file. It returns 1 on success, unlike the platform's file calls here,
        // which return 0.
        if (HAFlashcacheDumpInfoSection(list.get(), ssdSpaces.get(), type, fastRemove) != 1) {
            return false;
        }
        // One hash for all spaces, while each space gets a fresh section hash. This is how an SSD
        // shared by two caches ends up with a single entry.
        Hash ssdInfo(QLIBCSzHashAlloc(64));
        for (size_t i = 0; i < spaces.size(); ++i) {
            Hash section(QLIBCSzHashAlloc(16));
            // Configurations are matched to spaces by position; a shorter list or a null entry
            // leaves that space without one.
            Config* config = i < configs.size() ? configs[i] : nullptr;
            if (config != nullptr) {
                Space ssd = GetSpace(config->ssdSpacePath.c_str());
                if (HAFlashcacheDumpSpaceSection(section.get(), ssdInfo.get(), config->Record(),
                                                 ssd.get()) != 1) {
                    return false;
                }
            }
            // Written also when the hash is empty, so a removal still names its spaces, each as a
            // bare header.
            EXPECT_EQ(0, QLIBCFileAddSection(kConf, spaces[i], section.get(), "\t%s=%s\n"));
        }
        // Can only be written after the loop, as each configured space may add its SSDs to it.
        EXPECT_EQ(0, QLIBCFileAddSection(kConf, "ssdInfo", ssdInfo.get(), "\t%s=%s\n"));
        return true;
    }

    // Reads the tag back through the platform's key reader. The buffer starts zeroed, so it reads
    // as an empty text if nothing is written to it; the tags have eight characters and fit easily.
    std::string Awaited() {
        char tag[16] = {0};
        QLIBCFileGetKeyValue("/tmp/ha//ha_flashcache_dc_status", "awaitAnswer", tag, sizeof(tag),
                             0);
        return tag;
    }

    // Both fields are set so that the node's role and its active flag agree.
    void BecomePassive() {
        node().SetNodeField("local", "role", HA_ROLE_PASSIVE);
        node().SetNodeField("active", false);
    }

    bool haveDevices_ = false;
    Config volume1_;
    Config volume2_;
};

// A macro and not a function, because GTEST_SKIP returns from the function it stands in; inside a
// helper it would leave the helper and let the test continue.
#define NEED_DEVICES()                                          \
    if (!haveDevices_) {                                        \
        GTEST_SKIP() << "block device nodes of SSDs need root"; \
    }

TEST_F(FlashcacheConfTest, CreationOfTwoCachesWithASharedSsd) {
    NEED_DEVICES();
    // The volumes are given in reverse on purpose: the sections keep the given order, while
    // "spaceList" comes out sorted. With /dev/md4 first, 1-3 is recorded as 16; starting with
    // /dev/md3 it would be 1. The RAID levels come from the arrays, 1 for /dev/md4 and 2 for
    // /dev/md3.
    ASSERT_TRUE(WriteConstructFile(10, {"/dev/vg1/volume_2", "/dev/vg1/volume_1"},
                                   {&volume2_, &volume1_}, false));
    const std::string expected =
        Section("Information",
                {{"spaceList", "/dev/vg1/volume_1 /dev/vg1/volume_2"}, {"fastRemove", "false"}}) +
        Section("/dev/vg1/volume_2", {{"raidLevel", "1"},
                                      {"cacheMode", "1"},
                                      {"ssdDisks", "1-3"},
                                      {"skipSeqIO", "false"},
                                      {"cachesize", "1073741824"},
                                      {"cacheVersion", "2"},
                                      {"ssdId", "ssd-4"},
                                      {"ssdDevPath", "/dev/md4"}}) +
        Section("/dev/vg1/volume_1", {{"raidLevel", "2"},
                                      {"cacheMode", "2"},
                                      {"ssdDisks", "1-3,1-4"},
                                      {"skipSeqIO", "true"},
                                      {"cachesize", "21474836480"},
                                      {"cacheVersion", "3"},
                                      {"ssdId", "ssd-3"},
                                      {"ssdDevPath", "/dev/md3"}}) +
        // The SSD of 1-3 is a spare (16) of the first cache written and stays so.
        Section("ssdInfo", {{"1-3_DiskStatus", "16"},
                            {"1-3_OffsetSize", std::to_string(kSdcStart / 512)},
                            {"1-4_DiskStatus", "8"},
                            {"1-4_OffsetSize", std::to_string(kSddStart / 512)}});
    EXPECT_EQ(node().ReadFile(kConf), expected);
    EXPECT_EQ(Awaited(), "FLASHRES");
    // The log also gives sectors: 4194304 / 512 = 8192.
    EXPECT_TRUE(node().LogContains("Offset size of ssd /dev/sdc is 8192"));
}

TEST_F(FlashcacheConfTest, RemovalOfTwoSpacesWithoutConfigurations) {
    // Needs no device nodes, since without configurations no SSD location is resolved. The last
    // argument must surface as "fastRemove=true".
    ASSERT_TRUE(WriteConstructFile(11, {"/dev/vg1/volume_1", "/dev/vg1/volume_2"}, {}, true));
    EXPECT_EQ(node().ReadFile(kConf),
              Section("Information", {{"spaceList", "/dev/vg1/volume_1 /dev/vg1/volume_2"},
                                      {"fastRemove", "true"}}) +
                  Section("/dev/vg1/volume_1", {}) + Section("/dev/vg1/volume_2", {}) +
                  Section("ssdInfo", {}));
    EXPECT_EQ(Awaited(), "FLARMRES");
}

TEST_F(FlashcacheConfTest, FilterWithoutSpacesListsEverySsdSpace) {
    ASSERT_TRUE(WriteConstructFile(14, {}, {}, false));
    // "ssdSpaceList" appears only for this request. /dev/md5 is listed although it has no array,
    // so the listing does not depend on one.
    EXPECT_EQ(node().ReadFile(kConf),
              Section("Information", {{"spaceList", ""},
                                      {"fastRemove", "false"},
                                      {"ssdSpaceList", "/dev/md3 /dev/md4 /dev/md5"}}) +
                  Section("ssdInfo", {}));
    EXPECT_EQ(Awaited(), "FLAFTRES");
}

TEST_F(FlashcacheConfTest, EveryRequestRecordsItsAnswerTag) {
    const std::pair<DcConstructType, const char*> cases[] = {
        {10, "FLASHRES"}, {11, "FLARMRES"}, {12, "FLAITRES"}, {13, "FLARPRES"}, {14, "FLAFTRES"}};
    for (const auto& c : cases) {
        // The earlier status line must survive: the tag is added to this file as one more key, not
        // written over it.
        node().WriteFile(kDcStatus, "status=27\n");
        quelenv::node::Remove(kConf);
        // Null lists are accepted, and the construct file need not exist beforehand.
        ASSERT_EQ(1, HAFlashcacheDumpInfoSection(nullptr, nullptr, c.first, false)) << c.first;
        EXPECT_EQ(node().ReadFile(kDcStatus),
                  std::string("status=27\nawaitAnswer=") + c.second + "\n")
            << c.first;
        EXPECT_STREQ(HAFlashcacheAnswerTag(c.first), c.second);
    }
    // 15 has a tag but is not among the cases above; it is the tag that DumpFlashcacheSysctlSet
    // records.
    EXPECT_STREQ(HAFlashcacheAnswerTag(15), "FLASSRES");
    // Includes 9 and 16, the neighbours of the known range 10 to 15. They have no tag, and the
    // information section is refused with 0.
    for (DcConstructType other : {0u, 5u, 9u, 16u}) {
        EXPECT_EQ(HAFlashcacheAnswerTag(other), nullptr) << other;
        EXPECT_EQ(0, HAFlashcacheDumpInfoSection(nullptr, nullptr, other, false)) << other;
    }
}

TEST_F(FlashcacheConfTest, SkipSequentialIoIsTrueOnlyForOne) {
    NEED_DEVICES();
    // 2 and -1 guard against a plain test for nonzero, which would turn them into "true".
    const std::pair<int, const char*> cases[] = {
        {1, "true"}, {0, "false"}, {2, "false"}, {-1, "false"}};
    for (const auto& c : cases) {
        volume1_.skipSeqIO = c.first;
        Hash section(QLIBCSzHashAlloc(16));
        Hash ssdInfo(QLIBCSzHashAlloc(16));
        Space ssd = GetSpace("/dev/md3");
        ASSERT_EQ(1, HAFlashcacheDumpSpaceSection(section.get(), ssdInfo.get(), volume1_.Record(),
                                                  ssd.get()));
        EXPECT_STREQ(QLIBCSzHashGetValue(section.get(), "skipSeqIO"), c.second) << c.first;
    }
}

TEST_F(FlashcacheConfTest, MemberStatusesOfTheSsds) {
    NEED_DEVICES();
    struct Case {
        const char* ssdSpace;
        const char* ssdList;
        // The expected status of each location, not of each member of the array: /dev/md4 has two
        // members, but the list "1-3" must produce only one entry.
        std::vector<std::pair<std::string, std::string>> statuses;
        const char* log;
    };
    const Case cases[] = {
        {"/dev/md3", "1-3,1-4", {{"1-3", "1"}, {"1-4", "8"}}, nullptr},
        {"/dev/md4", "1-3", {{"1-3", "16"}}, nullptr},
        // A member whose status is 32 counts as not found.
        {"/dev/md4", "1-5", {{"1-5", "32"}}, "Failed to find /dev/sde under SSD space /dev/md4"},
        // An SSD that is no member of the SSD space's array.
        {"/dev/md3", "1-1", {{"1-1", "32"}}, "Failed to find /dev/sda under SSD space /dev/md3"},
    };
    for (const Case& c : cases) {
        node().ClearLog();
        // The SSD of 1-5 and the disk of 1-1 have offsets of their own for this case.
        WriteNode([](Json::Value& state) {
            // Bytes again: 512 is sector 1 and 1024 is sector 2. An SSD missing from the array
            // still needs an offset other than zero, or the section would fail before its status
            // 32 could be checked.
            state["disks"]["1-5"]["partitions"]["1"]["start"] = 512;
            state["disks"]["1-5"]["partitions"]["1"]["size"] = 512;
            state["disks"]["1-1"]["partitions"]["1"]["start"] = 1024;
            state["disks"]["1-1"]["partitions"]["1"]["size"] = 512;
        });
        volume1_.ssdSpacePath = c.ssdSpace;
        volume1_.ssdList = c.ssdList;
        Hash section(QLIBCSzHashAlloc(16));
        Hash ssdInfo(QLIBCSzHashAlloc(16));
        Space ssd = GetSpace(c.ssdSpace);
        ASSERT_EQ(1, HAFlashcacheDumpSpaceSection(section.get(), ssdInfo.get(), volume1_.Record(),
                                                  ssd.get()))
            << c.ssdList;
        // Two keys for each SSD, its status and its offset, so the count also catches entries for
        // SSDs outside the list.
        EXPECT_EQ(QLIBCSzHashCount(ssdInfo.get()), static_cast<int>(2 * c.statuses.size()));
        for (const auto& status : c.statuses) {
            const char* value =
                QLIBCSzHashGetValue(ssdInfo.get(), (status.first + "_DiskStatus").c_str());
            // Must stop the test here, because comparing a std::string with a null char pointer is
            // undefined.
            ASSERT_NE(value, nullptr) << status.first;
            EXPECT_EQ(status.second, value) << c.ssdList << " " << status.first;
        }
        if (c.log != nullptr) {
            EXPECT_TRUE(node().LogContains(c.log)) << c.log;
        }
    }
}

TEST_F(FlashcacheConfTest, SpaceSectionFailures) {
    NEED_DEVICES();
    struct Case {
        const char* ssdSpace;
        const char* ssdList;
        const char* log;
    };
    // One bad SSD fails the whole section: in "1-3,1-5" the first location resolves and the second
    // has no offset, so the result is 0 and not a partly accepted list.
    const Case cases[] = {
        // The SSD of 1-5 has no first partition: no offset.
        {"/dev/md4", "1-3,1-5", "Failed to get offset size of ssd [/dev/sde]"},
        // A location without a disk.
        {"/dev/md3", "1-3,1-9", "Failed to convert location to disk"},
        // An SSD space without its array.
        {"/dev/md5", "1-3", "SSD space /dev/md5 has no RAID"},
    };
    for (const Case& c : cases) {
        node().ClearLog();
        volume1_.ssdSpacePath = c.ssdSpace;
        volume1_.ssdList = c.ssdList;
        Hash section(QLIBCSzHashAlloc(16));
        Hash ssdInfo(QLIBCSzHashAlloc(16));
        Space ssd = GetSpace(c.ssdSpace);
        EXPECT_EQ(0, HAFlashcacheDumpSpaceSection(section.get(), ssdInfo.get(), volume1_.Record(),
                                                  ssd.get()))
            << c.ssdList;
        EXPECT_TRUE(node().LogContains(c.log)) << c.log;
    }
    // An offset of 0 fails the section too.
    node().ClearLog();
    volume1_.ssdSpacePath = "/dev/md3";
    volume1_.ssdList = "1-3,1-4";
    // Here the partition exists but starts at 0, which is refused with a different log line than a
    // missing partition. The spaces and SSDs are otherwise those of the successful creation.
    WriteNode([](Json::Value& state) { state["disks"]["1-4"]["partitions"]["1"]["start"] = 0; });
    Hash section(QLIBCSzHashAlloc(16));
    Hash ssdInfo(QLIBCSzHashAlloc(16));
    Space ssd = GetSpace("/dev/md3");
    EXPECT_EQ(0, HAFlashcacheDumpSpaceSection(section.get(), ssdInfo.get(), volume1_.Record(),
                                              ssd.get()));
    EXPECT_TRUE(node().LogContains("Failed to get offset of ssd[/dev/sdd]"));
    // A null section or a null configuration is refused with 0 too, the other arguments being
    // usable.
    EXPECT_EQ(0,
              HAFlashcacheDumpSpaceSection(nullptr, ssdInfo.get(), volume1_.Record(), ssd.get()));
    EXPECT_EQ(0, HAFlashcacheDumpSpaceSection(section.get(), ssdInfo.get(), nullptr, ssd.get()));
}

TEST_F(FlashcacheConfTest, SysctlLayoutIsAWholeNewFile) {
    // The old section has to be gone afterwards: this request replaces the file and does not
    // append to it.
    node().WriteFile(kConf, "[old]\n\tkey=value\n");
    // Success is 0 and refusal is -1 here, while the functions for the other requests return 1 and
    // 0.
    ASSERT_EQ(0, DumpFlashcacheSysctlSet(16, 1024, "/dev/md3", "/dev/vg1/volume_1"));
    EXPECT_EQ(node().ReadFile(kConf),
              Section("Information", {{"sysctlsOp", "16"},
                                      {"sysctlsValue", "1024"},
                                      {"cachedevList", "/dev/md3"},
                                      {"underdevList", "/dev/vg1/volume_1"}}));
    EXPECT_EQ(Awaited(), "FLASSRES");
    EXPECT_TRUE(node().LogContains("DumpFlashcacheSysctlSet"));

    // Missing device lists must be refused before the file is touched, so the old content is
    // expected to be intact after both calls.
    node().WriteFile(kConf, "[old]\n");
    EXPECT_EQ(-1, DumpFlashcacheSysctlSet(16, 0, nullptr, "/dev/vg1/volume_1"));
    EXPECT_EQ(-1, DumpFlashcacheSysctlSet(16, 0, "/dev/md3", nullptr));
    EXPECT_EQ(node().ReadFile(kConf), "[old]\n");
}

// A folder in the way of the layout or of the status file: the request is refused with its line
// before anything is sent.
TEST_F(FlashcacheConfTest, FilesThatCannotBeWrittenRefuseTheRequest) {
    struct Case {
        const char* name;
        const char* blocked;  // the node path a folder stands at; none: /tmp/ha is read-only
        bool sysctl;          // DumpFlashcacheSysctlSet, else HAFlashcacheDumpInfoSection
        const char* error;
    };
    // The status file and the layout are blocked in turn for both kinds of request, as each has
    // its own way of writing them. The read-only case comes last because it may skip the rest of
    // the test.
    const Case cases[] = {
        {"status file, info", kDcStatus, false, "Failed to record the awaited answer FLASHRES"},
        {"layout, info", kConf, false, "Failed to add section"},
        {"status file, sysctl", kDcStatus, true, "Failed to record the awaited answer FLASSRES"},
        {"layout, sysctl", kConf, true, "Failed to add section"},
        {"read-only folder, sysctl", nullptr, true,
         "Failed to touch /tmp/ha//ha_dc_flashcache.conf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Also clears the folder that the previous case put at one of these paths.
        node().Remove(kConf);
        node().Remove(kDcStatus);
        if (c.blocked != nullptr) {
            // Creates a folder at the blocked path with another one inside. As it is not empty, it
            // cannot be removed as an empty folder or replaced by renaming a file onto it.
            node().MakeDir(std::string(c.blocked) + "/in-the-way");
        }
        node().ClearLog();
        const auto request = [&c]() {
            return c.sysctl ? DumpFlashcacheSysctlSet(16, 1024, "/dev/md3", "/dev/vg1/volume_1")
                            : HAFlashcacheDumpInfoSection(nullptr, nullptr, 10, false);
        };
        // The two functions signal refusal differently, -1 for the sysctl layout and 0 for the
        // information section.
        const int refused = c.sysctl ? -1 : 0;
        if (c.blocked != nullptr) {
            EXPECT_EQ(refused, request());
            // The obstacle must still be there: the request may fail, but it must not clear the
            // path by deleting what it finds.
            EXPECT_TRUE(node().Exists(std::string(c.blocked) + "/in-the-way"));
        } else {
            std::string why;
            if (!quelha_test::ReadOnlySupported(node(), &why)) {
                GTEST_SKIP() << why;
            }
            // The comparison is made inside the callback and folded into 1 or 0, so the helper's
            // result does not depend on which refusal value applies.
            EXPECT_EQ(1, quelha_test::RunWithReadOnlyFolder(
                             node(), "/tmp/ha", [&]() { return request() == refused ? 1 : 0; }));
            // A refused touch must leave no construct file behind.
            EXPECT_FALSE(node().Exists(kConf));
        }
        // Compares the complete list, so exactly one error line is allowed; a second message from
        // a later step would mean that the request went on after the failure.
        EXPECT_EQ(quelha_test::LogMessages(node(), "ERROR", "ha_flashcache"),
                  std::vector<std::string>{c.error});
    }
    node().Remove(kConf);
    node().Remove(kDcStatus);
}

// Covers the receiving side: the construct file as it arrived from the active, read against the
// disks of this node.
class RemoteSsdInfoTest : public FlashcacheConfTest {
  protected:
    // An empty argument gives a received file that has no "ssdInfo" section at all, which differs
    // from a section without keys.
    void WriteReceived(const std::string& ssdInfo) {
        node().WriteFile(kRemote,
                         Section("Information", {{"spaceList", "/dev/vg1/volume_1"}}) + ssdInfo);
    }
    // Copies the texts out, so lists can be compared as vectors and failures print their contents.
    static std::vector<std::string> Items(const QLIBSZLIST* list) {
        std::vector<std::string> items;
        for (int i = 0; i < QLIBCSzListCount(list); ++i) {
            items.push_back(QLIBCSzListGet(list, i));
        }
        return items;
    }
};

TEST_F(RemoteSsdInfoTest, TargetsAndMissingSsds) {
    NEED_DEVICES();
    // 1-3, 1-4 and 1-5 exist on this node, while 1-6 to 1-8 do not. 32 marks an SSD the active
    // does not use, so 1-5 is left out although its disk is present.
    WriteReceived(Section("ssdInfo", {{"1-3_DiskStatus", "1"},
                                      {"1-4_DiskStatus", "8"},
                                      {"1-5_DiskStatus", "32"},
                                      {"1-6_DiskStatus", "16"},
                                      {"1-7_DiskStatus", "1"},
                                      {"1-8_DiskStatus", "x"}}));
    struct Case {
        const char* ssdDisks;
        int result;
        // On failure the targets found before the bad location remain: "1-3,1-x" returns -1 but
        // still leaves /dev/sdc. With "99999999999-1" the first location is already out of range,
        // so both lists are empty.
        std::vector<std::string> targets, missing;
        const char* log;
    };
    const Case cases[] = {
        {"1-3,1-4", 0, {"/dev/sdc", "/dev/sdd"}, {}, nullptr},
        // 1-5 is not used by the active; 1-6 and 1-7 are used but lacking here.
        {"1-5,1-6,1-3,1-7", 0, {"/dev/sdc"}, {"1-6", "1-7"}, "Failed to get dev path by loc: 1-6"},
        // A location without a status is skipped; an unreadable status counts as not used.
        {"1-9,1-8,1-4", 0, {"/dev/sdd"}, {}, "Failed to find status of disk with location: 1-9"},
        {"", 0, {}, {}, nullptr},
        {",,", 0, {}, {}, nullptr},
        {"1-3,1-x", -1, {"/dev/sdc"}, {}, "Failed to get location info"},
        {"1-3,13", -1, {"/dev/sdc"}, {}, "Failed to get location info"},
        {"1-3, 1-4", -1, {"/dev/sdc"}, {}, "Failed to get location info"},
        {"99999999999-1", -1, {}, {}, "Failed to get location info"},
    };
    PQLIBSZLIST targets = QLIBCSzListAlloc(4);
    PQLIBSZLIST missing = QLIBCSzListAlloc(4);
    for (const Case& c : cases) {
        node().ClearLog();
        // The lists are reused between cases and carry an entry that must vanish, which proves
        // they are emptied on each call, also when it returns -1.
        QLIBCSzListPush(&targets, "stale");
        QLIBCSzListPush(&missing, "stale");
        Hash section(QLIBCSzHashAlloc(4));
        QLIBCSzHashSetValue(section.get(), "ssdDisks", c.ssdDisks);
        EXPECT_EQ(c.result, HAFlashcacheLoadRemoteSsdInfo(section.get(), &targets, &missing))
            << c.ssdDisks;
        EXPECT_EQ(Items(targets), c.targets) << c.ssdDisks;
        EXPECT_EQ(Items(missing), c.missing) << c.ssdDisks;
        if (c.log != nullptr) {
            EXPECT_TRUE(node().LogContains(c.log)) << c.log;
        }
    }
    QLIBCSzListFree(targets);
    QLIBCSzListFree(missing);
}

TEST_F(RemoteSsdInfoTest, AnEmptySectionAndAMissingSsdInfo) {
    // Starting from null checks that the function allocates the lists itself; the caller then owns
    // them and frees them at the end.
    PQLIBSZLIST targets = nullptr;
    PQLIBSZLIST missing = nullptr;
    Hash empty(QLIBCSzHashAlloc(4));
    // A section without keys (a removal's) has no SSDs; the lists are made when none are given.
    EXPECT_EQ(0, HAFlashcacheLoadRemoteSsdInfo(empty.get(), &targets, &missing));
    ASSERT_NE(targets, nullptr);
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(QLIBCSzListCount(targets), 0);

    Hash section(QLIBCSzHashAlloc(4));
    QLIBCSzHashSetValue(section.get(), "ssdDisks", "1-3");
    // The same section now fails in three stages: no "ssdInfo" section, one without keys, and no
    // received file. Only a section that names SSDs gets this far; the empty one above succeeded
    // without a received file.
    WriteReceived("");
    EXPECT_EQ(-1, HAFlashcacheLoadRemoteSsdInfo(section.get(), &targets, &missing));
    EXPECT_TRUE(node().LogContains("Failed to get section [ssdInfo]"));
    WriteReceived(Section("ssdInfo", {}));
    EXPECT_EQ(-1, HAFlashcacheLoadRemoteSsdInfo(section.get(), &targets, &missing));
    node().Remove(kRemote);
    EXPECT_EQ(-1, HAFlashcacheLoadRemoteSsdInfo(section.get(), &targets, &missing));
    // A null section and a null list pointer are both errors; neither counts as "no SSDs".
    EXPECT_EQ(-1, HAFlashcacheLoadRemoteSsdInfo(nullptr, &targets, &missing));
    EXPECT_EQ(-1, HAFlashcacheLoadRemoteSsdInfo(section.get(), nullptr, &missing));
    QLIBCSzListFree(targets);
    QLIBCSzListFree(missing);
}

TEST_F(RemoteSsdInfoTest, OffsetOfAnSsdOnThePassive) {
    NEED_DEVICES();
    // Needed because the active gets 0 without the file being read.
    BecomePassive();
    // The second value is the largest that 64 bits hold and must come through whole; the third has
    // trailing letters and is refused instead of being read as 12.
    WriteReceived(Section("ssdInfo", {{"1-3_OffsetSize", "8192"},
                                      {"1-4_OffsetSize", "18446744073709551615"},
                                      {"1-5_OffsetSize", "12ab"}}));
    // The value is returned as received, in sectors. The device path is turned into its location
    // first, /dev/sdc into 1-3, which selects the key "1-3_OffsetSize".
    EXPECT_EQ(8192ull, QUELHAGetRemoteSSDCachePartOffset("/dev/sdc"));
    EXPECT_TRUE(node().LogContains("Remote ssd offset [/dev/sdc:8192]"));
    // A partition's path names its disk.
    EXPECT_EQ(8192ull, QUELHAGetRemoteSSDCachePartOffset("/dev/sdc3"));
    EXPECT_EQ(18446744073709551615ull, QUELHAGetRemoteSSDCachePartOffset("/dev/sdd"));
    EXPECT_EQ(0ull, QUELHAGetRemoteSSDCachePartOffset("/dev/sde"));
    EXPECT_TRUE(node().LogContains("Failed to get remote ssd offset [/dev/sde]"));
    // /dev/sda has a location, 1-1, but no offset in the received file; /dev/sdz has no location
    // at all. Both give 0, so only the log tells the causes apart.
    EXPECT_EQ(0ull, QUELHAGetRemoteSSDCachePartOffset("/dev/sda"));
    EXPECT_EQ(0ull, QUELHAGetRemoteSSDCachePartOffset("/dev/sdz"));
    EXPECT_TRUE(node().LogContains("Failed to get disk location"));
    EXPECT_EQ(0ull, QUELHAGetRemoteSSDCachePartOffset(nullptr));
    node().Remove(kRemote);
    EXPECT_EQ(0ull, QUELHAGetRemoteSSDCachePartOffset("/dev/sdc"));
    EXPECT_TRUE(node().LogContains("File /tmp/ha//ha_dc_flashcache.conf.remote does not exist"));
}

TEST_F(RemoteSsdInfoTest, OffsetOnTheActiveReadsNothing) {
    WriteReceived(Section("ssdInfo", {{"1-3_OffsetSize", "8192"}}));
    for (int role : {HA_ROLE_ACTIVE, HA_ROLE_ACTIVE_ALONE}) {
        node().SetNodeField("local", "role", role);
        node().ClearLog();
        EXPECT_EQ(0ull, QUELHAGetRemoteSSDCachePartOffset("/dev/sdc")) << role;
        // A successful read logs the offset, so an empty log shows that the role was checked
        // before anything was looked up. That is also why no device nodes are needed.
        EXPECT_TRUE(node().LogLines().empty()) << role;
    }
}

TEST_F(FlashcacheConfTest, DeviceTextsFromThePeer) {
    // With the flag false, exactly one name may follow "/dev/". Names made of dots, empty parts,
    // spaces, line breaks and other special characters are refused.
    const std::pair<const char*, bool> plain[] = {
        {"/dev/md3", true},     {"/dev/sdc", true},
        {"/dev/nvme0n1", true}, {"/dev/vg1/volume_1", false},
        {"/dev/", false},       {"/dev/..", false},
        {"/dev/.", false},      {"/dev/md3/", false},
        {"/dev//md3", false},   {"/dev/../etc", false},
        {"/tmp/md3", false},    {"dev/md3", false},
        {"/dev/md 3", false},   {"/dev/md3\n", false},
        {"/dev/md;3", false},   {"", false},
    };
    for (const auto& c : plain) {
        EXPECT_EQ(c.second, HAFlashcacheIsDevicePath(c.first, false)) << c.first;
    }
    // With the flag true, further levels are allowed, but each part is still checked: "..", an
    // empty part and a trailing slash fail as before.
    const std::pair<const char*, bool> nested[] = {
        {"/dev/vg1/volume_1", true},   {"/dev/md3", true},
        {"/dev/vg1/../md3", false},    {"/dev/vg1//x", false},
        {"/dev/vg1/volume_1/", false},
    };
    for (const auto& c : nested) {
        EXPECT_EQ(c.second, HAFlashcacheIsDevicePath(c.first, true)) << c.first;
    }
    // The limit is 127 characters in all: 5 for "/dev/" plus 122 passes, and one more is refused.
    EXPECT_TRUE(HAFlashcacheIsDevicePath(("/dev/" + std::string(122, 'a')).c_str(), false));
    EXPECT_FALSE(HAFlashcacheIsDevicePath(("/dev/" + std::string(123, 'a')).c_str(), false));
    EXPECT_FALSE(HAFlashcacheIsDevicePath(nullptr, false));

    // Entries are separated by exactly one space; a doubled or trailing space makes an empty entry
    // and fails the list, as does an empty text.
    EXPECT_TRUE(HAFlashcacheIsDeviceList("/dev/md3", false));
    EXPECT_TRUE(HAFlashcacheIsDeviceList("/dev/md3 /dev/md4", false));
    EXPECT_FALSE(HAFlashcacheIsDeviceList("/dev/md3  /dev/md4", false));
    EXPECT_FALSE(HAFlashcacheIsDeviceList("/dev/md3 ", false));
    EXPECT_FALSE(HAFlashcacheIsDeviceList("", false));
    EXPECT_TRUE(HAFlashcacheIsDeviceList("/dev/vg1/volume_1 /dev/vg1/volume_2", true));
    // The flag applies to the entries of the list as well: the same two volumes pass only when
    // nested paths are allowed.
    EXPECT_FALSE(HAFlashcacheIsDeviceList("/dev/vg1/volume_1 /dev/vg1/volume_2", false));
    EXPECT_FALSE(HAFlashcacheIsDeviceList(nullptr, true));
}

}  // namespace
