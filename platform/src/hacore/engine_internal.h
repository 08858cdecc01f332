// HA core: the engine mode of the cluster manager's view. A node whose ".platform/engine.json"
// is present and valid runs a real cluster engine (Corosync and Pacemaker in the node's own
// namespaces); the cluster-manager functions then read and change that engine through the
// Pacemaker tools at the package's bin folder under the node root, instead of node.json.
//
// Everything the tools print is outside input: the readers here are bounded and never throw.
// Internal to libquelplatform.
#pragma once

#include <stddef.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace hacore {
namespace engine {

// ---- ".platform/engine.json" --------------------------------------------------------------------

// What the harness that started the node's engine records about it.
struct Info {
    long pid1 = 0;     // the node's pid 1 as the host sees it (> 0)
    std::string home;  // the HOME of the node's tools (an absolute path)
};

// The largest engine.json read.
constexpr size_t kMaxInfoSize = 64 * 1024;

// Parses the text of engine.json: a strict JSON object with "pid1" (an integer of 1 to INT_MAX)
// and "home" (an absolute path without a NUL, at most 4095 bytes); other members are passed
// over. False, with info unchanged, for anything else.
bool ParseInfo(const std::string& text, Info& info);

// Whether this node runs on the engine: engine.json of the current node root is present and
// valid (read again at each call).
bool Enabled();

// ---- What crm_mon shows -------------------------------------------------------------------------

// One node of the cluster as `crm_mon --output-as=xml -1` lists it.
struct NodeView {
    bool online = false;
    bool standby = false;  // put in standby, or in standby after a failure (standby_onfail)
};

// The cluster's state as one crm_mon XML document shows it.
struct ClusterView {
    std::map<std::string, NodeView> nodes;  // by node name
    // The names of the nodes where each id runs: a primitive (any active role; the ids of
    // clone instances with and without their ":<n>" suffix), a group (every member runs there),
    // a clone (an instance runs there) and a promotable clone (an instance is promoted there).
    std::map<std::string, std::set<std::string>> running;
    std::set<std::string> failedNodes;  // nodes of the failures section
    std::set<std::string> unmanaged;    // ids of resources the engine does not manage
};

// The largest tool output read: a longer one fails the read.
constexpr size_t kMaxToolOutput = 4 * 1024 * 1024;
// The deepest element nesting a document may have.
constexpr int kMaxXmlDepth = 32;
// The longest node name and resource id taken; longer ones are passed over.
constexpr size_t kMaxNameLength = 255;

// Parses crm_mon's XML ("pacemaker-result" with a "status" of code 0 and a "nodes" section).
// False, with view unchanged, for a text that is too long, too deep, no XML or of another shape.
bool ParseCrmMon(const std::string& text, ClusterView& view);

// Parses `cibadmin --query --scope constraints`: the ids of the "rsc_location" elements of the
// "constraints" root. False, with ids unchanged, for anything else.
bool ParseLocationIds(const std::string& text, std::set<std::string>& ids);

// Whether a node name can be put into the engine's commands and constraint ids: 1 to 255 of
// letters, digits, '.', '_' and '-', beginning with a letter or a digit (a host name).
bool ValidNodeName(const std::string& name);

// The id of the location constraint of a type (0..7) on a node:
// "ha-constraint-<TYPE NAME>-<node>" (TYPE NAME such as SYNC_DONE). Empty for another type.
std::string ConstraintId(int type, const std::string& node);

// ---- Acting on the engine -----------------------------------------------------------------------

// The node path of a tool of the package's bin folder.
std::string ToolPath(const std::string& tool);

// Runs a tool of the package's bin folder (mapped into the node root) with the arguments, no
// shell, standard input from /dev/null, standard error discarded, no other descriptor. True with
// its standard output when it ended on its own with exit status 0 within the time limit (real
// seconds: the engine's own pace, not the time scale's) and printed at most kMaxToolOutput bytes.
bool RunTool(const std::string& tool, const std::vector<std::string>& args, std::string& out,
             double limitSeconds = 120.0);

// crm_mon of the running engine, parsed. False when it cannot be run or read.
bool ReadClusterView(ClusterView& view);

// The location constraint ids of the engine's CIB. False when they cannot be read.
bool ReadLocationIds(std::set<std::string>& ids);

// The engine's name of the node of a node type (1 local, 2 remote, 3/4 host0/host1): the host
// name node.json holds for it ("nodes.<local|remote>.hostname"), which is the name the cluster
// knows the node by. False (QLIBC_ERR_INVALID) for another type, a missing name or one that
// ValidNodeName refuses.
bool NodeName(int nodeType, std::string& name);

// ---- The cluster-manager functions in engine mode
// ------------------------------------------------ Each has the meaning of its namesake of hacore.h
// (platform/src/hacore/README.md, "Engine mode").

int Standby(int nodeType, bool on);  // 1 changed, 0 not
int SetConstraint(int set, int nodeType, int type);
int HasConstraint(int nodeType, int type);
int HasAnyConstraint(int nodeType);
int HasFailedOp(int nodeType);
int IsResourceRunningAt(const char* nodeName, const char* resourceId);
int IsResourceRunning(const char* resourceId);
int NodeStatusGet(const char* nodeName);
int IsNodeExist(int nodeType);
int IncreaseAdminEpoch();
int RestartIP();
int IsIPUnmanaged();

}  // namespace engine
}  // namespace hacore
