// The cluster package's answer to a node that asks whether this node still pairs with it, sent
// with the stored credential of the pair:
//
//   QUEL.PVA.Ask.Remote  1  verify_passive_match  {"host", "key"}
//
// This node pairs with the asking node when it is in a pair (its HA status is not 4,
// standalone), the host name is the one it knows for its peer and the key is its own key seed
// (HA configuration item 12). The reply's data is {"success": B} with that judgement; a parameter
// that is not a text answers 101. The key is compared and forgotten, never logged or stored:
// each call appends {"account", "host", "paired"} to ".platform/webapi/ask.log".
#include <string.h>

#include <fstream>
#include <string>

#include <quelplatform/hacore.h>
#include <quelplatform/quelenv.h>

#include "registry.h"

namespace webapi {
namespace {

bool TextParam(const Json::Value& params, const char* name, std::string& out) {
    const Json::Value* value = params.find(name, name + strlen(name));
    if (value == nullptr || !value->isString()) {
        return false;
    }
    out = value->asString();
    return out.find('\0') == std::string::npos;
}

// Compares two texts in a time that depends on their lengths only.
bool SameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return diff == 0;
}

Json::Value VerifyPassiveMatch(const Request& request) {
    std::string host;
    std::string key;
    if (!TextParam(request.params, "host", host) || !TextParam(request.params, "key", key)) {
        return Failure(kErrBadParameter);
    }
    bool pairs = HAStatusGet() != 4;
    char seed[16] = {0};
    char peer[64] = {0};
    pairs = pairs && QUELHAGetConf(HA_CONF_KEY_SEED, 0, seed, sizeof(seed)) == 0 &&
            seed[0] != '\0' && SameText(key, seed);
    pairs = pairs && QUELHAGetOriginalHostname(peer, sizeof(peer), 0) == 0 && host == peer;
    memset(seed, 0, sizeof(seed));
    key.assign(key.size(), '\0');
    Json::Value line(Json::objectValue);
    line["account"] = request.account;
    line["host"] = host;
    line["paired"] = pairs;
    std::ofstream(quelenv::PlatformPath("webapi/ask.log"), std::ios::app)
        << CompactText(line) << "\n";
    Json::Value data(Json::objectValue);
    data["success"] = pairs;
    return Success(data);
}

const Registrar kRegistrar{
    {"QUEL.PVA.Ask.Remote", "verify_passive_match", 1, 1, true, VerifyPassiveMatch},
};

}  // namespace
}  // namespace webapi
