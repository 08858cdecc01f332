// The status documents of the library, as the web interface receives them, rendered as plain
// text for a terminal: short aligned columns, in the documents' own words (their keys and their
// texts; no state is made up here). A renderer never throws, whatever the value holds: a member
// that is missing, empty or of another type shows as "-" (a row of optional findings is left
// out), control characters show as "?", a text longer than kMaxTextWidth is cut and ends in "...",
// and a list longer than its limit is cut with a line (or a tail) that says how many entries were
// left out, so that the output stays small for any input.
//
// The reasons of the disabled operations come from the library's description priority table
// (GetDescriptionPriorityMap): the renderer links the library's static archive.
#ifndef QUELHA_DEMO_STATUS_VIEW_H
#define QUELHA_DEMO_STATUS_VIEW_H

#include <cstddef>
#include <string>

#include <json/value.h>

namespace quelha_demo {

// The longest text shown in one cell, in characters.
constexpr std::size_t kMaxTextWidth = 64;
// The most descriptions, disk names or button names shown in one cell.
constexpr std::size_t kMaxListEntries = 12;
// The most spaces listed, and the most buttons other than the twelve known ones.
constexpr std::size_t kMaxSpaces = 32;
constexpr std::size_t kMaxOtherButtons = 12;

// The overview document (HALoadOverview: {"ha", "lnode", "rnode", "buttons"}), in three blocks:
//   "Pair": the cluster record's host, status, descriptions, can_switch_over, sync direction and
//           progress, heartbeat, uptime, the failed services and networks when there are any, and
//           the findings flags that are true;
//   "Nodes": one row per member (lnode, rnode; the member this document was built on marked
//           "*"): hostname, role, state, status, volumes (total/abnormal), space status and
//           description, unhealthy disks;
//   "Operations": the enabled and the hidden buttons, and each disabled button with the
//           descriptions that disable it (with the switchover reason they carry, for
//           "switchover"); when the top description puts the whole pair in a state (split brain,
//           upgrading, no cluster set up), that description explains the buttons it disables.
// A value that is not an object renders as one line saying so.
std::string RenderOverview(const Json::Value& overview);

// The space list document (HALoadSpace: {"spaces": [...]}; the bare array is taken too): one row
// per space with its name, type, raid type, status (the replication and health verdict),
// progress (the percentage a description carries, such as "syncing (40%)"), size, free size,
// descriptions and the repair it offers ("yes", with "passive", "cache", "degrade" as flagged).
std::string RenderSpaceList(const Json::Value& spaces);

// One line of the HA core's progress history (".platform/progress.log": "binding <step>" or
// "unbinding <step>") with the meaning of its step, as the binding and unbinding runs name their
// steps: "binding 3 (base cluster resources set)". A line of another form, or a step without a
// meaning, is shown as it stands (sanitised and cut like a cell).
std::string RenderProgressLine(const std::string& line);

// The text of one document value as the renderers show it: a text (sanitised and cut), a number,
// "true"/"false"; "-" for an empty text, null, an array or an object.
std::string CellText(const Json::Value& value);

}  // namespace quelha_demo

#endif  // QUELHA_DEMO_STATUS_VIEW_H
