// The pair's Pacemaker configuration and the moves of its resources (unit "crm").
//
// The pair runs one fixed set of resources, written as a crm-shell script and loaded by the
// package's crm: the primitives DUMMY_START (head of the chain), DUMMY_END (its tail: where it
// runs, the node is active), SERV, FS, IP, the master/slave sets CONF_SYNC, INFO_SET, DRBD and
// CHECKPOINT_LAST, and the clone PING_SERVER. The package's tools lie in
// "/var/packages/Pairvault/target/usr/bin/".
#pragma once

#include <quelha/export.h>

#include <set>
#include <string>

namespace QUEL {
namespace HA {
namespace Lib {

class QUELHA_EXPORT Crm {
  public:
    // ---- The default configuration
    // ---------------------------------------------------------------- Writes the default script to
    // "/tmp/crm_conf.xml", created anew (an existing file or link is removed first, the new one
    // created exclusively with mode 0600, links not followed), with the ping server's address as
    // the host list of PING_SERVER_ when it is an IPv4 address and "127.0.0.1" otherwise (ERROR
    // "Failed to get ping server ip"). The number of resources the script defines (10); -1 when it
    // cannot be written whole (nothing is left of it then).
    static int ConfPrepareDefault();

    // The resource ids that "crm_resource --list" reports (a set or clone by the id of its inner
    // primitive), replacing ids; their number. -1 when the tool cannot be run or ends with a
    // non-zero status, ids then untouched.
    static int GetResources(std::set<std::string>& ids);

    // -1 while the cluster stack does not run; otherwise the number of configured resources.
    static int GetResourceCount();

    // Erases the cluster manager's configuration ("crm configure erase"; with full also
    // "cibadmin --erase --force", both nodes put into standby before and again after) and waits up
    // to 122 s for no resource to be left. Always 0.
    static int ConfReset(bool full);

    // ConfReset, then loads the default script with "crm -f" (up to three attempts) until all ten
    // resources are configured. 0 loaded, -1 not; the script is removed on every way out.
    static int ConfInit(bool full);
};

}  // namespace Lib
}  // namespace HA
}  // namespace QUEL
