// Web-API requests to the peer with the stored credential: the login that stores the credential,
// requests with it or with explicit account data, reachability and jumbo-frame tests, and the
// reply handlers of the peer's "QUEL.PVA.Req.Remote" API.
#define HA_LOG_UNIT "req_remote"
#include "internal/halog.h"
#include "internal/hosts.h"
#include "internal/text_helpers.h"

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <quelha/json_value.h>
#include <quelha/req_remote.h>
#include <quelha/util.h>
#include <quelplatform/cred.h>
#include <quelplatform/network.h>

namespace {

using quelha_internal::FieldText;
using quelha_internal::LogText;

const char* const kReqRemoteApplication = "QUEL.PVA.Req.Remote";
const char* const kReqRemoteApi = "QUEL.PVA.Req.Remote";
const char* const kTestPath = "webapi/query.cgi";
const char* const kPing = "/bin/ping";
// Wait for the ping, null standard streams, other descriptors closed, a session of its own.
const int kPingOptions = QLIBC_EXEC_WAIT | QLIBC_EXEC_STDIN_NULL | QLIBC_EXEC_STDOUT_NULL |
                         QLIBC_EXEC_STDERR_NULL | QLIBC_EXEC_CLOSE_FDS | QLIBC_EXEC_NEW_SESSION;
static_assert(kPingOptions == 187, "the ping runs with the platform's option value 187");
// ICMP payload of a 9000-byte packet: 9000 minus 20 bytes of IP and 8 of ICMP header.
const char* const kJumboPayload = "8972";
const int kIpIcmpHeaders = 28;
const int kErrCodeNoApi = 6;
const int kErrCodeNeedOtp = 403;

using CredHandle = std::unique_ptr<QUEL_CRED, void (*)(QUEL_CRED*)>;
using SessionHandle = std::unique_ptr<QUEL_CRED_SESSION, void (*)(QUEL_CRED_SESSION*)>;

void Wipe(std::string& s) {
    volatile char* p = s.empty() ? nullptr : &s[0];
    for (size_t i = 0; i < s.size(); ++i) {
        p[i] = 0;
    }
    s.clear();
}

// Fills a credential item from the node information: address, port, protocol, account, password.
int HAReqRemotePrepareCredItem(QUEL_CRED* cred, const HA_REQ_REMOTE_NODE_INFO* node) {
    std::string host = FieldText(node->host);
    std::string protocol = FieldText(node->protocol);
    std::string account = FieldText(node->account);
    std::string password = FieldText(node->password);
    int rc = 0;
    if (QUELCredHostSet(cred, host.c_str()) != 0 || QUELCredPortSet(cred, node->port) != 0 ||
        QUELCredProtocolSet(cred, protocol.c_str()) != 0 ||
        QUELCredAccountSet(cred, account.c_str()) != 0 ||
        QUELCredPasswordSet(cred, password.c_str()) != 0) {
        HA_LOG(ERROR, "Failed to prepare cred item");
        rc = -1;
    }
    Wipe(password);
    return rc;
}

// The stored credential of the id; empty when it cannot be allocated or loaded.
CredHandle LoadCred(long id) {
    CredHandle cred(QUELCredAlloc(), QUELCredFree);
    if (!cred) {
        HA_LOG(ERROR, "Failed to allocate quelcred");
        return cred;
    }
    if (QUELCredLoadByID(id, cred.get()) != 0) {
        HA_LOG(ERROR, "Failed to load quelcred with id = %ld", id);
        cred.reset();
    }
    return cred;
}

// Sends the request and reads its reply text into resp: 0, or -1 when either fails.
int ProcessRequest(QUEL::CredRequest& request, Json::Value& resp) {
    if (!request.Process(true, 0)) {
        HA_LOG(ERROR, "Failed to process");
        return -1;
    }
    if (!Json::fromString(resp, request.GetResponse())) {
        HA_LOG(ERROR, "Failed to convert string to json");
        return -1;
    }
    return 0;
}

// Whether the peer's web API answers at the address of the node information.
bool HAReqRemoteTestWebapi(const HA_REQ_REMOTE_NODE_INFO* node) {
    std::string url = QUEL::CredRequestUtil::GetURL(FieldText(node->protocol),
                                                    FieldText(node->host), node->port, kTestPath);
    return !url.empty() && QUEL::CredRequestUtil::TestURL(url);
}

// Whether the peer's web API answers at the address of the stored credential.
bool HAReqRemoteTestByCredId(long id) {
    CredHandle cred = LoadCred(id);
    if (!cred) {
        return false;
    }
    char host[20] = {0};
    char protocol[8] = {0};
    int port = 0;
    if (QUELCredHostGet(cred.get(), host, sizeof(host)) != 0 ||
        QUELCredPortGet(cred.get(), &port) != 0 ||
        QUELCredProtocolGet(cred.get(), protocol, sizeof(protocol)) != 0) {
        HA_LOG(ERROR, "Failed to prepare remote node info with id = %ld", id);
        return false;
    }
    std::string url = QUEL::CredRequestUtil::GetURL(protocol, host, port, kTestPath);
    return !url.empty() && QUEL::CredRequestUtil::TestURL(url);
}

// Pings the host for 5 seconds; with a size, packets of that size (the payload is 28 bytes less),
// with noFragment, fragmentation forbidden. True when the ping succeeded.
bool HAReqRemotePing(const std::string& host, int size, bool noFragment) {
    if (!quelha_internal::IsHostOrAddress(host)) {
        return false;
    }
    quelha_internal::ArgVector args{kPing, host, "-w5"};
    if (size > 0) {
        args.push_back("-s" + std::to_string(size - kIpIcmpHeaders));
    }
    if (noFragment) {
        args.push_back("-Mdo");
    }
    return QLIBCExecv(kPing, args.data(), 1) == 0;
}

// The interface of the route to the host ("/sbin/ip route get HOST"); empty when unknown.
std::string OutgoingInterface(const std::string& host) {
    if (!quelha_internal::IsHostOrAddress(host)) {
        return std::string();
    }
    FILE* pipe = QLIBCPopen("/sbin/ip", "r", "route", "get", host.c_str(), nullptr);
    if (pipe == nullptr) {
        HA_LOG_PLATFORM(ERROR, "Failed to execute /sbin/ip");
        return std::string();
    }
    std::string ifname;
    QUEL::HA::Lib::Util::LineReader* facet = new QUEL::HA::Lib::Util::LineReader();
    std::unique_ptr<std::istream> in = QUEL::HA::Lib::Util::getInputLineStream(pipe, facet);
    if (!in) {
        delete facet;
        HA_LOG(ERROR, "Failed to prepare input line stream");
    } else {
        std::string line;
        *in >> line;
        std::smatch match;
        static const std::regex kRoute(".* dev ([^ ]+).*");
        if (std::regex_match(line, match, kRoute)) {
            ifname = match[1].str();
        } else {
            HA_LOG(WARN, "Unknown routing rule: %s", line.c_str());
        }
        in.reset();
    }
    QLIBCPclose(pipe);
    return ifname;
}

// The MTU test of the login: the MTU of the interface towards the peer must pass in one piece.
bool HAReqRemoteTestMTU(const std::string& host) {
    std::string ifname = OutgoingInterface(host);
    if (ifname.empty()) {
        return false;
    }
    int mtu = QUELGetMTUSetting(ifname.c_str());
    if (mtu <= 0) {
        return false;
    }
    if (!HAReqRemotePing(host, 0, false)) {
        HA_LOG(NOTICE, "Can't ping %s, skip checking MTU", host.c_str());
        return true;
    }
    if (!HAReqRemotePing(host, mtu, true)) {
        HA_LOG(ERROR, "Can't ping %s of size %d without fragmentation", host.c_str(), mtu);
        return false;
    }
    return true;
}

// A valid reply envelope: an object with "success" true and a "data" object that has "success".
bool ValidEnvelope(const Json::Value& reply) {
    if (!reply.isObject() || !reply["success"].isBool() || !reply["success"].asBool()) {
        return false;
    }
    const Json::Value& data = reply["data"];
    return data.isObject() && data.isMember("success");
}

}  // namespace

