// The readers of the peer's answers in the capacity checks: the peer's node info set as the
// service-failure and memory-size checks read it, the peer's RAID info set as the RAID status
// word collects it, and the reply of "verify_passive_match", against a model of each: the
// service-failure constraint pinned exactly when a monitored service is the text "yes", the
// memory read only from digits or an unsigned number that 64 bits hold as KiB, the word always
// "normal" or'ed with the status bits, a pair given up only on an explicit false.
//
// Input, parts separated by lines "%%": the peer's node info set, the peer's RAID info set, the
// verify reply (JSON; other bytes as a JSON text).
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/ha_capacity.h>
#include <quelha/json_value.h>
#include <quelplatform/hacore.h>

#include "fuzz_support.h"
#include "internal/ha_capacity_internal.h"

namespace {

const char kNodeInfo[] = "/tmp/ha/info_node.remote";
const char kMdInfo[] = "/tmp/ha/info_md.remote";
const char* const kServiceKeys[] = {"NODE_SERV_SAMBA",
                                    "NODE_SERV_ISCSI",
                                    "NODE_SERV_FTP",
                                    "NODE_SERV_ATALK",
                                    "NODE_SERV_NFS",
                                    "NODE_SERV_NETWORKING",
                                    "NODE_SERV_DIRECTORY_SERVER_FOR_WINDOWS_DOMAIN",
                                    "NODE_SERV_XQM"};

Json::Value AsValue(const std::string& text) {
    Json::Value value;
    if (!Json::fromString(value, text)) {
        value = Json::Value(text);
    }
    return value;
}

const Json::Value* Member(const Json::Value& object, const char* key) {
    return object.isObject() ? object.find(key, key + strlen(key)) : nullptr;
}

// The model of the memory reader.
bool ModelMiB(const Json::Value& info, uint64_t& mib) {
    const Json::Value* v = Member(info, "NODE_MEMSIZE");
    if (v == nullptr) {
        return false;
    }
    if (v->isString()) {
        const std::string t = v->asString();
        if (t.empty() || t.size() > 20 || t.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        unsigned __int128 value = 0;
        for (char c : t) {
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value > (UINT64_MAX >> 10)) {
            return false;
        }
        mib = std::stoull(t);
        return true;
    }
    if (v->isBool() || !v->isUInt64() || v->asUInt64() > (UINT64_MAX >> 10)) {
        return false;
    }
    mib = v->asUInt64();
    return true;
}

bool HasServiceConstraint() {
    Json::Value state;
    if (!Json::fromString(state, quelha_fuzz::ReadNodeFile("/.platform/node.json"))) {
        return false;
    }
    for (const Json::Value& c : state["nodes"]["remote"]["constraints"]) {
        if (c.isInt() && c.asInt() == CRM_CONSTRAINT_SERV_FAIL) {
            return true;
        }
    }
    return false;
}

void SetNodeState() {
    quelha_fuzz::WriteNodeFile("/.platform/node.json", R"({"running": true, "active": true,
        "ha_status": 1, "nodes": {"local": {"hostname": "alpha", "status": 3},
        "remote": {"hostname": "beta", "status": 3}}})");
}

void CheckNodeInfo(const std::string& text) {
    SetNodeState();
    quelha_fuzz::WriteNodeFile(kNodeInfo, text);
    Json::Value info;
    const bool object = Json::fromString(info, text) && info.isObject();
    const int result = HACheckServiceFail();
    FUZZ_CHECK(result == 0 || result == -1);
    bool failed = false;
    if (object) {
        for (const char* key : kServiceKeys) {
            const Json::Value* v = Member(info, key);
            failed = failed || (v != nullptr && v->isString() && v->asString() == "yes");
        }
    }
    if (result == 0) {
        FUZZ_CHECK(HasServiceConstraint() == failed);
    }

    uint64_t mib = 7;
    uint64_t modelled = 0;
    const bool read = ha_capacity::ReadRemoteMiB(info, mib);
    const bool model = object && ModelMiB(info, modelled);
    FUZZ_CHECK(read == model);
    FUZZ_CHECK(!read || mib == modelled);
    FUZZ_CHECK(read || mib == 7);
    const int memory = HACheckRemoteMemorySize(0);
    FUZZ_CHECK(memory == 0 || memory == -1);
    if (object && !read) {
        FUZZ_CHECK(memory == -1);
    }
}

void CheckRaidInfo(const std::string& text) {
    SetNodeState();
    quelha_fuzz::WriteNodeFile(kMdInfo, text);
    SPACE_INFO* listed = nullptr;
    if (QUELSpaceInfoEnum(3, &listed) < 0) {
        return;
    }
    unsigned int word = 0;
    const int result = HAGetRemoteRaidStatus(listed, &word, 3);
    FUZZ_CHECK(listed == nullptr ? result == 0 : result == 1);
    FUZZ_CHECK((word & 1u) == 1u);
    QUELSpaceInfoFree(listed);
}

void CheckVerifyReply(const Json::Value& reply) {
    const int judged = ha_capacity::JudgeVerifyReply(reply);
    const Json::Value* success = Member(reply, "success");
    const Json::Value* data = Member(reply, "data");
    const Json::Value* inner = data != nullptr ? Member(*data, "success") : nullptr;
    const bool no = success != nullptr && success->isBool() && success->asBool() &&
                    inner != nullptr && inner->isBool() && !inner->asBool();
    FUZZ_CHECK(judged == (no ? 0 : 1));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quelha_fuzz::InitNodeRoot();
    quelha_fuzz::MakeDiskNodes();
    quelha_fuzz::WriteNodeFile("/.platform/system.json", R"({"mem_size_kb": 8388608})");
    quelha_fuzz::WriteNodeFile("/.platform/storage.json", R"({
  "raids": {"/dev/md2": {"level": 2, "designed_disk_count": 2}},
  "spaces": {"/dev/vg1/volume_1": {"type": 1, "raids": ["/dev/md2"]}},
  "flashcaches": [{"ssd_space_path": "/dev/md9", "space_path": "/dev/vg1/volume_1",
                   "reference_path": "/dev/vg1/volume_1"}]})");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quelha_fuzz::ResetLog();
    const std::vector<std::string> parts = quelha_fuzz::SplitParts(data, size, 3);
    CheckNodeInfo(parts[0]);
    CheckRaidInfo(parts[1]);
    CheckVerifyReply(AsValue(parts[2]));
    return 0;
}
