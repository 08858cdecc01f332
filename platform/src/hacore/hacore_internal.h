// Shared pieces of the HA core stand-in: the error helper, readers of the platform's own
// key=value files, the node state document (".platform/node.json") and node-type resolution.
// Internal to libquelplatform; nothing here is exported to the library.
#pragma once

#include <json/json.h>

#include <memory>
#include <string>

#include "qlibc/qlibc_internal.h"

namespace hacore {

// The HA configuration file of the node (unmapped; the platform core library maps it).
extern const char* const kHaConfPath;

// Sets the platform error with the source file (its path below platform/src) and the line.
#define HACORE_ERROR(code) ::qlibc_internal::SetError((code), __FILE__, __LINE__)

// Reads one key of a key=value file through the platform core library.
// 1 present (value set, cut to size-1 bytes), 0 missing, -1 when the file cannot be read.
int ReadKey(const std::string& path, const std::string& key, std::string& value, int size = 4096);

// Appends the text with one write on an O_APPEND descriptor (the file is created, and its
// folder too, when missing). False when nothing could be written.
bool AppendWhole(const std::string& mappedPath, const std::string& text, unsigned mode = 0644);

// A blocking flock on a lock file below ".platform/locks/", held while the object lives. Used to
// serialise read-modify-write changes of the stand-in's state files across processes.
class StateLock {
  public:
    // name: the lock file's name inside ".platform/locks/" (created 0600 when missing).
    StateLock(const char* name, bool exclusive);
    ~StateLock();
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;
    bool held() const { return fd_ >= 0; }

  private:
    int fd_;
};

// The exclusive lock of ".platform/node.json" ("node.json.lock"), held while the object lives,
// around every read-modify-write of the file. A thread that holds it already (the state is
// read again inside a change, and reading may take due script steps) does not take it twice.
class NodeStateLock {
  public:
    NodeStateLock();
    ~NodeStateLock();
    NodeStateLock(const NodeStateLock&) = delete;
    NodeStateLock& operator=(const NodeStateLock&) = delete;
    bool held() const { return nested_ || (lock_ != nullptr && lock_->held()); }

  private:
    bool nested_;
    std::unique_ptr<StateLock> lock_;
};

// Node state: ".platform/node.json" parsed into an object. A missing, unreadable or broken file
// gives an empty object (every reader then falls back to its default: a standalone server).
Json::Value LoadNodeState();

// Typed members of an object; the default when the value is not an object, the member is
// missing or has another type.
int MemberInt(const Json::Value& object, const char* key, int def);
bool MemberBool(const Json::Value& object, const char* key, bool def);
bool MemberString(const Json::Value& object, const char* key, std::string& out);
// The object nodes.<which> of the state, a null value when missing or not an object.
const Json::Value& NodeObject(const Json::Value& state, const char* which);

// Resolves a node type to "local" or "remote": 1 local, 2 remote, 3/4 the member host0/host1
// of the HA configuration, local when its name equals nodes.local.hostname, remote otherwise
// (an empty or unreadable member name included). nullptr for any other type.
const char* ResolveNode(const Json::Value& state, int nodeType);

}  // namespace hacore
