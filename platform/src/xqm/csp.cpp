// Content-security-policy rules of the web interface: one JSON document per named rule in
// ".platform/csp/<name>.json".
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <json/json.h>

#include "qlibc/qlibc_internal.h"
#include "quelplatform/qlibc.h"
#include "quelplatform/quelenv.h"
#include "quelplatform/xqm.h"
#include "services/services_internal.h"

namespace QUEL {
namespace XQM {

// Loads, edits, checks and stores named policy rules, each a JSON document in a file of its own.
// The constructor reads the file into document_, operator[] gives direct write access to its
// members, and save() writes the result back. Edits are not checked as they are made: the document
// is validated in save(), so a bad value shows up only there. The name is checked again before
// each file access, because the constructor has no way to report a bad one.
const char* const RULE = "rule";
const char* const FRAME_SRC = "frame-src";

namespace {

const char kRulesDir[] = "csp";
const size_t kMaxNameLength = 64;

// The name becomes a file name, so "/" is not accepted and a leading "." is refused, which rules
// out ".." and hidden files. Dots further in are fine, as in "my.rule".
bool ValidName(const std::string& name) {
    if (name.empty() || name.size() > kMaxNameLength || name[0] == '.') {
        return false;
    }
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '-' || c == '.';
        if (!ok) {
            return false;
        }
    }
    return true;
}

// The rule's file below ".platform/", as LoadState and PlatformPath take it.
std::string RuleFile(const std::string& name) {
    return std::string(kRulesDir) + "/" + name + ".json";
}

// Lower-case letters and "-" only, as in "frame-src"; a blank or ";" would end the name early in
// the policy text.
bool ValidDirectiveName(const std::string& name) {
    if (name.empty()) {
        return false;
    }
    for (char c : name) {
        if (!((c >= 'a' && c <= 'z') || c == '-')) {
            return false;
        }
    }
    return true;
}

// A quoted keyword of a source list ('self', 'none', 'nonce-...', 'sha256-...').
bool IsQuotedKeyword(const std::string& text) {
    // Three characters are the least that leave something between the quotes. A bare pair of
    // quotes fails here and then fails in ValidSource too, which refuses quotes in unquoted text.
    if (text.size() < 3 || text.front() != '\'' || text.back() != '\'') {
        return false;
    }
    for (size_t i = 1; i + 1 < text.size(); ++i) {
        const char c = text[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '+' || c == '/' ||
                        c == '=';
        if (!ok) {
            return false;
        }
    }
    return true;
}

// A source must stay one source of one directive in the policy text: a quoted keyword, or a text
// without blanks, control characters, quotes, ";" or ",".
bool ValidSource(const Json::Value& source) {
    if (!source.isString()) {
        return false;
    }
    const std::string text = source.asString();
    if (text.empty()) {
        return false;
    }
    if (IsQuotedKeyword(text)) {
        return true;
    }
    // The loop variable is unsigned so that bytes from 0x80 up do not turn negative and fall under
    // the 0x20 test.
    for (unsigned char c : text) {
        if (c <= 0x20 || c == 0x7f || c == ';' || c == ',' || c == '"' || c == '\'' || c == '`') {
            return false;
        }
    }
    return true;
}

// Only the "rule" member is examined, and it may be absent; other members are saved unchecked. One
// bad directive or source rejects the whole document, while an empty source list passes.
bool ValidDocument(const Json::Value& document) {
    if (!document.isObject()) {
        return false;
    }
    const Json::Value* rule = document.find(RULE, RULE + strlen(RULE));
    if (rule == nullptr) {
        return true;
    }
    if (!rule->isObject()) {
        return false;
    }
    for (const std::string& directive : rule->getMemberNames()) {
        const Json::Value& sources = (*rule)[directive];
        if (!ValidDirectiveName(directive) || !sources.isArray()) {
            return false;
        }
        for (const Json::Value& source : sources) {
            if (!ValidSource(source)) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

// A bad name, a file that cannot be loaded and an exception all end in an empty object, so the
// caller cannot tell them from a new rule.
CspRule::CspRule(const std::string& name) : name_(name), document_(Json::objectValue) {
    if (!ValidName(name_)) {
        return;
    }
    try {
        Json::Value saved;
        if (services_internal::LoadState(RuleFile(name_).c_str(), saved)) {
            document_.swap(saved);
        }
    } catch (...) {
        document_ = Json::Value(Json::objectValue);
    }
}

// A loaded file may hold JSON that is not an object, where a lookup by member name would throw;
// such content is dropped for an empty object. Looking up a missing member adds it as null, so
// even a read changes the document.
Json::Value& CspRule::operator[](const std::string& member) {
    if (!document_.isObject()) {
        document_ = Json::Value(Json::objectValue);
    }
    return document_[member];
}

bool CspRule::save() const {
    if (!ValidName(name_) || !ValidDocument(document_)) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
        return false;
    }
    try {
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "";
        const std::string text = Json::writeString(builder, document_) + "\n";
        // The directory has to exist before the file can be written into it; || keeps that order
        // and skips the write when the directory cannot be made.
        if (!quelenv::MakeDirs(quelenv::PlatformPath(kRulesDir)) ||
            !quelenv::WriteFileAtomic(quelenv::PlatformPath(RuleFile(name_)), text)) {
            QLIBC_FAIL(QLIBC_ERR_FILE, EIO);
            return false;
        }
    } catch (...) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, ENOMEM);
        return false;
    }
    return true;
}

// A file that is already gone counts as success, so a repeated call returns true. document_ keeps
// its content, and a later save() would create the file again.
bool CspRule::remove() const {
    if (!ValidName(name_)) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
        return false;
    }
    const std::string path = quelenv::PlatformPath(RuleFile(name_));
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        QLIBC_FAIL(QLIBC_ERR_FILE, errno);
        return false;
    }
    return true;
}

bool CspRule::exists(const std::string& name) {
    if (!ValidName(name)) {
        return false;
    }
    struct stat st;
    return stat(quelenv::PlatformPath(RuleFile(name)).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace XQM
}  // namespace QUEL
