// What a file-sync stand-in answers: see lsyncd_standin_state.h.
#include "lsyncd_standin_state.h"

#include <json/json.h>

#include <memory>

namespace quelha_test {

namespace {

// Turns the state file's text into a state, and a state plus a command byte into reply text.
// Parsing starts from the defaults and replaces a field only when its JSON value has the right
// type, so one bad member leaves its neighbours in force. The bounds below keep both the input and
// the replies small. Neither function keeps anything between calls.
constexpr size_t kStateMax = 64 * 1024;
constexpr int kCountMax = 1000;
constexpr size_t kErrorsMax = 16;
constexpr size_t kErrorLengthMax = 200;

// A value of the wrong type or outside the range of int counts as 0, while one that is merely too
// large is capped: 1e12 gives 0, 5000 gives 1000, -3 gives 0.
int BoundedCount(const Json::Value& value) {
    if (!value.isInt()) {
        return 0;
    }
    const int n = value.asInt();
    return n < 0 ? 0 : (n > kCountMax ? kCountMax : n);
}

}  // namespace

LsyncdStandInState ParseLsyncdStandInState(const std::string& text, const std::string& process) {
    LsyncdStandInState state;
    try {
        if (text.empty() || text.size() > kStateMax) {
            return state;
        }
        Json::CharReaderBuilder builder;
        // Nesting beyond this depth makes jsoncpp throw instead of returning false; the catch
        // below turns that into the defaults.
        builder["stackLimit"] = 64;
        builder["rejectDupKeys"] = true;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        Json::Value root;
        std::string errors;
        if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors) ||
            !root.isObject()) {
            return state;
        }
        // A process missing from the object yields a null value here, which fails the object test
        // and leaves the defaults.
        const Json::Value& entry = root[process];
        if (!entry.isObject()) {
            return state;
        }
        if (entry["consistent"].isBool()) {
            state.consistent = entry["consistent"].asBool();
        }
        state.events = BoundedCount(entry["events"]);
        state.abandoned = BoundedCount(entry["abandoned"]);
        const Json::Value& list = entry["errors"];
        if (list.isArray()) {
            // The limit counts the texts kept, not the positions read: [1, "a", null, "b"] gives
            // two errors.
            for (Json::ArrayIndex i = 0; i < list.size() && state.errors.size() < kErrorsMax; ++i) {
                if (!list[i].isString()) {
                    continue;
                }
                std::string error = list[i].asString();
                // The explicit length 2 keeps the NUL in the search set. A line end left in an
                // error would add a line that the reply's count does not cover.
                const size_t end = error.find_first_of(std::string("\n\0", 2));
                if (end != std::string::npos) {
                    error.resize(end);
                }
                if (error.size() > kErrorLengthMax) {
                    error.resize(kErrorLengthMax);
                }
                state.errors.push_back(error);
            }
        }
    } catch (...) {
        return LsyncdStandInState();
    }
    return state;
}

std::string LsyncdStandInReply(char command, const LsyncdStandInState& state) {
    std::vector<std::string> lines;
    switch (command) {
        case 1:
            lines.push_back("running:true");
            lines.push_back(std::string("consistent:") + (state.consistent ? "true" : "false"));
            for (const std::string& e : state.errors) {
                lines.push_back("error desc:" + e);
            }
            break;
        case 2:
            for (int i = 0; i < state.events; ++i) {
                lines.push_back("modify:/etc/pairvault.sync." + std::to_string(i));
            }
            break;
        case 3:
            for (int i = 0; i < state.abandoned; ++i) {
                lines.push_back("abandoned:/etc/pairvault.sync." + std::to_string(i));
            }
            break;
        default:
            return "";  // the consistency check, and unknown bytes: no reply
    }
    // An empty list still gets its count line, "0\n", so nothing pending differs from the empty
    // text of a command without a reply.
    std::string reply = std::to_string(lines.size()) + "\n";
    for (const std::string& l : lines) {
        reply += l + "\n";
    }
    return reply;
}

}  // namespace quelha_test
