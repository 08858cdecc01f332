// Commands of this node to the peer: flag and text messages, the peer's power, waking it, the
// safe-mode query, and the services built the same way.
#define HA_LOG_UNIT "ha"
#include "internal/halog.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include <quelha/cib_node_info.h>
#include <quelha/ha_msg.h>
#include <quelha/ha_peer_cmd.h>
#include <quelha/util_sys.h>
#include <quelplatform/hacore.h>
#include <quelplatform/kelmd.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>

namespace {

const char kCrmNode[] = "/var/packages/Pairvault/target/usr/bin/crm_node";
const char kQuelnet[] = "/usr/quel/sbin/quelnet";
const char kPing[] = "/bin/ping";
const char kInSafeMode[] = "/tmp/ha/.ha.sb.remote.in.safemode";
const char kNotInSafeMode[] = "/tmp/ha/.ha.sb.remote.not.in.safemode";
const int kLanCount = 12;
const int kSafeModePasses = 10;
const int kPingAttempts = 3;

// 1 sent, 0 not.
int SendFlag(const char* code) {
    // Flag commands all go through here. Its 1 or 0 is handed on unchanged by the commands from
    // HARunRemoteSSHD to HASendQuelinfoChange, while HASendAisFlagMsg turns it into 0 or -1, so
    // callers must not test the two groups alike.
    AisFlagMessage message = AisFlagMessage::Plain(code);
    if (SendAisMsg(message.data(), message.length(), nullptr) != 0) {
        HA_LOG(ERROR, "Failed to send ais msg");
        return 0;
    }
    return 1;
}

// A node name of the cluster manager as it may follow "--node": letters, digits, "-", "_" and
// ".", at most 63 characters, never beginning with "-" or ".".
bool IsNodeName(const char* name) {
    size_t length = strlen(name);
    if (length == 0 || length > 63 || name[0] == '-' || name[0] == '.') {
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        // isalnum is defined only for unsigned char values and EOF; without the cast a byte above
        // 127 could arrive as a negative number.
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (!isalnum(c) && c != '-' && c != '_' && c != '.') {
            return false;
        }
    }
    return true;
}

// Six pairs of hexadecimal digits separated by ":".
bool IsMacAddress(const char* mac) {
    if (strlen(mac) != 17) {
        return false;
    }
    for (size_t i = 0; i < 17; ++i) {
        unsigned char c = static_cast<unsigned char>(mac[i]);
        // Counting from 0, positions 2, 5, 8, 11 and 14 must hold the colon and the other twelve a
        // digit: "00:11:22:aa:bb:cc" passes, "00-11-22-aa-bb-cc" fails at position 2.
        if (i % 3 == 2 ? c != ':' : !isxdigit(c)) {
            return false;
        }
    }
    return true;
}

// An IPv4 or IPv6 address, or a host name (labels of letters, digits and "-" separated by ".",
// no label beginning or ending with "-", at most 253 characters).
bool IsPingAddress(const char* address) {
    // Only the verdict of inet_pton counts; the parsed bytes are dropped. An IPv6 address with a
    // zone, such as "fe80::1%eth0", is refused here and again below for its colons, so the
    // interface has to be passed separately.
    unsigned char scratch[sizeof(struct in6_addr)];
    if (inet_pton(AF_INET, address, scratch) == 1 || inet_pton(AF_INET6, address, scratch) == 1) {
        return true;
    }
    size_t length = strlen(address);
    if (length == 0 || length > 253) {
        return false;
    }
    size_t label = 0;
    // The loop runs one step past the text and treats the end as a ".", so the last label gets the
    // same checks as the others. "a.b" closes its labels at 1 and 3; "a." reaches the end with an
    // empty label and is refused.
    for (size_t i = 0; i <= length; ++i) {
        unsigned char c = i < length ? static_cast<unsigned char>(address[i]) : '.';
        if (c == '.') {
            // The test for an empty label must stay first: at i = 0 it is what keeps address[i -
            // 1] from being read.
            if (label == 0 || label > 63 || address[i - 1] == '-') {
                return false;
            }
            label = 0;
        } else if (isalnum(c) || (c == '-' && label > 0)) {
            // A "-" gets here only after another character of its label, so no accepted name can
            // begin with one and be taken by ping for an option.
            ++label;
        } else {
            return false;
        }
    }
    return true;
}

// An interface name of at most 15 characters: letters, digits, "_", ".", ":" and "-", never
// beginning with "-".
bool IsIfname(const char* name) {
    size_t length = strlen(name);
    if (length == 0 || length > 15 || name[0] == '-') {
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (!isalnum(c) && c != '_' && c != '.' && c != ':' && c != '-') {
            return false;
        }
    }
    return true;
}

}  // namespace

