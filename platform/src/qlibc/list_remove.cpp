// String lists of the platform core library: one entry taken out (QLIBCSzListRemove).
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "qlibc/qlibc_internal.h"
#include "quelplatform/qlibc.h"

extern "C" {

int QLIBCSzListRemove(PQLIBSZLIST list, int index) {
    if (list == nullptr || index < 0 || index >= list->count || list->entries == nullptr) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
        return -1;
    }
    free(list->entries[index]);
    memmove(&list->entries[index], &list->entries[index + 1],
            sizeof(list->entries[0]) * static_cast<size_t>(list->count - index - 1));
    --list->count;
    list->entries[list->count] = nullptr;
    return 0;
}

}  // extern "C"
