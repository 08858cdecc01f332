// The web-API stand-in of a node: a table of API methods, each answering as the node's own web
// API would. Each file of this program registers its methods with a static Registrar.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>

#include <json/json.h>

namespace webapi {

// Error codes of the web-API envelope.
enum ErrorCode {
    kErrUnknown = 100,
    kErrBadParameter = 101,
    kErrNoSuchApi = 102,
    kErrNoSuchMethod = 103,
    kErrBadVersion = 104,
    kErrNoPermission = 105,
    kErrSessionExpired = 106,
    kErrNoSession = 119,
};

struct Request {
    std::string api;
    std::string method;
    int version = 0;
    Json::Value params = Json::Value(Json::objectValue);
    // Who asks: the local runner "admin", or the account of a valid session; empty when the
    // request carries neither.
    std::string account;
    std::string sid;
    // A call a peer relayed ("--relay", "--request"): it runs as the administrator when it says
    // so, but never reaches a method of the local runner only.
    bool relayed = false;
};

// A handler returns the whole reply: Success(data) or Failure(code, ...).
using Handler = std::function<Json::Value(const Request&)>;

// Who may call a method.
enum class Reach {
    kEveryCaller,
    // Only the node's own web-API runner as "admin" ("--call ... --runner admin"): never a
    // session, never a peer's relayed call. For the stand-in's own set-up (accounts).
    kLocalRunnerOnly,
};

struct Method {
    std::string api;
    std::string method;
    int minVersion;
    int maxVersion;
    bool needsAccount;  // false: answered without a session (login, API information)
    Handler handler;
    Reach reach = Reach::kEveryCaller;
};

struct Registrar {
    Registrar(std::initializer_list<Method> methods);
};

Json::Value Success(const Json::Value& data = Json::Value(Json::objectValue));
Json::Value Failure(int code, const Json::Value& errors = Json::Value());

// JSON of the state files and replies: a text that holds one JSON object and nothing after it
// (false, with value unchanged, for any other text), and a value as one compact line without a
// line end.
bool ParseObject(const std::string& text, Json::Value& value);
std::string CompactText(const Json::Value& value);

// Appends one line to a file only its owner reads (the mapped path; made 0600, and set to 0600
// when an earlier version left it with another mode). Nothing is written when the file cannot be
// opened or its mode set.
void AppendPrivateLine(const std::string& mappedPath, const std::string& line);
// Appends the entry as one compact JSON line to the journal of the name in this node's
// ".platform/webapi/" (the folder made 0700 when missing).
void JournalEntry(const std::string& name, const Json::Value& entry);

// A blocking flock on a lock file of this node's ".platform/" (the name is relative to it; the
// file is made 0600 and its folder 0755 when missing), held while the object lives: changes of
// the state files are read-modify-write under one. held() is false when it could not be had.
class StateLock {
  public:
    StateLock(const std::string& name, bool exclusive);
    ~StateLock();
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;
    bool held() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// Runs one request against the table: unknown API or method, a version out of range and a
// missing account give the matching failure; a method of the local runner only answers 105 to
// every other caller.
Json::Value Dispatch(const Request& request);

// Whether the API is known (any method), and the version range of its methods.
bool ApiInfo(const std::string& api, int& minVersion, int& maxVersion);

// APIs whose names begin with this prefix belong to the cluster package: they exist only on a
// node where the package is installed ("/var/packages/Pairvault/INFO" exists).
extern const char* const kPackageApiPrefix;
// Whether the API is present on this node (false for a package API without the package).
bool ApiPresent(const std::string& api);

// Scripted replies, for APIs whose handlers this program does not have: a reply stored in
// ".platform/webapi/scripted/<api>/<method>.json" answers the method (see scripted.cpp). True
// with the reply set when the request was answered so.
bool ScriptedReply(const Request& request, Json::Value& reply);

// Checks a session id of ".platform/webapi/sessions.json"; the account it belongs to, or empty.
// Set by the authentication methods; a null function means no session is valid.
extern std::function<std::string(const std::string& sid)> SessionAccount;

}  // namespace webapi
