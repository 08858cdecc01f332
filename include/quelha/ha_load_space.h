// The space-list document of the web interface (unit "ha_load_space"): every local space with its
// replication state and the repairs the user may start.
#pragma once

#include <quelha/export.h>

#include <json/json.h>

// Sets out["spaces"] to one item per local space, in the order of the platform's enumeration.
// False (out unchanged) when the spaces cannot be enumerated.
QUELHA_EXPORT bool HALoadSpace(Json::Value& out);
