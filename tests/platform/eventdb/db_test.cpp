// The platform's event database library: connections, statements, pages, rows and fields,
// escaping, the record of statements and waiting for a locked database.
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include <quelplatform/eventdb.h>

#include "eventdb_support.h"
#include "node_root.h"

namespace {

using quelha_test::NodeRootTest;

// The QUELDB calls take this path as it is inside the node root. Where a test needs the real file,
// it maps the path with node().Path first.
const char kDb[] = "/var/lib/ha/sync/test.db";

struct Closer {
    void operator()(QUELDB_CONN* conn) const { QUELDBClose(conn); }
};
struct Freer {
    void operator()(QUELDB_RESULT* result) const { QUELDBFreeResult(result); }
};
// Tests declare the connection before its results. Locals are destroyed in reverse order, so each
// result is freed before its connection is closed.
typedef std::unique_ptr<QUELDB_CONN, Closer> Conn;
typedef std::unique_ptr<QUELDB_RESULT, Freer> Result;

class EventDbTest : public NodeRootTest {
  protected:
    // The base set-up comes first because node() is already needed to seed the table. The tests
    // count on five rows with ids 1 to 5, and on row 2 having NULL in n.
    void SetUp() override {
        NodeRootTest::SetUp();
        quelha_test::RunSqlite(node(), kDb,
                               "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, n INTEGER);"
                               "INSERT INTO t VALUES (1, 'one', 10), (2, 'two', NULL), "
                               "(3, 'three', 30), (4, 'four', 40), (5, 'five', 50);");
    }

    // Server, user and password are null because the library refuses any that is set. The result
    // may be empty, so tests assert it before use.
    Conn Open() { return Conn(QUELDBConnect(0, 0, 0, kDb)); }

    // The ids of the rows of a result, in order.
    static std::vector<std::string> Ids(QUELDB_RESULT* result) {
        std::vector<std::string> ids;
        QUELDB_ROW row;
        // The fetch returns -1 after the last row and also for a null result, so a failed query
        // yields an empty list here.
        while (QUELDBFetchRow(result, &row) != -1) {
            const char* id = QUELDBFetchField(result, row, "id");
            // A std::string must not be built from a null pointer, so a missing field becomes a
            // visible marker in the comparison.
            ids.push_back(id != nullptr ? id : "(null)");
        }
        return ids;
    }

    // Counts through the RunSqlite helper instead of the test's own connection. The table name is
    // joined into the statement unquoted, so pass plain names only. atoi takes the leading digits
    // and ignores what follows.
    int RowCount(const std::string& table) {
        std::string out = quelha_test::RunSqlite(node(), kDb, "SELECT count(*) FROM " + table);
        return atoi(out.c_str());
    }
};

TEST_F(EventDbTest, ConnectOpensAFileOfTheNodeRoot) {
    Conn conn = Open();
    ASSERT_TRUE(conn);
    EXPECT_STREQ(QUELDBErrorGet(conn.get()), "");
}

TEST_F(EventDbTest, ConnectRefusesBadArgumentsAndNeverCreatesAFile) {
    node().WriteFile("/var/lib/ha/sync/junk.db", "this is not a database file at all\n");
    // Each case has one thing wrong. The first five vary the path: missing, not a database,
    // relative, empty and null. The last three use the good path with one of server, user or
    // password set.
    struct Case {
        const char* server;
        const char* user;
        const char* password;
        const char* path;
    } cases[] = {
        {nullptr, nullptr, nullptr, "/var/lib/ha/sync/missing.db"},
        {nullptr, nullptr, nullptr, "/var/lib/ha/sync/junk.db"},
        {nullptr, nullptr, nullptr, "var/lib/ha/sync/test.db"},
        {nullptr, nullptr, nullptr, ""},
        {nullptr, nullptr, nullptr, nullptr},
        {"localhost", nullptr, nullptr, kDb},
        {nullptr, "root", nullptr, kDb},
        {nullptr, nullptr, "secret", kDb},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path != nullptr ? c.path : "(null)");
        QUELDB_CONN* conn = QUELDBConnect(c.server, c.user, c.password, c.path);
        EXPECT_EQ(conn, nullptr);
        // Closing null does nothing, and if a connect succeeded against expectation, this still
        // closes it.
        QUELDBClose(conn);
    }
    // SQLite's plain open creates a missing file, so the refusal has to leave nothing behind.
    EXPECT_FALSE(node().Exists("/var/lib/ha/sync/missing.db"));
}

