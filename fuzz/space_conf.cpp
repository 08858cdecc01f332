// The construct configuration files that the passive receives from the active: each section of
// the space file as ParseSpaceConfSection reads it (with and without the can-create-on-pool flag),
// the pool check of CanCreateOnPool, and the partition sizes of QUELHAGetPartitionSize from the
// partition file. A record is handed out whole, with every text ended inside its field and the
// groups the section counts, or not at all; a size is one that 64 bits of bytes hold.
//
// Input: "/tmp/ha//ha_dc_space.conf.remote", a line "%%", "/tmp/ha//ha_dc_partition.conf.remote",
// a line "%%", ".platform/storage.json".
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <string>
#include <vector>

#include <quelha/ha_space_conf.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>
#include <quelplatform/storage.h>

#include "fuzz_support.h"

namespace {

const char kStorage[] = "/.platform/storage.json";

// The largest count of 512-byte sectors whose byte size fits 64 bits.
constexpr unsigned long long kMaxSectors = UINT64_MAX / 512;

bool Ended(const char* field, size_t size) {
    return strnlen(field, size) < size;
}

void CheckRecord(const QLIBC_SZHASH* hash, const SPACE_INFO* space, const SPACE_META* meta,
                 int canCreateOnPool) {
    FUZZ_CHECK(space != nullptr && meta != nullptr);
    FUZZ_CHECK(Ended(space->szPath, sizeof(space->szPath)));
    FUZZ_CHECK(Ended(space->szReferencePath, sizeof(space->szReferencePath)));
    FUZZ_CHECK(Ended(space->szPoolPath, sizeof(space->szPoolPath)));
    FUZZ_CHECK(Ended(meta->szPath, sizeof(meta->szPath)));
    FUZZ_CHECK(Ended(meta->szReuseSpaceID, sizeof(meta->szReuseSpaceID)));
    FUZZ_CHECK(Ended(meta->szDescription, sizeof(meta->szDescription)));
    // The texts are the section's, whole.
    const char* path = QLIBCSzHashGetValue(hash, "szPath");
    const char* reference = QLIBCSzHashGetValue(hash, "szReferencePath");
    const char* reuse = QLIBCSzHashGetValue(hash, "reuseSpaceID");
    FUZZ_CHECK(path != nullptr && strcmp(path, space->szPath) == 0);
    FUZZ_CHECK(strcmp(path, meta->szPath) == 0);
    FUZZ_CHECK(reference != nullptr && strcmp(reference, space->szReferencePath) == 0);
    FUZZ_CHECK(reuse != nullptr && strcmp(reuse, meta->szReuseSpaceID) == 0);
    const char* vgPath = QLIBCSzHashGetValue(hash, "vgInfoPath");
    FUZZ_CHECK(vgPath != nullptr);
    FUZZ_CHECK((space->pVgInfo != nullptr) == (vgPath[0] != '\0'));
    if (space->pVgInfo != nullptr) {
        FUZZ_CHECK(strcmp(space->pVgInfo->szPath, vgPath) == 0);
        FUZZ_CHECK(Ended(space->pVgInfo->szName, sizeof(space->pVgInfo->szName)));
    }
    unsigned groups = 0;
    for (const RAID_INFO* raid = space->raidList; raid != nullptr; raid = raid->next) {
        FUZZ_CHECK(Ended(raid->szPath, sizeof(raid->szPath)));
        const std::string n = std::to_string(groups);
        const char* md = QLIBCSzHashGetValue(hash, ("raidGroupMD_" + n).c_str());
        FUZZ_CHECK(md != nullptr && strcmp(md, raid->szPath) == 0);
        for (const RAID_MEMBER* m = raid->members; m != nullptr; m = m->next) {
            FUZZ_CHECK(Ended(m->szDev, sizeof(m->szDev)));
            // Only this node's own devices become members.
            FUZZ_CHECK(strncmp(m->szDev, "/dev/", 5) == 0);
        }
        ++groups;
    }
    FUZZ_CHECK(groups > 0);
    (void)canCreateOnPool;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quelha_fuzz::InitNodeRoot();
    // The devices of the disks the storage state may name, where this process may make them
    // (DRBD's block major, never opened): without them every location is one this node lacks.
    quelha_fuzz::MakeDiskNodes();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quelha_fuzz::ResetLog();
    quelha_fuzz::RemoveNodeFile("/.platform/syslog.log");
    const std::vector<std::string> parts = quelha_fuzz::SplitParts(data, size, 3);
    quelha_fuzz::WriteNodeFile(HA_DC_SPACE_CONF_REMOTE, parts[0]);
    quelha_fuzz::WriteNodeFile(HA_DC_PARTITION_CONF_REMOTE, parts[1]);
    quelha_fuzz::WriteNodeFile(kStorage, parts[2]);

    PQLIBSZLIST names = QLIBCSzListAlloc(16);
    FUZZ_CHECK(names != nullptr);
    if (QLIBCFileEnumSection(HA_DC_SPACE_CONF_REMOTE, &names) >= 0) {
        for (int i = 0; i < QLIBCSzListCount(names) && i < 64; ++i) {
            QLIBC_SZHASH* hash = QLIBCSzHashAlloc(1024);
            FUZZ_CHECK(hash != nullptr);
            if (QLIBCFileGetSection(HA_DC_SPACE_CONF_REMOTE, QLIBCSzListGet(names, i), hash) >= 0) {
                for (int flag : {0, 1}) {
                    SPACE_INFO* space = nullptr;
                    SPACE_META* meta = nullptr;
                    const int result = ParseSpaceConfSection(hash, &space, &meta, flag);
                    FUZZ_CHECK(result == 0 || result == -1);
                    if (result == 0) {
                        CheckRecord(hash, space, meta, flag);
                    } else {
                        FUZZ_CHECK(space == nullptr && meta == nullptr);
                    }
                    QUELSpaceInfoFree(space);
                    QUELSpaceMetaFree(meta);
                }
            }
            QLIBCSzHashFree(hash);
        }
    }
    QLIBCSzListFree(names);

    const int pool = CanCreateOnPool(1);
    FUZZ_CHECK(pool == 0 || pool == -1);
    FUZZ_CHECK(CanCreateOnPool(0) == -1);

    for (const char* device : {"/dev/sda", "/dev/sdb3", "/dev/sdq"}) {
        for (unsigned partition : {0u, 1u, 3u}) {
            const unsigned long long sectors = QUELHAGetPartitionSize(device, partition);
            FUZZ_CHECK(sectors <= kMaxSectors);
            if (partition == 0) {
                // The whole disk's need: none at all, or at least the smallest partition.
                FUZZ_CHECK(sectors == 0 || sectors >= 4194304ULL);
            }
        }
    }
    return 0;
}
