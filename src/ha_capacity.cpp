// Peer capacity and hardware checks: services, a space's copy, memory and disks of the passive
// node against this node's, the peer's RAID status over spaces, and whether the peer still pairs
// with this node.
#define HA_LOG_UNIT "ha"
#include "internal/halog.h"

#include "internal/ha_capacity_internal.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include <json/json.h>

#include <quelha/cib_hd_info.h>
#include <quelha/cib_node_info.h>
#include <quelha/ha_capacity.h>
#include <quelha/ha_drbd.h>
#include <quelha/ha_repair_select.h>
#include <quelha/ha_space.h>
#include <quelha/req_remote.h>
#include <quelha/space.h>
#include <quelha/util_node.h>
#include <quelplatform/cred.h>
#include <quelplatform/hacore.h>
#include <quelplatform/sysinfo.h>

namespace {

// Node number of the other node in the node info, status, role and constraint calls below;
// HACheckRemoteHdd reads this node's own disks under number 1.
constexpr int kPeer = 2;
// These are the two HAStatusGet results the space and disk checks tell apart. With 5 there is no
// passive to compare with, so both pass at once; with 1 they go on; any other status fails them.
constexpr int kStatusNoPassive = 5;
constexpr int kStatusHealthy = 1;

// A result of zero or below counts as no cache, so a caller cannot tell a failed read from an
// empty answer.
bool HasCache() {
    FLASHCACHE_STAT stat;
    std::memset(&stat, 0, sizeof(stat));
    return QUELFlashCacheStatGet(QUEL_FCACHE_CONFIG_ALL, nullptr, &stat) > 0;
}

// Whether the stored credential of the pair, if there is one, leads to the peer over https: 1
// yes, 0 it names another protocol (or cannot be read), -1 there is none.
int StoredCredentialIsHttps() {
    const long id = QUELCredIDGetByApplication("QUEL.PVA.Req.Remote");
    if (id == -1) {
        return -1;
    }
    // The holder frees the credential on each way out. A failed allocation ends the chain below at
    // its first test and gives 0, the same answer as a credential that cannot be loaded.
    std::unique_ptr<QUEL_CRED, void (*)(QUEL_CRED*)> cred(QUELCredAlloc(), QUELCredFree);
    char protocol[8] = {0};
    return cred && QUELCredLoadByID(id, cred.get()) == 0 &&
                   QUELCredProtocolGet(cred.get(), protocol, sizeof(protocol)) == 0 &&
                   std::strcmp(protocol, "https") == 0
               ? 1
               : 0;
}

// HA runs and this node may ask: it is active or of role 4.
bool MayAsk() {
    return QUELHAIsActive() == 1 || QUELHANodeRoleGet() == 4;
}

// HAGetRemoteRaidStatus, counting the spaces whose peer RAID status could not be read.
int GetRemoteRaidStatus(SPACE_INFO* spaces, unsigned int* status, unsigned int typeMask,
                        int* unread) {
    if (spaces == nullptr || status == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return 0;
    }
    *status = 1;
    // The status word has already been set to 1 here, so a caller must test the return value
    // before it trusts the word.
    if (HANodeStatusGet(kPeer) != 3) {
        HA_LOG(ERROR, "Remote node not online");
        return 0;
    }
    return HACollectRemoteSpaceStatus(spaces, status, typeMask, unread);
}

// Callers first make sure the constraint exists. The leading 0 lifts it; HACheckRemoteMemorySize
// passes 1 in the same place to set it.
void ClearMemsizeConstraint() {
    HA_LOG(ERROR, "Unset remote memsize constraint");
    HACrmSetConstraintOnNode(0, kPeer, CRM_CONSTRAINT_MEMSIZE);
}

}  // namespace