TEST_F(EventDbTest, ExecuteReadsEveryRowAsText) {
    Conn conn = Open();
    ASSERT_TRUE(conn);
    QUELDB_RESULT* raw = nullptr;
    ASSERT_EQ(QUELDBExecute(conn.get(), "SELECT * FROM t ORDER BY id", &raw), 5);
    Result result(raw);
    // Starts at a value no fetch gives, so the 0 checked below must have been written by the call.
    QUELDB_ROW row = -7;
    // The return value and the row handle are both the index of the row, counted from 0.
    ASSERT_EQ(QUELDBFetchRow(result.get(), &row), 0);
    EXPECT_EQ(row, 0);
    EXPECT_STREQ(QUELDBFetchField(result.get(), row, "id"), "1");
    EXPECT_STREQ(QUELDBFetchField(result.get(), row, "name"), "one");
    EXPECT_STREQ(QUELDBFetchField(result.get(), row, "n"), "10");
    // Column names are compared without regard to case.
    EXPECT_STREQ(QUELDBFetchField(result.get(), row, "NAME"), "one");
    EXPECT_EQ(QUELDBFetchField(result.get(), row, "missing"), nullptr);
    EXPECT_EQ(QUELDBFetchField(result.get(), row, nullptr), nullptr);
    ASSERT_EQ(QUELDBFetchRow(result.get(), &row), 1);
    // An SQL NULL is a missing field.
    EXPECT_EQ(QUELDBFetchField(result.get(), row, "n"), nullptr);
    EXPECT_STREQ(QUELDBFetchField(result.get(), row, "name"), "two");
    // Rows outside the result have no fields.
    EXPECT_EQ(QUELDBFetchField(result.get(), 5, "id"), nullptr);
    // With five rows the valid indexes are 0 to 4, so 5 and -1 are the nearest ones outside on
    // either side.
    EXPECT_EQ(QUELDBFetchField(result.get(), -1, "id"), nullptr);
    EXPECT_EQ(QUELDBFetchRow(result.get(), &row), 2);
    EXPECT_EQ(QUELDBFetchRow(result.get(), &row), 3);
    EXPECT_EQ(QUELDBFetchRow(result.get(), &row), 4);
    EXPECT_EQ(QUELDBFetchRow(result.get(), &row), -1);
    // The end is lasting: another fetch after -1 gives -1 again and does not start over.
    EXPECT_EQ(QUELDBFetchRow(result.get(), &row), -1);
    EXPECT_EQ(QUELDBFetchRow(nullptr, &row), -1);
    EXPECT_EQ(QUELDBFetchRow(result.get(), nullptr), -1);
}

TEST_F(EventDbTest, ExecuteChangesTheDatabase) {
    Conn conn = Open();
    ASSERT_TRUE(conn);
    QUELDB_RESULT* raw = nullptr;
    // The return value counts the rows read, not the rows changed. Deleting ids 4 and 5 therefore
    // gives 0, with a result that exists but holds no row, and three rows stay in the table.
    EXPECT_EQ(QUELDBExecute(conn.get(), "DELETE FROM t WHERE id > 3", &raw), 0);
    Result result(raw);
    ASSERT_TRUE(result);
    QUELDB_ROW row;
    EXPECT_EQ(QUELDBFetchRow(result.get(), &row), -1);
    EXPECT_EQ(RowCount("t"), 3);
    // Without a result pointer the statement runs all the same.
    EXPECT_EQ(QUELDBExecute(conn.get(), "DELETE FROM t", nullptr), 0);
    EXPECT_EQ(RowCount("t"), 0);
}