int HARunRemoteSSHD() {
    return SendFlag(AIS_FLAG_RUN_SSHD);
}
int HAStopRemoteSSHD() {
    return SendFlag(AIS_FLAG_STP_SSHD);
}
int HARunRemoteSafeMode() {
    return SendFlag(AIS_FLAG_RUN_SAFE);
}
int QUELHAShutBeepRemote() {
    return SendFlag(AIS_FLAG_SHUTBEEP);
}
int HASendQuelinfoChange() {
    return SendFlag(AIS_FLAG_CONF_CHG);
}

int HARemoteSendNotify(const char* text) {
    AisTextMessage message = AisTextMessage::Build(AIS_TEXT_SEND_NTF, text);
    if (SendAisMsg(message.data(), message.length(), nullptr) != 0) {
        HA_LOG(ERROR, "Fail to send ais msg");
        return 0;
    }
    return 1;
}

int HASendAisFlagMsg(const char* code) {
    if (code == nullptr) {
        HA_LOG(ERROR, "Failed to send ais msg");
        return -1;
    }
    // Maps 1 to 0 and 0 to -1; the three wrappers below return the same way.
    return SendFlag(code) == 1 ? 0 : -1;
}

int HASendShutingDownMessage() {
    return HASendAisFlagMsg(AIS_FLAG_TSDFLAG);
}
int HASendFSCKMessage() {
    return HASendAisFlagMsg(AIS_FLAG_TWFFLAG);
}
int HASendRemoteRebootingFlag() {
    return HASendAisFlagMsg(AIS_FLAG_TRRFLAG);
}

int HAPowerActionRemote(bool reboot) {
    const char* action = reboot ? "reboot" : "poweroff";
    char name[64] = {0};
    if (QUELHAGetConf(HA_CONF_REMOTE_SERVER_NAME, 0, name, sizeof(name)) != 0) {
        HA_LOG(ERROR, "Failed to get remote hostname");
        return 0;
    }
    // The name becomes an argument of the tool: a value a tool could take for an option, or any
    // other text that no node carries, is refused before anything is sent.
    if (!IsNodeName(name)) {
        HA_LOG(ERROR, "Failed to get remote hostname: invalid name");
        return 0;
    }
    // "Start to poweroff passive", the longer text, needs 25 characters and the terminator. The
    // notice goes out while the peer has not yet been told to go down, and its outcome does not
    // hold up the power command.
    char text[32];
    snprintf(text, sizeof(text), "Start to %s passive", action);
    QUELHANotifyRemote(text);
    // The argument list takes pointers to writable characters, which string literals do not
    // convert to, hence the local arrays.
    char program[] = "crm_node";
    char nodeOption[] = "--node";
    char mesgOption[] = "--mesg";
    char rebootWord[] = "REBOOT  ";
    char poweroffWord[] = "POWEROFF";
    char* argv[] = {program, nodeOption, name, mesgOption, reboot ? rebootWord : poweroffWord,
                    nullptr};
    int result = QLIBCExecv(kCrmNode, argv, 1);
    // A tool that ran and failed did not take the message either.
    if (result != 0) {
        HA_LOG(ERROR, "Failed to %s remote, crm_node returned %d", action, result);
        return 0;
    }
    return 1;
}

int HARebootRemote() {
    return HAPowerActionRemote(true);
}
int HAPoweroffRemote() {
    return HAPowerActionRemote(false);
}

int QUELHAWakeRemote() {
    // The index ties two things together: the MAC address stored for LAN 2 is woken through the
    // local interface eth2. A missing or malformed address skips just that LAN. The results of the
    // tool are not gathered, so the 1 returned at the end does not tell that the peer woke up.
    for (int i = 0; i < kLanCount; ++i) {
        char mac[18] = {0};
        if (QUELHAGetConf(HA_CONF_REMOTE_MAC, i, mac, sizeof(mac)) != 0 || mac[0] == '\0') {
            continue;
        }
        if (!IsMacAddress(mac)) {
            HA_LOG(WARN, "Skip invalid MAC address of LAN %d", i);
            continue;
        }
        char ifname[16];
        snprintf(ifname, sizeof(ifname), "eth%d", i);
        char program[] = "quelnet";
        char wake[] = "--wake";
        char* argv[] = {program, wake, mac, ifname, nullptr};
        QLIBCExecv(kQuelnet, argv, 1);
    }
    return 1;
}

int QUELHAStopBeep() {
    // The first call packs the command and an int of 0 into the zeroed message, the second one
    // delivers it; a -1 from either gives 0.
    QUEL_KELMD_MSG message;
    memset(&message, 0, sizeof(message));
    int value = 0;
    if (QUELKelmdCopy2MsgIn(QUEL_KELMD_CMD_STOP_BEEP, &message, &value, sizeof(value), 0) == -1) {
        HA_LOG(ERROR, "Fail to QUELKelmdConnectorClient()[0x%04X %s:%d]", QLIBCErrGet(),
               QLIBCErrorGetFile(), QLIBCErrorGetLine());
        return 0;
    }
    if (QUELKelmdConnectorClient(&message, 0) == -1) {
        HA_LOG(ERROR, "Fail to QUELKelmdConnectorClient()[0x%04X %s:%d]", QLIBCErrGet(),
               QLIBCErrorGetFile(), QLIBCErrorGetLine());
        return 0;
    }
    return 1;
}

