// Shared pieces of the services, iSCSI, power and package manager stand-ins: the reader of their
// JSON state files below ".platform/" and their boolean members. Internal to libquelplatform.
#pragma once

#include <json/json.h>

#include <string>

namespace services_internal {

// The services' state file below ".platform/", the lock of its changes and the journal of the
// calls that change a service.
inline constexpr const char* kServicesState = "services.json";
inline constexpr const char* kServicesLock = "services.json.lock";
inline constexpr const char* kServicesLog = "services.log";

// A value as one compact JSON line, without the line end.
std::string CompactJson(const Json::Value& value);
// Appends the call as one line to the journal: false with QLIBC_ERR_FILE when it cannot be
// written.
bool RecordCall(const Json::Value& call);

// Reads ".platform/<name>" as a JSON object with state_file::LoadObject and its default limits.
// True with an empty object when the file is missing; false (platform error QLIBC_ERR_FILE,
// state an empty object) when it is not a regular file, is larger than 1 MiB, is not strict JSON
// (no duplicate keys, nothing after the value, nesting at most 64 deep) or is not an object.
bool LoadState(const char* name, Json::Value& state);

// The boolean member of an object: true with the value (def when the member is missing), false
// when the member is there with another type.
bool OptionalBool(const Json::Value& object, const char* key, bool def, bool& out);

// Whether a recorded reboot ends the node's processes: "reboot_ends_processes" of
// ".platform/power.json" is true (a test asks for it).
bool RebootEndsProcesses();
// Ends the processes below the caller and the caller itself with SIGKILL (platform/src/services/
// reboot.cpp); does not return.
[[noreturn]] void EndNodeProcesses();

}  // namespace services_internal
