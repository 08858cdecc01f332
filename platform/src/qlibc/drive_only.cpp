// What the model of the node runs as, as the platform core library tells it: whether the system
// runs in its drive-only mode ("quelvane_drive_only" of "/etc.defaults/quelinfo.conf").
#include "quelplatform/qlibc.h"

extern "C" {

int QLIBCQuelvaneDriveOnly(void) {
    return QLIBCFileCheckKeyValue("/etc.defaults/quelinfo.conf", "quelvane_drive_only", "yes", 0) ==
                   1
               ? 1
               : 0;
}

}  // extern "C"
