// The relayed web-API calls, at both ends:
//  - the caller's reading of the peer's reply file ("/tmp/ha/ha.webapi.return.<pid>") in
//    QUELHASendWebAPIToRemote: a stand-in peer (a thread of the target) takes the relay record
//    from the peer's inbox and answers with the input as the reply file;
//  - the web-API stand-in's parsing of a relayed call's text ("--exec api=... method=...
//    version=N name='value' ..."), of a request file, and of what a call reads on its standard
//    input ({"params": ..., "sid": "..."}), read through ReadInput from a descriptor.
//
// Input: the reply file, the relay text, the request file and the call's standard input, all
// four the same bytes.
#include <dirent.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <json/json.h>

#include <quelha/json_value.h>
#include <quelha/util_webapi.h>
#include <quelplatform/quelenv.h>
#include <quelplatform/webapi.h>

#include "common/run_internal.h"
#include "fuzz_support.h"
#include "internal/json_text.h"
#include "parse.h"

namespace {

const char kRequestFile[] = "/tmp/ha/.api_req_1";
const char kInputFile[] = "/tmp/ha/call-input";
const char kPeerFolder[] = "/peer";
// A reply that comes this soon after the record was sent must be seen: the caller waits for
// 482 polls of 250 ms, scaled.
const double kPromptReplySeconds = 0.05;

// ---- Round trips
// ---------------------------------------------------------------------------------

bool SameRequest(const webapi::Request& a, const webapi::Request& b) {
    return a.api == b.api && a.method == b.method && a.version == b.version &&
           a.params == b.params && a.account == b.account;
}

// Whether the parameters can travel in a relay text, as the relay's header states: names without
// blanks, "=", quotes or line ends; values whose compact text holds no single quote and no line
// feed but the writer's last.
bool Relayable(const Json::Value& params) {
    for (const std::string& name : params.getMemberNames()) {
        if (name.empty() || name.find_first_of(" ='\n\r") != std::string::npos) {
            return false;
        }
        std::string text = Json::toString(params[name]);
        if (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        if (text.find_first_of("'\n") != std::string::npos) {
            return false;
        }
    }
    return true;
}

void CheckRelayText(const std::string& text) {
    webapi::Request request;
    if (!webapi::ParseRelayText(text, request)) {
        return;
    }
    FUZZ_CHECK(text.compare(0, 7, "--exec ") == 0);
    FUZZ_CHECK(!request.api.empty() && request.api.find(' ') == std::string::npos);
    FUZZ_CHECK(!request.method.empty() && request.method.find(' ') == std::string::npos);
    FUZZ_CHECK(request.params.isObject());
    for (const std::string& name : request.params.getMemberNames()) {
        FUZZ_CHECK(!name.empty() && name.find(' ') == std::string::npos);
        FUZZ_CHECK(name.find("='") == std::string::npos);
    }
    // The text the library writes for this call parses back to the same call.
    if (!Relayable(request.params) || !quelha_fuzz::ValidUtf8(request.params)) {
        return;
    }
    const std::string again = "--exec api=" + request.api + " method=" + request.method +
                              " version=" + std::to_string(request.version) + " " +
                              jsonToKeyValuePair(request.params);
    webapi::Request back;
    FUZZ_CHECK(webapi::ParseRelayText(again, back));
    FUZZ_CHECK(SameRequest(back, request));
}

void CheckRequestFile(const std::string& bytes) {
    quelha_fuzz::WriteNodeFile(kRequestFile, bytes);
    webapi::Request request;
    request.api = "unchanged";
    if (!webapi::ParseRequestFile(kRequestFile, request)) {
        return;
    }
    Json::Value doc;
    FUZZ_CHECK(json_text::Parse(bytes, json_text::Form::kWholeText, false, doc) ==
               json_text::Result::kParsed);
    FUZZ_CHECK(doc.isObject() && doc["api"].isString() && doc["method"].isString());
    FUZZ_CHECK(request.api == doc["api"].asString());
    FUZZ_CHECK(request.account.empty() || request.account == "admin");
    // The request file the library writes for this call (ExecParam's form, written whole by
    // Json::toFile) reads back as the same call.
    if (!quelha_fuzz::ValidUtf8(request.api) || !quelha_fuzz::ValidUtf8(request.method) ||
        !quelha_fuzz::ValidUtf8(request.params)) {
        return;
    }
    const QUEL::ExecParam param(request.api, request.method, request.version, request.params,
                                request.account);
    FUZZ_CHECK(Json::toFile(param.toJson(), kRequestFile));
    webapi::Request back;
    FUZZ_CHECK(webapi::ParseRequestFile(kRequestFile, back));
    webapi::Request expected = request;
    if (expected.params.isNull()) {
        expected.params = Json::Value(Json::objectValue);
    }
    FUZZ_CHECK(SameRequest(back, expected));
}

void CheckCallInput(const std::string& bytes) {
    // The reader of standard input hands over the bytes as they are.
    quelha_fuzz::WriteNodeFile(kInputFile, bytes);
    int fd = open(quelenv::RootPath(kInputFile).c_str(), O_RDONLY | O_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    std::string text = "left over";
    const bool read = webapi::ReadInput(fd, text);
    close(fd);
    FUZZ_CHECK(read == (bytes.size() <= webapi::kMaxInput));
    FUZZ_CHECK(read ? text == bytes : text.empty());

    webapi::Request request;
    request.api = "unchanged";
    request.params = Json::Value("unchanged");
    request.sid = "unchanged";
    if (!webapi::ParseCallInput(bytes, request)) {
        FUZZ_CHECK(request.params == Json::Value("unchanged") && request.sid == "unchanged");
        return;
    }
    FUZZ_CHECK(request.api == "unchanged");
    if (bytes.empty()) {
        FUZZ_CHECK(request.params == Json::Value(Json::objectValue) && request.sid.empty());
        return;
    }
    Json::Value doc;
    FUZZ_CHECK(json_text::Parse(bytes, json_text::Form::kWholeText, false, doc) ==
               json_text::Result::kParsed);
    FUZZ_CHECK(doc.isObject());
    for (const std::string& name : doc.getMemberNames()) {
        FUZZ_CHECK(name == "params" || name == "sid");
    }
    FUZZ_CHECK(request.params ==
               (doc.isMember("params") ? doc["params"] : Json::Value(Json::objectValue)));
    FUZZ_CHECK(request.sid == (doc.isMember("sid") ? doc["sid"].asString() : std::string()));
    // The input the runner and the credential requests write for this call reads back as it.
    if (!quelha_fuzz::ValidUtf8(request.params) || !quelha_fuzz::ValidUtf8(request.sid)) {
        return;
    }
    Json::Value again(Json::objectValue);
    again["params"] = request.params;
    if (!request.sid.empty()) {
        again["sid"] = request.sid;
    }
    webapi::Request back;
    FUZZ_CHECK(webapi::ParseCallInput(run_internal::CompactJson(again), back));
    FUZZ_CHECK(back.params == request.params && back.sid == request.sid);
}

// ---- The stand-in peer
// ---------------------------------------------------------------------------

double Now() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::string PeerInbox() {
    return quelha_fuzz::Root() + kPeerFolder + "/.platform/inbox";
}

// A message of the inbox whose meta file is there; empty when there is none yet.
std::string TakeMessage() {
    DIR* dir = opendir(PeerInbox().c_str());
    if (dir == nullptr) {
        return std::string();
    }
    std::string found;
    while (struct dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, 4, "msg-") == 0 && name.find(".meta") == std::string::npos &&
            access((PeerInbox() + "/" + name + ".meta").c_str(), F_OK) == 0) {
            found = name;
            break;
        }
    }
    closedir(dir);
    return found;
}

struct Peer {
    std::string reply;
    HAWebapiInfo sent;
    std::atomic<bool> callerDone{false};
    bool answered = false;
    double answerDelay = 0;
    bool recordMatches = false;

