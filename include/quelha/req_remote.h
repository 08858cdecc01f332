// Web-API requests to the peer with the stored credential (unit "req_remote").
//
// A login to the peer's web API (HAReqRemoteLogin) keeps its credential in the platform's
// credential store under the application name "QUEL.PVA.Req.Remote"; requests then go with it
// (HAReqRemoteSend, HAReqRemote), or with account data given by the caller
// (HAReqRemoteSendWithNoAuthority). The replies of the peer's "QUEL.PVA.Req.Remote" API are read
// by one of the three reply handlers.
#pragma once

#include <quelha/export.h>

#include <json/json.h>

// The API that a request calls.
typedef struct _tag_HA_REQ_REMOTE_API_INFO_ {
    int version;
    char method[64];
    char api[64];
} HA_REQ_REMOTE_API_INFO;

// The peer's web server and the account to log in with.
typedef struct _tag_HA_REQ_REMOTE_NODE_INFO_ {
    int port;
    char protocol[8];  // "http" or "https"
    char account[64];
    char otp_code[128];  // the one-time password code, may be empty
    char host[20];       // the peer's address
    char password[768];
} HA_REQ_REMOTE_NODE_INFO;

typedef enum _tag_HA_REQ_REMOTE_RESULT_ {
    HA_REQ_REMOTE_SUCCESS = 0,
    HA_REQ_REMOTE_FAILED_ERRINFO = 1,  // failed; the reply's data carries "errinfo"
    HA_REQ_REMOTE_FAILED = 2,          // failed without "errinfo"
    HA_REQ_REMOTE_BAD_RESPONSE = 3,    // malformed reply, or the API information was not set
    HA_REQ_REMOTE_NOT_SENT = 4,        // the request was not sent
    HA_REQ_REMOTE_NO_PACKAGE = 5,      // the peer does not have the package
} HA_REQ_REMOTE_RESULT;

// A reply handler: reads the reply and fills the output.
typedef HA_REQ_REMOTE_RESULT (*HA_REQ_REMOTE_RESP_HANDLER)(const Json::Value& reply,
                                                           Json::Value& output);

// Fills the API information. 0, or negative for a null argument or a text that does not fit.
QUELHA_EXPORT int HAReqRemoteSetAPIInfo(const char* api, int version, const char* method,
                                        HA_REQ_REMOTE_API_INFO* info);

// Sends the request with the stored credential. 0 with the reply (which has "success"); -1 on
// failure; -2 when the peer does not have the package.
QUELHA_EXPORT int HAReqRemoteSend(const HA_REQ_REMOTE_API_INFO* info, const Json::Value& params,
                                  Json::Value& reply);

// Sends the request with the given account data, without the stored credential. 0 with the
// parsed reply, whatever it says; -1 on failure.
QUELHA_EXPORT int HAReqRemoteSendWithNoAuthority(const HA_REQ_REMOTE_NODE_INFO* node,
                                                 const HA_REQ_REMOTE_API_INFO* info,
                                                 const Json::Value& params, Json::Value& reply);

// Calls the method of the peer's "QUEL.PVA.Req.Remote" API (version 1) and returns what the
// handler makes of the reply; 3 when the API information cannot be set, 4 when the request was
// not sent, 5 when the peer does not have the package.
QUELHA_EXPORT HA_REQ_REMOTE_RESULT HAReqRemote(const char* method, const Json::Value& params,
                                               HA_REQ_REMOTE_RESP_HANDLER handler,
                                               Json::Value& output);
// The same with an empty object as parameters.
QUELHA_EXPORT HA_REQ_REMOTE_RESULT HAReqRemote(const char* method,
                                               HA_REQ_REMOTE_RESP_HANDLER handler,
                                               Json::Value& output);

// Reply handlers. A valid reply is an object with "success" true and a "data" object that has
// "success". HandleRespBase: 0 when "data"."success" is true, else 1 with "errinfo", else 2;
// 3 for an invalid reply; the output stays untouched. HandleRespBack: the same, and the output
// receives "data" unless the result is 3. HandleRespBackAll: the output receives the whole reply;
// 0 for a valid one, 3 otherwise.
QUELHA_EXPORT HA_REQ_REMOTE_RESULT HandleRespBase(const Json::Value& reply, Json::Value& output);
QUELHA_EXPORT HA_REQ_REMOTE_RESULT HandleRespBack(const Json::Value& reply, Json::Value& output);
QUELHA_EXPORT HA_REQ_REMOTE_RESULT HandleRespBackAll(const Json::Value& reply, Json::Value& output);

// Whether the peer of the stored credential answers pings of 9000 bytes without fragmentation.
QUELHA_EXPORT bool HAReqRemoteTestJumboFrame();

// Removes the stored credential. 0 when there is none, otherwise the result of the removal.
QUELHA_EXPORT int HAChkAndRMLoginRemoteSession();

// Logs in to the peer's web API and stores the credential. 0 logged in and stored; 1 a one-time
// password is needed; -1 failure; -2 the peer's web API is not reachable; -3 the peer denied the
// login (reply: the peer's "error" object); -4 the MTU test failed. A failed login leaves the
// credential stored before it.
QUELHA_EXPORT int HAReqRemoteLogin(Json::Value& reply, const HA_REQ_REMOTE_NODE_INFO* node);
