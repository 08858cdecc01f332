// Monitored services of the pair (unit "ha_serv").
#pragma once

#include <quelha/export.h>

#include <stdint.h>

#include <string>

typedef enum _tag_HA_SERV_TYPE_ {
    HA_SERV_SAMBA = 0,
    HA_SERV_ISCSITRG = 1,
    HA_SERV_FTPD = 2,
    HA_SERV_ATALK = 3,
    HA_SERV_NFSD = 4,
    HA_SERV_NETWORKING = 5,
    HA_SERV_DIRECTORY_SERVER = 6,
    HA_SERV_XQM = 7,
    HA_SERV_NONE = 8,  // none of them (an unknown name)
    HA_SERV_ANY = 9,   // any of them (HAServIfFailed only)
} HA_SERV_TYPE;

#define HA_SERV_COUNT 8

// One monitored service; also the element of the array that HAServListGet fills.
typedef struct _tag_HAServRecord_ {
    int32_t type;  // HA_SERV_TYPE
    int32_t is_package;
    bool monitored;
    bool enabled;
    bool failed;
    char name[128];
    char description[128];
} HAServRecord;

QUELHA_EXPORT int HAServMonPrepareDefault(int reset);
QUELHA_EXPORT int HAServMonSet(HA_SERV_TYPE type, int monitor);
QUELHA_EXPORT int HAServIsMonitor(HA_SERV_TYPE type);
QUELHA_EXPORT int HAServListGet(HAServRecord* records);
QUELHA_EXPORT int HAServGetDesc(HA_SERV_TYPE type, char* buffer, int size);
QUELHA_EXPORT HA_SERV_TYPE HAServGetType(const char* name);
QUELHA_EXPORT int HAServIfFailed(HA_SERV_TYPE type);
QUELHA_EXPORT int HAServiceSkip(const char* action, const char* service);
QUELHA_EXPORT int HARemovePackages();

QUELHA_EXPORT std::string HAServGetFailedDescList();
QUELHA_EXPORT bool HAServiceTypeToSecKey(HA_SERV_TYPE type, std::string& key);
QUELHA_EXPORT bool HAServiceTypeToUIString(HA_SERV_TYPE type, std::string& text,
                                           const std::string& language);
QUELHA_EXPORT bool HAServiceNameToSecKey(const std::string& name, std::string& key);

namespace QUEL {
namespace HA {
namespace Lib {
namespace Service {

// Removes every installed package that is not a system package; the package manager's result.
QUELHA_EXPORT int removePackages();

}  // namespace Service
}  // namespace Lib
}  // namespace HA
}  // namespace QUEL
