// The SSD-cache construct file: its writers on the active node and its readers on the passive
// node.
#include "quelha/ha_flashcache_conf.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>

#include <quelha/ha_msg.h>
#include <quelha/ha_repair_select.h>
#include <quelha/ha_space.h>
#include <quelha/ha_space_record.h>
#include <quelplatform/hacore.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>
#include <quelplatform/storage.h>

#include "internal/space_conf_internal.h"

#include "internal/text_helpers.h"

#define HA_LOG_UNIT "ha_flashcache"
#include "internal/halog.h"

using quelha_internal::FieldText;

namespace {

// Receives a key and its value, in this order, for each line of a section.
const char kLineFormat[] = "\t%s=%s\n";
// Both suffixes follow a location, as in "1-3_DiskStatus" and "1-3_OffsetSize". AddSsdInfo writes
// these keys and the passive node's readers build them again, so the two sides must agree on them.
const char kDiskStatusSuffix[] = "_DiskStatus";
const char kOffsetSizeSuffix[] = "_OffsetSize";

// The space list of "Information" holds at most 4095 characters.
constexpr int kSpaceListSize = 4096;
// Keys of "Information": the three of the construct layout, the four of the sysctl layout.
constexpr int kInfoKeys = 8;
// Keys of "ssdInfo" read on the passive: two per SSD, far more than a node has.
constexpr int kSsdInfoKeys = 4096;
constexpr int kListSize = 16;
// The longest device path accepted, without its terminator.
constexpr size_t kDeviceTextMax = 127;
// Device paths of the SSDs and their members as the platform gives them.
constexpr int kDevicePathSize = 256;
constexpr int kLocalDevSize = 128;
constexpr int kValueSize = 64;
// A location's unit and slot are small numbers; anything longer is no location.
constexpr size_t kLocationNumberDigits = 9;

struct HashRelease {
    void operator()(QLIBC_SZHASH* hash) const { QLIBCSzHashFree(hash); }
};
using HashPtr = std::unique_ptr<QLIBC_SZHASH, HashRelease>;
// The lists of SSDs and devices that the construct file names, released with their owner as the
// writers of the space exchange release theirs: the writers of this file and the peer's readers
// hold them only while they run.
using quelha_internal::ListPtr;

// Lets a text that a record or a hash may lack be handled as an empty one.
const char* OrEmpty(const char* text) {
    return text != nullptr ? text : "";
}

// Records the answer tag that the request about to be sent awaits.
bool RecordAwaitedAnswer(DcConstructType constructType) {
    const char* tag = HAFlashcacheAnswerTag(constructType);
    if (tag == nullptr) {
        HA_LOG(ERROR, "not support type: %u", constructType);
        return false;
    }
    // Stored in a status file and not in memory. The writers below treat a failure here as a
    // failure of the whole request.
    if (QLIBCFileSetKeyValue(HA_FLASHCACHE_DC_STATUS_FILE, HA_FCACHE_DC_KEY_AWAIT, tag, 0) != 0) {
        HA_LOG(ERROR, "Failed to record the awaited answer %s", tag);
        return false;
    }
    return true;
}

// Takes plain decimal digits only: a sign, a blank or an empty text is refused. *value is written
// on success alone, so a caller's default survives a failure.
bool ParseNumber(const std::string& text, size_t maxDigits, unsigned long long* value) {
    if (text.empty() || text.size() > maxDigits) {
        return false;
    }
    unsigned long long result = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        const unsigned long long digit = static_cast<unsigned long long>(c - '0');
        // Tests before multiplying, as an unsigned overflow would wrap unnoticed. With 64 bits and
        // result 1844674407370955161, the digit 5 still fits and gives ULLONG_MAX, while the digit
        // 6 lowers the limit to ...160 and is refused.
        if (result > (ULLONG_MAX - digit) / 10) {
            return false;
        }
        result = result * 10 + digit;
    }
    *value = result;
    return true;
}

