// Messages between the two nodes of the pair. Every kind is a byte buffer of fixed length that
// travels through the HA core's SendAisMsg, always with its full length:
//
//  - tags and codes are exactly 8 characters without a terminator (shorter words are padded with
//    blanks inside the tag);
//  - a buffer is first filled with blanks unless its kind says zero bytes; text fields are then
//    written with a terminating NUL, cut at the field's maximum, so the bytes after the terminator
//    keep the fill;
//  - "%08x" and "%016x" fields are lower-case hexadecimal, zero-padded, without a terminator.
//
// The builders below never read a text past the field's maximum and never write past the buffer;
// a null text is taken as the empty text and a null tag as a blank tag.
#pragma once

#include <quelha/export.h>

#include <stddef.h>
#include <sys/types.h>

#include <string>

// ---- Command tags -----------------------------------------------------------------------------
// Command tags of CrmCmdFrame (construct and SSD-cache exchanges, after-fork reports, integrity
// check). A is the active node, P the passive node.
typedef enum _tag_CRM_CMD_ENUM_ {
    CRM_CMD_TYPENONE = 0,   // "TYPENONE"
    CRM_CMD_TYPEREQ = 1,    // "TYPE REQ" A to P
    CRM_CMD_TYPERES = 2,    // "TYPE RES" P to A
    CRM_CMD_PARTREQ = 3,    // "PART REQ" A to P
    CRM_CMD_PARTRES = 4,    // "PART RES" P to A
    CRM_CMD_DRBDREQ = 5,    // "DRBD REQ" A to P
    CRM_CMD_DRBDRES = 6,    // "DRBD RES" P to A
    CRM_CMD_SPACEREQ = 7,   // "SPACEREQ" A to P
    CRM_CMD_SPACERES = 8,   // "SPACERES" never sent
    CRM_CMD_CONRES = 9,     // "CON  RES" P to A
    CRM_CMD_SPCDLREQ = 10,  // "SPCDLREQ" A to P
    CRM_CMD_SPCDLRES = 11,  // "SPCDLRES" P to A
    CRM_CMD_SPCUDREQ = 12,  // "SPCUDREQ" A to P
    CRM_CMD_SPCUDRES = 13,  // "SPCUDRES" P to A
    CRM_CMD_SPCFLREQ = 14,  // "SPCFLREQ" P to A
    CRM_CMD_SPCMSREQ = 15,  // "SPCMSREQ" A to P
    CRM_CMD_SPCMSRES = 16,  // "SPCMSRES" P to A
    CRM_CMD_SPCADREQ = 17,  // "SPCADREQ" A to P
    CRM_CMD_SPCADRES = 18,  // "SPCADRES" P to A
    CRM_CMD_SPCITREQ = 19,  // "SPCITREQ" A to P
    CRM_CMD_SPCITRES = 20,  // "SPCITRES" P to A
    CRM_CMD_SPCRSREQ = 21,  // "SPCRSREQ" A to P
    CRM_CMD_SPCRSRES = 22,  // "SPCRSRES" P to A
    CRM_CMD_SPCULREQ = 23,  // "SPCULREQ" A to P
    CRM_CMD_SPCULRES = 24,  // "SPCULRES" P to A
    CRM_CMD_SPCFORKE = 25,  // "SPCFORKE" P to A
    CRM_CMD_SPCFORKO = 26,  // "SPCFORKO" P to A
    CRM_CMD_SPCRPBCR = 27,  // "SPCRPBCR" P to A
    CRM_CMD_FLASHREQ = 28,  // "FLASHREQ" A to P
    CRM_CMD_FLASHRES = 29,  // "FLASHRES" never sent
    CRM_CMD_FLARMREQ = 30,  // "FLARMREQ" A to P
    CRM_CMD_FLARMRES = 31,  // "FLARMRES" P to A
    CRM_CMD_FLAITREQ = 32,  // "FLAITREQ" A to P
    CRM_CMD_FLAITRES = 33,  // "FLAITRES" P to A
    CRM_CMD_FLARPREQ = 34,  // "FLARPREQ" A to P
    CRM_CMD_FLARPRES = 35,  // "FLARPRES" P to A
    CRM_CMD_FLAFORKE = 36,  // "FLAFORKE" P to A
    CRM_CMD_FLAFORKO = 37,  // "FLAFORKO" P to A
    CRM_CMD_FLAFPREQ = 38,  // "FLAFPREQ" P to A
    CRM_CMD_FLAFPRES = 39,  // "FLAFPRES" A to P
    CRM_CMD_FLAFTREQ = 40,  // "FLAFTREQ" A to P
    CRM_CMD_FLAFTRES = 41,  // "FLAFTRES" P to A
    CRM_CMD_FLASSREQ = 42,  // "FLASSREQ" A to P
    CRM_CMD_FLASSRES = 43,  // "FLASSRES" P to A
    CRM_CMD_END = 44,       // the end row: empty tag
} CRM_CMD_ENUM;

