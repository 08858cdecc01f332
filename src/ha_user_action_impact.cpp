// The user-action impact store: which host is down because a user took it down (powered it off,
// restarted it, ...), kept in one JSON file that both nodes hold alike.
#define HA_LOG_UNIT "ha_user_action_impact"
#include "internal/halog.h"
#include "internal/text_helpers.h"

#include <unistd.h>

#include <exception>
#include <iterator>
#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/ha_user_action_impact.h>
#include <quelha/json_value.h>
#include <quelha/util.h>
#include <quelha/util_node.h>
#include <quelha/util_rsync.h>
#include <quelplatform/hacore.h>
#include <quelplatform/quelenv.h>

namespace QUEL {
namespace HA {
namespace Lib {

namespace {

using quelha_internal::LogText;

// The file maps an impact text to an object keyed by host name, and each entry added here holds an
// action. For example, host_poweroff holds the passive's name, whose action is reboot_passive.
const std::string kImpactConfPath = "/var/lib/ha/user_action_impact.conf";
const std::string kActionKey = "action";

// Every access to the file is serialised with this resource lock.
const HA_RESOURCE_LOCK_TYPE kImpactLockType = HA_LOCK_USER_ACTION_IMPACT;
const unsigned kImpactLockWait = 10;

const int kRemoteDrbdIpSize = 20;

// A text's position is the numeric value of its IMPACT enumerator, so the order must follow the
// enum. The texts are also keys in the stored file, so renaming one leaves existing entries under
// the old key.
const char* const kImpactTexts[] = {
    "host_poweroff",
    "unknown",
};

// Indexed by the numeric value of ACTION in the same way; a new text belongs at the position of
// its enumerator.
const char* const kActionTexts[] = {
    "upgrade",
    "switchover",
    "bind_ha",
    "bind_passive",
    "unbind_ha",
    "unbind_local",
    "unbind_remote",
    "reboot_ha",
    "reboot_active",
    "reboot_passive",
    "shutdown_ha",
    "shutdown_active",
    "shutdown_passive",
    "sb_shutdown_local",
    "sb_local_to_active",
    "sb_local_to_passive",
    "unknown",
};

// A value outside the table gives an empty string instead of reading past its end: with two texts,
// 0 and 1 are valid and 2 gives the empty string.
std::string HAImpactToStr(UserActionImpact::IMPACT impact) {
    const int value = static_cast<int>(impact);
    const int count = static_cast<int>(std::size(kImpactTexts));
    return value >= 0 && value < count ? kImpactTexts[value] : "";
}

// Same bounds rule as above: 9 gives reboot_passive, while 17 lies past the last text and gives an
// empty string.
std::string HAActionToStr(UserActionImpact::ACTION action) {
    const int value = static_cast<int>(action);
    const int count = static_cast<int>(std::size(kActionTexts));
    return value >= 0 && value < count ? kActionTexts[value] : "";
}

// The file's content; an empty object when it is missing, empty, unparsable or not an object.
Json::Value HALoadImpactConf() {
    Json::Value conf = HAFile2Json(kImpactConfPath.c_str());
    // Member access by name needs an object, so anything else is replaced before callers see it.
    // The next save then overwrites the unusable content.
    if (!conf.isObject()) {
        return Json::Value(Json::objectValue);
    }
    return conf;
}

// Writes the whole document, so the caller must hold the lock from loading to saving or a change
// made in between would be lost. A return of 1 is the one result taken as success.
bool HASaveImpactConf(const Json::Value& conf) {
    if (HAJson2File(kImpactConfPath.c_str(), conf) != 1) {
        HA_LOG(ERROR, "Failed to set conf [%s], data = [%s]", kImpactConfPath.c_str(),
               LogText(conf).c_str());
        return false;
    }
    return true;
}

// Whether the impact's object holds the target. A member that is not an object holds nothing.
bool HasTarget(const Json::Value& conf, const std::string& impact, const std::string& target) {
    // find leaves the document untouched, whereas the non-const index operator would insert a null
    // member for a missing key.
    const Json::Value* targets = conf.find(impact.data(), impact.data() + impact.size());
    return targets != nullptr && targets->isObject() &&
           targets->find(target.data(), target.data() + target.size()) != nullptr;
}

// Removes the target from the impact's object, and the impact's object when it becomes empty.
// Nothing happens when either is missing.
void HARemoveImpactTarget(Json::Value& conf, const std::string& impact, const std::string& target) {
    // Checking first also keeps the index operator below from creating an empty impact object.
    if (!HasTarget(conf, impact, target)) {
        return;
    }
    Json::Value& targets = conf[impact];
    targets.removeMember(target);
    // With two hosts under host_poweroff, removing the first keeps the object, and removing the
    // second drops host_poweroff as well.
    if (targets.empty()) {
        conf.removeMember(impact);
    }
}

// Copies the file to the peer while the peer is online.
bool HASyncImpactConfToRemote() {
    const int status = HANodeStatusGet(HA_NODE_REMOTE);
    // An absent peer is no failure: the copy is skipped and the result is true, so callers succeed
    // with the local file alone.
    if (status != HA_NODE_STATUS_ONLINE && status != HA_NODE_STATUS_WARNING) {
        HA_LOG(NOTICE, "Skip sync impact conf to remote, remote status = [%d]", status);
        return true;
    }
    char address[kRemoteDrbdIpSize] = {0};
    if (QUELHAGetConf(HA_CONF_REMOTE_DRBD_IP, 0, address, sizeof(address)) < 0) {
        HA_LOG(ERROR, "Failed to get remote drbd ip");
        return false;
    }
    // Zero means failure for this call, unlike the configuration read above, where a negative
    // value does.
    if (HARsyncToRemote(address, kImpactConfPath.c_str()) == 0) {
        HA_LOG(ERROR, "Failed to rsync user action impact conf to remote");
        return false;
    }
    return true;
}

// Host names kept for the life of the process, read on first use.
const std::string& KeptLocalHostname() {
    // Initialised once, on the first call, so a later rename is not noticed here. The refresh
    // methods ask for the host name again instead.
    static const std::string name = HAGetLocalHostname();
    return name;
}

const std::string& KeptRemoteHostname() {
    static const std::string name = HAGetRemoteHostname();
    return name;
}

// The returned handle carries the lock, so callers keep it in a local variable for the whole load,
// change, save and sync. They must test it first, as it is empty when the lock was not obtained.
Util::ResourceLockHandle LockImpactConf() {
    Util::ResourceLockHandle lock = Util::lockResource(kImpactLockType, kImpactLockWait);
    if (!lock) {
        HA_LOG(ERROR, "Failed to lock user action impact conf");
    }
    return lock;
}

}  // namespace

// False means that the lock, the target, the save or the sync failed. After a failed sync the
// local file already holds the entry, because saving comes first.
bool UserActionImpact::addImpact(IMPACT impact, const std::string& target, ACTION action) {
    Util::ResourceLockHandle lock = LockImpactConf();
    if (!lock) {
        return false;
    }
    const std::string impactText = HAImpactToStr(impact);
    const std::string actionText = HAActionToStr(action);
    HA_LOG(NOTICE, "Add user action impact, action = [%s], impact = [%s], target = [%s]",
           actionText.c_str(), impactText.c_str(), target.c_str());

    bool saved = false;
    // An empty target leaves saved false, so it ends in the common failure branch below without
    // touching the file.
    if (target.empty()) {
        HA_LOG(ERROR, "Bad paramter: strImpactTarget is empty");
    } else {
        Json::Value conf = HALoadImpactConf();
        // The first action recorded for a host stays: adding reboot_passive for a host stored with
        // upgrade keeps upgrade. The file is still saved and synced, which brings a peer that
        // missed the earlier copy up to date.
        if (HasTarget(conf, impactText, target)) {
            HA_LOG(WARN, "Already has user impact item!?!? impact [%s] = [%s]", impactText.c_str(),
                   LogText(conf[impactText]).c_str());
        } else {
            // Indexing creates a null member when the impact is new; that, or any other value that
            // is not an object, is turned into an empty object before the host is added.
            Json::Value& targets = conf[impactText];
            if (!targets.isObject()) {
                targets = Json::Value(Json::objectValue);
            }
            Json::Value entry(Json::objectValue);
            entry[kActionKey] = actionText;
            targets[target] = entry;
        }
        saved = HASaveImpactConf(conf);
    }
    if (!saved) {
        HA_LOG(ERROR,
               "Failed to add user action impact, action = [%s], impact = [%s], target = [%s]",
               actionText.c_str(), impactText.c_str(), target.c_str());
        return false;
    }
    if (!HASyncImpactConfToRemote()) {
        HA_LOG(ERROR, "Failed to sync user action impact conf to remote");
        return false;
    }
    return true;
}

// Removing a host that is not recorded is no error: the unchanged content is saved and synced all
// the same, and the result is true.
bool UserActionImpact::removeImpact(IMPACT impact, const std::string& target) {
    Util::ResourceLockHandle lock = LockImpactConf();
    if (!lock) {
        return false;
    }
    const std::string impactText = HAImpactToStr(impact);
    HA_LOG(NOTICE, "Remove user action impact, impact = [%s], target = [%s]", impactText.c_str(),
           target.c_str());
    Json::Value conf = HALoadImpactConf();
    HARemoveImpactTarget(conf, impactText, target);
    if (!HASaveImpactConf(conf)) {
        HA_LOG(ERROR, "Failed to set user action impact conf");
        return false;
    }
    if (!HASyncImpactConfToRemote()) {
        HA_LOG(ERROR, "Failed to sync user action impact conf to remote");
        return false;
    }
    return true;
}

// Looks at this node's file without asking the peer. False means either that the host is not
// recorded or that the lock was not obtained.
bool UserActionImpact::hasImpact(IMPACT impact, const std::string& target) {
    Util::ResourceLockHandle lock = LockImpactConf();
    if (!lock) {
        return false;
    }
    return HasTarget(HALoadImpactConf(), HAImpactToStr(impact), target);
}

// This and the three wrappers below return nothing: a failure shows up only as a warning in the
// log, and the caller's action goes on.
void UserActionImpact::AddUserImpactOfLocalPoweroff(ACTION action) {
    if (!addImpact(HOST_POWEROFF, KeptLocalHostname(), action)) {
        HA_LOG(WARN, "Failed to set user action impact conf");
    }
}

void UserActionImpact::RemoveUserImpactOfLocalPoweroff() {
    if (!removeImpact(HOST_POWEROFF, KeptLocalHostname())) {
        HA_LOG(WARN, "Failed to remove impact from user action impact conf");
    }
}

void UserActionImpact::AddUserImpactOfRemotePoweroff(ACTION action) {
    if (!addImpact(HOST_POWEROFF, KeptRemoteHostname(), action)) {
        HA_LOG(WARN, "Failed to set user action impact conf");
    }
}

void UserActionImpact::RemoveUserImpactOfRemotePoweroff() {
    if (!removeImpact(HOST_POWEROFF, KeptRemoteHostname())) {
        HA_LOG(WARN, "Failed to remove impact from user action impact conf");
    }
}

// Drops the power-off records of both hosts at once, and changes this node's file without copying
// it to the peer.
bool UserActionImpact::refreshImpactOnLocalBootingUp() {
    Util::ResourceLockHandle lock = LockImpactConf();
    if (!lock) {
        return false;
    }
    HA_LOG(NOTICE, "Refresh user action impact conf on local booting up");
    Json::Value conf = HALoadImpactConf();
    conf.removeMember(HAImpactToStr(HOST_POWEROFF));
    if (!HASaveImpactConf(conf)) {
        HA_LOG(ERROR, "Failed to set user action impact conf, data = [%s]", LogText(conf).c_str());
        return false;
    }
    return true;
}

// Narrower than the plain boot refresh: only this host's record goes, and one for the peer stays.
// The peer's file is not updated here either.
bool UserActionImpact::refreshImpactOnLocalBootingUpAfterSBResolved() {
    Util::ResourceLockHandle lock = LockImpactConf();
    if (!lock) {
        return false;
    }
    HA_LOG(NOTICE,
           "Refresh user action impact conf on local booting up after split brain resolved");
    Json::Value conf = HALoadImpactConf();
    HARemoveImpactTarget(conf, HAImpactToStr(HOST_POWEROFF), HAGetLocalHostname());
    if (!HASaveImpactConf(conf)) {
        HA_LOG(ERROR, "Failed to set user action impact conf, data = [%s]", LogText(conf).c_str());
        return false;
    }
    return true;
}

bool UserActionImpact::refreshImpactOnPassiveOnline() {
    Util::ResourceLockHandle lock = LockImpactConf();
    if (!lock) {
        return false;
    }
    HA_LOG(NOTICE, "Refresh user action impact conf on passive online");
    const Json::Value conf = HALoadImpactConf();
    // Changes go into a copy, so the names and member references taken from the loaded document
    // stay valid during the loop.
    Json::Value copy = conf;
    const std::string hostPoweroff = HAImpactToStr(HOST_POWEROFF);
    for (const std::string& name : conf.getMemberNames()) {
        const Json::Value& member = conf[name];
        if (name == hostPoweroff) {
            const std::string peer = HAGetRemoteHostname();
            // The node status is queried last, once a record for the peer is known to exist.
            // Warning state is not enough to clear it, although the sync below accepts that state.
            if (!peer.empty() && HasTarget(conf, name, peer) &&
                HANodeStatusGet(HA_NODE_REMOTE) == HA_NODE_STATUS_ONLINE) {
                HA_LOG(NOTICE, "Remove impact [%s] = [%s]", name.c_str(), LogText(member).c_str());
                HARemoveImpactTarget(copy, name, peer);
            }
        } else {
            // Whatever is not host_poweroff is dropped, including entries that addImpact stored
            // under the text unknown.
            HA_LOG(WARN, "Unknown impact [%s] = [%s]", name.c_str(), LogText(member).c_str());
            copy.removeMember(name);
        }
    }
    // The result is saved and synced even when nothing was removed, so an online peer ends up with
    // the same content.
    if (!HASaveImpactConf(copy)) {
        HA_LOG(ERROR, "Failed to set user action impact conf, data = [%s]", LogText(copy).c_str());
        return false;
    }
    if (!HASyncImpactConfToRemote()) {
        HA_LOG(ERROR, "Failed to sync user action impact conf to remote");
        return false;
    }
    return true;
}

// Removes this node's file and leaves the peer's copy alone. Later loads treat the missing file as
// an empty object.
void UserActionImpact::deleteConf() {
    if (!quelenv::node::Remove(kImpactConfPath)) {
        HA_LOG(ERROR, "Failed to remove [%s]", kImpactConfPath.c_str());
    }
}

}  // namespace Lib
}  // namespace HA
}  // namespace QUEL
