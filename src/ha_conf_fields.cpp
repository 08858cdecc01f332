// The cluster's network fields of the HA configuration: slots, bonds, VLANs, MAC addresses of
// both nodes, begin time, hybrid fields, and the PPPoE, IPv6 and static-address tests.
#define HA_LOG_UNIT "ha"
#include "internal/halog.h"
#include "internal/text_helpers.h"

#include <ctype.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <quelha/cib.h>
#include <quelha/ha_conf_fields.h>
#include <quelha/ha_msg.h>
#include <quelha/ha_network.h>
#include <quelha/ha_version.h>
#include <quelha/util_node.h>
#include <quelplatform/hacore.h>
#include <quelplatform/network.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>

namespace {

using quelha_internal::FieldText;

const char* const kHaConfFile = "/usr/quel/etc/packages/Pairvault/ha.conf";
const char* const kSystemSettings = "/etc/quelinfo.conf";
// Slots are numbered 0 to 11; the columns of defaults handed to FillSlotKeys are built to this
// length.
const int kSlotCount = 12;
// The highest port index accepted, itself included, so it has to stay one below kSlotCount: the
// loop that creates missing MAC fields runs over the slots, while the MAC readers test against
// this limit.
const int kMacIndexLimit = 11;
const int kKeyValueSize = 1024;
const int kMacSize = 18;  // 17 characters and the terminator
const size_t kMacLength = 17;
const int kIfFieldSize = 16;
const int kAddressFieldSize = 20;
const int kEnabledFieldSize = 8;
const int kHybridFlagSize = 8;
const int kModelNameSize = 64;
const int kModelCheckSize = 16;
const int kBondModeSize = 32;
const int kInterfaceRoom = 32;
const int kIpv6Room = 16;
const int kMacHashSize = 1024;
const int kBondListSize = 1024;
const int kMarkSize = 4096;
// Both the length handed over with the mark when the passive sends its MAC file and the number of
// characters compared when such a file is taken in; sender and receiver must use the same value.
const size_t kMarkLength = 8;
const size_t kMaxMacFile = 1024 * 1024;
const char* const kHybridPrefix = "quelvane_";
// Must equal the length of kHybridPrefix, since it is used both to compare the prefix and to cut
// it off.
const size_t kHybridPrefixLength = 9;

// Lets a unique_ptr give the list back through the library's own free function on each way out of
// a function.
struct ListDeleter {
    void operator()(QLIBSZLIST* list) const { QLIBCSzListFree(list); }
};

// The same for hashes, so that the early returns in HAChkPassiveMac need no clean-up of their own.
struct HashDeleter {
    void operator()(QLIBC_SZHASH* hash) const { QLIBCSzHashFree(hash); }
};

// Only an answer of exactly 1 counts as running; any other result, an error code included, leads
// to the plain interface names.
bool OvsRunning() {
    return QUEL::OVS::IsOVSRunning() == 1;
}

// Index 3 gives "ovs_eth3" with Open vSwitch running and "eth3" without it. Callers ask for the
// state once and pass it in, so that one pass over the slots uses one naming scheme.
std::string PortName(int index, bool ovs) {
    return FormattedString(ovs ? "ovs_eth%d" : "eth%d", index);
}

// Follows the same scheme as PortName: index 0 gives "ovs_bond0" or "bond0".
std::string BondName(int index, bool ovs) {
    return FormattedString(ovs ? "ovs_bond%d" : "bond%d", index);
}

// Reads an item; true with the value when it was read.
bool GetConf(int item, int index, int size, std::string& value) {
    // The buffer starts out zeroed and is exactly as large as the size announced to the call. An
    // item that is read but empty still gives true; callers rely on this to tell an empty field
    // from one that could not be read and may have to be created.
    std::vector<char> buffer(static_cast<size_t>(size), '\0');
    if (QUELHAGetConf(item, index, buffer.data(), size) < 0) {
        value.clear();
        return false;
    }
    value = FieldText(buffer.data(), buffer.size());
    return true;
}

// Only a negative result is a failure. An empty text is a normal value here and is how fields are
// cleared.
bool SetConf(int item, int index, const std::string& value) {
    return QUELHASetConf(item, index, value.c_str()) >= 0;
}

// Whether the text names a VLAN of the base: the base, a point and a decimal number. Compared
// as texts: a name is never made part of a scan pattern.
bool IsVlanOf(const std::string& text, const std::string& base) {
    // The text needs at least two characters after the base, the point and one more, which keeps
    // the accesses below in range. With the base "eth1", "eth1.20" passes, while "eth10.2" fails
    // because a "0" stands where the point should be.
    if (base.empty() || text.size() < base.size() + 2 || text.compare(0, base.size(), base) != 0 ||
        text[base.size()] != '.') {
        return false;
    }
    size_t at = base.size() + 1;
    // A sign may stand before the number. After skipping it the position can be the end of the
    // text, as in "eth1.+", so the return tests the length again.
    if (text[at] == '+' || text[at] == '-') {
        ++at;
    }
    return at < text.size() && text[at] >= '0' && text[at] <= '9';
}

// The first VLAN that runs on the slot's interface: its base is the slot's interface, or the slot
// names a VLAN of that base already. A base that only begins the slot's name (eth1 of eth10) is
// another interface.
const QLIB_VLAN* VlanOfSlot(const QLIB_VLAN* vlans, int count, const std::string& slot) {
    // With a VLAN based on "eth1", both the slot "eth1" and the slot "eth1.20" find it. The result
    // points into the caller's array and is valid only as long as that array lives.
    for (int i = 0; i < count; ++i) {
        const std::string base = FieldText(vlans[i].szBase);
        if (!base.empty() && (slot == base || IsVlanOf(slot, base))) {
            return &vlans[i];
        }
    }
    return nullptr;
}

// A begin time: decimal digits only, from 1 to 2^64-2.
bool ValidBeginTime(const std::string& text, unsigned long long& value) {
    // The output is written only on success, so a caller's earlier value survives a refused text.
    // Leading zeros are accepted: "007" gives 7.
    if (text.empty()) {
        return false;
    }
    unsigned long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        const unsigned digit = static_cast<unsigned>(c - '0');
        // Tests for overflow before multiplying. At v = 1844674407370955161 the digit 5 still fits
        // and gives 2^64-1, while the digit 6 lowers the limit to 1844674407370955160 and is
        // refused.
        if (v > (UINT64_MAX - digit) / 10) {
            return false;
        }
        v = v * 10 + digit;
    }
    // Catches the two ends that the digit loop lets through: a text of zeros only, and 2^64-1,
    // which fits the type but lies outside the accepted range.
    if (v == 0 || v == UINT64_MAX) {
        return false;
    }
    value = v;
    return true;
}

