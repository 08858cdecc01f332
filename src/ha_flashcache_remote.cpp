// The SSD-cache exchange of the active node: the construct file is written, one request goes to
// the passive with it attached, and the SSD-cache DC status is read every 5 s while this node's
// message handler records the passive's answer there.
#include "quelha/ha_flashcache_remote.h"

#include <errno.h>
#include <string.h>

#include <memory>
#include <string>

#include <quelplatform/hacore.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>
#include <quelplatform/storage.h>

#include "internal/space_conf_internal.h"

#include "quelha/cib_md_info.h"
#include "quelha/ha_dc_status.h"
#include "quelha/ha_flashcache_conf.h"
#include "quelha/ha_msg.h"
#include "quelha/ha_repair_select.h"
#include "quelha/ha_space_record.h"
#include "quelha/util.h"
#include "quelha/util_node.h"

// Set ahead of halog.h, which is included right after it. The name is also passed to QLIBCErrSetEx
// further down, so changing it changes the source recorded with that error as well.
#define HA_LOG_UNIT "ha_flashcache"
#include "internal/halog.h"

namespace {

// The wait loop turns its limit into a number of readings with a literal 5, so that divisor has to
// change together with this value. Creating a cache also uses it as a pause before SetCibMdInfo.
constexpr double kPollSeconds = 5;
constexpr unsigned kLockSeconds = 300;
// Paths are compared over their first 128 characters only. Two paths that differ only after that
// count as the same space.
constexpr size_t kPathCompare = 128;
constexpr int kPathListSize = 4096;
constexpr int kSectionKeys = 64;
constexpr int kSsdInfoKeys = 1024;
// Shared by the space sections and the SSD section, so both are written with the same key=value
// layout.
constexpr const char* kSectionFormat = "\t%s=%s\n";

// The codes for a failed send, invalid input and a failed dump are handed back as return values
// here and are not stored in the DC status. A caller that needs to tell them apart has to look at
// the return value.
constexpr DcStatusCode kStatusSendFail = 0x804u;
constexpr DcStatusCode kStatusInvalid = 0x811u;
constexpr DcStatusCode kStatusDumpFail = 0x813u;
// Compared with the outcome of a repair exchange; QUELHAFlashcacheRepair turns it into -2.
constexpr DcStatusCode kStatusRecreateSpace = 0x819u;

constexpr unsigned int kSysctlSkipSeqIO = 16;
constexpr int kSysctlSkipSeqIOOn = 1024;

constexpr int kPeerNode = 2;
// The mask of HADcStatusInit that resets the SSD-cache DC status.
constexpr unsigned int kResetFlashcacheStatus = 2;

struct RequestRow {
    DcConstructType type;
    CRM_CMD_ENUM command;
};

// A construct type without a row here cannot be sent: the send returns -1 and the wait ends with
// kStatusSendFail. A new type therefore needs its row here as well as its writer.
const RequestRow kRequests[] = {
    {HA_DC_CONSTRUCT_FLASHCACHE_CREATE, CRM_CMD_FLASHREQ},
    {HA_DC_CONSTRUCT_FLASHCACHE_REMOVE, CRM_CMD_FLARMREQ},
    {HA_DC_CONSTRUCT_FLASHCACHE_INTEGRITY, CRM_CMD_FLAITREQ},
    {HA_DC_CONSTRUCT_FLASHCACHE_REPAIR, CRM_CMD_FLARPREQ},
    {HA_DC_CONSTRUCT_FLASHCACHE_FILTER, CRM_CMD_FLAFTREQ},
    {HA_DC_CONSTRUCT_FLASHCACHE_SYSCTL, CRM_CMD_FLASSREQ},
};

// Exactly 1 counts as active, so an error return is treated like a node that is not active.
bool IsActive() {
    return QUELHAIsActive() == 1;
}

bool HasText(const char* text) {
    return text != nullptr && text[0] != '\0';
}

// The handle owns the lock, so the caller's scope decides how long it is held. After a failed wait
// of up to 300 seconds the handle is empty and the failure is already logged; callers just test it
// and return.
QUEL::HA::Lib::Util::ResourceLockHandle LockCache(const char* failure) {
    QUEL::HA::Lib::Util::ResourceLockHandle lock =
        QUEL::HA::Lib::Util::lockResource(HA_LOCK_RESOURCE, kLockSeconds);
    if (!lock) {
        HA_LOG(ERROR, "%s", failure);
    }
    return lock;
}

// The configuration of the list whose space path is the space's.
const FLASHCACHE_CONFIG* ConfigOf(const FLASHCACHE_CONFIG* configs, const SPACE_INFO* space) {
    // An empty list is valid and gives no match, which is how a remove request passes through
    // here. Entries without a space path are skipped and the first match wins.
    for (const FLASHCACHE_CONFIG* c = configs; c != nullptr; c = c->next) {
        if (c->szSpacePath != nullptr &&
            strncmp(c->szSpacePath, space->szPath, kPathCompare) == 0) {
            return c;
        }
    }
    return nullptr;
}

const SPACE_INFO* SsdSpaceOf(const SPACE_INFO* ssdSpaces, const char* ssdSpacePath) {
    // A configuration without an SSD path finds nothing, and the caller treats that as an error
    // for the whole construct file.
    if (ssdSpacePath == nullptr) {
        return nullptr;
    }
    for (const SPACE_INFO* s = ssdSpaces; s != nullptr; s = s->next) {
        if (strncmp(s->szPath, ssdSpacePath, kPathCompare) == 0) {
            return s;
        }
    }
    return nullptr;
}

using SpacePtr = quelha_internal::SpaceListPtr;

struct HashFree {
    void operator()(QLIBC_SZHASH* hash) const { QLIBCSzHashFree(hash); }
};
using HashPtr = std::unique_ptr<QLIBC_SZHASH, HashFree>;

// The space's section of the construct file (no keys without a configuration).
bool AddSpaceSection(const SPACE_INFO* space, const FLASHCACHE_CONFIG* configs,
                     const SPACE_INFO* ssdSpaces, QLIBC_SZHASH* ssdInfo) {
    // This hash is new for each space, while ssdInfo is shared by all spaces of the request and
    // keeps growing from call to call.
    HashPtr section(QLIBCSzHashAlloc(kSectionKeys));
    if (!section) {
        HA_LOG(ERROR, "Failed to allocate");
        return false;
    }
    const FLASHCACHE_CONFIG* config = ConfigOf(configs, space);
    // A missing configuration is not an error: the space still gets a section, just without keys.
    // A configuration whose SSD space cannot be found is an error, and it stops the request before
    // anything is sent.
    if (config != nullptr) {
        const SPACE_INFO* ssdSpace = SsdSpaceOf(ssdSpaces, config->szSSDSpacePath);
        if (ssdSpace == nullptr) {
            HA_LOG(ERROR, "Can not find any SSD space with path %s",
                   config->szSSDSpacePath != nullptr ? config->szSSDSpacePath : "");
            return false;
        }
        // The dump functions report success as 1, whereas QLIBCFileAddSection below reports it as
        // 0. The two checks must not be made alike.
        if (HAFlashcacheDumpSpaceSection(section.get(), ssdInfo, config, ssdSpace) != 1) {
            HA_LOG(ERROR, "Failed to collect space data");
            return false;
        }
    }
    if (QLIBCFileAddSection(HA_FLASHCACHE_CONF_FILE, space->szPath, section.get(),
                            kSectionFormat) != 0) {
        HA_LOG(ERROR, "Failed to add section - %s", space->szPath);
        return false;
    }
    return true;
}

// The construct layout of the request as a whole new file.
bool WriteConstructFile(DcConstructType constructType, const SPACE_INFO* spaces,
                        const FLASHCACHE_CONFIG* configs, int fastRemove) {
    // The sections below are all added to this one path, so the old file is removed first to keep
    // the sections of an earlier request out of this one. The result is not checked, since there
    // may be no old file.
    quelenv::node::Remove(HA_FLASHCACHE_CONF_FILE);
    if (QLIBCFileTouch(HA_FLASHCACHE_CONF_FILE) != 0) {
        HA_LOG(ERROR, "Failed to touch %s", HA_FLASHCACHE_CONF_FILE);
        return false;
    }
    SPACE_INFO* ssdSpaces = nullptr;
    if (QUELSpaceInfoEnum(QUEL_SPACE_TYPE_SSD, &ssdSpaces) < 0) {
        HA_LOG(ERROR, "Failed to enum ssd space");
        return false;
    }
    // ssdHeld frees the list on every later return; the raw pointer stays in use below as a
    // borrowed view of it.
    SpacePtr ssdHeld(ssdSpaces);
    // Only a fastRemove of exactly 1 asks for the fast way; 0, 2 or -1 all give an ordinary
    // request.
    if (HAFlashcacheDumpInfoSection(spaces, ssdSpaces, constructType, fastRemove == 1) != 1) {
        return false;
    }
    HashPtr ssdInfo(QLIBCSzHashAlloc(kSsdInfoKeys));
    if (!ssdInfo) {
        HA_LOG(ERROR, "Failed to allocate");
        return false;
    }
    // With no spaces, as a filter request may have, the loop does nothing and the file holds the
    // info section and an SSD section without keys.
    for (const SPACE_INFO* space = spaces; space != nullptr; space = space->next) {
        if (!AddSpaceSection(space, configs, ssdSpaces, ssdInfo.get())) {
            return false;
        }
    }
    // Written after the loop because AddSpaceSection fills ssdInfo space by space; written
    // earlier, it would lack the SSD data of the spaces still to come.
    if (QLIBCFileAddSection(HA_FLASHCACHE_CONF_FILE, HA_FCACHE_SECTION_SSD_INFO, ssdInfo.get(),
                            kSectionFormat) != 0) {
        HA_LOG(ERROR, "Failed to add section - %s", HA_FCACHE_SECTION_SSD_INFO);
        return false;
    }
    return true;
}

// The blank-joined paths of the spaces for the log ("" when they do not fit).
std::string PathList(const SPACE_INFO* spaces) {
    char buffer[kPathListSize];
    // The list serves the log only, so a failure costs the text and not the operation. The return
    // copies the buffer into a std::string before the array goes out of scope.
    if (HAGetSpacePathList(spaces, buffer, sizeof(buffer)) != 0) {
        buffer[0] = '\0';
    }
    return buffer;
}

// The closing steps of the locked operations.
void CheckIntegrityAfter() {
    // This starts another full exchange when there are caches, which resets the SSD-cache DC
    // status. After an operation that ends here, that status describes the integrity request, not
    // the operation itself. A failure is logged and leaves the caller's result as it was.
    if (HACheckRemoteFlashcacheIntegrity() < 0) {
        HA_LOG(ERROR, "Failed to check remote flashcache integrity");
    }
}

// The exchange of every cache of this node under the construct type (filter or creation).
int ExchangeAll(DcConstructType constructType, const char* name, bool withoutSpaces) {
    SPACE_INFO* spaces = nullptr;
    FLASHCACHE_CONFIG* configs = nullptr;
    if (HAFlashcacheGetSpaceConfigs(&spaces, &configs) != 0) {
        HA_LOG(ERROR, "error get all space with flashcache");
        return -1;
    }
    SpacePtr spacesHeld(spaces);
    // A filter request goes out even when no cache is left. A creation without spaces is skipped,
    // because DumpFlashcacheInfo would reject it as invalid.
    if (spaces != nullptr || withoutSpaces) {
        HA_LOG(NOTICE, "%s: %s", name, PathList(spaces).c_str());
        // The status is dropped on purpose of the return contract: ExchangeAll gives -1 only when
        // the local lists cannot be read, and 0 whatever the passive answers.
        DumpFlashcacheInfo(constructType, spaces, configs, 0);
    }
    // Freed only after the exchange, since DumpFlashcacheInfo reads the list while it writes the
    // file.
    QUELFlashCacheConfigFree(configs);
    return 0;
}

}  // namespace

