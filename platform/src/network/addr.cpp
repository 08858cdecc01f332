// Network library stand-in: address families and the manual address of an interface
// (QUELNetSetCard1), stored in the network state.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>

#include <string>

#include "hacore/hacore_internal.h"
#include "network/net_internal.h"
#include "quelplatform/network.h"
#include "quelplatform/qlibc.h"

static_assert(sizeof(QUEL_NET_CARD) == 72, "the network card record is 72 bytes");

namespace {

// A text of a fixed field; false when the field holds no terminator.
bool FieldText(const char* field, size_t size, std::string& out) {
    const void* end = memchr(field, '\0', size);
    if (end == nullptr) {
        return false;
    }
    out.assign(field, static_cast<const char*>(end) - field);
    return true;
}

bool ParseIPv4(const std::string& text, uint32_t& value) {
    struct in_addr addr;
    if (inet_pton(AF_INET, text.c_str(), &addr) != 1) {
        return false;
    }
    value = ntohl(addr.s_addr);
    return true;
}

// A contiguous netmask: one or more leading one bits, then only zero bits.
bool ValidNetmask(const std::string& text) {
    uint32_t mask = 0;
    if (!ParseIPv4(text, mask) || mask == 0) {
        return false;
    }
    uint32_t hosts = ~mask;
    return (hosts & (hosts + 1)) == 0;
}

}  // namespace

extern "C" {

int QUELNetGetAddrType(const char* address) {
    if (address == nullptr) {
        return QUEL_NET_ADDR_INVALID;
    }
    unsigned char buffer[sizeof(struct in6_addr)];
    if (inet_pton(AF_INET, address, buffer) == 1) {
        return QUEL_NET_ADDR_IPV4;
    }
    if (inet_pton(AF_INET6, address, buffer) == 1) {
        return QUEL_NET_ADDR_IPV6;
    }
    return QUEL_NET_ADDR_INVALID;
}

int QUELNetSetCard1(const QUEL_NET_CARD* card, int flags) {
    std::string name;
    std::string ip;
    std::string mask;
    uint32_t address = 0;
    if (card == nullptr || flags != 0 || card->mode != QUEL_NET_CARD_MODE_MANUAL ||
        !FieldText(card->szName, sizeof(card->szName), name) || !quelnet::ValidName(name) ||
        !FieldText(card->szIP, sizeof(card->szIP), ip) || !ParseIPv4(ip, address) ||
        !FieldText(card->szMask, sizeof(card->szMask), mask) || !ValidNetmask(mask)) {
        QUELNET_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    hacore::StateLock lock(quelnet::kStateLock, true);
    if (!lock.held()) {
        QUELNET_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    Json::Value state;
    if (!quelnet::LoadState(state)) {
        return -1;
    }
    quelnet::Interface record;
    int rc = quelnet::FindInterface(state, name, record);
    if (rc < 0) {
        return -1;
    }
    if (rc == 0) {
        QUELNET_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    // FindInterface checked that the entry is an object.
    Json::Value& entry = state["interfaces"][name];
    entry["ip"] = ip;
    entry["mask"] = mask;
    entry["dhcp"] = false;
    return quelnet::SaveState(state) ? 0 : -1;
}

}  // extern "C"