// Whether the index of a line "<index>=<mac>" is a number an int holds and its MAC, when it has
// one, at most 17 characters: a longer number wraps and a longer text would be cut, and either
// would store something the line does not say.
bool MacLineFits(const std::string& line) {
    // Walks the line just as strtoll and sscanf do in HAFillPassiveMac: leading white space, an
    // optional sign, digits, "=", white space, text. If the parsing there changes, this walk has
    // to change with it.
    size_t at = 0;
    while (at < line.size() && isspace(static_cast<unsigned char>(line[at]))) {
        ++at;
    }
    if (at < line.size() && (line[at] == '+' || line[at] == '-')) {
        ++at;
    }
    size_t digits = 0;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9') {
        ++at;
        ++digits;
    }
    // Nine digits reach at most 999999999, which is below the int limit of 2147483647. Leading
    // zeros count too, so an index written with ten digits is refused even when its value is
    // small.
    if (digits > 9) {
        return false;
    }
    // Without "=" directly after the digits there is no MAC to measure; sscanf stores nothing for
    // such a line either.
    if (at >= line.size() || line[at] != '=') {
        return true;
    }
    ++at;
    // The %s conversion skips white space before the text, so it must not count towards the
    // length.
    while (at < line.size() && isspace(static_cast<unsigned char>(line[at]))) {
        ++at;
    }
    size_t length = 0;
    while (at < line.size() && line[at] != '\0' && !isspace(static_cast<unsigned char>(line[at]))) {
        ++at;
        ++length;
    }
    // A text of 18 characters would be cut to 17 by the scan and could then look like a complete
    // address; measuring the uncut line is what reveals it.
    return length <= kMacLength;
}

// The hardware address of an interface record in the fields' form; false when it is none.
bool FormatMac(const char* hardware, size_t size, std::string& mac) {
    // The size bounds the reading of the record's field, so the conversion does not depend on a
    // terminator inside it.
    const std::string text = FieldText(hardware, size);
    if (!quelha_internal::IsMacAddressText(text)) {
        return false;
    }
    unsigned bytes[6] = {0};
    if (sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x", &bytes[0], &bytes[1], &bytes[2], &bytes[3],
               &bytes[4], &bytes[5]) != 6) {
        return false;
    }
    // Printing the bytes again gives two lower-case digits for each, so "00:1A:2B:3C:4D:5E"
    // becomes "00:1a:2b:3c:4d:5e". HAGetInternalMACs compares addresses as exact texts, where a
    // difference in case alone would count as a changed address.
    mac = FormattedString("%02x:%02x:%02x:%02x:%02x:%02x", bytes[0], bytes[1], bytes[2], bytes[3],
                          bytes[4], bytes[5]);
    return true;
}

// The number of built-in LAN ports, asked once per process.
int InternalLanNum() {
    // The static is set by the first call and then kept until the process ends, whatever that call
    // returned.
    static const int count = QUELNetInternalLanNumGet();
    return count;
}

// 1 the key is there (read into value), 0 it is missing, -1 it cannot be read.
int LookUpKey(const std::string& key, std::string& value) {
    char buffer[kKeyValueSize] = {0};
    const int rc = QLIBCFileGetKeyValue(kHaConfFile, key.c_str(), buffer, sizeof(buffer), 0);
    if (rc < 0) {
        return -1;
    }
    value = FieldText(buffer);
    if (rc > 0) {
        return 1;
    }
    // An empty value reads as a missing key: tell them apart.
    const int present = QLIBCFileCheckKeyValue(kHaConfFile, key.c_str(), "", 0);
    // Reached only when the read gave no text. "ha_ip3=" present with nothing after it gives 1
    // here, so FillSlotKeys leaves it alone; an absent key gives 0 and is created.
    if (present < 0) {
        return -1;
    }
    return present == 1 ? 1 : 0;
}

