// Credential store and authenticated web requests of the platform (stand-in).
//
// The store keeps, for each credential, the address, port and protocol of a node's web server,
// the account, the application name it belongs to and the id of the session that a login
// opened there. It never keeps a password: a credential item holds one in memory only, for the
// login that opens the session. The store is ".platform/cred/store.json" of the node root (layout
// in platform/src/cred/README.md).
//
// Requests go to the node behind an address (".platform/hosts.conf", quelenv::NodeRootForAddress):
// its web-API program runs as a child with that node's root and prints the reply.
#pragma once

#include <quelplatform/export.h>

#ifdef __cplusplus
#include <memory>
#include <string>

#include <json/json.h>
extern "C" {
#endif

// ---- Credential items --------------------------------------------------------------------------
// A credential item: address, port, protocol, account, password (memory only), session id,
// application name, and the id it has in the store (-1 until it is saved or loaded).
typedef struct _tag_QUEL_CRED_ QUEL_CRED;
// A session of an explicit credential (HAReqRemoteSendWithNoAuthority style requests): the
// session id that a login made for the credential.
typedef struct _tag_QUEL_CRED_SESSION_ QUEL_CRED_SESSION;

// Limits of the fields (bytes, without the terminating NUL).
#define QUEL_CRED_HOST_MAX 255
#define QUEL_CRED_PROTOCOL_MAX 7
#define QUEL_CRED_ACCOUNT_MAX 255
#define QUEL_CRED_PASSWORD_MAX 1023
#define QUEL_CRED_SESSION_MAX 255
#define QUEL_CRED_APPLICATION_MAX 127

// A new, empty item; NULL when memory runs out. Free it with QUELCredFree.
QUELPLATFORM_EXPORT QUEL_CRED* QUELCredAlloc(void);
// Wipes the password and releases the item. Null-safe.
QUELPLATFORM_EXPORT void QUELCredFree(QUEL_CRED* cred);

// A new, empty session; NULL when memory runs out. Free it with QUELCredSessionFree.
QUELPLATFORM_EXPORT QUEL_CRED_SESSION* QUELCredSessionAlloc(void);
// Wipes the session id and releases the session. Null-safe.
QUELPLATFORM_EXPORT void QUELCredSessionFree(QUEL_CRED_SESSION* session);
// The session id (empty before a login). 0, or -1 for a null argument or a buffer too small.
QUELPLATFORM_EXPORT int QUELCredSessionSidGet(const QUEL_CRED_SESSION* session, char* buffer,
                                              int size);
QUELPLATFORM_EXPORT int QUELCredSessionSidSet(QUEL_CRED_SESSION* session, const char* sid);

// Getters copy the field (empty when never set) into the buffer: 0, or -1 for a null argument or
// a buffer that cannot hold the whole text (nothing is cut). Setters check the text: 0, or -1 for
// a null argument or a text that is not valid for the field (see each). Failures set the platform
// error (QLIBC_ERR_INVALID).
//
// Address: 1..255 printable characters without blanks, "/", "=" or "@".
QUELPLATFORM_EXPORT int QUELCredHostGet(const QUEL_CRED* cred, char* buffer, int size);
QUELPLATFORM_EXPORT int QUELCredHostSet(QUEL_CRED* cred, const char* host);
// Port: 1..65535 (0 while not set).
QUELPLATFORM_EXPORT int QUELCredPortGet(const QUEL_CRED* cred, int* port);
QUELPLATFORM_EXPORT int QUELCredPortSet(QUEL_CRED* cred, int port);
// Protocol: "http" or "https".
QUELPLATFORM_EXPORT int QUELCredProtocolGet(const QUEL_CRED* cred, char* buffer, int size);
QUELPLATFORM_EXPORT int QUELCredProtocolSet(QUEL_CRED* cred, const char* protocol);
// Account: 1..255 printable characters.
QUELPLATFORM_EXPORT int QUELCredAccountGet(const QUEL_CRED* cred, char* buffer, int size);
QUELPLATFORM_EXPORT int QUELCredAccountSet(QUEL_CRED* cred, const char* account);
// Password: up to 1023 bytes, may be empty; kept in memory only, never saved.
QUELPLATFORM_EXPORT int QUELCredPasswordGet(const QUEL_CRED* cred, char* buffer, int size);
QUELPLATFORM_EXPORT int QUELCredPasswordSet(QUEL_CRED* cred, const char* password);
// Session id of the login: up to 255 printable characters without blanks, may be empty.
QUELPLATFORM_EXPORT int QUELCredSessionGet(const QUEL_CRED* cred, char* buffer, int size);
QUELPLATFORM_EXPORT int QUELCredSessionSet(QUEL_CRED* cred, const char* sid);
// Application name: 1..127 printable characters.
QUELPLATFORM_EXPORT int QUELCredApplicationGet(const QUEL_CRED* cred, char* buffer, int size);
QUELPLATFORM_EXPORT int QUELCredApplicationSet(QUEL_CRED* cred, const char* application);
// The id of the item in the store, -1 when it was never saved or loaded.
QUELPLATFORM_EXPORT long QUELCredIDGet(const QUEL_CRED* cred);

// ---- The store
// ----------------------------------------------------------------------------------- The id of the
// first stored credential of the application; -1 when there is none (or the store cannot be read).
QUELPLATFORM_EXPORT long QUELCredIDGetByApplication(const char* application);
// Loads the stored credential of the id into the item (its password is emptied). 0, or -1 when
// there is no such credential or an argument is invalid.
QUELPLATFORM_EXPORT int QUELCredLoadByID(long id, QUEL_CRED* cred);
// Saves the item: an item without an id gets a new one (the item keeps it), an item with an id
// replaces the stored credential of that id (or is added again when it was removed). Address,
// port, protocol, account and application must be set. The password is not saved. 0, or -1.
QUELPLATFORM_EXPORT int QUELCredSave(QUEL_CRED* cred);
// Removes the stored credential of the id; when it holds a session, the session is first closed
// at its node (a logout; an unreachable node does not stop the removal). 0 removed, -1 when there
// is no such credential or the store cannot be written.
QUELPLATFORM_EXPORT int QUELCredRemoveByID(long id);

#ifdef __cplusplus
}

