/*
 * Holds the table of web API methods and answers requests from it. Static Registrar objects in the
 * handler files fill the table during start-up; Dispatch then finds the entry for a request,
 * checks version, caller and parameters, runs the handler and journals the result. A request
 * without an entry may still get a scripted reply. The handlers share the helpers here for
 * building replies, writing owner-only logs and locking state files.
 */
#include "registry.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <quelplatform/quelenv.h>

#include "common/state_file_internal.h"

namespace webapi {

namespace {

// A function-local static is built on first use, so a Registrar in another file can add to it
// whatever order the files' static objects are constructed in.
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
    // Null, the default argument, leaves "errors" out of the reply; an empty object is still
    // written.
    if (!errors.isNull()) {
        reply["error"]["errors"] = errors;
    }
    return reply;
}

bool ParseObject(const std::string& text, Json::Value& value) {
    Json::Value parsed;
    if (!state_file::ParseStrict(text, parsed) || !parsed.isObject()) {
        return false;
    }
    value = parsed;
    return true;
}

std::string CompactText(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    // An empty indentation makes jsoncpp write no line breaks, and those inside strings are
    // escaped, so one value is exactly one journal line.
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

void AppendPrivateLine(const std::string& mappedPath, const std::string& line) {
    const int fd =
        open(mappedPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return;
    }
    // The mode given to open counts only when the file is created, so an existing file is
    // tightened here, before the line goes in.
    if (fchmod(fd, 0600) == 0) {
        const ssize_t written = write(fd, line.data(), line.size());
        (void)written;
    }
    close(fd);
}

void JournalEntry(const std::string& name, const Json::Value& entry) {
    // The result is ignored because the folder usually exists already. If it could not be made,
    // the open that follows fails and the entry is dropped without an error.
    mkdir(quelenv::PlatformPath("webapi").c_str(), 0700);
    AppendPrivateLine(quelenv::PlatformPath("webapi/" + name), CompactText(entry) + "\n");
}

// Each early return leaves fd_ at -1, so a caller must ask held() before it touches the state.
StateLock::StateLock(const std::string& name, bool exclusive) {
    const std::string path = quelenv::PlatformPath(name);
    size_t slash = path.rfind('/');
    if (slash == std::string::npos || !quelenv::MakeDirs(path.substr(0, slash), 0755)) {
        return;
    }
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        return;
    }
    // A signal can interrupt the wait, which then starts again. Each object opens the file anew,
    // so a second exclusive lock of the same name in one process would wait for the first forever.
    while (flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0) {
        if (errno != EINTR) {
            close(fd_);
            fd_ = -1;
            return;
        }
    }
}

StateLock::~StateLock() {
    if (fd_ >= 0) {
        // A flock belongs to the open file, which a forked child shares. Unlocking explicitly
        // frees it at once, where close alone would leave it held until the child's copy is closed
        // too.
        flock(fd_, LOCK_UN);
        close(fd_);
    }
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
        // The first match overwrites whatever the caller passed in and later ones widen the range:
        // entries for 1 to 2 and 2 to 4 give 1 to 4. Without a match both outputs stay untouched.
        minVersion = found ? std::min(minVersion, m.minVersion) : m.minVersion;
        maxVersion = found ? std::max(maxVersion, m.maxVersion) : m.maxVersion;
        found = true;
    }
    return found;
}

namespace {

// Appends one compact JSON line per request to ".platform/webapi/calls.log": "api", "method",
// "version", "account", "relayed" and whether the reply is a success, in the order the requests
// came, so that a test sees which web APIs a caller ran and in which order. The parameters are
// left out (they may hold secrets); the journal is its owner's only and never written through a
// link.
void JournalRequest(const Request& request, const Json::Value& reply) {
    Json::Value call(Json::objectValue);
    call["api"] = request.api;
    call["method"] = request.method;
    call["version"] = request.version;
    call["account"] = request.account;
    call["relayed"] = request.relayed;
    // A scripted reply can be any JSON object, so a missing or non-boolean "success" is counted as
    // false.
    call["success"] = reply.isObject() && reply["success"].isBool() && reply["success"].asBool();
    JournalEntry("calls.log", call);
}

Json::Value DispatchRequest(const Request& request) {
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
        // The first entry with the name wins, whatever its versions, so a method needs a single
        // entry that spans its whole range.
        if (m.method == request.method) {
            match = &m;
            break;
        }
    }
    // Scripted replies come only after the table, so a registered method cannot be replaced by
    // one. ScriptedReply makes its own account and parameter checks, as those below are not
    // reached.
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
    // A session id that led to no account answers 119; a request with no id at all answers 105.
    if (match->needsAccount && request.account.empty()) {
        return Failure(request.sid.empty() ? kErrNoPermission : kErrNoSession);
    }
    // The account alone is not enough, since a session or a relayed call can also carry "admin".
    if (match->reach == Reach::kLocalRunnerOnly &&
        (request.relayed || !request.sid.empty() || request.account != "admin")) {
        return Failure(kErrNoPermission);
    }
    // Handlers look up params by name, which jsoncpp allows only on an object or null.
    if (!request.params.isObject()) {
        return Failure(kErrBadParameter);
    }
    return match->handler(request);
}

}  // namespace

// The journal line is written once the reply is known, so refused requests are recorded as well.
Json::Value Dispatch(const Request& request) {
    const Json::Value reply = DispatchRequest(request);
    JournalRequest(request, reply);
    return reply;
}

}  // namespace webapi
