// The share key file "/var/lib/ha/shares.key" as the share locking reads it, and the peer's node
// info set as the reading of the peer's serial number reads it. Nothing is thrown; every valid line
// of the key file reaches the share library, however damaged the lines around it; an unlock leaves
// the file holding exactly the shares whose registration could not be removed; what is written
// reads back as the same entries; the serial number is a terminated text within its buffer.
//
// Input: the key file, a line "%%", the peer's node info set "/tmp/ha/info_node.remote".
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include <quelha/ha_peer_cmd.h>
#include <quelha/ha_share_lock.h>

#include "fuzz_support.h"
#include "internal/share_lock_internal.h"

namespace {

const char kKeyFile[] = "/var/lib/ha/shares.key";
// Two shares of the node; "stuck" refuses to lose its registration.
const char kShares[] =
    R"({"shares": {"a": {"readonly": {"quelha": "r"}}, "stuck": {"refuse": ["unreg"],
    "readonly": {"quelha": "r"}}}})";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quelha_fuzz::InitNodeRoot();
    quelha_fuzz::WriteNodeFile("/var/lib/ha/.keep", "");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quelha_fuzz::ResetLog();
    const std::vector<std::string> parts = quelha_fuzz::SplitParts(data, size, 2);

    // The parser: each entry it gives can be written and reads back the same.
    std::map<std::string, std::string> parsed;
    share_lock::ParseSharesKey(parts[0], parsed);
    for (const auto& entry : parsed) {
        FUZZ_CHECK(!entry.first.empty() && !entry.second.empty());
        FUZZ_CHECK(entry.first.find('=') == std::string::npos);
        FUZZ_CHECK(entry.first.find('\n') == std::string::npos);
        FUZZ_CHECK(entry.first.find('\0') == std::string::npos);
        FUZZ_CHECK(entry.second.find('\0') == std::string::npos);
    }

    // The file as the operations read it.
    quelha_fuzz::WriteNodeFile("/.platform/shares.json", kShares);
    quelha_fuzz::WriteNodeFile(kKeyFile, parts[0]);
    std::map<std::string, std::string> read;
    FUZZ_CHECK(HAReadSharesKey(read));
    FUZZ_CHECK(read == parsed);
    FUZZ_CHECK(HALockedShares() == 0);
    FUZZ_CHECK(HAUnlockShares() == 0);
    // Left: the entries whose registration could not be removed, which the writer can write.
    std::map<std::string, std::string> expected;
    for (const auto& entry : parsed) {
        bool removed = entry.first == "a" && entry.second == "quelha";
        if (!removed && share_lock::IsWritableEntry(entry.first, entry.second)) {
            expected.insert(entry);
        }
    }
    bool anyFailed = false;
    for (const auto& entry : parsed) {
        anyFailed = anyFailed || !(entry.first == "a" && entry.second == "quelha");
    }
    if (!anyFailed) {
        FUZZ_CHECK(!quelha_fuzz::NodeFileExists(kKeyFile));
    } else {
        std::map<std::string, std::string> left;
        FUZZ_CHECK(HAReadSharesKey(left));
        FUZZ_CHECK(left == expected);
    }

    // The peer's serial number.
    quelha_fuzz::WriteNodeFile("/tmp/ha/info_node.remote", parts[1]);
    char serial[16];
    memset(serial, 'x', sizeof(serial));
    if (QUELHAGetRemoteOriginalSN(serial, sizeof(serial)) == 0) {
        FUZZ_CHECK(memchr(serial, '\0', sizeof(serial)) != nullptr);
    }
    return 0;
}
