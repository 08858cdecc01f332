// DRBD resources of the replicated spaces: the commands of DRBD's tools with their guards, the
// status record, the naming of resources and the minor table, the metadata files behind their
// loop devices.
#define HA_LOG_UNIT "ha_drbd"
#include "internal/halog.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include <quelha/ha_drbd.h>
#include <quelha/util.h>
#include <quelha/util_disk.h>
#include <quelplatform/hacore.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>

#include "internal/ha_drbd_internal.h"
#include "internal/text_helpers.h"

using ha_drbd_internal::kDrbdadm;
using ha_drbd_internal::kDrbdsetup;

namespace ha_drbd_internal {

namespace {

bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '+' || c == '-';
}

const size_t kMaxText = 127;  // a name or a path and its terminator fit 128 bytes

// A line of outside output longer than this is no line of the tools'; only its start is read.
const size_t kMaxLine = 4096;

// A resource file larger than this is no resource file of ours.
const size_t kMaxResourceFile = 1024 * 1024;

}  // namespace

bool IsResourceName(const std::string& name) {
    if (name.empty() || name.size() > kMaxText) {
        return false;
    }
    for (char c : name) {
        if (!IsNameChar(c)) {
            return false;
        }
    }
    return true;
}

bool IsResourceArgument(const std::string& name) {
    return name == "all" || IsResourceName(name);
}

