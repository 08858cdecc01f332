// DRBD resources of the replicated spaces: the commands of DRBD's tools with their guards, the
// status record, the naming of resources and the minor table, the metadata files behind their
// loop devices, the resource files and their preparation, stopping, loading and the status of
// resources.
#define HA_LOG_UNIT "ha_drbd"
#include "internal/halog.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <quelha/ha_drbd.h>
#include <quelha/ha_flashcache.h>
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

// Dots and slashes are left out because a resource name becomes part of file names. IsDevicePath
// adds the dot on its own, and ResourceOfFileName relies on the first dot ending the name. The
// ranges are spelled out, so the locale has no influence.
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

// Names are checked here before they go into paths and resource files. "vg1-volume_1" passes; an
// empty name, "a.b", "a/b" and a name of 128 characters do not. The limit of 127 lets callers keep
// a name in a buffer of 128 bytes.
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

// Commands may address "all" resources at once, so the word is spelled out here, though its
// letters would pass as a name too. Functions that build a path from the name test it with
// IsResourceName.
bool IsResourceArgument(const std::string& name) {
    return name == "all" || IsResourceName(name);
}

// Takes "/dev/" followed by one or more segments of name characters and dots. "/dev/vg1/volume_1"
// passes; "/dev/", "/dev/a//b", "/dev/a/" and "/dev/../etc" fail, because an empty segment, "."
// and ".." are refused. The text is checked alone; whether the device exists is not asked.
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
        // The last segment has passed the tests by now. A trailing slash does not end here: it
        // leads to one more round with an empty segment, which is refused.
        if (slash == std::string::npos) {
            return true;
        }
        start = slash + 1;
    }
}

// Checks the shape alone, one to three digits, so "999" passes. The range of the minor table is
// tested where a minor is reserved or taken over.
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

// Copies the value of one "key=value" line into the field of that key and ignores lines with other
// keys. Fields that no line mentions keep what they held, which is why DRBDCmdGetStatus zeroes the
// record first.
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
        // A line shorter than the prefix simply compares unequal, so it needs no length test of
        // its own.
        if (line.compare(0, n, f.prefix) != 0) {
            continue;
        }
        // The text behind the prefix up to a NUL, cut to the width with its terminator.
        const char* text = line.c_str() + n;
        // One byte of the width is kept for the terminator: a field of 8 bytes takes at most 7
        // characters of the value. Trimming follows the cut, so blanks left at the new end go too.
        const size_t length = strnlen(text, f.width - 1);
        memcpy(f.field, text, length);
        f.field[length] = '\0';
        QLIBCStrTrimSpace(f.field);
        return;
    }
}

// Collects characters into lines and hands each to ParseStatusLine; a last line without a line end
// is parsed as well. False means a read error on the stream, and the fields of the lines read
// until then stay filled.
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
        // Characters beyond the limit are dropped up to the line end rather than starting a new
        // line, so the tail of an overlong line cannot pass for a key of its own.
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
        // A tenth digit ends the attempt. Nine digits reach 999999999 at most, which fits an int,
        // so the sum cannot overflow.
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

// Gives the port of the first line that FloatingPort accepts. One is enough, because ResourceText
// writes both floating sections of a resource with the same port.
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

// The first dot must begin exactly ".res", with something before it: "vg1-lv.res" gives "vg1-lv",
// while ".res" and "a.b.res" are refused. So is "vg1-lv.res.AbC123", the shape of the temporary
// files of HAUpdateDrbdResource, so a leftover one does not count as a resource.
bool ResourceOfFileName(const std::string& file, std::string& name) {
    const size_t dot = file.find('.');
    if (dot == std::string::npos || dot == 0 || file.compare(dot, std::string::npos, ".res") != 0) {
        return false;
    }
    name = file.substr(0, dot);
    return true;
}

// Collects the minors that resource files claim through their port (base plus minor), leaving out
// the file of the excepted resource; an empty exception leaves out none. Files that cannot be read
// or carry no usable port add nothing, and a folder that cannot be listed gives an empty set.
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

// One megabyte for each full 2 TiB (2 to the power of 41 bytes) of the device, and two more. A
// device of 1 TiB needs 0 + 2 = 2 MB, one of 5 TiB needs 2 + 2 = 4 MB.
unsigned MetadataMegabytes(unsigned long long deviceSize) {
    return static_cast<unsigned>(deviceSize >> 41) + 2;
}

// With external metadata the file holds the full size, e.g. 4 MB as 4194304 bytes; with internal
// metadata 1024 bytes do, whatever the device size. The cast comes before the shift so that the
// product is formed in 64 bits.
unsigned long long MetadataFileBytes(unsigned long long deviceSize, bool internal) {
    return internal ? 1024ULL
                    : static_cast<unsigned long long>(MetadataMegabytes(deviceSize)) << 20;
}

// The name is appended directly, so HA_DRBD_RESOURCE_DIR has to end in a slash. The ending must
// stay the one ResourceOfFileName expects.
std::string ResourceFilePath(const std::string& name) {
    return std::string(HA_DRBD_RESOURCE_DIR) + name + ".res";
}

// QUELDrbdRemoveSettingAll finds these files again by the prefix "drbd_md.", and QUELDrbdStopAll
// finds their loop devices by the folder, so a change here has to be made there too.
std::string MetadataFilePath(const std::string& name) {
    return "/var/lib/drbd_md//drbd_md." + name;
}

// The dot after "loop" sets these links apart from device nodes such as "/dev/loop0". The sweep in
// QUELDrbdRemoveSettingAll depends on that.
std::string LoopLinkPath(const std::string& name) {
    return "/dev/loop." + name;
}

// With the hyphen the link cannot collide with the nodes "/dev/drbd<minor>" that MakeDeviceNode
// creates.
std::string DeviceLinkPath(const std::string& name) {
    return "/dev/drbd-" + name;
}

}  // namespace ha_drbd_internal

namespace {

using ha_drbd_internal::IsMinorText;
using ha_drbd_internal::IsResourceArgument;
using quelha_internal::ArgVector;

// The command wrappers build their argument list before the name is checked, so a null pointer has
// to become printable text first. "(null)" contains parentheses and therefore passes neither as a
// resource name nor as a minor.
const char* Text(const char* text) {
    return text != nullptr ? text : "(null)";
}

// Runs "drbdadm COMMAND R" with its output left out; whether it ended with exit status 0.
bool DrbdadmSays(const char* command, const char* resource) {
    // A variadic call does not convert its arguments, so the end of the list is cast to a real
    // character pointer.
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

// What has to hold before a command runs: nothing, that drbdadm knows the resource
// ("sh-resource"), or that it also answers "role" for it.
enum class Guard { kNone, kDefined, kRunning };

// Expects a name that CheckResource has passed. A failed guard makes the command return -1 without
// being started.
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
    // The order matters: the texts are checked before the guard, since the guard already runs
    // drbdadm with the name. A null minor means that the command has none; callers that do have
    // one pass it through Text, so a missing minor arrives as "(null)" and is refused.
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
    // A resource that answers "role" counts as up. If that is already the wanted state, 0 is
    // returned without running the command, so up and down may be repeated freely.
    const bool up = DrbdadmSays("role", resource);
    if (up == bringUp) {
        return 0;
    }
    return HACommandExecAndRecordFail(args.data());
}

}  // namespace

// ---- Commands ----------------------------------------------------------------------------------

int HADrbdResIsRunning(const char* resource) {
    // A name that is refused counts as not running. The result is 1 or 0 and never negative, so
    // callers compare it with 1.
    if (!CheckResource(resource)) {
        return 0;
    }
    // "role" is asked once "sh-resource" has succeeded, so a resource that is not defined costs a
    // single run of drbdadm.
    return DrbdadmSays("sh-resource", resource) && DrbdadmSays("role", resource) ? 1 : 0;
}

int DRBDCmdUp(const char* resource) {
    return UpOrDown(__func__, resource, true, {kDrbdadm, "up", Text(resource)});
}

int DRBDCmdDown(const char* resource) {
    return UpOrDown(__func__, resource, false, {kDrbdadm, "down", Text(resource)});
}

// The same step through drbdsetup, for when drbdadm fails. The guard still asks drbdadm, so the
// resource must be defined; after a successful DRBDCmdDown this returns 0 without doing anything.
int DRBDCmdDownExtra(const char* resource) {
    return UpOrDown(__func__, resource, false, {kDrbdsetup, "down", Text(resource)});
}

// With --force DRBD takes the primary role even when the local data is not up to date, so the
// caller has to know that this node's data is the one to keep.
int DRBDCmdPrimary(const char* resource) {
    return Wrapper(__func__, resource, nullptr, Guard::kRunning,
                   {kDrbdadm, "primary", Text(resource), "--force"});
}

int DRBDCmdSecondary(const char* resource) {
    return Wrapper(__func__, resource, nullptr, Guard::kRunning,
                   {kDrbdadm, "secondary", Text(resource)});
}

// drbdsetup addresses the device by its minor; the resource name is still needed for the guard.
// QUELDrbdStop falls back to this when DRBDCmdSecondary fails.
int DRBDCmdSecondaryExtra(const char* minor, const char* resource) {
    return Wrapper(__func__, resource, Text(minor), Guard::kRunning,
                   {kDrbdsetup, "secondary", Text(minor)});
}

int DRBDCmdConnect(const char* resource) {
    return Wrapper(__func__, resource, nullptr, Guard::kDefined,
                   {kDrbdadm, "connect", Text(resource)});
}

// Does the steps of Wrapper itself because it looks at the connection state in between:
// "StandAlone" means that there is no connection to end, and 0 is returned. When the state cannot
// be read, that is logged and the disconnect is tried all the same.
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