TEST_F(EventDbTest, FailedStatementsGiveTheErrorAndNoResult) {
    Conn conn = Open();
    ASSERT_TRUE(conn);
    // The error is only a part of the expected message, looked up with strstr, because SQLite puts
    // more around it, such as the word near which the syntax error was found.
    struct Case {
        const char* sql;
        const char* error;
    } cases[] = {
        {"SELECT * FROM absent", "no such table: absent"},
        {"SELEKT 1", "syntax error"},
        {"", "empty statement"},
        {"  -- only a comment", "empty statement"},
        {"SELECT 1; DELETE FROM t", "more than one statement"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        // Starts as a non-null pointer that is never followed, so finding nullptr afterwards shows
        // that the failed call cleared it.
        QUELDB_RESULT* raw = reinterpret_cast<QUELDB_RESULT*>(&conn);
        EXPECT_EQ(QUELDBExecute(conn.get(), c.sql, &raw), -1);
        EXPECT_EQ(raw, nullptr);
        EXPECT_NE(strstr(QUELDBErrorGet(conn.get()), c.error), nullptr)
            << QUELDBErrorGet(conn.get());
    }
    // The refused second statement never ran.
    EXPECT_EQ(RowCount("t"), 5);
    EXPECT_EQ(QUELDBExecute(conn.get(), nullptr, nullptr), -1);
    EXPECT_EQ(QUELDBExecute(nullptr, "SELECT 1", nullptr), -1);
    // Without a connection there is still a text to read, so callers can print the error after a
    // failed connect.
    EXPECT_STREQ(QUELDBErrorGet(nullptr), "no connection");
    // A good statement clears the error.
    EXPECT_EQ(QUELDBExecute(conn.get(), "SELECT 1 AS one; -- done", nullptr), 1);
    EXPECT_STREQ(QUELDBErrorGet(conn.get()), "");
}

TEST_F(EventDbTest, SelectLimitTakesOnePage) {
    Conn conn = Open();
    ASSERT_TRUE(conn);
    typedef std::vector<std::string> IdList;
    // The query sorts downwards, so offset 1 with limit 2 skips id 5 and takes 4 and 3. A limit of
    // -1 means no limit and a negative offset counts as 0. A limit of 0 or an offset past the end
    // is an empty page with 0 rows, not a failure.
    struct Case {
        int limit;
        int offset;
        IdList ids;
    } cases[] = {
        {-1, -1, {"5", "4", "3", "2", "1"}},
        {-1, 0, {"5", "4", "3", "2", "1"}},
        {2, 0, {"5", "4"}},
        {2, 1, {"4", "3"}},
        {2, 4, {"1"}},
        {-1, 3, {"2", "1"}},
        {3, -5, {"5", "4", "3"}},
        {0, 0, {}},
        {5, 10, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.limit) + " " + std::to_string(c.offset));
        QUELDB_RESULT* raw = nullptr;
        int rows = QUELDBSelectLimit(conn.get(), "SELECT id FROM t ORDER BY id DESC", c.limit,
                                     c.offset, &raw);
        // Takes ownership before the checks, so the page is freed at the end of each turn whether
        // they pass or not.
        Result result(raw);
        EXPECT_EQ(rows, static_cast<int>(c.ids.size()));
        EXPECT_EQ(Ids(result.get()), c.ids);
    }
}

TEST_F(EventDbTest, SelectLimitKeepsThePageOutOfTheQuery) {
    Conn conn = Open();
    ASSERT_TRUE(conn);
    // A trailing ";" and blanks are fine.
    QUELDB_RESULT* raw = nullptr;
    EXPECT_EQ(QUELDBSelectLimit(conn.get(), "SELECT id FROM t ORDER BY id ;  \n", 1, 0, &raw), 1);
    QUELDBFreeResult(raw);
    const char* refused[] = {
        "SELECT id FROM t WHERE id > ?",           // a parameter of its own
        "SELECT id FROM t -- the page is hidden",  // the page would be a comment
        "SELECT id FROM t; DELETE FROM t",         // a second statement
        "SELECT id FROM t LIMIT 1",                // a page of its own
    };
    for (const char* sql : refused) {
        SCOPED_TRACE(sql);
        // On the first turn this still holds the pointer freed above. Resetting it keeps a stale
        // value out of the nullptr check.
        raw = nullptr;
        EXPECT_EQ(QUELDBSelectLimit(conn.get(), sql, 2, 0, &raw), -1);
        EXPECT_EQ(raw, nullptr);
        EXPECT_STRNE(QUELDBErrorGet(conn.get()), "");
    }
    // Five rows left means the DELETE behind the semicolon did not run.
    EXPECT_EQ(RowCount("t"), 5);
}

TEST_F(EventDbTest, EscapeDoublesEveryQuote) {
    // Only the single quote is doubled, so two of them become four. Double quotes and backslashes
    // have no special meaning inside an SQLite text literal and stay as they are.
    struct Case {
        const char* text;
        const char* escaped;
    } cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"it's", "it''s"},
        {"''", "''''"},
        {"'; DELETE FROM t; --", "''; DELETE FROM t; --"},
        {"\"double\" and \\ stay", "\"double\" and \\ stay"},
    };
    Conn conn = Open();
    ASSERT_TRUE(conn);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char* escaped = QUELDBEscapeStrAllocEX2(0, c.text);
        ASSERT_NE(escaped, nullptr);
        EXPECT_STREQ(escaped, c.escaped);
        // Inside a literal the escaped text is the text again.
        std::string sql = std::string("SELECT '") + escaped + "' AS text";
        // The caller owns the escaped text and releases it with free. That can happen before the
        // statement runs, because sql holds its own copy.
        free(escaped);
        QUELDB_RESULT* raw = nullptr;
        ASSERT_EQ(QUELDBExecute(conn.get(), sql.c_str(), &raw), 1);
        Result result(raw);
        QUELDB_ROW row;
        ASSERT_EQ(QUELDBFetchRow(result.get(), &row), 0);
        // The round trip must give back the original: "it's" is sent as 'it''s' and read as
        // "it's".
        EXPECT_STREQ(QUELDBFetchField(result.get(), row, "text"), c.text);
    }
    EXPECT_EQ(RowCount("t"), 5);
    EXPECT_EQ(QUELDBEscapeStrAllocEX2(0, nullptr), nullptr);
    // A first argument other than 0 is refused with null, just as a null text is.
    EXPECT_EQ(QUELDBEscapeStrAllocEX2(1, "text"), nullptr);
}

