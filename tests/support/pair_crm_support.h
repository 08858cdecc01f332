// Test support: the package's "crm" on both nodes of a pair, as a running cluster manager carries
// out "crm resource migrate DUMMY_START" and "crm resource unmigrate DUMMY_START": the active role
// moves between the two nodes, in both nodes' views (each node's ".platform/node.json" in its own
// terms, the HA core stand-in's members: platform/src/hacore/README.md).
//
//   InstallPairCrm(a, b)        the fake on both nodes (each finds its peer by "peer_root" of its
//                               ".platform/hacore.conf", as the harness writes it)
//   SetPairRoles(active, other, everywhere)
//                               both nodes bound ("ha_status" 1, the stack running, both online),
//                               the first active with the chain running there, in both views;
//                               the resources of "everywhere" run on both nodes
//   IsActiveInBothViews(n, p)   whether n is the active node and p the passive in both views
//   PairCrmCalls(node)          the node's crm calls (arguments only), oldest first
//
// What the fake does (its call is journalled first in the caller's ".platform/calls.log", as
// every fake tool's):
//   resource migrate DUMMY_START    the role goes from the calling node to its peer
//   resource unmigrate DUMMY_START  the role comes back to the calling node
//   anything else                   exit 2, nothing changes
// A node without "peer_root" ends a migrate or unmigrate with exit 1 and changes nothing.
// A move takes the chain (PairCrmChain(), DUMMY_END last) off the resources of the node that
// loses the role and puts it at the end of those of the node that gains it, in both views; other
// resources (clones that run on both nodes, such as PING_SERVER) stay where they are. The view of
// the node that gains the role also gets "active" true, "nodes.local.role" 1 and
// "nodes.remote.role" 2; the view of the node that loses it the mirror image ("active" false,
// roles 2 and 1). Each view is changed under that node's ".platform/locks/node.json.lock" and
// replaced whole; other members are kept. A move is done when the call ends (unless
// "crm-migrate-polls" below says otherwise), so the library's wait for DUMMY_END to leave and to
// arrive ends at its first poll.
//
// Files of the calling node's ".platform/" steer it:
//   crm-migrate-exit, crm-unmigrate-exit  the exit status of that call (not 0: nothing moves)
//   crm-migrate-polls                     a number N above 0: a migrate moves the peer's view at
//                                         once and leaves the calling node's view to a step of
//                                         its ".platform/node.script.json" (appended to the steps
//                                         there), due once its log holds N lines "checking migrate
//                                         resource...", the library's wait for DUMMY_END to leave
//   crm-migrate.block                     while it exists, a migrate first writes
//                                         "crm-migrate.waiting" (the process id of the process
//                                         that ran crm, written whole) and waits until
//                                         "crm-migrate.release" exists before it moves the role;
//                                         it gives up with exit 1 (nothing moves) when the node
//                                         root goes or after about 120 s
//   crm-migrate.stranded                  while it exists, a migrate (after its block, if any)
//                                         takes the chain off the calling node and starts it on
//                                         no node, as when the peer dropped out meanwhile: both
//                                         views lose the chain ("active" false in both, roles
//                                         left as they were) until an unmigrate brings the role
//                                         back to the calling node as usual
//   crm-migrate.held                      while it exists, a migrate (after its block, if any)
//                                         ends with 0 and moves nothing, as when the chain cannot
//                                         leave the calling node (its peer gone): the chain keeps
//                                         running there
//   crm-unmigrate-failures                a number N above 0: the next N unmigrates exit 1 and
//                                         change nothing; each one lowers the number by one
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>

#include <string>
#include <vector>

#include "node_root.h"

