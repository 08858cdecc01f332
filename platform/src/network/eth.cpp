// Network library stand-in: Ethernet information of an interface (speeds, MTU in effect, link).
#include <string.h>

#include <string>

#include "common/state_file_internal.h"
#include "network/net_internal.h"
#include "quelplatform/network.h"
#include "quelplatform/qlibc.h"

extern "C" {

// Answers with one interface's speeds, MTU in effect and link, read from the network state.
// LoadState parses the document, FindInterface checks just the entry asked for, and its typed
// record is copied into the zeroed info; 0 means filled and -1 failed.
int QUELNetGetEthInfo(const char* ifname, QUEL_NET_ETH_INFO* info) {
    if (info == nullptr) {
        QUELNET_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    memset(info, 0, sizeof(*info));
    if (ifname == nullptr || !quelnet::ValidName(ifname)) {
        QUELNET_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    Json::Value state;
    if (!quelnet::LoadState(state)) {
        return -1;
    }
    quelnet::Interface record;
    int rc = quelnet::FindInterface(state, ifname, record);
    if (rc < 0) {
        return -1;
    }
    // An unknown name is no failure to FindInterface, so the error is set here.
    if (rc == 0) {
        QUELNET_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    state_file::CopyField(info->szName, sizeof(info->szName), ifname);
    info->speed = record.speed;
    info->max_speed = record.maxSpeed;
    info->mtu = record.mtu;
    info->link = record.link;
    return 0;
}

}  // extern "C"
