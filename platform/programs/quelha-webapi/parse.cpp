// quelha-webapi: the readers of a request: what a call reads on its standard input, a relayed
// call's text, a request file.
#include "parse.h"

#include <errno.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <json/json.h>

#include <quelplatform/quelenv.h>

#include "common/state_file_internal.h"

namespace webapi {

// Nine characters hold at most 999999999, which fits an int, so strtol cannot overflow and errno
// needs no look. A sign or leading blanks count towards the nine: "-12" gives -12. On false, out
// keeps its old value.
bool ParseInt(const std::string& text, int& out) {
    if (text.empty() || text.size() > 9) {
        return false;
    }
    char* end = nullptr;
    long v = strtol(text.c_str(), &end, 10);
    if (end == nullptr || *end != '\0') {
        return false;
    }
    out = static_cast<int>(v);
    return true;
}

// The extern declaration in parse.h gives this constant external linkage; a namespace-scope const
// would otherwise be private to its own file.
const size_t kMaxInput = 16u << 20;

bool ReadInput(int fd, std::string& text) {
    text.clear();
    char buffer[65536];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // The n < 0 test has to come first, because the cast would turn -1 into a huge size. The
        // limit is checked before the append, so text never outgrows it, and input of exactly
        // kMaxInput bytes still passes.
        if (n < 0 || text.size() + static_cast<size_t>(n) > kMaxInput) {
            text.clear();
            return false;
        }
        if (n == 0) {
            return true;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
}

bool ParseCallInput(const std::string& text, webapi::Request& request) {
    if (text.empty()) {
        request.params = Json::Value(Json::objectValue);
        request.sid.clear();
        return true;
    }
    Json::Value doc;
    if (!state_file::ParseStrict(text, doc, kMaxInput, state_file::kDefaultStackLimit) ||
        !doc.isObject()) {
        return false;
    }
    // An unknown member fails the whole call, so a misspelt "parms" is reported instead of running
    // the method without parameters.
    for (const std::string& name : doc.getMemberNames()) {
        if (name != "params" && name != "sid") {
            return false;
        }
    }
    if (doc.isMember("sid") && !doc["sid"].isString()) {
        return false;
    }
    // Nothing is assigned before this point, which is what leaves the request unchanged on false.
    // The params may still be an array, a number or null here; DispatchRequest turns those down.
    request.params = doc.isMember("params") ? doc["params"] : Json::Value(Json::objectValue);
    request.sid = doc.isMember("sid") ? doc["sid"].asString() : std::string();
    return true;
}

bool ParseRelayText(const std::string& text, webapi::Request& request) {
    const std::string head = "--exec ";
    if (text.compare(0, head.size(), head) != 0) {
        return false;
    }
    size_t pos = head.size();
    // Reads one key=value word at pos and steps over the single blank after it. With "--exec api=A
    // method=M", pos starts at 7, out becomes "A" and pos moves to 13. At the end of the text pos
    // stops at text.size(), where compare is still valid and simply fails to match.
    auto word = [&](const std::string& key, std::string& out) {
        if (text.compare(pos, key.size(), key) != 0) {
            return false;
        }
        size_t end = text.find(' ', pos);
        if (end == std::string::npos) {
            end = text.size();
        }
        out = text.substr(pos + key.size(), end - pos - key.size());
        pos = end < text.size() ? end + 1 : end;
        return !out.empty();
    };
    std::string version;
    // The three words must come in this order. They are written into the request as they are read,
    // so a false return can leave it partly filled.
    if (!word("api=", request.api) || !word("method=", request.method) ||
        !word("version=", version) || !ParseInt(version, request.version)) {
        return false;
    }
    request.params = Json::Value(Json::objectValue);
    while (pos < text.size()) {
        if (text[pos] == ' ') {
            ++pos;
            continue;
        }
        size_t eq = text.find("='", pos);
        if (eq == std::string::npos || eq == pos) {
            return false;
        }
        std::string name = text.substr(pos, eq - pos);
        // The value ends at the next single quote, so its JSON cannot contain a raw one. A blank
        // in the name means a stray word came before it, as in "x force='true'", and the text is
        // refused.
        size_t close = text.find('\'', eq + 2);
        if (close == std::string::npos || name.find(' ') != std::string::npos) {
            return false;
        }
        Json::Value value;
        // kAnyValue admits values that are not objects, such as the true in force='true'.
        if (!state_file::ParseStrict(text.substr(eq + 2, close - eq - 2), value,
                                     state_file::kDefaultMaxSize, state_file::kDefaultStackLimit,
                                     state_file::Root::kAnyValue)) {
            return false;
        }
        request.params[name] = value;
        pos = close + 1;
    }
    return true;
}

bool ParseRequestFile(const std::string& path, webapi::Request& request) {
    Json::Value doc;
    // The result of ReadObject is tested first because the lookups by name need an object. A
    // missing member reads as null and so fails its type test.
    if (state_file::ReadObject(quelenv::RootPath(path), doc) != 1 || !doc["api"].isString() ||
        !doc["method"].isString() || !doc["version"].isInt()) {
        return false;
    }
    request.api = doc["api"].asString();
    request.method = doc["method"].asString();
    request.version = doc["version"].asInt();
    request.params = doc.isMember("params") ? doc["params"] : Json::Value(Json::objectValue);
    // Any other runner is not an error: the account just stays as the caller set it.
    if (doc["runner"].isString() && doc["runner"].asString() == "admin") {
        request.account = "admin";
    }
    return true;
}

}  // namespace webapi
