// Network library stand-in: the changes of one interface's configuration that are not its
// address setting: the configured MTU, the MTU in effect, and the removal of its addresses.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "network/net_internal.h"
#include "quelplatform/network.h"
#include "quelplatform/qlibc.h"

namespace {

// The MTUs an interface can take.
const int kMinMtu = 68;
const int kMaxMtu = 65535;

bool ValidMtu(int mtu) {
    return mtu >= kMinMtu && mtu <= kMaxMtu;
}

// A decimal text of an MTU: digits only, no sign, no blank.
bool ParseMtu(const char* text, int& mtu) {
    if (text == nullptr || *text == '\0' || strlen(text) > 5) {
        return false;
    }
    int value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') {
            return false;
        }
        value = value * 10 + (*p - '0');
    }
    mtu = value;
    return ValidMtu(mtu);
}

bool Named(const char* ifname) {
    return ifname != nullptr && quelnet::ValidName(ifname);
}

}  // namespace

extern "C" {

int QUELConfSetMTUValue(const char* ifname, const char* value) {
    int mtu = 0;
    if (!Named(ifname) || !ParseMtu(value, mtu)) {
        QUELNET_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    return quelnet::ChangeInterface(ifname, [&](Json::Value& entry, const quelnet::Interface&) {
        entry["mtu_config"] = mtu;
        return 1;
    });
}

int QUELNetSetMTUEth(const char* ifname, int mtu) {
    if (!Named(ifname) || !ValidMtu(mtu)) {
        QUELNET_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    return quelnet::ChangeInterface(ifname, [&](Json::Value& entry, const quelnet::Interface& r) {
        entry["mtu"] = mtu;
        // The configured value stays what it was (the default follows the MTU in effect).
        entry["mtu_config"] = r.mtuConfig;
        return 1;
    });
}

int QUELNetFlushIP(const char* family, const char* ifname) {
    if (family == nullptr || strcmp(family, "-4") != 0 || !Named(ifname)) {
        QUELNET_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    return quelnet::ChangeInterface(ifname, [&](Json::Value& entry, const quelnet::Interface&) {
        entry["ip"] = "";
        entry["mask"] = "";
        entry["ha_ip"] = "";
        entry["ha_mask"] = "";
        return 1;
    });
}

}  // extern "C"
