// Value operations on Json::Value that the library uses throughout: compact text, parsing into a
// value, and writing to a file. Thin wrappers over Json::Reader and Json::FastWriter.
#pragma once

#include <quelha/export.h>

#include <string>

#include <json/json.h>

namespace Json {

// The value as compact JSON text (one line, ending with a line feed).
QUELHA_EXPORT std::string toString(const Value& value);
// Parses the text into the value; whether it parsed (the value is left as it was when not).
QUELHA_EXPORT bool fromString(Value& value, const std::string& text);
// Writes the value as compact JSON to the path (mapped into the node root), whole: a temporary
// file, then one rename. Whether it was written.
QUELHA_EXPORT bool toFile(const Value& value, const std::string& path);

}  // namespace Json
