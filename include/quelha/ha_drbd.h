// DRBD resources of the replicated spaces (unit "ha_drbd"): the commands of DRBD's tools with
// their guards and the status record; the naming of a space's resource, the minor table and the
// resource directory; the resource files and their preparation; stopping, loading and the
// status of resources; the metadata files behind their loop devices.
//
// Every space (a volume or an iSCSI LUN) is mirrored by one resource named after the space's
// device path ("/dev/vg1/volume_1" gives "vg1-volume_1"), with its resource file in
// "/usr/quel/etc/packages/Pairvault/drbd.d/". A resource name holds only letters, digits and
// "_+-", a device path is "/dev/" followed by segments of letters, digits and "_.+-" joined by
// single "/" (no "." or ".." segment), each shorter than 128 bytes: a name or a path of any other
// form never reaches a resource file, a file path or a command; it is refused with an ERROR line.
#pragma once

#include <quelha/export.h>

#include <quelplatform/storage.h>

// ---- Names, paths and numbers --------------------------------------------------------------
#define HA_DRBD_RESOURCE_DIR "/usr/quel/etc/packages/Pairvault/drbd.d/"
#define HA_DRBD_MINOR_TABLE "/tmp/ha//drbd_free"
#define HA_DRBD_MINOR_TABLE_LOCK "/tmp/ha//drbd_free.lock"
#define HA_DRBD_METADATA_DIR "/var/lib/drbd_md/"
#define HA_DRBD_MINOR_COUNT 128
#define HA_DRBD_PORT_BASE 7400
#define HA_DRBD_MAJOR 147

// ---- Commands and status -------------------------------------------------------------------
// The status of one resource from "drbdsetup sh-status": nine texts of fixed width, each
// terminated; a field counts as set when its first byte is not 0.
typedef struct _tag_HA_DRBD_STATUS_ {
    char res_name[32];
    char cstate[32];            // "Connected", "WFConnection", "StandAlone", "SyncSource", ...
    char role[32];              // "Primary", "Secondary"
    char peer[32];              // the peer's role, "Unknown" while not connected
    char disk[32];              // "UpToDate", "Inconsistent", ...
    char pdsk[32];              // the peer's disk state
    char resynced_percent[32];  // empty while no resynchronisation runs
    char isp[4];                // not empty while the user paused the synchronisation
    char minor[4];              // the DRBD minor as decimal text
} HA_DRBD_STATUS;

// Brief states of DRBDStatusGetBrief.
#define HA_DRBD_BRIEF_HEALTHY 1
#define HA_DRBD_BRIEF_WAIT_PEER 2
#define HA_DRBD_BRIEF_SYNCING 3
#define HA_DRBD_BRIEF_OTHER 4

// The wrappers take a resource name or "all" (every resource); the "Extra" ones the minor text
// of a status record too. Each logs NOTICE "<name>: <resource>" first. A wrapper that runs its
// command returns what the command runner returns: 0 for exit status 0, otherwise the raw wait
// status (256 for exit status 1), -1 when the command cannot be started; a refusal by its guard
// is -1 without running anything: "defined" ("drbdadm sh-resource R" ends with 0; else ERROR
// "Resource does not exist") or "running" (HADrbdResIsRunning; else WARN "Resource %s is neither
// existing nor running").
QUELHA_EXPORT int DRBDCmdUp(const char* resource);
QUELHA_EXPORT int DRBDCmdDown(const char* resource);
QUELHA_EXPORT int DRBDCmdDownExtra(const char* resource);
QUELHA_EXPORT int DRBDCmdPrimary(const char* resource);
QUELHA_EXPORT int DRBDCmdSecondary(const char* resource);
QUELHA_EXPORT int DRBDCmdSecondaryExtra(const char* minor, const char* resource);
QUELHA_EXPORT int DRBDCmdConnect(const char* resource);
QUELHA_EXPORT int DRBDCmdDisconnect(const char* resource);
QUELHA_EXPORT int DRBDCmdDisconnectExtra(const char* minor, const char* resource);
QUELHA_EXPORT int DRBDCmdConnectDiscardMyData(const char* resource);
QUELHA_EXPORT int DRBDCmdCreateMD(const char* resource);
QUELHA_EXPORT int DRBDCmdPauseSync(const char* resource);
QUELHA_EXPORT int DRBDCmdPauseSyncExtra(const char* minor, const char* resource);
QUELHA_EXPORT int DRBDCmdResumeSync(const char* resource);
QUELHA_EXPORT int DRBDCmdNewUUID(const char* resource);
QUELHA_EXPORT int DRBDCmdResize(const char* resource);
QUELHA_EXPORT int DRBDCmdNewResource(const char* resource);
QUELHA_EXPORT int DRBDCmdSHNewMinor(const char* resource);
QUELHA_EXPORT int DRBDCmdAttach(const char* resource);

