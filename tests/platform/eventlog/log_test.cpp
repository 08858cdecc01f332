// Event log of the platform stand-in: rows of the node's event database, read back with the
// sqlite3 program.
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/ha_log.h>
#include <quelplatform/eventlog.h>
#include <quelplatform/qlibc.h>

#include "node_root.h"
#include "process_support.h"

namespace {

// The log calls choose this database themselves, as no test passes them a path. The tests read it
// back through node().Path and the sqlite3 program.
const char kDb[] = "/var/lib/ha/sync/quelha.db";

// Makes one shell word of any text. Inside single quotes the shell takes everything literally
// except the quote itself, so that one closes the word, adds an escaped quote and opens it again:
// it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// Runs the statement on the database (read only) and returns the rows as JSON objects.
Json::Value Query(const std::string& dbPath, const std::string& sql) {
    // Read-only mode keeps a check from creating or changing the database it looks at. Both the
    // path and the statement pass through the shell, so both are quoted.
    std::string cmd = "sqlite3 -readonly -json " + ShellQuote(dbPath) + " " + ShellQuote(sql);
    FILE* pipe = popen(cmd.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run sqlite3";
        return Json::Value(Json::arrayValue);
    }
    std::string out;
    char buf[4096];
    size_t n;
    // Reads to the end before pclose, so the program can write all its output and its exit status
    // stands for the whole query.
    while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) {
        out.append(buf, n);
    }
    int status = pclose(pipe);
    // A failed query is reported without stopping here, because the fatal gtest checks cannot be
    // used in a function that returns a value.
    EXPECT_EQ(status, 0) << cmd << "\n" << out;
    Json::Value rows(Json::arrayValue);
    // For a statement without rows sqlite3 prints nothing, which is not valid JSON, so it is
    // turned into an empty array before the parser sees it.
    if (out.find_first_not_of(" \n") == std::string::npos) {
        return rows;
    }
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    EXPECT_TRUE(reader->parse(out.data(), out.data() + out.size(), &rows, &errors)) << out;
    return rows;
}

class EventLogTest : public quelha_test::NodeRootTest {
  protected:
    // Sorting by id gives the rows in the order they were written, so tests can match row numbers
    // to their calls.
    Json::Value Rows() {
        return Query(node().Path(kDb),
                     "SELECT id, time, level, username, msg FROM logs ORDER BY id");
    }
    // The message of the only row; fails when there is not exactly one.
    std::string OnlyMessage() {
        Json::Value rows = Rows();
        EXPECT_EQ(rows.size(), 1u);
        // The size is tested again because the check above does not stop the test, and the first
        // row may be absent.
        return rows.size() == 1 ? rows[0]["msg"].asString() : std::string();
    }
};

TEST_F(EventLogTest, ArrayEntryBecomesOneRow) {
    const char* strings[] = {"alpha", "pair", "alpha", "beta"};
    // The row's time is taken inside the call and cannot be known exactly, so it is bracketed by
    // one reading before and one after.
    time_t before = time(nullptr);
    // The count includes the host name, which comes first and becomes the prefix. The parameters
    // follow from 1: "pair" is the cluster, "alpha" the active server and "beta" the passive one.
    ASSERT_EQ(QLIBLogSetByArray("Pairvault", 0x2, 4, strings), 0);
    time_t after = time(nullptr);

    Json::Value rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["id"].asInt(), 1);
    EXPECT_GE(rows[0]["time"].asInt64(), static_cast<Json::Int64>(before));
    EXPECT_LE(rows[0]["time"].asInt64(), static_cast<Json::Int64>(after));
    EXPECT_EQ(rows[0]["level"].asString(), "info");
    EXPECT_EQ(rows[0]["username"].asString(), "SYSTEM");
    EXPECT_EQ(rows[0]["msg"].asString(),
              "[alpha] Cluster [pair] was created: active [alpha], passive [beta].");
}

TEST_F(EventLogTest, TableHasTheSharedSchema) {
    const char* strings[] = {"alpha"};
    // The table is created by the first entry, so one has to be written before its columns can be
    // looked at.
    ASSERT_EQ(QLIBLogSetByArray("Pairvault", 0x402, 1, strings), 0);
    Json::Value columns = Query(node().Path(kDb), "PRAGMA table_info(logs)");
    ASSERT_EQ(columns.size(), 5u);
    const char* names[] = {"id", "time", "level", "username", "msg"};
    const char* types[] = {"INTEGER", "INTEGER", "TEXT", "TEXT", "TEXT"};
    for (Json::ArrayIndex i = 0; i < 5; ++i) {
        EXPECT_EQ(columns[i]["name"].asString(), names[i]);
        EXPECT_EQ(columns[i]["type"].asString(), types[i]);
        // SQLite reports the primary key column as nullable unless NOT NULL is spelled out, so id
        // is the one column with 0 here.
        EXPECT_EQ(columns[i]["notnull"].asInt(), i == 0 ? 0 : 1) << names[i];
        EXPECT_EQ(columns[i]["pk"].asInt(), i == 0 ? 1 : 0) << names[i];
    }
    // The column list does not show AUTOINCREMENT, so it is looked for in the stored CREATE
    // statement.
    Json::Value sql = Query(node().Path(kDb), "SELECT sql FROM sqlite_master WHERE name='logs'");
    ASSERT_EQ(sql.size(), 1u);
    EXPECT_NE(sql[0]["sql"].asString().find("AUTOINCREMENT"), std::string::npos);
}

