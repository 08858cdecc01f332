// Internal to the library: the removal of state files by pattern, with the remover given by the
// caller, and the reading of the support form's reply.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <json/json.h>

namespace ha_state {

// Removes one file (a node path); true when it is gone.
using FileRemover = std::function<bool(const std::string& nodePath)>;

// The patterns of the cluster manager's state and of the node's run state, in their order.
const std::vector<std::string>& CrmStatePatterns();
const std::vector<std::string>& LocalStatePatterns();

// The node paths that the patterns match, in pattern order and, within one pattern, in name
// order. A pattern is a folder followed by a name that may hold "*", "?" and "[...]"; names
// beginning with "." match only a pattern that begins with "." itself. Folders are left out
// (links are not followed); a pattern that matches nothing adds nothing.
std::vector<std::string> MatchingFiles(const std::vector<std::string>& patterns);

// Hands every file the patterns match to the remover, one by one; a failed removal is logged and
// the others go on. 1 when every removal succeeded, 0 otherwise.
int RemoveMatchingFiles(const std::vector<std::string>& patterns, const FileRemover& remover);

// The remover of the node: unlink; a file that is already gone counts as removed.
bool RemoveNodeFile(const std::string& nodePath);

// The reply of the support form's web API: true only for an object whose "success" is true.
bool SupportFormReplySucceeded(const Json::Value& reply);

}  // namespace ha_state