// Issues "detach" for the minor, which acts on the backing disk and not on the network connection.
// QUELDrbdStop uses it as its second attempt after DRBDCmdDisconnect.
int DRBDCmdDisconnectExtra(const char* minor, const char* resource) {
    return Wrapper(__func__, resource, Text(minor), Guard::kDefined,
                   {kDrbdsetup, "detach", Text(minor), "--force"});
}

// After a split brain this node gives up its own changes and takes over the peer's data, so it is
// meant for the side whose data may be lost. QUELHADrbdLoad calls it on the node that is neither
// active nor in safe mode.
int DRBDCmdConnectDiscardMyData(const char* resource) {
    return Wrapper(__func__, resource, nullptr, Guard::kDefined,
                   {kDrbdadm, "connect", "--discard-my-data", Text(resource)});
}

// Writes fresh DRBD metadata. What stands behind "--" is handed on by drbdadm to the tool below
// it, where --force does away with the confirmation. No guard is used on either way, because the
// metadata has to exist before the resource can be up.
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

// Starts a new data generation with an empty bitmap: no block counts as out of sync, so no full
// synchronisation follows. That is right only when both sides may be taken as equal.
int DRBDCmdNewUUID(const char* resource) {
    return Wrapper(__func__, resource, nullptr, Guard::kNone,
                   {kDrbdadm, "new-current-uuid", "--clear-bitmap", Text(resource)});
}

// Tries first to grow without synchronising the new area. If that is refused, the second form
// grows on the assumption that the peer has room as well; its result is then the result of the
// call.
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

// This, DRBDCmdSHNewMinor and DRBDCmdAttach are the single steps by which a resource gets its disk
// without a connection. QUELHADrbdLoad calls them in this order where "up" would connect at once.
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

// Fills the record from "drbdsetup sh-status". It is zeroed after the guard has passed, so a
// refused call leaves the caller's record as it was, while a later failure may leave it partly
// filled. Callers should use it only after 0.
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
    // A read error is logged but does not decide; the exit status of the tool below does.
    if (!ha_drbd_internal::ReadStatus(pipe, status)) {
        HA_LOG(ERROR, "Failed to getline");
    }
    const int rc = QLIBCPclose(pipe);
    // -1 is tested first because it is no wait status that the macros could take apart. A tool
    // ended by a signal counts as failed like one with a nonzero exit status.
    if (rc == -1 || !WIFEXITED(rc) || WEXITSTATUS(rc) != 0) {
        HA_LOG(ERROR, "Failed to system: %s sh-status %s. ret:0x%x", kDrbdsetup, resource,
               static_cast<unsigned>(rc));
        return -1;
    }
    return 0;
}

// 0 means yes: drbdsetup printed at least one line for the resource or for "all". No output gives
// -1, as does an invalid name or a failed start. The exit status is not looked at, and there is no
// guard, so it can be asked when nothing is defined.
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

// Boils the record down to one state. A role other than Primary is OTHER. With a Secondary peer,
// Connected and UpToDate and not paused is HEALTHY, while SyncSource, SyncTarget or a pause is
// SYNCING. With an Unknown peer, WFConnection is WAIT_PEER. Whatever remains is OTHER, a null
// record too.
int DRBDStatusGetBrief(const HA_DRBD_STATUS* status) {
    if (status == nullptr) {
        return HA_DRBD_BRIEF_OTHER;
    }
    const std::string role = quelha_internal::FieldText(status->role);
    const std::string peer = quelha_internal::FieldText(status->peer);
    const std::string cstate = quelha_internal::FieldText(status->cstate);
    const std::string pdsk = quelha_internal::FieldText(status->pdsk);
    // Any text in this field counts as a paused synchronisation; it is empty when sh-status gave
    // no value for it.
    const bool paused = status->isp[0] != '\0';
    if (role != "Primary") {
        return HA_DRBD_BRIEF_OTHER;
    }
    // A Secondary peer in some other state, say Connected with a pdsk of "Inconsistent", passes
    // both tests and ends as OTHER below, because its role is not "Unknown".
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
    // Turns "/dev/vg1/volume_1" into "vg1-volume_1". The buffer is not told its size: 128 bytes
    // are enough, as a path has at most 127 characters. It is written on success alone.
    if (path == nullptr || out == nullptr || !ha_drbd_internal::IsDevicePath(path)) {
        return -1;
    }
    std::string name(path + strlen("/dev/"));
    for (char& c : name) {
        if (c == '/') {
            c = '-';
        }
    }
    // A path may contain dots, a resource name may not, so "/dev/vg.1/a" is refused here although
    // it passed as a path.
    if (!ha_drbd_internal::IsResourceName(name)) {
        return -1;
    }
    memcpy(out, name.c_str(), name.size() + 1);
    return 0;
}

// The way back: "vg1-volume_1" becomes "/dev/vg1/volume_1". Every hyphen turns into a slash, so
// the original path returns only if it had no hyphen itself. The buffer needs 128 bytes and is
// written on success alone.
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
    // The finished path is tested again because hyphens can leave empty segments: "a--b" would
    // become "/dev/a//b" and is refused. This also limits the length to 127 characters.
    if (!ha_drbd_internal::IsDevicePath(path)) {
        return -1;
    }
    memcpy(out, path.c_str(), path.size() + 1);
    return 0;
}

// Decides whether CreateResource names "internal" or the loop link as meta-disk, how large the
// metadata file is and how create-md is called. The key is read afresh at every call.
int QUELDrbdSupportInternalMetadata() {
    return QLIBCFileCheckKeyValue("/etc/quelinfo.conf", "support_ha_internal_metadata", "yes", 0) ==
                   1
               ? 1
               : 0;
}

// The table has one byte per minor at the offset of its number, 0 for free and 1 for used. This
// marks all of them free, including those of running resources; GetDrbdDev therefore also looks at
// the resource files, and QUELDrbdPrepareSetting marks a running resource's minor again.
int ResetDrbdDev() {
    HA_LOG(NOTICE, "ResetDrbdDev");
    if (!quelenv::node::Write(HA_DRBD_MINOR_TABLE, std::string(HA_DRBD_MINOR_COUNT, '\0'))) {
        HA_LOG(ERROR, "Failed to open %s: %s", HA_DRBD_MINOR_TABLE, strerror(errno));
        return -1;
    }
    return 0;
}

// Finds the lowest free minor but does not mark it. The caller has to hold the lock of the table
// until HADrbdMinorSetUsed has done so, or two callers could get the same number. -1 means that
// none is free or the table cannot be read.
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
        // Only the bytes actually read are looked at, so a short table offers fewer minors and a
        // failed read (-1) none. With the bytes 1, 0, 0 and a resource file that names minor 1,
        // the result is 2.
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

// Any nonzero value of used means used. Setting a state that is already there is a success and
// writes nothing, so the call may be repeated.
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
    // Stays -1 until one of the branches succeeds, so every way out passes the single close below.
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
            // Also reached when the byte is neither 0 nor 1; it is then replaced by a proper
            // value.
            do {
                // The read above moved the file position on by one, so the byte is written at its
                // offset by number.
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

// Takes the path of a resource file, not a name, and derives the minor as port less
// HA_DRBD_PORT_BASE; a port of the base plus 5 gives 5. A missing file is logged as a NOTICE,
// since QUELDrbdStop may ask for a resource that has none.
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

// Counts files by their ending alone. ResourceNames also checks the characters of the name, so its
// list can be shorter than this number.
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

// "/tmp/ha/" holds the busy marks of QUELHADRBDResourceStatusSet. A folder that cannot be made is
// logged and the next one is still tried.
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
    // A symbolic link cannot be made over an existing name, so the old one goes first. If there
    // was none, the removal does not matter; the result is that of the new link.
    quelenv::node::Remove(link);
    return quelenv::node::Symlink(quelenv::RootPath(target), link);
}

}  // namespace

// Binds the metadata file of the resource to a free loop device and makes "/dev/loop.R" lead to
// it, the path that the resource file names as meta-disk. The metadata file must exist already.
// Returns the number of the loop device, where 0 is a success, or -1.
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
        // This tells a free number but does not reserve it. LOOP_SET_FD below claims the device
        // and fails if somebody else was faster.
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
    // Saved at once, because the close that follows may change errno.
    const int bindError = errno;
    // The loop device holds its own reference to the file once it is bound, so this descriptor is
    // not needed any longer.
    close(backing);
    if (bound != 0) {
        HA_LOG(ERROR, "Failed to associate loop device %s with file %s: %s", device.c_str(),
               file.c_str(), strerror(bindError));
        close(loop);
        return -1;
    }
    HA_LOG(NOTICE, "Create a link to %s with the name %s", device.c_str(), link.c_str());
    // A failure is only logged here; the check through the link below settles whether the setup
    // stands.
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
    // An example: loop 3 was bound but an old link still leads to loop 1. The query through the
    // link then answers 1, which is not 3, and the binding is given back through the descriptor
    // that is still open.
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

