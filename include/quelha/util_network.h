// Interface names as texts of event messages (unit "util/network").
#pragma once

#include <quelha/export.h>

#include <string>

#include <quelha/ha_log_def.h>

namespace QUEL {
namespace HA {
namespace Lib {
namespace Util {
namespace Network {

// The LAN port that the interface stands for, as a text tree: the concatenation (separator " ")
// of the text "network:eth" or "network:bond" and the port number counted from 1 (eth0, ovs_eth0
// and eth0.100 are port 1). False, with out untouched, when the name holds neither "eth" nor
// "bond", or when no decimal number follows the prefix.
QUELHA_EXPORT bool GetIfnameNestedString(const std::string& name, LogEvent::NestedString& out);

}  // namespace Network
}  // namespace Util
}  // namespace Lib
}  // namespace HA
}  // namespace QUEL