// One row of the tag table: the value and its 8-character tag (NUL-terminated here; the end
// row's tag is empty).
typedef struct _tag_CRM_CMD_STR_ENUM_ROW_ {
    CRM_CMD_ENUM value;
    char tag[9];
} CRM_CMD_STR_ENUM_ROW;

#define CRM_CMD_TAG_LENGTH 8
#define CRM_CMD_MAP_ROWS 45

// The tag table, value 0 first, the end row last.
extern QUELHA_EXPORT const CRM_CMD_STR_ENUM_ROW STRUCT_CRM_CMD_STR_ENUM_MAP[CRM_CMD_MAP_ROWS];

// The value of the first row whose tag equals the first length bytes of tag (a comparison ends
// early at a NUL common to both); 0 ("TYPENONE") for a null pointer or when no row matches. The
// end row matches nothing. At most length bytes of tag are read.
QUELHA_EXPORT int ConvertCrmCmd(const char* tag, size_t length);

// The tag of a value ("" for the end row and for values outside the table). It takes the value as
// an integer, as ConvertCrmCmd gives it: a number outside the table is no CRM_CMD_ENUM value.
QUELHA_EXPORT const char* CrmCmdTag(int value);

// ---- Info-set types ---------------------------------------------------------------------------
typedef enum _tag_HA_INFOSET_TYPE_ {
    HA_INFOSET_IF = 97,      // interfaces, "/tmp/ha/info_if.local"
    HA_INFOSET_HD = 98,      // disks, "/tmp/ha/info_hd.local"
    HA_INFOSET_MD = 99,      // RAID arrays, "/tmp/ha/info_md.local"
    HA_INFOSET_NODE = 100,   // the node, "/tmp/ha/info_node.local"
    HA_INFOSET_SPACE = 101,  // spaces, "/tmp/ha/info_space.local"
} HA_INFOSET_TYPE;

// ---- Fixed-size buffers
// --------------------------------------------------------------------------- A message buffer of
// exactly N bytes.
template <size_t N>
struct FixedMessage {
    static constexpr size_t kSize = N;
    char buffer[N];

    const char* data() const { return buffer; }
    // The length to hand to SendAisMsg: always the whole buffer.
    static constexpr int length() { return static_cast<int>(N); }
    std::string bytes() const { return std::string(buffer, N); }
};

// ---- Command frames -----------------------------------------------------------------------------
// "STRUCT  " at 0, the command tag at 8, a 32-byte field at 16, then a size-dependent payload.
#define CRM_CMD_HEADER_SIZE 48
#define CRM_CMD_RESPONSE_SIZE 56
#define CRM_CMD_RESIZE_SIZE 88
#define CRM_CMD_REPORT_SIZE 1072
#define CRM_CMD_LIST_RESPONSE_SIZE 1080
#define CRM_CMD_SPACE_LIST_SIZE 4144

template <size_t N>
struct CrmCmdFrame : FixedMessage<N> {
    static_assert(N >= CRM_CMD_HEADER_SIZE, "a command frame holds at least its header");
};

