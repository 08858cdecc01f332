/*
 * Maps a node's absolute paths below the directory that QUELHA_ROOT names and does the file,
 * directory and clock work on them. A mappedPath parameter is used as it stands, while the
 * functions in node take the node's own path and pass it through RootPath themselves, so a path
 * goes through the mapping once. No settings are cached: the environment and the small
 * configuration files are read again on each call. Time runs through one factor, which Sleep
 * multiplies by and MonotonicNow divides by, so that deadlines built from both agree.
 */
#include "quelplatform/quelenv.h"

#include <dirent.h>
#ifdef QUELHA_SEAM_CHECKS
#include <execinfo.h>
#endif
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace quelenv {

// Empty means that no mapping takes place. Trailing slashes go because RootPath appends a path
// that starts with one: "/srv/n1//" becomes "/srv/n1", while a lone "/" stays.
std::string Root() {
    const char* root = getenv("QUELHA_ROOT");
    if (root == nullptr || *root == '\0') {
        return std::string();
    }
    std::string r(root);
    while (r.size() > 1 && r.back() == '/') {
        r.pop_back();
    }
    return r;
}

// With the root "/srv/n1", "/etc/hosts" becomes "/srv/n1/etc/hosts". Relative and empty paths come
// back unchanged, as does everything when no root is set.
std::string RootPath(const std::string& path) {
    std::string root = Root();
    if (root.empty() || path.empty() || path[0] != '/') {
        return path;
    }
    // The character after the prefix must end a path component. With the root "/srv/n1",
    // "/srv/n1/etc" counts as mapped already, but "/srv/n10/etc" does not and gets the prefix.
    if (path.compare(0, root.size(), root) == 0 &&
        (path.size() == root.size() || path[root.size()] == '/')) {
#ifdef QUELHA_SEAM_CHECKS
        // Builds with the seam checks stop here with the call stack on standard error, so that the
        // caller that mapped twice shows up; other builds return the path unchanged.
        fprintf(stderr, "quelenv: %s is below the node root already: it was mapped twice\n",
                path.c_str());
        void* frames[32];
        backtrace_symbols_fd(frames, backtrace(frames, 32), 2);
        abort();
#endif
        return path;
    }
    return root + path;
}

std::string PlatformDir() {
    return RootPath("/.platform");
}

// The result is mapped already, so it fits the mappedPath parameters and not the functions in
// node.
std::string PlatformPath(const std::string& name) {
    return PlatformDir() + "/" + name;
}

// The unmapped counterpart of PlatformPath, for the functions in node, which add the root
// themselves.
std::string PlatformNodePath(const std::string& name) {
    return "/.platform/" + name;
}

// A directory from QUELHA_PROGRAM_DIR wins without a check that the program is there. Otherwise
// the search starts from the place of the binary that contains this function, and an empty string
// means not found.
std::string ProgramPath(const std::string& name) {
    const char* dir = getenv("QUELHA_PROGRAM_DIR");
    if (dir != nullptr && *dir != '\0') {
        return std::string(dir) + "/" + name;
    }
    Dl_info info;
    // The function's own address makes dladdr report the file of the library or program this code
    // is linked into.
    if (dladdr(reinterpret_cast<void*>(&ProgramPath), &info) == 0 || info.dli_fname == nullptr) {
        return std::string();
    }
    std::string lib(info.dli_fname);
    size_t slash = lib.rfind('/');
    std::string libDir = slash == std::string::npos ? std::string(".") : lib.substr(0, slash);
    // For a library in "/opt/lib" the candidates are "/opt/lib/NAME" and then
    // "/opt/lib/../libexec/quelha/NAME"; the first one this process may execute is taken.
    for (const std::string& candidate :
         {libDir + "/" + name, libDir + "/../libexec/quelha/" + name}) {
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::string();
}

namespace {

// The value of a "key=value" line of a small configuration file; empty when missing.
std::string ConfigValue(const std::string& mappedPath, const std::string& key) {
    std::string text;
    if (!ReadFile(mappedPath, text)) {
        return std::string();
    }
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) {
            end = text.size();
        }
        if (end - pos > key.size() && text.compare(pos, key.size(), key) == 0 &&
            text[pos + key.size()] == '=') {
            return text.substr(pos + key.size() + 1, end - pos - key.size() - 1);
        }
        pos = end + 1;
    }
    return std::string();
}

}  // namespace

std::string PeerRoot() {
    return ConfigValue(PlatformPath("hacore.conf"), "peer_root");
}

