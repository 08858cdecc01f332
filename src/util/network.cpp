// Interface names as texts: the LAN port an interface stands for, for event messages.
#define HA_LOG_UNIT "util/network"
#include "internal/halog.h"

#include <string>

#include <quelha/ha_network.h>
#include <quelha/util_network.h>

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
        if (digits == kMaxPortDigits) {
            return false;
        }
        n = n * 10 + static_cast<unsigned long>(text[digits] - '0');
        ++digits;
    }
    if (digits == 0) {
        return false;
    }
    number = n;
    return true;
}

}  // namespace

namespace QUEL {
namespace HA {
namespace Lib {
namespace Util {
namespace Network {

bool GetIfnameNestedString(const std::string& name, LogEvent::NestedString& out) {
    std::string prefix;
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
    if (unbiased.size() < prefix.size() || !LeadingNumber(unbiased.substr(prefix.size()), number)) {
        HA_LOG(WARN, "Failed to get ifname from: %s", name.c_str());
        return false;
    }
    LogEvent::NestedString port;
    port.type = LogEvent::NestedString::kConcat;
    port.text = kPortSeparator;
    port.children.push_back(LogEvent::NestedString(kNetworkSection, prefix));
    port.children.push_back(LogEvent::NestedString(std::to_string(number + 1)));
    out = port;
    return true;
}

}  // namespace Network
}  // namespace Util
}  // namespace Lib
}  // namespace HA
}  // namespace QUEL
