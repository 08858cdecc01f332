// Recording the results of the space construct exchange (unit "ha_space"): the value goes into
// the space DC status, and a failure is reported to the administrator as an event (0x207 when
// disks of the passive have the wrong size, with the disks' names; 0x208 for any other failure,
// with the status text), a passive that is not online also as a desktop notification.
#pragma once

#include <quelha/export.h>

#include <string>

#include <quelha/ha_log_def.h>
#include <quelplatform/storage.h>

// Records the status in the space DC status and reports it. With status 0x801 and the failed
// disks (locations joined by blanks) the list is stored as "hddMissing" before the status, so that
// a reader that sees the status reads the matching list, and event 0x207 names the disks. Every
// other failure but 0x80d and 0x80f raises event 0x208.
QUELHA_EXPORT void HASpaceDcStatusSetAndLog(unsigned int status, const char* failedDisks);

// Reports one failure: event 0x208 with the peer's host name and the status text (the status
// name, with the operation and the space's identifier when given); for 0x80c also the desktop
// notification that the passive is not online.
QUELHA_EXPORT void DcStatusLogSetCommon(unsigned int status, const char* operation,
                                        const SPACE_INFO* space);

// The localizable name of the disk at the location ("<unit>-<slot>") as the user knows it, by its
// PCI slot in this node's disk info set and the model. True with name filled; false after an
// ERROR line for a location that is not two numbers joined by "-" or a model that cannot be read.
QUELHA_EXPORT bool HADiskIndexToLogName(const std::string& location,
                                        QUEL::HA::Lib::LogEvent::NestedString& name);
