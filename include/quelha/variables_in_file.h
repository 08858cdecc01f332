// Locked key=value state files (unit "util/variables_in_file").
#pragma once

#include <quelha/export.h>

#include <string>

namespace QUEL {
namespace HA {
namespace Lib {
namespace Util {

// A scoped shared or exclusive lock on a file, through the platform's file lock with a time-out.
class QUELHA_EXPORT HALockByFile {
  public:
    HALockByFile(const std::string& path, bool exclusive, int wait);
    ~HALockByFile();
    HALockByFile(const HALockByFile&) = delete;
    HALockByFile& operator=(const HALockByFile&) = delete;

    // Whether the lock is held.
    bool locked() const { return _fd != -1; }

  private:
    int _fd;
};

// A small key=value state file, created when missing. Writes take the file's exclusive lock,
// reads its shared lock (10 s each). Booleans are stored as "true" and "false".
class QUELHA_EXPORT VariablesInFile {
  public:
    explicit VariablesInFile(const std::string& path);

    bool setStr(const std::string& key, const std::string& value);
    bool setBool(const std::string& key, bool value);
    std::string getStr(const std::string& key);
    bool getBool(const std::string& key, const bool& defaultValue);
    bool remove(const std::string& key);
    void clear();

  private:
    std::string _path;
};

}  // namespace Util
}  // namespace Lib
}  // namespace HA
}  // namespace QUEL
