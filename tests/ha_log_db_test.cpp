// The event log database (unit "ha_log_db"): records, the filtered and paged listing with its
// counts per level, the statements it runs, skipped rows, failures and clearing; and the export
// of the event log as a CSV or HTML download: the exact response bytes, the file name, the column
// titles of the web interface's language, quoting and formula neutralisation of CSV fields, HTML
// escaping, times that cannot be shown as dates, and failures.
#include <stdlib.h>
#include <time.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <quelha/ha_log_db.h>

#include "eventdb_support.h"
#include "node_root.h"
#include "texts_support.h"

namespace {

using QUEL::HA::Lib::LogEvent::LogDbRecord;
using quelha_test::kLogDbPath;
using quelha_test::kSystemTexts;
using quelha_test::NodeRootTest;

// Maps a level name to its number of rows. A level without matching rows is absent, not present
// with 0, so an expected `{}` means that no level was counted. As a sorted map it compares by
// content, whatever order the counts came in.
typedef std::map<std::string, unsigned long long> Counts;
// Ids in listing order, so that one comparison checks both which rows were selected and how they
// were sorted.
typedef std::vector<int> IdList;

// Holds no table at the start: each test builds the database it needs with Fill(), MakeDatabase()
// or SQL of its own, and the case without a database relies on the file being absent. logList()
// adds to the containers it is given, so loops over cases declare fresh ones for each call.
class LogDbTest : public NodeRootTest {
  protected:
    // Six rows, oldest first (ids 1..6):
    //   1  100  info  admin  "Cluster [c1] was created"
    //   2  200  warn  SYSTEM "Switchover is unavailable: disk"
    //   3  300  err   bob    "Failed to add passive server [b]"
    //   4  400  info  alice  "Administrator admin signed in"
    //   5  500  warn  SYSTEM "It's split, don't panic"
    //   6  600  info  SYSTEM "Done"
    void Fill() {
        // The table has to exist before the first insert, and the order of the inserts gives the
        // ids that the expected lists use. Times rise with the ids, so newest first means 6 down
        // to 1.
        quelha_test::CreateLogTable(node());
        quelha_test::InsertLog(node(), 100, "info", "admin", "Cluster [c1] was created");
        quelha_test::InsertLog(node(), 200, "warn", "SYSTEM", "Switchover is unavailable: disk");
        quelha_test::InsertLog(node(), 300, "err", "bob", "Failed to add passive server [b]");
        quelha_test::InsertLog(node(), 400, "info", "alice", "Administrator admin signed in");
        quelha_test::InsertLog(node(), 500, "warn", "SYSTEM", "It's split, don't panic");
        quelha_test::InsertLog(node(), 600, "info", "SYSTEM", "Done");
    }

    // Reduces a listing to its ids and keeps their order, for comparison with an IdList.
    static IdList Ids(const std::vector<LogDbRecord>& records) {
        IdList ids;
        for (const LogDbRecord& record : records) {
            ids.push_back(record.id);
        }
        return ids;
    }

    // A database made anew from the SQL text, or (setup nullptr) a file that is not a database.
    void MakeDatabase(const char* setup) {
        // The file of the previous case has to go first: its table would make a CREATE TABLE of
        // the same name fail, and leftover text is not a database that SQL could be run on.
        node().Remove(kLogDbPath);
        if (setup == nullptr) {
            node().WriteFile(kLogDbPath, "garbage, not SQLite\n");
        } else {
            quelha_test::RunSqlite(node(), kLogDbPath, setup);
        }
    }

    int RowCount() {
        // Asks the database file with a query of its own, so the number does not depend on
        // logList(). atoi stops at the first character that is not a digit, so a line end after
        // the number does no harm.
        return atoi(
            quelha_test::RunSqlite(node(), kLogDbPath, "SELECT count(*) FROM logs").c_str());
    }

