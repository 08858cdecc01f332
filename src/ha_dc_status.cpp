// DC status files: the DC types, the status names, the construct types' time-outs, and the
// reading and writing of "status".
#define HA_LOG_UNIT "ha_dc_status"
#include "internal/halog.h"

#include <ctype.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>

#include <quelha/ha_dc_status.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>

#include "internal/dc_status_internal.h"

// DcStatusFile looks a row up by its type, so the position of a row does not matter. The NONE and
// END rows carry an empty path, and HADcTypeIsValid refuses both types, so DcStatusFile answers
// nullptr for them. A new type needs a row here and a place in HADcTypeIsValid.
const HA_DC_TYPE_ENTRY DCType[DCTypeSize] = {
    {HA_DC_TYPE_NONE, ""},
    {HA_DC_TYPE_SPACE, HA_SPACE_DC_STATUS_FILE},
    {HA_DC_TYPE_FLASHCACHE, HA_FLASHCACHE_DC_STATUS_FILE},
    {HA_DC_TYPE_END, ""},
};

// The codes have gaps (26 is followed by 0x801), so a code cannot index the table and
// HADcStatusGetStr scans it. The row of code 0 has to stay first: its name also answers for codes
// that have no row.
const HA_DC_STATUS_NAME HADcStatusNameTable[HADcStatusNameTableSize] = {
    {0, "dc_none"},
    {1, "dc_start"},
    {2, "type_req"},
    {3, "type_res"},
    {4, "partition_req"},
    {5, "partition_res"},
    {6, "drbd_req"},
    {7, "drbd_res"},
    {8, "space_req"},
    {9, "space_res"},
    {10, "drbd_update_req"},
    {11, "drbd_update_res"},
    {12, "space_del_req"},
    {13, "space_del_res"},
    {14, "space_undeploy_req"},
    {15, "space_undeploy_res"},
    {16, "space_metaset_req"},
    {17, "space_metaset_res"},
    {18, "space_adddisk_req"},
    {19, "space_adddisk_res"},
    {20, "space_integrity_req"},
    {21, "space_integrity_res"},
    {22, "construct_end"},
    {23, "space_resize_req"},
    {24, "space_resize_res"},
    {25, "space_unalloc_req"},
    {26, "space_unalloc_res"},
    {0x801, "HDD size isn't consistent"},
    {0x802, "Wrong filter"},
    {0x803, "Failed to prepare space configuration"},
    {0x804, "Failed to construct correspond type of space"},
    {0x805, "Failed to dump partition information"},
    {0x806, "Failed to dump space information"},
    {0x807, "Failed to construct space"},
    {0x808, "Failed to dump DRBD configuration"},
    {0x809, "Failed to prepare DRBD resource"},
    {0x80a, "Failed to delete space"},
    {0x80b, "Failed to undeploy space"},
    {0x80c, "Passive isn't online"},
    {0x80d, "Failed to set meta of space"},
    {0x80e, "Failed to add disk to space"},
    {0x80f, "Failed to check integrity of space"},
    {0x810, "Failed to resize space"},
    {0x811, "Unknown error"},
    {0x812, "Failed to expand unallocate space"},
    {0x813, "Failed to dump SSD cache information"},
    {0x816, "Failed to check integrity of SSD cache"},
    {HA_DC_STATUS_MAX, "max"},
};

namespace {

// The bytes "status" is formatted into and read back from.
constexpr int kStatusBufferSize = 50;

}  // namespace

namespace quelha_internal {

const char* DcStatusFile(unsigned int type) {
    for (const HA_DC_TYPE_ENTRY& row : DCType) {
        if (static_cast<unsigned int>(row.type) == type) {
            return HADcTypeIsValid(type) ? row.path : nullptr;
        }
    }
    return nullptr;
}

// On false the value is left as the caller set it. Text after the digits is ignored, so "12 x"
// gives 12, while "-1" and an empty text are refused for want of a leading digit.
bool ParseDcStatus(const char* text, unsigned int& value) {
    // The decimal number at the start of the text, after blanks (as "%u" reads it), that fits 32
    // bits; a value beyond is no status rather than a wrapped one.
    const char* p = text;
    while (isspace(static_cast<unsigned char>(*p))) {
        ++p;
    }
    if (*p == '+') {
        ++p;
    }
    if (!isdigit(static_cast<unsigned char>(*p))) {
        return false;
    }
    unsigned long long number = 0;
    for (; isdigit(static_cast<unsigned char>(*p)); ++p) {
        number = number * 10 + static_cast<unsigned>(*p - '0');
        // Testing after each digit keeps the number within 32 bits before the next multiplication,
        // so the 64-bit sum cannot wrap. 4294967295 passes; 4294967296 is refused at its last
        // digit.
        if (number > UINT_MAX) {
            return false;
        }
    }
    value = static_cast<unsigned int>(number);
    return true;
}

}  // namespace quelha_internal

