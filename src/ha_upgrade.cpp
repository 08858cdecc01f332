// Upgrade files and utilities: the clean-up that removes every trace of an upgrade from this node.
#define HA_LOG_UNIT "ha_upgrade"
#include "internal/halog.h"

#include <json/json.h>

#include <quelha/ha_upgrade.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>
#include <quelplatform/webapi.h>

namespace {

const char* const kRm = "/bin/rm";
const char* const kPatchFolder = "/upd@te";

// What an upgrade leaves on a node, in the order the clean-up removes it.
const char* const kUpgradeFiles[] = {
    "/var/run/ha/.is_upgrade_pkg",
    "/var/lib/ha/ha.upg",
    "/var/lib/ha/ha.upg.after.boot",
    "/var/lib/ha/ha.upg.passive.standby",
    "/var/lib/ha/ha_remote_upgrade",
    "/var/lib/ha/.ha_remote_upgrade.lock",
    "/user@example.com",
    "/upd@te_passv.pat",
    "/tmp/ha/ha_loadoverview.json",
    HA_UPG_DIGEST_FILE,
};

}  // namespace

bool HAUpgRemoveFolder(const char* path) {
    if (path == nullptr || path[0] == '\0') {
        return true;
    }
    HA_LOG(DEBUG, "Remove folder %s...", path);
    QLIBCExec(kRm, "-rf", quelenv::RootPath(path).c_str(), static_cast<const char*>(nullptr));
    return true;
}

int HAUpgradeClean() {
    HA_LOG(NOTICE, "HA upgrade clean");
    for (const char* path : kUpgradeFiles) {
        quelenv::node::Remove(path);
    }
    // The platform's own patch state; its answer changes nothing here.
    QUEL::APIRunner::Exec(QUEL::ExecParam("QUEL.Core.Upgrade.Patch", "clean", 1,
                                          Json::Value(Json::objectValue), "admin"));
    HAUpgRemoveFolder(kPatchFolder);
    return 0;
}
