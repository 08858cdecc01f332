// The readers of the peer's answers that the capacity checks use. Internal to the library; the
// suites and the fuzz target call them.
#pragma once

#include <stdint.h>

#include <json/json.h>

namespace ha_capacity {

// The peer's memory as its node info set gives it ("NODE_MEMSIZE": whole MiB, as decimal text of
// digits only or as an unsigned number). False for anything else, for a value that 64 bits do not
// hold, or whose KiB (the value shifted left by 10 bits) would not fit 64 bits.
bool ReadRemoteMiB(const Json::Value& info, uint64_t& mib);

// The peer's answer to "verify_passive_match": 0 only for an object with "success" true and a
// "data" object whose "success" is false; 1 for every other reply.
int JudgeVerifyReply(const Json::Value& reply);

}  // namespace ha_capacity
