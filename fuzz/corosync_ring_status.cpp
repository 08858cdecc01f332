// The reader of the ring status that "corosync-cfgtool -s" prints (CrsyncReadRingStatus of the
// unit "corosync"), on a stream of any content: the two faults it reports against what the lines
// say, judged here by a model of their own.
//
// Input: the tool's output.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include <quelplatform/quelenv.h>

#include "fuzz_support.h"
#include "internal/corosync_internal.h"

namespace {

const char kOutput[] = "/tmp/ha/cfgtool.out";

bool IsAddressByte(char c) {
    return (c >= '0' && c <= '9') || c == '.';
}

// Whether a run of digits and dots holds the address as a whole address: at the run's start, and
// then either the run's end or a dot that no digit follows.
bool RunHoldsAddress(const std::string& run, const std::string& address) {
    if (run.compare(0, address.size(), address) != 0) {
        return false;
    }
    if (run.size() == address.size()) {
        return true;
    }
    return run[address.size()] == '.' &&
           (run.size() == address.size() + 1 || run[address.size() + 1] == '.');
}

bool NamesHeartbeat(const std::string& line) {
    size_t i = 0;
    while (i < line.size()) {
        if (!IsAddressByte(line[i])) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < line.size() && IsAddressByte(line[end])) {
            ++end;
        }
        const std::string run = line.substr(i, end - i);
        if (RunHoldsAddress(run, "169.254.1.1") || RunHoldsAddress(run, "169.254.1.2")) {
            return true;
        }
        i = end;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quelha_fuzz::InitNodeRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quelha_fuzz::ResetLog();
    const std::string input = quelha_fuzz::Bytes(data, size);
    quelha_fuzz::WriteNodeFile(kOutput, input);

    // The model: lines at each line feed, the last one also without it; each judged by its first
    // bytes.
    bool other = false;
    bool heartbeat = false;
    size_t start = 0;
    while (start < input.size()) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos) {
            end = input.size();
        }
        const std::string line =
            input.substr(start, std::min(end - start, quelha_internal::kRingStatusLineMax));
        if (line.find("FAULTY") != std::string::npos) {
            (NamesHeartbeat(line) ? heartbeat : other) = true;
        }
        start = end + 1;
    }

    FILE* in = quelenv::node::OpenStream(kOutput, "r");
    FUZZ_CHECK(in != nullptr);
    bool gotOther = true;
    bool gotHeartbeat = true;
    FUZZ_CHECK(quelha_internal::CrsyncReadRingStatus(in, gotOther, gotHeartbeat));
    fclose(in);
    FUZZ_CHECK(gotOther == other);
    FUZZ_CHECK(gotHeartbeat == heartbeat);
    return 0;
}
