// What the stand-ins share in reading their JSON state files below ".platform/" and in handing
// out what they read: the strict loader of one state document, and the copies of its texts into
// the callers' fixed-size fields. Internal to libquelplatform; each stand-in keeps the checks of
// its own document's shape.
#pragma once

#include <stddef.h>

#include <string>

#include <json/json.h>

#include "quelplatform/export.h"

namespace state_file {

// The limits every state document is read with, unless its stand-in says otherwise.
constexpr size_t kDefaultMaxSize = 1024 * 1024;
constexpr int kDefaultStackLimit = 64;

// What a strict document may hold at its root.
enum class Root {
    kContainer,  // an object or an array
    kAnyValue,   // any value (a parameter's value of a relayed call)
};

// Parses the text as strict JSON: no comments, no duplicate keys, nothing after the value, no raw
// NUL byte, at most maxSize bytes and nesting at most stackLimit deep. Whether it parsed; value is
// unchanged when not. Never throws.
// Exported: the stand-in's programs read their files with it.
QUELPLATFORM_EXPORT bool ParseStrict(const std::string& text, Json::Value& value,
                                     size_t maxSize = kDefaultMaxSize,
                                     int stackLimit = kDefaultStackLimit,
                                     Root root = Root::kContainer);

// Reads a file (already mapped path) as one strict JSON object: 1 read, 0 missing, -1 when it is
// not a regular file, cannot be read or is no strict JSON object within the limits. value is an
// empty object unless the result is 1. Sets no platform error.
QUELPLATFORM_EXPORT int ReadObject(const std::string& mappedPath, Json::Value& value,
                                   size_t maxSize = kDefaultMaxSize,
                                   int stackLimit = kDefaultStackLimit);

// Reads ".platform/<name>" as ReadObject does; a result of -1 also sets the platform error
// QLIBC_ERR_FILE.
int LoadObject(const char* name, Json::Value& state, size_t maxSize = kDefaultMaxSize,
               int stackLimit = kDefaultStackLimit);

// The member of an object; nullptr when it is missing or the value is not an object.
const Json::Value* Member(const Json::Value& object, const char* key);

// A text member: true with out set to its text, or left as it is when the member is missing;
// false when the member is not a string, is longer than max bytes or holds a NUL.
bool TextMember(const Json::Value& object, const char* key, size_t max, std::string& out);

// Copies a text into a fixed field of size bytes, cut to size-1 bytes and terminated (nothing is
// written to a field of size 0).
void CopyField(char* field, size_t size, const std::string& text);

// Copies a text whole, with its terminator, into a buffer of size bytes. False, with the platform
// error QLIBC_ERR_INVALID and the buffer unchanged, when it does not fit (a text is never cut).
bool CopyWhole(const std::string& text, char* buffer, int size);

}  // namespace state_file
