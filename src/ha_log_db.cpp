// The pair's event log database: records of the table "logs", the filtered listing with the
// counts per level, clearing, and the export as a CSV or HTML download.
#define HA_LOG_UNIT "ha_log"
#include "internal/halog.h"

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <climits>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <quelplatform/eventdb.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>
#include <quelplatform/stringbundle.h>
#include <quelplatform/webutils.h>

#include "quelha/ha_log_db.h"

namespace QUEL {
namespace HA {
namespace Lib {
namespace LogEvent {

namespace {

const char kLogDbPath[] = "/var/lib/ha/sync/quelha.db";
const char kLogTitle[] = "HA Manager Log";
// logExport appends the local time and the extension, which gives for example
// HA_Manager_Log_2024-01-31-13-05-09.csv.
const char kExportPrefix[] = "HA_Manager_Log_";

// The exported columns: the bundle key of the title, which is also the HTML cell's align value.
const char* const kColumnKeys[] = {"logattr", "log_time", "log_account", "log_action"};

// Closes the connection on every return path of the functions that hold one. unique_ptr calls a
// deleter just for a non-null pointer, so a connection that could not be opened never reaches
// QUELDBClose.
struct ConnCloser {
    void operator()(QUELDB_CONN* conn) const { QUELDBClose(conn); }
};
// Frees a query result on early returns as well. Functions declare their Connection before any
// Result: locals are destroyed in reverse order, so results are freed while their connection is
// still open. Keep that order.
struct ResultFreer {
    void operator()(QUELDB_RESULT* result) const { QUELDBFreeResult(result); }
};
// For text that the database library allocates and that has to be released with free rather than
// delete, which unique_ptr would use by default.
struct TextFreer {
    void operator()(char* text) const { free(text); }
};
typedef std::unique_ptr<QUELDB_CONN, ConnCloser> Connection;
typedef std::unique_ptr<QUELDB_RESULT, ResultFreer> Result;

// Connects to the event database: 1 connected (conn holds the connection), 0 when there is no
// database yet (nothing to list or clear), -1 when it cannot be opened (logged).
int OpenLogDb(Connection& conn) {
    // Tested before connecting so that an absent database is told apart from one that cannot be
    // opened. logList and logClear turn 0 into success and -1 into their error code 1.
    if (!QLIBCFileExist(kLogDbPath)) {
        return 0;
    }
    conn.reset(QUELDBConnect(0, 0, 0, kLogDbPath));
    if (!conn) {
        HA_LOG(ERROR, "Failed to connect to HA log database, Path:%s", kLogDbPath);
        return -1;
    }
    return 1;
}

// The text escaped for an SQL string literal by the database library.
bool EscapeSql(const std::string& text, std::string& escaped) {
    // The escaped copy is owned here and released on return, after its text has been copied to the
    // caller's string. On failure that string is left unchanged. The enclosing quotes are not part
    // of the result; logList writes them around it.
    std::unique_ptr<char, TextFreer> copy(QUELDBEscapeStrAllocEX2(0, text.c_str()));
    if (!copy) {
        return false;
    }
    escaped = copy.get();
    return true;
}

// A decimal integer of a field; 0 when the text does not begin with one, the nearest bound when
// it is out of range.
long long ParseSigned(const char* text, long long low, long long high) {
    const char* p = text;
    while (*p == ' ' || *p == '\t') {
        ++p;
    }
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') {
        ++p;
    }
    // The digits are gathered without their sign in the widest unsigned type, so the lowest value
    // of the range can be held before it is negated.
    unsigned long long magnitude = 0;
    bool overflow = false;
    for (; *p >= '0' && *p <= '9'; ++p) {
        unsigned digit = static_cast<unsigned>(*p - '0');
        // Tests whether magnitude * 10 + digit would exceed the largest value before computing it,
        // since unsigned arithmetic would silently wrap. For 64 bits, 1844674407370955161 may
        // still take the digit 5 but not 6.
        if (magnitude > (std::numeric_limits<unsigned long long>::max() - digit) / 10) {
            overflow = true;
            break;
        }
        magnitude = magnitude * 10 + digit;
    }
    if (negative) {
        // Computes the magnitude of low without negating low itself, which would overflow if low
        // were the smallest long long. With low = -2147483648, -(low + 1) is 2147483647 and adding
        // 1 as unsigned gives 2147483648.
        unsigned long long limit = static_cast<unsigned long long>(-(low + 1)) + 1;
        // A magnitude at or beyond the limit becomes low, so the negation on the right only sees
        // smaller values, which fit. With int bounds "-5" gives -5 and "-3000000000" gives
        // -2147483648.
        return overflow || magnitude >= limit ? low : -static_cast<long long>(magnitude);
    }
    return overflow || magnitude > static_cast<unsigned long long>(high)
               ? high
               : static_cast<long long>(magnitude);
}

// An unsigned decimal integer of a field; 0 when the text does not begin with one (a negative
// number included), the largest value when it is too large.
unsigned long long ParseUnsigned(const char* text) {
    const char* p = text;
    while (*p == ' ' || *p == '\t') {
        ++p;
    }
    if (*p == '+') {
        ++p;
    }
    unsigned long long value = 0;
    // Reading stops at the first character that is not a digit, so "12ab" gives 12. A minus sign
    // is not skipped above, so "-5" stops here at once and gives 0.
    for (; *p >= '0' && *p <= '9'; ++p) {
        unsigned digit = static_cast<unsigned>(*p - '0');
        if (value > (std::numeric_limits<unsigned long long>::max() - digit) / 10) {
            return std::numeric_limits<unsigned long long>::max();
        }
        value = value * 10 + digit;
    }
    return value;
}

// The record time as local time, "2024/01/31 13:05:09"; a time that cannot be shown as a date
// is written as its number.
std::string FormatLogTime(unsigned long long time) {
    std::string number = std::to_string(time);
    // The cast below would turn a larger value into another, possibly negative time. The time of a
    // default-constructed record is such a value and is therefore written as its number.
    if (time > static_cast<unsigned long long>(std::numeric_limits<time_t>::max())) {
        return number;
    }
    time_t seconds = static_cast<time_t>(time);
    struct tm local;
    if (localtime_r(&seconds, &local) == nullptr) {
        return number;
    }
    // Exactly the 19 characters of "2024/01/31 13:05:09" and the terminating zero. A year of five
    // digits does not fit; strftime then returns 0 and the number is used instead. A longer format
    // needs a larger buffer.
    char buffer[20];
    size_t n = strftime(buffer, sizeof(buffer), "%Y/%m/%d %T", &local);
    if (n == 0) {
        return number;
    }
    return std::string(buffer, n);
}

// One CSV field: a field holding a comma, a double quote or a line end is quoted with its quotes
// doubled; a field that a spreadsheet would take for a formula (beginning with "=", "+", "-",
// "@", a tab or a carriage return) is prefixed with "'" and quoted, so it is shown as text.
std::string CsvField(const std::string& value) {
    // Only the first character decides: "=1+1" is treated as a formula, "a=1" is not. The empty
    // check has to come first because value[0] is read after it.
    bool formula = !value.empty() && (value[0] == '=' || value[0] == '+' || value[0] == '-' ||
                                      value[0] == '@' || value[0] == '\t' || value[0] == '\r');
    std::string text = formula ? "'" + value : value;
    // A plain field is returned as it is. A prefixed one goes on to be quoted even without a
    // special character, so "=1+1" is written as "'=1+1" with the double quotes included.
    if (!formula && text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string quoted = "\"";
    for (char c : text) {
        // A quote inside the field is written twice, so that a reader does not take it for the end
        // of the field: say "hi" becomes "say ""hi""".
        if (c == '"') {
            quoted.push_back('"');
        }
        quoted.push_back(c);
    }
    quoted.push_back('"');
    return quoted;
}

// The time of an export file's name, "2024-01-31-13-05-09"; "" when it cannot be shown.
std::string FormatFileTime(time_t now) {
    struct tm local;
    if (localtime_r(&now, &local) == nullptr) {
        // The export still goes ahead in this case; its file name is then just the prefix and the
        // extension.
        return std::string();
    }
    char buffer[64];
    size_t n = strftime(buffer, sizeof(buffer), "%Y-%m-%d-%H-%M-%S", &local);
    return std::string(buffer, n);
}

// Writes by length, so a zero byte inside the text does not cut it short. The flush hands the text
// over at once instead of leaving it in the stdio buffer until exit.
void WriteOut(const std::string& text) {
    fwrite(text.data(), 1, text.size(), stdout);
    fflush(stdout);
}

}  // namespace

// A record without data has the largest possible time rather than 0, which would read as a valid
// date in 1970.
LogDbRecord::LogDbRecord() : id(0), time(std::numeric_limits<unsigned long long>::max()) {}

LogDbRecord::LogDbRecord(int id_, unsigned long long time_, std::string level_,
                         std::string username_, std::string event_)
    : id(id_),
      time(time_),
      level(std::move(level_)),
      username(std::move(username_)),
      event(std::move(event_)) {}

LogDbRecord::~LogDbRecord() {}

Json::Value LogDbRecord::toJson() const {
    Json::Value json(Json::objectValue);
    json["id"] = id;
    // The cast names the 64-bit type of the JSON library. On platforms where that is a different
    // type from unsigned long long, the conversion to a value would otherwise be ambiguous.
    json["time"] = Json::UInt64(time);
    json["level"] = level;
    json["username"] = username;
    json["event"] = event;
    return json;
}

namespace {

// Reads a number, a boolean or null (as 0) and returns false for anything else, leaving out
// unchanged. The range is tested before asUInt, which throws for a number it cannot represent: -1
// and 5000000000 are refused here, while 3.7 is read as 3.
bool ReadUInt(const Json::Value& value, unsigned int& out) {
    if (value.isUInt()) {
        out = value.asUInt();
        return true;
    }
    if (value.isNull() || value.isBool() ||
        (value.isDouble() && value.asDouble() >= 0 &&
         value.asDouble() <= std::numeric_limits<unsigned int>::max())) {
        out = value.asUInt();
        return true;
    }
    return false;
}

bool ReadUInt64(const Json::Value& value, unsigned long long& out) {
    if (value.isUInt64()) {
        out = value.asUInt64();
        return true;
    }
    // The upper bound is 2 to the power of 64 and is excluded. The largest 64-bit value has no
    // exact double and would round up to this very number, so comparing with <= against it would
    // let an unrepresentable value through.
    if (value.isNull() || value.isBool() ||
        (value.isDouble() && value.asDouble() >= 0 && value.asDouble() < 18446744073709551616.0)) {
        out = value.asUInt64();
        return true;
    }
    return false;
}

bool ReadString(const Json::Value& value, std::string& out) {
    // asString throws for arrays and objects, so they are refused first. Numbers and booleans are
    // converted to their text, and null becomes an empty string.
    if (value.isArray() || value.isObject()) {
        return false;
    }
    out = value.asString();
    return true;
}

}  // namespace

bool LogDbRecord::loadFromJson(const Json::Value& json) {
    try {
        // isObject has to be tested first, because isMember may only be asked of an object or
        // null. The id may be absent, and the record then gets id 0.
        bool complete = json.isObject() && json.isMember("time") && json.isMember("level") &&
                        json.isMember("username") && json.isMember("event");
        // Everything is read into locals first, so a record that turns out to be incomplete or of
        // the wrong type leaves this object as it was.
        unsigned int newId = 0;
        unsigned long long newTime = 0;
        std::string newLevel;
        std::string newUsername;
        std::string newEvent;
        // A value of a type that cannot be read as the field is as bad as a missing one.
        if (complete) {
            // The id is an int: an unsigned number beyond its range would wrap to another id.
            complete =
                (!json.isMember("id") ||
                 (ReadUInt(json["id"], newId) && newId <= static_cast<unsigned int>(INT_MAX))) &&
                ReadUInt64(json["time"], newTime) && ReadString(json["level"], newLevel) &&
                ReadString(json["username"], newUsername) && ReadString(json["event"], newEvent);
        }
        if (!complete) {
            HA_LOG(ERROR, "Failed to get Log info from Json.");
            return false;
        }
        id = static_cast<int>(newId);
        time = newTime;
        level = newLevel;
        username = newUsername;
        event = newEvent;
        return true;
    } catch (...) {
        // Conversions in the JSON library report errors by throwing. They are turned into the same
        // log line and result as a missing member, so no exception reaches the caller.
        HA_LOG(ERROR, "Failed to get Log info from Json.");
        return false;
    }
}

std::string LogDbRecord::toString() const {
    return " " + std::to_string(id) + " , " + std::to_string(time) + " , " + level + " , " +
           username + " , " + event;
}

int LogDbRecord::logList(int limit, int offset, int from, int to, std::vector<std::string> levels,
                         std::string keyword, std::vector<LogDbRecord>& records,
                         std::map<std::string, unsigned long long>& counts) {
    // The filter is built once and used by both queries, so the listing and the counts cover the
    // same records. Keyword "disk", levels "err" and "warn" and from = 100 give: WHERE ((username
    // GLOB '*disk*') OR (msg GLOB '*disk*')) AND ( level='err' OR level='warn') AND time >= 100.
    std::string condition;
    if (!keyword.empty()) {
        std::string k;
        if (!EscapeSql(keyword, k)) {
            HA_LOG(ERROR, "Failed to escape the keyword");
            return 1;
        }
        condition = " WHERE (" + ("(username GLOB '*" + k + "*')") + " OR " +
                    ("(msg GLOB '*" + k + "*')") + ")";
    } else {
        // A condition that always holds, so that the parts below can each begin with AND whether
        // or not there is a keyword.
        condition = " WHERE 1=1";
    }
    // The alternatives are held together by parentheses, since AND binds more tightly than OR. An
    // empty list adds nothing and so admits every level.
    if (!levels.empty()) {
        condition += " AND (";
        for (size_t i = 0; i < levels.size(); ++i) {
            std::string escaped;
            if (!EscapeSql(levels[i], escaped)) {
                HA_LOG(ERROR, "Failed to escape the level");
                return 1;
            }
            if (i > 0) {
                condition += " OR";
            }
            condition += " level='" + escaped + "'";
        }
        condition += ")";
    }
    // Both time bounds are inclusive, and a bound of 0 or less leaves that side open.
    if (from > 0) {
        condition += " AND time >= " + std::to_string(from);
    }
    if (to > 0) {
        condition += " AND time <= " + std::to_string(to);
    }
    const std::string listing = " SELECT * FROM logs" + condition + " ORDER BY time DESC";

    Connection conn;
    const int opened = OpenLogDb(conn);
    if (opened <= 0) {
        // Without a database the call succeeds and leaves records and counts as the caller passed
        // them.
        return opened == 0 ? 0 : 1;
    }

    // With a limit of 0 the caller gets the counts alone.
    if (limit != 0) {
        QUELDB_RESULT* raw = nullptr;
        int rc = QUELDBSelectLimit(conn.get(), listing.c_str(), limit, offset, &raw);
        // Takes ownership before rc is examined, so a result is freed on the error path too.
        Result rows(raw);
        if (rc == -1) {
            HA_LOG(ERROR, "Failed to select from database. Query:[%s]", listing.c_str());
            return 1;
        }
        QUELDB_ROW row;
        while (QUELDBFetchRow(rows.get(), &row) != -1) {
            const char* id = QUELDBFetchField(rows.get(), row, "id");
            const char* time = QUELDBFetchField(rows.get(), row, "time");
            const char* level = QUELDBFetchField(rows.get(), row, "level");
            const char* username = QUELDBFetchField(rows.get(), row, "username");
            const char* msg = QUELDBFetchField(rows.get(), row, "msg");
            if (id == nullptr || time == nullptr || level == nullptr || username == nullptr ||
                msg == nullptr) {
                // A row lacking a field is logged and skipped; the rest of the listing goes on and
                // the call still succeeds.
                HA_LOG(ERROR, "Failed to get some field from HA log query result");
                continue;
            }
            // Rows are appended; records already in the vector are kept. An id beyond the range of
            // int is held at the nearest bound instead of wrapping.
            records.emplace_back(static_cast<int>(ParseSigned(id, std::numeric_limits<int>::min(),
                                                              std::numeric_limits<int>::max())),
                                 ParseUnsigned(time), level, username, msg);
        }
    }

    // Neither limit nor offset applies here: with 120 matching records and a limit of 50, records
    // grows by up to 50 while the counts add up to 120.
    const std::string counting =
        "SELECT level, count(*) AS count_result FROM logs " + condition + " GROUP BY level";
    QUELDB_RESULT* raw = nullptr;
    int rc = QUELDBExecute(conn.get(), counting.c_str(), &raw);
    Result levelCounts(raw);
    if (rc == -1) {
        HA_LOG(ERROR, "SELECT error: %s\n", QUELDBErrorGet(conn.get()));
        return 1;
    }
    QUELDB_ROW row;
    while (QUELDBFetchRow(levelCounts.get(), &row) != -1) {
        const char* level = QUELDBFetchField(levelCounts.get(), row, "level");
        const char* count = QUELDBFetchField(levelCounts.get(), row, "count_result");
        if (level == nullptr || count == nullptr) {
            HA_LOG(ERROR, "Failed to get some field from HA log query result");
            continue;
        }
        // Levels without a matching record return no row, so they get no entry here. Entries the
        // caller already had for other levels stay.
        counts[level] = ParseUnsigned(count);
    }
    return 0;
}

// Deletes the rows and keeps the table. Returns 0 on success and also when there is no database
// yet, 1 when opening or deleting fails.
int LogDbRecord::logClear() {
    Connection conn;
    const int opened = OpenLogDb(conn);
    if (opened <= 0) {
        return opened == 0 ? 0 : 1;
    }
    QUELDB_RESULT* raw = nullptr;
    int rc = QUELDBExecute(conn.get(), "DELETE from logs", &raw);
    Result result(raw);
    if (rc == -1) {
        HA_LOG(ERROR, "SELECT error: %s", QUELDBErrorGet(conn.get()));
        return 1;
    }
    HA_LOG(NOTICE, "Cleared log DB");
    return 0;
}

int LogDbRecord::logExport(std::string format, int from, int to, std::vector<std::string> levels,
                           std::string keyword) {
    // localtime_r, unlike localtime, is not required to read the time zone setting, so it is
    // loaded once here before any time is formatted.
    tzset();
    time_t now = quelenv::WallSeconds();
    std::vector<LogDbRecord> records;
    std::map<std::string, unsigned long long> counts;
    // Uses the same filter as the listing. The counts are required by the call but not used in the
    // export.
    int rc = logList(-1, -1, from, to, levels, keyword, records, counts);
    if (rc != 0) {
        HA_LOG(ERROR, "Failed to list log");
        // Nothing has been written yet, so a failed export sends neither headers nor part of a
        // file.
        return rc;
    }

    std::string fileName = kExportPrefix + FormatFileTime(now);
    StringBundle bundle("common", "log", "tree", nullptr, nullptr, nullptr);
    std::vector<std::string> titles;
    for (const char* key : kColumnKeys) {
        titles.push_back(bundle.Text(key, ""));
    }

    // The headers and the whole document are collected here and written in one go at the end.
    std::string out;
    if (format == "csv") {
        fileName += ".csv";
        out += "Content-Type: text/csv\r\n";
        // The empty line after this header ends the header block; whatever follows is the content
        // of the file.
        out += "Content-Disposition:attachment; filename=\"" + WebUtils::EncodeURL(fileName) +
               "\"\r\n\r\n";
        // The title stands in a row of its own, above the row of column titles.
        out += CsvField(kLogTitle) + "\r\n";
        for (size_t i = 0; i < titles.size(); ++i) {
            out += (i > 0 ? "," : "") + CsvField(titles[i]);
        }
        out += "\r\n";
        for (const LogDbRecord& record : records) {
            // The fields follow the order of kColumnKeys, from which the titles were made: level,
            // time, account, event. Changing one means changing the other, here and in the HTML
            // table.
            out += CsvField(record.level) + "," + CsvField(FormatLogTime(record.time)) + "," +
                   CsvField(record.username) + "," + CsvField(record.event) + "\r\n";
        }
    } else if (format == "html") {
        fileName += ".html";
        out += "Content-Type: text/html\r\n";
        out += "Content-Disposition:attachment; filename=\"" + WebUtils::EncodeURL(fileName) +
               "\"\r\n\r\n";
        out += "<html><head>\n";
        out += "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8;\">\n";
        out += "</head>\n";
        out += "<body>\n";
        out += std::string("<center><h2>") + kLogTitle + "</h2></center>\n";
        out += "<table border=1 width=95%>\n";
        out += "<tr>";
        for (const std::string& title : titles) {
            out += "<th>" + title + "</th>";
        }
        out += "</tr>\n";
        for (const LogDbRecord& record : records) {
            const std::string values[] = {record.level, FormatLogTime(record.time), record.username,
                                          record.event};
            out += "<tr>";
            // The bound has to match both the values above and kColumnKeys, as the same index is
            // used in both.
            for (size_t i = 0; i < 4; ++i) {
                out += std::string("<td align=\"") + kColumnKeys[i] + "\" >" +
                       WebUtils::EncodeHtml(values[i], false) + "</td>";
            }
            out += "</tr>\n";
        }
        out += "</table></body></html>\n";
    } else {
        // An unknown format writes nothing at all, not even headers, and still returns 0.
        return rc;
    }
    WriteOut(out);
    return rc;
}

}  // namespace LogEvent
}  // namespace Lib
}  // namespace HA
}  // namespace QUEL
