// Scrubbing frames as the passive receives them from the active, and the filter-done marker its
// sync check reads: the frame's reader within its 56 bytes, the scrubbing handler on a node with
// one volume, and the marker's "result" reader. Each reader gets the bytes in a buffer of exactly
// their length, so that a read past it is caught.
//
// Input: the frame's bytes (and, taken as a text, the marker's content). The first byte also
// picks the handler's operation, -1 to 4.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>

#include <quelha/ha_space_sync.h>

#include "fuzz_support.h"
#include "internal/space_sync_internal.h"

namespace {

std::unique_ptr<char[]> Exact(const char* bytes, size_t size) {
    std::unique_ptr<char[]> copy(new char[size > 0 ? size : 1]);
    if (size > 0) {
        memcpy(copy.get(), bytes, size);
    }
    return copy;
}

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quelha_fuzz::InitNodeRoot();
    quelha_fuzz::WriteNodeFile("/.platform/storage.json", R"({
  "raids": {"/dev/md2": {"status": 1}},
  "spaces": {"/dev/vg1": {"type": 4, "raids": ["/dev/md2"]},
             "/dev/vg1/lv1": {"type": 1, "pool_path": "/dev/vg1", "raids": ["/dev/md2"]}}
})");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quelha_fuzz::ResetLog();
    const char* bytes = reinterpret_cast<const char*>(data);
    std::unique_ptr<char[]> frame = Exact(bytes, size);

    quelha_internal::ScrubbingRequest request;
    request.spaceType = 99;
    request.path = "stale";
    const bool read = quelha_internal::ReadScrubbingFrame(frame.get(), size, request);
    if (read) {
        FUZZ_CHECK(size == HA_SCRUBBING_FRAME_SIZE);
        for (size_t i = 8; i < 24; ++i) {
            FUZZ_CHECK(IsHex(bytes[i]));
        }
        FUZZ_CHECK(!request.path.empty());
        FUZZ_CHECK(request.path.size() <= HA_SCRUBBING_PATH_MAX);
        FUZZ_CHECK(memcmp(bytes + 24, request.path.data(), request.path.size()) == 0);
        FUZZ_CHECK(bytes[24 + request.path.size()] == '\0');
    } else {
        FUZZ_CHECK(request.spaceType == 99 && request.path == "stale");
    }

    // The handler reads the first 56 bytes; a frame it cannot read is never carried out.
    if (size >= HA_SCRUBBING_FRAME_SIZE) {
        std::unique_ptr<char[]> whole = Exact(bytes, HA_SCRUBBING_FRAME_SIZE);
        quelha_internal::ScrubbingRequest first;
        const bool readable =
            quelha_internal::ReadScrubbingFrame(whole.get(), HA_SCRUBBING_FRAME_SIZE, first);
        const int operation = static_cast<int>(data[0] % 6) - 1;
        const int done = HAOperateDataScrubbing(whole.get(), operation);
        FUZZ_CHECK(done == 0 || done == 1);
        if (done == 1) {
            FUZZ_CHECK(readable && operation >= 0 && operation <= 2);
            FUZZ_CHECK(first.spaceType == 1 || first.spaceType == 2 || first.spaceType == 4);
        }
    }

    // The marker's result: digits that fit an unsigned int after "result=" at a line's start.
    const std::string content = quelha_fuzz::Bytes(data, size);
    unsigned result = 12345;
    if (quelha_internal::FilterDoneResult(content, result)) {
        const size_t at = content.compare(0, 7, "result=") == 0 ? 0 : content.find("\nresult=") + 1;
        FUZZ_CHECK(at > 0 || content.compare(0, 7, "result=") == 0);
        size_t end = at + 7;
        while (end < content.size() && content[end] >= '0' && content[end] <= '9') {
            ++end;
        }
        const std::string digits = content.substr(at + 7, end - at - 7);
        FUZZ_CHECK(!digits.empty() && digits.size() <= 10);
        FUZZ_CHECK(std::stoull(digits) == result);
    } else {
        FUZZ_CHECK(result == 12345);
    }
    return 0;
}
