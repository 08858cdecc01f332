// Space status exchange between the nodes: the after-fork reports that the passive side's
// repair children send back to the active node.
#include <quelplatform/hacore.h>

#include "quelha/ha_msg.h"

#define HA_LOG_UNIT "ha_space_status"
#include "internal/halog.h"

int HASendAisAfterFork(const char* tag, const char* text) {
    if (tag == nullptr || text == nullptr) {
        return -1;
    }
    CrmCmdReportFrame frame = CrmCmdAfterForkReport(tag, text);
    if (SendAisMsg(frame.data(), frame.length(), nullptr) != 0) {
        HA_LOG(ERROR, "Failed to send ais msg");
        return -1;
    }
    return 0;
}