TEST_F(EventLogTest, ListEntryWithTheHostNameAlone) {
    // The variable form takes no count and reads texts up to the closing nullptr, which therefore
    // must not be left out.
    ASSERT_EQ(QLIBLogSetByVA("Pairvault", 0x402, "alpha", nullptr), 0);
    ASSERT_EQ(QLIBLogSetByVA("Pairvault", 0x1b, "alpha", "new-pair", nullptr), 0);
    Json::Value rows = Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["msg"].asString(), "[alpha] Disk hibernation was disabled.");
    EXPECT_EQ(rows[1]["msg"].asString(),
              "[alpha] The cluster host name was changed to [new-pair].");
    EXPECT_LT(rows[0]["id"].asInt(), rows[1]["id"].asInt());
}

TEST_F(EventLogTest, LevelsFollowTheEvent) {
    // No level is passed in. It comes from the event id, so the three ids here stand for one
    // error, one warning and one information entry.
    ASSERT_EQ(QLIBLogSetByVA("Pairvault", 0x1, "alpha", "pair", nullptr), 0);
    ASSERT_EQ(QLIBLogSetByVA("Pairvault", 0x207, "alpha", "beta", "sda", nullptr), 0);
    ASSERT_EQ(QLIBLogSetByVA("Pairvault", 0x5, "alpha", "pair", nullptr), 0);
    Json::Value rows = Rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]["level"].asString(), "err");
    EXPECT_EQ(rows[1]["level"].asString(), "warn");
    EXPECT_EQ(rows[2]["level"].asString(), "info");
    EXPECT_EQ(rows[1]["msg"].asString(), "[alpha] Disks of passive server [beta] are missing: sda");
}

TEST_F(EventLogTest, UnknownIdsGetTheGenericText) {
    // The id is printed in hex with at least four digits, so 0xabc becomes 0x0abc while 0x12345
    // stays whole. Parameters follow a colon, which is left out when only the host name is given.
    ASSERT_EQ(QLIBLogSetByVA("Pairvault", 0xabc, "alpha", "p1", "p2", nullptr), 0);
    ASSERT_EQ(QLIBLogSetByVA("Pairvault", 0x12345, "alpha", nullptr), 0);
    // The texts belong to the package: another package's id 0x2 is unknown.
    ASSERT_EQ(QLIBLogSetByVA("Other", 0x2, "alpha", "x", nullptr), 0);
    Json::Value rows = Rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]["msg"].asString(), "[alpha] Event [0x0abc]: p1, p2");
    EXPECT_EQ(rows[0]["level"].asString(), "info");
    EXPECT_EQ(rows[1]["msg"].asString(), "[alpha] Event [0x12345]");
    EXPECT_EQ(rows[2]["msg"].asString(), "[alpha] Event [0x0002]: x");
}

TEST_F(EventLogTest, EveryRaisedEventHasItsOwnTextTakingEachParameter) {
    using QUEL::HA::Lib::LogEvent::HAEventIdTable;
    for (const auto& entry : HAEventIdTable) {
        // The table's parameter count leaves out the host name, so an event with two parameters is
        // logged with three texts.
        std::vector<std::string> texts = {"host"};
        for (unsigned i = 1; i <= entry.paramCount; ++i) {
            texts.push_back("<P" + std::to_string(i) + ">");
        }
        // Pointers are gathered in a second loop, because adding to texts can move its strings and
        // leave earlier pointers dangling.
        std::vector<const char*> strings;
        for (const auto& t : texts) {
            strings.push_back(t.c_str());
        }
        ASSERT_EQ(QLIBLogSetByArray("Pairvault", entry.event, static_cast<int>(strings.size()),
                                    strings.data()),
                  0);
    }
    Json::Value rows = Rows();
    ASSERT_EQ(rows.size(), QUEL::HA::Lib::LogEvent::HAEventIdTableSize);
    for (Json::ArrayIndex r = 0; r < rows.size(); ++r) {
        // One row was written per table entry in table order, so the same index finds the event
        // behind a row.
        const auto& entry = HAEventIdTable[r];
        const std::string msg = rows[r]["msg"].asString();
        SCOPED_TRACE(msg);
        // Searching backwards from position 0 can match only at the start, so this checks that the
        // message begins with the host prefix.
        EXPECT_EQ(msg.rfind("[host] ", 0), 0u);
        EXPECT_EQ(msg.find("Event ["), std::string::npos) << std::hex << entry.event;
        for (unsigned i = 1; i <= entry.paramCount; ++i) {
            // The closing bracket keeps parameter 1 from being found inside parameter 10.
            const std::string p = "<P" + std::to_string(i) + ">";
            EXPECT_NE(msg.find(p), std::string::npos) << p;
            // Taken by the text, not appended as an unused parameter.
            EXPECT_EQ(msg.find("(" + p), std::string::npos) << p;
        }
    }
}

