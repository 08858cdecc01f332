// The platform's hardware event daemon (stand-in): a client builds a message for one command and
// hands it to the daemon's connector. The daemon records each message it takes.
#pragma once

#include <quelplatform/export.h>

#ifdef __cplusplus
extern "C" {
#endif

// Commands of the daemon used here.
#define QUEL_KELMD_CMD_STOP_BEEP 11

// One message of 524 bytes: the command, the size of the value, the value's bytes.
#define QUEL_KELMD_MSG_SIZE 524
#define QUEL_KELMD_VALUE_MAX (QUEL_KELMD_MSG_SIZE - 8)
typedef struct _tag_QUEL_KELMD_MSG_ {
    int command;
    int size;
    unsigned char value[QUEL_KELMD_VALUE_MAX];
} QUEL_KELMD_MSG;

// Fills the message with the command and the size bytes of the value (the rest stays as it is).
// flags: none defined, pass 0. 0, or -1 for a null message, a null value with a size, a negative
// size or one above QUEL_KELMD_VALUE_MAX (QLIBC_ERR_INVALID).
QUELPLATFORM_EXPORT int QUELKelmdCopy2MsgIn(int command, QUEL_KELMD_MSG* message, const void* value,
                                            int size, int flags);
// Hands the message to the daemon. flags: none defined, pass 0. 0 taken; -1 for a null message or
// a size out of range (QLIBC_ERR_INVALID), or when the daemon does not run or cannot record it
// (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int QUELKelmdConnectorClient(const QUEL_KELMD_MSG* message, int flags);

#ifdef __cplusplus
}
#endif
