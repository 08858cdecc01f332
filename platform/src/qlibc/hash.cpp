// String hashes of the platform core library: text keys to text values, with a fixed capacity
// and the keys kept in the order in which they were first set.
#include <errno.h>

#include <deque>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>

#include "qlibc/qlibc_internal.h"
#include "quelplatform/qlibc.h"

struct _tag_QLIBC_SZHASH_ {
    size_t capacity = 0;
    // A deque never moves its elements when it grows, so the texts handed out by the getters
    // stay where they are until their key is set again.
    std::deque<std::pair<std::string, std::string>> items;
    std::unordered_map<std::string, size_t> index;
};

extern "C" {

QLIBC_SZHASH* QLIBCSzHashAlloc(int size) {
    if (size < 1) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
        return nullptr;
    }
    QLIBC_SZHASH* hash = new (std::nothrow) QLIBC_SZHASH();
    if (hash == nullptr) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, ENOMEM);
        return nullptr;
    }
    hash->capacity = static_cast<size_t>(size);
    return hash;
}

int QLIBCSzHashSetValue(QLIBC_SZHASH* hash, const char* key, const char* value) {
    if (hash == nullptr || key == nullptr || value == nullptr || *key == '\0') {
        QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
        return -1;
    }
    try {
        std::string name(key);
        auto found = hash->index.find(name);
        if (found != hash->index.end()) {
            hash->items[found->second].second = value;
            return 0;
        }
        if (hash->items.size() >= hash->capacity) {
            QLIBC_FAIL(QLIBC_ERR_INVALID, ENOSPC);
            return -1;
        }
        hash->items.emplace_back(name, std::string(value));
        try {
            hash->index.emplace(std::move(name), hash->items.size() - 1);
        } catch (...) {
            hash->items.pop_back();
            throw;
        }
    } catch (...) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, ENOMEM);
        return -1;
    }
    return 0;
}

const char* QLIBCSzHashGetValue(const QLIBC_SZHASH* hash, const char* key) {
    if (hash == nullptr || key == nullptr) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
        return nullptr;
    }
    try {
        auto found = hash->index.find(std::string(key));
        if (found == hash->index.end()) {
            return nullptr;
        }
        return hash->items[found->second].second.c_str();
    } catch (...) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, ENOMEM);
        return nullptr;
    }
}

int QLIBCSzHashCount(const QLIBC_SZHASH* hash) {
    if (hash == nullptr) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
        return -1;
    }
    return static_cast<int>(hash->items.size());
}

int QLIBCSzHashGetItem(const QLIBC_SZHASH* hash, int index, const char** key, const char** value) {
    if (hash == nullptr || key == nullptr || value == nullptr || index < 0 ||
        static_cast<size_t>(index) >= hash->items.size()) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
        return -1;
    }
    const auto& item = hash->items[static_cast<size_t>(index)];
    *key = item.first.c_str();
    *value = item.second.c_str();
    return 0;
}

void QLIBCSzHashFree(QLIBC_SZHASH* hash) {
    delete hash;
}

}  // extern "C"
