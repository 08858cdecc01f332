// Builds, loads, erases and watches the cluster's resource configuration by running the crm tools
// and polling what they report. ConfInit drives the build: it clears the old configuration through
// ConfReset, has ConfPrepareDefault write the script, feeds that to crm and accepts the load only
// when GetResourceCount gives the number ConfPrepareDefault returned. Counts come from
// GetResources, which hands the crm_resource output to ReadResourceList. The remaining methods
// move the resource chain or poll where it runs. Between calls the state lives in the cluster and
// the script file, not in memory.
#define HA_LOG_UNIT "crm"
#include "internal/crm_internal.h"
#include "internal/halog.h"
#include "internal/hosts.h"
#include "internal/text_helpers.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctype.h>

#include <istream>
#include <limits>
#include <memory>
#include <set>
#include <string>

#include <quelha/crm.h>
#include <quelha/ha_drbd.h>
#include <quelha/system_sync.h>
#include <quelha/util.h>
#include <quelplatform/hacore.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>
#include <quelplatform/services.h>

namespace {

const char* const kCrm = "/var/packages/Pairvault/target/usr/bin/crm";
const char* const kCrmResource = "/var/packages/Pairvault/target/usr/bin/crm_resource";
const char* const kCibadmin = "/var/packages/Pairvault/target/usr/bin/cibadmin";
const char* const kConfPath = "/tmp/crm_conf.xml";

// The number of lines of the script that define resources: what a complete configuration lists.
const int kDefaultResourceCount = 10;

// The script up to the ping resource and after it, one command a line (double blanks belong to
// the text).
const char kScriptHead[] =
    "configure\n"
    "property stonith-enabled=false\n"
    "property no-quorum-policy=ignore\n"
    "rsc_defaults resource-stickiness=100\n"
    "primitive DUMMY_START ocf:quelvane:Dummy\n"
    "primitive DUMMY_END ocf:quelvane:Dummy\n"
    "primitive SERV ocf:quelvane:ocf_wrapper_serv op start interval=\"0\" timeout=\"4800s\" op "
    "stop interval=\"0\" timeout=\"1200s\" op monitor interval=\"30s\" timeout=\"86400s\"  meta "
    "migration-threshold=1\n"
    "primitive FS ocf:quelvane:ocf_wrapper_fs params "
    "initscript=/var/packages/Pairvault/target/etc/rc.volume type=FS op start interval=\"0\" "
    "timeout=\"1200s\" op stop interval=\"0\" timeout=\"1200s\" op monitor interval=\"30s\" "
    "timeout=\"86400s\"  meta migration-threshold=1\n"
    "primitive IP ocf:quelvane:IPaddr2 op start interval=\"0\" timeout=\"1200s\" op stop "
    "interval=\"0\" timeout=\"1200s\" op monitor interval=\"30s\" timeout=\"86400s\"  meta "
    "migration-threshold=1\n"
    "primitive CONF_SYNC_ ocf:quelvane:Confsync op monitor role=\"Master\" interval=\"29s\" "
    "timeout=\"86400s\" op monitor role=\"Slave\" interval=\"31s\" timeout=\"86400s\"  op start "
    "interval=\"0\" timeout=\"300s\" op stop interval=\"0\" timeout=\"300s\" op promote "
    "timeout=\"300s\" op demote timeout=\"300s\" meta migration-threshold=1\n"
    "primitive INFO_SET_ ocf:quelvane:Infoset op monitor role=\"Master\" interval=\"29s\" "
    "timeout=\"86400s\" op monitor role=\"Slave\" interval=\"31s\" timeout=\"86400s\"  op start "
    "interval=\"0\" timeout=\"300s\" op stop interval=\"0\" timeout=\"300s\" op promote "
    "timeout=\"300s\" op demote timeout=\"300s\" meta migration-threshold=1\n"
    "primitive DRBD_ ocf:quelvane:drbd params drbd_resource=drbd op monitor role=\"Master\" "
    "interval=\"29s\" timeout=\"86400s\" op monitor role=\"Slave\" interval=\"31s\" "
    "timeout=\"86400s\"  op start interval=\"0\" timeout=\"300s\" op stop interval=\"0\" "
    "timeout=\"300s\" op promote timeout=\"300s\" op demote timeout=\"300s\" meta "
    "migration-threshold=1\n"
    "primitive CHECKPOINT_LAST_ ocf:quelvane:Checkpoint_last op monitor role=\"Master\" "
    "interval=\"9s\" timeout=\"86400s\" op monitor role=\"Slave\" interval=\"11s\" "
    "timeout=\"86400s\"  op start interval=\"0\" timeout=\"300s\" op stop interval=\"0\" "
    "timeout=\"300s\" op promote timeout=\"300s\" op demote timeout=\"300s\" meta "
    "migration-threshold=1\n";

// Each ms or clone line wraps one primitive whose name ends in an underscore. Those five are
// listed as sets and the other five primitives on their own, which gives the 10 of
// kDefaultResourceCount; a new top-level resource must raise that count too. The clone line names
// PING_SERVER_, so the ping line has to come before this text.
const char kScriptTail[] =
    "ms CONF_SYNC CONF_SYNC_ meta master-max=1 master-node-max=1 clone-max=2 clone-node-max=1 "
    "notify=true\n"
    "ms CHECKPOINT_LAST CHECKPOINT_LAST_ meta master-max=1 master-node-max=1 clone-max=2 "
    "clone-node-max=1 notify=true\n"
    "ms INFO_SET INFO_SET_  meta master-max=1 master-node-max=1 clone-max=2 clone-node-max=1 "
    "notify=true\n"
    "ms DRBD DRBD_ meta master-max=1 master-node-max=1 clone-max=2 clone-node-max=1 notify=true\n"
    "clone PING_SERVER PING_SERVER_ meta notify=true\n"
    "colocation COLOCATION INFINITY: DUMMY_END CHECKPOINT_LAST:Master INFO_SET:Master SERV "
    "CONF_SYNC:Master FS IP DRBD:Master DUMMY_START\n"
    "order ORDER mandatory: DUMMY_START DRBD:promote FS:start IP CONF_SYNC:promote SERV "
    "INFO_SET:promote CHECKPOINT_LAST:promote DUMMY_END\n"
    "order ORDER_START 0: DRBD CHECKPOINT_LAST\n"
    "commit\n"
    "exit\n";

// The ping resource's parameters with the address for "%s", and its whole line with them.
const char kPingParams[] =
    "params dampen=\"2s\" multiplier=\"1\" host_list=\"%s\" name=\"ping_server\" timeout=\"2\" "
    "op monitor interval=\"10s\" timeout=\"86400s\"";
// The "%s" here takes the finished kPingParams text, not the address.
const char kPingLine[] = "primitive PING_SERVER_ ocf:quelvane:ping %s meta migration-threshold=1\n";
const size_t kPingParamsSize = 1024;
const size_t kPingLineSize = 4096;
// The address of HAServGetPingServIP (at most 19 characters), and what stands for "none".
const int kPingAddressSize = 20;
const char* const kNoPingServer = "127.0.0.1";

// The HA configuration's server names.
const int kServerNameSize = 64;

// ConfReset's wait for the erased configuration, ConfInit's pauses and attempts.
const int kResetPolls = 122;
// With 122 polls the wait for an empty configuration sleeps up to 122 s, plus the time the
// listings themselves take.
const double kResetPollSeconds = 1;
const double kInitSettleSeconds = 10;
const double kLoadSettleSeconds = 5;
const int kLoadAttempts = 3;

// The migration's two waits: every 6 s for the chain to leave, then every 30 s for it to start
// elsewhere; the 22nd check of the first and the 202nd of both together end in a reboot.
const double kLeavePollSeconds = 6;
const double kStartPollSeconds = 30;
const int kLeaveRebootPass = 22;
const int kStartRebootPass = 202;
// The waits of the upgrade flow: 10 and 160 checks 30 s apart.
const double kCrmDonePollSeconds = 30;
const int kPassiveDonePasses = 10;
// 160 checks at 30 s make 4800 s, as long as the start timeout of SERV in the script, the longest
// start in the chain.
const int kActiveDonePasses = 160;

// ORDER starts DUMMY_START first and DUMMY_END last, and COLOCATION keeps both on one node. A
// running DUMMY_END therefore tells that the whole chain is up, and moving DUMMY_START takes the
// rest along.
const char* const kDummyStart = "DUMMY_START";
const char* const kDummyEnd = "DUMMY_END";

// A line of "crm_resource --list" names one resource: a line longer than this is none.
const std::streamsize kMaxListLine = 4096;

// A failed read and an empty value both come back as an empty string, so callers test only for
// that.
std::string ConfName(int item) {
    char name[kServerNameSize] = "";
    if (QUELHAGetConf(item, 0, name, sizeof(name)) < 0) {
        return std::string();
    }
    return quelha_internal::FieldText(name);
}

// A server name of the HA configuration; false when it cannot be read or is empty (an empty
// name would name no node, and every question about it would answer "not running").
bool ServerName(int item, std::string& name) {
    name = ConfName(item);
    return !name.empty();
}

// Asks the platform to reboot this node.
void Reboot() {
    // Callers log and return a failure right after this call; they don't count on it to end the
    // process.
    QUELPowerOffSystemInit(1, 0);
}

// Only an exact 1 counts as running; whatever else the platform answers is treated as not running.
bool RunsOn(const std::string& node, const char* resource) {
    return HACrmIsResourceRunningAt(node.c_str(), resource) == 1;
}

// The first word is the program's path and the others are its arguments, one word each. Callers
// take 0 as success.
int Run(std::initializer_list<std::string> words) {
    quelha_internal::ArgVector args(words);
    return HACommandExecAndRecordFail(args.data());
}

// Writes the text whole to a descriptor; false with errno set when it cannot.
bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        // A write may take only part of the text, so each turn continues at the first byte not yet
        // written.
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A write that returns 0 sets no errno, and the caller logs errno, so one is supplied
            // here.
            if (n == 0) {
                errno = EIO;
            }
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// The script with the ping address; empty when a line does not fit its buffer.
std::string Script(const char* address) {
    char params[kPingParamsSize];
    char line[kPingLineSize];
    if (HASnprintf(params, sizeof(params), kPingParams, address) < 0 ||
        HASnprintf(line, sizeof(line), kPingLine, params) < 0) {
        return std::string();
    }
    return std::string(kScriptHead) + line + kScriptTail;
}

}  // namespace