// Reads "drbdsetup sh-status R" into the record (zeroed first). 0; -1 when the record is null
// (nothing logged), the resource does not run, the command cannot be started or does not end
// with exit status 0 (the record may then hold part of the output).
QUELHA_EXPORT int DRBDCmdGetStatus(const char* resource, HA_DRBD_STATUS* status);
// 0 when "drbdsetup sh-status R" prints at least one line, -1 when it prints none or cannot be
// started; with "all", whether DRBD has any resource at all.
QUELHA_EXPORT int DRBDCmdIsResourceAttached(const char* resource);
// 1 healthy, 2 waiting for the peer, 3 synchronising, 4 anything else (also for a null record).
QUELHA_EXPORT int DRBDStatusGetBrief(const HA_DRBD_STATUS* status);
// 1 when "drbdadm sh-resource R" and "drbdadm role R" both end with 0, else 0.
QUELHA_EXPORT int HADrbdResIsRunning(const char* resource);

// ---- Naming, the minor table and the resource directory ------------------------------------
// The resource name of a space's device path into out (at least 128 bytes): the path without
// "/dev/", each "/" replaced by "-". 0, or -1 for a null argument or a path that is no device
// path (above) or whose name is no resource name. Logs nothing.
QUELHA_EXPORT int QUELDrbdGetReferNameFromPath(const char* path, char* out);
// The device path of a resource name into out (128 bytes): "/dev/" and the name with each "-"
// replaced by "/". 0, or -1 for a null argument, a name that begins with "/dev/", is no resource
// name or does not give a device path. Logs nothing.
QUELHA_EXPORT int QUELDrbdGetPathFromReferName(const char* name, char* out);
// 1 when "support_ha_internal_metadata" of "/etc/quelinfo.conf" is exactly "yes", else 0.
QUELHA_EXPORT int QUELDrbdSupportInternalMetadata();
// (Re)creates the minor table "/tmp/ha//drbd_free" as 128 free minors. 0, or -1.
QUELHA_EXPORT int ResetDrbdDev();
// The first free minor of the table that no resource file of the node names, or -1 (no table,
// none free). It does not mark the minor: the preparation marks it once the file is written.
QUELHA_EXPORT int GetDrbdDev();
// Marks the minor (0-127) used (used non-zero) or free in the table. 0, or -1.
QUELHA_EXPORT int HADrbdMinorSetUsed(int minor, int used);
// The minor of a resource file: the port of its first "  floating ADDRESS : PORT {" line minus
// 7400, when that lies in 0-127. -1 otherwise, for a missing file or a null or empty path.
QUELHA_EXPORT int HADrbdMinorGetFromRes(const char* path);
// The number of resources configured on this node: the entries of the resource folder whose name
// splits at its first "." into a non-empty stem and exactly ".res". -1 when the folder cannot be
// read (ERROR "Failed to opendir %s: %s").
QUELHA_EXPORT int HADrbdResNumGet();
// Creates "/var/lib/drbd_md/" and "/tmp/ha/" with their parents (failures are logged).
QUELHA_EXPORT void PrepareDrbdDir();

// ---- Metadata files and loop devices -------------------------------------------------------
// Binds the metadata file "/var/lib/drbd_md//drbd_md.R" to a free loop device and links
// "/dev/loop.R" to it. The loop device's number, or -1 (no free loop device, a file or device
// that cannot be opened or bound, a link that does not lead to the bound device; a device bound
// before such a failure is detached again).
QUELHA_EXPORT int HADrbdSetupMetaLoop(const char* resource);
// Grows the metadata file of the space's running resource to the size its device now needs
// ((device size / 2 TiB) + 2 MiB) and lets the loop device take the new size; it never shrinks
// it. 0 (also for a resource that is not running, or a metadata file already as large or larger),
// or -1.
QUELHA_EXPORT int QUELResizeDrbdMD(const char* spacePath);

// ---- Resource files and their preparation --------------------------------------------------
#define HA_DRBD_DC_CONF "/tmp/ha//ha_dc_drbd.conf"
#define HA_DRBD_DC_CONF_REMOTE "/tmp/ha//ha_dc_drbd.conf.remote"

