/*
 * Turns the text a node leaves behind into values a test can compare. One parse helper reports
 * success by its return value, and its callers decide what a bad text means: a fallback or a
 * recorded test failure. The line splitter feeds the JSON line reader, and the log filter feeds
 * the exact message count, so a change to either shows in both.
 */
#include "records_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace quelha_test {

namespace {

bool Parse(const std::string& text, Json::Value& value) {
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    return reader->parse(text.data(), text.data() + text.size(), &value, &errors);
}

}  // namespace

Json::Value ParseJson(const std::string& text, const Json::Value& fallback) {
    Json::Value value;
    // The parse result decides, not the value: the text "null" parses and gives null, not the
    // fallback.
    return Parse(text, value) ? value : fallback;
}

Json::Value ExpectJson(const std::string& text) {
    Json::Value value;
    if (!Parse(text, value)) {
        ADD_FAILURE() << "not JSON: " << text;
        return Json::Value();
    }
    return value;
}

std::vector<std::string> TextLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    while (start < text.size()) {
        std::string::size_type end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        lines.push_back(text.substr(start, end - start));
        // Steps over the line feed. For "a\nb" the starts are 0, 2 and 4, and 4 is past the size
        // of 3, which ends the loop.
        start = end + 1;
    }
    return lines;
}

std::vector<Json::Value> JsonLines(const NodeRoot& root, const std::string& nodePath) {
    std::vector<Json::Value> values;
    if (!root.Exists(nodePath)) {
        return values;
    }
    for (const std::string& line : TextLines(root.ReadFile(nodePath))) {
        values.push_back(ExpectJson(line));
    }
    return values;
}

std::vector<std::string> LogMessages(const NodeRoot& root, const std::string& level,
                                     const std::string& unit) {
    std::vector<std::string> messages;
    const std::string head = "[HA-" + level + "] " + unit + ":";
    for (const std::string& line : root.LogLines()) {
        if (line.compare(0, head.size(), head) != 0) {
            continue;
        }
        // Searching from behind the unit's colon finds the separator after the line number, so
        // "[HA-err] a.cpp:12: x: y" gives "x: y".
        std::string::size_type sep = line.find(": ", head.size());
        if (sep != std::string::npos) {
            messages.push_back(line.substr(sep + 2));
        }
    }
    return messages;
}

int CountLogMessages(const NodeRoot& root, const std::string& level, const std::string& unit,
                     const std::string& text) {
    const std::vector<std::string> messages = LogMessages(root, level, unit);
    return static_cast<int>(std::count(messages.begin(), messages.end(), text));
}

int CountLines(const NodeRoot& root, const std::string& text) {
    int n = 0;
    for (const std::string& line : root.LogLines()) {
        if (line.find(text) != std::string::npos) {
            ++n;
        }
    }
    return n;
}

std::string Nested(int depth, const std::string& inner) {
    return std::string(static_cast<size_t>(depth), '[') + inner +
           std::string(static_cast<size_t>(depth), ']');
}

}  // namespace quelha_test
