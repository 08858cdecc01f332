// Plug-in SDK of the platform (stand-in): other packages attach plug-ins (executable files) to
// named hooks of a plug-in set; a caller opens a hook, gives its arguments and runs one action of
// every plug-in of the hook. Layout and the record of each run in
// platform/src/pluginsdk/README.md.
#pragma once

#include <quelplatform/export.h>

#ifdef __cplusplus
extern "C" {
#endif

// The opened hook: its set, its name and the arguments given so far. Opaque to callers.
typedef struct _tag_QLIB_PLUGIN_HANDLE_ QLIB_PLUGIN_HANDLE;

// Actions that callers of the SDK run: 4 before the step the hook is named after, 5 after it.
// Any action of 0..QLIB_PLUGIN_ACTION_MAX is passed on to the plug-ins.
#define QLIB_PLUGIN_ACTION_PRE 4
#define QLIB_PLUGIN_ACTION_POST 5
#define QLIB_PLUGIN_ACTION_MAX 15

// Opens the hook ("<set>/<name>") of the set. 0 with *handle set; -1 with *handle null for a
// null argument, a set or hook name that is not of that form (QLIBC_ERR_INVALID), a hook folder
// that is there but cannot be listed (QLIBC_ERR_FILE), or when memory runs out. A hook without a
// folder is a hook without plug-ins.
QUELPLATFORM_EXPORT int QLIBPluginSDKInit(const char* set, const char* hook,
                                          QLIB_PLUGIN_HANDLE** handle);
// Sets the argument (a name of letters, digits and "_", at most 64 of them; a value of at most
// 4096 bytes without a line end) that every action of the handle passes; setting a name again
// replaces its value. 0, or -1 for a null handle, a bad name or value, or a 33rd name
// (QLIBC_ERR_INVALID).
QUELPLATFORM_EXPORT int QLIBPluginSetArg(QLIB_PLUGIN_HANDLE* handle, const char* name,
                                         const char* value);
// Runs the action of every plug-in of the hook, one after the other in name order, each waited
// for. The number of plug-ins run (0 for a hook without plug-ins); -1 for a null handle or an
// action out of range (QLIBC_ERR_INVALID, nothing run), a hook folder that cannot be listed
// (QLIBC_ERR_FILE), or when a plug-in could not be started or did not end with status 0
// (QLIBC_ERR_EXEC; the plug-ins after it still run).
QUELPLATFORM_EXPORT int QLIBPluginAction(int action, QLIB_PLUGIN_HANDLE* handle);
// Releases the handle; a null handle (a hook that was never opened) is ignored.
QUELPLATFORM_EXPORT void QLIBPluginExit(QLIB_PLUGIN_HANDLE* handle);

#ifdef __cplusplus
}
#endif
