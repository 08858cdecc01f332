// The cluster package's handler of the configuration sync that the node becoming active sends
// with its stored credential, in six stages:
//
//   QUEL.PVA.Req.Remote  1  cmd_haconfig_sync  {"ha_conf_sync_stage": N, ...}
//
// Stage 0 opens a sync; stages 1 to 5 must follow in order. Stages 1 to 4 carry the active's
// configuration, written into this node's ha.conf under the keys they arrive with; stage 5 the
// key seed, the pair's host names and the ring groups; a standalone node prepares itself as the
// pair's passive node with them (HABindingReqHandler), and stage 5 is answered with this node's
// standalone state, the pair's host names and this node's MAC addresses. Each body is journaled
// (the seed among it) in ".platform/webapi/haconfig_sync.log", mode 0600; the layout of the files
// is in README.md.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <quelha/ha_bind.h>
#include <quelha/ha_network.h>
#include <quelplatform/hacore.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>

#include "registry.h"

namespace webapi {
namespace {

const char* const kHaConf = "/usr/quel/etc/packages/Pairvault/ha.conf";
const char* const kStageKey = "ha_conf_sync_stage";
const char* const kStateFile = "webapi/haconfig_sync.json";
const char* const kJournal = "webapi/haconfig_sync.log";
const char* const kScript = "webapi/haconfig_sync.script.json";
const char* const kLock = "locks/haconfig_sync.lock";
// The store's own lock of ha.conf (platform/src/hacore/README.md), so that the writes here and
// the HA core's agree.
const char* const kConfLock = "locks/hacore.ha.conf.lock";
const int kStages = 6;
const size_t kMaxValue = 255;
const size_t kMaxState = 64 * 1024;

// The text keys of stages 1 to 4 (stage 5's are checked on their own).
std::vector<std::string> StageKeys(int stage) {
    std::vector<std::string> keys;
    if (stage == 1 || stage == 2) {
        const char* const prefixes[2][4] = {
            {"ha_if", "ha_ip", "ha_netmask", "ha_if_enabled"},
            {"ha_bond_if", "ha_bond_ip", "ha_bond_netmask", "ha_bond_if_enabled"}};
        for (int i = 0; i < HA_CONF_SLOT_COUNT; ++i) {
            for (const char* prefix : prefixes[stage - 1]) {
                keys.push_back(prefix + std::to_string(i));
            }
        }
    } else if (stage == 3) {
        for (int i = 0; i < HA_CONF_SLOT_COUNT; ++i) {
            keys.push_back("mac0_" + std::to_string(i));
            keys.push_back("ha_mac_" + std::to_string(i));
        }
    } else if (stage == 4) {
        keys = {
            "drbd_if",    "drbd_if_origin", "drbd_ip0", "drbd_ip1",     "drbd_netmask", "ip0",
            "ip1",        "ping_serv_ip",   "ha_sn",    "ha_sn_custom", "ha_if_main",   "is_hybrid",
            "model_group"};
    }
    return keys;
}

// A value that can stand in a key=value line: a text without line ends or NUL, bounded.
bool LineText(const Json::Value& value, std::string& out) {
    if (!value.isString()) {
        return false;
    }
    out = value.asString();
    return out.size() <= kMaxValue &&
           out.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

// The last stage taken of the open sync, -1 when none is open.
int LastStage() {
    std::string text;
    Json::Value state;
    if (quelenv::ReadFileBounded(quelenv::PlatformPath(kStateFile), text, kMaxState) !=
            quelenv::ReadResult::kRead ||
        !ParseObject(text, state) || !state["stage"].isInt()) {
        return -1;
    }
    int stage = state["stage"].asInt();
    return stage >= 0 && stage < kStages ? stage : -1;
}

bool SetLastStage(int stage) {
    const std::string path = quelenv::PlatformPath(kStateFile);
    if (stage < 0) {
        return unlink(path.c_str()) == 0 || errno == ENOENT;
    }
    Json::Value state(Json::objectValue);
    state["stage"] = stage;
    return quelenv::WriteFileAtomic(path, CompactText(state), 0600);
}

// The test's script for the stage: {"stages": {"<n>": {"fail": ..., "data": {...}}}}; null when
// there is none.
Json::Value ScriptOf(int stage) {
    std::string text;
    Json::Value script;
    if (quelenv::ReadFileBounded(quelenv::PlatformPath(kScript), text, kMaxState) !=
            quelenv::ReadResult::kRead ||
        !ParseObject(text, script) || !script["stages"].isObject()) {
        return Json::Value();
    }
    const Json::Value& entry = script["stages"][std::to_string(stage)];
    return entry.isObject() ? entry : Json::Value();
}

Json::Value DataFailure(const char* reason) {
    Json::Value data(Json::objectValue);
    data["success"] = false;
    data["errinfo"] = Json::Value(Json::objectValue);
    data["errinfo"]["reason"] = reason;
    return Success(data);
}

// Writes the pairs into ha.conf in one rewrite, under the store's lock; the file keeps mode 0600
// (it holds the key seed).
bool WriteConf(const std::vector<std::pair<std::string, std::string>>& pairs) {
    if (pairs.empty()) {
        return true;
    }
    std::unique_ptr<QLIBC_SZHASH, void (*)(QLIBC_SZHASH*)> hash(
        QLIBCSzHashAlloc(static_cast<int>(pairs.size())), QLIBCSzHashFree);
    std::unique_ptr<QLIBC_SZHASH, void (*)(QLIBC_SZHASH*)> none(QLIBCSzHashAlloc(1),
                                                                QLIBCSzHashFree);
    if (!hash || !none) {
        return false;
    }
    for (const auto& pair : pairs) {
        if (QLIBCSzHashSetValue(hash.get(), pair.first.c_str(), pair.second.c_str()) != 0) {
            return false;
        }
    }
    StateLock lock(kConfLock, true);
    const std::string mapped = quelenv::RootPath(kHaConf);
    int fd = open(mapped.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return false;
    }
    close(fd);
    bool ok = QLIBCFileSetKeys(kHaConf, hash.get(), none.get(), "%s=%s\n") == 0;
    chmod(mapped.c_str(), 0600);
    return ok;
}

// This node's MAC address of LAN port i: its own entry of ha.conf ("mac<i>"), else the internal
// port's address; empty when it has neither.
std::string OwnMac(int index) {
    char mac[32] = {0};
    if (QUELHAGetConf(HA_CONF_LOCAL_MAC, index, mac, sizeof(mac)) == 0 && mac[0] != '\0') {
        return mac;
    }
    if (HAGetInternalMAC(static_cast<unsigned>(index), mac, sizeof(mac)) >= 0) {
        return mac;
    }
    return std::string();
}

std::string OwnHostName() {
    char name[256] = {0};
    if (GetLocalHostname(name, sizeof(name)) == 0) {
        return name;
    }
    return std::string();
}

Json::Value HaConfigSync(const Request& request) {
    const Json::Value& params = request.params;
    const Json::Value& stageValue = params[kStageKey];
    if (!stageValue.isInt() || stageValue.asInt() < 0 || stageValue.asInt() >= kStages) {
        return Failure(kErrBadParameter);
    }
    const int stage = stageValue.asInt();

    // Every value is checked before anything of the stage is written.
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const std::string& key : StageKeys(stage)) {
        std::string value;
        if (!LineText(params[key], value)) {
            return Failure(kErrBadParameter);
        }
        pairs.emplace_back(key, value);
    }
    std::string host0;
    std::string peerHost1;
    std::string haHostname;
    std::string seed;
    std::string group0;
    std::string group1;
    if (stage == 5) {
        const Json::Value& key = params["key"];
        if (!key.isIntegral() || !key.isUInt() || !LineText(params["host0"], host0) ||
            !LineText(params["host1"], peerHost1) || !LineText(params["ha_hostname"], haHostname) ||
            !LineText(params["corosync_ip1"], group0) ||
            !LineText(params["corosync_ip2"], group1)) {
            return Failure(kErrBadParameter);
        }
        // The seed as the binding preparation takes it: decimal text.
        seed = std::to_string(key.asUInt());
    }

    std::unique_ptr<StateLock> lock(new StateLock(kLock, true));
    if (!lock->held() ||
        (mkdir(quelenv::PlatformPath("webapi").c_str(), 0755) != 0 && errno != EEXIST)) {
        return Failure(kErrUnknown);
    }
    Json::Value entry(Json::objectValue);
    entry["account"] = request.account;
    entry["params"] = params;
    AppendPrivateLine(quelenv::PlatformPath(kJournal), CompactText(entry) + "\n");

    const Json::Value script = ScriptOf(stage);
    const std::string fail = script["fail"].isString() ? script["fail"].asString() : "";
    if (fail == "exit") {
        // The program ends without a reply, as a handler that died would.
        _exit(1);
    }
    if (fail == "envelope") {
        return Failure(kErrUnknown);
    }
    if (fail == "data") {
        Json::Value data(Json::objectValue);
        data["success"] = false;
        return Success(data);
    }
    if (fail == "errinfo") {
        return DataFailure("scripted failure");
    }

    if (stage != 0 && LastStage() != stage - 1) {
        return DataFailure("stage out of order");
    }
    const bool standalone = HAStatusGet() == HA_STATUS_STANDALONE;
    const std::string host1 = OwnHostName();
    if (stage == 5) {
        pairs.emplace_back("host0", host0);
        pairs.emplace_back("host1", host1);
        pairs.emplace_back("ha_hostname", haHostname);
    }
    // A node of a cluster keeps its own configuration: it only answers that it is not
    // standalone.
    if (standalone && !WriteConf(pairs)) {
        return DataFailure("ha.conf not written");
    }
    if (!SetLastStage(stage == kStages - 1 ? -1 : stage)) {
        seed.assign(seed.size(), '\0');
        return Failure(kErrUnknown);
    }
    if (stage == 5 && standalone) {
        // The preparation's child runs on after this reply: it must not inherit the lock.
        lock.reset();
        const int prepared = HABindingReqHandler(seed.c_str(), group0.c_str(), group1.c_str());
        seed.assign(seed.size(), '\0');
        if (prepared != 1) {
            return DataFailure("binding preparation failed");
        }
    }
    seed.assign(seed.size(), '\0');

    Json::Value data(Json::objectValue);
    data["success"] = true;
    if (stage == 5) {
        data["is_standalone"] = standalone;
        data["host0"] = host0;
        data["host1"] = host1;
        for (int i = 0; i < HA_CONF_SLOT_COUNT; ++i) {
            data["mac" + std::to_string(i)] = OwnMac(i);
        }
        const Json::Value& extra = script["data"];
        if (extra.isObject()) {
            for (const std::string& name : extra.getMemberNames()) {
                data[name] = extra[name];
            }
        }
    }
    return Success(data);
}

const Registrar kRegistrar{
    {"QUEL.PVA.Req.Remote", "cmd_haconfig_sync", 1, 1, true, HaConfigSync},
};

}  // namespace
}  // namespace webapi
