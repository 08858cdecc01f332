// The passive's reader of the active's check record: any bytes give either a refusal or a request
// whose tag, process id, path and digest stand where the record's layout puts them, and a record
// built again from that request holds the same bytes there.
//
// Input: the record's bytes (528 for a whole record).
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include <quelha/ha_upgrade.h>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes = quelha_fuzz::Bytes(data, size);
    HAUpgCheckRequest request;
    if (!HAUpgParseCheckRecord(bytes.data(), bytes.size(), request)) {
        return 0;
    }
    FUZZ_CHECK(bytes.size() == 528);
    FUZZ_CHECK(bytes.compare(0, 8, request.isPackage ? "PKG_CHKQ" : "P_CHKREQ") == 0);
    FUZZ_CHECK(request.pid > 0);
    FUZZ_CHECK(request.path.size() <= HA_UPG_CHECK_PATH_MAX);
    FUZZ_CHECK(request.path.find('\0') == std::string::npos);
    FUZZ_CHECK(bytes.compare(16, request.path.size() + 1,
                             std::string(request.path.c_str(), request.path.size() + 1)) == 0);
    FUZZ_CHECK(request.digest.empty() || request.digest.size() == HA_UPG_DIGEST_HEX);
    if (request.digest.empty()) {
        return 0;
    }
    FUZZ_CHECK(bytes.compare(HA_UPG_DIGEST_OFFSET, HA_UPG_DIGEST_HEX, request.digest) == 0);
    FUZZ_CHECK(bytes[HA_UPG_DIGEST_OFFSET + HA_UPG_DIGEST_HEX] == '\0');
    WebapiRelayRecord again;
    FUZZ_CHECK(HAUpgBuildCheckRecord(request.path.c_str(), request.isPackage, request.pid,
                                     request.digest, again));
    const std::string rebuilt = again.bytes();
    FUZZ_CHECK(rebuilt.compare(0, 8, bytes, 0, 8) == 0);
    FUZZ_CHECK(rebuilt.compare(16, request.path.size() + 1, bytes, 16, request.path.size() + 1) ==
               0);
    FUZZ_CHECK(rebuilt.compare(HA_UPG_DIGEST_OFFSET, HA_UPG_DIGEST_HEX + 1, bytes,
                               HA_UPG_DIGEST_OFFSET, HA_UPG_DIGEST_HEX + 1) == 0);
    HAUpgCheckRequest reread;
    FUZZ_CHECK(HAUpgParseCheckRecord(rebuilt.data(), rebuilt.size(), reread));
    FUZZ_CHECK(reread.pid == request.pid && reread.path == request.path &&
               reread.digest == request.digest && reread.isPackage == request.isPackage);
    return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quelha_fuzz::InitNodeRoot();
    return 0;
}
