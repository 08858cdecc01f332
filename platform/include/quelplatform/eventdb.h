// Event database library of the platform (stand-in over SQLite): connections to a database file
// of the node, statements with their whole result read into memory, rows and fields of a result,
// and the escaping of a text for an SQL string literal.
//
// - The stand-in serves local database files only: the three server arguments of QUELDBConnect
//   (server, user, password) must be null, and the path must be absolute; it is mapped into the
//   node root. A connection never creates a missing file: connecting to one fails.
// - A call runs exactly one statement: a text that holds a second statement is refused (comments
//   and blanks after the first one are allowed).
// - Every statement run (also a refused or failed one) is recorded as one JSON line in
//   ".platform/eventdb.log" (see platform/src/eventdb/README.md).
// - Values are text: every field of a result is the SQLite text form of its value; an SQL NULL is
//   a missing field.
#pragma once

#include <quelplatform/export.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _tag_QUELDB_CONN_ QUELDB_CONN;
typedef struct _tag_QUELDB_RESULT_ QUELDB_RESULT;
// A row of a result: its position, 0 for the first row.
typedef int QUELDB_ROW;

// Opens the database file (a node path) for reading and writing. NULL when a server argument is
// not null, the path is null, empty or relative, the file is missing or is not a database.
QUELPLATFORM_EXPORT QUELDB_CONN* QUELDBConnect(const char* server, const char* user,
                                               const char* password, const char* path);

// Runs one statement and reads its whole result. The number of rows of the result (0 for a
// statement without rows) with *result set to a result the caller frees with QUELDBFreeResult;
// -1 on failure (the text is in QUELDBErrorGet) with *result set to NULL. A null result pointer
// runs the statement and drops its result.
QUELPLATFORM_EXPORT int QUELDBExecute(QUELDB_CONN* conn, const char* sql, QUELDB_RESULT** result);

// Runs one query with a page of its rows: at most limit rows after skipping offset rows. A
// negative limit takes every row, a negative offset skips none (so -1, -1 selects every row).
// The page is applied by SQLite ("LIMIT ? OFFSET ?" bound to the two numbers after the query,
// which must not take parameters of its own nor end with a LIMIT clause). Results as
// QUELDBExecute.
QUELPLATFORM_EXPORT int QUELDBSelectLimit(QUELDB_CONN* conn, const char* sql, int limit, int offset,
                                          QUELDB_RESULT** result);

// The next row of the result: its position (also stored in *row), or -1 when no row is left.
QUELPLATFORM_EXPORT int QUELDBFetchRow(QUELDB_RESULT* result, QUELDB_ROW* row);

// The text of the row's field of the named column (compared without regard to ASCII case; the
// first column of that name); NULL when the column or the row does not exist or the value is
// NULL. The text stays valid until the result is freed.
QUELPLATFORM_EXPORT const char* QUELDBFetchField(QUELDB_RESULT* result, QUELDB_ROW row,
                                                 const char* column);

// A copy of the text to be put between the single quotes of an SQL string literal: every "'"
// doubled. flags must be 0. The copy is allocated with malloc: the caller frees it with free().
// NULL for a null text, non-zero flags or when memory runs out.
QUELPLATFORM_EXPORT char* QUELDBEscapeStrAllocEX2(int flags, const char* text);

// The text of the connection's last error ("" when there was none). It stays valid until the
// next call with the connection.
QUELPLATFORM_EXPORT const char* QUELDBErrorGet(QUELDB_CONN* conn);

// Frees a result; NULL is ignored.
QUELPLATFORM_EXPORT void QUELDBFreeResult(QUELDB_RESULT* result);

// Closes the connection; NULL is ignored.
QUELPLATFORM_EXPORT void QUELDBClose(QUELDB_CONN* conn);

#ifdef __cplusplus
}
#endif
