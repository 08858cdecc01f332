// Web-API calls run on the peer through the cluster messages, and the test of the message channel
// (unit "util/util").
//
// A relayed call travels as a WebapiRelayRecord; the peer's receiver runs it and leaves the JSON
// reply in "/tmp/ha/ha.webapi.return.<pid>" on this node, which the caller polls every 250 ms (at
// most 482 times) while the peer stays online. Two calls of one process must not overlap: they
// would share the reply file.
#pragma once

#include <quelha/export.h>

#include <string>

#include <json/json.h>

#include <quelplatform/hacore.h>

// One web-API call for the peer.
struct QUELHA_EXPORT HAWebapiInfo {
    std::string api;
    std::string method;
    int version = 0;
    Json::Value params = Json::Value(Json::objectValue);

    HAWebapiInfo() = default;
    HAWebapiInfo(const std::string& apiName, const std::string& methodName, int apiVersion,
                 const Json::Value& apiParams = Json::Value(Json::objectValue));
    ~HAWebapiInfo();
};

// The parameter text of a relayed call: each member, in the order of the member names, as
// name='compact JSON' followed by a blank. Empty for an empty object (and for a value that is not
// an object).
QUELHA_EXPORT std::string jsonToKeyValuePair(const Json::Value& params);

// Relays the call ("API_REQ "). The path of the reply file, empty on failure. A parameter whose
// value holds a single quote or a line feed, a parameter name that cannot be parsed back
// (empty, or holding a blank, "=", a quote or a line feed), and a request text longer than the
// record's 511 characters are refused with an ERROR line.
QUELHA_EXPORT std::string QUELHASendWebAPIToRemote(const HAWebapiInfo& info);
// Relays the call through a request file that travels by rsync first ("API_UREQ"), for calls
// whose parameters do not fit into the record. The path of the reply file, empty on failure.
QUELHA_EXPORT std::string QUELHASendUnlimitedWebAPIToRemote(const HAWebapiInfo& info);
// Relays the call (unlimited when the flag is set) and reads the reply into `reply`, removing
// the reply file. 0 the reply's "success" is true; -1 a reply came without it; -2 no reply.
QUELHA_EXPORT int QUELHASendWebAPIToRemote(const HAWebapiInfo& info, Json::Value& reply,
                                           const bool& unlimited);

// Tests whether the message channel to the peer works; the verdict is kept in
// "/tmp/ha/ais_communication". 1 considered working, 0 considered broken.
QUELHA_EXPORT int QUELHACheckCommunication();

namespace QUEL {
namespace HA {
namespace Lib {
namespace Util {

// Writes the call as a request file at the path (mode 0600, also over an earlier file: it holds
// the call's parameters; rsync gives the peer's copy the same mode) and copies it to the same
// path on the peer; the local file is removed afterwards in every case. Whether it was written
// and copied.
QUELHA_EXPORT bool SendWebapiFileToRemote(const HAWebapiInfo& info, const std::string& path);

// Runs a method of "QUEL.Core.Storage.Disk.FWUpgrade" version 1 on this node (node type 1) or
// on the peer (2, while it is online). The reply; a null value when nothing was run or no usable
// reply came.
QUELHA_EXPORT Json::Value ExecuteFirmwareUpgradeWebapi(const std::string& method,
                                                       const _tag_NODE_TYPE_& nodeType,
                                                       const Json::Value& params);

}  // namespace Util
}  // namespace Lib
}  // namespace HA
}  // namespace QUEL
