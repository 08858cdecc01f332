// The disk info set (unit "cib_hd_info"): every disk of a node (where it sits, what it is, its
// health and sizes), published as "/tmp/ha/info_hd.local" and kept by the peer as
// "/tmp/ha/info_hd.remote". One JSON object keyed by the disk's location "<unit>-<slot>", each
// value an object of HD_* keys.
#pragma once

#include <quelha/export.h>

#include <map>
#include <string>

#include <json/json.h>

#include <quelplatform/hacore.h>

// Writes this node's disk info set whole from the storage manager's disk dump and sends it to the
// peer. 0; -1 when the disks cannot be dumped (nothing is written then) or the set cannot be
// written. A disk whose location, reserved size or partition path cannot be had is left out after
// its ERROR line.
QUELHA_EXPORT int SetCibHdInfo();

// The disk info set of a node type: this node's set when the type resolves to this node,
// otherwise the peer's copy. A null value when the file is missing (nothing logged) or cannot be
// read as a JSON object (ERROR "Failed to read HD info json: <path>").
QUELHA_EXPORT Json::Value GetCibHdInfo(int nodeType);

// Whether the node's file exists ("/tmp/ha/info_hd.local" when the type resolves to this node,
// else "/tmp/ha/info_hd.remote").
QUELHA_EXPORT bool CibHdInfoExist(int nodeType);

// HD_DEVNAME to location for every disk of the node's set (the first location in key order wins
// a device name named twice); empty when the set is null.
QUELHA_EXPORT std::map<std::string, std::string> GetCibHdInfoLocation(
    const _tag_NODE_TYPE_& nodeType);
