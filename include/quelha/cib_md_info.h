// The RAID info set (unit "cib_md_info"): the state of every md array of a node (health, disk
// counts, size after an expansion, build and rebuild progress, the state of its SSD cache),
// published as "/tmp/ha/info_md.local" and kept by the peer as "/tmp/ha/info_md.remote". One JSON
// object keyed by the array's device name without "/dev/" ("md2"), each value an object of
// MD_* keys.
#pragma once

#include <quelha/export.h>

#include <json/json.h>

// MD_FLASHCACHE_STATUS values of the set.
#define CIB_MD_FLASHCACHE_NONE 1        // no SSD cache is configured for the array
#define CIB_MD_FLASHCACHE_DEV_FAILED 3  // a cache is configured, its device check fails
#define CIB_MD_FLASHCACHE_READY 7       // a cache is configured and its device checks out

// Writes this node's RAID info set whole and sends it to the peer. 0; -1 when the arrays cannot
// be enumerated (nothing is written then) or the set cannot be written.
QUELHA_EXPORT int SetCibMdInfo();

// The RAID info set of a node type: this node's set when the type resolves to this node,
// otherwise the peer's copy. A null value when the file is missing (nothing logged) or cannot be
// read as a JSON object (ERROR "Failed to read MD info json: <path>").
QUELHA_EXPORT Json::Value GetCibMdInfo(int nodeType);

// MD_FLASHCACHE_STATUS of the array in that node's set: the array by its name ("md2"; a device
// path "/dev/md2" names it too). 0 when the name is null (ERROR "Invalid argument"), the set is
// null, or it has no entry of that name or no integer status there.
QUELHA_EXPORT int GetCibMdFlashcacheStatus(int nodeType, const char* mdName);
