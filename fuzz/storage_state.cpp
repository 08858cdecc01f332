// The storage stand-in on a state document of any content (".platform/storage.json"): every
// reader of disks, partitions, arrays, spaces, metadata, SSD caches, hotspares and volume groups,
// then every change, on the paths the document names and on fixed ones. A reader answers within its
// documented results and fills only what it says; a change either is made (the state is again a
// JSON object and the journal grows by one line) or is refused with the state byte for byte as it
// was and no journal line.
//
// Input: the state document.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include <json/json.h>

#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>
#include <quelplatform/storage_expand.h>

#include "common/state_file_internal.h"
#include "fuzz_support.h"

namespace {

const char kStorage[] = "/.platform/storage.json";
const char kJournal[] = "/.platform/storage.log";

// Counts line feeds, so an unfinished last line does not count. A journal that does not exist has
// to give 0, since the first change after ResetChanges may be refused before any line is written.
size_t JournalLines() {
    const std::string text = quelha_fuzz::ReadNodeFile(kJournal);
    size_t lines = 0;
    for (char c : text) {
        lines += c == '\n' ? 1 : 0;
    }
    return lines;
}

// What the state and the journal were before the next change.
size_t g_journal = 0;
// ResetChanges sets this pair and CheckChange moves it forward. A change whose result is not
// passed to CheckChange would be blamed on the next one.
std::string g_before;

// A change: made (an object again, one journal line more) or refused (nothing changed).
void CheckChange(int rc) {
    // The change itself ran while the argument was evaluated, so both files are read here in their
    // state after it.
    const size_t now = JournalLines();
    const std::string text = quelha_fuzz::ReadNodeFile(kStorage);
    if (rc == 0) {
        Json::Value state;
        FUZZ_CHECK(state_file::ParseStrict(text, state, 4 * 1024 * 1024) && state.isObject());
        // Exactly one line per change: with 3 lines before, a made change must leave 4, and a
        // refused one 3.
        FUZZ_CHECK(now == g_journal + 1);
    } else {
        FUZZ_CHECK(rc == -1);
        FUZZ_CHECK(now == g_journal);
        // The comparison is of bytes, not of JSON values, so a refusal that rewrites the same
        // document with other spacing fails too.
        FUZZ_CHECK(text == g_before);
    }
    // The present state becomes the baseline of the next change, so changes can be chained without
    // a reset.
    g_journal = now;
    g_before = text;
}

// The journal is removed and the counter set to 0 together; doing only one of them would make the
// next CheckChange miscount.
void ResetChanges(const std::string& input) {
    quelha_fuzz::RemoveNodeFile(kJournal);
    quelha_fuzz::WriteNodeFile(kStorage, input);
    g_journal = 0;
    g_before = input;
}

// The paths the document names: its spaces, arrays and disks, and a few fixed ones.
void Names(const std::string& input, std::vector<std::string>& spaces,
           std::vector<std::string>& arrays, std::vector<std::string>& disks) {
    // The fixed paths come first, so they are tried even when the document does not parse. The
    // limit of 8 below includes them, which leaves room for at most five spaces, six arrays and
    // six disks from the document. A name equal to a fixed one is listed twice.
    spaces = {"/dev/vg1", "/dev/vg1/volume_1", "/dev/md2"};
    arrays = {"/dev/md0", "/dev/md2"};
    disks = {"/dev/sda", "/dev/sdb"};
    Json::Value state;
    if (!state_file::ParseStrict(input, state, 4 * 1024 * 1024) || !state.isObject()) {
        return;
    }
    const struct {
        const char* section;
        std::vector<std::string>* out;
    } sections[] = {{"spaces", &spaces}, {"raids", &arrays}};
    for (const auto& s : sections) {
        const Json::Value* v = state_file::Member(state, s.section);
        if (v != nullptr && v->isObject()) {
            for (const std::string& name : v->getMemberNames()) {
                if (s.out->size() < 8) {
                    // Cut at the first NUL because some callers pass the path as a C string and
                    // others as a std::string; uncut, the two would ask about different paths.
                    // Without a NUL, find gives npos and the whole name is kept.
                    s.out->push_back(name.substr(0, name.find('\0')));
                }
            }
        }
    }
    const Json::Value* d = state_file::Member(state, "disks");
    if (d != nullptr && d->isObject()) {
        for (const std::string& key : d->getMemberNames()) {
            // A disk's path is its "dev" text, not its key. The entry may be of any JSON type, and
            // Member gives null for one that is no object.
            const Json::Value* dev = state_file::Member((*d)[key], "dev");
            if (dev != nullptr && dev->isString() && disks.size() < 8) {
                disks.push_back(dev->asString().substr(0, dev->asString().find('\0')));
            }
        }
    }
}

// Asks every disk reader about each path and judges only the result codes and the outputs that a
// code promises. Outputs are looked at after success alone, since several buffers start
// uninitialised.
void ReadDisks(const std::vector<std::string>& disks) {
    DISK_INFO* list = nullptr;
    const int count = DiskInfoEnum(0x23, &list);
    FUZZ_CHECK(count >= -1);
    int listed = 0;
    for (DISK_INFO* d = list; d != nullptr; d = d->next) {
        FUZZ_CHECK(memchr(d->szPath, '\0', sizeof(d->szPath)) != nullptr);
        ++listed;
    }
    // A failure must leave no list behind; otherwise the returned count has to match the nodes
    // actually linked.
    FUZZ_CHECK(count == -1 ? list == nullptr : listed == count);
    DiskInfoFree(list);
    for (const std::string& disk : disks) {
        char buffer[256];
        const int serial = DiskSerialGet(disk.c_str(), buffer, sizeof(buffer));
        FUZZ_CHECK(serial == 0 || serial == -1);
        FUZZ_CHECK(serial != 0 || memchr(buffer, '\0', sizeof(buffer)) != nullptr);
        PARTITION_LAYOUT layout;
        if (DiskPartitionsLayoutGet(disk.c_str(), &layout) == 0) {
            FUZZ_CHECK(layout.count >= 1 && layout.count <= QUEL_PARTITION_LAYOUT_MAX);
            // Entry 0 is passed over, so a layout with a single entry leads to no partition query.
            for (int i = 1; i < layout.count; ++i) {
                unsigned long long start = 0;
                // Starts outside the valid answers, so a successful call that forgets to set it is
                // noticed.
                int spare = -1;
                const long long sectors =
                    RCPartitionConfigs(layout.entries[i].partNo, disk.c_str(), &start, &spare);
                FUZZ_CHECK(sectors >= -1);
                FUZZ_CHECK(sectors == -1 || spare == 0 || spare == 1);
            }
        }
        unsigned long long sectors = 0;
        FUZZ_CHECK(DiskSizeGet(disk.c_str(), &sectors) >= -1);
        // Sixteen bytes hold "/dev/sda" but not a long path from the document, which puts the size
        // argument to use.
        char path[16];
        FUZZ_CHECK(DiskPartitionNumRemove(disk.c_str(), path, sizeof(path)) >= -1);
        // No array number is negative here, so -7 still standing shows that the reader wrote
        // nothing, as it must for any answer but 1.
        int md = -7;
        const int used = RAIDDiskIsUsedByRAID(disk.c_str(), &md);
        FUZZ_CHECK(used >= -1 && used <= 1);
        FUZZ_CHECK(used == 1 ? md >= 0 : md == -7);
    }
    HOTSPARE_CONFIG* hotspares = nullptr;
    const int spares = QUELHotSpareConfigGet(nullptr, &hotspares);
    FUZZ_CHECK(spares == -1 ? hotspares == nullptr : spares >= 0);
    for (HOTSPARE_CONFIG* h = hotspares; h != nullptr; h = h->next) {
        FUZZ_CHECK(memchr(h->szSerial, '\0', sizeof(h->szSerial)) != nullptr);
    }
    QUELHotSpareConfigFree(hotspares);
    for (int unit = 0; unit < 3; ++unit) {
        char dev[128];
        FUZZ_CHECK(QUELDiskDevicePathGetByPosition(1, unit, dev, sizeof(dev)) >= -1);
    }
}

// Follows one pattern throughout: the pointer starts null, the result code decides whether it must
// be set, and the matching free function is called either way, so those functions have to accept
// null.
void ReadSpaces(const std::vector<std::string>& spaces, const std::vector<std::string>& arrays) {
    for (const std::string& array : arrays) {
        RAID_INFO* raid = nullptr;
        const int rc = RAIDInfoGet(array.c_str(), &raid);
        FUZZ_CHECK(rc == 0 ? raid != nullptr : (rc == -1 && raid == nullptr));
        RAIDInfoFree(raid);
        const int detected = RAIDIsDetected(array.c_str());
        FUZZ_CHECK(detected >= -1 && detected <= 1);
        char uuid[64];
        FUZZ_CHECK(RAIDUUIDGet(array.c_str(), uuid, sizeof(uuid)) >= -1);
    }
    SPACE_INFO* list = nullptr;
    const int count = QUELSpaceInfoEnum(31, &list);
    FUZZ_CHECK(count >= -1);
    QUELSpaceInfoFree(list);
    for (const std::string& path : spaces) {
        SPACE_INFO* space = nullptr;
        // The answer is kept because the file system reader and the Space class are compared with
        // it further down.
        const int found = QUELSpaceInfoGet(path.c_str(), &space);
        FUZZ_CHECK(found == 1 ? space != nullptr : space == nullptr);
        SPACE_META* meta = nullptr;
        const int m = QUELSpaceMetaGet(path.c_str(), &meta);
        FUZZ_CHECK(m == 1 ? meta != nullptr : meta == nullptr);
        if (meta != nullptr) {
            FUZZ_CHECK(memchr(meta->szDescription, '\0', sizeof(meta->szDescription)) != nullptr);
        }
        QUELSpaceMetaFree(meta);
        LVM_VG_SB* vg = nullptr;
        const int v = LVMVgSBGet(path.c_str(), &vg);
        // Free room may not exceed the size of the group; the null test stands first so that the
        // fields are read only when a group was returned.
        FUZZ_CHECK(v == 1 ? (vg != nullptr && vg->ullFree <= vg->ullSize) : vg == nullptr);
        LVMVgSBFree(vg);
        FLASHCACHE_CONFIG* configs = nullptr;
        FUZZ_CHECK(
            QUELFlashCacheConfigGet(QUEL_FCACHE_CONFIG_BY_SSD_SPACE, path.c_str(), &configs) >= -1);
        QUELFlashCacheConfigFree(configs);
        SPACE_INFO* ssd = nullptr;
        const int s = QUELSpaceSSDCacheInfoGet(path.c_str(), &ssd);
        FUZZ_CHECK(s == 1 ? ssd != nullptr : ssd == nullptr);
        QUELSpaceInfoFree(ssd);
        SPACE_INFO_FILTER filter;
        // Zeroed first, so the path is the only criterion that is filled in.
        memset(&filter, 0, sizeof(filter));
        state_file::CopyField(filter.szPath, sizeof(filter.szPath), path);
        SPACE_INFO* filtered = nullptr;
        const int f = QUELSpaceInfoFilter(&filter, &filtered);
        FUZZ_CHECK(f == 1 ? filtered != nullptr : filtered == nullptr);
        QUELSpaceInfoFree(filtered);
        FS_INFO* fs = nullptr;
        const int read = FSInfoGet(path.c_str(), &fs);
        FUZZ_CHECK(read == 1 ? fs != nullptr : (fs == nullptr && (read == 0 || read == -1)));
        // Read as an implication: if the file system query fails for a space that was found, the
        // error must be QLIBC_ERR_FILE. The check has to follow the call directly, before another
        // library call can set a different error.
        FUZZ_CHECK(read != -1 || found != 1 || QLIBCErrGet() == QLIBC_ERR_FILE);
        FSInfoFree(fs);
        // The C++ class must find a current space exactly when QUELSpaceInfoGet did.
        QUEL::KWS::STORAGE_MANAGER::SpaceInfoPtr current =
            QUEL::KWS::STORAGE_MANAGER::Space(path).GetCurrent();
        FUZZ_CHECK(static_cast<bool>(current) == (found == 1));
        if (space != nullptr) {
            unsigned long long room = 0;
            FUZZ_CHECK(QUELSpaceSizeEstimate(space, QUEL_SPACE_ESTIMATE_EXPAND_UNALLOC, &room) >=
                       -1);
            FUZZ_CHECK(QUEL::KWS::STORAGE_WEBUTILS::Volume::ToUISpaceID(space).size() < 160);
            const int acting = QUELSpaceIsActing(space, 0);
            FUZZ_CHECK(acting == 0 || acting == 1);
            FUZZ_CHECK(QUELSpacePoolDiskCompatibleGet(space) >= -1);
        }
        // Released only now because the estimate, the identifier and the acting check above still
        // use it.
        QUELSpaceInfoFree(space);
    }
}

// Every change on the named paths, each judged as made or refused.
void Change(const std::string& input, const std::vector<std::string>& spaces,
            const std::vector<std::string>& arrays, const std::vector<std::string>& disks) {
    // Starts from the very input the readers saw, with an empty journal. From here on each change
    // works on what the earlier ones left, so the order of the calls decides which cases are
    // reached.
    ResetChanges(input);
    CheckChange(QUELRAIDStripeCacheTune());
    for (const std::string& array : arrays) {
        CheckChange(RAIDExpand(array.c_str(), 1ull << 30));
        for (const std::string& disk : disks) {
            // Appending "3" turns a disk into a partition path, "/dev/sda" into "/dev/sda3". With
            // at most eight arrays and eight disks this makes no more than 64 calls.
            CheckChange(RAIDRemoveDisk(array.c_str(), (disk + "3").c_str(), 1));
        }
    }
    HOTSPARE_CONFIG spare;
    memset(&spare, 0, sizeof(spare));
    strcpy(spare.szDevName, "/dev/sdc");
    strcpy(spare.szSerial, "S");
    // The spare is set and then deleted by device; the last two calls name a device not set here
    // and a serial whose entry may already be gone. Either outcome is accepted, as long as files
    // and result agree.
    CheckChange(QUELHotSpareConfigSet(&spare));
    CheckChange(QUELHotSpareDelete("/dev/sdc"));
    CheckChange(QUELHotSpareDelete("/dev/sdd"));
    CheckChange(QUELStorageNotifyHotSpareDiskPlugoutByName("S"));
    QLIBSZLIST* list = QLIBCSzListAlloc(4);
    for (const std::string& disk : disks) {
        // The push gets the address of the pointer and may replace it, so list must be read anew
        // afterwards. The one list serves all the spaces below and is freed after the loop.
        QLIBCSzListPush(&list, disk.c_str());
    }
    for (const std::string& path : spaces) {
        // Built by hand on the stack with only a path and a type, whether or not the state has
        // such a space. Its lists stay null, so the changes must cope with that, and it must not
        // go to QUELSpaceInfoFree.
        SPACE_INFO space;
        memset(&space, 0, sizeof(space));
        state_file::CopyField(space.szPath, sizeof(space.szPath), path);
        space.spaceType = QUEL_SPACE_TYPE_VOLUME;
        SPACE_META meta;
        memset(&meta, 0, sizeof(meta));
        strcpy(meta.szDescription, "d");
        CheckChange(QUELSpaceMetaSet(&space, &meta));
        CheckChange(QUELSpaceMetaRemove(path.c_str()));
        // One request is shared by expansion, repair and migration. It only points to space and
        // list, so both have to outlive the three calls.
        SPACE_ADDDISK_INPUT add = {&space, nullptr, list, 0, nullptr, 0};
        CheckChange(QUELSpaceExpand(&add));
        CheckChange(QUELSpaceRepair(&add));
        CheckChange(QUELSpaceMigrate(&add, 10));
        const SPACE_EXPAND_INPUT grow = {&space, 0};
        CheckChange(QUELSpaceExpandUnalloc(&grow));
        SPACE_DEPLOY_INPUT deploy;
        memset(&deploy, 0, sizeof(deploy));
        deploy.pUnused = &space;
        strcpy(deploy.szReferencePath, "/share/v");
        deploy.spaceType = QUEL_SPACE_TYPE_VOLUME;
        CheckChange(QUELSpaceUnusedRAIDDeploy(&deploy, 0));
        SPACE_UNDEPLOY_INPUT undeploy;
        memset(&undeploy, 0, sizeof(undeploy));
        // CopyField cuts a path that is longer than the field, so a long name from the document
        // ends up as a shorter, terminated one.
        state_file::CopyField(undeploy.szPath, sizeof(undeploy.szPath), path);
        state_file::CopyField(undeploy.szReferencePath, sizeof(undeploy.szReferencePath), path);
        undeploy.spaceType = QUEL_SPACE_TYPE_VOLUME;
        CheckChange(QUELSpaceUnusedRAIDUnDeploy(&undeploy, 0));
        CheckChange(QLIBSpaceCacheInfoDelete(path.c_str()));
        CheckChange(QUELVSpaceDelete(&space, QUEL_VSPACE_LAYER_CACHE, 0, 0, 1));
        CheckChange(QUELFlashCacheConfigDelete(QUEL_FCACHE_CONFIG_BY_REFERENCE, path.c_str()));
        VG_INFO vg;
        memset(&vg, 0, sizeof(vg));
        state_file::CopyField(vg.szPath, sizeof(vg.szPath), path);
        CheckChange(LVMPvExpand(&vg));
        SPACE_CREATE_INPUT create;
        memset(&create, 0, sizeof(create));
        create.spaceType = QUEL_SPACE_TYPE_LUN;
        state_file::CopyField(create.szPoolPath, sizeof(create.szPoolPath), path);
        strcpy(create.szLVName, "iscsi_9");
        create.ullSizeMB = 1;
        char error[128];
        CheckChange(QUELSpaceCreate(&create, error, sizeof(error)));
        // The buffer was never initialised, so QUELSpaceCreate has to terminate it whether it made
        // the space or refused.
        FUZZ_CHECK(memchr(error, '\0', sizeof(error)) != nullptr);
        CheckChange(QUELSpaceSSDCacheDelete(path.c_str()));
        // Deletion stands last for each path; any earlier, and the changes above would meet a
        // space that is already gone.
        CheckChange(QUELSpaceDelete(path.c_str()));
    }
    QLIBCSzListFree(list);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quelha_fuzz::InitNodeRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quelha_fuzz::ResetLog();
    const std::string input = quelha_fuzz::Bytes(data, size);
    quelha_fuzz::WriteNodeFile(kStorage, input);
    std::vector<std::string> spaces;
    std::vector<std::string> arrays;
    std::vector<std::string> disks;
    Names(input, spaces, arrays, disks);
    // The readers run before Change because the check after them compares the file with the
    // untouched input.
    ReadDisks(disks);
    ReadSpaces(spaces, arrays);
    // The readers change nothing.
    FUZZ_CHECK(quelha_fuzz::ReadNodeFile(kStorage) == input);
    // Needs no clean-up from a previous run, as it begins by rewriting the state and removing the
    // journal.
    Change(input, spaces, arrays, disks);
    return 0;
}
