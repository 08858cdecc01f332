// The platform's share library (stand-in): the node's shared folders and their read-only
// registrations. A share can carry registrations under several keys, each with a reason text
// shown to a user who tries to write; it stays read-only while any registration remains.
#pragma once

#include <quelplatform/export.h>
#include <quelplatform/qlibc.h>

#ifdef __cplusplus
extern "C" {
#endif

// Type bits of a share (a share's "type" in the state); QUELShareEnum lists the shares whose type
// has a bit of the mask.
#define QUEL_SHARE_TYPE_FOLDER 0x001
#define QUEL_SHARE_TYPE_USB 0x002
#define QUEL_SHARE_TYPE_HOME 0x004
#define QUEL_SHARE_TYPE_CLUSTER 0x100
#define QUEL_SHARE_TYPE_SNAPSHOT 0x200

// Appends the names of the shares whose type has a bit of the mask to the list, in the byte order
// of the names. The number appended; -1 for a null list (QLIBC_ERR_INVALID) or when the share
// state cannot be read (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int QUELShareEnum(PQLIBSZLIST* list, int typeMask);

// Registers the share read-only under the key with the reason text (a later registration under
// the same key replaces the reason). 0, or -1: a null or empty argument (QLIBC_ERR_INVALID), no
// such share (QLIBC_ERR_NOT_FOUND), the share refuses it or the state cannot be read or written
// (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int QUELShareAttrReadOnlyReg(const char* share, const char* key,
                                                 const char* reason);
// Removes the share's registration under the key. 0, or -1: a null or empty argument
// (QLIBC_ERR_INVALID), no such share or no registration under the key (QLIBC_ERR_NOT_FOUND), the
// share refuses it or the state cannot be read or written (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int QUELShareAttrReadOnlyUnreg(const char* share, const char* key);
// Whether the share carries a registration under the key: 1 confirmed; 0 not confirmed, with
// *reason set (when reason is not null) to a text saying why, which the caller frees with free().
// flags: none defined, pass 0.
QUELPLATFORM_EXPORT int QUELShareAttrReadOnlyCanReg(const char* share, const char* key,
                                                    char** reason, int flags);

#ifdef __cplusplus
}
#endif
