// Network library stand-in: interface information with its address record, the configured MTU,
// the up, link, DHCP and bond-backup states and the bridge of an interface, answered from
// ".platform/network.json".
#include <stdio.h>
#include <string.h>

#include <string>

#include "common/state_file_internal.h"
#include "network/net_internal.h"
#include "quelplatform/network.h"
#include "quelplatform/qlibc.h"

namespace {

// A name that can be an interface's: not empty and short enough for the record.
bool ValidName(const char* ifname) {
    // kMaxIfName is 15, so a name of 15 characters passes and one of 16 fails. The null test must
    // come first, as the others read the text.
    return ifname != nullptr && *ifname != '\0' && strlen(ifname) <= quelnet::kMaxIfName;
}

// 1 found, 0 no such interface, -1 failure (the platform error is set).
int Lookup(const char* ifname, quelnet::Interface& record) {
    if (!ValidName(ifname)) {
        QUELNET_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    Json::Value state;
    if (!quelnet::LoadState(state)) {
        return -1;
    }
    return quelnet::FindInterface(state, ifname, record);
}

// Shared body of the two information calls. Given an info, both records are cleared first, so they
// are zeroed also when the result is 0 or -1; addr gets content only with ha set and an HA address
// on the interface.
int GetInfo(const char* ifname, QUEL_NET_IF_INFO* info, QUEL_NET_ADDR_INFO* addr, bool ha) {
    if (info == nullptr) {
        QUELNET_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    memset(info, 0, sizeof(*info));
    if (addr != nullptr) {
        memset(addr, 0, sizeof(*addr));
    }
    quelnet::Interface record;
    int rc = Lookup(ifname, record);
    if (rc != 1) {
        return rc;
    }
    quelnet::FillIfInfo(ifname, record, info);
    if (addr != nullptr && ha && !record.haIp.empty()) {
        addr->flags = QUEL_NET_ADDR_FLAG_HA;
        state_file::CopyField(addr->szIP, sizeof(addr->szIP), record.haIp);
        state_file::CopyField(addr->szMask, sizeof(addr->szMask), record.haMask);
    }
    return 1;
}

// A flag of the interface: 1 / 0, 0 for no such interface, -1 on failure.
template <typename Test>
int Flag(const char* ifname, Test test) {
    quelnet::Interface record;
    int rc = Lookup(ifname, record);
    if (rc != 1) {
        return rc;
    }
    return test(record) ? 1 : 0;
}

}  // namespace

extern "C" {

// Without ha, addr is just zeroed, even when the interface has an HA address.
int QUELNetIFGetInfo(const char* ifname, QUEL_NET_IF_INFO* info, QUEL_NET_ADDR_INFO* addr) {
    return GetInfo(ifname, info, addr, false);
}

int QUELNetIFGetInfoEx(const char* ifname, QUEL_NET_IF_INFO* info, QUEL_NET_ADDR_INFO* addr) {
    return GetInfo(ifname, info, addr, true);
}

// Gives 0 for an unknown interface, so a caller must not take every result other than -1 as an
// MTU.
int QUELGetMTUSetting(const char* ifname) {
    quelnet::Interface record;
    int rc = Lookup(ifname, record);
    if (rc != 1) {
        return rc;
    }
    return record.mtuConfig;
}

int QUELNetIsIFUp(const char* ifname) {
    return Flag(ifname, [](const quelnet::Interface& r) { return r.enabled; });
}

int QUELNetIfIsLink(const char* ifname) {
    return Flag(ifname, [](const quelnet::Interface& r) { return r.link == QUEL_NET_LINK_UP; });
}

// Folds a failure into 0, so unlike the other flag calls this one never returns -1; the platform
// error is still set.
int BlQUELLnxIsDHCP(const char* ifname) {
    return Flag(ifname, [](const quelnet::Interface& r) { return r.dhcp; }) == 1 ? 1 : 0;
}

int QUELNetIfIsBondingPassive(const char* ifname) {
    return Flag(ifname, [](const quelnet::Interface& r) { return r.bondingPassive; });
}

// The result tells three cases apart: -1 for a failure or an unknown interface, 1 for an interface
// in no bridge, 2 when szBridge is filled.
int QLIBNETGetBridgeInfo(const char* ifname, QUEL_NET_BRIDGE_INFO* info) {
    if (info == nullptr) {
        QUELNET_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    memset(info, 0, sizeof(*info));
    quelnet::Interface record;
    int rc = Lookup(ifname, record);
    if (rc < 0) {
        return -1;
    }
    if (rc == 0) {
        QUELNET_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    if (record.bridge.empty()) {
        return 1;
    }
    state_file::CopyField(info->szBridge, sizeof(info->szBridge), record.bridge);
    return 2;
}

int QLIBNetGetIfCfg(const char* ifname, char* ip, int ipSize, char* mask, int maskSize) {
    if (ip == nullptr || mask == nullptr || ipSize < 1 || maskSize < 1) {
        QUELNET_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    quelnet::Interface record;
    int rc = Lookup(ifname, record);
    if (rc < 0) {
        return -1;
    }
    // An interface without an address is a failure here, not an empty answer.
    if (rc == 0 || record.ip.empty()) {
        QUELNET_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    if (record.ip.size() >= static_cast<size_t>(ipSize) ||
        record.mask.size() >= static_cast<size_t>(maskSize)) {
        QUELNET_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    // The extra byte copies the terminator.
    memcpy(ip, record.ip.c_str(), record.ip.size() + 1);
    memcpy(mask, record.mask.c_str(), record.mask.size() + 1);
    return 0;
}

// Writes the configured MTU as decimal text and returns its length without the terminator, so 1500
// gives 4.
int QUELConfGetMTUValue(const char* ifname, char* buffer, int size) {
    if (buffer == nullptr || size < 1) {
        QUELNET_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    quelnet::Interface record;
    int rc = Lookup(ifname, record);
    if (rc < 0) {
        return -1;
    }
    if (rc == 0) {
        QUELNET_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    const std::string text = std::to_string(record.mtuConfig);
    if (!state_file::CopyWhole(text, buffer, size)) {
        return -1;
    }
    return static_cast<int>(text.size());
}

}  // extern "C"