std::string NodeRootForAddress(const std::string& address) {
    // The address serves as the key, so it must not contain the separator: "a=b" would match the
    // line "a=b=c" and return "c". An empty one would match a line that starts with '='.
    if (address.empty() || address.find('=') != std::string::npos ||
        address.find('\n') != std::string::npos) {
        return std::string();
    }
    return ConfigValue(PlatformPath("hosts.conf"), address);
}

double TimeScale() {
    const char* text = getenv("QUELHA_TIME_SCALE");
    if (text == nullptr || *text == '\0') {
        return 1.0;
    }
    char* end = nullptr;
    double f = strtod(text, &end);
    // Zero, negative, infinite and unparsable factors fall back to 1.0, which keeps the division
    // in MonotonicNow valid.
    if (end == text || !std::isfinite(f) || f <= 0.0) {
        return 1.0;
    }
    return f;
}

// With a factor of 0.1, 5 scaled seconds become 0.5 real ones; zero and negative durations give 0.
double RealSeconds(double scaledSeconds) {
    if (scaledSeconds <= 0.0) {
        return 0.0;
    }
    return scaledSeconds * TimeScale();
}

void Sleep(double seconds) {
    double real = RealSeconds(seconds);
    if (real <= 0.0) {
        return;
    }
    struct timespec req;
    // The whole seconds are cut off first and the rest becomes nanoseconds: 2.25 gives 2 and
    // 250000000.
    req.tv_sec = static_cast<time_t>(real);
    req.tv_nsec = static_cast<long>((real - static_cast<double>(req.tv_sec)) * 1e9);
    // nanosleep stores the remaining time back into req, so a signal resumes the wait instead of
    // starting it over.
    while (nanosleep(&req, &req) != 0 && errno == EINTR) {
    }
}

// Returns scaled seconds: with a factor of 0.1, 3 real seconds count as 30. Compare it only with
// values taken under the same factor.
double MonotonicNow() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    double real = static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
    return real / TimeScale();
}

// Wall time is not scaled, unlike MonotonicNow.
struct timespec WallClock() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts;
}

time_t WallSeconds() {
    return WallClock().tv_sec;
}

