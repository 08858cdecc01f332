// Event log of the platform (stand-in): every entry is one row of the table "logs" of the node's
// event database "/var/lib/ha/sync/quelha.db" (mapped into the node root). The platform turns the
// event id of a package into the entry's level and message text; the layout of the table and the
// message table are documented in platform/src/eventlog/README.md.
#pragma once

#include <quelplatform/export.h>

#ifdef __cplusplus
extern "C" {
#endif

// Appends one entry for the package's event. strings holds count texts: the first is the host
// name of the node that reports the event, the others are the event's parameters in order.
// 0, or negative: -1 for an invalid argument (a null or empty package, a count outside 1..256, a
// null array or a null text in it), -2 when the database cannot be opened or written.
QUELPLATFORM_EXPORT int QLIBLogSetByArray(const char* package, unsigned int eventId, int count,
                                          const char* const strings[]);

// The same with the texts one by one, ended by a null pointer (at least the host name).
QUELPLATFORM_EXPORT int QLIBLogSetByVA(const char* package, unsigned int eventId, ...)
    __attribute__((sentinel));

#ifdef __cplusplus
}
#endif
