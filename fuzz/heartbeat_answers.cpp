// The readers of the heartbeat's answers: the first line of the check script's output (never read
// past its room, its number never outside an int), and the HA daemon's server data, both as the
// readers take a parsed value and as the daemon's state file hands it to the heartbeat info
// (HeartbeatInfo::GetHeartbeatStatus, GetHeartbeatLatency, getInfo), held to a model of their
// rules.
//
// Input: the script's output; then, after a line "%%", the HA daemon's server data (any bytes).
#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include <quelha/heartbeat_info.h>
#include <quelha/util.h>

#include "fuzz_support.h"
#include "internal/heartbeat_internal.h"

namespace {

const char kDaemonState[] = "/.platform/ha_daemon.json";
const char kNodeState[] = "/.platform/node.json";
const char kHaConf[] = "/usr/quel/etc/packages/Pairvault/ha.conf";
const char kNetstat[] = "/.platform/netstat.json";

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
        std::string line(buffer.data(), strnlen(buffer.data(), given));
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
    const std::vector<std::string> parts = quelha_fuzz::SplitParts(data, size, 2);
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
    return 0;
}
