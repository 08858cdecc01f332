// Ports of the web server: ".platform/webserver.json", read on every call.
#include <string.h>

#include <string>

#include <json/json.h>

#include "quelplatform/xqm.h"
#include "services/services_internal.h"

namespace quelw3 {
namespace XQM {

namespace {

const char kSettingsName[] = "webserver.json";
const int kDefaultHttpPort = 5000;
const int kDefaultHttpsPort = 5001;

// The port of the member; the default when the settings cannot be read or the member is not an
// integer 1..65535.
int Port(const char* member, int def) {
    try {
        Json::Value settings;
        if (!services_internal::LoadState(kSettingsName, settings)) {
            return def;
        }
        const Json::Value* value = settings.find(member, member + strlen(member));
        if (value == nullptr || !(value->isInt() && (value->type() == Json::intValue ||
                                                     value->type() == Json::uintValue))) {
            return def;
        }
        int port = value->asInt();
        return port >= 1 && port <= 65535 ? port : def;
    } catch (...) {
        return def;
    }
}

}  // namespace

int GetHttpPort() {
    return Port("http_port", kDefaultHttpPort);
}

int GetHttpsPort() {
    return Port("https_port", kDefaultHttpsPort);
}

}  // namespace XQM
}  // namespace quelw3