bool MakeDirs(const std::string& mappedPath, unsigned mode) {
    if (mappedPath.empty()) {
        return false;
    }
    std::string current;
    size_t pos = 0;
    // Each round creates one longer prefix, parents first: "/a/b" gives "/a" and then "/a/b". The
    // search starts after the first character, so the leading slash yields no empty name.
    while (pos != std::string::npos) {
        pos = mappedPath.find('/', pos + 1);
        current = mappedPath.substr(0, pos);
        if (current.empty()) {
            continue;
        }
        if (mkdir(current.c_str(), mode) != 0 && errno != EEXIST) {
            return false;
        }
    }
    // mkdir reports EEXIST for a plain file too, so only this check tells whether the path is
    // really a directory.
    struct stat st;
    return stat(mappedPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The content goes to a temporary file beside the target, and a rename then puts it in place, so a
// reader sees the old content or the new, not a part. openFailed separates a temporary file that
// could not be created from later failures.
bool WriteFileAtomic(const std::string& mappedPath, const std::string& content, unsigned mode,
                     bool* openFailed) {
    if (openFailed != nullptr) {
        *openFailed = false;
    }
    // Must run before the rename, while the old file's permission bits can still be read; a file
    // that does not exist yet gets 0644.
    if (mode == kKeepMode) {
        struct stat st;
        mode = stat(mappedPath.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    }
    std::string tmp = mappedPath + ".tmp.XXXXXX";
    int fd = mkstemp(&tmp[0]);
    if (fd < 0) {
        if (openFailed != nullptr) {
            *openFailed = true;
        }
        return false;
    }
    // mkstemp creates the file with owner-only access, and fchmod sets the wanted bits without the
    // umask.
    bool ok = fchmod(fd, mode) == 0;
    size_t done = 0;
    while (ok && done < content.size()) {
        ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // Some write errors are reported only on close, so its result decides whether the rename may
    // happen.
    if (close(fd) != 0) {
        ok = false;
    }
    if (ok && rename(tmp.c_str(), mappedPath.c_str()) != 0) {
        ok = false;
    }
    if (!ok) {
        // unlink may change errno, and the caller should see the error that made the write fail.
        int saved = errno;
        unlink(tmp.c_str());
        errno = saved;
    }
    return ok;
}

// Has no size limit. When the open fails, content keeps its old value; after a read error it holds
// what was read so far.
bool ReadFile(const std::string& mappedPath, std::string& content) {
    int fd = open(mappedPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    content.clear();
    char buf[8192];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            int saved = errno;
            close(fd);
            errno = saved;
            return false;
        }
        if (n == 0) {
            break;
        }
        content.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

ReadResult ReadFileBounded(const std::string& mappedPath, std::string& content, size_t maxSize) {
    content.clear();
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the file type
    // check below then rejects it.
    int fd = open(mappedPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // Only ENOENT counts as missing, so callers can tell an absent file from one that cannot
        // be opened.
        return errno == ENOENT ? ReadResult::kMissing : ReadResult::kFailed;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return ReadResult::kFailed;
    }
    if (static_cast<unsigned long long>(st.st_size) > maxSize) {
        close(fd);
        return ReadResult::kTooLarge;
    }
    // The size can change while the file is read: the bound holds for what is read.
    char buf[8192];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            close(fd);
            content.clear();
            return ReadResult::kFailed;
        }
        if (n == 0) {
            break;
        }
        // content never exceeds maxSize, so the subtraction cannot wrap. With a limit of 10000 and
        // 8192 bytes read, a further 1808 are accepted and 1809 are too many.
        if (static_cast<size_t>(n) > maxSize - content.size()) {
            close(fd);
            content.clear();
            return ReadResult::kTooLarge;
        }
        content.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return ReadResult::kRead;
}

namespace node {

int Open(const std::string& path, int flags, unsigned mode) {
    return open(RootPath(path).c_str(), flags, static_cast<mode_t>(mode));
}

FILE* OpenStream(const std::string& path, const char* mode) {
    return fopen(RootPath(path).c_str(), mode);
}

bool Stat(const std::string& path, struct stat& st) {
    return stat(RootPath(path).c_str(), &st) == 0;
}

bool Lstat(const std::string& path, struct stat& st) {
    return lstat(RootPath(path).c_str(), &st) == 0;
}

// Uses Lstat, so a symbolic link with a missing target still exists.
bool Exists(const std::string& path) {
    struct stat st;
    return Lstat(path, st);
}

ReadResult Read(const std::string& path, std::string& content, size_t maxSize) {
    return ReadFileBounded(RootPath(path), content, maxSize);
}

bool Write(const std::string& path, const std::string& content, unsigned mode, bool* openFailed) {
    return WriteFileAtomic(RootPath(path), content, mode, openFailed);
}

bool Remove(const std::string& path) {
    return unlink(RootPath(path).c_str()) == 0;
}

bool Rename(const std::string& from, const std::string& to) {
    return rename(RootPath(from).c_str(), RootPath(to).c_str()) == 0;
}

bool Link(const std::string& from, const std::string& to) {
    return link(RootPath(from).c_str(), RootPath(to).c_str()) == 0;
}

// Only the link's own place is mapped; the target is stored as given.
bool Symlink(const std::string& target, const std::string& path) {
    return symlink(target.c_str(), RootPath(path).c_str()) == 0;
}

namespace {

// FTW_DP marks a directory whose entries were visited already, so rmdir finds it empty. An entry
// that has vanished meanwhile counts as removed; any other error returns -1, which stops the walk.
int RemoveEntry(const char* path, const struct stat*, int type, struct FTW*) {
    return (type == FTW_DP ? rmdir(path) : unlink(path)) == 0 || errno == ENOENT ? 0 : -1;
}

}  // namespace

bool RemoveAll(const std::string& path) {
    const std::string mapped = RootPath(path);
    struct stat st;
    // lstat looks at a link itself, so a link to a directory is unlinked and its target stays. A
    // path that is missing already is a success.
    if (lstat(mapped.c_str(), &st) != 0) {
        return errno == ENOENT;
    }
    if (!S_ISDIR(st.st_mode)) {
        return unlink(mapped.c_str()) == 0 || errno == ENOENT;
    }
    // FTW_DEPTH visits the entries before their directory, and FTW_PHYS keeps the walk from
    // following links out of the tree. 16 limits the directories held open at once.
    return nftw(mapped.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS) == 0;
}

bool List(const std::string& dir, std::vector<std::string>& names) {
    names.clear();
    DIR* d = opendir(RootPath(dir).c_str());
    if (d == nullptr) {
        return false;
    }
    while (struct dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
            names.emplace_back(e->d_name);
        }
    }
    closedir(d);
    // readdir gives no fixed order; sorting makes the result repeatable.
    std::sort(names.begin(), names.end());
    return true;
}

bool MakeDirs(const std::string& path, unsigned mode) {
    // The qualifier is needed: without it this function would call itself.
    return quelenv::MakeDirs(RootPath(path), mode);
}

}  // namespace node

}  // namespace quelenv
