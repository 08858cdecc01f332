// The heartbeat info document: the link's status word and, for a healthy link, its traffic over
// one second and the latency the HA daemon measured.
#define HA_LOG_UNIT "heartbeat_info"
#include "internal/halog.h"
#include "internal/heartbeat_internal.h"

#include <math.h>
#include <string.h>

#include <limits>
#include <string>

#include <quelha/ha_heartbeat.h>
#include <quelha/heartbeat_info.h>
#include <quelplatform/hacore.h>
#include <quelplatform/hadaemon.h>
#include <quelplatform/network.h>
#include <quelplatform/quelenv.h>

namespace {

// Builds the heartbeat document in getInfo, which first has GetHeartbeatStatus judge the link from
// node state and the daemon's answer. Any result but "normal" is returned alone, with no sampling.
// Otherwise two counter readings around a one-second sleep give the speed, and a fresh daemon
// query gives the latency. If either figure is missing, the status drops to "abnormal". The
// heartbeat_internal functions hold the pure parsing and arithmetic, apart from the socket and the
// counters.
const char* const kDaemonSocket = "/tmp/.ha_daemon.socket";
const int kDaemonTimeout = 15;

// The HA daemon's server data; false when it cannot be had.
bool ServerData(Json::Value& data) {
    QUEL::HA::Daemon::MonitordSocket socket(kDaemonSocket, kDaemonTimeout);
    return socket.getServerData(data) && data.isObject();
}

// One sample of the interface's traffic counter.
bool Sample(const std::string& ifname, unsigned long long& bytes) {
    if (QLIBNetStatInit(1) != 0) {
        HA_LOG(ERROR, "Failed to do QLIBNetStatInit()");
        return false;
    }
    QLIB_NET_STAT stat;
    memset(&stat, 0, sizeof(stat));
    const bool sampled = QLIBNetStatGetSingle(ifname.c_str(), &stat) == 0;
    if (!sampled) {
        HA_LOG(ERROR, "Failed to do QLIBNetStatGetSingle()");
    }
    // Pairs with the successful init above, so it runs whether or not the reading succeeded; after
    // a failed init the function has already returned.
    QLIBNetStatFree();
    bytes = stat.ullBytes;
    return sampled;
}

}  // namespace

namespace heartbeat_internal {

bool RemoteAliveFrom(const Json::Value& data) {
    if (!data.isObject()) {
        return false;
    }
    const char* key = "isRemoteAlive";
    // find gives a null pointer for an absent key and, unlike operator[], adds nothing. It needs
    // an object, hence the check above.
    const Json::Value* alive = data.find(key, key + strlen(key));
    return alive != nullptr && alive->isBool() && alive->asBool();
}

boost::optional<unsigned> LatencyFrom(const Json::Value& data) {
    if (!data.isObject()) {
        return boost::none;
    }
    const char* key = "heartbeatLatency";
    const Json::Value* latency = data.find(key, key + strlen(key));
    // A latency that is no number, negative, not finite or beyond the result's range is no
    // measurement: it counts as unavailable rather than wrapping into some other number.
    if (latency == nullptr ||
        (latency->type() != Json::intValue && latency->type() != Json::uintValue &&
         latency->type() != Json::realValue)) {
        return boost::none;
    }
    const double scaled = latency->asDouble() * 1000.0;
    // The test must precede the cast, since converting an out-of-range double to unsigned is
    // undefined. With a 32-bit unsigned the bound is 4294967296, so 4294967295.5 still passes and
    // truncates. A latency of 0.0129 scales to 12.9 and gives 12.
    if (!std::isfinite(scaled) || scaled < 0 ||
        scaled >= static_cast<double>(std::numeric_limits<unsigned>::max()) + 1.0) {
        return boost::none;
    }
    return static_cast<unsigned>(scaled);
}

boost::optional<unsigned long long> SpeedFrom(unsigned long long first, unsigned long long second) {
    // Unsigned subtraction would wrap: 100 followed by 40 would give a huge speed instead of none.
    // Equal samples pass and give 0.
    if (second < first) {
        return boost::none;
    }
    return second - first;
}

}  // namespace heartbeat_internal

namespace QUEL {
namespace HA {
namespace Lib {

std::string HeartbeatInfo::GetHeartbeatStatus() {
    if (QUELHAIsEmptyPassive() == 0) {
        return "empty";
    }
    const int peer = HANodeStatusGet(HA_NODE_REMOTE);
    if (peer != HA_NODE_STATUS_ONLINE && peer != HA_NODE_STATUS_WARNING) {
        return "disconnected";
    }
    if (QUELHAIsSafemode() == 1) {
        return "disconnected";
    }
    // During an upgrade the daemon is not asked here, but getInfo still needs its latency and
    // reports "abnormal" without it.
    if (HAIsUpgrading() == 1) {
        return "normal";
    }
    Json::Value data;
    if (!ServerData(data)) {
        return "abnormal";
    }
    return heartbeat_internal::RemoteAliveFrom(data) ? "normal" : "abnormal";
}

boost::optional<unsigned> HeartbeatInfo::GetHeartbeatLatency() {
    Json::Value data;
    if (!ServerData(data)) {
        return boost::none;
    }
    return heartbeat_internal::LatencyFrom(data);
}

Json::Value HeartbeatInfo::getInfo() {
    Json::Value info(Json::objectValue);
    const std::string status = GetHeartbeatStatus();
    if (status != "normal") {
        info["status"] = status;
        return info;
    }
    const QUEL::HA::Heartbeat heartbeat;
    const std::string& ifname = heartbeat._strHeartbeatIf;
    unsigned long long first = 0;
    unsigned long long second = 0;
    bool measured = Sample(ifname, first);
    quelenv::Sleep(1);
    // Sample stands left of && so that the second reading is taken even after a failed first one;
    // both must succeed for a speed.
    measured = Sample(ifname, second) && measured;
    const boost::optional<unsigned long long> speed =
        measured ? heartbeat_internal::SpeedFrom(first, second) : boost::none;
    const boost::optional<unsigned> latency = GetHeartbeatLatency();
    // These test presence, not value: an idle link with speed 0 stays "normal".
    if (!speed || !latency) {
        info["status"] = "abnormal";
        return info;
    }
    info["status"] = "normal";
    info["speed"] = Json::UInt64(*speed);
    info["latency"] = *latency;
    return info;
}

}  // namespace Lib
}  // namespace HA
}  // namespace QUEL