using CrmCmdRequestFrame = CrmCmdFrame<CRM_CMD_HEADER_SIZE>;
using CrmCmdResponseFrame = CrmCmdFrame<CRM_CMD_RESPONSE_SIZE>;
using CrmCmdResizeFrame = CrmCmdFrame<CRM_CMD_RESIZE_SIZE>;
using CrmCmdReportFrame = CrmCmdFrame<CRM_CMD_REPORT_SIZE>;
using CrmCmdListResponseFrame = CrmCmdFrame<CRM_CMD_LIST_RESPONSE_SIZE>;
using CrmCmdSpaceListFrame = CrmCmdFrame<CRM_CMD_SPACE_LIST_SIZE>;

// 48 bytes: the construct type as "%08x" at 16, zero bytes from 24 to 47 ("TYPE REQ").
QUELHA_EXPORT CrmCmdRequestFrame CrmCmdTypeRequest(const char* tag, unsigned constructType);
// 48 bytes: 32 zero bytes at 16 ("PART REQ", "DRBD REQ", "SPACEREQ", "SPCMSREQ", "SPCADREQ", the
// SSD-cache requests).
QUELHA_EXPORT CrmCmdRequestFrame CrmCmdZeroFieldRequest(const char* tag);
// 48 bytes: the space path at 16 with a terminator (at most 31 characters), blanks after it
// ("SPCDLREQ", "SPCUDREQ", "SPCULREQ", "SPCRPBCR").
QUELHA_EXPORT CrmCmdRequestFrame CrmCmdSpaceRequest(const char* tag, const char* spacePath);
// 48 bytes, blank field ("SPCFLREQ", "FLAFPREQ").
QUELHA_EXPORT CrmCmdRequestFrame CrmCmdBlankNotice(const char* tag);
// 56 bytes: the result as "%08x" at 48 (every response tag).
QUELHA_EXPORT CrmCmdResponseFrame CrmCmdResponse(const char* tag, int result);
// 88 bytes: the size in MiB as "%08x" at 48, the space path at 56 with a terminator (at most 31
// characters), blanks after it ("SPCRSREQ").
QUELHA_EXPORT CrmCmdResizeFrame CrmCmdResizeRequest(const char* tag, unsigned sizeMiB,
                                                    const char* spacePath);
// 1072 bytes: the text at 48 with a terminator (at most 1023 characters), blanks after it
// ("SPCFORKO", "SPCFORKE", "FLAFORKO", "FLAFORKE").
QUELHA_EXPORT CrmCmdReportFrame CrmCmdAfterForkReport(const char* tag, const char* text);
// 1080 bytes: the result as "%08x" at 48, the text at 56 with a terminator (at most 1023
// characters), blanks after it (responses that carry a list).
QUELHA_EXPORT CrmCmdListResponseFrame CrmCmdResponseWithText(const char* tag, int result,
                                                             const char* text);
// 4144 bytes: the space list at 48 with a terminator (at most 4095 characters), blanks after it
// ("SPCITREQ").
QUELHA_EXPORT CrmCmdSpaceListFrame CrmCmdSpaceListRequest(const char* tag, const char* spaceList);

// Files attached to command frames (texts that travel to the peer, as they are).
#define CRM_CMD_ATTACH_PARTITION "/tmp/ha//ha_dc_partition.conf"
#define CRM_CMD_ATTACH_DRBD "/tmp/ha//ha_dc_drbd.conf"
#define CRM_CMD_ATTACH_SPACE "/tmp/ha//ha_dc_space.conf"
#define CRM_CMD_ATTACH_META "/tmp/ha//ha_dc_meta.conf"
#define CRM_CMD_ATTACH_ADDDISK "/tmp/ha//ha_dc_adddisk.conf"
#define CRM_CMD_ATTACH_FLASHCACHE "/tmp/ha//ha_dc_flashcache.conf"

