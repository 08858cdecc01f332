// HA daemon library of the platform (stand-in): the local socket of the package's HA daemon and
// its server data (the heartbeat as the daemon sees it). The stand-in answers from
// ".platform/ha_daemon.json" (layout in platform/src/hadaemon/README.md).
#pragma once

#include <quelplatform/export.h>

#include <string>

#include <json/json.h>

namespace QUEL {
namespace HA {
namespace Daemon {

// The daemon's Unix socket at a node path, with a time-out for each exchange in seconds.
class QUELPLATFORM_EXPORT DaemonLocalSocket {
  public:
    DaemonLocalSocket(const std::string& path, int timeoutSeconds);
    virtual ~DaemonLocalSocket();

    const std::string& path() const { return path_; }
    int timeout() const { return timeout_; }

  protected:
    // One exchange: the daemon's answer to the request, as the state gives it. False when no
    // daemon listens at the socket (no state, another socket, a state that is no object, a time-out
    // below 1) or it gives no answer of that kind.
    bool Exchange(const std::string& request, Json::Value& answer);

  private:
    std::string path_;
    int timeout_;
};

// The monitor side of the daemon's socket.
class QUELPLATFORM_EXPORT MonitordSocket : public DaemonLocalSocket {
  public:
    using DaemonLocalSocket::DaemonLocalSocket;
    // The daemon's server data ("isRemoteAlive", "heartbeatLatency", ...): true with data set to
    // the state's "server_data" object; false (data untouched) when the exchange fails.
    bool getServerData(Json::Value& data);
};

}  // namespace Daemon
}  // namespace HA
}  // namespace QUEL
