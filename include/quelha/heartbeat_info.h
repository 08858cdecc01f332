// The heartbeat link's state for the web interface's status documents (unit "heartbeat_info").
#pragma once

#include <quelha/export.h>

#include <boost/optional.hpp>
#include <string>

#include <json/json.h>

namespace QUEL {
namespace HA {
namespace Lib {

class QUELHA_EXPORT HeartbeatInfo {
  public:
    // {"status": "empty" | "disconnected" | "abnormal"}, or for a healthy link {"status": "normal",
    // "speed": the growth of the heartbeat interface's traffic counter over one second (unsigned
    // 64-bit), "latency": the HA daemon's heartbeat latency times 1000, truncated (unsigned)}. A
    // healthy link is measured for at least one second.
    static Json::Value getInfo();

    // "empty" (no passive bound), "disconnected" (the peer offline or this node in safe mode),
    // "normal" (during an upgrade, or the HA daemon sees the peer alive) or "abnormal".
    static std::string GetHeartbeatStatus();

    // The HA daemon's heartbeat latency times 1000; empty when it cannot be had, or is no number
    // from 0 to 4294967.295.
    static boost::optional<unsigned> GetHeartbeatLatency();
};

}  // namespace Lib
}  // namespace HA
}  // namespace QUEL
