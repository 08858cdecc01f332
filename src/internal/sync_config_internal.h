// The configuration sync's reading of the peer's answer to its last stage, kept apart so that a
// fuzz target can feed it any reply.
#pragma once

#include <string>

#include <json/json.h>

#include <quelplatform/hacore.h>

namespace quelha_internal {

// What the peer answered, checked: both host names, and the MAC address of each LAN port
// (empty, or six pairs of hexadecimal digits joined by ':').
struct SyncPeerAnswer {
    std::string host0;
    std::string host1;
    std::string macs[HA_CONF_SLOT_COUNT];
};

// A host name as the pair stores it: a non-empty text of at most 63 characters without control
// bytes.
bool IsSyncHostName(const Json::Value& value);
// A MAC address as the pair stores it: empty, or "xx:xx:xx:xx:xx:xx" with hexadecimal digits.
bool IsSyncMac(const std::string& text);

// Reads the reply's data of the last stage; logs its own ERROR line for each refusal. 1 with the
// answer filled; 7 the peer is not standalone; 0 host names missing or malformed, or a MAC
// address that is not one; 4 equal host names (ignoring letter case). Never throws.
int ReadSyncReply(const Json::Value& reply, SyncPeerAnswer& answer);

}  // namespace quelha_internal
