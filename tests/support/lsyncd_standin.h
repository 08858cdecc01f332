// Test support: a stand-in of the package's file-sync (lsyncd) processes for a node root, which
// answers the library's control channel (include/quelha/system_sync.h) as the package's process
// does.
//
// StartLsyncdStandIn forks one responder for one process: it makes the process's command FIFO
// "/var/run/ha/lsyncd.fifoCmd.P" and data FIFO "/var/run/ha/lsyncd.fifoData.P" (P its pid) in
// the node, holds both open, then writes P into the process's pid file. It reads each command
// byte and answers on the data FIFO with a count line and that many "key:value" lines:
//   1 status:    "running:true", "consistent:true" or "consistent:false", then one
//                "error desc:<text>" per error;
//   2 events:    one "modify:/etc/pairvault.sync.<i>" per pending event;
//   3 abandoned: one "abandoned:/etc/pairvault.sync.<i>" per abandoned event;
//   4 consistency check: no reply.
// Each command it takes is appended to ".platform/lsyncd.log" as "<process> <command>" (process
// "system_sync", "system_sync_on_modify" or "local_backup"; command "status", "events",
// "abandoned", "consistency" or "unknown <n>"). What it answers comes from the node's
// ".platform/lsyncd.json", read at each command: an object with one member per process name,
// each {"consistent": bool, "events": n, "abandoned": n, "errors": [texts]}; what is missing or
// malformed takes the default (consistent, nothing pending, no errors). Counts are bounded to
// 1000, errors to 16 texts of at most 200 characters (a line end in one ends it).
//
// The responder ends at SIGTERM (removing its FIFOs and pid file), when the test process dies,
// and when its node root is gone.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "lsyncd_standin_state.h"
#include "node_root.h"

namespace quelha_test {

// The process names of the stand-in: 0 "system_sync", 1 "system_sync_on_modify",
// 2 "local_backup"; the empty text for others.
const char* LsyncdStandInName(int process);

// Forks the responder of the process (0, 1 or 2) for the node and waits (real time, at most 5 s)
// until its pid file names it. The responder's pid, or -1 (with the reason in *why).
pid_t StartLsyncdStandIn(const NodeRoot& node, int process, std::string* why);

// Sets the state of one process in the node's ".platform/lsyncd.json" (other processes kept).
void SetLsyncdStandInState(const NodeRoot& node, const std::string& process,
                           const LsyncdStandInState& state);

// The lines of the node's ".platform/lsyncd.log".
std::vector<std::string> LsyncdStandInJournal(const NodeRoot& node);

}  // namespace quelha_test
