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
// "QUEL.API.Auth" "set_account" (version 1, the local runner "admin" only): {"account",
//     "passwd", "otp_code" (optional: the account then needs that code to log in; empty for
//     none)} creates or replaces an account.
//
// Accounts: ".platform/webapi/accounts.json" (0600)
//     {"accounts": {"admin": {"hash": "$6$salt$...", "otp_hash": "$6$salt$..."}}}
// with SHA-512 crypt hashes ("$6$", optionally "$6$rounds=N$"), never clear text.
// Sessions: ".platform/webapi/sessions.json" (0600)
//     {"sessions": {"<sid>": {"account": "admin", "created": <seconds since the epoch>}}}
// Both are written whole and changed under an flock of ".platform/webapi/auth.lock". A session id
// is 32 random bytes (getrandom, the kernel's urandom source) written as 64 hexadecimal digits.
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

#include "registry.h"
#include "common/state_file_internal.h"

namespace {

// ---- SHA-512
// --------------------------------------------------------------------------------------

class Sha512 {
  public:
    Sha512() { Reset(); }

    void Reset() {
        static const uint64_t kInit[8] = {0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL,
                                          0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
                                          0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL,
                                          0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};
        memcpy(h_, kInit, sizeof(h_));
        used_ = 0;
        total_ = 0;
    }

    void Update(const void* data, size_t size) {
        const unsigned char* p = static_cast<const unsigned char*>(data);
        total_ += size;
        while (size > 0) {
            size_t take = std::min(size, sizeof(block_) - used_);
            memcpy(block_ + used_, p, take);
            used_ += take;
            p += take;
            size -= take;
            if (used_ == sizeof(block_)) {
                Compress(block_);
                used_ = 0;
            }
        }
    }
    void Update(const std::string& s) { Update(s.data(), s.size()); }

    // The 64-byte digest; the object is reset afterwards.
    void Final(unsigned char out[64]) {
        uint64_t bits = static_cast<uint64_t>(total_) * 8;
        unsigned char pad = 0x80;
        Update(&pad, 1);
        unsigned char zero = 0;
        while (used_ != 112) {
            Update(&zero, 1);
        }
        unsigned char len[16] = {0};
        for (int i = 0; i < 8; ++i) {
            len[15 - i] = static_cast<unsigned char>(bits >> (8 * i));
        }
        Update(len, sizeof(len));
        for (int i = 0; i < 8; ++i) {
            for (int j = 0; j < 8; ++j) {
                out[i * 8 + j] = static_cast<unsigned char>(h_[i] >> (56 - 8 * j));
            }
        }
        Reset();
    }

