// Network library stand-in: the network state document ".platform/network.json" of the node
// (layout in platform/src/network/README.md), read on every call and never cached, and
// written whole by the calls that change it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>

#include <iterator>
#include <string>

#include "common/state_file_internal.h"
#include "hacore/hacore_internal.h"
#include "network/net_internal.h"
#include "quelplatform/network.h"
#include "quelplatform/qlibc.h"
#include "quelplatform/quelenv.h"

namespace quelnet {

namespace {

// The sections are looked up through these names, but ChangeInterface spells "interfaces" out as a
// literal, so the two have to change together.
const char* const kInterfaces = "interfaces";
// Read in two places: at the top level for the native bonds, and inside the "ovs" object for the
// Open vSwitch bonds.
const char* const kBonds = "bonds";
const char* const kOvs = "ovs";

// 400 Gb/s is the fastest port the stand-in knows of; anything above is a broken file.
const int kMaxSpeed = 400000;
const size_t kMaxBondMode = 32;

const char* const kVlans = "vlans";

// A "kind" outside this list makes the whole entry invalid. Only "ovs_port" and "ovs_bond" count
// as Open vSwitch interfaces in Topology::IsOvsInterface.
const char* const kKinds[] = {"port", "bond", "vlan", "ovs_port", "ovs_bond", "bridge"};

// At most this many neighbour addresses per interface: a network of the stand-in, not a real one.
const size_t kMaxNeighbours = 256;

using state_file::Member;
using state_file::TextMember;

// A missing member succeeds and leaves out alone, so the caller's default stands; only a member of
// the wrong type fails. SpeedMember and MtuMember follow the same rule.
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
    // Reported apart from the value, because ParseInterface has to tell a missing "mtu_config"
    // from one that happens to equal the default.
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

// A missing "link" reads as unknown. A text other than the three known ones fails the entry
// instead of being mapped to unknown, and out is then left as it was.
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

// The value already in out serves as the default for a missing "kind". It goes through the same
// check against kKinds, so a default outside the list would make entries without a kind invalid.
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
    // The type tests have to come first: asInt raises an error on a value that it cannot convert
    // to int.
    if (v->isBool() || !v->isInt() || v->asInt() < 0 || v->asInt() > kMaxSpeed) {
        return false;
    }
    out = v->asInt();
    return true;
}

// An address member: an empty text or an IPv4 address.
bool AddressMember(const Json::Value& entry, const char* key, std::string& out) {
    std::string text;
    if (!TextMember(entry, key, kMaxAddress, text)) {
        return false;
    }
    // The parsed number is dropped; the call only tests the form, and the record keeps the text. A
    // missing member ends up as an empty text here, whatever out held before.
    uint32_t value = 0;
    if (!text.empty() && !ParseIPv4(text, value)) {
        return false;
    }
    out = text;
    return true;
}

// "neighbours": an array of IPv4 addresses.
bool NeighboursMember(const Json::Value& entry, std::vector<std::string>& out) {
    const Json::Value* v = Member(entry, "neighbours");
    if (v == nullptr) {
        return true;
    }
    if (!v->isArray() || v->size() > kMaxNeighbours) {
        return false;
    }
    // Collected in a local list, so that a bad address halfway through leaves out untouched. A
    // present but empty array does replace the list in out.
    std::vector<std::string> list;
    for (const Json::Value& address : *v) {
        uint32_t value = 0;
        if (!address.isString() || !ParseIPv4(address.asString(), value)) {
            return false;
        }
        list.push_back(address.asString());
    }
    out = list;
    return true;
}

// An IPv6 address with its prefix length, "address/prefix" (prefix 0..128 in decimal).
bool ValidIpv6(const std::string& text) {
    const size_t slash = text.find('/');
    // At least one and at most three characters may follow the slash, which also keeps the prefix
    // sum below 1000. For "fe80::1/64" the slash is at 7 and the size is 10, so both limits hold.
    // A NUL is refused because inet_pton would stop at it and never see the rest.
    if (slash == std::string::npos || slash + 1 >= text.size() || slash + 4 < text.size() ||
        text.find('\0') != std::string::npos) {
        return false;
    }
    int prefix = 0;
    for (size_t i = slash + 1; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        prefix = prefix * 10 + (text[i] - '0');
    }
    struct in6_addr addr;
    // The length test alone would let "/999" through, hence the check against 128. Only the part
    // before the slash goes to inet_pton, which does not accept a prefix.
    return prefix <= 128 && inet_pton(AF_INET6, text.substr(0, slash).c_str(), &addr) == 1;
}

// "ipv6": an array of IPv6 addresses with their prefix lengths.
bool Ipv6Member(const Json::Value& entry, std::vector<std::string>& out) {
    const Json::Value* v = Member(entry, "ipv6");
    if (v == nullptr) {
        return true;
    }
    if (!v->isArray() || v->size() > kMaxIpv6) {
        return false;
    }
    std::vector<std::string> list;
    for (const Json::Value& address : *v) {
        if (!address.isString() || address.asString().size() > kMaxAddress ||
            !ValidIpv6(address.asString())) {
            return false;
        }
        list.push_back(address.asString());
    }
    out = list;
    return true;
}

// "bridge": the name of an interface, or empty.
bool BridgeMember(const Json::Value& entry, std::string& out) {
    std::string text;
    if (!TextMember(entry, "bridge", kMaxIfName, text) || (!text.empty() && !ValidName(text))) {
        return false;
    }
    out = text;
    return true;
}

// Reads all members into a local record and copies it out at the end, so a single bad member fails
// the entry and leaves the caller's record unchanged. Members that are missing keep the defaults
// of Interface or the fallbacks of the helpers above.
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
        !BoolMember(entry, "internal", r.internal) || !AddressMember(entry, "ha_ip", r.haIp) ||
        !AddressMember(entry, "ha_mask", r.haMask) || !AddressMember(entry, "gateway", r.gateway) ||
        !AddressMember(entry, "dns", r.dns) || !BridgeMember(entry, r.bridge) ||
        !NeighboursMember(entry, r.neighbours) ||
        !BoolMember(entry, "bonding_passive", r.bondingPassive) || !Ipv6Member(entry, r.ipv6)) {
        return false;
    }
    // An entry with "mtu" 9000 and no "mtu_config" gets 9000 for both; with "mtu_config" 1500 it
    // keeps 9000 and 1500 side by side.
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

