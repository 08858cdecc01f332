// Task manager of the platform (stand-in): named tasks of an owner, each a set of properties that
// several processes read and change. Each task is one JSON document,
// ".platform/tasks/<owner>/<name>.json" (see platform/src/taskmgr/README.md); every change is a
// locked read, change and whole write of it, and every read takes the document as last written.
#pragma once

#include <quelplatform/export.h>

#include <memory>
#include <string>

#include <json/json.h>

namespace XQM {

// One task. It holds nothing but its owner and name: each call reads or changes the saved
// document, so what another process set is seen at once.
class QUELPLATFORM_EXPORT Task {
  public:
    Task(const std::string& owner, const std::string& name);

    const std::string& owner() const { return owner_; }
    const std::string& name() const { return name_; }

    // The property when it is a text; otherwise (missing, another kind, no readable task) the
    // default.
    std::string getStringProperty(const std::string& property, const std::string& fallback) const;
    // The property when it is an integer within the range of an int; otherwise the default.
    int getIntProperty(const std::string& property, int fallback) const;
    // Sets the property (a null value removes it). False when the property name is empty, the
    // task's document is gone or unreadable, or it cannot be locked or written.
    bool setProperty(const std::string& property, const Json::Value& value);

  private:
    std::string owner_;
    std::string name_;
};

typedef std::shared_ptr<Task> TaskPtr;

// The tasks of one owner (such as "@administrators").
class QUELPLATFORM_EXPORT TaskMgr {
  public:
    explicit TaskMgr(const std::string& owner);

    // The saved task of the name; null when there is none, it is no readable task document, or
    // the owner or name is invalid (1 to 64 letters, digits, "@", "_", "-" and ".", not starting
    // with ".").
    TaskPtr getTask(const std::string& name) const;
    // The task of the name, saved without properties when none is readable (an unreadable
    // document is replaced); null when the owner or name is invalid or it cannot be written.
    TaskPtr createTask(const std::string& name) const;

  private:
    std::string owner_;
};

}  // namespace XQM
