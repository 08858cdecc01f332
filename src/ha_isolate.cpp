// Isolating this node from its peer at the firewall: the cluster engine's multicast and the
// traffic between the nodes on the heartbeat link and on the HA link dropped by rules in the
// chains HA_INPUT and HA_OUTPUT, and lifted again by flushing both chains.
#define HA_LOG_UNIT "ha"
#include "internal/halog.h"

#include <string.h>

#include <string>
#include <vector>

#include <quelha/ha_split_brain.h>
#include <quelplatform/firewall.h>
#include <quelplatform/hacore.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>

#include "internal/text_helpers.h"

namespace {

const char kIsolateMarker[] = "/tmp/ha/ha_isolate_node";
const char kIptables[] = "/sbin/iptables";
const char kInputChain[] = "HA_INPUT";
const char kOutputChain[] = "HA_OUTPUT";
const char kModuleOwner[] = "HA";
const char kCorosyncPorts[] = "5404:5406";

const int kConfDrbdIf = 0;
const int kConfHaIfMain = 18;
const int kConfLocalDrbdIp = 41;
const int kConfRemoteDrbdIp = 42;
const int kConfLocalHaIp = 45;
const int kConfRemoteHaIp = 46;

// A text field of a record: its bytes up to the first NUL, never past the field.
std::string Field(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}

// Runs "/sbin/iptables" with the arguments: whether it exited with 0.
bool Iptables(const std::vector<std::string>& args) {
    quelha_internal::ArgVector argv{kIptables};
    for (const std::string& arg : args) {
        argv.push_back(arg);
    }
    return HAExecArgv(argv.data());
}

// The cluster engine's traffic in a chain, "-i" or "-o" naming the device.
std::vector<std::string> CorosyncRule(const char* chain, const char* direction,
                                      const std::string& device, const std::string& source,
                                      const std::string& destination) {
    return {"-A", chain, direction, device,         "-s",      source,         "-d", destination,
            "-p", "udp", "--sport", kCorosyncPorts, "--dport", kCorosyncPorts, "-j", "DROP"};
}

// The heartbeat link's record: its interface with the alias ":DRBD", both addresses. A device
// whose name leaves no room for the alias in the record is recorded by itself: the rules name the
// device alone, so the link is blocked all the same.
bool HeartbeatInfo(HA_LINK_INFO& link) {
    char drbdIf[sizeof(link.szIf)] = {0};
    if (QUELHAGetConf(kConfDrbdIf, 0, drbdIf, sizeof(drbdIf)) != 0) {
        HA_LOG(ERROR, "Failed to get drbd interface");
        return false;
    }
    if (HASnprintf(link.szIf, sizeof(link.szIf), "%s:DRBD", drbdIf) < 0) {
        if (drbdIf[0] == '\0' || HASnprintf(link.szIf, sizeof(link.szIf), "%s", drbdIf) < 0) {
            HA_LOG(ERROR, "Failed to get drbd interface alias");
            return false;
        }
        HA_LOG(NOTICE, "No room for the alias of %s: the heartbeat link is recorded by its device",
               drbdIf);
    }
    if (QUELHAGetConf(kConfLocalDrbdIp, 0, link.szLocalIP, sizeof(link.szLocalIP)) != 0) {
        HA_LOG(ERROR, "Failed to get local drbd ip");
        return false;
    }
    if (QUELHAGetConf(kConfRemoteDrbdIp, 0, link.szRemoteIP, sizeof(link.szRemoteIP)) != 0) {
        HA_LOG(ERROR, "Failed to get remote drbd ip");
        return false;
    }
    return true;
}

// The HA link's record: the HA interface and both addresses on it.
bool HaLinkInfo(HA_LINK_INFO& link) {
    if (QUELHAGetConf(kConfHaIfMain, 0, link.szIf, sizeof(link.szIf)) != 0) {
        HA_LOG(ERROR, "Failed to get  ha interface");
        return false;
    }
    if (QUELHAGetConf(kConfLocalHaIp, 0, link.szLocalIP, sizeof(link.szLocalIP)) != 0) {
        HA_LOG(ERROR, "Failed to get local ha ip");
        return false;
    }
    if (QUELHAGetConf(kConfRemoteHaIp, 0, link.szRemoteIP, sizeof(link.szRemoteIP)) != 0) {
        HA_LOG(ERROR, "Failed to get remote ha ip");
        return false;
    }
    return true;
}

// Both link records, the multicast groups from the Corosync configuration.
bool PrepareLinks(HA_LINK_INFO& heartbeat, HA_LINK_INFO& ha) {
    if (HAGetCorosyncMcastInfo(&heartbeat, &ha) != 0) {
        HA_LOG(ERROR, "Failed to get corosync conf");
        return false;
    }
    if (!HeartbeatInfo(heartbeat)) {
        HA_LOG(ERROR, "Failed to get heartbeat info");
        return false;
    }
    return HaLinkInfo(ha);
}

}  // namespace

bool HAExecArgv(char* const argv[]) {
    if (argv == nullptr || argv[0] == nullptr) {
        return false;
    }
    return QLIBCExecv(argv[0], argv, 1) == 0;
}

