// Test support: what a file-sync stand-in (lsyncd_standin.h) answers, and the reader of its
// state file's text. Depends on jsoncpp only, so that a fuzz target can take it.
#pragma once

#include <string>
#include <vector>

namespace quelha_test {

// What one process answers.
struct LsyncdStandInState {
    bool consistent = true;
    int events = 0;
    int abandoned = 0;
    std::vector<std::string> errors;
};

// The state of the named process ("system_sync", ...) in the state file's text; the defaults
// for anything missing or malformed. Never throws.
LsyncdStandInState ParseLsyncdStandInState(const std::string& text, const std::string& process);

// The reply lines (count line first) of a command byte given the state; empty for a command
// without a reply.
std::string LsyncdStandInReply(char command, const LsyncdStandInState& state);

}  // namespace quelha_test
