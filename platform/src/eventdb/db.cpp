// Event database library of the platform: connections to a database file under the node root,
// statements whose whole result is read into memory, and the record of the statements run.
#include <errno.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include <json/json.h>

#include "hacore/hacore_internal.h"
#include "qlibc/qlibc_internal.h"
#include "quelplatform/eventdb.h"
#include "quelplatform/qlibc.h"
#include "quelplatform/quelenv.h"

struct _tag_QUELDB_CONN_ {
    sqlite3* db = nullptr;
    std::string path;  // the node path, as the caller gave it
    std::string error;
    double busySince = 0;
};

namespace {

struct Field {
    bool null = true;
    std::string text;
};

}  // namespace

struct _tag_QUELDB_RESULT_ {
    std::vector<std::string> columns;
    std::vector<std::vector<Field>> rows;
    size_t next = 0;
};

namespace {

const char kStatementLog[] = "eventdb.log";
const char kStatementLogOld[] = "eventdb.log.1";
// The record of statements is started anew (the old one kept beside it) above this size.
const off_t kStatementLogMax = 1024 * 1024;

// How long a statement waits for another connection's lock on the database (scaled seconds),
// and the pause between tries.
constexpr double kBusyWaitSeconds = 10.0;
constexpr double kBusyPauseSeconds = 0.01;

// A result larger than this (texts plus a small charge per field) is refused: the library reads
// pages of an event table, not whole databases.
constexpr size_t kMaxResultBytes = 64u * 1024u * 1024u;
constexpr size_t kFieldCharge = 16;

int BusyHandler(void* context, int tries) {
    QUELDB_CONN* conn = static_cast<QUELDB_CONN*>(context);
    double now = quelenv::MonotonicNow();
    if (tries == 0) {
        conn->busySince = now;
    }
    if (now - conn->busySince >= kBusyWaitSeconds) {
        return 0;
    }
    quelenv::Sleep(kBusyPauseSeconds);
    return 1;
}

// Appends one line to the record of statements; a failure to record does not fail the statement.
void Record(const char* call, const QUELDB_CONN* conn, const char* sql, const int* limit,
            const int* offset, int rows, const std::string& error) {
    try {
        Json::Value line(Json::objectValue);
        line["call"] = call;
        line["path"] = conn->path;
        line["sql"] = sql;
        if (limit != nullptr && offset != nullptr) {
            line["limit"] = *limit;
            line["offset"] = *offset;
        }
        if (rows >= 0) {
            line["rows"] = rows;
        } else {
            line["error"] = error;
        }
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "";
        std::string path = quelenv::PlatformPath(kStatementLog);
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && st.st_size > kStatementLogMax) {
            rename(path.c_str(), quelenv::PlatformPath(kStatementLogOld).c_str());
        }
        hacore::AppendWhole(path, Json::writeString(builder, line) + "\n");
    } catch (...) {
    }
}

bool OnlyBlanksAndComments(sqlite3* db, const char* tail) {
    if (tail == nullptr) {
        return true;
    }
    sqlite3_stmt* next = nullptr;
    int rc = sqlite3_prepare_v2(db, tail, -1, &next, nullptr);
    bool empty = rc == SQLITE_OK && next == nullptr;
    sqlite3_finalize(next);
    return empty;
}

// Prepares exactly one statement of the text; false with the error text otherwise.
bool Prepare(QUELDB_CONN* conn, const std::string& sql, sqlite3_stmt** stmt) {
    *stmt = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(conn->db, sql.c_str(), -1, stmt, &tail);
    if (rc != SQLITE_OK) {
        conn->error = sqlite3_errmsg(conn->db);
        sqlite3_finalize(*stmt);
        *stmt = nullptr;
        return false;
    }
    if (*stmt == nullptr) {
        conn->error = "empty statement";
        return false;
    }
    if (!OnlyBlanksAndComments(conn->db, tail)) {
        conn->error = "more than one statement";
        sqlite3_finalize(*stmt);
        *stmt = nullptr;
        return false;
    }
    return true;
}

