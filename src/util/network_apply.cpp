// Applying interface settings of this node: the network web APIs' "set" with the IP resource's
// restart, DHCP for one or every interface, the network-scripts file for DHCP, the gratuitous ARP
// announcement, and the waits for network events and for the heartbeat interface.
#define HA_LOG_UNIT "util/network"
#include "internal/halog.h"
#include "internal/hosts.h"
#include "internal/network_internal.h"
#include "internal/text_helpers.h"

#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <quelha/ha_heartbeat.h>
#include <quelha/util.h>
#include <quelha/util_network.h>
#include <quelplatform/hacore.h>
#include <quelplatform/network.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>
#include <quelplatform/webapi.h>

namespace {

using quelha_internal::LogText;
namespace JSON = QUEL::HA::Lib::Util::JSON;

const char* const kEthernetApi = "QUEL.Core.Network.Ethernet";
const char* const kBondApi = "QUEL.Core.Network.Bond";
// The interface name is appended directly to this prefix, so "eth0" gives a path ending in
// "ifcfg-eth0".
const char* const kNetScripts = "/etc/sysconfig/network-scripts/ifcfg-";
const int kKeyTableSize = 1024;
const char* const kNetworkScript = "/var/packages/Pairvault/target/etc/UtilNetwork.sh";
const char* const kArping = "/sbin/arping";
// The commands announce 60 packets; their failure messages say 5, as they always have.
const char* const kArpCount = "60";
// ChkIfSendArp sleeps one second after each failed try, so ten tries give an interface about ten
// seconds to get an address.
const int kRealIPAttempts = 10;
const unsigned kHBNetEventWait = 60;
// WaitHBIFReady sleeps one second after each check, so 120 checks are about two minutes, on top of
// the wait for network events that comes before them.
const int kHBUpChecks = 120;

// Lets unique_ptr release the key tables on every return path of SetNetConfToDhcp, including the
// one where only one of the two could be allocated.
struct HashDeleter {
    void operator()(QLIBC_SZHASH* hash) const { QLIBCSzHashFree(hash); }
};

}  // namespace

namespace network_internal {

// Waits in two stages: first for pending network events to be handled, then for the link itself,
// polled once a second. The first stage only delays the polling. Its failure is logged as a
// warning and the result depends on the link alone.
bool WaitHBIFReady() {
    const QUEL::HA::Heartbeat heartbeat;
    // This is a reference into the heartbeat object above, so that object has to live as long as
    // the name is used.
    const std::string& ifname = heartbeat._strHeartbeatIf;
    HA_LOG(NOTICE, "Wait HB IF [%s] ready", ifname.c_str());
    if (!QUEL::HA::Lib::Util::Network::WaitNetEventHandleDone(kHBNetEventWait)) {
        HA_LOG(WARN, "Failed to wait net event handle done");
    }
    for (int i = 0; i < kHBUpChecks; ++i) {
        // Only the answer 1 counts as up. Any other answer, an error included, uses up one check
        // and is tried again.
        if (QUELNetIsIFUp(ifname.c_str()) == 1) {
            return true;
        }
        quelenv::Sleep(1);
    }
    HA_LOG(ERROR, "Failed to wait HB IF [%s] up", ifname.c_str());
    return false;
}

}  // namespace network_internal

