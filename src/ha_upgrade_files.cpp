// Upgrade files and utilities: the upgrade messages, shipping the update file to the passive and
// having it checked there, the versions, the waits, the passive's completion report and the
// passive-side package and pre-start functions.
#define HA_LOG_UNIT "ha_upgrade"
#include "internal/halog.h"
#include "internal/upgrade_files_internal.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include <json/json.h>
#include <nettle/sha2.h>

#include <quelha/cib_node_info.h>
#include <quelha/ha_conf_fields.h>
#include <quelha/ha_drbd_wait.h>
#include <quelha/ha_health.h>
#include <quelha/ha_msg.h>
#include <quelha/ha_upgrade.h>
#include <quelha/ha_version.h>
#include <quelha/space.h>
#include <quelha/util.h>
#include <quelha/util_facts.h>
#include <quelha/util_rsync.h>
#include <quelha/util_webapi.h>
#include <quelplatform/hacore.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>
#include <quelplatform/sysinfo.h>

namespace {

// Gets an update file from this node to the other one and has it checked there, and supplies the
// paths, versions, free-space test and waits used around that. HAUpgPrepareRemoteUpdateFile drives
// the sending: it copies the file, then HAUpgCheckRemoteFile sends a record with the path and the
// digest and polls for a reply file named after its process id. HAUpgBuildCheckRecord and
// HAUpgParseCheckRecord are the two ends of that record and must agree on its layout. State is
// kept in small files on disk, so leftovers have to be removed at the right moment. Success is 0,
// 1 or true depending on the function.
const char* const kTar = "/bin/tar";
const char* const kInitctl = "/sbin/initctl";
const char* const kPatchPathFile = "/var/run/upgrade_patch_path_for_ha";
const char* const kLocalPkgInfo = "/var/packages/Pairvault/INFO";
const char* const kUpgFile = "/var/lib/ha/ha.upg";
const char* const kUpgAfterBoot = "/var/lib/ha/ha.upg.after.boot";
const char* const kPassiveConstraint = "/var/lib/ha/upg.passive.constraint";
const char* const kPrestartJob = "pkg-quelha-upgrade-passive-prestart";
const char* const kExtractFolder = "/tmp/ha/";
const char* const kExtractedInfo = "/tmp/ha/INFO";

const int kConfRemoteHeartbeatIp = 42;
// With the pause below this bounds the wait for a reply: 2400 looks a quarter of a second apart,
// just under 600 seconds.
const int kReplyTests = 2400;
const double kReplyInterval = 0.25;
const int kSendAttempts = 3;
const double kAttemptPause = 3;
const double kVersionInterval = 5;
const double kVersionBudget = 120;
const std::chrono::seconds kSpaceConnectTimeout(300);
// 10 MiB that must stay free beyond what the package needs.
const uint64_t kSpaceReserve = 10485760;
const size_t kFileChunk = 65536;

// The same process id travels in the check record, so the answering side can name the very file
// this process waits for, and two processes do not read each other's reply.
std::string ReplyPath(bool isPackage, pid_t pid) {
    return (isPackage ? HA_UPG_PKG_CHECK_REPLY : HA_UPG_PATCH_CHECK_REPLY) + std::to_string(pid);
}

// The whole decimal number of a reply (one line end allowed after it); false for anything else.
bool ParseReplyCode(const char* text, int& code) {
    // At least one digit is needed, so an empty text and a lone "-" are refused; "-12" followed by
    // a line end gives -12, and "3x" fails at the final terminator test. Overflow is not tested
    // here: ReadCheckReply passes at most three characters.
    const char* p = text;
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    }
    if (*p < '0' || *p > '9') {
        return false;
    }
    long value = 0;
    while (*p >= '0' && *p <= '9') {
        value = value * 10 + (*p - '0');
        ++p;
    }
    if (*p == '\n') {
        ++p;
    }
    if (*p != '\0') {
        return false;
    }
    code = static_cast<int>(negative ? -value : value);
    return true;
}

}  // namespace

