// Internals of the heartbeat units ("ha_heartbeat", "heartbeat_info") that their tests and fuzz
// targets reach: the readers of what the check script prints and of what the HA daemon answers.
// None of them throws, whatever the input.
#pragma once

#include <stddef.h>

#include <boost/optional.hpp>
#include <string>

#include <json/json.h>

namespace heartbeat_internal {

// The check script's answer: its first line (at most size bytes of the buffer, up to the first
// NUL, without the line end) and that line read as a decimal number: the value of its leading
// digits (after blanks and an optional sign), 0 when it begins with none or the number lies
// outside the range of an int.
struct ScriptLine {
    std::string line;
    int value = 0;
};
ScriptLine ReadScriptLine(const char* buffer, size_t size);

// Whether the HA daemon's server data say that the peer is alive: only a boolean true does.
bool RemoteAliveFrom(const Json::Value& data);

// The HA daemon's heartbeat latency in seconds times 1000, truncated. Empty for data that is no
// object, a latency that is missing, null, no number, negative, not finite, or beyond the range
// of an unsigned int once scaled.
boost::optional<unsigned> LatencyFrom(const Json::Value& data);

// The traffic of one second from two samples of the counter; empty when the counter went back (it
// was reset between the samples).
boost::optional<unsigned long long> SpeedFrom(unsigned long long first, unsigned long long second);

}  // namespace heartbeat_internal
