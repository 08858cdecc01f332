// Test support: reading what a node recorded: JSON texts, files of JSON lines (notifications,
// requests, statements), the lines of a text, and the messages of the node's log; and nested
// JSON texts for the limits of the readers.
#pragma once

#include <json/json.h>

#include <string>
#include <vector>

#include "node_root.h"

namespace quelha_test {

// The JSON value of the text; the fallback when the text is not JSON.
Json::Value ParseJson(const std::string& text, const Json::Value& fallback = Json::Value());

// The JSON value of a text that must be JSON: a text that does not parse fails the test (and
// gives null).
Json::Value ExpectJson(const std::string& text);

// The lines of a text, split at line feeds: a last line without a line feed is a line too, and
// no empty line follows the last line feed.
std::vector<std::string> TextLines(const std::string& text);

// The JSON values of the lines of a node file that holds one JSON value a line, oldest first;
// none when the file does not exist. A line that is not JSON fails the test (and gives null).
std::vector<Json::Value> JsonLines(const NodeRoot& root, const std::string& nodePath);

// The messages of the node's log lines of the level and unit: the texts after their
// "[HA-LEVEL] unit:line: " prefix, oldest first.
std::vector<std::string> LogMessages(const NodeRoot& root, const std::string& level,
                                     const std::string& unit);

// How many log lines of the level and unit have exactly the text as their message.
int CountLogMessages(const NodeRoot& root, const std::string& level, const std::string& unit,
                     const std::string& text);

// How many lines of the node's log contain the text.
int CountLines(const NodeRoot& root, const std::string& text);

// A JSON text of depth arrays nested around inner: "[[" + inner + "]]" for depth 2.
std::string Nested(int depth, const std::string& inner = "");

}  // namespace quelha_test
