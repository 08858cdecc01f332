// The loader cache of the web-interface documents: a request within the maximum age of the last
// build is answered from the cache file; any other builds the document anew and, when the
// resource lock of its type is free at once, stores it in place for the next caller.
#define HA_LOG_UNIT "ha_load_cache"
#include "internal/halog.h"
#include "internal/json_text.h"
#include "internal/load_cache_internal.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <sstream>
#include <string>

#include <json/json.h>

#include <quelha/ha_load_cache.h>
#include <quelha/ha_load_overview.h>
#include <quelha/ha_load_space.h>
#include <quelha/util.h>
#include <quelha/util_rsync.h>
#include <quelplatform/hacore.h>
#include <quelplatform/quelenv.h>

namespace {

constexpr int kLoadTypeCount = 2;

// One row per document type, in the order of HA_CACHE_LOAD_TYPE, each with the builder of its
// document (SetCacheLoader puts in another).
HALoaderCacheEntry g_loaders[kLoadTypeCount] = {
    {"/tmp/ha/ha_loadoverview.json", HA_LOCK_OVERVIEW_CACHE, 0, HALoadOverview},
    {"/tmp/ha/ha_loadspace.json", HA_LOCK_SPACE_LIST_CACHE, 0, HALoadSpace},
};

// Guards the builders of the table; the maximum ages are written once, under g_maxAgeOnce.
std::mutex g_loadersMutex;
std::once_flag g_maxAgeOnce;

bool ValidType(HA_CACHE_LOAD_TYPE type) {
    return static_cast<int>(type) >= 0 && static_cast<int>(type) < kLoadTypeCount;
}

// The cached document when the file is fresh, opens, and holds a JSON object (a torn or foreign
// file reads as no document and is rebuilt).
bool ReadCached(const HALoaderCacheEntry& row, HA_CACHE_LOAD_TYPE type, Json::Value& cached) {
    struct stat st = {};
    if (!quelenv::node::Lstat(row.cachePath, st) ||
        !isValidDate(st.st_mtime, static_cast<time_t>(row.maxAge))) {
        return false;
    }
    // Non-blocking, so that a FIFO put in the file's place never holds the caller.
    int fd = quelenv::node::Open(row.cachePath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    HA_LOG(DEBUG, "use cached: %d", static_cast<int>(type));
    struct stat opened = {};
    bool readable = fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
                    static_cast<unsigned long long>(opened.st_size) <= json_text::kMaxSize;
    std::string text;
    if (readable) {
        char buffer[65536];
        for (;;) {
            ssize_t got = read(fd, buffer, sizeof(buffer));
            if (got < 0) {
                readable = false;
                break;
            }
            if (got == 0) {
                break;
            }
            if (text.size() + static_cast<size_t>(got) > json_text::kMaxSize) {
                readable = false;
                break;
            }
            text.append(buffer, static_cast<size_t>(got));
        }
    }
    close(fd);
    if (!readable) {
        return false;
    }
    Json::Value parsed;
    if (json_text::Parse(text, json_text::Form::kFirstValue, false, parsed) !=
            json_text::Result::kParsed ||
        !parsed.isObject()) {
        return false;
    }
    cached.swap(parsed);
    return true;
}

// Writes the document over the cache file in place, in the indented layout of the JSON library's
// stream output; nothing when the file cannot be opened. Non-blocking, so that a FIFO in the
// file's place is refused instead of holding the caller until someone reads it.
void StoreCached(const HALoaderCacheEntry& row, const Json::Value& document) {
    std::ostringstream text;
    text << document;
    int fd = quelenv::node::Open(row.cachePath,
                                 O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        HA_LOG(DEBUG, "Failed to open %s for writing", row.cachePath.c_str());
        return;
    }
    const std::string content = text.str();
    size_t done = 0;
    while (done < content.size()) {
        ssize_t put = write(fd, content.data() + done, content.size() - done);
        if (put <= 0) {
            HA_LOG(DEBUG, "Failed to write %s", row.cachePath.c_str());
            break;
        }
        done += static_cast<size_t>(put);
    }
    close(fd);
}

}  // namespace

namespace quelha_internal {

CacheLoader SetCacheLoader(HA_CACHE_LOAD_TYPE type, CacheLoader loader) {
    if (!ValidType(type)) {
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(g_loadersMutex);
    CacheLoader previous = g_loaders[type].loader;
    g_loaders[type].loader = loader;
    return previous;
}

HALoaderCacheEntry CacheLoaderEntry(HA_CACHE_LOAD_TYPE type) {
    if (!ValidType(type)) {
        return HALoaderCacheEntry{std::string(), HA_LOCK_RESOURCE, 0, nullptr};
    }
    std::lock_guard<std::mutex> guard(g_loadersMutex);
    return g_loaders[type];
}

}  // namespace quelha_internal

bool HALoadCache(Json::Value& document, HA_CACHE_LOAD_TYPE type, unsigned maxAge) {
    // The first call of the process fixes the maximum age of both documents.
    std::call_once(g_maxAgeOnce, [maxAge]() {
        std::lock_guard<std::mutex> guard(g_loadersMutex);
        for (HALoaderCacheEntry& row : g_loaders) {
            row.maxAge = static_cast<uint32_t>(maxAge);
        }
    });
    if (!ValidType(type)) {
        HA_LOG(ERROR, "load type is out of range");
        return false;
    }
    const HALoaderCacheEntry row = quelha_internal::CacheLoaderEntry(type);

    Json::Value cached;
    if (ReadCached(row, type, cached)) {
        document.swap(cached);
        return true;
    }

    // The build takes no lock: two callers may build at the same time.
    if (row.loader == nullptr || !row.loader(document)) {
        HA_LOG(ERROR, "Failed to update cache: %s", row.cachePath.c_str());
        return false;
    }

    // Only the store is serialised; a caller that does not get the lock at once skips it.
    QUEL::HA::Lib::Util::ResourceLockHandle lock =
        QUEL::HA::Lib::Util::lockResource(row.lockType, 0);
    if (lock) {
        StoreCached(row, document);
    }
    return true;
}
