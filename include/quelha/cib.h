// Cluster information base access and the files of the five info sets (unit "cib").
//
// Each node publishes five info sets about itself (interfaces, disks, RAID arrays, the node,
// spaces) as JSON files and keeps a copy of each of the peer's; a set is named by its
// HA_INFOSET_TYPE, the type byte of its message.
#pragma once

#include <quelha/export.h>

#include <string>

#include <json/json.h>

#include <quelha/ha_msg.h>

// The file of an info set: this node's own file ("/tmp/ha/info_node.local") when local is
// true, otherwise the peer's copy ("/tmp/ha/info_node.remote"). Null for an unknown type.
QUELHA_EXPORT const char* CibInfosetFile(HA_INFOSET_TYPE infosetType, bool local);

// Outcome of reading an info set.
enum CibInfosetReadResult {
    CIB_INFOSET_READ = 0,     // parsed
    CIB_INFOSET_MISSING = 1,  // the file does not exist
    CIB_INFOSET_BROKEN = 2,   // it exists but cannot be read or parsed, or the type is unknown
};

// Reads the info set of a node: this node's file when HANodeTypeTransform(nodeType) gives 1, the
// peer's copy otherwise (also when the node type cannot be resolved). The whole file is parsed
// (comments allowed) into value, which is null unless the result is CIB_INFOSET_READ; path
// receives the (unmapped) file path that was read, for the caller's log line. Logs nothing: each
// set's reader logs its own message.
QUELHA_EXPORT CibInfosetReadResult CibInfosetRead(HA_INFOSET_TYPE infosetType, int nodeType,
                                                  Json::Value& value, std::string& path);
