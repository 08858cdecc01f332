// The strict reader of the stand-ins' JSON state files and the copies of their texts.
#include "state_file_internal.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <memory>

#include "qlibc_internal.h"
#include "quelplatform/qlibc.h"
#include "quelplatform/quelenv.h"

// Reads a platform file that must hold one JSON object, and hands out checked pieces of its text.
// LoadObject parses the whole file into the caller's value; Member and TextMember then look inside
// it without changing it. CopyField and CopyWhole bring text into fixed C buffers, the first by
// cutting it, the second by refusing what does not fit. LoadObject and CopyWhole set the error
// code themselves, while TextMember only returns false and leaves the report to its caller.
#define STATE_FILE_ERROR(code) ::qlibc_internal::SetError((code), __FILE__, __LINE__)

namespace state_file {

// Returns 1 for a parsed file, 0 for an absent one and -1 on failure. The state is swapped in only
// at the end, so it is an empty object in the last two cases.
int LoadObject(const char* name, Json::Value& state, size_t maxSize, int stackLimit) {
    state = Json::Value(Json::objectValue);
    const std::string path = quelenv::PlatformPath(name);
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            return 0;
        }
        STATE_FILE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    std::string text;
    // The size is tested before the read to avoid loading a huge file, and again after it because
    // the file may have grown since stat.
    if (!S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) > maxSize ||
        !quelenv::ReadFile(path, text) || text.size() > maxSize) {
        STATE_FILE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    builder["stackLimit"] = stackLimit;
    Json::Value parsed;
    std::string errors;
    bool ok = false;
    // The parser throws when nesting goes past stackLimit; that becomes an ordinary failure here.
    try {
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        ok = reader->parse(text.data(), text.data() + text.size(), &parsed, &errors);
    } catch (...) {
        ok = false;
    }
    if (!ok || !parsed.isObject()) {
        STATE_FILE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    state.swap(parsed);
    return 1;
}

const Json::Value* Member(const Json::Value& object, const char* key) {
    return object.isObject() ? object.find(key, key + strlen(key)) : nullptr;
}

// A missing member counts as success and leaves out untouched, so a default the caller put there
// survives.
bool TextMember(const Json::Value& object, const char* key, size_t max, std::string& out) {
    const Json::Value* v = Member(object, key);
    if (v == nullptr) {
        return true;
    }
    if (!v->isString()) {
        return false;
    }
    std::string text = v->asString();
    if (text.size() > max || text.find('\0') != std::string::npos) {
        return false;
    }
    out = text;
    return true;
}

void CopyField(char* field, size_t size, const std::string& text) {
    if (size == 0) {
        return;
    }
    // With size 4, "abc" is copied whole, while "abcd" gives n = 3 and is cut to "abc".
    size_t n = text.size() < size ? text.size() : size - 1;
    memcpy(field, text.data(), n);
    field[n] = '\0';
}

bool CopyWhole(const std::string& text, char* buffer, int size) {
    // The terminator needs a byte too: size 4 takes at most 3 characters.
    if (size < 1 || text.size() >= static_cast<size_t>(size)) {
        STATE_FILE_ERROR(QLIBC_ERR_INVALID);
        return false;
    }
    memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

}  // namespace state_file
