// Network library of the platform (stand-in): interface information, link state, MTU settings,
// interface listings, Ethernet information, addresses, bonds and Open vSwitch, from
// ".platform/network.json" of the node root (layout in platform/src/network/README.md).
#pragma once

#include <quelplatform/export.h>
#include <quelplatform/qlibc.h>

#ifdef __cplusplus
extern "C" {
#endif

// Link states of QUEL_NET_IF_INFO.link.
#define QUEL_NET_LINK_UNKNOWN 0
#define QUEL_NET_LINK_DOWN 1
#define QUEL_NET_LINK_UP 2

typedef struct _tag_QUEL_NET_IF_INFO_ {
    char szName[16];
    char szIP[64];
    char szMask[64];
    char szMac[20];
    int link;     // QUEL_NET_LINK_*
    int mtu;      // the MTU in use
    int dhcp;     // 1 when the address comes from DHCP
    int enabled;  // 1 when the interface is up
} QUEL_NET_IF_INFO;

// The address record beside an interface record: a non-zero flags word means that the record
// carries the address to use in place of the interface record's own.
#define QUEL_NET_ADDR_FLAG_HA 0x1  // the record carries the HA address placed on the interface

typedef struct _tag_QUEL_NET_ADDR_INFO_ {
    int flags;  // QUEL_NET_ADDR_FLAG_*; 0 when the interface record's address is the one to use
    char szIP[64];
    char szMask[64];
} QUEL_NET_ADDR_INFO;

// Information of one interface, and (when addr is not null) its address record: 1 filled, 0 no
// such interface, -1 failure (the platform error is set). The plain reading never sets a flag in
// the address record: the interface record's own address is the one to use.
QUELPLATFORM_EXPORT int QUELNetIFGetInfo(const char* ifname, QUEL_NET_IF_INFO* info,
                                         QUEL_NET_ADDR_INFO* addr);
// The same, HA-aware: while the cluster's HA address is placed on the interface, the address
// record carries it (flags QUEL_NET_ADDR_FLAG_HA).
QUELPLATFORM_EXPORT int QUELNetIFGetInfoEx(const char* ifname, QUEL_NET_IF_INFO* info,
                                           QUEL_NET_ADDR_INFO* addr);

// 1 when the interface is up, 0 when it is down or there is no such interface, -1 for a bad name
// or a malformed state.
QUELPLATFORM_EXPORT int QUELNetIsIFUp(const char* ifname);
// 1 when the interface has link, 0 when not or there is no such interface, -1 as above.
QUELPLATFORM_EXPORT int QUELNetIfIsLink(const char* ifname);
// 1 when the interface takes its address by DHCP, 0 otherwise (no such interface included).
QUELPLATFORM_EXPORT int BlQUELLnxIsDHCP(const char* ifname);
// 1 when the interface is a passive (backup) member of a bond, 0 when not, -1 as above.
QUELPLATFORM_EXPORT int QUELNetIfIsBondingPassive(const char* ifname);

// 1 when the interface has a manual (static) IPv4 address: an address that does not come from
// DHCP; the address is copied into ip (cut to size-1 characters) when ip is not null and size is
// at least 1. 0 when it has none (DHCP or no address) or there is no such interface, -1 for a bad
// name or a malformed state.
QUELPLATFORM_EXPORT int QUELNetIfIsStaticIP(const char* ifname, char* ip, int size);

// ---- IPv6 ------------------------------------------------------------------------------------
typedef struct _tag_QUEL_NET_V6_ADDR_ {
    char szIP[64];  // the address
    int prefix;     // its prefix length, 0..128
} QUEL_NET_V6_ADDR;

// The IPv6 addresses of the interface into at most room records (zeroed first). Their number (0
// for none, also for no such interface); -1 for a bad name, a null array, a room below 1, more
// addresses than the room holds or a malformed state (the platform error is set).
QUELPLATFORM_EXPORT int QUELLnxV6IPGet(const char* ifname, QUEL_NET_V6_ADDR* records, int room);
// Changes the IPv6 setting of the interface. The stand-in knows one change: off non-zero with mode
// 0, no address and prefix 0 turns IPv6 off on the interface (its addresses go). 0, or -1 for any
// other change, an unknown interface or a state that cannot be written.
QUELPLATFORM_EXPORT int QUELNetIPv6ConfSet(int off, const char* ifname, int mode,
                                           const char* address, int prefix);

// ---- PPPoE -----------------------------------------------------------------------------------
// Turns the PPPoE service on (non-zero) or off (0): the system setting "pppoe_enable" of
// "/etc/quelinfo.conf" becomes "yes" or "no". 0, or -1 while the service is busy dialling
// (network.json "pppoe": {"busy": true}), for a malformed state or a setting that cannot be
// written.
QUELPLATFORM_EXPORT int QUELPPPoEService(int on);

// The bridge an interface belongs to.
typedef struct _tag_QUEL_NET_BRIDGE_INFO_ {
    char szBridge[16];
} QUEL_NET_BRIDGE_INFO;
// 2 when the interface is a member of a bridge (its name in the record), 1 when it is not, -1 for
// an unknown interface, bad arguments or a malformed state.
QUELPLATFORM_EXPORT int QLIBNETGetBridgeInfo(const char* ifname, QUEL_NET_BRIDGE_INFO* info);

// The interface's address and netmask as configured now, each copied whole. 0, or -1 for an
// unknown interface, an interface without an address, a buffer too small or a malformed state.
QUELPLATFORM_EXPORT int QLIBNetGetIfCfg(const char* ifname, char* ip, int ipSize, char* mask,
                                        int maskSize);
// 1 when the address is an IPv4 host address that the contiguous netmask can carry (neither the
// network nor the broadcast address of its subnet), 0 otherwise.
QUELPLATFORM_EXPORT int BlQLIBIsValidIpMask(const char* ip, const char* mask);
// 1 when both IPv4 addresses lie in one subnet of the netmask, 0 when they do not, -1 when an
// address or the netmask is not a valid IPv4 text (a netmask must be contiguous).
QUELPLATFORM_EXPORT int QUELNetIsSameSubnet(const char* a, const char* b, const char* mask);
// 1 when another host on the interface's network already uses the address, 0 when none does,
// -1 for an unknown interface, an address that is not IPv4 or a malformed state.
QUELPLATFORM_EXPORT int QUELIIpConflict(const char* ifname, const char* ip);

// ---- MTU and addresses of the configuration ---------------------------------------------------
// The configured MTU of the interface as decimal text, copied whole into the buffer. Its length,
// or -1 for an unknown interface, a buffer too small or a malformed state.
QUELPLATFORM_EXPORT int QUELConfGetMTUValue(const char* ifname, char* buffer, int size);
// Sets the configured MTU (decimal text, 68..65535). 0, or -1 when refused.
QUELPLATFORM_EXPORT int QUELConfSetMTUValue(const char* ifname, const char* value);
// Sets the MTU in effect (68..65535). 0, or -1 when refused.
QUELPLATFORM_EXPORT int QUELNetSetMTUEth(const char* ifname, int mtu);
// Removes the interface's addresses of the family ("-4": IPv4; the stand-in knows no other). 0, or
// -1 for another family, an unknown interface or a state that cannot be written.
QUELPLATFORM_EXPORT int QUELNetFlushIP(const char* family, const char* ifname);

// The configured MTU of the interface; 0 or less when it cannot be had.
QUELPLATFORM_EXPORT int QUELGetMTUSetting(const char* ifname);

// ---- Interface listing -----------------------------------------------------------------------
// Kinds of QLIBNetGetInterfaceInfo (QUEL_NIC_ENUM): a mask of what to list.
typedef enum _tag_QUEL_NIC_ENUM_ {
    // The physical LAN ports (entries of kind "port"), under their own names.
    QUEL_NIC_ENUM_PHYSICAL = 0x1,
    // The interfaces that can carry an address: ports that are not members of a bond, bonds and
    // VLANs.
    QUEL_NIC_ENUM_LOGICAL = 0x2,
    // Modifier: while Open vSwitch runs, each native port or bond is listed as the Open vSwitch
    // interface that stands for it ("ovs_" + its name, or the Open vSwitch bond it is a member
    // of), as the network stack names it.
    QUEL_NIC_ENUM_PRESENT_NAMES = 0x4,
    // The LAN ports as the network stack names them: with Open vSwitch an Open vSwitch bond
    // stands in place of its member ports.
    QUEL_NIC_ENUM_LAN_PORTS = QUEL_NIC_ENUM_PHYSICAL | QUEL_NIC_ENUM_PRESENT_NAMES,
    // The interfaces that carry this node's addresses.
    QUEL_NIC_ENUM_LOGICAL_PRESENT = QUEL_NIC_ENUM_LOGICAL | QUEL_NIC_ENUM_PRESENT_NAMES,
    QUEL_NIC_ENUM_ALL = 0x7,
} QUEL_NIC_ENUM;

// Lists the interfaces of the kinds (a QUEL_NIC_ENUM mask with QUEL_NIC_ENUM_PHYSICAL or
// QUEL_NIC_ENUM_LOGICAL set) into at most room records, in natural name order (eth2 before
// eth10), each name once. The number of records written, or -1 for a null array, a room below
// 1, unknown kinds or a malformed state (the platform error is set).
QUELPLATFORM_EXPORT int QLIBNetGetInterfaceInfo(QUEL_NET_IF_INFO* records, int room, int kinds);

// ---- Ethernet information --------------------------------------------------------------------
typedef struct _tag_QUEL_NET_ETH_INFO_ {
    char szName[16];
    int speed;      // negotiated speed in Mb/s; 0 without link or when unknown
    int max_speed;  // the fastest speed the port supports in Mb/s; 0 when unknown
    int mtu;        // the MTU in effect
    int link;       // QUEL_NET_LINK_*
} QUEL_NET_ETH_INFO;

// Ethernet information of one interface. 0 filled, -1 for an unknown interface, bad arguments or
// a malformed state (the platform error is set).
QUELPLATFORM_EXPORT int QUELNetGetEthInfo(const char* ifname, QUEL_NET_ETH_INFO* info);

// The number of built-in LAN ports (ports that are not on an expansion card); -1 when the state
// cannot be read.
QUELPLATFORM_EXPORT int QUELNetInternalLanNumGet(void);

// ---- Addresses -------------------------------------------------------------------------------
#define QUEL_NET_ADDR_INVALID 0
#define QUEL_NET_ADDR_IPV4 1
#define QUEL_NET_ADDR_IPV6 2

// The family of an address text: 1 IPv4 (dotted quad), 2 IPv6, 0 anything else (null included).
QUELPLATFORM_EXPORT int QUELNetGetAddrType(const char* address);

// The network card record of QUELNetSetCard1.
#define QUEL_NET_CARD_MODE_DHCP 0    // the address comes from DHCP (only the name is given)
#define QUEL_NET_CARD_MODE_MANUAL 1  // a manual (static) IPv4 address

typedef struct _tag_QUEL_NET_CARD_ {
    int mode;  // QUEL_NET_CARD_MODE_*
    char szName[16];
    char szIP[20];
    char szMask[20];
    unsigned char reserved[12];  // kept zero
} QUEL_NET_CARD;

// Sets the interface of the record: with QUEL_NET_CARD_MODE_MANUAL its manual address (the
// interface then carries the address and netmask, without DHCP); with QUEL_NET_CARD_MODE_DHCP
// the interface takes its address by DHCP (its address is dropped until a lease comes; the
// address and netmask fields must be empty). flags: none are known, 0 must be given. 0 on
// success; -1 for a null record, another mode or flag, a name that is not an interface of this
// node, an address that is not an IPv4 address, a netmask that is not a contiguous IPv4 netmask,
// or a state that cannot be read or written (the platform error is set).
QUELPLATFORM_EXPORT int QUELNetSetCard1(const QUEL_NET_CARD* card, int flags);

// ---- Bonds -----------------------------------------------------------------------------------
#define QUEL_LINKAGGR_MAX_SLAVES 16

// A bond (link aggregation) and its member ports.
typedef struct _tag_QUELLINKAGGROPT_ {
    char szName[16];
    int mode;  // the bond mode: a row of grgBondDesc; for an Open vSwitch bond a
               // QUEL::OVS::BOND_MODE
    int slaveCount;
    char szSlaves[QUEL_LINKAGGR_MAX_SLAVES][16];
} QUELLINKAGGROPT;

// The platform's bond modes: row i of grgBondDesc names mode i (its name first). Row 0 stands for
// no mode and row 9 for a bond that Open vSwitch keeps; neither can be given to a native bond.
#define QUEL_BOND_MODE_NONE 0
#define QUEL_BOND_MODE_ACTIVE_BACKUP 1
#define QUEL_BOND_MODE_XOR 2
#define QUEL_BOND_MODE_BROADCAST 3
#define QUEL_BOND_MODE_8023AD 4
#define QUEL_BOND_MODE_ROUND_ROBIN 5
#define QUEL_BOND_MODE_TLB 6
#define QUEL_BOND_MODE_ALB 7
#define QUEL_BOND_MODE_SLB 8
#define QUEL_BOND_MODE_OVS 9
#define QUEL_BOND_MODE_COUNT 10

typedef struct _tag_QUEL_BOND_DESC_ {
    const char* szName;  // the mode's name as the network state writes it ("balance-rr")
    const char* szDesc;  // what the mode does, for people
} QUEL_BOND_DESC;

// The bond-mode table, QUEL_BOND_MODE_COUNT rows.
QUELPLATFORM_EXPORT extern const QUEL_BOND_DESC grgBondDesc[QUEL_BOND_MODE_COUNT];

// Reads a native bond: 0 with the record filled (zeroed first; the mode as a row of grgBondDesc),
// -1 for no such bond, bad arguments or a malformed state.
QUELPLATFORM_EXPORT int QUELNetLinkAggrGet(const char* name, QUELLINKAGGROPT* bond);
// Applies a native bond record: with no member ports it removes the bond (its "bonds" entry and
// its interface); otherwise it creates the bond, or changes the mode and members of the bond of
// that name. The members must be ports of this node that belong to no other bond (native or Open
// vSwitch); the mode must be a row from 1 to 8. 0, or -1 when refused or the state cannot be
// written (nothing is changed then).
QUELPLATFORM_EXPORT int QUELNetLinkAggrSet(const QUELLINKAGGROPT* bond);
// Pushes the name of every native bond, in natural name order, onto the list. Their number, or -1
// for a null list, a malformed state or memory that runs out (the list keeps what was pushed).
QUELPLATFORM_EXPORT int QUELNetLinkAggrEnum(PQLIBSZLIST* list);

// ---- VLANs -----------------------------------------------------------------------------------
typedef struct _tag_QLIB_VLAN {
    char szName[16];  // the VLAN interface ("eth0.10")
    char szBase[16];  // the interface it runs on
    int id;           // 1..4094
} QLIB_VLAN;

// A native VLAN (one whose base is no Open vSwitch interface): 1 with the record filled, 0 when
// the interface is no VLAN of the native network, -1 for bad arguments or a malformed state.
QUELPLATFORM_EXPORT int QLIBNetVlanGet(const char* name, QLIB_VLAN* vlan);
// Every native VLAN, in natural name order: *vlans receives an array allocated with malloc (the
// caller frees it with free; null when there is none) and *count their number. 0, or -1 for null
// arguments, a malformed state or memory that runs out.
QUELPLATFORM_EXPORT int QLIBNetVlanEnum(QLIB_VLAN** vlans, int* count);

// ---- Network statistics ------------------------------------------------------------------------
typedef struct _tag_QLIB_NET_STAT_ {
    char szName[16];
    unsigned long long ullBytes;  // bytes received and sent since the counter started
} QLIB_NET_STAT;

// Opens the statistics of the network stack (flags: 1 the interface counters; no other is
// known). 0, or -1 when they cannot be read.
QUELPLATFORM_EXPORT int QLIBNetStatInit(int flags);
// One sample of the interface's traffic counter. 0, or -1 without an open QLIBNetStatInit, for an
// interface without counters or a malformed state.
QUELPLATFORM_EXPORT int QLIBNetStatGetSingle(const char* ifname, QLIB_NET_STAT* stat);
// Closes what QLIBNetStatInit opened.
QUELPLATFORM_EXPORT void QLIBNetStatFree(void);

// ---- Open vSwitch masters
// ------------------------------------------------------------------------ The number of member
// ports of an Open vSwitch master interface (an Open vSwitch bond: its members; an Open vSwitch
// port: 1) while Open vSwitch runs; 0 for any other interface; -1 for a bad name or a malformed
// state.
QUELPLATFORM_EXPORT int QLIBNetOVSIfIsMaster(const char* ifname);

#ifdef __cplusplus
}

