// The key file of the share locking, "/var/lib/ha/shares.key": its reader and writer.
#pragma once

#include <map>
#include <string>

namespace share_lock {

extern const char kSharesKeyPath[];
// The largest key file read; a larger one is refused as unreadable.
constexpr size_t kMaxSharesKeySize = 1024 * 1024;

// Adds the entries of the file's text to the map. A line must split into exactly two runs of
// characters other than "=" (the share name and the key); a later line for a share replaces the
// earlier one. Each other line (an empty one, or one holding a NUL byte, included) is left out with
// ERROR "Invalid entry found", and the lines around it are kept. The number of lines left out.
int ParseSharesKey(const std::string& text, std::map<std::string, std::string>& shares);

// Whether an entry can be written as one line that reads back as the same entry: name and key
// non-empty, without "=", a line feed, a carriage return or a NUL.
bool IsWritableEntry(const std::string& name, const std::string& key);

}  // namespace share_lock

// Reads the key file into the map (emptied first). True when it was read (the map may be empty);
// false, silently, when it does not exist, and with ERROR "Failed to read file %s: %s" when it
// cannot be read or is larger than the limit.
bool HAReadSharesKey(std::map<std::string, std::string>& shares);
// Writes the map whole as the key file (a temporary file, then one rename), leaving out, with an
// ERROR line, each entry that IsWritableEntry refuses. False, with ERROR "Failed to write file
// %s: %s", when it could not be written; the old file is then unchanged.
bool HAWriteSharesKey(const std::map<std::string, std::string>& shares);