TEST_F(EventLogTest, EventsOnlyOthersRaiseHaveTextsToo) {
    // Only the host name is passed, so the parameter places in these texts may stay empty. The
    // check is just that the generic wording is not used.
    for (unsigned id : {0x6u, 0x14u, 0x20fu, 0x408u, 0x409u}) {
        ASSERT_EQ(QLIBLogSetByVA("Pairvault", id, "alpha", nullptr), 0);
    }
    Json::Value rows = Rows();
    ASSERT_EQ(rows.size(), 5u);
    for (const auto& row : rows) {
        EXPECT_EQ(row["msg"].asString().find("Event ["), std::string::npos) << row["msg"];
    }
}

// One entry to log and the complete message expected for it. The first text is the host name, as
// in the array call itself.
struct RenderCase {
    unsigned id;
    std::vector<std::string> strings;
    std::string msg;
};

// Googletest finds this function by the argument's type and uses it to name the case in its
// output. Without it the struct would be shown as raw bytes.
void PrintTo(const RenderCase& c, std::ostream* os) {
    *os << "0x" << std::hex << c.id << std::dec << " with " << c.strings.size() << " texts";
}

// Adds only the parameter interface. TestWithParam would bring in a second copy of the googletest
// base class next to the one the fixture already has.
class EventLogRenderTest : public EventLogTest, public ::testing::WithParamInterface<RenderCase> {};

TEST_P(EventLogRenderTest, FillsTheTemplate) {
    const RenderCase& c = GetParam();
    std::vector<const char*> strings;
    for (const auto& s : c.strings) {
        strings.push_back(s.c_str());
    }
    ASSERT_EQ(
        QLIBLogSetByArray("Pairvault", c.id, static_cast<int>(strings.size()), strings.data()), 0);
    // Reading the only row also shows that the table is still there after the case whose text
    // contains DROP TABLE.
    EXPECT_EQ(OnlyMessage(), c.msg);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EventLogRenderTest,
    ::testing::Values(
        // Parameters are placed by number, not by order of appearance.
        RenderCase{
            0x3,
            {"alpha", "srv-b", "srv-a"},
            "[alpha] Manual switchover started: [srv-a] hands the services over to [srv-b]."},
        // A missing parameter leaves its place empty.
        RenderCase{
            0x2, {"alpha", "pair"}, "[alpha] Cluster [pair] was created: active [], passive []."},
        // Parameters the text does not take are appended.
        RenderCase{0x402, {"alpha", "x", "y"}, "[alpha] Disk hibernation was disabled. (x, y)"},
        // Percent signs and placeholders inside a parameter stay as they are.
        RenderCase{0x1b,
                   {"alpha", "%2 100% %%"},
                   "[alpha] The cluster host name was changed to [%2 100% %%]."},
        // An empty host name (its getter failed) leaves no prefix.
        RenderCase{0x1b, {"", "pair"}, "The cluster host name was changed to [pair]."},
        // Quotes and statement text are data, never SQL.
        RenderCase{0x1b,
                   {"alpha", "x'); DROP TABLE logs; --"},
                   "[alpha] The cluster host name was changed to [x'); DROP TABLE logs; --]."},
        RenderCase{0x208,
                   {"alpha", "beta", "line1\nline2 \"q\""},
                   "[alpha] An operation failed on passive server [beta]: line1\nline2 \"q\""}));

