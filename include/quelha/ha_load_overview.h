// The overview document of the web interface and the background cluster check whose result it
// shows (unit "ha_load_overview").
#pragma once

#include <quelha/export.h>

#include <stddef.h>

#include <json/json.h>

// The overview: {"ha": cluster record, "lnode": left member, "rnode": right member, "buttons"}.
// "lnode" and "rnode" are the left and right member of the pair, not this node and its peer;
// "ha"."login_node" names the one this node is.
typedef Json::Value HAOverviewDocument;

// Builds the overview into the four members "ha", "lnode", "rnode" and "buttons" of the object
// (other members are left as they are) and, on a node of a pair, starts the next background
// cluster check. Always true.
QUELHA_EXPORT bool HALoadOverview(HAOverviewDocument& out);

// Writes the overall status of the overview (through the cache, at most 10 s old) into the
// buffer: "ha"."status", or "error" when none can be had, cut to size - 1. A null buffer or a size
// of 0 writes nothing.
QUELHA_EXPORT void HAGetOverviewStatus(char* buffer, size_t size);

// Starts a background cluster check in a child process unless one runs already: 1 when a child
// was started, 0 when none was.
QUELHA_EXPORT int HARunSpaceCheckTask();