// Ties the two ways one field is reached: the key text is looked up directly in the file, the item
// number is what SetConf writes. Both must mean the same field, or a filled key would still look
// missing on the next run.
struct SlotKey {
    const char* prefix;  // the key without the slot number
    int item;
};

// Creates the missing keys of the slots; false when a key could not be read or written.
bool FillSlotKeys(const SlotKey (&keys)[4], const std::vector<std::string> (&defaults)[4]) {
    // Goes on after a failure, so one bad key does not keep the rest from being created. Keys that
    // exist are never changed, even when empty. Each column of defaults must hold at least
    // kSlotCount texts, since it is indexed without a check.
    bool ok = true;
    for (int i = 0; i < kSlotCount; ++i) {
        for (int k = 0; k < 4; ++k) {
            const std::string key = keys[k].prefix + std::to_string(i);
            std::string value;
            const int rc = LookUpKey(key, value);
            if (rc < 0) {
                HA_LOG(ERROR, "Failed to get key %s from ha.conf", key.c_str());
                ok = false;
                // A key that could not be read may well hold a value, so no default is written
                // over it.
                continue;
            }
            if (rc == 1) {
                continue;
            }
            const std::string& text = defaults[k][static_cast<size_t>(i)];
            if (SetConf(keys[k].item, i, text)) {
                continue;
            }
            if (text.empty()) {
                HA_LOG(ERROR, "Failed to set %s=\"\" to ha.conf", key.c_str());
            } else {
                HA_LOG(ERROR, "Failed to set %s=\"%s\" to ha.conf", key.c_str(), text.c_str());
            }
            ok = false;
        }
    }
    return ok;
}

// Clears one item of a bond slot when it is not empty.
void ClearBondItem(int item, int slot, int size, const char* what) {
    // Reads before writing, so a field that is already empty causes no write. Failures are logged
    // only, and the caller goes on with the next item.
    std::string value;
    if (!GetConf(item, slot, size, value)) {
        if (item == HA_CONF_HA_BOND_IF) {
            HA_LOG(ERROR, "Failed to get bond%d interface in ha.conf", slot);
        } else {
            HA_LOG(ERROR, "Failed to get bond%d %s in ha.conf", slot, what);
        }
        return;
    }
    if (!value.empty() && !SetConf(item, slot, "")) {
        HA_LOG(ERROR, "Failed to clear bond%d %s in ha.conf", slot, what);
    }
}

// The four items are cleared independently of each other: a failure on one does not keep the
// others from being emptied.
void ClearBondSlot(int slot) {
    ClearBondItem(HA_CONF_HA_BOND_IF, slot, kIfFieldSize, "interface");
    ClearBondItem(HA_CONF_HA_BOND_IP, slot, kAddressFieldSize, "ip");
    ClearBondItem(HA_CONF_HA_BOND_NETMASK, slot, kAddressFieldSize, "netmask");
    ClearBondItem(HA_CONF_HA_BOND_IF_ENABLED, slot, kEnabledFieldSize, "enabled");
}

// The hybrid fields: created when missing; the hybrid model names without the vendor prefix.
bool CheckHybridConf() {
    std::string flag;
    if (!GetConf(HA_CONF_IS_HYBRID, 0, kHybridFlagSize, flag)) {
        // A flag that cannot be read is taken as missing, and the configuration starts out as not
        // hybrid with empty model names. The chain stops at the first write that fails.
        if (!SetConf(HA_CONF_IS_HYBRID, 0, "false") || !SetConf(HA_CONF_MODEL0, 0, "") ||
            !SetConf(HA_CONF_MODEL1, 0, "") || !SetConf(HA_CONF_HYBRID_RESERVED, 0, "")) {
            HA_LOG(ERROR, "Failed to create hybrid related fields in ha.conf");
            return false;
        }
        return true;
    }
    if (flag != "true") {
        return true;
    }
    bool ok = true;
    for (int item : {HA_CONF_MODEL0, HA_CONF_MODEL1}) {
        std::string model;
        // A model name shorter than the prefix simply compares as different, so substr below
        // starts within the text. Once the prefix is cut off the name no longer matches, and a
        // later run leaves it as it is.
        if (!GetConf(item, 0, kModelNameSize, model) ||
            model.compare(0, kHybridPrefixLength, kHybridPrefix) != 0) {
            // A model that cannot be read is passed over here without making the check fail;
            // HAChkAndFillConf reads both models again and reports that case.
            continue;
        }
        const std::string name = model.substr(kHybridPrefixLength);
        if (!SetConf(item, 0, name)) {
            HA_LOG(ERROR, "Failed to set %s to ha conf", name.c_str());
            ok = false;
        }
    }
    if (!ok) {
        HA_LOG(ERROR, "Failed to modify hybrid model name fields in ha.conf");
    }
    return ok;
}

}  // namespace

