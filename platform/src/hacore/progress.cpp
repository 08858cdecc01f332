// HA core: binding and unbinding progress. The latest step of each is kept in
// ".platform/progress.conf" (keys "binding" and "unbinding"); every step is also appended to
// ".platform/progress.log" as "binding <n>" or "unbinding <n>", the history of the run.
#include <string>

#include "hacore/hacore_internal.h"
#include "quelplatform/hacore.h"
#include "quelplatform/qlibc.h"
#include "quelplatform/quelenv.h"

namespace {

int RecordProgress(const char* kind, int step) {
    if (!quelenv::MakeDirs(quelenv::PlatformDir())) {
        HACORE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    std::string value = std::to_string(step);
    hacore::StateLock lock("progress.lock", true);
    if (QLIBCFileSetKeyValue(quelenv::PlatformNodePath("progress.conf").c_str(), kind,
                             value.c_str(), 0) < 0 ||
        !hacore::AppendWhole(quelenv::PlatformPath("progress.log"),
                             std::string(kind) + " " + value + "\n")) {
        HACORE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" {

int BindingProgressSet(int step) {
    switch (step) {
        case 1:
        case 2:
        case 3:
        case 5:
        case 6:
        case 7:
        case 8:
            return RecordProgress("binding", step);
        default:
            HACORE_ERROR(QLIBC_ERR_INVALID);
            return -1;
    }
}

int UnbindingProgressSet(int step) {
    if (step < 1 || step > 3) {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    return RecordProgress("unbinding", step);
}

}  // extern "C"
