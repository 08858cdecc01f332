// The passive's reading of the digest it accepted for an update file: whatever the record holds,
// the file to install is taken only when the record's first line is the file's SHA-256 as 64
// lower-case hex digits (a line end allowed after it), and the reading never fails otherwise.
//
// Input: the content of "/var/lib/ha/ha_upgrade_digest".
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "fuzz_support.h"
#include "internal/upgrade_flow_internal.h"

namespace {

const char kDigestFile[] = "/var/lib/ha/ha_upgrade_digest";
const char kUpdateFile[] = "/var/lib/ha/Pairvault.spk";
// The SHA-256 of "abc", the update file's content.
const char kDigest[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

bool Expected(const std::string& content) {
    const std::string digest = kDigest;
    if (content.compare(0, digest.size(), digest) != 0) {
        return false;
    }
    return content.size() == digest.size() || content[digest.size()] == '\n' ||
           content[digest.size()] == '\0';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quelha_fuzz::ResetLog();
    const std::string content = quelha_fuzz::Bytes(data, size);
    quelha_fuzz::WriteNodeFile(kDigestFile, content);
    FUZZ_CHECK(quelha_upgrade::MatchesAcceptedDigest(kUpdateFile) == Expected(content));
    return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quelha_fuzz::InitNodeRoot();
    quelha_fuzz::WriteNodeFile(kUpdateFile, "abc");
    return 0;
}