// Readers of a received frame of length bytes (the first line of a received message). Each reads
// only inside the given length.
// The 8 tag bytes at 8 as they are; "" when the frame is shorter than 16 bytes.
QUELHA_EXPORT std::string CrmCmdFrameTag(const char* frame, size_t length);
// The field at 16 up to its first NUL (at most its 32 bytes, and never past length).
QUELHA_EXPORT std::string CrmCmdFrameField(const char* frame, size_t length);
// The text from offset up to its first NUL or the end of the frame; "" when offset is past it.
QUELHA_EXPORT std::string CrmCmdFrameText(const char* frame, size_t length, size_t offset);
// Eight hexadecimal digits at offset ("%08x"). True with *value set when the frame holds them
// there, within length.
QUELHA_EXPORT bool CrmCmdFrameHex8(const char* frame, size_t length, size_t offset,
                                   unsigned* value);
// The result "%08x" at 48. True with *result set when the frame holds 8 hexadecimal digits there.
QUELHA_EXPORT bool CrmCmdFrameResult(const char* frame, size_t length, int* result);

// ---- Info-set message
// ------------------------------------------------------------------------------ 9 bytes: "INFOREQ
// " and the info-set type byte; the info file travels attached.
struct QUELHA_EXPORT InfoSetMessage : FixedMessage<9> {
    static InfoSetMessage Build(HA_INFOSET_TYPE type);
};

// ---- Flag messages
// ------------------------------------------------------------------------------- 80 bytes, the
// code at 0; no attachment.
#define AIS_FLAG_FIN_BIND "FIN_BIND"
#define AIS_FLAG_TSDFLAG "TSDFLAG "
#define AIS_FLAG_TWFFLAG "TWFFLAG "
#define AIS_FLAG_TRRFLAG "TRRFLAG "
#define AIS_FLAG_RUN_SSHD "RUN_SSHD"
#define AIS_FLAG_STP_SSHD "STP_SSHD"
#define AIS_FLAG_RUN_SAFE "RUN_SAFE"
#define AIS_FLAG_CHK_SAFE "CHK_SAFE"
#define AIS_FLAG_SHUTBEEP "SHUTBEEP"
#define AIS_FLAG_CONF_CHG "CONF_CHG"
#define AIS_FLAG_SAVE_KEY "SAVE_KEY"
#define AIS_FLAG_SBSROLE "SBSROLE "
#define AIS_FLAG_OUTDATE "OUTDATE "
#define AIS_FLAG_PAS_MAC "PAS_MAC "
// The file sent with the bare "PAS_MAC " code.
#define AIS_PAS_MAC_ATTACHMENT "/tmp/.ha_mac_addr"

struct QUELHA_EXPORT AisFlagMessage : FixedMessage<80> {
    // The code, blanks after it.
    static AisFlagMessage Plain(const char* code);
    // "SAVE_KEY", " authkey" at 8, " <user> <address> <key>" at 16 with a terminator, blanks
    // after it; the buffer holds a secret: never log it. The text is formatted with the HA core's
    // HASnprintf into the 64 bytes from 16 and never cut. False (out then all zero bytes) for a
    // null text, a user name or address that is empty or holds a blank or a control byte, a key
    // with a control byte (the peer splits the text at blanks), or a text that does not fit.
    static bool SaveKeyChecked(const char* user, const char* address, const char* key,
                               AisFlagMessage& out);
    // "SBSROLE ", "<role> true" or "<role> false" at 16 with a terminator (at most 63
    // characters), blanks after it.
    static AisFlagMessage SbsRole(const char* role, bool value);
    // "OUTDATE " in a zero-filled buffer.
    static AisFlagMessage Outdate();
};

// The bare 8-byte code "PAS_MAC ", sent with AIS_PAS_MAC_ATTACHMENT attached.
struct QUELHA_EXPORT AisBareCode : FixedMessage<8> {
    static AisBareCode Build(const char* code);
    static AisBareCode PasMac() { return Build(AIS_FLAG_PAS_MAC); }
};

