// Peer message kinds: the command-tag table, the builders of every fixed-layout buffer, small
// readers of received command frames, and the notification sender.
#include "quelha/ha_msg.h"

#include <stdio.h>
#include <string.h>

#include <quelplatform/hacore.h>

// Sized by its rows: the header's CRM_CMD_MAP_ROWS must agree, or the two declarations conflict.
const CRM_CMD_STR_ENUM_ROW STRUCT_CRM_CMD_STR_ENUM_MAP[] = {
    {CRM_CMD_TYPENONE, "TYPENONE"}, {CRM_CMD_TYPEREQ, "TYPE REQ"},  {CRM_CMD_TYPERES, "TYPE RES"},
    {CRM_CMD_PARTREQ, "PART REQ"},  {CRM_CMD_PARTRES, "PART RES"},  {CRM_CMD_DRBDREQ, "DRBD REQ"},
    {CRM_CMD_DRBDRES, "DRBD RES"},  {CRM_CMD_SPACEREQ, "SPACEREQ"}, {CRM_CMD_SPACERES, "SPACERES"},
    {CRM_CMD_CONRES, "CON  RES"},   {CRM_CMD_SPCDLREQ, "SPCDLREQ"}, {CRM_CMD_SPCDLRES, "SPCDLRES"},
    {CRM_CMD_SPCUDREQ, "SPCUDREQ"}, {CRM_CMD_SPCUDRES, "SPCUDRES"}, {CRM_CMD_SPCFLREQ, "SPCFLREQ"},
    {CRM_CMD_SPCMSREQ, "SPCMSREQ"}, {CRM_CMD_SPCMSRES, "SPCMSRES"}, {CRM_CMD_SPCADREQ, "SPCADREQ"},
    {CRM_CMD_SPCADRES, "SPCADRES"}, {CRM_CMD_SPCITREQ, "SPCITREQ"}, {CRM_CMD_SPCITRES, "SPCITRES"},
    {CRM_CMD_SPCRSREQ, "SPCRSREQ"}, {CRM_CMD_SPCRSRES, "SPCRSRES"}, {CRM_CMD_SPCULREQ, "SPCULREQ"},
    {CRM_CMD_SPCULRES, "SPCULRES"}, {CRM_CMD_SPCFORKE, "SPCFORKE"}, {CRM_CMD_SPCFORKO, "SPCFORKO"},
    {CRM_CMD_SPCRPBCR, "SPCRPBCR"}, {CRM_CMD_FLASHREQ, "FLASHREQ"}, {CRM_CMD_FLASHRES, "FLASHRES"},
    {CRM_CMD_FLARMREQ, "FLARMREQ"}, {CRM_CMD_FLARMRES, "FLARMRES"}, {CRM_CMD_FLAITREQ, "FLAITREQ"},
    {CRM_CMD_FLAITRES, "FLAITRES"}, {CRM_CMD_FLARPREQ, "FLARPREQ"}, {CRM_CMD_FLARPRES, "FLARPRES"},
    {CRM_CMD_FLAFORKE, "FLAFORKE"}, {CRM_CMD_FLAFORKO, "FLAFORKO"}, {CRM_CMD_FLAFPREQ, "FLAFPREQ"},
    {CRM_CMD_FLAFPRES, "FLAFPRES"}, {CRM_CMD_FLAFTREQ, "FLAFTREQ"}, {CRM_CMD_FLAFTRES, "FLAFTRES"},
    {CRM_CMD_FLASSREQ, "FLASSREQ"}, {CRM_CMD_FLASSRES, "FLASSRES"}, {CRM_CMD_END, ""},
};

// A match needs only the first length characters to agree and the first matching row wins, so an
// exact lookup needs the full tag length of 8. With length 3, "SPC" would already match the
// SPCDLREQ row. Null, length 0 and an unknown tag all give CRM_CMD_TYPENONE, so callers cannot
// tell these apart from a real TYPENONE tag.
int ConvertCrmCmd(const char* tag, size_t length) {
    if (tag == nullptr) {
        return CRM_CMD_TYPENONE;
    }
    for (const CRM_CMD_STR_ENUM_ROW& row : STRUCT_CRM_CMD_STR_ENUM_MAP) {
        // Without this skip an empty tag would match the end row and CRM_CMD_END would be returned
        // as if it were a command.
        if (row.tag[0] == '\0') {
            continue;  // the end row
        }
        // strncmp stops at the row tag's terminator, and reads tag no further than length.
        if (strncmp(tag, row.tag, length) == 0) {
            return row.value;
        }
    }
    return CRM_CMD_TYPENONE;
}

