// Replicated spaces: the construct configuration files that the active node writes for the
// passive: the partition file, the space file, the meta file, the add-disk file and the marker
// form; the partition sizes the passive takes from the received partition file.
#define HA_LOG_UNIT "ha_space"
#include "internal/halog.h"

#include <ctype.h>
#include <errno.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include <quelha/ha_drbd.h>
#include <quelha/ha_repair_select.h>
#include <quelha/ha_space.h>
#include <quelha/ha_space_conf.h>
#include <quelplatform/hacore.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>
#include <quelplatform/storage.h>

#include "internal/space_conf_internal.h"
#include "internal/text_helpers.h"

using quelha_internal::FieldText;

namespace quelha_internal {

// These functors are the deleters behind the owning pointers used below, such as HashPtr and
// ListPtr. Each one hands the object to its library's own free function, so an early return on an
// error path still releases it.
void SzHashFree::operator()(QLIBC_SZHASH* hash) const {
    QLIBCSzHashFree(hash);
}
void SzListFree::operator()(QLIBSZLIST* list) const {
    QLIBCSzListFree(list);
}
void SpaceMetaFree::operator()(SPACE_META* meta) const {
    QUELSpaceMetaFree(meta);
}
void SpaceListFree::operator()(SPACE_INFO* list) const {
    QUELSpaceInfoFree(list);
}

// Builds the space-separated form in which lists are written to the files. A null entry adds no
// text but keeps its separator, so "a", null, "b" becomes "a", two spaces and "b".
std::string JoinList(const QLIBSZLIST* list) {
    std::string text;
    const int count = QLIBCSzListCount(list);
    for (int i = 0; i < count; ++i) {
        const char* entry = QLIBCSzListGet(list, i);
        if (i > 0) {
            text += " ";
        }
        text += entry != nullptr ? entry : "";
    }
    return text;
}

// The output is assigned only after the whole text has passed, so on failure the caller's value
// keeps what it held before the call. An empty text fails as well, since its first character is
// the terminator and no digit.
bool ParseSectors(const char* text, unsigned long long& value) {
    // Digits only (a sign or a blank is no count): a count of 512-byte sectors whose byte size
    // still fits 64 bits.
    if (text == nullptr || !isdigit(static_cast<unsigned char>(*text))) {
        return false;
    }
    unsigned long long number = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (!isdigit(static_cast<unsigned char>(*p))) {
            return false;
        }
        unsigned digit = static_cast<unsigned>(*p - '0');
        // The test runs before the multiplication, so number * 10 + digit can neither wrap nor
        // pass kMaxSectors. Were the maximum 100 and the digit 5, the limit would be 95 / 10 = 9:
        // a number of 9 becomes 95 and is kept, while 10 would become 105 and is refused.
        if (number > (kMaxSectors - digit) / 10) {
            return false;
        }
        number = number * 10 + digit;
    }
    value = number;
    return true;
}

