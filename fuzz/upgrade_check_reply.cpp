// The reader of the peer's verdict on a sent update file: any reply file content gives 0 only for
// "0" (a line end allowed), the number for a whole decimal number, 1 for anything else, and the
// file is left for the caller to remove.
//
// Input: the reply file's content.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "fuzz_support.h"
#include "internal/upgrade_files_internal.h"

namespace {

const char kReply[] = "/tmp/ha/ha.pkg.check.return.4242";

// The verdict as the reply's format defines it, from the first line (at most 3 characters).
int Expected(const std::string& content) {
    std::string line = content.substr(0, 3);
    const size_t feed = line.find('\n');
    if (feed != std::string::npos) {
        line = line.substr(0, feed + 1);
    }
    const size_t nul = line.find('\0');
    if (nul != std::string::npos) {
        line = line.substr(0, nul);
    }
    std::string number = line;
    if (!number.empty() && number.back() == '\n') {
        number.pop_back();
    }
    size_t digits = number.size() > 0 && number[0] == '-' ? 1 : 0;
    if (digits == number.size()) {
        return 1;
    }
    int value = 0;
    for (size_t i = digits; i < number.size(); ++i) {
        if (number[i] < '0' || number[i] > '9') {
            return 1;
        }
        value = value * 10 + (number[i] - '0');
    }
    return digits == 1 ? -value : value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quelha_fuzz::ResetLog();
    const std::string content = quelha_fuzz::Bytes(data, size);
    quelha_fuzz::WriteNodeFile(kReply, content);
    const int code = quelha_internal::ReadCheckReply(kReply);
    if (!content.empty()) {
        FUZZ_CHECK(code == Expected(content));
    } else {
        FUZZ_CHECK(code == 1);
    }
    FUZZ_CHECK(quelha_fuzz::NodeFileExists(kReply));
    return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quelha_fuzz::InitNodeRoot();
    return 0;
}
