// Firewall module loading of the platform (stand-in): every call is recorded in
// ".platform/firewall.log"; the calls that ".platform/firewall.json" names fail. Nothing is loaded
// into the kernel.
#include <string>

#include <json/json.h>

#include <quelplatform/firewall.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>

#include "common/state_file_internal.h"
#include "hacore/hacore_internal.h"

namespace {

const char* const kState = "firewall.json";
const char* const kJournal = "firewall.log";
// An owner is a short name ("HA"): at most this many bytes.
const size_t kMaxOwner = 64;

// Whether the state names the call among its failures; -1 for a malformed state.
int Fails(const char* call) {
    Json::Value state;
    if (state_file::LoadObject(kState, state) < 0) {
        return -1;
    }
    static const char kFail[] = "fail";
    const Json::Value* fail = state.find(kFail, kFail + sizeof(kFail) - 1);
    if (fail == nullptr) {
        return 0;
    }
    if (!fail->isArray()) {
        HACORE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    int found = 0;
    for (const Json::Value& name : *fail) {
        if (!name.isString()) {
            HACORE_ERROR(QLIBC_ERR_FILE);
            return -1;
        }
        if (name.asString() == call) {
            found = 1;
        }
    }
    return found;
}

bool ValidOwner(const std::string& owner) {
    if (owner.empty() || owner.size() > kMaxOwner) {
        return false;
    }
    for (char c : owner) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            return false;
        }
    }
    return true;
}

// One call: checked, judged by the state and recorded with its result.
bool Call(const char* call, const std::string& owner) {
    bool result = true;
    if (!ValidOwner(owner)) {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        result = false;
    } else {
        const int fails = Fails(call);
        if (fails != 0) {
            if (fails > 0) {
                HACORE_ERROR(QLIBC_ERR_EXEC);
            }
            result = false;
        }
    }
    Json::Value line(Json::objectValue);
    line["call"] = call;
    line["owner"] = owner;
    line["result"] = result;
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    if (!hacore::AppendWhole(quelenv::PlatformPath(kJournal),
                             Json::writeString(builder, line) + "\n")) {
        HACORE_ERROR(QLIBC_ERR_FILE);
        return false;
    }
    return result;
}

}  // namespace

namespace FW {

bool QUEL_IPTABLES_MODULES::iptablesCoreModLoad(const std::string& owner) {
    return Call("iptablesCoreModLoad", owner);
}

bool QUEL_IPTABLES_MODULES::iptablesNATModLoad(const std::string& owner) {
    return Call("iptablesNATModLoad", owner);
}

bool QUEL_IPTABLES_MODULES::iptablesCoreModUnload(const std::string& owner) {
    return Call("iptablesCoreModUnload", owner);
}

bool QUEL_IPTABLES_MODULES::iptablesNATModUnload(const std::string& owner) {
    return Call("iptablesNATModUnload", owner);
}

}  // namespace FW
