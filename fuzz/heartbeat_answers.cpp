// The readers of the heartbeat's answers: the first line of the check script's output (never read
// past its room, its number never outside an int), and the HA daemon's server data, both as the
// readers take a parsed value and as the daemon's state file hands it to the heartbeat info
// (HeartbeatInfo::GetHeartbeatStatus, GetHeartbeatLatency, getInfo), held to a model of their
// rules.
//
// And the peer's request to prepare the passive side of the link check, as the package's handler
// hands its parameters to QUEL::HA::Heartbeat: only a plain interface name reaches the HA
// configuration, and an address or netmask that is no IPv4 text, or an MTU no interface takes,
// never reaches the check script or changes anything.
//
// Input: the script's output; then, after a line "%%", the HA daemon's server data (any bytes);
// then, after another "%%", the request's parameters (a JSON object).
#include <arpa/inet.h>
#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include <quelha/ha_heartbeat.h>
#include <quelha/heartbeat_info.h>
#include <quelha/util.h>

#include "fuzz_support.h"
#include "internal/heartbeat_internal.h"

namespace {

const char kDaemonState[] = "/.platform/ha_daemon.json";
const char kNodeState[] = "/.platform/node.json";
const char kHaConf[] = "/usr/quel/etc/packages/Pairvault/ha.conf";
const char kNetstat[] = "/.platform/netstat.json";
const char kNetwork[] = "/.platform/network.json";

// The model of the script line's number: atoi's reading, or 0 beyond an int.
int ExpectValue(const std::string& line) {
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
        ++i;
    }
    bool negative = false;
    if (i < line.size() && (line[i] == '+' || line[i] == '-')) {
        negative = line[i] == '-';
        ++i;
    }
    std::string digits;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
        digits += line[i++];
    }
    while (digits.size() > 1 && digits[0] == '0') {
        digits.erase(0, 1);
    }
    if (digits.empty() || digits.size() > 10) {
        return 0;
    }
    const long long v = std::stoll(digits) * (negative ? -1 : 1);
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
        return 0;
    }
    return static_cast<int>(v);
}

void CheckScriptLine(const std::string& output) {
    const size_t sizes[] = {0, 1, 2, 16, 128};
    for (size_t room : sizes) {
        // The bytes exactly as large as the room, so that a read past it is a sanitizer report.
        std::vector<char> buffer(output.begin(), output.begin() + std::min(room, output.size()));
        const size_t given = buffer.size();
        const heartbeat_internal::ScriptLine got =
            heartbeat_internal::ReadScriptLine(given == 0 ? nullptr : buffer.data(), given);
        std::string line =
            given == 0 ? std::string() : std::string(buffer.data(), strnlen(buffer.data(), given));
        const size_t end = line.find_first_of("\r\n");
        if (end != std::string::npos) {
            line.erase(end);
        }
        FUZZ_CHECK(got.line == line);
        FUZZ_CHECK(got.value == ExpectValue(line));
    }
}

// The model of the latency: a JSON number from 0 up whose value times 1000 fits an unsigned.
bool ExpectLatency(const Json::Value& data, unsigned& latency) {
    if (!data.isObject() || !data.isMember("heartbeatLatency")) {
        return false;
    }
    const Json::Value& v = data["heartbeatLatency"];
    if (!v.isNumeric() || v.isBool()) {
        return false;
    }
    const double scaled = v.asDouble() * 1000.0;
    if (!(scaled >= 0) || scaled >= 4294967296.0) {
        return false;
    }
    latency = static_cast<unsigned>(scaled);
    return true;
}

bool PlainName(const std::string& name) {
    if (name.empty() || name.size() > 15 || name[0] == '-') {
        return false;
    }
    for (char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-')) {
            return false;
        }
    }
    return true;
}

bool IPv4(const std::string& text) {
    struct in_addr addr;
    return text.find('\0') == std::string::npos && inet_pton(AF_INET, text.c_str(), &addr) == 1;
}

std::string Text(const Json::Value& params, const char* key) {
    return params.isObject() && params.isMember(key) && params[key].isString()
               ? params[key].asString()
               : std::string("eth1");
}

// The value of a key of the HA configuration ("" when missing).
std::string ConfValue(const std::string& key) {
    const std::string text = quelha_fuzz::ReadNodeFile(kHaConf);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        if (text.compare(start, key.size() + 1, key + "=") == 0) {
            return text.substr(start + key.size() + 1, end - start - key.size() - 1);
        }
        start = end + 1;
    }
    return std::string();
}

