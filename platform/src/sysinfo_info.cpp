// System-information stand-in: serial numbers and the physical memory from
// ".platform/system.json", read on every call.
#include <errno.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "quelplatform/qlibc.h"
#include "quelplatform/quelenv.h"
#include "quelplatform/sysinfo.h"
#include "sysinfo_internal.h"

namespace quelsys {

namespace {

// A system document larger than this is a broken file.
const off_t kMaxInfoSize = 64 * 1024;
// Limits how deeply values may nest, because the parser recurses: a small file can still nest deep
// enough to use up the stack.
const int kStackLimit = 16;

// Reports only the part after the last slash, so "src/a.cpp" is recorded as "a.cpp". A path
// without a slash is passed on as it is.
void SetError(int code, const char* file, int line) {
    const char* base = file != nullptr ? strrchr(file, '/') : nullptr;
    QLIBCErrSetEx(code, base != nullptr ? base + 1 : file, line);
}
// A macro, so that __FILE__ and __LINE__ name the place of the failure and not SetError itself.
#define QUELSYS_ERROR(code) ::quelsys::SetError((code), __FILE__, __LINE__)

}  // namespace

int LoadSystemInfo(Json::Value& info) {
    // Set first, so that every early return leaves the caller an empty object and no old content.
    info = Json::Value(Json::objectValue);
    const std::string path = quelenv::PlatformPath("system.json");
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            return 0;
        }
        QUELSYS_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    std::string text;
    // The type and size are checked before reading, so a directory, a pipe or an oversized file is
    // never loaded. The size is checked again afterwards because the file can grow between stat
    // and the read.
    if (!S_ISREG(st.st_mode) || st.st_size > kMaxInfoSize || !quelenv::ReadFile(path, text) ||
        text.size() > static_cast<size_t>(kMaxInfoSize)) {
        QUELSYS_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    Json::CharReaderBuilder builder;
    // strictMode must come first: it fills in the settings, stackLimit among them, and would
    // overwrite the limit set below.
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    builder["stackLimit"] = kStackLimit;
    Json::Value parsed;
    std::string errors;
    bool ok = false;
    // JsonCpp throws when the nesting limit is passed; the catch turns that into an ordinary parse
    // failure.
    try {
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        ok = reader->parse(text.data(), text.data() + text.size(), &parsed, &errors);
    } catch (...) {
        ok = false;
    }
    // Strict parsing also accepts an array at the top level, so the object check is still needed.
    if (!ok || !parsed.isObject()) {
        QUELSYS_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    info.swap(parsed);
    return 1;
}

namespace {

// Copies the text member into the buffer: its length; 0 with an empty buffer when the member is
// missing and allowMissing; -1 otherwise (missing, not a text, holding a NUL, or too long).
int CopySerial(const char* key, char* buffer, int size, bool allowMissing) {
    if (buffer == nullptr || size < 1) {
        QUELSYS_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    buffer[0] = '\0';
    Json::Value info;
    int rc = LoadSystemInfo(info);
    if (rc < 0) {
        return -1;
    }
    const Json::Value* member = info.find(key, key + strlen(key));
    if (member == nullptr) {
        if (allowMissing) {
            return 0;
        }
        QUELSYS_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    if (!member->isString()) {
        QUELSYS_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    std::string text = member->asString();
    if (text.find('\0') != std::string::npos) {
        QUELSYS_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    // The terminating NUL needs a place too: a text of 13 characters fails with size 13 and fits
    // with size 14. A text is never cut short.
    if (text.size() >= static_cast<size_t>(size)) {
        QUELSYS_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<int>(text.size());
}

}  // namespace

}  // namespace quelsys

extern "C" {

int QLIBGetOriginalSerialNumber(char* buffer, int size) {
    return quelsys::CopySerial("serial", buffer, size, false);
}

// A missing custom serial is a normal state and gives 0 with an empty buffer, unlike the serial
// above.
int QLIBGetOriginalCustomSerialNumber(char* buffer, int size) {
    return quelsys::CopySerial("custom_serial", buffer, size, true);
}

unsigned int QLIBSystemPhysMemSizeGet(void) {
    Json::Value info;
    if (quelsys::LoadSystemInfo(info) < 0) {
        return 0;
    }
    const char* key = "mem_size_kb";
    const Json::Value* member = info.find(key, key + strlen(key));
    // A stored 0 is refused because 0 is what this function returns on failure.
    if (member == nullptr || member->isBool() || !member->isUInt() || member->asUInt() == 0) {
        QUELSYS_ERROR(QLIBC_ERR_FILE);
        return 0;
    }
    return member->asUInt();
}

}  // extern "C"
