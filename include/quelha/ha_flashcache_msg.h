// The SSD-cache message handler (unit "ha_flashcache"): the SSD-cache frames that the dispatcher
// routes here (CRM_CMD_ENUM 28 to 35 and 38 to 43).
//
// On the passive node a request's attached construct file is stored as
// "/tmp/ha//ha_dc_flashcache.conf.remote", the request is run and answered: a 56-byte frame with
// the result as "%08x" at 48, or for 0x818 of a creation or repair a 1080-byte frame that also
// carries the missing SSDs ("ssdMissing" of the SSD-cache DC status file) from 56. On the active
// node an answer is stored in the SSD-cache DC status file ("ssdMissing" first, then the status),
// but only when its tag is the one the request in flight awaits; the passive's filter request
// "FLAFPREQ" runs the SSD-cache filter exchange and is answered "FLAFPRES" with 0, whose arrival
// on the passive creates "/tmp/ha//ha_fcache_dc_filter_done".
//
// A request that would create, remove, filter or repair SSD caches is refused on the active node
// (QUELHAIsActive() is 1): it is answered with its failure value and nothing of this node's own
// changes, nor its DC status, where its own request may be waiting.
#pragma once

#include <quelha/export.h>

#include <stddef.h>

#include <quelha/ha_dc_status.h>

#define HA_FCACHE_FILTER_DONE_FILE "/tmp/ha//ha_fcache_dc_filter_done"
#define HA_FCACHE_DC_KEY_MISSING "ssdMissing"

// Handles one SSD-cache frame: header the first 48 bytes of the frame, line the frame (the first
// line of the message file, a NUL-terminated text; a frame that carries a text holds a NUL
// there), path the message file that now holds the attachment alone. 0 for every SSD-cache tag,
// whatever the request's or the send's result; -1 for any other tag, a null header or line, or a
// request refused on the active.
QUELHA_EXPORT int QUELHAHandleFlashcacheMsg(const char* header, const char* line, const char* path);

// The same with the frame's length given: nothing past length bytes of line is read.
QUELHA_EXPORT int HAHandleFlashcacheMsgLine(const char* header, const char* line, size_t length,
                                            const char* path);

// On the passive: stores the attachment as the received construct file and runs the request of
// the CRM_CMD_ENUM value. The runner's result; 0x813 when the file cannot be stored or the value
// is no SSD-cache request.
QUELHA_EXPORT DcStatusCode HandleMsgFlashcache(int value, const char* path);

// Sets this node's SSD-cache DC status to the result and sends the 56-byte answer. 0; -1 for a
// missing tag or a failed send.
QUELHA_EXPORT int HAFlashcacheSendResult(const char* answerTag, int result);

// As HAFlashcacheSendResult with the 1080-byte answer that carries this node's "ssdMissing" from
// 56 (blanks when it cannot be read). 0; -1 for a missing tag or a failed send.
QUELHA_EXPORT int HAFlashcacheSendMissingDisk(const char* answerTag, int result);

// The value of "ssdMissing" of the SSD-cache DC status file into the buffer. 0; -1 for a null
// buffer, a size of 0 or a value that cannot be read.
QUELHA_EXPORT int HAFlashcacheDcStatusGetMissingDisk(char* buffer, size_t size);
