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

#include "common/state_file_internal.h"
#include "parse.h"
#include "registry.h"

namespace {

int Usage(const char* why) {
    fprintf(stderr, "quelha-webapi: %s\n", why);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return Usage("no request");
    }
    webapi::Request request;
    std::string mode = argv[1];
    if (mode == "--call") {
        if (argc < 5 || !webapi::ParseInt(argv[4], request.version)) {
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
        if (!webapi::ParseRelayText(argv[2], request)) {
            return Usage("malformed relayed call");
        }
        request.account = "admin";
    } else if (mode == "--request" && argc == 3) {
        if (!webapi::ParseRequestFile(argv[2], request)) {
            return Usage("unreadable request file");
        }
    } else {
        return Usage("unknown mode");
    }
    std::string reply = Json::toString(webapi::Dispatch(request));
    fwrite(reply.data(), 1, reply.size(), stdout);
    return fflush(stdout) == 0 ? 0 : 1;
}