// Gives each missing slot its port's name, an empty address and netmask, and the flag "false". The
// names follow the Open vSwitch state at the time of the call; a name already stored in the other
// form stays. Returns 1, or 0 when a key could not be read or written.
int HAChkAndFillHAIfInfo() {
    const bool ovs = OvsRunning();
    static const SlotKey keys[4] = {{"ha_if", HA_CONF_HA_IF},
                                    {"ha_ip", HA_CONF_HA_IP},
                                    {"ha_netmask", HA_CONF_HA_NETMASK},
                                    {"ha_if_enabled", HA_CONF_HA_IF_ENABLED}};
    std::vector<std::string> defaults[4];
    for (int i = 0; i < kSlotCount; ++i) {
        defaults[0].push_back(PortName(i, ovs));
        defaults[1].push_back("");
        defaults[2].push_back("");
        defaults[3].push_back("false");
    }
    return FillSlotKeys(keys, defaults) ? 1 : 0;
}

// Unlike the port slots, the defaults here are all empty, the enabled flag and the interface name
// included: a bond's name is entered by HAChkAndSetBondIF once the bond exists. Failures appear in
// the log only, the result is 1 in any case.
int HAChkAndFillBondInfo() {
    static const SlotKey keys[4] = {{"ha_bond_if", HA_CONF_HA_BOND_IF},
                                    {"ha_bond_ip", HA_CONF_HA_BOND_IP},
                                    {"ha_bond_netmask", HA_CONF_HA_BOND_NETMASK},
                                    {"ha_bond_if_enabled", HA_CONF_HA_BOND_IF_ENABLED}};
    std::vector<std::string> defaults[4];
    for (auto& column : defaults) {
        column.assign(kSlotCount, "");
    }
    FillSlotKeys(keys, defaults);
    return 1;
}

// Takes the first valid time from three sources: the one already in the configuration, the node's
// BEGIN_TIME attribute in the CIB, and the current time. A valid stored time is never replaced.
// Returns 0 only when the new value cannot be written.
int HAChkAndFillBeginTime() {
    const unsigned long long now = static_cast<unsigned long long>(quelenv::WallSeconds());
    const Json::Value config = HALoadHAConfig();
    // Reading through a const value gives null for a missing member and does not insert it, so the
    // isString test covers both a missing and a wrongly typed entry.
    const Json::Value& stored = config["begin_time"];
    unsigned long long value = 0;
    if (stored.isString() && ValidBeginTime(stored.asString(), value)) {
        return 1;
    }
    value = now;
    char host[256] = {0};
    if (GetLocalHostname(host, sizeof(host)) != 0) {
        host[0] = '\0';
    }
    char cib[kKeyValueSize] = {0};
    const int rc = CibNodeAttrGet(host, "BEGIN_TIME", cib, sizeof(cib));
    unsigned long long fromCib = 0;
    // A result of -2 does not count as a read failure; the text then has to pass the validity
    // test, and an empty one is logged as missing. In both error branches the value stays at the
    // current time.
    if (rc < 0 && rc != -2) {
        HA_LOG(ERROR,
               "Failed to read the begin time from cib info, updating begin time with current "
               "time");
    } else if (!ValidBeginTime(FieldText(cib), fromCib)) {
        HA_LOG(ERROR,
               "The begin time from cib info is missing, updating begin time with current time");
    } else {
        value = fromCib;
    }
    // Written as plain decimal digits, the form ValidBeginTime accepts, so the next call finds it
    // and returns early.
    if (!SetConf(HA_CONF_BEGIN_TIME, 0, FormattedString("%llu", value))) {
        HA_LOG(ERROR, "Failed to update begin time");
        return 0;
    }
    return 1;
}

// Collects only the ports whose address differs from the stored local MAC or that have none
// stored, so an empty map after a result of 1 means the configuration is up to date. Returns 0
// when the interfaces cannot be listed; entries already in the map are not removed.
int HAGetInternalMACs(std::map<int, std::string>& macs) {
    std::unique_ptr<QUEL_NET_IF_INFO, decltype(&free)> records(
        static_cast<QUEL_NET_IF_INFO*>(calloc(kInterfaceRoom, sizeof(QUEL_NET_IF_INFO))), &free);
    if (!records) {
        HA_LOG(ERROR, "malloc: %m");
        return 0;
    }
    const int n = HANetGetInterfaceInfo(records.get(), kInterfaceRoom, QUEL_NIC_ENUM_LAN_PORTS);
    if (n == -1) {
        HA_LOG_PLATFORM(ERROR, "Failed to enumerate network portals");
        return 0;
    }
    for (int i = 0; i < n; ++i) {
        const QUEL_NET_IF_INFO& record = records.get()[i];
        int type = 0;
        int index = 0;
        const std::string name = FieldText(record.szName);
        // Skips names that cannot be resolved and indexes outside 0 to 11, for which there is no
        // MAC field to store to.
        if (HAGetInterfaceTypeAndIndex(name.c_str(), &type, &index) < 0 || index < 0 ||
            index > kMacIndexLimit) {
            continue;
        }
        std::string mac;
        // Built-in ports get their address from HAGetInternalMAC, the others from the interface
        // record. With four built-in ports, eth0 to eth3 take the first way and eth4 the second.
        if (index < InternalLanNum()) {
            char buffer[kMacSize] = {0};
            if (HAGetInternalMAC(static_cast<unsigned>(index), buffer, sizeof(buffer)) < 0) {
                HA_LOG(WARN, "Failed to get internal MAC address of eth%d: %m", index);
                continue;
            }
            mac = FieldText(buffer);
        } else if (!FormatMac(record.szMac, sizeof(record.szMac), mac)) {
            HA_LOG(WARN, "Failed to prepare local MAC address of eth%d", index);
            continue;
        }
        std::string stored;
        // An item that is unreadable or empty counts as a difference, which is how a new
        // configuration gets its first addresses.
        if (GetConf(HA_CONF_LOCAL_MAC, index, kMacSize, stored) && !stored.empty() &&
            stored == mac) {
            continue;
        }
        // The first record seen for an index wins; emplace ignores a later one with the same
        // index.
        macs.emplace(index, mac);
    }
    return 1;
}

