// String lists of the platform core library as texts: sorting a list, joining it into a caller's
// buffer (never cut: a list that does not fit is refused), and splitting a text into a list.
#include <errno.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qlibc/qlibc_internal.h"
#include "quelplatform/qlibc.h"

namespace {

// The entries of a list that the list functions accept; false for a null or broken list.
bool Entries(const QLIBSZLIST* list, std::vector<std::string>& out) {
    out.clear();
    const int count = QLIBCSzListCount(list);
    if (count < 0) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        const char* text = QLIBCSzListGet(list, i);
        if (text == nullptr) {
            return false;
        }
        out.emplace_back(text);
    }
    return true;
}

}  // namespace

extern "C" {

int QLIBCSzListSortItems(PQLIBSZLIST list, int mode) {
    if (mode != QLIBC_SZLIST_SORT_ASCENDING && mode != QLIBC_SZLIST_SORT_DESCENDING) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
        return -1;
    }
    try {
        std::vector<std::string> entries;
        if (!Entries(list, entries)) {
            QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
            return -1;
        }
        // The entries are the list's own texts: sorting moves the pointers, never the texts.
        std::stable_sort(list->entries, list->entries + list->count,
                         [mode](const char* a, const char* b) {
                             const int order = strcmp(a, b);
                             return mode == QLIBC_SZLIST_SORT_ASCENDING ? order < 0 : order > 0;
                         });
        return 0;
    } catch (...) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, ENOMEM);
        return -1;
    }
}

int QLIBCSzListDump2Str(const QLIBSZLIST* list, const char* separator, char* buffer, int size) {
    if (buffer != nullptr && size > 0) {
        buffer[0] = '\0';
    }
    if (separator == nullptr || buffer == nullptr || size < 1) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
        return -1;
    }
    try {
        std::vector<std::string> entries;
        if (!Entries(list, entries)) {
            QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
            return -1;
        }
        std::string text;
        for (size_t i = 0; i < entries.size(); ++i) {
            if (i > 0) {
                text += separator;
            }
            text += entries[i];
        }
        if (text.size() >= static_cast<size_t>(size)) {
            QLIBC_FAIL(QLIBC_ERR_INVALID, ENOSPC);
            return -1;
        }
        memcpy(buffer, text.c_str(), text.size() + 1);
        return static_cast<int>(text.size());
    } catch (...) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, ENOMEM);
        return -1;
    }
}

int QLIBCSzListSplit(PQLIBSZLIST* list, const char* text, const char* separators) {
    if (list == nullptr || *list == nullptr || QLIBCSzListCount(*list) < 0 || text == nullptr ||
        separators == nullptr || *separators == '\0') {
        QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
        return -1;
    }
    try {
        int count = 0;
        const std::string all = text;
        size_t start = 0;
        while (start <= all.size()) {
            size_t end = all.find_first_of(separators, start);
            if (end == std::string::npos) {
                end = all.size();
            }
            if (end > start) {
                if (QLIBCSzListPush(list, all.substr(start, end - start).c_str()) != 0) {
                    return -1;
                }
                ++count;
            }
            start = end + 1;
        }
        return count;
    } catch (...) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, ENOMEM);
        return -1;
    }
}

}  // extern "C"
