// The interface info set: this node's interfaces, their addresses and link, written whole and
// sent to the peer, and read back for either node.
#define HA_LOG_UNIT "cib_if_info"
#include "internal/cib_internal.h"
#include "internal/halog.h"
#include "internal/network_internal.h"
#include "internal/text_helpers.h"

#include <string.h>

#include <string>
#include <vector>

#include <quelha/cib.h>
#include <quelha/cib_if_info.h>
#include <quelha/ha_network.h>
#include <quelha/util_network.h>

namespace {

using quelha_internal::FieldText;

// The listing's kinds: the interfaces that carry this node's addresses, as the stack names them.
const int kKinds = QUEL_NIC_ENUM_LOGICAL_PRESENT;

}  // namespace

namespace {

// Bonds within bonds are followed this deep at most: a bond that lists itself, or a circle of
// bonds, cannot be converted rather than recursing without end.
const int kMaxBondDepth = 4;

bool IfInfoToJson(const QUEL_NET_IF_INFO& record, Json::Value& out, int depth) {
    namespace Network = QUEL::HA::Lib::Util::Network;
    const std::string name = FieldText(record.szName);
    Json::Value slaves(Json::arrayValue);
    if (Network::IsBondIF(name)) {
        std::vector<std::string> members;
        if (depth >= kMaxBondDepth || !Network::GetBondSlaveIfnames(name, members)) {
            return false;
        }
        for (const std::string& member : members) {
            QUEL_NET_IF_INFO slave;
            memset(&slave, 0, sizeof(slave));
            Json::Value object;
            if (QUELNetIFGetInfo(member.c_str(), &slave, nullptr) < 0 ||
                !IfInfoToJson(slave, object, depth + 1)) {
                return false;
            }
            slaves.append(object);
        }
    }
    Json::Value object(Json::objectValue);
    object["IF_ID"] = name;
    object["IF_IP"] = FieldText(record.szIP);
    object["IF_MASK"] = FieldText(record.szMask);
    object["IF_STATUS"] = record.link == QUEL_NET_LINK_UP ? "On" : "Off";
    if (!slaves.empty()) {
        object["IF_SLAVES"] = slaves;
    }
    out = object;
    return true;
}

}  // namespace

bool HAIfInfoToJson(const QUEL_NET_IF_INFO& record, Json::Value& out) {
    return IfInfoToJson(record, out, 0);
}

int SetCibIfInfo() {
    std::vector<QUEL_NET_IF_INFO> records;
    if (network_internal::ListInterfaceRecords(kKinds, records) < 0) {
        HA_LOG_PLATFORM(ERROR, "Failed to enumerate network portals");
        return -1;
    }
    Json::Value set(Json::arrayValue);
    for (const QUEL_NET_IF_INFO& record : records) {
        Json::Value object;
        if (!HAIfInfoToJson(record, object)) {
            HA_LOG(ERROR, "Failed to json of net interface [%s]",
                   network_internal::Printable(FieldText(record.szName)).c_str());
            return -1;
        }
        set.append(object);
    }
    return cib_internal::CibInfosetWrite(HA_INFOSET_IF, set);
}

Json::Value GetCibIfInfo(_tag_NODE_TYPE_ nodeType) {
    Json::Value info;
    std::string path;
    switch (CibInfosetRead(HA_INFOSET_IF, nodeType, info, path)) {
        case CIB_INFOSET_MISSING:
            return Json::Value();
        case CIB_INFOSET_READ:
            // The set is one array; anything else cannot be read as one.
            if (info.isArray()) {
                return info;
            }
            break;
        case CIB_INFOSET_BROKEN:
            break;
    }
    HA_LOG(ERROR, "Failed to read IF info json: %s", path.c_str());
    return Json::Value();
}

Json::Value GetUnbiasedCibIFInfo(const Json::Value& entry) {
    namespace Network = QUEL::HA::Lib::Util::Network;
    Json::Value copy = entry;
    if (!copy.isObject()) {
        return copy;
    }
    const char* const idKey = "IF_ID";
    const char* const slavesKey = "IF_SLAVES";
    const Json::Value* id = copy.find(idKey, idKey + strlen(idKey));
    if (id == nullptr || !id->isString()) {
        return copy;
    }
    const std::string name = id->asString();
    Json::Value* slaves = copy.find(slavesKey, slavesKey + strlen(slavesKey)) != nullptr
                              ? &copy["IF_SLAVES"]
                              : nullptr;
    if (Network::IsBondIF(name) && slaves != nullptr && slaves->isArray()) {
        for (Json::Value& slave : *slaves) {
            if (slave.isObject() && slave["IF_ID"].isString()) {
                slave["IF_ID"] = HAUnbiasedIfname(slave["IF_ID"].asString());
            }
        }
    }
    copy["IF_ID"] = HAUnbiasedIfname(name);
    return copy;
}
