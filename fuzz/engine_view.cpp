// The HA core stand-in's readers of the running engine: crm_mon's XML (nodes, roles, resources,
// failures), the constraints section cibadmin prints, and ".platform/engine.json". Each is given
// the same input; a refused input leaves the caller's value as it was, an accepted one holds
// only names within the limits.
//
// Input: a tool's output or the file's content.
#include <stddef.h>
#include <stdint.h>

#include <set>
#include <string>

#include "fuzz_support.h"
#include "hacore/engine_internal.h"

namespace {

bool Usable(const std::string& name) {
    return !name.empty() && name.size() <= hacore::engine::kMaxNameLength &&
           name.find('\0') == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    hacore::engine::ClusterView view;
    view.nodes["before"] = hacore::engine::NodeView();
    if (hacore::engine::ParseCrmMon(text, view)) {
        for (const auto& node : view.nodes) {
            FUZZ_CHECK(Usable(node.first));
        }
        for (const auto& resource : view.running) {
            FUZZ_CHECK(Usable(resource.first));
            for (const std::string& node : resource.second) {
                FUZZ_CHECK(Usable(node));
            }
        }
        for (const std::string& node : view.failedNodes) {
            FUZZ_CHECK(Usable(node));
        }
        for (const std::string& id : view.unmanaged) {
            FUZZ_CHECK(view.running.count(id) == 1);
        }
    } else {
        FUZZ_CHECK(view.nodes.size() == 1 && view.nodes.count("before") == 1);
        FUZZ_CHECK(view.running.empty() && view.failedNodes.empty() && view.unmanaged.empty());
    }

    std::set<std::string> ids = {"before"};
    if (hacore::engine::ParseLocationIds(text, ids)) {
        for (const std::string& id : ids) {
            FUZZ_CHECK(Usable(id));
        }
    } else {
        FUZZ_CHECK(ids.size() == 1 && ids.count("before") == 1);
    }

    hacore::engine::Info info;
    info.pid1 = -7;
    if (hacore::engine::ParseInfo(text, info)) {
        FUZZ_CHECK(info.pid1 >= 1 && !info.home.empty() && info.home[0] == '/');
    } else {
        FUZZ_CHECK(info.pid1 == -7 && info.home.empty());
    }
    return 0;
}
