// Handling of one received message, by the first 8 bytes of its buffer.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <json/json.h>

#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>
#include <quelplatform/webapi.h>

#include "receiver.h"
#include "common/state_file_internal.h"

namespace receiver {

namespace {

const size_t kTagLength = 8;
const size_t kRelayRecordSize = 528;
const size_t kRelayTextOffset = 16;

std::string StripSlashes(std::string root) {
    while (root.size() > 1 && root.back() == '/') {
        root.pop_back();
    }
    return root;
}

// The tag as the journal and the handler folder name it: blanks as '_', anything that is not a
// printable character (and '/') as '?'; "-" for an empty buffer.
std::string TagText(const std::string& record) {
    std::string tag = record.substr(0, kTagLength);
    for (char& c : tag) {
        if (c == ' ') {
            c = '_';
        } else if (c < 0x21 || c > 0x7e || c == '/') {
            c = '?';
        }
    }
    return tag.empty() ? "-" : tag;
}

bool ParseMeta(const std::string& metaPath, long& length, std::string& attachment,
               std::string& senderRoot) {
    // A meta file is a few hundred bytes.
    Json::Value meta;
    if (state_file::ReadObject(metaPath, meta, 65536) != 1 || !meta["length"].isInt() ||
        !meta["attachment"].isString() || !meta["sender_root"].isString()) {
        return false;
    }
    length = meta["length"].asInt();
    attachment = meta["attachment"].asString();
    senderRoot = meta["sender_root"].asString();
    return length > 0;
}

// The requester's process id: "%8d" at 8, blanks before the digits.
bool ParsePid(const std::string& record, long& pid) {
    if (record.size() < kRelayTextOffset) {
        return false;
    }
    std::string field = record.substr(8, 8);
    size_t start = field.find_first_not_of(' ');
    if (start == std::string::npos) {
        return false;
    }
    std::string digits = field.substr(start);
    if (digits.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    pid = strtol(digits.c_str(), nullptr, 10);
    return pid > 0;
}

// The NUL-terminated text at 16 of a relay record; false when the record is not a whole record
// or the text has no terminator inside it.
bool RelayText(const std::string& record, std::string& text) {
    if (record.size() != kRelayRecordSize) {
        return false;
    }
    size_t end = record.find('\0', kRelayTextOffset);
    if (end == std::string::npos) {
        return false;
    }
    text = record.substr(kRelayTextOffset, end - kRelayTextOffset);
    return true;
}

// An absolute node path without ".." components.
bool SafeNodePath(const std::string& path) {
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) {
        return false;
    }
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string::npos) {
            end = path.size();
        }
        if (path.compare(pos, end - pos, "..") == 0) {
            return false;
        }
        pos = end + 1;
    }
    return true;
}

std::string CompactText(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value) + "\n";
}

// Writes a file whole into the requester's root.
bool WriteToRequester(const std::string& senderRoot, const std::string& nodePath,
                      const std::string& content) {
    return quelenv::WriteFileAtomic(senderRoot + nodePath, content);
}

std::string ReplyToRequester(const std::string& senderRoot, long pid, const Json::Value& reply) {
    Json::Value answer = reply;
    if (answer.isNull()) {
        answer = Json::Value(Json::objectValue);
        answer["success"] = false;
    }
    const std::string path = "/tmp/ha/ha.webapi.return." + std::to_string(pid);
    return WriteToRequester(senderRoot, path, CompactText(answer)) ? "ok" : "error";
}

std::string HandleApiRequest(const std::string& record, const std::string& senderRoot) {
    long pid = 0;
    std::string text;
    if (!ParsePid(record, pid) || !RelayText(record, text)) {
        return "malformed";
    }
    return ReplyToRequester(senderRoot, pid, QUEL::APIRunner::RelayAt(quelenv::Root(), text));
}

std::string HandleUnlimitedRequest(const std::string& record, const std::string& senderRoot) {
    long pid = 0;
    std::string path;
    if (!ParsePid(record, pid) || !RelayText(record, path) || !SafeNodePath(path)) {
        return "malformed";
    }
    Json::Value reply = QUEL::APIRunner::RequestAt(quelenv::Root(), path);
    unlink(quelenv::RootPath(path).c_str());
    return ReplyToRequester(senderRoot, pid, reply);
}

