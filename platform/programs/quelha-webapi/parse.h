// quelha-webapi: the readers of a request (see main.cpp for the command line).
#pragma once

#include <string>

#include "registry.h"

namespace webapi {

// The integer of a text of 1 to 9 characters that strtol reads whole (base 10).
bool ParseInt(const std::string& text, int& out);

// Parses the text of a relayed call: "--exec api=A method=M version=N" followed by parameters
// written as name='compact JSON' and separated by blanks.
bool ParseRelayText(const std::string& text, Request& request);

// Reads a request file (a node path): an object with "api", "method", "version", optionally
// "params" and "runner".
bool ParseRequestFile(const std::string& path, Request& request);

}  // namespace webapi
