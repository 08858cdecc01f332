// The kernel's status file of DRBD 8.4, "/proc/drbd" (the node path under the root), as the
// stand-in renders it from its state ".platform/drbd.json". Layout in README.md beside this file.
#pragma once

#include <string>

#include <json/json.h>

namespace drbd_proc {

// The text of "/proc/drbd" for the state: the version lines, then one block per up resource
// with a minor, in the order of the minors.
std::string Render(const Json::Value& state);

// Writes the rendered text whole to "/proc/drbd" under the node root, or removes the file when
// the state says the kernel module is not loaded ("module_loaded": false). Whether it worked.
bool Publish(const Json::Value& state);

}  // namespace drbd_proc