// Runs on the active node and writes the differences straight into its own configuration, whereas
// the passive node sends them to its peer through HAChkPassiveMac. A failed write lowers the
// result to 0 but does not stop the others.
int HAChkAndFillActiveMac() {
    std::map<int, std::string> macs;
    if (HAGetInternalMACs(macs) == 0) {
        HA_LOG(WARN, "Something went wrong");
        return 0;
    }
    int result = 1;
    for (const auto& entry : macs) {
        HA_LOG(WARN, "MAC address difference found: %d %s", entry.first, entry.second.c_str());
        if (!SetConf(HA_CONF_LOCAL_MAC, entry.first, entry.second)) {
            HA_LOG(ERROR, "Failed to set ha.conf (%s%d)", "mac", entry.first);
            result = 0;
        }
    }
    // Creates the fields that cannot be read, for both nodes, as empty texts. An existing empty
    // field reads successfully and is left alone. It follows the writes above, so addresses just
    // stored are kept.
    for (int i = 0; i < kSlotCount; ++i) {
        for (int item : {HA_CONF_LOCAL_MAC, HA_CONF_REMOTE_MAC}) {
            std::string value;
            if (!GetConf(item, i, kMacSize, value) && !SetConf(item, i, "")) {
                HA_LOG(ERROR, "Failed to set empty mac in ha.conf");
                result = 0;
            }
        }
    }
    return result;
}

// The passive node's side of the MAC exchange: the differences go into a file of "index=mac"
// lines, which is sent under the mark that HAFillPassiveMac checks. Returns 0 after sending or
// when there is nothing to send, and -1 on a failure.
int HAChkPassiveMac() {
    std::map<int, std::string> macs;
    if (HAGetInternalMACs(macs) == 0) {
        HA_LOG(WARN, "Something went wrong");
    }
    if (macs.empty()) {
        return 0;
    }
    HA_LOG(NOTICE, "The MAC information is missing. Try to send local mac to active node to fill");
    std::unique_ptr<QLIBC_SZHASH, HashDeleter> hash(QLIBCSzHashAlloc(kMacHashSize));
    // Stays empty; it only fills the third argument of QLIBCFileSetKeys.
    std::unique_ptr<QLIBC_SZHASH, HashDeleter> none(QLIBCSzHashAlloc(1));
    if (!hash || !none) {
        HA_LOG_PLATFORM(ERROR, "Failed to allocate Hash");
        return -1;
    }
    for (const auto& entry : macs) {
        // The cast loses nothing, because HAGetInternalMACs only delivers indexes from 0 to 11.
        const std::string key = FormattedString("%u", static_cast<unsigned>(entry.first));
        if (QLIBCSzHashSetValue(hash.get(), key.c_str(), entry.second.c_str()) != 0) {
            HA_LOG(ERROR, "Failed to set hash value");
            return -1;
        }
    }
    // The file holds exactly this call's entries: lines of an earlier call would travel again.
    quelenv::node::Remove(HA_PASSIVE_MAC_FILE);
    // The format is a contract with HAFillPassiveMac, which expects the index, then "=" directly
    // after it, then the address, one entry to a line.
    if (QLIBCFileSetKeys(HA_PASSIVE_MAC_FILE, hash.get(), none.get(), "%s=%s\n") != 0) {
        HA_LOG(ERROR, "Failed to set keys to %s", HA_PASSIVE_MAC_FILE);
        return -1;
    }
    if (SendAisMsg(AIS_FLAG_PAS_MAC, static_cast<int>(kMarkLength), HA_PASSIVE_MAC_FILE) != 0) {
        HA_LOG(ERROR, "Failed to send ais msg");
        return -1;
    }
    return 0;
}

