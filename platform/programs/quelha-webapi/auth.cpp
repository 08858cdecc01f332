// Authentication and API information of the node's web API.
//
// "QUEL.API.Info" "query" (versions 1, no login): {"query": "API[,API...]"}; the data holds, for
//     each named API present on this node, {"minVersion", "maxVersion"}. An API that only has
//     scripted replies answers every version (1 .. 2147483647).
// "QUEL.API.Auth" "login" (versions 1-3, no login): {"account", "passwd", "otp_code"
//     (optional)}. An unknown account or a wrong password answers error 400; an account that
//     needs a one-time password answers 403 when the code is missing or wrong. Success opens a
//     session and answers {"sid"}.
// "QUEL.API.Auth" "logout" (versions 1-3, with a session): closes the request's session.
// "QUEL.API.Auth" "set_account" (version 1, the local runner "admin" only: never a session or a
//     peer's relayed call): {"account", "passwd", "otp_code" (optional: the account then needs
//     that code to log in; empty for none)} creates or replaces an account.
//
// A password and a one-time code are at most kMaxSecret bytes (below): a login with a longer one
// fails at once, before any hashing, and set_account refuses one.
//
// Accounts: ".platform/webapi/accounts.json" (0600)
//     {"accounts": {"admin": {"hash": "$6$salt$...", "otp_hash": "$6$salt$..."}}}
// with SHA-512 crypt hashes ("$6$", optionally "$6$rounds=N$"), never clear text.
// Sessions: ".platform/webapi/sessions.json" (0600)
//     {"sessions": {"<sid>": {"account": "admin", "created": <seconds since the epoch>}}}
// Both are written whole and changed under an flock of ".platform/webapi/auth.lock". A session id
// is 32 random bytes (getrandom, the kernel's urandom source) written as 64 hexadecimal digits.
#include <crypt.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <json/json.h>

#include <quelplatform/quelenv.h>

#include "common/state_file_internal.h"
#include "registry.h"

