// quelha-receiver: the readers of a received message, its meta file and the relay records it
// carries (see handle.cpp for how a message is handled).
#pragma once

#include <stddef.h>

#include <string>

namespace receiver {

const size_t kTagLength = 8;
// The type of a command frame, the first 8 bytes of its buffer.
const char kCommandFrameType[] = "STRUCT  ";
const size_t kRelayRecordSize = 528;
const size_t kRelayTextOffset = 16;
const size_t kTextMessageSize = 1032;
const size_t kTextMessageOffset = 8;
// The HA core's removal notice (HA_CRM_REMOVAL_NOTICE_TAG): the reason at 8, NUL-terminated.
const size_t kRemovalNoticeSize = 264;
const size_t kRemovalReasonOffset = 8;
// An upgrade frame (UpgradeMessage): the type and the step code, 8 bytes each.
const size_t kUpgradeFrameSize = 16;

// The tag as the journal and the handler folder name it: blanks as '_', anything that is not a
// printable character (and '/') as '?'; "-" for an empty buffer.
std::string TagText(const std::string& record);

// Whether a lose list (".platform/receiver.lose": one tag per line, as the journal writes it)
// names the tag: a line equal to it, without its line feed (and a carriage return before it).
bool ListsTag(const std::string& list, const std::string& tag);

// Reads the meta file of a message (mapped path): the buffer's length (positive), the attached
// file's node path and the sender's root. False when it is no such document.
bool ParseMeta(const std::string& metaPath, long& length, std::string& attachment,
               std::string& senderRoot);

// The requester's process id: "%8d" at 8, blanks before the digits.
bool ParsePid(const std::string& record, long& pid);

// The NUL-terminated text at 16 of a relay record; false when the record is not a whole record
// or the text has no terminator inside it.
bool RelayText(const std::string& record, std::string& text);

// The NUL-terminated text at 8 of a text message ("SET_OVS ", "SEND_NTF"); false when the record
// is not a whole 1032-byte message or the text has no terminator inside it.
bool MessageText(const std::string& record, std::string& text);

// The reason of a removal notice: a whole 264-byte notice whose text at 8 is not empty and ends
// with a NUL inside it; false with the reason unchanged otherwise.
bool RemovalReason(const std::string& record, std::string& reason);

// The request file that an unlimited call's record names, when it names the one file the relay
// of the requester makes for it: a whole relay record whose text is exactly "/tmp/ha/.api_req_"
// followed by the record's process id in decimal (no blank, sign or leading zero). The process
// id and the path, or false with both unchanged.
bool UnlimitedRequestFile(const std::string& record, long& pid, std::string& path);

// The upgrade frames this receiver acts on (UpgradeMessage: the type at 0, the step code at 8).
enum class UpgradeFrame {
    kNone,              // another kind of buffer, or an upgrade code left to a handler script
    kPrestart,          // "UPGRADE " "PRESTART": the passive's pre-start
    kStartSystem,       // "UPGRADE " "START   ": the passive applies its system update
    kStartPackage,      // "UPGRADE " "STARTPKG": the passive installs the package
    kStartSmallUpdate,  // "UPGRADE " "STARTCU ": the passive applies the small update
    kReport,            // "UPGRADE " "DONE_PAS" or "FAIL_PAS": the passive's report to the active
    kLeavePair,         // "UB_REMOT": the active's upgrade failed for good; this node leaves
};

// The kind of upgrade frame a buffer is: by its type alone for "UB_REMOT", by its type and the
// step code at 8 for "UPGRADE " (kNone when the buffer is too short to hold the code), whatever
// follows; kNone for any other buffer.
UpgradeFrame UpgradeFrameKind(const std::string& record);

// Whether the buffer is a whole upgrade frame of a kind above: exactly 16 bytes, and for
// "UB_REMOT" a code of eight zero bytes.
bool WholeUpgradeFrame(const std::string& record);

// The peer's copy of an info set, when the attachment is one of the five info-set files of the
// sender (CibInfosetFile: "/tmp/ha/info_if.local" gives "/tmp/ha/info_if.remote", and so on);
// false, with remote unchanged, for any other path.
bool RemoteInfosetFile(const std::string& attachment, std::string& remote);

}  // namespace receiver