TEST_F(EventDbTest, EveryStatementIsRecorded) {
    Conn conn = Open();
    ASSERT_TRUE(conn);
    // None of the three calls asks for a result, which shows that recording does not depend on
    // one.
    EXPECT_EQ(QUELDBExecute(conn.get(), "SELECT name FROM t WHERE id = 3", nullptr), 1);
    EXPECT_EQ(QUELDBSelectLimit(conn.get(), "SELECT id FROM t", 2, 1, nullptr), 2);
    EXPECT_EQ(QUELDBExecute(conn.get(), "SELECT * FROM absent", nullptr), -1);
    std::vector<Json::Value> statements = quelha_test::DbStatements(node());
    // Exactly three records in the order of the calls, so neither the seeding in SetUp nor the
    // opening of the connection adds one.
    ASSERT_EQ(statements.size(), 3u);
    EXPECT_EQ(statements[0]["call"].asString(), "execute");
    EXPECT_EQ(statements[0]["path"].asString(), kDb);
    EXPECT_EQ(statements[0]["sql"].asString(), "SELECT name FROM t WHERE id = 3");
    EXPECT_EQ(statements[0]["rows"].asInt(), 1);
    // A plain execute leaves the page members out altogether instead of recording them as -1.
    EXPECT_FALSE(statements[0].isMember("limit"));
    EXPECT_EQ(statements[1]["call"].asString(), "select_limit");
    // The text is the caller's own, without the page. Limit and offset are recorded beside it.
    EXPECT_EQ(statements[1]["sql"].asString(), "SELECT id FROM t");
    EXPECT_EQ(statements[1]["limit"].asInt(), 2);
    EXPECT_EQ(statements[1]["offset"].asInt(), 1);
    EXPECT_EQ(statements[1]["rows"].asInt(), 2);
    EXPECT_EQ(statements[2]["sql"].asString(), "SELECT * FROM absent");
    EXPECT_EQ(statements[2]["error"].asString(), "no such table: absent");
    // A failed statement carries an error in place of a row count, so a reader can tell it from
    // one that found 0 rows.
    EXPECT_FALSE(statements[2].isMember("rows"));
}

TEST_F(EventDbTest, ALockedDatabaseIsWaitedForAndThenFails) {
    Conn holder = Open();
    Conn waiter = Open();
    ASSERT_TRUE(holder && waiter);
    // The transaction stays open after this call returns, so the lock is held until the COMMIT
    // below and even a read on the other connection has to wait.
    ASSERT_EQ(QUELDBExecute(holder.get(), "BEGIN EXCLUSIVE", nullptr), 0);
    // Ten scaled seconds of waiting, then the database's own error.
    EXPECT_EQ(QUELDBExecute(waiter.get(), "SELECT count(*) AS n FROM t", nullptr), -1);
    EXPECT_NE(strstr(QUELDBErrorGet(waiter.get()), "locked"), nullptr)
        << QUELDBErrorGet(waiter.get());
    ASSERT_EQ(QUELDBExecute(holder.get(), "COMMIT", nullptr), 0);
    // The same connection works again once the lock is gone, so a timeout does not spoil it.
    EXPECT_EQ(QUELDBExecute(waiter.get(), "SELECT count(*) AS n FROM t", nullptr), 1);
}

TEST_F(EventDbTest, CloseReleasesTheFile) {
    std::string mapped = node().Path(kDb);
    // The baseline must be 0, or the count after closing would prove nothing.
    EXPECT_EQ(quelha_test::OpenDescriptors(mapped), 0);
    // Plain pointers are used because the close has to happen before the last count, not at the
    // end of the scope.
    QUELDB_CONN* conn = QUELDBConnect(0, 0, 0, kDb);
    ASSERT_NE(conn, nullptr);
    QUELDB_RESULT* raw = nullptr;
    ASSERT_EQ(QUELDBExecute(conn, "SELECT * FROM t", &raw), 5);
    // At least one, since SQLite may keep more than one descriptor open on a file.
    EXPECT_GE(quelha_test::OpenDescriptors(mapped), 1);
    QUELDBFreeResult(raw);
    QUELDBClose(conn);
    EXPECT_EQ(quelha_test::OpenDescriptors(mapped), 0);
    // Both release calls accept null, so callers need no check of their own.
    QUELDBFreeResult(nullptr);
    QUELDBClose(nullptr);
}

}  // namespace
