// Network library stand-in: address families and the address setting of an interface
// (QUELNetSetCard1: a manual address or DHCP), stored in the network state.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>

#include <string>

#include "network/net_internal.h"
#include "quelplatform/network.h"
#include "quelplatform/qlibc.h"

// Classifies address texts and stores the address setting of an interface. A card record is
// checked completely, first its fields and then the address rules of its mode, before the change
// is handed on as a callback that edits the interface's entry.
static_assert(sizeof(QUEL_NET_CARD) == 72, "the network card record is 72 bytes");

namespace {

// A text of a fixed field; false when the field holds no terminator.
bool FieldText(const char* field, size_t size, std::string& out) {
    // The search stays within the field, so a field filled to its last byte is refused rather than
    // read past its end.
    const void* end = memchr(field, '\0', size);
    if (end == nullptr) {
        return false;
    }
    out.assign(field, static_cast<const char*>(end) - field);
    return true;
}

}  // namespace

extern "C" {

int QUELNetGetAddrType(const char* address) {
    if (address == nullptr) {
        return QUEL_NET_ADDR_INVALID;
    }
    // Sized for the larger IPv6 form so that either inet_pton call fits; the converted bytes are
    // not used.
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
    if (card == nullptr || flags != 0 ||
        (card->mode != QUEL_NET_CARD_MODE_MANUAL && card->mode != QUEL_NET_CARD_MODE_DHCP) ||
        !FieldText(card->szName, sizeof(card->szName), name) || !quelnet::ValidName(name) ||
        !FieldText(card->szIP, sizeof(card->szIP), ip) ||
        !FieldText(card->szMask, sizeof(card->szMask), mask)) {
        QUELNET_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    const bool dhcp = card->mode == QUEL_NET_CARD_MODE_DHCP;
    // DHCP requires both texts to be empty, while a manual card needs a valid IPv4 address and a
    // valid netmask.
    if (dhcp ? (!ip.empty() || !mask.empty())
             : (!quelnet::ParseIPv4(ip, address) || !quelnet::ValidNetmask(mask))) {
        QUELNET_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    // The callback writes all three members together, so switching to DHCP also overwrites an
    // earlier manual address and mask with empty texts.
    return quelnet::ChangeInterface(name, [&](Json::Value& entry, const quelnet::Interface&) {
        entry["ip"] = ip;
        entry["mask"] = mask;
        entry["dhcp"] = dhcp;
        return 1;
    });
}

}  // extern "C"