#include <set>
#include <string>
#include <vector>

#include <json/json.h>

// ---- Open vSwitch ----------------------------------------------------------------------------
// The Open vSwitch library of the platform (stand-in): its state is the section "ovs" of
// ".platform/network.json".
namespace QUEL {
namespace OVS {

// Bond modes of Open vSwitch bonds ("mode" texts of the state in parentheses).
enum BOND_MODE {
    BOND_MODE_NONE = 0,
    BOND_MODE_ACTIVE_BACKUP = 1,  // "active-backup"
    BOND_MODE_BALANCE_SLB = 2,    // "balance-slb"
    BOND_MODE_BALANCE_TCP = 3,    // "balance-tcp"
};

// Reads an Open vSwitch bond. 0 with the record filled (zeroed first); -1 when Open vSwitch does
// not run, there is no such bond, an argument is invalid or the state is malformed (the platform
// error is set).
QUELPLATFORM_EXPORT int OVSBondGet(const std::string& name, QUELLINKAGGROPT* bond);

// 1 while Open vSwitch runs, 0 while it does not, -1 for a malformed state.
QUELPLATFORM_EXPORT int IsOVSRunning();

// The names of the interfaces of Open vSwitch (its ports, bonds and the VLANs on them), in the
// set's order. 0, or -1 when Open vSwitch does not run or the state is malformed.
QUELPLATFORM_EXPORT int ListInterface(std::set<std::string>& names);

// 1 with the record filled when the interface is a VLAN on Open vSwitch, 0 when it is another
// interface of Open vSwitch, -1 when Open vSwitch does not run, the name is not one of its
// interfaces or the state is malformed.
QUELPLATFORM_EXPORT int OVSVlanGet(const std::string& name, QLIB_VLAN* vlan);

// Takes an interface out of Open vSwitch: a bond (its members become free native ports) or a port
// ("ovs_<port>" goes, the native port stays). 0, or -1 when Open vSwitch does not run, the name is
// none of its ports or bonds, or the state cannot be written.
QUELPLATFORM_EXPORT int RemoveInterface(const std::string& name);
// Puts the free native port into Open vSwitch as "ovs_<port>". 0, or -1 when Open vSwitch does not
// run, the port is not a free native port, it is in Open vSwitch already, or the state cannot be
// written.
QUELPLATFORM_EXPORT int AddInterface(const std::string& port);
// Makes the Open vSwitch bond "ovs_..." of the ports (each in Open vSwitch as "ovs_<port>", which
// the bond takes over) with the mode. 0, or -1 when Open vSwitch does not run, the name does not
// begin with "ovs_" or is taken, a port is not in Open vSwitch, the mode is none of the three, or
// the state cannot be written.
QUELPLATFORM_EXPORT int OVSBondCreate(const std::string& name, BOND_MODE mode,
                                      const std::vector<std::string>& ports);

// The mode's text ("active-backup", "balance-slb", "balance-tcp"; "" for BOND_MODE_NONE and any
// other value) and back (BOND_MODE_NONE for any other text).
QUELPLATFORM_EXPORT std::string ModeToStr(BOND_MODE mode);
QUELPLATFORM_EXPORT BOND_MODE StrToMode(const std::string& text);

}  // namespace OVS
}  // namespace QUEL

// ---- The network daemon ------------------------------------------------------------------------
namespace quelnetwork {
namespace dbus {

// The client of the platform's network daemon.
class QUELPLATFORM_EXPORT NetClient {
  public:
    // The gateway data of one interface: the request {"type": "GTYPE_V4", "ifname": NAME}; the
    // reply {"ifname", "gateway", "dns"} (texts, empty when the interface has none). 0, or -1 for
    // a request of another form, an unknown interface or a malformed state (reply untouched).
    static int GetGatewayDataByInterface(const Json::Value& request, Json::Value& reply);
};

}  // namespace dbus
}  // namespace quelnetwork
#endif
