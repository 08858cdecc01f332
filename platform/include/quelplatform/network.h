// Network library of the platform (stand-in): interface information, link state and MTU
// settings from ".platform/network.json" of the node root (layout in platform/README.md).
#pragma once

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
int QUELNetIFGetInfo(const char* ifname, QUEL_NET_IF_INFO* info);

// The configured MTU of the interface; 0 or less when it cannot be had.
int QUELGetMTUSetting(const char* ifname);

#ifdef __cplusplus
}
#endif
