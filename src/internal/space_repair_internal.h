// The repair of the passive's copy of a space: the add-disk request it prepares before the fork,
// kept apart so that its reading of the active's records can be exercised on its own.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>
#include <quelplatform/storage_expand.h>

#include "internal/space_conf_internal.h"

namespace quelha_internal {

// The add-disk request of a repair with what it owns: the disk list of all arrays together and,
// for a space of several arrays, one group per remote array (in the remote order).
struct RepairRequest {
    SPACE_ADDDISK_INPUT input{};
    ListPtr disks;
    std::vector<std::unique_ptr<RAID_GROUP_ADDDISK>> groups;
    std::vector<ListPtr> groupDisks;
    std::string spacePath;
    std::string referencePath;
    RepairRequest() = default;
    RepairRequest(const RepairRequest&) = delete;
    RepairRequest& operator=(const RepairRequest&) = delete;
};

// Fills the request from the local and the remote space (the local record must outlive it).
// False, after its ERROR line, when the repair cannot be prepared; nothing is changed then.
bool PrepareRepairRequest(const SPACE_INFO* local, const SPACE_INFO* remote, int constructType,
                          RepairRequest& request);

// The judgement of a space after its repair: true when every array is sound or rebuilding (busy
// with something that is no parity check); a running parity check is left alone. False for a
// space without arrays.
bool RepairJudgement(const SPACE_INFO* space);

}  // namespace quelha_internal
