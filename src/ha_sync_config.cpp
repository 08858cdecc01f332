// The configuration sync that starts binding on the node that becomes (or already is) the
// active node: six stages of the peer's "cmd_haconfig_sync", the peer's host names and MAC
// addresses kept, and for a new cluster the key seed drawn and the files derived from it written.
#define HA_LOG_UNIT "ha"
#include "internal/halog.h"
#include "internal/text_helpers.h"

#include <string.h>
#include <strings.h>

#include <string>

#include <json/json.h>

#include <quelha/corosync.h>
#include <quelha/ha_bind.h>
#include <quelha/ha_split_brain.h>
#include <quelha/ha_unbind.h>
#include <quelha/req_remote.h>
#include <quelha/system_sync.h>
#include <quelplatform/hacore.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/random.h>

#include "internal/sync_config_internal.h"

namespace {

// The same method name goes with every stage; the number stored under kStageKey is what tells one
// request from the next.
const char* const kSyncMethod = "cmd_haconfig_sync";
const char* const kStageKey = "ha_conf_sync_stage";
const char* const kBindingFailed = HA_UNBIND_REASON_BINDING_FAILED;
const char* const kPasswordClient = "/usr/quel/etc/packages/Pairvault/confsync/rsync.pw";
const char* const kPasswordDaemon = "/usr/quel/etc/packages/Pairvault/confsync/rsyncd.secrets";
// HAUnbindLocal removes this same marker and sets "runha" back to "no", so the two places must
// agree on the path.
const char* const kDeactivating = "/var/lib/ha/.ha_deactivating";
// Sizes the stages array and bounds the send loop. SyncConfig fills the slots by fixed index up to
// stages[5], so a change here needs the matching change there.
const int kStages = 6;
// The first HA address is kept in 20 bytes, as the ring groups are.
const size_t kAddressSize = 20;
// Passed to CrsyncConfIPGen as the size of both group buffers, so it must stay the size they are
// declared with.
const size_t kGroupSize = 20;
const size_t kMaxHostName = 63;

// A field of the configuration structure as a text (the field may fill its buffer).
std::string FieldText(const char* field, size_t size) {
    // strnlen stops at the first NUL or at size, so a field that fills its buffer without a
    // terminator is not read past its end.
    return std::string(field, strnlen(field, size));
}
// The sizeof gives the buffer size only while the member is a char array; for a pointer member it
// would give the pointer's size and cut the text.
#define FIELD(record, name) FieldText((record).name, sizeof((record).name))

// The key of slot i: the prefix followed by i in decimal ("ha_if%d", "mac0_%d", ...).
void SetSlotKey(Json::Value& stage, const char* prefix, int index, const std::string& value) {
    stage[prefix + std::to_string(index)] = value;
}

// Stages 1 and 2; the first non-empty address of the slots (whatever their enabled flags) goes
// to address when it is still empty.
Json::Value SlotStage(const HA_CONF_NETIF* slots, const char* ifKey, const char* ipKey,
                      const char* maskKey, const char* enabledKey, std::string& address) {
    Json::Value stage(Json::objectValue);
    for (int i = 0; i < HA_CONF_SLOT_COUNT; ++i) {
        const HA_CONF_NETIF& slot = slots[i];
        const std::string ip = FieldText(slot.szIp, sizeof(slot.szIp));
        SetSlotKey(stage, ifKey, i, FieldText(slot.szIf, sizeof(slot.szIf)));
        SetSlotKey(stage, ipKey, i, ip);
        SetSlotKey(stage, maskKey, i, FieldText(slot.szNetmask, sizeof(slot.szNetmask)));
        SetSlotKey(stage, enabledKey, i, FieldText(slot.szEnabled, sizeof(slot.szEnabled)));
        // The caller passes one address through both slot stages, so the first hit wins across the
        // two calls: a ha_bond_if address is taken only when no ha_if slot has one.
        if (address.empty() && !ip.empty()) {
            // Leaves room for the terminator: at most 19 characters are kept, so a 25-character
            // text would lose its last 6.
            address = ip.substr(0, kAddressSize - 1);
        }
    }
    return stage;
}

// Stage 3: the two MAC lists of this node's configuration, one pair of keys per slot. Empty slots
// are sent as empty strings, so the peer gets every key.
Json::Value MacStage(const HA_CONF_STRUCT& conf) {
    Json::Value stage(Json::objectValue);
    for (int i = 0; i < HA_CONF_SLOT_COUNT; ++i) {
        SetSlotKey(stage, "mac0_", i, FieldText(conf.mac0_[i], sizeof(conf.mac0_[i])));
        SetSlotKey(stage, "ha_mac_", i, FieldText(conf.ha_mac_[i], sizeof(conf.ha_mac_[i])));
    }
    return stage;
}

// Stage 4: the settings that exist once per pair rather than per slot. Each key repeats the name
// of its structure member.
Json::Value NodeStage(const HA_CONF_STRUCT& conf) {
    Json::Value stage(Json::objectValue);
    stage["drbd_if"] = FIELD(conf, drbd_if);
    stage["drbd_if_origin"] = FIELD(conf, drbd_if_origin);
    stage["drbd_ip0"] = FIELD(conf, drbd_ip0);
    stage["drbd_ip1"] = FIELD(conf, drbd_ip1);
    stage["drbd_netmask"] = FIELD(conf, drbd_netmask);
    stage["ip0"] = FIELD(conf, ip0);
    stage["ip1"] = FIELD(conf, ip1);
    stage["ping_serv_ip"] = FIELD(conf, ping_serv_ip);
    stage["ha_sn"] = FIELD(conf, ha_sn);
    stage["ha_sn_custom"] = FIELD(conf, ha_sn_custom);
    stage["ha_if_main"] = FIELD(conf, ha_if_main);
    stage["is_hybrid"] = FIELD(conf, is_hybrid);
    stage["model_group"] = FIELD(conf, model_group);
    return stage;
}

// Only a negative return counts as failure. The failure is logged here with the library's own
// error position, so callers just return their code.
bool SetInfo(const char* key, const char* value) {
    if (QLIBCINFOSetKeyValue(key, value) < 0) {
        HA_LOG(ERROR, "Failed to set [%s=%s] [0x%04X %s:%d]", key, value, QLIBCErrGet(),
               QLIBCErrorGetFile(), QLIBCErrorGetLine());
        return false;
    }
    return true;
}

// The steps of the sync; the result code, 1 on success.
int SyncConfig() {
    // Read once, so that every later choice follows the same answer. A standalone node draws a
    // seed, derives the ring groups and writes the files; otherwise the seed and groups already in
    // use are read back and no key, corosync or password file is generated.
    const bool fresh = HAStatusGet() == HA_STATUS_STANDALONE;

    unsigned int seed = 0;
    if (fresh) {
        // The seed is saved before anything is sent, so a failed save ends the sync before the
        // peer has heard of the new key.
        seed = QUEL::RANDOM::QUELRandomBase::urandom();
        // The largest 32-bit seed, 4294967295, takes 10 digits and a terminator, which fits in 16
        // bytes.
        char text[16];
        HASnprintf(text, sizeof(text), "%u", seed);
        if (QUELHASetConf(HA_CONF_KEY_SEED, 0, text) < 0) {
            HA_LOG(ERROR, "Failed to save corosync key to conf");
            return HA_SYNC_CONFIG_FAILED;
        }
    } else {
        char text[1024];
        // A stored text that is not the seed's own "%u" would convert to another seed, and the
        // peer would derive keys this node does not have.
        if (QUELHAGetConf(HA_CONF_KEY_SEED, 0, text, sizeof(text)) < 0 ||
            !quelha_internal::ParseDecimalU32(text, seed)) {
            HA_LOG(ERROR, "Failed to get corosync key from conf");
            return HA_SYNC_CONFIG_FAILED;
        }
    }

    HA_CONF_STRUCT conf;
    // Fields that HAConfStructGet does not fill then read as empty texts instead of stack
    // contents.
    memset(&conf, 0, sizeof(conf));
    if (HAConfStructGet(&conf) < 0) {
        HA_LOG(ERROR, "HAConfStructGet() error");
        return HA_SYNC_CONFIG_FAILED;
    }

    Json::Value stages[kStages];
    // Stage 0 carries nothing but its stage number, which the send loop adds.
    stages[0] = Json::Value(Json::objectValue);
    stages[4] = NodeStage(conf);
    std::string address;
    // This call must come before the one for ha_bond_if: both fill address only while it is empty,
    // so their order sets which kind of interface is preferred.
    stages[1] = SlotStage(conf.ha_if, "ha_if", "ha_ip", "ha_netmask", "ha_if_enabled", address);
    stages[2] = SlotStage(conf.ha_bond_if, "ha_bond_if", "ha_bond_ip", "ha_bond_netmask",
                          "ha_bond_if_enabled", address);
    stages[3] = MacStage(conf);

    Json::Value& last = stages[5];
    last = Json::Value(Json::objectValue);
    // Sent as an unsigned number, so a seed above 2147483647, such as 3000000000, does not turn
    // negative on the way.
    last["key"] = Json::Value(static_cast<Json::UInt>(seed));
    last["host0"] = FIELD(conf, host0);
    last["host1"] = FIELD(conf, host1);
    last["ha_hostname"] = FIELD(conf, ha_hostname);
    char group0[kGroupSize] = {0};
    char group1[kGroupSize] = {0};
    if (fresh) {
        // Returns 0 on failure. The groups come from the seed and the first HA address, and the
        // same two buffers are sent to the peer and later given to CrsyncConfGen, which keeps both
        // nodes on the same groups.
        if (CrsyncConfIPGen(seed, address.c_str(), group0, group1, kGroupSize) == 0) {
            HA_LOG(ERROR, "Failed to gen corosync ip");
            return HA_SYNC_CONFIG_FAILED;
        }
    } else {
        HA_LINK_INFO ring0;
        HA_LINK_INFO ring1;
        memset(&ring0, 0, sizeof(ring0));
        memset(&ring1, 0, sizeof(ring1));
        if (HAGetCorosyncMcastInfo(&ring0, &ring1) < 0) {
            HA_LOG(ERROR, "Failed to get corosync conf");
            return HA_SYNC_CONFIG_FAILED;
        }
        // The precision limits the read to the size of szMcastIP, so the field need not end in a
        // NUL.
        HASnprintf(group0, sizeof(group0), "%.*s", static_cast<int>(sizeof(ring0.szMcastIP)),
                   ring0.szMcastIP);
        HASnprintf(group1, sizeof(group1), "%.*s", static_cast<int>(sizeof(ring1.szMcastIP)),
                   ring1.szMcastIP);
    }
    last["corosync_ip1"] = group0;
    last["corosync_ip2"] = group1;

    Json::Value reply;
    // Stages go out in order 0 to 5 and the first failure ends the loop, so a later stage is never
    // sent after a failed one. The reply is examined only once all six have succeeded.
    for (int stage = 0; stage < kStages; ++stage) {
        stages[stage][kStageKey] = stage;
        const HA_REQ_REMOTE_RESULT rc =
            HAReqRemote(kSyncMethod, stages[stage], HandleRespBack, reply);
        if (rc != HA_REQ_REMOTE_SUCCESS) {
            HA_LOG(ERROR, "Failed to exec req(%s) to remote, ret = %d, stage = %d", kSyncMethod,
                   static_cast<int>(rc), stage);
            // A request that was not sent keeps its own code, an unusable response becomes the
            // general failure, and every other error is reported as a failure on the remote side.
            if (rc == HA_REQ_REMOTE_NOT_SENT) {
                return HA_SYNC_CONFIG_NOT_SENT;
            }
            if (rc == HA_REQ_REMOTE_BAD_RESPONSE) {
                return HA_SYNC_CONFIG_FAILED;
            }
            return HA_SYNC_CONFIG_REMOTE_FAILED;
        }
    }

    quelha_internal::SyncPeerAnswer answer;
    // Nothing the peer answered is stored until the whole reply has passed; a refusal returns its
    // own code, such as the one for equal host names.
    const int checked = quelha_internal::ReadSyncReply(reply, answer);
    if (checked != HA_SYNC_CONFIG_OK) {
        return checked;
    }

    if (QUELHASetConf(HA_CONF_HOST0, 0, answer.host0.c_str()) < 0) {
        HA_LOG(ERROR, "Failed to save hostname 1");
        return HA_SYNC_CONFIG_FAILED;
    }
    if (QUELHASetConf(HA_CONF_HOST1, 0, answer.host1.c_str()) < 0) {
        HA_LOG(ERROR, "Failed to save hostname 2");
        return HA_SYNC_CONFIG_FAILED;
    }
    for (int i = 0; i < HA_CONF_SLOT_COUNT; ++i) {
        // An empty MAC is saved as well, so a slot the peer left out overwrites whatever was
        // stored there before.
        if (QUELHASetConf(HA_CONF_REMOTE_MAC, i, answer.macs[i].c_str()) < 0) {
            HA_LOG(ERROR, "Failed to save %s", ("mac" + std::to_string(i)).c_str());
            return HA_SYNC_CONFIG_FAILED;
        }
    }

    // Only a new cluster gets here with files to write, and only after the peer has accepted all
    // stages and its answer is stored.
    if (fresh) {
        // Both calls report failure with 0, unlike GenPWFile below, where 0 is success. When the
        // key cannot be made, the corosync configuration is not attempted.
        if (CrsyncKeyGen(seed) == 0 || CrsyncConfGen(group0, group1) == 0) {
            HA_LOG(ERROR, "Failed to generate corosync configs");
            return HA_SYNC_CONFIG_FAILED;
        }
        if (QUEL::HA::Lib::SystemSync::GenPWFile(seed, kPasswordClient, kPasswordDaemon) != 0) {
            HA_LOG(ERROR, "Failed to generate rsync password file");
            return HA_SYNC_CONFIG_FAILED;
        }
        QLIBCFileTouch(kDeactivating);
        if (!SetInfo("runha", "yes")) {
            return HA_SYNC_CONFIG_FAILED;
        }
    }
    // Set for new and existing clusters alike.
    if (!SetInfo("support_net_topology", "no")) {
        return HA_SYNC_CONFIG_FAILED;
    }
    // Reached only when every step has succeeded, so a failed sync does not move the binding
    // progress.
    BindingProgressSet(1);
    return HA_SYNC_CONFIG_OK;
}

}  // namespace