const char* CrmCmdTag(int value) {
    // The end row counts among the rows, so its index passes this check and yields its own empty
    // tag.
    if (value < 0 || value >= CRM_CMD_MAP_ROWS) {
        return "";
    }
    // The value is used directly as a row index and is not compared with the row's own value. The
    // rows must therefore stay in the numeric order of the enum, and a new command must be
    // inserted at its matching position.
    return STRUCT_CRM_CMD_STR_ENUM_MAP[value].tag;
}

// The builders and readers below use literal offsets, so these sizes must hold without padding. A
// command frame is 48 bytes of header, followed by its extras: 8 for the result gives 56, 8 + 32
// for size and path gives 88, 8 + 1024 for result and text gives 1080.
static_assert(sizeof(CrmCmdRequestFrame) == 48, "request frame size");
static_assert(sizeof(CrmCmdResponseFrame) == 56, "response frame size");
static_assert(sizeof(CrmCmdResizeFrame) == 88, "resize frame size");
static_assert(sizeof(CrmCmdReportFrame) == 1072, "report frame size");
static_assert(sizeof(CrmCmdListResponseFrame) == 1080, "list response frame size");
static_assert(sizeof(CrmCmdSpaceListFrame) == 4144, "space list frame size");
// Eight tag bytes and one raw type byte. The messages below also start with an 8-byte tag or code,
// for example 8 + 16 + 16 = 40 for the service action and 8 + 8 + 512 = 528 for the relay record.
static_assert(sizeof(InfoSetMessage) == 9, "info-set message size");
static_assert(sizeof(AisFlagMessage) == 80, "flag message size");
static_assert(sizeof(AisBareCode) == 8, "bare code size");
static_assert(sizeof(AisTextMessage) == 1032, "text message size");
static_assert(sizeof(RemoteNotifyMessage) == 520, "notification size");
static_assert(sizeof(ServiceActionMessage) == 40, "service action size");
static_assert(sizeof(WebapiRelayRecord) == 528, "relay record size");
static_assert(sizeof(UpgradeMessage) == 16, "upgrade message size");
static_assert(sizeof(ScrubbingMessage) == 56, "scrubbing message size");

namespace {

// The two trailing blanks bring the word to exactly 8 characters, which is the number FrameHeader
// copies.
const char kFrameType[] = "STRUCT  ";

// Writes an 8-character tag without a terminator; a shorter word (or a null one) is padded with
// blanks.
void PutTag(char* at, const char* tag) {
    // The bounded length lets the source be an unterminated 8-byte field, and cuts a longer word
    // after 8 characters.
    size_t n = tag != nullptr ? strnlen(tag, CRM_CMD_TAG_LENGTH) : 0;
    if (n > 0) {
        memcpy(at, tag, n);
    }
    // "ABC" gets five blanks; a full 8-character tag gives a length of 0 here and nothing is
    // written.
    memset(at + n, ' ', CRM_CMD_TAG_LENGTH - n);
}

// Writes a text with its terminator into a field of width bytes: at most width-1 characters.
void PutText(char* at, size_t width, const char* text) {
    // The width must be at least 1, because width - 1 would wrap around for 0.
    size_t n = text != nullptr ? strnlen(text, width - 1) : 0;
    if (n > 0) {
        memcpy(at, text, n);
    }
    // Bytes after the terminator keep whatever fill the caller put there, so a reader has to stop
    // at the terminator and not trim blanks.
    at[n] = '\0';
}

// Copies a word into a field of width bytes without a terminator: cut after width characters.
void PutWord(char* at, size_t width, const char* word) {
    // A shorter word leaves the rest of the field untouched, so the buffer has to be filled
    // beforehand.
    size_t n = word != nullptr ? strnlen(word, width) : 0;
    if (n > 0) {
        memcpy(at, word, n);
    }
}

void PutHex8(char* at, unsigned value) {
    char digits[16];
    // Goes through a local buffer because snprintf adds a terminator that would overwrite the byte
    // after the field. 255 becomes "000000ff", which CrmCmdFrameHex8 reads back.
    snprintf(digits, sizeof(digits), "%08x", value);
    memcpy(at, digits, 8);
}

// Builders that do not write every byte themselves call this first, so that no uninitialised
// memory ends up in a message. The chosen fill is part of the layout: some messages are padded
// with blanks, others with zeros.
template <size_t N>
void Fill(FixedMessage<N>& message, char fill) {
    memset(message.buffer, fill, N);
}

// Common start of every command frame: type word in bytes 0 to 7, tag in 8 to 15, blanks from 16
// to the end. The builders then overwrite only the fields they use.
template <size_t N>
CrmCmdFrame<N> FrameHeader(const char* tag) {
    CrmCmdFrame<N> frame;
    Fill(frame, ' ');
    memcpy(frame.buffer, kFrameType, 8);
    PutTag(frame.buffer + 8, tag);
    return frame;
}

}  // namespace