// Returns 1 with record filled, 0 when the section or the name is missing, and -1 with the error
// set for a malformed document. Only the entry asked for is parsed, so a broken entry of another
// interface does not matter here, while it makes LoadTopology fail.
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
    // The name is passed as a begin and end pointer, so its full length is compared and no
    // terminating NUL is relied on.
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

// The limit counts bytes, and a name of exactly kMaxIfName bytes is still accepted. The NUL test
// matters because a std::string can carry one in the middle, where C string functions would cut
// the name short.
bool ValidName(const std::string& name) {
    return !name.empty() && name.size() <= kMaxIfName && name.find('\0') == std::string::npos &&
           name.find('/') == std::string::npos;
}

// Orders names the way people number ports: "eth2" comes before "eth10", since the digit run "2"
// is shorter than "10". As the comparator of the topology maps it has to stay a strict order, or
// lookups and inserts would misbehave.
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
            // Stops one short of the end of the run, so that a run of zeros keeps its last digit:
            // "0" and "00" both shrink to "0" and compare as equal.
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
            // Both indexes jump past the whole runs, including skipped zeros, so they may differ
            // from here on: after "eth01" and "eth1" they stand at 5 and 4.
            i = ei;
            j = ej;
            continue;
        }
        if (a[i] != b[j]) {
            // Compared as unsigned bytes, so that bytes above 127 sort after ASCII whether or not
            // the platform's char is signed.
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        }
        ++i;
        ++j;
    }
    // The loop ended because at least one name ran out. The one that ran out first is the smaller,
    // so "eth1" comes before "eth1.5".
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
    // Set before "mode" is read, so that it survives when the member is missing. Without a list of
    // modes the text is not checked against known names.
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
            // Catches a repeat within this bond only; the same interface listed in two different
            // bonds is not noticed here. The scan stays short because the array size was limited
            // above.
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
        // Entries are added as they pass, so a later bad one leaves out partly filled.
        // LoadTopology copes by passing in maps of a local topology that it drops on failure.
        out[name] = bond;
    }
    return true;
}

// The "vlans" section: by VLAN interface name, {"base": interface name, "id": 1..4094}.
bool ParseVlans(const Json::Value* section, std::map<std::string, Vlan, NaturalLess>& out) {
    out.clear();
    if (section == nullptr) {
        return true;
    }
    if (!section->isObject()) {
        return false;
    }
    for (const std::string& name : section->getMemberNames()) {
        const Json::Value& entry = (*section)[name];
        Vlan vlan;
        // "base" is required although TextMember accepts a missing one: the empty text that is
        // left then fails ValidName. Whether the base exists among the interfaces is not checked.
        if (!ValidName(name) || !entry.isObject() ||
            !TextMember(entry, "base", kMaxIfName, vlan.base) || !ValidName(vlan.base)) {
            return false;
        }
        const Json::Value* id = Member(entry, "id");
        // The id has no default and must be present. 0 and 4095 are left out because 802.1Q
        // reserves them.
        if (id == nullptr || id->isBool() || !id->isInt() || id->asInt() < 1 ||
            id->asInt() > 4094) {
            return false;
        }
        vlan.id = id->asInt();
        out[name] = vlan;
    }
    return true;
}

}  // namespace

// The order matters: ParseBond takes the first name as the mode of a bond that gives none.
const char* const kOvsModeNames[3] = {"active-backup", "balance-slb", "balance-tcp"};