namespace quelha_internal {

// Turns the reply into the result of the check: 0 for a good file, otherwise the number the other
// node wrote, and 1 when the reply cannot be read or is no number. The buffer has room for three
// characters and the terminator.
int ReadCheckReply(const char* replyPath) {
    char line[4] = {0};
    if (HAFileGetLine(replyPath, line, sizeof(line)) != 0) {
        HA_LOG(ERROR, "Failed to get patch checking return code");
        return 1;
    }
    if (strcmp(line, "0") == 0) {
        return 0;
    }
    HA_LOG(ERROR, "Remote patch corrupted (%s)", line);
    int code = 1;
    if (!ParseReplyCode(line, code)) {
        return 1;
    }
    return code;
}

}  // namespace quelha_internal

// SHA-256 of the file as lower-case hex. An empty string means failure and nothing else, because
// even a file of zero bytes has a digest of 64 characters; callers can therefore test for empty
// alone.
std::string HAUpgFileDigest(const char* path) {
    if (path == nullptr || path[0] == '\0') {
        return std::string();
    }
    std::unique_ptr<FILE, int (*)(FILE*)> file(quelenv::node::OpenStream(path, "rb"), fclose);
    if (!file) {
        return std::string();
    }
    sha256_ctx context;
    sha256_init(&context);
    std::string chunk(kFileChunk, '\0');
    size_t n = 0;
    // fread gives 0 both at the end and on an error. The ferror test after the loop tells them
    // apart; without it a file read halfway would get the digest of its first part.
    while ((n = fread(&chunk[0], 1, chunk.size(), file.get())) > 0) {
        sha256_update(&context, n, reinterpret_cast<const uint8_t*>(chunk.data()));
    }
    if (ferror(file.get())) {
        return std::string();
    }
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&context, sizeof(digest), digest);
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < sizeof(digest); ++i) {
        // High half first: the byte 0xa7 becomes "a7". The table must stay in lower case, since
        // HAUpgBuildCheckRecord refuses capitals and digests are compared as plain text.
        text.push_back(kHex[digest[i] >> 4]);
        text.push_back(kHex[digest[i] & 0x0f]);
    }
    return text;
}

// Tests everything before it touches the record, so a false leaves the caller's record as it was.
// The path limit is the one within which HAUpgParseCheckRecord looks for the terminator; a longer
// path would be refused at the other end.
bool HAUpgBuildCheckRecord(const char* path, bool isPackage, pid_t pid, const std::string& digest,
                           WebapiRelayRecord& record) {
    if (path == nullptr || strlen(path) > HA_UPG_CHECK_PATH_MAX ||
        digest.size() != HA_UPG_DIGEST_HEX) {
        return false;
    }
    for (char c : digest) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    record = WebapiRelayRecord::Build(isPackage ? WEBAPI_RELAY_PKG_CHKQ : WEBAPI_RELAY_P_CHKREQ,
                                      pid, path);
    // This must follow Build, which replaces the whole record. The parser tests the terminator
    // behind the digest before it looks at the digest itself.
    memcpy(record.buffer + HA_UPG_DIGEST_OFFSET, digest.data(), HA_UPG_DIGEST_HEX);
    record.buffer[HA_UPG_DIGEST_OFFSET + HA_UPG_DIGEST_HEX] = '\0';
    return true;
}

