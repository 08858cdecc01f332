// The passive node's single-step space operations: delete, undeploy, meta set, add disk, resize
// and expansion into unallocated room, each answered with its done or failure value.
#include "internal/space_passive.h"

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>
#include <quelplatform/storage.h>

#include <quelplatform/storage_expand.h>
#include "internal/space_conf_internal.h"

#include "quelha/ha_msg.h"
#include "quelha/ha_space_check.h"
#include "quelha/ha_space_handle.h"
#include "quelha/ha_space_msg.h"
#include "quelha/ha_space_record.h"
#include "quelha/ha_space_repair.h"

// Key below prints this name too, in front of the line number in its system log entry.
#define HA_LOG_UNIT "ha_space"
#include "internal/halog.h"

using QUEL::KWS::STORAGE_MANAGER::ActionLog;

namespace {

// Starting size handed to the hash and list allocators, and also the upper limit for
// raidGroupCount in PassiveSpaceAddDisk.
constexpr int kTableSize = 1024;
constexpr size_t kDescriptionSize = 768;
constexpr int kFailedTextSize = 4096;

// Each operation has a pair of values that Answer sends to the other node as they stand, so a
// changed number here needs the same change in the receiver.
constexpr unsigned kDeleteDone = 13, kDeleteFailed = 0x80a;
constexpr unsigned kUndeployDone = 15, kUndeployFailed = 0x80b;
constexpr unsigned kMetaDone = 17, kMetaFailed = 0x80d;
constexpr unsigned kAddDiskDone = 19, kAddDiskFailed = 0x80e;
constexpr unsigned kResizeDone = 24, kResizeFailed = 0x810;
constexpr unsigned kUnallocDone = 26, kUnallocFailed = 0x812;
// Sent by PassiveSpaceAddDisk in place of kAddDiskFailed when the disk size check names disks,
// because that answer carries their names as text.
constexpr unsigned kHddSize = 0x801;

using SpacePtr = quelha_internal::SpaceListPtr;
// The record comes from the storage library, so the smart pointers here release through its own
// free functions instead of delete. unique_ptr does not call the deleter for a null pointer.
struct MetaFree {
    void operator()(SPACE_META* p) const { QUELSpaceMetaFree(p); }
};
using MetaPtr = std::unique_ptr<SPACE_META, MetaFree>;
using quelha_internal::ListPtr;
struct HashFree {
    void operator()(QLIBC_SZHASH* p) const { QLIBCSzHashFree(p); }
};
using HashPtr = std::unique_ptr<QLIBC_SZHASH, HashFree>;
struct RaidFree {
    void operator()(RAID_INFO* p) const { RAIDInfoFree(p); }
};
using RaidPtr = std::unique_ptr<RAID_INFO, RaidFree>;
struct VgFree {
    void operator()(LVM_VG_SB* p) const { LVMVgSBFree(p); }
};
using VgPtr = std::unique_ptr<LVM_VG_SB, VgFree>;

// The result tells only whether the answer was sent, not whether the operation worked: a failed
// delete whose failure value went out still returns 0 here, and the Passive functions pass that
// on.
int Answer(CRM_CMD_ENUM tag, unsigned value) {
    return HASpaceDcSendRes(CrmCmdTag(tag), value) == 0 ? 0 : -1;
}

// The space of the path; empty when the node does not have it (or it cannot be read).
SpacePtr FindSpace(const std::string& path) {
    // A result other than 1 counts as not found. The pointer is released on that path too, in case
    // the call had filled it before failing. An empty path is refused without asking the library.
    SPACE_INFO* space = nullptr;
    if (path.empty() || QUELSpaceInfoGet(path.c_str(), &space) != 1) {
        QUELSpaceInfoFree(space);
        return SpacePtr();
    }
    return SpacePtr(space);
}

// Reads the first section of a received configuration file into the table.
bool ReadFirstSection(const char* file, QLIBC_SZHASH* hash, QLIBSZLIST** sections) {
    // The list is passed by address because the call may replace it. It stays the caller's to
    // free, on failure as well as success, so callers take ownership again before they test the
    // result. Sections after the first are ignored.
    if (QLIBCFileEnumSection(file, sections) <= 0 || QLIBCSzListCount(*sections) <= 0) {
        HA_LOG(ERROR, "Failed to enum section %s", file);
        return false;
    }
    const char* first = QLIBCSzListGet(*sections, 0);
    if (first == nullptr || QLIBCFileGetSection(file, first, hash) < 0) {
        HA_LOG(ERROR, "Failed to enum section %s", file);
        return false;
    }
    return true;
}

// The value of a key of the section; a missing key goes to the system log.
const char* Key(const QLIBC_SZHASH* hash, const char* key, int line) {
    // Returns null for a missing key. Callers chain their lookups on the previous result, so the
    // first missing key is the only one logged and a non-null last value proves that the earlier
    // ones were found.
    const char* value = QLIBCSzHashGetValue(hash, key);
    if (value == nullptr) {
        QLIBCSyslog(3, "%s:%d Failed to get %s", HA_LOG_UNIT, line, key);
    }
    return value;
}
// A macro so that __LINE__ is the line of the lookup; inside Key it would be the same number for
// each key.
#define SECTION_KEY(hash, key) Key((hash), (key), __LINE__)

// A whole unsigned decimal number of at most 32 bits.
bool ParseUnsigned(const char* text, unsigned& out) {
    // Signs, blanks and an empty text are refused, and out is written only on success.
    if (text == nullptr || *text == '\0') {
        return false;
    }
    unsigned long long value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned long long>(*p - '0');
        // Tested after each digit, so value is at most 4294967295 before it is multiplied and 64
        // bits cannot overflow. For "4294967296" the value is 429496729 after nine digits and
        // 4294967296 after the tenth, which is refused.
        if (value > 0xffffffffull) {
            return false;
        }
    }
    out = static_cast<unsigned>(value);
    return true;
}