void CheckPrepareRequest(const std::string& bytes) {
    quelha_fuzz::WriteNodeFile(kHaConf, "drbd_if=eth1\ndrbd_if_origin=eth1\ndrbd_mtu_origin=\n");
    quelha_fuzz::WriteNodeFile(kNetwork, R"({"interfaces": {"eth1": {"mtu": 1500}}})");
    const Json::Value params = GetJsonFromString(bytes);
    const std::string ifname = Text(params, "interface");
    const std::string address = Text(params, "drbd_ip");
    const std::string netmask = Text(params, "drbd_netmask");
    unsigned mtu = 1500;
    if (params.isObject() && params.isMember("drbd_mtu") && params["drbd_mtu"].isUInt() &&
        !params["drbd_mtu"].isBool()) {
        mtu = params["drbd_mtu"].asUInt();
    }
    QUEL::HA::Heartbeat heartbeat;
    FUZZ_CHECK(heartbeat.setDRBDIfMTU(mtu) == (mtu >= 68 && mtu <= 65535));
    FUZZ_CHECK(heartbeat.setDRBDIf(ifname) == PlainName(ifname));
    FUZZ_CHECK(heartbeat.setDRBDIfOrigin(ifname) == PlainName(ifname));
    FUZZ_CHECK(PlainName(ConfValue("drbd_if")) && PlainName(ConfValue("drbd_if_origin")));
    const int rc = heartbeat.heartbeatCheckPrepareEnv(address, netmask);
    FUZZ_CHECK(rc == 0 || rc == -1 || rc == -2);
    if (!IPv4(address) || !IPv4(netmask)) {
        // Refused before anything was changed or run.
        FUZZ_CHECK(rc == -1);
        FUZZ_CHECK(ConfValue("drbd_mtu_origin").empty());
        FUZZ_CHECK(!quelha_fuzz::NodeFileExists("/.platform/calls.log"));
    }
}

bool ExpectAlive(const Json::Value& data) {
    return data.isObject() && data.isMember("isRemoteAlive") && data["isRemoteAlive"].isBool() &&
           data["isRemoteAlive"].asBool();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quelha_fuzz::InitNodeRoot();
    quelha_fuzz::WriteNodeFile(kNodeState,
                               R"({"nodes": {"local": {"status": 3}, "remote": {"status": 3}}})");
    quelha_fuzz::WriteNodeFile(kHaConf, "drbd_if=eth1\ndrbd_if_origin=eth1\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quelha_fuzz::ResetLog();
    const std::vector<std::string> parts = quelha_fuzz::SplitParts(data, size, 3);
    CheckScriptLine(parts[0]);

    // The server data as a parsed value.
    const Json::Value parsed = GetJsonFromString(parts[1]);
    unsigned expected = 0;
    const bool hasLatency = ExpectLatency(parsed, expected);
    const boost::optional<unsigned> latency = heartbeat_internal::LatencyFrom(parsed);
    FUZZ_CHECK(static_cast<bool>(latency) == hasLatency);
    FUZZ_CHECK(!latency || *latency == expected);
    FUZZ_CHECK(heartbeat_internal::RemoteAliveFrom(parsed) == ExpectAlive(parsed));

    // The same bytes as the daemon's answer: as the daemon's state file hands it over, the
    // status and the latency follow the same rules, and the document never holds more.
    quelha_fuzz::WriteNodeFile(
        kDaemonState, R"({"socket": "/tmp/.ha_daemon.socket", "server_data": )" + parts[1] + "}");
    quelha_fuzz::WriteNodeFile(kNetstat, R"({"eth1": {"bytes": 10, "per_read": 5}})");
    const std::string status = QUEL::HA::Lib::HeartbeatInfo::GetHeartbeatStatus();
    FUZZ_CHECK(status == "normal" || status == "abnormal");
    const boost::optional<unsigned> fromDaemon =
        QUEL::HA::Lib::HeartbeatInfo::GetHeartbeatLatency();
    const Json::Value info = QUEL::HA::Lib::HeartbeatInfo::getInfo();
    FUZZ_CHECK(info.isObject() && info["status"].isString());
    if (info["status"].asString() == "normal") {
        FUZZ_CHECK(status == "normal" && fromDaemon);
        FUZZ_CHECK(info.size() == 3 && info["speed"].isUInt64() && info["speed"].asUInt64() == 5);
        FUZZ_CHECK(info["latency"].isUInt() && info["latency"].asUInt() == *fromDaemon);
    } else {
        FUZZ_CHECK(info.size() == 1);
    }

    CheckPrepareRequest(parts[2]);
    return 0;
}
