// Construct configuration files of the replicated spaces (unit "ha_space"): what the active node
// writes for the passive before the passive builds, repairs or grows a space, and how the passive
// reads it. All are section files of the platform's core library (a "[name]" line, then one
// "\tkey=value" line per key), rebuilt from nothing on every write and sent with the requests;
// the passive keeps each as its ".remote" twin.
//
// - the partition file: per disk a section for each partition ("<unit>-<slot>-<partition>",
//   "ullBlockCount") and one for the whole disk ("<unit>-<slot>-0", "szAllocateData",
//   "diskType");
// - the space file: "Information" with what was asked and every space path, then one section per
//   selected space with its RAID groups by disk location, volume group and metadata;
// - the meta file: the metadata of spaces alone;
// - the add-disk file: which disks join which RAID groups of a space;
// - the marker form: only "DcActiveNoSpace" with "DcActiveNoSpace=true", written in place of the
//   space or partition file when the active has no space.
//
// Disks cross the pair by location ("<unit>-<slot>"), never by device name: the two nodes name
// the same bay differently.
#pragma once

#include <quelha/export.h>

#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>
#include <quelplatform/storage_expand.h>

#define HA_DC_PARTITION_CONF "/tmp/ha//ha_dc_partition.conf"
#define HA_DC_SPACE_CONF "/tmp/ha//ha_dc_space.conf"
#define HA_DC_META_CONF "/tmp/ha//ha_dc_meta.conf"
#define HA_DC_ADDDISK_CONF "/tmp/ha//ha_dc_adddisk.conf"
#define HA_DC_UNDEPLOY_CONF "/tmp/ha//ha_dc_undeploy.conf"
#define HA_DC_PARTITION_CONF_REMOTE "/tmp/ha//ha_dc_partition.conf.remote"
#define HA_DC_SPACE_CONF_REMOTE "/tmp/ha//ha_dc_space.conf.remote"
#define HA_SPACE_PART_FAKE "/tmp/ha//ha_space_part_fake"
#define HA_DC_NO_SPACE "DcActiveNoSpace"
#define HA_DC_INFORMATION "Information"

// ---- The partition file --------------------------------------------------------------------
// The partition file of the disks that the spaces of the list use; without a list, the marker
// form. 0 / -1.
QUELHA_EXPORT int DumpPartitionConf(const SPACE_INFO* spaces);
// The partition file of exactly the disks of the list (device paths); a disk that the platform
// does not enumerate or whose layout is empty is left out. A partition whose block count cannot be
// read fails the write rather than be written with a wrong size. 0 / -1.
QUELHA_EXPORT int DumpPartitionConfFromList(const QLIBSZLIST* disks);
// The number of 512-byte sectors that partition (0: the data partition's whole need) of the local
// disk is to have, from the received partition file; 0 when it cannot be told (and on the active
// unless the test file "/tmp/ha//ha_space_part_fake" sets a rate other than 1).
QUELHA_EXPORT unsigned long long QUELHAGetPartitionSize(const char* device, unsigned int partition);
// Empties the location list, then appends the location ("<unit>-<slot>") of each device in order.
// 0; -1 for a missing list or a device without a location (the locations before it stay).
QUELHA_EXPORT int HADevListToDiskLocList(const QLIBSZLIST* devices, PQLIBSZLIST* locations);

// ---- The space, meta and add-disk files ----------------------------------------------------
// The space file: with type 23 every space; otherwise the space of the reference and pool path
// (or, for types with bit 0 or 1, the spaces whose reference and pool path are the pool path).
// Without any space, the marker form. 0; -1 on failure; -2 when a selected space has no RAID
// group.
QUELHA_EXPORT int DumpSpaceConf(const char* referencePath, const char* poolPath,
                                unsigned int spaceType);
// The meta file of the spaces of the list (a space without metadata gets an empty record). 0 / -1.
QUELHA_EXPORT int DumpMetaConf(const SPACE_INFO* spaces);
// The add-disk file of the request. 0 / -1.
QUELHA_EXPORT int DumpAdddiskConf(const SPACE_ADDDISK_INPUT* request);
// The marker form at the path. 0 / -1.
QUELHA_EXPORT int DumpDcNothing(const char* path);
// Writes one file for every space of the node: 2 the partition file, 3 the DRBD file, 4 the space
// file, 5 the meta file. The writer's result; -1 for another kind or when the spaces cannot be
// enumerated.
QUELHA_EXPORT int QUELHADumpConf(int kind);

// ---- Reading on the passive ----------------------------------------------------------------
// A space record and its metadata from one section of the received space file (its keys in the
// table), the disks found again by location among this node's devices. With canCreateOnPool set
// a RAID group whose disks this node lacks stays without members instead of failing. 0 with both
// records handed out (released with QUELSpaceInfoFree and QUELSpaceMetaFree); -1 with none.
QUELHA_EXPORT int ParseSpaceConfSection(const QLIBC_SZHASH* section, SPACE_INFO** space,
                                        SPACE_META** meta, int canCreateOnPool);
// Whether the space that the active creates (construct type 1) may be created on the local pool
// named in the received space file: 0 when it may (also when the active has no space), -1
// otherwise.
QUELHA_EXPORT int CanCreateOnPool(unsigned int constructType);
// Releases the block when one is given.
QUELHA_EXPORT void FreeIfNotNull(void* block);
