// quelha-receiver: the readers of a received message, its meta file and the relay records it
// carries (see handle.cpp for how a message is handled).
#pragma once

#include <stddef.h>

#include <string>

namespace receiver {

const size_t kTagLength = 8;
const size_t kRelayRecordSize = 528;
const size_t kRelayTextOffset = 16;

// The tag as the journal and the handler folder name it: blanks as '_', anything that is not a
// printable character (and '/') as '?'; "-" for an empty buffer.
std::string TagText(const std::string& record);

// Reads the meta file of a message (mapped path): the buffer's length (positive), the attached
// file's node path and the sender's root. False when it is no such document.
bool ParseMeta(const std::string& metaPath, long& length, std::string& attachment,
               std::string& senderRoot);

// The requester's process id: "%8d" at 8, blanks before the digits.
bool ParsePid(const std::string& record, long& pid);

// The NUL-terminated text at 16 of a relay record; false when the record is not a whole record
// or the text has no terminator inside it.
bool RelayText(const std::string& record, std::string& text);

// An absolute node path without ".." components.
bool SafeNodePath(const std::string& path);

}  // namespace receiver
