// Cluster health gate: the peer's side and this node's side of whether the pair may move its
// resources or start a rolling upgrade, with the flag files that keep a lasting failure from being
// reported loudly more than once; whether a space is busy or unhealthy; whether there are more
// spaces than allowed, or spaces beside DRBD metadata kept inside them; the monitored networks
// that are down; whether a passive node is configured.
#define HA_LOG_UNIT "ha"
#include "internal/halog.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/cib.h>
#include <quelha/cib_if_info.h>
#include <quelha/ha_capacity.h>
#include <quelha/ha_drbd.h>
#include <quelha/ha_flashcache.h>
#include <quelha/ha_health.h>
#include <quelha/ha_load_overview.h>
#include <quelha/ha_network.h>
#include <quelha/util_network.h>
#include <quelha/util_node.h>
#include <quelplatform/hacore.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>
#include <quelplatform/services.h>
#include <quelplatform/storage.h>

// A failing check's message: WARN the first time, DEBUG while the failure lasts.
#define HA_HEALTH_REPORT(first, fmt, ...)      \
    do {                                       \
        if (first) {                           \
            HA_LOG(WARN, fmt, ##__VA_ARGS__);  \
        } else {                               \
            HA_LOG(DEBUG, fmt, ##__VA_ARGS__); \
        }                                      \
    } while (0)

namespace {

// These two node numbers go to the status, constraint and CIB queries below;
// HAGetNodeMonitoredNetStatus refuses any other value.
constexpr int kLocal = 1;
constexpr int kPeer = 2;
// An answer of HANodeStatusGet, like kNodeOnline. For an upgrade it makes HAChkClusterHealthy skip
// the remote side; for a switchover the same state fails, because ChkClusterHealthyRemote demands
// kNodeOnline.
constexpr int kEmptyPassive = 2;
constexpr int kNodeOnline = 3;
// An answer of HAStatusGet, which describes the cluster, so it must not be compared with the node
// states above.
constexpr int kStandalone = 4;
// The mask joins the bits 1 and 2, the same two values that ChkClusterHealthyLocal accepts as
// spaceType.
constexpr unsigned int kVolumesAndLuns = 3;
// This bit and the next one are tested in the mask that HAGetRemoteRaidStatus fills. The crash is
// tested first, so a mask with both bits set is reported as a crash.
constexpr unsigned int kRemoteRaidCrashed = 0x4;
constexpr unsigned int kRemoteRaidExpandable = 0x8000;
constexpr int kServerNameSize = 64;
// Volumes, LUNs, SSD-cache spaces and unused RAIDs: every space but a pool.
constexpr unsigned int kEverySpaceButPools = 23;
// A RAID status bit: the array is crashed.
constexpr unsigned int kRaidCrashed = 0x4;
// The filter bit of HAChkSpaceHealthy that also asks the platform for each space's system status.
constexpr unsigned int kCheckSystemStatus = 0x2;
const char kQuelInfoDefaults[] = "/etc.defaults/quelinfo.conf";
// The limit's value: up to 7 characters.
constexpr int kSpaceCountLimitSize = 8;

// Pairs the type that is asked about with the text for the log, so a new blocking constraint needs
// just one more row in the table below.
struct Constraint {
    CRM_CONSTRAINT_TYPE type;
    const char* name;
};

// The location constraints that block the peer, in the order they are tested and named.
const Constraint kBlockingConstraints[] = {
    {CRM_CONSTRAINT_SYNC_DONE, "CRM_CONSTRAINT_SYNC_DONE"},
    {CRM_CONSTRAINT_CONF_SYNC_DONE, "CRM_CONSTRAINT_CONF_SYNC_DONE"},
    {CRM_CONSTRAINT_SPACE_SYNC, "CRM_CONSTRAINT_SPACE_SYNC"},
    {CRM_CONSTRAINT_SERV_FAIL, "CRM_CONSTRAINT_SERV_FAIL"},
    {CRM_CONSTRAINT_MEMSIZE, "CRM_CONSTRAINT_MEMSIZE"},
    {CRM_CONSTRAINT_PING, "CRM_CONSTRAINT_PING"},
    {CRM_CONSTRAINT_VER_MISMATCH, "CRM_CONSTRAINT_VER_MISMATCH"},
};

// Returns a string literal, so the pointer stays valid for as long as the program runs. A mode
// that is neither switchover nor upgrade gets the general name instead of an error.
const char* CheckName(int mode) {
    switch (mode) {
        case HA_HEALTH_CHECK_SWITCHOVER:
            return "Switch over";
        case HA_HEALTH_CHECK_UPGRADE:
            return "Upgrade";
        default:
            return "Cluster Healthy";
    }
}

// The array reference keeps the size in the type, so sizeof covers the whole buffer and not a
// pointer. An item that is read but empty still returns true, which is why QUELHAHasPassive tests
// the first character as well.
bool ReadServerName(int item, char (&name)[kServerNameSize]) {
    std::memset(name, 0, sizeof(name));
    return QUELHAGetConf(item, 0, name, sizeof(name)) == 0;
}

// The existence of the file carries the meaning, so its content is empty. A failed write does not
// change the result of the check; the next failing run then finds no flag and warns again.
void TouchFlag(const char* path) {
    if (!quelenv::node::Write(path, "")) {
        HA_LOG(ERROR, "Failed to create %s", path);
    }
}

// Whether the passive node lost the ping server while this node still sees it; a server name
// that cannot be read skips the check.
bool PeerLostPingServer() {
    char passive[kServerNameSize];
    char local[kServerNameSize];
    if (!ReadServerName(HA_CONF_REMOTE_SERVER_NAME, passive) ||
        !ReadServerName(HA_CONF_LOCAL_SERVER_NAME, local)) {
        return false;
    }
    // When both nodes have lost the ping server the answer is false, so an outage of the server
    // itself does not count against the peer.
    return CibCheckPingServer(passive) == 0 && CibCheckPingServer(local) != 0;
}

// An upgrade accepts the brief values 1 and 2. Other modes use the stricter text comparison, where
// one differing field is enough to fail.
bool DrbdHealthyForMode(const HA_DRBD_STATUS& status, int mode) {
    if (mode == HA_HEALTH_CHECK_UPGRADE) {
        const int brief = DRBDStatusGetBrief(&status);
        return brief == 1 || brief == 2;
    }
    // The disk state looked at is the peer's, since the peer would have to serve the data after a
    // move. A resource that is still syncing, with the peer's disk "Inconsistent", therefore fails
    // although this node works normally.
    return std::strcmp(status.role, "Primary") == 0 && std::strcmp(status.peer, "Secondary") == 0 &&
           std::strcmp(status.cstate, "Connected") == 0 &&
           std::strcmp(status.pdsk, "UpToDate") == 0;
}

// The text of a member that is a string; anything else reads as missing.
bool StringMember(const Json::Value& record, const char* key, std::string& out) {
    // JsonCpp's find raises an error on a value that is neither an object nor null, so a malformed
    // record is turned away before the lookup.
    if (!record.isObject()) {
        return false;
    }
    const Json::Value* value = record.find(key, key + std::strlen(key));
    if (value == nullptr || !value->isString()) {
        return false;
    }
    // Written only on success: after a false return the caller's string holds what it held before,
    // and MapLinkState relies on that for its status.
    out = value->asString();
    return true;
}

// A record without an id is dropped, while one with an id but no readable status is entered as
// down, because the empty status differs from "On". A later record with the same id replaces the
// earlier entry.
void MapLinkState(const Json::Value& record, std::map<std::string, bool>& up) {
    std::string id;
    if (!StringMember(record, "IF_ID", id)) {
        return;
    }
    std::string status;
    up[id] = StringMember(record, "IF_STATUS", status) && status == "On";
}

}  // namespace

int HAGetSpaceBusy() {
    // Only the answer 1 counts as busy; any other value, a negative one included, reads as not
    // busy.
    if (QUELPowerOffSystemCheckSpaceBusy() == 1) {
        HA_LOG(DEBUG, "quelErr = %d returned by QUELPowerOffSystemCheckSpaceBusy()", QLIBCErrGet());
        return 1;
    }
    return 0;
}

// The result 1 means that an unhealthy space was found, the reverse of ChkClusterHealthyRemote and
// ChkClusterHealthyLocal, where 1 is a pass. The first unhealthy space ends the search, and -1
// means the spaces could not be listed.
int HAChkSpaceHealthy(SPACE_INFO* spaces, unsigned int filter) {
    // Busy spaces end the check with 0 before any status is read, so a caller that must tell busy
    // from healthy has to ask HAGetSpaceBusy itself.
    if (HAGetSpaceBusy() != 0) {
        return 0;
    }
    SPACE_INFO* enumerated = nullptr;
    if (spaces == nullptr) {
        if (QUELSpaceInfoEnum(kEverySpaceButPools, &enumerated) < 0) {
            HA_LOG(ERROR, "Failed to enum spaces");
            return -1;
        }
        spaces = enumerated;
    }
    // Owns the list only when it was enumerated here. For a list passed in, the pointer is null
    // and the caller keeps ownership.
    const QUEL::KWS::STORAGE_MANAGER::SpaceInfoPtr release(enumerated);
    QUEL::KWS::STORAGE_MANAGER::SpaceInfoPtr cache;
    for (SPACE_INFO* space = spaces; space != nullptr; space = space->next) {
        cache.reset();
        SPACE_INFO* found = nullptr;
        const bool hasCache = HAGetSSDSpace(space->szPath, &found) == 0;
        // Takes the raw pointer whatever the lookup returned, so cache information handed out
        // together with an error is released too.
        cache.reset(found);
        int cacheCrashed = 0;
        bool unhealthy = false;
        // The first matching test decides. A crashed first RAID of the cache counts whatever the
        // filter says, the space's own bits count only when the filter has them, and the platform
        // is asked last. With filter 0x6 and space status 0x4 the second test matches, since 0x4 &
        // 0x6 is 0x4, and the platform is not asked.
        if (hasCache && cache != nullptr && cache->raidList != nullptr &&
            (cache->raidList->status & kRaidCrashed) != 0) {
            cacheCrashed = 1;
            unhealthy = true;
        } else if ((space->spaceStatus & filter) != 0) {
            unhealthy = true;
        } else if ((filter & kCheckSystemStatus) != 0 && QUELSpaceCheckSystemStatus(space) != 1) {
            unhealthy = true;
        }
        if (unhealthy) {
            HA_LOG(ERROR, "HAChkSpaceHealthy. %s. filter: %x space_status: %x isSSDCacheCrash: %d",
                   space->szPath, filter, space->spaceStatus, cacheCrashed);
            return 1;
        }
    }
    return 0;
}

// A limit or a count that cannot be found is treated as exceeded, so errors return 1 as well. A
// count equal to the limit is still within it: with a limit of 64, 64 spaces give 0 and 65 give 1.
int HASpaceCountIsExceeded() {
    char value[kSpaceCountLimitSize];
    std::memset(value, 0, sizeof(value));
    if (QLIBCFileGetKeyValue(kQuelInfoDefaults, "max_ha_spacecount", value, sizeof(value), 0) <=
        0) {
        HA_LOG(ERROR, "Failed to find the maximal limit for space");
        return 1;
    }
    // A limit that is not a decimal number cannot be told: the count counts as exceeded.
    char* end = nullptr;
    // strtoul reports an overflow only through errno, which it does not clear itself. It also
    // accepts a sign and would turn "-1" into the largest unsigned long, lifting the limit, so a
    // text starting with a sign is refused. The test of end refuses a rest such as the "x" in
    // "64x".
    errno = 0;
    const unsigned long limit = std::strtoul(value, &end, 10);
    if (end == value || *end != '\0' || errno != 0 || value[0] == '-' || value[0] == '+') {
        HA_LOG(ERROR, "Failed to find the maximal limit for space");
        return 1;
    }
    SPACE_INFO* listed = nullptr;
    const int count = QUELSpaceInfoEnum(kVolumesAndLuns, &listed);
    // Takes the list before the count is tested, so the early return below releases it as well.
    const QUEL::KWS::STORAGE_MANAGER::SpaceInfoPtr release(listed);
    if (count < 0) {
        HA_LOG(ERROR, "failed to enum volume/LUN [0x%04X %s:%d]", QLIBCErrGet(),
               QLIBCErrorGetFile(), QLIBCErrorGetLine());
        return 1;
    }
    // Negative counts have returned above, so the cast cannot wrap to a huge number.
    return static_cast<unsigned long>(count) > limit ? 1 : 0;
}

// Returns 1 only when internal metadata is supported and at least one volume or LUN is listed. A
// failed enumeration gives a negative count and reads as no spaces.
int HASpaceExistWhenInternalMetadata() {
    if (QUELDrbdSupportInternalMetadata() == 0) {
        return 0;
    }
    SPACE_INFO* listed = nullptr;
    const int count = QUELSpaceInfoEnum(kVolumesAndLuns, &listed);
    const QUEL::KWS::STORAGE_MANAGER::SpaceInfoPtr release(listed);
    return count > 0 ? 1 : 0;
}

// Tests run in a fixed order and stop at the first failure, so one run logs one reason. The
// argument firstReport changes the log level and nothing else.
int ChkClusterHealthyRemote(SPACE_INFO* spaces, const char* checkName, int firstReport) {
    // Passing a null pointer to %s is undefined, so a missing name becomes an empty text.
    const char* name = checkName != nullptr ? checkName : "";
    if (HANodeStatusGet(kPeer) != kNodeOnline) {
        HA_HEALTH_REPORT(firstReport, "%s check: remote node not online", name);
        return 0;
    }
    if (HACrmHasFailedOp(kPeer) != 0) {
        HA_HEALTH_REPORT(firstReport, "%s check: remote node has failed operation", name);
        return 0;
    }
    std::string constraints;
    // The loop does not stop at the first hit, so one message names all the blocking constraints
    // found. Each name brings its own leading space, which is why the format below has none after
    // the colon.
    for (const Constraint& constraint : kBlockingConstraints) {
        if (HACrmHasConstraintOnNode(kPeer, constraint.type) == 1) {
            constraints += " ";
            constraints += constraint.name;
        }
    }
    if (!constraints.empty()) {
        HA_HEALTH_REPORT(firstReport, "%s check: remote node has following constraint(s):%s", name,
                         constraints.c_str());
        return 0;
    }
    if (PeerLostPingServer()) {
        HA_HEALTH_REPORT(firstReport, "%s check: remote node has ping server failure", name);
        return 0;
    }
    // Without spaces there is no array to ask the peer about, so the node tests alone decide. From
    // HAChkClusterHealthy a null list means that the enumeration found nothing.
    if (spaces == nullptr) {
        return 1;
    }
    // The start value 1 contains neither of the bits tested below, 0x4 and 0x8000.
    unsigned int raidStatus = 1;
    HAGetRemoteRaidStatus(spaces, &raidStatus, kVolumesAndLuns);
    if ((raidStatus & kRemoteRaidCrashed) != 0) {
        HA_HEALTH_REPORT(firstReport, "%s check: remote crash", name);
        return 0;
    }
    if ((raidStatus & kRemoteRaidExpandable) != 0) {
        HA_HEALTH_REPORT(firstReport, "%s check: remote expandable", name);
        return 0;
    }
    return 1;
}

// Returns 1 only when this node is not busy and no volume or LUN fails its DRBD test; an empty
// list passes. The mode decides whether a running upgrade matters and which DRBD rule applies.
int ChkClusterHealthyLocal(SPACE_INFO* spaces, const char* checkName, int mode, int firstReport) {
    const char* name = checkName != nullptr ? checkName : "";
    if (HAGetSpaceBusy() != 0) {
        HA_HEALTH_REPORT(firstReport, "%s check: local space busy", name);
        return 0;
    }
    // A running upgrade blocks a switchover only. The upgrade check itself must still be able to
    // pass while an upgrade is under way.
    if (mode == HA_HEALTH_CHECK_SWITCHOVER && HAIsUpgrading() != 0) {
        HA_HEALTH_REPORT(firstReport, "%s check: upgrading", name);
        return 0;
    }
    for (SPACE_INFO* space = spaces; space != nullptr; space = space->next) {
        if (space->spaceType != 1 && space->spaceType != 2) {
            continue;
        }
        char resource[128];
        std::memset(resource, 0, sizeof(resource));
        if (QUELDrbdGetReferNameFromPath(space->szPath, resource) < 0 || resource[0] == '\0') {
            HA_LOG(ERROR, "Invalid szpath");
            continue;
        }
        HA_DRBD_STATUS status;
        // Fields that the status command leaves unset then compare as empty strings, which match
        // none of the expected states.
        std::memset(&status, 0, sizeof(status));
        if (DRBDCmdGetStatus(resource, &status) == -1) {
            HA_HEALTH_REPORT(firstReport, "%s check: failed to get drbd status", name);
            return 0;
        }
        if (!DrbdHealthyForMode(status, mode)) {
            HA_HEALTH_REPORT(firstReport, "%s check: drbd status not normal", name);
            return 0;
        }
    }
    return 1;
}

// Returns 1 when the pair may go ahead, and 0 for a refusal as well as for data that cannot be
// loaded. The remote side comes first, and while it fails the local side is not examined, so a
// local fault shows up only after the peer has passed.
int HAChkClusterHealthy(SPACE_INFO* spaces, int mode) {
    const char* name = CheckName(mode);
    if (mode == HA_HEALTH_CHECK_SWITCHOVER && HAStatusGet() == kStandalone) {
        HA_LOG(ERROR, "This server is in standalone mode");
        return 0;
    }
    // An upgrade asks the overview whether it is allowed now; an empty passive is not checked.
    bool skipRemote = false;
    if (mode == HA_HEALTH_CHECK_UPGRADE) {
        Json::Value overview(Json::objectValue);
        if (!HALoadOverview(overview)) {
            HA_LOG(ERROR, "Can't load overview");
            return 0;
        }
        static const char kButtons[] = "buttons";
        static const char kUpgradeButton[] = "upgrade_xqm";
        // find takes the begin and end of the key, so the literal's closing NUL is left out by the
        // - 1. A missing button or one of another type does not refuse the upgrade; only the text
        // "disabled" does.
        const Json::Value* buttons = overview.find(kButtons, kButtons + sizeof(kButtons) - 1);
        const Json::Value* upgrade =
            buttons != nullptr && buttons->isObject()
                ? buttons->find(kUpgradeButton, kUpgradeButton + sizeof(kUpgradeButton) - 1)
                : nullptr;
        if (upgrade != nullptr && upgrade->isString() && upgrade->asString() == "disabled") {
            HA_LOG(ERROR, "Upgrade is prohibited now");
            return 0;
        }
        skipRemote = HANodeStatusGet(kPeer) == kEmptyPassive;
    }
    SPACE_INFO* enumerated = nullptr;
    if (spaces == nullptr) {
        if (QUELSpaceInfoEnum(kVolumesAndLuns, &enumerated) < 0) {
            HA_LOG(ERROR, "Failed to enum spaces");
            return 0;
        }
        spaces = enumerated;
    }
    QUEL::KWS::STORAGE_MANAGER::SpaceInfoPtr release(enumerated);

    // Read before the check, because a failure creates the flag. Over four runs: a first failure
    // logs WARN and creates the flag, a second logs DEBUG, a pass logs NOTICE and removes the
    // flag, and the next failure logs WARN again.
    const bool firstRemote = !quelenv::node::Exists(HA_NOT_HEALTHY_REMOTE_FLAG);
    if (!skipRemote && ChkClusterHealthyRemote(spaces, name, firstRemote ? 1 : 0) == 0) {
        TouchFlag(HA_NOT_HEALTHY_REMOTE_FLAG);
        return 0;
    }
    // This is also reached when the remote side was skipped, so a flag left by an earlier remote
    // failure goes away then too.
    if (quelenv::node::Exists(HA_NOT_HEALTHY_REMOTE_FLAG)) {
        HA_LOG(NOTICE, "%s check: remote healthy check passed", name);
        quelenv::node::Remove(HA_NOT_HEALTHY_REMOTE_FLAG);
    }
    const bool first = !quelenv::node::Exists(HA_NOT_HEALTHY_LOCAL_FLAG);
    if (ChkClusterHealthyLocal(spaces, name, mode, first ? 1 : 0) == 0) {
        TouchFlag(HA_NOT_HEALTHY_LOCAL_FLAG);
        return 0;
    }
    if (quelenv::node::Exists(HA_NOT_HEALTHY_LOCAL_FLAG)) {
        HA_LOG(NOTICE, "%s check: local healthy check passed", name);
        quelenv::node::Remove(HA_NOT_HEALTHY_LOCAL_FLAG);
    }
    return 1;
}

// Flattens the records into a map from physical interface to link state, replacing a bond by its
// slaves, and then looks up the interface or the bond's slaves. One live slave is enough: a bond
// with eth0 down and eth1 up returns true. An interface that has no record counts as down.
bool IsPhysicalIFLinkUp(const std::string& ifname, const Json::Value& cibIFs) {
    std::map<std::string, bool> up;
    if (cibIFs.isArray()) {
        for (Json::ArrayIndex i = 0; i < cibIFs.size(); ++i) {
            // The records and the names looked up must use the same naming. The record is
            // converted here and the tested names go through HAUnbiasedIfname below; a name left
            // unconverted on one side could miss its entry.
            const Json::Value record = GetUnbiasedCibIFInfo(cibIFs[i]);
            std::string id;
            if (!StringMember(record, "IF_ID", id)) {
                continue;
            }
            if (!QUEL::HA::Lib::Util::Network::IsBondIF(id)) {
                MapLinkState(record, up);
                continue;
            }
            static const char kSlaves[] = "IF_SLAVES";
            const Json::Value* slaves = record.find(kSlaves, kSlaves + sizeof(kSlaves) - 1);
            if (slaves == nullptr || !slaves->isArray()) {
                continue;
            }
            for (Json::ArrayIndex j = 0; j < slaves->size(); ++j) {
                MapLinkState((*slaves)[j], up);
            }
        }
    }
    std::vector<std::string> tested;
    if (!QUEL::HA::Lib::Util::Network::IsBondIF(ifname)) {
        tested.push_back(HAUnbiasedIfname(ifname));
    } else {
        std::vector<std::string> slaves;
        if (!QUEL::HA::Lib::Util::Network::GetBondSlaveIfnames(ifname, slaves)) {
            HA_LOG(ERROR, "Failed to get bond slaves of [%s]", ifname.c_str());
            HA_LOG(ERROR, "Failed to get bond physical slaves of [%s]", ifname.c_str());
            return false;
        }
        for (const std::string& slave : slaves) {
            tested.push_back(HAUnbiasedIfname(slave));
        }
    }
    for (const std::string& name : tested) {
        const auto found = up.find(name);
        if (found != up.end() && found->second) {
            return true;
        }
    }
    return false;
}

// Returns 1 when the state could be told, even if links are down; the names of those are in down.
// The function appends and never clears, so the caller should pass an empty vector.
int HAGetNodeMonitoredNetStatus(int node, const std::vector<std::string>& names,
                                std::vector<std::string>& down) {
    if (node != kLocal && node != kPeer) {
        HA_LOG(ERROR, "Error: node is not local nor remote, node = [%d]", node);
        return 0;
    }
    const Json::Value cibIFs = GetCibIfInfo(static_cast<_tag_NODE_TYPE_>(node));
    // Missing interface data is a success with nothing reported as down, unlike data of the wrong
    // type, which is an error.
    if (cibIFs.isNull() || names.empty()) {
        return 1;
    }
    if (!cibIFs.isArray()) {
        HA_LOG(ERROR, "Error: cibIFs is not array");
        return 0;
    }
    for (const std::string& name : names) {
        if (!IsPhysicalIFLinkUp(name, cibIFs)) {
            down.push_back(name);
        }
    }
    return 1;
}

// The count returned is that of the monitored interfaces, not of the failed ones, and nullopt
// stands for an error. When the peer does not come online the count is returned with remoteDown
// untouched, so an empty remoteDown can also mean that the peer was not asked.
std::optional<size_t> HAGetMonitoredNetStatus(std::vector<std::string>& localDown,
                                              std::vector<std::string>& remoteDown) {
    std::vector<std::string> names;
    if (!QUEL::HA::Lib::Network::GetMonitoredIFs(names)) {
        HA_LOG(ERROR, "Failed to get monitored interface(s)");
        return std::nullopt;
    }
    if (HAGetNodeMonitoredNetStatus(kLocal, names, localDown) == 0) {
        HA_LOG(ERROR, "Failed to get local monitored net status");
        return std::nullopt;
    }
    if (!QUEL::HA::Lib::Util::WaitRemoteOnline()) {
        return names.size();
    }
    if (HAGetNodeMonitoredNetStatus(kPeer, names, remoteDown) == 0) {
        HA_LOG(ERROR, "Failed to get remote monitored net status");
        return std::nullopt;
    }
    return names.size();
}

// Goes by the configured remote server name alone, so true does not mean that the passive node is
// online.
bool QUELHAHasPassive() {
    char passive[kServerNameSize];
    if (!ReadServerName(HA_CONF_REMOTE_SERVER_NAME, passive)) {
        HA_LOG(ERROR, "Failed to get remote host in ha.conf");
        return false;
    }
    return passive[0] != '\0';
}