// The layout is eight bytes of tag, eight of process id, the path from byte 16 and the digest at
// its fixed offset. A digest that is missing or malformed does not fail the parse but leaves
// request.digest empty, so the caller has to test for that. After a false the request may be
// partly filled and must not be used.
bool HAUpgParseCheckRecord(const char* data, size_t size, HAUpgCheckRequest& request) {
    if (data == nullptr || size != WebapiRelayRecord::kSize) {
        return false;
    }
    const std::string tag(data, 8);
    if (tag == WEBAPI_RELAY_PKG_CHKQ) {
        request.isPackage = true;
    } else if (tag == WEBAPI_RELAY_P_CHKREQ) {
        request.isPackage = false;
    } else {
        return false;
    }
    // The process id: "%8d", blanks before the digits.
    const std::string pidField(data + 8, 8);
    // Process 1234 arrives as four blanks and "1234". A field of blanks, a sign or a blank after a
    // digit is refused, and eight digits cannot overflow the long.
    size_t i = pidField.find_first_not_of(' ');
    if (i == std::string::npos) {
        return false;
    }
    long pid = 0;
    for (; i < pidField.size(); ++i) {
        if (pidField[i] < '0' || pidField[i] > '9') {
            return false;
        }
        pid = pid * 10 + (pidField[i] - '0');
    }
    if (pid <= 0) {
        return false;
    }
    request.pid = static_cast<pid_t>(pid);
    const char* path = data + 16;
    // The search is bounded, so a path without a terminator is refused rather than read on past
    // its field.
    const void* end = memchr(path, '\0', HA_UPG_CHECK_PATH_MAX + 1);
    if (end == nullptr) {
        return false;
    }
    request.path.assign(path, static_cast<const char*>(end));
    request.digest.clear();
    const char* digest = data + HA_UPG_DIGEST_OFFSET;
    if (digest[HA_UPG_DIGEST_HEX] == '\0') {
        bool hex = true;
        for (size_t k = 0; k < HA_UPG_DIGEST_HEX; ++k) {
            const char c = digest[k];
            hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
        }
        if (hex) {
            request.digest.assign(digest, HA_UPG_DIGEST_HEX);
        }
    }
    return true;
}

// A code such as "PRESTART" fills its eight bytes completely, and an empty code leaves them all
// zero. A reader must therefore compare the fields by length, not as terminated strings.
bool HAUpgSendAisMsg(const char* type, const char* code) {
    if (type == nullptr || code == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return false;
    }
    char message[16];
    memset(message, 0, sizeof(message));
    // Two 8-byte fields, each its text cut to 8 bytes and filled up with zero bytes (no
    // terminator of its own).
    memcpy(message, type, strnlen(type, 8));
    memcpy(message + 8, code, strnlen(code, 8));
    // Only a message the platform took counts as sent.
    return SendAisMsg(message, sizeof(message), nullptr) == 0;
}

bool HAUpgSendFileToRemote(const char* localPath, const char* remotePath) {
    if (localPath == nullptr || remotePath == nullptr) {
        HA_LOG(ERROR, "Wrong parameters");
        return false;
    }
    char ip[20] = {0};
    if (QUELHAGetConf(kConfRemoteHeartbeatIp, 0, ip, sizeof(ip)) != 0) {
        HA_LOG(ERROR, "Failed to get remote drbd ip");
        return false;
    }
    // The copy tells success by 1, while the configuration read above tells it by 0.
    if (HARsyncToRemote(ip, localPath, remotePath) != 1) {
        HA_LOG(ERROR, "Failed to send file to remote: %s, ip: %s", localPath, ip);
        return false;
    }
    return true;
}

// Has the other node check the file at path and waits for the answer: 0 for a good file, otherwise
// the other node's code, or 1 when the check could not be made. The digest comes from localPath
// when it is given, because the file may have a different name on this node; without it, path
// itself must be readable here.
int HAUpgCheckRemoteFile(const char* path, bool isPackage, const char* localPath) {
    if (path == nullptr) {
        HA_LOG(ERROR, "Wrong parameters");
        return 1;
    }
    const pid_t pid = getpid();
    const std::string reply = ReplyPath(isPackage, pid);
    // A reply left over from an earlier check of this process would be taken for this one's.
    quelenv::node::Remove(reply);
    const char* digested = localPath != nullptr ? localPath : path;
    const std::string digest = HAUpgFileDigest(digested);
    if (digest.empty()) {
        HA_LOG(ERROR, "Failed to get digest of %s", digested);
    }
    WebapiRelayRecord record;
    if (digest.empty() || !HAUpgBuildCheckRecord(path, isPackage, pid, digest, record) ||
        SendAisMsg(record.data(), record.length(), nullptr) != 0) {
        HA_LOG(ERROR, "Failed to send ais");
        return 1;
    }
    int tests = 0;
    while (!quelenv::node::Exists(reply)) {
        // The 2400th look gives up, after 2399 pauses or 599.75 seconds. The remove takes away a
        // reply that lands right after the last look; a later one is cleared at the start of the
        // next check under the same name.
        if (++tests >= kReplyTests) {
            HA_LOG(ERROR, "Failed to check remote patch");
            quelenv::node::Remove(reply);
            return 1;
        }
        quelenv::Sleep(kReplyInterval);
    }
    const int code = quelha_internal::ReadCheckReply(reply.c_str());
    quelenv::node::Remove(reply);
    return code;
}

