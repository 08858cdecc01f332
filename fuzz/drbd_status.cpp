// The reader of "drbdsetup sh-status" output: the status record of one resource and its brief
// state.
//
// Input: the command's output, any bytes.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include <quelha/ha_drbd.h>

#include "fuzz_support.h"
#include "internal/ha_drbd_internal.h"

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// A field is terminated within its width and has no white space at either end.
void CheckField(const char* field, size_t width) {
    const void* end = memchr(field, '\0', width);
    FUZZ_CHECK(end != nullptr);
    const size_t length = strlen(field);
    if (length > 0) {
        FUZZ_CHECK(!IsBlank(field[0]) && !IsBlank(field[length - 1]));
    }
}

// Whether any line of the input begins with the prefix: only then can its field be set.
bool AnyLineBegins(const std::string& input, const std::string& prefix) {
    size_t start = 0;
    while (start <= input.size()) {
        if (input.compare(start, prefix.size(), prefix) == 0) {
            return true;
        }
        const size_t end = input.find('\n', start);
        if (end == std::string::npos) {
            return false;
        }
        start = end + 1;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quelha_fuzz::InitNodeRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input = quelha_fuzz::Bytes(data, size);
    HA_DRBD_STATUS status;
    memset(&status, 0, sizeof(status));
    FILE* stream = fmemopen(const_cast<char*>(input.data()), input.size(), "r");
    if (stream == nullptr) {
        return 0;  // an empty input: fmemopen takes no buffer of size 0
    }
    FUZZ_CHECK(ha_drbd_internal::ReadStatus(stream, &status));
    fclose(stream);
    struct Field {
        const char* prefix;
        const char* field;
        size_t width;
    };
    const Field fields[] = {
        {"_res_name=", status.res_name, sizeof(status.res_name)},
        {"_cstate=", status.cstate, sizeof(status.cstate)},
        {"_role=", status.role, sizeof(status.role)},
        {"_peer=", status.peer, sizeof(status.peer)},
        {"_disk=", status.disk, sizeof(status.disk)},
        {"_pdsk=", status.pdsk, sizeof(status.pdsk)},
        {"_resynced_percent=", status.resynced_percent, sizeof(status.resynced_percent)},
        {"_flags_user_isp=", status.isp, sizeof(status.isp)},
        {"_minor=", status.minor, sizeof(status.minor)},
    };
    for (const Field& f : fields) {
        CheckField(f.field, f.width);
        if (!AnyLineBegins(input, f.prefix)) {
            FUZZ_CHECK(f.field[0] == '\0');
        }
    }
    const int brief = DRBDStatusGetBrief(&status);
    FUZZ_CHECK(brief >= HA_DRBD_BRIEF_HEALTHY && brief <= HA_DRBD_BRIEF_OTHER);
    if (strcmp(status.role, "Primary") != 0) {
        FUZZ_CHECK(brief == HA_DRBD_BRIEF_OTHER);
    }
    // The minor text of a record is what the "Extra" commands take: it is a minor or refused.
    if (ha_drbd_internal::IsMinorText(status.minor)) {
        for (const char* c = status.minor; *c != '\0'; ++c) {
            FUZZ_CHECK(*c >= '0' && *c <= '9');
        }
    }
    return 0;
}
