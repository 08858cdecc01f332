// Internals of the loader cache of the web-interface documents.
#pragma once

#include <json/json.h>

#include <quelha/ha_load_cache.h>

namespace quelha_internal {

using CacheLoader = bool (*)(Json::Value& document);

// Puts the builder of a document type into the loader table and returns the one it replaces
// (null for a type out of range, which changes nothing). A row without a builder fails every
// rebuild as a failed build does.
CacheLoader SetCacheLoader(HA_CACHE_LOAD_TYPE type, CacheLoader loader);

// The row of a type as it stands (maximum age included); a row with an empty path for a type out
// of range.
HALoaderCacheEntry CacheLoaderEntry(HA_CACHE_LOAD_TYPE type);

}  // namespace quelha_internal
