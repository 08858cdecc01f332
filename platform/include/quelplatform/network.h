// Network library of the platform (stand-in): interface information, link state, MTU settings,
// interface listings, Ethernet information, addresses, bonds and Open vSwitch, from
// ".platform/network.json" of the node root (layout in platform/src/network/README.md).
#pragma once

#include <quelplatform/export.h>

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

// Information of one interface: 1 filled, 0 no such interface, -1 failure (the platform error
// is set).
QUELPLATFORM_EXPORT int QUELNetIFGetInfo(const char* ifname, QUEL_NET_IF_INFO* info);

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
#define QUEL_NET_CARD_MODE_MANUAL 1  // a manual (static) IPv4 address

typedef struct _tag_QUEL_NET_CARD_ {
    int mode;  // QUEL_NET_CARD_MODE_*
    char szName[16];
    char szIP[20];
    char szMask[20];
    unsigned char reserved[12];  // kept zero
} QUEL_NET_CARD;

// Gives the interface of the record its manual address: the interface then carries the address
// and netmask, without DHCP. flags: none are known, 0 must be given. 0 on success; -1 for a null
// record, another mode or flag, a name that is not an interface of this node, an address that
// is not an IPv4 address, a netmask that is not a contiguous IPv4 netmask, or a state that cannot
// be read or written (the platform error is set).
QUELPLATFORM_EXPORT int QUELNetSetCard1(const QUEL_NET_CARD* card, int flags);

// ---- Bonds -----------------------------------------------------------------------------------
#define QUEL_LINKAGGR_MAX_SLAVES 16

// A bond (link aggregation) and its member ports.
typedef struct _tag_QUELLINKAGGROPT_ {
    char szName[16];
    int mode;  // the bond mode: for an Open vSwitch bond a QUEL::OVS::BOND_MODE
    int slaveCount;
    char szSlaves[QUEL_LINKAGGR_MAX_SLAVES][16];
} QUELLINKAGGROPT;

#ifdef __cplusplus
}

#include <string>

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

}  // namespace OVS
}  // namespace QUEL
#endif