bool IsDevicePath(const std::string& path) {
    const std::string prefix = "/dev/";
    if (path.size() <= prefix.size() || path.size() > kMaxText ||
        path.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    size_t start = prefix.size();
    for (;;) {
        size_t slash = path.find('/', start);
        const std::string segment =
            path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (segment.empty() || segment == "." || segment == "..") {
            return false;
        }
        for (char c : segment) {
            if (!IsNameChar(c) && c != '.') {
                return false;
            }
        }
        if (slash == std::string::npos) {
            return true;
        }
        start = slash + 1;
    }
}

bool IsMinorText(const std::string& minor) {
    if (minor.empty() || minor.size() > 3) {
        return false;
    }
    for (char c : minor) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

void ParseStatusLine(const std::string& line, HA_DRBD_STATUS* status) {
    struct Field {
        const char* prefix;
        char* field;
        size_t width;
    };
    const Field fields[] = {
        {"_res_name=", status->res_name, sizeof(status->res_name)},
        {"_cstate=", status->cstate, sizeof(status->cstate)},
        {"_role=", status->role, sizeof(status->role)},
        {"_peer=", status->peer, sizeof(status->peer)},
        {"_disk=", status->disk, sizeof(status->disk)},
        {"_pdsk=", status->pdsk, sizeof(status->pdsk)},
        {"_resynced_percent=", status->resynced_percent, sizeof(status->resynced_percent)},
        {"_flags_user_isp=", status->isp, sizeof(status->isp)},
        {"_minor=", status->minor, sizeof(status->minor)},
    };
    for (const Field& f : fields) {
        const size_t n = strlen(f.prefix);
        if (line.compare(0, n, f.prefix) != 0) {
            continue;
        }
        // The text behind the prefix up to a NUL, cut to the width with its terminator.
        const char* text = line.c_str() + n;
        const size_t length = strnlen(text, f.width - 1);
        memcpy(f.field, text, length);
        f.field[length] = '\0';
        QLIBCStrTrimSpace(f.field);
        return;
    }
}

bool ReadStatus(FILE* stream, HA_DRBD_STATUS* status) {
    std::string line;
    for (;;) {
        const int c = getc(stream);
        if (c == EOF || c == '\n') {
            if (!line.empty() || c == '\n') {
                ParseStatusLine(line, status);
            }
            line.clear();
            if (c == EOF) {
                return ferror(stream) == 0;
            }
            continue;
        }
        if (line.size() < kMaxLine) {
            line.push_back(static_cast<char>(c));
        }
    }
}

bool FloatingPort(const std::string& line, int& port) {
    size_t i = 0;
    auto skipBlanks = [&]() {
        while (i < line.size() && isspace(static_cast<unsigned char>(line[i])) != 0) {
            ++i;
        }
    };
    skipBlanks();
    const std::string word = "floating";
    if (line.compare(i, word.size(), word) != 0) {
        return false;
    }
    i += word.size();
    skipBlanks();
    const size_t address = i;
    while (i < line.size() && isspace(static_cast<unsigned char>(line[i])) == 0) {
        ++i;
    }
    if (i == address) {
        return false;
    }
    skipBlanks();
    if (i >= line.size() || line[i] != ':') {
        return false;
    }
    ++i;
    skipBlanks();
    const size_t digits = i;
    int value = 0;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
        if (i - digits >= 9) {
            return false;
        }
        value = value * 10 + (line[i] - '0');
        ++i;
    }
    if (i == digits) {
        return false;
    }
    port = value;
    return true;
}

bool FirstFloatingPort(const std::string& text, int& port) {
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        if (FloatingPort(text.substr(start, end == std::string::npos ? end : end - start), port)) {
            return true;
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return false;
}

bool ResourceOfFileName(const std::string& file, std::string& name) {
    const size_t dot = file.find('.');
    if (dot == std::string::npos || dot == 0 || file.compare(dot, std::string::npos, ".res") != 0) {
        return false;
    }
    name = file.substr(0, dot);
    return true;
}

std::set<int> MinorsOfOtherResources(const std::string& except) {
    std::set<int> minors;
    std::vector<std::string> files;
    if (!quelenv::node::List(HA_DRBD_RESOURCE_DIR, files)) {
        return minors;
    }
    for (const std::string& file : files) {
        std::string name;
        if (!ResourceOfFileName(file, name) || (!except.empty() && name == except)) {
            continue;
        }
        std::string text;
        int port = 0;
        if (quelenv::node::Read(HA_DRBD_RESOURCE_DIR + file, text, kMaxResourceFile) ==
                quelenv::ReadResult::kRead &&
            FirstFloatingPort(text, port) && port >= HA_DRBD_PORT_BASE &&
            port < HA_DRBD_PORT_BASE + HA_DRBD_MINOR_COUNT) {
            minors.insert(port - HA_DRBD_PORT_BASE);
        }
    }
    return minors;
}

unsigned MetadataMegabytes(unsigned long long deviceSize) {
    return static_cast<unsigned>(deviceSize >> 41) + 2;
}

unsigned long long MetadataFileBytes(unsigned long long deviceSize, bool internal) {
    return internal ? 1024ULL
                    : static_cast<unsigned long long>(MetadataMegabytes(deviceSize)) << 20;
}

std::string ResourceFilePath(const std::string& name) {
    return std::string(HA_DRBD_RESOURCE_DIR) + name + ".res";
}

std::string MetadataFilePath(const std::string& name) {
    return "/var/lib/drbd_md//drbd_md." + name;
}

std::string LoopLinkPath(const std::string& name) {
    return "/dev/loop." + name;
}

std::string DeviceLinkPath(const std::string& name) {
    return "/dev/drbd-" + name;
}

}  // namespace ha_drbd_internal

namespace {

using ha_drbd_internal::IsMinorText;
using ha_drbd_internal::IsResourceArgument;
using quelha_internal::ArgVector;

const char* Text(const char* text) {
    return text != nullptr ? text : "(null)";
}

// Runs "drbdadm COMMAND R" with its output left out; whether it ended with exit status 0.
bool DrbdadmSays(const char* command, const char* resource) {
    return QLIBCExecl(QLIBC_EXEC_WAIT | QLIBC_EXEC_STDOUT_NULL, kDrbdadm, command, resource,
                      static_cast<char*>(nullptr)) == 0;
}

// A resource argument that may go into a command; anything else is refused with its ERROR line.
bool CheckResource(const char* resource) {
    if (resource == nullptr || !IsResourceArgument(resource)) {
        HA_LOG(ERROR, "Invalid DRBD resource name: %s", Text(resource));
        return false;
    }
    return true;
}

bool CheckMinor(const char* minor) {
    if (minor == nullptr || !IsMinorText(minor)) {
        HA_LOG(ERROR, "Invalid DRBD minor: %s", Text(minor));
        return false;
    }
    return true;
}

enum class Guard { kNone, kDefined, kRunning };

bool PassGuard(Guard guard, const char* resource) {
    switch (guard) {
        case Guard::kNone:
            return true;
        case Guard::kDefined:
            if (!DrbdadmSays("sh-resource", resource)) {
                HA_LOG(ERROR, "Resource does not exist");
                return false;
            }
            return true;
        case Guard::kRunning:
            if (HADrbdResIsRunning(resource) != 1) {
                HA_LOG(WARN, "Resource %s is neither existing nor running", resource);
                return false;
            }
            return true;
    }
    return false;
}

// The common road of a wrapper: its NOTICE line, the checks of its arguments, its guard, then
// the command through the command runner.
int Wrapper(const char* name, const char* resource, const char* minor, Guard guard,
            ArgVector args) {
    HA_LOG(NOTICE, "%s: %s", name, Text(resource));
    if (!CheckResource(resource) || (minor != nullptr && !CheckMinor(minor)) ||
        !PassGuard(guard, resource)) {
        return -1;
    }
    return HACommandExecAndRecordFail(args.data());
}

// The guard of up and down: the resource is defined; whether it is up decides whether anything
// is to be done.
int UpOrDown(const char* name, const char* resource, bool bringUp, ArgVector args) {
    HA_LOG(NOTICE, "%s: %s", name, Text(resource));
    if (!CheckResource(resource) || !PassGuard(Guard::kDefined, resource)) {
        return -1;
    }
    const bool up = DrbdadmSays("role", resource);
    if (up == bringUp) {
        return 0;
    }
    return HACommandExecAndRecordFail(args.data());
}

}  // namespace

// ---- Commands ----------------------------------------------------------------------------------

int HADrbdResIsRunning(const char* resource) {
    if (!CheckResource(resource)) {
        return 0;
    }
    return DrbdadmSays("sh-resource", resource) && DrbdadmSays("role", resource) ? 1 : 0;
}

int DRBDCmdUp(const char* resource) {
    return UpOrDown(__func__, resource, true, {kDrbdadm, "up", Text(resource)});
}

int DRBDCmdDown(const char* resource) {
    return UpOrDown(__func__, resource, false, {kDrbdadm, "down", Text(resource)});
}

int DRBDCmdDownExtra(const char* resource) {
    return UpOrDown(__func__, resource, false, {kDrbdsetup, "down", Text(resource)});
}

int DRBDCmdPrimary(const char* resource) {
    return Wrapper(__func__, resource, nullptr, Guard::kRunning,
                   {kDrbdadm, "primary", Text(resource), "--force"});
}

int DRBDCmdSecondary(const char* resource) {
    return Wrapper(__func__, resource, nullptr, Guard::kRunning,
                   {kDrbdadm, "secondary", Text(resource)});
}

int DRBDCmdSecondaryExtra(const char* minor, const char* resource) {
    return Wrapper(__func__, resource, Text(minor), Guard::kRunning,
                   {kDrbdsetup, "secondary", Text(minor)});
}

int DRBDCmdConnect(const char* resource) {
    return Wrapper(__func__, resource, nullptr, Guard::kDefined,
                   {kDrbdadm, "connect", Text(resource)});
}

int DRBDCmdDisconnect(const char* resource) {
    HA_LOG(NOTICE, "%s: %s", __func__, Text(resource));
    if (!CheckResource(resource) || !PassGuard(Guard::kRunning, resource)) {
        return -1;
    }
    ArgVector query{kDrbdadm, "cstate", resource};
    char line[64] = {0};
    if (HACommandExecAndGetLine(query.data(), line, sizeof(line)) == -1) {
        HA_LOG(ERROR, "Failed to get connect state: %s", resource);
    } else {
        QLIBCStrTrimSpace(line);
        if (strcmp(line, "StandAlone") == 0) {
            return 0;
        }
    }
    ArgVector args{kDrbdadm, "disconnect", resource, "--force"};
    return HACommandExecAndRecordFail(args.data());
}

int DRBDCmdDisconnectExtra(const char* minor, const char* resource) {
    return Wrapper(__func__, resource, Text(minor), Guard::kDefined,
                   {kDrbdsetup, "detach", Text(minor), "--force"});
}

int DRBDCmdConnectDiscardMyData(const char* resource) {
    return Wrapper(__func__, resource, nullptr, Guard::kDefined,
                   {kDrbdadm, "connect", "--discard-my-data", Text(resource)});
}

int DRBDCmdCreateMD(const char* resource) {
    if (QUELDrbdSupportInternalMetadata() == 1) {
        HA_LOG(NOTICE, "%s for internal metadata: %s", __func__, Text(resource));
        if (!CheckResource(resource)) {
            return -1;
        }
        ArgVector args{kDrbdadm, "--", "--force", "create-md", resource};
        return HACommandExecAndRecordFail(args.data());
    }
    return Wrapper(__func__, resource, nullptr, Guard::kNone,
                   {kDrbdadm, "create-md", Text(resource)});
}

int DRBDCmdPauseSync(const char* resource) {
    return Wrapper(__func__, resource, nullptr, Guard::kRunning,
                   {kDrbdadm, "pause-sync", Text(resource)});
}

int DRBDCmdPauseSyncExtra(const char* minor, const char* resource) {
    return Wrapper(__func__, resource, Text(minor), Guard::kRunning,
                   {kDrbdsetup, "pause-sync", Text(minor)});
}

int DRBDCmdResumeSync(const char* resource) {
    return Wrapper(__func__, resource, nullptr, Guard::kRunning,
                   {kDrbdadm, "resume-sync", Text(resource)});
}

int DRBDCmdNewUUID(const char* resource) {
    return Wrapper(__func__, resource, nullptr, Guard::kNone,
                   {kDrbdadm, "new-current-uuid", "--clear-bitmap", Text(resource)});
}

int DRBDCmdResize(const char* resource) {
    HA_LOG(NOTICE, "%s: %s", __func__, Text(resource));
    if (!CheckResource(resource) || !PassGuard(Guard::kRunning, resource)) {
        return -1;
    }
    ArgVector clean{kDrbdadm, "--", "--assume-clean", "resize", resource};
    if (HACommandExecAndRecordFail(clean.data()) == 0) {
        return 0;
    }
    ArgVector peer{kDrbdadm, "--", "--assume-peer-has-space", "resize", resource};
    return HACommandExecAndRecordFail(peer.data());
}

int DRBDCmdNewResource(const char* resource) {
    return Wrapper(__func__, resource, nullptr, Guard::kNone,
                   {kDrbdadm, "new-resource", Text(resource)});
}

int DRBDCmdSHNewMinor(const char* resource) {
    return Wrapper(__func__, resource, nullptr, Guard::kNone,
                   {kDrbdadm, "sh-new-minor", Text(resource)});
}

int DRBDCmdAttach(const char* resource) {
    return Wrapper(__func__, resource, nullptr, Guard::kRunning,
                   {kDrbdadm, "attach", Text(resource)});
}

int DRBDCmdGetStatus(const char* resource, HA_DRBD_STATUS* status) {
    if (status == nullptr) {
        return -1;
    }
    HA_LOG(NOTICE, "%s: %s", __func__, Text(resource));
    if (!CheckResource(resource) || !PassGuard(Guard::kRunning, resource)) {
        return -1;
    }
    memset(status, 0, sizeof(*status));
    ArgVector args{kDrbdsetup, "sh-status", resource};
    FILE* pipe = QLIBCPopenv(kDrbdsetup, "r", args.data());
    if (pipe == nullptr) {
        HA_LOG(ERROR, "Failed to popen: %s sh-status %s", kDrbdsetup, resource);
        return -1;
    }
    if (!ha_drbd_internal::ReadStatus(pipe, status)) {
        HA_LOG(ERROR, "Failed to getline");
    }
    const int rc = QLIBCPclose(pipe);
    if (rc == -1 || !WIFEXITED(rc) || WEXITSTATUS(rc) != 0) {
        HA_LOG(ERROR, "Failed to system: %s sh-status %s. ret:0x%x", kDrbdsetup, resource,
               static_cast<unsigned>(rc));
        return -1;
    }
    return 0;
}

int DRBDCmdIsResourceAttached(const char* resource) {
    HA_LOG(NOTICE, "%s: %s", __func__, Text(resource));
    if (!CheckResource(resource)) {
        return -1;
    }
    ArgVector args{kDrbdsetup, "sh-status", resource};
    FILE* pipe = QLIBCPopenv(kDrbdsetup, "r", args.data());
    if (pipe == nullptr) {
        HA_LOG(ERROR, "Failed to get drbd resources status");
        return -1;
    }
    // A line is any output up to a line end, or what is left at the end.
    size_t lines = 0;
    bool partial = false;
    for (int c = getc(pipe); c != EOF; c = getc(pipe)) {
        partial = c != '\n';
        if (c == '\n') {
            ++lines;
        }
    }
    if (partial) {
        ++lines;
    }
    QLIBCPclose(pipe);
    return lines > 0 ? 0 : -1;
}

int DRBDStatusGetBrief(const HA_DRBD_STATUS* status) {
    if (status == nullptr) {
        return HA_DRBD_BRIEF_OTHER;
    }
    const std::string role = quelha_internal::FieldText(status->role);
    const std::string peer = quelha_internal::FieldText(status->peer);
    const std::string cstate = quelha_internal::FieldText(status->cstate);
    const std::string pdsk = quelha_internal::FieldText(status->pdsk);
    const bool paused = status->isp[0] != '\0';
    if (role != "Primary") {
        return HA_DRBD_BRIEF_OTHER;
    }
    if (peer == "Secondary") {
        if (cstate == "Connected" && pdsk == "UpToDate" && !paused) {
            return HA_DRBD_BRIEF_HEALTHY;
        }
        if (cstate == "SyncSource" || cstate == "SyncTarget" || paused) {
            return HA_DRBD_BRIEF_SYNCING;
        }
    }
    if (peer != "Unknown") {
        return HA_DRBD_BRIEF_OTHER;
    }
    return cstate == "WFConnection" ? HA_DRBD_BRIEF_WAIT_PEER : HA_DRBD_BRIEF_OTHER;
}

// ---- Naming, the minor table and the resource directory
// ------------------------------------------

int QUELDrbdGetReferNameFromPath(const char* path, char* out) {
    if (path == nullptr || out == nullptr || !ha_drbd_internal::IsDevicePath(path)) {
        return -1;
    }
    std::string name(path + strlen("/dev/"));
    for (char& c : name) {
        if (c == '/') {
            c = '-';
        }
    }
    if (!ha_drbd_internal::IsResourceName(name)) {
        return -1;
    }
    memcpy(out, name.c_str(), name.size() + 1);
    return 0;
}

int QUELDrbdGetPathFromReferName(const char* name, char* out) {
    if (name == nullptr || out == nullptr || strncmp(name, "/dev/", 5) == 0 ||
        !ha_drbd_internal::IsResourceName(name)) {
        return -1;
    }
    std::string path = std::string("/dev/") + name;
    for (size_t i = 5; i < path.size(); ++i) {
        if (path[i] == '-') {
            path[i] = '/';
        }
    }
    if (!ha_drbd_internal::IsDevicePath(path)) {
        return -1;
    }
    memcpy(out, path.c_str(), path.size() + 1);
    return 0;
}

int QUELDrbdSupportInternalMetadata() {
    return QLIBCFileCheckKeyValue("/etc/quelinfo.conf", "support_ha_internal_metadata", "yes", 0) ==
                   1
               ? 1
               : 0;
}

int ResetDrbdDev() {
    HA_LOG(NOTICE, "ResetDrbdDev");
    if (!quelenv::node::Write(HA_DRBD_MINOR_TABLE, std::string(HA_DRBD_MINOR_COUNT, '\0'))) {
        HA_LOG(ERROR, "Failed to open %s: %s", HA_DRBD_MINOR_TABLE, strerror(errno));
        return -1;
    }
    return 0;
}

int GetDrbdDev() {
    HA_LOG(NOTICE, "GetDrbdDev");
    int minor = -1;
    const int fd = quelenv::node::Open(HA_DRBD_MINOR_TABLE, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        HA_LOG(ERROR, "Failed to open %s: %s", HA_DRBD_MINOR_TABLE, strerror(errno));
    } else {
        unsigned char table[HA_DRBD_MINOR_COUNT];
        ssize_t n;
        do {
            n = pread(fd, table, sizeof(table), 0);
        } while (n < 0 && errno == EINTR);
        close(fd);
        // A minor that a resource file names is not free, whatever the table says.
        const std::set<int> named = ha_drbd_internal::MinorsOfOtherResources("");
        for (ssize_t i = 0; i < n; ++i) {
            if (table[i] == 0 && named.count(static_cast<int>(i)) == 0) {
                minor = static_cast<int>(i);
                break;
            }
        }
    }
    HA_LOG(NOTICE, "Get unused DRBD minor: %d", minor);
    return minor;
}

int HADrbdMinorSetUsed(int minor, int used) {
    const unsigned char value = used != 0 ? 1 : 0;
    HA_LOG(NOTICE, "Set DRBD minor %d as %s", minor, value != 0 ? "used" : "unused");
    if (minor < 0 || minor >= HA_DRBD_MINOR_COUNT) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    const int fd = quelenv::node::Open(HA_DRBD_MINOR_TABLE, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        HA_LOG(ERROR, "Failed to open %s: %s", HA_DRBD_MINOR_TABLE, strerror(errno));
        return -1;
    }
    int result = -1;
    unsigned char current = 0;
    if (lseek(fd, minor, SEEK_SET) != minor) {
        HA_LOG(ERROR, "Failed to seek %s: %s", HA_DRBD_MINOR_TABLE, strerror(errno));
    } else {
        ssize_t n;
        do {
            n = read(fd, &current, 1);
        } while (n < 0 && errno == EINTR);
        if (n != 1) {
            HA_LOG(ERROR, "Failed to getc %s: %s", HA_DRBD_MINOR_TABLE,
                   strerror(n < 0 ? errno : EIO));
        } else if (current == 1 && value == 1) {
            HA_LOG(NOTICE, "Already set as used");
            result = 0;
        } else if (current == 0 && value == 0) {
            HA_LOG(NOTICE, "Already set as freed");
            result = 0;
        } else {
            do {
                n = pwrite(fd, &value, 1, minor);
            } while (n < 0 && errno == EINTR);
            if (n != 1) {
                HA_LOG(ERROR, "Failed to putc %s: %s", HA_DRBD_MINOR_TABLE,
                       strerror(n < 0 ? errno : EIO));
            } else {
                result = 0;
            }
        }
    }
    close(fd);
    return result;
}

int HADrbdMinorGetFromRes(const char* path) {
    if (path == nullptr || *path == '\0') {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    std::string text;
    switch (quelenv::node::Read(path, text, ha_drbd_internal::kMaxResourceFile)) {
        case quelenv::ReadResult::kRead:
            break;
        case quelenv::ReadResult::kMissing:
            HA_LOG(NOTICE, "[%s] not exist. skip to open it.", path);
            return -1;
        case quelenv::ReadResult::kTooLarge:
            HA_LOG(ERROR, "Failed to open %s: %s", path, strerror(EFBIG));
            return -1;
        case quelenv::ReadResult::kFailed:
            HA_LOG(ERROR, "Failed to open %s: %s", path, strerror(errno != 0 ? errno : EIO));
            return -1;
    }
    int port = 0;
    if (!ha_drbd_internal::FirstFloatingPort(text, port)) {
        return -1;
    }
    const int minor = port - HA_DRBD_PORT_BASE;
    if (minor < 0 || minor >= HA_DRBD_MINOR_COUNT) {
        HA_LOG(ERROR, "Invalid DRBD port %d in %s", port, path);
        return -1;
    }
    return minor;
}

int HADrbdResNumGet() {
    std::vector<std::string> files;
    if (!quelenv::node::List(HA_DRBD_RESOURCE_DIR, files)) {
        HA_LOG(ERROR, "Failed to opendir %s: %s", HA_DRBD_RESOURCE_DIR, strerror(errno));
        return -1;
    }
    int count = 0;
    for (const std::string& file : files) {
        std::string name;
        if (ha_drbd_internal::ResourceOfFileName(file, name)) {
            ++count;
        }
    }
    return count;
}

void PrepareDrbdDir() {
    for (const char* dir : {HA_DRBD_METADATA_DIR, "/tmp/ha/"}) {
        if (QUELFSMkdirP(dir, 0755) != 0) {
            HA_LOG(ERROR, "Failed to create folder %s", dir);
        }
    }
}

// ---- Metadata files and loop devices
// -------------------------------------------------------------

namespace {

const unsigned long long kMiB = 1ULL << 20;

// Replaces the symbolic link at the node path by one that leads to another node path (mapped,
// so that the link never leads out of the node root). Whether it was made.
bool Relink(const std::string& target, const std::string& link) {
    quelenv::node::Remove(link);
    return quelenv::node::Symlink(quelenv::RootPath(target), link);
}

}  // namespace

int HADrbdSetupMetaLoop(const char* resource) {
    HA_LOG(NOTICE, "Setup loop device for DRBD resource %s", Text(resource));
    if (resource == nullptr || !ha_drbd_internal::IsResourceName(resource)) {
        HA_LOG(ERROR, "Invalid DRBD resource name: %s", Text(resource));
        return -1;
    }
    int number = -1;
    const int control = quelenv::node::Open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) {
        HA_LOG(ERROR, "Failed to open /dev/loop-control: %s", strerror(errno));
    } else {
        number = ioctl(control, LOOP_CTL_GET_FREE);
        if (number < 0) {
            HA_LOG(ERROR, "Failed to get free loop: %s", strerror(errno));
            number = -1;
        }
        close(control);
    }
    if (number < 0) {
        return -1;
    }
    const std::string device = "/dev/loop" + std::to_string(number);
    const std::string file = ha_drbd_internal::MetadataFilePath(resource);
    const std::string link = ha_drbd_internal::LoopLinkPath(resource);
    const int loop = quelenv::node::Open(device, O_RDWR | O_CLOEXEC);
    if (loop < 0) {
        HA_LOG(ERROR, "Failed to open %s: %s", device.c_str(), strerror(errno));
        return -1;
    }
    const int backing = quelenv::node::Open(file, O_RDWR | O_CLOEXEC);
    if (backing < 0) {
        HA_LOG(ERROR, "Failed to open %s: %s", file.c_str(), strerror(errno));
        close(loop);
        return -1;
    }
    const int bound = ioctl(loop, LOOP_SET_FD, backing);
    const int bindError = errno;
    close(backing);
    if (bound != 0) {
        HA_LOG(ERROR, "Failed to associate loop device %s with file %s: %s", device.c_str(),
               file.c_str(), strerror(bindError));
        close(loop);
        return -1;
    }
    HA_LOG(NOTICE, "Create a link to %s with the name %s", device.c_str(), link.c_str());
    if (!Relink(device, link)) {
        HA_LOG(ERROR, "Failed to link %s: %s", link.c_str(), strerror(errno));
    }
    // The link must lead to the device just bound; otherwise nothing could find the binding to
    // release it again, so it is released here.
    int linked = -1;
    const int check = quelenv::node::Open(link, O_RDWR | O_CLOEXEC);
    struct loop_info64 info;
    memset(&info, 0, sizeof(info));
    if (check < 0 || ioctl(check, LOOP_GET_STATUS64, &info) != 0) {
        HA_LOG(ERROR, "Failed to get loop device number of %s: %s", link.c_str(), strerror(errno));
    } else {
        linked = static_cast<int>(info.lo_number);
        HA_LOG(NOTICE, "%s has loop device %s with loop device number %d", resource, link.c_str(),
               linked);
    }
    if (check >= 0) {
        close(check);
    }
    if (linked < 0 || linked != number) {
        HA_LOG(ERROR, "Failed to set loop device");
        if (ioctl(loop, LOOP_CLR_FD, 0) != 0) {
            HA_LOG(ERROR, "Failed to free loop device");
        }
        close(loop);
        return -1;
    }
    close(loop);
    return number;
}

int QUELResizeDrbdMD(const char* spacePath) {
    HA_LOG(NOTICE, "QUELResizeDrbdMD");
    if (spacePath == nullptr || *spacePath == '\0') {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    char resource[128];
    if (QUELDrbdGetReferNameFromPath(spacePath, resource) != 0) {
        HA_LOG(ERROR, "Failed to get DRBD resource from invalid path: %s", spacePath);
        return -1;
    }
    HA_LOG(NOTICE, "Space path: %s", spacePath);
    HA_LOG(NOTICE, "DRBD resource: %s", resource);
    if (!DrbdadmSays("role", resource)) {
        HA_LOG(NOTICE, "Resource %s is not running, skip", resource);
        return 0;
    }
    uint64_t deviceSize = 0;
    if (!HAGetBlockDevSize(deviceSize, spacePath)) {
        return -1;
    }
    HA_LOG(NOTICE, "Device size of %s: %llu bytes", spacePath,
           static_cast<unsigned long long>(deviceSize));
    const unsigned target = ha_drbd_internal::MetadataMegabytes(deviceSize);
    HA_LOG(NOTICE, "Target metadata size: %u MB", target);
    const std::string link = ha_drbd_internal::LoopLinkPath(resource);
    uint64_t loopSize = 0;
    if (!HAGetBlockDevSize(loopSize, link.c_str())) {
        return -1;
    }
    const unsigned current = static_cast<unsigned>(loopSize / kMiB);
    HA_LOG(NOTICE, "Current metadata size: %u MB", current);
    if (target == current) {
        return 0;
    }
    if (target < current) {
        HA_LOG(ERROR, "Unexpected smaller metadata size");
        return 0;
    }
    HA_LOG(NOTICE, "Resize DRBD metadata size from %u MB to %u MB", current, target);
    if (!HAGetBlockDevSize(loopSize, link.c_str())) {
        return -1;
    }
    const unsigned long long targetBytes = static_cast<unsigned long long>(target) * kMiB;
    if (loopSize > targetBytes) {
        HA_LOG(ERROR, "Do not support shinking DRBD metadata");
        return -1;
    }
    const std::string file = ha_drbd_internal::MetadataFilePath(resource);
    const int fd = quelenv::node::Open(file, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        HA_LOG(ERROR, "Failed to open %s for expanding: %s", file.c_str(), strerror(errno));
        return -1;
    }
    const int reserved = posix_fallocate(fd, static_cast<off_t>(loopSize),
                                         static_cast<off_t>(targetBytes - loopSize));
    close(fd);
    if (reserved != 0) {
        HA_LOG(ERROR, "Failed to allocate space of %s for expanding: %s", file.c_str(),
               strerror(reserved));
        return -1;
    }
    const int loop = quelenv::node::Open(link, O_RDWR | O_CLOEXEC);
    if (loop < 0) {
        HA_LOG(ERROR, "Failed to open %s: %s", link.c_str(), strerror(errno));
        return -1;
    }
    const int resized = ioctl(loop, LOOP_SET_CAPACITY, 0);
    const int error = errno;
    close(loop);
    if (resized != 0) {
        HA_LOG(ERROR, "Failed to resize %s: %s", link.c_str(), strerror(error));
        return -1;
    }
    return 0;
}