// ---- The exchange ----------------------------------------------------------------------------

int HAFlashcacheSendConstructMsg(DcConstructType constructType) {
    // Stays null when no row matches, which is the test for an unsupported type below.
    const char* tag = nullptr;
    for (const RequestRow& row : kRequests) {
        if (row.type == constructType) {
            tag = CrmCmdTag(row.command);
        }
    }
    if (tag == nullptr) {
        HA_LOG(ERROR, "not support type: %d", static_cast<int>(constructType));
        return -1;
    }
    const CrmCmdRequestFrame frame = CrmCmdZeroFieldRequest(tag);
    // The construct file is attached by its path, so it must be complete before this call. The
    // return value tells only whether the message was sent; the passive's answer arrives through
    // the DC status.
    if (SendAisMsg(frame.data(), static_cast<int>(frame.length()), HA_FLASHCACHE_CONF_FILE) != 0) {
        HA_LOG(ERROR, "Failed to send ais msg");
        return -1;
    }
    return 0;
}

// Expects the caller to have set the DC status to running. Otherwise a "done" left by an earlier
// exchange would end the wait at the first reading.
DcStatusCode HAFlashcacheWaitRemoteConstruct(DcConstructType constructType) {
    const int limit = HADcConstructTimeout(constructType);
    if (!QUEL::HA::Lib::Util::WaitRemoteOnline()) {
        HA_LOG(NOTICE, "passive not online");
        return HA_DC_STATUS_PASSIVE_OFFLINE;
    }
    if (HAFlashcacheSendConstructMsg(constructType) != 0) {
        return kStatusSendFail;
    }
    // The request is sent once, before the loop; the loop only reads the status. It ends on done,
    // on an error status, on the time limit or when the passive goes offline.
    for (long reading = 0;; ++reading) {
        const DcStatusCode status = HADcStatusGet(HA_DC_TYPE_FLASHCACHE);
        HA_LOG(NOTICE, "waiting construct... ret=%d", static_cast<int>(status));
        if (status == HA_DC_STATUS_FLASHCACHE_DONE || HADcStatusIsError(status)) {
            return status;
        }
        // A limit of 0 means no time limit. With a limit of 60, 60 / 5 is 12, so the wait gives up
        // at reading 13, after 13 pauses or about 65 seconds. What comes back is the last status
        // read, not a timeout code, so callers should test for done rather than for particular
        // errors.
        if (limit != 0 && reading > limit / 5) {
            HA_LOG(ERROR, "wait construct remote timeout....");
            return status;
        }
        quelenv::Sleep(kPollSeconds);
        // Asked again after each pause so that a passive that disappears ends the wait, even when
        // there is no time limit.
        if (!QUEL::HA::Lib::Util::WaitRemoteOnline()) {
            HA_LOG(NOTICE, "passive not online");
            return HA_DC_STATUS_PASSIVE_OFFLINE;
        }
    }
}

