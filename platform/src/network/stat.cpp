// Network library stand-in: the traffic counters of the interfaces, from
// ".platform/netstat.json": {"<interface>": {"bytes": N, "per_read": D}}. Each sample gives the
// counter and then moves it on by per_read (0 when missing), so that two samples one wait apart
// differ by per_read; a per_read that takes the counter below 0 starts it again at 0, as a
// counter that was reset. A process must open the statistics (QLIBNetStatInit) before it samples.
#include <string.h>

#include <string>

#include "common/state_file_internal.h"
#include "hacore/hacore_internal.h"
#include "network/net_internal.h"
#include "quelplatform/network.h"
#include "quelplatform/qlibc.h"
#include "quelplatform/quelenv.h"

namespace {

const char* const kStatFile = "netstat.json";
const char* const kStatLock = "netstat.json.lock";

// Whether this process has opened the statistics.
bool g_open = false;

}  // namespace

extern "C" {

int QLIBNetStatInit(int flags) {
    if (flags != 1) {
        QUELNET_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    Json::Value stats;
    if (state_file::LoadObject(kStatFile, stats) < 0) {
        return -1;
    }
    g_open = true;
    return 0;
}

int QLIBNetStatGetSingle(const char* ifname, QLIB_NET_STAT* stat) {
    if (stat == nullptr || ifname == nullptr || !quelnet::ValidName(ifname)) {
        QUELNET_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    memset(stat, 0, sizeof(*stat));
    if (!g_open) {
        QUELNET_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    hacore::StateLock lock(kStatLock, true);
    Json::Value stats;
    if (!lock.held() || state_file::LoadObject(kStatFile, stats) < 0) {
        QUELNET_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    const Json::Value* entry = state_file::Member(stats, ifname);
    if (entry == nullptr) {
        QUELNET_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    const Json::Value* bytes = state_file::Member(*entry, "bytes");
    const Json::Value* step = state_file::Member(*entry, "per_read");
    if (!entry->isObject() || bytes == nullptr || bytes->isBool() || !bytes->isUInt64() ||
        (step != nullptr && (step->isBool() || !step->isInt64()))) {
        QUELNET_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    const unsigned long long now = bytes->asUInt64();
    const long long by = step == nullptr ? 0 : step->asInt64();
    unsigned long long next = now;
    if (by < 0) {
        const unsigned long long down = static_cast<unsigned long long>(-(by + 1)) + 1;
        next = down > now ? 0 : now - down;
    } else {
        next = now + static_cast<unsigned long long>(by);
    }
    stats[ifname]["bytes"] = Json::UInt64(next);
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    if (!quelenv::WriteFileAtomic(quelenv::PlatformPath(kStatFile),
                                  Json::writeString(builder, stats) + "\n", quelenv::kKeepMode)) {
        QUELNET_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    state_file::CopyField(stat->szName, sizeof(stat->szName), ifname);
    stat->ullBytes = now;
    return 0;
}

void QLIBNetStatFree(void) {
    g_open = false;
}

}  // extern "C"