// The device paths of the blank-separated disk locations.
bool DevicesOf(const char* locations, ListPtr& devices) {
    ListPtr pieces(QLIBCSzListAlloc(kTableSize));
    // Split takes the address of the pointer and may change it, so ownership leaves the smart
    // pointer for the call and returns through reset once the final pointer is known.
    QLIBSZLIST* raw = pieces.release();
    if (raw == nullptr || QLIBCSzListSplit(&raw, locations, " ") < 0) {
        QLIBCSzListFree(raw);
        HA_LOG(ERROR, "Failed to str sep");
        return false;
    }
    pieces.reset(raw);
    // The caller's list is replaced only after the whole conversion worked. One location without a
    // device fails the request, since HADiskLocListToDevList stops at the first one it cannot
    // resolve.
    QLIBSZLIST* out = QLIBCSzListAlloc(kTableSize);
    if (out == nullptr || HADiskLocListToDevList(pieces.get(), &out) != 0) {
        QLIBCSzListFree(out);
        HA_LOG(ERROR, "Failed to get dev list");
        return false;
    }
    devices.reset(out);
    return true;
}

// Copies a text into a fixed field whole; false when it does not fit.
bool CopyField(char* field, size_t size, const char* text) {
    // strnlen stops at size, so a longer text is not read further. A length equal to size is
    // refused as well because the terminator needs a byte: a field of 768 takes at most 767
    // characters.
    const size_t length = strnlen(text, size);
    if (length >= size) {
        return false;
    }
    memcpy(field, text, length);
    field[length] = '\0';
    return true;
}

}  // namespace