  private:
    static uint64_t Rotr(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

    void Compress(const unsigned char* block) {
        static const uint64_t k[80] = {
            0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL,
            0xe9b5dba58189dbbcULL, 0x3956c25bf348b538ULL, 0x59f111f1b605d019ULL,
            0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL, 0xd807aa98a3030242ULL,
            0x12835b0145706fbeULL, 0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL,
            0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL,
            0xc19bf174cf692694ULL, 0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL,
            0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL, 0x2de92c6f592b0275ULL,
            0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL,
            0x983e5152ee66dfabULL, 0xa831c66d2db43210ULL, 0xb00327c898fb213fULL,
            0xbf597fc7beef0ee4ULL, 0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL,
            0x06ca6351e003826fULL, 0x142929670a0e6e70ULL, 0x27b70a8546d22ffcULL,
            0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL, 0x53380d139d95b3dfULL,
            0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL,
            0x92722c851482353bULL, 0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL,
            0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL, 0xd192e819d6ef5218ULL,
            0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL,
            0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL, 0x2748774cdf8eeb99ULL,
            0x34b0bcb5e19b48a8ULL, 0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL,
            0x5b9cca4f7763e373ULL, 0x682e6ff3d6b2b8a3ULL, 0x748f82ee5defb2fcULL,
            0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
            0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL,
            0xc67178f2e372532bULL, 0xca273eceea26619cULL, 0xd186b8c721c0c207ULL,
            0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL, 0x06f067aa72176fbaULL,
            0x0a637dc5a2c898a6ULL, 0x113f9804bef90daeULL, 0x1b710b35131c471bULL,
            0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL,
            0x431d67c49c100d4cULL, 0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL,
            0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL};
        uint64_t w[80];
        for (int i = 0; i < 16; ++i) {
            w[i] = 0;
            for (int j = 0; j < 8; ++j) {
                w[i] = (w[i] << 8) | block[i * 8 + j];
            }
        }
        for (int i = 16; i < 80; ++i) {
            uint64_t s0 = Rotr(w[i - 15], 1) ^ Rotr(w[i - 15], 8) ^ (w[i - 15] >> 7);
            uint64_t s1 = Rotr(w[i - 2], 19) ^ Rotr(w[i - 2], 61) ^ (w[i - 2] >> 6);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint64_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4], f = h_[5], g = h_[6],
                 h = h_[7];
        for (int i = 0; i < 80; ++i) {
            uint64_t s1 = Rotr(e, 14) ^ Rotr(e, 18) ^ Rotr(e, 41);
            uint64_t ch = (e & f) ^ (~e & g);
            uint64_t t1 = h + s1 + ch + k[i] + w[i];
            uint64_t s0 = Rotr(a, 28) ^ Rotr(a, 34) ^ Rotr(a, 39);
            uint64_t maj = (a & b) ^ (a & c) ^ (b & c);
            uint64_t t2 = s0 + maj;
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        h_[0] += a;
        h_[1] += b;
        h_[2] += c;
        h_[3] += d;
        h_[4] += e;
        h_[5] += f;
        h_[6] += g;
        h_[7] += h;
    }

    uint64_t h_[8];
    unsigned char block_[128];
    size_t used_;
    size_t total_;
};

// ---- SHA-512 crypt ("$6$")
// -------------------------------------------------------------------------

const char kCryptAlphabet[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
const unsigned kDefaultRounds = 5000;
const unsigned kMinRounds = 1000;
const unsigned kMaxRounds = 999999999;
const size_t kMaxSalt = 16;

// The hash of the key for a setting "$6$[rounds=N$]salt[$...]"; empty for a malformed setting.
std::string Sha512Crypt(const std::string& key, const std::string& setting) {
    if (setting.compare(0, 3, "$6$") != 0) {
        return std::string();
    }
    size_t pos = 3;
    unsigned rounds = kDefaultRounds;
    bool customRounds = false;
    if (setting.compare(pos, 7, "rounds=") == 0) {
        size_t end = setting.find('$', pos + 7);
        if (end == std::string::npos || end == pos + 7 || end - pos - 7 > 9) {
            return std::string();
        }
        unsigned long n = 0;
        for (size_t i = pos + 7; i < end; ++i) {
            if (setting[i] < '0' || setting[i] > '9') {
                return std::string();
            }
            n = n * 10 + static_cast<unsigned long>(setting[i] - '0');
        }
        rounds = static_cast<unsigned>(n < kMinRounds ? kMinRounds : n);
        rounds = rounds > kMaxRounds ? kMaxRounds : rounds;
        customRounds = true;
        pos = end + 1;
    }
    size_t saltEnd = setting.find('$', pos);
    std::string salt =
        setting.substr(pos, saltEnd == std::string::npos ? std::string::npos : saltEnd - pos);
    if (salt.size() > kMaxSalt) {
        salt.resize(kMaxSalt);
    }
    for (char c : salt) {
        if (strchr(kCryptAlphabet, c) == nullptr || c == '\0') {
            return std::string();
        }
    }

    Sha512 ctx;
    unsigned char b[64];
    ctx.Update(key);
    ctx.Update(salt);
    ctx.Update(key);
    ctx.Final(b);

    unsigned char a[64];
    ctx.Update(key);
    ctx.Update(salt);
    size_t n = key.size();
    for (; n > 64; n -= 64) {
        ctx.Update(b, 64);
    }
    ctx.Update(b, n);
    for (n = key.size(); n > 0; n >>= 1) {
        if ((n & 1) != 0) {
            ctx.Update(b, 64);
        } else {
            ctx.Update(key);
        }
    }
    ctx.Final(a);

    unsigned char dp[64];
    for (size_t i = 0; i < key.size(); ++i) {
        ctx.Update(key);
    }
    ctx.Final(dp);
    std::string p(key.size(), '\0');
    for (size_t i = 0; i < p.size(); ++i) {
        p[i] = static_cast<char>(dp[i % 64]);
    }

    unsigned char ds[64];
    for (unsigned i = 0; i < 16u + a[0]; ++i) {
        ctx.Update(salt);
    }
    ctx.Final(ds);
    std::string s(salt.size(), '\0');
    for (size_t i = 0; i < s.size(); ++i) {
        s[i] = static_cast<char>(ds[i]);
    }

    unsigned char c[64];
    memcpy(c, a, sizeof(c));
    for (unsigned r = 0; r < rounds; ++r) {
        if ((r & 1) != 0) {
            ctx.Update(p);
        } else {
            ctx.Update(c, 64);
        }
        if (r % 3 != 0) {
            ctx.Update(s);
        }
        if (r % 7 != 0) {
            ctx.Update(p);
        }
        if ((r & 1) != 0) {
            ctx.Update(c, 64);
        } else {
            ctx.Update(p);
        }
        ctx.Final(c);
    }

    std::string out = "$6$";
    if (customRounds) {
        out += "rounds=" + std::to_string(rounds) + "$";
    }
    out += salt + "$";
    auto put = [&out](unsigned b2, unsigned b1, unsigned b0, int chars) {
        unsigned w = (b2 << 16) | (b1 << 8) | b0;
        for (int i = 0; i < chars; ++i) {
            out.push_back(kCryptAlphabet[w & 0x3f]);
            w >>= 6;
        }
    };
    static const int kOrder[21][3] = {
        {0, 21, 42},  {22, 43, 1},  {44, 2, 23},  {3, 24, 45},  {25, 46, 4},  {47, 5, 26},
        {6, 27, 48},  {28, 49, 7},  {50, 8, 29},  {9, 30, 51},  {31, 52, 10}, {53, 11, 32},
        {12, 33, 54}, {34, 55, 13}, {56, 14, 35}, {15, 36, 57}, {37, 58, 16}, {59, 17, 38},
        {18, 39, 60}, {40, 61, 19}, {62, 20, 41}};
    for (const auto& o : kOrder) {
        put(c[o[0]], c[o[1]], c[o[2]], 4);
    }
    put(0, 0, c[63], 2);
    memset(a, 0, sizeof(a));
    memset(b, 0, sizeof(b));
    memset(dp, 0, sizeof(dp));
    std::fill(p.begin(), p.end(), '\0');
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

// A new hash of the key with a random salt; empty when no random bytes can be had.
std::string HashSecret(const std::string& key) {
    unsigned char raw[kMaxSalt];
    if (!RandomBytes(raw, sizeof(raw))) {
        return std::string();
    }
    std::string setting = "$6$";
    for (unsigned char r : raw) {
        setting.push_back(kCryptAlphabet[r & 0x3f]);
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

Json::Value SetAccount(const webapi::Request& request) {
    // Only the node's own administrator, never a session from the network.
    if (request.account != "admin" || !request.sid.empty()) {
        return webapi::Failure(webapi::kErrNoPermission);
    }
    std::string account;
    std::string passwd;
    std::string otp;
    if (!StringParam(request.params, "account", false, account) ||
        !StringParam(request.params, "passwd", false, passwd) ||
        !StringParam(request.params, "otp_code", true, otp) || !ValidAccountName(account) ||
        passwd.size() > 1023 || otp.size() > 255) {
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
    {"QUEL.API.Auth", "set_account", 1, 1, true, SetAccount},
};

// The session check of this program's requests ("--sid SID").
struct SessionCheckInstaller {
    SessionCheckInstaller() { webapi::SessionAccount = LookupSession; }
};
const SessionCheckInstaller kSessionCheck;

}  // namespace
