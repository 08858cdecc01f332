// Authenticated web requests to the node behind a credential's address.
//
// The node behind an address is the root named for it in ".platform/hosts.conf"
// (quelenv::NodeRootForAddress); an unknown address is an unreachable host. Its web API is its
// web-API program (quelha-webapi) run as a child with that root:
//
// - the API information ("QUEL.API.Info" "query") and the reachability test go through the
//   platform's web-API runner without an account (QUEL::APIRunner::ExecAt);
// - a login writes its request (account, password, code) to a file of mode 0600 in the node's
//   ".platform/webapi/requests/" and runs "quelha-webapi --request FILE", so that the password
//   never shows on a command line; the file is removed as soon as the program has ended;
// - a request runs "quelha-webapi --call API METHOD VERSION" with its parameters and session id
//   on the program's standard input ({"params": {...}, "sid": "..."}), never on its command
//   line, which any process of the host can read; its standard output is the response text. It
//   is killed when it does not end in time.
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <json/json.h>

#include "common/run_internal.h"
#include "quelplatform/cred.h"
#include "quelplatform/qlibc.h"
#include "quelplatform/quelenv.h"
#include "quelplatform/webapi.h"

namespace QUEL {

int CredRequestUtil::m_errCode = CRED_REQ_ERR_NONE;

namespace {

const char* const kInfoApi = "QUEL.API.Info";
const char* const kAuthApi = "QUEL.API.Auth";
const int kLoginVersion = 3;
const double kDefaultTimeout = 60.0;

using run_internal::Wipe;

int Fail(int code) {
    CredRequestUtil::m_errCode = code;
    return code;
}

// The root of the node at the address (without a trailing "/"); empty when unknown.
std::string NodeRootOf(const std::string& host) {
    std::string root = quelenv::NodeRootForAddress(host);
    while (root.size() > 1 && root.back() == '/') {
        root.pop_back();
    }
    struct stat st;
    if (root.empty() || root[0] != '/' || stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return std::string();
    }
    return root;
}

// A text field of a credential item.
using FieldGetter = int (*)(const QUEL_CRED*, char*, int);
std::string Field(const QUEL_CRED* cred, FieldGetter get, int size) {
    std::vector<char> buffer(static_cast<size_t>(size), '\0');
    if (get(cred, buffer.data(), size) != 0) {
        return std::string();
    }
    return std::string(buffer.data());
}

// Asks the node's API information for the API: CRED_REQ_ERR_NONE with the API's entry (an
// object) in info, otherwise the reason (no reply, not a reply envelope, no such API).
int QueryApiInfo(const std::string& root, const std::string& api, Json::Value& info) {
    Json::Value params(Json::objectValue);
    params["query"] = api;
    Json::Value reply = APIRunner::ExecAt(root, ExecParam(kInfoApi, "query", 1, params, ""));
    if (reply.isNull()) {
        return CRED_REQ_ERR_EXEC;
    }
    if (!reply.isObject() || !reply["success"].isBool() || !reply["success"].asBool() ||
        !reply["data"].isObject()) {
        return CRED_REQ_ERR_BAD_REPLY;
    }
    if (!reply["data"][api].isObject()) {
        return CRED_REQ_ERR_NO_API;
    }
    info = reply["data"][api];
    return CRED_REQ_ERR_NONE;
}

// Asks the node's API information for the API: CRED_REQ_ERR_NONE when the node has it in a range
// that holds the version.
int CheckApi(const std::string& root, const std::string& api, int version) {
    Json::Value info;
    int rc = QueryApiInfo(root, api, info);
    if (rc != CRED_REQ_ERR_NONE) {
        return rc;
    }
    if (!info["minVersion"].isInt() || !info["maxVersion"].isInt()) {
        return CRED_REQ_ERR_BAD_REPLY;
    }
    if (version < info["minVersion"].asInt() || version > info["maxVersion"].asInt()) {
        return CRED_REQ_ERR_VERSION;
    }
    return CRED_REQ_ERR_NONE;
}

bool ValidName(const std::string& name) {
    if (name.empty() || name.size() > 255) {
        return false;
    }
    for (unsigned char c : name) {
        if (c <= 0x20 || c == 0x7f) {
            return false;
        }
    }
    return name.compare(0, 2, "--") != 0;
}

// The parameters of a request: API and method names, a version, an object (or null).
bool ValidRequest(const std::string& api, const std::string& method, int version,
                  const Json::Value& params) {
    return ValidName(api) && ValidName(method) && version >= 1 &&
           (params.isNull() || params.isObject());
}

}  // namespace

// ---- Requests
// ------------------------------------------------------------------------------------

std::unique_ptr<CredRequest> CredRequest::CreateWebAPIRequest(long credId, const std::string& api,
                                                              int version,
                                                              const std::string& method,
                                                              const Json::Value& params) {
    CredRequestUtil::m_errCode = CRED_REQ_ERR_NONE;
    if (!ValidRequest(api, method, version, params)) {
        Fail(CRED_REQ_ERR_INVALID);
        return nullptr;
    }
    std::unique_ptr<QUEL_CRED, void (*)(QUEL_CRED*)> cred(QUELCredAlloc(), QUELCredFree);
    if (!cred || QUELCredLoadByID(credId, cred.get()) != 0) {
        Fail(CRED_REQ_ERR_NO_CRED);
        return nullptr;
    }
    // A stored credential never holds a password, so without a session object the request goes
    // with the session id the store kept for it (none: a request without a session).
    return CreateWebAPIRequest(cred.get(), nullptr, api, version, method, params);
}

std::unique_ptr<CredRequest> CredRequest::CreateWebAPIRequest(QUEL_CRED* cred,
                                                              QUEL_CRED_SESSION* session,
                                                              const std::string& api, int version,
                                                              const std::string& method,
                                                              const Json::Value& params) {
    CredRequestUtil::m_errCode = CRED_REQ_ERR_NONE;
    if (cred == nullptr || !ValidRequest(api, method, version, params)) {
        Fail(CRED_REQ_ERR_INVALID);
        return nullptr;
    }
    std::unique_ptr<CredRequest> request(new CredRequest());
    request->host_ = Field(cred, QUELCredHostGet, QUEL_CRED_HOST_MAX + 1);
    if (request->host_.empty()) {
        Fail(CRED_REQ_ERR_NO_CRED);
        return nullptr;
    }
    request->nodeRoot_ = NodeRootOf(request->host_);
    if (request->nodeRoot_.empty()) {
        Fail(CRED_REQ_ERR_UNREACHABLE);
        return nullptr;
    }
    int rc = CheckApi(request->nodeRoot_, api, version);
    if (rc != CRED_REQ_ERR_NONE) {
        Fail(rc);
        return nullptr;
    }
    std::string sid;
    if (session != nullptr) {
        char buffer[QUEL_CRED_SESSION_MAX + 1] = {0};
        if (QUELCredSessionSidGet(session, buffer, sizeof(buffer)) == 0) {
            sid = buffer;
        }
    }
    if (sid.empty()) {
        std::string password = Field(cred, QUELCredPasswordGet, QUEL_CRED_PASSWORD_MAX + 1);
        bool hasPassword = !password.empty();
        Wipe(password);
        if (hasPassword) {
            Json::Value reply;
            if (!CredRequestUtil::LoginWithOTP(cred, "", session, reply)) {
                return nullptr;
            }
        }
        sid = Field(cred, QUELCredSessionGet, QUEL_CRED_SESSION_MAX + 1);
    }
    request->sid_ = sid;
    request->api_ = api;
    request->method_ = method;
    request->version_ = version;
    request->params_ =
        run_internal::CompactJson(params.isNull() ? Json::Value(Json::objectValue) : params);
    return request;
}

CredRequest::~CredRequest() {
    Wipe(sid_);
}

bool CredRequest::Process(bool requireEnvelope, int timeoutSeconds) {
    CredRequestUtil::m_errCode = CRED_REQ_ERR_NONE;
    response_.clear();
    const std::vector<std::string> args = {"--call", api_, method_, std::to_string(version_)};
    // params_ is compact JSON; the session id is written as a JSON string.
    std::string input = "{\"params\":" + params_;
    if (!sid_.empty()) {
        std::string sid = run_internal::CompactJson(Json::Value(sid_));
        input += ",\"sid\":" + sid;
        Wipe(sid);
    }
    input += "}";
    run_internal::RunLimits limits;
    limits.timeoutSeconds =
        timeoutSeconds > 0 ? static_cast<double>(timeoutSeconds) : kDefaultTimeout;
    limits.killWhenTooLong = true;
    std::string out;
    bool ran = run_internal::RunWebApiProgram(nodeRoot_, args, input, limits, out);
    Wipe(input);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    if (!ran || out.empty()) {
        Fail(CRED_REQ_ERR_EXEC);
        return false;
    }
    if (requireEnvelope) {
        Json::Value reply;
        if (!run_internal::ParseJson(out, reply) || !reply.isObject()) {
            Fail(CRED_REQ_ERR_BAD_REPLY);
            return false;
        }
    }
    response_ = out;
    return true;
}

// ---- Utilities
// -----------------------------------------------------------------------------------

std::string CredRequestUtil::GetURL(const std::string& protocol, const std::string& host, int port,
                                    const std::string& path) {
    if ((protocol != "http" && protocol != "https") || host.empty() || port < 1 || port > 65535 ||
        host.find_first_of("/:@ ") != std::string::npos) {
        return std::string();
    }
    std::string rest = path;
    while (!rest.empty() && rest[0] == '/') {
        rest.erase(0, 1);
    }
    return protocol + "://" + host + ":" + std::to_string(port) + "/" + rest;
}

bool CredRequestUtil::TestURL(const std::string& url) {
    m_errCode = CRED_REQ_ERR_NONE;
    size_t scheme = url.find("://");
    if (scheme == std::string::npos ||
        (url.compare(0, scheme, "http") != 0 && url.compare(0, scheme, "https") != 0)) {
        Fail(CRED_REQ_ERR_INVALID);
        return false;
    }
    size_t hostStart = scheme + 3;
    size_t colon = url.find(':', hostStart);
    size_t slash = url.find('/', hostStart);
    if (colon == std::string::npos || slash == std::string::npos || colon > slash ||
        colon == hostStart || slash - colon < 2 || slash - colon > 6) {
        Fail(CRED_REQ_ERR_INVALID);
        return false;
    }
    std::string host = url.substr(hostStart, colon - hostStart);
    std::string portText = url.substr(colon + 1, slash - colon - 1);
    long port = 0;
    for (char c : portText) {
        if (c < '0' || c > '9') {
            Fail(CRED_REQ_ERR_INVALID);
            return false;
        }
        port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535 || url.compare(slash + 1, 7, "webapi/") != 0 ||
        url.size() == slash + 8) {
        Fail(CRED_REQ_ERR_INVALID);
        return false;
    }
    std::string root = NodeRootOf(host);
    if (root.empty()) {
        Fail(CRED_REQ_ERR_UNREACHABLE);
        return false;
    }
    Json::Value info;
    if (QueryApiInfo(root, kInfoApi, info) != CRED_REQ_ERR_NONE) {
        Fail(CRED_REQ_ERR_UNREACHABLE);
        return false;
    }
    return true;
}

bool CredRequestUtil::LoginWithOTP(QUEL_CRED* cred, const std::string& otpCode,
                                   QUEL_CRED_SESSION* session, Json::Value& reply) {
    m_errCode = CRED_REQ_ERR_NONE;
    if (cred == nullptr || otpCode.size() > 255 || otpCode.find('\0') != std::string::npos) {
        Fail(CRED_REQ_ERR_INVALID);
        return false;
    }
    std::string host = Field(cred, QUELCredHostGet, QUEL_CRED_HOST_MAX + 1);
    std::string account = Field(cred, QUELCredAccountGet, QUEL_CRED_ACCOUNT_MAX + 1);
    if (host.empty() || account.empty()) {
        Fail(CRED_REQ_ERR_NO_CRED);
        return false;
    }
    std::string root = NodeRootOf(host);
    if (root.empty()) {
        Fail(CRED_REQ_ERR_UNREACHABLE);
        return false;
    }

    // The request file: in the node's own folder, readable by its owner only (a folder that is a
    // link, or another user's, is refused; one of another mode is made owner-only), created new
    // under a name nobody can guess.
    const std::string dirNode = "/.platform/webapi/requests";
    struct stat dirStat;
    if (!quelenv::MakeDirs(root + dirNode, 0700) ||
        lstat((root + dirNode).c_str(), &dirStat) != 0 || !S_ISDIR(dirStat.st_mode) ||
        dirStat.st_uid != geteuid() ||
        ((dirStat.st_mode & 07777) != 0700 && chmod((root + dirNode).c_str(), 0700) != 0)) {
        Fail(CRED_REQ_ERR_EXEC);
        return false;
    }
    std::string path = root + dirNode + "/login-XXXXXX";
    int fd = mkstemp(&path[0]);
    if (fd < 0) {
        Fail(CRED_REQ_ERR_EXEC);
        return false;
    }
    fchmod(fd, 0600);
    Json::Value request(Json::objectValue);
    request["api"] = kAuthApi;
    request["method"] = "login";
    request["version"] = kLoginVersion;
    request["params"]["account"] = account;
    std::string password = Field(cred, QUELCredPasswordGet, QUEL_CRED_PASSWORD_MAX + 1);
    request["params"]["passwd"] = password;
    request["params"]["otp_code"] = otpCode;
    std::string text = run_internal::CompactJson(request);
    Wipe(password);
    request["params"]["passwd"] = "";
    size_t done = 0;
    bool written = true;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            written = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    Wipe(text);
    if (close(fd) != 0) {
        written = false;
    }
    Json::Value answer;
    if (written) {
        answer = APIRunner::RequestAt(root, path.substr(root.size()));
    }
    unlink(path.c_str());
    if (!written || answer.isNull()) {
        Fail(CRED_REQ_ERR_EXEC);
        return false;
    }
    reply = answer;
    if (!answer.isObject() || !answer["success"].isBool()) {
        Fail(CRED_REQ_ERR_BAD_REPLY);
        return false;
    }
    if (!answer["success"].asBool()) {
        Fail(CRED_REQ_ERR_LOGIN);
        return false;
    }
    const Json::Value& data = answer["data"];
    const Json::Value sid = data.isObject() ? data["sid"] : Json::Value();
    if (!sid.isString() || sid.asString().empty() ||
        QUELCredSessionSet(cred, sid.asCString()) != 0 ||
        (session != nullptr && QUELCredSessionSidSet(session, sid.asCString()) != 0)) {
        Fail(CRED_REQ_ERR_BAD_REPLY);
        return false;
    }
    QUELCredPasswordSet(cred, "");
    return true;
}

}  // namespace QUEL