// ---- Text message
// ---------------------------------------------------------------------------------- 1032 bytes:
// the tag, the text at 8 with a terminator (at most 1023 characters), blanks after it.
#define AIS_TEXT_SEND_NTF "SEND_NTF"
#define AIS_TEXT_SET_OVS "SET_OVS "

struct QUELHA_EXPORT AisTextMessage : FixedMessage<1032> {
    static AisTextMessage Build(const char* tag, const char* text);
};

// ---- Remote notification
// --------------------------------------------------------------------------- 520 bytes:
// "NOTIFICA", then zero bytes holding the text (at most 511 characters, terminated).
struct QUELHA_EXPORT RemoteNotifyMessage : FixedMessage<520> {
    static RemoteNotifyMessage Build(const char* text);
};

// ---- Service action
// -------------------------------------------------------------------------------- 40 bytes,
// blank-filled: "ACT_SERV", the action word at 8 and the service name at 24, each in 16 bytes
// without a terminator (cut after 16 characters).
struct QUELHA_EXPORT ServiceActionMessage : FixedMessage<40> {
    static ServiceActionMessage Build(const char* action, const char* service);
};

// ---- Web-API relay record
// -------------------------------------------------------------------------- 528 bytes,
// blank-filled: the tag, the sender's process id as "%8d" at 8, the text at 16 with a terminator
// (at most 511 characters), blanks after it.
#define WEBAPI_RELAY_API_REQ "API_REQ "
#define WEBAPI_RELAY_API_UREQ "API_UREQ"
#define WEBAPI_RELAY_PKG_CHKQ "PKG_CHKQ"
#define WEBAPI_RELAY_P_CHKREQ "P_CHKREQ"
#define WEBAPI_RELAY_COM_TEST "COM_TEST"

struct QUELHA_EXPORT WebapiRelayRecord : FixedMessage<528> {
    static WebapiRelayRecord Build(const char* tag, pid_t pid, const char* text);
    // "COM_TEST" and the process id in a zero-filled record, no text.
    static WebapiRelayRecord CommunicationTest(pid_t pid);
};

// ---- Upgrade step
// ---------------------------------------------------------------------------------- 16 bytes: the
// 8-character type and the 8-character step code, no terminator.
#define UPGRADE_MSG_TYPE "UPGRADE "
#define UPGRADE_MSG_TYPE_UB_REMOT "UB_REMOT"

struct QUELHA_EXPORT UpgradeMessage : FixedMessage<16> {
    // "UPGRADE " and the step code ("PRESTART", "STARTCU ", "START   ", "STARTPKG", "DONE_PAS",
    // "FAIL_PAS", "FAIL_UPG", "FAIL_ACT").
    static UpgradeMessage Step(const char* code);
    // "UB_REMOT" and eight zero bytes.
    static UpgradeMessage UbRemote();
};

// ---- Data scrubbing
// -------------------------------------------------------------------------------- 56 bytes,
// blank-filled: the code ("SCRUBDO ", "SCRUBCNL", "SCRUBPAU"), the space type as
// "%016x" at 8, the space path at 24 with a terminator (at most 31 characters), blanks after it.
struct QUELHA_EXPORT ScrubbingMessage : FixedMessage<56> {
    static ScrubbingMessage Build(const char* code, unsigned spaceType, const char* spacePath);
};

// ---- Senders -----------------------------------------------------------------------------------
// Sends an after-fork report (1072-byte frame, no attachment). 0 sent; -1 when an argument is
// null or the send failed.
QUELHA_EXPORT int HASendAisAfterFork(const char* tag, const char* text);
// Sends a notification text to the peer (RemoteNotifyMessage, no attachment). The result of
// SendAisMsg (0 sent); -1 for a null text.
QUELHA_EXPORT int QUELHANotifyRemote(const char* text);
// Asks the peer to apply the action to one of its services. 1 sent, 0 failed.
QUELHA_EXPORT int HAAskRemoteActionOnQuelservice(const char* action, const char* service);