// Makes up to three rounds of copy and check, copying afresh each time. It returns 0 at the first
// good check, else the code of the last check that ran: a 5 followed by two failed copies still
// gives 5, and 1 is returned when no copy got through.
int HAUpgPrepareRemoteUpdateFile(bool isPackage) {
    const int hybrid = QUELHAIsHybrid(nullptr, 0);
    if (hybrid < 0) {
        HA_LOG(ERROR, "QUELHAIsHybrid() error");
        return 1;
    }
    std::string localPath = HA_UPG_PKG_FILE;
    std::string remotePath = HA_UPG_PKG_FILE;
    // A package has the same path on both nodes, a patch does not. A hybrid pair sends the patch
    // listed under "passive", any other pair the one under "active", and the name on the other
    // node differs accordingly.
    if (!isPackage) {
        localPath = HAUpgGetPatchPath(hybrid == 1);
        remotePath = hybrid == 1 ? HA_UPG_PASSIVE_PATCH_HYBRID : HA_UPG_PASSIVE_PATCH;
        if (localPath.empty()) {
            return 1;
        }
        // The peer's upgrade service is woken before the patch arrives; its answer is not used.
        QUELHASendWebAPIToRemote(HAWebapiInfo("QUEL.Core.Upgrade", "status", 1));
    }
    int result = 1;
    for (int attempt = 0; attempt < kSendAttempts; ++attempt) {
        if (attempt > 0) {
            quelenv::Sleep(kAttemptPause);
        }
        if (!HAUpgSendFileToRemote(localPath.c_str(), remotePath.c_str())) {
            HA_LOG(ERROR, "Passive update failed(passive run out of space)");
            continue;
        }
        const int code = HAUpgCheckRemoteFile(remotePath.c_str(), isPackage, localPath.c_str());
        if (code == 0) {
            return 0;
        }
        result = code;
        if (isPackage) {
            HA_LOG(ERROR, "Failed to check remote upgrade patch good, ret=%d", code);
        } else {
            HA_LOG(ERROR, "Failed to check remote upgrade patch [%s] good, ret=%d",
                   remotePath.c_str(), code);
        }
    }
    HA_LOG(ERROR, "Failed to send upgrade file to remote");
    return result;
}

std::string HAUpgGetPatchPath(bool forPassiveModel) {
    if (!quelenv::node::Exists(kPatchPathFile)) {
        HA_LOG(ERROR, "[%s] is not exist", kPatchPathFile);
        return std::string();
    }
    char buffer[4095] = {0};
    if (QLIBCFileGetKeyValue(kPatchPathFile, forPassiveModel ? "passive" : "active", buffer,
                             sizeof(buffer), 0) <= 0) {
        HA_LOG(ERROR, "Failed to get patch path");
        return std::string();
    }
    return buffer;
}

std::string HAUpgGetLocalPkgVersion() {
    char buffer[128] = {0};
    if (QLIBCFileGetKeyValue(kLocalPkgInfo, "version", buffer, sizeof(buffer), 0) <= 0) {
        HA_LOG(ERROR, "Failed to get local pkg version");
        return std::string();
    }
    return buffer;
}

std::string HAUpgGetOSVersion() {
    return QUELConf::Info("ver", "");
}

