// The status documents of the library, as the web API serves them, rendered as plain text for a
// terminal: short aligned columns, in the documents' own words. A renderer never throws, whatever
// the value holds: a member that is missing or of another type shows as "-" (or its line is left
// out), and long lists are cut, with a line that says how many entries were left out.
#ifndef QUELHA_DEMO_STATUS_VIEW_H
#define QUELHA_DEMO_STATUS_VIEW_H

#include <string>

#include <json/value.h>

namespace quelha_demo {

// The overview document (HALoadOverview): the pair's state with its description texts, each
// node's name, role, state and spaces, and the operations that are disabled with their reasons.
std::string RenderOverview(const Json::Value& overview);

// The space list document: each space with its name, role, sync state and progress.
std::string RenderSpaceList(const Json::Value& spaces);

}  // namespace quelha_demo

#endif  // QUELHA_DEMO_STATUS_VIEW_H