// A name that is not among the interfaces gives false, so a VLAN with an unknown base is counted
// as a native one.
bool Topology::IsOvsInterface(const std::string& name) const {
    auto it = interfaces.find(name);
    return it != interfaces.end() &&
           (it->second.kind == "ovs_port" || it->second.kind == "ovs_bond");
}

// Searches the native bonds before the Open vSwitch ones, each in natural name order, and returns
// the first bond that lists the port, or an empty text when none does.
std::string Topology::BondOf(const std::string& port) const {
    for (const auto* section : {&bonds, &ovsBonds}) {
        for (const auto& bond : *section) {
            for (const std::string& slave : bond.second.slaves) {
                if (slave == port) {
                    return bond.first;
                }
            }
        }
    }
    return std::string();
}

bool ParseIPv4(const std::string& text, uint32_t& value) {
    struct in_addr addr;
    if (text.find('\0') != std::string::npos || inet_pton(AF_INET, text.c_str(), &addr) != 1) {
        return false;
    }
    value = ntohl(addr.s_addr);
    return true;
}

bool ValidNetmask(const std::string& text) {
    uint32_t mask = 0;
    if (!ParseIPv4(text, mask) || mask == 0) {
        return false;
    }
    uint32_t hosts = ~mask;
    return (hosts & (hosts + 1)) == 0;
}

// The reverse of ParseIPv4: takes host byte order and swaps it back before formatting.
std::string IPv4Text(uint32_t value) {
    struct in_addr addr;
    addr.s_addr = htonl(value);
    char text[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &addr, text, sizeof(text));
    return text;
}

// Parses the whole document and is all or nothing: the result is built in a local copy, and on
// failure the caller is left with an empty topology, not with the old one or half of the new one.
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
    // Passing no mode list makes the native bonds accept a mode of any name within the length
    // limit, unlike the Open vSwitch bonds below.
    if (!ParseBonds(Member(state, kBonds), nullptr, 0, t.bonds) ||
        !ParseVlans(Member(state, kVlans), t.vlans)) {
        QUELNET_ERROR(QLIBC_ERR_FILE);
        return false;
    }
    const Json::Value* ovs = Member(state, kOvs);
    if (ovs != nullptr) {
        if (!ovs->isObject() || !BoolMember(*ovs, "running", t.ovsRunning) ||
            !ParseBonds(Member(*ovs, kBonds), kOvsModeNames, std::size(kOvsModeNames),
                        t.ovsBonds)) {
            QUELNET_ERROR(QLIBC_ERR_FILE);
            return false;
        }
    }
    topology = t;
    return true;
}

// Clears the structure first, so nothing from the caller's memory remains in it. Each copy is
// given the size of its field.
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

// Shared by ChangeState and ChangeInterface, so that their cycles of read, change and write
// exclude each other.
const char* const kStateLock = "network.json.lock";

// Runs change on the document under the lock, which is held until return so that no other holder
// can write between the read and the save. The callback edits state in place and decides by its
// result: below 0 fails, 0 ends well without saving, above 0 saves.
int ChangeState(const std::function<int(Json::Value& state, const Topology& topology)>& change) {
    hacore::StateLock lock(kStateLock, true);
    if (!lock.held()) {
        QUELNET_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    Json::Value state;
    Topology topology;
    // The document is read twice, once raw for editing and once parsed. The topology therefore
    // shows the state before the change and does not follow the callback's edits, and a document
    // that does not parse is never changed.
    if (!LoadState(state) || !LoadTopology(topology)) {
        return -1;
    }
    if (!state.isObject()) {
        QUELNET_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    const int rc = change(state, topology);
    if (rc < 0) {
        return -1;
    }
    // Edits that the callback made before returning 0 are dropped together with the local
    // document.
    if (rc == 0) {
        return 0;
    }
    return SaveState(state) ? 0 : -1;
}

// Takes no lock itself: the caller must hold kStateLock from before it read the document, or it
// could overwrite a change made in between.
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

// The narrow form of ChangeState: the callback gets one entry to edit, plus the record parsed from
// it before the edit. Only this entry is validated, so it still works when other entries are
// malformed.
int ChangeInterface(const std::string& name,
                    const std::function<int(Json::Value& entry, const Interface& record)>& change) {
    if (!ValidName(name)) {
        QUELNET_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    hacore::StateLock lock(kStateLock, true);
    if (!lock.held()) {
        QUELNET_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    Json::Value state;
    if (!LoadState(state)) {
        return -1;
    }
    Interface record;
    const int found = FindInterface(state, name, record);
    if (found < 0) {
        return -1;
    }
    // Has to be ruled out before the entry is indexed below, because operator[] on a mutable
    // Json::Value would create the missing interface.
    if (found == 0) {
        QUELNET_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    // FindInterface checked that the entry is an object.
    const int rc = change(state["interfaces"][name], record);
    // A negative result is passed on as it is, where ChangeState turns it into -1, so callbacks
    // here can return codes of their own.
    if (rc <= 0) {
        return rc;
    }
    return SaveState(state) ? 0 : -1;
}

}  // namespace quelnet