// Steps the statement to its end and reads every row; false with the error text otherwise.
bool ReadAll(QUELDB_CONN* conn, sqlite3_stmt* stmt, QUELDB_RESULT& result) {
    int columns = sqlite3_column_count(stmt);
    for (int i = 0; i < columns; ++i) {
        const char* name = sqlite3_column_name(stmt, i);
        result.columns.push_back(name != nullptr ? name : "");
    }
    size_t bytes = 0;
    for (;;) {
        int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE) {
            return true;
        }
        if (rc != SQLITE_ROW) {
            conn->error = sqlite3_errmsg(conn->db);
            return false;
        }
        std::vector<Field> row(static_cast<size_t>(columns));
        for (int i = 0; i < columns; ++i) {
            Field& field = row[static_cast<size_t>(i)];
            if (sqlite3_column_type(stmt, i) == SQLITE_NULL) {
                bytes += kFieldCharge;
                continue;
            }
            const unsigned char* text = sqlite3_column_text(stmt, i);
            int size = sqlite3_column_bytes(stmt, i);
            if (text == nullptr || size < 0) {
                conn->error = "out of memory";
                return false;
            }
            field.null = false;
            field.text.assign(reinterpret_cast<const char*>(text), static_cast<size_t>(size));
            bytes += kFieldCharge + static_cast<size_t>(size);
        }
        if (bytes > kMaxResultBytes || result.rows.size() >= static_cast<size_t>(0x7fffffff)) {
            conn->error = "result too large";
            return false;
        }
        result.rows.push_back(std::move(row));
    }
}

// Runs one statement; the page is bound when limit and offset are given.
int Run(const char* call, QUELDB_CONN* conn, const char* sql, const int* limit, const int* offset,
        QUELDB_RESULT** result) {
    if (result != nullptr) {
        *result = nullptr;
    }
    if (conn == nullptr) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
        return -1;
    }
    if (sql == nullptr) {
        conn->error = "no statement";
        QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
        return -1;
    }
    conn->error.clear();
    std::string text(sql);
    if (limit != nullptr) {
        // The page follows the query: trailing blanks and ";" go, then the two parameters.
        std::string::size_type end = text.find_last_not_of(" \t\r\n;");
        text.erase(end == std::string::npos ? 0 : end + 1);
        text += " LIMIT ? OFFSET ?";
    }
    sqlite3_stmt* raw = nullptr;
    bool ok = Prepare(conn, text, &raw);
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, sqlite3_finalize);
    if (ok && limit != nullptr) {
        // Only the two parameters of the page: a query taking its own, or whose end swallowed
        // them (a comment), is refused.
        if (sqlite3_bind_parameter_count(raw) != 2 || sqlite3_bind_parameter_name(raw, 1) ||
            sqlite3_bind_parameter_name(raw, 2)) {
            conn->error = "the query takes parameters or does not end where the page begins";
            ok = false;
        } else {
            sqlite3_int64 rows = *limit < 0 ? -1 : *limit;
            sqlite3_int64 skip = *offset < 0 ? 0 : *offset;
            ok = sqlite3_bind_int64(raw, 1, rows) == SQLITE_OK &&
                 sqlite3_bind_int64(raw, 2, skip) == SQLITE_OK;
            if (!ok) {
                conn->error = sqlite3_errmsg(conn->db);
            }
        }
    }
    std::unique_ptr<QUELDB_RESULT> out;
    if (ok) {
        out.reset(new QUELDB_RESULT());
        ok = ReadAll(conn, raw, *out);
    }
    stmt.reset();
    if (!ok) {
        Record(call, conn, sql, limit, offset, -1, conn->error);
        QLIBC_FAIL(QLIBC_ERR_FILE, EIO);
        return -1;
    }
    int rows = static_cast<int>(out->rows.size());
    Record(call, conn, sql, limit, offset, rows, std::string());
    if (result != nullptr) {
        *result = out.release();
    }
    return rows;
}

