// Test support: the journal of the storage stand-in (".platform/storage.log"), one JSON object
// per change.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <json/json.h>

#include "node_root.h"

namespace quelha_test {

// Every line of the journal, oldest first; a line that does not parse is a null value.
inline std::vector<Json::Value> StorageJournal(const NodeRoot& root) {
    std::vector<Json::Value> lines;
    if (!root.Exists("/.platform/storage.log")) {
        return lines;
    }
    const std::string text = root.ReadFile("/.platform/storage.log");
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        Json::Value line;
        std::string errors;
        if (!reader->parse(text.data() + start, text.data() + end, &line, &errors)) {
            line = Json::Value();
        }
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// The calls of the journal, each with its "path" when it has one: "QUELSpaceDelete /dev/md3".
inline std::vector<std::string> StorageCalls(const NodeRoot& root) {
    std::vector<std::string> calls;
    for (const Json::Value& line : StorageJournal(root)) {
        if (!line.isObject()) {
            continue;
        }
        std::string call = line["call"].asString();
        if (line["path"].isString()) {
            call += " " + line["path"].asString();
        }
        calls.push_back(call);
    }
    return calls;
}

}  // namespace quelha_test
