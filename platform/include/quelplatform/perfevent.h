// Performance events of the platform (stand-in): named alarm configurations, each raising an
// alarm of a level when a measure of a resource passes a threshold. The configurations are kept
// in ".platform/perfevent.json" (see platform/src/perfevent/README.md).
#pragma once

#include <quelplatform/export.h>

#ifdef __cplusplus
extern "C" {
#endif

// What the alarm watches.
typedef enum _tag_QUELPERFEVENT_EVENT_TYPE_ {
    QUELPERFEVENT_EVENT_TYPE_USAGE = 0,       // utilisation above the threshold, in percent
    QUELPERFEVENT_EVENT_TYPE_LATENCY = 1,     // response time above the threshold, in ms
    QUELPERFEVENT_EVENT_TYPE_THROUGHPUT = 2,  // throughput below the threshold, in KiB/s
    QUELPERFEVENT_EVENT_TYPE_MAX
} QUELPERFEVENT_EVENT_TYPE;

// The kind of resource whose measure is watched.
typedef enum _tag_QUELPERFEVENT_RESOURCE_TYPE_ {
    QUELPERFEVENT_RESOURCE_TYPE_CPU = 0,
    QUELPERFEVENT_RESOURCE_TYPE_MEMORY = 1,
    QUELPERFEVENT_RESOURCE_TYPE_DISK = 2,
    QUELPERFEVENT_RESOURCE_TYPE_VOLUME = 3,
    QUELPERFEVENT_RESOURCE_TYPE_NETWORK = 4,
    QUELPERFEVENT_RESOURCE_TYPE_SERVICE = 5,
    QUELPERFEVENT_RESOURCE_TYPE_MAX
} QUELPERFEVENT_RESOURCE_TYPE;

// The level of the alarm raised.
typedef enum _tag_QUELPERFEVENT_LEVEL_ {
    QUELPERFEVENT_LEVEL_INFO = 0,
    QUELPERFEVENT_LEVEL_WARNING = 1,
    QUELPERFEVENT_LEVEL_CRITICAL = 2,
    QUELPERFEVENT_LEVEL_MAX
} QUELPERFEVENT_LEVEL;

#define QUELPERFEVENT_SERVICE_NAME_SIZE 128
#define QUELPERFEVENT_CONF_NAME_SIZE 1024

// One alarm configuration. The texts are NUL-terminated inside their buffers.
typedef struct _tag_QUELPERFEVENT_CONF_ {
    QUELPERFEVENT_EVENT_TYPE eventType;
    QUELPERFEVENT_RESOURCE_TYPE resourceType;
    QUELPERFEVENT_LEVEL level;
    int threshold;                                        // 0 or more; at most 100 for a usage
    int enabled;                                          // non-zero: the alarm is on
    char szServiceName[QUELPERFEVENT_SERVICE_NAME_SIZE];  // the service the alarm belongs to
    char szConfName[QUELPERFEVENT_CONF_NAME_SIZE];        // the configuration's unique name
} QUELPERFEVENT_CONF;

// 1 when a configuration of the name exists, 0 when none does; -1 for a null or empty name or
// when the configurations cannot be read (an unreadable or broken store).
QUELPLATFORM_EXPORT int QUELPerfEventIsConfExisted(const char* confName);

// Adds the configuration. 0 added; -1 for an invalid record (null, an empty or unterminated name,
// an unterminated service name, a type or level out of range, a threshold out of range); -2 when
// the configurations cannot be read (a broken store is never overwritten) or written; -3 when a
// configuration of that name exists already.
QUELPLATFORM_EXPORT int QUELPerfEventConfAdd(const QUELPERFEVENT_CONF* conf);

#ifdef __cplusplus
}
#endif
