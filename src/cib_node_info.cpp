// Collects the local node's hardware state, versions and service failures into one JSON object,
// stores it as the node info set and reads that set back for a given node. HANodeInfoGet gathers
// the hardware and version part and returns null when a required value can't be had.
// SetCibNodeInfo stops on that null, so a failed collection writes nothing; otherwise it copies
// the listed keys and adds the epoch flag and service results. The stored set also feeds the next
// collection, which may reuse its temperature.
#define HA_LOG_UNIT "cib_node_info"
#include "internal/cib_internal.h"
#include "internal/halog.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include <quelha/cib.h>
#include <quelha/cib_node_info.h>
#include <quelha/ha_serv.h>
#include <quelha/util.h>
#include <quelha/util_facts.h>
#include <quelha/util_rsync.h>
#include <quelplatform/hacore.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>
#include <quelplatform/sysinfo.h>

namespace {

const char* const kOverviewOpenFlag = "/tmp/ha/ha_overview_ui_open";
const char* const kBumpedAdminEpochFlag = "/tmp/ha//ha_has_bumped_admin_epoch";
const char* const kPackageInfo = "/var/packages/Pairvault/INFO";
// The package's version: at most 127 characters.
const int kVersionSize = 128;
// HANodeFailedIdsToString's text.
const size_t kFailedIdsSize = 128;
// Stands under a component's key when no failure is reported; a failed component has its unit
// numbers there instead.
const char* const kNormal = "status_normal";

// The number is what the platform is asked about, the key is where the answer goes, and power
// selects the single-unit form used with redundant supplies.
struct Component {
    int number;
    const char* key;
    bool power;
};
// In the order in which they are asked.
const Component kComponents[] = {
    {QUEL_COMPONENT_POWER, "NODE_POWER", true},
    {QUEL_COMPONENT_SYS_FAN, "NODE_FAN", false},
    {QUEL_COMPONENT_CPU_FAN, "NODE_CPUFAN", false},
    {QUEL_COMPONENT_EBOX_FAN, "NODE_EBOXFAN", false},
};

// The eight monitored services by the keys of the set.
struct Service {
    HA_SERV_TYPE type;
    const char* key;
};
const Service kServices[] = {
    {HA_SERV_SAMBA, "NODE_SERV_SAMBA"},
    {HA_SERV_ISCSITRG, "NODE_SERV_ISCSI"},
    {HA_SERV_FTPD, "NODE_SERV_FTP"},
    {HA_SERV_ATALK, "NODE_SERV_ATALK"},
    {HA_SERV_NFSD, "NODE_SERV_NFS"},
    {HA_SERV_NETWORKING, "NODE_SERV_NETWORKING"},
    {HA_SERV_DIRECTORY_SERVER, "NODE_SERV_DIRECTORY_SERVER_FOR_WINDOWS_DOMAIN"},
    {HA_SERV_XQM, "NODE_SERV_XQM"},
};

// The temperature: the previous set's unless there is none or someone looks at the overview.
bool Temperature(int& degree) {
    // While the overview is closed, the stored value is carried from set to set without asking the
    // hardware.
    if (quelenv::node::Exists(CibInfosetFile(HA_INFOSET_NODE, true)) &&
        !QUELHAUIIsOpened(kOverviewOpenFlag)) {
        Json::Value previous;
        std::string path;
        // A previous set that can't be read, or has no integer temperature, falls through to the
        // hardware reading.
        if (CibInfosetRead(HA_INFOSET_NODE, HA_NODE_LOCAL, previous, path) == CIB_INFOSET_READ &&
            QUEL::HA::Lib::Util::JSON::GetIntValue(previous, "NODE_THERMAL", degree)) {
            return true;
        }
    }
    if (QUELHWSysTempDegree(&degree) != 0) {
        HA_LOG(ERROR, "Failed to get temperature");
        return false;
    }
    return true;
}

// The lowest failed unit that the value marks; 0 when it marks none.
unsigned LowestFailedUnit(unsigned int value) {
    // The low eight bits are dropped, so unit n is bit n + 7 of the value. For 0x600 the mask is 6
    // (binary 110) and the result is 2.
    const uint32_t mask = static_cast<uint32_t>(value) >> 8;
    for (unsigned n = 1; n <= 24; ++n) {
        if ((mask >> (n - 1)) & 1u) {
            return n;
        }
    }
    return 0;
}

std::string PackageVersion() {
    char version[kVersionSize] = "";
    if (QLIBCFileGetKeyValue(kPackageInfo, "version", version, sizeof(version), 0) <= 0) {
        return "0";
    }
    return std::string(version);
}

}  // namespace

