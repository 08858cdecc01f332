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
// NestedString, in any number; texts and trees become parameters keyed None). 0, or -1 when the
// event log entry or the notification failed.
template <typename... Args>
int HandleEvent(Event event, Args... args) {
    return HandleEventArgs(event, Detail::ToEventArgs(args...));
}

// The instances the library uses are built once, in the library.
extern template int HandleEvent<>(Event);
extern template int HandleEvent<char*>(Event, char*);
extern template int HandleEvent<char*, char*>(Event, char*, char*);
extern template int HandleEvent<char*, char*, const char*>(Event, char*, char*, const char*);
extern template int HandleEvent<std::string>(Event, std::string);
extern template int HandleEvent<std::string, std::string>(Event, std::string, std::string);
extern template int HandleEvent<std::string, std::string, std::string>(Event, std::string,
                                                                       std::string, std::string);
extern template int HandleEvent<std::string, char*>(Event, std::string, char*);
extern template int HandleEvent<std::string, const char*>(Event, std::string, const char*);
extern template int HandleEvent<std::string, NestedString>(Event, std::string, NestedString);
extern template int HandleEvent<EventArg>(Event, EventArg);
extern template int HandleEvent<EventArg, EventArg, EventArg>(Event, EventArg, EventArg, EventArg);

}  // namespace LogEvent
}  // namespace Lib
}  // namespace HA
}  // namespace QUEL