namespace ha_capacity {

// Accepts the size as a decimal string or as an unsigned JSON integer. The output is written only
// on success, so a refused value leaves the caller's variable as it was.
bool ReadRemoteMiB(const Json::Value& info, uint64_t& mib) {
    if (!info.isObject() || !info.isMember("NODE_MEMSIZE")) {
        return false;
    }
    const Json::Value* value = &info["NODE_MEMSIZE"];
    uint64_t parsed = 0;
    if (value->isString()) {
        const std::string text = value->asString();
        // The largest 64-bit number, 18446744073709551615, has 20 digits. Longer text is refused
        // here, while 20 digits may still be too large and are left to the check in the loop.
        if (text.empty() || text.size() > 20) {
            return false;
        }
        for (char c : text) {
            if (c < '0' || c > '9') {
                return false;
            }
            const uint64_t digit = static_cast<uint64_t>(c - '0');
            // Tested before multiplying, because unsigned overflow would wrap silently. With
            // parsed at 1844674407370955161, a digit 5 passes and gives the 64-bit maximum; a
            // digit 6 lowers the limit to 1844674407370955160 and is refused.
            if (parsed > (UINT64_MAX - digit) / 10) {
                return false;
            }
            parsed = parsed * 10 + digit;
        }
    } else if (value->isUInt64() && !value->isBool()) {
        parsed = value->asUInt64();
    } else {
        return false;
    }
    // Keeps the value small enough to be shifted back to KiB without losing high bits, as the
    // mismatch log in HACheckRemoteMemorySize does.
    if (parsed > (UINT64_MAX >> 10)) {
        return false;
    }
    mib = parsed;
    return true;
}

// Gives 1 for still paired and 0 for no longer paired. An answer that is malformed or reports a
// failed request is no verdict and counts as paired, so 0 needs a successful outer reply whose
// inner success is false.
int JudgeVerifyReply(const Json::Value& reply) {
    if (!reply.isObject()) {
        return 1;
    }
    if (!reply.isMember("success") || !reply["success"].isBool() || !reply["success"].asBool()) {
        return 1;
    }
    if (!reply.isMember("data") || !reply["data"].isObject()) {
        return 1;
    }
    const Json::Value& data = reply["data"];
    if (!data.isMember("success") || !data["success"].isBool()) {
        return 1;
    }
    return data["success"].asBool() ? 1 : 0;
}

}  // namespace ha_capacity

// A return of 0 means the check was carried out, not that the services are well: that result goes
// into the constraint. On -1 the constraint stays as it was.
int HACheckServiceFail() {
    if (!QUEL::HA::Lib::Util::WaitRemoteOnline()) {
        return -1;
    }
    const Json::Value info = GetCibNodeInfo(kPeer);
    if (!info.isObject()) {
        return -1;
    }
    const char* const keys[] = {"NODE_SERV_SAMBA",
                                "NODE_SERV_ISCSI",
                                "NODE_SERV_FTP",
                                "NODE_SERV_ATALK",
                                "NODE_SERV_NFS",
                                "NODE_SERV_NETWORKING",
                                "NODE_SERV_DIRECTORY_SERVER_FOR_WINDOWS_DOMAIN",
                                "NODE_SERV_XQM"};
    bool failed = false;
    for (const char* key : keys) {
        // Reading through a const value yields null for a missing key and adds nothing, so a
        // service the peer does not report counts as not failed.
        const Json::Value& value = info[key];
        if (value.isString() && value.asString() == "yes") {
            failed = true;
            break;
        }
    }
    HACrmSetConstraintOnNode(failed ? 1 : 0, kPeer, CRM_CONSTRAINT_SERV_FAIL);
    return 0;
}