int PassiveSpaceDelete(const std::string& path) {
    SpacePtr space = FindSpace(path);
    if (!space) {
        return Answer(CRM_CMD_SPCDLRES, kDeleteFailed);
    }
    // A space whose own path is its pool path is the pool itself. The log then names it by the
    // reuse ID from its metadata instead of by the reference path.
    const bool isPool = strcmp(space->szPath, space->szPoolPath) == 0;
    std::string name = space->szReferencePath;
    if (isPool) {
        SPACE_META* meta = nullptr;
        // The metadata is read before the delete, as the name is needed for the log entries on
        // both sides of it. Without a readable record the pool is left alone and failure is
        // answered.
        if (QUELSpaceMetaGet(space->szPath, &meta) != 1 || meta == nullptr) {
            QUELSpaceMetaFree(meta);
            HA_LOG(ERROR, "Get space meta data of space [%s] error", space->szPath);
            return Answer(CRM_CMD_SPCDLRES, kDeleteFailed);
        }
        MetaPtr held(meta);
        // Copied out because the record is freed at the end of this block. The length is bounded
        // by the field, which need not hold a terminator.
        name = std::string(meta->szReuseSpaceID,
                           strnlen(meta->szReuseSpaceID, sizeof(meta->szReuseSpaceID)));
    }
    // The action log gets an entry with 1 before the operation and one with 2 and the real outcome
    // after it; undeploy and the resize inside a pool follow the same pattern.
    ActionLog::Delete(1, false, name, space->spaceType);
    const bool deleted = QUELSpaceDelete(space->szPath) == 0;
    ActionLog::Delete(2, deleted, name, space->spaceType);
    if (!deleted) {
        // The active must not take a space that is still here for a deleted one.
        HA_LOG(ERROR, "Failed to delete space %s", space->szPath);
        return Answer(CRM_CMD_SPCDLRES, kDeleteFailed);
    }
    // The space is already gone here, so metadata that cannot be removed is only logged and the
    // answer is still done. For a pool this step is left out.
    if (!isPool && QUELSpaceMetaRemove(space->szPath) != 0) {
        HA_LOG(ERROR, "Failed to remove meta of %s", space->szPath);
    }
    QUELRAIDStripeCacheTune();
    return Answer(CRM_CMD_SPCDLRES, kDeleteDone);
}

int PassiveSpaceUndeploy(const std::string& path) {
    SpacePtr space = FindSpace(path);
    if (!space) {
        return Answer(CRM_CMD_SPCUDRES, kUndeployFailed);
    }
    HA_LOG(NOTICE, "Start to undeploy");
    SPACE_UNDEPLOY_INPUT input;
    // Clears the fields that are not set below, so the library does not read leftover stack bytes.
    memset(&input, 0, sizeof(input));
    // Copies as many bytes as the target field has, which relies on the source field being at
    // least that large.
    memcpy(input.szPath, space->szPath, sizeof(input.szPath));
    memcpy(input.szReferencePath, space->szReferencePath, sizeof(input.szReferencePath));
    // Only borrowed: space keeps ownership and must live until the undeploy call and the second
    // log entry are finished. HADeleteUndeploySpace makes the same call with a null pointer here.
    input.pSpace = space.get();
    input.spaceType = space->spaceType;
    ActionLog::Delete(1, false, space->szReferencePath, space->spaceType);
    const bool done = QUELSpaceUnusedRAIDUnDeploy(&input, 0) == 0;
    ActionLog::Delete(2, done, space->szReferencePath, space->spaceType);
    if (!done) {
        HA_LOG(ERROR, "Fail to undeploy space %s", space->szPath);
        return Answer(CRM_CMD_SPCUDRES, kUndeployFailed);
    }
    return Answer(CRM_CMD_SPCUDRES, kUndeployDone);
}

