// The readers of the real-engine node harness (tests/support/real_engine_state.h): the node's
// engine.json, its pids file and crm_mon's XML. Whatever the text, each stays in its bounds, and
// what engine.json and the pids file give reads back the same once written.
//
// Input: the text, given to each reader.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "real_engine_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const quelha_test::CrmMonState state = quelha_test::ParseCrmMon(text);
    if (state.nodes.size() > quelha_test::kCrmMonMaxNodes ||
        state.resources.size() > quelha_test::kCrmMonMaxResources ||
        (!state.ok && (!state.nodes.empty() || !state.resources.empty()))) {
        abort();
    }
    for (const auto& r : state.resources) {
        if (r.nodes.size() > quelha_test::kCrmMonMaxNodes) {
            abort();
        }
    }
    const quelha_test::EngineInfo info = quelha_test::ParseEngineInfo(text);
    if (info.ok) {
        if (info.pid1 <= 1 || info.home.empty() || info.home[0] != '/' ||
            info.rings.size() > quelha_test::kEngineMaxRings ||
            info.cluster.size() > quelha_test::kEngineMaxMembers) {
            abort();
        }
        for (const auto& m : info.cluster) {
            if (m.addresses.size() > quelha_test::kEngineMaxRings) {
                abort();
            }
        }
        const quelha_test::EngineInfo back =
            quelha_test::ParseEngineInfo(quelha_test::EngineInfoText(info));
        if (!back.ok || back.pid1 != info.pid1 || back.home != info.home ||
            back.rings.size() != info.rings.size() || back.cluster.size() != info.cluster.size()) {
            abort();
        }
    }
    const quelha_test::EnginePids pids = quelha_test::ParseEnginePids(text);
    for (const auto* p : {&pids.corosync, &pids.pacemakerd}) {
        if (p->pid < 0 || p->pid == 1 || (p->pid == 0 && p->start != 0)) {
            abort();
        }
    }
    const quelha_test::EnginePids back =
        quelha_test::ParseEnginePids(quelha_test::EnginePidsText(pids));
    if (back.corosync.pid != pids.corosync.pid || back.corosync.start != pids.corosync.start ||
        back.pacemakerd.pid != pids.pacemakerd.pid ||
        back.pacemakerd.start != pids.pacemakerd.start) {
        abort();
    }
    return 0;
}