namespace QUEL {

// Error codes of CredRequestUtil::m_errCode (the latest failure of a request or login).
enum CredRequestError {
    CRED_REQ_ERR_NONE = 0,
    CRED_REQ_ERR_INVALID = 1,      // a bad argument (api, method, version, parameters, item)
    CRED_REQ_ERR_NO_CRED = 2,      // the credential cannot be loaded or lacks address or account
    CRED_REQ_ERR_UNREACHABLE = 3,  // no node answers at the address
    CRED_REQ_ERR_EXEC = 4,         // the request could not be run or did not end in time
    CRED_REQ_ERR_BAD_REPLY = 5,    // the node's reply is not a reply envelope
    CRED_REQ_ERR_NO_API = 6,       // the API does not exist on the node
    CRED_REQ_ERR_VERSION = 7,      // the node's API does not support the version
    CRED_REQ_ERR_LOGIN = 8,        // the node refused the login
};

// One web-API request to the node of a credential.
class QUELPLATFORM_EXPORT CredRequest {
  public:
    // A request with the stored credential of the id (its address and session). The node's API
    // information is asked first: an API the node does not have gives CRED_REQ_ERR_NO_API.
    // Empty on failure, with CredRequestUtil::m_errCode set.
    static std::unique_ptr<CredRequest> CreateWebAPIRequest(long credId, const std::string& api,
                                                            int version, const std::string& method,
                                                            const Json::Value& params);
    // A request with an explicit credential. The session's id is used when it has one;
    // otherwise, when the credential holds a password, it logs in first and keeps the new session
    // id in the session; without a password the request goes without a session (answered only
    // by methods that need no login).
    static std::unique_ptr<CredRequest> CreateWebAPIRequest(QUEL_CRED* cred,
                                                            QUEL_CRED_SESSION* session,
                                                            const std::string& api, int version,
                                                            const std::string& method,
                                                            const Json::Value& params);

    ~CredRequest();
    CredRequest(const CredRequest&) = delete;
    CredRequest& operator=(const CredRequest&) = delete;

    // Sends the request and waits for the reply: true when the node printed one. With
    // requireEnvelope the reply must also be a JSON object (CRED_REQ_ERR_BAD_REPLY). The wait
    // ends after timeoutSeconds (scaled time; 0 or less: 60 seconds), which fails the request.
    bool Process(bool requireEnvelope, int timeoutSeconds);
    // The reply text of the latest Process (one line of JSON), empty before.
    const std::string& GetResponse() const { return response_; }

  private:
    CredRequest() = default;

    std::string host_;
    std::string nodeRoot_;
    std::string api_;
    std::string method_;
    int version_ = 0;
    std::string params_;
    std::string sid_;
    std::string response_;
};

class QUELPLATFORM_EXPORT CredRequestUtil {
  public:
    // "protocol://host:port/path" (a leading "/" of the path is dropped); empty when the protocol
    // is not "http" or "https", the host is empty or the port is outside 1..65535.
    static std::string GetURL(const std::string& protocol, const std::string& host, int port,
                              const std::string& path);
    // Whether the node of the URL's host answers the web API at that URL: a URL of GetURL's form
    // whose path begins with "webapi/", a known address, and a node whose web API answers.
    static bool TestURL(const std::string& url);
    // Logs in to the credential's node with its account, password and the one-time password code
    // (may be empty). The node's reply goes to reply whenever there is one. On success the
    // credential (and the session, when given) receive the session id and the credential's
    // password is wiped. false on failure, with m_errCode set.
    static bool LoginWithOTP(QUEL_CRED* cred, const std::string& otpCode,
                             QUEL_CRED_SESSION* session, Json::Value& reply);

    // The error code (CredRequestError) of the latest request, login or URL test: 0 when it
    // succeeded.
    static int m_errCode;
};

}  // namespace QUEL
#endif
