// Test support: the node's event database written and read with the sqlite3 program, the
// statements recorded by the platform's database library, standard output of a call, and the
// descriptors a process holds open on a file.
#pragma once

#include <json/json.h>

#include <functional>
#include <string>
#include <vector>

#include "node_root.h"

namespace quelha_test {

// The node path of the event database.
extern const char* const kLogDbPath;

// Runs the SQL text with the sqlite3 program on the database file (a node path; created when
// missing) and returns what it printed (one row a line, fields separated by "|"). A failing run
// is a test failure.
std::string RunSqlite(const NodeRoot& root, const std::string& dbNodePath, const std::string& sql);

// The messages of the event database, oldest first; none when the node has no database yet.
std::vector<std::string> EventLog(const NodeRoot& root);
// The same messages without the "[host] " prefix the event log gives each.
std::vector<std::string> EventMessages(const NodeRoot& root);

// Creates the table "logs" of the event database as the platform's event log does.
void CreateLogTable(const NodeRoot& root);

// Inserts one row into "logs" (the texts are quoted here as SQL literals).
void InsertLog(const NodeRoot& root, long long time, const std::string& level,
               const std::string& username, const std::string& msg);

// An SQL string literal of the text: "'" + the text with every "'" doubled + "'".
std::string SqlLiteral(const std::string& text);

// The statements the database library ran, oldest first: the JSON lines of
// ".platform/eventdb.log".
std::vector<Json::Value> DbStatements(const NodeRoot& root);

// What the body writes to file descriptor 1 (standard output is flushed before and after).
std::string CaptureStdout(const NodeRoot& root, const std::function<void()>& body);

// The number of descriptors of this process open on the file (an already mapped path).
int OpenDescriptors(const std::string& mappedPath);

}  // namespace quelha_test
