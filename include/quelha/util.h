// Foundation utilities of the HA library (unit "util/util"): command execution with failure
// recording, whole-line stream reading, resource locks and file locks, JSON files and the typed
// JSON getters.
#pragma once

#include <quelha/export.h>

#include <stdio.h>

#include <boost/optional.hpp>
#include <istream>
#include <locale>
#include <memory>
#include <string>

#include <json/json.h>

#include <quelplatform/hacore.h>

// ---- Command execution
// --------------------------------------------------------------------------- Runs the command
// (element 0 is the program) through a pipe and copies its output to
// "/tmp/ha/cmd_output". 0 for exit status 0; otherwise the raw wait status (exit status times
// 256), after logging the command line and each line of the output copy; -1 when the pipe cannot
// be opened.
QUELHA_EXPORT int HACommandExecAndRecordFail(char* const argv[]);
// Runs the command and copies its first output line (at most size-1 characters, the line feed
// kept when it fits) into the buffer. The raw wait status; -1 when the pipe cannot be opened.
QUELHA_EXPORT int HACommandExecAndGetLine(char* const argv[], char* buffer, size_t size);

// ---- JSON files
// ---------------------------------------------------------------------------------- Writes the
// value as compact JSON (one line) to the path, whole. 1 written, 0 failed.
QUELHA_EXPORT int HAJson2File(const char* path, const Json::Value& value);
// The parsed content of the file; a null value when it cannot be opened or parsed.
QUELHA_EXPORT Json::Value HAFile2Json(const char* path);
// The parsed text; the boolean value false when it does not parse.
QUELHA_EXPORT Json::Value GetJsonFromString(const std::string& text);
// The first line of the file (at most size-1 characters, the line feed kept when it fits).
// 0 read, -1 failed.
QUELHA_EXPORT int HAFileGetLine(const char* path, char* buffer, size_t size);

namespace QUEL {
namespace HA {
namespace Lib {
namespace Util {

// ---- Line reading
// -------------------------------------------------------------------------------- A character
// classification whose only white space is the line feed: a string extracted from a stream imbued
// with it is one whole line.
class QUELHA_EXPORT LineReader : public std::ctype<char> {
  public:
    LineReader();
    ~LineReader() override;
};

// An input stream on the descriptor of the stdio stream, imbued with the facet when one is
// given. Empty for a null stream, a stream at its end or in error, or one without a descriptor.
// The stdio stream stays the caller's.
QUELHA_EXPORT std::unique_ptr<std::istream> getInputLineStream(FILE* stream,
                                                               std::ctype<char>* facet);

// Whether a line of the stream contains the pattern; empty when the stream cannot be read.
QUELHA_EXPORT boost::optional<bool> grepFile(FILE* stream, const std::string& pattern);

// ---- Locks
// --------------------------------------------------------------------------------------- Releases
// a resource lock of the HA core.
struct QUELHA_EXPORT UnlockResourceFile {
    void operator()(FILE* handle) const;
};
using ResourceLockHandle = std::unique_ptr<FILE, UnlockResourceFile>;

// Takes a numbered resource lock; an empty handle when it was not obtained.
QUELHA_EXPORT ResourceLockHandle lockResource(HA_RESOURCE_LOCK_TYPE type, unsigned wait);

// Opens the path with the flags and flocks it with the operation; the descriptor, or -1.
QUELHA_EXPORT int lockFile(const std::string& path, int flags, int operation);

// ---- Typed JSON getters
// --------------------------------------------------------------------------
namespace JSON {

QUELHA_EXPORT bool CheckField(const Json::Value& value, const std::string& key);
QUELHA_EXPORT bool GetStringValue(const Json::Value& value, const std::string& key,
                                  std::string& out);
QUELHA_EXPORT bool GetIntValue(const Json::Value& value, const std::string& key, int& out);
QUELHA_EXPORT bool GetUnsignedValue(const Json::Value& value, const std::string& key,
                                    unsigned int& out);
QUELHA_EXPORT bool GetInt64Value(const Json::Value& value, const std::string& key, int64_t& out);
QUELHA_EXPORT bool GetUnsigned64Value(const Json::Value& value, const std::string& key,
                                      uint64_t& out);
QUELHA_EXPORT bool GetBoolValue(const Json::Value& value, const std::string& key, bool& out);
QUELHA_EXPORT bool GetJsonObjectValue(const Json::Value& value, const std::string& key,
                                      Json::Value& out);
QUELHA_EXPORT bool GetJsonArrayValue(const Json::Value& value, const std::string& key,
                                     Json::Value& out);
QUELHA_EXPORT bool GetJsonValue(const Json::Value& value, const std::string& key, Json::Value& out);

}  // namespace JSON

// Appends every element of the source array to the destination array; false without change when
// either is not an array.
QUELHA_EXPORT bool ConcatJsonArray(Json::Value& destination, const Json::Value& source);

}  // namespace Util
}  // namespace Lib
}  // namespace HA
}  // namespace QUEL
