// Random source stand-in: scripted numbers of ".platform/random.list", else getrandom(2).
#include <errno.h>
#include <sys/random.h>

#include <string>

#include "hacore/hacore_internal.h"
#include "quelplatform/quelenv.h"
#include "quelplatform/random.h"

namespace {

const char* const kList = "random.list";
const char* const kLock = "random.list.lock";
const size_t kMaxList = 1024 * 1024;

// A decimal number of at most 4294967295, digits only.
bool ParseNumber(const std::string& text, uint32_t& value) {
    // Ten digits at most keep the sum below within 64 bits, so the range test after the loop sees
    // the true number. Leading zeros count as digits.
    if (text.empty() || text.size() > 10) {
        return false;
    }
    unsigned long long n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (n > 0xFFFFFFFFull) {
        return false;
    }
    value = static_cast<uint32_t>(n);
    return true;
}

// The next scripted number; false when there is none (or the list is broken).
bool Scripted(uint32_t& value) {
    const std::string path = quelenv::PlatformPath(kList);
    std::string text;
    // This read without the lock spares callers the lock when there is no list.
    if (quelenv::ReadFileBounded(path, text, kMaxList) != quelenv::ReadResult::kRead) {
        return false;
    }
    hacore::StateLock lock(kLock, true);
    // Read again under the lock, because another process may have taken the first number since.
    if (!lock.held() ||
        quelenv::ReadFileBounded(path, text, kMaxList) != quelenv::ReadResult::kRead) {
        return false;
    }
    const size_t end = text.find('\n');
    const std::string first = text.substr(0, end);
    // Empty text means that the list is used up.
    if (first.empty() && end == std::string::npos) {
        return false;
    }
    if (!ParseNumber(first, value)) {
        return false;
    }
    // "7\n9\n" yields 7 and leaves "9\n". The number counts only if the rest was written;
    // otherwise the next call would hand it out again.
    const std::string rest = end == std::string::npos ? std::string() : text.substr(end + 1);
    return quelenv::WriteFileAtomic(path, rest, quelenv::kKeepMode);
}

}  // namespace

namespace QUEL {
namespace RANDOM {

// A scripted number is used up by the call; without one, all four bytes come from getrandom.
uint32_t QUELRandomBase::urandom() {
    uint32_t value = 0;
    if (Scripted(value)) {
        return value;
    }
    unsigned char* p = reinterpret_cast<unsigned char*>(&value);
    size_t got = 0;
    while (got < sizeof(value)) {
        const ssize_t n = getrandom(p + got, sizeof(value) - got, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        // getrandom may deliver fewer bytes than asked, so the loop goes on behind those already
        // filled.
        got += static_cast<size_t>(n);
    }
    return value;
}

}  // namespace RANDOM
}  // namespace QUEL
