// quelha-webapi: the readers of a request (see main.cpp for the command line).
#pragma once

#include <stddef.h>

#include <string>

#include "registry.h"

namespace webapi {

// The most a request may carry on standard input: 16 MiB, as much as a reply may hold.
extern const size_t kMaxInput;

// Reads the descriptor to its end: false when it cannot be read or holds more than kMaxInput
// bytes (then text is empty).
bool ReadInput(int fd, std::string& text);

// Parses what "--call" reads on its standard input: an empty text (no parameters, no session),
// or one strict JSON object with the optional members "params" (any JSON value; an empty object
// when missing) and "sid" (a text: the session id; empty for none) and no other. Sets the
// request's params and sid; false, with the request unchanged, for any other text.
bool ParseCallInput(const std::string& text, Request& request);

// The integer of a text of 1 to 9 characters that strtol reads whole (base 10).
bool ParseInt(const std::string& text, int& out);

// Parses the text of a relayed call: "--exec api=A method=M version=N" followed by parameters
// written as name='compact JSON' and separated by blanks.
bool ParseRelayText(const std::string& text, Request& request);

// Reads a request file (a node path): an object with "api", "method", "version", optionally
// "params" and "runner".
bool ParseRequestFile(const std::string& path, Request& request);

}  // namespace webapi
