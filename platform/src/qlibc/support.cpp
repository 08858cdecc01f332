// What the model of the node supports, as the platform core library tells it: the model's
// facts in "/etc.defaults/quelinfo.conf".
#include "quelplatform/qlibc.h"

extern "C" {

int QLIBCSupportSAS(void) {
    return QLIBCFileCheckKeyValue("/etc.defaults/quelinfo.conf", "support_sas", "yes", 0) == 1 ? 1
                                                                                               : 0;
}

}  // extern "C"
