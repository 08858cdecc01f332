// String lists of the platform core library: an ordered list of copied texts that grows as texts
// are pushed.
#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "qlibc/qlibc_internal.h"
#include "quelplatform/qlibc.h"

namespace {

// A list whose members were left as the functions below keep them.
bool Sound(const QLIBSZLIST* list) {
    // The capacity must be at least 1, since Grow doubles it and zero would stay zero.
    return list->count >= 0 && list->capacity >= 1 && list->count <= list->capacity &&
           list->entries != nullptr;
}

// Makes room for one more entry: the room doubles (or grows to the largest count an int holds).
bool Grow(QLIBSZLIST* list) {
    if (list->count < list->capacity) {
        return true;
    }
    if (list->capacity == INT_MAX) {
        return false;
    }
    // Comparing with half of INT_MAX first keeps the doubling from overflowing: 4 becomes 8, while
    // 1500000000 goes straight to INT_MAX.
    int wanted = list->capacity > INT_MAX / 2 ? INT_MAX : list->capacity * 2;
    if (static_cast<size_t>(wanted) > SIZE_MAX / sizeof(char*)) {
        return false;
    }
    // The result goes to its own pointer because a failed realloc leaves the old block valid, and
    // the list must still own it.
    void* grown = realloc(list->entries, static_cast<size_t>(wanted) * sizeof(char*));
    if (grown == nullptr) {
        return false;
    }
    list->entries = static_cast<char**>(grown);
    list->capacity = wanted;
    return true;
}

}  // namespace

extern "C" {

// The size is only the starting room, not a limit. The caller releases the list with
// QLIBCSzListFree.
PQLIBSZLIST QLIBCSzListAlloc(int size) {
    if (size < 1 || static_cast<size_t>(size) > SIZE_MAX / sizeof(char*)) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
        return nullptr;
    }
    PQLIBSZLIST list = static_cast<PQLIBSZLIST>(calloc(1, sizeof(QLIBSZLIST)));
    if (list == nullptr) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, ENOMEM);
        return nullptr;
    }
    list->entries = static_cast<char**>(calloc(static_cast<size_t>(size), sizeof(char*)));
    if (list->entries == nullptr) {
        free(list);
        QLIBC_FAIL(QLIBC_ERR_INVALID, ENOMEM);
        return nullptr;
    }
    list->capacity = size;
    list->count = 0;
    return list;
}

int QLIBCSzListPush(PQLIBSZLIST* list, const char* text) {
    if (list == nullptr || *list == nullptr || text == nullptr || !Sound(*list)) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
        return -1;
    }
    QLIBSZLIST* l = *list;
    char* copy = strdup(text);
    // Both steps that can fail come before the entry is stored, so a failed push leaves the count
    // and the texts as they were; free accepts the null copy.
    if (copy == nullptr || !Grow(l)) {
        free(copy);
        QLIBC_FAIL(QLIBC_ERR_INVALID, ENOMEM);
        return -1;
    }
    l->entries[l->count] = copy;
    ++l->count;
    return 0;
}

// The text still belongs to the list. It survives later pushes, which may move the pointer array
// but not the texts, and ends with QLIBCSzListRemoveAll or QLIBCSzListFree.
const char* QLIBCSzListGet(const QLIBSZLIST* list, int index) {
    if (list == nullptr || !Sound(list) || index < 0 || index >= list->count) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
        return nullptr;
    }
    return list->entries[index];
}

int QLIBCSzListCount(const QLIBSZLIST* list) {
    if (list == nullptr || !Sound(list)) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
        return -1;
    }
    return list->count;
}

// Frees the texts but keeps the array and its capacity, so the list can be filled again.
int QLIBCSzListRemoveAll(PQLIBSZLIST list) {
    if (list == nullptr || !Sound(list)) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
        return -1;
    }
    for (int i = 0; i < list->count; ++i) {
        free(list->entries[i]);
        list->entries[i] = nullptr;
    }
    list->count = 0;
    return 0;
}

void QLIBCSzListFree(PQLIBSZLIST list) {
    if (list == nullptr) {
        return;
    }
    if (list->entries != nullptr) {
        // Sound is not required here, so the count is capped at the capacity to stay inside the
        // array; a negative count frees no texts.
        int n = list->count;
        if (n > list->capacity) {
            n = list->capacity;
        }
        for (int i = 0; i < n; ++i) {
            free(list->entries[i]);
        }
        free(list->entries);
    }
    free(list);
}

}  // extern "C"
