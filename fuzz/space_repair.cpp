// The repair of the passive's copy of a space, as far as it reads the active's records: each
// section of the received space file becomes the remote space (ParseSpaceConfSection), the local
// space of the same path comes from the storage state, and the add-disk request of the repair is
// prepared from both (for construct types 3 and 4), without the fork. A prepared request holds
// only whole disks that the remote arrays list and the local arrays of their names lack, no more
// than the remote arrays list, one group per remote array when there are several (each naming
// its array whole), and keeps the space online exactly for construct type 4; the judgement of
// the local space after a repair is a plain yes or no.
//
// Input: "/tmp/ha//ha_dc_space.conf.remote", a line "%%", ".platform/storage.json".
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
#include <quelplatform/storage_expand.h>

#include "fuzz_support.h"
#include "internal/space_repair_internal.h"

namespace {

const char kStorage[] = "/.platform/storage.json";

std::string WholeDisk(const char* device) {
    char disk[128];
    if (DiskPartitionNumRemove(device, disk, sizeof(disk)) != 0) {
        return std::string();
    }
    return disk;
}

bool Lists(const QLIBSZLIST* list, const std::string& text) {
    for (int i = 0; i < QLIBCSzListCount(list); ++i) {
        if (text == QLIBCSzListGet(list, i)) {
            return true;
        }
    }
    return false;
}

// Whether a member of the array is that whole disk.
bool HasDisk(const RAID_INFO* raid, const std::string& disk) {
    for (const RAID_MEMBER* m = raid->members; m != nullptr; m = m->next) {
        if (WholeDisk(m->szDev) == disk) {
            return true;
        }
    }
    return false;
}

const RAID_INFO* ByName(const SPACE_INFO* space, const char* name) {
    for (const RAID_INFO* raid = space->raidList; raid != nullptr; raid = raid->next) {
        if (strcmp(raid->szPath, name) == 0) {
            return raid;
        }
    }
    return nullptr;
}

void CheckRequest(const SPACE_INFO* local, const SPACE_INFO* remote, int constructType,
                  const quelha_internal::RepairRequest& request) {
    FUZZ_CHECK(request.input.pSpace == local);
    FUZZ_CHECK(request.input.keepOnline == (constructType == 4 ? 1 : 0));
    int listed = 0;
    int arrays = 0;
    for (const RAID_INFO* raid = remote->raidList; raid != nullptr; raid = raid->next) {
        ++arrays;
        for (const RAID_MEMBER* m = raid->members; m != nullptr; m = m->next) {
            ++listed;
        }
    }
    const QLIBSZLIST* disks = request.input.pDiskList;
    FUZZ_CHECK(disks != nullptr);
    FUZZ_CHECK(QLIBCSzListCount(disks) <= listed);
    for (int i = 0; i < QLIBCSzListCount(disks); ++i) {
        const char* disk = QLIBCSzListGet(disks, i);
        FUZZ_CHECK(disk != nullptr && WholeDisk(disk) == disk);
        bool offered = false;
        for (const RAID_INFO* raid = remote->raidList; raid != nullptr; raid = raid->next) {
            if (HasDisk(raid, disk)) {
                offered = true;
            }
        }
        FUZZ_CHECK(offered);
    }
    if (arrays == 1) {
        FUZZ_CHECK(request.input.pRaidGroups == nullptr);
        const RAID_INFO* mine = ByName(local, remote->raidList->szPath);
        FUZZ_CHECK(mine != nullptr);
        for (int i = 0; i < QLIBCSzListCount(disks); ++i) {
            FUZZ_CHECK(!HasDisk(mine, QLIBCSzListGet(disks, i)));
        }
        return;
    }
    const RAID_INFO* raid = remote->raidList;
    for (const RAID_GROUP_ADDDISK* g = request.input.pRaidGroups; g != nullptr; g = g->next) {
        FUZZ_CHECK(raid != nullptr);
        FUZZ_CHECK(strnlen(g->szMdPath, sizeof(g->szMdPath)) < sizeof(g->szMdPath));
        FUZZ_CHECK(strcmp(g->szMdPath, raid->szPath) == 0);
        FUZZ_CHECK(g->createNew == 0 || g->createNew == 1);
        const RAID_INFO* mine = ByName(local, raid->szPath);
        FUZZ_CHECK(mine != nullptr);
        for (int i = 0; i < QLIBCSzListCount(g->pDiskList); ++i) {
            const char* disk = QLIBCSzListGet(g->pDiskList, i);
            FUZZ_CHECK(disk != nullptr && HasDisk(raid, disk) && !HasDisk(mine, disk));
            FUZZ_CHECK(Lists(disks, disk));
        }
        raid = raid->next;
    }
    FUZZ_CHECK(raid == nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quelha_fuzz::InitNodeRoot();
    // The devices of the disks the storage state may name (DRBD's block major, never opened).
    quelha_fuzz::MakeDiskNodes();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quelha_fuzz::ResetLog();
    quelha_fuzz::RemoveNodeFile("/.platform/syslog.log");
    const std::vector<std::string> parts = quelha_fuzz::SplitParts(data, size, 2);
    quelha_fuzz::WriteNodeFile(HA_DC_SPACE_CONF_REMOTE, parts[0]);
    quelha_fuzz::WriteNodeFile(kStorage, parts[1]);

    PQLIBSZLIST names = QLIBCSzListAlloc(16);
    FUZZ_CHECK(names != nullptr);
    if (QLIBCFileEnumSection(HA_DC_SPACE_CONF_REMOTE, &names) >= 0) {
        for (int i = 0; i < QLIBCSzListCount(names) && i < 16; ++i) {
            QLIBC_SZHASH* hash = QLIBCSzHashAlloc(1024);
            FUZZ_CHECK(hash != nullptr);
            SPACE_INFO* remote = nullptr;
            SPACE_META* meta = nullptr;
            if (QLIBCFileGetSection(HA_DC_SPACE_CONF_REMOTE, QLIBCSzListGet(names, i), hash) >= 0 &&
                ParseSpaceConfSection(hash, &remote, &meta, 1) == 0) {
                SPACE_INFO* local = nullptr;
                if (QUELSpaceInfoGet(remote->szPath, &local) == 1) {
                    // Read without a change of the state: no parity check is cancelled.
                    static_cast<void>(quelha_internal::RepairJudgement(local));
                }
                for (int constructType : {3, 4}) {
                    quelha_internal::RepairRequest request;
                    if (quelha_internal::PrepareRepairRequest(local, remote, constructType,
                                                              request)) {
                        FUZZ_CHECK(local != nullptr);
                        CheckRequest(local, remote, constructType, request);
                    }
                }
                QUELSpaceInfoFree(local);
            }
            QUELSpaceInfoFree(remote);
            QUELSpaceMetaFree(meta);
            QLIBCSzHashFree(hash);
        }
    }
    QLIBCSzListFree(names);
    return 0;
}