namespace quelha_test {

constexpr const char* kPairCrm = "/var/packages/Pairvault/target/usr/bin/crm";
constexpr const char* kPairCrmBlock = "/.platform/crm-migrate.block";
constexpr const char* kPairCrmWaiting = "/.platform/crm-migrate.waiting";
constexpr const char* kPairCrmRelease = "/.platform/crm-migrate.release";
constexpr const char* kPairCrmStranded = "/.platform/crm-migrate.stranded";
constexpr const char* kPairCrmHeld = "/.platform/crm-migrate.held";
constexpr const char* kPairCrmUnmigrateFailures = "/.platform/crm-unmigrate-failures";

// The resources of the package's configuration in their order, DUMMY_END last.
inline const std::vector<std::string>& PairCrmChain() {
    static const std::vector<std::string> chain = {
        "DUMMY_START",     "DRBD",     "FS", "IP", "CONF_SYNC", "SERV", "INFO_SET",
        "CHECKPOINT_LAST", "DUMMY_END"};
    return chain;
}

constexpr const char* kPairCrmScript = R"PY(
import fcntl, json, os, sys, time
CHAIN = %CHAIN%
root = os.environ.get("QUELHA_ROOT", "")
platform = os.path.join(root, ".platform")

def read(name, default=""):
    try:
        with open(os.path.join(platform, name)) as f:
            return f.read().strip()
    except OSError:
        return default

def peer_root():
    try:
        with open(os.path.join(platform, "hacore.conf")) as f:
            for line in f:
                if line.startswith("peer_root="):
                    return line[len("peer_root="):].rstrip("\n")
    except OSError:
        pass
    return ""

def load(node):
    try:
        with open(os.path.join(node, ".platform", "node.json")) as f:
            state = json.load(f)
        return state if isinstance(state, dict) else {}
    except (OSError, ValueError):
        return {}

def change(node, update):
    folder = os.path.join(node, ".platform")
    if not os.path.isdir(folder):
        return False
    os.makedirs(os.path.join(folder, "locks"), exist_ok=True)
    with open(os.path.join(folder, "locks", "node.json.lock"), "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        state = load(node)
        update(state)
        path = os.path.join(folder, "node.json")
        tmp = path + ".tmp.paircrm"
        with open(tmp, "w") as f:
            json.dump(state, f, indent=2)
        os.rename(tmp, path)
    return True

def member(state, name):
    nodes = state.get("nodes")
    if not isinstance(nodes, dict):
        nodes = state["nodes"] = {}
    node = nodes.get(name)
    if not isinstance(node, dict):
        node = nodes[name] = {}
    return node

def others(listed):
    return [r for r in listed if r not in CHAIN] if isinstance(listed, list) else []

def view(active):
    def update(state):
        state["active"] = active
        local, remote = member(state, "local"), member(state, "remote")
        local["role"], remote["role"] = (1, 2) if active else (2, 1)
        gains, loses = (local, remote) if active else (remote, local)
        gains["resources"] = others(gains.get("resources")) + CHAIN
        loses["resources"] = others(loses.get("resources"))
    return update

def move(gainer, loser):
    change(loser, view(False))
    change(gainer, view(True))

# The chain leaves the loser and starts on no node: it is off both members in both views.
def strand(loser, peer):
    def update(state):
        state["active"] = False
        for name in ("local", "remote"):
            node = member(state, name)
            node["resources"] = others(node.get("resources"))
    change(loser, update)
    change(peer, update)

# The caller's view loses the role once the library has logged its wait for DUMMY_END to leave
# "polls" times: a step of the HA core stand-in's node.script.json, after the steps there.
def move_after_polls(gainer, loser, polls):
    change(gainer, view(True))
    def schedule(state):
        after = json.loads(json.dumps(state))
        view(False)(after)
        step = {"after": "checking migrate resource...", "count": polls,
                "state": {"active": after["active"]},
                "nodes": {name: {"role": after["nodes"][name]["role"],
                                 "resources": after["nodes"][name]["resources"]}
                          for name in ("local", "remote")}}
        path = os.path.join(loser, ".platform", "node.script.json")
        try:
            with open(path) as f:
                script = json.load(f)
        except (OSError, ValueError):
            script = {}
        if not isinstance(script, dict) or not isinstance(script.get("steps"), list):
            script = {"steps": []}
        script["steps"].append(step)
        with open(path + ".tmp.paircrm", "w") as f:
            json.dump(script, f)
        os.rename(path + ".tmp.paircrm", path)
    change(loser, lambda state: schedule(state))

args = sys.argv[1:]
if len(args) != 3 or args[0] != "resource" or args[1] not in ("migrate", "unmigrate") or \
        args[2] != "DUMMY_START":
    sys.exit(2)
status = int(read("crm-" + args[1] + "-exit", "0") or "0")
if status != 0:
    sys.exit(status)
if args[1] == "unmigrate":
    failures = int(read("crm-unmigrate-failures", "0") or "0")
    if failures > 0:
        counter = os.path.join(platform, "crm-unmigrate-failures")
        with open(counter + ".tmp", "w") as f:
            f.write("%d\n" % (failures - 1))
        os.rename(counter + ".tmp", counter)
        sys.exit(1)
peer = peer_root()
if not peer:
    sys.exit(1)
if args[1] == "migrate" and os.path.exists(os.path.join(platform, "crm-migrate.block")):
    waiting = os.path.join(platform, "crm-migrate.waiting")
    with open(waiting + ".tmp", "w") as f:
        f.write("%d\n" % os.getppid())
    os.rename(waiting + ".tmp", waiting)
    deadline = time.monotonic() + 120
    while not os.path.exists(os.path.join(platform, "crm-migrate.release")):
        if not os.path.isdir(platform) or time.monotonic() > deadline:
            sys.exit(1)
        time.sleep(0.01)
polls = int(read("crm-migrate-polls", "0") or "0")
if args[1] == "migrate" and os.path.exists(os.path.join(platform, "crm-migrate.held")):
    pass
elif args[1] == "migrate" and os.path.exists(os.path.join(platform, "crm-migrate.stranded")):
    strand(root, peer)
elif args[1] == "migrate" and polls > 0:
    move_after_polls(peer, root, polls)
elif args[1] == "migrate":
    move(peer, root)
else:
    move(root, peer)
sys.exit(0)
)PY";

// The fake on one node.
inline void InstallPairCrm(const NodeRoot& node) {
    std::string chain = "[";
    for (const std::string& id : PairCrmChain()) {
        chain += (chain.size() > 1 ? ", \"" : "\"") + id + "\"";
    }
    chain += "]";
    std::string script = kPairCrmScript;
    script.replace(script.find("%CHAIN%"), 7, chain);
    node.WriteFile("/.platform/pair-crm.py", script);
    node.InstallFakeTool(kPairCrm, "exec python3 \"$QUELHA_ROOT/.platform/pair-crm.py\" \"$@\"");
}

inline void InstallPairCrm(const NodeRoot& a, const NodeRoot& b) {
    InstallPairCrm(a);
    InstallPairCrm(b);
}

// One node's view of the bound pair: whether it is the active node; the resources of
// "everywhere" run on both nodes.
inline void SetPairView(const NodeRoot& node, bool active,
                        const std::vector<std::string>& everywhere = {}) {
    Json::Value running(Json::arrayValue);
    Json::Value idle(Json::arrayValue);
    for (const std::string& id : everywhere) {
        running.append(id);
        idle.append(id);
    }
    for (const std::string& id : PairCrmChain()) {
        running.append(id);
    }
    Json::Value state = node.NodeState();
    state["ha_status"] = 1;
    state["running"] = true;
    state["active"] = active;
    Json::Value& local = state["nodes"]["local"];
    Json::Value& remote = state["nodes"]["remote"];
    local["status"] = 3;
    remote["status"] = 3;
    local["online"] = true;
    remote["online"] = true;
    local["role"] = active ? 1 : 2;
    remote["role"] = active ? 2 : 1;
    local["resources"] = active ? running : idle;
    remote["resources"] = active ? idle : running;
    node.SetNodeState(state);
}

inline void SetPairRoles(const NodeRoot& active, const NodeRoot& passive,
                         const std::vector<std::string>& everywhere = {}) {
    SetPairView(active, true, everywhere);
    SetPairView(passive, false, everywhere);
}

// Whether the node's view holds the role the test expects (active or passive) in every member a
// move sets: the chain whole, in its order, at the end of the active node's resources and none
// of it on the passive node.
inline bool ViewHoldsRole(const NodeRoot& node, bool active) {
    const Json::Value state = node.NodeState();
    const Json::Value& local = state["nodes"]["local"];
    const Json::Value& remote = state["nodes"]["remote"];
    const Json::Value& running = active ? local["resources"] : remote["resources"];
    const Json::Value& idle = active ? remote["resources"] : local["resources"];
    const std::vector<std::string>& chain = PairCrmChain();
    if (!state["active"].isBool() || state["active"].asBool() != active || !local["role"].isInt() ||
        local["role"].asInt() != (active ? 1 : 2) || !remote["role"].isInt() ||
        remote["role"].asInt() != (active ? 2 : 1) || !running.isArray() || !idle.isArray() ||
        running.size() < chain.size()) {
        return false;
    }
    const Json::ArrayIndex start = running.size() - static_cast<Json::ArrayIndex>(chain.size());
    for (Json::ArrayIndex i = 0; i < chain.size(); ++i) {
        if (running[start + i] != Json::Value(chain[i])) {
            return false;
        }
    }
    for (const Json::Value& id : idle) {
        for (const std::string& c : chain) {
            if (id == Json::Value(c)) {
                return false;
            }
        }
    }
    return true;
}

inline bool IsActiveInBothViews(const NodeRoot& active, const NodeRoot& passive) {
    return ViewHoldsRole(active, true) && ViewHoldsRole(passive, false);
}

// The node's calls of the fake, each its arguments without the tool's path.
inline std::vector<std::vector<std::string>> PairCrmCalls(const NodeRoot& node) {
    std::vector<std::vector<std::string>> calls;
    for (const std::vector<std::string>& call : node.Calls()) {
        if (!call.empty() && call[0] == kPairCrm) {
            calls.emplace_back(call.begin() + 1, call.end());
        }
    }
    return calls;
}

}  // namespace quelha_test
