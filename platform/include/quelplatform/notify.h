// Notification service of the platform (stand-in): system notifications sent by tag with a table
// of named parameters. The tag must be known to the notification texts of the mail language
// (a line "[tag]" in "/var/cache/texts/<mail language>/mails"); each notification that is sent
// is recorded as one JSON line in ".platform/notifications.log" (see
// platform/src/notify/README.md).
#pragma once

#include <quelplatform/export.h>

#include <quelplatform/qlibc.h>

#ifdef __cplusplus
extern "C" {
#endif

// Sends the notification of the tag with the parameters of the table (its keys and values).
// 0 when sent; negative: -1 for a null or empty tag, a null table or an unusable mail language,
// -2 when the mails file of the mail language cannot be read or does not know the tag, -3 when
// the notification cannot be recorded.
QUELPLATFORM_EXPORT int QUELSysNotifySendNotifiction(const char* tag, const QLIBC_SZHASH* params);
// The same, with the caller's block flag (any number), which is recorded with the notification as
// "block"; the results are those of QUELSysNotifySendNotifiction.
QUELPLATFORM_EXPORT int QUELSysNotifySendNotifictionEx(const char* tag, const QLIBC_SZHASH* params,
                                                       int block);

#ifdef __cplusplus
}
#endif
