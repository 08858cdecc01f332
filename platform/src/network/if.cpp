// Network library stand-in: interface information and the configured MTU, answered from
// ".platform/network.json".
#include <string.h>

#include <string>

#include "network/net_internal.h"
#include "quelplatform/network.h"
#include "quelplatform/qlibc.h"

namespace {

// A name that can be an interface's: not empty and short enough for the record.
bool ValidName(const char* ifname) {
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

}  // namespace

extern "C" {

int QUELNetIFGetInfo(const char* ifname, QUEL_NET_IF_INFO* info) {
    if (info == nullptr) {
        QUELNET_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    memset(info, 0, sizeof(*info));
    quelnet::Interface record;
    int rc = Lookup(ifname, record);
    if (rc != 1) {
        return rc;
    }
    quelnet::FillIfInfo(ifname, record, info);
    return 1;
}

int QUELGetMTUSetting(const char* ifname) {
    quelnet::Interface record;
    int rc = Lookup(ifname, record);
    if (rc != 1) {
        return rc;
    }
    return record.mtuConfig;
}

}  // extern "C"
