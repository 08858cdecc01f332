// The pair's event log database ("/var/lib/ha/sync/quelha.db", table "logs"): one row as a
// record, the filtered and paged listing with the counts per level, clearing, and the export of
// the listing as a CSV or HTML download.
#pragma once

#include <quelha/export.h>

#include <map>
#include <string>
#include <vector>

#include <json/json.h>

namespace QUEL {
namespace HA {
namespace Lib {
namespace LogEvent {

class QUELHA_EXPORT LogDbRecord {
  public:
    LogDbRecord();
    LogDbRecord(int id, unsigned long long time, std::string level, std::string username,
                std::string event);
    LogDbRecord(const LogDbRecord& other) = default;
    LogDbRecord& operator=(const LogDbRecord& other) = default;
    virtual ~LogDbRecord();

    // {"id", "time", "level", "username", "event"}.
    Json::Value toJson() const;
    // Reads the record from an object of toJson's form ("id" may be missing: 0); false, with the
    // record unchanged, when "time", "level", "username" or "event" is missing.
    bool loadFromJson(const Json::Value& json);
    // " id , time , level , username , event".
    std::string toString() const;

    // Appends the rows that match the filters to records, newest first, one page of them (limit
    // rows after offset; -1, -1 for every row; a limit of 0 lists none), and stores the number of
    // matching rows of each level in counts. The keyword is a GLOB pattern searched in the user
    // name and the text; levels is any of the levels; from and to bound the time when positive.
    // 0 on success or when there is no database, 1 on failure.
    static int logList(int limit, int offset, int from, int to, std::vector<std::string> levels,
                       std::string keyword, std::vector<LogDbRecord>& records,
                       std::map<std::string, unsigned long long>& counts);
    // Removes every row. 0 on success or when there is no database, 1 on failure.
    static int logClear();
    // Writes every matching row to standard output as a complete HTTP response holding a CSV
    // ("csv") or HTML ("html") file; any other format writes nothing. The listing's result.
    static int logExport(std::string format, int from, int to, std::vector<std::string> levels,
                         std::string keyword);

    int id;
    unsigned long long time;
    std::string level;
    std::string username;
    std::string event;
};

}  // namespace LogEvent
}  // namespace Lib
}  // namespace HA
}  // namespace QUEL
