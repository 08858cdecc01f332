// Interface names shared by the cluster code.
#define HA_LOG_UNIT "ha_network"
#include "internal/halog.h"

#include <string>

#include <quelha/ha_network.h>

namespace {

const char* const kOvsPrefix = "ovs_";
const size_t kOvsPrefixLength = 4;

}  // namespace

std::string HAUnbiasedIfname(const std::string& name) {
    if (name.find(kOvsPrefix) != std::string::npos) {
        return name.substr(kOvsPrefixLength);
    }
    std::string::size_type dot = name.find('.');
    if (dot != std::string::npos && dot > 0 && dot + 1 < name.size()) {
        return name.substr(0, dot);
    }
    return name;
}

int HANetGetInterfaceInfo(QUEL_NET_IF_INFO* records, int room, int kinds) {
    return QLIBNetGetInterfaceInfo(records, room, kinds);
}
