// The node root and the time seam, shared by the library and the platform stand-in (a small
// static archive linked into both; it keeps no state, so both copies agree).
//
// Every absolute path that the library or the platform layer reads, writes, lists or runs goes
// through RootPath: with QUELHA_ROOT unset or empty the path is returned unchanged, otherwise
// the same path below that folder. Library code touches files only through the node-path helpers
// of quelenv::node, which map the path themselves. Every sleep and every reading of a monotonic
// clock goes through Sleep and MonotonicNow: with QUELHA_TIME_SCALE = f a sleep of s seconds
// lasts s*f real seconds and the monotonic clock advances 1/f seconds per real second.
#pragma once

#include <quelplatform/export.h>

#include <stdio.h>
#include <sys/stat.h>
#include <time.h>

#include <string>
#include <vector>

namespace quelenv {

// The node root (QUELHA_ROOT), empty when unset.
QUELPLATFORM_EXPORT std::string Root();

// Maps an absolute path into the node root. Relative paths are returned unchanged. A path that is
// already below the root was mapped before: it is returned unchanged, except in a build with seam
// checks (QUELHA_SEAM_CHECKS, the build the suites run), where mapping a path twice aborts the
// process with the path on standard error, so that the test that did it fails.
QUELPLATFORM_EXPORT std::string RootPath(const std::string& path);

// The platform's own state folder: RootPath("/.platform") and files below it.
QUELPLATFORM_EXPORT std::string PlatformDir();
QUELPLATFORM_EXPORT std::string PlatformPath(const std::string& name);
// The node path of a file in that folder ("/.platform/<name>", not mapped), for the functions
// that take node paths.
QUELPLATFORM_EXPORT std::string PlatformNodePath(const std::string& name);

// The path of one of the platform's own programs (the receiver, the web-API runner, ...):
// QUELHA_PROGRAM_DIR when set; otherwise beside libquelplatform.so (the build tree) or in
// ../libexec/quelha/ from it (an installation). Empty when it cannot be found.
QUELPLATFORM_EXPORT std::string ProgramPath(const std::string& name);

// The peer node's root: "peer_root" of ".platform/hacore.conf". Empty when none is named.
QUELPLATFORM_EXPORT std::string PeerRoot();

// The root of the node that answers at a network address: ".platform/hosts.conf" holds one
// "address=root" line per address this node can reach (the two-node harness writes it). Empty
// when the address is unknown, which the platform treats as an unreachable host.
QUELPLATFORM_EXPORT std::string NodeRootForAddress(const std::string& address);

// QUELHA_TIME_SCALE, 1 when unset or not a positive number.
QUELPLATFORM_EXPORT double TimeScale();

// Sleeps for the given number of (scaled) seconds.
QUELPLATFORM_EXPORT void Sleep(double seconds);

// Monotonic clock in (scaled) seconds.
QUELPLATFORM_EXPORT double MonotonicNow();

// The wall clock (CLOCK_REALTIME, never scaled) at the precision of file times. time() may lag
// behind it by up to a tick, so a file written this very moment would seem to lie in the future
// of time(); judged against this clock it never does.
QUELPLATFORM_EXPORT struct timespec WallClock();
// Its whole seconds.
QUELPLATFORM_EXPORT time_t WallSeconds();

// Real duration in seconds of a scaled wait.
QUELPLATFORM_EXPORT double RealSeconds(double scaledSeconds);

// Creates the folder and its parents (already mapped path); true when it exists afterwards.
QUELPLATFORM_EXPORT bool MakeDirs(const std::string& mappedPath, unsigned mode = 0755);

// Mode argument of WriteFileAtomic: keep the mode of an existing file (0644 for a new one).
constexpr unsigned kKeepMode = ~0u;

// Writes a file whole: a temporary file beside it, then one rename; on failure the old file is
// unchanged. The path is already mapped. When openFailed is given it tells whether the failure
// came from creating the temporary file (true) or from writing, closing or renaming it (false).
QUELPLATFORM_EXPORT bool WriteFileAtomic(const std::string& mappedPath, const std::string& content,
                                         unsigned mode = 0644, bool* openFailed = nullptr);

// Reads a whole file (already mapped path); false when it cannot be read.
QUELPLATFORM_EXPORT bool ReadFile(const std::string& mappedPath, std::string& content);

// Outcome of ReadFileBounded.
enum class ReadResult {
    kRead,      // content holds the whole file
    kMissing,   // the file does not exist
    kTooLarge,  // it holds more than maxSize bytes (content is empty)
    kFailed,    // it is no regular file or cannot be read (content is empty)
};

// Reads a whole regular file of at most maxSize bytes (already mapped path). A FIFO or a device
// is refused without blocking on it.
QUELPLATFORM_EXPORT ReadResult ReadFileBounded(const std::string& mappedPath, std::string& content,
                                               size_t maxSize);

// ---- Files of the node --------------------------------------------------------------------------
// Each helper takes a node path (the absolute path as the system names it, not yet mapped) and
// maps it once. errno is left as the failed system call set it.
namespace node {

// open(2) with the flags as given; the descriptor or -1.
QUELPLATFORM_EXPORT int Open(const std::string& path, int flags, unsigned mode = 0600);
// fopen(3); null on failure.
QUELPLATFORM_EXPORT FILE* OpenStream(const std::string& path, const char* mode);
// stat(2) and lstat(2): whether st was filled.
QUELPLATFORM_EXPORT bool Stat(const std::string& path, struct stat& st);
QUELPLATFORM_EXPORT bool Lstat(const std::string& path, struct stat& st);
// Whether anything (a dangling link included) exists at the path.
QUELPLATFORM_EXPORT bool Exists(const std::string& path);
// The whole file, as ReadFileBounded reads it.
QUELPLATFORM_EXPORT ReadResult Read(const std::string& path, std::string& content, size_t maxSize);
// The file written whole, as WriteFileAtomic writes it.
QUELPLATFORM_EXPORT bool Write(const std::string& path, const std::string& content,
                               unsigned mode = 0644, bool* openFailed = nullptr);
// unlink(2): whether it was removed.
QUELPLATFORM_EXPORT bool Remove(const std::string& path);
// rename(2) of one node path to another: whether it was renamed.
QUELPLATFORM_EXPORT bool Rename(const std::string& from, const std::string& to);
// link(2): a second name (a hard link) at the node path to for the file at the node path from.
// Whether it was made.
QUELPLATFORM_EXPORT bool Link(const std::string& from, const std::string& to);
// symlink(2): a symbolic link at the node path whose content is target, written as it is given
// (a caller whose link leads to another node path maps that path itself with RootPath, so that
// the link never leads out of the node root). Whether it was made.
QUELPLATFORM_EXPORT bool Symlink(const std::string& target, const std::string& path);
// Removes the path and, for a folder, everything below it (links are removed, not followed).
// Whether nothing is left of it; a missing path counts as removed.
QUELPLATFORM_EXPORT bool RemoveAll(const std::string& path);
// The names in a folder (without "." and ".."), sorted; false when it cannot be read.
QUELPLATFORM_EXPORT bool List(const std::string& dir, std::vector<std::string>& names);
// The folder and its parents; whether it exists afterwards.
QUELPLATFORM_EXPORT bool MakeDirs(const std::string& path, unsigned mode = 0755);

}  // namespace node

}  // namespace quelenv
