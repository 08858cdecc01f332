// The reader of the cluster-check result record on a file of any content, as a build of the
// overview loads whatever "/tmp/ha/spacecheck_task_result" holds: QUELHAGetSpaceCheckResult either
// fails and leaves the caller's record as it was, or fills every text within its field and every
// boolean with 0 or 1; a record it loaded is saved and loaded back unchanged.
//
// Input: the file's content.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include <quelha/ha_task.h>

#include "fuzz_support.h"

namespace {

const char kFile[] = "/tmp/ha/spacecheck_task_result";

bool Terminated(const char* text, size_t size) {
    return memchr(text, '\0', size) != nullptr;
}

bool Flag(bool value) {
    unsigned char byte = 0;
    memcpy(&byte, &value, 1);
    return byte == 0 || byte == 1;
}

void CheckRecord(const HA_SPACECHECK_TASK_STRUCT& r) {
    FUZZ_CHECK(Terminated(r.passive_has_failed_serv, sizeof(r.passive_has_failed_serv)));
    FUZZ_CHECK(Terminated(r.passive_failed_serv, sizeof(r.passive_failed_serv)));
    FUZZ_CHECK(Terminated(r.active_has_failed_serv, sizeof(r.active_has_failed_serv)));
    FUZZ_CHECK(Terminated(r.active_failed_serv, sizeof(r.active_failed_serv)));
    FUZZ_CHECK(Terminated(r.passive_has_failed_net, sizeof(r.passive_has_failed_net)));
    FUZZ_CHECK(Terminated(r.passive_failed_net, sizeof(r.passive_failed_net)));
    FUZZ_CHECK(Terminated(r.active_has_failed_net, sizeof(r.active_has_failed_net)));
    FUZZ_CHECK(Terminated(r.active_failed_net, sizeof(r.active_failed_net)));
    FUZZ_CHECK(Terminated(r.active_status, sizeof(r.active_status)));
    FUZZ_CHECK(Terminated(r.active_desc, sizeof(r.active_desc)));
    FUZZ_CHECK(Terminated(r.passive_status, sizeof(r.passive_status)));
    FUZZ_CHECK(Terminated(r.passive_desc, sizeof(r.passive_desc)));
    const bool flags[] = {r.faulty_drbd_interface,
                          r.faulty_main_interface,
                          r.faulty_communication,
                          r.active_can_see_ping_server,
                          r.passive_can_see_ping_server,
                          r.can_switchover,
                          r.can_shutdown_ha,
                          r.memsize_identical_when_cache_exist,
                          r.passive_data_unsynced,
                          r.ver_mismatch,
                          r.conf_sync_stopped,
                          r.conf_sync_stopped_local_backup,
                          r.active_is_rebooting_triggered_by_webapi,
                          r.passive_is_rebooting_triggered_by_webapi,
                          r.passive_is_shutting_down_triggered_by_webapi,
                          r.passive_is_recovering_triggered_by_webapi};
    for (bool flag : flags) {
        FUZZ_CHECK(Flag(flag));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quelha_fuzz::InitNodeRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quelha_fuzz::ResetLog();
    quelha_fuzz::WriteNodeFile(kFile, std::string(reinterpret_cast<const char*>(data), size));

    HA_SPACECHECK_TASK_STRUCT before;
    memset(&before, 0x5a, sizeof(before));
    HA_SPACECHECK_TASK_STRUCT loaded = before;
    const int rc = QUELHAGetSpaceCheckResult(&loaded);
    FUZZ_CHECK(rc == 0 || rc == -1);
    if (rc != 0) {
        FUZZ_CHECK(memcmp(&before, &loaded, sizeof(loaded)) == 0);
        return 0;
    }
    memset(&loaded, 0, sizeof(loaded));
    FUZZ_CHECK(QUELHAGetSpaceCheckResult(&loaded) == 0);
    CheckRecord(loaded);

    // What was loaded is saved and comes back unchanged.
    FUZZ_CHECK(QUELHASetSpaceCheckResult(&loaded) == 0);
    HA_SPACECHECK_TASK_STRUCT again;
    memset(&again, 0, sizeof(again));
    FUZZ_CHECK(QUELHAGetSpaceCheckResult(&again) == 0);
    FUZZ_CHECK(memcmp(&loaded, &again, sizeof(again)) == 0);
    return 0;
}