// Whether an entry of the list is the text, shared by the readers of disk lists and by the
// SSD-cache repair. A null entry of the list holds no text, so a list with gaps is looked
// through as if they were not there; a null list holds nothing. The list is read, never
// changed.
bool ListHolds(const QLIBSZLIST* list, const char* text) {
    const int count = QLIBCSzListCount(list);
    for (int i = 0; i < count; ++i) {
        const char* entry = QLIBCSzListGet(list, i);
        // Whole entries are compared, not parts of them, so looking for the location "1-2" does
        // not match an entry "1-20". The text itself must not be null.
        if (entry != nullptr && strcmp(entry, text) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace quelha_internal

using quelha_internal::HashPtr;
using quelha_internal::JoinList;
using quelha_internal::ListHolds;
using quelha_internal::ListPtr;

namespace {

const char kMarkerValue[] = "true";

// The size of the reserved system area of a partition layout type, in 512-byte sectors.
unsigned long long ReservedSectors(int layoutType, bool known) {
    // An unknown layout gets the same area as the default case, 9437184 sectors or 4.5 GiB. The
    // type is not looked at then, because the caller's failed query may not have set it.
    if (!known) {
        return 9437184ULL;
    }
    switch (layoutType) {
        case 1:
            return 2634660ULL;
        case 2:
            return 6281415ULL;
        case 6:
            return 9430155ULL;
        case 9:
            return 21241856ULL;
        default:  // 3, 4, 5, 7, 8 and every other type
            return 9437184ULL;
    }
}

// Deletes the file and creates it empty.
bool RebuildFile(const char* path) {
    // The result of the removal is not checked; the touch alone decides success. The dump
    // functions call this before they collect their data, so after a later failure the file
    // already exists, empty or with only some of its sections. Their return value, not the
    // presence of the file, tells whether the dump is complete.
    quelenv::node::Remove(path);
    if (QLIBCFileTouch(path) != 0) {
        HA_LOG(ERROR, "Failed to touch %s", path);
        return false;
    }
    return true;
}

// A new hash of 1024 keys, or an empty one after "Failed to alloc".
HashPtr NewHash() {
    HashPtr hash(QLIBCSzHashAlloc(1024));
    if (!hash) {
        HA_LOG(ERROR, "Failed to alloc");
    }
    return hash;
}

// Returns false on failure so that callers can chain many calls with ||, which stops at the first
// key that could not be set. The log names the key but not the value.
bool Set(QLIBC_SZHASH* hash, const std::string& key, const std::string& value) {
    if (QLIBCSzHashSetValue(hash, key.c_str(), value.c_str()) != 0) {
        HA_LOG(ERROR, "Failed to set %s", key.c_str());
        return false;
    }
    return true;
}

// Writes the pairs of the hash as one section, each pair as a tab-indented key=value line. Only -1
// counts as failure here.
bool AddSection(const char* path, const std::string& name, const QLIBC_SZHASH* hash) {
    if (QLIBCFileAddSection(path, name.c_str(), hash, "\t%s=%s\n") == -1) {
        HA_LOG(ERROR, "Failed to add section");
        return false;
    }
    return true;
}

// The "unit-slot" text is the identity of a disk in these files, for example "0-3".
// QUELHAGetPartitionSize builds its lookup name with the same helpers, so a change of the format
// here changes both the written sections and the ones searched for.
std::string Location(unsigned int unit, unsigned int slot) {
    return std::to_string(unit) + "-" + std::to_string(slot);
}

// Adds the partition number, as in "0-3-2". The reader uses partition 0 for the section of the
// whole disk and other numbers for the sections of single partitions.
std::string Location(unsigned int unit, unsigned int slot, unsigned int partition) {
    return Location(unit, slot) + "-" + std::to_string(partition);
}

// The location of the device with its partition number ("%u-%u-%u").
bool PartitionLocation(const char* device, std::string& out) {
    unsigned int unit = 0;
    unsigned int slot = 0;
    unsigned int partition = 0;
    if (QUELHAGetDiskLocByDev(device, &unit, &slot, &partition) != 0) {
        HA_LOG(ERROR, "Failed to get disk loc");
        return false;
    }
    out = Location(unit, slot, partition);
    return true;
}

// The Base64 text of the whole description field, as the passive decodes it.
bool EncodeDescription(const SPACE_META& meta, std::string& out) {
    // Base64 turns 3 bytes into 4 characters, so this buffer takes a field of up to 573 bytes (764
    // characters) and a terminator; a larger szDescription needs a larger buffer. On failure the
    // output is emptied and false is returned, and each caller decides whether that is fatal:
    // SpaceSection goes on, DumpMetaConf stops.
    char encoded[768] = {0};
    int length = QLIBCBase64SzEncodeFull(reinterpret_cast<const unsigned char*>(meta.szDescription),
                                         static_cast<int>(sizeof(meta.szDescription)), encoded,
                                         sizeof(encoded));
    out = length >= 0 ? std::string(encoded, static_cast<size_t>(length)) : std::string();
    return length >= 0;
}

}  // namespace

// ---- The partition file --------------------------------------------------------------------

int DumpPartitionConfFromList(const QLIBSZLIST* disks) {
    HA_LOG(NOTICE, "%s", "DumpPartitionConfFromList");
    // Disks are taken from the enumeration and filtered by the given list, not the other way
    // round, so a listed name that no enumerated disk carries yields no section. With a null or
    // empty list every disk is passed over, and the result is 0 with an empty file rather than the
    // marker form.
    if (!RebuildFile(HA_DC_PARTITION_CONF)) {
        return -1;
    }
    DISK_INFO* raw = nullptr;
    if (DiskInfoEnum(0x23, &raw) < 0) {
        HA_LOG(ERROR, "Failed to disk info enum");
        return -1;
    }
    // Owns the whole enumeration until the function returns. The loop only borrows its nodes, so
    // no return inside the loop has to free anything.
    std::unique_ptr<DISK_INFO, void (*)(DISK_INFO*)> enumerated(raw, DiskInfoFree);
    for (const DISK_INFO* disk = raw; disk != nullptr; disk = disk->next) {
        std::string path = FieldText(disk->szPath);
        if (disks == nullptr || !ListHolds(disks, path.c_str())) {
            continue;
        }
        // The layout query below takes the bare name, so "/dev/sda" is cut to "sda". A path
        // without the prefix, or with nothing after it, ends the whole dump instead of skipping
        // the disk.
        if (path.compare(0, 5, "/dev/") != 0 || path.size() == 5) {
            HA_LOG(ERROR, "Failed to parse szPath: %s", path.c_str());
            return -1;
        }
        std::string name = path.substr(5);
        PARTITION_LAYOUT layout;
        memset(&layout, 0, sizeof(layout));
        if (DiskPartitionsLayoutGet(name.c_str(), &layout) < 0) {
            HA_LOG(ERROR, "Failed to get partition layout");
            return -1;
        }
        // Entry 0 stands for the whole disk and is read further down without another check, so a
        // layout without entries has to be left here. Such a disk gets no section and is not an
        // error.
        if (layout.count < 1) {
            continue;
        }
        // The count is capped at the capacity of the entries array, since it is used to index it
        // both in the loop and for the last partition.
        const int count =
            layout.count < QUEL_PARTITION_LAYOUT_MAX ? layout.count : QUEL_PARTITION_LAYOUT_MAX;
        // Starts at 1 because entry 0 is the whole disk, which gets its own section with other
        // keys after the loop. With a count of 1 the loop does not run, and the "last" entry below
        // is then entry 0 itself.
        for (int i = 1; i < count; ++i) {
            const PARTITION_ENTRY& entry = layout.entries[i];
            HashPtr hash = NewHash();
            if (!hash) {
                return -1;
            }
            std::string diskName = FieldText(entry.szDiskName);
            unsigned long long start = 0;
            long long size = RCPartitionConfigs(entry.partNo, diskName.c_str(), &start, nullptr);
            std::string entryPath = FieldText(entry.szPath);
            if (size < 0) {
                // Written as a size, a failed query would tell the passive a partition of some
                // 16 EiB: the file is not written at all.
                HA_LOG(ERROR, "Failed to get block count of %s", entryPath.c_str());
                return -1;
            }
            if (!Set(hash.get(), "ullBlockCount", std::to_string(size))) {
                return -1;
            }
            std::string section;
            if (!PartitionLocation(entryPath.c_str(), section)) {
                return -1;
            }
            if (!AddSection(HA_DC_PARTITION_CONF, section, hash.get())) {
                return -1;
            }
        }

        // The whole disk: what the data partition (the last one) needs beyond the system area.
        HashPtr hash = NewHash();
        if (!hash) {
            return -1;
        }
        const PARTITION_ENTRY& last = layout.entries[count - 1];
        const PARTITION_ENTRY& whole = layout.entries[0];
        std::string lastDisk = FieldText(last.szDiskName);
        std::string wholePath = FieldText(whole.szPath);
        unsigned long long start = 0;
        long long size = RCPartitionConfigs(last.partNo, lastDisk.c_str(), &start, nullptr);
        int layoutType = 0;
        // The layout type is valid only when the check returns 0. A failure is logged but does not
        // stop the dump; ReservedSectors then falls back to its default area.
        bool known = BlQUELCheckPartitionLayout(wholePath.c_str(), 1, &layoutType) == 0;
        if (!known) {
            HA_LOG(ERROR, "Failed to get partition layout of %s", lastDisk.c_str());
        }
        unsigned long long reserved = ReservedSectors(layoutType, known);
        unsigned long long needed = 0;
        if (size >= 0) {
            unsigned long long sectors = static_cast<unsigned long long>(size);
            // The end in 64 bits: a start and size that pass its range end beyond anything.
            bool endsBeyond = start > UINT64_MAX - sectors || start + sectors > reserved;
            // Only a last partition that reaches past the system area counts as data. With 9437184
            // reserved sectors, a start of 9437184 and a size of 1000000 end at 10437184, so
            // 1000000 is written; a start of 2048 and a size of 4980480 end at 4982528, inside the
            // area, so 0 is written.
            needed = endsBeyond ? sectors : 0;
        }
        HA_LOG(NOTICE, "startOffset:%llu. PartSize:%llu. reserved:%llu. count:%d", start, needed,
               reserved, layout.count);
        std::string wholeDevice = wholePath;
        // The protocol query gets a writable, terminated copy of the path. The characters copied
        // from the string do not include a terminator, so it has to be appended before the call.
        std::vector<char> device(wholeDevice.begin(), wholeDevice.end());
        device.push_back('\0');
        unsigned int protocol = static_cast<unsigned int>(QUELDiskScsiProtocolGet(device.data()));
        // The cast cannot change the number: it is either 0 or a size that came from a
        // non-negative signed 64-bit value.
        if (!Set(hash.get(), "szAllocateData", std::to_string(static_cast<long long>(needed))) ||
            !Set(hash.get(), "diskType", std::to_string(protocol))) {
            return -1;
        }
        std::string section;
        if (!PartitionLocation(wholePath.c_str(), section)) {
            return -1;
        }
        if (!AddSection(HA_DC_PARTITION_CONF, section, hash.get())) {
            return -1;
        }
    }
    return 0;
}

int DumpPartitionConf(const SPACE_INFO* spaces) {
    HA_LOG(NOTICE, "%s", "DumpPartitionConf");
    // No spaces is a valid state, not an error: the file then holds the marker form, which differs
    // from the empty file that an empty disk list would leave.
    if (spaces == nullptr) {
        HA_LOG(NOTICE, "No disk need to dump partition conf");
        if (DumpDcNothing(HA_DC_PARTITION_CONF) != 0) {
            HA_LOG(ERROR, "Dump dc nothing failed");
            return -1;
        }
        return 0;
    }
    ListPtr disks(QLIBCSzListAlloc(1024));
    if (!disks) {
        HA_LOG(ERROR, "Failed to alloc");
        return -1;
    }
    // The callee takes the address of the list pointer and can replace the list, so ownership is
    // given up before the call and taken back from whatever pointer it leaves. The reset comes
    // before the result is checked, so the list is freed on the error path too.
    PQLIBSZLIST list = disks.release();
    int used = QUELHAGetUsedDisk(spaces, &list);
    disks.reset(list);
    if (used < 0) {
        HA_LOG(ERROR, "Failed to get used disk");
        return -1;
    }
    if (DumpPartitionConfFromList(disks.get()) < 0) {
        HA_LOG(ERROR, "Failed to dump part from list");
        return -1;
    }
    return 0;
}

// Returns a size in sectors, or 0 when there is none to give. Under roles 1 and 4 the size is
// measured on the local disk, and only if a rate other than 1 is configured; under the other roles
// it comes from the received partition file. Callers must therefore treat 0 as "no size" and not
// as an empty partition.
unsigned long long QUELHAGetPartitionSize(const char* device, unsigned int partition) {
    unsigned long long result = 0;
    const int role = HANodeRoleTypeGet(1);
    if (device == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        HA_LOG(NOTICE, "sec: %llu", result);
        return result;
    }
    unsigned long long rate = 1;
    char rateText[32] = {0};
    if (QLIBCFileExist(HA_SPACE_PART_FAKE) == 1 &&
        QLIBCFileGetKeyValue(HA_SPACE_PART_FAKE, "rate", rateText, sizeof(rateText), 0) > 0) {
        unsigned long long parsed = 0;
        // An unreadable or zero rate becomes 1, so the divisions below cannot divide by zero and
        // leave the size unscaled.
        rate = quelha_internal::ParseSectors(rateText, parsed) && parsed > 0 ? parsed : 1;
    }
    HA_LOG(NOTICE, "part size fake: %d", static_cast<int>(rate));

    if (role == 1 || role == 4) {
        if (rate != 1) {
            unsigned long long sectors = 0;
            if (DiskSizeGet(device, &sectors) != 0) {
                // No size at all rather than the 2 GiB floor of a disk that was never measured.
                HA_LOG(ERROR, "Failed to get size of %s", device);
            } else {
                // The disk size is divided by the rate and then raised to the floor if needed. For
                // example, 1000000 sectors at a rate of 10 give 100000, and the larger minimum is
                // returned in its place.
                result = sectors / rate;
                if (result < quelha_internal::kMinPartitionSectors) {
                    result = quelha_internal::kMinPartitionSectors;
                }
            }
        }
        HA_LOG(NOTICE, "sec: %llu", result);
        return result;
    }

    unsigned int unit = 0;
    unsigned int slot = 0;
    // The failing branches only log and then fall through to the common exit, where the result
    // still has its initial 0.
    if (QLIBCFileExist(HA_DC_PARTITION_CONF_REMOTE) != 1) {
        HA_LOG(ERROR, "File %s does not exist", HA_DC_PARTITION_CONF_REMOTE);
    } else if (QUELHAGetDiskLocByDev(device, &unit, &slot, nullptr) != 0) {
        HA_LOG(ERROR, "Failed to get disk loc");
    } else {
        std::string section = Location(unit, slot, partition);
        // The writer puts different keys into the two kinds of section: ullBlockCount for a
        // partition, szAllocateData for the whole disk. The keys here must stay in step with
        // DumpPartitionConfFromList.
        const char* key = partition != 0 ? "ullBlockCount" : "szAllocateData";
        char text[32] = {0};
        unsigned long long value = 0;
        bool read = QLIBCFileGetSectionValue(HA_DC_PARTITION_CONF_REMOTE, section.c_str(), key,
                                             text, sizeof(text)) == 0;
        if (read && !quelha_internal::ParseSectors(text, value)) {
            HA_LOG(ERROR, "Bad %s of %s: %s", key, section.c_str(), text);
            value = 0;
        }
        if (partition != 0) {
            // The size of a single partition is returned exactly as the active node wrote it; the
            // rate and the floor apply only to the whole-disk branch below.
            result = value;
            HA_LOG(NOTICE, "SZ_ULLBLOCKCOUNT: %llu", result);
        } else {
            result = value;
            HA_LOG(NOTICE, "SZ_ALLOCDATA: %llu", result);
            // Compares against the maximum less the reserved area instead of adding first, so the
            // sum below stays within kMaxSectors and cannot wrap. A larger value yields 0.
            if (result > quelha_internal::kMaxSectors - quelha_internal::kReservedSectors) {
                HA_LOG(ERROR, "Size of %s out of range: %llu", section.c_str(), result);
                result = 0;
            } else {
                // The file carries only what the data partition needs, so the system area is added
                // back to get the size for the whole disk. The rate divides the sum of both, and
                // the floor is applied last.
                result = (result + quelha_internal::kReservedSectors) / rate;
                if (result < quelha_internal::kMinPartitionSectors) {
                    result = quelha_internal::kMinPartitionSectors;
                }
            }
        }
    }
    HA_LOG(NOTICE, "sec: %llu", result);
    return result;
}

int HADevListToDiskLocList(const QLIBSZLIST* devices, PQLIBSZLIST* locations) {
    // The target list must already be allocated by the caller; this function fills it but does not
    // create it.
    if (devices == nullptr || locations == nullptr || *locations == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    // Old entries are dropped first, which lets a caller reuse one list for several conversions.
    // For the same reason the two arguments must not be the same list.
    QLIBCSzListRemoveAll(*locations);
    const int count = QLIBCSzListCount(devices);
    for (int i = 0; i < count; ++i) {
        const char* device = QLIBCSzListGet(devices, i);
        unsigned int unit = 0;
        unsigned int slot = 0;
        // One device without a location fails the whole conversion, and the target then holds only
        // the entries before it. On success the locations keep the order of the devices, and
        // duplicates are not removed.
        if (device == nullptr || QUELHAGetDiskLocByDev(device, &unit, &slot, nullptr) != 0) {
            HA_LOG(ERROR, "Failed to get disk info for %s", device != nullptr ? device : "");
            return -1;
        }
        // The push takes the address of the caller's pointer and can replace the list. Callers
        // that hold it in a ListPtr therefore release it before the call and reset the pointer
        // with the result.
        if (QLIBCSzListPush(locations, Location(unit, slot).c_str()) != 0) {
            HA_LOG(ERROR, "Failed to alloc");
            return -1;
        }
    }
    return 0;
}

// ---- The marker form -----------------------------------------------------------------------

int DumpDcNothing(const char* path) {
    if (path == nullptr || path[0] == '\0') {
        HA_LOG(ERROR, "error parameter");
        return -1;
    }
    if (!RebuildFile(path)) {
        return -1;
    }
    HashPtr hash(QLIBCSzHashAlloc(1));
    if (!hash) {
        HA_LOG(ERROR, "Failed to allock hash");
        return -1;
    }
    if (QLIBCSzHashSetValue(hash.get(), HA_DC_NO_SPACE, kMarkerValue) != 0) {
        HA_LOG(ERROR, "Failed to add hash");
        return -1;
    }
    // The marker name serves both as the section and as the only key in it, with the value "true".
    return AddSection(path, HA_DC_NO_SPACE, hash.get()) ? 0 : -1;
}

// ---- The space file ------------------------------------------------------------------------

namespace {

// One section of the space file for the space. 0, -1, or -2 without a RAID group.
int SpaceSection(const SPACE_INFO& space) {
    // Gathers everything about the space in one hash and writes it with a single call near the
    // end, so a failure before that point adds no partial section to the file.
    HashPtr hash = NewHash();
    if (!hash) {
        return -1;
    }
    std::string path = FieldText(space.szPath);
    std::string reference = FieldText(space.szReferencePath);
    std::string pool = FieldText(space.szPoolPath);
    std::string description;
    std::string reuse;
    SPACE_META* rawMeta = nullptr;
    // A space without meta data is still written, with an empty description and an empty reuse ID.
    // A description that cannot be encoded is likewise only logged here.
    if (QUELSpaceMetaGet(path.c_str(), &rawMeta) == 1 && rawMeta != nullptr) {
        quelha_internal::MetaPtr meta(rawMeta);
        if (!EncodeDescription(*meta, description)) {
            HA_LOG(ERROR, "Failed to encode space description for %s", path.c_str());
        }
        reuse = FieldText(meta->szReuseSpaceID);
    }
    QLIBC_SZHASH* h = hash.get();
    if (!Set(h, "devType", std::to_string(space.devType)) ||
        !Set(h, "spaceType", std::to_string(space.spaceType)) || !Set(h, "szPath", path) ||
        !Set(h, "szReferencePath", reference) || !Set(h, "szPoolPath", pool) ||
        !Set(h, "ullDevSize", std::to_string(space.ullDevSize)) ||
        !Set(h, "cnrType", std::to_string(space.cnrType)) ||
        !Set(h, "cRedundantDisk", std::to_string(space.cRedundantDisk)) ||
        !Set(h, "spaceStatus", std::to_string(space.spaceStatus)) ||
        !Set(h, "raidGroupLimitNum", std::to_string(space.raidGroupLimitNum)) ||
        !Set(h, "description", description) || !Set(h, "reuseSpaceID", reuse)) {
        return -1;
    }
    // The check has to come before the first use of raidList just below. DumpSpaceConf passes -2
    // on to its caller unchanged, so this case can be told apart from the other failures.
    if (space.raidList == nullptr) {
        HA_LOG(ERROR, "Space %s is not on raid, fix it first", path.c_str());
        return -2;
    }
    // This count comes from the first RAID group alone; the count of each group is written
    // separately as raidGroupSpare_ with the group's index.
    if (!Set(h, "spareDiskCount", std::to_string(space.raidList->spareCount))) {
        return -1;
    }
    ListPtr allDisks(QLIBCSzListAlloc(1024));
    ListPtr raidPaths(QLIBCSzListAlloc(1024));
    if (!allDisks || !raidPaths) {
        HA_LOG(ERROR, "Failed to alloc");
        return -1;
    }
    unsigned int groups = 0;
    for (const RAID_INFO* raid = space.raidList; raid != nullptr; raid = raid->next, ++groups) {
        // Each disk once, the one met last first, with the state of the member that put it there.
        std::vector<std::string> groupDisks;
        std::vector<std::string> groupStates;
        for (const RAID_MEMBER* member = raid->members; member != nullptr; member = member->next) {
            std::string device = FieldText(member->szDev);
            unsigned int unit = 0;
            unsigned int slot = 0;
            if (QUELHAGetDiskLocByDev(device.c_str(), &unit, &slot, nullptr) != 0) {
                HA_LOG(ERROR, "Failed to get disk loc");
                return -1;
            }
            std::string location = Location(unit, slot);
            // allDisks collects the disks of all groups of the space, so a disk that serves in
            // several groups appears once in diskList, while it is still named in the
            // raidGroupDisk_ entry of each of them.
            if (!ListHolds(allDisks.get(), location.c_str())) {
                PQLIBSZLIST list = allDisks.release();
                int pushed = QLIBCSzListPush(&list, location.c_str());
                allDisks.reset(list);
                if (pushed != 0) {
                    HA_LOG(ERROR, "Failed to alloc");
                    return -1;
                }
            }
            bool known = false;
            for (const std::string& seen : groupDisks) {
                known = known || seen == location;
            }
            if (!known) {
                // Disks and states are inserted at the same place so that both lists match
                // position by position. Members at 0-1, 0-2 and again 0-1 give "0-2 0-1": the
                // second is put in front of the first, and the third is already known, so its
                // state is not recorded.
                groupDisks.insert(groupDisks.begin(), location);
                groupStates.insert(groupStates.begin(),
                                   std::to_string(static_cast<int>(member->status)));
            }
        }
        std::string raidPath = FieldText(raid->szPath);
        PQLIBSZLIST list = raidPaths.release();
        int pushed = QLIBCSzListPush(&list, raidPath.c_str());
        raidPaths.reset(list);
        if (pushed != 0) {
            HA_LOG(ERROR, "Failed to alloc");
            return -1;
        }
        // Group keys are numbered from 0 in list order, so a space with two groups has
        // raidGroupMD_0 and raidGroupMD_1 and a raidGroupCount of 2.
        std::string n = std::to_string(groups);
        std::string disksText;
        std::string statesText;
        for (size_t i = 0; i < groupDisks.size(); ++i) {
            disksText += (i > 0 ? " " : "") + groupDisks[i];
            statesText += (i > 0 ? " " : "") + groupStates[i];
        }
        if (!Set(h, "raidGroupMD_" + n, raidPath) ||
            !Set(h, "raidGroupSpare_" + n, std::to_string(raid->spareCount)) ||
            !Set(h, "raidGroupDisk_" + n, disksText) ||
            !Set(h, "raidGroupDiskStatus_" + n, statesText) ||
            !Set(h, "raidGroupDiskCount_" + n, std::to_string(raid->diskCount)) ||
            !Set(h, "raidGroupDesignedDiskCount_" + n, std::to_string(raid->designedDiskCount)) ||
            !Set(h, "raidGroupStatus_" + n, std::to_string(raid->status)) ||
            !Set(h, "raidGroupRaidLevel_" + n, std::to_string(raid->level)) ||
            !Set(h, "raidGroupSize_" + n, std::to_string(raid->ullSize)) ||
            !Set(h, "raidGroupMinDevSize_" + n, std::to_string(raid->ullMinMemberSize))) {
            return -1;
        }
    }
    // Only the two lists for the whole space are sorted. The disks of a single group keep their
    // order, because their states are matched to them by position.
    QLIBCSzListSortItems(allDisks.get(), QLIBC_SZLIST_SORT_ASCENDING);
    QLIBCSzListSortItems(raidPaths.get(), QLIBC_SZLIST_SORT_ASCENDING);
    std::string vgName = space.pVgInfo != nullptr ? FieldText(space.pVgInfo->szName) : "";
    std::string vgPath = space.pVgInfo != nullptr ? FieldText(space.pVgInfo->szPath) : "";
    if (!Set(h, "diskList", JoinList(allDisks.get())) ||
        !Set(h, "raidList", JoinList(raidPaths.get())) || !Set(h, "vgInfoName", vgName) ||
        !Set(h, "vgInfoPath", vgPath) || !Set(h, "raidGroupCount", std::to_string(groups))) {
        return -1;
    }
    // An unused RAID is filed under its own path, every other type under its reference path. The
    // extra section below also uses the own path, in line with the type it gives the space.
    const std::string name = space.spaceType == QUEL_SPACE_TYPE_UNUSED_RAID ? path : reference;
    if (!AddSection(HA_DC_SPACE_CONF, name, h)) {
        return -1;
    }
    // On a model with SAS disks a volume or LUN outside a pool may also be met as the unused RAID
    // it lies on: the passive learns that side of it too.
    if (QLIBCSupportSAS() == 1 &&
        (space.spaceType == QUEL_SPACE_TYPE_VOLUME || space.spaceType == QUEL_SPACE_TYPE_LUN) &&
        space.pVgInfo == nullptr) {
        // The hash is used a second time with only the type and the reference path replaced; all
        // other keys repeat the first section. These changes must therefore stay after the first
        // AddSection call.
        if (!Set(h, "spaceType", std::to_string(QUEL_SPACE_TYPE_UNUSED_RAID)) ||
            !Set(h, "szReferencePath", "@unused")) {
            return -1;
        }
        if (!AddSection(HA_DC_SPACE_CONF, path, h)) {
            return -1;
        }
    }
    return 0;
}

}  // namespace

// Writes an information section with the request and the list of spaces, then one section for each
// selected space. Null paths are treated as empty strings, and a spaceType of 23 selects without
// regard to the paths.
int DumpSpaceConf(const char* referencePath, const char* poolPath, unsigned int spaceType) {
    HA_LOG(NOTICE, "%s", "DumpSpaceConf");
    HashPtr info = NewHash();
    if (!info) {
        return -1;
    }
    const std::string reference = referencePath != nullptr ? referencePath : "";
    const std::string pool = poolPath != nullptr ? poolPath : "";
    HA_LOG(NOTICE, "Reference path: %s", reference.c_str());
    HA_LOG(NOTICE, "Pool path: %s", pool.c_str());
    if (!RebuildFile(HA_DC_SPACE_CONF)) {
        return -1;
    }
    SPACE_INFO* raw = nullptr;
    if (QUELSpaceInfoEnum(23, &raw) < 0) {
        HA_LOG(ERROR, "Failed to space enum");
        return -1;
    }
    quelha_internal::SpaceListPtr spaces(raw);
    if (raw == nullptr) {
        HA_LOG(NOTICE, "No space need to dump space conf");
        if (DumpDcNothing(HA_DC_SPACE_CONF) != 0) {
            HA_LOG(ERROR, "Dump dc nothing failed");
            return -1;
        }
        return 0;
    }
    // The list is whole or the file is not written: a cut list would make the passive delete
    // spaces that the active still has.
    char pathList[4096] = {0};
    // The function is handed the whole enumeration and not the selection made below, so the list
    // does not depend on which spaces get a section of their own.
    if (HAGetSpacePathList(raw, pathList, sizeof(pathList)) != 0) {
        HA_LOG(ERROR, "Failed to get space path list");
        return -1;
    }
    if (!Set(info.get(), "szReferencePath", reference) || !Set(info.get(), "szPoolPath", pool) ||
        !Set(info.get(), "spaceType", std::to_string(spaceType)) ||
        !Set(info.get(), "spaceList", pathList)) {
        return -1;
    }
    if (!AddSection(HA_DC_SPACE_CONF, HA_DC_INFORMATION, info.get())) {
        return -1;
    }
    for (const SPACE_INFO* space = raw; space != nullptr; space = space->next) {
        std::string path = FieldText(space->szPath);
        std::string spaceReference = FieldText(space->szReferencePath);
        std::string spacePool = FieldText(space->szPoolPath);
        // Entries without a path or with devType 1 are left out before the selection, so even a
        // spaceType of 23 does not bring them in.
        if (path.empty() || space->devType == 1) {
            HA_LOG(NOTICE, "skip %s.%s", spaceReference.c_str(), spacePool.c_str());
            continue;
        }
        HA_LOG(NOTICE, "Check %s", path.c_str());
        // A status other than 0 is only logged; the space is still written if it is selected.
        if (space->spaceStatus != 0) {
            HA_LOG(ERROR, "Space %s is not normal, fix it first", path.c_str());
        }
        // The third test adds the pool itself for types with one of the two lowest bits set. With
        // reference "/volume1", pool "vg1" and type 2, a space with "/volume1" and "vg1" matches
        // both paths, and one with "vg1" in both fields matches the third test; "/volume2" on
        // "vg1" matches neither. With type 4 only the exact pair would count.
        bool selected = spaceType == 23 || (reference == spaceReference && pool == spacePool) ||
                        ((spaceType & 0x3u) != 0 && pool == spaceReference && pool == spacePool);
        if (!selected) {
            continue;
        }
        // The first space that fails ends the dump, and its code, -1 or -2, becomes the result.
        int result = SpaceSection(*space);
        if (result != 0) {
            return result;
        }
    }
    return 0;
}

// ---- The meta file -------------------------------------------------------------------------

int DumpMetaConf(const SPACE_INFO* spaces) {
    HA_LOG(NOTICE, "%s", "DumpMetaConf");
    // Refused before the file is rebuilt, so a null list leaves an earlier meta file as it was.
    if (spaces == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    if (!RebuildFile(HA_DC_META_CONF)) {
        return -1;
    }
    for (const SPACE_INFO* space = spaces; space != nullptr; space = space->next) {
        HashPtr hash = NewHash();
        if (!hash) {
            return -1;
        }
        std::string path = FieldText(space->szPath);
        SPACE_META* raw = nullptr;
        if (QUELSpaceMetaGet(path.c_str(), &raw) != 1) {
            HA_LOG(NOTICE,
                   "There is no meta for %s. If this is in delete case, then can be ignored.",
                   path.c_str());
        }
        // Takes ownership whatever the query returned. A missing meta is replaced by a newly
        // allocated one, so every space in the list gets a section with the same three keys.
        quelha_internal::MetaPtr meta(raw);
        if (!meta) {
            HA_LOG(NOTICE, "Generate null meta");
            meta.reset(QUELSpaceMetaAlloc());
            if (!meta) {
                HA_LOG(ERROR, "Failed to alloc space meta");
                return -1;
            }
        }
        std::string reuse = FieldText(meta->szReuseSpaceID);
        HA_LOG(NOTICE, "path:%s. reuse:%s. desc:%s", path.c_str(), reuse.c_str(),
               FieldText(meta->szDescription).c_str());
        std::string description;
        // Unlike in the space file, a failed encoding stops the dump here, since the description
        // is one of the few things this file carries.
        if (!EncodeDescription(*meta, description)) {
            HA_LOG(ERROR, "Failed to encode space description for %s", path.c_str());
            return -1;
        }
        if (!Set(hash.get(), "szPath", path) || !Set(hash.get(), "description", description) ||
            !Set(hash.get(), "reuseSpaceID", reuse)) {
            return -1;
        }
        if (!AddSection(HA_DC_META_CONF, path, hash.get())) {
            return -1;
        }
    }
    return 0;
}

// ---- The add-disk file ---------------------------------------------------------------------

int DumpAdddiskConf(const SPACE_ADDDISK_INPUT* request) {
    // The request must name a space, whose path becomes the section name. The RAID is optional and
    // gives an empty raidPath when absent. A bad request is refused before the old file is
    // removed.
    if (request == nullptr || request->pSpace == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    HA_LOG(NOTICE, "%s", "DumpAdddiskConf");
    if (!RebuildFile(HA_DC_ADDDISK_CONF)) {
        return -1;
    }
    HashPtr hash = NewHash();
    ListPtr locations(QLIBCSzListAlloc(1024));
    if (!hash || !locations) {
        HA_LOG(ERROR, "Failed to alloc");
        return -1;
    }
    QLIBC_SZHASH* h = hash.get();
    const std::string path = FieldText(request->pSpace->szPath);
    std::string raidPath = request->pRaid != nullptr ? FieldText(request->pRaid->szPath) : "";
    // The locations of a device list, joined; false after "Failed to dev->disk".
    auto locationsOf = [&](const QLIBSZLIST* devices, std::string& out) {
        out.clear();
        // An absent device list is valid and gives an empty text. Otherwise the one shared list is
        // refilled, as HADevListToDiskLocList clears it on each call, and the joined text is
        // copied out before the next use.
        if (devices == nullptr) {
            return true;
        }
        PQLIBSZLIST list = locations.release();
        int converted = HADevListToDiskLocList(devices, &list);
        locations.reset(list);
        if (converted != 0) {
            HA_LOG(ERROR, "Failed to dev->disk");
            return false;
        }
        out = JoinList(locations.get());
        return true;
    };
    std::string added;
    // The order in this chain matters: locationsOf fills the added disks, and only then may they
    // be set as diskList. The || operator evaluates from left to right and stops at the first
    // failure.
    if (!Set(h, "szPath", path) ||
        !Set(h, "spareDiskCount", std::to_string(request->spareDiskCount)) ||
        !Set(h, "raidPath", raidPath) || !locationsOf(request->pDiskList, added) ||
        !Set(h, "diskList", added)) {
        return -1;
    }
    {
        ListPtr used(QLIBCSzListAlloc(1024));
        if (!used) {
            HA_LOG(ERROR, "Failed to alloc");
            return -1;
        }
        PQLIBSZLIST list = used.release();
        int result = QUELHAGetUsedDisk(request->pSpace, &list);
        used.reset(list);
        if (result < 0) {
            HA_LOG(ERROR, "Failed to get used disk");
            return -1;
        }
    }
    unsigned int groups = 0;
    for (const RAID_GROUP_ADDDISK* group = request->pRaidGroups; group != nullptr;
         group = group->next, ++groups) {
        std::string n = std::to_string(groups);
        std::string key = "raidGroupDisk_" + n;
        std::string value;
        if (!locationsOf(group->pDiskList, value) || !Set(h, key, value)) {
            return -1;
        }
        HA_LOG(NOTICE, "%s: add disk: %s", key.c_str(), value.c_str());
        if (!Set(h, "raidGroupCreateNew_" + n, std::to_string(group->createNew))) {
            return -1;
        }
        // The RAID path is found through the first disk of the group, so that disk must already
        // belong to a RAID when the file is written, also for a group marked as new. If it reports
        // number 3, "/dev/md3" is written. A group with no disks passes the conversion above but
        // fails here.
        const char* first =
            group->pDiskList != nullptr ? QLIBCSzListGet(group->pDiskList, 0) : nullptr;
        int md = -1;
        if (first == nullptr || RAIDDiskIsUsedByRAID(first, &md) != 1 || md < 0) {
            HA_LOG(ERROR, "Failed to get md path");
            return -1;
        }
        if (!Set(h, "raidGroupMD_" + n, "/dev/md" + std::to_string(md))) {
            return -1;
        }
    }
    // Written after the loop, when the number of groups is known; without any groups it is 0. Only
    // a keepOnline of exactly 1 gives "yes".
    if (!Set(h, "raidGroupCount", std::to_string(groups)) ||
        !Set(h, "keepOnline", request->keepOnline == 1 ? "yes" : "no")) {
        return -1;
    }
    // All keys go out in this one section, so any failure after the rebuild leaves the file empty.
    return AddSection(HA_DC_ADDDISK_CONF, path, h) ? 0 : -1;
}

// ---- All spaces ----------------------------------------------------------------------------

int QUELHADumpConf(int kind) {
    // Picks the file by number: 2 is the partition file, 3 the DRBD configuration, 4 the space
    // file and 5 the meta file. Kinds 3 and 4 are passed on at once, and an unknown kind is
    // refused before any spaces are enumerated.
    HA_LOG(NOTICE, "%s: %d", "QUELHADumpConf", kind);
    if (kind == 3) {
        return DumpDrbdConf(nullptr);
    }
    if (kind == 4) {
        return DumpSpaceConf(nullptr, nullptr, 23);
    }
    if (kind != 2 && kind != 5) {
        HA_LOG(ERROR, "unknown type: %d", kind);
        return -1;
    }
    SPACE_INFO* raw = nullptr;
    if (QUELSpaceInfoEnum(23, &raw) < 0) {
        HA_LOG(ERROR, "Failed to space enum");
        return -1;
    }
    // Kinds 2 and 5 work on the same enumeration, which this pointer frees after the chosen dump
    // has returned; the dump functions only borrow it.
    quelha_internal::SpaceListPtr spaces(raw);
    return kind == 2 ? DumpPartitionConf(raw) : DumpMetaConf(raw);
}
