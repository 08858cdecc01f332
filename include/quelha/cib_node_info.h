// The node info set (unit "cib_node_info"): hardware health, memory size, software versions and
// failed services of a node, published as "/tmp/ha/info_node.local" and kept by the peer as
// "/tmp/ha/info_node.remote".
//
// Its keys: NODE_SN (string), NODE_THERMAL (integer, degrees), NODE_POWER, NODE_FAN, NODE_CPUFAN,
// NODE_EBOXFAN ("status_normal" or the failed units), NODE_MEMSIZE (unsigned, MiB), NODE_XQM_VER,
// NODE_PKG_VER, NODE_BUMPED_ADMIN_EPOCH and the eight NODE_SERV_ keys ("yes" or "no").
#pragma once

#include <quelha/export.h>

#include <json/json.h>

// The node info set of a node type: this node's set when the type resolves to this node,
// otherwise the peer's copy. A null value when the file is missing (nothing logged) or cannot be
// read as a JSON object (ERROR "Failed to read node info json: <path>").
QUELHA_EXPORT Json::Value GetCibNodeInfo(int nodeType);

// The first nine values of this node's set: NODE_SN, NODE_THERMAL, NODE_POWER, NODE_FAN,
// NODE_CPUFAN, NODE_EBOXFAN, NODE_MEMSIZE, NODE_XQM_VER, NODE_PKG_VER. The temperature is read from
// the hardware only when this node has no set yet or the overview is open in the web interface;
// otherwise the previous set's value is taken (the hardware when that cannot be read). A null
// value when any of them cannot be had (ERROR for the temperature, the power supplies and the
// memory; an empty serial number logs nothing).
QUELHA_EXPORT Json::Value HANodeInfoGet();

// Writes this node's set (the nine values, NODE_BUMPED_ADMIN_EPOCH and the eight NODE_SERV_ keys)
// whole and sends it to the peer. 0 written (whatever the send gave); -1 when the values cannot
// be had (ERROR "Failed to get ha node info") or the file cannot be written: the previous set
// then stays, and nothing is sent.
QUELHA_EXPORT int SetCibNodeInfo();

// The failed units that bits 8 to 31 of value mark (bit 8 unit 1, bit 9 unit 2, ...), in
// ascending order, in decimal, joined by "&"; empty when none. text holds 128 bytes.
QUELHA_EXPORT void HANodeFailedIdsToString(unsigned int value, char* text);
