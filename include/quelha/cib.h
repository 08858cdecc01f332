// Cluster information base access and the files of the five info sets (unit "cib").
//
// Node attributes, resource parameters and the ping-server state are read and changed through
// the package's Pacemaker tools ("/var/packages/Pairvault/target/usr/bin/crm_attribute",
// ".../crm_resource", ".../cibadmin"), each run with its argument vector word by word, no shell.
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

// ---- Node attributes and resource parameters ---------------------------------------------------
// Sets the node attribute: "crm_attribute --type nodes --node NODE --name NAME --update VALUE".
// The tool's exit status (0 done); -1 when an argument is null or the tool cannot be run.
QUELHA_EXPORT int CibNodeAttrSet(const char* node, const char* name, const char* value);

// Reads the node attribute ("... --query") into the buffer (at most size-1 characters and a
// NUL). 0 read; -2 the attribute is not set (no output line, or the value "(null)", while the
// tool ended with 0 or with its own status for a missing attribute, 105): the buffer is empty;
// -1 failure (a null argument, a size of 0, the tool cannot be run, output that is no attribute
// line, any other end of the tool): the buffer is empty. An empty node name gives 0 without
// running the tool, and an empty value ("value=" or "value= ") 0; both leave the buffer as it
// was.
QUELHA_EXPORT int CibNodeAttrGet(const char* node, const char* name, char* buffer, int size);

// Deletes the node attribute ("... --delete"). The tool's exit status; -1 when an argument is
// null or the tool cannot be run.
QUELHA_EXPORT int CibNodeAttrDel(const char* node, const char* name);

// Reads a resource parameter: "crm_resource --resource R --get-parameter P", the first output
// line with white space stripped from both ends. The number of characters copied into the buffer
// (0 when the tool printed nothing); -1 on failure (a null argument, size 0, the tool cannot be
// run or ends with a non-zero status, the value does not fit), when the buffer is left as it
// was.
QUELHA_EXPORT int CibResourceParamGet(const char* resource, const char* parameter, char* buffer,
                                      int size);

// Sets a resource parameter: "crm_resource --resource R --set-parameter P --parameter-value V".
// 1 done; 0 when an argument is null, the tool cannot be run or it ends with a non-zero status.
QUELHA_EXPORT int CibResourceParamSet(const char* resource, const char* parameter,
                                      const char* value);

// Whether the node still sees the ping server: 0 only when the CIB status holds the node's
// transient attribute "ping_server" with the value "0"; 1 when it does not, when no ping server
// is configured ("host_list" of "PING_SERVER_" is "127.0.0.1"), when the clone "PING_SERVER"
// does not run on the node, and when any step of the check fails. A node name other than letters,
// digits, "-", "_" and "." (1 to 63 characters) is refused with an ERROR line (1).
QUELHA_EXPORT int CibCheckPingServer(const char* node);

// ---- Info sets
// ----------------------------------------------------------------------------------- Sends the
// info file to the peer with an InfoSetMessage of the type. 1 sent, or nothing to send to (this
// server runs standalone or the pair has no passive); 0 for a null path or a failed send.
QUELHA_EXPORT int HAInfosetSend(HA_INFOSET_TYPE infosetType, const char* path);
