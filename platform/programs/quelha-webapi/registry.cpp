#include "registry.h"

#include <map>
#include <utility>
#include <vector>

namespace webapi {

namespace {

std::vector<Method>& Table() {
    static std::vector<Method> table;
    return table;
}

}  // namespace

// Constructed before the static objects of the other files, which install the session check.
std::function<std::string(const std::string& sid)> SessionAccount
    __attribute__((init_priority(101)));

Registrar::Registrar(std::initializer_list<Method> methods) {
    for (const auto& m : methods) {
        Table().push_back(m);
    }
}

Json::Value Success(const Json::Value& data) {
    Json::Value reply(Json::objectValue);
    reply["success"] = true;
    reply["data"] = data;
    return reply;
}

Json::Value Failure(int code, const Json::Value& errors) {
    Json::Value reply(Json::objectValue);
    reply["success"] = false;
    reply["error"]["code"] = code;
    if (!errors.isNull()) {
        reply["error"]["errors"] = errors;
    }
    return reply;
}

bool ApiInfo(const std::string& api, int& minVersion, int& maxVersion) {
    bool found = false;
    if (!ApiPresent(api)) {
        return false;
    }
    for (const auto& m : Table()) {
        if (m.api != api) {
            continue;
        }
        minVersion = found ? std::min(minVersion, m.minVersion) : m.minVersion;
        maxVersion = found ? std::max(maxVersion, m.maxVersion) : m.maxVersion;
        found = true;
    }
    return found;
}

Json::Value Dispatch(const Request& request) {
    if (!ApiPresent(request.api)) {
        return Failure(kErrNoSuchApi);
    }
    bool apiKnown = false;
    const Method* match = nullptr;
    for (const auto& m : Table()) {
        if (m.api != request.api) {
            continue;
        }
        apiKnown = true;
        if (m.method == request.method) {
            match = &m;
            break;
        }
    }
    if (match == nullptr) {
        Json::Value scripted;
        if (ScriptedReply(request, scripted)) {
            return scripted;
        }
        return Failure(apiKnown ? kErrNoSuchMethod : kErrNoSuchApi);
    }
    if (request.version < match->minVersion || request.version > match->maxVersion) {
        return Failure(kErrBadVersion);
    }
    if (match->needsAccount && request.account.empty()) {
        return Failure(request.sid.empty() ? kErrNoPermission : kErrNoSession);
    }
    if (!request.params.isObject()) {
        return Failure(kErrBadParameter);
    }
    return match->handler(request);
}

}  // namespace webapi
