// Test support for the real-engine node harness (real_engine.h): what runs inside a node that the
// harness made, shared by the harness and by quelha-engine-ctl (the program the real-engine rc.ha
// runs): processes seen from the host, a command run inside a node, and the start and stop of
// the engine's daemons (corosync and pacemakerd) by recorded pid. Needs no GoogleTest and no
// NodeRoot: everything is named by the node root's folder and ".platform/engine.json".
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "real_engine_state.h"

namespace quelha_test {

// The engine's folders below a node root ("<root>/.engine/<folder>"), each bind-mounted over "/"
// followed by the same folder inside the node, the OCF providers' folder "ocf" aside.
extern const char* const kEngineFolders[];
extern const size_t kEngineFolderCount;

// What the host sees of one process (from /proc/<pid>/stat, /proc/<pid>/ns/pid).
struct ProcInfo {
    bool ok = false;
    pid_t ppid = 0;
    unsigned long long start = 0;
    std::string comm;
    char state = '?';
};
ProcInfo ReadProcInfo(pid_t pid);
// The pid namespace of the process ("pid:[<inode>]"); empty when it cannot be read.
std::string PidNamespaceOf(pid_t pid);
// Every process of the host, and those in the given pid namespace.
std::vector<pid_t> AllProcesses();
std::vector<pid_t> ProcessesInNamespace(const std::string& ns);
// The process runs (not a zombie) and is the one that started at that time (0: any).
bool ProcessRuns(pid_t pid, unsigned long long start);
// Polls until none of the processes runs; false when the deadline passed first.
bool WaitProcessesGone(const std::vector<EngineProcess>& processes, double seconds);
// The argument vector of a process (/proc/<pid>/cmdline, at most 64 KiB).
std::vector<std::string> ProcessArgs(pid_t pid);

// A pause of real time while a poll waits on the engine (milliseconds).
void PollPause(int milliseconds);

// ".platform/engine.json" of the node root, read and checked.
EngineInfo ReadEngineInfo(const std::string& root);
std::string EnginePidsPath(const std::string& root);

// Runs a program (args[0] an absolute path) with the variables of env ("NAME=value") added to or
// replacing this process's own; standard input /dev/null, standard output and error to *output
// when given (at most 4 MiB kept), to /dev/null otherwise. The exit status, -1 when it could not
// run or a signal ended it.
int RunCapture(const std::vector<std::string>& args, const std::vector<std::string>& env,
               std::string* output);

// Runs a command inside the node whose pid 1 is given:
//   nsenter -t <pid1> -n -m -u -p -w env HOME=<home> QUELHA_ROOT=<root> PATH=... argv...
// Standard input is /dev/null; standard output and error go to *output when it is given (at most
// 4 MiB kept), to /dev/null otherwise. The exit status, -1 when it could not run or a signal
// ended it.
int NodeExec(const EngineInfo& info, const std::string& root, const std::vector<std::string>& argv,
             std::string* output);

// Starts the engine of the node: writes a seed CIB when the node has none (dc-deadtime=2s,
// stonith-enabled=false, no-quorum-policy=ignore; made inside the node, hacluster-owned, mode
// 600), starts `corosync -f`, waits until it answers, then `pacemakerd -f`, each with setsid so
// that it becomes a child of the node's pid 1, and records both pids in "<root>/.engine/pids".
// The node's corosync.conf and authkey must be in place. False with the reason when a step fails
// (what it started is stopped again).
bool StartEngineDaemons(const std::string& root, std::string* why);

// Stops the engine of the node by its recorded pids: SIGTERM to pacemakerd and a wait for it and
// for the children it had, then SIGTERM to corosync and a wait; what is left after the wait is
// ended with SIGKILL and named in *why (the stop then fails). The pids file is emptied. True when
// nothing was running.
bool StopEngineDaemons(const std::string& root, std::string* why);
// The same for several nodes at once, each step on all of them before the next: pacemakerd of
// every node, then corosync of every node.
bool StopEngineDaemons(const std::vector<std::string>& roots, std::string* why);

}  // namespace quelha_test
