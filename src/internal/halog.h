// One helper for every log line of the library: "[HA-LEVEL] unit:line: text" through the HA
// core's log sink. Each source file names its unit once, before it includes this header:
//
//     #define HA_LOG_UNIT "util/util"
//     #include "internal/halog.h"
//
//     HA_LOG(ERROR, "Failed to open %s", path);
#pragma once

#include <errno.h>
#include <string.h>

#include <quelplatform/hacore.h>
#include <quelplatform/qlibc.h>

#ifndef HA_LOG_UNIT
#error "HA_LOG_UNIT must name the source unit before internal/halog.h is included"
#endif

#define HA_LOG_PRIO_ERROR 3
#define HA_LOG_PRIO_WARN 4
#define HA_LOG_PRIO_NOTICE 5
#define HA_LOG_PRIO_INFO 6
#define HA_LOG_PRIO_DEBUG 7

#define HA_LOG(level, fmt, ...)                                                        \
    __halog(HA_LOG_PRIO_##level, "[HA-%s] %s:%d: " fmt, #level, HA_LOG_UNIT, __LINE__, \
            ##__VA_ARGS__)

// A failed platform call, with the platform error appended as "[0x%04X %s:%d]".
#define HA_LOG_PLATFORM(level, fmt, ...)                                                    \
    HA_LOG(level, fmt " [0x%04X %s:%d]", ##__VA_ARGS__, QLIBCErrGet(), QLIBCErrorGetFile(), \
           QLIBCErrorGetLine())