    // The statements of the last listing: the page's and the counts'.
    std::vector<Json::Value> Statements() { return quelha_test::DbStatements(node()); }
};

// ---- Records -----------------------------------------------------------------------------------

TEST(LogDbRecordTest, DefaultRecordHasTheLargestTime) {
    LogDbRecord record;
    EXPECT_EQ(record.id, 0);
    // 2^64 - 1, the largest unsigned 64-bit value. A record that was never filled therefore
    // differs from one whose time is 0, which is a real time (1970).
    EXPECT_EQ(record.time, 18446744073709551615ull);
    EXPECT_EQ(record.level, "");
    EXPECT_EQ(record.username, "");
    EXPECT_EQ(record.event, "");
    // Fields are joined with " , " after one leading space, so the three empty strings leave
    // nothing but the separators and their spaces. Other tests compare whole records through this
    // text, so a change of the format breaks them too.
    EXPECT_EQ(record.toString(), " 0 , 18446744073709551615 ,  ,  , ");
}

TEST(LogDbRecordTest, FieldsAreSetInOrderAndPrinted) {
    LogDbRecord record(7, 1706706309ull, "warn", "admin", "Disk [1] is missing");
    EXPECT_EQ(record.id, 7);
    EXPECT_EQ(record.time, 1706706309ull);
    EXPECT_EQ(record.level, "warn");
    EXPECT_EQ(record.username, "admin");
    EXPECT_EQ(record.event, "Disk [1] is missing");
    EXPECT_EQ(record.toString(), " 7 , 1706706309 , warn , admin , Disk [1] is missing");
}

TEST(LogDbRecordTest, ToJsonHoldsEveryField) {
    // A negative id and the largest time show that the two numbers keep their own JSON types: the
    // id stays a signed int, and the time does not fit a signed 64-bit integer, so it has to be
    // stored as unsigned.
    LogDbRecord record(-3, 18446744073709551615ull, "info", "bob", "text");
    Json::Value json = record.toJson();
    ASSERT_TRUE(json.isObject());
    // The exact member count also catches a field added to toJson() that is not checked below.
    EXPECT_EQ(json.size(), 5u);
    EXPECT_TRUE(json["id"].isInt());
    EXPECT_EQ(json["id"].asInt(), -3);
    EXPECT_TRUE(json["time"].isUInt64());
    EXPECT_EQ(json["time"].asUInt64(), 18446744073709551615ull);
    EXPECT_EQ(json["level"], Json::Value("info"));
    EXPECT_EQ(json["username"], Json::Value("bob"));
    EXPECT_EQ(json["event"], Json::Value("text"));
}

TEST_F(LogDbTest, LoadFromJsonReadsWhatToJsonWrote) {
    LogDbRecord source(12, 1706706309ull, "err", "alice", "Split brain");
    LogDbRecord copy;
    // Sends a record through toJson() and back. Comparing the toString() texts covers all five
    // fields at once, and the log is checked because a successful load must not leave the error
    // message behind.
    ASSERT_TRUE(copy.loadFromJson(source.toJson()));
    EXPECT_EQ(copy.toString(), source.toString());
    EXPECT_FALSE(node().LogContains("Failed to get Log info from Json."));
}

TEST_F(LogDbTest, LoadFromJsonWithoutIdSetsIdZero) {
    Json::Value json(Json::objectValue);
    json["time"] = 5;
    json["level"] = "info";
    json["username"] = "u";
    json["event"] = "e";
    // Starts with id 9 so that the 0 expected below proves that the load resets a missing id
    // instead of keeping the old one. The id is the one field that may be absent.
    LogDbRecord record(9, 1, "a", "b", "c");
    ASSERT_TRUE(record.loadFromJson(json));
    EXPECT_EQ(record.id, 0);
    EXPECT_EQ(record.toString(), " 0 , 5 , info , u , e");
}

TEST_F(LogDbTest, LoadFromJsonTakesTheLargestId) {
    Json::Value json(Json::objectValue);
    // 2147483647 is 2^31 - 1, the largest int. It is passed as an unsigned JSON value, so the
    // number's range has to decide whether it is accepted, not the JSON type it is stored as.
    json["id"] = Json::UInt(2147483647u);
    json["time"] = 5;
    json["level"] = "info";
    json["username"] = "u";
    json["event"] = "e";
    LogDbRecord record(9, 1, "a", "b", "c");
    ASSERT_TRUE(record.loadFromJson(json));
    EXPECT_EQ(record.id, 2147483647);
}

TEST_F(LogDbTest, LoadFromJsonRefusesAnIncompleteOrBadObject) {
    // A valid object from which most bad ones are derived by one change each, so that a refusal
    // can only come from that change.
    Json::Value full(Json::objectValue);
    full["id"] = 3;
    full["time"] = Json::UInt64(77);
    full["level"] = "info";
    full["username"] = "u";
    full["event"] = "e";
    std::vector<Json::Value> bad;
    // "id" is left out of this list because an object without it is accepted and gets id 0.
    for (const char* key : {"time", "level", "username", "event"}) {
        Json::Value json = full;
        json.removeMember(key);
        bad.push_back(json);
    }
    bad.push_back(Json::Value(Json::objectValue));
    bad.push_back(Json::Value(Json::arrayValue));
    bad.push_back(Json::Value("text"));
    bad.push_back(Json::Value());
    // Values that cannot be read as their field are as bad as missing ones.
    for (const char* key : {"id", "time", "level", "username", "event"}) {
        Json::Value json = full;
        // An array converts neither to a number nor to a string. Here "id" is in the list: it may
        // be missing, but if it is present it has to be readable.
        json[key] = Json::Value(Json::arrayValue);
        bad.push_back(json);
    }
    Json::Value negativeTime = full;
    // The time is unsigned, so -1 has no value it could be read as. It must be refused and not
    // wrapped to 2^64 - 1, the time of a default record.
    negativeTime["time"] = -1;
    bad.push_back(negativeTime);
    Json::Value textId = full;
    textId["id"] = "three";
    bad.push_back(textId);
    // An id beyond the range of int would wrap to another (negative) id.
    for (Json::Value id : {Json::Value(Json::UInt(2147483648u)),
                           Json::Value(Json::UInt(4294967295u)), Json::Value(3e9)}) {
        Json::Value json = full;
        // In a 32-bit int, 2147483648 would wrap to -2147483648 and 4294967295 to -1. 3e9 is the
        // same kind of overflow, but stored as a floating point number.
        json["id"] = id;
        bad.push_back(json);
    }

    for (const Json::Value& json : bad) {
        SCOPED_TRACE(json.toStyledString());
        // Without this, the message logged for an earlier object would satisfy the checks for this
        // one.
        node().ClearLog();
        LogDbRecord record(1, 2, "l", "u", "e");
        EXPECT_FALSE(record.loadFromJson(json));
        // A refused object leaves the record exactly as it was, even if only the last field read
        // is bad. Fields must therefore not be assigned to the record until all of them have been
        // read.
        EXPECT_EQ(record.toString(), " 1 , 2 , l , u , e");
        EXPECT_TRUE(node().LogContains("[HA-ERROR] ha_log:"));
        EXPECT_TRUE(node().LogContains("Failed to get Log info from Json."));
    }
}

// ---- Listing: no database, statements
// ------------------------------------------------------------

TEST_F(LogDbTest, NoDatabaseListsAndClearsNothing) {
    // The outputs start with contents so that the checks can tell "left alone" from "cleared": a
    // missing database is a success (0) that touches neither of them.
    std::vector<LogDbRecord> records(1, LogDbRecord(42, 1, "info", "x", "kept"));
    Counts counts{{"info", 9}};
    EXPECT_EQ(LogDbRecord::logList(10, 0, 0, 0, {"info"}, "kw", records, counts), 0);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].id, 42);
    EXPECT_EQ(counts, (Counts{{"info", 9}}));
    EXPECT_EQ(LogDbRecord::logClear(), 0);
    // SQLite's plain open call creates a missing file, so the check for the database has to come
    // before the open. Neither listing nor clearing may leave a new file, run a statement or log a
    // line.
    EXPECT_FALSE(node().Exists(kLogDbPath));
    EXPECT_TRUE(Statements().empty());
    EXPECT_TRUE(node().LogLines().empty());
}

