// The space info set (unit "cib_space_info"): the state of each storage space of this node by its
// id in the web interface, published as "/tmp/ha/info_space.local" and kept by the peer as
// "/tmp/ha/info_space.remote".
//
// The set is one JSON object: key the space's web-interface id ("volume_1"), value a text:
// "crashed" when the mount table holds the space's volume as one that cannot be mounted, else
// the space's status text as the storage manager renders it ("normal" for a healthy space).
#pragma once

#include <quelha/export.h>

#include <json/json.h>

#include <quelplatform/hacore.h>

// Writes this node's space info set whole and sends it to the peer (an empty object when there
// is no space, or the spaces cannot be listed). Always 0.
QUELHA_EXPORT int SetCibSpaceInfo();

// The space info set of a node type: this node's set when the type resolves to this node,
// otherwise the peer's copy. A null value when the file is missing (nothing logged) or cannot be
// read as a JSON object (ERROR "Failed to read SPACE info json: <path>").
QUELHA_EXPORT Json::Value GetCibSpaceInfo(_tag_NODE_TYPE_ nodeType);