int HASendNotify(const std::string& description) {
    return QUEL::HA::Lib::Util::SendNotify(description);
}

int HAReqRemoteSetNodeInfo(int port, bool https, const char* account, const char* otpCode,
                           const char* address, const char* password,
                           HA_REQ_REMOTE_NODE_INFO* record) {
    if (account == nullptr || address == nullptr || record == nullptr) {
        HA_LOG(ERROR, "%s", "Invalid argument");
        return -1;
    }
    record->port = port;
    // The chain stops at the first negative result and leaves the later fields as they were, so
    // the record is complete only when 0 is returned. A null otpCode or password becomes an empty
    // text.
    if (HASnprintf(record->protocol, sizeof(record->protocol), "%s", https ? "https" : "http") <
            0 ||
        HASnprintf(record->account, sizeof(record->account), "%s", account) < 0 ||
        HASnprintf(record->otp_code, sizeof(record->otp_code), "%s",
                   otpCode != nullptr ? otpCode : "") < 0 ||
        HASnprintf(record->host, sizeof(record->host), "%s", address) < 0 ||
        HASnprintf(record->password, sizeof(record->password), "%s",
                   password != nullptr ? password : "") < 0) {
        HA_LOG(ERROR, "Failed to snprintf()");
        return -1;
    }
    return 0;
}

int HALoginRemote(Json::Value& reply, const char* address, int port, bool https,
                  const char* account, const char* password, const char* otpCode) {
    if (address == nullptr || account == nullptr || password == nullptr) {
        HA_LOG(ERROR, "%s", "Invalid argument");
        return -1;
    }
    HA_REQ_REMOTE_NODE_INFO record;
    memset(&record, 0, sizeof(record));
    if (HAReqRemoteSetNodeInfo(port, https, account, otpCode, address, password, &record) != 0) {
        HA_LOG(ERROR, "Failed to set request information");
        return -1;
    }
    int result = HAReqRemoteLogin(reply, &record);
    // The record held the password: leave nothing of it on the stack.
    volatile char* secret = record.password;
    // The writes go through a volatile pointer because a compiler may drop plain stores to a local
    // that is not read again.
    for (size_t i = 0; i < sizeof(record.password); ++i) {
        secret[i] = '\0';
    }
    return result;
}

int QUELHAGetRemoteOriginalSN(char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) {
        return -1;
    }
    Json::Value set = GetCibNodeInfo(2);
    if (!set.isObject()) {
        return -1;
    }
    static const char kKey[] = "NODE_SN";
    // find takes the end of the name, and sizeof counts the terminator too: "NODE_SN" has 7
    // characters in an array of 8.
    const Json::Value* serial = set.find(kKey, kKey + sizeof(kKey) - 1);
    if (serial == nullptr || !serial->isString()) {
        return -1;
    }
    snprintf(buffer, size, "%s", serial->asCString());
    return 0;
}

int HACheckConnectivity(const char* address, const char* ifname) {
    if (address == nullptr || !IsPingAddress(address) || (ifname != nullptr && !IsIfname(ifname))) {
        HA_LOG(ERROR, "%s", "Invalid argument");
        return 0;
    }
    // Each run sends one echo request and gives up after two seconds, so an address that does not
    // answer can hold the caller for about six seconds over the three attempts.
    std::vector<std::string> words = {"ping", "-q", "-W", "2", "-c", "1", "-w", "2", address};
    if (ifname != nullptr) {
        words.push_back("-I");
        words.push_back(ifname);
    }
    // These pointers lead into the strings of words, which must be complete by now: a later
    // push_back could move the strings and leave argv dangling.
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(&word[0]);
    }
    argv.push_back(nullptr);
    for (int attempt = 0; attempt < kPingAttempts; ++attempt) {
        if (QLIBCExecv(kPing, argv.data(), 1) == 0) {
            return 1;
        }
    }
    return 0;
}

boost::optional<bool> HAChkRemoteInSafeMode() {
    // A marker left from an earlier query would otherwise be read as the answer to this one, so
    // both go before the flag is sent.
    quelenv::node::Remove(kInSafeMode);
    quelenv::node::Remove(kNotInSafeMode);
    if (SendFlag(AIS_FLAG_CHK_SAFE) != 1) {
        return boost::none;
    }
    // Looks up to ten times, pausing after each look that finds no marker. The empty result means
    // that the state is unknown. Callers must tell it from false by testing the optional first and
    // its value second, since an optional that holds false still counts as true in a condition.
    for (int pass = 0; pass < kSafeModePasses; ++pass) {
        if (quelenv::node::Exists(kInSafeMode)) {
            return true;
        }
        if (quelenv::node::Exists(kNotInSafeMode)) {
            return false;
        }
        quelenv::Sleep(1);
    }
    return boost::none;
}
