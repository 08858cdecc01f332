// The reader of a check's reply file, shared with its fuzz target.
#pragma once

namespace quelha_internal {

// Reads the verdict of the peer's check from the reply file (node path; its first line, at most 3
// characters): 0 for "0"; else ERROR "Remote patch corrupted (%s)" and the whole decimal number
// it holds (one line end allowed after it), or 1 for any other text. 1 with ERROR "Failed to get
// patch checking return code" when it cannot be read. The file is left where it is.
int ReadCheckReply(const char* replyPath);

}  // namespace quelha_internal
