// The link state of monitored interfaces as the peer's interface info set tells it: the set
// ("/tmp/ha/info_if.remote", delivered by the peer) is read, and each monitored name is judged
// by its own record or, for a bond, by the records of its slaves.
//
// Input: the peer's interface info set.
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/cib_if_info.h>
#include <quelha/ha_health.h>

#include "fuzz_support.h"

namespace {

const char kIfRemote[] = "/tmp/ha/info_if.remote";
const char kNetwork[] = "/.platform/network.json";

const std::vector<std::string> kNames = {"eth0", "eth1", "eth2", "eth0.10", "bond0", "bond1"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quelha_fuzz::InitNodeRoot();
    quelha_fuzz::WriteNodeFile(
        kNetwork,
        R"({"interfaces": {"eth0": {}, "eth1": {}, "eth2": {}, "bond0": {"kind": "bond"}},
            "bonds": {"bond0": {"mode": "active-backup", "slaves": ["eth1", "eth2"]}}})");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quelha_fuzz::ResetLog();
    quelha_fuzz::WriteNodeFile(kIfRemote, quelha_fuzz::Bytes(data, size));

    std::vector<std::string> down;
    const int rc = HAGetNodeMonitoredNetStatus(2, kNames, down);
    FUZZ_CHECK(rc == 0 || rc == 1);
    FUZZ_CHECK(down.size() <= kNames.size());
    for (const std::string& name : down) {
        FUZZ_CHECK(std::find(kNames.begin(), kNames.end(), name) != kNames.end());
    }

    // The same judgement over the set as read, one name at a time.
    const Json::Value set = GetCibIfInfo(HA_NODE_REMOTE);
    if (rc == 1 && set.isArray()) {
        std::vector<std::string> again;
        for (const std::string& name : kNames) {
            if (!IsPhysicalIFLinkUp(name, set)) {
                again.push_back(name);
            }
        }
        FUZZ_CHECK(again == down);
    }
    // bond1 has no slaves configured: never up.
    FUZZ_CHECK(!IsPhysicalIFLinkUp("bond1", set));
    return 0;
}