// Takes in the file made by HAChkPassiveMac and stores its addresses as the remote MACs. Bad lines
// are refused one by one and lower the result to 0, while good lines before and after them are
// still stored.
int HAFillPassiveMac(const char* path) {
    if (path == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return 0;
    }
    char mark[kMarkSize] = {0};
    // The mark is taken off the file before it is checked, so a file is meant for one call only:
    // on a second one an address line would stand in the mark's place.
    if (FileRemoveFirstLine(path, mark, sizeof(mark)) != 0) {
        HA_LOG(ERROR, "Failed to remove first line");
        return 0;
    }
    if (strncmp(mark, AIS_FLAG_PAS_MAC, kMarkLength) != 0) {
        HA_LOG(ERROR, "unknown mark: %s", mark);
        return 0;
    }
    std::string content;
    // Must come after the mark has been removed, so that the content holds address lines only. The
    // limit bounds how much is read into memory.
    if (quelenv::node::Read(path, content, kMaxMacFile) != quelenv::ReadResult::kRead) {
        HA_LOG(ERROR, "Failed to open %s", path);
        return 0;
    }
    int result = 1;
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        // A last line without a line break runs to the end of the content; start then lies beyond
        // the size and the loop ends.
        if (end == std::string::npos) {
            end = content.size();
        }
        const std::string line = content.substr(start, end - start);
        start = end + 1;
        // Each line starts without a MAC: a line that gives only its index stores an empty one.
        char mac[kMacSize] = {0};
        // An index, "=" and a text of at most 17 characters (kMacLength). The index is read as a
        // long long, whose range is the same on every target, and one that no int holds is
        // refused as -1 (sscanf's %d would wrap or saturate it by the width of long).
        char* afterIndex = nullptr;
        // strtoll sets errno on a range error but does not reset it on success, so an older value
        // would make a good index look bad.
        errno = 0;
        const long long number = strtoll(line.c_str(), &afterIndex, 10);
        // A line that does not begin with a number, such as an empty one, is skipped without
        // counting as a failure.
        if (afterIndex == line.c_str()) {
            continue;
        }
        const int index = errno == 0 && number >= INT32_MIN && number <= INT32_MAX
                              ? static_cast<int>(number)
                              : -1;
        // "3=00:11:22:33:44:55" leaves "=00:11:22:33:44:55" at this point and fills the buffer
        // exactly: 17 characters and the terminator. Without the "=" nothing is stored and the
        // address stays empty.
        sscanf(afterIndex, "=%17s", mac);
        const std::string text = FieldText(mac);
        // Three tests together: the uncut line must fit, the index must name an existing slot
        // (this also refuses the -1 from above), and the text must be empty or a MAC address.
        if (!MacLineFits(line) || index < 0 || index > kMacIndexLimit ||
            (!text.empty() && !quelha_internal::IsMacAddressText(text))) {
            HA_LOG(ERROR, "Refused the mac of port %d from the passive", index);
            result = 0;
            continue;
        }
        // An empty text is stored too, which clears the remote MAC of that port.
        if (!SetConf(HA_CONF_REMOTE_MAC, index, text)) {
            HA_LOG(ERROR, "Failed to set ha.conf (%s%d)", "mac", index);
            result = 0;
        }
    }
    return result;
}

// Points a slot at another interface and resets the address, netmask and enabled flag that
// belonged to the earlier one. Only a kind beginning with "bond" selects the bond fields, any
// other, null included, selects the port fields; a null name stores an empty one. The four writes
// are independent and failures are only logged.
void HASetVlanIFConf(int slot, const char* kind, const char* name) {
    const char* const what = kind != nullptr ? kind : "";
    const char* const ifname = name != nullptr ? name : "";
    const bool bond = strncmp(what, "bond", 4) == 0;
    if (!SetConf(bond ? HA_CONF_HA_BOND_IF : HA_CONF_HA_IF, slot, ifname)) {
        HA_LOG(ERROR, "Failed to set %s%d(%s) in ha.conf", what, slot, ifname);
    }
    if (!SetConf(bond ? HA_CONF_HA_BOND_IP : HA_CONF_HA_IP, slot, "")) {
        HA_LOG(ERROR, "Failed to clear %s%d ip in ha.conf", what, slot);
    }
    if (!SetConf(bond ? HA_CONF_HA_BOND_NETMASK : HA_CONF_HA_NETMASK, slot, "")) {
        HA_LOG(ERROR, "Failed to clear %s%d netmask in ha.conf", what, slot);
    }
    if (!SetConf(bond ? HA_CONF_HA_BOND_IF_ENABLED : HA_CONF_HA_IF_ENABLED, slot, "false")) {
        HA_LOG(ERROR, "Failed to set %s%d enabled in ha.conf", what, slot);
    }
}

// Keeps the slots in step with the VLANs of the system. With a VLAN "eth1.20" on eth1, the slot
// "eth1" becomes "eth1.20"; once eth1 has no VLAN left, the slot goes back to "eth1". Either
// change also resets the slot's address through HASetVlanIFConf. Returns 0 only when the VLANs
// cannot be listed.
int HAChkAndSetVlanIF() {
    QLIB_VLAN* raw = nullptr;
    int count = 0;
    if (HANetVlanEnum(&raw, &count) != 0) {
        HA_LOG(ERROR, "Failed to enum vlan");
        return 0;
    }
    // From here on the array is freed on return, so the VLAN pointers found below must not be kept
    // beyond this function.
    std::unique_ptr<QLIB_VLAN, decltype(&free)> vlans(raw, &free);
    if (!vlans) {
        // Without an array the count is not to be relied on; zero keeps the loops below from
        // reading it.
        count = 0;
    }
    const bool ovs = OvsRunning();
    for (int i = 0; i < kSlotCount; ++i) {
        const std::string port = PortName(i, ovs);
        const std::string bond = BondName(i, ovs);
        std::string slot;
        if (!GetConf(HA_CONF_HA_IF, i, kIfFieldSize, slot)) {
            HA_LOG(ERROR, "Failed to get eth%d interface in ha.conf", i);
        } else {
            const QLIB_VLAN* vlan = count > 0 ? VlanOfSlot(vlans.get(), count, slot) : nullptr;
            if (vlan != nullptr) {
                // Only a slot that still holds the plain port name is moved to the VLAN; one that
                // already names a VLAN keeps its name and its address. With Open vSwitch running
                // nothing is moved.
                if (!ovs && slot == port) {
                    HASetVlanIFConf(i, "eth", FieldText(vlan->szName).c_str());
                }
            } else if ((count == 0 || !ovs) && slot != port && IsVlanOf(slot, port)) {
                HASetVlanIFConf(i, "eth", port.c_str());
            }
        }
        if (!GetConf(HA_CONF_HA_BOND_IF, i, kIfFieldSize, slot)) {
            HA_LOG(ERROR, "Failed to get bond%d interface in ha.conf", i);
            // Nothing but the bond part is left for this slot, so skipping to the next one loses
            // no work.
            continue;
        }
        if (count > 0) {
            const QLIB_VLAN* vlan = VlanOfSlot(vlans.get(), count, slot);
            if (vlan != nullptr) {
                // The bond rule is wider than the port rule: any slot that matches a VLAN's base
                // and is not yet a VLAN of this slot's own bond is moved.
                if (!ovs && !IsVlanOf(slot, bond)) {
                    HASetVlanIFConf(i, "bond", FieldText(vlan->szName).c_str());
                }
            } else if (!ovs && IsVlanOf(slot, bond)) {
                HASetVlanIFConf(i, "bond", bond.c_str());
            }
        } else if (!slot.empty() && IsVlanOf(slot, bond)) {
            HASetVlanIFConf(i, "bond", bond.c_str());
        }
    }
    return 1;
}

