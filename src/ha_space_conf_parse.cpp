// Replicated spaces: the passive's reading of the received space file: a space record and its
// metadata from one section, and whether the space the active creates fits the local pool.
//
// Every value comes from the peer. A number is taken only when it is one and fits its field, a
// text only when it fits its field whole, and a list of member states only when it names every
// disk: anything else fails the section rather than build a record that differs from what the
// active described.
#define HA_LOG_UNIT "ha_space"
#include "internal/halog.h"

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <quelha/ha_space_conf.h>
#include <quelha/ha_space_record.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>

#include "internal/space_conf_internal.h"

using quelha_internal::HashPtr;
using quelha_internal::ListPtr;

namespace {

// The decimal number at the start of the text as "%u", "%d" and "%llu" read it (blanks first,
// then a sign for the signed form), within the field's range. Trailing characters are ignored.
bool LeadingUnsigned(const char* text, unsigned long long max, unsigned long long& value) {
    // A minus sign is not accepted, so "-1" is refused rather than wrapped to a huge number. The
    // output is written only on success.
    const char* p = text;
    while (isspace(static_cast<unsigned char>(*p))) {
        ++p;
    }
    if (*p == '+') {
        ++p;
    }
    // An empty text, or one of blanks or a sign alone, is no number, while "12abc" reads as 12.
    if (!isdigit(static_cast<unsigned char>(*p))) {
        return false;
    }
    unsigned long long number = 0;
    for (; isdigit(static_cast<unsigned char>(*p)); ++p) {
        unsigned digit = static_cast<unsigned>(*p - '0');
        // Tested before the multiplication, so the result cannot pass max or wrap. With max
        // 4294967295 and number 429496729, a next digit 5 gives the bound 429496729 and is taken,
        // while 6 gives 429496728 and is refused.
        if (number > (max - digit) / 10) {
            return false;
        }
        number = number * 10 + digit;
    }
    value = number;
    return true;
}

// Handles blanks and the sign itself and leaves the digits to LeadingUnsigned, with a limit of
// INT_MAX + 1 so that the magnitude of INT_MIN gets through. The output is written only on
// success.
bool LeadingSigned(const char* text, int& value) {
    const char* p = text;
    while (isspace(static_cast<unsigned char>(*p))) {
        ++p;
    }
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') {
        ++p;
    }
    unsigned long long magnitude = 0;
    // The digit test comes first because LeadingUnsigned skips blanks and a plus of its own:
    // without it "-+5" would be read as -5. A magnitude of 2147483648 is then refused unless the
    // sign was a minus.
    if (!isdigit(static_cast<unsigned char>(*p)) ||
        !LeadingUnsigned(p, static_cast<unsigned long long>(INT_MAX) + 1, magnitude) ||
        (!negative && magnitude > static_cast<unsigned long long>(INT_MAX))) {
        return false;
    }
    // Negated as long long, because 2147483648 does not fit an int before the sign is applied;
    // -2147483648 does.
    value = negative ? static_cast<int>(-static_cast<long long>(magnitude))
                     : static_cast<int>(magnitude);
    return true;
}

// The reader of one section: each key's value, with the system-log line of a missing key.
class SectionReader {
  public:
    // Only the pointer is kept: the table stays the caller's and must outlive the reader.
    explicit SectionReader(const QLIBC_SZHASH* hash) : hash_(hash) {}

    // Callers pass on the __LINE__ of the place that asked for the key, so the log points there
    // and not at this helper. They must test for null before using the text.
    const char* Value(const std::string& key, int line) const {
        const char* value = QLIBCSzHashGetValue(hash_, key.c_str());
        if (value == nullptr) {
            QLIBCSyslog(3, "%s:%d Failed to get %s", HA_LOG_UNIT, line, key.c_str());
        }
        return value;
    }

    // Value has already logged a missing key, so only a bad number gets a line here. On either
    // failure the output keeps its old value.
    bool U32(const std::string& key, unsigned int& out, int line) const {
        const char* value = Value(key, line);
        unsigned long long number = 0;
        if (value == nullptr) {
            return false;
        }
        if (!LeadingUnsigned(value, UINT_MAX, number)) {
            HA_LOG(ERROR, "Bad %s: %s", key.c_str(), value);
            return false;
        }
        out = static_cast<unsigned int>(number);
        return true;
    }

    bool U64(const std::string& key, unsigned long long& out, int line) const {
        const char* value = Value(key, line);
        if (value == nullptr) {
            return false;
        }
        if (!LeadingUnsigned(value, UINT64_MAX, out)) {
            HA_LOG(ERROR, "Bad %s: %s", key.c_str(), value);
            return false;
        }
        return true;
    }