// "<unit>-<slot>" in decimal, nothing around it.
bool ParseLocation(const std::string& text, unsigned int* unit, unsigned int* slot) {
    // Splits at the first dash. In "1-2-3" the slot text becomes "2-3", which ParseNumber refuses,
    // and in "-3" the unit is empty and refused as well.
    const size_t dash = text.find('-');
    if (dash == std::string::npos) {
        return false;
    }
    unsigned long long u = 0;
    unsigned long long s = 0;
    // Nine digits give 999999999 at most, which fits a 32-bit unsigned int, so the casts below
    // lose nothing.
    if (!ParseNumber(text.substr(0, dash), kLocationNumberDigits, &u) ||
        !ParseNumber(text.substr(dash + 1), kLocationNumberDigits, &s)) {
        return false;
    }
    *unit = static_cast<unsigned int>(u);
    *slot = static_cast<unsigned int>(s);
    return true;
}

// The one spelling of a location that the readers use in their keys, without leading zeros. Two
// numbers of ten digits and the dash take 21 characters, which the buffer holds.
std::string LocationText(unsigned int unit, unsigned int slot) {
    char text[32];
    snprintf(text, sizeof(text), "%u-%u", unit, slot);
    return text;
}

// Compares character ranges directly instead of asking the locale. The slash is not among them,
// since HAFlashcacheIsDevicePath splits at it first.
bool IsNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
}

// The member status of the device in the SSD space's first array; 32 when it cannot be told.
unsigned int MemberStatus(const RAID_INFO& raid, const char* device, const char* ssdSpacePath) {
    // Members are listed by partition while device names the whole disk, so the partition number
    // is taken off before the two are compared: a member /dev/sda3 stands for /dev/sda.
    for (const RAID_MEMBER* member = raid.members; member != nullptr; member = member->next) {
        char disk[kDevicePathSize] = {0};
        const std::string memberPath = FieldText(member->szDev);
        // One member whose path cannot be reduced ends the search, even if a later member would
        // have matched.
        if (DiskPartitionNumRemove(memberPath.c_str(), disk, sizeof(disk)) != 0) {
            HA_LOG(ERROR, "Failed to remove partition number");
            return HA_FCACHE_SSD_STATUS_UNKNOWN;
        }
        if (strcmp(disk, device) == 0) {
            // A member that is found but has the unknown status leaves the loop, to share the log
            // line and the return value of a device that is not found.
            if (member->status == HA_FCACHE_SSD_STATUS_UNKNOWN) {
                break;
            }
            return member->status;
        }
    }
    HA_LOG(ERROR, "Failed to find %s under SSD space %s", device, ssdSpacePath);
    return HA_FCACHE_SSD_STATUS_UNKNOWN;
}

// Adds the two "ssdInfo" keys of one SSD: its member status and its partition offset.
bool AddSsdInfo(QLIBC_SZHASH* ssdInfo, const char* location, const char* device,
                const SPACE_INFO& ssdSpace) {
    const std::string statusKey = std::string(location) + kDiskStatusSuffix;
    const std::string offsetKey = std::string(location) + kOffsetSizeSuffix;
    // Both keys must be there for the SSD to count as written. With only one of them, as after a
    // failed offset, both are set again.
    if (QLIBCSzHashGetValue(ssdInfo, statusKey.c_str()) != nullptr &&
        QLIBCSzHashGetValue(ssdInfo, offsetKey.c_str()) != nullptr) {
        // An SSD that two caches share is written once.
        return true;
    }
    const std::string ssdSpacePath = FieldText(ssdSpace.szPath);
    unsigned int status = HA_FCACHE_SSD_STATUS_UNKNOWN;
    // The caller made sure the SSD space has its array.
    status = MemberStatus(*ssdSpace.raidList, device, ssdSpacePath.c_str());
    char value[kValueSize];
    snprintf(value, sizeof(value), "%u", status);
    if (QLIBCSzHashSetValue(ssdInfo, statusKey.c_str(), value) != 0) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return false;
    }
    unsigned long long offset = 0;
    // A negative result is a failure. The offset is then set back to 0, so that one test below
    // covers both a failed query and an offset of zero.
    const long long result = RCPartitionConfigs(1, device, &offset, nullptr);
    if (result < 0) {
        HA_LOG(ERROR, "Failed to get offset size of ssd [%s]", device);
        offset = 0;
    } else {
        HA_LOG(NOTICE, "Offset size of ssd %s is %lld", device, static_cast<long long>(offset));
    }
    // An offset of 0 is never written to the file. The SSD's entry fails instead, and with it the
    // section that HAFlashcacheDumpSpaceSection is building.
    if (offset == 0) {
        HA_LOG(ERROR, "Failed to get offset of ssd[%s]", device);
        return false;
    }
    snprintf(value, sizeof(value), "%llu", offset);
    if (QLIBCSzHashSetValue(ssdInfo, offsetKey.c_str(), value) != 0) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return false;
    }
    return true;
}

}  // namespace

