// Findhost library stand-in: log settings, answer records, queries, and the packet format of
// both (platform/src/findhost/README.md).
#include <arpa/inet.h>
#include <stdarg.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "hacore/hacore_internal.h"
#include "quelplatform/findhost.h"
#include "quelplatform/quelenv.h"

namespace {

// Builds and parses packets made of an eight-byte header and a list of fields, each with an id, a
// zero byte, a 16-bit length and a value. For a query, the caller clears and sets the service
// masks in a NASINFO, adds the wanted ids, a service and a MAC text to a FHOST_SENDPKT, and
// FHOSTPacketWrite turns both into bytes. FHOSTAnswerWrite does the same for an answer record.
// FHOSTPacketRead checks either kind but fills a record just from an answer. The setters and the
// reader return -1 on bad input, while the writers return 0.
const unsigned char kMagic[4] = {'Q', 'F', 'H', '1'};
const unsigned char kTypeQuery = 1;
const unsigned char kTypeAnswer = 2;
const size_t kHeader = 8;  // magic, type, reserved, TLV count (16 bits)

// Ids of the query's own fields.
const int kIdSupport = 250;
const int kIdService = 251;
const int kIdAsked = 252;

// Ids of an answer's fields.
const int kIdHostname = 1;
const int kIdIp = 2;
const int kIdNetmask = 3;
const int kIdMac = 4;
const int kIdHttpPort = 5;
const int kIdHttpsPort = 6;
const int kIdAccept = 7;
const int kIdModel = 117;
const int kIdSerial = 118;
const int kIdStatus = 164;
const int kIdVersion = 166;

// Level 0 silences the log, and a null log is allowed, so callers can report without checking
// first.
void LogError(const FHOST_LOG* log, const char* text) {
    if (log != nullptr && log->level > 0 && log->func != nullptr) {
        log->func(text);
    }
}

// A MAC text: six pairs of hexadecimal digits joined by ":".
bool IsMacText(const char* text, size_t length) {
    if (length != 17) {
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        // Positions 2, 5, 8, 11 and 14 hold the colons: i % 3 is 2 exactly there.
        if (i % 3 == 2) {
            if (c != ':') {
                return false;
            }
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

// Collects one packet in memory and copies it out in Into, so a packet that does not fit leaves
// the caller's buffer untouched.
class Writer {
  public:
    // The last two zero bytes hold the place of the field count, which is known when Into runs.
    Writer(unsigned char type) {
        bytes_.assign(kMagic, kMagic + 4);
        bytes_.push_back(type);
        bytes_.push_back(0);
        bytes_.push_back(0);
        bytes_.push_back(0);
    }
    // The length must fit 16 bits and the id 8 bits, as higher bits are cut off. A 16-byte value
    // gets the length bytes 00 10 and takes 20 bytes in the packet.
    void Field(int id, const void* data, size_t length) {
        bytes_.push_back(static_cast<unsigned char>(id));
        bytes_.push_back(0);
        bytes_.push_back(static_cast<unsigned char>(length >> 8));
        bytes_.push_back(static_cast<unsigned char>(length & 0xFF));
        const unsigned char* p = static_cast<const unsigned char*>(data);
        bytes_.insert(bytes_.end(), p, p + length);
        ++count_;
    }
    // Reads at most 255 bytes and sends no terminating NUL; TextField adds it again on the reading
    // side.
    void Text(int id, const char* text) { Field(id, text, strnlen(text, 255)); }
    void U32(int id, uint32_t value) {
        const uint32_t be = htonl(value);
        Field(id, &be, 4);
    }
    void U16(int id, uint16_t value) {
        const uint16_t be = htons(value);
        Field(id, &be, 2);
    }
    // The packet's length, 0 when it does not fit.
    int Into(unsigned char* buffer, int size) {
        bytes_[6] = static_cast<unsigned char>(count_ >> 8);
        bytes_[7] = static_cast<unsigned char>(count_ & 0xFF);
        if (buffer == nullptr || size < 0 || bytes_.size() > static_cast<size_t>(size) ||
            bytes_.size() > FHOST_MAX_PACKET) {
            return 0;
        }
        memcpy(buffer, bytes_.data(), bytes_.size());
        return static_cast<int>(bytes_.size());
    }

  private:
    std::vector<unsigned char> bytes_;
    unsigned count_ = 0;
};

uint32_t ReadU32(const unsigned char* p) {
    uint32_t be;
    // Copied rather than read through a cast pointer, because a value can start at any byte offset
    // in the packet.
    memcpy(&be, p, 4);
    return ntohl(be);
}

// A text field into a record field of size bytes: at most size-1 bytes, no NUL.
bool TextField(const unsigned char* value, size_t length, char* field, size_t size) {
    // A length equal to size is refused too, since the NUL needs the last byte. The text is not
    // shortened: a false result makes FHOSTPacketRead reject the packet.
    if (length >= size || memchr(value, '\0', length) != nullptr) {
        return false;
    }
    memcpy(field, value, length);
    field[length] = '\0';
    return true;
}

}  // namespace

extern "C" {

void FHOSTLogDefSyslogErr(const char* text) {
    if (text == nullptr) {
        return;
    }
    // At most 1024 bytes are taken, and line breaks become spaces below, so one call adds one line
    // to the log file.
    std::string line(text, strnlen(text, 1024));
    for (char& c : line) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    hacore::AppendWhole(quelenv::PlatformPath("findhost.log"), line + "\n");
}

int FHOSTLogFuncSet(FHOST_LOG* log, int level, FHOST_LOG_FUNC func) {
    // A function is required even for level 0, and a refused call leaves the old settings in
    // place.
    if (log == nullptr || func == nullptr || (level != 0 && level != 1)) {
        return -1;
    }
    log->level = level;
    log->func = func;
    return 0;
}

// Starts a fresh support record: the mask is emptied, so this belongs before the
// FHOSTNasinfoServSuppSet calls. The mask of running services is left alone and has its own clear
// function.
int FHOSTNasinfoServSuppClear(const FHOST_LOG* log, NASINFO* info, unsigned int version,
                              unsigned int timeout) {
    if (info == nullptr) {
        LogError(log, "FHOSTNasinfoServSuppClear: no record");
        return -1;
    }
    info->suppVersion = version;
    info->suppTimeout = timeout;
    info->suppServ = 0;
    return 0;
}

int FHOSTNasinfoServRunClear(const FHOST_LOG* log, NASINFO* info) {
    if (info == nullptr) {
        LogError(log, "FHOSTNasinfoServRunClear: no record");
        return -1;
    }
    info->runServ = 0;
    return 0;
}

int FHOSTNasinfoServSuppSet(const FHOST_LOG* log, NASINFO* info, int service) {
    if (info == nullptr || service < 0 || service > 31) {
        LogError(log, "FHOSTNasinfoServSuppSet: bad argument");
        return -1;
    }
    info->suppServ |= 1u << service;
    // Each service is one bit of the mask: service 3 sets 0x8, and setting it again changes
    // nothing. The unsigned 1 keeps the shift to bit 31 well defined.
    return 0;
}

int FHOSTNasinfoServRunSet(const FHOST_LOG* log, NASINFO* info, int service) {
    if (info == nullptr || service < 0 || service > 31) {
        LogError(log, "FHOSTNasinfoServRunSet: bad argument");
        return -1;
    }
    info->runServ |= 1u << service;
    return 0;
}

// The list of int ids must end with 0. Ids read before a bad one stay in the packet, so -1 does
// not mean that it is unchanged.
int FHOSTSendPktIDAdd(const FHOST_LOG* log, FHOST_SENDPKT* packet, ...) {
    if (packet == nullptr) {
        LogError(log, "FHOSTSendPktIDAdd: no packet");
        return -1;
    }
    va_list ap;
    va_start(ap, packet);
    int rc = 0;
    for (int id = va_arg(ap, int); id != 0; id = va_arg(ap, int)) {
        // An id is sent as one byte, hence the limit of 255. The count is checked before each
        // store, so the array cannot be overrun.
        if (id < 1 || id > 255 || packet->idCount < 0 || packet->idCount >= FHOST_MAX_IDS) {
            LogError(log, "FHOSTSendPktIDAdd: bad id");
            rc = -1;
            break;
        }
        packet->ids[packet->idCount++] = id;
    }
    va_end(ap);
    return rc;
}

// A packet holds one service, so a second call replaces the first.
int FHOSTSendPktIDAddServ(const FHOST_LOG* log, FHOST_SENDPKT* packet, int service, int run) {
    if (packet == nullptr || service < 0 || service > 31) {
        LogError(log, "FHOSTSendPktIDAddServ: bad argument");
        return -1;
    }
    packet->serv = service;
    packet->servRun = run != 0 ? 1 : 0;
    return 0;
}

int FHOSTSendPktIDSet(const FHOST_LOG* log, FHOST_SENDPKT* packet, int id, const char* value,
                      int length) {
    // The negative length is ruled out before the cast, which would turn it into a huge size.
    // IsMacText then demands exactly 17 characters, so the copy and its NUL take 18 bytes.
    if (packet == nullptr || value == nullptr || id != FHOST_ID_MAC || length < 0 ||
        !IsMacText(value, static_cast<size_t>(length))) {
        LogError(log, "FHOSTSendPktIDSet: bad argument");
        return -1;
    }
    memcpy(packet->szMac, value, static_cast<size_t>(length));
    packet->szMac[length] = '\0';
    return 0;
}

int FHOSTPacketWrite(const FHOST_LOG* log, unsigned char* buffer, int size,
                     const FHOST_SENDPKT* packet) {
    // At least one id and a well-formed MAC are required, so FHOSTSendPktIDAdd and
    // FHOSTSendPktIDSet come before this call. The service and the NASINFO are not checked.
    if (packet == nullptr || packet->idCount < 1 || packet->idCount > FHOST_MAX_IDS ||
        !IsMacText(packet->szMac, strnlen(packet->szMac, sizeof(packet->szMac)))) {
        LogError(log, "FHOSTPacketWrite: incomplete query");
        return 0;
    }
    Writer w(kTypeQuery);
    unsigned char support[16];
    const NASINFO empty = NASINFO();
    // Without a NASINFO the support field is still written, with four zeros, so the field is
    // present in each query.
    const NASINFO& info = packet->info != nullptr ? *packet->info : empty;
    const uint32_t fields[4] = {htonl(info.suppVersion), htonl(info.suppTimeout),
                                htonl(info.suppServ), htonl(info.runServ)};
    memcpy(support, fields, sizeof(support));
    w.Field(kIdSupport, support, sizeof(support));
    const uint32_t service[2] = {htonl(static_cast<uint32_t>(packet->serv)),
                                 htonl(static_cast<uint32_t>(packet->servRun))};
    w.Field(kIdService, service, sizeof(service));
    unsigned char asked[FHOST_MAX_IDS];
    for (int i = 0; i < packet->idCount; ++i) {
        asked[i] = static_cast<unsigned char>(packet->ids[i]);
    }
    w.Field(kIdAsked, asked, static_cast<size_t>(packet->idCount));
    w.Text(FHOST_ID_MAC, packet->szMac);
    // With n asked ids the packet takes 8 + 20 + 12 + (4 + n) + 21 bytes, which is 66 for a single
    // id.
    const int n = w.Into(buffer, size);
    if (n == 0) {
        LogError(log, "FHOSTPacketWrite: the buffer is too small");
    }
    return n;
}

int FHOSTAnswerWrite(const FHOST_LOG* log, unsigned char* buffer, int size, const NASINFO* info) {
    if (info == nullptr) {
        return 0;
    }
    Writer w(kTypeAnswer);
    w.U32(kIdAccept, static_cast<uint32_t>(info->accept));
    w.Text(kIdHostname, info->szHostname);
    w.U32(kIdVersion, info->xqmVersion);
    w.U32(kIdStatus, static_cast<uint32_t>(info->status));
    // The address and the netmask go out byte for byte, without htonl, and FHOSTPacketRead copies
    // them back the same way. They therefore have to be in network byte order in the record
    // already.
    w.Field(kIdIp, &info->ip, 4);
    w.Field(kIdNetmask, &info->netmask, 4);
    w.Text(kIdModel, info->szModel);
    w.Text(kIdMac, info->szMac);
    w.Text(kIdSerial, info->szSN);
    w.U16(kIdHttpPort, info->httpPort);
    w.U16(kIdHttpsPort, info->httpsPort);
    const int n = w.Into(buffer, size);
    if (n == 0) {
        LogError(log, "FHOSTAnswerWrite: the buffer is too small");
    }
    return n;
}

// Returns 1 for an answer, 0 for a well-formed query and -1 for anything else. The record is
// zeroed first and receives the parsed values at the very end, so a rejected packet leaves no
// partial data in it.
int FHOSTPacketRead(const FHOST_LOG* log, const unsigned char* data, int count, NASINFO* info) {
    if (info == nullptr) {
        return -1;
    }
    memset(info, 0, sizeof(*info));
    if (data == nullptr || count < static_cast<int>(kHeader) || memcmp(data, kMagic, 4) != 0 ||
        data[5] != 0) {
        return -1;
    }
    const unsigned char type = data[4];
    if (type != kTypeQuery && type != kTypeAnswer) {
        return -1;
    }
    const size_t fields = (static_cast<size_t>(data[6]) << 8) | data[7];
    const size_t size = static_cast<size_t>(count);
    size_t at = kHeader;
    std::set<int> seen;
    NASINFO answer;
    memset(&answer, 0, sizeof(answer));
    for (size_t i = 0; i < fields; ++i) {
        // At this point at never exceeds size: it starts at 8, which count must reach, and moves
        // on after a length check. The unsigned subtraction therefore cannot wrap, and the byte at
        // + 1 is read once four bytes are known to remain.
        if (size - at < 4 || data[at + 1] != 0) {
            return -1;
        }
        const int id = data[at];
        const size_t length = (static_cast<size_t>(data[at + 2]) << 8) | data[at + 3];
        at += 4;
        // A repeated id rejects the packet, even for an id the reader does not know, so no field
        // can overwrite an earlier one.
        if (size - at < length || !seen.insert(id).second) {
            return -1;
        }
        const unsigned char* value = data + at;
        at += length;
        // For a query just the framing is checked; its values are not interpreted and the record
        // stays zeroed.
        if (type == kTypeQuery) {
            continue;
        }
        bool ok = true;
        switch (id) {
            case kIdHostname:
                ok = TextField(value, length, answer.szHostname, sizeof(answer.szHostname));
                break;
            case kIdModel:
                ok = TextField(value, length, answer.szModel, sizeof(answer.szModel));
                break;
            case kIdSerial:
                ok = TextField(value, length, answer.szSN, sizeof(answer.szSN));
                break;
            case kIdMac:
                ok = TextField(value, length, answer.szMac, sizeof(answer.szMac));
                break;
            case kIdIp:
            case kIdNetmask:
                ok = length == 4;
                if (ok) {
                    memcpy(id == kIdIp ? &answer.ip : &answer.netmask, value, 4);
                }
                break;
            case kIdAccept:
            case kIdStatus:
            case kIdVersion:
                ok = length == 4;
                if (ok) {
                    // The accept and status values are stored as int, so anything above 0x7FFFFFFF
                    // is refused instead of turning negative. The version is unsigned and takes
                    // the full range.
                    const uint32_t v = ReadU32(value);
                    if (id == kIdVersion) {
                        answer.xqmVersion = v;
                    } else if (v > 0x7FFFFFFFu) {
                        ok = false;
                    } else if (id == kIdAccept) {
                        answer.accept = static_cast<int>(v);
                    } else {
                        answer.status = static_cast<int>(v);
                    }
                }
                break;
            case kIdHttpPort:
            case kIdHttpsPort:
                ok = length == 2;
                if (ok) {
                    // The high byte comes first: 1F 90 gives 0x1F90, which is port 8080.
                    const uint16_t port = static_cast<uint16_t>((value[0] << 8) | value[1]);
                    (id == kIdHttpPort ? answer.httpPort : answer.httpsPort) = port;
                }
                break;
            default:
                break;  // a field this reader does not know is skipped
        }
        if (!ok) {
            return -1;
        }
    }
    // The announced fields must use up the packet exactly; bytes left over after the last one
    // reject it.
    if (at != size) {
        return -1;
    }
    if (type == kTypeQuery) {
        return 0;
    }
    // An answer always says where the server is and whether to take it.
    if (seen.count(kIdIp) == 0 || seen.count(kIdNetmask) == 0 || seen.count(kIdMac) == 0 ||
        seen.count(kIdAccept) == 0) {
        // Other fields may be absent and then stay zero or empty in the record.
        LogError(log, "FHOSTPacketRead: incomplete answer");
        return -1;
    }
    *info = answer;
    return 1;
}

}  // extern "C"
