// The switchover availability check's readers of the overview document: whatever the cached
// overview holds, reading it never throws, a loading document records nothing, and what is
// recorded is the button state that the document shows; the peer's state, the reason and the
// event parameters are read from members of any type.
//
// Input: the content of the overview's cache file.
#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/ha_check_enable_switchover.h>
#include <quelha/ha_load_cache.h>
#include <quelplatform/qlibc.h>

#include "fuzz_support.h"
#include "internal/load_cache_internal.h"

namespace {

const char kCachePath[] = "/tmp/ha/ha_loadoverview.json";
const char kRecord[] = "/tmp/ha/.ha.status.record";
const char kBefore[] = "enable_switchover=before\n";

// A document that is not served from the cache is not built either.
bool NoBuild(Json::Value&) {
    return false;
}

std::string Recorded() {
    char buffer[1024] = {0};
    int length = QLIBCFileGetKeyValue(kRecord, "enable_switchover", buffer, sizeof(buffer), 0);
    return length > 0 ? std::string(buffer) : std::string();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quelha_fuzz::InitNodeRoot();
    quelha_internal::SetCacheLoader(HA_CACHE_LOAD_OVERVIEW, NoBuild);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quelha_fuzz::ResetLog();
    const std::string input(reinterpret_cast<const char*>(data), size);
    quelha_fuzz::WriteNodeFile(kCachePath, input);
    quelha_fuzz::WriteNodeFile(kRecord, kBefore);
    // The first call of the process fixes an hour as the maximum age: the file is fresh.
    Json::Value cached;
    const bool served = HALoadCache(cached, HA_CACHE_LOAD_OVERVIEW, 3600);

    bool loading = false;
    Json::Value overview;
    const bool available = HALoadSwitchoverEnableStatus(loading, overview);
    FUZZ_CHECK(!(available && loading));
    if (!served) {
        FUZZ_CHECK(!available);
        FUZZ_CHECK(overview.isNull());
        FUZZ_CHECK(Recorded() == "before");
    } else {
        FUZZ_CHECK(overview == cached);
        if (loading) {
            FUZZ_CHECK(Recorded() == "before");
        }
        if (available) {
            FUZZ_CHECK(Recorded() == "enabled");
        }
    }

    (void)isRemoteNodeOnline(overview);
    const std::optional<DISABLED_SWITCHOVER_REASON> reason =
        HAGetSwitchoverReasonFromDesc(overview);
    if (reason) {
        FUZZ_CHECK(*reason != DISABLED_SWITCHOVER_REASON_UNKNOWN);
        FUZZ_CHECK(!HASwitchoverReasonToStr(*reason).empty());
    }
    for (int value = DISABLED_SWITCHOVER_REASON_UPGRADE;
         value <= DISABLED_SWITCHOVER_REASON_UNKNOWN; ++value) {
        std::vector<QUEL::HA::Lib::LogEvent::NestedString> params;
        (void)HAGetUnswitchableNotifyParams(static_cast<DISABLED_SWITCHOVER_REASON>(value),
                                            overview, params);
        FUZZ_CHECK(!params.empty() && params.size() <= 2);
    }
    return 0;
}