    // Waits for the relay record, checks it, and answers with the reply file.
    void Run() {
        const double start = Now();
        for (;;) {
            const std::string name = TakeMessage();
            if (!name.empty()) {
                const std::string path = PeerInbox() + "/" + name;
                std::string content;
                quelenv::ReadFile(path, content);
                unlink(path.c_str());
                unlink((path + ".meta").c_str());
                // "API_REQ ", the process id, the text at 16 with its terminator, then "\n".
                if (content.size() == 529 && content.compare(0, 8, "API_REQ ") == 0) {
                    const std::string text = content.substr(16, content.find('\0', 16) - 16);
                    webapi::Request request;
                    recordMatches = webapi::ParseRelayText(text, request) &&
                                    request.api == sent.api && request.method == sent.method &&
                                    request.version == sent.version &&
                                    request.params == sent.params;
                }
                const std::string replyPath = quelenv::RootPath(
                    "/tmp/ha/ha.webapi.return." + std::to_string(static_cast<int>(getpid())));
                answered = quelenv::WriteFileAtomic(replyPath, reply);
                answerDelay = Now() - start;
                return;
            }
            if (callerDone.load()) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    }
};

void CheckReply(const std::string& bytes) {
    Peer peer;
    peer.reply = bytes;
    Json::Value params(Json::objectValue);
    params["name"] = "value";
    params["list"].append(1);
    peer.sent = HAWebapiInfo("QUEL.HA.Fuzz", "get", 2, params);
    std::thread thread([&peer] { peer.Run(); });
    Json::Value reply("unchanged");
    const int rc = QUELHASendWebAPIToRemote(peer.sent, reply, false);
    peer.callerDone = true;
    thread.join();
    FUZZ_CHECK(rc == 0 || rc == -1 || rc == -2);
    FUZZ_CHECK(peer.recordMatches);
    if (rc == -2) {
        // Only a reply that came too late for the caller is not seen.
        FUZZ_CHECK(!peer.answered || peer.answerDelay > kPromptReplySeconds);
        FUZZ_CHECK(reply == Json::Value("unchanged"));
        quelha_fuzz::RemoveNodeFile("/tmp/ha/ha.webapi.return." +
                                    std::to_string(static_cast<int>(getpid())));
        return;
    }
    FUZZ_CHECK(peer.answered);
    // The reply as HAFile2Json reads it: the first value of the text, null when there is none.
    Json::Value expected;
    if (json_text::Parse(bytes, json_text::Form::kFirstValue, false, expected) !=
        json_text::Result::kParsed) {
        expected = Json::Value();
    }
    FUZZ_CHECK(reply == expected);
    const bool success = expected.isObject() && expected.isMember("success") &&
                         expected["success"].isBool() && expected["success"].asBool();
    FUZZ_CHECK(rc == (success ? 0 : -1));
    // The reply file is read once and removed.
    FUZZ_CHECK(!quelha_fuzz::NodeFileExists("/tmp/ha/ha.webapi.return." +
                                            std::to_string(static_cast<int>(getpid()))));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A poll of the reply lasts 250 us, so the caller waits at least 120 ms for a reply.
    quelha_fuzz::InitNodeRoot("0.001");
    // The peer: a folder of this node's root with an inbox, online in this node's state.
    quelenv::MakeDirs(PeerInbox(), 0755);
    quelha_fuzz::WriteNodeFile("/.platform/hacore.conf",
                               "peer_root=" + quelha_fuzz::Root() + kPeerFolder + "\n");
    quelha_fuzz::WriteNodeFile(
        "/.platform/node.json",
        R"({"ha_status": 1, "running": true, "nodes": {"local": {"hostname": "alpha", "status": 3},)"
        R"( "remote": {"hostname": "beta", "status": 3}}})");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quelha_fuzz::ResetLog();
    const std::string bytes = quelha_fuzz::Bytes(data, size);
    CheckRelayText(bytes);
    CheckRequestFile(bytes);
    CheckCallInput(bytes);
    CheckReply(bytes);
    return 0;
}
