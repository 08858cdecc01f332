// The received SSD-cache construct file as the passive reads it: the SSDs of every space section
// (targets and missing locations), the offsets of the SSDs of the node and the checks of the
// device texts of the peer. A node with the SSDs /dev/sda to /dev/sdd in bays 1-1 to 1-4.
//
// Input: the bytes of "/tmp/ha//ha_dc_flashcache.conf.remote".
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include <quelha/ha_flashcache_conf.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>

#include "fuzz_support.h"

namespace {

// Sections read of one input: more would only repeat the work.
constexpr int kSections = 16;

bool IsLocation(const std::string& text) {
    const size_t dash = text.find('-');
    if (dash == std::string::npos || dash == 0 || dash + 1 == text.size()) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        if (i != dash && (text[i] < '0' || text[i] > '9')) {
            return false;
        }
    }
    return true;
}

// A device text that the checks let through is "/dev/" and plain names.
void CheckDeviceText(const char* text) {
    if (text == nullptr) {
        return;
    }
    for (bool nested : {false, true}) {
        if (!HAFlashcacheIsDevicePath(text, nested)) {
            continue;
        }
        const std::string path(text);
        FUZZ_CHECK(path.size() <= 127);
        FUZZ_CHECK(path.compare(0, 5, "/dev/") == 0);
        FUZZ_CHECK(path.find("/../") == std::string::npos);
        FUZZ_CHECK(path.find("//") == std::string::npos);
        FUZZ_CHECK(path.find("/./") == std::string::npos);
        FUZZ_CHECK(path.back() != '/');
        FUZZ_CHECK(path.size() < 3 || path.compare(path.size() - 2, 2, "/.") != 0);
        FUZZ_CHECK(path.size() < 4 || path.compare(path.size() - 3, 3, "/..") != 0);
        FUZZ_CHECK(nested || path.find('/', 5) == std::string::npos);
    }
    if (HAFlashcacheIsDeviceList(text, true)) {
        FUZZ_CHECK(text[0] == '/');
    }
}

// A decimal number of at most 20 digits that fits 64 bits; 0 for any other text.
unsigned long long Number(const char* text) {
    const size_t length = strlen(text);
    if (length == 0 || length > 20 || strspn(text, "0123456789") != length) {
        return 0;
    }
    unsigned long long value = 0;
    for (size_t i = 0; i < length; ++i) {
        const unsigned long long digit = static_cast<unsigned long long>(text[i] - '0');
        if (value > (~0ull - digit) / 10) {
            return 0;
        }
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quelha_fuzz::InitNodeRoot();
    quelha_fuzz::MakeDiskNodes();
    quelha_fuzz::WriteNodeFile("/.platform/node.json",
                               R"({"active": false, "local": {"role": 2}})");
    quelha_fuzz::WriteNodeFile("/.platform/storage.json", R"({
  "disks": {
    "1-1": {"dev": "/dev/sda"}, "1-2": {"dev": "/dev/sdb"},
    "1-3": {"dev": "/dev/sdc"}, "1-4": {"dev": "/dev/sdd"}
  }
})");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quelha_fuzz::ResetLog();
    quelha_fuzz::WriteNodeFile(HA_FLASHCACHE_CONF_REMOTE_FILE, quelha_fuzz::Bytes(data, size));

    PQLIBSZLIST sections = QLIBCSzListAlloc(16);
    FUZZ_CHECK(sections != nullptr);
    QLIBCFileEnumSection(HA_FLASHCACHE_CONF_REMOTE_FILE, &sections);
    PQLIBSZLIST targets = nullptr;
    PQLIBSZLIST missing = nullptr;
    for (int i = 0; i < QLIBCSzListCount(sections) && i < kSections; ++i) {
        QLIBC_SZHASH* hash = QLIBCSzHashAlloc(64);
        FUZZ_CHECK(hash != nullptr);
        if (QLIBCFileGetSection(HA_FLASHCACHE_CONF_REMOTE_FILE, QLIBCSzListGet(sections, i),
                                hash) >= 0) {
            const int result = HAFlashcacheLoadRemoteSsdInfo(hash, &targets, &missing);
            FUZZ_CHECK(result == 0 || result == -1);
            FUZZ_CHECK(targets != nullptr && missing != nullptr);
            for (int t = 0; t < QLIBCSzListCount(targets); ++t) {
                const std::string device = QLIBCSzListGet(targets, t);
                FUZZ_CHECK(device == "/dev/sda" || device == "/dev/sdb" || device == "/dev/sdc" ||
                           device == "/dev/sdd");
            }
            for (int m = 0; m < QLIBCSzListCount(missing); ++m) {
                FUZZ_CHECK(IsLocation(QLIBCSzListGet(missing, m)));
            }
            CheckDeviceText(QLIBCSzHashGetValue(hash, HA_FCACHE_KEY_SSD_DEV_PATH));
            CheckDeviceText(QLIBCSzHashGetValue(hash, HA_FCACHE_KEY_CACHE_DEV_LIST));
            CheckDeviceText(QLIBCSzHashGetValue(hash, HA_FCACHE_KEY_UNDER_DEV_LIST));
        }
        QLIBCSzHashFree(hash);
    }
    QLIBCSzListFree(targets);
    QLIBCSzListFree(missing);
    QLIBCSzListFree(sections);

    // The offset of an SSD is the number the file gives for its location, or 0.
    char value[64] = {0};
    const bool present = QLIBCFileGetSectionValue(HA_FLASHCACHE_CONF_REMOTE_FILE, "ssdInfo",
                                                  "1-3_OffsetSize", value, sizeof(value)) == 0;
    const unsigned long long offset = QUELHAGetRemoteSSDCachePartOffset("/dev/sdc");
    FUZZ_CHECK(offset == (present ? Number(value) : 0));
    return 0;
}