// Pairs each kind of construct request with the tag of its answer. 14 is the kind whose
// "Information" section also lists the SSD spaces, and 15 is the one that DumpFlashcacheSysctlSet
// sends. Any other number gives null, which RecordAwaitedAnswer turns into a failure.
const char* HAFlashcacheAnswerTag(DcConstructType constructType) {
    switch (constructType) {
        case 10:
            return CrmCmdTag(CRM_CMD_FLASHRES);
        case 11:
            return CrmCmdTag(CRM_CMD_FLARMRES);
        case 12:
            return CrmCmdTag(CRM_CMD_FLAITRES);
        case 13:
            return CrmCmdTag(CRM_CMD_FLARPRES);
        case 14:
            return CrmCmdTag(CRM_CMD_FLAFTRES);
        case 15:
            return CrmCmdTag(CRM_CMD_FLASSRES);
        default:
            return nullptr;
    }
}

// Checks the form of a path, not whether the device exists. The text must begin with "/dev/" and
// go on with names made of the characters of IsNameCharacter. With nested false just one name may
// follow: "/dev/md2" passes either way, "/dev/mapper/cache1" only with nested true.
bool HAFlashcacheIsDevicePath(const char* text, bool nested) {
    static const char kPrefix[] = "/dev/";
    if (text == nullptr) {
        return false;
    }
    // Looks at no more than 128 characters, one above the limit, which is enough to tell a path
    // that is too long from one that just fits.
    const size_t length = strnlen(text, kDeviceTextMax + 1);
    if (length > kDeviceTextMax || strncmp(text, kPrefix, sizeof(kPrefix) - 1) != 0) {
        return false;
    }
    // The prefix has matched, so length is at least 5 and the subtraction cannot go below zero.
    const std::string rest(text + sizeof(kPrefix) - 1, length - (sizeof(kPrefix) - 1));
    size_t start = 0;
    size_t names = 0;
    while (true) {
        const size_t slash = rest.find('/', start);
        const std::string name =
            rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        // An empty name comes from "/dev/" alone, from a doubled slash or from one at the end.
        // Refusing "." and ".." keeps the path from leading out of /dev.
        if (name.empty() || name == "." || name == "..") {
            return false;
        }
        for (char c : name) {
            if (!IsNameCharacter(c)) {
                return false;
            }
        }
        ++names;
        if (slash == std::string::npos) {
            break;
        }
        start = slash + 1;
    }
    // Decided only after all names have passed, so nested relaxes the number of names and nothing
    // else.
    return nested || names == 1;
}

// Accepts device paths separated by exactly one blank, each judged by HAFlashcacheIsDevicePath.
// One bad entry refuses the whole list, and so does an empty text, whose single entry is empty.
bool HAFlashcacheIsDeviceList(const char* text, bool nested) {
    if (text == nullptr) {
        return false;
    }
    // The length is capped at the buffer size used for lists: 4095 characters pass, 4096 or more
    // do not.
    const size_t length = strnlen(text, kSpaceListSize);
    if (length >= kSpaceListSize) {
        return false;
    }
    const std::string list(text, length);
    size_t start = 0;
    size_t items = 0;
    // start may equal the size after a blank at the end. That last turn then yields an empty
    // entry, so a list with a trailing blank is refused rather than cut short.
    while (start <= list.size()) {
        const size_t blank = list.find(' ', start);
        const std::string item =
            list.substr(start, blank == std::string::npos ? std::string::npos : blank - start);
        if (!HAFlashcacheIsDevicePath(item.c_str(), nested)) {
            return false;
        }
        ++items;
        if (blank == std::string::npos) {
            break;
        }
        start = blank + 1;
    }
    return items > 0;
}

