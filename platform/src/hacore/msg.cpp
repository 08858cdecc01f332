// HA core: cluster messages to the peer. A message is one file in the peer's inbox
// ("<peer root>/.platform/inbox/"): the buffer's bytes, a line feed, then the attached file's
// bytes. Its companion "<name>.meta" (JSON) names the attached file. Both appear by rename, the
// companion first, so a receiver that sees a message always finds its companion.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "hacore/hacore_internal.h"
#include "quelplatform/hacore.h"
#include "quelplatform/qlibc.h"
#include "quelplatform/quelenv.h"

namespace {

// Guards gLastNs and gCounter, which MessageName reads and changes as one step; two threads could
// otherwise build the same name.
std::mutex gNameMutex;
unsigned long long gLastNs = 0;
unsigned gCounter = 0;

// "msg-<20-digit CLOCK_REALTIME ns>-<pid>-<counter>": sorts in send order, unique across
// processes (pid) and within one (counter; the time never repeats or goes back in a process).
std::string MessageName() {
    std::lock_guard<std::mutex> guard(gNameMutex);
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    unsigned long long ns = static_cast<unsigned long long>(ts.tv_sec) * 1000000000ULL +
                            static_cast<unsigned long long>(ts.tv_nsec);
    // A clock that stands still or is set back must not repeat or reorder names: with a last value
    // of 500 and a reading of 480, 501 is used.
    if (ns <= gLastNs) {
        ns = gLastNs + 1;
    }
    gLastNs = ns;
    char name[96];
    // The zero padding makes text order equal numeric order, since a 64-bit value has at most 20
    // digits.
    snprintf(name, sizeof(name), "msg-%020llu-%ld-%u", ns, static_cast<long>(getpid()), gCounter++);
    return name;
}

// Writes a new file (mode 0600) holding exactly the bytes; false on any failure.
bool WriteNew(const std::string& path, const std::string& content) {
    // O_EXCL makes an existing file a failure, and that return comes before the unlink below, so
    // another writer's file is neither overwritten nor removed.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    size_t done = 0;
    bool ok = true;
    while (done < content.size()) {
        ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            ok = false;
            break;
        }
        // A write may take only part of the bytes; the loop goes on from where it stopped.
        done += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only at close, so its result counts too.
    if (close(fd) != 0) {
        ok = false;
    }
    if (!ok) {
        unlink(path.c_str());
    }
    return ok;
}

bool IsDir(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

extern "C" {

int SendAisMsg(const void* buffer, int length, const char* attachment) {
    if (buffer == nullptr || length < 1) {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    std::string peerRoot;
    // The peer root must be an absolute path; a missing, empty or relative one is refused before
    // the inbox is touched.
    if (hacore::ReadKey(quelenv::PlatformNodePath("hacore.conf"), "peer_root", peerRoot) != 1 ||
        peerRoot.empty() || peerRoot[0] != '/') {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    // "/srv/b//" becomes "/srv/b", while a lone "/" stays.
    while (peerRoot.size() > 1 && peerRoot.back() == '/') {
        peerRoot.pop_back();
    }
    std::string inbox = peerRoot + "/.platform/inbox";
    if (!IsDir(inbox)) {
        HACORE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    // Built from the length, not up to a zero byte, so binary buffers such as the zero-padded
    // removal notice arrive whole.
    std::string content(static_cast<const char*>(buffer), static_cast<size_t>(length));
    content.push_back('\n');
    std::string attached = attachment != nullptr ? attachment : "";
    // An empty attachment name counts as none. The file is read before anything is written, so an
    // unreadable one leaves nothing in the inbox.
    if (!attached.empty()) {
        std::string bytes;
        if (!quelenv::ReadFile(quelenv::RootPath(attached), bytes)) {
            HACORE_ERROR(QLIBC_ERR_FILE);
            return -1;
        }
        content += bytes;
    }

    Json::Value meta(Json::objectValue);
    // Counts the buffer alone, without the added line feed: with length 5, the attached bytes
    // start at offset 6 of the message.
    meta["length"] = length;
    meta["attachment"] = attached;
    meta["sender_root"] = quelenv::Root();
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    std::string metaText = Json::writeString(builder, meta) + "\n";

    std::string name = MessageName();
    // Temporary files sit in the inbox itself, because rename cannot cross file systems.
    std::string tmpMsg = inbox + "/.tmp-" + name;
    std::string tmpMeta = inbox + "/.tmp-" + name + ".meta";
    std::string finalMsg = inbox + "/" + name;
    std::string finalMeta = finalMsg + ".meta";
    if (!WriteNew(tmpMeta, metaText)) {
        HACORE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    if (!WriteNew(tmpMsg, content)) {
        unlink(tmpMeta.c_str());
        HACORE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    if (rename(tmpMeta.c_str(), finalMeta.c_str()) != 0) {
        unlink(tmpMeta.c_str());
        unlink(tmpMsg.c_str());
        HACORE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    if (rename(tmpMsg.c_str(), finalMsg.c_str()) != 0) {
        // The companion already has its final name here, so that name is removed, not the
        // temporary one.
        unlink(finalMeta.c_str());
        unlink(tmpMsg.c_str());
        HACORE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    return 0;
}

// Moves the first line, without its line feed, into the buffer. A longer line is cut to size - 1
// bytes: with size 8, a 10-byte line yields 7, yet leaves the file whole. An empty file is an
// error.
int FileRemoveFirstLine(const char* path, char* buffer, int size) {
    if (path == nullptr || *path == '\0' || buffer == nullptr || size < 2) {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    buffer[0] = '\0';
    std::string mapped = quelenv::RootPath(path);
    std::string content;
    if (!quelenv::ReadFile(mapped, content) || content.empty()) {
        HACORE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    std::string::size_type end = content.find('\n');
    size_t lineLength = end == std::string::npos ? content.size() : end;
    size_t copied =
        lineLength < static_cast<size_t>(size) - 1 ? lineLength : static_cast<size_t>(size) - 1;
    // Without a line feed the whole content is the line, and the file becomes empty.
    std::string rest = end == std::string::npos ? std::string() : content.substr(end + 1);
    struct stat st;
    // The rewrite is given the old file's permission bits, or 0600 when they cannot be read.
    unsigned mode = stat(mapped.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0600;
    if (!quelenv::WriteFileAtomic(mapped, rest, mode)) {
        HACORE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    // Copied only after the rewrite succeeded, so a failed call leaves the buffer empty.
    memcpy(buffer, content.data(), copied);
    buffer[copied] = '\0';
    return 0;
}

}  // extern "C"
