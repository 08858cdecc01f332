// The receiver's reading of one received message: its meta file (JSON: the buffer's length, the
// attached file, the sender's root), the split of the message file into the buffer and the
// attachment's bytes, the tag the journal shows, and the readers of the relay records a buffer
// may be (the requester's process id, the text at 16, the node paths it names, the request file
// of an unlimited call, the reason of a removal notice), the info-set files whose remote twins it
// stores, and the lose list's match of a tag.
//
// Input: the meta file, a line "%%", then the message file (which may hold anything).
// No peer is configured, so every message that parses ends as "dropped" before a handler runs.
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "parse.h"
#include "receiver.h"

#include <quelha/cib.h>
#include <quelha/ha_msg.h>
#include <quelplatform/quelenv.h>

namespace {

const char kMessage[] = "/.platform/inbox/work/msg-00000000000000000001-1-0";
const char kMeta[] = "/.platform/inbox/work/msg-00000000000000000001-1-0.meta";

bool GoodTag(const std::string& tag) {
    if (tag == "-") {
        return true;
    }
    if (tag.empty() || tag.size() > receiver::kTagLength) {
        return false;
    }
    for (char c : tag) {
        if (c < 0x21 || c > 0x7e || c == '/') {
            return false;
        }
    }
    return true;
}

// An absolute node path without ".." components.
bool IsSafe(const std::string& path) {
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) {
        return false;
    }
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        if (path.substr(start, end - start) == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

// The contract of RemoteInfosetFile: one of the five local files of CibInfosetFile, its twin.
void CheckInfosetFile(const std::string& attachment) {
    const char* twin = nullptr;
    for (HA_INFOSET_TYPE type :
         {HA_INFOSET_IF, HA_INFOSET_HD, HA_INFOSET_MD, HA_INFOSET_NODE, HA_INFOSET_SPACE}) {
        const char* local = CibInfosetFile(type, true);
        if (local != nullptr && attachment == local) {
            twin = CibInfosetFile(type, false);
        }
    }
    std::string remote = "unchanged";
    const bool stored = receiver::RemoteInfosetFile(attachment, remote);
    FUZZ_CHECK(stored == (twin != nullptr));
    FUZZ_CHECK(stored ? remote == twin : remote == "unchanged");
    if (stored) {
        FUZZ_CHECK(remote.compare(0, 13, "/tmp/ha/info_") == 0);
        FUZZ_CHECK(remote.size() > 7 && remote.compare(remote.size() - 7, 7, ".remote") == 0);
    }
}

// The contract of UnlimitedRequestFile: a whole record whose text is the request file of the
// record's own process id, written as the relay writes it.
void CheckUnlimitedRequest(const std::string& record) {
    long pid = -7;
    std::string path = "unchanged";
    if (!receiver::UnlimitedRequestFile(record, pid, path)) {
        FUZZ_CHECK(pid == -7 && path == "unchanged");
        return;
    }
    long recordPid = 0;
    std::string text;
    FUZZ_CHECK(receiver::ParsePid(record, recordPid) && recordPid == pid);
    FUZZ_CHECK(receiver::RelayText(record, text) && text == path);
    const std::string prefix = "/tmp/ha/.api_req_";
    FUZZ_CHECK(path.compare(0, prefix.size(), prefix) == 0);
    const std::string digits = path.substr(prefix.size());
    FUZZ_CHECK(!digits.empty() && digits[0] != '0' &&
               digits.find_first_not_of("0123456789") == std::string::npos);
    FUZZ_CHECK(digits == std::to_string(pid));
    FUZZ_CHECK(IsSafe(path));
}

// The contract of ListsTag: some line of the list, without its line end, is the tag.
void CheckLoseList(const std::string& list, const std::string& tag) {
    bool named = false;
    size_t start = 0;
    while (start <= list.size() && !named) {
        size_t end = std::min(list.find('\n', start), list.size());
        std::string line = list.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        named = line == tag;
        start = end + 1;
    }
    FUZZ_CHECK(receiver::ListsTag(list, tag) == named);
    FUZZ_CHECK(!receiver::ListsTag(list, ""));
}

void CheckRecord(const std::string& record) {
    long pid = 0;
    if (receiver::ParsePid(record, pid)) {
        FUZZ_CHECK(record.size() >= receiver::kRelayTextOffset);
        FUZZ_CHECK(pid > 0 && pid <= 99999999);
    }
    std::string text = "unchanged";
    if (receiver::RelayText(record, text)) {
        FUZZ_CHECK(record.size() == receiver::kRelayRecordSize);
        FUZZ_CHECK(text.size() < receiver::kRelayRecordSize - receiver::kRelayTextOffset);
        FUZZ_CHECK(text.find('\0') == std::string::npos);
        FUZZ_CHECK(record.compare(receiver::kRelayTextOffset, text.size(), text) == 0);
    } else {
        FUZZ_CHECK(text == "unchanged");
    }
    CheckUnlimitedRequest(record);
    std::string message = "unchanged";
    if (receiver::MessageText(record, message)) {
        FUZZ_CHECK(record.size() == receiver::kTextMessageSize);
        FUZZ_CHECK(message.find('\0') == std::string::npos);
        FUZZ_CHECK(message.size() < receiver::kTextMessageSize - receiver::kTextMessageOffset);
        FUZZ_CHECK(record.compare(receiver::kTextMessageOffset, message.size(), message) == 0);
        FUZZ_CHECK(record[receiver::kTextMessageOffset + message.size()] == '\0');
    } else {
        FUZZ_CHECK(message == "unchanged");
    }
    std::string reason = "unchanged";
    if (receiver::RemovalReason(record, reason)) {
        FUZZ_CHECK(record.size() == receiver::kRemovalNoticeSize);
        FUZZ_CHECK(!reason.empty() && reason.find('\0') == std::string::npos);
        FUZZ_CHECK(reason.size() < receiver::kRemovalNoticeSize - receiver::kRemovalReasonOffset);
        FUZZ_CHECK(record.compare(receiver::kRemovalReasonOffset, reason.size(), reason) == 0);
        FUZZ_CHECK(record[receiver::kRemovalReasonOffset + reason.size()] == '\0');
    } else {
        FUZZ_CHECK(reason == "unchanged");
    }
    const std::string tag = receiver::TagText(record);
    FUZZ_CHECK(GoodTag(tag));
    CheckLoseList(record, tag);
    FUZZ_CHECK(record.empty() ? tag == "-"
                              : tag.size() == std::min(record.size(), receiver::kTagLength));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quelha_fuzz::InitNodeRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quelha_fuzz::ResetLog();
    const std::vector<std::string> parts = quelha_fuzz::SplitParts(data, size, 2);
    const std::string& meta = parts[0];
    const std::string& content = parts[1];
    quelha_fuzz::WriteNodeFile(kMeta, meta);
    quelha_fuzz::WriteNodeFile(kMessage, content);
    const std::string messagePath = quelenv::RootPath(kMessage);
    const std::string metaPath = quelenv::RootPath(kMeta);

    long length = -1;
    std::string attachment;
    std::string senderRoot;
    const bool metaParsed = receiver::ParseMeta(metaPath, length, attachment, senderRoot);
    if (metaParsed) {
        FUZZ_CHECK(length > 0);
    }
    const bool split = metaParsed && content.size() > static_cast<size_t>(length) &&
                       content[static_cast<size_t>(length)] == '\n';

    std::string tag;
    const std::string result = receiver::HandleMessage(messagePath, metaPath, tag);
    FUZZ_CHECK(GoodTag(tag));
    if (split) {
        const std::string record = content.substr(0, static_cast<size_t>(length));
        FUZZ_CHECK(result == "dropped");
        FUZZ_CHECK(tag == receiver::TagText(record));
        CheckRecord(record);
        CheckInfosetFile(attachment);
    } else {
        FUZZ_CHECK(result == "malformed");
        CheckRecord(content);
    }
    // The message and its meta file are the receiver's to remove; reading them changed nothing.
    FUZZ_CHECK(quelha_fuzz::ReadNodeFile(kMessage) == content);
    return 0;
}