    bool I32(const std::string& key, int& out, int line) const {
        const char* value = Value(key, line);
        if (value == nullptr) {
            return false;
        }
        if (!LeadingSigned(value, out)) {
            HA_LOG(ERROR, "Bad %s: %s", key.c_str(), value);
            return false;
        }
        return true;
    }

    // The text whole into the field of size bytes (at most size-1 characters).
    bool Text(const std::string& key, char* field, size_t size, int line) const {
        const char* value = Value(key, line);
        if (value == nullptr) {
            return false;
        }
        size_t length = strlen(value);
        // Equality is refused too, because the terminator needs a byte: a 128-byte field takes 127
        // characters. An empty text is accepted.
        if (length >= size) {
            HA_LOG(ERROR, "%s does not fit: %zu characters", key.c_str(), length);
            return false;
        }
        memcpy(field, value, length + 1);
        return true;
    }

  private:
    const QLIBC_SZHASH* hash_;
};

// The RAID groups of the section, appended to the space record in order. False after the line
// that tells why.
bool ReadGroups(const SectionReader& section, SPACE_INFO& space, int canCreateOnPool) {
    unsigned int count = 0;
    if (!section.U32("raidGroupCount", count, __LINE__)) {
        return false;
    }
    // CreateOneSpace takes the RAID level and spare count from the first group, so a record
    // without one is of no use.
    if (count == 0) {
        HA_LOG(ERROR, "Space %s not on raid, should not happen", space.szPath);
        return false;
    }
    RAID_INFO** tail = &space.raidList;
    for (unsigned int group = 0; group < count; ++group) {
        RAID_INFO* raid = static_cast<RAID_INFO*>(calloc(1, sizeof(RAID_INFO)));
        if (raid == nullptr) {
            HA_LOG(ERROR, "Failed to malloc raid info");
            return false;
        }
        *tail = raid;
        // The group is linked before its keys are read, so after a failed return it already
        // belongs to the record and is not lost.
        tail = &raid->next;
        const std::string n = std::to_string(group);
        // Keys carry the group's index from 0, as in "raidGroupMD_0". The chain stops at the first
        // key that fails, so a count larger than the groups present fails at the first absent
        // index.
        if (!section.Text("raidGroupMD_" + n, raid->szPath, sizeof(raid->szPath), __LINE__) ||
            !section.U32("raidGroupSpare_" + n, raid->spareCount, __LINE__) ||
            !section.U32("raidGroupRaidLevel_" + n, raid->level, __LINE__) ||
            !section.U32("raidGroupStatus_" + n, raid->status, __LINE__) ||
            !section.U64("raidGroupSize_" + n, raid->ullSize, __LINE__) ||
            !section.U64("raidGroupMinDevSize_" + n, raid->ullMinMemberSize, __LINE__) ||
            !section.U32("raidGroupDiskCount_" + n, raid->diskCount, __LINE__) ||
            !section.U32("raidGroupDesignedDiskCount_" + n, raid->designedDiskCount, __LINE__)) {
            return false;
        }
        const char* disks = section.Value("raidGroupDisk_" + n, __LINE__);
        const char* states = section.Value("raidGroupDiskStatus_" + n, __LINE__);
        if (disks == nullptr || states == nullptr) {
            return false;
        }
        ListPtr locations(QLIBCSzListAlloc(1024));
        ListPtr stateList(QLIBCSzListAlloc(1024));
        ListPtr devices(QLIBCSzListAlloc(1024));
        if (!locations || !stateList || !devices) {
            HA_LOG(ERROR, "Failed to allocate");
            return false;
        }
        // The split takes each list by address and may hand back another pointer, so ownership is
        // given up for the call. It is taken back before the results are tested, or a failed split
        // would leak both lists.
        PQLIBSZLIST l = locations.release();
        PQLIBSZLIST s = stateList.release();
        int splitDisks = QLIBCSzListSplit(&l, disks, " ");
        int splitStates = QLIBCSzListSplit(&s, states, " ");
        locations.reset(l);
        stateList.reset(s);
        if (splitDisks < 0 || splitStates < 0) {
            HA_LOG(ERROR, "Failed to str sep");
            return false;
        }
        PQLIBSZLIST d = devices.release();
        int found = HADiskLocListToDevList(locations.get(), &d);
        devices.reset(d);
        if (found != 0) {
            HA_LOG(ERROR, "Failed to get dev list");
            // Without leave to create on a pool, unresolved disks fail the section. With it, the
            // group stays in the record with no members, its states unchecked, and ArrayDisks
            // later accepts it under the same flag.
            if (canCreateOnPool == 0) {
                return false;
            }
            HA_LOG(ERROR, "but it maybe create on degrade pool");
            continue;
        }
        const int deviceCount = QLIBCSzListCount(devices.get());
        // More states than disks are accepted, and the surplus is not read.
        if (QLIBCSzListCount(stateList.get()) < deviceCount) {
            // Each member takes the state at its own position: a shorter list has none for the
            // last members.
            HA_LOG(ERROR, "Group %u of %s: %d disks but %d states", group, space.szPath,
                   deviceCount, QLIBCSzListCount(stateList.get()));
            return false;
        }
        RAID_MEMBER** memberTail = &raid->members;
        for (int i = 0; i < deviceCount; ++i) {
            const char* device = QLIBCSzListGet(devices.get(), i);
            const char* stateText = QLIBCSzListGet(stateList.get(), i);
            int state = 0;
            if (device == nullptr || stateText == nullptr || !LeadingSigned(stateText, state)) {
                HA_LOG(ERROR, "Bad member state of %s: %s", space.szPath,
                       stateText != nullptr ? stateText : "");
                return false;
            }
            RAID_MEMBER* member = static_cast<RAID_MEMBER*>(calloc(1, sizeof(RAID_MEMBER)));
            if (member == nullptr) {
                HA_LOG(ERROR, "Failed to malloc raid dev list");
                return false;
            }
            *memberTail = member;
            memberTail = &member->next;
            // The name is refused when too long: a shortened one could be that of another device.
            size_t length = strlen(device);
            if (length >= sizeof(member->szDev)) {
                HA_LOG(ERROR, "Device %s does not fit", device);
                return false;
            }
            memcpy(member->szDev, device, length + 1);
            member->status = static_cast<unsigned int>(state);
        }
    }
    return true;
}

