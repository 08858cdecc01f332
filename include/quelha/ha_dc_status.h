// DC status files (unit "ha_dc_status", the space-side accessors of unit "ha_space"): the small
// key=value files in which the construct exchange records how far it got. The requesting process
// on the active node polls the file of its kind of exchange while the message handlers of both
// nodes write into it.
//
// Key "status" holds the current status code as unsigned decimal. The space file also holds
// "hddMissing" (the disk locations that failed the passive's disk-size check, joined by blanks)
// and "repairByCreate" (the path of a space the passive repaired by creating it anew); the
// SSD-cache file holds "ssdMissing".
#pragma once

#include <quelha/export.h>

#include <stddef.h>

// ---- DC types ------------------------------------------------------------------------------
#define HA_DC_TYPE_NONE 0
#define HA_DC_TYPE_SPACE 1
#define HA_DC_TYPE_FLASHCACHE 2
#define HA_DC_TYPE_END 3

#define HA_SPACE_DC_STATUS_FILE "/tmp/ha//ha_space_dc_status"
#define HA_FLASHCACHE_DC_STATUS_FILE "/tmp/ha//ha_flashcache_dc_status"

// One row of the DC type table: the type and its status file (empty for the types that are never
// valid).
struct QUELHA_EXPORT HA_DC_TYPE_ENTRY {
    int type;
    const char* path;
};

constexpr size_t DCTypeSize = 4;
// The four rows in order: 0 none, 1 the space exchange, 2 the SSD-cache exchange, 3 the end.
extern QUELHA_EXPORT const HA_DC_TYPE_ENTRY DCType[DCTypeSize];

// ---- Status codes --------------------------------------------------------------------------
typedef unsigned int DcStatusCode;

// The steps and failures the library itself tests or records by name.
#define HA_DC_STATUS_NONE 0u
#define HA_DC_STATUS_START 1u
#define HA_DC_STATUS_CONSTRUCT_END 22u
#define HA_DC_STATUS_HDD_SIZE 0x801u         // "HDD size isn't consistent"
#define HA_DC_STATUS_PASSIVE_OFFLINE 0x80cu  // "Passive isn't online"
#define HA_DC_STATUS_META_SET_FAIL 0x80du    // "Failed to set meta of space"
#define HA_DC_STATUS_INTEGRITY_FAIL 0x80fu   // "Failed to check integrity of space"
#define HA_DC_STATUS_ERROR_FIRST 0x801u
#define HA_DC_STATUS_ERROR_LAST 0x81cu
#define HA_DC_STATUS_MAX 0x81eu

// One row of the status name table.
struct QUELHA_EXPORT HA_DC_STATUS_NAME {
    unsigned int value;
    char name[52];
};

constexpr size_t HADcStatusNameTableSize = 48;
// Every named status in order, the steps 0 to 26, the failures and the end row "max".
extern QUELHA_EXPORT const HA_DC_STATUS_NAME HADcStatusNameTable[HADcStatusNameTableSize];

// ---- Construct types -----------------------------------------------------------------------
typedef unsigned int DcConstructType;

#define HA_DC_CONSTRUCT_BINDING 0u
#define HA_DC_CONSTRUCT_CREATE 1u
#define HA_DC_CONSTRUCT_REPAIR 3u
#define HA_DC_CONSTRUCT_REPAIR_PASSIVE 4u
#define HA_DC_CONSTRUCT_FILTER 5u
#define HA_DC_CONSTRUCT_META_SET 6u
#define HA_DC_CONSTRUCT_ADD_DISK 7u
#define HA_DC_CONSTRUCT_EXPAND 8u
#define HA_DC_CONSTRUCT_FLASHCACHE_REMOVE 11u
#define HA_DC_CONSTRUCT_NONE 16u

// ---- The functions -------------------------------------------------------------------------
// True for the valid DC types 1 and 2.
QUELHA_EXPORT bool HADcTypeIsValid(unsigned int type);
// Writes "status" of the type's file. An invalid type sets the platform error 0x0D00 and writes
// nothing; a failed write is logged.
QUELHA_EXPORT void HADcStatusSet(unsigned int type, unsigned int status);
// The status of the type's file; 0 when it cannot be read (missing file, no number) or the type
// is invalid.
QUELHA_EXPORT unsigned int HADcStatusGet(unsigned int type);
// Bit 0 resets the space DC status, bit 1 the SSD-cache DC status: the file is deleted (its
// other keys with it) and "status" is written again as 0. Mask 0 sets the platform error 0x0D00.
QUELHA_EXPORT void HADcStatusInit(unsigned int mask);
// True for the failures 0x801 to 0x81c.
QUELHA_EXPORT bool HADcStatusIsError(unsigned int status);
// The constant name of the status; "dc_none" for a value without a row.
QUELHA_EXPORT const char* HADcStatusGetStr(unsigned int status);
// The requester's wait limit in seconds for the construct type; 0 means no limit (7, 8, 11).
QUELHA_EXPORT int HADcConstructTimeout(unsigned int constructType);

// ---- The space DC status -------------------------------------------------------------------
// What the package's programs read of the space DC status.
typedef struct _tag_HA_SPACE_DC_STATUS_STRUCT_ {
    unsigned int status;
    char hddMissing[1024];
} HA_SPACE_DC_STATUS_STRUCT;

// The space DC status; 0 on failure.
QUELHA_EXPORT unsigned int HASpaceDcStatusGet();
// Records the path of a space the passive repaired by creating it anew ("repairByCreate"). 0; -1
// for a missing path. A failed write is logged and still gives 0.
QUELHA_EXPORT int HASpaceDcSetRepairByCreateSpace(const char* spacePath);
// Fills out with the space DC status and, when the file holds it, its "hddMissing" list (left as
// the caller gave it otherwise, and when the list would not fit). 0; -1 for a missing out.
QUELHA_EXPORT int QUELHASpaceDcGetStatusStruct(HA_SPACE_DC_STATUS_STRUCT* out);
