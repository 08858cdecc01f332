// Network library stand-in: the network state document ".platform/network.json" of the node
// (layout in platform/README.md, section "Network"). Read on every call, never cached.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "net_internal.h"
#include "quelplatform/network.h"
#include "quelplatform/qlibc.h"
#include "quelplatform/quelenv.h"

namespace quelnet {

namespace {

// A network state larger than this is not a configuration but a broken file.
const off_t kMaxStateSize = 1024 * 1024;
// Bounds the nesting of the document. When it is exceeded the parser throws, which LoadState turns
// into an ordinary file error.
const int kStackLimit = 64;

const char* const kInterfaces = "interfaces";

const char* const kKinds[] = {"port", "bond", "vlan", "ovs_port", "ovs_bond"};

// Callers check that the value is an object first, since jsoncpp's find throws on values such as
// arrays or strings.
const Json::Value* Member(const Json::Value& object, const char* key) {
    return object.find(key, key + strlen(key));
}

// A text member: absent keeps the default; false when it is not a string or longer than max.
bool TextMember(const Json::Value& entry, const char* key, size_t max, std::string& out) {
    const Json::Value* v = Member(entry, key);
    if (v == nullptr) {
        return true;
    }
    if (!v->isString()) {
        return false;
    }
    std::string text = v->asString();
    // The limit counts bytes. A JSON escape can put a zero byte inside a string, and such text
    // would appear shorter to code that reads it as a C string.
    if (text.size() > max || text.find('\0') != std::string::npos) {
        return false;
    }
    out = text;
    return true;
}

// An absent member keeps the default already in out. Only a JSON true or false is accepted, not 1
// or "true".
bool BoolMember(const Json::Value& entry, const char* key, bool& out) {
    const Json::Value* v = Member(entry, key);
    if (v == nullptr) {
        return true;
    }
    if (!v->isBool()) {
        return false;
    }
    out = v->asBool();
    return true;
}

// An MTU member: an integer from 1 to 65535.
bool MtuMember(const Json::Value& entry, const char* key, int& out, bool& present) {
    // Cleared first so that an absent member, which also returns true, can be told from one that
    // was set.
    present = false;
    const Json::Value* v = Member(entry, key);
    if (v == nullptr) {
        return true;
    }
    // isInt also refuses numbers outside the int range, so asInt cannot throw below.
    if (v->isBool() || !v->isInt()) {
        return false;
    }
    int mtu = v->asInt();
    if (mtu < 1 || mtu > 65535) {
        return false;
    }
    out = mtu;
    present = true;
    return true;
}

bool LinkMember(const Json::Value& entry, int& out) {
    // Starting from this text makes an absent member and an explicit "unknown" end in the same
    // branch.
    std::string text = "unknown";
    if (!TextMember(entry, "link", 16, text)) {
        return false;
    }
    if (text == "up") {
        out = QUEL_NET_LINK_UP;
    } else if (text == "down") {
        out = QUEL_NET_LINK_DOWN;
    } else if (text == "unknown") {
        out = QUEL_NET_LINK_UNKNOWN;
    } else {
        return false;
    }
    return true;
}

bool KindMember(const Json::Value& entry, std::string& out) {
    // The caller's default goes through the same list as a given kind, so a default missing from
    // kKinds would make entries without a kind fail.
    std::string kind = out;
    if (!TextMember(entry, "kind", 16, kind)) {
        return false;
    }
    for (const char* known : kKinds) {
        if (kind == known) {
            out = kind;
            return true;
        }
    }
    return false;
}

bool ParseInterface(const Json::Value& entry, Interface& record) {
    if (!entry.isObject()) {
        return false;
    }
    // Filled as a local copy, so one bad member leaves the caller's record untouched.
    Interface r;
    bool mtuSet = false;
    bool mtuConfigSet = false;
    if (!KindMember(entry, r.kind) || !TextMember(entry, "ip", kMaxAddress, r.ip) ||
        !TextMember(entry, "mask", kMaxAddress, r.mask) ||
        !TextMember(entry, "mac", kMaxMac, r.mac) || !LinkMember(entry, r.link) ||
        !MtuMember(entry, "mtu", r.mtu, mtuSet) ||
        !MtuMember(entry, "mtu_config", r.mtuConfig, mtuConfigSet) ||
        !BoolMember(entry, "dhcp", r.dhcp) || !BoolMember(entry, "enabled", r.enabled)) {
        return false;
    }
    // With only "mtu" 9000, both values become 9000. With only "mtu_config" 9000, mtu stays 1500
    // and mtuConfig is 9000.
    if (!mtuConfigSet) {
        // Without a configured value the interface runs with what it was configured with.
        r.mtuConfig = r.mtu;
    }
    record = r;
    return true;
}

}  // namespace

void SetError(int code, const char* file, int line) {
    // Only the part after the last slash is passed on; a name without a slash goes through whole,
    // and a null file stays null.
    const char* base = file != nullptr ? strrchr(file, '/') : nullptr;
    QLIBCErrSetEx(code, base != nullptr ? base + 1 : file, line);
}

bool LoadState(Json::Value& state) {
    // Reset before anything can fail, so the caller holds an empty object on each false return as
    // well as for a missing file.
    state = Json::Value(Json::objectValue);
    const std::string path = quelenv::PlatformPath("network.json");
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            return true;
        }
        QUELNET_ERROR(QLIBC_ERR_FILE);
        return false;
    }
    // Refusing anything but a regular file keeps the read from blocking on a pipe, and the size is
    // checked before the text is loaded.
    if (!S_ISREG(st.st_mode) || st.st_size > kMaxStateSize) {
        QUELNET_ERROR(QLIBC_ERR_FILE);
        return false;
    }
    std::string text;
    // The size is tested again because the file may have grown since stat.
    if (!quelenv::ReadFile(path, text) || text.size() > static_cast<size_t>(kMaxStateSize)) {
        QUELNET_ERROR(QLIBC_ERR_FILE);
        return false;
    }
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    // Must come after strictMode, which replaces the settings, including the stack limit.
    builder["stackLimit"] = kStackLimit;
    Json::Value parsed;
    std::string errors;
    bool ok = false;
    try {
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        ok = reader->parse(text.data(), text.data() + text.size(), &parsed, &errors);
    } catch (...) {
        ok = false;
    }
    if (!ok || !parsed.isObject()) {
        QUELNET_ERROR(QLIBC_ERR_FILE);
        return false;
    }
    // The caller's state is replaced only after the text has parsed and proved to be an object.
    state.swap(parsed);
    return true;
}

// The record is written only when the result is 1. Only the requested entry is checked, so a
// malformed entry of another interface does not matter here.
int FindInterface(const Json::Value& state, const std::string& name, Interface& record) {
    if (!state.isObject()) {
        QUELNET_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    const Json::Value* interfaces = Member(state, kInterfaces);
    if (interfaces == nullptr) {
        return 0;
    }
    if (!interfaces->isObject()) {
        QUELNET_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    // The name is passed as a range with its length, so it is compared whole even if it contains a
    // zero byte.
    const Json::Value* entry = interfaces->find(name.data(), name.data() + name.size());
    if (entry == nullptr) {
        return 0;
    }
    if (!ParseInterface(*entry, record)) {
        QUELNET_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    return 1;
}

}  // namespace quelnet
