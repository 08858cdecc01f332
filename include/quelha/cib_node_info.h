// The node info set (unit "cib_node_info"): hardware health, memory size, software versions and
// failed services of a node, published as "/tmp/ha/info_node.local" and kept by the peer as
// "/tmp/ha/info_node.remote".
#pragma once

#include <quelha/export.h>

#include <json/json.h>

// The node info set of a node type: this node's set when the type resolves to this node,
// otherwise the peer's copy. A null value when the file is missing (nothing logged) or cannot be
// read as a JSON object (ERROR "Failed to read node info json: <path>").
QUELHA_EXPORT Json::Value GetCibNodeInfo(int nodeType);
