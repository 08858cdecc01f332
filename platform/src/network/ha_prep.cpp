// Network library stand-in: what must be known or turned off before a node joins a pair: whether
// an interface has a static address, its IPv6 addresses and turning IPv6 off, and the PPPoE
// service.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "common/state_file_internal.h"
#include "network/net_internal.h"
#include "quelplatform/network.h"
#include "quelplatform/qlibc.h"

namespace {

// Reads the static and IPv6 addresses of an interface, clears its IPv6 list and switches the PPPoE
// setting. The two reading calls go through Lookup, which checks the name, loads the state and
// gives 1, 0 or -1, and they pass 0 and -1 straight on. The IPv6 change runs in ChangeInterface,
// while the PPPoE call only reads the state and stores its switch as a key through
// QLIBCINFOSetKeyValue.
bool Named(const char* ifname) {
    return ifname != nullptr && quelnet::ValidName(ifname);
}

// 1 found, 0 no such interface, -1 failure (the platform error is set).
int Lookup(const char* ifname, quelnet::Interface& record) {
    if (!Named(ifname)) {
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

int QUELNetIfIsStaticIP(const char* ifname, char* ip, int size) {
    quelnet::Interface record;
    const int rc = Lookup(ifname, record);
    if (rc <= 0) {
        return rc;
    }
    // An address that comes from DHCP is not static, so ip is left unwritten and the answer is the
    // same 0 as for an unknown interface.
    if (record.dhcp || record.ip.empty()) {
        return 0;
    }
    if (ip != nullptr && size >= 1) {
        state_file::CopyField(ip, static_cast<size_t>(size), record.ip);
    }
    return 1;
}

int QUELLnxV6IPGet(const char* ifname, QUEL_NET_V6_ADDR* records, int room) {
    if (records == nullptr || room < 1) {
        QUELNET_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    memset(records, 0, sizeof(*records) * static_cast<size_t>(room));
    quelnet::Interface record;
    const int rc = Lookup(ifname, record);
    if (rc <= 0) {
        return rc;
    }
    // All or nothing: three addresses with room for two fail, rather than giving a cut list.
    if (record.ipv6.size() > static_cast<size_t>(room)) {
        QUELNET_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    for (size_t i = 0; i < record.ipv6.size(); ++i) {
        // Checked when the state was read: "address/prefix".
        const std::string& text = record.ipv6[i];
        // "fe80::1/64" has its slash at 7, so the text before it gives szIP "fe80::1" and atoi
        // from position 8 gives 64.
        const size_t slash = text.find('/');
        state_file::CopyField(records[i].szIP, sizeof(records[i].szIP), text.substr(0, slash));
        records[i].prefix = atoi(text.c_str() + slash + 1);
    }
    return static_cast<int>(record.ipv6.size());
}

int QUELNetIPv6ConfSet(int off, const char* ifname, int mode, const char* address, int prefix) {
    // Accepts just the request to turn IPv6 off; a mode, address or prefix is refused.
    if (off == 0 || mode != 0 || (address != nullptr && *address != '\0') || prefix != 0 ||
        !Named(ifname)) {
        QUELNET_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    return quelnet::ChangeInterface(ifname, [](Json::Value& entry, const quelnet::Interface&) {
        entry["ipv6"] = Json::Value(Json::arrayValue);
        return 1;
    });
}

int QUELPPPoEService(int on) {
    Json::Value state;
    if (!quelnet::LoadState(state)) {
        return -1;
    }
    const Json::Value* pppoe = state_file::Member(state, "pppoe");
    if (pppoe != nullptr) {
        // A missing section or a missing "busy" counts as not busy. A busy service refuses both on
        // and off.
        const Json::Value* busy = pppoe->isObject() ? state_file::Member(*pppoe, "busy") : nullptr;
        if (!pppoe->isObject() || (busy != nullptr && !busy->isBool())) {
            QUELNET_ERROR(QLIBC_ERR_FILE);
            return -1;
        }
        if (busy != nullptr && busy->asBool()) {
            QUELNET_ERROR(QLIBC_ERR_INVALID);
            return -1;
        }
    }
    return QLIBCINFOSetKeyValue("pppoe_enable", on != 0 ? "yes" : "no");
}

}  // extern "C"
