// System integration (unit "util/util"): leaving the Windows domain, the HA core's environment
// values, performance alarms, system notifications described in JSON, the platform's string
// lists, the report of a changed cluster host name, and the content-security-policy rule that
// lets the web interface show the peer's pages.
#pragma once

#include <quelha/export.h>

#include <boost/optional.hpp>
#include <string>
#include <vector>

#include <quelplatform/perfevent.h>
#include <quelplatform/qlibc.h>

// Registers the performance alarm "<event type>_<service>_<resource type>_<level>" (enabled, with
// the threshold) unless an alarm of that name exists. 1 registered or already present, 0 failed.
QUELHA_EXPORT int HACreatePerformanceEvent(QUELPERFEVENT_EVENT_TYPE eventType,
                                           const char* serviceName,
                                           QUELPERFEVENT_RESOURCE_TYPE resourceType,
                                           QUELPERFEVENT_LEVEL level, int threshold);

// Sets the frame sources of the package's content-security-policy rule "quelha" to the web
// server's HTTP and HTTPS addresses of each host (a host name, an IPv4 or an IPv6 address; any
// other text is refused and nothing is saved). Whether the rule was saved.
QUELHA_EXPORT bool HAAddCspRule(const std::vector<std::string>& hosts);
// Removes the rule "quelha". Whether it was removed.
QUELHA_EXPORT bool HACleanCspRule();

namespace QUEL {
namespace HA {
namespace Lib {
namespace Util {

// Leaves the Windows domain (joins the workgroup "workgroup"). Whether it was left.
QUELHA_EXPORT bool leaveDomain();

// The value of the HA core's environment setting; empty when it is not set or cannot be read.
QUELHA_EXPORT boost::optional<std::string> GetEnv(const std::string& key);

// Sends the system notification described by the JSON text: an object with "tag" (a text),
// "block" (an integer) and "param" (an object of texts, the notification's parameters). A tag,
// name or parameter holding a NUL byte cannot be handed over whole and is refused.
// 0 sent, -1 failed.
QUELHA_EXPORT int SendNotify(const std::string& description);

// The texts of a platform string list, in order; none for a null or empty list.
QUELHA_EXPORT std::vector<std::string> QLIBSZLISTToVec(const QLIBSZLIST* list);

// Reports that the cluster host name was changed to the name. Always 1.
QUELHA_EXPORT int ChangeHAHostnamePostTask(const std::string& hostname);

}  // namespace Util
}  // namespace Lib
}  // namespace HA
}  // namespace QUEL
