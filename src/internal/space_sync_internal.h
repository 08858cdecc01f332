// Readers of the sync check's marker and of the scrubbing frame (src/ha_space_sync.cpp), shared
// with their fuzz target.
#pragma once

#include <stddef.h>

#include <string>

namespace quelha_internal {

// What a scrubbing frame asks for.
struct ScrubbingRequest {
    unsigned spaceType = 0;
    std::string path;
};

// Reads a scrubbing frame: exactly HA_SCRUBBING_FRAME_SIZE bytes, nothing past them is read. The
// type is 16 hexadecimal digits at 8 whose value fits an unsigned int; the path the text at 24 up
// to its terminator, which must lie inside the frame, not empty and without white space. False,
// with the request unchanged, for anything else.
bool ReadScrubbingFrame(const char* frame, size_t length, ScrubbingRequest& request);

// The "result" of the filter-done marker's content ("result=22\n"): the value of the first line
// whose key is "result", 1 to 10 decimal digits that fit an unsigned int (a carriage return
// before the line feed is allowed). False, with result unchanged, when there is no such value.
bool FilterDoneResult(const std::string& content, unsigned& result);

}  // namespace quelha_internal
