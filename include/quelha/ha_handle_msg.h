// The dispatcher of command frames received from the peer (unit "ha_space_status").
//
// The receiver of cluster messages stores each "STRUCT  " frame in a file (the frame as its first
// line, the attached file after it) and calls QUELHAHandleMsg with that file. The dispatcher takes
// the first line off the file, turns the tag at 8 into its CRM_CMD_ENUM value and routes it by
// the table below: the space exchange to its handlers, the integrity check to its two handlers,
// the SSD-cache exchange to its handler (ha_flashcache_msg.h), the repair-by-create notice and
// the reports of the passive's forked repair children here. A finished passive space repair
// ("SPCFORKO") whose space, known by the reference path of the report, has a healthy SSD cache
// on this node goes on with the repair of that cache on the passive (QUELHAFlashcacheRepair).
//
// A request that only the passive carries out is refused when it reaches the active node: the
// active answers the sender with the request's failure value and changes nothing of its own, so
// that a peer that wrongly takes itself for the active cannot alter the active's spaces.
#pragma once

#include <quelha/export.h>

#include <stddef.h>

#include <string>

#include <quelplatform/storage.h>

// How a command frame is handled.
typedef enum _tag_HA_MSG_ROUTE_ {
    HA_MSG_ROUTE_UNKNOWN = 0,           // logged as an unknown command, -1
    HA_MSG_ROUTE_SPACE = 1,             // the space exchange's handler
    HA_MSG_ROUTE_INTEGRITY_REQ = 2,     // HAHandleSpaceIntegrityRequest
    HA_MSG_ROUTE_INTEGRITY_RES = 3,     // HAHandleSpaceIntegrityResult
    HA_MSG_ROUTE_REPAIR_BY_CREATE = 4,  // HASpaceDcSetRepairByCreateSpace with the field's path
    HA_MSG_ROUTE_FORK_OK = 5,           // a passive space repair ended well
    HA_MSG_ROUTE_CACHE_FORK_OK = 6,     // a passive SSD-cache repair ended well: logged only
    HA_MSG_ROUTE_FORK_ERROR = 7,        // a passive repair failed: logged, event 0x208
    HA_MSG_ROUTE_CACHE = 8,             // the SSD-cache exchange's handler
} HA_MSG_ROUTE;

// One row of the routing table. For a request that arrives on the passive, answerTag is the tag
// the answer goes back with and failure the value it carries when the request is refused; both
// are empty (NULL, 0) for every other row.
typedef struct _tag_HA_MSG_ROUTE_ROW_ {
    HA_MSG_ROUTE route;
    const char* answerTag;
    unsigned int failure;
} HA_MSG_ROUTE_ROW;

// The row of a CRM_CMD_ENUM value as ConvertCrmCmd gives it; values outside the table, 0 and the
// end row give the unknown route.
QUELHA_EXPORT HA_MSG_ROUTE_ROW HAHandleMsgRoute(int value);

// The size of the buffer the frame is read into: the longest frame (the integrity request's
// 4144 bytes) and its terminator. A longer line is cut there.
#define HA_HANDLE_MSG_LINE_SIZE 4145

// Handles one received message file (node path). The handler's result for the exchange tags; 0
// for the after-fork reports; -1 when the first line cannot be taken, the tag is not routed or a
// passive's request was refused on the active.
QUELHA_EXPORT int QUELHAHandleMsg(const char* path);

// Handles a frame already taken off its message file: line holds length bytes (the rest of a
// zeroed buffer may follow; nothing past length is read), path the message file that now holds
// the attachment alone. The result as for QUELHAHandleMsg.
QUELHA_EXPORT int HAHandleMsgLine(const char* line, size_t length, const char* path);

// The space path of an after-fork report's text "Repair passive space [<path>] finished" (or
// "... failed"): the characters between the opening words and the first "]" after them. False,
// with path empty, when the text does not begin that way, has no "]" or an empty path.
QUELHA_EXPORT bool HAAfterForkSpacePath(const std::string& text, std::string& path);

// The space of this node known by the reference path (an after-fork report names its space so):
// 1 with *space its record alone (release it with QUELSpaceInfoFree); 0 with *space NULL when no
// space has it (or the path is empty); -1 with *space NULL when the spaces cannot be listed or
// space is null.
QUELHA_EXPORT int HAFindSpaceByReferencePath(const std::string& referencePath, SPACE_INFO** space);
