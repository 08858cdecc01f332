// Test support for the real-engine node harness (real_engine.h): the readers of what a node on
// the real engine leaves in its node root and of what its tools print. Each reader takes text from
// outside the test (a state file another run may have left half-written, a tool's output), is
// bounded and never throws: whatever it cannot read comes back as not ok. Depends on jsoncpp only,
// so that a fuzz target can take it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace quelha_test {

// ".platform/engine.json" of a node on the real engine:
//   {"pid1": <pid of the node's pid 1 as the host sees it>, "home": "<node root>/.engine/home",
//    "name": "<the harness's name of the node>", "hostname": "node-a", "owner": <pid of the process
//    that made the node>, "rings": [{"link": "<veth name>", "address": "<address>/<prefix>"}],
//    "cluster": [{"name": "node-a", "nodeid": 1, "addresses": ["<ring 0 address>", ...]}, ...]}
// "cluster" names both nodes of the pair as Corosync's nodelist does.
// ok when pid1 is a number above 1 and home an absolute path; the other members are optional.
// Text members are printable ASCII (a member with other bytes reads as empty).
struct EngineInfo {
    bool ok = false;
    pid_t pid1 = 0;
    std::string home;
    std::string name;
    std::string hostname;
    pid_t owner = 0;
    struct Ring {
        std::string link;
        std::string address;
    };
    std::vector<Ring> rings;
    struct Member {
        std::string name;
        unsigned nodeid = 0;
        std::vector<std::string> addresses;
    };
    std::vector<Member> cluster;
};
// At most kEngineMaxRings rings, kEngineMaxMembers members and kEngineMaxRings addresses each.
constexpr size_t kEngineMaxRings = 8;
constexpr size_t kEngineMaxMembers = 8;
EngineInfo ParseEngineInfo(const std::string& text);
std::string EngineInfoText(const EngineInfo& info);

// "<node root>/.engine/pids": the engine's daemons started in the node, each with its start time
// (field 22 of /proc/<pid>/stat), so that a pid the kernel gave to another process since is told
// apart: {"corosync": {"pid": N, "start": T}, "pacemakerd": {"pid": N, "start": T}}.
struct EngineProcess {
    pid_t pid = 0;
    unsigned long long start = 0;
};
struct EnginePids {
    EngineProcess corosync;
    EngineProcess pacemakerd;
};
// Members missing or malformed stay 0.
EnginePids ParseEnginePids(const std::string& text);
std::string EnginePidsText(const EnginePids& pids);

// What `crm_mon --output-as=xml -1` shows of the cluster: its nodes and its resources (the
// primitives, also those inside groups and clones, each with the nodes it runs on).
struct CrmMonNode {
    std::string name;
    bool online = false;
    bool standby = false;
    bool unclean = false;
    bool dc = false;
};
struct CrmMonResource {
    std::string id;
    std::string agent;
    std::string role;
    bool active = false;
    bool failed = false;
    std::vector<std::string> nodes;
};
struct CrmMonState {
    // The text was a whole crm_mon result with its node list.
    bool ok = false;
    std::vector<CrmMonNode> nodes;
    std::vector<CrmMonResource> resources;

    // The node of that name; null when the cluster has none.
    const CrmMonNode* Node(const std::string& name) const;
    // The resource of that id; null when the cluster has none.
    const CrmMonResource* Resource(const std::string& id) const;
};
// Bounded: at most kCrmMonMaxText bytes of text, kCrmMonMaxNodes nodes, kCrmMonMaxResources
// resources, elements nested kCrmMonMaxDepth deep and names of kCrmMonMaxName bytes; beyond any
// of them the result is not ok.
constexpr size_t kCrmMonMaxText = 8 << 20;
constexpr size_t kCrmMonMaxNodes = 64;
constexpr size_t kCrmMonMaxResources = 1024;
constexpr size_t kCrmMonMaxDepth = 32;
constexpr size_t kCrmMonMaxName = 256;
CrmMonState ParseCrmMon(const std::string& text);

}  // namespace quelha_test
