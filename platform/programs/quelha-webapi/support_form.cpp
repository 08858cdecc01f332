// The support form's log generation: which packages add their part to the log a support form
// collects.
//
//   QUEL.Core.SupportForm.Service  1  set_log_gen  {"filter_<package>": boolean, ...}
//
// ".platform/support_form.json" keeps one member per package switched so far (changed
// read-modify-write under the flock of ".platform/locks/support_form.lock", written whole).
#include <string>

#include <json/json.h>

#include "common/state_file_internal.h"
#include "quelplatform/quelenv.h"
#include "registry.h"

namespace webapi {
namespace {

const char* const kState = "support_form.json";
const char* const kFilterPrefix = "filter_";
const size_t kMaxState = 64 * 1024;

Json::Value SetLogGen(const Request& request) {
    const Json::Value& params = request.params;
    const std::string prefix(kFilterPrefix);
    if (params.empty()) {
        return Failure(kErrBadParameter);
    }
    for (const std::string& name : params.getMemberNames()) {
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
            name.find('\0') != std::string::npos || !params[name].isBool()) {
            return Failure(kErrBadParameter);
        }
    }
    StateLock lock("locks/support_form.lock", true);
    if (!lock.held()) {
        return Failure(kErrUnknown);
    }
    Json::Value state;
    if (state_file::ReadObject(quelenv::PlatformPath(kState), state, kMaxState) < 0) {
        return Failure(kErrUnknown);
    }
    for (const std::string& name : params.getMemberNames()) {
        state[name] = params[name].asBool();
    }
    if (!quelenv::WriteFileAtomic(quelenv::PlatformPath(kState), CompactText(state) + "\n")) {
        return Failure(kErrUnknown);
    }
    return Success();
}

const Registrar kRegistrar{
    {"QUEL.Core.SupportForm.Service", "set_log_gen", 1, 1, true, SetLogGen},
};

}  // namespace
}  // namespace webapi
