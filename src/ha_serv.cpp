// Services of the pair: actions on the platform's services that one node asks of the other.
#include <quelplatform/hacore.h>

#include "quelha/ha_msg.h"

#define HA_LOG_UNIT "ha_serv"
#include "internal/halog.h"

int HAAskRemoteActionOnQuelservice(const char* action, const char* service) {
    if (action == nullptr || service == nullptr) {
        return 0;
    }
    ServiceActionMessage message = ServiceActionMessage::Build(action, service);
    if (SendAisMsg(message.data(), message.length(), nullptr) != 0) {
        HA_LOG(ERROR, "Failed to send ais msg to ask remote do action on quelservice");
        return 0;
    }
    HA_LOG(NOTICE, "%s quelservice %s", action, service);
    return 1;
}
