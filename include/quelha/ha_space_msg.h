// Frames of the space construct exchange (unit "ha_space"): the requests the active node sends to
// the passive node, the passive's answers, and the construct type store that tells both message
// handlers which exchange they are in. The frame layouts are those of ha_msg.h:
//
//  - request (48 bytes): "STRUCT  ", the tag, the construct type as "%08x" at 16 for "TYPE REQ"
//    (zero bytes otherwise), zero bytes to 47; the kind's configuration file travels attached;
//  - resize request (88 bytes, "SPCRSREQ"): blanks from 16 to 47, the new size in MiB as "%08x"
//    at 48, the space path at 56 with a terminator, blanks after it;
//  - answer (56 bytes): blanks from 16 to 47, the result as "%08x" at 48;
//  - answer with text (1080 bytes): the answer, then the text at 56 with a terminator (at most
//    1023 characters), blanks after it.
#pragma once

#include <quelha/export.h>

#include <quelplatform/storage.h>

// The construct type store: a key=value file with the single key "constructType" (decimal).
#define HA_SPACE_DC_TYPE_FILE "/tmp/ha//ha_space_dc_type"
#define HA_SPACE_DC_TYPE_KEY "constructType"

// Request kinds of HASpaceDcSendReq.
#define HA_SPACE_DC_REQ_TYPE 1     // "TYPE REQ", no attachment
#define HA_SPACE_DC_REQ_PART 2     // "PART REQ" with "/tmp/ha//ha_dc_partition.conf"
#define HA_SPACE_DC_REQ_DRBD 3     // "DRBD REQ" with "/tmp/ha//ha_dc_drbd.conf"
#define HA_SPACE_DC_REQ_SPACE 4    // "SPACEREQ" with "/tmp/ha//ha_dc_space.conf"
#define HA_SPACE_DC_REQ_META 5     // "SPCMSREQ" with "/tmp/ha//ha_dc_meta.conf"
#define HA_SPACE_DC_REQ_ADDDISK 6  // "SPCADREQ" with "/tmp/ha//ha_dc_adddisk.conf"

// The longest space path the resize request carries (its field holds a terminator too).
#define HA_SPACE_DC_RESIZE_PATH_MAX 31

// Sends the request of the kind (1 to 6) to the peer with its attached file. Kind 1 first stores
// the construct type on this node (HA_SPACE_DC_TYPE_FILE) and sends nothing when it cannot. 0 when
// sent; -1 for a kind outside 1 to 6 ("unknown type"), a type that was not stored or a failed send.
QUELHA_EXPORT int HASpaceDcSendReq(int kind, unsigned int constructType);

// Asks the peer to grow its copy of the space to the record's size (ullDevSize, sent in MiB, the
// low 32 bits). 0 when sent; -1 for a missing record, a path longer than
// HA_SPACE_DC_RESIZE_PATH_MAX (refused, nothing sent: a cut path would name another space) or a
// failed send.
QUELHA_EXPORT int HASpaceDcSendResizeReq(const SPACE_INFO* space);

// Records the result in this node's space DC status, then sends the answer with the tag. 0 when
// sent; -1 for a missing tag or a failed send (the local record stays).
QUELHA_EXPORT int HASpaceDcSendRes(const char* tag, unsigned int result);

// As HASpaceDcSendRes with the text after the result (its first 1023 characters; a null text is
// empty).
QUELHA_EXPORT int HASpaceDcSendResText(const char* tag, unsigned int result, const char* text);

// The construct type of the exchange this node is in: the decimal value of "constructType" in
// HA_SPACE_DC_TYPE_FILE, 16 when the file, the key or a number is missing.
QUELHA_EXPORT unsigned int HASpaceDcConstructTypeGet();
