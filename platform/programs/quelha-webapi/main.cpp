// quelha-webapi: runs one web-API request of this node (QUELHA_ROOT) and prints its JSON reply.
//
//   quelha-webapi --call API METHOD VERSION [PARAMS-JSON] [--runner admin | --sid SID]
//   quelha-webapi --relay "--exec api=A method=M version=N name='json' ..."
//   quelha-webapi --request FILE      (an execution parameter: api, method, version, params,
//   runner)
//
// The reply is one line of compact JSON on standard output. Exit status 0 when a reply was
// printed, 2 for a malformed command line or request.
#include <stdio.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <quelha/json_value.h>
#include <quelplatform/quelenv.h>

#include "registry.h"
#include "common/state_file_internal.h"

namespace {

int Usage(const char* why) {
    fprintf(stderr, "quelha-webapi: %s\n", why);
    return 2;
}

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

// Parses the text of a relayed call: "--exec api=A method=M version=N" followed by parameters
// written as name='compact JSON' and separated by blanks.
bool ParseRelayText(const std::string& text, webapi::Request& request) {
    const std::string head = "--exec ";
    if (text.compare(0, head.size(), head) != 0) {
        return false;
    }
    size_t pos = head.size();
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
        size_t close = text.find('\'', eq + 2);
        if (close == std::string::npos || name.find(' ') != std::string::npos) {
            return false;
        }
        Json::Value value;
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
    if (state_file::ReadObject(quelenv::RootPath(path), doc) != 1 || !doc["api"].isString() ||
        !doc["method"].isString() || !doc["version"].isInt()) {
        return false;
    }
    request.api = doc["api"].asString();
    request.method = doc["method"].asString();
    request.version = doc["version"].asInt();
    request.params = doc.isMember("params") ? doc["params"] : Json::Value(Json::objectValue);
    if (doc["runner"].isString() && doc["runner"].asString() == "admin") {
        request.account = "admin";
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return Usage("no request");
    }
    webapi::Request request;
    std::string mode = argv[1];
    if (mode == "--call") {
        if (argc < 5 || !ParseInt(argv[4], request.version)) {
            return Usage("--call API METHOD VERSION [PARAMS-JSON] [--runner admin | --sid SID]");
        }
        request.api = argv[2];
        request.method = argv[3];
        int i = 5;
        if (i < argc && strncmp(argv[i], "--", 2) != 0) {
            if (!state_file::ParseStrict(argv[i], request.params, state_file::kDefaultMaxSize,
                                         state_file::kDefaultStackLimit,
                                         state_file::Root::kAnyValue)) {
                return Usage("parameters are not JSON");
            }
            ++i;
        }
        for (; i + 1 < argc; i += 2) {
            std::string opt = argv[i];
            if (opt == "--runner" && std::string(argv[i + 1]) == "admin") {
                request.account = "admin";
            } else if (opt == "--sid") {
                request.sid = argv[i + 1];
                request.account = webapi::SessionAccount ? webapi::SessionAccount(request.sid) : "";
            } else {
                return Usage("unknown option");
            }
        }
        if (i != argc) {
            return Usage("option without value");
        }
    } else if (mode == "--relay" && argc == 3) {
        if (!ParseRelayText(argv[2], request)) {
            return Usage("malformed relayed call");
        }
        request.account = "admin";
    } else if (mode == "--request" && argc == 3) {
        if (!ParseRequestFile(argv[2], request)) {
            return Usage("unreadable request file");
        }
    } else {
        return Usage("unknown mode");
    }
    std::string reply = Json::toString(webapi::Dispatch(request));
    fwrite(reply.data(), 1, reply.size(), stdout);
    return fflush(stdout) == 0 ? 0 : 1;
}