int HAReqRemoteSetAPIInfo(const char* api, int version, const char* method,
                          HA_REQ_REMOTE_API_INFO* info) {
    if (api == nullptr || method == nullptr || info == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    info->version = version;
    int rc = HASnprintf(info->method, sizeof(info->method), "%s", method);
    if (rc < 0) {
        HA_LOG(ERROR, "Failed to snprintf()");
        return rc;
    }
    rc = HASnprintf(info->api, sizeof(info->api), "%s", api);
    if (rc < 0) {
        HA_LOG(ERROR, "Failed to snprintf()");
        return rc;
    }
    return 0;
}

int HAReqRemoteSend(const HA_REQ_REMOTE_API_INFO* info, const Json::Value& params,
                    Json::Value& reply) {
    if (info == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    long id = QUELCredIDGetByApplication(kReqRemoteApplication);
    if (id == -1) {
        HA_LOG(ERROR, "Failed to get credential id by application(%s)", kReqRemoteApplication);
        return -1;
    }
    if (!HAReqRemoteTestByCredId(id)) {
        HA_LOG(ERROR, "Failed on testing remote webapi");
        return -1;
    }
    std::unique_ptr<QUEL::CredRequest> request = QUEL::CredRequest::CreateWebAPIRequest(
        id, FieldText(info->api), info->version, FieldText(info->method), params);
    if (!request) {
        int err = QUEL::CredRequestUtil::m_errCode;
        HA_LOG(ERROR, "Failed to create api request, error: %d", err);
        if (err == kErrCodeNoApi) {
            HA_LOG(ERROR, "Remote doesn't support Quelvane High Availability");
            return -2;
        }
        return -1;
    }
    Json::Value resp;
    if (ProcessRequest(*request, resp) != 0) {
        return -1;
    }
    bool hasSuccess = resp.isObject() && resp.isMember("success");
    if (resp.isNull() || !hasSuccess) {
        HA_LOG(ERROR,
               "Failed to get webapi response from remote, resp_is_null(%d), "
               "resp_has_success_member(%d)",
               resp.isNull() ? 1 : 0, hasSuccess ? 1 : 0);
        return -1;
    }
    reply = resp;
    return 0;
}

int HAReqRemoteSendWithNoAuthority(const HA_REQ_REMOTE_NODE_INFO* node,
                                   const HA_REQ_REMOTE_API_INFO* info, const Json::Value& params,
                                   Json::Value& reply) {
    if (node == nullptr || info == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    CredHandle cred(QUELCredAlloc(), QUELCredFree);
    SessionHandle session(QUELCredSessionAlloc(), QUELCredSessionFree);
    if (!cred || !session) {
        HA_LOG(ERROR, "Failed to allocate");
        return -1;
    }
    if (HAReqRemotePrepareCredItem(cred.get(), node) != 0) {
        return -1;
    }
    if (!HAReqRemoteTestWebapi(node)) {
        HA_LOG(WARN, "Some network issue occured, skip to send webapi to remote");
        return -1;
    }
    std::unique_ptr<QUEL::CredRequest> request =
        QUEL::CredRequest::CreateWebAPIRequest(cred.get(), session.get(), FieldText(info->api),
                                               info->version, FieldText(info->method), params);
    if (!request) {
        HA_LOG(ERROR, "Failed to create api request, error: %d", QUEL::CredRequestUtil::m_errCode);
        return -1;
    }
    Json::Value resp;
    if (ProcessRequest(*request, resp) != 0) {
        return -1;
    }
    reply = resp;
    return 0;
}

HA_REQ_REMOTE_RESULT HAReqRemote(const char* method, const Json::Value& params,
                                 HA_REQ_REMOTE_RESP_HANDLER handler, Json::Value& output) {
    HA_REQ_REMOTE_API_INFO info;
    if (handler == nullptr || HAReqRemoteSetAPIInfo(kReqRemoteApi, 1, method, &info) != 0) {
        HA_LOG(ERROR, "Failed to set api information");
        return HA_REQ_REMOTE_BAD_RESPONSE;
    }
    Json::Value reply;
    int rc = HAReqRemoteSend(&info, params, reply);
    if (rc == -2) {
        return HA_REQ_REMOTE_NO_PACKAGE;
    }
    if (rc != 0) {
        HA_LOG(ERROR, "Failed to send request to remote");
        return HA_REQ_REMOTE_NOT_SENT;
    }
    return handler(reply, output);
}

HA_REQ_REMOTE_RESULT HAReqRemote(const char* method, HA_REQ_REMOTE_RESP_HANDLER handler,
                                 Json::Value& output) {
    return HAReqRemote(method, Json::Value(Json::objectValue), handler, output);
}

HA_REQ_REMOTE_RESULT HandleRespBase(const Json::Value& reply, Json::Value& output) {
    if (!ValidEnvelope(reply)) {
        HA_LOG(ERROR, "Failed to get req remote response data %s", LogText(reply).c_str());
        return HA_REQ_REMOTE_BAD_RESPONSE;
    }
    const Json::Value& data = reply["data"];
    if (data["success"].isBool() && data["success"].asBool()) {
        return HA_REQ_REMOTE_SUCCESS;
    }
    return data.isMember("errinfo") ? HA_REQ_REMOTE_FAILED_ERRINFO : HA_REQ_REMOTE_FAILED;
}

HA_REQ_REMOTE_RESULT HandleRespBack(const Json::Value& reply, Json::Value& output) {
    HA_REQ_REMOTE_RESULT result = HandleRespBase(reply, output);
    if (result != HA_REQ_REMOTE_BAD_RESPONSE) {
        output = reply["data"];
    }
    return result;
}

HA_REQ_REMOTE_RESULT HandleRespBackAll(const Json::Value& reply, Json::Value& output) {
    output = reply;
    if (!ValidEnvelope(reply)) {
        HA_LOG(ERROR, "Failed to get req remote response data %s", LogText(reply).c_str());
        return HA_REQ_REMOTE_BAD_RESPONSE;
    }
    return HA_REQ_REMOTE_SUCCESS;
}

bool HAReqRemoteTestJumboFrame() {
    long id = QUELCredIDGetByApplication(kReqRemoteApplication);
    if (id == -1) {
        return false;
    }
    CredHandle cred = LoadCred(id);
    if (!cred) {
        return false;
    }
    char host[20] = {0};
    if (QUELCredHostGet(cred.get(), host, sizeof(host)) != 0) {
        HA_LOG(ERROR, "Failed to get remote address");
        return false;
    }
    // The stored host becomes an argument of ping: it must be a host, never an option.
    if (!quelha_internal::IsHostOrAddress(host)) {
        HA_LOG(ERROR, "Refused remote host [%s]", host);
        return false;
    }
    // A 9000-byte packet in one piece: without "-M do" the kernel would fragment it and the
    // ping would pass on any link.
    int rc =
        QLIBCExecl(kPingOptions, kPing, host, "-s", kJumboPayload, "-M", "do", "-w", "5", nullptr);
    if (rc != 0) {
        HA_LOG(ERROR, "Failed to ping remote [%s] with jumbo frame", host);
        return false;
    }
    return true;
}

int HAChkAndRMLoginRemoteSession() {
    long id = QUELCredIDGetByApplication(kReqRemoteApplication);
    if (id == -1) {
        return 0;
    }
    return QUELCredRemoveByID(id);
}

int HAReqRemoteLogin(Json::Value& reply, const HA_REQ_REMOTE_NODE_INFO* node) {
    if (node == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    const std::string host = FieldText(node->host);
    // The host becomes an argument of ping and of the route query, and is stored for later ones:
    // it must be a host name or an address, never an option.
    if (!quelha_internal::IsHostOrAddress(host)) {
        HA_LOG(ERROR, "Refused remote host [%s]", host.c_str());
        return -1;
    }
    if (!HAReqRemoteTestMTU(host)) {
        HA_LOG(ERROR, "MTU testing has failed");
        return -4;
    }
    if (!HAReqRemoteTestWebapi(node)) {
        HA_LOG(ERROR, "Failed on testing remote webapi");
        return -2;
    }
    CredHandle cred(QUELCredAlloc(), QUELCredFree);
    if (!cred) {
        HA_LOG(ERROR, "Failed to allocate quelcred");
        return -1;
    }
    if (HAReqRemotePrepareCredItem(cred.get(), node) != 0) {
        return -1;
    }
    if (QUELCredApplicationSet(cred.get(), kReqRemoteApplication) != 0) {
        HA_LOG(ERROR, "Failed to set application name to session info");
        return -1;
    }
    // Log in first: the credential stored before stays until this login has succeeded.
    std::string otp = FieldText(node->otp_code);
    Json::Value loginReply;
    bool loggedIn = QUEL::CredRequestUtil::LoginWithOTP(cred.get(), otp, nullptr, loginReply);
    Wipe(otp);
    if (!loggedIn) {
        if (loginReply.isObject() && loginReply.isMember("error")) {
            const Json::Value& error = loginReply["error"];
            if (error.isObject() && error["code"].isInt() &&
                error["code"].asInt() == kErrCodeNeedOtp) {
                HA_LOG(NOTICE, "Need OTP to login remote");
                return 1;
            }
            HA_LOG(ERROR, "Remote has denied our login");
            reply = error;
            return -3;
        }
        HA_LOG(ERROR, "Failed to login remote");
        return -1;
    }
    if (HAChkAndRMLoginRemoteSession() < 0) {
        HA_LOG(ERROR, "Failed to check and remove login remote session");
        return -1;
    }
    if (QUELCredSave(cred.get()) != 0) {
        HA_LOG(ERROR, "Failed to save session");
        return -1;
    }
    return 0;
}
