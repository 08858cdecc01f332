// HA daemon library stand-in: the daemon's answers come from ".platform/ha_daemon.json"; each
// exchange is recorded as one line of ".platform/ha_daemon.log".
#include <string>

#include "common/state_file_internal.h"
#include "hacore/hacore_internal.h"
#include "quelplatform/hadaemon.h"
#include "quelplatform/quelenv.h"

namespace QUEL {
namespace HA {
namespace Daemon {

// Answers daemon requests from a JSON state document instead of a real connection. A typed request
// such as the server data query goes through the shared exchange, which logs the request and then
// looks up the member of that name.
DaemonLocalSocket::DaemonLocalSocket(const std::string& path, int timeoutSeconds)
    : path_(path), timeout_(timeoutSeconds) {}

DaemonLocalSocket::~DaemonLocalSocket() = default;

// The request is logged before any check, so failed exchanges are recorded too. A timeout below 1
// fails at once, and the state must name exactly this socket path. The answer is assigned only on
// success.
bool DaemonLocalSocket::Exchange(const std::string& request, Json::Value& answer) {
    hacore::AppendWhole(quelenv::PlatformPath("ha_daemon.log"), request + " " + path_ + "\n");
    if (timeout_ < 1) {
        return false;
    }
    Json::Value state;
    if (state_file::ReadObject(quelenv::PlatformPath("ha_daemon.json"), state) != 1) {
        return false;
    }
    const Json::Value* socket = state_file::Member(state, "socket");
    if (socket == nullptr || !socket->isString() || socket->asString() != path_) {
        return false;
    }
    const Json::Value* data = state_file::Member(state, request.c_str());
    if (data == nullptr || !data->isObject()) {
        return false;
    }
    answer = *data;
    return true;
}

bool MonitordSocket::getServerData(Json::Value& data) {
    Json::Value answer;
    if (!Exchange("server_data", answer)) {
        return false;
    }
    // Copied only after the exchange succeeded, so the caller's data keeps its old content on
    // failure.
    data = answer;
    return true;
}

}  // namespace Daemon
}  // namespace HA
}  // namespace QUEL