namespace crm_internal {

// Collects the distinct resource names of a listing and returns how many there are, or -1 when the
// stream cannot be set up. The caller's set is replaced only at the end, so a failure leaves it as
// it was. Closing the FILE is left to the caller.
int ReadResourceList(FILE* stream, std::set<std::string>& ids) {
    QUEL::HA::Lib::Util::LineReader* facet = new QUEL::HA::Lib::Util::LineReader();
    std::unique_ptr<std::istream> in = QUEL::HA::Lib::Util::getInputLineStream(stream, facet);
    if (!in) {
        delete facet;
        HA_LOG(ERROR, "Failed to prepare input line stream");
        return -1;
    }
    std::set<std::string> found;
    std::string line;
    for (;;) {
        // Extraction into a string resets the width to 0, so the limit has to be set again before
        // each line.
        in->width(kMaxListLine);
        if (!(*in >> line)) {
            break;
        }
        // The limit cuts a longer line to exactly 4096 characters, so reaching that size is the
        // sign of a cut. A line of exactly 4096 characters is dropped as well.
        if (static_cast<std::streamsize>(line.size()) == kMaxListLine) {
            // The rest of an overlong line is dropped with it.
            in->ignore(std::numeric_limits<std::streamsize>::max(), '\n');
            HA_LOG(WARN, "Unexpected output: %s", line.c_str());
            continue;
        }
        // The first character is taken as margin and the name starts at the second. A blank there
        // marks a more deeply indented line, such as the node list below a set, which names no
        // resource of its own.
        if (line.size() < 2 || isspace(static_cast<unsigned char>(line[1]))) {
            continue;
        }
        if (line == "NO resources configured") {
            break;
        }
        // For " Clone Set: PING_SERVER [PING_SERVER_]" the name is what stands in the brackets,
        // PING_SERVER_. For a plain resource it is the text up to the first blank or tab, such as
        // DUMMY_START. A set without brackets or a plain line without a blank leaves id empty and
        // is reported below.
        const std::string text = line.substr(1);
        std::string id;
        if (text.compare(0, 16, "Master/Slave Set") == 0 || text.compare(0, 9, "Clone Set") == 0) {
            const size_t open = text.find('[');
            const size_t close = open == std::string::npos ? open : text.find(']', open + 1);
            if (close != std::string::npos) {
                id = text.substr(open + 1, close - open - 1);
            }
        } else {
            const size_t blank = text.find_first_of(" \t");
            if (blank != std::string::npos) {
                id = text.substr(0, blank);
            }
        }
        if (id.empty()) {
            HA_LOG(WARN, "Unexpected output: %s", line.c_str());
            continue;
        }
        found.insert(id);
    }
    in.reset();
    ids.swap(found);
    return static_cast<int>(ids.size());
}

}  // namespace crm_internal

