// The construct type store as the space message handler reads it on every message: a file of any
// content gives either the decimal value of its first "constructType" entry, when that is a whole
// number that fits, or 16.
//
// Input: the store's content.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include <quelha/ha_space_msg.h>

#include "fuzz_support.h"

namespace {

// The value the store holds, worked out from the file's format alone.
unsigned int Expected(const std::string& content) {
    const std::string key = std::string(HA_SPACE_DC_TYPE_KEY) + "=";
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        if (end == std::string::npos) {
            end = content.size();
        }
        const std::string line = content.substr(start, end - start);
        if (line.compare(0, key.size(), key) == 0) {
            const std::string value = line.substr(key.size());
            if (value.empty() || value.size() > 30) {
                return 16;
            }
            unsigned long long parsed = 0;
            for (char c : value) {
                if (c < '0' || c > '9') {
                    return 16;
                }
                parsed = parsed * 10 + static_cast<unsigned long long>(c - '0');
                if (parsed > 0xffffffffull) {
                    return 16;
                }
            }
            return static_cast<unsigned int>(parsed);
        }
        start = end + 1;
    }
    return 16;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quelha_fuzz::InitNodeRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quelha_fuzz::ResetLog();
    const std::string content = quelha_fuzz::Bytes(data, size);
    quelha_fuzz::WriteNodeFile(HA_SPACE_DC_TYPE_FILE, content);
    const unsigned int type = HASpaceDcConstructTypeGet();
    FUZZ_CHECK(type == Expected(content));
    return 0;
}
