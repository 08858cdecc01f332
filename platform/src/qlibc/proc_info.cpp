// Processes of the host as /proc shows them: the record of one process by its pid.
//
// /proc is the host's own process table (processes are real, whichever node root a test runs
// in), so its paths are never mapped into the node root.
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>

#include "qlibc/proc_info_internal.h"
#include "qlibc/qlibc_internal.h"
#include "quelplatform/qlibc.h"
#include "quelplatform/quelenv.h"

namespace {

// A stat line is a few hundred bytes; anything much longer is not one.
const size_t kMaxStatSize = 4096;
// The start time is the 22nd field; the state, the 3rd, is the first after the name.
const size_t kStartTimeField = 22 - 3;
const size_t kParentField = 4 - 3;

bool ParseUnsigned(const std::string& text, unsigned long long limit, unsigned long long& out) {
    if (text.empty() || text.size() > 20) {
        return false;
    }
    unsigned long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        const unsigned digit = static_cast<unsigned>(c - '0');
        if (value > (limit - digit) / 10) {
            return false;
        }
        value = value * 10 + digit;
    }
    out = value;
    return true;
}

}  // namespace

namespace qlibc_internal {

bool ParseProcStat(const std::string& line, QLIBC_PROC_INFO& info) {
    memset(&info, 0, sizeof(info));
    const size_t open = line.find(" (");
    const size_t close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open + 2) {
        return false;
    }
    unsigned long long pid = 0;
    if (!ParseUnsigned(line.substr(0, open), INT_MAX, pid) || pid == 0) {
        return false;
    }
    // The fields after the name, each separated by one blank; the line may end in a line feed.
    std::string rest = line.substr(close + 1);
    if (!rest.empty() && rest.back() == '\n') {
        rest.pop_back();
    }
    if (rest.size() < 2 || rest[0] != ' ') {
        return false;
    }
    size_t index = 0;
    size_t pos = 1;
    std::string state;
    unsigned long long parent = 0;
    unsigned long long start = 0;
    bool haveStart = false;
    while (pos <= rest.size()) {
        size_t end = rest.find(' ', pos);
        if (end == std::string::npos) {
            end = rest.size();
        }
        const std::string field = rest.substr(pos, end - pos);
        if (index == 0) {
            if (field.size() != 1 || field[0] < 'A' || field[0] > 'z') {
                return false;
            }
            state = field;
        } else if (index == kParentField) {
            if (!ParseUnsigned(field, INT_MAX, parent)) {
                return false;
            }
        } else if (index == kStartTimeField) {
            if (!ParseUnsigned(field, ULLONG_MAX, start)) {
                return false;
            }
            haveStart = true;
        }
        ++index;
        pos = end + 1;
    }
    if (!haveStart) {
        return false;
    }
    info.pid = static_cast<pid_t>(pid);
    info.ppid = static_cast<pid_t>(parent);
    info.state = state[0];
    info.start_time = start;
    const std::string name = line.substr(open + 2, close - open - 2);
    const size_t length = name.size() < sizeof(info.name) - 1 ? name.size() : sizeof(info.name) - 1;
    memcpy(info.name, name.data(), length);
    info.name[length] = '\0';
    return true;
}

}  // namespace qlibc_internal

extern "C" {

int QLIBCProcGetByPid(pid_t pid, QLIBC_PROC_INFO** info) {
    if (info == nullptr) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
        return -1;
    }
    *info = nullptr;
    if (pid <= 0) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
        return -1;
    }
    try {
        std::string line;
        const quelenv::ReadResult read = quelenv::ReadFileBounded(
            "/proc/" + std::to_string(static_cast<long long>(pid)) + "/stat", line, kMaxStatSize);
        if (read != quelenv::ReadResult::kRead) {
            QLIBC_FAIL(QLIBC_ERR_NOT_FOUND, ESRCH);
            return -1;
        }
        QLIBC_PROC_INFO parsed;
        if (!qlibc_internal::ParseProcStat(line, parsed) || parsed.pid != pid) {
            QLIBC_FAIL(QLIBC_ERR_FILE, EIO);
            return -1;
        }
        QLIBC_PROC_INFO* record = static_cast<QLIBC_PROC_INFO*>(malloc(sizeof(QLIBC_PROC_INFO)));
        if (record == nullptr) {
            QLIBC_FAIL(QLIBC_ERR_FILE, ENOMEM);
            return -1;
        }
        *record = parsed;
        *info = record;
        return 0;
    } catch (...) {
        QLIBC_FAIL(QLIBC_ERR_FILE, ENOMEM);
        return -1;
    }
}

void QLIBCProcFree(QLIBC_PROC_INFO* info) {
    free(info);
}

}  // extern "C"