TEST_F(EventLogTest, InvalidArgumentsWriteNothing) {
    const char* one[] = {"alpha"};
    const char* withNull[] = {"alpha", nullptr};
    // One text more than allowed. The same array serves the refused call with 257 and the accepted
    // one with 256.
    std::vector<const char*> many(257, "x");
    EXPECT_EQ(QLIBLogSetByArray(nullptr, 0x2, 1, one), -1);
    EXPECT_EQ(QLIBLogSetByArray("", 0x2, 1, one), -1);
    EXPECT_EQ(QLIBLogSetByArray("Pairvault", 0x2, 0, one), -1);
    EXPECT_EQ(QLIBLogSetByArray("Pairvault", 0x2, -1, one), -1);
    EXPECT_EQ(QLIBLogSetByArray("Pairvault", 0x2, 257, many.data()), -1);
    EXPECT_EQ(QLIBLogSetByArray("Pairvault", 0x2, 1, nullptr), -1);
    // The null sits at the second place, so the whole list has to be checked, not just the host
    // name.
    EXPECT_EQ(QLIBLogSetByArray("Pairvault", 0x2, 2, withNull), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_INVALID);
    // A nullptr straight after the id is an empty list, which is refused like a count of 0.
    EXPECT_EQ(QLIBLogSetByVA("Pairvault", 0x2, nullptr), -1);
    EXPECT_EQ(QLIBLogSetByVA(nullptr, 0x2, "alpha", nullptr), -1);
    // Refused calls do not even create the database file. This must be checked before the valid
    // call below, which does create it.
    EXPECT_FALSE(node().Exists(kDb));
    // 256 texts are the most.
    EXPECT_EQ(QLIBLogSetByArray("Pairvault", 0x2, 256, many.data()), 0);
}

TEST_F(EventLogTest, CreatesTheDatabaseFolder) {
    // Removes the parent as well, so the call has to create two levels of folders, ha and sync.
    node().Remove("/var/lib/ha");
    ASSERT_EQ(QLIBLogSetByVA("Pairvault", 0x402, "alpha", nullptr), 0);
    EXPECT_TRUE(node().Exists(kDb));
    EXPECT_EQ(Rows().size(), 1u);
}

TEST_F(EventLogTest, UnusableDatabaseFails) {
    // The database path is a folder.
    node().MakeDir(kDb);
    // Trouble with the database gives -2, while bad arguments give -1, so a caller can tell the
    // two apart.
    EXPECT_EQ(QLIBLogSetByVA("Pairvault", 0x402, "alpha", nullptr), -2);
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_FILE);
}

TEST_F(EventLogTest, FileThatIsNoDatabaseFailsAndStaysUnchanged) {
    // A page-sized file without the SQLite header, which the library must neither accept nor
    // replace with a new database.
    const std::string junk(4096, 'j');
    node().WriteFile(kDb, junk);
    EXPECT_EQ(QLIBLogSetByVA("Pairvault", 0x402, "alpha", nullptr), -2);
    EXPECT_EQ(node().ReadFile(kDb), junk);
}

TEST_F(EventLogTest, TableOfAnotherShapeFails) {
    // The sqlite3 program creates the file but not its folder, so the folder has to exist first.
    node().MakeDir("/var/lib/ha/sync");
    std::string cmd = "sqlite3 " + ShellQuote(node().Path(kDb)) +
                      " 'CREATE TABLE logs (id INTEGER PRIMARY KEY, time INTEGER)'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    // The existing table lacks level, username and msg. The entry is refused, and the table is not
    // altered to take it.
    EXPECT_EQ(QLIBLogSetByVA("Pairvault", 0x402, "alpha", nullptr), -2);
    // The table can still be read and has no partial row from the refused entry.
    EXPECT_EQ(Query(node().Path(kDb), "SELECT * FROM logs").size(), 0u);
}

TEST_F(EventLogTest, ConcurrentWritersLoseNoRow) {
    constexpr int kWriters = 4;
    constexpr int kRows = 25;
    // Each writer logs its own 25 entries and keeps going after a failure, so its status covers
    // the whole run.
    std::vector<int> statuses = quelha_test::RunConcurrently(kWriters, [](int w) {
        int failures = 0;
        for (int i = 0; i < kRows; ++i) {
            // Writer and counter together make each text unique, such as "2-17" for writer 2.
            std::string text = std::to_string(w) + "-" + std::to_string(i);
            if (QLIBLogSetByVA("Pairvault", 0x1b, "alpha", text.c_str(), nullptr) != 0) {
                ++failures;
            }
        }
        return failures == 0 ? 0 : 1;
    });
    EXPECT_EQ(statuses, std::vector<int>(kWriters, 0));
    Json::Value count = Query(node().Path(kDb), "SELECT count(*) AS n FROM logs");
    ASSERT_EQ(count.size(), 1u);
    // Four writers with 25 entries each must leave 100 rows. The statuses show that each call
    // reported success, and this count shows that the reported rows were really stored.
    EXPECT_EQ(count[0]["n"].asInt(), kWriters * kRows);
}

}  // namespace