int HACheckRemoteSpace(const char* spacePath, unsigned int mask) {
    const unsigned int required =
        HA_CHECK_REMOTE_RAID_NORMAL | HA_CHECK_REMOTE_RAID_NOT_CRASHED | HA_CHECK_REMOTE_DRBD;
    // At least one of the three status checks must be asked for; a mask holding only the expand
    // check is refused as invalid.
    if (spacePath == nullptr || (mask & required) == 0) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    const int status = HAStatusGet();
    if (status == kStatusNoPassive) {
        return 0;
    }
    if (status != kStatusHealthy) {
        HA_LOG(ERROR, "HA is not healthy");
        return -1;
    }
    SPACE_INFO* space = nullptr;
    if (QUELSpaceInfoGet(spacePath, &space) < 1 || space == nullptr) {
        HA_LOG(ERROR, "Failed to get space info: %s", spacePath);
        QUELSpaceInfoFree(space);
        return -1;
    }
    // Takes over the space list, which is why the returns below have no free call of their own,
    // unlike the branch above.
    const QUEL::KWS::STORAGE_MANAGER::SpaceInfoPtr release(space);
    // The word starts as "normal" and a space whose peer RAID cannot be read adds nothing to it:
    // such a space fails here rather than pass as normal.
    unsigned int word = 0;
    int unread = 0;
    // The type mask 23 is 16 + 4 + 2 + 1; a space whose type shares none of these bits is skipped
    // and counts neither in the word nor as unread.
    if (GetRemoteRaidStatus(space, &word, 23, &unread) == 0 || unread > 0) {
        HA_LOG(ERROR, "Failed to get remote RAID status");
        return -1;
    }
    if ((mask & HA_CHECK_REMOTE_EXPAND_UNALLOC) != 0) {
        using QUEL::HA::Lib::Space::ExpandDiskCompareResult;
        const ExpandDiskCompareResult result = QUEL::HA::Lib::Space::ExpandUnallocCheck(spacePath);
        // Only these two results fail the check; any other outcome of the comparison lets it go
        // on.
        if (result == ExpandDiskCompareResult::SizeNotEnough ||
            result == ExpandDiskCompareResult::SizeLarger) {
            HA_LOG(ERROR, "Expand check failed: %s", result.name().c_str());
            return -1;
        }
    }
    if ((mask & HA_CHECK_REMOTE_DRBD) != 0 &&
        (space->spaceType == QUEL_SPACE_TYPE_VOLUME || space->spaceType == QUEL_SPACE_TYPE_LUN)) {
        const int drbd = QUELDrbdStatus(space);
        // Status 1 passes alone. Status 2 passes only if the peer comes online and has role type
        // 2, and thanks to the short circuit only that status pays for the wait.
        const bool passes = drbd == 1 || (drbd == 2 && QUEL::HA::Lib::Util::WaitRemoteOnline() &&
                                          HANodeRoleTypeGet(kPeer) == 2);
        if (!passes) {
            HA_LOG(ERROR, "DRBD status is not normal: %d. valid type: %d", drbd, mask);
            return -1;
        }
    }
    if ((mask & HA_CHECK_REMOTE_RAID_NORMAL) != 0) {
        // The word is 1 combined with the peer's status bits. A peer status of 2 makes it 3, which
        // fails the normal check but passes the not-crashed one; a status of 4 makes it 5, which
        // fails both. If both bits are requested, the stricter normal check decides.
        if (word != 1) {
            HA_LOG(ERROR, "RAID status on passive is not normal: %d. valid type: %d", word, mask);
            return -1;
        }
    } else if ((mask & HA_CHECK_REMOTE_RAID_NOT_CRASHED) != 0 && (word & 4u) != 0) {
        HA_LOG(ERROR, "RAID status on passive is crashed: %d. valid type: %d", word, mask);
        return -1;
    }
    return 0;
}

// Returns 0 when the sizes match and -1 when they differ or cannot be judged. A size of 0 asks for
// the peer's own reported value, which is possible only while HA runs; in that state the call also
// keeps the memory constraint up to date.
int HACheckRemoteMemorySize(unsigned long long remoteKiB) {
    const bool running = QUELHAIsRunning() == 1;
    if (running) {
        if (!MayAsk()) {
            return -1;
        }
        if (HAStatusGet() == kStatusNoPassive && remoteKiB == 0) {
            return 0;
        }
    } else if (remoteKiB == 0) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    // Both sides are compared in whole MiB: the peer's node info set carries no finer unit.
    uint64_t remoteMiB = static_cast<uint64_t>(remoteKiB) >> 10;
    if (remoteKiB == 0) {
        const Json::Value info = GetCibNodeInfo(kPeer);
        // No node info at all passes and leaves the constraint alone, whereas info with an
        // unusable size fails below.
        if (info.isNull()) {
            return 0;
        }
        if (!ha_capacity::ReadRemoteMiB(info, remoteMiB)) {
            HA_LOG(ERROR, "Invalid remote memsize");
            return -1;
        }
    }
    const uint64_t localKiB = QLIBSystemPhysMemSizeGet();
    if (localKiB == 0) {
        HA_LOG(ERROR, "Failed to get local memsize");
        return -1;
    }
    // The remainder is dropped as on the peer's side: 8167940 KiB becomes 7976 MiB and matches a
    // peer that reports 7976.
    const uint64_t localMiB = localKiB >> 10;
    const bool equal = localMiB == remoteMiB;
    if (!running) {
        return equal ? 0 : -1;
    }
    // The constraint is set when sizes differ and a cache exists, and lifted when they match or
    // the cache is gone. With a mismatch, a cache and the constraint already there, nothing
    // changes. The return value follows the sizes alone, so a mismatch without a cache still gives
    // -1.
    const bool constrained = HACrmHasConstraintOnNode(kPeer, CRM_CONSTRAINT_MEMSIZE) == 1;
    const bool cache = HasCache();
    if (!equal && !constrained) {
        if (cache) {
            HA_LOG(ERROR, "Set remote memsize constraint");
            HA_LOG(ERROR, "Mismatched memsize [%llu:%llu]",
                   static_cast<unsigned long long>(localMiB << 10),
                   static_cast<unsigned long long>(remoteMiB << 10));
            HACrmSetConstraintOnNode(1, kPeer, CRM_CONSTRAINT_MEMSIZE);
        }
    } else if (constrained && (equal || !cache)) {
        ClearMemsizeConstraint();
    }
    return equal ? 0 : -1;
}