std::string HandleCommunicationTest(const std::string& record, const std::string& senderRoot) {
    long pid = 0;
    if (record.size() != kRelayRecordSize || !ParsePid(record, pid)) {
        return "malformed";
    }
    const std::string path = "/tmp/ha/.communication.return." + std::to_string(pid);
    return WriteToRequester(senderRoot, path, std::string()) ? "ok" : "error";
}

// An info set: the attachment becomes the ".remote" twin of the sender's ".local" file.
std::string HandleInfoSet(const std::string& attachmentPath, const std::string& bytes) {
    const std::string local = ".local";
    size_t at = attachmentPath.rfind(local);
    if (at == std::string::npos || !SafeNodePath(attachmentPath)) {
        return "malformed";
    }
    std::string remote = attachmentPath;
    remote.replace(at, local.size(), ".remote");
    std::string mapped = quelenv::RootPath(remote);
    size_t slash = mapped.rfind('/');
    if (slash != std::string::npos) {
        quelenv::MakeDirs(mapped.substr(0, slash));
    }
    return quelenv::WriteFileAtomic(mapped, bytes) ? "ok" : "error";
}

// A handler script of ".platform/receiver.d/": run with the message file's path.
std::string RunScriptedHandler(const std::string& tag, const std::string& messagePath) {
    if (tag.find('?') != std::string::npos || tag == "-") {
        return "unhandled";
    }
    // QLIBCExecv maps the program's node path itself.
    const std::string handler = quelenv::PlatformNodePath("receiver.d/" + tag);
    const std::string mapped = quelenv::RootPath(handler);
    struct stat st;
    if (stat(mapped.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        access(mapped.c_str(), X_OK) != 0) {
        return "unhandled";
    }
    char* const argv[] = {const_cast<char*>(handler.c_str()),
                          const_cast<char*>(messagePath.c_str()), nullptr};
    int status = QLIBCExecv(handler.c_str(), argv, 1);
    return "exit=" + std::to_string(status);
}

}  // namespace

void Journal(const std::string& name, const std::string& tag, const std::string& result) {
    std::string line = name + " " + tag + " " + result + "\n";
    int fd = open(quelenv::PlatformPath("received.log").c_str(),
                  O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    ssize_t written = write(fd, line.data(), line.size());
    (void)written;
    close(fd);
}

std::string HandleMessage(const std::string& messagePath, const std::string& metaPath,
                          std::string& tagText) {
    tagText = "-";
    std::string content;
    if (!quelenv::ReadFile(messagePath, content)) {
        return "unreadable";
    }
    long length = 0;
    std::string attachment;
    std::string senderRoot;
    if (!ParseMeta(metaPath, length, attachment, senderRoot)) {
        tagText = TagText(content.substr(0, content.find('\n')));
        return "malformed";
    }
    if (content.size() < static_cast<size_t>(length) + 1 ||
        content[static_cast<size_t>(length)] != '\n') {
        tagText = TagText(content.substr(0, kTagLength));
        return "malformed";
    }
    const std::string record = content.substr(0, static_cast<size_t>(length));
    tagText = TagText(record);

    const std::string peer = StripSlashes(quelenv::PeerRoot());
    senderRoot = StripSlashes(senderRoot);
    if (peer.empty() || senderRoot != peer) {
        return "dropped";
    }
    const std::string tag = record.substr(0, kTagLength);
    if (tag == "API_REQ ") {
        return HandleApiRequest(record, senderRoot);
    }
    if (tag == "API_UREQ") {
        return HandleUnlimitedRequest(record, senderRoot);
    }
    if (tag == "COM_TEST") {
        return HandleCommunicationTest(record, senderRoot);
    }
    if (tag == "INFOREQ ") {
        return HandleInfoSet(attachment, content.substr(static_cast<size_t>(length) + 1));
    }
    // Command frames ("STRUCT  ") and every other kind: a handler script when there is one.
    return RunScriptedHandler(tagText, messagePath);
}

}  // namespace receiver