DcStatusCode DumpFlashcacheInfo(DcConstructType constructType, const SPACE_INFO* spaces,
                                const FLASHCACHE_CONFIG* configs, int fastRemove) {
    // Filter is the one type that may come without spaces.
    if (spaces == nullptr && constructType != HA_DC_CONSTRUCT_FLASHCACHE_FILTER) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return kStatusInvalid;
    }
    if (!QUEL::HA::Lib::Util::WaitRemoteOnline()) {
        HA_LOG(NOTICE, "passive not online");
        return HA_DC_STATUS_PASSIVE_OFFLINE;
    }
    // The reset and the running mark come before the request is sent. Done later, they could wipe
    // out a quick answer; left out, the wait could take the previous exchange's result for this
    // one.
    HADcStatusInit(kResetFlashcacheStatus);
    HADcStatusSet(HA_DC_TYPE_FLASHCACHE, HA_DC_STATUS_FLASHCACHE_RUNNING);
    HA_LOG(NOTICE, "DumpFlashcacheInfo");
    // The request goes out only once the whole file is written; a failure here returns without
    // sending anything.
    if (!WriteConstructFile(constructType, spaces, configs, fastRemove)) {
        HA_LOG(ERROR, "Failed to dump flashcache input");
        return kStatusDumpFail;
    }
    return HAFlashcacheWaitRemoteConstruct(constructType);
}