int PassiveSpaceMetaSet(const char* received) {
    // The received file is moved to a fixed name and read from there. If that fails, -1 is
    // returned and no answer goes out, unlike the later failures, which are answered with
    // kMetaFailed.
    if (received == nullptr || !quelenv::node::Rename(received, HA_SPACE_REMOTE_META)) {
        HA_LOG(ERROR, "Fail to rename %s to %s", received != nullptr ? received : "(null)",
               HA_SPACE_REMOTE_META);
        return -1;
    }
    HashPtr hash(QLIBCSzHashAlloc(kTableSize));
    QLIBSZLIST* sections = QLIBCSzListAlloc(kTableSize);
    ListPtr sectionsHeld;
    if (!hash || sections == nullptr) {
        QLIBCSzListFree(sections);
        HA_LOG(ERROR, "Failed to alloc");
        return Answer(CRM_CMD_SPCMSRES, kMetaFailed);
    }
    const bool read = ReadFirstSection(HA_SPACE_REMOTE_META, hash.get(), &sections);
    // Ownership is taken before the result is tested, with the pointer as the call left it, so the
    // list is freed on both outcomes.
    sectionsHeld.reset(sections);
    if (!read) {
        return Answer(CRM_CMD_SPCMSRES, kMetaFailed);
    }
    const char* path = SECTION_KEY(hash.get(), "szPath");
    const char* description = path != nullptr ? SECTION_KEY(hash.get(), "description") : nullptr;
    const char* reuse = description != nullptr ? SECTION_KEY(hash.get(), "reuseSpaceID") : nullptr;
    if (reuse == nullptr) {
        return Answer(CRM_CMD_SPCMSRES, kMetaFailed);
    }
    SpacePtr space = FindSpace(path);
    // A space this node does not have is answered as failed, although it is logged only as a
    // notice.
    if (!space) {
        HA_LOG(NOTICE, "Space [%s] is not exist, skip set meta.", path);
        return Answer(CRM_CMD_SPCMSRES, kMetaFailed);
    }
    // The description travels as Base64 of at most 768 characters.
    char encoded[kDescriptionSize];
    unsigned char decoded[kDescriptionSize];
    memset(encoded, 0, sizeof(encoded));
    memset(decoded, 0, sizeof(decoded));
    ssize_t decodedLength = -1;
    // A description of 768 characters or more is not cut but refused: decodedLength then stays -1
    // and the failure path below is taken. Cut Base64 would decode to a different text.
    if (CopyField(encoded, sizeof(encoded), description)) {
        decodedLength = QLIBCBase64Decode(encoded, decoded, sizeof(decoded));
    }
    if (decodedLength < 0) {
        HA_LOG(ERROR, "Failed to decode description");
        return Answer(CRM_CMD_SPCMSRES, kMetaFailed);
    }
    SPACE_META* meta = nullptr;
    // A read error does not end the request. When no record came back, a zeroed one is allocated
    // below and filled.
    if (QUELSpaceMetaGet(space->szPath, &meta) < 0) {
        HA_LOG(ERROR, "Failed to get meta from %s", space->szPath);
    }
    if (meta == nullptr) {
        meta = QUELSpaceMetaAlloc();
        if (meta == nullptr) {
            HA_LOG(ERROR, "Failed to alloc space meta");
            return Answer(CRM_CMD_SPCMSRES, kMetaFailed);
        }
        memset(meta, 0, sizeof(*meta));
    }
    // From here on the record is freed on each return, whether it was read or newly allocated.
    MetaPtr held(meta);
    snprintf(meta->szPath, sizeof(meta->szPath), "%s", path);
    snprintf(meta->szReuseSpaceID, sizeof(meta->szReuseSpaceID), "%s", reuse);
    memset(meta->szDescription, 0, sizeof(meta->szDescription));
    // The first 512 decoded bytes; a description that fills them keeps its last byte for the
    // terminator the record needs.
    const size_t keep = static_cast<size_t>(decodedLength) < sizeof(meta->szDescription)
                            ? static_cast<size_t>(decodedLength)
                            : sizeof(meta->szDescription) - 1;
    // With the 512 byte field, 100 decoded bytes are kept whole, while 512 or more are cut to 511.
    // The memset above supplies the terminator and clears the rest of an older, longer
    // description.
    memcpy(meta->szDescription, decoded, keep);
    if (QUELSpaceMetaSet(space.get(), meta) != 0) {
        return Answer(CRM_CMD_SPCMSRES, kMetaFailed);
    }
    return Answer(CRM_CMD_SPCMSRES, kMetaDone);
}

namespace {

// The groups of an add-disk request, each with its own device list.
struct Groups {
    // pDiskList is a raw pointer that the group does not free, so the destructor body releases the
    // lists first; the groups themselves go afterwards with the vector.
    std::vector<std::unique_ptr<RAID_GROUP_ADDDISK>> items;
    ~Groups() {
        for (auto& g : items) {
            QLIBCSzListFree(g->pDiskList);
        }
    }
};

}  // namespace

