// Tasks of the platform's task manager: one JSON document per task of an owner,
// ".platform/tasks/<owner>/<name>.json", {"owner": ..., "name": ..., "properties": {...}}.
// A change locks the document's lock file, reads the document, changes one property and writes
// the document whole (a temporary file, then one rename), so that concurrent changes of two
// processes never lose one another and a reader never sees half a document.
#include <errno.h>
#include <limits.h>

#include <string>

#include <json/json.h>

#include "common/state_file_internal.h"
#include "qlibc/qlibc_internal.h"
#include "quelplatform/qlibc.h"
#include "quelplatform/quelenv.h"
#include "quelplatform/taskmgr.h"

namespace XQM {

namespace {

const char kTasksDir[] = "tasks";
const size_t kMaxNameLength = 64;
// A task holds a few properties; a document beyond these limits is no task of ours.
const size_t kMaxDocumentSize = 64 * 1024;
const int kMaxDepth = 16;
// A change waits for another process's change of the same task to end: each holds the lock for
// one bounded read and write only.
const int kLockWait = -1;

bool ValidName(const std::string& name) {
    if (name.empty() || name.size() > kMaxNameLength || name[0] == '.') {
        return false;
    }
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '@' || c == '_' || c == '-' || c == '.';
        if (!ok) {
            return false;
        }
    }
    return true;
}

// The document's name below ".platform/".
std::string TaskFile(const std::string& owner, const std::string& name) {
    return std::string(kTasksDir) + "/" + owner + "/" + name + ".json";
}

// A task document: an object whose "properties" is an object. Anything else is unreadable.
bool ValidDocument(const Json::Value& document) {
    if (!document.isObject()) {
        return false;
    }
    static const char kProperties[] = "properties";
    const Json::Value* properties =
        document.find(kProperties, kProperties + sizeof(kProperties) - 1);
    return properties != nullptr && properties->isObject();
}

// 1 read (a valid task document), 0 missing, -1 unreadable.
int ReadDocument(const std::string& owner, const std::string& name, Json::Value& document) {
    const int read = state_file::ReadObject(quelenv::PlatformPath(TaskFile(owner, name)), document,
                                            kMaxDocumentSize, kMaxDepth);
    if (read == 1 && !ValidDocument(document)) {
        document = Json::Value(Json::objectValue);
        return -1;
    }
    return read;
}

bool WriteDocument(const std::string& owner, const std::string& name, const Json::Value& document) {
    const std::string path = quelenv::PlatformPath(TaskFile(owner, name));
    const std::string folder = quelenv::PlatformPath(std::string(kTasksDir) + "/" + owner);
    if (!quelenv::MakeDirs(folder)) {
        QLIBC_FAIL(QLIBC_ERR_FILE, errno);
        return false;
    }
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    // Texts are written as they were read (bytes that are no UTF-8 included), so that a rewrite
    // changes nothing but the property it sets.
    builder["emitUTF8"] = true;
    if (!quelenv::WriteFileAtomic(path, Json::writeString(builder, document) + "\n", 0644)) {
        QLIBC_FAIL(QLIBC_ERR_FILE, errno);
        return false;
    }
    return true;
}

Json::Value NewDocument(const std::string& owner, const std::string& name) {
    Json::Value document(Json::objectValue);
    document["owner"] = owner;
    document["name"] = name;
    document["properties"] = Json::Value(Json::objectValue);
    return document;
}

// Holds the task's lock for one change.
class ChangeLock {
  public:
    ChangeLock(const std::string& owner, const std::string& name) {
        const std::string nodePath = quelenv::PlatformNodePath(TaskFile(owner, name));
        if (QLIBCFileLockTimeByFile(nodePath.c_str(), 1, kLockWait, &fd_) == 0) {
            fd_ = -1;
        }
    }
    ~ChangeLock() {
        if (fd_ >= 0) {
            QLIBCFileUnlockByFile(fd_);
        }
    }
    ChangeLock(const ChangeLock&) = delete;
    ChangeLock& operator=(const ChangeLock&) = delete;

    bool held() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// The property of the saved task: true with it in value; false when the task cannot be read or
// lacks it.
bool ReadProperty(const std::string& owner, const std::string& name, const std::string& property,
                  Json::Value& value) {
    Json::Value document;
    try {
        if (ReadDocument(owner, name, document) != 1) {
            return false;
        }
        const Json::Value& properties = document["properties"];
        const Json::Value* found =
            properties.find(property.data(), property.data() + property.size());
        if (found == nullptr) {
            return false;
        }
        value = *found;
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

Task::Task(const std::string& owner, const std::string& name) : owner_(owner), name_(name) {}

std::string Task::getStringProperty(const std::string& property,
                                    const std::string& fallback) const {
    Json::Value value;
    if (!ReadProperty(owner_, name_, property, value) || !value.isString()) {
        return fallback;
    }
    return value.asString();
}

int Task::getIntProperty(const std::string& property, int fallback) const {
    Json::Value value;
    if (!ReadProperty(owner_, name_, property, value) ||
        (value.type() != Json::intValue && value.type() != Json::uintValue) || !value.isInt()) {
        return fallback;
    }
    return value.asInt();
}

bool Task::setProperty(const std::string& property, const Json::Value& value) {
    if (property.empty() || !ValidName(owner_) || !ValidName(name_)) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
        return false;
    }
    try {
        ChangeLock lock(owner_, name_);
        if (!lock.held()) {
            return false;
        }
        Json::Value document;
        if (ReadDocument(owner_, name_, document) != 1) {
            QLIBC_FAIL(QLIBC_ERR_FILE, ENOENT);
            return false;
        }
        if (value.isNull()) {
            document["properties"].removeMember(property);
        } else {
            document["properties"][property] = value;
        }
        return WriteDocument(owner_, name_, document);
    } catch (...) {
        QLIBC_FAIL(QLIBC_ERR_FILE, ENOMEM);
        return false;
    }
}

TaskMgr::TaskMgr(const std::string& owner) : owner_(owner) {}

TaskPtr TaskMgr::getTask(const std::string& name) const {
    if (!ValidName(owner_) || !ValidName(name)) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
        return nullptr;
    }
    try {
        Json::Value document;
        if (ReadDocument(owner_, name, document) != 1) {
            return nullptr;
        }
        return std::make_shared<Task>(owner_, name);
    } catch (...) {
        return nullptr;
    }
}

TaskPtr TaskMgr::createTask(const std::string& name) const {
    if (!ValidName(owner_) || !ValidName(name)) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
        return nullptr;
    }
    try {
        ChangeLock lock(owner_, name);
        if (!lock.held()) {
            return nullptr;
        }
        Json::Value document;
        if (ReadDocument(owner_, name, document) != 1 &&
            !WriteDocument(owner_, name, NewDocument(owner_, name))) {
            return nullptr;
        }
        return std::make_shared<Task>(owner_, name);
    } catch (...) {
        QLIBC_FAIL(QLIBC_ERR_FILE, ENOMEM);
        return nullptr;
    }
}

}  // namespace XQM
