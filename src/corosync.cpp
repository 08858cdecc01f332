#define HA_LOG_UNIT "corosync"
#include "internal/corosync_internal.h"
#include "internal/halog.h"
#include "internal/text_helpers.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <random>
#include <string>

#include <quelha/corosync.h>
#include <quelha/util_webapi.h>
#include <quelplatform/network.h>
#include <quelplatform/quelenv.h>

namespace {

const char* const kAuthkey = "/usr/quel/etc/packages/Pairvault/corosync/authkey";
const char* const kConf = "/usr/quel/etc/packages/Pairvault/corosync/corosync.conf";
const char* const kCfgtool = "/var/packages/Pairvault/target/usr/bin/corosync-cfgtool";
const char* const kSed = "/bin/sed";

const size_t kKeySize = 128;
// The buffers of the HA configuration items: interface names, the heartbeat address.
const int kIfNameSize = 16;
const int kAddressSize = 20;
const int kRing0Port = 5405;
const int kRing1Port = 5406;
// The configuration is about a kilobyte: a file far larger is not the one this unit writes.
const size_t kConfMaxSize = 1 << 20;
// A refused value is named in its ERROR line with at most this many characters.
#define REFUSED_VALUE "%.64s"

// The key and the rsync password are derived from the same seed: each from its own stream.
const std::uint32_t kKeyStream = 0x6b657931;  // "key1"

// Whether the text is an IPv4 address in dotted-decimal form, the only form written into the
// configuration or into a sed expression (no octet above 255, no other text, no NUL inside).
bool IsIPv4(const std::string& text) {
    struct in_addr address;
    return text.find('\0') == std::string::npos && inet_pton(AF_INET, text.c_str(), &address) == 1;
}

// Refuses, with its ERROR line, a value that must be an IPv4 address and is not.
bool CheckIPv4(const char* what, const std::string& text) {
    if (IsIPv4(text)) {
        return true;
    }
    HA_LOG(ERROR, "Refused %s [" REFUSED_VALUE "]: not an IPv4 address", what, text.c_str());
    return false;
}

bool CheckIPv4(const char* what, const char* text) {
    return CheckIPv4(what, std::string(text != nullptr ? text : "(null)"));
}

// The key: the first 32 outputs of a Mersenne twister seeded through seed_seq with the key's
// stream and the seed, each as four bytes, lowest first. Both are defined to the bit by the C++
// standard, so every node and every build derives the same bytes.
std::string DeriveKey(unsigned int seed) {
    std::seed_seq sequence{kKeyStream, static_cast<std::uint32_t>(seed)};
    std::mt19937 generator(sequence);
    std::string key;
    key.reserve(kKeySize);
    while (key.size() < kKeySize) {
        const std::uint32_t word = static_cast<std::uint32_t>(generator());
        for (int shift = 0; shift < 32; shift += 8) {
            key.push_back(static_cast<char>((word >> shift) & 0xff));
        }
    }
    return key;
}

// Writes a file of this unit whole with mode 0600; its ERROR line when that fails.
bool WriteWhole(const char* path, const std::string& content) {
    bool openFailed = false;
    if (quelenv::node::Write(path, content, 0600, &openFailed)) {
        return true;
    }
    const int error = errno;
    if (openFailed) {
        HA_LOG(ERROR, "Failed to open %s: %s", path, strerror(error));
    } else {
        HA_LOG(ERROR, "Failed to write %s: %s", path, strerror(error));
    }
    return false;
}

std::string InterfaceBlock(int ring, const std::string& bindAddress, const std::string& group,
                           int port) {
    return FormattedString(
        "\tinterface {\n"
        "\t\tringnumber: %d\n"
        "\t\tbindnetaddr: %s\n"
        "\t\tmcastaddr: %s\n"
        "\t\tmcastport: %d\n"
        "\t\tttl: 1\n"
        "\t}\n",
        ring, bindAddress.c_str(), group.c_str(), port);
}

std::string ConfText(bool twoRings, const std::string& blocks) {
    return FormattedString(
        "compatibility: whitetank\n"
        "totem {\n"
        "\tversion: 2\n"
        "\tsecauth: on\n"
        "\trrp_mode: %s\n"
        "\tthreads: 0\n"
        "\ttoken_retransmits_before_loss_const: 20\n"
        "\tconsensus: 15000\n"
        "\ttoken: 5000\n"
        "\tjoin: 200\n"
        "\tvsftype: none\n"
        "%s}\n"
        "logging {\n"
        "\tfileline: on\n"
        "\tfunction_name: off\n"
        "\tto_stderr: no\n"
        "\tto_logfile: no\n"
        "\tto_syslog: yes\n"
        "\tsyslog_priority: warning\n"
        "\tlogfile: /var/log/cluster/corosync.log\n"
        "\tdebug: off\n"
        "\ttimestamp: on\n"
        "\tlogger_subsys {\n"
        "\t\tsubsys: AMF\n"
        "\t\tdebug: off\n"
        "\t}\n"
        "}\n"
        "amf {\n"
        "\tmode: disabled\n"
        "}\n",
        twoRings ? "active" : "none", blocks.c_str());
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Whether the line holds the address as a whole address: not inside a longer number or dotted
// text ("169.254.1.10", "1.169.254.1.1", "169.254.1.1.5").
bool HoldsAddress(const std::string& line, const std::string& address) {
    for (size_t at = line.find(address); at != std::string::npos; at = line.find(address, at + 1)) {
        const size_t end = at + address.size();
        const bool startsWhole = at == 0 || (!IsDigit(line[at - 1]) && line[at - 1] != '.');
        const bool endsWhole =
            end == line.size() ||
            (!IsDigit(line[end]) &&
             !(line[end] == '.' && end + 1 < line.size() && IsDigit(line[end + 1])));
        if (startsWhole && endsWhole) {
            return true;
        }
    }
    return false;
}

void JudgeRingLine(const std::string& line, bool& otherFaulty, bool& heartbeatFaulty) {
    if (line.find("FAULTY") == std::string::npos) {
        return;
    }
    if (HoldsAddress(line, "169.254.1.1") || HoldsAddress(line, "169.254.1.2")) {
        heartbeatFaulty = true;
    } else {
        otherFaulty = true;
    }
}

// "bindnetaddr: " and the address, as a sed pattern that matches the whole address up to the line
// end (the dots literal).
std::string BindAddressPattern(const std::string& address) {
    std::string pattern = "bindnetaddr: ";
    for (char c : address) {
        if (c == '.') {
            pattern += "\\.";
        } else {
            pattern.push_back(c);
        }
    }
    return pattern + "$";
}

// Whether a line of the configuration ends with "bindnetaddr: " and the address, as the sed
// pattern of BindAddressPattern matches it.
bool HoldsBindAddress(const std::string& conf, const std::string& address) {
    const std::string wanted = "bindnetaddr: " + address;
    size_t start = 0;
    while (start <= conf.size()) {
        size_t end = conf.find('\n', start);
        if (end == std::string::npos) {
            end = conf.size();
        }
        if (end - start >= wanted.size() &&
            conf.compare(end - wanted.size(), wanted.size(), wanted) == 0) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

}  // namespace

namespace quelha_internal {

bool CrsyncReadRingStatus(FILE* in, bool& otherFaulty, bool& heartbeatFaulty) {
    otherFaulty = false;
    heartbeatFaulty = false;
    if (in == nullptr) {
        return false;
    }
    std::string line;
    bool pending = false;
    int c;
    while ((c = getc(in)) != EOF) {
        if (c == '\n') {
            JudgeRingLine(line, otherFaulty, heartbeatFaulty);
            line.clear();
            pending = false;
            continue;
        }
        pending = true;
        if (line.size() < kRingStatusLineMax) {
            line.push_back(static_cast<char>(c));
        }
    }
    if (pending) {
        JudgeRingLine(line, otherFaulty, heartbeatFaulty);
    }
    return ferror(in) == 0;
}

}  // namespace quelha_internal

int CrsyncKeyGen(unsigned int seed) {
    return WriteWhole(kAuthkey, DeriveKey(seed)) ? 1 : 0;
}

int CrsyncConfIPGen(unsigned int seed, const char* address, char* group0, char* group1,
                    size_t size) {
    if (address == nullptr || group0 == nullptr || group1 == nullptr) {
        return 0;
    }
    struct in_addr parsed;
    if (inet_pton(AF_INET, address, &parsed) != 1) {
        HA_LOG(ERROR, "Failed to gen corosync ip from ha ip: " REFUSED_VALUE ".", address);
        return 0;
    }
    const unsigned char* octets = reinterpret_cast<const unsigned char*>(&parsed.s_addr);
    const unsigned int base = seed % 250;
    // A group cut to the size would be another address: it must fit whole.
    if (HASnprintf(group0, size, "239.%u.%u.%u", base + 1, octets[2], octets[3]) < 0 ||
        HASnprintf(group1, size, "239.%u.%u.%u", base + 2, octets[2], octets[3]) < 0) {
        if (size > 0) {
            group0[0] = '\0';
            group1[0] = '\0';
        }
        HA_LOG(ERROR, "No room for a multicast group in %zu bytes", size);
        return 0;
    }
    HA_LOG(NOTICE, "CrsyncConfGen from ip: %s, to %s, %s.", address, group0, group1);
    return 1;
}

int CrsyncConfGen(const char* group0, const char* group1) {
    char haIf[kIfNameSize] = {0};
    char drbdIf[kIfNameSize] = {0};
    char localIp[kAddressSize] = {0};
    if (QUELHAGetConf(HA_CONF_HA_IF_MAIN, 0, haIf, sizeof(haIf)) < 0) {
        HA_LOG(ERROR, "Failed to get ha if");
        return 0;
    }
    if (QUELHAGetConf(HA_CONF_DRBD_IF, 0, drbdIf, sizeof(drbdIf)) < 0) {
        HA_LOG(ERROR, "Failed to get drbd if");
        return 0;
    }
    if (QUELHAGetConf(HA_CONF_LOCAL_DRBD_IP, 0, localIp, sizeof(localIp)) < 0) {
        HA_LOG(ERROR, "Failed to get drbd local ip");
        return 0;
    }
    if (!CheckIPv4("ring 0 bind address", localIp) ||
        !CheckIPv4("ring 0 multicast group", group0)) {
        return 0;
    }
    std::string blocks = InterfaceBlock(0, localIp, group0, kRing0Port);
    const bool twoRings = strcmp(haIf, drbdIf) != 0;
    if (twoRings) {
        QUEL_NET_IF_INFO record;
        const int rc = QUELNetIFGetInfo(haIf, &record, nullptr);
        if (rc != 1) {
            if (rc == 0) {
                // No such interface: the platform names no error of its own for it.
                QLIBCErrSetEx(QLIBC_ERR_INVALID, HA_LOG_UNIT, __LINE__);
            }
            HA_LOG_PLATFORM(ERROR, "Failed to get drbd if info (%s, %s)", drbdIf, haIf);
            return 0;
        }
        const std::string haIp = quelha_internal::FieldText(record.szIP);
        if (!CheckIPv4("ring 1 bind address", haIp) ||
            !CheckIPv4("ring 1 multicast group", group1)) {
            return 0;
        }
        blocks += InterfaceBlock(1, haIp, group1, kRing1Port);
    }
    HA_LOG(NOTICE, "Build corosync.conf with:");
    HA_LOG(NOTICE, "HA IF: %s", haIf);
    HA_LOG(NOTICE, "DRBD IF: %s", drbdIf);
    HA_LOG(NOTICE, "DRBD Local IP: %s", localIp);
    return WriteWhole(kConf, ConfText(twoRings, blocks)) ? 1 : 0;
}

int CrsyncSettingsDel() {
    quelenv::node::Remove(kAuthkey);
    return quelenv::node::Remove(kConf) ? 0 : -1;
}

std::pair<bool, bool> CrsyncHasFaultyRing() {
    quelha_internal::ArgVector argv{kCfgtool, "-s"};
    FILE* pipe = QLIBCPopenv(kCfgtool, "r", argv.data());
    if (pipe == nullptr) {
        HA_LOG_PLATFORM(ERROR, "Failed to run program %s:", kCfgtool);
        return std::make_pair(false, false);
    }
    bool otherFaulty = false;
    bool heartbeatFaulty = false;
    if (!quelha_internal::CrsyncReadRingStatus(pipe, otherFaulty, heartbeatFaulty)) {
        HA_LOG(ERROR, "Failed to getline");
    }
    QLIBCPclose(pipe);
    return std::make_pair(otherFaulty, heartbeatFaulty);
}

bool CrsyncChangeBindNetAddr(const std::string& oldAddress, const std::string& newAddress) {
    if (!CheckIPv4("old bind address", oldAddress) || !CheckIPv4("new bind address", newAddress)) {
        return false;
    }
    if (oldAddress != newAddress) {
        std::string conf;
        const quelenv::ReadResult read = quelenv::node::Read(kConf, conf, kConfMaxSize);
        if (read == quelenv::ReadResult::kTooLarge) {
            HA_LOG(ERROR, "%s is larger than %zu bytes", kConf, kConfMaxSize);
            return false;
        }
        // A file that cannot be read is left to sed, which reports it.
        if (read == quelenv::ReadResult::kRead && !HoldsBindAddress(conf, oldAddress)) {
            HA_LOG(ERROR, "No ring bound to %s in %s", oldAddress.c_str(), kConf);
            return false;
        }
    }
    const std::string expression =
        "s/" + BindAddressPattern(oldAddress) + "/bindnetaddr: " + newAddress + "/g";
    quelha_internal::ArgVector argv{kSed, "-i", expression, quelenv::RootPath(kConf)};
    const int rc = QLIBCExecv(kSed, argv.data(), 1);
    if (rc != 0) {
        HA_LOG(ERROR, "Failed to exec cmd: [/bin/sed -i %s %s], iFuncRet = [%d]",
               expression.c_str(), kConf, rc);
        return false;
    }
    return true;
}

bool CrsyncChangeBindNetAddrOnRemote(const std::string& oldAddress, const std::string& newAddress) {
    if (!CheckIPv4("old bind address", oldAddress) || !CheckIPv4("new bind address", newAddress)) {
        return false;
    }
    Json::Value params(Json::objectValue);
    params["old_ip"] = oldAddress;
    params["new_ip"] = newAddress;
    Json::Value reply;
    const int rc = QUELHASendWebAPIToRemote(
        HAWebapiInfo("QUEL.PVA.Req.Remote", "change_corosync_conf_bindnetaddr", 1, params), reply,
        false);
    if (rc != 0) {
        HA_LOG(ERROR,
               "Failed to exec change_corosync_conf_bindnetaddr on remote, iFuncRet = [%d], resp = "
               "[%s], params = [%s]",
               rc, quelha_internal::LogText(reply).c_str(),
               quelha_internal::LogText(params).c_str());
        return false;
    }
    return true;
}