// Prepares or refreshes the resource of one space (a volume or an iSCSI LUN): its minor (from
// its resource file; else allocated here when allocLocally is set or this node's role is 1 or
// 4; else taken from the peer's "/tmp/ha//ha_dc_drbd.conf.remote"), its device node and link,
// its resource file (written whole; an existing one only has its disk lines rewritten), its
// metadata file behind its loop device and the DRBD metadata. The minor table is held under an
// exclusive lock of "/tmp/ha//drbd_free.lock" from the choice of the minor until it is marked.
// 0, also for a resource that runs already (its minor is marked used); -1 on failure, after which
// a resource file, metadata file and loop binding that this call made are gone again and a minor
// it marked is free (an existing resource file is never removed here).
QUELHA_EXPORT int QUELDrbdPrepareSetting(SPACE_INFO* space, int allocLocally);
// Stops every resource, removes every setting and prepares the resource of every volume and
// iSCSI LUN that the cluster mirrors. 0 once the spaces are walked, -1 when they cannot be listed.
QUELHA_EXPORT int QUELDrbdPrepareAll(int allocLocally);
// Prepares (allocLocally 0) the space of every resource file. 0, or -1 when the resource folder
// cannot be read.
QUELHA_EXPORT int QUELDrbdStartExist();
// Rewrites the disk lines of a resource file (R, or the full path of a file in the resource
// folder) to the new disk, through a temporary file beside it and a rename. 0, or -1 (the file as
// it was).
QUELHA_EXPORT int HAUpdateDrbdResource(const char* newDisk, const char* resource);
// Writes "/tmp/ha//ha_dc_drbd.conf" for the peer: a section per resource file (only the space's
// when one is given) with "szDrbdDev" its minor. 0, or -1.
QUELHA_EXPORT int DumpDrbdConf(SPACE_INFO* space);
// Removes the resource file, "/dev/drbd-R", "/dev/loop.R" and the metadata file of a volume or
// iSCSI LUN (failures of each ignored). 0; -1 for another type, a null record or a path without
// a resource name. It neither stops the resource nor frees its minor.
QUELHA_EXPORT int QUELDrbdRemoveSetting(SPACE_INFO* space);
// Removes the settings of every resource file, then whatever remains of them, and resets the
// minor table. 0, or -1.
QUELHA_EXPORT int QUELDrbdRemoveSettingAll();
// Removes every resource file whose resource is no volume's or iSCSI LUN's of the node; nothing
// when the node lists no such space. 0, or -1 when the spaces or the folder cannot be read.
QUELHA_EXPORT int CheckDrbdResource();
// PrepareDrbdDir, ResetDrbdDev, then the result of CheckDrbdResource.
QUELHA_EXPORT int QUELDrbdInit();

// ---- Stop, load and status ---------------------------------------------------------------
#define HA_DRBD_FORCE_UNLOAD "/proc/drbd_force_unload"

// Stops the space's resource (pause, demote, disconnect, take down, each with its fallback to
// drbdsetup) and frees its minor and metadata loop device. 0; -1 when the resource still runs
// after the take-down (then its minor stays marked and its loop device bound).
QUELHA_EXPORT int QUELDrbdStop(SPACE_INFO* space);
// Stops every resource of the resource folder, then everything DRBD still has. 0; -1 when a
// resource still runs afterwards.
QUELHA_EXPORT int QUELDrbdStopAll();
// Sets (status 1) or clears (status 0) the busy mark "/tmp/ha/.drbd.busy.resource.R".
QUELHA_EXPORT void QUELHADRBDResourceStatusSet(const char* resource, int status);
// Takes the resource of the space down for the storage layer; the busy mark stays. 0 whatever
// the commands gave (an ERROR line when it still runs); -1 for a space that is no volume or LUN
// (platform error 0xD900) or a path without a resource name (0x0D00).
QUELHA_EXPORT int QUELHADrbdUnload(SPACE_INFO* space);
// The device through which the space is used into out (cut to size): "/dev/drbd-R" for a volume
// or LUN with a resource file, the space's own path for other types. 0, or -1.
QUELHA_EXPORT int QUELDrbdNameGet(SPACE_INFO* space, char* out, int size);
// Brings up the resource of a virtual space on the underlying device and clears its busy mark.
// 0; -1 before any command ran, or when the resource does not run after its commands.
QUELHA_EXPORT int QUELHADrbdLoad(SPACE_INFO* space, const char* underDev, char* out, int size);
// The brief state of the space's resource, 0 when it cannot be read; without a space, the
// largest brief state of all resources (1 when there is none, 4 when a resource's state or the
// folder cannot be read).
QUELHA_EXPORT int QUELDrbdStatus(SPACE_INFO* space);
// Enables (non-zero) or disables the DRBD module's forced unload. 0, or -1.
QUELHA_EXPORT int QUELHASetForceDRBDUnload(int enable);
// Reads the forced-unload setting: *enabled 1 unless it reads "0". 0, or -1.
QUELHA_EXPORT int QUELHAGetForceDRBDUnload(unsigned char* enabled);
