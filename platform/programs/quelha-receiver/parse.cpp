// quelha-receiver: the readers of a received message, its meta file and its relay records.
#include "parse.h"

#include <cstdlib>
#include <string>

#include <json/json.h>

#include <quelha/cib.h>
#include <quelha/ha_msg.h>

#include "common/state_file_internal.h"

namespace receiver {

namespace {

// The name of the request file the relay of the library writes for process pid
// (QUELHASendUnlimitedWebAPIToRemote: "/tmp/ha/.api_req_%d").
const char kRequestFilePrefix[] = "/tmp/ha/.api_req_";

// The info-set types, each naming its files through CibInfosetFile.
const HA_INFOSET_TYPE kInfosetTypes[] = {HA_INFOSET_IF, HA_INFOSET_HD, HA_INFOSET_MD,
                                         HA_INFOSET_NODE, HA_INFOSET_SPACE};

}  // namespace

// A buffer shorter than eight bytes gives a shorter tag, since substr stops at its end. "SET_OVS "
// becomes "SET_OVS_".
std::string TagText(const std::string& record) {
    std::string tag = record.substr(0, kTagLength);
    for (char& c : tag) {
        if (c == ' ') {
            c = '_';
        } else if (c < 0x21 || c > 0x7e || c == '/') {
            // Bytes from 0x80 up end here whether char is signed (negative, so below 0x21) or
            // unsigned (above 0x7e), and so do NUL bytes.
            c = '?';
        }
    }
    return tag.empty() ? "-" : tag;
}

bool ListsTag(const std::string& list, const std::string& tag) {
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find('\n', start);
        if (end == std::string::npos) {
            // The last line counts even without a line feed.
            end = list.size();
        }
        size_t stop = end;
        if (stop > start && list[stop - 1] == '\r') {
            --stop;
        }
        // The comparison covers the whole line, so a tag that is only the start of a longer line
        // does not match. An empty tag is ruled out first, or a blank line would name it.
        if (!tag.empty() && list.compare(start, stop - start, tag) == 0) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

bool ParseMeta(const std::string& metaPath, long& length, std::string& attachment,
               std::string& senderRoot) {
    // A meta file is a few hundred bytes.
    Json::Value meta;
    // The types are checked before the conversions below, so a missing or mistyped field makes the
    // file unusable instead of reaching asInt or asString.
    if (state_file::ReadObject(metaPath, meta, 65536) != 1 || !meta["length"].isInt() ||
        !meta["attachment"].isString() || !meta["sender_root"].isString()) {
        return false;
    }
    length = meta["length"].asInt();
    attachment = meta["attachment"].asString();
    senderRoot = meta["sender_root"].asString();
    // All three outputs are already set when a zero or negative length gives false, so the return
    // value decides whether they count.
    return length > 0;
}

bool ParsePid(const std::string& record, long& pid) {
    // From here on the record holds at least 16 bytes, so the field at 8 is a full eight
    // characters.
    if (record.size() < kRelayTextOffset) {
        return false;
    }
    std::string field = record.substr(8, 8);
    size_t start = field.find_first_not_of(' ');
    if (start == std::string::npos) {
        return false;
    }
    std::string digits = field.substr(start);
    // Blanks may only lead: "    4711" passes, while "4711    ", "  47 11" and "   -4711" are
    // refused.
    if (digits.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    // At most eight digits are left, so the value cannot overflow a long.
    pid = strtol(digits.c_str(), nullptr, 10);
    return pid > 0;
}

bool RelayText(const std::string& record, std::string& text) {
    if (record.size() != kRelayRecordSize) {
        return false;
    }
    // The search starts at the text, so NUL bytes in the first 16 do not end it. The text may be
    // empty and has at most 511 characters, as one of the 512 bytes is the terminator.
    size_t end = record.find('\0', kRelayTextOffset);
    if (end == std::string::npos) {
        return false;
    }
    text = record.substr(kRelayTextOffset, end - kRelayTextOffset);
    return true;
}

bool MessageText(const std::string& record, std::string& text) {
    if (record.size() != kTextMessageSize) {
        return false;
    }
    const size_t end = record.find('\0', kTextMessageOffset);
    if (end == std::string::npos) {
        return false;
    }
    text = record.substr(kTextMessageOffset, end - kTextMessageOffset);
    return true;
}

bool RemovalReason(const std::string& record, std::string& reason) {
    if (record.size() != kRemovalNoticeSize) {
        return false;
    }
    const size_t end = record.find('\0', kRemovalReasonOffset);
    // A terminator right at the offset means an empty reason, which is refused like a missing
    // terminator.
    if (end == std::string::npos || end == kRemovalReasonOffset) {
        return false;
    }
    reason = record.substr(kRemovalReasonOffset, end - kRemovalReasonOffset);
    return true;
}

bool UnlimitedRequestFile(const std::string& record, long& pid, std::string& path) {
    // ParsePid may set its output and still fail (a pid of 0), so locals keep the caller's values
    // unchanged until every check has passed.
    long recordPid = 0;
    std::string text;
    if (!ParsePid(record, recordPid) || !RelayText(record, text)) {
        return false;
    }
    // The path is rebuilt from the parsed number: a field of "00004711" gives a name ending in
    // 4711, so a text ending in 00004711 is refused.
    const std::string expected = kRequestFilePrefix + std::to_string(recordPid);
    if (text != expected) {
        return false;
    }
    pid = recordPid;
    path = expected;
    return true;
}

bool RemoteInfosetFile(const std::string& attachment, std::string& remote) {
    for (HA_INFOSET_TYPE type : kInfosetTypes) {
        const char* local = CibInfosetFile(type, true);
        const char* twin = CibInfosetFile(type, false);
        if (local != nullptr && twin != nullptr && attachment == local) {
            remote = twin;
            return true;
        }
    }
    return false;
}

UpgradeFrame UpgradeFrameKind(const std::string& record) {
    if (record.compare(0, kTagLength, UPGRADE_MSG_TYPE_UB_REMOT) == 0) {
        return UpgradeFrame::kLeavePair;
    }
    // The size test comes first because the code at 8 is read below, and compare throws when its
    // start lies past the end.
    if (record.size() < kUpgradeFrameSize || record.compare(0, kTagLength, UPGRADE_MSG_TYPE) != 0) {
        return UpgradeFrame::kNone;
    }
    const struct {
        const char* code;
        UpgradeFrame kind;
    } kinds[] = {
        {"PRESTART", UpgradeFrame::kPrestart},     {"START   ", UpgradeFrame::kStartSystem},
        {"STARTPKG", UpgradeFrame::kStartPackage}, {"STARTCU ", UpgradeFrame::kStartSmallUpdate},
        {"DONE_PAS", UpgradeFrame::kReport},       {"FAIL_PAS", UpgradeFrame::kReport},
    };
    for (const auto& entry : kinds) {
        // All eight bytes must match, trailing blanks included, so "START   " is not taken for
        // "STARTPKG".
        if (record.compare(kTagLength, kTagLength, entry.code) == 0) {
            return entry.kind;
        }
    }
    return UpgradeFrame::kNone;
}

bool WholeUpgradeFrame(const std::string& record) {
    const UpgradeFrame kind = UpgradeFrameKind(record);
    if (kind == UpgradeFrame::kNone || record.size() != kUpgradeFrameSize) {
        return false;
    }
    if (kind == UpgradeFrame::kLeavePair) {
        // The zero bytes need a string with an explicit length, as a plain literal would end at
        // its first NUL and compare as empty.
        return record.compare(kTagLength, kTagLength, std::string(kTagLength, '\0')) == 0;
    }
    return true;
}

}  // namespace receiver
