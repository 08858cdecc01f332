// Internal helpers of the system-information stand-in: the document ".platform/system.json".
// Internal to libquelplatform.
#pragma once

#include <json/json.h>

namespace quelsys {

// Reads ".platform/system.json": 1 parsed into an object, 0 missing (an empty object), -1 when
// it cannot be read, is too large, does not parse or is not an object (the platform error is
// set; info is an empty object).
int LoadSystemInfo(Json::Value& info);

}  // namespace quelsys