// Memory size matters here only while a cache exists. Without one the call passes whatever the
// sizes are, and removes a constraint left from when there was a cache.
int HACheckRemoteMemorySizeWhenCacheExist(unsigned long long remoteKiB) {
    const bool running = QUELHAIsRunning() == 1;
    if (running && !MayAsk()) {
        return -1;
    }
    if (HasCache()) {
        return HACheckRemoteMemorySize(remoteKiB);
    }
    HA_LOG(DEBUG, "no fcache found, skip checking memsize");
    if (running && HACrmHasConstraintOnNode(kPeer, CRM_CONSTRAINT_MEMSIZE) == 1) {
        ClearMemsizeConstraint();
    }
    return 0;
}

// Returns 1 when the entry was added and 0 when not, the reverse of the 0 and -1 used by its
// caller. Code 3 at location "5" is stored as "(3) 5".
int HAAddHddMissList(int code, PQLIBSZLIST* missList, const char* location) {
    char text[1024];
    snprintf(text, sizeof(text), "(%d) %s", code, location != nullptr ? location : "");
    HA_LOG(NOTICE, "Failed to check remote disk: %s", text);
    if (QLIBCSzListPush(missList, text) < 0) {
        HA_LOG(ERROR, "Failed to add to hdd disk miss list: %s", text);
        return 0;
    }
    return 1;
}