// Grows the external metadata of a running resource after its space has grown: the file first,
// then the loop device over it. Returns 0 also when there is nothing to do, because the resource
// is not running or the size already fits.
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
    // For a space grown from 1 TiB to 5 TiB the target is 4 MB while the loop device still has 2
    // MB, so two more megabytes are added.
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
    // Metadata is not shrunk. A smaller target is logged as an error, yet the call ends with 0
    // because the larger size stays usable.
    if (target < current) {
        HA_LOG(ERROR, "Unexpected smaller metadata size");
        return 0;
    }
    HA_LOG(NOTICE, "Resize DRBD metadata size from %u MB to %u MB", current, target);
    if (!HAGetBlockDevSize(loopSize, link.c_str())) {
        return -1;
    }
    const unsigned long long targetBytes = static_cast<unsigned long long>(target) * kMiB;
    // The target is at least one whole megabyte above the size measured first, so this holds only
    // if the device grew between the two readings. It keeps the length given to posix_fallocate
    // from being negative.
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
    // Reserves real blocks from the old end to the new one, so that DRBD does not run into a full
    // file system when it writes there later. The function returns its error number and does not
    // set errno.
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
    // The loop device keeps its old size until it is told to look at the file again; without this
    // call DRBD would not see the new room.
    const int resized = ioctl(loop, LOOP_SET_CAPACITY, 0);
    const int error = errno;
    close(loop);
    if (resized != 0) {
        HA_LOG(ERROR, "Failed to resize %s: %s", link.c_str(), strerror(error));
        return -1;
    }
    return 0;
}

// ---- Resource files and their preparation ----------------------------------------------------

namespace {

const char* const kFakeLocalAddress = "10.10.1.1";
const char* const kFakePeerAddress = "10.10.1.2";
const char* const kMknod = "/bin/mknod";
const char* const kRm = "/bin/rm";
const char* const kCacheDevicePrefix = "/dev/mapper/cachedev_";

// Compares for equality although the enumeration calls join both types with a bitwise or: a record
// has one type, the calls take a mask.
bool IsReplicated(const SPACE_INFO* space) {
    return space->spaceType == QUEL_SPACE_TYPE_VOLUME || space->spaceType == QUEL_SPACE_TYPE_LUN;
}

std::string PathOf(const SPACE_INFO* space) {
    return quelha_internal::FieldText(space->szPath);
}

// The resource names of the resource folder in their order, each a resource name; false when
// the folder cannot be read (errno set).
bool ResourceNames(std::vector<std::string>& names) {
    names.clear();
    std::vector<std::string> files;
    if (!quelenv::node::List(HA_DRBD_RESOURCE_DIR, files)) {
        return false;
    }
    for (const std::string& file : files) {
        std::string name;
        if (!ha_drbd_internal::ResourceOfFileName(file, name)) {
            continue;
        }
        if (!ha_drbd_internal::IsResourceName(name)) {
            HA_LOG(ERROR, "Invalid DRBD resource name: %s", name.c_str());
            continue;
        }
        names.push_back(name);
    }
    return true;
}

// An exclusive lock of the minor table's lock file, held while it lives.
class MinorTableLock {
  public:
    // To be held from the choice of a minor until it is marked in the table.
    bool Take() {
        fd_ = QUEL::HA::Lib::Util::lockFile(HA_DRBD_MINOR_TABLE_LOCK, O_RDWR | O_CLOEXEC, LOCK_EX);
        return fd_ >= 0;
    }
    // Closing the descriptor gives up the lock. Setting it to -1 lets the destructor run after an
    // earlier Release without closing a number that may belong to another file by then.
    void Release() {
        if (fd_ >= 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~MinorTableLock() { Release(); }

  private:
    int fd_ = -1;
};

// A minor of 0-127 that no other resource file of the node names.
bool MinorIsOurs(int minor, const std::string& resource) {
    if (minor < 0 || minor >= HA_DRBD_MINOR_COUNT) {
        HA_LOG(ERROR, "Invalid DRBD minor %d for %s", minor, resource.c_str());
        return false;
    }
    // The resource's own file is left out of the set; otherwise a resource that is prepared again
    // would clash with itself.
    if (ha_drbd_internal::MinorsOfOtherResources(resource).count(minor) != 0) {
        HA_LOG(ERROR, "DRBD minor %d of %s is used by another resource", minor, resource.c_str());
        return false;
    }
    return true;
}

// The minor of the resource in the peer's minor file; -1 when it cannot be had.
int GetDrbdDevFromConf(const std::string& resource) {
    HA_LOG(NOTICE, "GetDrbdDevFromConf");
    int minor = -1;
    if (QLIBCFileExist(HA_DRBD_DC_CONF_REMOTE) != 1) {
        HA_LOG(ERROR, "File %s does not exist", HA_DRBD_DC_CONF_REMOTE);
        return -1;
    }
    QLIBC_SZHASH* hash = QLIBCSzHashAlloc(16);
    if (hash == nullptr) {
        HA_LOG_PLATFORM(ERROR, "Failed to allocate:");
        return -1;
    }
    const char* value = nullptr;
    // The section is named after the resource and holds "szDrbdDev", the form in which
    // DumpDrbdConf writes such a file.
    if (QLIBCFileGetSection(HA_DRBD_DC_CONF_REMOTE, resource.c_str(), hash) < 0 ||
        (value = QLIBCSzHashGetValue(hash, "szDrbdDev")) == nullptr) {
        HA_LOG(ERROR, "cannot find the related item to resource %s", resource.c_str());
    } else {
        // A decimal number as the peer wrote it; anything else is no minor.
        const std::string text = value;
        // Three digits at most keep atoi within its range. The limit of the table is not tested
        // here: "200" passes and is refused by MinorIsOurs in the caller.
        bool digits = !text.empty() && text.size() <= 3;
        for (char c : text) {
            digits = digits && c >= '0' && c <= '9';
        }
        if (!digits) {
            HA_LOG(ERROR, "Invalid DRBD minor %s of %s in %s", text.c_str(), resource.c_str(),
                   HA_DRBD_DC_CONF_REMOTE);
        } else {
            minor = atoi(text.c_str());
            HA_LOG(NOTICE, "GetDrbdDevFromConf node:%d", minor);
        }
    }
    QLIBCSzHashFree(hash);
    return minor;
}

// Makes "/dev/drbd<minor>" the node's block device of that minor and links "/dev/drbd-R" to it.
bool MakeDeviceNode(int minor, const std::string& resource) {
    const std::string device = "/dev/drbd" + std::to_string(minor);
    const std::string link = ha_drbd_internal::DeviceLinkPath(resource);
    HA_LOG(NOTICE, "Create a link to %s with the name %s", device.c_str(), link.c_str());
    // mknod fails on an existing name, and an old node might have other numbers or another mode,
    // so it is removed and made anew.
    quelenv::node::Remove(device);
    // mknod is a program of its own and takes the path literally, so the path is mapped to the
    // node root here, as Relink does for the target of a link.
    ArgVector args{kMknod,
                   "-m",
                   "0660",
                   quelenv::RootPath(device),
                   "b",
                   std::to_string(HA_DRBD_MAJOR),
                   std::to_string(minor)};
    if (QLIBCExecv(kMknod, args.data(), 1) != 0) {
        HA_LOG(ERROR, "Failed to reset drbd block dev: %s", device.c_str());
        return false;
    }
    // A failed link is logged only; the node itself exists, and the function still reports
    // success.
    if (!Relink(device, link)) {
        HA_LOG(ERROR, "Failed to link %s: %s", link.c_str(), strerror(errno));
    }
    return true;
}

// The DRBD address of this node (item 41) or the peer (42), or the stand-in address when the
// item cannot be read. Empty, after an ERROR line, for an item that is no IPv4 address.
std::string DrbdAddress(bool local) {
    char buffer[16] = {0};
    if (QUELHAGetConf(local ? HA_CONF_LOCAL_DRBD_IP : HA_CONF_REMOTE_DRBD_IP, 0, buffer,
                      sizeof(buffer)) != 0) {
        if (local) {
            HA_LOG(ERROR, "Failed to get DRBD IP. Use fake one for instread");
        } else {
            HA_LOG(ERROR, "Failed to get remote DRBD IP. Use fake one instead");
        }
        return local ? kFakeLocalAddress : kFakePeerAddress;
    }
    struct in_addr address;
    // Only a plain dotted address passes, so the text that goes into the resource file consists of
    // digits and dots.
    if (inet_pton(AF_INET, buffer, &address) != 1) {
        HA_LOG(ERROR, "Invalid DRBD address: %s", buffer);
        return std::string();
    }
    return buffer;
}

// Two functions read this layout back. FloatingPort needs the blank before the colon, and
// HAUpdateDrbdResource recognises the lines to replace by "disk" as their first word. Both
// sections share port, device and disk; a resource with minor 3 gets HA_DRBD_PORT_BASE + 3.
std::string ResourceText(const std::string& resource, int minor, const std::string& local,
                         const std::string& peer, const std::string& disk,
                         const std::string& metaDisk) {
    const std::string port = std::to_string(HA_DRBD_PORT_BASE + minor);
    std::string text = "resource " + resource + " {\n";
    for (const std::string& address : {local, peer}) {
        text += "  floating " + address + " : " + port + " {\n";
        text += "    device " + ha_drbd_internal::DeviceLinkPath(resource) + " ;\n";
        text += "    disk " + disk + " ;\n";
        text += "    meta-disk " + metaDisk + " ;\n";
        text += "  }\n";
    }
    text += "}\n";
    return text;
}

// Writes the twelve lines of a new resource file, whole.
bool CreateResource(const std::string& resource, int minor, const std::string& local,
                    const std::string& peer, const std::string& disk) {
    // With external metadata the file names the link "/dev/loop.R", not a loop number, so it stays
    // valid when HADrbdSetupMetaLoop binds another loop device later.
    const std::string metaDisk = QUELDrbdSupportInternalMetadata() == 1
                                     ? std::string("internal")
                                     : ha_drbd_internal::LoopLinkPath(resource);
    if (local.empty() || peer.empty() || disk.empty() || resource.empty()) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return false;
    }
    HA_LOG(NOTICE, "%s for %s", "CreateResource", resource.c_str());
    const std::string path = ha_drbd_internal::ResourceFilePath(resource);
    bool openFailed = false;
    if (!quelenv::node::Write(path, ResourceText(resource, minor, local, peer, disk, metaDisk),
                              0644, &openFailed)) {
        if (openFailed) {
            HA_LOG(ERROR, "Failed to open %s: %s", path.c_str(), strerror(errno));
        }
        HA_LOG(ERROR, "Failed to write file %s", path.c_str());
        HA_LOG(ERROR, "Failed to create DRBD resource");
        return false;
    }
    return true;
}

// Releases the loop device behind "/dev/loop.R"; whether there was none or it was released.
bool ReleaseLoop(const std::string& resource) {
    const std::string link = ha_drbd_internal::LoopLinkPath(resource);
    if (!quelenv::node::Exists(link)) {
        return true;
    }
    const int fd = quelenv::node::Open(link, O_RDWR | O_CLOEXEC);
    // A link that is there but cannot be opened counts as not released. The link itself stays;
    // whoever wants it gone has to remove it after this call, because the device is found through
    // it.
    const bool released = fd >= 0 && ioctl(fd, LOOP_CLR_FD, 0) == 0;
    if (fd >= 0) {
        close(fd);
    }
    return released;
}

// What one preparation made, undone when it fails: a resource file it wrote (never one that was
// there) with the minor it marked, a metadata file it created, a loop device it bound.
class PrepareRollback {
  public:
    // Nothing is undone by itself when the object goes away: each step reports what it made, and
    // only a call of Fail takes it back. A successful preparation just does not call it.
    explicit PrepareRollback(std::string resource) : resource_(std::move(resource)) {}
    void CreatedFile(int minor) { minor_ = minor; }
    void CreatedMetadata() { metadata_ = true; }
    void BoundLoop() { loop_ = true; }
    // Undoes the steps in reverse order. The loop device is released before its link is removed,
    // since the link is the way to it, and before the metadata file under it goes. Returns -1, so
    // that a caller can write "return rollback.Fail()".
    int Fail() {
        if (loop_) {
            ReleaseLoop(resource_);
            quelenv::node::Remove(ha_drbd_internal::LoopLinkPath(resource_));
        }
        if (metadata_) {
            quelenv::node::Remove(ha_drbd_internal::MetadataFilePath(resource_));
        }
        if (minor_ >= 0) {
            HA_LOG(NOTICE, "Remove DRBD resource %s made by the failed preparation",
                   resource_.c_str());
            quelenv::node::Remove(ha_drbd_internal::ResourceFilePath(resource_));
            HADrbdMinorSetUsed(minor_, 0);
        }
        return -1;
    }

