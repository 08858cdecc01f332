// Event parameters: notification keys, parameters with their log and notification texts, and the
// localizable text trees they are made from.
#define HA_LOG_UNIT "ha_log_def"
#include "internal/halog.h"

#include <string>
#include <vector>

#include <quelha/ha_log_def.h>
#include <quelha/util_text.h>

namespace QUEL {
namespace HA {
namespace Lib {
namespace LogEvent {

namespace {

// The language of the event log.
const char* const kLogLang = "enu";

// EventArg types.
const int kArgLiteral = 0;
// The text is "section:key" and getParamStr looks it up when the parameter is read, whereas a
// literal is returned as stored.
const int kArgSecKey = 1;

// Looks up a text and falls back to "section:key" when there is none, so a missing translation
// shows up as a readable key instead of an empty parameter.
std::string GetMultiLangStrOrSecKey(const std::string& language, const std::string& section,
                                    const std::string& key) {
    std::string out;
    if (HAGetMultiLangStr(language, section, key, out, true)) {
        return out;
    }
    HA_LOG(WARN, "Failed to get multi-lang string, lang = [%s], sec = [%s], key = [%s]",
           language.c_str(), section.c_str(), key.c_str());
    return section + ":" + key;
}

}  // namespace

// ---- EventArgKeyType

const EventArgKeyType EventArgKeyType::None("None");
// These constants are constructed at program start. The order across source files is not defined,
// so a static object elsewhere must not use them in its own constructor.
const EventArgKeyType EventArgKeyType::SubjectReason("HA_SUBJECT_REASON");
const EventArgKeyType EventArgKeyType::ContentReason("HA_CONTENT_REASON");
const EventArgKeyType EventArgKeyType::RemoteHostname("HA_REMOTE_HOSTNAME");
const EventArgKeyType EventArgKeyType::RemovedHostname("HA_REMOVED_HOSTNAME");

EventArgKeyType::EventArgKeyType(const std::string& name) : _name(name) {}

EventArgKeyType::EventArgKeyType(const EventArgKeyType& other) : _name(other._name) {}

EventArgKeyType::~EventArgKeyType() {}

EventArgKeyType& EventArgKeyType::operator=(const EventArgKeyType& other) {
    _name = other._name;
    return *this;
}

// ---- NestedString

NestedString::NestedString() : type(NestedString::kLiteral) {}

// One argument makes literal text, two make a section and key. A literal is returned unchanged for
// every language.
NestedString::NestedString(const std::string& literal)
    : type(NestedString::kLiteral), text(literal) {}

// Section and key are kept joined in the one text field; getSecKeyStr splits them again before the
// lookup.
NestedString::NestedString(const std::string& section, const std::string& key)
    : type(NestedString::kSecKey), text(section + ":" + key) {}

NestedString::NestedString(const NestedString& other)
    : type(other.type), text(other.text), children(other.children) {}

NestedString::~NestedString() {}

NestedString& NestedString::operator=(const NestedString& other) {
    // Skips the needless copying when an object is assigned to itself.
    if (this != &other) {
        type = other.type;
        text = other.text;
        children = other.children;
    }
    return *this;
}

// Renders the tree from the top: the helpers call this method again for each child with the same
// language, so the whole tree comes out in one language. What text means depends on the type: the
// literal itself, a format, a "section:key" pair or a separator.
std::string NestedString::getString(const std::string& language) const {
    switch (type) {
        case NestedString::kLiteral:
            return text;
        case NestedString::kFormat:
            return getFormatStr(language);
        case NestedString::kSecKey:
            return getSecKeyStr(language);
        case NestedString::kConcat:
            return getConcatStr(language);
        default:
            HA_LOG(WARN, "Error: recognize type of NestedString");
            return std::string();
    }
}

std::string NestedString::getString() const {
    // Uses the mail language in force at the time of the call, so two calls can differ if the
    // setting changes in between.
    return getString(HAGetMailLang());
}

// The format itself is taken from text as it is for any language; only the children are rendered
// in the requested one.
std::string NestedString::getFormatStr(const std::string& language) const {
    std::vector<std::string> arguments;
    for (const NestedString& child : children) {
        arguments.push_back(child.getString(language));
    }
    std::string result = text;
    for (size_t i = 0; i < arguments.size(); ++i) {
        // The child's position is the number of the placeholder it fills. Each step works on the
        // result of the one before.
        result = Util::stringFormatJavascriptLike(static_cast<unsigned>(i), result, arguments[i]);
    }
    return result;
}

std::string NestedString::getSecKeyStr(const std::string& language) const {
    std::vector<std::string> arguments;
    for (const NestedString& child : children) {
        arguments.push_back(child.getString(language));
    }
    std::string section;
    std::string key;
    // Text that cannot be split gives an empty string and a warning, not the raw text.
    if (!Util::HAGetSecKey(text, section, key)) {
        HA_LOG(WARN, "Error: failed to get section and key from %s", text.c_str());
        return std::string();
    }
    return Util::multiLangStringFormat(language, section, key, arguments);
}

std::string NestedString::getConcatStr(const std::string& language) const {
    std::string result;
    for (const NestedString& child : children) {
        std::string part = child.getString(language);
        // The separator goes in only once there is something before it, so empty parts at the
        // start leave no trace. Later empty parts still get theirs: with ", " as text, the parts
        // "", "a", "" and "b" give "a, , b".
        if (!result.empty()) {
            result += text;
        }
        result += part;
    }
    return result;
}

// ---- EventArg

EventArg::EventArg(const char* literal, const EventArgKeyType& argKey)
    : logText(literal != nullptr ? literal : ""),
      logType(kArgLiteral),
      notifyText(logText),
      notifyType(kArgLiteral),
      key(argKey) {}

// The tree is rendered right here, once in the log language and once in the current mail language,
// and only the two texts are kept. A later change of the mail language does not alter this
// parameter.
EventArg::EventArg(const NestedString& nested, const EventArgKeyType& argKey)
    : logText(nested.getString(kLogLang)),
      logType(kArgLiteral),
      notifyText(nested.getString()),
      notifyType(kArgLiteral),
      key(argKey) {}

EventArg::EventArg(const EventArg& other)
    : logText(other.logText),
      logType(other.logType),
      notifyText(other.notifyText),
      notifyType(other.notifyType),
      key(other.key) {}

EventArg::~EventArg() {}

EventArg& EventArg::operator=(const EventArg& other) {
    if (this != &other) {
        logText = other.logText;
        logType = other.logType;
        notifyText = other.notifyText;
        notifyType = other.notifyType;
        key = other.key;
    }
    return *this;
}

// Selects the text and type for the log or for the notification, which are held separately because
// the two may be in different languages. An unknown type gives an empty string.
std::string EventArg::getParamStr(bool forLog) const {
    const std::string& text = forLog ? logText : notifyText;
    int type = forLog ? logType : notifyType;
    if (type == kArgLiteral) {
        return text;
    }
    if (type != kArgSecKey) {
        return std::string();
    }
    std::string section;
    std::string secKey;
    if (!Util::HAGetSecKey(text, section, secKey)) {
        HA_LOG(WARN, "Error: failed to get section and key from %s", text.c_str());
        return std::string();
    }
    // The log keeps one fixed language whatever the mail setting is; notifications follow that
    // setting at the time of the call.
    std::string language = forLog ? std::string(kLogLang) : HAGetMailLang();
    return GetMultiLangStrOrSecKey(language, section, secKey);
}

std::string EventArg::getLogParamStr() const {
    return getParamStr(true);
}

std::string EventArg::getNotifyParamStr() const {
    return getParamStr(false);
}

}  // namespace LogEvent
}  // namespace Lib
}  // namespace HA
}  // namespace QUEL
