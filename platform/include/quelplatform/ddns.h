// The DDNS client of the platform (stand-in): one section per provider in the section file
// "/etc/ddns.conf" (a node path, mapped into the node root); documented in
// platform/src/ddns/README.md.
#pragma once

#include <quelplatform/export.h>
#include <quelplatform/qlibc.h>

#ifdef __cplusplus
extern "C" {
#endif

// One provider's record: 772 bytes of terminated texts and one number. szService is "true" while
// the provider's updates run, "false" when they are off.
typedef struct _tag_QUEL_DDNS_INFO_ {
    char szService[8];
    char szProvider[64];
    char szHostname[256];
    char szUsername[128];
    char szServer[128];  // the update server's address
    char szExternalIp[64];
    char szLastUpdate[64];
    char szStatus[56];
    int iInterval;  // minutes between two updates
} QUEL_DDNS_INFO;

// Appends the name of every provider section of "/etc/ddns.conf" to the list, in file order. The
// number appended (0 for a missing file); -1 for a null list (QLIBC_ERR_INVALID) or a file that
// cannot be read (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int QUELDDNSEnumSection(PQLIBSZLIST* list);

// Reads the provider's record. 1 read; 0 when the file holds no such provider
// (QLIBC_ERR_NOT_FOUND); -1 for a null argument (QLIBC_ERR_INVALID) or a file or value that
// cannot be read (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int QUELDDNSConfigGet(const char* provider, QUEL_DDNS_INFO* info);

// Stores the provider's record (its section written whole, the other sections kept). 0; -1 for a
// null argument, a text field without its terminator or a provider name the file cannot hold
// (QLIBC_ERR_INVALID), or a file that cannot be written (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int QUELDDNSConfigSet(const char* provider, const QUEL_DDNS_INFO* info);

#ifdef __cplusplus
}
#endif