namespace QUEL {
namespace HA {
namespace Lib {

// Writes the script to kConfPath and returns the number of resources to expect once it is loaded,
// or -1. Without a usable ping address it falls back to the loopback address, so the ping resource
// still exists and the expected count stays 10. After success the file is the caller's to remove.
int Crm::ConfPrepareDefault() {
    char address[kPingAddressSize] = "";
    std::string ping = kNoPingServer;
    // The address becomes part of the configuration: only an address can take its place.
    if (HAServGetPingServIP(address, sizeof(address)) == 0 ||
        !quelha_internal::IsIPv4(quelha_internal::FieldText(address))) {
        HA_LOG(ERROR, "Failed to get ping server ip");
    } else {
        ping = quelha_internal::FieldText(address);
    }
    const std::string script = Script(ping.c_str());
    // An existing file, or a link someone left at the path, goes first: the script is always a
    // new file of this process.
    if (!quelenv::node::Remove(kConfPath) && errno != ENOENT) {
        // Only logged, because O_EXCL below makes the open fail if something is still at the path.
        HA_LOG(ERROR, "Failed to remove %s: %s", kConfPath, strerror(errno));
    }
    const int fd =
        quelenv::node::Open(kConfPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        HA_LOG(ERROR, "Failed to fopen %s: %s", kConfPath, strerror(errno));
        return -1;
    }
    bool written = !script.empty() && WriteAll(fd, script);
    // errno is saved at once because the close that follows can overwrite it.
    int error = written ? 0 : (errno != 0 ? errno : EMSGSIZE);
    // Some write errors show up only at close, so a failing close also makes the script unusable.
    // After an earlier write error that first error is the one kept.
    if (close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written) {
        HA_LOG(ERROR, "Failed to write %s: %s", kConfPath, strerror(error));
        quelenv::node::Remove(kConfPath);
        return -1;
    }
    return kDefaultResourceCount;
}

// A result of 0 means a listing that succeeded and was empty, and -1 means that nothing is known.
// ConfReset relies on this difference: a failed listing must not pass for a finished erase. The
// caller's set changes only on success.
int Crm::GetResources(std::set<std::string>& ids) {
    quelha_internal::ArgVector args{kCrmResource, "--list"};
    FILE* pipe = QLIBCPopenv(kCrmResource, "r", args.data());
    if (pipe == nullptr) {
        HA_LOG_PLATFORM(ERROR, "Failed to execute %s", kCrmResource);
        return -1;
    }
    std::set<std::string> found;
    const int count = crm_internal::ReadResourceList(pipe, found);
    // The pipe is closed before the count is looked at, so the child is reaped on both paths.
    const int status = QLIBCPclose(pipe);
    if (count < 0) {
        return -1;
    }
    // A listing that failed is no empty configuration.
    if (status != 0) {
        HA_LOG(ERROR, "%s --list failed with exit code 0x%X", kCrmResource,
               static_cast<unsigned>(status));
        return -1;
    }
    ids.swap(found);
    return count;
}

int Crm::GetResourceCount() {
    // The -1 equals neither the 0 that ConfReset waits for nor the 10 of ConfInit, so both go on
    // polling while HA is not running.
    if (QUELHAIsRunning() == 0) {
        return -1;
    }
    std::set<std::string> ids;
    return GetResources(ids);
}

// Erases the resource configuration and waits until the listing is empty. A timeout is only logged
// and the result is 0 either way, so callers learn nothing about the erase from it. With full,
// both nodes are also put on standby and the whole cluster information base is wiped.
int Crm::ConfReset(bool full) {
    const std::string local = ConfName(HA_CONF_LOCAL_SERVER_NAME);
    const std::string passive = ConfName(HA_CONF_REMOTE_SERVER_NAME);
    // A node whose name could not be read is left out; the peer goes first.
    auto standby = [&]() {
        if (!passive.empty()) {
            HACrmStandby(HA_NODE_REMOTE);
        }
        if (!local.empty()) {
            HACrmStandby(HA_NODE_LOCAL);
        }
    };
    if (full) {
        standby();
        Run({kCrm, "configure", "erase"});
        Run({kCibadmin, "--erase", "--force"});
    } else {
        Run({kCrm, "configure", "erase"});
    }
    bool empty = false;
    for (int i = 0; i < kResetPolls; ++i) {
        if (GetResourceCount() == 0) {
            empty = true;
            break;
        }
        quelenv::Sleep(kResetPollSeconds);
    }
    if (!empty) {
        HA_LOG(ERROR, "CrmGetResourceCount timeout");
    }
    if (full) {
        // The full erase has removed the standby settings too.
        standby();
    }
    return 0;
}

// Returns 0 once exactly the expected number of resources is listed, and -1 after the third
// attempt. The old configuration is erased first, since leftover resources would distort that
// count. The script file stays until the end because each attempt loads it again, and every return
// path from here on removes it.
int Crm::ConfInit(bool full) {
    ConfReset(full);
    quelenv::Sleep(kInitSettleSeconds);
    const int expected = ConfPrepareDefault();
    if (expected == -1) {
        HA_LOG(ERROR, "Failed to prepare default conf");
        quelenv::node::Remove(kConfPath);
        return -1;
    }
    // The external crm gets the path through RootPath, while the node helpers take kConfPath
    // itself.
    const std::string script = quelenv::RootPath(kConfPath);
    for (int attempt = 1;; ++attempt) {
        const int status = Run({kCrm, "-f", script});
        if (status != 0) {
            HA_LOG(ERROR, "Failed to init default conf: %d", status);
        }
        quelenv::Sleep(kLoadSettleSeconds);
        // The count decides, not the exit status: a load that reported an error but lists 10
        // resources is accepted, and one that exited with 0 but lists 9 is tried again.
        if (GetResourceCount() == expected) {
            quelenv::node::Remove(kConfPath);
            return 0;
        }
        if (attempt == kLoadAttempts) {
            HA_LOG(ERROR, "Failed to init default conf after retry");
            quelenv::node::Remove(kConfPath);
            return -1;
        }
        HA_LOG(ERROR, "Retry to init default conf");
    }
}

int Crm::ResourceMigrate() {
    using QUEL::HA::Lib::SystemSync::CheckConsistency;
    // Neither an inconsistent sync nor a missing DRBD resource stops the switchover; both are only
    // logged.
    if (CheckConsistency(QUEL::HA::Lib::SystemSync::SYSTEM_SYNC) != 0 ||
        CheckConsistency(QUEL::HA::Lib::SystemSync::SYSTEM_SYNC_ON_MODIFY) != 0) {
        HA_LOG(WARN, "Failed to check consistency of system sync lsyncd");
    }
    if (HADrbdResNumGet() == 0) {
        HA_LOG(NOTICE, "Switchover without space!");
    }
    // The migrate command leaves a location constraint in the cluster that pushes DUMMY_START off
    // its node. This method lifts it again only when the peer turns out not to be online.
    if (Run({kCrm, "resource", "migrate", kDummyStart}) != 0) {
        HA_LOG(ERROR, "Failed to migrate resource");
        return -1;
    }
    std::string local;
    if (!ServerName(HA_CONF_LOCAL_SERVER_NAME, local)) {
        HA_LOG(ERROR, "Failed to get local hostname");
        return -1;
    }
    // One count for both waits.
    int passes = 0;
    while (RunsOn(local, kDummyEnd)) {
        ++passes;
        HA_LOG(DEBUG, "checking migrate resource...");
        // The limit is tested before the sleep, so the reboot comes after 21 sleeps of 6 s, about
        // 126 s.
        if (passes == kLeaveRebootPass) {
            HA_LOG(ERROR, "Check migrate dummy_end stop timeout, reboot");
            Reboot();
            return -1;
        }
        quelenv::Sleep(kLeavePollSeconds);
    }
    bool takenBack = false;
    while (HACrmIsResourceRunning(kDummyEnd) == 0) {
        HA_LOG(DEBUG, "Checking resource migration...");
        // With the peer away the chain has nowhere to go, so the constraint is lifted to let it
        // return. The flag is set only when that command succeeds; a failed one is repeated in the
        // next pass, a successful one is not.
        if (HANodeStatusGet(HA_NODE_REMOTE) != HA_NODE_STATUS_ONLINE && !takenBack) {
            HA_LOG(ERROR,
                   "Remote node isn't online (exclude warning online) when resource migrate");
            takenBack = Run({kCrm, "resource", "unmigrate", kDummyStart}) == 0;
        }
        ++passes;
        // Passes spent in the first wait count here too: if the chain took 5 to leave, the 197th
        // check of this loop reboots.
        if (passes == kStartRebootPass) {
            HA_LOG(ERROR, "Timed out on checking migrate dummy_end start, reboot");
            Reboot();
            return -1;
        }
        quelenv::Sleep(kStartPollSeconds);
    }
    HA_LOG(DEBUG, "Checking migrate resource end...");
    // After an unmigrate the chain runs again but the switchover did not take place, hence the
    // failure.
    return takenBack ? -1 : 0;
}

int Crm::WaitPassiveCrmDone() {
    std::string local;
    if (!ServerName(HA_CONF_LOCAL_SERVER_NAME, local)) {
        HA_LOG(ERROR, "Failed to get local hostname");
        return 0;
    }
    // These are the ms resources, which the script allows on two nodes. FS, IP and SERV are left
    // out because they follow the active node.
    const char* const chain[] = {"CONF_SYNC", "INFO_SET", "DRBD", "CHECKPOINT_LAST"};
    for (int pass = 0; pass < kPassiveDonePasses; ++pass) {
        bool all = true;
        for (const char* resource : chain) {
            if (!RunsOn(local, resource)) {
                all = false;
                break;
            }
        }
        if (all) {
            return 1;
        }
        // Asked only after the resource check, so a recorded failure does not matter once all four
        // run here.
        if (HACrmHasFailedOp(HA_NODE_LOCAL) == 1) {
            HA_LOG(ERROR, "Local has failed operation");
            return 0;
        }
        quelenv::Sleep(kCrmDonePollSeconds);
    }
    HA_LOG(ERROR, "Timed out on checking all end, try to online again");
    // The call only nudges the node; the result is still 0, and nothing here waits for its effect.
    HACrmOnline(HA_NODE_LOCAL);
    return 0;
}

int Crm::WaitActiveCrmDone() {
    std::string local;
    if (!ServerName(HA_CONF_LOCAL_SERVER_NAME, local)) {
        HA_LOG(ERROR, "Failed to get local hostname");
        return 0;
    }
    std::string passive;
    if (!ServerName(HA_CONF_REMOTE_SERVER_NAME, passive)) {
        HA_LOG(ERROR, "Failed to get remote hostname");
        return 0;
    }
    for (int pass = 0; pass < kActiveDonePasses && !RunsOn(local, kDummyEnd); ++pass) {
        // The chain runs on one node at a time, so finding its end on the peer makes further
        // waiting pointless.
        if (RunsOn(passive, kDummyEnd)) {
            HA_LOG(WARN, "Remote is active, local can't be active");
            return 0;
        }
        if (HACrmHasAnyConstraintOnNode(HA_NODE_LOCAL) == 1) {
            HA_LOG(ERROR, "Local has constraint");
            return 0;
        }
        if (HACrmHasFailedOp(HA_NODE_LOCAL) == 1) {
            HA_LOG(ERROR, "Local has failed operation");
            return 0;
        }
        quelenv::Sleep(kCrmDonePollSeconds);
    }
    // The loop ends either because the resource runs or because the passes are used up, and the
    // last sleep comes after the last check. Asking once more tells the two apart.
    if (RunsOn(local, kDummyEnd)) {
        return 1;
    }
    HA_LOG(ERROR, "Timed out on checking %s", kDummyEnd);
    return 0;
}

int Crm::IsLocalStandbyDone() {
    std::string local;
    if (!ServerName(HA_CONF_LOCAL_SERVER_NAME, local)) {
        HA_LOG(ERROR, "Failed to get local hostname");
        return 0;
    }
    // A status that cannot be read (-1, every bit set) is no standby.
    const int status = HACrmNodeStatusGet(local.c_str());
    if (status < 0 || (status & HA_CRM_NODE_STANDBY) == 0) {
        return 0;
    }
    // The standby flag alone is not enough, as resources may still be stopping. DUMMY_START stands
    // for the ordered chain: it starts first and so stops last. The other four can also run on a
    // passive node and are asked about separately.
    const char* const chain[] = {kDummyStart, "CHECKPOINT_LAST", "CONF_SYNC", "DRBD", "INFO_SET"};
    for (const char* resource : chain) {
        if (RunsOn(local, resource)) {
            return 0;
        }
    }
    return 1;
}

}  // namespace Lib
}  // namespace HA
}  // namespace QUEL
