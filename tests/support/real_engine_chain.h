// Test support: the state of the package's resources on a running engine (real_engine.h), read
// from crm_mon's view (CrmMonState), and the check that opens every real-engine fixture.
//
// The library's Pacemaker script runs the chain DUMMY_START, FS, IP, SERV, DUMMY_END on the active
// node, and the four promotable sets promoted there and unpromoted on the passive node; the ping
// clone PING_SERVER_ runs on both. The predicates below say how far a view has come, each stricter
// than the one before where they share a name's stem:
// - ChainOn(s, active): the chain on `active` alone, the four sets promoted there, nothing failed.
// - SettledOn(s, active, passive): ChainOn, and each set also active on `passive` in a role other
//   than promoted (the engine may still be starting it there).
// - ChainSettledOn(s, active, passive): the chain on `active`, each set promoted on `active` and
//   in the unpromoted role ("Unpromoted", or "Slave" of older engines) on `passive`, both
//   instances not failed, nothing failed.
// - BoundOn(s, active, passive): ChainSettledOn, and the ping clone active on both nodes: the ten
//   resources of a bound pair.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "real_engine.h"
#include "real_engine_state.h"

namespace quelha_test {

// The chain's resources, in their order of start.
inline const std::vector<std::string>& ChainResources() {
    static const std::vector<std::string> chain = {"DUMMY_START", "FS", "IP", "SERV", "DUMMY_END"};
    return chain;
}

// The four promotable sets.
inline const std::vector<std::string>& SetResources() {
    static const std::vector<std::string> sets = {"DRBD_", "CONF_SYNC_", "INFO_SET_",
                                                  "CHECKPOINT_LAST_"};
    return sets;
}

// The promoted role, by Pacemaker 2.1's name or the older one.
inline bool IsPromoted(const std::string& role) {
    return role == "Promoted" || role == "Master";
}

// The unpromoted role, by Pacemaker 2.1's name or the older one.
inline bool IsUnpromoted(const std::string& role) {
    return role == "Unpromoted" || role == "Slave";
}

namespace real_engine_chain_detail {

// The chain's every resource active, not failed, on `active` alone.
inline bool ChainResourcesOn(const CrmMonState& s, const std::string& active) {
    for (const std::string& id : ChainResources()) {
        const auto* r = s.Resource(id);
        if (r == nullptr || !r->active || r->failed ||
            r->nodes != std::vector<std::string>{active}) {
            return false;
        }
    }
    return true;
}

inline bool NothingFailed(const CrmMonState& s) {
    for (const auto& r : s.resources) {
        if (r.failed) {
            return false;
        }
    }
    return true;
}

}  // namespace real_engine_chain_detail

// The chain runs on `active` alone with the four sets promoted there, and nothing failed.
inline bool ChainOn(const CrmMonState& s, const std::string& active) {
    if (!s.ok || !real_engine_chain_detail::ChainResourcesOn(s, active)) {
        return false;
    }
    for (const std::string& id : SetResources()) {
        bool promoted = false;
        for (const auto& r : s.resources) {
            promoted = promoted || (r.id == id && r.active && IsPromoted(r.role) &&
                                    r.nodes == std::vector<std::string>{active});
        }
        if (!promoted) {
            return false;
        }
    }
    return real_engine_chain_detail::NothingFailed(s);
}

// ChainOn, and the peer holds the sets' instances in a role other than promoted: the pair settled.
inline bool SettledOn(const CrmMonState& s, const std::string& active, const std::string& passive) {
    if (!ChainOn(s, active)) {
        return false;
    }
    for (const std::string& id : SetResources()) {
        bool unpromoted = false;
        for (const auto& r : s.resources) {
            unpromoted = unpromoted || (r.id == id && r.active && !IsPromoted(r.role) &&
                                        r.nodes == std::vector<std::string>{passive});
        }
        if (!unpromoted) {
            return false;
        }
    }
    return true;
}

// The chain runs on `active` with the sets promoted there and unpromoted on `passive` (neither
// instance failed), and nothing failed.
inline bool ChainSettledOn(const CrmMonState& s, const std::string& active,
                           const std::string& passive) {
    if (!s.ok || !real_engine_chain_detail::ChainResourcesOn(s, active)) {
        return false;
    }
    for (const std::string& id : SetResources()) {
        bool promoted = false;
        bool unpromoted = false;
        for (const auto& r : s.resources) {
            if (r.id != id || r.failed || !r.active || r.nodes.size() != 1) {
                continue;
            }
            promoted = promoted || (IsPromoted(r.role) && r.nodes[0] == active);
            unpromoted = unpromoted || (IsUnpromoted(r.role) && r.nodes[0] == passive);
        }
        if (!promoted || !unpromoted) {
            return false;
        }
    }
    return real_engine_chain_detail::NothingFailed(s);
}

// The ten resources of a bound pair: ChainSettledOn, and the ping clone active on both nodes.
inline bool BoundOn(const CrmMonState& s, const std::string& active, const std::string& passive) {
    if (!ChainSettledOn(s, active, passive)) {
        return false;
    }
    int pings = 0;
    for (const auto& r : s.resources) {
        pings += r.id == "PING_SERVER_" && r.active ? 1 : 0;
    }
    return pings == 2;
}

}  // namespace quelha_test

// Opens a real-engine fixture's SetUp (void): where the engine cannot run here, skips the test
// with the reason, or fails it where QUELHA_REQUIRE_TWO_NODE asks for the real-engine tests.
#define QUELHA_REAL_ENGINE_SKIP_UNLESS_SUPPORTED()                                            \
    do {                                                                                      \
        std::string quelha_real_engine_why_;                                                  \
        if (!::quelha_test::RealEnginePair::Supported(&quelha_real_engine_why_)) {            \
            if (::quelha_test::RealEnginePair::Required()) {                                  \
                FAIL() << quelha_real_engine_why_                                             \
                       << "; QUELHA_REQUIRE_TWO_NODE is set: the real-engine tests must run"; \
            }                                                                                 \
            GTEST_SKIP() << quelha_real_engine_why_;                                          \
        }                                                                                     \
    } while (0)
