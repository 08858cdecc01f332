// The heartbeat link (unit "ha_heartbeat"): the settings the heartbeat interface needs while the
// pair exists (its name in the HA configuration, the MTU agreed for the pair, a native bond in
// round-robin mode) and their restore, the interface's link-local address, and the link check
// with the peer.
//
// Changes and restores of the interface's attributes take the HA core's resource lock 12 (10 s).
#pragma once

#include <quelha/export.h>

#include <stddef.h>

#include <boost/optional.hpp>
#include <string>

namespace QUEL {
namespace HA {

class QUELHA_EXPORT Heartbeat {
  public:
    // Reads the heartbeat interface (HA configuration item 0, "drbd_if") and its name before the
    // pair changed it (item 1, "drbd_if_origin"); no MTU to give.
    Heartbeat();
    ~Heartbeat();

    // Set the names here and in the HA configuration; a name that is not a plain interface name
    // is refused.
    bool setDRBDIf(const std::string& ifname);
    bool setDRBDIfOrigin(const std::string& ifname);
    // The MTU to give the interface (68..65535; another is refused with an ERROR line).
    bool setDRBDIfMTU(unsigned mtu);

    // The MTU saved before the pair changed it (item 6), or -1.
    int getDRBDMTUOrigin();
    // The saved earlier bond mode as text (the Open vSwitch file for an Open vSwitch origin, item 5
    // otherwise), and as a mode number (0 when none can be had).
    bool getDRBDBondModeOrigin(char* buffer, size_t size);
    int getDRBDBondModeOrigin();
    bool setDRBDBondModeOrigin(int mode);

    void addOVSPrefix();
    void removeOVSPrefix();

    bool saveOriginDRBDMtu();
    bool changeDRBDMtu();
    bool restoreDRBDMtu();
    bool changeDRBDBondMode();
    bool restoreDRBDBondMode();
    // Prepares the interface for the pair: saves its MTU, turns a bond into a native round-robin
    // bond, gives it the MTU, records it in item 0.
    bool changeDRBDAttr();
    // Gives the interface back what changeDRBDAttr changed. False when nothing was restored (the
    // lock could not be had) or a restore failed; the saved values then stay for a later restore.
    bool restoreDRBDAttr();

    // Waits for pending network events, then up to 60 s for the interface to have link.
    bool WaitInterfaceLinkUp(const std::string& ifname);

    // A link-local address (169.254.x.y) of its own for the heartbeat interface.
    bool setAutoIP();
    // Puts the interface under its earlier name back on DHCP.
    bool removeAutoIP();
    // The passive side of the link check (on the peer's request): 0, -1 failed, -2 the check
    // script could not be run.
    int heartbeatCheckPrepareEnv(const std::string& address, const std::string& netmask);
    // The passive side's undo: 0, or -1.
    int heartbeatCheckResetEnv();
    // The active side of the link check: 0 passed; the check script's answer, or -1, when not.
    int heartbeatCheck(const std::string& text, const std::string& port, bool useHttps);

    // The heartbeat interface under its present name, and before the pair changed it.
    std::string _strHeartbeatIf;
    std::string _strHeartbeatIfOrigin;
    // The MTU to give the interface; unset: leave it alone.
    boost::optional<unsigned> _mtu;
};

}  // namespace HA
}  // namespace QUEL
