// What the pair demo's two modes share: the documents of the current node, printed as the run
// prints them (rendered, or raw with --json).
#pragma once

#include <string>

namespace quelha_demo {

// Prints the overview and the space list of the node QUELHA_ROOT names under the title.
void ShowNodeDocuments(const std::string& title);

}  // namespace quelha_demo
