// quelha-webapi: runs one web-API request of this node (QUELHA_ROOT) and prints its JSON reply.
//
//   quelha-webapi --call API METHOD VERSION [--runner admin]
//       standard input: {"params": {...}, "sid": "..."} (both optional; nothing: neither)
//   quelha-webapi --relay
//       standard input: a relayed call's text "--exec api=A method=M version=N name='json' ..."
//   quelha-webapi --request FILE      (an execution parameter: api, method, version, params,
//   runner)
//
// What a request carries that may be secret (its parameters, a session id) comes on standard
// input or in a request file, never in the arguments: any process of the host can read them.
// "--relay" and "--request" are the calls a peer relays; they run as the administrator but never
// reach a method registered for the local runner only.
//
// The reply is one line of compact JSON on standard output. Exit status 0 when a reply was
// printed, 2 for a malformed command line or request (standard input included), 1 when standard
// output cannot be written.
#include <stdio.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <quelha/json_value.h>
#include <quelplatform/quelenv.h>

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
            return Usage("--call API METHOD VERSION [--runner admin]");
        }
        request.api = argv[2];
        request.method = argv[3];
        bool runner = false;
        if (argc == 7 && strcmp(argv[5], "--runner") == 0 && strcmp(argv[6], "admin") == 0) {
            runner = true;
        } else if (argc != 5) {
            return Usage(
                "--call takes no arguments but --runner admin: parameters and session "
                "come on standard input");
        }
        std::string input;
        if (!webapi::ReadInput(STDIN_FILENO, input) || !webapi::ParseCallInput(input, request)) {
            return Usage("standard input is not a call's parameters and session");
        }
        if (runner && !request.sid.empty()) {
            return Usage("--runner admin and a session together");
        }
        if (runner) {
            request.account = "admin";
        } else if (!request.sid.empty()) {
            request.account = webapi::SessionAccount ? webapi::SessionAccount(request.sid) : "";
        }
    } else if (mode == "--relay" && argc == 2) {
        std::string text;
        if (!webapi::ReadInput(STDIN_FILENO, text) || !webapi::ParseRelayText(text, request)) {
            return Usage("malformed relayed call");
        }
        request.account = "admin";
        request.relayed = true;
    } else if (mode == "--request" && argc == 3) {
        if (!webapi::ParseRequestFile(argv[2], request)) {
            return Usage("unreadable request file");
        }
        request.relayed = true;
    } else {
        return Usage("unknown mode");
    }
    std::string reply = Json::toString(webapi::Dispatch(request));
    fwrite(reply.data(), 1, reply.size(), stdout);
    return fflush(stdout) == 0 ? 0 : 1;
}
