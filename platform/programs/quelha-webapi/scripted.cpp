// Presence of the package's APIs and scripted replies.
//
// The handlers of the cluster package's own APIs come with the package; until this program has
// one for a method, a test stands in for it by storing the reply the handler would give in
// ".platform/webapi/scripted/<api>/<method>.json". Dispatch answers with that reply when no
// registered method matches; each such call is appended to
// ".platform/webapi/scripted/<api>/<method>.log" (one compact JSON line: "version", "params",
// "account"), so that a test can see what the caller asked for.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <quelplatform/quelenv.h>

#include "registry.h"

namespace webapi {

const char* const kPackageApiPrefix = "QUEL.PVA.";

bool ApiPresent(const std::string& api) {
    if (api.compare(0, strlen(kPackageApiPrefix), kPackageApiPrefix) != 0) {
        return true;
    }
    return access(quelenv::RootPath("/var/packages/Pairvault/INFO").c_str(), F_OK) == 0;
}

namespace {

// A name that is one path component: not empty, no "/", no "..", no NUL.
bool SafeName(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos &&
           name.find("..") == std::string::npos && name.find('\0') == std::string::npos;
}

void RecordCall(const std::string& mappedLog, const Request& request) {
    Json::Value call(Json::objectValue);
    call["version"] = request.version;
    call["params"] = request.params;
    call["account"] = request.account;
    // The parameters of administrators' calls: the log is its owner's only.
    AppendPrivateLine(mappedLog, CompactText(call) + "\n");
}

}  // namespace

bool ScriptedReply(const Request& request, Json::Value& reply) {
    if (!SafeName(request.api) || !SafeName(request.method)) {
        return false;
    }
    const std::string base =
        quelenv::PlatformPath("webapi/scripted/" + request.api + "/" + request.method);
    std::string text;
    if (!quelenv::ReadFile(base + ".json", text)) {
        return false;
    }
    if (request.account.empty()) {
        reply = Failure(request.sid.empty() ? kErrNoPermission : kErrNoSession);
        return true;
    }
    if (!request.params.isObject()) {
        reply = Failure(kErrBadParameter);
        return true;
    }
    RecordCall(base + ".log", request);
    if (!ParseObject(text, reply)) {
        reply = Failure(kErrUnknown);
    }
    return true;
}

}  // namespace webapi
