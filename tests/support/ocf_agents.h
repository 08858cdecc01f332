// Test support: the stand-in resource agents of the package's OCF provider "quelvane"
// (tests/support/ocf/quelvane/: Dummy, ocf_wrapper_serv, ocf_wrapper_fs, IPaddr2, Confsync,
// Infoset, drbd, Checkpoint_last, ping, and the shell file ".quelvane.sh" they share), and their
// place in a node of the real engine.
//
// A node on the real engine sees "<node root>/.engine/ocf" as its /usr/lib/ocf/resource.d (the
// host's providers heartbeat, pacemaker and linbit bound into it read-only), so the agents
// installed at "<node root>/.engine/ocf/quelvane/" are its ocf:quelvane:<agent>. The agents learn
// their node root from QUELHA_ROOT in their environment and keep their state under the node's
// /run:
//  - Dummy hands over to ocf:heartbeat:Dummy, ping to ocf:pacemaker:ping (host_list only host
//    names and addresses), IPaddr2 to ocf:heartbeat:IPaddr2 for each HA address of the node's
//    ha.conf (or the one address of its ip parameter);
//  - ocf_wrapper_serv runs the node's "/var/packages/Pairvault/target/etc/rc.ha" with
//    "start-allservices" / "stop-allservices", ocf_wrapper_fs the node's initscript (a node path)
//    with "startall" / "stopall";
//  - Confsync, Infoset, Checkpoint_last and drbd are promotable: their role ("Slave", "Master")
//    lies in "/run/quelvane/<agent>-<instance>.state", the promotion score is set with
//    crm_attribute --promotion while they run; drbd also drives the node's "/usr/bin/drbdadm"
//    (the DRBD tools' stand-in, drbd_support.h): up and down of a defined drbd_resource, primary
//    and secondary of it, or of every up resource ("all") when DRBD does not define that name.
// Monitor tells 7 stopped, 0 running (unpromoted), 8 promoted; validate-all 5 when the node lacks
// the agent's program, 6 for a parameter the agent cannot use.
#pragma once

#include <string>
#include <vector>

#include "node_root.h"

namespace quelha_test {

// The providers folder of a node on the real engine, below its root, and the provider's folder.
constexpr const char* kEngineOcfDir = "/.engine/ocf";
constexpr const char* kQuelvaneAgentDir = "/.engine/ocf/quelvane";
// The shell file the agents share (not an agent: hidden and not executable).
constexpr const char* kQuelvaneShared = ".quelvane.sh";

// The agents' names, in the order the library's Pacemaker script first names them.
const std::vector<std::string>& QuelvaneAgents();

// The agents' folder in the source tree.
std::string QuelvaneAgentSourceDir();

// Copies every agent (mode 0755) and the shared file (0644) to "<node root>/.engine/ocf/quelvane/";
// false (and a failure of the test) when one cannot be read or written.
bool InstallQuelvaneAgents(const NodeRoot& root);

}  // namespace quelha_test
