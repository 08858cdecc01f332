// Discovery of the peer box before binding (unit "hb_qn_finder"): findhost queries broadcast on
// the heartbeat interface and on the HA interface, the answers collected as host records, and
// only the answers of the server found on the heartbeat cable kept.
#pragma once

#include <quelha/export.h>

#include <netinet/in.h>

#include <string>

#include <json/json.h>

#include <quelplatform/findhost.h>

namespace QUEL {
namespace HA {
namespace Lib {

class QUELHA_EXPORT HbQnFinder {
  public:
    // Scans each interface for that many seconds (of the monotonic clock).
    explicit HbQnFinder(int scanSeconds);

    // Name the interfaces to scan; false (nothing stored) for an interface that is not up or has
    // no valid address and netmask.
    bool setHaInterface(const std::string& ifname);
    bool setHbInterface(const std::string& ifname);

    // The whole discovery: out receives {"hb_hosts": [...], "ha_hosts": [...]} (both always
    // present, as far as they were built). Host records: "hostname", "xqm_version" (unsigned),
    // "status" (text), "ip", "netmask", "model", "mac", "sn" (texts), "http_port", "https_port"
    // (unsigned). True when the heartbeat cable leads to one server and that server answered on
    // the HA interface from an address that is not this machine's.
    bool findHost(Json::Value& out);

    // The steps of the discovery.
    bool setInterface(const std::string& ifname, std::string& name, std::string& subnet);
    bool findHostInitLog();
    bool findHostInitNASInfo();
    bool findHostInitSend();
    bool findHostInit();
    bool findHostByIfName(Json::Value& list, const std::string& ifname);
    bool findHostScan(Json::Value& list, const FHOST_IFACE& iface);
    bool findHostSend(const FHOST_IFACE& iface);
    // True for no answer; otherwise the answer's acceptance code, bit 4 masked off, is 2.
    static bool findHostIsAccept(const NASINFO* answer);
    // The status text of a status code ("na" for a code without one).
    static std::string findHostGetNasStatus(int status);
    // Appends the answer's host record unless it comes from the interface's own address, from
    // another subnet, or from a MAC address listed already. Whether it was appended.
    bool findHostAddNasinfo(Json::Value& list, const NASINFO* answer, const FHOST_IFACE* iface);

  private:
    int scanSeconds_;
    std::string haIfname_;
    std::string hbIfname_;
    std::string haSubnet_;
    std::string hbSubnet_;
    NASINFO answer_;
    FHOST_LOG log_;
    FHOST_SENDPKT packet_;
    struct sockaddr_in target_;
};

}  // namespace Lib
}  // namespace HA
}  // namespace QUEL