// Compares the bond slots with the bonds that exist. An empty slot whose default bond exists gets
// its name, a slot whose bond is gone is emptied, and the rest stay unchanged. Returns 0 only when
// the list cannot be had; failed writes are logged.
int HAChkAndSetBondIF() {
    std::unique_ptr<QLIBSZLIST, ListDeleter> bonds(QLIBCSzListAlloc(kBondListSize));
    if (!bonds) {
        HA_LOG(ERROR, "Fail to alloc pslBond");
        return 0;
    }
    QLIBSZLIST* list = bonds.release();
    const int n = HANetBondEnum(list);
    // The list has its owner back before the first return that follows, so each exit below frees
    // it.
    bonds.reset(list);
    if (n < 0) {
        HA_LOG(ERROR, "Fail to get enumerate the short name of Link Aggregation");
        return 0;
    }
    // Without any bond no slot can be valid, so all twelve are cleared without comparing names.
    if (QLIBCSzListCount(bonds.get()) <= 0) {
        for (int i = 0; i < kSlotCount; ++i) {
            ClearBondSlot(i);
        }
        return 1;
    }
    const bool ovs = OvsRunning();
    for (int i = 0; i < kSlotCount; ++i) {
        const std::string name = BondName(i, ovs);
        std::string slot;
        if (!GetConf(HA_CONF_HA_BOND_IF, i, kIfFieldSize, slot)) {
            HA_LOG(ERROR, "Failed to get bond%d interface in ha.conf", i);
            continue;
        }
        bool exists = false;
        // An empty slot is looked up under the name it would receive, such as "bond0" for slot 0;
        // a filled one under the name it holds.
        const std::string& wanted = slot.empty() ? name : slot;
        for (int k = 0; k < QLIBCSzListCount(bonds.get()) && !exists; ++k) {
            const char* entry = QLIBCSzListGet(bonds.get(), k);
            // The comparison ignores case, so "Bond0" in the list matches a stored "bond0".
            exists = entry != nullptr && strcasecmp(entry, wanted.c_str()) == 0;
        }
        if (slot.empty() && exists) {
            if (!SetConf(HA_CONF_HA_BOND_IF, i, name)) {
                HA_LOG(ERROR, "Failed to set bond%d interface to ha.conf", i);
            }
            // A newly entered bond starts out disabled; its address and netmask fields are not
            // touched here.
            if (!SetConf(HA_CONF_HA_BOND_IF_ENABLED, i, "false")) {
                HA_LOG(ERROR, "Failed to set bond%d enabled to ha.conf", i);
            }
        } else if (!slot.empty() && !exists) {
            for (const auto& clear : {std::make_pair(HA_CONF_HA_BOND_IF, "interface"),
                                      std::make_pair(HA_CONF_HA_BOND_IP, "ip"),
                                      std::make_pair(HA_CONF_HA_BOND_NETMASK, "netmask"),
                                      std::make_pair(HA_CONF_HA_BOND_IF_ENABLED, "enabled")}) {
                if (!SetConf(clear.first, i, "")) {
                    HA_LOG(ERROR, "Failed to clear bond%d %s in ha.conf", i, clear.second);
                }
            }
        }
    }
    return 1;
}

// Returns 0 when PPPoE is off or has just been turned off, 1 when it is on and the caller only
// asked (disable is 0), and -1 when the setting cannot be read or the service cannot be stopped.
int HAPPPOEChkAndDisable(int disable) {
    char value[64] = {0};
    if (QLIBCFileGetKeyValue(kSystemSettings, "pppoe_enable", value, sizeof(value), 0) < 0) {
        return -1;
    }
    if (strcasecmp(value, "yes") != 0) {
        return 0;
    }
    if (disable == 0) {
        HA_LOG(ERROR, "PPPOE is running while enabling HA");
        return 1;
    }
    if (QUELPPPoEService(0) == 0) {
        return 0;
    }
    HA_LOG(ERROR, "Fail to disable PPPOE");
    return -1;
}