bool SameName(const std::string& a, const char* b) {
    size_t n = strlen(b);
    if (a.size() != n) {
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') {
            x = static_cast<char>(x - 'A' + 'a');
        }
        if (y >= 'A' && y <= 'Z') {
            y = static_cast<char>(y - 'A' + 'a');
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" {

QUELDB_CONN* QUELDBConnect(const char* server, const char* user, const char* password,
                           const char* path) {
    if (server != nullptr || user != nullptr || password != nullptr || path == nullptr ||
        path[0] != '/') {
        QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
        return nullptr;
    }
    QUELDB_CONN* conn = nullptr;
    try {
        conn = new QUELDB_CONN();
        conn->path = path;
        std::string mapped = quelenv::RootPath(path);
        // Never created here: a missing file is a failure to connect.
        int rc = sqlite3_open_v2(mapped.c_str(), &conn->db, SQLITE_OPEN_READWRITE, nullptr);
        if (rc == SQLITE_OK) {
            sqlite3_extended_result_codes(conn->db, 1);
            sqlite3_busy_handler(conn->db, BusyHandler, conn);
            // SQLite reads the file lazily: a file that is not a database fails here.
            rc = sqlite3_exec(conn->db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr,
                              nullptr);
        }
        if (rc != SQLITE_OK) {
            sqlite3_close(conn->db);
            delete conn;
            QLIBC_FAIL(QLIBC_ERR_FILE, ENOENT);
            return nullptr;
        }
        return conn;
    } catch (...) {
        if (conn != nullptr) {
            sqlite3_close(conn->db);
            delete conn;
        }
        QLIBC_FAIL(QLIBC_ERR_INVALID, ENOMEM);
        return nullptr;
    }
}

int QUELDBExecute(QUELDB_CONN* conn, const char* sql, QUELDB_RESULT** result) {
    try {
        return Run("execute", conn, sql, nullptr, nullptr, result);
    } catch (...) {
        if (conn != nullptr) {
            conn->error = "out of memory";
        }
        QLIBC_FAIL(QLIBC_ERR_INVALID, ENOMEM);
        return -1;
    }
}

int QUELDBSelectLimit(QUELDB_CONN* conn, const char* sql, int limit, int offset,
                      QUELDB_RESULT** result) {
    try {
        return Run("select_limit", conn, sql, &limit, &offset, result);
    } catch (...) {
        if (conn != nullptr) {
            conn->error = "out of memory";
        }
        QLIBC_FAIL(QLIBC_ERR_INVALID, ENOMEM);
        return -1;
    }
}

int QUELDBFetchRow(QUELDB_RESULT* result, QUELDB_ROW* row) {
    if (result == nullptr || row == nullptr || result->next >= result->rows.size()) {
        return -1;
    }
    *row = static_cast<QUELDB_ROW>(result->next);
    ++result->next;
    return *row;
}

const char* QUELDBFetchField(QUELDB_RESULT* result, QUELDB_ROW row, const char* column) {
    if (result == nullptr || column == nullptr || row < 0 ||
        static_cast<size_t>(row) >= result->rows.size()) {
        return nullptr;
    }
    for (size_t i = 0; i < result->columns.size(); ++i) {
        if (SameName(result->columns[i], column)) {
            const Field& field = result->rows[static_cast<size_t>(row)][i];
            return field.null ? nullptr : field.text.c_str();
        }
    }
    return nullptr;
}

char* QUELDBEscapeStrAllocEX2(int flags, const char* text) {
    if (flags != 0 || text == nullptr) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
        return nullptr;
    }
    // SQLite's own quoting ("%q" doubles every "'"), copied into memory the caller frees with
    // free().
    char* quoted = sqlite3_mprintf("%q", text);
    char* out = quoted != nullptr ? strdup(quoted) : nullptr;
    sqlite3_free(quoted);
    if (out == nullptr) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, ENOMEM);
        return nullptr;
    }
    return out;
}

const char* QUELDBErrorGet(QUELDB_CONN* conn) {
    if (conn == nullptr) {
        return "no connection";
    }
    return conn->error.c_str();
}

void QUELDBFreeResult(QUELDB_RESULT* result) {
    delete result;
}

void QUELDBClose(QUELDB_CONN* conn) {
    if (conn == nullptr) {
        return;
    }
    sqlite3_close_v2(conn->db);
    delete conn;
}

}  // extern "C"