TEST_F(LogDbTest, StatementTexts) {
    Fill();
    // The condition is the WHERE part that the page and the count statement share. Without a
    // keyword it begins with "1=1", so the later parts can be joined with AND. Bounds of 0 or
    // below add nothing. The keyword is put between stars, so "adm*" becomes '*adm**', and a
    // single quote inside a value is doubled: "don't" becomes '*don''t*'.
    struct Case {
        const char* name;
        std::vector<std::string> levels;
        std::string keyword;
        int from;
        int to;
        std::string condition;
    } cases[] = {
        {"no filter", {}, "", 0, 0, " WHERE 1=1"},
        {"negative times", {}, "", -5, -1, " WHERE 1=1"},
        {"from only", {}, "", 100, 0, " WHERE 1=1 AND time >= 100"},
        {"to only", {}, "", 0, 250, " WHERE 1=1 AND time <= 250"},
        {"keyword", {}, "adm*", 0, 0, " WHERE ((username GLOB '*adm**') OR (msg GLOB '*adm**'))"},
        {"one level", {"info"}, "", 0, 0, " WHERE 1=1 AND ( level='info')"},
        {"two levels",
         {"info", "warn"},
         "",
         0,
         0,
         " WHERE 1=1 AND ( level='info' OR level='warn')"},
        {"everything",
         {"err", "warn", "info"},
         "disk",
         100,
         500,
         " WHERE ((username GLOB '*disk*') OR (msg GLOB '*disk*')) AND ( level='err' OR "
         "level='warn' OR level='info') AND time >= 100 AND time <= 500"},
        {"quote in keyword",
         {},
         "don't",
         0,
         0,
         " WHERE ((username GLOB '*don''t*') OR (msg GLOB '*don''t*'))"},
        {"quote in level", {"a'b", "c"}, "", 0, 0, " WHERE 1=1 AND ( level='a''b' OR level='c')"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The record of statements grows with each call, so it is removed before each case.
        // Otherwise the size check below would fail from the second case on.
        node().Remove("/.platform/eventdb.log");
        std::vector<LogDbRecord> records;
        Counts counts;
        ASSERT_EQ(LogDbRecord::logList(3, 1, c.from, c.to, c.levels, c.keyword, records, counts),
                  0);
        std::vector<Json::Value> statements = Statements();
        ASSERT_EQ(statements.size(), 2u);
        EXPECT_EQ(statements[0]["call"].asString(), "select_limit");
        EXPECT_EQ(statements[0]["path"].asString(), kLogDbPath);
        // Limit and offset are not part of the SQL text. They go to select_limit as separate
        // arguments, which is why they are checked on their own below.
        EXPECT_EQ(statements[0]["sql"].asString(),
                  " SELECT * FROM logs" + c.condition + " ORDER BY time DESC");
        EXPECT_EQ(statements[0]["limit"].asInt(), 3);
        EXPECT_EQ(statements[0]["offset"].asInt(), 1);
        EXPECT_EQ(statements[1]["call"].asString(), "execute");
        EXPECT_EQ(
            statements[1]["sql"].asString(),
            "SELECT level, count(*) AS count_result FROM logs " + c.condition + " GROUP BY level");
    }
}

TEST_F(LogDbTest, UnfilteredStatementsAreExact) {
    Fill();
    std::vector<LogDbRecord> records;
    Counts counts;
    // -1 for both means no limit and no offset. Here the statements are spelled out in full, so
    // that a mistake in the way StatementTexts puts its expected texts together cannot hide a
    // changed one.
    ASSERT_EQ(LogDbRecord::logList(-1, -1, 0, 0, {}, "", records, counts), 0);
    std::vector<Json::Value> statements = Statements();
    ASSERT_EQ(statements.size(), 2u);
    EXPECT_EQ(statements[0]["sql"].asString(), " SELECT * FROM logs WHERE 1=1 ORDER BY time DESC");
    // The two spaces before WHERE belong to the exact text: the count statement ends its table
    // name with a space, and the condition starts with one.
    EXPECT_EQ(statements[1]["sql"].asString(),
              "SELECT level, count(*) AS count_result FROM logs  WHERE 1=1 GROUP BY level");
}

// ---- Listing: what is selected
// -------------------------------------------------------------------

TEST_F(LogDbTest, ListsEveryRowNewestFirstWithItsFields) {
    Fill();
    std::vector<LogDbRecord> records;
    Counts counts;
    ASSERT_EQ(LogDbRecord::logList(-1, -1, 0, 0, {}, "", records, counts), 0);
    EXPECT_EQ(Ids(records), (IdList{6, 5, 4, 3, 2, 1}));
    ASSERT_EQ(records.size(), 6u);
    // The second newest row, picked because its text holds a quote and a comma, which have to come
    // out of the database unchanged.
    EXPECT_EQ(records[1].toString(), " 5 , 500 , warn , SYSTEM , It's split, don't panic");
    EXPECT_EQ(records[5].toString(), " 1 , 100 , info , admin , Cluster [c1] was created");
    // Rows 1, 4 and 6 are info, 2 and 5 warn, and 3 err. The three counts add up to the six rows
    // listed.
    EXPECT_EQ(counts, (Counts{{"err", 1}, {"info", 3}, {"warn", 2}}));
    EXPECT_TRUE(node().LogLines().empty());
}

TEST_F(LogDbTest, FiltersSelectRowsAndCounts) {
    Fill();
    // Each case gives the rows and the counts that the same filters must produce. "admin" finds
    // row 1 by its user and row 4 by its text; "c?]" finds "c1]" in row 1; "[ab]o" finds "bo" in
    // "bob". Both time bounds are inclusive, so 200 to 400 keeps rows 2, 3 and 4. Different
    // filters are joined with AND, levels with OR: "all together" drops row 6, which is at 600 and
    // so after 550.
    struct Case {
        const char* name;
        std::vector<std::string> levels;
        std::string keyword;
        int from;
        int to;
        IdList ids;
        Counts counts;
    } cases[] = {
        // The keyword is a GLOB pattern over the user name and the text, case sensitive.
        {"user or text", {}, "admin", 0, 0, {4, 1}, {{"info", 2}}},
        {"star", {}, "Sw*unavailable", 0, 0, {2}, {{"warn", 1}}},
        {"question mark", {}, "c?]", 0, 0, {1}, {{"info", 1}}},
        {"class", {}, "[ab]o", 0, 0, {3}, {{"err", 1}}},
        {"case", {}, "done", 0, 0, {}, {}},
        {"quote", {}, "It's", 0, 0, {5}, {{"warn", 1}}},
        {"levels or", {"err", "warn"}, "", 0, 0, {5, 3, 2}, {{"err", 1}, {"warn", 2}}},
        {"unknown level", {"debug"}, "", 0, 0, {}, {}},
        {"from", {}, "", 400, 0, {6, 5, 4}, {{"info", 2}, {"warn", 1}}},
        {"to", {}, "", 0, 200, {2, 1}, {{"info", 1}, {"warn", 1}}},
        {"window", {}, "", 200, 400, {4, 3, 2}, {{"err", 1}, {"info", 1}, {"warn", 1}}},
        {"all together", {"info", "warn"}, "SYSTEM", 150, 550, {5, 2}, {{"warn", 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<LogDbRecord> records;
        Counts counts;
        ASSERT_EQ(LogDbRecord::logList(-1, -1, c.from, c.to, c.levels, c.keyword, records, counts),
                  0);
        EXPECT_EQ(Ids(records), c.ids);
        EXPECT_EQ(counts, c.counts);
    }
}

TEST_F(LogDbTest, PagesTakeRowsButCountsFollowTheFilters) {
    Fill();
    // Offsets count from the newest row. 2/5 leaves only the sixth row, id 1; an offset of 6 is
    // past the end and gives an empty page without an error. A limit of -1 takes all rows from the
    // offset on, and an offset of -1 works like 0.
    struct Case {
        int limit;
        int offset;
        IdList ids;
    } cases[] = {
        {2, 0, {6, 5}}, {2, 2, {4, 3}},  {2, 4, {2, 1}},     {2, 5, {1}},
        {10, 6, {}},    {-1, 4, {2, 1}}, {3, -1, {6, 5, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.limit) + "/" + std::to_string(c.offset));
        std::vector<LogDbRecord> records;
        Counts counts;
        ASSERT_EQ(LogDbRecord::logList(c.limit, c.offset, 0, 0, {}, "", records, counts), 0);
        EXPECT_EQ(Ids(records), c.ids);
        // The counts are the same for every page, the empty one included, because the count
        // statement has no limit. A caller can use them to work out the number of pages.
        EXPECT_EQ(counts, (Counts{{"err", 1}, {"info", 3}, {"warn", 2}}));
    }
}

TEST_F(LogDbTest, LimitZeroListsNoRowsButCounts) {
    Fill();
    std::vector<LogDbRecord> records;
    Counts counts;
    // With a limit of 0 the page query is not run at all, as the single recorded statement shows.
    // A caller who needs only the numbers per level pays for one query.
    ASSERT_EQ(LogDbRecord::logList(0, 0, 0, 0, {"warn", "err"}, "", records, counts), 0);
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(counts, (Counts{{"err", 1}, {"warn", 2}}));
    std::vector<Json::Value> statements = Statements();
    ASSERT_EQ(statements.size(), 1u);
    EXPECT_EQ(statements[0]["call"].asString(), "execute");
}

TEST_F(LogDbTest, OutputsAreAppendedNotCleared) {
    Fill();
    // The record 99 and the two old counts show what a caller gets who reuses the containers: new
    // rows are added behind the old ones, and only "info" gets a count. To start afresh, the
    // caller has to clear both first.
    std::vector<LogDbRecord> records(1, LogDbRecord(99, 1, "old", "x", "earlier"));
    Counts counts{{"err", 40}, {"debug", 7}};
    ASSERT_EQ(LogDbRecord::logList(-1, -1, 0, 0, {"info"}, "", records, counts), 0);
    EXPECT_EQ(Ids(records), (IdList{99, 6, 4, 1}));
    // Levels the query does not return keep their earlier counts.
    EXPECT_EQ(counts, (Counts{{"debug", 7}, {"err", 40}, {"info", 3}}));
}

TEST_F(LogDbTest, InjectionAttemptsSelectNothingAndDeleteNothing) {
    Fill();
    // Each text tries to end its SQL literal early. As quotes are doubled, "x') OR 1=1 --" stays
    // one pattern, '*x'') OR 1=1 --*', which matches no row, and "info' OR '1'='1" is merely the
    // name of a level that does not exist.
    struct Case {
        std::vector<std::string> levels;
        std::string keyword;
    } cases[] = {
        {{}, "x') OR 1=1 --"},
        {{}, "*') OR ('1'='1"},
        {{}, "'; DELETE FROM logs; --"},
        {{}, "x*') UNION SELECT 1, 2, 'info', 'u', 'm' --"},
        {{"info' OR '1'='1"}, ""},
        {{"x') OR (1=1"}, ""},
        {{"info'; DELETE FROM logs; --"}, ""},
        {{"warn", "x' OR level='info"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyword + (c.levels.empty() ? "" : c.levels.back()));
        std::vector<LogDbRecord> records;
        Counts counts;
        ASSERT_EQ(LogDbRecord::logList(-1, -1, 0, 0, c.levels, c.keyword, records, counts), 0);
        // Only a level of the list that really exists is selected.
        bool warn = !c.levels.empty() && c.levels[0] == "warn";
        // In the last case "warn" is a real level, so rows 5 and 2 are right. If the second level
        // could break out of its quotes, the info rows 6, 4 and 1 would be listed as well.
        EXPECT_EQ(Ids(records), warn ? (IdList{5, 2}) : IdList());
        EXPECT_EQ(counts, warn ? (Counts{{"warn", 2}}) : Counts());
        // Counted anew after each case, because a DELETE that got through would not show in the
        // listing that carried it.
        EXPECT_EQ(RowCount(), 6);
    }
}

TEST_F(LogDbTest, LargeAndOddNumbersAreConverted) {
    quelha_test::CreateLogTable(node());
    // 9000000000000000000 is just below 2^63 - 1, the largest integer that SQLite stores, and far
    // above what 32 bits hold. A time that passed through an int on its way would come out
    // different.
    quelha_test::InsertLog(node(), 9000000000000000000ll, "info", "u", "far future");
    quelha_test::RunSqlite(node(), kLogDbPath,
                           "INSERT INTO logs (id, time, level, username, msg) VALUES (2147483647, "
                           "-5, 'info', 'u', 'before 1970')");
    std::vector<LogDbRecord> records;
    Counts counts;
    ASSERT_EQ(LogDbRecord::logList(-1, -1, 0, 0, {}, "", records, counts), 0);
    ASSERT_EQ(records.size(), 2u);
    // The far future row has the larger time and so comes first. The sort uses the stored -5 of
    // the other row, before it is turned into 0 for the record.
    EXPECT_EQ(records[0].id, 1);
    EXPECT_EQ(records[0].time, 9000000000000000000ull);
    EXPECT_EQ(records[1].id, 2147483647);
    // A negative time is not a time of the log: it reads as 0.
    EXPECT_EQ(records[1].time, 0ull);
    EXPECT_EQ(counts, (Counts{{"info", 2}}));
}

// ---- Skipped rows and failures
// -------------------------------------------------------------------

TEST_F(LogDbTest, RowsWithAMissingFieldAreSkipped) {
    // A table without the NOT NULL constraints, so that fields can be missing.
    quelha_test::RunSqlite(node(), kLogDbPath,
                           "CREATE TABLE logs (id INTEGER PRIMARY KEY, time INTEGER, level TEXT, "
                           "username TEXT, msg TEXT);"
                           "INSERT INTO logs VALUES (1, 100, 'info', 'u', 'good');"
                           "INSERT INTO logs VALUES (2, NULL, 'info', 'u', 'no time');"
                           "INSERT INTO logs VALUES (3, 300, 'warn', NULL, 'no user');"
                           "INSERT INTO logs VALUES (4, 400, 'info', 'u', NULL);"
                           "INSERT INTO logs VALUES (5, 500, NULL, 'u', 'no level');"
                           "INSERT INTO logs VALUES (6, 600, 'warn', 'u', 'good too');");
    std::vector<LogDbRecord> records;
    Counts counts;
    ASSERT_EQ(LogDbRecord::logList(-1, -1, 0, 0, {}, "", records, counts), 0);
    // Rows 2 to 5 lack one field each and are dropped one by one. The rows around them are still
    // listed, and the call still succeeds.
    EXPECT_EQ(Ids(records), (IdList{6, 1}));
    // The NULL level's count is skipped too.
    EXPECT_EQ(counts, (Counts{{"info", 3}, {"warn", 2}}));
    int skipped = 0;
    // Both the tag and the text have to be on the same line, so that other messages are not
    // counted as skipped rows.
    for (const std::string& line : node().LogLines()) {
        if (line.find("[HA-ERROR] ha_log:") != std::string::npos &&
            line.find("Failed to get some field from HA log query result") != std::string::npos) {
            ++skipped;
        }
    }
    // Four rows and one count were skipped.
    EXPECT_EQ(skipped, 5);
}

TEST_F(LogDbTest, ATableWithoutAColumnSkipsEveryRowAndFailsTheCounts) {
    quelha_test::RunSqlite(node(), kLogDbPath,
                           "CREATE TABLE logs (id INTEGER PRIMARY KEY, time INTEGER, "
                           "username TEXT, msg TEXT);"
                           "INSERT INTO logs VALUES (1, 100, 'u', 'no level column');");
    std::vector<LogDbRecord> records;
    Counts counts;
    // "SELECT *" works without the column, so the row is read and then skipped because it has no
    // level. The count statement names the column itself and fails, and that makes the whole call
    // return 1.
    EXPECT_EQ(LogDbRecord::logList(-1, -1, 0, 0, {}, "", records, counts), 1);
    EXPECT_TRUE(records.empty());
    EXPECT_TRUE(node().LogContains("Failed to get some field from HA log query result"));
    EXPECT_TRUE(node().LogContains("SELECT error: no such column: level"));
}

TEST_F(LogDbTest, ACountFailureKeepsTheRecordsAlreadyListed) {
    // A view whose oldest row fails when its level is read: the newest page reads only the
    // newest row (in the order of the index), the counts read every row.
    quelha_test::RunSqlite(
        node(), kLogDbPath,
        "CREATE TABLE base (id INTEGER PRIMARY KEY, time INTEGER NOT NULL, level TEXT NOT NULL, "
        "username TEXT NOT NULL, msg TEXT NOT NULL);"
        "CREATE INDEX base_time ON base(time);"
        "INSERT INTO base VALUES (1, 100, 'info', 'u', 'not json'), (2, 200, 'warn', 'u', '{}');"
        "CREATE VIEW logs AS SELECT id, time, CASE WHEN id = 1 THEN json(msg) ELSE level END AS "
        "level, username, msg FROM base;");
    std::vector<LogDbRecord> records;
    Counts counts{{"old", 1}};
    // With a limit of 1 the page stops at row 2, whose level is the plain "warn". Grouping by
    // level has to read row 1 too, where json('not json') raises the error. The result is 1
    // although records already holds a row, while the old count stays as it was.
    EXPECT_EQ(LogDbRecord::logList(1, 0, 0, 0, {}, "", records, counts), 1);
    EXPECT_EQ(Ids(records), (IdList{2}));
    EXPECT_EQ(counts, (Counts{{"old", 1}}));
    EXPECT_TRUE(node().LogContains("SELECT error: malformed JSON"));
}

TEST_F(LogDbTest, FailuresAreLoggedAndReported) {
    // The limit chooses the statement that fails: with 10 the page query meets the missing table
    // first, with 0 it is skipped and the count statement reports the error.
    struct Case {
        const char* name;
        const char* setup;  // SQL, or nullptr for a file that is not a database
        int limit;
        std::string log;
    } cases[] = {
        {"not a database", nullptr, 10,
         "Failed to connect to HA log database, Path:/var/lib/ha/sync/quelha.db"},
        {"no table", "CREATE TABLE other (x INTEGER)", 10,
         "Failed to select from database. Query:[ SELECT * FROM logs WHERE 1=1 ORDER BY time "
         "DESC]"},
        {"no table, no page", "CREATE TABLE other (x INTEGER)", 0,
         "SELECT error: no such table: logs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeDatabase(c.setup);
        // Cleared after the database is made, so that the line count below covers the listing
        // alone.
        node().ClearLog();
        std::vector<LogDbRecord> records;
        Counts counts{{"info", 2}};
        EXPECT_EQ(LogDbRecord::logList(c.limit, 0, 0, 0, {}, "", records, counts), 1);
        EXPECT_TRUE(records.empty());
        EXPECT_EQ(counts, (Counts{{"info", 2}}));
        EXPECT_TRUE(node().LogContains("[HA-ERROR] ha_log:"));
        EXPECT_TRUE(node().LogContains(c.log));
        int lines = 0;
        for (const std::string& line : node().LogLines()) {
            // Only lines with an "[HA-" tag count, so continuation lines or other output do not
            // matter.
            lines += line.find("[HA-") != std::string::npos ? 1 : 0;
        }
        // One failure gives one message. A failing page query has to end the call before the
        // counts, or the missing table would be reported twice.
        EXPECT_EQ(lines, 1);
    }
}

TEST_F(LogDbTest, EveryWayOutReleasesTheDatabase) {
    // The descriptors are looked up by the path that node() maps the database to, not by the path
    // the code under test is given.
    std::string mapped = node().Path(kLogDbPath);
    // Listing and clearing can end differently on the same file. A table without a level column
    // fails the counts, but its rows can still be deleted, so the results are 1 and 0. A view
    // cannot be deleted from, so both fail. The success case has a row with a NULL user, which
    // also takes the path that skips a row.
    struct Case {
        const char* name;
        const char* setup;
        int limit;
        int listResult;
        int clearResult;
    } cases[] = {
        {"success",
         "CREATE TABLE logs (id INTEGER PRIMARY KEY, time INTEGER, level TEXT, username TEXT, msg "
         "TEXT); INSERT INTO logs VALUES (1, 1, 'info', 'u', 'm'), (2, 2, 'info', NULL, 'm');",
         10, 0, 0},
        {"listing fails", "CREATE TABLE other (x INTEGER)", 10, 1, 1},
        {"counting fails", "CREATE TABLE logs (id INTEGER, time INTEGER, username TEXT, msg TEXT)",
         10, 1, 0},
        {"view", "CREATE TABLE base (x INTEGER); CREATE VIEW logs AS SELECT x FROM base", 0, 1, 1},
        {"not a database", nullptr, 10, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeDatabase(c.setup);
        std::vector<LogDbRecord> records;
        Counts counts;
        EXPECT_EQ(LogDbRecord::logList(c.limit, 0, 0, 0, {}, "", records, counts), c.listResult);
        // SQLite keeps the file open as long as a connection, or a statement on it that was not
        // finalized, is left. Zero is checked after each of the two calls, so a leak can be put
        // down to the right one.
        EXPECT_EQ(quelha_test::OpenDescriptors(mapped), 0);
        EXPECT_EQ(LogDbRecord::logClear(), c.clearResult);
        EXPECT_EQ(quelha_test::OpenDescriptors(mapped), 0);
    }
}

// ---- Clearing
// ------------------------------------------------------------------------------------

TEST_F(LogDbTest, ClearDeletesEveryRow) {
    Fill();
    EXPECT_EQ(LogDbRecord::logClear(), 0);
    EXPECT_EQ(RowCount(), 0);
    EXPECT_TRUE(node().LogContains("[HA-NOTICE] ha_log:"));
    EXPECT_TRUE(node().LogContains("Cleared log DB"));
    // Taken before the second listing, which would add two statements of its own. The query made
    // by RowCount() is not in the record, so only the DELETE is expected.
    std::vector<Json::Value> statements = Statements();
    ASSERT_EQ(statements.size(), 1u);
    EXPECT_EQ(statements[0]["call"].asString(), "execute");
    EXPECT_EQ(statements[0]["sql"].asString(), "DELETE from logs");
    std::vector<LogDbRecord> records;
    Counts counts;
    // Only the rows are deleted and the table stays, so listing afterwards succeeds with empty
    // results instead of failing for want of a table.
    ASSERT_EQ(LogDbRecord::logList(-1, -1, 0, 0, {}, "", records, counts), 0);
    EXPECT_TRUE(records.empty());
    EXPECT_TRUE(counts.empty());
}

TEST_F(LogDbTest, ClearFailuresAreLogged) {
    // A view lets the database open normally and then refuses the DELETE, which reaches the
    // failure of the statement. The second half below uses a file that is no database and so fails
    // one step earlier, on connecting.
    quelha_test::RunSqlite(node(), kLogDbPath,
                           "CREATE TABLE base (x INTEGER); CREATE VIEW logs AS SELECT x FROM base");
    EXPECT_EQ(LogDbRecord::logClear(), 1);
    EXPECT_TRUE(node().LogContains("SELECT error: cannot modify logs because it is a view"));
    // The notice may be written only after the DELETE has succeeded, or the log would claim a
    // clearing that did not happen.
    EXPECT_FALSE(node().LogContains("Cleared log DB"));

    node().Remove(kLogDbPath);
    node().ClearLog();
    node().WriteFile(kLogDbPath, "garbage, not SQLite\n");
    EXPECT_EQ(LogDbRecord::logClear(), 1);
    EXPECT_TRUE(node().LogContains(
        "Failed to connect to HA log database, Path:/var/lib/ha/sync/quelha.db"));
}

// ---- Export -------------------------------------------------------------------------------------

const char kHtmlHead[] =
    "<html><head>\n"
    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8;\">\n"
    "</head>\n"
    "<body>\n"
    "<center><h2>HA Manager Log</h2></center>\n"
    "<table border=1 width=95%>\n";

// Compares whole responses byte by byte, so what varies from run to run is pinned in SetUp() (time
// zone and titles) or read back from the output and checked there (the file name). Run() makes the
// export, and CsvHead(), HtmlHead() and HtmlRow() build the text to compare it with.
class LogExportTest : public NodeRootTest {
  protected:
    void SetUp() override {
        // The base class has to be set up first, because the titles below are written into its
        // node.
        NodeRootTest::SetUp();
        setenv("TZ", "UTC", 1);
        // localtime_r need not look at TZ again by itself; tzset makes the new zone take effect,
        // here and wherever a test changes it.
        tzset();
        // The titles are spread over the bundle's sections.
        quelha_test::WriteTexts(node(), kSystemTexts, "enu",
                                {{"common", {{"log_time", "Time"}}},
                                 {"log", {{"logattr", "Level"}, {"log_action", "Action"}}},
                                 {"tree", {{"log_account", "Account"}}}});
    }

    // 1706706309 is 2024/01/31 13:05:09 in UTC, and the second row is one second later, so it
    // comes first in the export. Its text holds quotes, angle brackets and an ampersand, which CSV
    // and HTML have to treat differently.
    void Fill() {
        quelha_test::CreateLogTable(node());
        quelha_test::InsertLog(node(), 1706706309, "info", "admin", "Cluster [c1] was created");
        quelha_test::InsertLog(node(), 1706706310, "warn", "SYSTEM",
                               "Disk <b>1</b> & \"2\" missing");
    }

    // The result starts at -1, which no test expects, so an export that never ran cannot pass for
    // one that returned 0 or 1.
    struct Export {
        int result = -1;
        std::string out;
        std::string fileName;  // of the Content-Disposition line
    };

    // Whole seconds of the precise clock; the fraction is cut off, as it is not part of a file
    // name.
    static time_t PreciseSeconds() {
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        return ts.tv_sec;
    }

    // Runs the export and checks the file name against the time of the call.
    Export Run(const std::string& format, int from = 0, int to = 0,
               const std::vector<std::string>& levels = {}, const std::string& keyword = "") {
        Export e;
        // time() reads the kernel's coarse clock, which can lag a second behind the precise one
        // the export reads near a second's change: both ends come from the precise clock.
        time_t before = PreciseSeconds();
        // The result is stored through the captured reference, since the return value of
        // CaptureStdout is the output written during the call.
        e.out = quelha_test::CaptureStdout(
            node(), [&] { e.result = LogDbRecord::logExport(format, from, to, levels, keyword); });
        time_t after = PreciseSeconds();
        std::smatch m;
        static const std::regex kName("Content-Disposition:attachment; filename=\"([^\"]*)\"");
        // Output without this header line leaves fileName empty and is not an error here: unknown
        // formats and failed listings write nothing. Tests that need a name assert it themselves.
        if (std::regex_search(e.out, m, kName)) {
            e.fileName = m[1];
            std::set<std::string> names;
            // The second can change while the export runs, so the name for each second from before
            // to after is allowed. A call from 13:05:09 to 13:05:10 accepts two names, and the
            // export has to have used one of them.
            for (time_t t = before; t <= after; ++t) {
                struct tm tmv;
                localtime_r(&t, &tmv);
                char buffer[64];
                strftime(buffer, sizeof(buffer), "HA_Manager_Log_%Y-%m-%d-%H-%M-%S.", &tmv);
                // The pattern ends with the dot, so the format itself becomes the extension, as in
                // HA_Manager_Log_2024-01-31-13-05-09.csv.
                names.insert(buffer + format);
            }
            EXPECT_EQ(names.count(e.fileName), 1u) << e.fileName;
        }
        return e;
    }

    static std::string CsvHead(const std::string& fileName,
                               const std::string& titles = "Level,Time,Account,Action") {
        // Header lines and CSV lines both end with CR LF, and the empty line between them ends the
        // headers. The titles are a parameter in their finished form, with quotes where a title
        // needs them.
        return "Content-Type: text/csv\r\nContent-Disposition:attachment; filename=\"" + fileName +
               "\"\r\n\r\nHA Manager Log\r\n" + titles + "\r\n";
    }

    static std::string HtmlHead(const std::string& fileName) {
        // Only the headers use CR LF; the lines of the document end with a bare LF.
        return "Content-Type: text/html\r\nContent-Disposition:attachment; filename=\"" + fileName +
               "\"\r\n\r\n" + kHtmlHead +
               "<tr><th>Level</th><th>Time</th><th>Account</th><th>Action</th></tr>\n";
    }

    static std::string HtmlRow(const std::string& level, const std::string& time,
                               const std::string& user, const std::string& event) {
        // Puts the values in as they are, so callers pass them already escaped. The align
        // attributes hold the names of the title texts and belong to the exact bytes.
        return "<tr><td align=\"logattr\" >" + level + "</td><td align=\"log_time\" >" + time +
               "</td><td align=\"log_account\" >" + user + "</td><td align=\"log_action\" >" +
               event + "</td></tr>\n";
    }
};

TEST_F(LogExportTest, CsvResponseIsExact) {
    Fill();
    Export e = Run("csv");
    EXPECT_EQ(e.result, 0);
    ASSERT_FALSE(e.fileName.empty()) << e.out;
    // The newer row comes first. Its text is quoted because it contains quotes, and each of these
    // is doubled; the angle brackets and the ampersand stay as they are in CSV.
    EXPECT_EQ(e.out, CsvHead(e.fileName) +
                         "warn,2024/01/31 13:05:10,SYSTEM,\"Disk <b>1</b> & \"\"2\"\" missing\"\r\n"
                         "info,2024/01/31 13:05:09,admin,Cluster [c1] was created\r\n");
    // Every row of the log, in one listing.
    std::vector<Json::Value> statements = quelha_test::DbStatements(node());
    ASSERT_EQ(statements.size(), 2u);
    EXPECT_EQ(statements[0]["call"].asString(), "select_limit");
    EXPECT_EQ(statements[0]["sql"].asString(), " SELECT * FROM logs WHERE 1=1 ORDER BY time DESC");
    // -1 for both turns paging off, so the export is not cut at some page size.
    EXPECT_EQ(statements[0]["limit"].asInt(), -1);
    EXPECT_EQ(statements[0]["offset"].asInt(), -1);
}

TEST_F(LogExportTest, HtmlResponseIsExact) {
    Fill();
    Export e = Run("html");
    EXPECT_EQ(e.result, 0);
    ASSERT_FALSE(e.fileName.empty()) << e.out;
    // Here the quotes, angle brackets and ampersand of the text become entities, and no quoting is
    // added. The closing tags follow the last row once.
    EXPECT_EQ(e.out,
              HtmlHead(e.fileName) +
                  HtmlRow("warn", "2024/01/31 13:05:10", "SYSTEM",
                          "Disk &lt;b&gt;1&lt;/b&gt; &amp; &quot;2&quot; missing") +
                  HtmlRow("info", "2024/01/31 13:05:09", "admin", "Cluster [c1] was created") +
                  "</table></body></html>\n");
}

TEST_F(LogExportTest, FiltersChooseTheRows) {
    Fill();
    quelha_test::InsertLog(node(), 1706706400, "err", "bob", "Upgrade of [b] failed");
    // The new row fails two filters: its time is one second past the upper bound, and "err" is not
    // in the list. The keyword "s" is in the text of both other rows, "Cluster" and "Disk".
    Export e = Run("csv", 1706706300, 1706706399, {"info", "warn"}, "s");
    EXPECT_EQ(e.result, 0);
    EXPECT_EQ(e.out, CsvHead(e.fileName) +
                         "warn,2024/01/31 13:05:10,SYSTEM,\"Disk <b>1</b> & \"\"2\"\" missing\"\r\n"
                         "info,2024/01/31 13:05:09,admin,Cluster [c1] was created\r\n");
    e = Run("csv", 0, 0, {"err"}, "");
    EXPECT_EQ(e.out, CsvHead(e.fileName) + "err,2024/01/31 13:06:40,bob,Upgrade of [b] failed\r\n");
    std::vector<Json::Value> statements = quelha_test::DbStatements(node());
    // Two exports with two statements each, because an export lists through the same page and
    // count queries. Index 0 is the page query of the first export.
    ASSERT_EQ(statements.size(), 4u);
    EXPECT_EQ(statements[0]["sql"].asString(),
              " SELECT * FROM logs WHERE ((username GLOB '*s*') OR (msg GLOB '*s*')) AND ( "
              "level='info' OR level='warn') AND time >= 1706706300 AND time <= 1706706399 ORDER "
              "BY time DESC");
}

TEST_F(LogExportTest, NoMatchingRowsGiveTheHeadersOnly) {
    Fill();
    // A filter that matches no row is a success: the download still has its titles, and the HTML
    // document is still closed properly.
    Export csv = Run("csv", 0, 0, {}, "no such text");
    EXPECT_EQ(csv.result, 0);
    EXPECT_EQ(csv.out, CsvHead(csv.fileName));
    Export html = Run("html", 0, 0, {"debug"}, "");
    EXPECT_EQ(html.result, 0);
    EXPECT_EQ(html.out, HtmlHead(html.fileName) + "</table></body></html>\n");
}

TEST_F(LogExportTest, NoDatabaseExportsTheEmptyDocument) {
    // A missing database counts as an empty log, as it does for logList(), and the export must not
    // create the file either.
    Export csv = Run("csv");
    EXPECT_EQ(csv.result, 0);
    EXPECT_EQ(csv.out, CsvHead(csv.fileName));
    Export html = Run("html");
    EXPECT_EQ(html.result, 0);
    EXPECT_EQ(html.out, HtmlHead(html.fileName) + "</table></body></html>\n");
    EXPECT_FALSE(node().Exists(kLogDbPath));
}

TEST_F(LogExportTest, OtherFormatsWriteNothing) {
    Fill();
    // The format has to match exactly, including case and spaces. Anything else returns 0 with no
    // output, not even headers, so the result alone does not tell it from a finished export.
    for (const char* format : {"CSV", "HTML", "Html", "xml", "", "csv ", "txt"}) {
        SCOPED_TRACE(format);
        Export e = Run(format);
        EXPECT_EQ(e.result, 0);
        EXPECT_EQ(e.out, "");
    }
    EXPECT_FALSE(node().LogContains("[HA-ERROR]"));
}

TEST_F(LogExportTest, AFailedListingWritesNothing) {
    node().WriteFile(kLogDbPath, "not a database\n");
    for (const char* format : {"csv", "html"}) {
        SCOPED_TRACE(format);
        node().ClearLog();
        Export e = Run(format);
        EXPECT_EQ(e.result, 1);
        // Not even the headers may be written, so the listing has to be complete before the first
        // byte of the response goes out.
        EXPECT_EQ(e.out, "");
        EXPECT_TRUE(node().LogContains(
            "Failed to connect to HA log database, Path:/var/lib/ha/sync/quelha.db"));
        EXPECT_TRUE(node().LogContains("[HA-ERROR] ha_log:"));
        // Two messages are expected for one failure: the cause from the listing, and this one from
        // the export that gave up because of it.
        EXPECT_TRUE(node().LogContains("Failed to list log"));
    }
}

TEST_F(LogExportTest, CsvFieldsAreQuotedAndFormulasNeutralised) {
    // A comma, quote, CR or LF anywhere puts the field in quotes, with inner quotes doubled. A
    // leading =, +, -, @ or tab also gets an apostrophe in front, so that a spreadsheet takes it
    // as text: "=1+2" becomes "'=1+2" inside quotes. The same characters further in, as in
    // "a=b+c-d@e", change nothing.
    struct Case {
        std::string value;
        std::string field;
    } cases[] = {
        {"plain text", "plain text"},
        {"", ""},
        {"a=b+c-d@e", "a=b+c-d@e"},
        {"it's", "it's"},
        {"one, two", "\"one, two\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"line\nbreak", "\"line\nbreak\""},
        {"carriage\rreturn", "\"carriage\rreturn\""},
        {"=1+2", "\"'=1+2\""},
        {"+41 00", "\"'+41 00\""},
        {"-2", "\"'-2\""},
        {"@SUM(A1:A2)", "\"'@SUM(A1:A2)\""},
        {"\tindent", "\"'\tindent\""},
        {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
        {"=SUM(A1:A2), x", "\"'=SUM(A1:A2), x\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // Each value gets a fresh table, so that the export holds exactly one row. The empty value
        // is a real string and not NULL, so its row is not skipped.
        node().Remove(kLogDbPath);
        quelha_test::CreateLogTable(node());
        // The value in every text column.
        quelha_test::InsertLog(node(), 1706706309, c.value, c.value, c.value);
        Export e = Run("csv");
        // The same form is expected in all three text columns, while the time is written without
        // quotes.
        EXPECT_EQ(e.out, CsvHead(e.fileName) + c.field + ",2024/01/31 13:05:09," + c.field + "," +
                             c.field + "\r\n");
    }
}

TEST_F(LogExportTest, CsvTitlesAreQuotedToo) {
    // Titles follow the same rules as values: "=Level" gets the apostrophe and "Time, UTC" the
    // quotes. There is no database here, so the output ends after the title line.
    quelha_test::WriteTexts(node(), kSystemTexts, "enu",
                            {{"log",
                              {{"logattr", "=Level"},
                               {"log_time", "Time, UTC"},
                               {"log_account", "Account \"name\""},
                               {"log_action", "Action"}}}});
    Export e = Run("csv");
    EXPECT_EQ(e.out,
              CsvHead(e.fileName, "\"'=Level\",\"Time, UTC\",\"Account \"\"name\"\"\",Action"));
}

TEST_F(LogExportTest, HtmlValuesAreEscaped) {
    quelha_test::CreateLogTable(node());
    // Markup in the level, the user and the text, as all three come from the database. The single
    // quote becomes &#39;, while the line break and the comma, which would matter in CSV, pass
    // through unchanged.
    quelha_test::InsertLog(node(), 1706706309, "<i>info</i>", "a&b",
                           "<b onclick='x'>bold</b>\nnext, line");
    Export e = Run("html");
    EXPECT_EQ(e.out, HtmlHead(e.fileName) +
                         HtmlRow("&lt;i&gt;info&lt;/i&gt;", "2024/01/31 13:05:09", "a&amp;b",
                                 "&lt;b onclick=&#39;x&#39;&gt;bold&lt;/b&gt;\nnext, line") +
                         "</table></body></html>\n");
}

TEST_F(LogExportTest, TimesThatAreNoDatesArePrintedAsNumbers) {
    // 253402300799 is the last second of year 9999, and its date has 19 characters, which with the
    // closing null fill the 20 bytes. One second later the year has five digits, so the plain
    // number is shown instead. The last case is the largest integer SQLite can store.
    struct Case {
        long long time;
        std::string shown;
    } cases[] = {
        {0, "1970/01/01 00:00:00"},
        {1706706309, "2024/01/31 13:05:09"},
        {253402300799, "9999/12/31 23:59:59"},
        // Year 10000 does not fit the 20-byte date.
        {253402300800, "253402300800"},
        // localtime cannot render a year this far away.
        {9000000000000000000ll, "9000000000000000000"},
        {9223372036854775807ll, "9223372036854775807"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        node().Remove(kLogDbPath);
        quelha_test::CreateLogTable(node());
        quelha_test::InsertLog(node(), c.time, "info", "u", "e");
        // Both formats are checked on the same row, because they have to fall back to the number
        // at the same times.
        Export csv = Run("csv");
        EXPECT_EQ(csv.out, CsvHead(csv.fileName) + "info," + c.shown + ",u,e\r\n");
        Export html = Run("html");
        EXPECT_EQ(html.out, HtmlHead(html.fileName) + HtmlRow("info", c.shown, "u", "e") +
                                "</table></body></html>\n");
    }
}

TEST_F(LogExportTest, TimesAreLocalTime) {
    // In a POSIX TZ value the sign is reversed: "EET-2" lies two hours ahead of UTC, so 13:05:09
    // is shown as 15:05:09. It has to be set here, after SetUp() has chosen UTC.
    setenv("TZ", "EET-2", 1);
    tzset();
    Fill();
    Export e = Run("csv");
    EXPECT_NE(e.out.find("info,2024/01/31 15:05:09,admin,"), std::string::npos) << e.out;
    // A name that is not empty has also passed the check in Run(), which builds the allowed names
    // in the same local time.
    EXPECT_FALSE(e.fileName.empty());
}

TEST_F(LogExportTest, TitlesComeFromTheWebLanguage) {
    // The two languages differ so that the result shows which key counts: "language" chooses the
    // titles, not "maillang".
    node().WriteFile("/etc/quelinfo.conf", "maillang=enu\nlanguage=ger\n");
    quelha_test::WriteTexts(node(), kSystemTexts, "ger",
                            {{"log", {{"logattr", "Stufe"}, {"log_time", "Zeit"}}},
                             {"tree", {{"log_account", "Konto"}}}});
    Export e = Run("csv");
    // "log_action" is missing in German: the English text stands in.
    EXPECT_EQ(e.out, CsvHead(e.fileName, "Stufe,Zeit,Konto,Action"));
}

TEST_F(LogExportTest, MissingTitlesAreEmpty) {
    // Takes away the texts written in SetUp(). The export goes on with empty titles and keeps all
    // four header cells, so the columns still line up with the rows.
    node().Remove(std::string(kSystemTexts) + "/enu/strings");
    Export e = Run("html");
    EXPECT_NE(e.out.find("<tr><th></th><th></th><th></th><th></th></tr>\n"), std::string::npos)
        << e.out;
}

}  // namespace
