// Short-lived file cache in front of the two documents of the web interface, the overview and
// the space list (unit "ha_load_cache").
#pragma once

#include <quelha/export.h>

#include <stdint.h>

#include <string>

#include <json/json.h>

#include <quelplatform/hacore.h>

// Which document: 0 the overview, 1 the space list. No other value is valid.
typedef enum _tag_HA_CACHE_LOAD_TYPE_ {
    HA_CACHE_LOAD_OVERVIEW = 0,
    HA_CACHE_LOAD_SPACE = 1,
} HA_CACHE_LOAD_TYPE;

// One row of the loader table: where the document is cached, the resource lock that serialises
// storing it, how old the cached copy may be (0 until the first call of HALoadCache) and what
// builds the document anew.
struct QUELHA_EXPORT HALoaderCacheEntry {
    std::string cachePath;
    HA_RESOURCE_LOCK_TYPE lockType;
    uint32_t maxAge;
    bool (*loader)(Json::Value& document);
};

// Fills the document from its cache file when that is younger than the maximum age and holds a
// JSON object; otherwise builds it with the type's loader and, when the type's resource lock is
// free at once, stores it in the cache file. The maximum age is taken from the first call of the
// process, for both types, and every later call's is ignored. True when the document was taken
// from the cache or built; false (document untouched) for a type out of range or a failed build.
QUELHA_EXPORT bool HALoadCache(Json::Value& document, HA_CACHE_LOAD_TYPE type, unsigned maxAge);