// Returns 1 on success and 0 on any failure, unlike DumpFlashcacheSysctlSet, which returns 0 and
// -1. The section is collected in a hash first, so the file is touched only once all values are
// there.
int HAFlashcacheDumpInfoSection(const SPACE_INFO* spaces, const SPACE_INFO* ssdSpaces,
                                DcConstructType constructType, bool fastRemove) {
    HashPtr hash(QLIBCSzHashAlloc(kInfoKeys));
    if (!hash) {
        HA_LOG(ERROR, "%s", strerror(ENOMEM));
        return 0;
    }
    char list[kSpaceListSize];
    if (HAGetSpacePathList(spaces, list, sizeof(list)) != 0 ||
        QLIBCSzHashSetValue(hash.get(), HA_FCACHE_KEY_SPACE_LIST, list) != 0 ||
        QLIBCSzHashSetValue(hash.get(), HA_FCACHE_KEY_FAST_REMOVE, fastRemove ? "true" : "false") !=
            0) {
        HA_LOG(ERROR, "Failed to add section");
        return 0;
    }
    // Only construct type 14 carries the SSD spaces as well. The list buffer is filled a second
    // time here, after the space list has been set in the hash.
    if (constructType == 14 &&
        (HAGetSpacePathList(ssdSpaces, list, sizeof(list)) != 0 ||
         QLIBCSzHashSetValue(hash.get(), HA_FCACHE_KEY_SSD_SPACE_LIST, list) != 0)) {
        HA_LOG(ERROR, "Failed to add section");
        return 0;
    }
    // Comes before the section is written: if the awaited tag cannot be recorded, no "Information"
    // section is added for an answer that nobody expects.
    if (!RecordAwaitedAnswer(constructType)) {
        return 0;
    }
    if (QLIBCFileAddSection(HA_FLASHCACHE_CONF_FILE, HA_FCACHE_SECTION_INFO, hash.get(),
                            kLineFormat) != 0) {
        HA_LOG(ERROR, "Failed to add section");
        return 0;
    }
    return 1;
}

