// Foundation utilities of the HA library (unit "util/util"): command execution with failure
// recording, whole-line stream reading, resource locks and file locks, JSON files and the typed
// JSON getters.
#pragma once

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
int HACommandExecAndRecordFail(char* const argv[]);
// Runs the command and copies its first output line (at most size-1 characters, the line feed
// kept when it fits) into the buffer. The raw wait status; -1 when the pipe cannot be opened.
int HACommandExecAndGetLine(char* const argv[], char* buffer, size_t size);

// ---- JSON files
// ---------------------------------------------------------------------------------- Writes the
// value as compact JSON (one line) to the path, whole. 1 written, 0 failed.
int HAJson2File(const char* path, const Json::Value& value);
// The parsed content of the file; a null value when it cannot be opened or parsed.
Json::Value HAFile2Json(const char* path);
// The parsed text; the boolean value false when it does not parse.
Json::Value GetJsonFromString(const std::string& text);
// The first line of the file (at most size-1 characters, the line feed kept when it fits).
// 0 read, -1 failed.
int HAFileGetLine(const char* path, char* buffer, size_t size);

namespace QUEL {
namespace HA {
namespace Lib {
namespace Util {

// ---- Line reading
// -------------------------------------------------------------------------------- A character
// classification whose only white space is the line feed: a string extracted from a stream imbued
// with it is one whole line.
class LineReader : public std::ctype<char> {
  public:
    LineReader();
    ~LineReader() override;
};

// An input stream on the descriptor of the stdio stream, imbued with the facet when one is
// given. Empty for a null stream, a stream at its end or in error, or one without a descriptor.
// The stdio stream stays the caller's.
std::unique_ptr<std::istream> getInputLineStream(FILE* stream, std::ctype<char>* facet);

// Whether a line of the stream contains the pattern; empty when the stream cannot be read.
boost::optional<bool> grepFile(FILE* stream, const std::string& pattern);

// ---- Locks
// --------------------------------------------------------------------------------------- Releases
// a resource lock of the HA core.
struct UnlockResourceFile {
    void operator()(FILE* handle) const;
};
using ResourceLockHandle = std::unique_ptr<FILE, UnlockResourceFile>;

// Takes a numbered resource lock; an empty handle when it was not obtained.
ResourceLockHandle lockResource(HA_RESOURCE_LOCK_TYPE type, unsigned wait);

// Opens the path with the flags and flocks it with the operation; the descriptor, or -1.
int lockFile(const std::string& path, int flags, int operation);

// ---- Typed JSON getters
// --------------------------------------------------------------------------
namespace JSON {

bool CheckField(const Json::Value& value, const std::string& key);
bool GetStringValue(const Json::Value& value, const std::string& key, std::string& out);
bool GetIntValue(const Json::Value& value, const std::string& key, int& out);
bool GetUnsignedValue(const Json::Value& value, const std::string& key, unsigned int& out);
bool GetInt64Value(const Json::Value& value, const std::string& key, int64_t& out);
bool GetUnsigned64Value(const Json::Value& value, const std::string& key, uint64_t& out);
bool GetBoolValue(const Json::Value& value, const std::string& key, bool& out);
bool GetJsonObjectValue(const Json::Value& value, const std::string& key, Json::Value& out);
bool GetJsonArrayValue(const Json::Value& value, const std::string& key, Json::Value& out);
bool GetJsonValue(const Json::Value& value, const std::string& key, Json::Value& out);

}  // namespace JSON

// Appends every element of the source array to the destination array; false without change when
// either is not an array.
bool ConcatJsonArray(Json::Value& destination, const Json::Value& source);

}  // namespace Util
}  // namespace Lib
}  // namespace HA
}  // namespace QUEL
