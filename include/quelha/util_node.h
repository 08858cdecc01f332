// Host names, node status and node state documents of the pair (unit "util/util").
#pragma once

#include <quelha/export.h>

#include <string>

#include <json/json.h>

#include <quelplatform/hacore.h>

// This node's host name; empty after an ERROR line.
QUELHA_EXPORT std::string HAGetLocalHostname();
// The peer's host name; empty while the passive is empty, or after an ERROR line.
QUELHA_EXPORT std::string HAGetRemoteHostname();
// The cluster's host name; empty after an ERROR line.
QUELHA_EXPORT std::string HAGetHAHostname();

// Whether the node is online: 1 with the answer in `online` when the status is known, 0 for an
// unknown status (`online` untouched).
QUELHA_EXPORT int isNodeOnline(bool& online, int nodeType);

// Turns the pair-member node types 3 and 4 into 1 (this node) or 2 (the peer); other types are
// returned unchanged; 0 on failure.
QUELHA_EXPORT int HANodeTypeTransform(int nodeType);

// "standalone", "isolated", "active", "passive", or empty.
QUELHA_EXPORT std::string HAGetNodeRole(int nodeType);

// The HA configuration as a JSON document; an empty object when it cannot be read.
QUELHA_EXPORT Json::Value HALoadHAConfig();
// The state document of a pair member (3 or 4). Always 1.
QUELHA_EXPORT int HALoadNodeState(Json::Value& state, int nodeType);
// The state documents of both members. Always 1.
QUELHA_EXPORT int HALoadBothNodeState(Json::Value& left, Json::Value& right);

namespace QUEL {
namespace HA {
namespace Lib {
namespace Util {

// The peer's status is 3 or 4.
QUELHA_EXPORT bool IsRemoteOnline();
// The peer's status is 3 or 4 now, or after one wait of 5 s.
QUELHA_EXPORT bool WaitRemoteOnline();
// Member 3 or member 4 has status 2.
QUELHA_EXPORT bool IsEmptyPassive();
// The name equals a reserved host name (a resource id of the cluster), ignoring case.
QUELHA_EXPORT bool IsSystemReservedHostname(const std::string& hostname);

}  // namespace Util
}  // namespace Lib
}  // namespace HA
}  // namespace QUEL