// Fills two hashes of the caller and writes no file. section receives the values of one cache;
// ssdInfo collects the keys of the SSDs and can be passed again for the next cache. Returns 1 on
// success and 0 on failure, after which either hash may be partly filled.
int HAFlashcacheDumpSpaceSection(QLIBC_SZHASH* section, QLIBC_SZHASH* ssdInfo,
                                 const FLASHCACHE_CONFIG* config, const SPACE_INFO* ssdSpace) {
    if (section == nullptr || ssdInfo == nullptr || config == nullptr || ssdSpace == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return 0;
    }
    const std::string ssdSpacePath = FieldText(ssdSpace->szPath);
    if (ssdSpace->raidList == nullptr) {
        // Without its array the SSD space has neither a RAID level nor members to report.
        HA_LOG(ERROR, "%s: SSD space %s has no RAID", strerror(EINVAL), ssdSpacePath.c_str());
        return 0;
    }
    char level[16];
    if (snprintf(level, sizeof(level), "%u", ssdSpace->raidList->level) >=
        static_cast<int>(sizeof(level))) {
        HA_LOG(ERROR, "%s", strerror(ENOBUFS));
        return 0;
    }
    char mode[kValueSize];
    char size[kValueSize];
    char version[kValueSize];
    snprintf(mode, sizeof(mode), "%d", config->cacheMode);
    snprintf(size, sizeof(size), "%llu", config->ullCacheSize);
    snprintf(version, sizeof(version), "%d", config->cacheVersion);
    // The path in the configuration goes first. The SSD space's own path steps in only when the
    // configuration has none; an empty text in it is written as it is.
    const char* ssdDevPath =
        config->szSSDSpacePath != nullptr ? config->szSSDSpacePath : ssdSpacePath.c_str();
    // The values are pointers to the buffers above or to texts of config, so both must stay alive
    // until the loop below has run.
    const struct {
        const char* key;
        const char* value;
    } keys[] = {
        {HA_FCACHE_KEY_RAID_LEVEL, level},
        {HA_FCACHE_KEY_CACHE_MODE, mode},
        {HA_FCACHE_KEY_SSD_DISKS, OrEmpty(config->szSSDList)},
        {HA_FCACHE_KEY_SKIP_SEQ_IO, config->skipSeqIO == 1 ? "true" : "false"},
        {HA_FCACHE_KEY_CACHE_SIZE, size},
        {HA_FCACHE_KEY_CACHE_VERSION, version},
        {HA_FCACHE_KEY_SSD_ID, OrEmpty(config->szSSDId)},
        {HA_FCACHE_KEY_SSD_DEV_PATH, ssdDevPath},
    };
    for (const auto& key : keys) {
        if (QLIBCSzHashSetValue(section, key.key, key.value) != 0) {
            HA_LOG(ERROR, "%s", strerror(EINVAL));
            return 0;
        }
    }

    ListPtr locations(QLIBCSzListAlloc(kListSize));
    ListPtr devices(QLIBCSzListAlloc(kListSize));
    if (!locations || !devices) {
        HA_LOG(ERROR, "Failed to allocate");
        return 0;
    }
    // The split may move the list as it grows. The owner therefore gives up its pointer first and
    // takes the resulting one back right after, before any return, so that it never frees an old
    // address and a failed split leaks nothing.
    QLIBSZLIST* raw = locations.release();
    const int split = QLIBCSzListSplit(&raw, OrEmpty(config->szSSDList), ",");
    locations.reset(raw);
    if (split < 0) {
        HA_LOG(ERROR, "Failed to str sep");
        return 0;
    }
    raw = devices.release();
    // Turns each location into a local device path, with the same handing over of the pointer as
    // for the split.
    const int converted = HADiskLocListToDevList(locations.get(), &raw);
    devices.reset(raw);
    // The loop below pairs location i with device i. If one location had no device, the entries
    // after it would shift and an SSD would get the status and offset of another, so unequal
    // counts end the call.
    if (converted != 0 || QLIBCSzListCount(devices.get()) != QLIBCSzListCount(locations.get())) {
        HA_LOG(ERROR, "Failed to convert location to disk");
        return 0;
    }
    for (int i = 0; i < QLIBCSzListCount(locations.get()); ++i) {
        const char* location = QLIBCSzListGet(locations.get(), i);
        const char* device = QLIBCSzListGet(devices.get(), i);
        if (location == nullptr || device == nullptr) {
            HA_LOG(ERROR, "%s", strerror(EINVAL));
            return 0;
        }
        // The first SSD that cannot be described ends the call, since a section naming an SSD
        // without its status and offset would be incomplete.
        if (!AddSsdInfo(ssdInfo, location, device, *ssdSpace)) {
            return 0;
        }
    }
    return 1;
}

