// The SSD-cache construct file (unit "ha_flashcache"): the section file that travels with every
// SSD-cache request from the active node to the passive node.
//
// The active writes "/tmp/ha//ha_dc_flashcache.conf"; the passive keeps the received copy as
// "/tmp/ha//ha_dc_flashcache.conf.remote". The construct layout (construct types 10 to 14) holds
// "Information" ("spaceList", "fastRemove", and "ssdSpaceList" for the filter), one section per
// space named by the space path ("raidLevel", "cacheMode", "ssdDisks", "skipSeqIO",
// "cachesize", "cacheVersion", "ssdId", "ssdDevPath"; no keys when the request carries no
// configuration for the space) and "ssdInfo" last ("<unit>-<slot>_DiskStatus" and
// "<unit>-<slot>_OffsetSize" of every SSD, each once). The sysctl layout (construct type 15) is
// one "Information" section with "sysctlsOp", "sysctlsValue", "cachedevList" and
// "underdevList".
//
// Writing "Information" (either layout) also records, in the SSD-cache DC status file, the
// answer tag that the request about to be sent awaits (key "awaitAnswer"): the handler of the
// answers accepts only that tag, so that an answer that arrives late cannot end a later request.
#pragma once

#include <quelha/export.h>

#include <stddef.h>

#include <string>

#include <quelha/ha_dc_status.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>

#define HA_FLASHCACHE_CONF_FILE "/tmp/ha//ha_dc_flashcache.conf"
#define HA_FLASHCACHE_CONF_REMOTE_FILE "/tmp/ha//ha_dc_flashcache.conf.remote"

// Section and key names of the construct file.
#define HA_FCACHE_SECTION_INFO "Information"
#define HA_FCACHE_SECTION_SSD_INFO "ssdInfo"
#define HA_FCACHE_KEY_SPACE_LIST "spaceList"
#define HA_FCACHE_KEY_FAST_REMOVE "fastRemove"
#define HA_FCACHE_KEY_SSD_SPACE_LIST "ssdSpaceList"
#define HA_FCACHE_KEY_RAID_LEVEL "raidLevel"
#define HA_FCACHE_KEY_CACHE_MODE "cacheMode"
#define HA_FCACHE_KEY_SSD_DISKS "ssdDisks"
#define HA_FCACHE_KEY_SKIP_SEQ_IO "skipSeqIO"
#define HA_FCACHE_KEY_CACHE_SIZE "cachesize"
#define HA_FCACHE_KEY_CACHE_VERSION "cacheVersion"
#define HA_FCACHE_KEY_SSD_ID "ssdId"
#define HA_FCACHE_KEY_SSD_DEV_PATH "ssdDevPath"
#define HA_FCACHE_KEY_SYSCTL_OP "sysctlsOp"
#define HA_FCACHE_KEY_SYSCTL_VALUE "sysctlsValue"
#define HA_FCACHE_KEY_CACHE_DEV_LIST "cachedevList"
#define HA_FCACHE_KEY_UNDER_DEV_LIST "underdevList"

// The key of the SSD-cache DC status file that names the answer tag the request in flight awaits.
#define HA_FCACHE_DC_KEY_AWAIT "awaitAnswer"

// The member statuses of an SSD in the active's cache array under which the passive uses it.
#define HA_FCACHE_SSD_STATUS_UNKNOWN 32u

// Writes the "Information" section of the construct layout at the end of the construct file:
// the paths of spaces (each once, sorted, blank-joined; empty for none), "fastRemove", and for
// construct type 14 the paths of ssdSpaces. Records the construct type's answer tag as awaited.
// 1 written; 0 on failure (logged).
QUELHA_EXPORT int HAFlashcacheDumpInfoSection(const SPACE_INFO* spaces, const SPACE_INFO* ssdSpaces,
                                              DcConstructType constructType, bool fastRemove);

// Fills the space's section table from the configuration and the SSD space, and adds the two
// "ssdInfo" keys of each of the configuration's SSDs (an SSD already there is left as it is).
// 1; 0 on failure (logged), which makes the whole construct file count as not written.
QUELHA_EXPORT int HAFlashcacheDumpSpaceSection(QLIBC_SZHASH* section, QLIBC_SZHASH* ssdInfo,
                                               const FLASHCACHE_CONFIG* config,
                                               const SPACE_INFO* ssdSpace);

// Writes the sysctl layout as a whole new construct file and records the sysctl request's answer
// tag as awaited. 0; -1 for a null device text (the file is not touched) or a failed write.
QUELHA_EXPORT int DumpFlashcacheSysctlSet(unsigned int op, int value, const char* cacheDevList,
                                          const char* underDevList);

// On the passive: the SSDs of one space section of the received construct file. Both lists are
// emptied, then the local device path of every SSD that the active uses (member status 1, 8 or
// 16) goes to targets, and the location text of every such SSD that this node lacks to missing.
// 0; -1 for a null argument, a location that does not parse, a missing "ssdInfo" section.
QUELHA_EXPORT int HAFlashcacheLoadRemoteSsdInfo(const QLIBC_SZHASH* section, PQLIBSZLIST* targets,
                                                PQLIBSZLIST* missing);

// On the passive: the offset of the cache partition that the active reported for the SSD now at
// the device path; 0 on the active, or when it cannot be found.
QUELHA_EXPORT unsigned long long QUELHAGetRemoteSSDCachePartOffset(const char* devicePath);

// Whether a device text from the peer is safe to hand to the storage: "/dev/" and one plain name
// (letters, digits, "_", "-", "." but neither "." nor ".." alone), or with nested set one or more
// such names joined by single "/" (a space path such as "/dev/vg1/volume_1"); at most 127
// characters.
QUELHA_EXPORT bool HAFlashcacheIsDevicePath(const char* text, bool nested);
// The same for a blank-separated list of such device texts (at least one).
QUELHA_EXPORT bool HAFlashcacheIsDeviceList(const char* text, bool nested);

// The answer tag of a request's construct type (10 to 15); NULL for any other type.
QUELHA_EXPORT const char* HAFlashcacheAnswerTag(DcConstructType constructType);
