// The node state documents and node info sets: the platform's reader of ".platform/node.json"
// (status, roles, flags, host names), the library's CibInfosetRead and GetCibNodeInfo on the
// node info sets of both nodes, and HALoadNodeState / HALoadBothNodeState, which build the
// overview's document of a member from all of them.
//
// Input: node.json, a line "%%", "/tmp/ha/info_node.local", a line "%%", then
// "/tmp/ha/info_node.remote". The HA configuration names the members alpha (host0) and beta
// (host1).
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/cib.h>
#include <quelha/cib_node_info.h>
#include <quelha/util_node.h>
#include <quelplatform/hacore.h>

#include "fuzz_support.h"
#include "internal/json_text.h"

namespace {

const char kNodeJson[] = "/.platform/node.json";
const char kInfoLocal[] = "/tmp/ha/info_node.local";
const char kInfoRemote[] = "/tmp/ha/info_node.remote";
const char kHaConf[] = "/usr/quel/etc/packages/Pairvault/ha.conf";
// Each key ends in its member's number, 0 for alpha and 1 for beta. The text is the same for every
// input, so only the three split parts vary what the readers see.
const char kHaConfText[] =
    "host0=alpha\nhost1=beta\nip0=10.0.0.1\nip1=10.0.0.2\nmodel0=QuelNAS_gm1234xy\n"
    "model1=box_77wv\nmaxdisks0=16\nmaxdisks1=8\n";

const int kNodeTypes[] = {0, HA_NODE_LOCAL, HA_NODE_REMOTE, HA_NODE_HOST0, HA_NODE_HOST1, 5};
const int kInfosetTypes[] = {
    0, 96, HA_INFOSET_IF, HA_INFOSET_HD, HA_INFOSET_MD, HA_INFOSET_NODE, HA_INFOSET_SPACE, 102};

// The whole text must equal a word, case included: a word followed by a NUL and more bytes does
// not match. An empty text matches only where the list holds "".
bool OneOf(const std::string& text, std::initializer_list<const char*> words) {
    for (const char* w : words) {
        if (text == w) {
            return true;
        }
    }
    return false;
}

void CheckHostname(int local) {
    for (int size : {1, 2, 5, 6, 16, 64, 65}) {
        std::unique_ptr<char[]> buffer(new char[size]);
        // The heap block is exactly size bytes, so a memory checker can notice a write past it.
        // Filling it with 'x' means that the terminator looked for below was put there by the
        // call, which must do so even when it returns -1. "alpha" needs 6 bytes with its
        // terminator, so sizes 5 and 6 sit on either side of the fit.
        memset(buffer.get(), 'x', size);
        const int rc = QUELHAGetOriginalHostname(buffer.get(), size, local);
        FUZZ_CHECK(rc == 0 || rc == -1);
        FUZZ_CHECK(memchr(buffer.get(), '\0', size) != nullptr);
    }
    std::unique_ptr<char[]> buffer(new char[16]);
    const int rc = GetLocalHostname(buffer.get(), 16);
    // This buffer is not filled first, so its content may be looked at only after rc == 0; the
    // order of the tests keeps a failed call from reading unset bytes.
    FUZZ_CHECK(rc == -1 || (rc == 0 && buffer[0] != '\0' && memchr(buffer.get(), '\0', 16)));
}

// These members must be there with their types whatever the three files held. The role may be
// empty, the state may not.
void CheckMemberDocument(const Json::Value& state) {
    FUZZ_CHECK(state.isObject());
    const char* const texts[] = {"state", "hostname", "ip", "role", "model"};
    for (const char* key : texts) {
        FUZZ_CHECK(state.isMember(key) && state[key].isString());
    }
    FUZZ_CHECK(OneOf(state["state"].asString(), {"offline", "empty", "online", "warning", "standby",
                                                 "stopped", "unknown", "none"}));
    FUZZ_CHECK(
        OneOf(state["role"].asString(), {"standalone", "isolated", "active", "passive", ""}));
    FUZZ_CHECK(state["is_login_node"].isBool());
    FUZZ_CHECK(state["model_info"].isObject());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quelha_fuzz::InitNodeRoot();
    // Written once for the whole process: the runs rewrite only the other three files.
    quelha_fuzz::WriteNodeFile(kHaConf, kHaConfText);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quelha_fuzz::ResetLog();
    const std::vector<std::string> parts = quelha_fuzz::SplitParts(data, size, 3);
    quelha_fuzz::WriteNodeFile(kNodeJson, parts[0]);
    quelha_fuzz::WriteNodeFile(kInfoLocal, parts[1]);
    quelha_fuzz::WriteNodeFile(kInfoRemote, parts[2]);

    // The platform's reader of node.json.
    (void)HAStatusGet();
    for (int nodeType : kNodeTypes) {
        // The range test relies on the four node constants being consecutive, from HA_NODE_LOCAL
        // up to HA_NODE_HOST1.
        const bool known = nodeType >= HA_NODE_LOCAL && nodeType <= HA_NODE_HOST1;
        if (!known) {
            FUZZ_CHECK(HANodeStatusGet(nodeType) == -1);
            FUZZ_CHECK(HANodeRoleTypeGet(nodeType) == -1);
        }
        // Unknown types take part too, so the text must exist even for status -1.
        FUZZ_CHECK(HANodeStatusStr(HANodeStatusGet(nodeType)) != nullptr);
        const int transformed = HANodeTypeTransform(nodeType);
        // Which side a host type means depends on the input, so 0 is accepted as well. Other
        // values come back unchanged, 5 as 5 for instance.
        if (nodeType == HA_NODE_HOST0 || nodeType == HA_NODE_HOST1) {
            FUZZ_CHECK(transformed == 0 || transformed == HA_NODE_LOCAL ||
                       transformed == HA_NODE_REMOTE);
        } else {
            FUZZ_CHECK(transformed == nodeType);
        }
        bool online = false;
        const int rc = isNodeOnline(online, nodeType);
        FUZZ_CHECK(rc == 0 || rc == 1);
        FUZZ_CHECK(
            OneOf(HAGetNodeRole(nodeType), {"standalone", "isolated", "active", "passive", ""}));
    }
    (void)QUELHANodeRoleGet();
    const int flags[] = {QUELHAIsActive(), QUELHAIsRunning(), QUELHAIsSafemode(),
                         HAIsUpgrading(),  HAIsBinding(),     QUELHAIsEmptyPassive()};
    for (int flag : flags) {
        FUZZ_CHECK(flag == 0 || flag == 1);
    }
    CheckHostname(1);
    CheckHostname(0);
    (void)HAGetLocalHostname();
    (void)HAGetRemoteHostname();

    // The info sets: each read as the text parses; node info only as an object.
    Json::Value localInfo;
    Json::Value remoteInfo;
    // The same form and strictness for both texts give the model that the library's reads are
    // compared with below.
    const json_text::Result localParsed =
        json_text::Parse(parts[1], json_text::Form::kFirstValue, false, localInfo);
    const json_text::Result remoteParsed =
        json_text::Parse(parts[2], json_text::Form::kFirstValue, false, remoteInfo);
    for (int infoset : kInfosetTypes) {
        for (int nodeType : kNodeTypes) {
            // Of the 48 pairs 20 reach the call: six for the node info set and two for each of the
            // other seven values.
            if (infoset != HA_INFOSET_NODE && nodeType != HA_NODE_LOCAL &&
                nodeType != HA_NODE_REMOTE) {
                continue;  // the node type is resolved as for the node info set
            }
            // Neither start value may survive a read that fails: the value must become null, and
            // the path must become the file's name, or empty when there is no such file.
            Json::Value value("unchanged");
            std::string path = "unchanged";
            const CibInfosetReadResult rc =
                CibInfosetRead(static_cast<HA_INFOSET_TYPE>(infoset), nodeType, value, path);
            FUZZ_CHECK(rc == CIB_INFOSET_READ || rc == CIB_INFOSET_MISSING ||
                       rc == CIB_INFOSET_BROKEN);
            if (rc != CIB_INFOSET_READ) {
                FUZZ_CHECK(value.isNull());
            }
            // Whatever does not resolve to the local node counts as remote, including 0 and 5, so
            // those are expected to read the remote file.
            const bool local = HANodeTypeTransform(nodeType) == HA_NODE_LOCAL;
            const char* file = CibInfosetFile(static_cast<HA_INFOSET_TYPE>(infoset), local);
            FUZZ_CHECK(file == nullptr ? rc == CIB_INFOSET_BROKEN && path.empty() : path == file);
            if (file == nullptr) {
                continue;
            }
            if (infoset != HA_INFOSET_NODE) {
                // No other info set is written here, so a file left under the node root by
                // something else would fail this check.
                FUZZ_CHECK(rc == CIB_INFOSET_MISSING);
                continue;
            }
            const json_text::Result parsed = local ? localParsed : remoteParsed;
            // Only success is tied to the parse; a text that does not parse may be reported as
            // missing or as broken.
            FUZZ_CHECK((rc == CIB_INFOSET_READ) == (parsed == json_text::Result::kParsed));
            if (rc == CIB_INFOSET_READ) {
                FUZZ_CHECK(value == (local ? localInfo : remoteInfo));
            }
        }
    }
    for (int nodeType : kNodeTypes) {
        const bool local = HANodeTypeTransform(nodeType) == HA_NODE_LOCAL;
        const json_text::Result parsed = local ? localParsed : remoteParsed;
        const Json::Value& expected = local ? localInfo : remoteInfo;
        const Json::Value info = GetCibNodeInfo(nodeType);
        // Stricter than CibInfosetRead: a file holding just 5 is read there as the number 5, but
        // gives null here.
        if (parsed == json_text::Result::kParsed && expected.isObject()) {
            FUZZ_CHECK(info == expected);
        } else {
            FUZZ_CHECK(info.isNull());
        }
    }

    // The members' documents.
    for (int member : {HA_NODE_HOST0, HA_NODE_HOST1}) {
        // Starting from a text, and below from null and an array, shows that the call replaces
        // what it is given: none of these would pass as an object.
        Json::Value state("anything");
        FUZZ_CHECK(HALoadNodeState(state, member) == 1);
        CheckMemberDocument(state);
    }
    Json::Value left;
    Json::Value right(Json::arrayValue);
    FUZZ_CHECK(HALoadBothNodeState(left, right) == 1);
    CheckMemberDocument(left);
    CheckMemberDocument(right);
    return 0;
}