  private:
    std::string resource_;
    // -1 stands for "no resource file made here", so that a file which was there before keeps both
    // itself and its mark in the table.
    int minor_ = -1;
    bool metadata_ = false;
    bool loop_ = false;
};

// The SSD-cache state outputs, released on every way out.
struct CacheState {
    SPACE_INFO* ssd = nullptr;
    FLASHCACHE_CONFIG* config = nullptr;
    ~CacheState() {
        QUELSpaceInfoFree(ssd);
        QUELFlashCacheConfigFree(config);
    }
};

// Loads the loop module when the kernel has none.
bool LoadLoopModule() {
    struct stat st;
    if (quelenv::node::Stat("/sys/module/loop", st) && S_ISDIR(st.st_mode)) {
        return true;
    }
    HA_LOG(NOTICE, "Loading loop module...");
    const int fd = quelenv::node::Open("/lib/modules/loop.ko", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        HA_LOG(ERROR, "Failed to open loop module: %s", strerror(errno));
        return false;
    }
    // The kernel gets the module as an open descriptor, so no outside tool is needed. errno is
    // saved before the close.
    const long loaded = syscall(SYS_finit_module, fd, "", 0);
    const int error = errno;
    close(fd);
    if (loaded != 0) {
        HA_LOG(ERROR, "Failed to load loop module: %s", strerror(error));
        return false;
    }
    return true;
}

// Creates the metadata file (mode 0644) with its bytes reserved.
bool CreateMetadataFile(const std::string& path, unsigned long long bytes) {
    // O_EXCL refuses a file that is already there, so existing metadata is not opened for writing.
    // When a later step fails, the new file stays behind and the caller removes it.
    const int fd = quelenv::node::Open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        HA_LOG(ERROR, "Failed to create %s: %s", path.c_str(), strerror(errno));
        return false;
    }
    // The mode given to open is cut by the umask of the process; fchmod sets it exactly.
    int reserved = fchmod(fd, 0644) == 0 ? 0 : errno;
    if (reserved == 0) {
        reserved = posix_fallocate(fd, 0, static_cast<off_t>(bytes));
    }
    close(fd);
    if (reserved != 0) {
        HA_LOG(ERROR, "Failed to allocate space of %s: %s", path.c_str(), strerror(reserved));
        return false;
    }
    return true;
}

}  // namespace