CrmCmdRequestFrame CrmCmdTypeRequest(const char* tag, unsigned constructType) {
    CrmCmdRequestFrame frame = FrameHeader<CRM_CMD_HEADER_SIZE>(tag);
    PutHex8(frame.buffer + 16, constructType);
    // Ends the hexadecimal field with zero bytes, so CrmCmdFrameField returns just the 8 digits
    // without trailing blanks.
    memset(frame.buffer + 24, 0, 24);
    return frame;
}

CrmCmdRequestFrame CrmCmdZeroFieldRequest(const char* tag) {
    CrmCmdRequestFrame frame = FrameHeader<CRM_CMD_HEADER_SIZE>(tag);
    // Zeros instead of the blank fill make CrmCmdFrameField return an empty string for this frame.
    memset(frame.buffer + 16, 0, 32);
    return frame;
}

CrmCmdRequestFrame CrmCmdSpaceRequest(const char* tag, const char* spacePath) {
    CrmCmdRequestFrame frame = FrameHeader<CRM_CMD_HEADER_SIZE>(tag);
    // The field spans bytes 16 to 47, so a path keeps at most 31 characters and a longer one is
    // cut without notice.
    PutText(frame.buffer + 16, 32, spacePath);
    return frame;
}

CrmCmdRequestFrame CrmCmdBlankNotice(const char* tag) {
    // The field at 16 stays blank and has no terminator, so CrmCmdFrameField returns 32 blanks
    // here, not an empty string.
    return FrameHeader<CRM_CMD_HEADER_SIZE>(tag);
}

CrmCmdResponseFrame CrmCmdResponse(const char* tag, int result) {
    CrmCmdResponseFrame frame = FrameHeader<CRM_CMD_RESPONSE_SIZE>(tag);
    // A negative result travels as its unsigned bit pattern: -1 is written as "ffffffff" and
    // CrmCmdFrameResult turns it back into -1.
    PutHex8(frame.buffer + 48, static_cast<unsigned>(result));
    return frame;
}

CrmCmdResizeFrame CrmCmdResizeRequest(const char* tag, unsigned sizeMiB, const char* spacePath) {
    CrmCmdResizeFrame frame = FrameHeader<CRM_CMD_RESIZE_SIZE>(tag);
    PutHex8(frame.buffer + 48, sizeMiB);
    // The path sits behind the size at 56, unlike in CrmCmdSpaceRequest. The header field at 16
    // stays blank, so this path has to be read with CrmCmdFrameText at offset 56.
    PutText(frame.buffer + 56, 32, spacePath);
    return frame;
}

CrmCmdReportFrame CrmCmdAfterForkReport(const char* tag, const char* text) {
    CrmCmdReportFrame frame = FrameHeader<CRM_CMD_REPORT_SIZE>(tag);
    // There is no result number in this frame; the text takes offset 48, where the response frames
    // hold their hexadecimal result.
    PutText(frame.buffer + 48, 1024, text);
    return frame;
}

CrmCmdListResponseFrame CrmCmdResponseWithText(const char* tag, int result, const char* text) {
    CrmCmdListResponseFrame frame = FrameHeader<CRM_CMD_LIST_RESPONSE_SIZE>(tag);
    // Same offset as in the short response, so CrmCmdFrameResult reads both kinds. The text that
    // follows at 56 keeps at most 1023 characters.
    PutHex8(frame.buffer + 48, static_cast<unsigned>(result));
    PutText(frame.buffer + 56, 1024, text);
    return frame;
}

CrmCmdSpaceListFrame CrmCmdSpaceListRequest(const char* tag, const char* spaceList) {
    CrmCmdSpaceListFrame frame = FrameHeader<CRM_CMD_SPACE_LIST_SIZE>(tag);
    PutText(frame.buffer + 48, 4096, spaceList);
    return frame;
}