namespace QUEL {
namespace HA {
namespace Lib {
namespace Util {
namespace Network {

// Applies the settings through the local "set" web API and then restarts the HA IP resource if
// this interface carries one. A false result does not mean that nothing changed: when only the
// restart fails, the new settings have already been accepted by the API.
bool SetLocalIF(const std::string& ifname, const Json::Value& config, const std::string& runner) {
    if (!network_internal::CheckIfname(ifname)) {
        return false;
    }
    if (!config.isObject()) {
        HA_LOG(ERROR, "Bad parameter: [%s]", LogText(config).c_str());
        return false;
    }
    // Plain and Open vSwitch bonds go to the bond API. Every other kind, an unknown one included,
    // goes to the Ethernet API.
    const int kind = HAGetInterfaceType(ifname.c_str());
    const char* api =
        (kind == HA_IF_TYPE_BOND || kind == HA_IF_TYPE_OVS_BOND) ? kBondApi : kEthernetApi;
    // Works on a copy, so the caller's config stays as it was. The two assignments below replace
    // any "ifname" or "use_ha_if" the caller put there, so the entry always names the interface
    // that was checked above.
    Json::Value entry = config;
    entry["ifname"] = ifname;
    entry["use_ha_if"] = false;
    Json::Value params(Json::objectValue);
    // The API takes a list of configurations, so the single entry is wrapped in an array of one.
    params["configs"] = Json::Value(Json::arrayValue);
    params["configs"].append(entry);
    // The environment belongs to the whole process and the value is not put back on return, so it
    // also holds for later calls and for child processes.
    if (setenv("SERVER_ADDR", "", 1) != 0) {
        HA_LOG(ERROR, "Failed to setenv for SERVER_ADDR");
        return false;
    }
    HA_LOG(NOTICE, "Set local interface [%s], api=[%s], method=set, version=2, params = [%s]",
           ifname.c_str(), api, LogText(params).c_str());
    const Json::Value reply = QUEL::APIRunner::Exec(QUEL::ExecParam(api, "set", 2, params, runner));
    bool success = false;
    // A reply without a readable "success" is treated like one that says false.
    if (!JSON::GetBoolValue(reply, "success", success) || !success) {
        HA_LOG(ERROR, "Failed to exec api=[%s], method=set, version=2, params = [%s], resp = [%s]",
               api, LogText(params).c_str(), LogText(reply).c_str());
        return false;
    }
    // The order matters: the restart runs only when the HA address of this interface is enabled
    // and HA is active. IsHAIFEnabled also answers false when its flag cannot be read; the restart
    // is then skipped and the call still succeeds.
    if (IsHAIFEnabled(ifname) && QUELHAIsActive() == 1 && HACrmRestartIP() < 0) {
        HA_LOG(ERROR, "Failed to restart ip");
        return false;
    }
    return true;
}

bool SetDhcp(const std::string& ifname) {
    Json::Value config(Json::objectValue);
    config["use_dhcp"] = true;
    if (!SetLocalIF(ifname, config, "admin")) {
        HA_LOG(ERROR, "Failed to set local interface [%s] to dhcp",
               network_internal::Printable(ifname).c_str());
        return false;
    }
    return true;
}

// Switches every interface that does not use DHCP yet. One failing interface does not stop the
// loop; it only turns the final result to false. With oneChildEach the result covers the forks
// alone, because the outcome of SetDhcp inside a child is not reported back.
bool SetDhcpAll(bool flushIPv4, bool oneChildEach) {
    HA_LOG(NOTICE, "Set all interface to dhcp");
    std::vector<IFInfo> records;
    if (!GetLocalIFInfoList(records)) {
        HA_LOG(ERROR, "Failed to get local interface info list");
        return false;
    }
    bool result = true;
    for (const IFInfo& record : records) {
        if (record.use_dhcp) {
            continue;
        }
        const std::string& name = record.ifname;
        // The flush runs in this process before any fork, and its failure does not keep the
        // interface from being switched.
        if (flushIPv4 && QUELNetFlushIP("-4", name.c_str()) != 0) {
            HA_LOG(WARN, "Failed to flush ipv4 ip of interface [%s]",
                   network_internal::Printable(name).c_str());
        }
        if (oneChildEach) {
            // Each interface gets its own child, so the loop does not wait for one web API call to
            // finish before starting the next.
            const pid_t pid = QLIBCProcForkChildNoWait();
            if (pid == 0) {
                SetDhcp(name);
                // The child must end here, or it would go on with the loop and handle the
                // remaining interfaces as well. _exit also skips the exit handlers and stdio
                // buffers inherited from the parent.
                _exit(0);
            }
            if (pid < 0) {
                HA_LOG(ERROR, "Failed to fork child process");
                result = false;
            }
            continue;
        }
        if (!SetDhcp(name)) {
            HA_LOG(WARN, "Failed to set interface [%s] to dhcp",
                   network_internal::Printable(name).c_str());
            result = false;
        }
    }
    return result;
}

// Returns 0 on success and 1 on failure, the reverse of the bool functions around it. It only
// edits the configuration file; nothing here restarts the interface or tells it to read the file
// again.
int SetNetConfToDhcp(const std::string& ifname) {
    // The name becomes part of a file path below, so it is checked before the path is built.
    if (!network_internal::CheckIfname(ifname)) {
        return 1;
    }
    const std::string path = kNetScripts + ifname;
    // Only an existing file is edited; an interface without one is an error and no file is created
    // for it.
    if (QLIBCFileExist(path.c_str()) != 1) {
        HA_LOG(ERROR, "Error: network conf [%s] is not exist", path.c_str());
        return 1;
    }
    std::unique_ptr<QLIBC_SZHASH, HashDeleter> set(QLIBCSzHashAlloc(kKeyTableSize));
    std::unique_ptr<QLIBC_SZHASH, HashDeleter> drop(QLIBCSzHashAlloc(kKeyTableSize));
    if (!set || !drop) {
        HA_LOG(ERROR, "Failed to allocate memory");
        return 1;
    }
    // The first table holds the keys to write, the second the keys to drop: a fixed address and
    // bond membership do not go with DHCP. The chain stops at the first failed insert, before the
    // file has been touched.
    if (QLIBCSzHashSetValue(set.get(), "DEVICE", ifname.c_str()) != 0 ||
        QLIBCSzHashSetValue(set.get(), "ONBOOT", "yes") != 0 ||
        QLIBCSzHashSetValue(set.get(), "BOOTPROTO", "dhcp") != 0 ||
        QLIBCSzHashSetValue(drop.get(), "IPADDR", "") != 0 ||
        QLIBCSzHashSetValue(drop.get(), "NETMASK", "") != 0 ||
        QLIBCSzHashSetValue(drop.get(), "MASTER", "") != 0 ||
        QLIBCSzHashSetValue(drop.get(), "SLAVE", "") != 0) {
        HA_LOG(ERROR, "Failed to allocate memory");
        return 1;
    }
    HA_LOG(NOTICE, "Set net conf [%s] to dhcp", path.c_str());
    if (QLIBCFileSetKeys(path.c_str(), set.get(), drop.get(), "%s=%s\n") == -1) {
        HA_LOG(ERROR, "Failed to set keys of [%s]", path.c_str());
        return 1;
    }
    return 0;
}

// Announces the interface's address to its neighbours. True means either that the announcement was
// attempted or that none is needed, as for an unknown interface, a passive bond member or a DHCP
// interface. False means that no usable address was found or that the name or address was refused.
bool ChkIfSendArp(const std::string& ifname) {
    const int kind = HAGetInterfaceType(ifname.c_str());
    if (kind == HA_IF_TYPE_UNKNOWN) {
        return true;
    }
    if (QUELNetIfIsBondingPassive(ifname.c_str()) == 1) {
        return true;
    }
    std::string name = ifname;
    // While Open vSwitch runs, the address of a port or plain bond is looked up on its "ovs_"
    // interface: "eth0" becomes "ovs_eth0". Other kinds keep the name they came with. The DHCP
    // test, address lookup and arping below all use the resulting name.
    if (QUEL::OVS::IsOVSRunning() == 1 && (kind == HA_IF_TYPE_PORT || kind == HA_IF_TYPE_BOND)) {
        name = "ovs_" + ifname;
    }
    if (BlQUELLnxIsDHCP(name.c_str()) == 1) {
        return true;
    }
    std::string ip;
    bool found = false;
    for (int attempt = 0; attempt < kRealIPAttempts && !found; ++attempt) {
        // GetRealIP can succeed with an empty address, so an empty text counts as a failed try
        // too.
        found = GetRealIP(name, ip) && !ip.empty();
        if (!found) {
            quelenv::Sleep(1);
        }
    }
    if (!found) {
        HA_LOG(ERROR, "Failed to get real ip of interface [%s]", name.c_str());
        return false;
    }
    // Both go into arping's argument vector.
    if (!network_internal::CheckIfname(name) || !quelha_internal::IsIPv4(ip)) {
        HA_LOG(ERROR, "Refused arping of [%s] with [%s]", network_internal::Printable(name).c_str(),
               network_internal::Printable(ip).c_str());
        return false;
    }
    // Two rounds are sent because neighbours differ in what they accept: -A announces with ARP
    // replies, -U with ARP requests. A failed round is only logged, so the second still runs and
    // the result stays true. The argument list is variadic, so its end has to be a null of pointer
    // type.
    int rc = QLIBCExec(kArping, "-c", kArpCount, "-A", "-I", name.c_str(), ip.c_str(),
                       static_cast<char*>(nullptr));
    if (rc != 0) {
        HA_LOG(WARN, "Failed to arping -c 5 -A -I %s %s, ret=%d", name.c_str(), ip.c_str(), rc);
    }
    rc = QLIBCExec(kArping, "-c", kArpCount, "-U", "-I", name.c_str(), ip.c_str(),
                   static_cast<char*>(nullptr));
    if (rc != 0) {
        HA_LOG(WARN, "Failed to arping -c 5 -U -I %s %s, ret=%d", name.c_str(), ip.c_str(), rc);
    }
    return true;
}

// Hands the wait to the network script, with the limit passed as decimal text. Any nonzero result,
// a timeout or a failed start alike, comes back as false.
bool WaitNetEventHandleDone(unsigned seconds) {
    const std::string wait = std::to_string(seconds);
    if (QLIBCExec(kNetworkScript, "wait-network-event-handle-done", wait.c_str(),
                  static_cast<char*>(nullptr)) != 0) {
        HA_LOG(ERROR, "Failed to wait net event handle done");
        return false;
    }
    return true;
}

}  // namespace Network
}  // namespace Util
}  // namespace Lib
}  // namespace HA
}  // namespace QUEL
