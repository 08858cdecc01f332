// Running the node's web-API program (quelha-webapi) for a node root and reading what it prints:
// the one way the web-API runner and the credential requests start it. Internal to
// libquelplatform (the test support's daemon starter shares the environment building).
#pragma once

#include <string>
#include <vector>

#include <json/json.h>

namespace run_internal {

// The caller's environment with QUELHA_ROOT naming the root (no QUELHA_ROOT for an empty root).
// Every other variable is inherited as it is.
std::vector<std::string> ChildEnvironment(const std::string& root);

// The null-terminated pointer arrays that exec and spawn take, over strings that outlive them:
// the program followed by the arguments, and the entries of an environment.
std::vector<char*> ArgumentVector(const std::string& program, const std::vector<std::string>& args);
std::vector<char*> EnvironmentVector(const std::vector<std::string>& env);

// How long the program may run and what becomes of a reply that is too long.
struct RunLimits {
    // Scaled seconds; 0 or less: no time-out. A program that has not ended in time is killed.
    double timeoutSeconds = 0.0;
    // A reply longer than the limit: true, the program is killed at once; false, its output is
    // read to its end (and discarded) before the run fails.
    bool killWhenTooLong = false;
};

// The longest standard output taken as a reply: 16 MiB.
extern const size_t kMaxReply;

// Runs the node's web-API program (quelenv::ProgramPath("quelha-webapi")) as a plain child
// (no shell) with the arguments, the environment of ChildEnvironment(root), SIGPIPE at its
// default and no descriptor but the standard ones, and collects its standard output through a
// pipe. Its standard input holds the input: what a call carries that may be secret (parameters,
// a session id) goes there, never into the arguments, which any process of the host can read.
// The input is an anonymous memory file (memfd_create), so it has no name in any folder, and
// it is gone when the child ends; an empty input is /dev/null. True, with the output in out,
// when the program ended on its own with exit status 0; otherwise false with out empty (not
// found, not started, the input not written, killed, timed out, a reply too long, or another
// status).
bool RunWebApiProgram(const std::string& root, const std::vector<std::string>& args,
                      const std::string& input, const RunLimits& limits, std::string& out);
// The same with nothing on standard input.
bool RunWebApiProgram(const std::string& root, const std::vector<std::string>& args,
                      const RunLimits& limits, std::string& out);

// Overwrites the text with zeros and empties it: for texts that held a secret (a password, a
// session id, a call's parameters) before their memory is freed.
void Wipe(std::string& text);

// JSON as the program and its callers exchange it: one compact line without a line end, and the
// stand-in's strict parse of a reply of at most kMaxReply bytes (state_file::ParseStrict with any
// value at the root). ParseJson is false, with value unchanged, for an empty or malformed text.
std::string CompactJson(const Json::Value& value);
bool ParseJson(const std::string& text, Json::Value& value);

}  // namespace run_internal
