// Network library stand-in: the tests of IPv4 addresses and netmasks (a host address for its
// netmask, one subnet for two addresses) and of an address already in use on an interface's
// network.
#include <string>

#include "network/net_internal.h"
#include "quelplatform/network.h"
#include "quelplatform/qlibc.h"

extern "C" {

int BlQLIBIsValidIpMask(const char* ip, const char* mask) {
    uint32_t address = 0;
    uint32_t netmask = 0;
    if (ip == nullptr || mask == nullptr || !quelnet::ParseIPv4(ip, address) ||
        !quelnet::ValidNetmask(mask) || !quelnet::ParseIPv4(mask, netmask)) {
        return 0;
    }
    const uint32_t network = address & netmask;
    const uint32_t broadcast = network | ~netmask;
    // A /31 or /32 has no network or broadcast address of its own.
    if (netmask < 0xFFFFFFFEu && (address == network || address == broadcast)) {
        return 0;
    }
    return 1;
}

int QUELNetIsSameSubnet(const char* a, const char* b, const char* mask) {
    uint32_t first = 0;
    uint32_t second = 0;
    uint32_t netmask = 0;
    if (a == nullptr || b == nullptr || mask == nullptr || !quelnet::ParseIPv4(a, first) ||
        !quelnet::ParseIPv4(b, second) || !quelnet::ValidNetmask(mask) ||
        !quelnet::ParseIPv4(mask, netmask)) {
        QUELNET_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    return (first & netmask) == (second & netmask) ? 1 : 0;
}

int QUELIIpConflict(const char* ifname, const char* ip) {
    uint32_t address = 0;
    if (ifname == nullptr || ip == nullptr || !quelnet::ValidName(ifname) ||
        !quelnet::ParseIPv4(ip, address)) {
        QUELNET_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    Json::Value state;
    if (!quelnet::LoadState(state)) {
        return -1;
    }
    quelnet::Interface record;
    const int rc = quelnet::FindInterface(state, ifname, record);
    if (rc < 0) {
        return -1;
    }
    if (rc == 0) {
        QUELNET_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    for (const std::string& used : record.neighbours) {
        if (used == ip) {
            return 1;
        }
    }
    return 0;
}

}  // extern "C"
