// Interface names and link: the LAN port an interface stands for (for event messages), the plain
// interface name, bonds and their member ports, and whether an interface has link.
#define HA_LOG_UNIT "util/network"
#include "internal/halog.h"
#include "internal/network_internal.h"
#include "internal/text_helpers.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include <quelha/ha_network.h>
#include <quelha/util_network.h>
#include <quelplatform/hacore.h>
#include <quelplatform/network.h>

namespace {

const char* const kNetworkSection = "network";
const char* const kPortSeparator = " ";

// Port numbers above this are no interface of a box: Linux names hold at most 15 characters.
const unsigned kMaxPortDigits = 9;

// The decimal number at the start of text; false when there is none or it is too long.
bool LeadingNumber(const std::string& text, unsigned long& number) {
    unsigned long n = 0;
    unsigned digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        // A tenth digit is refused before it is added, so n stays at 999999999 or below and
        // neither it nor the later + 1 can overflow a 32-bit unsigned long. Leading zeros count as
        // digits too.
        if (digits == kMaxPortDigits) {
            return false;
        }
        n = n * 10 + static_cast<unsigned long>(text[digits] - '0');
        ++digits;
    }
    if (digits == 0) {
        return false;
    }
    // Written only on success. Text after the digits is ignored: "12abc" gives 12.
    number = n;
    return true;
}

}  // namespace

namespace network_internal {

// Accepts ASCII letters, digits, '.', '_' and '-', with no '-' in front, where a command line
// could take the name for an option. "eth0.100" passes; "eth0:1", "../x" and the empty name do
// not.
bool IsPlainIfname(const std::string& name) {
    if (name.empty() || name.size() > kMaxIfname || name[0] == '-') {
        return false;
    }
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!ok) {
            return false;
        }
    }
    return true;
}

std::string Printable(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        // The backslash is escaped as well, so an escape in the output cannot be confused with the
        // same characters in the input. A newline becomes \x0a, and the unsigned char keeps bytes
        // from 0x80 up at two hex digits.
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            char hex[8];
            snprintf(hex, sizeof(hex), "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

bool CheckIfname(const std::string& name) {
    if (IsPlainIfname(name)) {
        return true;
    }
    HA_LOG(ERROR, "Refused interface name [%s]", Printable(name).c_str());
    return false;
}

bool IsValidMtu(long mtu) {
    // Both ends are included: 68 and 65535 pass, 67 and 65536 do not.
    return mtu >= 68 && mtu <= 65535;
}

}  // namespace network_internal

namespace QUEL {
namespace HA {
namespace Lib {
namespace Util {
namespace Network {

bool GetIfnameNestedString(const std::string& name, LogEvent::NestedString& out) {
    std::string prefix;
    // The prefix may stand anywhere in the name, and "eth" is tried first, so a name that holds
    // both counts as "eth".
    if (name.find("eth") != std::string::npos) {
        prefix = "eth";
    } else if (name.find("bond") != std::string::npos) {
        prefix = "bond";
    } else {
        HA_LOG(WARN, "Failed to get ifname from: %s", name.c_str());
        return false;
    }
    std::string unbiased = HAUnbiasedIfname(name);
    unsigned long number = 0;
    // The size check must come first, as substr throws when it starts beyond the end. The prefix
    // is cut off by its length alone and is not compared again.
    if (unbiased.size() < prefix.size() || !LeadingNumber(unbiased.substr(prefix.size()), number)) {
        HA_LOG(WARN, "Failed to get ifname from: %s", name.c_str());
        return false;
    }
    LogEvent::NestedString port;
    port.type = LogEvent::NestedString::kConcat;
    port.text = kPortSeparator;
    port.children.push_back(LogEvent::NestedString(kNetworkSection, prefix));
    // Ports are shown counting from 1: an unbiased name "eth0" gives number 0 and the text "1",
    // after the "eth" entry of the network section.
    port.children.push_back(LogEvent::NestedString(std::to_string(number + 1)));
    // Assigned only once all parts are built; on each false return the caller's value is
    // untouched.
    out = port;
    return true;
}

bool IsBondIF(const std::string& ifname) {
    const int kind = HAGetInterfaceType(ifname.c_str());
    return kind == HA_IF_TYPE_BOND || kind == HA_IF_TYPE_OVS_BOND;
}

bool GetBondSlaveIfnames(const std::string& ifname, std::vector<std::string>& slaves) {
    if (!IsBondIF(ifname)) {
        HA_LOG(ERROR, "Error: input interface ([%s]) is not bonding", ifname.c_str());
        return false;
    }
    QUELLINKAGGROPT bond;
    memset(&bond, 0, sizeof(bond));
    if (HANetBondGet(ifname.c_str(), &bond) != 0) {
        HA_LOG(ERROR, "Failed to get bond opt of interface [%s]", ifname.c_str());
        return false;
    }
    // The count is clamped to 0..QUEL_LINKAGGR_MAX_SLAVES because it bounds the index into
    // szSlaves.
    const int count = bond.slaveCount < 0                          ? 0
                      : bond.slaveCount > QUEL_LINKAGGR_MAX_SLAVES ? QUEL_LINKAGGR_MAX_SLAVES
                                                                   : bond.slaveCount;
    for (int i = 0; i < count; ++i) {
        // Names are appended, so whatever the caller's vector already held stays in front of them.
        slaves.push_back(quelha_internal::FieldText(bond.szSlaves[i]));
    }
    return true;
}

bool IsInterfaceConnected(std::string ifname) {
    // An Open vSwitch master is judged by its link alone; other interfaces must be up and also
    // have link in their info record.
    if (QLIBNetOVSIfIsMaster(ifname.c_str()) >= 1) {
        return QUELNetIfIsLink(ifname.c_str()) == 1;
    }
    QUEL_NET_IF_INFO record;
    memset(&record, 0, sizeof(record));
    if (QUELNetIFGetInfo(ifname.c_str(), &record, nullptr) == -1) {
        HA_LOG(ERROR, "Failed to get net info by QUELNetIFGetInfo()");
        return false;
    }
    // Comparing with 1 makes any other return value, such as an error code, count as not
    // connected.
    return QUELNetIsIFUp(ifname.c_str()) == 1 && record.link == QUEL_NET_LINK_UP;
}

}  // namespace Network
}  // namespace Util
}  // namespace Lib
}  // namespace HA
}  // namespace QUEL
