// The cluster package's comparison of a space's RAID layout on this node with the layout a peer
// sent ("raid_layout_equal", raid_layout.cpp); the comparison alone is here, so that the fuzz
// target of the peer's layouts reads with it.
#pragma once

#include <string>

#include <json/json.h>

namespace webapi {

// Whether two RAID layouts are the same: arrays of {"path", "disks"} (the JSON form of the
// library's repair records), with the same number of arrays, the same path at each place and the
// same disk locations ("index" of each member of "disks") in each array; the device names and
// sizes of the disks may differ between the nodes. A layout of any other form is never the same;
// why then names what differs or is malformed.
bool SameRaidLayout(const Json::Value& own, const Json::Value& asked, std::string& why);

}  // namespace webapi
