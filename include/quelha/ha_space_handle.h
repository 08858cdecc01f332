// The space message handler (unit "ha_space"), run by the receiver of peer messages on both
// nodes for every frame of the space construct exchange. On the passive node it keeps the files
// that travel with the requests, carries the request out and answers; on the active node it turns
// each answer into the next request of the dialogue and records the answers in the space DC
// status, where the requesting process waits for them.
//
// The dialogue's position lives in files only: the construct type store (ha_space_msg.h), the
// received ".remote" copies on the passive, and each node's space DC status.
#pragma once

#include <quelha/export.h>

#include <stddef.h>

// The received copies of the configuration files on the passive node.
#define HA_SPACE_REMOTE_PARTITION "/tmp/ha//ha_dc_partition.conf.remote"
#define HA_SPACE_REMOTE_DRBD "/tmp/ha//ha_dc_drbd.conf.remote"
#define HA_SPACE_REMOTE_SPACE "/tmp/ha//ha_dc_space.conf.remote"
#define HA_SPACE_REMOTE_ADDDISK "/tmp/ha//ha_dc_adddisk.conf.remote"
#define HA_SPACE_REMOTE_META "/tmp/ha//ha_dc_meta.conf.remote"
// Made by the passive when it has handled the space request of a filter exchange, for its own
// sync check that waits for it: a key=value file whose key "result" holds the exchange's status
// (22 when the filter ran; a marker without it counts as a failed filter).
#define HA_SPACE_FILTER_DONE_FILE "/tmp/ha//ha_space_dc_filter_done"
#define HA_SPACE_FILTER_DONE_KEY "result"

// What the handler gives for "SPCFLREQ", the passive's request for a filter exchange on the
// active: the caller runs the exchange (the driver with no space, construct type 5 and the lock)
// and takes 22 as handled (0); any other end is ERROR "Failed to filter remote" and -1.
#define HA_SPACE_MSG_RUN_FILTER_EXCHANGE 1

// Handles one frame of the space exchange: line holds the frame's length bytes (the first line of
// the received message; nothing past length is read), path the received message file (node path)
// that now holds the attached file alone. 0 when the message was handled (a tag outside the space
// exchange included, which is logged); -1 when the attachment was not kept, the construct type
// was not stored, or a next request or an answer did not go out; HA_SPACE_MSG_RUN_FILTER_EXCHANGE
// for "SPCFLREQ".
QUELHA_EXPORT int HAHandleSpaceMsgLine(const char* line, size_t length, const char* path);

// The same for a frame given as its 48-byte head and its whole first line: text must end with a
// NUL within HA_SPACE_MSG_TEXT_MAX bytes (the dispatcher reads the line into a zeroed buffer of
// that size). The head's bytes take the place of the line's first 48.
#define HA_SPACE_MSG_TEXT_MAX 4145
QUELHA_EXPORT int QUELHAHandleSpaceMsg(const char* head, const char* text, const char* path);
