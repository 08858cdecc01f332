/*
 * Sets up the node root for a fuzz target and gives it file, input and JSON helpers to work with.
 * InitNodeRoot has to run first: it checks the environment, stores the root in gRoot and makes the
 * base folders. The file helpers take node paths and map them through quelenv before touching the
 * disk. Setup trouble ends the process through Fatal, while a broken expectation goes through
 * CheckFailed. The splitting, JSON and UTF-8 helpers are free of this state and depend on their
 * arguments alone.
 */
#include "fuzz_support.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>

namespace quelha_fuzz {

namespace {

std::string gRoot;

// Ends with _exit, so no exit handlers run and no SIGABRT is raised; CheckFailed uses abort, which
// libFuzzer reports as a crash.
[[noreturn]] void Fatal(const std::string& why) {
    fprintf(stderr, "fuzz target: %s\n", why.c_str());
    fflush(stderr);
    _exit(1);
}

// The result of MakeDirs is not looked at here, because the open that follows in WriteNodeFile
// fails if the folder is missing.
void MakeParents(const std::string& mapped) {
    size_t slash = mapped.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        quelenv::MakeDirs(mapped.substr(0, slash), 0755);
    }
}

}  // namespace

const char kPartMarker[] = "\n%%\n";

void CheckFailed(const char* condition, const char* file, int line) {
    fprintf(stderr, "fuzz target: check failed at %s:%d: %s\n", file, line, condition);
    fflush(stderr);
    abort();
}

void InitNodeRoot(const char* timeScale) {
    const char* root = getenv("QUELHA_ROOT");
    if (root == nullptr || root[0] != '/') {
        Fatal("QUELHA_ROOT must name the node root to run in (an absolute folder)");
    }
    struct stat st;
    if (stat(root, &st) != 0 || !S_ISDIR(st.st_mode)) {
        Fatal(std::string("the node root ") + root + " is no folder");
    }
    gRoot = quelenv::Root();
    if (gRoot.empty()) {
        Fatal("the seam sees no node root");
    }
    setenv("QUELHA_TIME_SCALE", timeScale, 1);
    unsetenv("QUELHA_LOG_STDERR");
    if (!quelenv::MakeDirs(quelenv::PlatformDir(), 0755) ||
        !quelenv::MakeDirs(quelenv::RootPath("/tmp/ha"), 0755)) {
        Fatal("cannot make the folders of the node root " + gRoot);
    }
}

const std::string& Root() {
    return gRoot;
}

void WriteNodeFile(const std::string& nodePath, const std::string& bytes) {
    const std::string mapped = quelenv::RootPath(nodePath);
    MakeParents(mapped);
    int fd = open(mapped.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        Fatal("cannot write " + mapped + ": " + strerror(errno));
    }
    size_t done = 0;
    // write may take fewer bytes than asked, so the loop goes on from done; a call interrupted by
    // a signal is repeated.
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            Fatal("cannot write " + mapped + ": " + strerror(errno));
        }
        done += static_cast<size_t>(n);
    }
    if (close(fd) != 0) {
        Fatal("cannot write " + mapped + ": " + strerror(errno));
    }
}

void RemoveNodeFile(const std::string& nodePath) {
    unlink(quelenv::RootPath(nodePath).c_str());
}

std::string ReadNodeFile(const std::string& nodePath) {
    std::string content;
    if (!quelenv::ReadFile(quelenv::RootPath(nodePath), content)) {
        // A missing file and an empty one give the same result; NodeFileExists tells them apart.
        return std::string();
    }
    return content;
}

bool NodeFileExists(const std::string& nodePath) {
    struct stat st;
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    return lstat(quelenv::RootPath(nodePath).c_str(), &st) == 0;
}

void ResetLog() {
    unlink(quelenv::PlatformPath("ha.log").c_str());
}

std::vector<std::string> SplitParts(const uint8_t* data, size_t size, size_t count) {
    const std::string input = Bytes(data, size);
    const std::string marker = kPartMarker;
    std::vector<std::string> parts;
    size_t start = 0;
    // Stops one part short of count, leaving the rest for the last. With count 2,
    // "a\n%%\nb\n%%\nc" gives "a" and "b\n%%\nc"; with count 3, "a" gives "a", "" and "".
    while (parts.size() + 1 < count) {
        size_t at = input.find(marker, start);
        if (at == std::string::npos) {
            break;
        }
        parts.push_back(input.substr(start, at - start));
        // The marker's closing newline is consumed, so it cannot also open the next marker:
        // "\n%%\n%%\n" holds one marker, not two.
        start = at + marker.size();
    }
    parts.push_back(input.substr(start));
    parts.resize(count);
    return parts;
}