// The metadata of the section. False after the line that tells why.
bool ReadMeta(const SectionReader& section, SPACE_META& meta) {
    // Base64 yields three bytes for four characters, so the at most 767 characters accepted here
    // decode to fewer bytes than the equally large output buffer holds.
    char encoded[768] = {0};
    if (!section.Text("description", encoded, sizeof(encoded), __LINE__)) {
        return false;
    }
    unsigned char decoded[768] = {0};
    ssize_t length = QLIBCBase64Decode(encoded, decoded, sizeof(decoded));
    // A description that cannot be decoded is logged but does not fail the section: reading goes
    // on with the path.
    if (length < 0) {
        HA_LOG(ERROR, "Failed to decode description.%zd.%s", length, encoded);
    } else {
        // The decoded bytes need not end in a terminator, so the search for one is bounded by the
        // decoder's count.
        size_t text = strnlen(reinterpret_cast<const char*>(decoded), static_cast<size_t>(length));
        if (text > sizeof(meta.szDescription) - 1) {
            text = sizeof(meta.szDescription) - 1;
        }
        memcpy(meta.szDescription, decoded, text);
        meta.szDescription[text] = '\0';
    }
    return section.Text("szPath", meta.szPath, sizeof(meta.szPath), __LINE__) &&
           section.Text("reuseSpaceID", meta.szReuseSpaceID, sizeof(meta.szReuseSpaceID), __LINE__);
}

}  // namespace