// With disable at 0 it only tests and returns 1 at the first interface that has an IPv6 address.
// Otherwise it turns IPv6 off on each such interface and returns 0. A failure ends the loop with
// -1, and interfaces handled before it stay turned off.
int HAIPv6CheckAndDisable(int disable) {
    // Room for every record the listing may write.
    std::unique_ptr<QUEL_NET_IF_INFO, decltype(&free)> records(
        static_cast<QUEL_NET_IF_INFO*>(calloc(kInterfaceRoom, sizeof(QUEL_NET_IF_INFO))), &free);
    if (!records) {
        HA_LOG(ERROR, "malloc fail: %m");
        return -1;
    }
    const int n =
        HANetGetInterfaceInfo(records.get(), kInterfaceRoom, QUEL_NIC_ENUM_LOGICAL_PRESENT);
    for (int i = 0; i < n; ++i) {
        const std::string name = FieldText(records.get()[i].szName);
        QUEL_NET_V6_ADDR addresses[kIpv6Room];
        // Only the number of addresses matters; the addresses themselves are not used.
        const int count = QUELLnxV6IPGet(name.c_str(), addresses, kIpv6Room);
        if (count == -1) {
            HA_LOG(ERROR, "Fail to get IPv6 info, %s", name.c_str());
            return -1;
        }
        if (count <= 0) {
            continue;
        }
        if (disable == 0) {
            HA_LOG(ERROR, "%s: ipv6 is running while enabling HA", name.c_str());
            return 1;
        }
        if (QUELNetIPv6ConfSet(1, name.c_str(), 0, nullptr, 0) != 0) {
            HA_LOG(ERROR, "Fail to disable ipv6");
            return -1;
        }
    }
    return 0;
}

// Returns 1 for a static address, 2 for DHCP, 3 for a passive member of a bond, and 0 for none of
// these or a missing name. The tests run in this order and the first that holds decides; the
// address buffer is handed to the static test only.
int HACheckStaticIP(const char* name, char* ip, int size) {
    if (name == nullptr || *name == '\0') {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return 0;
    }
    if (QUELNetIfIsStaticIP(name, ip, size) == 1) {
        return 1;
    }
    if (BlQUELLnxIsDHCP(name) == 1) {
        return 2;
    }
    if (QUELNetIfIsBondingPassive(name) == 1) {
        return 3;
    }
    return 0;
}

// Brings the configuration into a complete state before use. Role 1 fills the MAC, port and bond
// fields locally, role 2 sends its MAC addresses to the peer, and any other role goes straight to
// the common part. A failed step sets the result to 0 but the later ones still run, so one call
// repairs as much as it can.
int HAChkAndFillConf(int role) {
    int result = 1;
    if (role == 1) {
        if (HAChkAndFillActiveMac() == 0) {
            HA_LOG(ERROR, "Failed to check or correct the mac information in ha.conf");
            result = 0;
        }
        if (HAChkAndFillHAIfInfo() == 0) {
            HA_LOG(ERROR, "Failed to check and correct the ha if information in ha.conf");
            result = 0;
        }
        if (HAChkAndFillBondInfo() == 0) {
            HA_LOG(ERROR, "Failed to check and correct the bond information in ha.conf");
            result = 0;
        }
    } else if (role == 2) {
        if (HAChkPassiveMac() < 0) {
            result = 0;
        }
    }
    // Has to come before the model comparison at the end, because it cuts the prefix off the model
    // names that are compared there.
    if (!CheckHybridConf()) {
        HA_LOG(ERROR, "HAChkHybridConf() failed");
        result = 0;
    }
    if (HAChkAndFillBeginTime() == 0) {
        HA_LOG(ERROR, "HAChkAndFillBeginTime() failed");
        result = 0;
    }
    std::string bondMode;
    // Only a field that cannot be read is created, as an empty one. A failure here is logged and
    // does not change the result.
    if (!GetConf(HA_CONF_DRBD_BOND_MODE_ORIGIN, 0, kBondModeSize, bondMode) &&
        !SetConf(HA_CONF_DRBD_BOND_MODE_ORIGIN, 0, "")) {
        HA_LOG(ERROR, "Failed to reset drbd origin bond mode");
    }
    if (QUELHAIsHybrid(nullptr, 0) == 1) {
        std::string model0;
        std::string model1;
        const bool got0 = GetConf(HA_CONF_MODEL0, 0, kModelCheckSize, model0);
        if (!got0) {
            HA_LOG(ERROR, "Failed to get model0 from ha.conf");
            result = 0;
        }
        // The second model is read only after the first succeeded, so a failure is reported for
        // one model and the comparison runs only with both names.
        const bool got1 = got0 && GetConf(HA_CONF_MODEL1, 0, kModelCheckSize, model1);
        if (got0 && !got1) {
            HA_LOG(ERROR, "Failed to get model1 from ha.conf");
            result = 0;
        }
        if (got0 && got1) {
            const int compatible = HAModelCompatibilityCheck(model0, model1);
            // The results 0 and 3 are the ones refused; any other lets the pair pass.
            if (compatible == 0 || compatible == 3) {
                HA_LOG(ERROR, "These two models are not compatible");
                result = 0;
            }
        }
    }
    return result;
}