// The caller's buffer must hold kFailedIdsSize bytes, as no size is passed. Marked units are
// joined in rising order: 0x500 gives the mask 5 and the text "1&3". No marked unit gives an empty
// text.
void HANodeFailedIdsToString(unsigned int value, char* text) {
    if (text == nullptr) {
        return;
    }
    text[0] = '\0';
    const uint32_t mask = static_cast<uint32_t>(value) >> 8;
    size_t used = 0;
    for (unsigned n = 1; n <= 32; ++n) {
        // Ends the loop once no higher bit is left: for the mask 5 it stops at n = 4, because 5 <
        // 8.
        if (static_cast<uint64_t>(mask) < (static_cast<uint64_t>(1) << (n - 1))) {
            break;
        }
        if (((static_cast<uint64_t>(mask) >> (n - 1)) & 1u) == 0) {
            continue;
        }
        const int written =
            snprintf(text + used, kFailedIdsSize - used, used == 0 ? "%u" : "&%u", n);
        // Guards the buffer's end. The 24 possible units need 9 + 30 digits and 23 separators, 62
        // characters in all, so they fit.
        if (written < 0 || static_cast<size_t>(written) >= kFailedIdsSize - used) {
            break;
        }
        used += static_cast<size_t>(written);
    }
}

Json::Value HANodeInfoGet() {
    const std::string serial = QUEL::HA::Lib::Util::getOriginalSerialNumber();
    if (serial.empty()) {
        return Json::Value();
    }
    Json::Value info(Json::objectValue);
    info["NODE_SN"] = serial;
    int degree = 0;
    if (!Temperature(degree)) {
        return Json::Value();
    }
    info["NODE_THERMAL"] = degree;

    QUEL_SYS_STATUS status;
    memset(&status, 0, sizeof(status));
    QUELSysStatusGet(&status);
    for (const Component& c : kComponents) {
        unsigned int failed = 0;
        // Only an answer of 1 counts as a failure; any other is recorded as normal.
        if (QUELIsComponentFail(&status, c.number, &failed) != 1) {
            info[c.key] = kNormal;
            continue;
        }
        // With redundant supplies just the lowest failed unit is named, so 0x600 gives "2" and not
        // "2&3". A failure that marks no unit discards the whole collection.
        if (c.power && QUELRedundantPowerSupport() == 1) {
            const unsigned unit = LowestFailedUnit(failed);
            if (unit == 0) {
                HA_LOG(ERROR, "Error: invalid failed power ID");
                return Json::Value();
            }
            info[c.key] = std::to_string(unit);
            continue;
        }
        char text[kFailedIdsSize];
        HANodeFailedIdsToString(failed, text);
        info[c.key] = text;
    }

    // The shift divides by 1024: 4194304 becomes 4096. Anything below 1024 becomes 0 and is
    // treated as a failure.
    const unsigned int memory = QLIBSystemPhysMemSizeGet() >> 10;
    if (memory == 0) {
        HA_LOG(ERROR, "Failed to get memory size");
        return Json::Value();
    }
    info["NODE_MEMSIZE"] = Json::Value(static_cast<Json::UInt>(memory));
    info["NODE_XQM_VER"] = QUELConf::Info("ver", "");
    info["NODE_PKG_VER"] = PackageVersion();
    return info;
}

int SetCibNodeInfo() {
    const Json::Value info = HANodeInfoGet();
    if (info.isNull()) {
        HA_LOG(ERROR, "Failed to get ha node info");
        return -1;
    }
    Json::Value set(Json::objectValue);
    const char* const copied[] = {"NODE_MEMSIZE", "NODE_SN",      "NODE_THERMAL",
                                  "NODE_POWER",   "NODE_FAN",     "NODE_CPUFAN",
                                  "NODE_EBOXFAN", "NODE_XQM_VER", "NODE_PKG_VER"};
    // A key added in HANodeInfoGet reaches the stored set only if it is listed here too.
    for (const char* key : copied) {
        set[key] = info[key];
    }
    set["NODE_BUMPED_ADMIN_EPOCH"] = quelenv::node::Exists(kBumpedAdminEpochFlag) ? "yes" : "no";
    // "yes" means that the service has failed, not that it is running.
    for (const Service& s : kServices) {
        set[s.key] = HAServIfFailed(s.type) == 1 ? "yes" : "no";
    }
    return cib_internal::CibInfosetWrite(HA_INFOSET_NODE, set);
}

// Returns null both for a set that is missing and for one that can't be used; only the second is
// logged, so callers can't tell them apart by the result.
Json::Value GetCibNodeInfo(int nodeType) {
    Json::Value info;
    std::string path;
    switch (CibInfosetRead(HA_INFOSET_NODE, nodeType, info, path)) {
        case CIB_INFOSET_MISSING:
            return Json::Value();
        case CIB_INFOSET_READ:
            // The set is one object; anything else cannot be read as one.
            if (info.isObject()) {
                return info;
            }
            break;
        case CIB_INFOSET_BROKEN:
            break;
    }
    HA_LOG(ERROR, "Failed to read node info json: %s", path.c_str());
    return Json::Value();
}
