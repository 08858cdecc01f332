// System information of the platform (stand-in): serial numbers, the physical memory, the system
// version and the hardware readings (temperature, failed components, redundant power) of the
// node, from ".platform/system.json" of the node root (layout in
// platform/src/sysinfo/README.md).
#pragma once

#include <quelplatform/export.h>

#ifdef __cplusplus
#include <string>
extern "C" {
#endif

// The box's serial number ("serial"). Its length with the buffer filled; -1 when it is not
// known, does not fit into the buffer (it is never cut), an argument is invalid or the file is
// broken (the platform error is set).
QUELPLATFORM_EXPORT int QLIBGetOriginalSerialNumber(char* buffer, int size);

// The custom serial number given to the box ("custom_serial"). Its length with the buffer filled,
// 0 with an empty buffer when there is none; -1 as for QLIBGetOriginalSerialNumber.
QUELPLATFORM_EXPORT int QLIBGetOriginalCustomSerialNumber(char* buffer, int size);

// The physical memory in KiB ("mem_size_kb"); 0 when it cannot be had.
QUELPLATFORM_EXPORT unsigned int QLIBSystemPhysMemSizeGet(void);

// ---- Hardware readings --------------------------------------------------------------------------
// The system temperature in degrees Celsius ("temperature"). 0 with *degree set; -1 when it
// cannot be read (no reading, a null pointer, a broken file), *degree then unchanged.
QUELPLATFORM_EXPORT int QUELHWSysTempDegree(int* degree);

// Components of the hardware status.
#define QUEL_COMPONENT_SYS_FAN 1
#define QUEL_COMPONENT_POWER 4
#define QUEL_COMPONENT_EBOX_FAN 5
#define QUEL_COMPONENT_CPU_FAN 6
#define QUEL_COMPONENT_MAX 8

// The hardware status of the system: per component a 32-bit value whose bits 8 to 31 mark its
// failed units (bit 8 unit 1, bit 9 unit 2, ...); bits 0 to 7 are the component's own flags.
typedef struct _tag_QUEL_SYS_STATUS_ {
    unsigned int component[QUEL_COMPONENT_MAX];
} QUEL_SYS_STATUS;

// Fills the record from "component_fail". 0, or -1 for a null record or a broken file (the record
// is then zeroed).
QUELPLATFORM_EXPORT int QUELSysStatusGet(QUEL_SYS_STATUS* status);
// 1 when the record marks the component as failed (a non-zero value), with that value in
// *failed; 0 when it does not (*failed 0); -1 for a null argument or a component outside
// 0..QUEL_COMPONENT_MAX-1.
QUELPLATFORM_EXPORT int QUELIsComponentFail(const QUEL_SYS_STATUS* status, int component,
                                            unsigned int* failed);
// 1 when the system has redundant power supplies ("redundant_power"), 0 when not or unknown.
QUELPLATFORM_EXPORT int QUELRedundantPowerSupport(void);

// ---- The host name ------------------------------------------------------------------------------
// Gives the system the host name ("hostname" of the document, written whole): 1 to 63 letters,
// digits and "-", neither beginning nor ending with "-". 0; -1 for a null or refused name
// (QLIBC_ERR_INVALID, nothing changes) or a document that cannot be read or written
// (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int QUELLnxSetHostname(const char* name);

#ifdef __cplusplus
}

namespace QUELConf {
// A value of the system's information: "ver" the version of the operating system ("version");
// the default for any other key, or when the value cannot be read.
QUELPLATFORM_EXPORT std::string Info(const std::string& key, const std::string& def);
}  // namespace QUELConf
#endif