int PassiveSpaceAddDisk(const char* received) {
    if (received == nullptr || !quelenv::node::Rename(received, HA_SPACE_REMOTE_ADDDISK)) {
        HA_LOG(ERROR, "Fail to rename %s to %s", received != nullptr ? received : "(null)",
               HA_SPACE_REMOTE_ADDDISK);
        return -1;
    }
    HashPtr hash(QLIBCSzHashAlloc(kTableSize));
    QLIBSZLIST* sections = QLIBCSzListAlloc(kTableSize);
    QLIBSZLIST* failed = QLIBCSzListAlloc(kTableSize);
    ListPtr sectionsHeld;
    ListPtr failedHeld;
    if (!hash || sections == nullptr || failed == nullptr) {
        QLIBCSzListFree(sections);
        QLIBCSzListFree(failed);
        HA_LOG(ERROR, "Failed to alloc");
        return Answer(CRM_CMD_SPCADRES, kAddDiskFailed);
    }
    // The size check comes before the request is parsed. It may replace the list, so failed gets
    // its owner only after the call. sections is still a raw pointer until its reset below, which
    // is why the returns in between free it by hand.
    const int checked = CheckHdSize(&failed, 1);
    failedHeld.reset(failed);
    if (checked < 0) {
        QLIBCSzListFree(sections);
        HA_LOG(ERROR, "Failed to check hd size");
        return Answer(CRM_CMD_SPCADRES, kAddDiskFailed);
    }
    if (QLIBCSzListCount(failed) > 0) {
        QLIBCSzListFree(sections);
        char text[kFailedTextSize];
        memset(text, 0, sizeof(text));
        if (QLIBCSzListDump2Str(failed, " ", text, static_cast<int>(sizeof(text))) < 0) {
            HA_LOG(ERROR, "Failed to join the failed disks");
        }
        HA_LOG(ERROR, "hdsize error: %s", text);
        // This answer goes out under CRM_CMD_CONRES and not under CRM_CMD_SPCADRES, with the names
        // of the refused disks joined by blanks.
        return HASpaceDcSendResText(CrmCmdTag(CRM_CMD_CONRES), kHddSize, text) == 0 ? 0 : -1;
    }
    const bool read = ReadFirstSection(HA_SPACE_REMOTE_ADDDISK, hash.get(), &sections);
    sectionsHeld.reset(sections);
    if (!read) {
        return Answer(CRM_CMD_SPCADRES, kAddDiskFailed);
    }
    const QLIBC_SZHASH* h = hash.get();
    const char* path = SECTION_KEY(h, "szPath");
    const char* raidPath = path != nullptr ? SECTION_KEY(h, "raidPath") : nullptr;
    const char* diskList = raidPath != nullptr ? SECTION_KEY(h, "diskList") : nullptr;
    const char* spare = diskList != nullptr ? SECTION_KEY(h, "spareDiskCount") : nullptr;
    const char* groupCount = spare != nullptr ? SECTION_KEY(h, "raidGroupCount") : nullptr;
    const char* keepOnline = groupCount != nullptr ? SECTION_KEY(h, "keepOnline") : nullptr;
    if (keepOnline == nullptr) {
        return Answer(CRM_CMD_SPCADRES, kAddDiskFailed);
    }
    SpacePtr space = FindSpace(path);
    if (!space) {
        HA_LOG(ERROR, "Failed to get space info");
        return Answer(CRM_CMD_SPCADRES, kAddDiskFailed);
    }
    // Disks are added only to a space that passes all three tests; a raidState of zero or below is
    // accepted.
    if (space->spaceStatus != 0 || space->spaceState != 1 || space->raidState > 0) {
        HA_LOG(ERROR, "space is not in normal status %s", space->szPath);
        return Answer(CRM_CMD_SPCADRES, kAddDiskFailed);
    }
    RaidPtr raid;
    // The raidPath key must be present but may be empty. No RAID is looked up then, and the
    // request carries a null pRaid.
    if (raidPath[0] != '\0') {
        RAID_INFO* info = nullptr;
        if (RAIDInfoGet(raidPath, &info) != 0 || info == nullptr) {
            RAIDInfoFree(info);
            HA_LOG(ERROR, "Failed to get raid info %s", raidPath);
            return Answer(CRM_CMD_SPCADRES, kAddDiskFailed);
        }
        raid.reset(info);
    }
    ListPtr devices;
    if (!DevicesOf(diskList, devices)) {
        return Answer(CRM_CMD_SPCADRES, kAddDiskFailed);
    }
    unsigned spareCount = 0;
    unsigned groups = 0;
    // The group count is capped before the loop, so a damaged file cannot cause an endless run of
    // allocations.
    if (!ParseUnsigned(spare, spareCount) || !ParseUnsigned(groupCount, groups) ||
        groups > static_cast<unsigned>(kTableSize)) {
        HA_LOG(ERROR, "Bad disk counts: %s %s", spare, groupCount);
        return Answer(CRM_CMD_SPCADRES, kAddDiskFailed);
    }
    // The request below points into these groups, so built has to outlive the AddDiskToRAID call.
    Groups built;
    for (unsigned i = 0; i < groups; ++i) {
        char key[64];
        std::unique_ptr<RAID_GROUP_ADDDISK> group(new (std::nothrow) RAID_GROUP_ADDDISK());
        if (!group) {
            HA_LOG(ERROR, "Failed to malloc diskgroup input");
            return Answer(CRM_CMD_SPCADRES, kAddDiskFailed);
        }
        // The keys are numbered from 0: a raidGroupCount of 2 reads raidGroupDisk_0, raidGroupMD_0
        // and raidGroupCreateNew_0, then the same three with _1. The highest index is 1023, so the
        // longest key has 23 characters and fits the buffer.
        snprintf(key, sizeof(key), "raidGroupDisk_%u", i);
        const char* disks = SECTION_KEY(h, key);
        ListPtr groupDevices;
        if (disks == nullptr || !DevicesOf(disks, groupDevices)) {
            return Answer(CRM_CMD_SPCADRES, kAddDiskFailed);
        }
        snprintf(key, sizeof(key), "raidGroupMD_%u", i);
        const char* md = SECTION_KEY(h, key);
        snprintf(key, sizeof(key), "raidGroupCreateNew_%u", i);
        const char* createNew = md != nullptr ? SECTION_KEY(h, key) : nullptr;
        if (createNew == nullptr || !CopyField(group->szMdPath, sizeof(group->szMdPath), md) ||
            !ParseUnsigned(createNew, group->createNew)) {
            HA_LOG(ERROR, "Failed to malloc add disk param");
            return Answer(CRM_CMD_SPCADRES, kAddDiskFailed);
        }
        // Until this line groupDevices frees the list on an early return; afterwards the Groups
        // destructor does.
        group->pDiskList = groupDevices.release();
        built.items.push_back(std::move(group));
    }
    // Links the groups in file order for the library, which takes them as a chain. The vector
    // holds pointers, so its growth did not move the groups. The i + 1 form keeps an empty vector
    // from wrapping below zero.
    for (size_t i = 0; i + 1 < built.items.size(); ++i) {
        built.items[i]->next = built.items[i + 1].get();
    }
    SPACE_ADDDISK_INPUT request;
    // The request owns nothing: its pointers belong to space, raid, devices and built, which live
    // until the function returns.
    memset(&request, 0, sizeof(request));
    request.pSpace = space.get();
    request.pRaid = raid.get();
    request.pDiskList = devices.get();
    request.spareDiskCount = spareCount;
    request.pRaidGroups = built.items.empty() ? nullptr : built.items[0].get();
    // Only the exact text "yes" sets the flag; another value, including "YES", gives 0.
    request.keepOnline = strcmp(keepOnline, "yes") == 0 ? 1 : 0;
    if (AddDiskToRAID(&request) < 0) {
        // The active must not count disks that were not added as added.
        HA_LOG(ERROR, "Failed to add disk to %s", space->szPath);
        return Answer(CRM_CMD_SPCADRES, kAddDiskFailed);
    }
    return Answer(CRM_CMD_SPCADRES, kAddDiskDone);
}