namespace quelha_internal {

// Accepts a JSON string of 1 to 63 bytes without control characters. Bytes from 0x80 up pass, so
// UTF-8 names are allowed.
bool IsSyncHostName(const Json::Value& value) {
    if (!value.isString()) {
        return false;
    }
    const std::string text = value.asString();
    if (text.empty() || text.size() > kMaxHostName) {
        return false;
    }
    for (char c : text) {
        // Where char is signed, a byte such as 0xC3 would be negative and compare below 0x20; the
        // cast keeps it at 195. An embedded NUL is refused here too, so c_str() later yields the
        // whole name.
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) {
            return false;
        }
    }
    return true;
}

// An empty text is valid and stands for a slot without a MAC address.
bool IsSyncMac(const std::string& text) {
    return text.empty() || IsMacAddressText(text);
}

// Checks the peer's answer and copies it into answer as it goes. On failure the names and some
// MACs may already be filled in, so the caller must use answer only after HA_SYNC_CONFIG_OK.
int ReadSyncReply(const Json::Value& reply, SyncPeerAnswer& answer) {
    // Looking up a key by name in a JSON value that is neither an object nor null is an error in
    // JsonCpp, so this test must precede the lookups.
    if (!reply.isObject()) {
        HA_LOG(ERROR, "Missing hostnames");
        return HA_SYNC_CONFIG_FAILED;
    }
    // A reply without this key is accepted. When present it must convert to true: null and 0 are
    // refused, and a string such as "true" fails the conversion test before asBool could throw.
    if (reply.isMember("is_standalone")) {
        const Json::Value& standalone = reply["is_standalone"];
        if (!standalone.isConvertibleTo(Json::booleanValue) || !standalone.asBool()) {
            HA_LOG(ERROR, "The selected target is not in standalone mode");
            return HA_SYNC_CONFIG_NOT_STANDALONE;
        }
    }
    // Both names are stored and the pair's members are told apart by them: each must be a name.
    if (!IsSyncHostName(reply["host0"]) || !IsSyncHostName(reply["host1"])) {
        HA_LOG(ERROR, "Missing hostnames");
        return HA_SYNC_CONFIG_FAILED;
    }
    answer.host0 = reply["host0"].asString();
    answer.host1 = reply["host1"].asString();
    // The case is ignored, so "NodeA" and "nodea" count as the same name.
    if (strcasecmp(answer.host0.c_str(), answer.host1.c_str()) == 0) {
        HA_LOG(ERROR, "The same host name error");
        return HA_SYNC_CONFIG_SAME_HOSTNAME;
    }
    for (int i = 0; i < HA_CONF_SLOT_COUNT; ++i) {
        const std::string key = "mac" + std::to_string(i);
        const Json::Value& value = reply[key];
        std::string mac;
        if (value.isString()) {
            mac = value.asString();
        } else if (!value.isNull()) {
            // A number, object or other non-string becomes a non-empty text, so it goes to the MAC
            // check instead of passing as an empty slot. A missing key reads as null and leaves
            // mac empty.
            mac = "?";
        }
        // The NUL test is needed because the MAC is stored through c_str(), which would silently
        // cut the text there.
        if (mac.find('\0') != std::string::npos || !IsSyncMac(mac)) {
            HA_LOG(ERROR, "Invalid MAC address in %s", key.c_str());
            return HA_SYNC_CONFIG_FAILED;
        }
        answer.macs[i] = mac;
    }
    return HA_SYNC_CONFIG_OK;
}

}  // namespace quelha_internal

// Runs the sync and, on any result but success, removes the peer again with the binding-failed
// reason. This covers early failures too, such as a seed that could not be saved. The original
// result code is returned, whatever the cleanup does.
int HASyncConfig() {
    const int result = SyncConfig();
    if (result != HA_SYNC_CONFIG_OK) {
        HAUnbindRemote(kBindingFailed);
        QUELHACleanConfRemote();
    }
    return result;
}