// The spaces are waited for one after another, each with its own 300 seconds, so four slow ones
// may take 20 minutes. The first that fails ends the wait with the rest not looked at. Nothing is
// returned, so the outcome is only in the log.
void HAUpgWaitSpaceConnect() {
    // Reference type 3: the volumes and the LUNs. Spaces that cannot be listed are not
    // all connected: the enumeration's ERROR stands, and no success is told.
    bool enumerated = false;
    QUEL::HA::Lib::Space::SpaceInfoPtr spaces =
        QUEL::HA::Lib::Space::enumSpaceInfo(static_cast<_space_reference_type_>(3), enumerated);
    if (!enumerated) {
        return;
    }
    for (const SPACE_INFO* space = spaces.get(); space != nullptr; space = space->next) {
        if (!QUEL::HA::Lib::DRBD::waitStatus(space, nullptr, kSpaceConnectTimeout)) {
            HA_LOG(ERROR, "Space %s doesn't connect", space->szPath);
            return;
        }
    }
    HA_LOG(NOTICE, "Success to wait all drbd connect");
}

bool HAUpgWaitVersionConsistent() {
    const double start = quelenv::MonotonicNow();
    while (true) {
        // An empty answer counts like a mismatch and is tried again. The package versions are
        // compared only once those of the operating system agree.
        const boost::optional<bool> os = HAIsXQMVerEqual();
        if (os && *os) {
            const boost::optional<bool> pkg = HAIsPKGVerEqual();
            if (pkg && *pkg) {
                HA_LOG(NOTICE, "Success to upgrade, and check version consistent");
                return true;
            }
        }
        // Gives up when the next pause would end beyond the budget: at 115 seconds it still
        // sleeps, since 120 is not over 120, but at 116 it returns false. Time spent in the
        // comparisons counts too.
        if (quelenv::MonotonicNow() - start + kVersionInterval > kVersionBudget) {
            return false;
        }
        quelenv::Sleep(kVersionInterval);
    }
}

// Returns 1 whatever happens, since a failed message or configuration check is only logged. The
// state file goes even when the message was not sent, so a later after-boot step finds no role to
// act on.
int HAUpgPassiveDone() {
    if (!HAUpgSendAisMsg(UPGRADE_MSG_TYPE, "DONE_PAS")) {
        HA_LOG(ERROR, "Failed to send ais msg");
    }
    quelenv::node::Remove(kUpgFile);
    quelenv::node::Remove(kUpgAfterBoot);
    quelenv::node::Remove(HA_UPG_PKG_FILE);
    quelenv::node::Remove(HA_UPG_DIGEST_FILE);
    HA_LOG(NOTICE, "Success to upgrade on passive");
    if (HAChkAndFillConf(2) != 1) {
        HA_LOG(ERROR, "Failed to check fields in ha.conf");
    }
    return 1;
}

void HAUpgActiveUpdatePassiveAfterCu() {
    SetCibNodeInfo();
    HAUpgPassiveDone();
}

bool HAIsUpgradeBothServer() {
    return QUELHAHasPassive();
}

// 1 for the active, 2 for the passive, and -1 when the file, the key or a known role is missing.
int QUELHAUpgRoleGet() {
    char role[16] = {0};
    if (QLIBCFileGetKeyValue(kUpgFile, "role", role, sizeof(role), 0) > 0) {
        if (strcmp(role, "active") == 0) {
            return 1;
        }
        if (strcmp(role, "passive") == 0) {
            return 2;
        }
    }
    HA_LOG(ERROR, "Failed to get role from %s", kUpgFile);
    return -1;
}