namespace {

// ---- SHA-512 crypt ("$6$"), by the system's libcrypt
// ------------------------------------------------------------------------------------------

// The hash of the key for a setting "$6$[rounds=N$]salt[$...]"; empty for another method, a
// malformed setting or a key that holds a NUL (crypt(3) would see only its first part).
std::string Sha512Crypt(const std::string& key, const std::string& setting) {
    if (setting.compare(0, 3, "$6$") != 0 || key.find('\0') != std::string::npos ||
        setting.find('\0') != std::string::npos) {
        return std::string();
    }
    std::unique_ptr<crypt_data> data(new crypt_data());
    const char* hash = crypt_r(key.c_str(), setting.c_str(), data.get());
    // libcrypt answers a failure with null or a text beginning with "*".
    std::string out = hash != nullptr && hash[0] == '$' ? hash : std::string();
    explicit_bzero(data.get(), sizeof(*data));
    return out;
}

bool RandomBytes(unsigned char* out, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = getrandom(out + done, size - done, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// A new hash of the key with a random salt of 16 characters; empty when none can be made.
std::string HashSecret(const std::string& key) {
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    if (crypt_gensalt_rn("$6$", 0, nullptr, 0, setting, sizeof(setting)) == nullptr) {
        return std::string();
    }
    return Sha512Crypt(key, setting);
}

// Whether the key matches the stored hash, compared in constant time.
bool VerifySecret(const std::string& key, const std::string& hash) {
    std::string computed = Sha512Crypt(key, hash);
    if (computed.empty() || computed.size() != hash.size()) {
        return false;
    }
    unsigned char diff = 0;
    for (size_t i = 0; i < hash.size(); ++i) {
        diff |= static_cast<unsigned char>(computed[i] ^ hash[i]);
    }
    return diff == 0;
}

// ---- State files
// ------------------------------------------------------------------------------------

// The longest password or one-time code taken: SHA-512 crypt hashes the key once for each of its
// bytes in its first step, so its cost grows with the square of the key's length, and a login
// must not cost more whatever a caller sends. 256 bytes is far more than a typed passphrase or a
// one-time code needs, and below the longest key libcrypt hashes at all (CRYPT_MAX_PASSPHRASE_SIZE
// with its NUL, 512), so that every password set_account takes can log in.
const size_t kMaxSecret = 256;
static_assert(kMaxSecret < CRYPT_MAX_PASSPHRASE_SIZE, "libcrypt must hash every secret taken");

const char* const kAccountsFile = "webapi/accounts.json";
const char* const kSessionsFile = "webapi/sessions.json";
const char* const kAuthLock = "webapi/auth.lock";
const int kErrBadLogin = 400;
const int kErrNeedOtp = 403;

// The object of member "key" of a state file; an empty object when the file is missing, broken
// or of another shape.
Json::Value ReadTable(const char* file, const char* key) {
    Json::Value doc;
    if (state_file::ReadObject(quelenv::PlatformPath(file), doc, 4u << 20) != 1 ||
        !doc[key].isObject()) {
        return Json::Value(Json::objectValue);
    }
    return doc[key];
}

bool WriteTable(const char* file, const char* key, const Json::Value& table) {
    Json::Value doc(Json::objectValue);
    doc[key] = table;
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return quelenv::WriteFileAtomic(quelenv::PlatformPath(file),
                                    Json::writeString(builder, doc) + "\n", 0600);
}

bool ValidAccountName(const std::string& name) {
    if (name.empty() || name.size() > 255) {
        return false;
    }
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f) {
            return false;
        }
    }
    return true;
}

bool ValidSid(const std::string& sid) {
    if (sid.size() != 64) {
        return false;
    }
    for (char c : sid) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

// A string parameter: true with out set when it is absent (optional) or a string.
bool StringParam(const Json::Value& params, const char* key, bool optional, std::string& out) {
    const Json::Value& v = params[key];
    if (v.isNull() && optional) {
        out.clear();
        return true;
    }
    if (!v.isString()) {
        return false;
    }
    out = v.asString();
    return out.find('\0') == std::string::npos;
}

std::string LookupSession(const std::string& sid) {
    if (!ValidSid(sid)) {
        return std::string();
    }
    webapi::StateLock lock(kAuthLock, false);
    if (!lock.held()) {
        return std::string();
    }
    Json::Value sessions = ReadTable(kSessionsFile, "sessions");
    const Json::Value& s = sessions[sid];
    if (!s.isObject() || !s["account"].isString()) {
        return std::string();
    }
    std::string account = s["account"].asString();
    return ValidAccountName(account) ? account : std::string();
}

// ---- Methods
// ------------------------------------------------------------------------------------------

bool ScriptedApiPresent(const std::string& api) {
    if (api.empty() || api.find('/') != std::string::npos || api.find("..") != std::string::npos) {
        return false;
    }
    struct stat st;
    std::string dir = quelenv::PlatformPath("webapi/scripted/" + api);
    return webapi::ApiPresent(api) && stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Json::Value InfoQuery(const webapi::Request& request) {
    std::string query;
    if (!StringParam(request.params, "query", false, query) || query.empty()) {
        return webapi::Failure(webapi::kErrBadParameter);
    }
    Json::Value data(Json::objectValue);
    size_t pos = 0;
    while (pos <= query.size()) {
        size_t comma = query.find(',', pos);
        std::string api =
            query.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        pos = comma == std::string::npos ? query.size() + 1 : comma + 1;
        if (api.empty()) {
            continue;
        }
        int minVersion = 0;
        int maxVersion = 0;
        if (webapi::ApiInfo(api, minVersion, maxVersion)) {
            data[api]["minVersion"] = minVersion;
            data[api]["maxVersion"] = maxVersion;
        } else if (ScriptedApiPresent(api)) {
            data[api]["minVersion"] = 1;
            data[api]["maxVersion"] = INT_MAX;
        }
    }
    return webapi::Success(data);
}

Json::Value Login(const webapi::Request& request) {
    std::string account;
    std::string passwd;
    std::string otp;
    if (!StringParam(request.params, "account", false, account) ||
        !StringParam(request.params, "passwd", false, passwd) ||
        !StringParam(request.params, "otp_code", true, otp) || !ValidAccountName(account)) {
        return webapi::Failure(webapi::kErrBadParameter);
    }
    if (passwd.size() > kMaxSecret || otp.size() > kMaxSecret) {
        return webapi::Failure(kErrBadLogin);
    }
    Json::Value entry;
    {
        webapi::StateLock lock(kAuthLock, false);
        if (!lock.held()) {
            return webapi::Failure(webapi::kErrUnknown);
        }
        entry = ReadTable(kAccountsFile, "accounts")[account];
    }
    if (!entry.isObject() || !entry["hash"].isString() ||
        !VerifySecret(passwd, entry["hash"].asString())) {
        return webapi::Failure(kErrBadLogin);
    }
    if (entry["otp_hash"].isString() &&
        (otp.empty() || !VerifySecret(otp, entry["otp_hash"].asString()))) {
        return webapi::Failure(kErrNeedOtp);
    }
    unsigned char raw[32];
    if (!RandomBytes(raw, sizeof(raw))) {
        return webapi::Failure(webapi::kErrUnknown);
    }
    static const char kHex[] = "0123456789abcdef";
    std::string sid;
    for (unsigned char r : raw) {
        sid.push_back(kHex[r >> 4]);
        sid.push_back(kHex[r & 0x0f]);
    }
    webapi::StateLock lock(kAuthLock, true);
    if (!lock.held()) {
        return webapi::Failure(webapi::kErrUnknown);
    }
    Json::Value sessions = ReadTable(kSessionsFile, "sessions");
    sessions[sid]["account"] = account;
    sessions[sid]["created"] = static_cast<Json::Int64>(time(nullptr));
    if (!WriteTable(kSessionsFile, "sessions", sessions)) {
        return webapi::Failure(webapi::kErrUnknown);
    }
    Json::Value data(Json::objectValue);
    data["sid"] = sid;
    return webapi::Success(data);
}

Json::Value Logout(const webapi::Request& request) {
    if (!ValidSid(request.sid)) {
        return webapi::Failure(webapi::kErrNoSession);
    }
    webapi::StateLock lock(kAuthLock, true);
    if (!lock.held()) {
        return webapi::Failure(webapi::kErrUnknown);
    }
    Json::Value sessions = ReadTable(kSessionsFile, "sessions");
    if (!sessions.isMember(request.sid)) {
        return webapi::Failure(webapi::kErrNoSession);
    }
    sessions.removeMember(request.sid);
    if (!WriteTable(kSessionsFile, "sessions", sessions)) {
        return webapi::Failure(webapi::kErrUnknown);
    }
    return webapi::Success();
}

// Registered for the local runner only: Dispatch lets no session and no relayed call reach it.
Json::Value SetAccount(const webapi::Request& request) {
    std::string account;
    std::string passwd;
    std::string otp;
    if (!StringParam(request.params, "account", false, account) ||
        !StringParam(request.params, "passwd", false, passwd) ||
        !StringParam(request.params, "otp_code", true, otp) || !ValidAccountName(account) ||
        passwd.size() > kMaxSecret || otp.size() > kMaxSecret) {
        return webapi::Failure(webapi::kErrBadParameter);
    }
    Json::Value entry(Json::objectValue);
    entry["hash"] = HashSecret(passwd);
    if (!otp.empty()) {
        entry["otp_hash"] = HashSecret(otp);
    }
    if (entry["hash"].asString().empty() ||
        (!otp.empty() && entry["otp_hash"].asString().empty())) {
        return webapi::Failure(webapi::kErrUnknown);
    }
    webapi::StateLock lock(kAuthLock, true);
    if (!lock.held()) {
        return webapi::Failure(webapi::kErrUnknown);
    }
    Json::Value accounts = ReadTable(kAccountsFile, "accounts");
    accounts[account] = entry;
    if (!WriteTable(kAccountsFile, "accounts", accounts)) {
        return webapi::Failure(webapi::kErrUnknown);
    }
    return webapi::Success();
}

const webapi::Registrar kAuthApis = {
    {"QUEL.API.Info", "query", 1, 1, false, InfoQuery},
    {"QUEL.API.Auth", "login", 1, 3, false, Login},
    {"QUEL.API.Auth", "logout", 1, 3, true, Logout},
    {"QUEL.API.Auth", "set_account", 1, 1, true, SetAccount, webapi::Reach::kLocalRunnerOnly},
};

// The session check of this program's calls (the "sid" of "--call").
struct SessionCheckInstaller {
    SessionCheckInstaller() { webapi::SessionAccount = LookupSession; }
};
const SessionCheckInstaller kSessionCheck;

}  // namespace
