// Findhost discovery library of the platform (stand-in): the query and answer packets by which a
// storage server finds the other servers on a network segment, sent as UDP broadcasts to port
// 9999. The packet format is the stand-in's own (platform/src/findhost/README.md); the answering
// side is the program quelha-findhost.
#pragma once

#include <quelplatform/export.h>

#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FHOST_PORT 9999
#define FHOST_MAX_PACKET 8192

// ---- Log settings ------------------------------------------------------------------------------
typedef void (*FHOST_LOG_FUNC)(const char* text);

typedef struct _tag_FHOST_LOG_ {
    int level;  // 0 quiet, 1 errors
    FHOST_LOG_FUNC func;
} FHOST_LOG;

// The platform's logger of findhost errors: the stand-in's syslog is ".platform/findhost.log",
// one line per error.
QUELPLATFORM_EXPORT void FHOSTLogDefSyslogErr(const char* text);
// Sets the log record. 0, or -1 for a null record or function or a level other than 0 and 1.
QUELPLATFORM_EXPORT int FHOSTLogFuncSet(FHOST_LOG* log, int level, FHOST_LOG_FUNC func);

// ---- Answers -----------------------------------------------------------------------------------
// What a server answers about itself, and (before a query goes out) what the asker supports.
typedef struct _tag_NASINFO_ {
    // The asker's side: the protocol version and time-out it supports, the services it supports
    // and those it runs (bit n for service n).
    unsigned int suppVersion;
    unsigned int suppTimeout;
    unsigned int suppServ;
    unsigned int runServ;
    // The answer.
    int accept;  // acceptance code: 2 an answer to take, bit 4 set for a server that is also a host
    char szHostname[64];
    unsigned int xqmVersion;  // operating-system build number
    int status;               // status code of the server
    uint32_t ip;              // its address on the segment, network byte order
    uint32_t netmask;         // network byte order
    char szModel[64];
    char szMac[20];  // "xx:xx:xx:xx:xx:xx"
    char szSN[32];
    unsigned short httpPort;
    unsigned short httpsPort;
} NASINFO;

// 0, or -1 for a null record. SuppClear clears the record's support fields and sets the protocol
// version and time-out; RunClear clears the services run; SuppSet and RunSet add service 0..31.
QUELPLATFORM_EXPORT int FHOSTNasinfoServSuppClear(const FHOST_LOG* log, NASINFO* info,
                                                  unsigned int version, unsigned int timeout);
QUELPLATFORM_EXPORT int FHOSTNasinfoServRunClear(const FHOST_LOG* log, NASINFO* info);
QUELPLATFORM_EXPORT int FHOSTNasinfoServSuppSet(const FHOST_LOG* log, NASINFO* info, int service);
QUELPLATFORM_EXPORT int FHOSTNasinfoServRunSet(const FHOST_LOG* log, NASINFO* info, int service);

// ---- Queries -----------------------------------------------------------------------------------
#define FHOST_MAX_IDS 32
#define FHOST_ID_MAC 124  // the asker's MAC address, a text

typedef struct _tag_FHOST_SENDPKT_ {
    NASINFO* info;  // the asker's support fields travel with the query
    int ids[FHOST_MAX_IDS];
    int idCount;
    int serv;
    int servRun;
    char szMac[20];
} FHOST_SENDPKT;

// Adds the ids (1..255, ended by 0) of what the query asks for. 0, or -1 for a null record, an id
// out of range or more than FHOST_MAX_IDS ids.
QUELPLATFORM_EXPORT int FHOSTSendPktIDAdd(const FHOST_LOG* log, FHOST_SENDPKT* packet, ...);
// Names the service the query is about and whether the asker runs it. 0, or -1 as above.
QUELPLATFORM_EXPORT int FHOSTSendPktIDAddServ(const FHOST_LOG* log, FHOST_SENDPKT* packet,
                                              int service, int run);
// Sets the value of an id that carries one (FHOST_ID_MAC: the asker's MAC address). 0, or -1 for
// another id, a null argument or a value that is not a MAC text of that length.
QUELPLATFORM_EXPORT int FHOSTSendPktIDSet(const FHOST_LOG* log, FHOST_SENDPKT* packet, int id,
                                          const char* value, int length);
// Writes the query into the buffer. Its length, 0 when it does not fit or the record is
// incomplete (no MAC, no ids).
QUELPLATFORM_EXPORT int FHOSTPacketWrite(const FHOST_LOG* log, unsigned char* buffer, int size,
                                         const FHOST_SENDPKT* packet);

// Reads a received datagram: 1 with the answer in info (cleared first), 0 when it is a query (no
// answer), -1 when it is no findhost packet or a malformed one (info cleared). Never reads past
// count bytes.
QUELPLATFORM_EXPORT int FHOSTPacketRead(const FHOST_LOG* log, const unsigned char* data, int count,
                                        NASINFO* info);

// Writes an answer (what the answering program sends). Its length, 0 when it does not fit.
QUELPLATFORM_EXPORT int FHOSTAnswerWrite(const FHOST_LOG* log, unsigned char* buffer, int size,
                                         const NASINFO* info);

// ---- Interfaces and sending ----------------------------------------------------------------
typedef struct _tag_FHOST_IFACE_ {
    char szName[32];
    int state;           // non-zero while the interface is up and running
    uint32_t ip;         // network byte order
    uint32_t netmask;    // network byte order
    uint32_t broadcast;  // network byte order
    int ifindex;
    unsigned char reserved[12];
    unsigned char mac[6];  // bytes 64 to 69 of the record
    unsigned char reserved2[10];
} FHOST_IFACE;

// Fills the table with the network stack's IPv4 interfaces of the name (its records, aliases
// "name:n" included), at most room. Their number; 0 when the stack has none; -1 for bad arguments
// or when the stack cannot be read.
QUELPLATFORM_EXPORT int FHOSTIfaceInit(const FHOST_LOG* log, FHOST_IFACE* table, int room,
                                       const char* ifname);
// Sends the datagram to the target through the interface (broadcast non-zero: as a broadcast).
// The number of bytes sent, -1 on failure.
QUELPLATFORM_EXPORT int FHOSTUDPSend(const FHOST_LOG* log, const unsigned char* buffer, int length,
                                     const struct sockaddr_in* target, const FHOST_IFACE* iface,
                                     int broadcast);
QUELPLATFORM_EXPORT uint16_t FHOSTSocketHtons(uint16_t port);

#ifdef __cplusplus
}
#endif
