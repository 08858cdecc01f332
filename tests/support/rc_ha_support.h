// Test support: the package's service script "/var/packages/Pairvault/target/etc/rc.ha" as a fake
// tool. It records its argument vector in ".platform/calls.log" and ends with the status that
// ".platform/rc.ha/<action>.status" holds (0 when there is none), so that a test makes one action
// fail without touching the others.
#pragma once

#include <string>

#include "node_root.h"

namespace quelha_test {

constexpr const char* kRcHa = "/var/packages/Pairvault/target/etc/rc.ha";

inline void InstallRcHa(const NodeRoot& root) {
    root.InstallFakeTool(kRcHa,
                         "__s=\"${QUELHA_ROOT}/.platform/rc.ha/$1.status\"\n"
                         "if [ -f \"$__s\" ]; then exit \"$(cat \"$__s\")\"; fi\n"
                         "exit 0");
}

// Makes one action of the fake end with the status.
inline void SetRcHaStatus(const NodeRoot& root, const std::string& action, int status) {
    root.WriteFile("/.platform/rc.ha/" + action + ".status", std::to_string(status) + "\n");
}

}  // namespace quelha_test
