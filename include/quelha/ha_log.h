// Event reporting (unit "ha_log"): the events the library raises, the event-to-notification
// table, and the non-template parts of HandleEvent and of the notifications.
#pragma once

#include <quelha/export.h>

#include <stddef.h>

#include <string>
#include <vector>

#include <quelha/ha_log_def.h>

namespace QUEL {
namespace HA {
namespace Lib {
namespace LogEvent {

// One event that the library raises, with the situation it reports and the number of parameters
// it is raised with.
struct QUELHA_EXPORT HAEventIdEntry {
    Event event;
    const char* situation;
    unsigned int paramCount;
};

constexpr size_t HAEventIdTableSize = 31;
extern QUELHA_EXPORT const HAEventIdEntry HAEventIdTable[HAEventIdTableSize];

// The notification bound to an event: a system notification (sysNotify 1) of the tag, or a
// desktop notification (sysNotify 0) whose message key is "mail:" + the tag.
struct QUELHA_EXPORT HAEventNotifyEntry {
    Event event;
    const char* tag;
    unsigned char sysNotify;
};

constexpr size_t HAEventNotifyTableSize = 14;
extern QUELHA_EXPORT const HAEventNotifyEntry HAEventNotifyTable[HAEventNotifyTableSize];

// The body of HandleEvent: the skip rules, the event log entry (the local host name, then the
// log text of each parameter) and the notification. 0, or -1 when the entry or the notification
// failed.
QUELHA_EXPORT int HandleEventArgs(Event event, const std::vector<EventArg>& params);

// True for events 0x4 and 0x5 while switchover is disabled for an expected reason (an upgrade,
// a space sync, an empty passive, or a passive that the user powered off): nothing is reported.
QUELHA_EXPORT bool HAEventSkipForDisabledReason(Event event);
// True for events 0x4 and 0x5 while the reason is a busy space: the entry is written but no
// notification is sent.
QUELHA_EXPORT bool HAEventSkipForBusySpace(Event event);

// The parameters as the skip messages show them: " [a] [b] " for a and b, "No parameter" for
// none.
QUELHA_EXPORT std::string HAEventParamsText(const std::vector<EventArg>& params);

// The system notification of the tag with the parameters, after making sure that the mail text
// cache of the mail language knows the tag. True when the platform accepted it.
QUELHA_EXPORT bool HANotifyByTemplate(const char* tag, const std::vector<EventArg>& params);

}  // namespace LogEvent
}  // namespace Lib
}  // namespace HA
}  // namespace QUEL