bool HADcTypeIsValid(unsigned int type) {
    return type == HA_DC_TYPE_SPACE || type == HA_DC_TYPE_FLASHCACHE;
}

// Returns nothing: a wrong type shows up in the platform's error record and a failed write in the
// log. The status is stored as given, without a look at the name table.
void HADcStatusSet(unsigned int type, unsigned int status) {
    const char* file = quelha_internal::DcStatusFile(type);
    if (file == nullptr) {
        QLIBCErrSetEx(QLIBC_ERR_INVALID, "ha_dc_status", __LINE__);
        return;
    }
    // The longest text is "4294967295", ten digits and a terminator, so the number is never cut.
    char text[kStatusBufferSize];
    snprintf(text, sizeof(text), "%u", status);
    if (QLIBCFileSetKeyValue(file, "status", text, 0) < 0) {
        HA_LOG(ERROR, "Failed to set status.");
    }
}

// Answers 0 for a wrong type, for a failed or empty read and for text that is no number. That is
// also the code of "dc_none", so a caller cannot tell these cases apart by the result.
unsigned int HADcStatusGet(unsigned int type) {
    unsigned int status = 0;
    const char* file = quelha_internal::DcStatusFile(type);
    if (file == nullptr) {
        QLIBCErrSetEx(QLIBC_ERR_INVALID, "ha_dc_status", __LINE__);
        return status;
    }
    char text[kStatusBufferSize] = {0};
    if (QLIBCFileGetKeyValue(file, "status", text, sizeof(text), 0) <= 0) {
        HA_LOG(ERROR, "Failed to get dc status.");
        return status;
    }
    if (!quelha_internal::ParseDcStatus(text, status)) {
        HA_LOG(ERROR, "Failed to sscanf(): %s", text);
        return 0;
    }
    return status;
}

// The mask picks the files to start afresh: 1 is the space's, 2 the flashcache's, 3 both. Zero is
// refused as invalid; other bits are ignored, so 4 does nothing.
void HADcStatusInit(unsigned int mask) {
    if (mask == 0) {
        QLIBCErrSetEx(QLIBC_ERR_INVALID, "ha_dc_status", __LINE__);
        return;
    }
    if ((mask & 0x1u) != 0) {
        // A missing file is no failure: Remove only reports what is still there.
        quelenv::node::Remove(HA_SPACE_DC_STATUS_FILE);
        HADcStatusSet(HA_DC_TYPE_SPACE, HA_DC_STATUS_NONE);
    }
    if ((mask & 0x2u) != 0) {
        // Removing the file before the new status is stored keeps anything else it held from
        // surviving.
        quelenv::node::Remove(HA_FLASHCACHE_DC_STATUS_FILE);
        HADcStatusSet(HA_DC_TYPE_FLASHCACHE, HA_DC_STATUS_NONE);
    }
}

// Both ends of the range count as errors. The name table plays no part, so a code in the range is
// an error even when it has no name.
bool HADcStatusIsError(unsigned int status) {
    return status >= HA_DC_STATUS_ERROR_FIRST && status <= HA_DC_STATUS_ERROR_LAST;
}

// The result points to a string constant: the caller must not free it, and it is not null even for
// an unknown code.
const char* HADcStatusGetStr(unsigned int status) {
    for (const HA_DC_STATUS_NAME& row : HADcStatusNameTable) {
        if (row.value == status) {
            return row.name;
        }
    }
    return HADcStatusNameTable[0].name;
}

// Unlisted values, unknown ones included, get 3600, so a new construct type has that limit until
// it is named here.
int HADcConstructTimeout(unsigned int constructType) {
    switch (constructType) {
        case HA_DC_CONSTRUCT_ADD_DISK:
        case HA_DC_CONSTRUCT_EXPAND:
        case HA_DC_CONSTRUCT_FLASHCACHE_REMOVE:
            return 0;
        default:
            return 3600;
    }
}
