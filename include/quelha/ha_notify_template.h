// Notification dispatch (unit "ha_log"): the conversion of an event's parameters into EventArgs,
// the dispatcher over HAEventNotifyTable and the desktop notification through the notify tool.
#pragma once

#include <quelha/export.h>

#include <string>
#include <vector>

#include <quelha/ha_log_def.h>

namespace QUEL {
namespace HA {
namespace Lib {
namespace LogEvent {

namespace Detail {

// One event parameter: an EventArg as it is; texts and trees as parameters keyed None.
inline EventArg ToEventArg(const EventArg& arg) {
    return arg;
}
inline EventArg ToEventArg(const std::string& text) {
    return EventArg(text.c_str(), EventArgKeyType::None);
}
inline EventArg ToEventArg(const char* text) {
    return EventArg(text != nullptr ? text : "", EventArgKeyType::None);
}
inline EventArg ToEventArg(const NestedString& tree) {
    return EventArg(tree, EventArgKeyType::None);
}

// The parameters in the order of the call.
template <typename... Args>
std::vector<EventArg> ToEventArgs(const Args&... args) {
    std::vector<EventArg> params;
    params.reserve(sizeof...(args));
    (params.push_back(ToEventArg(args)), ...);
    return params;
}

}  // namespace Detail

// The dispatcher: sends the notification that HAEventNotifyTable binds to the event. 0 when the
// event has none or it was sent, -1 when sending failed. Defined for EventArg.
template <typename T>
int HASendNotification(Event event, const std::vector<T>& params);
template <>
QUELHA_EXPORT int HASendNotification<EventArg>(Event event, const std::vector<EventArg>& params);

// The desktop notification for the administrators: runs the notify tool with the class name
// (left out when null), the title and message keys and the notification texts of the
// parameters. False when the title or the message is null or the tool cannot be started.
// Defined for EventArg.
template <typename T>
bool HANotifyXQM(const char* className, const char* title, const char* message,
                 const std::vector<T>& params);
template <>
QUELHA_EXPORT bool HANotifyXQM<EventArg>(const char* className, const char* title,
                                         const char* message, const std::vector<EventArg>& params);

// Sends the notification bound to the event with the parameters (EventArg, std::string, char*,
// const char* or NestedString, in any number and combination). Built in the caller: it makes the
// parameter list and calls the library's dispatcher HASendNotification<EventArg>.
template <typename... Args>
int HASendNotification(Event event, Args... args) {
    return HASendNotification<EventArg>(event, Detail::ToEventArgs(args...));
}

}  // namespace LogEvent
}  // namespace Lib
}  // namespace HA
}  // namespace QUEL