// The first line that starts with the key decides: a bad value there gives false without a look at
// later lines, and bytes is set only on success. For example, extractsize="2048" loses its quotes
// and gives 2048 * 1024 = 2097152 bytes.
bool HAUpgExtractSize(const std::string& info, uint64_t& bytes) {
    // The INFO's "extractsize" in KiB: a whole number whose bytes fit in 64 bits.
    size_t pos = 0;
    while (pos < info.size()) {
        size_t end = info.find('\n', pos);
        if (end == std::string::npos) {
            end = info.size();
        }
        const std::string line = info.substr(pos, end - pos);
        pos = end + 1;
        const std::string key = "extractsize=";
        if (line.compare(0, key.size(), key) != 0) {
            continue;
        }
        std::string value = line.substr(key.size());
        // The package tools quote their values.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        if (value.empty() || value.size() > 20) {
            return false;
        }
        uint64_t kib = 0;
        for (char c : value) {
            if (c < '0' || c > '9') {
                return false;
            }
            const uint64_t digit = static_cast<uint64_t>(c - '0');
            // Tests before multiplying whether kib * 10 + digit still fits, because unsigned
            // arithmetic would wrap without a sign. The length limit above admits 20 digits, and
            // not every 20-digit number fits in 64 bits.
            if (kib > (UINT64_MAX - digit) / 10) {
                return false;
            }
            kib = kib * 10 + digit;
        }
        // The largest count that passes is 18014398509481983; one more would wrap to 0 when
        // multiplied by 1024.
        if (kib > UINT64_MAX / 1024) {
            return false;
        }
        bytes = kib * 1024;
        return true;
    }
    return false;
}

int HAUpgCheckPKG(const char* path) {
    if (path == nullptr) {
        HA_LOG(ERROR, "Wrong parameter");
        return -1;
    }
    if (!quelenv::node::Exists(path)) {
        HA_LOG(ERROR, "PKG file doesn't exist: %s", path);
        return -1;
    }
    int result = -1;
    uint64_t need = 0;
    bool known = false;
    quelenv::node::MakeDirs(kExtractFolder);
    const std::string mappedPath = quelenv::RootPath(path);
    const std::string mappedFolder = quelenv::RootPath(kExtractFolder);
    // Only INFO is unpacked, and it is read only when tar succeeded, so a leftover from an earlier
    // run is not taken for this package's.
    if (QLIBCExec(kTar, "-xf", mappedPath.c_str(), "-C", mappedFolder.c_str(), "INFO",
                  static_cast<const char*>(nullptr)) == 0) {
        std::string info;
        if (quelenv::node::Read(kExtractedInfo, info, 1 << 20) == quelenv::ReadResult::kRead) {
            known = HAUpgExtractSize(info, need);
        }
    }
    // A loop of one pass: each break skips to the removal of the unpacked INFO with the result
    // still -1.
    do {
        if (!known) {
            HA_LOG(ERROR, "Failed to get extract size from HA pkg spk");
            struct stat st;
            if (!quelenv::node::Stat(path, st)) {
                HA_LOG(ERROR, "Failed to get status of %s, %m", path);
                break;
            }
            const uint64_t size = static_cast<uint64_t>(st.st_size);
            // Without a stated size, one and a half times the file is assumed: a package of 100
            // MiB counts as 150 MiB, so 160 MiB must be free with the reserve.
            need = size + size / 2;
        }
        struct statvfs fs;
        if (::statvfs(quelenv::RootPath("/").c_str(), &fs) != 0) {
            HA_LOG(ERROR, "Failed to get system status, %m");
            break;
        }
        const unsigned long long available =
            static_cast<unsigned long long>(fs.f_bavail) * fs.f_bsize;
        // The first test keeps need + kSpaceReserve from wrapping to a small sum that would pass.
        if (need > UINT64_MAX - kSpaceReserve || available < need + kSpaceReserve) {
            HA_LOG(ERROR, "The system available size(%llu) is not enough to update pkg(%llu)",
                   available, static_cast<unsigned long long>(need));
            break;
        }
        result = 0;
    } while (false);
    quelenv::node::Remove(kExtractedInfo);
    return result;
}

// A job that fails to start does not keep the flag from being set, but the result is false if
// either step failed. With --no-wait, success means the start was requested, not that the job has
// finished.
bool HAUpgPassivePreStart() {
    bool ok = true;
    if (QLIBCExec(kInitctl, "start", "--no-wait", kPrestartJob,
                  static_cast<const char*>(nullptr)) != 0) {
        HA_LOG(ERROR, "Failed to start %s", kPrestartJob);
        ok = false;
    }
    if (QLIBCFileTouch(kPassiveConstraint) != 0) {
        HA_LOG(ERROR, "Failed to touch upgrade passive constraint flag");
        return false;
    }
    return ok;
}
