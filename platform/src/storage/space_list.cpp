// Storage library stand-in: lists of space records, appended to by the caller that keeps them.
#include "quelplatform/qlibc.h"
#include "quelplatform/storage.h"
#include "storage/storage_internal.h"

int QUELSpaceInfoPush(struct _space_info_** list, struct _space_info_* info) {
    if (list == nullptr || info == nullptr) {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    struct _space_info_** tail = list;
    while (*tail != nullptr) {
        if (*tail == info) {
            QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
            return -1;
        }
        tail = &(*tail)->next;
    }
    *tail = info;
    return 0;
}