int PassiveSpaceResize(const std::string& path, bool sized, unsigned int sizeMiB) {
    SpacePtr space = FindSpace(path);
    if (!space) {
        HA_LOG(ERROR, "Failed to find space: %s", path.c_str());
        return Answer(CRM_CMD_SPCRSRES, kResizeFailed);
    }
    // The caller reports here whether it could read a size. Without one, sizeMiB has no meaning
    // and the space is left untouched.
    if (!sized) {
        HA_LOG(ERROR, "Failed to read the size for %s", space->szPath);
        return Answer(CRM_CMD_SPCRSRES, kResizeFailed);
    }
    if (space->spaceType == QUEL_SPACE_TYPE_POOL || space->spaceType == QUEL_SPACE_TYPE_SSD) {
        HA_LOG(ERROR, "wrong type for resize: %s", space->szPath);
        return Answer(CRM_CMD_SPCRSRES, kResizeFailed);
    }
    SPACE_EXPAND_INPUT expand;
    memset(&expand, 0, sizeof(expand));
    expand.pSpace = space.get();
    expand.ullSizeMB = sizeMiB;
    // A space with a pool path lives in a volume group, whose free room limits the growth;
    // otherwise the library is asked what it can gain.
    const bool onLvm = space->szPoolPath[0] != '\0';
    HA_LOG(NOTICE, "Start space resize. has_lvm: %d", onLvm ? 1 : 0);
    bool grown = true;
    if (onLvm) {
        HA_LOG(NOTICE, "start QUELSpaceExpand");
        LVM_VG_SB* vg = nullptr;
        if (LVMVgSBGet(space->szPoolPath, &vg) != 1 || vg == nullptr) {
            LVMVgSBFree(vg);
            HA_LOG(ERROR, "Failed to get pool: %s", space->szPoolPath);
            return Answer(CRM_CMD_SPCRSRES, kResizeFailed);
        }
        VgPtr held(vg);
        // Widened before the shift, because 4096 MiB is already 4294967296 bytes and would not fit
        // 32 bits.
        const unsigned long long wanted = static_cast<unsigned long long>(sizeMiB) << 20;
        const unsigned long long room = space->ullDevSize + vg->ullFree;
        // The target must fit into the present size plus the free room of the pool. With 10 GiB in
        // use and 5 GiB free, 15360 MiB passes and 16384 MiB does not. A sum smaller than one of
        // its parts has wrapped, so the room exceeds 64 bits and the target fits.
        if (room < space->ullDevSize || wanted <= room) {
            ActionLog::ExpandPoolChild(1, false, space->szReferencePath, space->spaceType);
            grown = QUELSpaceExpandUnalloc(&expand) == 0;
            ActionLog::ExpandPoolChild(2, grown, space->szReferencePath, space->spaceType);
            if (!grown) {
                HA_LOG(ERROR, "QUELSpaceExpand failed");
            }
        } else {
            HA_LOG(ERROR, "Failed to resize %s because of smaller size. %llu + %llu < %llu. delete",
                   space->szPath, vg->ullFree, space->ullDevSize, wanted);
            // The local copy cannot reach the wanted size, so it is removed together with its DRBD
            // setup before the failure is answered. This branch destroys data; keep the comparison
            // above exact.
            HADeleteUndeploySpace(space.get());
            return Answer(CRM_CMD_SPCRSRES, kResizeFailed);
        }
    } else {
        unsigned long long canGrow = 0;
        // When the estimate is zero there is nothing to expand, grown stays true and done is
        // answered.
        if (QUELSpaceSizeEstimate(space.get(), QUEL_SPACE_ESTIMATE_EXPAND_UNALLOC, &canGrow) == 0 &&
            canGrow != 0) {
            HA_LOG(NOTICE, "start QUELSpaceExpandUnalloc");
            grown = QUELSpaceExpandUnalloc(&expand) == 0;
            if (!grown) {
                HA_LOG(ERROR, "QUELSpaceExpandUnalloc failed");
            }
        }
    }
    QUELRAIDStripeCacheTune();
    HA_LOG(NOTICE, "Resize passive end");
    // A copy that did not grow is no replica of the grown space.
    return Answer(CRM_CMD_SPCRSRES, grown ? kResizeDone : kResizeFailed);
}

int PassiveSpaceUnalloc(const std::string& path) {
    SpacePtr space = FindSpace(path);
    if (!space) {
        return Answer(CRM_CMD_SPCULRES, kUnallocFailed);
    }
    SPACE_EXPAND_INPUT expand;
    memset(&expand, 0, sizeof(expand));
    // The size field stays 0 here, while PassiveSpaceResize fills it for the same library call.
    expand.pSpace = space.get();
    if (QUELSpaceExpandUnalloc(&expand) != 0) {
        HA_LOG(ERROR, "Failed to unalloc space %s", space->szPath);
        return Answer(CRM_CMD_SPCULRES, kUnallocFailed);
    }
    QUELRAIDStripeCacheTune();
    return Answer(CRM_CMD_SPCULRES, kUnallocDone);
}
