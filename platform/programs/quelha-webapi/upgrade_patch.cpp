// The platform's patch state: what its upgrade tool keeps of a patch it was given.
//
//   QUEL.Core.Upgrade.Patch  1  clean   (no parameters)
//
// ".platform/upgrade_patch.json" ({"state": "uploaded", "patch": "<node path>"}, written by tests
// in the upgrade tool's place) is the patch the tool holds; "clean" forgets it (the file goes,
// under the flock of ".platform/locks/upgrade_patch.lock"). Each call that reaches the method is
// appended to ".platform/webapi/upgrade_patch.log" as one compact JSON line {"method", "version",
// "account", "had_patch"} (0600, never written through a link), so that a test sees when the
// clean-up asked for it.
#include <errno.h>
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

const char* const kState = "upgrade_patch.json";
const size_t kMaxState = 64 * 1024;

void Journal(const Request& request, bool hadPatch) {
    Json::Value call(Json::objectValue);
    call["method"] = request.method;
    call["version"] = request.version;
    call["account"] = request.account;
    call["had_patch"] = hadPatch;
    JournalEntry("upgrade_patch.log", call);
}

Json::Value Clean(const Request& request) {
    StateLock lock("locks/upgrade_patch.lock", true);
    if (!lock.held()) {
        return Failure(kErrUnknown);
    }
    const std::string path = quelenv::PlatformPath(kState);
    Json::Value state;
    const int read = state_file::ReadObject(path, state, kMaxState);
    if (read < 0) {
        // A state the tool would not have written: left for a look, not guessed at.
        Journal(request, false);
        return Failure(kErrUnknown);
    }
    Journal(request, read == 1);
    if (read == 1 && unlink(path.c_str()) != 0 && errno != ENOENT) {
        return Failure(kErrUnknown);
    }
    return Success();
}

const Registrar kRegistrar{
    {"QUEL.Core.Upgrade.Patch", "clean", 1, 1, true, Clean},
};

}  // namespace
}  // namespace webapi
