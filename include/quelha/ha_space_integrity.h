// Volume and LUN integrity check between the two nodes (unit "ha_space_status").
//
// Around a space operation the active node makes sure that every replicated space it has also
// exists on the passive node. Before the operation it pins the cluster resources on this node
// (the constraint CRM_CONSTRAINT_SPACE_SYNC on the peer); after it, it sends the DRBD resource
// names of its volumes and LUNs, joined by single blanks, in a 4144-byte "SPCITREQ" frame. The
// passive compares that list with its own spaces and answers "SPCITRES" with 21 (every listed
// space is there) or 0x80f; the answer arrives in the space DC status, which the active polls
// while the DC status of the interrupted exchange waits in its ".bak" copy.
//
// The space list is cut only between whole names, and a list that had to be cut never counts as
// a passed check: the constraint stays set. The passive reads the frame whole (4144 bytes) and
// refuses one that is shorter or whose list has no terminator inside it.
#pragma once

#include <quelha/export.h>

#include <stddef.h>

#include <string>

#include <quelplatform/storage.h>

#define HA_INTEGRITY_PHASE_BEFORE 0
#define HA_INTEGRITY_PHASE_AFTER 1

// The status codes of the check in the DC status.
#define HA_DC_STATUS_INTEGRITY_REQ 20u
#define HA_DC_STATUS_INTEGRITY_OK 21u

// The longest space list a frame carries, and the most names the passive takes from it.
#define HA_INTEGRITY_LIST_MAX 4095
#define HA_INTEGRITY_NAMES_MAX 1024

// The active side. Phase 0: sets the constraint on the peer, 0. Phase 1: sets the DC status file
// of the DC type aside, and while the peer is online (status 3 or 4) sends the space list of this
// node (leaving out the space being deleted, which may be null) and waits once a second, at most
// 3602 times, for the answer while the peer stays online; 21 clears the constraint unless the
// list was cut. Then the DC status file is put back and the disk configuration dumped. 0; -1 when
// the spaces cannot be listed.
QUELHA_EXPORT int HACheckRemoteVolumeLunIntegrity(unsigned int dcType, int phase,
                                                  const SPACE_INFO* deleting);

// The passive side's comparison: 21 when every blank-separated name of the list is the DRBD
// resource name of a space of this node (extra local spaces do not matter; an empty list passes
// only on a node without spaces), 0x80f otherwise, also for a null list, a list of more than
// HA_INTEGRITY_NAMES_MAX names and when the spaces cannot be listed. The disk configuration is
// dumped afterwards in every case.
QUELHA_EXPORT int HAHandleMsgVolumeLunIntegrity(const char* spaceList);

// The space list of the spaces in the list (linked through next) as the active sends it: the DRBD
// resource names of the volumes and LUNs, in order, joined by single blanks, without the space
// being deleted (null for none; its whole pool when its path is its pool's path) and without the
// records whose name cannot be formed. True when every name fitted into HA_INTEGRITY_LIST_MAX
// characters; false when the list stops before the first name that did not fit (it then holds
// the whole names before it).
QUELHA_EXPORT bool HAIntegritySpaceList(const SPACE_INFO* spaces, const SPACE_INFO* deleting,
                                        std::string& list);

// The space list of a received "SPCITREQ" frame: length is the number of bytes of the frame's
// buffer (the received line; CRM_CMD_SPACE_LIST_SIZE for a frame read whole). True with the text
// from offset 48 up to its terminator; false, with list empty, for a null frame, a frame shorter
// than CRM_CMD_SPACE_LIST_SIZE bytes (a cut one) or a list without its terminator inside the
// frame. Reads nothing past min(length, CRM_CMD_SPACE_LIST_SIZE).
QUELHA_EXPORT bool HAIntegrityFrameSpaceList(const char* frame, size_t length, std::string& list);

// The passive's handling of a received "SPCITREQ" frame (the whole first line of the received
// message, length bytes): compares the list (HAHandleMsgVolumeLunIntegrity) and answers
// "SPCITRES" with the result; a frame that cannot be read is answered 0x80f without a comparison.
// The result sent.
QUELHA_EXPORT int HAHandleSpaceIntegrityRequest(const char* frame, size_t length);

// The active's handling of a received "SPCITRES" frame: records its result in the space DC
// status, where the waiting check finds it; a frame without a readable result is recorded as
// 0x80f. 0.
QUELHA_EXPORT int HAHandleSpaceIntegrityResult(const char* frame, size_t length);
