// Event parameters: the key under which a system notification receives a parameter, one event
// parameter with its log and notification renderings, and the localizable text tree.
#pragma once

#include <quelha/export.h>

#include <string>
#include <vector>

namespace QUEL {
namespace HA {
namespace Lib {
namespace LogEvent {

// The event id; the library's own log lines print it as "[%04lx]".
typedef unsigned int Event;

class QUELHA_EXPORT EventArgKeyType {
  public:
    explicit EventArgKeyType(const std::string& name);
    EventArgKeyType(const EventArgKeyType& other);
    ~EventArgKeyType();
    EventArgKeyType& operator=(const EventArgKeyType& other);

    const std::string& name() const { return _name; }
    bool operator==(const EventArgKeyType& other) const { return _name == other._name; }

    static const EventArgKeyType None;
    static const EventArgKeyType SubjectReason;
    static const EventArgKeyType ContentReason;
    static const EventArgKeyType RemoteHostname;
    static const EventArgKeyType RemovedHostname;

  private:
    std::string _name;
};

// A localizable text tree: 0 literal text; 1 a format whose "{0}", "{1}", ... take the rendered
// children; 2 a section:key text looked up with the rendered children as arguments; 3 the
// rendered children joined with the text as separator.
class QUELHA_EXPORT NestedString {
  public:
    NestedString();
    explicit NestedString(const std::string& text);
    NestedString(const std::string& section, const std::string& key);
    NestedString(const NestedString& other);
    ~NestedString();
    NestedString& operator=(const NestedString& other);

    // The kinds of tree (the values of type).
    static constexpr int kLiteral = 0;  // the text itself
    static constexpr int kFormat = 1;   // "{0}", "{1}", ... of the text take the rendered children
    static constexpr int kSecKey = 2;   // "section:key", looked up with the children as arguments
    static constexpr int kConcat = 3;   // the rendered children joined with the text

    // Renders the tree in the language; without one, in the mail language.
    std::string getString(const std::string& language) const;
    std::string getString() const;

    int type;
    std::string text;
    std::vector<NestedString> children;

  private:
    std::string getFormatStr(const std::string& language) const;
    std::string getSecKeyStr(const std::string& language) const;
    std::string getConcatStr(const std::string& language) const;
};

// One event parameter.
class QUELHA_EXPORT EventArg {
  public:
    EventArg(const char* text, const EventArgKeyType& key);
    EventArg(const NestedString& text, const EventArgKeyType& key);
    EventArg(const EventArg& other);
    ~EventArg();
    EventArg& operator=(const EventArg& other);

    // The log text (true) or the notification text (false), resolved by its type.
    std::string getParamStr(bool forLog) const;
    std::string getLogParamStr() const;
    std::string getNotifyParamStr() const;

    std::string logText;
    int logType;
    std::string notifyText;
    int notifyType;
    EventArgKeyType key;
};

}  // namespace LogEvent
}  // namespace Lib
}  // namespace HA
}  // namespace QUEL
