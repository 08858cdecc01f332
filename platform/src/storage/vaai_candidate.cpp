// The storage manager's choice of the volume to hold the iSCSI VAAI journal (stand-in), read from
// ".platform/vaai_candidate.json": {"result": R, "location": N}. A missing file means no volume to
// hold the journal (2).
#include <json/json.h>

#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>

#include "hacore/hacore_internal.h"
#include "services/services_internal.h"

namespace QUEL {
namespace KWS {
namespace STORAGE_MANAGER {

int Volume::CandidateEPJournalVolume(StorageUtil& /*util*/, int& location) {
    Json::Value state;
    if (!services_internal::LoadState("vaai_candidate.json", state)) {
        return -1;
    }
    if (state.empty()) {
        return 2;
    }
    static const char kResult[] = "result";
    const Json::Value* result = state.find(kResult, kResult + sizeof(kResult) - 1);
    if (result == nullptr || !result->isInt() || result->isBool()) {
        HACORE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    const int value = result->asInt();
    if (value != 0) {
        return value;
    }
    static const char kLocation[] = "location";
    const Json::Value* chosen = state.find(kLocation, kLocation + sizeof(kLocation) - 1);
    if (chosen == nullptr || !chosen->isInt() || chosen->isBool() || chosen->asInt() < 1) {
        HACORE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    location = chosen->asInt();
    return 0;
}

}  // namespace STORAGE_MANAGER
}  // namespace KWS
}  // namespace QUEL
