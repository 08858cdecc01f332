// Handling of one received message, by the first 8 bytes of its buffer.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <json/json.h>

#include <quelha/ha_conf_fields.h>
#include <quelha/ha_handle_msg.h>
#include <quelha/ha_msg.h>
#include <quelha/ha_space_sync.h>
#include <quelha/ha_unbind.h>
#include <quelha/util_network.h>
#include <quelplatform/hacore.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>
#include <quelplatform/webapi.h>

#include "parse.h"
#include "receiver.h"
#include "upgrade.h"

namespace receiver {

namespace {

std::string StripSlashes(std::string root) {
    while (root.size() > 1 && root.back() == '/') {
        root.pop_back();
    }
    return root;
}

std::string CompactText(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value) + "\n";
}

// Writes a file whole into the requester's root, readable by its owner only: a reply holds what
// an administrator's call answered.
bool WriteToRequester(const std::string& senderRoot, const std::string& nodePath,
                      const std::string& content) {
    return quelenv::WriteFileAtomic(senderRoot + nodePath, content, 0600);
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

// An unlimited call: its parameters came by rsync in the request file the requester's relay made
// for it. Only that file is run, and it is removed once the call has read it; a record naming
// anything else (another node file, another process's request, a link) changes nothing.
std::string HandleUnlimitedRequest(const std::string& record, const std::string& senderRoot) {
    long pid = 0;
    std::string path;
    if (!UnlimitedRequestFile(record, pid, path)) {
        return "malformed";
    }
    struct stat st;
    if (!quelenv::node::Lstat(path, st) || !S_ISREG(st.st_mode)) {
        return "malformed";
    }
    Json::Value reply = QUEL::APIRunner::RequestAt(quelenv::Root(), path);
    quelenv::node::Remove(path);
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

// An info set: the attachment, one of the sender's five info-set files, becomes its ".remote"
// twin here.
std::string HandleInfoSet(const std::string& attachmentPath, const std::string& bytes) {
    std::string remote;
    if (!RemoteInfosetFile(attachmentPath, remote)) {
        return "malformed";
    }
    std::string mapped = quelenv::RootPath(remote);
    size_t slash = mapped.rfind('/');
    if (slash != std::string::npos) {
        quelenv::MakeDirs(mapped.substr(0, slash));
    }
    return quelenv::WriteFileAtomic(mapped, bytes) ? "ok" : "error";
}

// "SET_OVS ": the peer asks this node to switch Open vSwitch on or off; the library's SetOVS runs
// with the message's text (and whether this node is the active one). A switch that succeeds
// reboots the node and does not return: its end is journalled only when it failed.
std::string HandleSetOvs(const std::string& record) {
    std::string text;
    if (!MessageText(record, text)) {
        return "malformed";
    }
    return QUEL::HA::Lib::Util::Network::SetOVS(QUELHAIsActive() == 1, text) ? "ok" : "failed";
}

// "PAS_MAC ": the passive's MAC addresses in the attached file; the library stores them from the
// message file (by its node path in the work folder: it takes the code's line off itself).
std::string HandlePassiveMac(const std::string& messagePath) {
    const size_t slash = messagePath.rfind('/');
    const std::string name =
        slash == std::string::npos ? messagePath : messagePath.substr(slash + 1);
    const std::string nodePath = quelenv::PlatformNodePath("inbox/work/" + name);
    return "result=" + std::to_string(HAFillPassiveMac(nodePath.c_str()));
}

static_assert(kRemovalNoticeSize == HA_CRM_REMOVAL_NOTICE_SIZE &&
                  kRemovalReasonOffset == HA_CRM_REMOVAL_REASON_OFFSET,
              "the receiver reads the removal notice the HA core sends");

// The HA core's removal notice: the active removed this node from the cluster manager with the
// reason. Standing in for the package, this node leaves the pair with it: HAErrorHandle unbinds it
// and reboots (the handling ends after the stand-in's slow reboot, with the result journalled).
std::string HandleRemovalNotice(const std::string& record) {
    std::string reason;
    if (!RemovalReason(record, reason)) {
        return "malformed";
    }
    return "result=" + std::to_string(HAErrorHandle(1, reason.c_str()));
}

// The passive's report on its upgrade ("UPGRADE " "DONE_PAS" or "FAIL_PAS"): the code goes under
// "progress" of the remote upgrade file, under the exclusive lock of its lock file, which the
// active's watch reads under a shared one.
std::string HandleUpgradeReport(const std::string& record) {
    if (record.size() != UpgradeMessage::kSize) {
        return "malformed";
    }
    const std::string code = record.substr(kTagLength, kTagLength);
    const int fd =
        quelenv::node::Open("/var/lib/ha/.ha_remote_upgrade.lock", O_RDWR | O_CREAT | O_CLOEXEC);
    if (fd < 0) {
        return "error";
    }
    if (flock(fd, LOCK_EX) != 0) {
        close(fd);
        return "error";
    }
    const int set =
        QLIBCFileSetKeyValue("/var/lib/ha/ha_remote_upgrade", "progress", code.c_str(), 0);
    flock(fd, LOCK_UN);
    close(fd);
    return set == 0 ? "progress=" + code : "error";
}

// A test stands in for a link that loses frames: the command frames whose tags the lose list
// names are taken and journalled as lost, and nothing handles them. The list is a few tags.
bool Lost(const std::string& tag) {
    std::string list;
    return quelenv::ReadFileBounded(quelenv::PlatformPath("receiver.lose"), list, 4096) ==
               quelenv::ReadResult::kRead &&
           ListsTag(list, tag);
}

// A command frame: the library's dispatcher handles it from the message file (by its node path,
// in the work folder) and its result is journalled with the frame's command tag.
std::string HandleCommandFrame(const std::string& record, const std::string& messagePath,
                               std::string& tagText) {
    tagText = TagText(record.size() > kTagLength ? record.substr(kTagLength) : std::string());
    if (Lost(tagText)) {
        return "lost";
    }
    const size_t slash = messagePath.rfind('/');
    const std::string name =
        slash == std::string::npos ? messagePath : messagePath.substr(slash + 1);
    const std::string nodePath = quelenv::PlatformNodePath("inbox/work/" + name);
    return "result=" + std::to_string(QUELHAHandleMsg(nodePath.c_str()));
}

// The operation of a scrubbing frame's tag (HA_SCRUBBING_*); -1 for any other tag.
int ScrubbingOperation(const std::string& tag) {
    const char* const tags[] = {HA_SCRUBBING_TAG_START, HA_SCRUBBING_TAG_CANCEL,
                                HA_SCRUBBING_TAG_PAUSE};
    for (int operation = 0; operation < 3; ++operation) {
        if (tag == tags[operation]) {
            return operation;
        }
    }
    return -1;
}

// A scrubbing frame of the active: the library carries it out with the operation of its tag, and
// its result (1 done, 0 not) is journalled. Only a whole frame is handed over.
std::string HandleScrubbing(const std::string& record, int operation) {
    if (record.size() != HA_SCRUBBING_FRAME_SIZE) {
        return "malformed";
    }
    return "result=" + std::to_string(HAOperateDataScrubbing(record.data(), operation));
}

// A handler script of ".platform/receiver.d/": run with the message file's path. Its end is the
// result: "exit=<status>"; for a handler that a signal ended, "exit=<128 + signal>" as a shell
// gives it and "signal=<signal>" after it.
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
    const int pid = QLIBCExecv(handler.c_str(), argv, 0);
    if (pid <= 0) {
        return "exit=-1";
    }
    int status = 0;
    while (waitpid(static_cast<pid_t>(pid), &status, 0) < 0) {
        if (errno != EINTR) {
            return "exit=-1";
        }
    }
    if (WIFSIGNALED(status)) {
        // The status as a shell gives it, and the signal that ended the handler.
        const int signo = WTERMSIG(status);
        return "exit=" + std::to_string(128 + signo) + " signal=" + std::to_string(signo);
    }
    return "exit=" + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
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

namespace {

const char kAgainSuffix[] = ".again";
const size_t kTwiceListMax = 4096;

}  // namespace

bool MayDeliverAgain(const std::string& name) {
    const size_t suffix = sizeof(kAgainSuffix) - 1;
    if (name.size() >= suffix && name.compare(name.size() - suffix, suffix, kAgainSuffix) == 0) {
        return false;
    }
    return quelenv::node::Exists(quelenv::PlatformNodePath("receiver.twice"));
}

void DeliverAgain(const std::string& name, const std::string& tag, const std::string& message,
                  const std::string& meta) {
    std::string list;
    if (quelenv::ReadFileBounded(quelenv::PlatformPath("receiver.twice"), list, kTwiceListMax) !=
            quelenv::ReadResult::kRead ||
        !ListsTag(list, tag)) {
        return;
    }
    // The message first, its companion last: the copy is taken once both are there.
    const std::string copy = quelenv::PlatformPath("inbox") + "/" + name + kAgainSuffix;
    if (quelenv::WriteFileAtomic(copy, message, 0600)) {
        quelenv::WriteFileAtomic(copy + ".meta", meta, 0600);
    }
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
    if (tag == WEBAPI_RELAY_PKG_CHKQ || tag == WEBAPI_RELAY_P_CHKREQ) {
        return HandleUpgradeCheck(record, senderRoot);
    }
    switch (UpgradeFrameKind(record)) {
        case UpgradeFrame::kPrestart:
            return HandleUpgradePrestart(record);
        case UpgradeFrame::kStartSystem:
            return HandlePassiveStart(record, false);
        case UpgradeFrame::kStartPackage:
            return HandlePassiveStart(record, true);
        case UpgradeFrame::kStartSmallUpdate:
            return HandleSmallUpdate(record);
        case UpgradeFrame::kReport:
            return HandleUpgradeReport(record);
        case UpgradeFrame::kLeavePair:
            return HandleLeavePair(record);
        case UpgradeFrame::kNone:
            break;
    }
    if (tag == "INFOREQ ") {
        return HandleInfoSet(attachment, content.substr(static_cast<size_t>(length) + 1));
    }
    if (tag == "SET_OVS ") {
        return HandleSetOvs(record);
    }
    if (tag == AIS_FLAG_PAS_MAC) {
        return HandlePassiveMac(messagePath);
    }
    if (tag == HA_CRM_REMOVAL_NOTICE_TAG) {
        return HandleRemovalNotice(record);
    }
    if (tag == kCommandFrameType) {
        return HandleCommandFrame(record, messagePath, tagText);
    }
    const int scrubbing = ScrubbingOperation(tag);
    if (scrubbing >= 0) {
        return HandleScrubbing(record, scrubbing);
    }
    // Every other kind: a handler script when there is one.
    return RunScriptedHandler(tagText, messagePath);
}

}  // namespace receiver