int HAFlashcacheGetSpaceConfigs(SPACE_INFO** spaces, FLASHCACHE_CONFIG** configs) {
    // Both output pointers must be given and must point to null, so a list the caller already
    // holds is never overwritten. No caches at all is a success with both lists left empty.
    if (spaces == nullptr || configs == nullptr || *spaces != nullptr || *configs != nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    if (QUELFlashCacheConfigGet(QUEL_FCACHE_CONFIG_ALL, nullptr, configs) < 0) {
        HA_LOG(ERROR, "Failed to get flashcache config");
        *configs = nullptr;
        return -1;
    }
    // A space that cannot be read is skipped, but its configuration stays in the list. Three
    // configurations with one unreadable space give two spaces and three configurations, so the
    // lists must be matched by path, as ConfigOf does, and never by position.
    for (const FLASHCACHE_CONFIG* c = *configs; c != nullptr; c = c->next) {
        SPACE_INFO* space = nullptr;
        if (c->szSpacePath == nullptr || QUELSpaceInfoGet(c->szSpacePath, &space) != 1 ||
            space == nullptr) {
            HA_LOG(WARN, "get space %s error on active, skip this",
                   c->szSpacePath != nullptr ? c->szSpacePath : "");
            QUELSpaceInfoFree(space);
            continue;
        }
        // After a successful push the space belongs to the list. After a failed one it is still
        // separate, so it is freed along with both lists, and the outputs go back to null so that
        // the caller has nothing left to free.
        if (QUELSpaceInfoPush(spaces, space) != 0) {
            HA_LOG(ERROR, "push space info failed");
            QUELSpaceInfoFree(space);
            QUELSpaceInfoFree(*spaces);
            QUELFlashCacheConfigFree(*configs);
            *spaces = nullptr;
            *configs = nullptr;
            return -1;
        }
    }
    return 0;
}

// ---- Exported operations ---------------------------------------------------------------------

int QUELHAFlashcacheCreateNoLock(const SPACE_INFO* spaces, const FLASHCACHE_CONFIG* configs) {
    if (!IsActive()) {
        return -1;
    }
    // Gives -1 only when this node is not active. How the exchange went has to be read from the
    // SSD-cache DC status. The caller is expected to hold the resource lock.
    DumpFlashcacheInfo(HA_DC_CONSTRUCT_FLASHCACHE_CREATE, spaces, configs, 0);
    return 0;
}

int QUELHAFlashcacheRemoveNoLock(const SPACE_INFO* spaces, int fastRemove) {
    if (!IsActive()) {
        return -1;
    }
    if (spaces == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    // No configurations are passed, so the space sections of a remove request carry no keys.
    DumpFlashcacheInfo(HA_DC_CONSTRUCT_FLASHCACHE_REMOVE, spaces, nullptr, fastRemove);
    return 0;
}

int QUELHAFlashcacheCreate(const SPACE_INFO* spaces, const FLASHCACHE_CONFIG* configs) {
    int result = -1;
    {
        // The inner block releases the lock before the integrity exchange and the pause, so other
        // operations need not wait for them. Failing to get the lock returns at once and skips
        // these closing steps.
        QUEL::HA::Lib::Util::ResourceLockHandle lock = LockCache("Failed to lock for create cache");
        if (!lock) {
            return -1;
        }
        result = QUELHAFlashcacheCreateNoLock(spaces, configs);
    }
    CheckIntegrityAfter();
    quelenv::Sleep(kPollSeconds);
    SetCibMdInfo();
    return result;
}

int QUELHAFlashcacheRemove(const SPACE_INFO* spaces, int fastRemove) {
    int result = -1;
    // A null list needs no lock and leaves the result at -1, yet the integrity check below still
    // runs.
    if (spaces == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
    } else {
        QUEL::HA::Lib::Util::ResourceLockHandle lock = LockCache("Failed to lock for remove cache");
        if (!lock) {
            return -1;
        }
        result = QUELHAFlashcacheRemoveNoLock(spaces, fastRemove);
    }
    CheckIntegrityAfter();
    return result;
}

int QUELHAFlashcacheFilterALL() {
    int result = 0;
    // On a node that is not active this counts as success: no filter request is sent and the
    // result stays 0, but the closing check still runs.
    if (!IsActive()) {
        HA_LOG(NOTICE, "should be active");
    } else {
        QUEL::HA::Lib::Util::ResourceLockHandle lock = LockCache("Failed to lock for filter cache");
        if (!lock) {
            return -1;
        }
        result = ExchangeAll(HA_DC_CONSTRUCT_FLASHCACHE_FILTER, "QUELHAFlashcacheFilterALL", true);
    }
    CheckIntegrityAfter();
    return result;
}

int QUELHAFlashcacheCreateALL() {
    int result = 0;
    {
        QUEL::HA::Lib::Util::ResourceLockHandle lock =
            LockCache("Failed to lock for create all cache");
        if (!lock) {
            return -1;
        }
        // The false means that a node without caches sends no creation request and still returns
        // 0.
        result = ExchangeAll(HA_DC_CONSTRUCT_FLASHCACHE_CREATE, "QUELHAFlashcacheCreateALL", false);
    }
    CheckIntegrityAfter();
    return result;
}

int HACheckRemoteFlashcacheIntegrity() {
    SPACE_INFO* spaces = nullptr;
    FLASHCACHE_CONFIG* configs = nullptr;
    // Takes no lock of its own; the operations here call it after releasing theirs. It gives -1
    // only when the local lists cannot be read, and the passive's answer does not change the
    // result.
    if (HAFlashcacheGetSpaceConfigs(&spaces, &configs) != 0) {
        return -1;
    }
    if (spaces != nullptr) {
        HA_LOG(NOTICE, "QUELHAFlashcacheChkIntegrity: %s", PathList(spaces).c_str());
        DumpFlashcacheInfo(HA_DC_CONSTRUCT_FLASHCACHE_INTEGRITY, spaces, configs, 0);
    }
    QUELSpaceInfoFree(spaces);
    QUELFlashCacheConfigFree(configs);
    // Runs even when there are no caches, and a failure is only logged.
    if (QUELHADumpDiskConf(nullptr, nullptr) != 0) {
        HA_LOG(ERROR, "Failed to dump disk conf");
    }
    return 0;
}

int QUELHAFlashcacheDoSysctlSet(unsigned int op, int value, const char* cacheDevice,
                                const char* underDevice) {
    // Only an inactive node or a failed lock gives -1. Missing devices, an offline passive, a
    // failed dump and the passive's own answer all end in 0.
    if (!IsActive()) {
        return -1;
    }
    QUEL::HA::Lib::Util::ResourceLockHandle lock =
        LockCache("Failed to lock for construct remote cache");
    if (!lock) {
        return -1;
    }
    if (cacheDevice == nullptr || underDevice == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return 0;
    }
    if (!QUEL::HA::Lib::Util::WaitRemoteOnline()) {
        HA_LOG(NOTICE, "passive not online");
        return 0;
    }
    HADcStatusInit(kResetFlashcacheStatus);
    HADcStatusSet(HA_DC_TYPE_FLASHCACHE, HA_DC_STATUS_FLASHCACHE_RUNNING);
    // A sysctl request has no space list, so it is written by its own function instead of
    // WriteConstructFile. The status is prepared first, in the same order as in
    // DumpFlashcacheInfo.
    if (DumpFlashcacheSysctlSet(op, value, cacheDevice, underDevice) != 0) {
        HA_LOG(ERROR, "Failed to dump flashcache input");
        return 0;
    }
    HAFlashcacheWaitRemoteConstruct(HA_DC_CONSTRUCT_FLASHCACHE_SYSCTL);
    return 0;
}

int QUELHAFlashcacheRepair(const char* referencePath) {
    // Returns 0 when the repair is done or this node is not active, -2 when the status asks for
    // the space to be recreated, and -1 for everything else. It takes no lock itself.
    if (!IsActive()) {
        return 0;
    }
    if (!HasText(referencePath)) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    HA_LOG(NOTICE, "Start to repair remote flashcache of %s", referencePath);
    FLASHCACHE_CONFIG* configs = nullptr;
    if (QUELFlashCacheConfigGet(QUEL_FCACHE_CONFIG_BY_REFERENCE, referencePath, &configs) <= 0 ||
        configs == nullptr) {
        HA_LOG(ERROR, "Failed to get flashcache config of %s", referencePath);
        QUELFlashCacheConfigFree(configs);
        return -1;
    }
    // The request is about this one configuration and its one space.
    FLASHCACHE_CONFIG config = *configs;
    // Only the copy is cut off from its successors, so the original list can still be freed whole.
    // The copy's path pointers still refer to that list's memory, which is why configs is freed
    // only after the exchange.
    config.next = nullptr;
    SPACE_INFO* space = nullptr;
    if (config.szSpacePath == nullptr || QUELSpaceInfoGet(config.szSpacePath, &space) != 1 ||
        space == nullptr) {
        HA_LOG(ERROR, "Failed to get space of %s",
               config.szSpacePath != nullptr ? config.szSpacePath : "");
        QUELSpaceInfoFree(space);
        QUELFlashCacheConfigFree(configs);
        return -1;
    }
    SpacePtr spaceHeld(space);
    const DcStatusCode status =
        DumpFlashcacheInfo(HA_DC_CONSTRUCT_FLASHCACHE_REPAIR, space, &config, 0);
    QUELFlashCacheConfigFree(configs);
    // Anything but done is a failure, including a wait that timed out while the status was still
    // running.
    if (status == HA_DC_STATUS_FLASHCACHE_DONE) {
        return 0;
    }
    HA_LOG(ERROR, "Failed to repair remote flashcache [%s], dc status = %d", referencePath,
           static_cast<int>(status));
    if (status == kStatusRecreateSpace) {
        HA_LOG(NOTICE, "Need to recrate space for [%s]", referencePath);
        return -2;
    }
    return -1;
}

int HAChkAndSetFlashcacheSysctl() {
    const int role = QUELHANodeRoleGet();
    // An upgrade is a quiet success whatever the role, so this test comes before the one that
    // gives -1 for a node that is not active.
    if (HAIsUpgrading() != 0) {
        return 0;
    }
    if (role != HA_ROLE_ACTIVE && role != HA_ROLE_ACTIVE_ALONE) {
        return -1;
    }
    // With the peer not online there is nobody to send settings to, so the call ends with 0 before
    // the configurations are read.
    if (HANodeStatusGet(kPeerNode) != HA_NODE_STATUS_ONLINE) {
        return 0;
    }
    FLASHCACHE_CONFIG* configs = nullptr;
    if (QUELFlashCacheConfigGet(QUEL_FCACHE_CONFIG_ALL, nullptr, &configs) < 0) {
        HA_LOG(ERROR, "Failed to get flashcache config");
        return -1;
    }
    for (const FLASHCACHE_CONFIG* c = configs; c != nullptr; c = c->next) {
        if (HasText(c->szSSDSpacePath) && HasText(c->szSpacePath)) {
            // Every cache gets its own lock and its own exchange. A skipSeqIO of 1 sends option 16
            // with value 1024, any other value sends it with 0. The result is ignored, so one
            // failure does not keep the remaining caches from being set.
            QUELHAFlashcacheDoSysctlSet(kSysctlSkipSeqIO,
                                        c->skipSeqIO == 1 ? kSysctlSkipSeqIOOn : 0,
                                        c->szSSDSpacePath, c->szSpacePath);
        }
    }
    QUELFlashCacheConfigFree(configs);
    return 0;
}

int QUELHAChkPassiveSSDCacheBySpace(int first, int second, const char* spacePath) {
    if (!HasText(spacePath)) {
        QLIBCErrSetEx(QLIBC_ERR_INVALID, HA_LOG_UNIT, __LINE__);
        return -1;
    }
    // An answer of 0 ends the check with success before any SSD is looked up; every other answer
    // goes on to the disks.
    if (QUELVSpaceCanDo(spacePath, QUEL_VSPACE_ACTION_CARRY, QUEL_VSPACE_LAYER_CACHE, 0) == 0) {
        return 0;
    }
    SPACE_INFO* ssdSpace = nullptr;
    if (QUELSpaceSSDCacheInfoGet(spacePath, &ssdSpace) < 0 || ssdSpace == nullptr) {
        QUELSpaceInfoFree(ssdSpace);
        return -1;
    }
    SpacePtr ssdHeld(ssdSpace);
    // The list is passed on by its address, so the call may change the pointer. Both exits
    // therefore free the variable as it stands after the call.
    PQLIBSZLIST disks = QLIBCSzListAlloc(8);
    if (disks == nullptr || QUELHAGetUsedDisk(ssdSpace, &disks) != 0) {
        HA_LOG(ERROR, "error get disks from %s", ssdSpace->szPath);
        QLIBCSzListFree(disks);
        return -1;
    }
    const int result = QUELHAChkPassiveSSDCache(first, second, disks);
    QLIBCSzListFree(disks);
    return result;
}

int QUELHAChkPassiveSSDCache(int first, int second, const QLIBSZLIST* disks) {
    (void)first;
    (void)second;
    (void)disks;
    return 0;
}
