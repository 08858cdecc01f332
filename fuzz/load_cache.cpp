// The loader cache of the web-interface documents on a cache file of any content: a fresh file
// either gives a JSON object, served as it stands with no build and the file untouched, or it is
// rebuilt, the caller gets the built document and the file holds it in the indented layout.
//
// Input: the content of the overview's cache file.
#include <stddef.h>
#include <stdint.h>

#include <sstream>
#include <string>

#include <json/json.h>

#include <quelha/ha_load_cache.h>

#include "fuzz_support.h"
#include "internal/load_cache_internal.h"

namespace {

const char kCachePath[] = "/tmp/ha/ha_loadoverview.json";

int g_builds = 0;

bool Build(Json::Value& document) {
    ++g_builds;
    document["built"] = g_builds;
    return true;
}

std::string Indented(const Json::Value& document) {
    std::ostringstream text;
    text << document;
    return text.str();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quelha_fuzz::InitNodeRoot();
    quelha_internal::SetCacheLoader(HA_CACHE_LOAD_OVERVIEW, Build);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quelha_fuzz::ResetLog();
    const std::string input(reinterpret_cast<const char*>(data), size);
    quelha_fuzz::WriteNodeFile(kCachePath, input);
    const int before = g_builds;
    // The first call of the process fixes an hour as the maximum age: the file is fresh.
    Json::Value document;
    const bool loaded = HALoadCache(document, HA_CACHE_LOAD_OVERVIEW, 3600);
    FUZZ_CHECK(loaded);
    FUZZ_CHECK(document.isObject());
    const std::string after = quelha_fuzz::ReadNodeFile(kCachePath);
    if (g_builds == before) {
        FUZZ_CHECK(after == input);
    } else {
        FUZZ_CHECK(g_builds == before + 1);
        FUZZ_CHECK(after == Indented(document));
        // What was stored is served next, unchanged.
        Json::Value again;
        FUZZ_CHECK(HALoadCache(again, HA_CACHE_LOAD_OVERVIEW, 0));
        FUZZ_CHECK(g_builds == before + 1);
        FUZZ_CHECK(again == document);
    }
    return 0;
}