int JsonDepth(const Json::Value& value) {
    if (!value.isArray() && !value.isObject()) {
        return 0;
    }
    int deepest = 0;
    for (const Json::Value& child : value) {
        int depth = JsonDepth(child);
        if (depth > deepest) {
            deepest = depth;
        }
    }
    // Each container adds one to its deepest child, so [[], [1, [2]]] gives 3.
    return deepest + 1;
}

bool JsonHasComment(const Json::Value& value) {
    if (value.hasComment(Json::commentBefore) || value.hasComment(Json::commentAfterOnSameLine) ||
        value.hasComment(Json::commentAfter)) {
        return true;
    }
    if (value.isArray() || value.isObject()) {
        for (const Json::Value& child : value) {
            if (JsonHasComment(child)) {
                return true;
            }
        }
    }
    return false;
}

bool ValidUtf8(const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t n;
        unsigned cp;
        if (c < 0x80) {
            ++i;
            // 0xc0 and 0xc1 are left out because they could only begin overlong forms of ASCII,
            // which is why the range check below needs no case for n == 1.
            continue;
        } else if (c >= 0xc2 && c <= 0xdf) {
            n = 1;
            cp = c & 0x1f;
        } else if (c >= 0xe0 && c <= 0xef) {
            n = 2;
            cp = c & 0x0f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // i + n is the index of the sequence's last byte, so a sequence cut off by the end of the
        // text is refused before it is read.
        if (i + n >= text.size()) {
            return false;
        }
        for (size_t k = 1; k <= n; ++k) {
            const unsigned char t = static_cast<unsigned char>(text[i + k]);
            if ((t & 0xc0) != 0x80) {
                return false;
            }
            // Each continuation byte adds six bits: e2 82 ac goes from 0x2 to 0x82 to 0x20ac.
            cp = (cp << 6) | (t & 0x3f);
        }
        // Refuses overlong forms (e0 80 80 gives 0), values past the last code point (f4 90 80 80
        // gives 0x110000) and surrogates (ed a0 80 gives 0xd800).
        if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10ffff)) ||
            (cp >= 0xd800 && cp <= 0xdfff)) {
            return false;
        }
        i += n + 1;
    }
    return true;
}

bool ValidUtf8(const Json::Value& value) {
    if (value.isString()) {
        return ValidUtf8(value.asString());
    }
    if (value.isObject()) {
        for (const std::string& name : value.getMemberNames()) {
            if (!ValidUtf8(name) || !ValidUtf8(value[name])) {
                return false;
            }
        }
    } else if (value.isArray()) {
        for (const Json::Value& element : value) {
            if (!ValidUtf8(element)) {
                return false;
            }
        }
    }
    // Numbers, booleans and null hold no text and so count as valid.
    return true;
}

void MakeDiskNodes() {
    quelenv::MakeDirs(quelenv::RootPath("/dev"), 0755);
    unsigned minor = 200;
    for (const char* dev : {"/dev/sda", "/dev/sdb", "/dev/sdc", "/dev/sdd"}) {
        // Minors run from 200 for sda to 203 for sdd. On a repeated call mknod fails with EEXIST
        // and the present node stays.
        mknod(quelenv::RootPath(dev).c_str(), S_IFBLK | 0600, makedev(147, minor++));
    }
}

std::set<std::string> SectionNames(const char* nodePath) {
    std::set<std::string> names;
    PQLIBSZLIST list = QLIBCSzListAlloc(16);
    FUZZ_CHECK(list != nullptr);
    // The call gets the list's address and may change the handle, so the code after it reads and
    // frees list as it then stands.
    if (QLIBCFileEnumSection(nodePath, &list) > 0) {
        for (int i = 0; i < QLIBCSzListCount(list); ++i) {
            names.insert(QLIBCSzListGet(list, i));
        }
    }
    QLIBCSzListFree(list);
    return names;
}

}  // namespace quelha_fuzz
