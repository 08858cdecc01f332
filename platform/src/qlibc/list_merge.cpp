// String lists of the platform core library: the union of two lists (QLIBCSzListOr).
#include <errno.h>
#include <string.h>

#include <set>
#include <string>

#include "qlibc/qlibc_internal.h"
#include "quelplatform/qlibc.h"

extern "C" {

// Appends to the first list each text of the second that it does not hold yet, using a set of held
// texts to decide. Returns 1 on success and 0 on failure, where entries pushed before the failure
// stay in the list.
int QLIBCSzListOr(PQLIBSZLIST* list, const QLIBSZLIST* other) {
    if (list == nullptr || *list == nullptr || other == nullptr || QLIBCSzListCount(*list) < 0 ||
        QLIBCSzListCount(other) < 0) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
        return 0;
    }
    std::set<std::string> held;
    for (int i = 0; i < QLIBCSzListCount(*list); ++i) {
        held.insert(QLIBCSzListGet(*list, i));
    }
    for (int i = 0; i < QLIBCSzListCount(other); ++i) {
        const char* text = QLIBCSzListGet(other, i);
        if (text == nullptr) {
            QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
            return 0;
        }
        // The insert also records the text, so repeats inside the second list are dropped: {a, b}
        // with {b, c, c} becomes {a, b, c}.
        if (!held.insert(text).second) {
            continue;
        }
        if (QLIBCSzListPush(list, text) != 0) {
            return 0;
        }
    }
    return 1;
}

}  // extern "C"
