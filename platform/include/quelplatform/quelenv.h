// The node root and the time seam of the platform stand-in.
//
// Every absolute path that the library or the platform layer reads, writes, lists or runs goes
// through RootPath: with QUELHA_ROOT unset or empty the path is returned unchanged, otherwise
// the same path below that folder. Every sleep and every reading of a monotonic clock goes
// through Sleep and MonotonicNow: with QUELHA_TIME_SCALE = f a sleep of s seconds lasts s*f
// real seconds and the monotonic clock advances 1/f seconds per real second.
#pragma once

#include <string>

namespace quelenv {

// The node root (QUELHA_ROOT), empty when unset.
std::string Root();

// Maps an absolute path into the node root. Relative paths and paths already below the root are
// returned unchanged.
std::string RootPath(const std::string& path);

// The platform's own state folder: RootPath("/.platform") and files below it.
std::string PlatformDir();
std::string PlatformPath(const std::string& name);

// The path of one of the platform's own programs (the receiver, the web-API runner, ...):
// QUELHA_PROGRAM_DIR when set; otherwise beside libquelplatform.so (the build tree) or in
// ../libexec/quelha/ from it (an installation). Empty when it cannot be found.
std::string ProgramPath(const std::string& name);

// The peer node's root: "peer_root" of ".platform/hacore.conf". Empty when none is named.
std::string PeerRoot();

// The root of the node that answers at a network address: ".platform/hosts.conf" holds one
// "address=root" line per address this node can reach (the two-node harness writes it). Empty
// when the address is unknown, which the platform treats as an unreachable host.
std::string NodeRootForAddress(const std::string& address);

// QUELHA_TIME_SCALE, 1 when unset or not a positive number.
double TimeScale();

// Sleeps for the given number of (scaled) seconds.
void Sleep(double seconds);

// Monotonic clock in (scaled) seconds.
double MonotonicNow();

// Real duration in seconds of a scaled wait.
double RealSeconds(double scaledSeconds);

// Creates the folder and its parents (already mapped path); true when it exists afterwards.
bool MakeDirs(const std::string& mappedPath, unsigned mode = 0755);

// Mode argument of WriteFileAtomic: keep the mode of an existing file (0644 for a new one).
constexpr unsigned kKeepMode = ~0u;

// Writes a file whole: a temporary file beside it, then one rename; on failure the old file is
// unchanged. The path is already mapped. When openFailed is given it tells whether the failure
// came from creating the temporary file (true) or from writing, closing or renaming it (false).
bool WriteFileAtomic(const std::string& mappedPath, const std::string& content,
                     unsigned mode = 0644, bool* openFailed = nullptr);

// Reads a whole file (already mapped path); false when it cannot be read.
bool ReadFile(const std::string& mappedPath, std::string& content);

// Outcome of ReadFileBounded.
enum class ReadResult {
    kRead,      // content holds the whole file
    kMissing,   // the file does not exist
    kTooLarge,  // it holds more than maxSize bytes (content is empty)
    kFailed,    // it is no regular file or cannot be read (content is empty)
};

// Reads a whole regular file of at most maxSize bytes (already mapped path). A FIFO or a device
// is refused without blocking on it.
ReadResult ReadFileBounded(const std::string& mappedPath, std::string& content, size_t maxSize);

}  // namespace quelenv
