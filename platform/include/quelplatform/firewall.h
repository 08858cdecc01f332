// Firewall module loading of the platform (stand-in). The platform loads the kernel's netfilter
// modules on behalf of named owners before their rules are appended, and unloads them for an
// owner that no longer needs them. The stand-in loads nothing: it records every call and fails
// the calls its state names; the layout is documented in platform/src/firewall/README.md.
//
// - ".platform/firewall.json": {"fail": ["iptablesNATModLoad", ...]} (written by tests)
// - ".platform/firewall.log": one JSON line per call: {"call":"iptablesCoreModLoad",
//   "owner":"HA","result":true}
#pragma once

#include <string>

#include <quelplatform/export.h>

namespace FW {

class QUELPLATFORM_EXPORT QUEL_IPTABLES_MODULES {
  public:
    // The core modules (filter tables and matches) for the owner. False for an empty owner, a
    // call the state fails, a malformed state or a call that cannot be recorded.
    static bool iptablesCoreModLoad(const std::string& owner);
    // The address translation modules for the owner; false as for iptablesCoreModLoad.
    static bool iptablesNATModLoad(const std::string& owner);
    // Releases the core modules of the owner; false as for iptablesCoreModLoad.
    static bool iptablesCoreModUnload(const std::string& owner);
    // Releases the address translation modules of the owner; false as for iptablesCoreModLoad.
    static bool iptablesNATModUnload(const std::string& owner);
};

}  // namespace FW