// Builds the record and its metadata under owning pointers and hands them over only when both are
// complete. On -1 the output pointers are left untouched, so callers start them at null; on 0 the
// caller owns both objects.
int ParseSpaceConfSection(const QLIBC_SZHASH* hash, SPACE_INFO** space, SPACE_META** meta,
                          int canCreateOnPool) {
    if (hash == nullptr || space == nullptr || meta == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    quelha_internal::SpaceListPtr record(QUELSpaceInfoAlloc());
    if (!record) {
        HA_LOG(ERROR, "Failed to malloc space info");
        return -1;
    }
    quelha_internal::MetaPtr metadata(QUELSpaceMetaAlloc());
    if (!metadata) {
        HA_LOG(ERROR, "Failed to malloc meta");
        return -1;
    }
    const SectionReader section(hash);
    SPACE_INFO& s = *record;
    // Read into a scratch buffer first, because pVgInfo is allocated only for a space with a
    // volume group. The key must be present even when its value is empty.
    char vgPath[128] = {0};
    if (!section.U32("devType", s.devType, __LINE__) ||
        !section.U32("spaceType", s.spaceType, __LINE__) ||
        !section.U32("cRedundantDisk", s.cRedundantDisk, __LINE__) ||
        !section.U64("ullDevSize", s.ullDevSize, __LINE__) ||
        !section.U32("spaceStatus", s.spaceStatus, __LINE__) ||
        !section.I32("raidGroupLimitNum", s.raidGroupLimitNum, __LINE__) ||
        !section.Text("szPath", s.szPath, sizeof(s.szPath), __LINE__) ||
        !section.Text("szReferencePath", s.szReferencePath, sizeof(s.szReferencePath), __LINE__) ||
        !section.Text("szPoolPath", s.szPoolPath, sizeof(s.szPoolPath), __LINE__) ||
        !section.Text("vgInfoPath", vgPath, sizeof(vgPath), __LINE__)) {
        return -1;
    }
    if (vgPath[0] != '\0') {
        s.pVgInfo = static_cast<VG_INFO*>(calloc(1, sizeof(VG_INFO)));
        if (s.pVgInfo == nullptr) {
            HA_LOG(ERROR, "Failed to malloc vg info");
            return -1;
        }
        if (!section.Text("vgInfoName", s.pVgInfo->szName, sizeof(s.pVgInfo->szName), __LINE__) ||
            !section.Text("vgInfoPath", s.pVgInfo->szPath, sizeof(s.pVgInfo->szPath), __LINE__)) {
            return -1;
        }
    }
    if (!ReadGroups(section, s, canCreateOnPool) || !ReadMeta(section, *metadata)) {
        return -1;
    }
    *space = record.release();
    *meta = metadata.release();
    return 0;
}

// Returns 0 for yes and -1 for no. Construct type 1 alone can get a yes, which ConstructSpace
// turns into the flag that lets groups with unresolved disks through.
int CanCreateOnPool(unsigned int constructType) {
    if (constructType != 1) {
        return -1;
    }
    HA_LOG(NOTICE, "%s", "CanCreateOnPool");
    if (QLIBCFileExist(HA_DC_SPACE_CONF_REMOTE) != 1) {
        HA_LOG(ERROR, "File %s does not exist", HA_DC_SPACE_CONF_REMOTE);
        return -1;
    }
    char marker[1024] = {0};
    // A value found here answers yes without looking at a pool; Construction::Run then stops at
    // the section of that name before building anything.
    if (QLIBCFileGetSectionValue(HA_DC_SPACE_CONF_REMOTE, HA_DC_NO_SPACE, HA_DC_NO_SPACE, marker,
                                 sizeof(marker)) == 0) {
        HA_LOG(ERROR, "No need to check can create on pool");
        return 0;
    }
    HashPtr hash(QLIBCSzHashAlloc(1024));
    if (!hash) {
        HA_LOG(ERROR, "Failed to alloc");
        return -1;
    }
    if (QLIBCFileGetSection(HA_DC_SPACE_CONF_REMOTE, HA_DC_INFORMATION, hash.get()) < 0) {
        HA_LOG(ERROR, "Failed to get section %s", HA_DC_INFORMATION);
        return -1;
    }
    const SectionReader section(hash.get());
    char reference[257] = {0};
    char pool[128] = {0};
    unsigned int spaceType = 0;
    if (!section.Text("szReferencePath", reference, sizeof(reference), __LINE__) ||
        !section.Text("szPoolPath", pool, sizeof(pool), __LINE__) ||
        !section.U32("spaceType", spaceType, __LINE__)) {
        return -1;
    }
    SPACE_INFO* raw = nullptr;
    // The pool is looked up on this node by the active's path, so it must exist here under the
    // same path.
    if (QUELSpaceInfoGet(pool, &raw) < 1) {
        return -1;
    }
    quelha_internal::SpaceListPtr local(raw);
    HA_LOG(NOTICE, "CanCreateOnPool. check: %s(%d) on %s(%d)", reference,
           static_cast<int>(spaceType), pool, static_cast<int>(local->spaceType));
    // The active's space must be a volume or LUN, and the local one under the pool path a pool or
    // an unused RAID. Sizes are not compared here; CreateOneSpace and DeployOnUnusedRaid do that
    // later.
    bool replicated = spaceType == QUEL_SPACE_TYPE_VOLUME || spaceType == QUEL_SPACE_TYPE_LUN;
    bool pooled =
        local->spaceType == QUEL_SPACE_TYPE_POOL || local->spaceType == QUEL_SPACE_TYPE_UNUSED_RAID;
    return replicated && pooled ? 0 : -1;
}

// The block must come from the malloc family. The pointer is passed by value, so the caller's copy
// still holds the old address and must not be used again.
void FreeIfNotNull(void* block) {
    if (block != nullptr) {
        free(block);
    }
}
