// Internals of the space-list document.
#pragma once

#include <json/json.h>

#include <quelplatform/storage.h>

// Puts the peer's RAID verdict for one space into the item ("status", the repair flags) and its
// key into the description array: -1 when it gave a verdict, 0 (item unchanged) when the peer's
// state gives nothing to report. status is the peer's RAID state (HARemoteMDStatusGet), localFlags
// the space's condition flags, referenceType its reference type (8 an SSD space).
int HALoadRemoteRaidStatus(RAID_INFO const* status, unsigned int const* localFlags,
                           unsigned int referenceType, Json::Value& item, Json::Value& description);
