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

    // ---- Moving the resources
    // --------------------------------------------------------------------- Moves the chain from
    // this node to the peer ("crm resource migrate DUMMY_START") and waits: every 6 s for DUMMY_END
    // to stop here (the 22nd check that finds it running reboots this node), then every 30 s for it
    // to run on a node (the 202nd check of both waits together reboots this node). While the peer
    // is not online (status 3) the migration is taken back once ("crm resource unmigrate
    // DUMMY_START", tried again each pass until it succeeds). 0 the chain runs again elsewhere; -1
    // failure, time-out (a reboot was requested) or a migration that was taken back. The file-sync
    // consistency check and a pair without spaces only warn.
    static int ResourceMigrate();

    // 1 once CONF_SYNC, INFO_SET, DRBD and CHECKPOINT_LAST all run on this node (checked every
    // 30 s, 10 times); 0 after a failed operation here, or at the time-out, after which this node
    // is brought online in the cluster manager.
    static int WaitPassiveCrmDone();

    // 1 once DUMMY_END runs on this node (checked every 30 s, 160 times); 0 at once when it runs
    // on the peer, when this node has a location constraint or a failed operation, and at the
    // time-out.
    static int WaitActiveCrmDone();

    // 1 when this node is in standby and none of DUMMY_START, CHECKPOINT_LAST, CONF_SYNC, DRBD,
    // INFO_SET runs on it; 0 otherwise.
    static int IsLocalStandbyDone();
};

}  // namespace Lib
}  // namespace HA
}  // namespace QUEL
