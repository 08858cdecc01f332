// The configuration sync's reader of the peer's last answer: any JSON value (other bytes as a
// JSON text). A value that is not an object, a peer that says it is not standalone, host names
// that the pair cannot store or that are equal, and MAC addresses that are not ones are refused
// with their results; an answer that is taken holds two storable, different names and twelve
// storable MAC addresses, each what the reply said.
#include <stddef.h>
#include <stdint.h>
#include <strings.h>

#include <string>

#include <json/json.h>

#include <quelha/json_value.h>

#include "fuzz_support.h"
#include "internal/sync_config_internal.h"

namespace {

bool StorableName(const std::string& text) {
    if (text.empty() || text.size() > 63) {
        return false;
    }
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) {
            return false;
        }
    }
    return true;
}

void Check(const Json::Value& reply) {
    quelha_internal::SyncPeerAnswer answer;
    const int result = quelha_internal::ReadSyncReply(reply, answer);
    FUZZ_CHECK(result == 0 || result == 1 || result == 4 || result == 7);
    if (!reply.isObject()) {
        FUZZ_CHECK(result == 0);
        return;
    }
    static const char kStandalone[] = "is_standalone";
    const Json::Value* standalone = reply.find(kStandalone, kStandalone + sizeof(kStandalone) - 1);
    const bool refusesStandalone =
        standalone != nullptr &&
        !(standalone->isConvertibleTo(Json::booleanValue) && standalone->asBool());
    FUZZ_CHECK((result == 7) == refusesStandalone);
    if (result != 1) {
        return;
    }
    FUZZ_CHECK(StorableName(answer.host0) && StorableName(answer.host1));
    FUZZ_CHECK(answer.host0 == reply["host0"].asString());
    FUZZ_CHECK(answer.host1 == reply["host1"].asString());
    FUZZ_CHECK(strcasecmp(answer.host0.c_str(), answer.host1.c_str()) != 0);
    for (int i = 0; i < HA_CONF_SLOT_COUNT; ++i) {
        const std::string& mac = answer.macs[i];
        FUZZ_CHECK(quelha_internal::IsSyncMac(mac));
        FUZZ_CHECK(mac.empty() || mac.size() == 17);
        const Json::Value& value = reply["mac" + std::to_string(i)];
        FUZZ_CHECK(value.isString() ? value.asString() == mac : value.isNull() && mac.empty());
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quelha_fuzz::InitNodeRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quelha_fuzz::ResetLog();
    const std::string text(reinterpret_cast<const char*>(data), size);
    Json::Value reply;
    if (!Json::fromString(reply, text)) {
        reply = Json::Value(text);
    }
    Check(reply);
    return 0;
}
