// Event reporting (unit "ha_log"): HandleEvent, which writes an event into the platform's event
// log under the package "Pairvault" and then sends the notification bound to the event.
#pragma once

#include <string>
#include <vector>

#include <quelha/ha_log.h>
#include <quelha/ha_log_def.h>
#include <quelha/ha_notify_template.h>

namespace QUEL {
namespace HA {
namespace Lib {
namespace LogEvent {

// Reports the event with its parameters (EventArg, std::string, char*, const char* or
// NestedString, in any number and combination; texts and trees become parameters keyed None).
// 0, or -1 when the event log entry or the notification failed. Built in the caller: it makes the
// parameter list and calls the library's HandleEventArgs.
template <typename... Args>
int HandleEvent(Event event, Args... args) {
    return HandleEventArgs(event, Detail::ToEventArgs(args...));
}

}  // namespace LogEvent
}  // namespace Lib
}  // namespace HA
}  // namespace QUEL