int HABlockNodeConnection(const HA_LINK_INFO* link) {
    if (link == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    const std::string name = Field(link->szIf, sizeof(link->szIf));
    const std::string local = Field(link->szLocalIP, sizeof(link->szLocalIP));
    const std::string peer = Field(link->szRemoteIP, sizeof(link->szRemoteIP));
    const std::string mcast = Field(link->szMcastIP, sizeof(link->szMcastIP));
    // Netfilter matches devices, never an address label ("eth1:DRBD"): every rule names the
    // device the label belongs to.
    const std::string device = name.substr(0, name.find(':'));
    if (device.empty()) {
        HA_LOG(ERROR, "Failed to block connect between interface");
        return -1;
    }

    struct Group {
        std::vector<std::vector<std::string>> rules;
        const char* failure;
    };
    std::vector<Group> groups(3);
    groups[0].failure = "Failed to block igmp";
    groups[0].rules = {{"-A", kInputChain, "-p", "igmp", "-i", device, "-j", "DROP"},
                       {"-A", kOutputChain, "-p", "igmp", "-o", device, "-j", "DROP"}};
    groups[1].failure = "Failed to block corosync MCast";
    groups[1].rules.push_back(CorosyncRule(kInputChain, "-i", device, peer, local));
    groups[1].rules.push_back(CorosyncRule(kInputChain, "-i", device, local, local));
    if (!mcast.empty()) {
        groups[1].rules.push_back(CorosyncRule(kInputChain, "-i", device, peer, mcast));
        groups[1].rules.push_back(CorosyncRule(kInputChain, "-i", device, local, mcast));
    }
    groups[1].rules.push_back(CorosyncRule(kOutputChain, "-o", device, local, local));
    groups[1].rules.push_back(CorosyncRule(kOutputChain, "-o", device, local, peer));
    if (!mcast.empty()) {
        groups[1].rules.push_back(CorosyncRule(kOutputChain, "-o", device, local, mcast));
    } else {
        // A pair with one ring has no cluster engine traffic on this link to a group.
        HA_LOG(NOTICE, "No multicast group on %s: its multicast rules are left out", name.c_str());
    }
    groups[2].failure = "Failed to block connect between interface";
    groups[2].rules = {{"-A", kInputChain, "-i", device, "-s", peer, "-j", "DROP"},
                       {"-A", kOutputChain, "-o", device, "-d", peer, "-j", "DROP"}};

    for (const Group& group : groups) {
        for (const std::vector<std::string>& rule : group.rules) {
            if (!Iptables(rule)) {
                HA_LOG(ERROR, "Failed to block connect between nodes");
                HA_LOG(ERROR, "%s", group.failure);
                return -1;
            }
        }
    }
    return 0;
}

int HAIsolateNodeApply() {
    if (quelenv::node::Exists(kIsolateMarker)) {
        HA_LOG(WARN, "Node has been isolated");
        return 0;
    }
    HA_LINK_INFO heartbeat;
    HA_LINK_INFO ha;
    memset(&heartbeat, 0, sizeof(heartbeat));
    memset(&ha, 0, sizeof(ha));
    bool isolated = false;
    if (!PrepareLinks(heartbeat, ha)) {
        HA_LOG(ERROR, "Failed to prepare info for isolate nodes");
    } else if (!FW::QUEL_IPTABLES_MODULES::iptablesCoreModLoad(kModuleOwner)) {
        HA_LOG(ERROR, "Failed to load core module for iptables");
        HA_LOG(ERROR, "Failed to insert modules");
    } else if (!FW::QUEL_IPTABLES_MODULES::iptablesNATModLoad(kModuleOwner)) {
        HA_LOG(ERROR, "Failed to load HAT module for iptables");
        HA_LOG(ERROR, "Failed to insert modules");
    } else if (HABlockNodeConnection(&heartbeat) != 0) {
        HA_LOG(ERROR, "Failed to block heartbeat net connection");
    } else if (HABlockNodeConnection(&ha) != 0) {
        HA_LOG(ERROR, "Failed to block ha net connection");
    } else if (QLIBCFileTouch(kIsolateMarker) != 0) {
        HA_LOG(ERROR, "Failed to set isolated flag");
    } else {
        isolated = true;
    }
    if (!isolated) {
        HAIsolateNodeRestore();
        return -1;
    }
    return 0;
}

int HAIsolateNodeRestore() {
    quelenv::node::Remove(kIsolateMarker);
    if (!Iptables({"-F", kInputChain})) {
        HA_LOG(ERROR, "Failed to remove HA_INPUT rule chain");
        return -1;
    }
    if (!Iptables({"-F", kOutputChain})) {
        HA_LOG(ERROR, "Failed to remove HA_OUTPUT rule chain");
        return -1;
    }
    if (!FW::QUEL_IPTABLES_MODULES::iptablesCoreModUnload(kModuleOwner)) {
        HA_LOG(ERROR, "Failed to unload core module for iptables");
        HA_LOG(ERROR, "Failed to remove modules");
        return -1;
    }
    if (!FW::QUEL_IPTABLES_MODULES::iptablesNATModUnload(kModuleOwner)) {
        HA_LOG(ERROR, "Failed to unload HAT module for iptables");
        HA_LOG(ERROR, "Failed to remove modules");
        return -1;
    }
    return 0;
}