// Returns the 8 characters with their padding blanks, and does not check that the frame begins
// with the type word.
std::string CrmCmdFrameTag(const char* frame, size_t length) {
    if (frame == nullptr || length < 16) {
        return std::string();
    }
    return std::string(frame + 8, CRM_CMD_TAG_LENGTH);
}

std::string CrmCmdFrameField(const char* frame, size_t length) {
    if (frame == nullptr || length <= 16) {
        return std::string();
    }
    // A frame that ends early narrows the field: length 20 leaves 4 bytes to read, while 48 or
    // more gives the full 32.
    size_t width = length - 16 < 32 ? length - 16 : 32;
    return std::string(frame + 16, strnlen(frame + 16, width));
}

std::string CrmCmdFrameText(const char* frame, size_t length, size_t offset) {
    // This check also keeps length - offset below from wrapping around.
    if (frame == nullptr || offset >= length) {
        return std::string();
    }
    return std::string(frame + offset, strnlen(frame + offset, length - offset));
}

bool CrmCmdFrameHex8(const char* frame, size_t length, size_t offset, unsigned* value) {
    // The offset is compared before the subtraction, which would wrap for an offset past the end.
    // The output is written only after all 8 characters have proved to be digits, so it keeps its
    // old value on failure.
    if (frame == nullptr || value == nullptr || offset > length || length - offset < 8) {
        return false;
    }
    unsigned v = 0;
    for (size_t i = offset; i < offset + 8; ++i) {
        const char c = frame[i];
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return false;
        }
        // Eight digits of 4 bits fill the 32 bits exactly. For "0000001f" the value is 1 after the
        // seventh digit, then 1 * 16 + 15 = 31.
        v = (v << 4) | digit;
    }
    *value = v;
    return true;
}

bool CrmCmdFrameResult(const char* frame, size_t length, int* result) {
    unsigned value = 0;
    // Needs at least 56 bytes. The tag is not looked at, so callers must know they hold a
    // response: a resize frame has its size at this offset and would be accepted too.
    if (result == nullptr || !CrmCmdFrameHex8(frame, length, 48, &value)) {
        return false;
    }
    *result = static_cast<int>(value);
    return true;
}

InfoSetMessage InfoSetMessage::Build(HA_INFOSET_TYPE type) {
    InfoSetMessage message;
    memcpy(message.buffer, "INFOREQ ", 8);
    // The type goes out as one raw byte, not as digits, so only its low 8 bits survive.
    message.buffer[8] = static_cast<char>(static_cast<unsigned char>(type));
    return message;
}

AisFlagMessage AisFlagMessage::Plain(const char* code) {
    AisFlagMessage message;
    Fill(message, ' ');
    PutTag(message.buffer, code);
    return message;
}

