// The interface info set (unit "cib_if_info"): this node's network interfaces with address, mask
// and link state, published as "/tmp/ha/info_if.local" and kept by the peer as
// "/tmp/ha/info_if.remote".
//
// The set is a JSON array, one object per interface in the listing's order: IF_ID (the name),
// IF_IP, IF_MASK (texts), IF_STATUS ("On" with link, else "Off") and, for a bond with member
// ports, IF_SLAVES (an array of objects of the same form, one per member in the bond's order).
#pragma once

#include <quelha/export.h>

#include <json/json.h>

#include <quelplatform/hacore.h>
#include <quelplatform/network.h>

// Lists this node's interfaces (kinds 6: the interfaces that carry its addresses, however many)
// and writes the set whole and sends it to the peer. 0 written (whatever the send gave); -1 when
// the interfaces cannot be listed (ERROR "Failed to enumerate network portals [...]"), one of them
// cannot be converted (ERROR "Failed to json of net interface [%s]") or the file cannot be
// written: the previous set then stays, and nothing is sent.
QUELHA_EXPORT int SetCibIfInfo();

// One interface record as its object; false when a bond's members cannot be had.
QUELHA_EXPORT bool HAIfInfoToJson(const QUEL_NET_IF_INFO& record, Json::Value& out);

// The interface info set of a node type: this node's when the type resolves to this node,
// otherwise the peer's copy. A null value when the file is missing (nothing logged) or cannot be
// read as a JSON array (ERROR "Failed to read IF info json: <path>").
QUELHA_EXPORT Json::Value GetCibIfInfo(_tag_NODE_TYPE_ nodeType);

// A copy of one interface object with node-independent names (HAUnbiasedIfname): the IF_ID of the
// object and, for a bond, the IF_ID of each of its members. An entry that is no object is
// returned as it is.
QUELHA_EXPORT Json::Value GetUnbiasedCibIFInfo(const Json::Value& entry);
