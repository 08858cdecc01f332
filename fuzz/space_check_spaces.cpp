// The space part of the background cluster check on what the peer and DRBD report: the peer's
// RAID info set (its arrays and SSD-cache states), this node's RAID info set, the status output
// of DRBD's tool and the HA core's view of the pair, over one healthy 100 GiB volume cached by an
// SSD space. The record's results are pairs of the description table, the active one "normal" or
// the mirroring state exactly as the DRBD status and the sync-done constraint say, the passive
// one unable to sync only when DRBD says so, and the progress the resynced percentage's whole
// part (held to 0-99) while mirroring, -1 otherwise.
//
// Input: "/tmp/ha/info_md.remote", a line "%%", "/tmp/ha/info_md.local", a line "%%", the output
// of "drbdsetup sh-status" for the volume's resource, a line "%%", ".platform/node.json".
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include <quelha/ha_drbd.h>
#include <quelha/ha_task.h>
#include <quelplatform/hacore.h>
#include <quelplatform/quelenv.h>
#include <quelplatform/storage.h>

#include "fuzz_support.h"
#include "internal/ha_drbd_internal.h"
#include "internal/ha_load_overview_internal.h"

namespace {

const char kMdRemote[] = "/tmp/ha/info_md.remote";
const char kMdLocal[] = "/tmp/ha/info_md.local";
const char kNodeState[] = "/.platform/node.json";
const char kStatusOutput[] = "/.platform/fuzz/sh-status";

const char kStorage[] = R"({
  "raids": {"/dev/md2": {"level": 2, "status": 1, "designed_disk_count": 2},
            "/dev/md4": {"level": 2, "status": 1, "designed_disk_count": 2}},
  "spaces": {
    "/dev/vg1/volume_1": {"type": 1, "raids": ["/dev/md2"],
                          "fs": {"free": 0, "total": 107374182400, "state": 1}},
    "/dev/md4": {"type": 8, "raids": ["/dev/md4"]}},
  "flashcaches": [{"ssd_space_path": "/dev/md4", "space_path": "/dev/vg1/volume_1",
                   "reference_path": "/dev/vg1/volume_1"}]})";

using Pair = std::pair<std::string, std::string>;

const std::set<Pair> kPassiveResults = {
    {"normal", "desc_space_normal"},
    {"error", "desc_cannot_sync"},
    {"configuring", "desc_remote_space_rebuilding"},
    {"error", "desc_remote_crashed"},
    {"warning", "desc_remote_degraded"},
    {"error", "desc_remote_expandable_by_add_disk"},
    {"error", "desc_remote_fcache_crashed"},
    {"warning", "desc_remote_fcache_degraded"},
};

void WriteTool(const char* nodePath, const std::string& body) {
    quelha_fuzz::WriteNodeFile(nodePath, "#!/bin/sh\n" + body + "\n");
    if (chmod(quelenv::RootPath(nodePath).c_str(), 0755) != 0) {
        quelha_fuzz::CheckFailed("chmod of a tool", __FILE__, __LINE__);
    }
}

// The status record DRBD's tool gives for the output.
HA_DRBD_STATUS StatusOf(const std::string& output) {
    HA_DRBD_STATUS status;
    memset(&status, 0, sizeof(status));
    FILE* stream = fmemopen(const_cast<char*>(output.data()), output.size(), "r");
    if (stream != nullptr) {
        ha_drbd_internal::ReadStatus(stream, &status);
        fclose(stream);
    }
    return status;
}

// The whole-number part of a percentage text held to 0-100; 0 for a text without one.
unsigned Percent(const char* text) {
    bool negative = false;
    if (*text == '+' || *text == '-') {
        negative = *text == '-';
        ++text;
    }
    if (*text < '0' || *text > '9') {
        return 0;
    }
    unsigned value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value >= 100 ? 100 : value * 10 + static_cast<unsigned>(*text - '0');
    }
    return negative ? 0 : (value > 100 ? 100 : value);
}

bool Terminated(const char* text, size_t size) {
    return memchr(text, '\0', size) != nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quelha_fuzz::InitNodeRoot();
    quelha_fuzz::WriteNodeFile("/.platform/storage.json", kStorage);
    WriteTool("/usr/bin/drbdadm", "exit 0");
    WriteTool("/usr/bin/drbdsetup", "cat '" + quelenv::RootPath(kStatusOutput) + "'");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quelha_fuzz::ResetLog();
    const std::vector<std::string> parts = quelha_fuzz::SplitParts(data, size, 4);
    quelha_fuzz::WriteNodeFile(kMdRemote, parts[0]);
    quelha_fuzz::WriteNodeFile(kMdLocal, parts[1]);
    quelha_fuzz::WriteNodeFile(kStatusOutput, parts[2]);
    quelha_fuzz::WriteNodeFile(kNodeState, parts[3]);

    const HA_DRBD_STATUS drbd = StatusOf(parts[2]);
    const int brief = DRBDStatusGetBrief(&drbd);
    const bool cannotSync = brief == HA_DRBD_BRIEF_WAIT_PEER || brief == HA_DRBD_BRIEF_OTHER;
    const bool syncDone = HACrmHasConstraintOnNode(HA_NODE_REMOTE, CRM_CONSTRAINT_SYNC_DONE) == 1;
    const bool mirroring = !cannotSync && (brief == HA_DRBD_BRIEF_SYNCING || syncDone);

    HA_SPACECHECK_TASK_STRUCT record;
    memset(&record, 'x', sizeof(record));
    SPACE_INFO* spaces = nullptr;
    HACheckSpaceStatus(record, &spaces);
    FUZZ_CHECK(spaces != nullptr && spaces->next == nullptr);
    QUELSpaceInfoFree(spaces);

    FUZZ_CHECK(Terminated(record.active_status, sizeof(record.active_status)));
    FUZZ_CHECK(Terminated(record.active_desc, sizeof(record.active_desc)));
    FUZZ_CHECK(Terminated(record.passive_status, sizeof(record.passive_status)));
    FUZZ_CHECK(Terminated(record.passive_desc, sizeof(record.passive_desc)));
    const Pair active(record.active_status, record.active_desc);
    const Pair passive(record.passive_status, record.passive_desc);

    if (mirroring) {
        FUZZ_CHECK(active == Pair("preparing", "desc_data_mirroring"));
        const unsigned percent =
            drbd.resynced_percent[0] == '\0' ? 100 : Percent(drbd.resynced_percent);
        FUZZ_CHECK(record.sync_progress == static_cast<int32_t>(percent >= 100 ? 99 : percent));
    } else {
        FUZZ_CHECK(active == Pair("normal", "desc_space_normal"));
        FUZZ_CHECK(record.sync_progress == -1);
    }
    FUZZ_CHECK(kPassiveResults.count(passive) == 1);
    if (passive == Pair("error", "desc_cannot_sync")) {
        FUZZ_CHECK(cannotSync);
    }
    // The peer's SSD caches are judged only while nothing else is wrong with the peer.
    if (cannotSync) {
        FUZZ_CHECK(passive.second != "desc_remote_fcache_crashed" &&
                   passive.second != "desc_remote_fcache_degraded");
    }
    // Without the peer online neither its arrays nor its caches can be read.
    if (HANodeStatusGet(HA_NODE_REMOTE) != HA_NODE_STATUS_ONLINE) {
        FUZZ_CHECK(passive.second == "desc_space_normal" || passive.second == "desc_cannot_sync");
    }
    return 0;
}