namespace {

bool IsControl(unsigned char c) {
    // Takes an unsigned char so that bytes from 0x80 up, as in UTF-8 text, are not seen as
    // negative and counted as control bytes.
    return c < 0x20 || c == 0x7f;
}

// A word of the key text: not empty, no blank, no control byte.
bool IsKeyWord(const char* word) {
    if (*word == '\0') {
        return false;
    }
    for (const char* c = word; *c != '\0'; ++c) {
        if (*c == ' ' || IsControl(static_cast<unsigned char>(*c))) {
            return false;
        }
    }
    return true;
}

// Blanks are allowed here, unlike in IsKeyWord: the key comes last in the text, so a blank in it
// cannot shift the words before it.
bool HasControl(const char* text) {
    for (const char* c = text; *c != '\0'; ++c) {
        if (IsControl(static_cast<unsigned char>(*c))) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool AisFlagMessage::SaveKeyChecked(const char* user, const char* address, const char* key,
                                    AisFlagMessage& out) {
    // The output is overwritten from the start, so its earlier content is lost even when the call
    // fails.
    out = Plain(AIS_FLAG_SAVE_KEY);
    memcpy(out.buffer + 8, " authkey", 8);
    if (user != nullptr && address != nullptr && key != nullptr && IsKeyWord(user) &&
        IsKeyWord(address) && !HasControl(key) &&
        HASnprintf(out.buffer + 16, 64, " %s %s %s", user, address, key) >= 0) {
        return true;
    }
    // A failed attempt may already have written part of the key, so the whole message is wiped.
    // explicit_bzero is used because the compiler may not drop it as a dead store.
    explicit_bzero(out.buffer, sizeof(out.buffer));
    return false;
}

AisFlagMessage AisFlagMessage::SbsRole(const char* role, bool value) {
    AisFlagMessage message = Plain(AIS_FLAG_SBSROLE);
    char text[128];
    int n = snprintf(text, sizeof(text), "%s %s", role != nullptr ? role : "",
                     value ? "true" : "false");
    if (n < 0) {
        text[0] = '\0';
    }
    // The field holds 63 characters: a role of up to 57 still leaves room for " false". Bytes 8 to
    // 15 keep the blanks from Plain.
    PutText(message.buffer + 16, 64, text);
    return message;
}

AisFlagMessage AisFlagMessage::Outdate() {
    AisFlagMessage message;
    // Padded with zeros, unlike the messages that start from Plain.
    Fill(message, '\0');
    PutTag(message.buffer, AIS_FLAG_OUTDATE);
    return message;
}

AisBareCode AisBareCode::Build(const char* code) {
    AisBareCode message;
    // No fill is needed, since PutTag writes all 8 bytes.
    PutTag(message.buffer, code);
    return message;
}

AisTextMessage AisTextMessage::Build(const char* tag, const char* text) {
    AisTextMessage message;
    Fill(message, ' ');
    PutTag(message.buffer, tag);
    PutText(message.buffer + 8, 1024, text);
    return message;
}

RemoteNotifyMessage RemoteNotifyMessage::Build(const char* text) {
    RemoteNotifyMessage message;
    Fill(message, '\0');
    PutTag(message.buffer, "NOTIFICA");
    PutText(message.buffer + 8, 512, text);
    return message;
}

ServiceActionMessage ServiceActionMessage::Build(const char* action, const char* service) {
    ServiceActionMessage message;
    Fill(message, ' ');
    PutTag(message.buffer, "ACT_SERV");
    // Both words are cut at 16 characters and carry no terminator, so a reader must go by the
    // field width and trim the blanks.
    PutWord(message.buffer + 8, 16, action);
    PutWord(message.buffer + 24, 16, service);
    return message;
}

namespace {

// The process id as "%8d" in exactly 8 characters (a longer rendering keeps its first 8).
void PutPid(char* at, pid_t pid) {
    char digits[32];
    // Process 1234 becomes four blanks and "1234". The copy leaves out the terminator, which would
    // otherwise land on the first text byte.
    snprintf(digits, sizeof(digits), "%8d", static_cast<int>(pid));
    memcpy(at, digits, 8);
}

}  // namespace

WebapiRelayRecord WebapiRelayRecord::Build(const char* tag, pid_t pid, const char* text) {
    WebapiRelayRecord record;
    Fill(record, ' ');
    PutTag(record.buffer, tag);
    PutPid(record.buffer + 8, pid);
    PutText(record.buffer + 16, 512, text);
    return record;
}

WebapiRelayRecord WebapiRelayRecord::CommunicationTest(pid_t pid) {
    WebapiRelayRecord record;
    // The zero fill leaves the text field empty, so only the tag and the process id carry content.
    Fill(record, '\0');
    PutTag(record.buffer, WEBAPI_RELAY_COM_TEST);
    PutPid(record.buffer + 8, pid);
    return record;
}

UpgradeMessage UpgradeMessage::Step(const char* code) {
    UpgradeMessage message;
    PutTag(message.buffer, UPGRADE_MSG_TYPE);
    PutTag(message.buffer + 8, code);
    return message;
}

UpgradeMessage UpgradeMessage::UbRemote() {
    UpgradeMessage message;
    PutTag(message.buffer, UPGRADE_MSG_TYPE_UB_REMOT);
    // The second half holds zeros here, where Step puts a blank-padded code.
    memset(message.buffer + 8, 0, 8);
    return message;
}

ScrubbingMessage ScrubbingMessage::Build(const char* code, unsigned spaceType,
                                         const char* spacePath) {
    ScrubbingMessage message;
    Fill(message, ' ');
    PutTag(message.buffer, code);
    char digits[32];
    // The value is widened to 16 digits although an unsigned int fills only 8 of them: 26 becomes
    // fourteen zeros and "1a".
    snprintf(digits, sizeof(digits), "%016x", spaceType);
    memcpy(message.buffer + 8, digits, 16);
    PutText(message.buffer + 24, 32, spacePath);
    return message;
}

int QUELHANotifyRemote(const char* text) {
    if (text == nullptr) {
        return -1;
    }
    // The text is cut to 511 characters by the 512-byte field; the return value is whatever
    // SendAisMsg reports.
    RemoteNotifyMessage message = RemoteNotifyMessage::Build(text);
    return SendAisMsg(message.data(), message.length(), nullptr);
}
