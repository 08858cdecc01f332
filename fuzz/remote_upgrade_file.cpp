// The remote upgrade file that the receiver writes and the active's watch reads: the watch's
// reading of "progress" on a file of any content, the share written beside it (which leaves the
// report as it was) and the fresh file made before a new watch (which leaves no report).
//
// Input: the file's content.
#include <stddef.h>
#include <stdint.h>
#include <strings.h>

#include <string>

#include "fuzz_support.h"
#include "internal/upgrade_monitor_internal.h"

namespace {

const char kFile[] = "/var/lib/ha/ha_remote_upgrade";

bool Mentions(const std::string& content, const char* code) {
    const std::string key = "progress=";
    for (size_t at = content.find(key); at != std::string::npos; at = content.find(key, at + 1)) {
        if (content.size() - at - key.size() >= 8 &&
            strncasecmp(content.c_str() + at + key.size(), code, 8) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quelha_fuzz::InitNodeRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using quelha_upgrade::RemoteProgress;
    quelha_fuzz::ResetLog();
    const std::string content(reinterpret_cast<const char*>(data), size);
    quelha_fuzz::WriteNodeFile(kFile, content);

    const RemoteProgress seen = quelha_upgrade::ReadRemoteProgress();
    if (seen == RemoteProgress::Done) {
        FUZZ_CHECK(Mentions(content, "DONE_PAS"));
    }
    if (seen == RemoteProgress::Failed) {
        FUZZ_CHECK(Mentions(content, "FAIL_PAS"));
    }

    if (quelha_upgrade::WriteRemoteProgress(static_cast<int>(size % 101))) {
        FUZZ_CHECK(quelha_upgrade::ReadRemoteProgress() == seen);
    }
    if (quelha_upgrade::ResetRemoteProgress()) {
        FUZZ_CHECK(quelha_upgrade::ReadRemoteProgress() == RemoteProgress::Unreadable);
    }
    return 0;
}
