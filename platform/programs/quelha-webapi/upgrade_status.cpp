// The platform's upgrade service as the peer's relayed call sees it.
//
//   QUEL.Core.Upgrade  1  status   (no parameters)
//
// Answers the state the upgrade tool keeps: ".platform/upgrade_status.json" (a JSON object,
// written by tests in the tool's place) as the data, {"status": "none"} without one; a file that
// is not a JSON object answers 100. Each call that reaches the method is appended to
// ".platform/webapi/upgrade_status.log" as one compact JSON line {"method", "version",
// "account"} (0600, never written through a link), so that a test sees that the active woke the
// passive's upgrade service before sending it a patch.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <json/json.h>

#include <quelplatform/quelenv.h>

#include "common/state_file_internal.h"
#include "registry.h"

namespace webapi {
namespace {

const char* const kState = "upgrade_status.json";
const size_t kMaxState = 64 * 1024;

void Journal(const Request& request) {
    Json::Value call(Json::objectValue);
    call["method"] = request.method;
    call["version"] = request.version;
    call["account"] = request.account;
    JournalEntry("upgrade_status.log", call);
}

Json::Value Status(const Request& request) {
    Journal(request);
    Json::Value state;
    const int read = state_file::ReadObject(quelenv::PlatformPath(kState), state, kMaxState);
    if (read < 0) {
        return Failure(kErrUnknown);
    }
    if (read == 0) {
        state = Json::Value(Json::objectValue);
        state["status"] = "none";
    }
    return Success(state);
}

const Registrar kRegistrar{
    {"QUEL.Core.Upgrade", "status", 1, 1, true, Status},
};

}  // namespace
}  // namespace webapi
