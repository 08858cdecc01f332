// The package INFO's "extractsize": any INFO text gives either no size or the KiB of its first
// "extractsize=" line (a whole number, quotes allowed) times 1024, never an overflowed one.
//
// Input: the INFO text.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include <quelha/ha_upgrade.h>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string info = quelha_fuzz::Bytes(data, size);
    uint64_t bytes = 0;
    if (!HAUpgExtractSize(info, bytes)) {
        return 0;
    }
    FUZZ_CHECK(bytes % 1024 == 0);
    // The first line that starts with the key holds the number, in decimal.
    const std::string key = "extractsize=";
    size_t line = 0;
    if (info.compare(0, key.size(), key) != 0) {
        line = info.find("\n" + key);
        FUZZ_CHECK(line != std::string::npos);
        ++line;
    }
    const size_t end = info.find('\n', line);
    std::string value = info.substr(
        line + key.size(), end == std::string::npos ? std::string::npos : end - line - key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
    }
    FUZZ_CHECK(!value.empty() && value.find_first_not_of("0123456789") == std::string::npos);
    FUZZ_CHECK(std::to_string(bytes / 1024) ==
               value.substr(value.find_first_not_of('0') == std::string::npos
                                ? value.size() - 1
                                : value.find_first_not_of('0')));
    return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quelha_fuzz::InitNodeRoot();
    return 0;
}