// Mismatches are reported through the list, not the return value: 0 means all disks were compared,
// or there is no passive. After -1 the list may already hold entries for earlier disks.
int HACheckRemoteHdd(const QLIBSZLIST* disks, PQLIBSZLIST* missList, int flag) {
    if (disks == nullptr || missList == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    const int status = HAStatusGet();
    if (status == kStatusNoPassive) {
        return 0;
    }
    if (status != kStatusHealthy) {
        HA_LOG(ERROR, "HA is not healthy");
        return -1;
    }
    // Both disk sets are read once before the loop, so each disk is judged against the same state
    // of the two nodes.
    const Json::Value local = GetCibHdInfo(1);
    if (local.isNull()) {
        return -1;
    }
    const Json::Value remote = GetCibHdInfo(kPeer);
    if (remote.isNull()) {
        HA_LOG(NOTICE, "remote hd info not found");
        return -1;
    }
    const int count = QLIBCSzListCount(disks);
    for (int i = 0; i < count; ++i) {
        const char* path = QLIBCSzListGet(disks, i);
        std::string location;
        if (path == nullptr || !GetDiskIndexByDev(path, location)) {
            HA_LOG(ERROR, "Failed to get location from %s", path != nullptr ? path : "");
            return -1;
        }
        const std::optional<HA_MISMATCH_DISK_ENUM> code =
            QUEL::HA::Lib::Space::CheckRemoteDisk(location, local, remote, flag == 1);
        // An empty result means the disk could not be judged and ends the run; a mismatch is only
        // noted and the loop continues.
        if (!code) {
            return -1;
        }
        if (*code != HA_MISMATCH_DISK_NONE &&
            HAAddHddMissList(static_cast<int>(*code), missList, location.c_str()) == 0) {
            return -1;
        }
    }
    return 0;
}

// Returns 0 when this node lacks the settings to ask or the peer denies the pair, and 1 when the
// peer confirms it or gives no usable answer.
int HAVerifyIsInHA() {
    char peer[20] = {0};
    // The address is not used further on; its presence only shows that a peer is configured.
    if (QUELHAGetConf(HA_CONF_REMOTE_HA_IP, 0, peer, sizeof(peer)) != 0 || peer[0] == '\0') {
        HA_LOG(ERROR, "Failed to get remote ip");
        return 0;
    }
    // The seed is a 32-bit number in decimal: "4294967295" and its terminator need 11 bytes.
    char seed[16] = {0};
    if (QUELHAGetConf(HA_CONF_KEY_SEED, 0, seed, sizeof(seed)) != 0 || seed[0] == '\0') {
        HA_LOG(ERROR, "Failed to get corosync key");
        return 0;
    }
    char host[64] = {0};
    if (GetLocalHostname(host, sizeof(host)) != 0 || host[0] == '\0') {
        HA_LOG(ERROR, "Failed to get host name");
        return 0;
    }
    // The seed is the pair's secret: it goes over https or not at all. A peer that cannot be
    // asked so counts as still paired, as an unreachable one does.
    if (StoredCredentialIsHttps() == 0) {
        HA_LOG(ERROR, "Refused to send the key seed over a connection that is not https");
        std::memset(seed, 0, sizeof(seed));
        return 1;
    }
    HA_REQ_REMOTE_API_INFO api;
    std::memset(&api, 0, sizeof(api));
    if (HAReqRemoteSetAPIInfo("QUEL.PVA.Ask.Remote", 1, "verify_passive_match", &api) != 0) {
        HA_LOG(ERROR, "Failed to set api information");
        std::memset(seed, 0, sizeof(seed));
        return 0;
    }
    Json::Value params(Json::objectValue);
    params["host"] = host;
    // The JSON value keeps its own copy of the text, so the buffer can be zeroed on the next line
    // without emptying the request.
    params["key"] = seed;
    std::memset(seed, 0, sizeof(seed));
    // The seed travels only inside the request with the stored credential of the pair, never
    // with an account of its own.
    Json::Value reply;
    const int sent = HAReqRemoteSend(&api, params, reply);
    // Replaces the seed in the parameters before either return below.
    params["key"] = "";
    if (sent != 0) {
        HA_LOG(NOTICE, "Remote is not online");
        return 1;
    }
    return ha_capacity::JudgeVerifyReply(reply);
}

const char* HAStatusStr(int status) {
    switch (status) {
        case 1:
            return "healthy";
        case 2:
            return "warning";
        case 3:
            return "error";
        case 4:
            return "standalone";
        case 5:
            return "empty_passive";
        default:
            return "unknown";
    }
}

// Adds bits to the status word without resetting it, so the caller must pass a valid pointer with
// the starting value already in place. It returns 1 even if reads failed; only the optional
// counter reveals those.
int HACollectRemoteSpaceStatus(SPACE_INFO* spaces, unsigned int* status, unsigned int typeMask,
                               int* unread) {
    for (SPACE_INFO* space = spaces; space != nullptr; space = space->next) {
        if ((space->spaceType & typeMask) == 0) {
            continue;
        }
        RAID_INFO record;
        std::memset(&record, 0, sizeof(record));
        if (HARemoteMDStatusGet(space, &record) < 0) {
            HA_LOG(ERROR, "Failed to get remote space status of %s", space->szPath);
            if (unread != nullptr) {
                ++*unread;
            }
            continue;
        }
        *status |= record.status;
    }
    return 1;
}

// No counter is passed, so unreadable spaces are only logged: a resulting status of 1 can also
// mean that no space was read.
int HAGetRemoteRaidStatus(SPACE_INFO* spaces, unsigned int* status, unsigned int typeMask) {
    return GetRemoteRaidStatus(spaces, status, typeMask, nullptr);
}