// Writes a construct file that holds a sysctl request only: the operation, its value and the two
// device lists. Returns 0 on success and -1 on failure. Both lists must be given, though they are
// not checked for their form here.
int DumpFlashcacheSysctlSet(unsigned int op, int value, const char* cacheDevList,
                            const char* underDevList) {
    HA_LOG(NOTICE, "DumpFlashcacheSysctlSet");
    if (cacheDevList == nullptr || underDevList == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    HashPtr hash(QLIBCSzHashAlloc(kInfoKeys));
    if (!hash) {
        HA_LOG(ERROR, "%s", strerror(ENOMEM));
        return -1;
    }
    char opText[kValueSize];
    char valueText[kValueSize];
    snprintf(opText, sizeof(opText), "%u", op);
    snprintf(valueText, sizeof(valueText), "%d", value);
    if (QLIBCSzHashSetValue(hash.get(), HA_FCACHE_KEY_SYSCTL_OP, opText) != 0 ||
        QLIBCSzHashSetValue(hash.get(), HA_FCACHE_KEY_SYSCTL_VALUE, valueText) != 0 ||
        QLIBCSzHashSetValue(hash.get(), HA_FCACHE_KEY_CACHE_DEV_LIST, cacheDevList) != 0 ||
        QLIBCSzHashSetValue(hash.get(), HA_FCACHE_KEY_UNDER_DEV_LIST, underDevList) != 0) {
        HA_LOG(ERROR, "Failed to add section");
        return -1;
    }
    // The file is removed and created again, so no section of an earlier request goes along with
    // this one. The hash was completed first, so a failure there leaves the old file in place.
    quelenv::node::Remove(HA_FLASHCACHE_CONF_FILE);
    if (QLIBCFileTouch(HA_FLASHCACHE_CONF_FILE) != 0) {
        HA_LOG(ERROR, "Failed to touch %s", HA_FLASHCACHE_CONF_FILE);
        return -1;
    }
    if (!RecordAwaitedAnswer(15)) {
        return -1;
    }
    if (QLIBCFileAddSection(HA_FLASHCACHE_CONF_FILE, HA_FCACHE_SECTION_INFO, hash.get(),
                            kLineFormat) != 0) {
        HA_LOG(ERROR, "Failed to add section");
        return -1;
    }
    return 0;
}

// Sorts the SSDs of the active node's cache by what this node has: targets receives the device
// paths of those found here, missing the locations of those that are not. A null list is allocated
// and an existing one reused. Both belong to the caller afterwards, also when -1 is returned, and
// may then be partly filled.
int HAFlashcacheLoadRemoteSsdInfo(const QLIBC_SZHASH* section, PQLIBSZLIST* targets,
                                  PQLIBSZLIST* missing) {
    if (section == nullptr || targets == nullptr || missing == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    for (PQLIBSZLIST* list : {targets, missing}) {
        if (*list == nullptr) {
            *list = QLIBCSzListAlloc(kListSize);
            if (*list == nullptr) {
                HA_LOG_PLATFORM(ERROR, "Failed to allocate list:");
                return -1;
            }
        }
        // Drops the entries of an earlier call, so that the lists describe this section alone.
        QLIBCSzListRemoveAll(*list);
    }
    const char* disks = QLIBCSzHashGetValue(section, HA_FCACHE_KEY_SSD_DISKS);
    ListPtr locations(QLIBCSzListAlloc(kListSize));
    if (!locations) {
        HA_LOG_PLATFORM(ERROR, "Failed to allocate list:");
        return -1;
    }
    QLIBSZLIST* raw = locations.release();
    const int split = QLIBCSzListSplit(&raw, OrEmpty(disks), ",");
    locations.reset(raw);
    if (split < 0) {
        HA_LOG_PLATFORM(ERROR, "Failed to str sep %s:", OrEmpty(disks));
        return -1;
    }
    // A cache without SSDs is a success with two empty lists. Returning before the file is read
    // keeps a missing "ssdInfo" section from counting as a failure in this case.
    if (QLIBCSzListCount(locations.get()) == 0) {
        return 0;
    }
    HashPtr ssdInfo(QLIBCSzHashAlloc(kSsdInfoKeys));
    if (!ssdInfo) {
        HA_LOG_PLATFORM(ERROR, "Failed to allocate hash:");
        return -1;
    }
    // A result of 0 is refused too: locations were named, so their statuses must be in the
    // section.
    if (QLIBCFileGetSection(HA_FLASHCACHE_CONF_REMOTE_FILE, HA_FCACHE_SECTION_SSD_INFO,
                            ssdInfo.get()) <= 0) {
        HA_LOG_PLATFORM(ERROR, "Failed to get section [%s]", HA_FCACHE_SECTION_SSD_INFO);
        return -1;
    }
    for (int i = 0; i < QLIBCSzListCount(locations.get()); ++i) {
        unsigned int unit = 0;
        unsigned int slot = 0;
        // A malformed location ends the call, while a location without a status, further down, is
        // only passed over.
        if (!ParseLocation(OrEmpty(QLIBCSzListGet(locations.get(), i)), &unit, &slot)) {
            HA_LOG(ERROR, "Failed to get location info");
            return -1;
        }
        // Written anew from the numbers, so that "01-3" looks for "1-3_DiskStatus". The same text
        // goes into missing.
        const std::string location = LocationText(unit, slot);
        const char* statusText =
            QLIBCSzHashGetValue(ssdInfo.get(), (location + kDiskStatusSuffix).c_str());
        // Such an SSD is logged and enters neither list.
        if (statusText == nullptr) {
            HA_LOG(ERROR, "Failed to find status of disk with location: %u-%u", unit, slot);
            continue;
        }
        unsigned long long status = 0;
        // Goes on only with the statuses 1, 8 and 16. The 32 that the active node writes for a
        // member it could not judge is passed over, as is a text that is no number.
        if (!ParseNumber(statusText, kLocationNumberDigits, &status) ||
            (status != 1 && status != 8 && status != 16)) {
            // Neither used nor missing: the active does not use this SSD as a member.
            continue;
        }
        // An SSD in use on the active node either has a device in the same unit and slot here or
        // is reported as missing. The missing list holds locations because there is no local path
        // to give.
        char device[kLocalDevSize] = {0};
        if (HAGetDevByDiskLoc(device, sizeof(device), unit, slot, 0) == 0) {
            if (QLIBCSzListPush(targets, device) != 0) {
                HA_LOG_PLATFORM(ERROR, "Failed to allocate list:");
                return -1;
            }
        } else {
            HA_LOG(ERROR, "Failed to get dev path by loc: %u-%u", unit, slot);
            if (QLIBCSzListPush(missing, location.c_str()) != 0) {
                HA_LOG_PLATFORM(ERROR, "Failed to allocate list:");
                return -1;
            }
        }
    }
    return 0;
}

// Finds, on a node that is not active, the partition offset that the active node wrote for the SSD
// in the same slot. Every failure returns 0, and as AddSsdInfo never writes a 0, callers can take
// it to mean that there is no offset.
unsigned long long QUELHAGetRemoteSSDCachePartOffset(const char* devicePath) {
    // An active node has no use for the peer's offset and gets 0 at once, without a log line and
    // before devicePath is checked.
    const int role = HANodeRoleTypeGet(HA_NODE_LOCAL);
    if (role == HA_ROLE_ACTIVE || role == HA_ROLE_ACTIVE_ALONE) {
        return 0;
    }
    if (devicePath == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return 0;
    }
    if (!quelenv::node::Exists(HA_FLASHCACHE_CONF_REMOTE_FILE)) {
        HA_LOG(ERROR, "File %s does not exist", HA_FLASHCACHE_CONF_REMOTE_FILE);
        return 0;
    }
    unsigned int unit = 0;
    unsigned int slot = 0;
    // The device name may differ between the nodes, so the search goes by unit and slot and not by
    // the path.
    if (QUELHAGetDiskLocByDev(devicePath, &unit, &slot, nullptr) != 0) {
        HA_LOG(ERROR, "Failed to get disk location");
        return 0;
    }
    // Builds the key that AddSsdInfo writes: unit 1 and slot 3 give "1-3_OffsetSize".
    const std::string key = LocationText(unit, slot) + kOffsetSizeSuffix;
    char value[kValueSize] = {0};
    unsigned long long offset = 0;
    // Reads this single key instead of loading the section into a hash. The parser is given 20
    // digits, the length of the largest 64-bit number, and its overflow test refuses the 20-digit
    // numbers above that.
    if (QLIBCFileGetSectionValue(HA_FLASHCACHE_CONF_REMOTE_FILE, HA_FCACHE_SECTION_SSD_INFO,
                                 key.c_str(), value, sizeof(value)) != 0 ||
        !ParseNumber(value, 20, &offset)) {
        HA_LOG(ERROR, "Failed to get remote ssd offset [%s]", devicePath);
        return 0;
    }
    HA_LOG(NOTICE, "Remote ssd offset [%s:%llu]", devicePath, offset);
    return offset;
}
