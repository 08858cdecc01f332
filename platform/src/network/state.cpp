// Network library stand-in: the network state document ".platform/network.json" of the node
// (layout in platform/src/network/README.md), read on every call and never cached, and
// written whole by the calls that change it.
#include <string.h>

#include <iterator>
#include <string>

#include "common/state_file_internal.h"
#include "network/net_internal.h"
#include "quelplatform/network.h"
#include "quelplatform/qlibc.h"
#include "quelplatform/quelenv.h"

namespace quelnet {

namespace {

const char* const kInterfaces = "interfaces";
const char* const kBonds = "bonds";
const char* const kOvs = "ovs";

// 400 Gb/s is the fastest port the stand-in knows of; anything above is a broken file.
const int kMaxSpeed = 400000;
const size_t kMaxBondMode = 32;

const char* const kOvsModes[] = {"active-backup", "balance-slb", "balance-tcp"};

const char* const kKinds[] = {"port", "bond", "vlan", "ovs_port", "ovs_bond"};

using state_file::Member;
using state_file::TextMember;

bool BoolMember(const Json::Value& entry, const char* key, bool& out) {
    const Json::Value* v = Member(entry, key);
    if (v == nullptr) {
        return true;
    }
    if (!v->isBool()) {
        return false;
    }
    out = v->asBool();
    return true;
}

// An MTU member: an integer from 1 to 65535.
bool MtuMember(const Json::Value& entry, const char* key, int& out, bool& present) {
    present = false;
    const Json::Value* v = Member(entry, key);
    if (v == nullptr) {
        return true;
    }
    if (v->isBool() || !v->isInt()) {
        return false;
    }
    int mtu = v->asInt();
    if (mtu < 1 || mtu > 65535) {
        return false;
    }
    out = mtu;
    present = true;
    return true;
}

bool LinkMember(const Json::Value& entry, int& out) {
    std::string text = "unknown";
    if (!TextMember(entry, "link", 16, text)) {
        return false;
    }
    if (text == "up") {
        out = QUEL_NET_LINK_UP;
    } else if (text == "down") {
        out = QUEL_NET_LINK_DOWN;
    } else if (text == "unknown") {
        out = QUEL_NET_LINK_UNKNOWN;
    } else {
        return false;
    }
    return true;
}

bool KindMember(const Json::Value& entry, std::string& out) {
    std::string kind = out;
    if (!TextMember(entry, "kind", 16, kind)) {
        return false;
    }
    for (const char* known : kKinds) {
        if (kind == known) {
            out = kind;
            return true;
        }
    }
    return false;
}

// A speed member in Mb/s: an integer from 0 to kMaxSpeed.
bool SpeedMember(const Json::Value& entry, const char* key, int& out) {
    const Json::Value* v = Member(entry, key);
    if (v == nullptr) {
        return true;
    }
    if (v->isBool() || !v->isInt() || v->asInt() < 0 || v->asInt() > kMaxSpeed) {
        return false;
    }
    out = v->asInt();
    return true;
}

bool ParseInterface(const Json::Value& entry, Interface& record) {
    if (!entry.isObject()) {
        return false;
    }
    Interface r;
    bool mtuSet = false;
    bool mtuConfigSet = false;
    if (!KindMember(entry, r.kind) || !TextMember(entry, "ip", kMaxAddress, r.ip) ||
        !TextMember(entry, "mask", kMaxAddress, r.mask) ||
        !TextMember(entry, "mac", kMaxMac, r.mac) || !LinkMember(entry, r.link) ||
        !MtuMember(entry, "mtu", r.mtu, mtuSet) ||
        !MtuMember(entry, "mtu_config", r.mtuConfig, mtuConfigSet) ||
        !BoolMember(entry, "dhcp", r.dhcp) || !BoolMember(entry, "enabled", r.enabled) ||
        !SpeedMember(entry, "speed", r.speed) || !SpeedMember(entry, "max_speed", r.maxSpeed) ||
        !BoolMember(entry, "internal", r.internal)) {
        return false;
    }
    if (!mtuConfigSet) {
        // Without a configured value the interface runs with what it was configured with.
        r.mtuConfig = r.mtu;
    }
    record = r;
    return true;
}

}  // namespace

bool LoadState(Json::Value& state) {
    return state_file::LoadObject("network.json", state) >= 0;
}

int FindInterface(const Json::Value& state, const std::string& name, Interface& record) {
    if (!state.isObject()) {
        QUELNET_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    const Json::Value* interfaces = Member(state, kInterfaces);
    if (interfaces == nullptr) {
        return 0;
    }
    if (!interfaces->isObject()) {
        QUELNET_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    const Json::Value* entry = interfaces->find(name.data(), name.data() + name.size());
    if (entry == nullptr) {
        return 0;
    }
    if (!ParseInterface(*entry, record)) {
        QUELNET_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    return 1;
}

bool ValidName(const std::string& name) {
    return !name.empty() && name.size() <= kMaxIfName && name.find('\0') == std::string::npos &&
           name.find('/') == std::string::npos;
}

bool NaturalLess::operator()(const std::string& a, const std::string& b) const {
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        bool da = a[i] >= '0' && a[i] <= '9';
        bool db = b[j] >= '0' && b[j] <= '9';
        if (da && db) {
            // Compare the two runs of digits by value: skip leading zeros, then the longer run
            // is the larger number, and runs of equal length compare digit by digit.
            size_t ei = i;
            size_t ej = j;
            while (ei < a.size() && a[ei] >= '0' && a[ei] <= '9') {
                ++ei;
            }
            while (ej < b.size() && b[ej] >= '0' && b[ej] <= '9') {
                ++ej;
            }
            size_t si = i;
            size_t sj = j;
            while (si + 1 < ei && a[si] == '0') {
                ++si;
            }
            while (sj + 1 < ej && b[sj] == '0') {
                ++sj;
            }
            if (ei - si != ej - sj) {
                return ei - si < ej - sj;
            }
            int c = a.compare(si, ei - si, b, sj, ej - sj);
            if (c != 0) {
                return c < 0;
            }
            i = ei;
            j = ej;
            continue;
        }
        if (a[i] != b[j]) {
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        }
        ++i;
        ++j;
    }
    if (i < a.size() || j < b.size()) {
        return j < b.size();
    }
    // Equal by value ("eth01" and "eth1"): fall back to the plain order, so that the order is
    // strict and both names are kept apart.
    return a < b;
}

namespace {

// A bond entry: an object with an optional text "mode" and an optional array "slaves" of
// interface names, each once, at most QUEL_LINKAGGR_MAX_SLAVES. With modes given, "mode" must be
// one of them (the first when missing).
bool ParseBond(const Json::Value& entry, const char* const* modes, size_t modeCount, Bond& bond) {
    if (!entry.isObject()) {
        return false;
    }
    Bond b;
    if (modes != nullptr) {
        b.mode = modes[0];
    }
    if (!TextMember(entry, "mode", kMaxBondMode, b.mode)) {
        return false;
    }
    if (modes != nullptr) {
        bool known = false;
        for (size_t i = 0; i < modeCount; ++i) {
            known = known || b.mode == modes[i];
        }
        if (!known) {
            return false;
        }
    }
    const Json::Value* slaves = Member(entry, "slaves");
    if (slaves != nullptr) {
        if (!slaves->isArray() || slaves->size() > QUEL_LINKAGGR_MAX_SLAVES) {
            return false;
        }
        for (const Json::Value& slave : *slaves) {
            if (!slave.isString() || !ValidName(slave.asString())) {
                return false;
            }
            for (const std::string& seen : b.slaves) {
                if (seen == slave.asString()) {
                    return false;
                }
            }
            b.slaves.push_back(slave.asString());
        }
    }
    bond = b;
    return true;
}

// A section of bonds by name; an absent section is empty.
bool ParseBonds(const Json::Value* section, const char* const* modes, size_t modeCount,
                std::map<std::string, Bond, NaturalLess>& out) {
    out.clear();
    if (section == nullptr) {
        return true;
    }
    if (!section->isObject()) {
        return false;
    }
    for (const std::string& name : section->getMemberNames()) {
        Bond bond;
        if (!ValidName(name) || !ParseBond((*section)[name], modes, modeCount, bond)) {
            return false;
        }
        out[name] = bond;
    }
    return true;
}

}  // namespace

bool LoadTopology(Topology& topology) {
    topology = Topology();
    Json::Value state;
    if (!LoadState(state)) {
        return false;
    }
    Topology t;
    const Json::Value* interfaces = Member(state, kInterfaces);
    if (interfaces != nullptr) {
        if (!interfaces->isObject()) {
            QUELNET_ERROR(QLIBC_ERR_FILE);
            return false;
        }
        for (const std::string& name : interfaces->getMemberNames()) {
            Interface record;
            if (!ValidName(name) || !ParseInterface((*interfaces)[name], record)) {
                QUELNET_ERROR(QLIBC_ERR_FILE);
                return false;
            }
            t.interfaces[name] = record;
        }
    }
    if (!ParseBonds(Member(state, kBonds), nullptr, 0, t.bonds)) {
        QUELNET_ERROR(QLIBC_ERR_FILE);
        return false;
    }
    const Json::Value* ovs = Member(state, kOvs);
    if (ovs != nullptr) {
        if (!ovs->isObject() || !BoolMember(*ovs, "running", t.ovsRunning) ||
            !ParseBonds(Member(*ovs, kBonds), kOvsModes, std::size(kOvsModes), t.ovsBonds)) {
            QUELNET_ERROR(QLIBC_ERR_FILE);
            return false;
        }
    }
    topology = t;
    return true;
}

void FillIfInfo(const std::string& name, const Interface& record, QUEL_NET_IF_INFO* info) {
    memset(info, 0, sizeof(*info));
    state_file::CopyField(info->szName, sizeof(info->szName), name);
    state_file::CopyField(info->szIP, sizeof(info->szIP), record.ip);
    state_file::CopyField(info->szMask, sizeof(info->szMask), record.mask);
    state_file::CopyField(info->szMac, sizeof(info->szMac), record.mac);
    info->link = record.link;
    info->mtu = record.mtu;
    info->dhcp = record.dhcp ? 1 : 0;
    info->enabled = record.enabled ? 1 : 0;
}

const char* const kStateLock = "network.json.lock";

bool SaveState(const Json::Value& state) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    std::string text = Json::writeString(builder, state) + "\n";
    if (!quelenv::WriteFileAtomic(quelenv::PlatformPath("network.json"), text,
                                  quelenv::kKeepMode)) {
        QUELNET_ERROR(QLIBC_ERR_FILE);
        return false;
    }
    return true;
}

}  // namespace quelnet