// Makes everything a resource needs before it can be brought up: under the lock of the minor table
// the minor, the device node with its link and the resource file; after that the loop module, the
// metadata file, its loop device and the DRBD metadata. It does not start the resource. Existing
// resource files and metadata are kept, so it can be called again. Returns 0 also for a resource
// that is already running, -1 on failure.
int QUELDrbdPrepareSetting(SPACE_INFO* space, int allocLocally) {
    if (space == nullptr || space->szPath[0] == '\0') {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    HA_LOG(NOTICE, "QUELDrbdPrepareSetting");
    const std::string path = PathOf(space);
    char name[128];
    if (QUELDrbdGetReferNameFromPath(path.c_str(), name) != 0) {
        HA_LOG(ERROR, "Failed to get DRBD resource from invalid path: %s", path.c_str());
        return -1;
    }
    const std::string resource = name;
    const std::string resourceFile = ha_drbd_internal::ResourceFilePath(resource);
    HA_LOG(NOTICE, "Space path: %s", path.c_str());
    HA_LOG(NOTICE, "DRBD resource: %s", resource.c_str());

    // Held from the first look at the resource file until its minor is marked, so that two
    // preparations cannot pick the same number. The early returns release it through the
    // destructor.
    MinorTableLock lock;
    if (!lock.Take()) {
        HA_LOG(ERROR, "Failed to lock %s", HA_DRBD_MINOR_TABLE_LOCK);
        return -1;
    }
    const bool fileExists = quelenv::node::Exists(resourceFile);
    if (DrbdadmSays("role", resource.c_str())) {
        HA_LOG(NOTICE, "Skip already running resource %s", resource.c_str());
        // Its minor is in use whatever the table says (the table may have been made anew).
        if (fileExists) {
            const int minor = HADrbdMinorGetFromRes(resourceFile.c_str());
            if (minor < 0 || HADrbdMinorSetUsed(minor, 1) != 0) {
                HA_LOG(ERROR, "Failed to set drbd dev");
                return -1;
            }
        }
        return 0;
    }

    // The minor.
    int minor = -1;
    // The minor has three sources. An existing resource file decides first, so a resource keeps
    // its number. Otherwise a node that allocates itself takes one from its table. Any other node
    // takes the number from the peer's file.
    if (fileExists) {
        minor = HADrbdMinorGetFromRes(resourceFile.c_str());
        if (minor < 0) {
            HA_LOG(ERROR, "Failed to get DRBD device number: %s", strerror(errno));
            return -1;
        }
        // A number that another resource file names as well stops the preparation, since both
        // would share a device and a port.
        if (!MinorIsOurs(minor, resource)) {
            return -1;
        }
        if (HADrbdMinorSetUsed(minor, 1) != 0) {
            HA_LOG(ERROR, "Failed to set drbd dev");
            return -1;
        }
    } else if (allocLocally != 0 || QUELHANodeRoleGet() == HA_ROLE_ACTIVE ||
               QUELHANodeRoleGet() == HA_ROLE_ACTIVE_ALONE) {
        minor = GetDrbdDev();
        if (minor < 0) {
            HA_LOG(ERROR, "Failed to get drbd dev");
            return -1;
        }
    } else {
        // The port is derived from the minor, and both sides name one port for the resource, so
        // this node follows the peer instead of choosing. A number already taken here is treated
        // like a missing one.
        minor = GetDrbdDevFromConf(resource);
        if (minor >= 0 && !MinorIsOurs(minor, resource)) {
            minor = -1;
        }
        if (minor < 0) {
            HA_LOG(ERROR, "Failed to get drbd dev from conf");
            return -1;
        }
    }

    // The device node and its link.
    if (!MakeDeviceNode(minor, resource)) {
        return -1;
    }

    // The addresses and the disk.
    const std::string local = DrbdAddress(true);
    const std::string peer = DrbdAddress(false);
    // Empty means that the configured text is no IPv4 address. An item that cannot be read does
    // not end here: it gave a substitute address.
    if (local.empty() || peer.empty()) {
        return -1;
    }
    // A space may lie on another device than its own path, such as a cache device; DRBD then has
    // to use that one.
    const std::string under = quelha_internal::FieldText(space->szUnderDevPath);
    const std::string disk = under.empty() ? path : under;
    // The text goes into the resource file as it is, so it has to have the form of a device path.
    if (!ha_drbd_internal::IsDevicePath(disk)) {
        HA_LOG(ERROR, "Invalid DRBD disk: %s", disk.c_str());
        return -1;
    }
    CacheState cache;
    // The cache state has influence on the log alone; the disk chosen above is used in either
    // case.
    const int cacheState = HAGetLocalFlashcacheStatus(space, &cache.ssd, &cache.config);
    if (cacheState != 1) {
        HA_LOG(NOTICE, "flashcache status: %d", cacheState);
        if (disk.compare(0, strlen(kCacheDevicePrefix), kCacheDevicePrefix) != 0 ||
            disk.size() == strlen(kCacheDevicePrefix)) {
            HA_LOG(ERROR, "Has flashcache config but cachedev not ready!");
        }
    }
    HA_LOG(NOTICE, "%s uses %s as DRBD disk", resource.c_str(), disk.c_str());

    // The resource file.
    PrepareRollback rollback(resource);
    // An existing file gets nothing but new disk lines; its addresses, port and meta-disk stay. It
    // is not reported to the rollback, so a later failure leaves it in place.
    if (fileExists) {
        if (HAUpdateDrbdResource(disk.c_str(), resource.c_str()) != 0) {
            HA_LOG(ERROR, "Failed to update disk dev of drbd res(%s) to %s", resource.c_str(),
                   disk.c_str());
            return -1;
        }
    } else {
        if (!CreateResource(resource, minor, local, peer, disk)) {
            return -1;
        }
        // The file is written first and the minor marked afterwards. If the mark fails, the file
        // is removed right here, because the rollback learns of it only in the line after.
        if (HADrbdMinorSetUsed(minor, 1) != 0) {
            HA_LOG(ERROR, "Failed to set DRBD device");
            quelenv::node::Remove(resourceFile);
            return -1;
        }
        rollback.CreatedFile(minor);
    }
    // The minor is now held twice, by its mark and by the resource file, so others may allocate
    // while the slower work on the metadata goes on.
    lock.Release();

    // The metadata.
    uint64_t deviceSize = 0;
    if (!HAGetBlockDevSize(deviceSize, path.c_str())) {
        return rollback.Fail();
    }
    HA_LOG(NOTICE, "Device size of %s: %llu bytes", path.c_str(),
           static_cast<unsigned long long>(deviceSize));
    HA_LOG(NOTICE, "Corresponding DRBD metadata size: %u MB",
           ha_drbd_internal::MetadataMegabytes(deviceSize));
    if (!LoadLoopModule()) {
        return rollback.Fail();
    }
    // With internal metadata the small file and its loop device are still set up, but a failure to
    // bind the device is tolerated, as DRBD does not depend on it.
    const bool internal = QUELDrbdSupportInternalMetadata() == 1;
    const std::string metadata = ha_drbd_internal::MetadataFilePath(resource);
    // Metadata from an earlier preparation is kept: only its loop device is bound again, and
    // create-md is not run, because it would start the metadata anew.
    if (quelenv::node::Exists(metadata)) {
        const bool crashed = (space->spaceStatus & 1) != 0;
        const unsigned level = space->raidList != nullptr ? space->raidList->level : 0;
        // Holds when the crashed space lies directly on its RAID, of level 0 or JBOD. Its resource
        // is then given up rather than prepared.
        if (crashed && quelha_internal::FieldText(space->szRaidPath) == path &&
            (level == QUEL_RAID_LEVEL_0 || level == QUEL_RAID_LEVEL_JBOD)) {
            HA_LOG(NOTICE, "Space crash on RAID with level 0 or JBOD for single space");
            HA_LOG(NOTICE, "Device size may shrink and become unacceptable to DRBD");
            HA_LOG(NOTICE, "Remove DRBD resource %s", resource.c_str());
            // The result is still 0, so success does not promise that a resource exists
            // afterwards.
            QUELDrbdRemoveSetting(space);
            return 0;
        }
        if (crashed) {
            HA_LOG(NOTICE,
                   "Space crashed on RAID with level not 0 or JBOD, or for multiple spaces");
            HA_LOG(NOTICE, "Just ignore for now");
        }
        if (HADrbdSetupMetaLoop(resource.c_str()) < 0 && !internal) {
            HA_LOG(ERROR, "Failed to setup loop device for resource %s", resource.c_str());
            return rollback.Fail();
        }
        return 0;
    }
    if (!CreateMetadataFile(metadata, ha_drbd_internal::MetadataFileBytes(deviceSize, internal))) {
        // The rollback does not know of the file yet, so a partly made one is removed here before
        // the rest is undone.
        quelenv::node::Remove(metadata);
        HA_LOG(ERROR, "Failed to prepare DRBD metadata for resource %s", resource.c_str());
        return rollback.Fail();
    }
    rollback.CreatedMetadata();
    if (HADrbdSetupMetaLoop(resource.c_str()) < 0) {
        HA_LOG(ERROR, "Failed to setup loop device for resource %s", resource.c_str());
        if (!internal) {
            return rollback.Fail();
        }
    } else {
        rollback.BoundLoop();
    }
    // Comes after the loop device is bound, because with external metadata the resource file names
    // the loop link as the place where create-md writes.
    if (DRBDCmdCreateMD(resource.c_str()) != 0) {
        HA_LOG(ERROR, "Failed to create-md for resource %s", resource.c_str());
        return rollback.Fail();
    }
    return 0;
}

// Replaces the disk of a resource in its file. The new text goes into a temporary file beside the
// old one, which is then renamed over it, so a reader finds either the old file or the new one
// whole. It only edits the file; a running resource is not told.
int HAUpdateDrbdResource(const char* newDisk, const char* resource) {
    if (newDisk == nullptr || resource == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    // A full path names a file of the resource folder; anything else is the resource's name.
    std::string name = resource;
    const std::string dir = HA_DRBD_RESOURCE_DIR;
    // A path such as the folder followed by "vg1-lv.res" is reduced to "vg1-lv". A file without
    // the right ending leaves an empty name, which the check below refuses.
    if (name.compare(0, dir.size(), dir) == 0) {
        std::string stem;
        if (!ha_drbd_internal::ResourceOfFileName(name.substr(dir.size()), stem)) {
            stem.clear();
        }
        name = stem;
    }
    if (!ha_drbd_internal::IsResourceName(name)) {
        HA_LOG(ERROR, "Invalid DRBD resource file: %s", resource);
        return -1;
    }
    if (!ha_drbd_internal::IsDevicePath(newDisk)) {
        HA_LOG(ERROR, "Invalid DRBD disk: %s", newDisk);
        return -1;
    }
    const std::string path = ha_drbd_internal::ResourceFilePath(name);
    if (!quelenv::node::Exists(path)) {
        HA_LOG(ERROR, "DRBD resource is not found: %s", path.c_str());
        return -1;
    }
    HA_LOG(WARN, "update drbd res %s - under disk is %s", path.c_str(), newDisk);
    std::string text;
    if (quelenv::node::Read(path, text, ha_drbd_internal::kMaxResourceFile) !=
        quelenv::ReadResult::kRead) {
        return -1;
    }
    std::string updated;
    size_t start = 0;
    // Each line is taken with its line end, so copied lines stay as they were byte for byte,
    // including a last one without a line end.
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        const std::string line =
            text.substr(start, end == std::string::npos ? std::string::npos : end - start + 1);
        char first[16] = {0};
        char second[16] = {0};
        // "disk" followed by a second word; "meta-disk" and the rest are copied as they are.
        if (sscanf(line.c_str(), "%15s %15s", first, second) == 2 && strcmp(first, "disk") == 0) {
            // The same form as in ResourceText, and it is applied to the disk lines of both
            // floating sections.
            updated += std::string("    disk ") + newDisk + " ;\n";
        } else {
            updated += line;
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    // A temporary file beside it, the path and six characters of our own, created exclusively.
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string temporary;
    int fd = -1;
    // Only a name that is already taken leads to another attempt; any other error ends the loop at
    // once. The number of the attempt is part of the substitute seed, so that way too yields a new
    // name each time.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        unsigned char random[6];
        const int source = quelenv::node::Open("/dev/urandom", O_RDONLY | O_CLOEXEC);
        const bool read = source >= 0 && ::read(source, random, sizeof(random)) == sizeof(random);
        if (source >= 0) {
            close(source);
        }
        if (!read) {
            // Without the node's random source: the time and the process make it unique.
            const unsigned long long seed =
                static_cast<unsigned long long>(quelenv::MonotonicNow() * 1e9) ^
                (static_cast<unsigned long long>(getpid()) << 20) ^
                static_cast<unsigned long long>(attempt);
            // Takes the six lowest bytes of the seed, one for each character.
            for (size_t i = 0; i < sizeof(random); ++i) {
                random[i] = static_cast<unsigned char>(seed >> (i * 8));
            }
        }
        temporary = path + ".";
        for (unsigned char c : random) {
            // The size of the array counts its terminator, hence the 1 taken off: 62 characters
            // remain. A byte of 200 gives 200 % 62 = 14, the letter "O".
            temporary += kChars[c % (sizeof(kChars) - 1)];
        }
        fd = quelenv::node::Open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        QLIBCErrSetEx(QLIBC_ERR_FILE, HA_LOG_UNIT, __LINE__);
        return -1;
    }
    size_t written = 0;
    // A write may take less than it was offered, so it is repeated from where it stopped until all
    // is written or an error comes.
    while (written < updated.size()) {
        const ssize_t n = write(fd, updated.data() + written, updated.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        written += static_cast<size_t>(n);
    }
    if (written != updated.size()) {
        close(fd);
        quelenv::node::Remove(temporary);
        QLIBCErrSetEx(0x0B00, HA_LOG_UNIT, __LINE__);
        return -1;
    }
    // Some write errors are reported only at the close, so it is checked before the old file is
    // replaced.
    if (close(fd) != 0) {
        quelenv::node::Remove(temporary);
        QLIBCErrSetEx(0x0B00, HA_LOG_UNIT, __LINE__);
        return -1;
    }
    if (!quelenv::node::Rename(temporary, path)) {
        quelenv::node::Remove(temporary);
        QLIBCErrSetEx(0x2800, HA_LOG_UNIT, __LINE__);
        return -1;
    }
    return 0;
}

// Writes one section per resource with its minor as "szDrbdDev"; GetDrbdDevFromConf reads a file
// of this form from the peer. A null space means all resources, otherwise only the one of that
// space is written.
int DumpDrbdConf(SPACE_INFO* space) {
    HA_LOG(NOTICE, "DumpDrbdConf");
    QLIBC_SZHASH* hash = QLIBCSzHashAlloc(16);
    if (hash == nullptr) {
        HA_LOG_PLATFORM(ERROR, "Failed to QLIBCSzHashAlloc.");
        return -1;
    }
    // Removing and touching the file gives an empty one, so sections of resources that are gone do
    // not linger.
    quelenv::node::Remove(HA_DRBD_DC_CONF);
    if (QLIBCFileTouch(HA_DRBD_DC_CONF) != 0) {
        HA_LOG_PLATFORM(ERROR, "Failed to touch %s.", HA_DRBD_DC_CONF);
        QLIBCSzHashFree(hash);
        return -1;
    }
    std::vector<std::string> names;
    if (!ResourceNames(names)) {
        HA_LOG(ERROR, "Failed to opendir %s: %s", HA_DRBD_RESOURCE_DIR, strerror(errno));
        QLIBCSzHashFree(hash);
        return -1;
    }
    std::string only;
    // A space whose path gives no resource name clears the list: the file stays empty and the call
    // still succeeds.
    if (space != nullptr) {
        char name[128];
        if (QUELDrbdGetReferNameFromPath(PathOf(space).c_str(), name) != 0) {
            HA_LOG(WARN, "Failed to get DRBD resource from invalid path: %s",
                   PathOf(space).c_str());
            // No resource is the space's.
            names.clear();
        } else {
            only = name;
        }
    }
    int result = 0;
    for (const std::string& name : names) {
        if (!only.empty() && name != only) {
            continue;
        }
        // The first resource without a usable minor ends the work with -1; the sections written
        // before it remain in the file.
        const int minor = HADrbdMinorGetFromRes(ha_drbd_internal::ResourceFilePath(name).c_str());
        if (minor < 0) {
            HA_LOG(ERROR, "Failed to get DRBD device number: %s", name.c_str());
            result = -1;
            break;
        }
        if (QLIBCSzHashSetValue(hash, "szDrbdDev", std::to_string(minor).c_str()) != 0 ||
            QLIBCFileAddSection(HA_DRBD_DC_CONF, name.c_str(), hash, "\t%s=%s\n") != 0) {
            HA_LOG_PLATFORM(ERROR, "Failed to add section.");
            result = -1;
            break;
        }
    }
    QLIBCSzHashFree(hash);
    return result;
}

// Removes the resource file, the device link, the loop link and the metadata file. It does not
// stop DRBD, release the loop device or free the minor, so QUELDrbdStop belongs before it: that
// call needs both the file and the loop link. The single removals are not checked; -1 stands for a
// space that is null, of the wrong type or without a usable path.
int QUELDrbdRemoveSetting(SPACE_INFO* space) {
    if (space == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    const std::string path = PathOf(space);
    HA_LOG(NOTICE, "%s for %s", __func__, path.c_str());
    if (!IsReplicated(space)) {
        return -1;
    }
    if (path.empty()) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    char name[128];
    if (QUELDrbdGetReferNameFromPath(path.c_str(), name) != 0) {
        HA_LOG(ERROR, "Failed to get DRBD resource from invalid path: %s", path.c_str());
        return -1;
    }
    quelenv::node::Remove(ha_drbd_internal::ResourceFilePath(name));
    quelenv::node::Remove(ha_drbd_internal::DeviceLinkPath(name));
    quelenv::node::Remove(ha_drbd_internal::LoopLinkPath(name));
    quelenv::node::Remove(ha_drbd_internal::MetadataFilePath(name));
    return 0;
}

// Works in two rounds, first by resource through QUELDrbdRemoveSetting, then by file name for what
// has no resource file or no usable name. Only then is the minor table reset, when the files that
// claimed minors have been dealt with.
int QUELDrbdRemoveSettingAll() {
    HA_LOG(NOTICE, "QUELDrbdRemoveSettingAll");
    int result = 0;
    SPACE_INFO* record = QUELSpaceInfoAlloc();
    std::vector<std::string> names;
    if (record == nullptr) {
        HA_LOG(ERROR, "Failed to allocate memory: %s", strerror(ENOMEM));
        result = -1;
    } else if (!ResourceNames(names)) {
        HA_LOG(ERROR, "Failed to opendir %s: %s", HA_DRBD_RESOURCE_DIR, strerror(errno));
        result = -1;
    } else {
        // The resource is the file's: its settings are found by its name, whatever its disk.
        for (const std::string& name : names) {
            char path[128];
            if (QUELDrbdGetPathFromReferName(name.c_str(), path) != 0) {
                continue;
            }
            // The one record is reused, so it is cleared each time. The type is set because
            // QUELDrbdRemoveSetting refuses a space that is not replicated.
            memset(record, 0, sizeof(*record));
            memcpy(record->szPath, path, strlen(path) + 1);
            record->spaceType = QUEL_SPACE_TYPE_VOLUME;
            if (QUELDrbdRemoveSetting(record) != 0) {
                HA_LOG(ERROR, "Failed to remove DRBD setting of %s", path);
                result = -1;
            }
        }
    }
    QUELSpaceInfoFree(record);

    // Whatever is left, by the names in the folders they belong to.
    struct Pattern {
        const char* dir;
        const char* prefix;
        const char* suffix;
    };
    // These are the forms that the path functions at the top produce. "loop." and "drbd-" leave
    // real nodes such as "/dev/loop0" and "/dev/drbd0" alone.
    const Pattern patterns[] = {
        {"/dev/", "loop.", ""},
        {"/dev/", "drbd-", ""},
        {"/var/lib/drbd_md//", "drbd_md.", ""},
        {HA_DRBD_RESOURCE_DIR, "", ".res"},
    };
    ArgVector args{kRm, "-f"};
    for (const Pattern& p : patterns) {
        std::vector<std::string> entries;
        if (!quelenv::node::List(p.dir, entries)) {
            continue;
        }
        for (const std::string& entry : entries) {
            const size_t prefix = strlen(p.prefix);
            const size_t suffix = strlen(p.suffix);
            // The length is tested first, so that prefix and suffix cannot overlap and the
            // subtraction for the suffix does not wrap.
            if (entry.size() < prefix + suffix || entry.compare(0, prefix, p.prefix) != 0 ||
                entry.compare(entry.size() - suffix, suffix, p.suffix) != 0) {
                continue;
            }
            args.push_back(quelenv::RootPath(std::string(p.dir) + entry));
        }
    }
    // One run of rm takes all names collected. Its result is not looked at; with no match it gets
    // no file at all.
    QLIBCExecv(kRm, args.data(), 1);

    if (ResetDrbdDev() != 0) {
        HA_LOG(ERROR, "Failed to reset drbd dev");
        result = -1;
    }
    return result;
}

// Deletes resource files whose space is no longer listed, comparing the names that the listed
// paths give. Only the resource file goes; links, loop device and metadata are not touched here.
int CheckDrbdResource() {
    HA_LOG(NOTICE, "CheckDrbdResource");
    SPACE_INFO* spaces = nullptr;
    if (QUELSpaceInfoEnum(QUEL_SPACE_TYPE_VOLUME | QUEL_SPACE_TYPE_LUN, &spaces) < 0) {
        HA_LOG(ERROR, "Failed to enumerate volume/iSCSI LUN");
        return -1;
    }
    std::set<std::string> used;
    for (const SPACE_INFO* s = spaces; s != nullptr; s = s->next) {
        char name[128];
        if (QUELDrbdGetReferNameFromPath(PathOf(s).c_str(), name) == 0) {
            used.insert(name);
        }
    }
    // Noted before the list is freed, as the pointer must not be used afterwards.
    const bool none = spaces == nullptr;
    QUELSpaceInfoFree(spaces);
    // A node that lists no space at all may only have failed to tell: its resources stay.
    if (none) {
        HA_LOG(WARN, "No volume or iSCSI LUN is listed: keep every DRBD resource");
        return 0;
    }
    std::vector<std::string> files;
    if (!quelenv::node::List(HA_DRBD_RESOURCE_DIR, files)) {
        HA_LOG(ERROR, "Failed to opendir %s: %s", HA_DRBD_RESOURCE_DIR, strerror(errno));
        return -1;
    }
    for (const std::string& file : files) {
        std::string name;
        if (!ha_drbd_internal::ResourceOfFileName(file, name) || used.count(name) != 0) {
            continue;
        }
        HA_LOG(ERROR, "Remove unused resource: %s", name.c_str());
        quelenv::node::Remove(HA_DRBD_RESOURCE_DIR + file);
    }
    return 0;
}

// The folders come first. The result is that of the clean-up alone; failures of the other two
// steps are only logged.
int QUELDrbdInit() {
    PrepareDrbdDir();
    ResetDrbdDev();
    return CheckDrbdResource();
}

// Starts over: stops every resource, removes all settings and prepares each eligible space again,
// so earlier minors are not kept. A space that cannot be prepared is logged and the next one
// follows; 0 therefore means that the spaces could be listed, not that all were prepared.
int QUELDrbdPrepareAll(int allocLocally) {
    HA_LOG(NOTICE, "QUELDrbdPrepareAll");
    QUELDrbdStopAll();
    QUELDrbdRemoveSettingAll();
    SPACE_INFO* spaces = nullptr;
    if (QUELSpaceInfoEnum(QUEL_SPACE_TYPE_VOLUME | QUEL_SPACE_TYPE_LUN, &spaces) < 0) {
        HA_LOG_PLATFORM(ERROR, "Failed to space enum.");
        return -1;
    }
    for (SPACE_INFO* s = spaces; s != nullptr; s = s->next) {
        HA_LOG(NOTICE, "space=====");
        HA_LOG(NOTICE, "devType: %d", static_cast<int>(s->devType));
        HA_LOG(NOTICE, "spaceType: %d", static_cast<int>(s->spaceType));
        HA_LOG(NOTICE, "szPath: %s", PathOf(s).c_str());
        HA_LOG(NOTICE, "szReferencePath: %s",
               quelha_internal::FieldText(s->szReferencePath).c_str());
        HA_LOG(NOTICE, "ullDevSize: %lld", static_cast<long long>(s->ullDevSize));
        if (!IsReplicated(s) || s->classCode == 8 || s->devType == 1) {
            continue;
        }
        if (QUELDrbdPrepareSetting(s, allocLocally) != 0) {
            HA_LOG(ERROR, "Failed to prepare DRBD setting for %s", PathOf(s).c_str());
        }
    }
    QUELSpaceInfoFree(spaces);
    return 0;
}

// Prepares the resources that have a file, keeping their settings. Passing 0 for allocLocally has
// no effect as long as the file is there, because the minor then comes from it. One failing
// resource does not hold up the others.
int QUELDrbdStartExist() {
    HA_LOG(NOTICE, "QUELDrbdStartExist");
    std::vector<std::string> names;
    if (!ResourceNames(names)) {
        HA_LOG(ERROR, "Failed to opendir %s: %s", HA_DRBD_RESOURCE_DIR, strerror(errno));
        return -1;
    }
    for (const std::string& name : names) {
        char path[128];
        if (QUELDrbdGetPathFromReferName(name.c_str(), path) != 0) {
            HA_LOG(ERROR, "get space path failed - %s", name.c_str());
            continue;
        }
        SPACE_INFO* space = nullptr;
        if (QUELSpaceInfoGet(path, &space) < 1) {
            HA_LOG(ERROR, "get space %s error", path);
            QUELSpaceInfoFree(space);
            continue;
        }
        if (QUELDrbdPrepareSetting(space, 0) != 0) {
            HA_LOG(ERROR, "Failed to drbd prepare setting of resource %s", name.c_str());
        }
        QUELSpaceInfoFree(space);
    }
    return 0;
}

// ---- Stop, load and status ---------------------------------------------------------------------

int QUELDrbdStop(SPACE_INFO* space) {
    // Stops a resource step by step: pause the synchronisation, give up the primary role,
    // disconnect, bring it down, each with drbdsetup as second choice. Then its minor and loop
    // device are released. -1 means that it still runs; wrong arguments and spaces that are not
    // replicated give 0, as there is nothing to stop.
    if (space == nullptr || space->szPath[0] == '\0') {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return 0;
    }
    if (!IsReplicated(space)) {
        return 0;
    }
    HA_LOG(NOTICE, "QUELDrbdStop");
    const std::string path = PathOf(space);
    char name[128];
    if (QUELDrbdGetReferNameFromPath(path.c_str(), name) != 0) {
        HA_LOG(ERROR, "Failed to get DRBD resource from invalid path: %s", path.c_str());
        return 0;
    }
    if (HADrbdResIsRunning(name) == 1) {
        HA_DRBD_STATUS status;
        if (DRBDCmdGetStatus(name, &status) != 0) {
            HA_LOG(ERROR, "%s check: failed to get drbd status", path.c_str());
            // A cleared record has an empty minor, so the fallbacks that need a minor are left out
            // below.
            memset(&status, 0, sizeof(status));
        }
        const std::string minor = quelha_internal::FieldText(status.minor);
        const bool known = !minor.empty();
        if (DRBDCmdPauseSync(name) != 0 && known) {
            DRBDCmdPauseSyncExtra(minor.c_str(), name);
        }
        if (DRBDCmdSecondary(name) != 0 && known) {
            DRBDCmdSecondaryExtra(minor.c_str(), name);
        }
        // Two rounds at most, and in each the forced detach follows a failed disconnect. Whether
        // they helped is not asked here; the test after "down" decides.
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (DRBDCmdDisconnect(name) == 0 ||
                (known && DRBDCmdDisconnectExtra(minor.c_str(), name) == 0)) {
                break;
            }
        }
        if (DRBDCmdDown(name) != 0) {
            DRBDCmdDownExtra(name);
        }
        // A resource that still runs keeps its minor and its metadata: neither may be handed out
        // again while DRBD uses them.
        if (HADrbdResIsRunning(name) == 1) {
            HA_LOG(ERROR, "DRBD resource %s is still running", name);
            return -1;
        }
    } else {
        HA_LOG(WARN, "Resource %s is neither existing nor running", name);
    }
    // The resource file stays, so although the table now shows the minor as free, GetDrbdDev will
    // not give it to another resource while the file names it.
    const int minor = HADrbdMinorGetFromRes(ha_drbd_internal::ResourceFilePath(name).c_str());
    if (minor >= 0 && HADrbdMinorSetUsed(minor, 0) != 0) {
        HA_LOG(ERROR, "Failed to set drbd dev");
    }
    // Comes after "down", because a running DRBD uses the loop device for its metadata.
    if (!ReleaseLoop(name)) {
        HA_LOG(ERROR, "Failed to free loop device");
    }
    return 0;
}

// Stops each resource that has a file, then sends the same commands for "all". -1 is returned when
// one resource refuses to stop or drbdsetup still reports something at the end.
int QUELDrbdStopAll() {
    HA_LOG(NOTICE, "QUELDrbdStopAll");
    // HADrbdMinorSetUsed opens the table without creating it, so a missing one is made before any
    // resource is stopped.
    if (!quelenv::node::Exists(HA_DRBD_MINOR_TABLE)) {
        ResetDrbdDev();
    }
    // The work is skipped when drbdsetup reports nothing and no loop device lies over a metadata
    // file. If losetup cannot be started, fails or cannot be read to the end, its silence proves
    // nothing and the stop goes on. Loop devices left over without a running DRBD are thus still
    // released.
    if (DRBDCmdIsResourceAttached("all") != 0) {
        ArgVector args{"/sbin/losetup"};
        FILE* pipe = QLIBCPopenv("/sbin/losetup", "r", args.data());
        if (pipe != nullptr) {
            size_t bound = 0;
            std::string line;
            for (int c = getc(pipe);; c = getc(pipe)) {
                // The end of the output closes the last line as well, so a final line without a
                // line end is counted too.
                if (c == EOF || c == '\n') {
                    if (line.find("/var/lib/drbd_md/") != std::string::npos) {
                        ++bound;
                    }
                    line.clear();
                    if (c == EOF) {
                        break;
                    }
                } else if (line.size() < 4096) {
                    line.push_back(static_cast<char>(c));
                }
            }
            const bool readError = ferror(pipe) != 0;
            const int rc = QLIBCPclose(pipe);
            const bool failed = readError || rc == -1 || !WIFEXITED(rc) || WEXITSTATUS(rc) != 0;
            if (bound == 0 && !failed) {
                HA_LOG(NOTICE, "drbd is not alive, skip stop all");
                return 0;
            }
        }
    }
    std::vector<std::string> names;
    if (!ResourceNames(names)) {
        HA_LOG(ERROR, "Failed to opendir %s: %s", HA_DRBD_RESOURCE_DIR, strerror(errno));
        return 0;
    }
    bool stillRunning = false;
    for (const std::string& name : names) {
        SPACE_INFO* record = QUELSpaceInfoAlloc();
        if (record == nullptr) {
            HA_LOG(ERROR, "Failed to allocate space info");
            continue;
        }
        char path[128];
        if (QUELDrbdGetPathFromReferName(name.c_str(), path) != 0) {
            HA_LOG(ERROR, "get space path failed - %s", name.c_str());
            QUELSpaceInfoFree(record);
            continue;
        }
        memcpy(record->szPath, path, strlen(path) + 1);
        record->spaceType = QUEL_SPACE_TYPE_VOLUME;
        // The call stands on the left of the "or" so that every resource is stopped, even after
        // one has failed.
        stillRunning = QUELDrbdStop(record) != 0 || stillRunning;
        QUELSpaceInfoFree(record);
    }
    DRBDCmdPauseSync("all");
    DRBDCmdSecondary("all");
    DRBDCmdDisconnect("all");
    DRBDCmdDown("all");
    // 0 is the "yes" of DRBDCmdIsResourceAttached, so this branch means that there is still
    // output.
    if (stillRunning || DRBDCmdIsResourceAttached("all") == 0) {
        HA_LOG(ERROR, "DRBD resources are still running");
        return -1;
    }
    return 0;
}

// The busy state is the existence of a file in "/tmp/ha/": 1 creates it, 0 removes it, other
// values do nothing. QUELHADrbdUnload sets the mark and QUELHADrbdLoad takes it away.
void QUELHADRBDResourceStatusSet(const char* resource, int status) {
    if (resource == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return;
    }
    if (!ha_drbd_internal::IsResourceName(resource)) {
        HA_LOG(WARN, "Failed to set DRBD resource %s status", resource);
        return;
    }
    const std::string mark = std::string("/tmp/ha/.drbd.busy.resource.") + resource;
    if (status == 1) {
        QLIBCFileTouch(mark.c_str());
        HA_LOG(NOTICE, "Marked DRBD resource %s as busy", resource);
    } else if (status == 0) {
        quelenv::node::Remove(mark);
        HA_LOG(NOTICE, "Marked DRBD resource %s as normal", resource);
    }
}

// Brings the resource down but keeps its files, minor and metadata, so that QUELHADrbdLoad can
// start it again. The mark is set before the first command and stays afterwards. A resource that
// still runs is only logged, so 0 does not prove that it is down.
int QUELHADrbdUnload(SPACE_INFO* space) {
    if (space == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    if (!IsReplicated(space)) {
        QLIBCErrSetEx(0xD900, HA_LOG_UNIT, __LINE__);
        return -1;
    }
    const std::string path = PathOf(space);
    char name[128];
    if (QUELDrbdGetReferNameFromPath(path.c_str(), name) != 0) {
        QLIBCErrSetEx(QLIBC_ERR_INVALID, HA_LOG_UNIT, __LINE__);
        HA_LOG(ERROR, "Failed to get DRBD resource from invalid path: %s", path.c_str());
        return -1;
    }
    QUELHADRBDResourceStatusSet(name, 1);
    DRBDCmdDown(name);
    DRBDCmdDownExtra(name);
    HA_LOG(NOTICE, "HA unload drbd %s", path.c_str());
    // A second round. If the first one worked, "role" no longer answers and the call returns 0
    // without running the command.
    if (DRBDCmdDown(name) != 0) {
        DRBDCmdDownExtra(name);
    }
    if (HADrbdResIsRunning(name) == 1) {
        HA_LOG(ERROR, "DRBD resource %s is still running after unloading", name);
    }
    return 0;
}

// Gives the device to use for a space: "/dev/drbd-vg1-volume_1" for a replicated
// "/dev/vg1/volume_1", and its own path for any other type. A replicated space without a resource
// file is an error.
int QUELDrbdNameGet(SPACE_INFO* space, char* out, int size) {
    if (space == nullptr || space->szPath[0] == '\0' || out == nullptr || size <= 0) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    const std::string path = PathOf(space);
    std::string device = path;
    if (IsReplicated(space)) {
        char name[128];
        if (QUELDrbdGetReferNameFromPath(path.c_str(), name) != 0) {
            HA_LOG(ERROR, "Failed to get DRBD resource from invalid path: %s", path.c_str());
            return -1;
        }
        if (!quelenv::node::Exists(ha_drbd_internal::ResourceFilePath(name))) {
            HA_LOG(ERROR, "No related drbd config: %s", path.c_str());
            return -1;
        }
        device = ha_drbd_internal::DeviceLinkPath(name);
    }
    // The size is at least 1, so there is room for the terminator. A longer path is cut without
    // notice; a size of 1 gives an empty text.
    const size_t n = std::min(device.size(), static_cast<size_t>(size) - 1);
    memcpy(out, device.data(), n);
    out[n] = '\0';
    return 0;
}

// Starts the resource of a space on the given disk, in the way the state of this node asks for,
// and writes the DRBD device into the buffer. A resource that already runs is left as it is, with
// the disk it has. The buffer is filled before the start, so it may hold a name even when -1 is
// returned.
int QUELHADrbdLoad(SPACE_INFO* space, const char* underDev, char* out, int size) {
    if (space == nullptr || underDev == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    if (!IsReplicated(space)) {
        QLIBCErrSetEx(QLIBC_ERR_INVALID, HA_LOG_UNIT, __LINE__);
        HA_LOG(ERROR, "bad space type");
        return -1;
    }
    const std::string path = PathOf(space);
    const std::string under = quelha_internal::FieldText(space->szUnderDevPath);
    const std::string own = under.empty() ? path : under;
    // A difference is only logged; the disk handed in is the one that is used.
    if (own != underDev) {
        HA_LOG(NOTICE, "vspace loading drbd, but under dev is not match[%s,%s] !!", own.c_str(),
               underDev);
    }
    if (QUELDrbdNameGet(space, out, size) != 0) {
        HA_LOG(ERROR, "failed to get drbd dev name for %s", path.c_str());
        return -1;
    }
    char name[128];
    if (QUELDrbdGetReferNameFromPath(path.c_str(), name) != 0) {
        HA_LOG(ERROR, "Failed to get DRBD resource from invalid path: %s", path.c_str());
        return -1;
    }
    if (DrbdadmSays("role", name)) {
        HA_LOG(NOTICE, "drbd [%s] is ready, skip loading", name);
    } else {
        // The disk line has to be right before the commands below, since drbdadm takes the disk
        // from the resource file.
        if (HAUpdateDrbdResource(underDev, name) != 0) {
            return -1;
        }
        HA_LOG(NOTICE, "Load HA vspace %s - %s", path.c_str(), underDev);
        // In safe mode the resource gets its disk and becomes primary but is not connected, so it
        // works on the local data alone.
        if (QUELHAIsSafemode() != 0) {
            DRBDCmdNewResource(name);
            DRBDCmdSHNewMinor(name);
            DRBDCmdAttach(name);
            DRBDCmdPrimary(name);
        } else if (QUELHAIsActive() != 0) {
            // On the active node "up" attaches the disk and connects in one step; the primary role
            // follows.
            DRBDCmdUp(name);
            DRBDCmdPrimary(name);
        } else {
            // Elsewhere the disk is attached and the secondary role taken before the connection is
            // made, and that connection gives up local changes in favour of the peer's.
            DRBDCmdNewResource(name);
            DRBDCmdSHNewMinor(name);
            DRBDCmdAttach(name);
            DRBDCmdSecondary(name);
            DRBDCmdConnectDiscardMyData(name);
        }
        // The results of the single commands are not used; whether the resource answers "role"
        // afterwards is what counts.
        if (!DrbdadmSays("role", name)) {
            HA_LOG(ERROR, "Failed to load DRBD resource %s", name);
            QUELHADRBDResourceStatusSet(name, 0);
            return -1;
        }
    }
    QUELHADRBDResourceStatusSet(name, 0);
    return 0;
}

// For one space the brief state of its resource, or 0 when its name or status cannot be had. For
// null the worst state of all resources; without any resource that is HEALTHY.
int QUELDrbdStatus(SPACE_INFO* space) {
    HA_DRBD_STATUS status;
    if (space != nullptr) {
        char name[128];
        if (QUELDrbdGetReferNameFromPath(PathOf(space).c_str(), name) != 0) {
            HA_LOG(ERROR, "Failed to get DRBD resource from invalid path: %s",
                   PathOf(space).c_str());
            return 0;
        }
        if (DRBDCmdGetStatus(name, &status) != 0) {
            HA_LOG(ERROR, "Failed to get status of DRBD resource %s", name);
            return 0;
        }
        return DRBDStatusGetBrief(&status);
    }
    std::vector<std::string> names;
    if (!ResourceNames(names)) {
        HA_LOG(ERROR, "Failed to opendir %s: %s", HA_DRBD_RESOURCE_DIR, strerror(errno));
        return HA_DRBD_BRIEF_OTHER;
    }
    int brief = HA_DRBD_BRIEF_HEALTHY;
    for (const std::string& name : names) {
        int state = HA_DRBD_BRIEF_OTHER;
        if (DRBDCmdGetStatus(name.c_str(), &status) != 0) {
            // A resource whose state cannot be read is no healthy one.
            HA_LOG(ERROR, "Failed to get status of DRBD resource %s", name.c_str());
        } else {
            state = DRBDStatusGetBrief(&status);
        }
        // Taking the larger value as the worse one relies on the order of the HA_DRBD_BRIEF
        // constants, with OTHER as the highest. Nothing can exceed it, so the loop ends there.
        brief = std::max(brief, state);
        if (brief == HA_DRBD_BRIEF_OTHER) {
            break;
        }
    }
    return brief;
}

int QUELHASetForceDRBDUnload(int enable) {
    if (!quelenv::node::Exists(HA_DRBD_FORCE_UNLOAD)) {
        HA_LOG(ERROR, "/proc/drbd_force_unload does not exist");
        return -1;
    }
    const int fd = quelenv::node::Open(HA_DRBD_FORCE_UNLOAD, O_WRONLY | O_SYNC | O_CLOEXEC);
    if (fd < 0) {
        HA_LOG(ERROR, "Failed to open /proc/drbd_force_unload");
        return -1;
    }
    // The terminator is written as well, so a complete write is two bytes long; anything shorter
    // is reported as a failure.
    const char value[2] = {enable != 0 ? '1' : '0', '\0'};
    ssize_t n;
    do {
        n = write(fd, value, sizeof(value));
    } while (n < 0 && errno == EINTR);
    // Kept because the close may change errno; the message uses it only when the write itself
    // failed.
    const int error = errno;
    close(fd);
    if (n != static_cast<ssize_t>(sizeof(value))) {
        HA_LOG(ERROR, "Failed to write enable status to /proc/drbd_force_unload: %s",
               strerror(n < 0 ? error : EIO));
        return -1;
    }
    return 0;
}

// Any first character other than "0" counts as enabled. The caller's value is written on success
// alone, and an empty file is an error, reported as missing data.
int QUELHAGetForceDRBDUnload(unsigned char* enabled) {
    if (enabled == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    if (!quelenv::node::Exists(HA_DRBD_FORCE_UNLOAD)) {
        HA_LOG(ERROR, "/proc/drbd_force_unload does not exist");
        return -1;
    }
    const int fd = quelenv::node::Open(HA_DRBD_FORCE_UNLOAD, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        HA_LOG(ERROR, "Failed to open /proc/drbd_force_unload");
        return -1;
    }
    char byte = 0;
    ssize_t n;
    do {
        n = read(fd, &byte, 1);
    } while (n < 0 && errno == EINTR);
    const int error = errno;
    close(fd);
    if (n != 1) {
        HA_LOG(ERROR, "Failed to read enable status from /proc/drbd_force_unload: %s",
               strerror(n < 0 ? error : ENODATA));
        return -1;
    }
    *enabled = byte != '0' ? 1 : 0;
    return 0;
}
