/*
 * Runs SQL for tests through the sqlite3 program, and inspects the standard output and open
 * descriptors of the test process itself. Creating the table, inserting a row and reading the
 * messages each build a statement and pass it to RunSqlite, which forks one sqlite3 run on the
 * mapped database file and returns what it printed. EventMessages works on the lines EventLog
 * gives. A row can be inserted only once the logs table exists.
 */
#include "eventdb_support.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include "records_support.h"

namespace quelha_test {

const char* const kLogDbPath = "/var/lib/ha/sync/quelha.db";

namespace {

const char kSqliteProgram[] = "/usr/bin/sqlite3";

}  // namespace

std::string RunSqlite(const NodeRoot& root, const std::string& dbNodePath, const std::string& sql) {
    std::string db = root.Path(dbNodePath);
    int out[2];
    if (pipe(out) != 0) {
        ADD_FAILURE() << "pipe failed";
        return std::string();
    }
    pid_t pid = fork();
    if (pid < 0) {
        close(out[0]);
        close(out[1]);
        ADD_FAILURE() << "fork failed";
        return std::string();
    }
    if (pid == 0) {
        // The pipe's write end becomes the child's standard output, and both original descriptors
        // are then closed, so that sqlite3 holds no extra copy of the pipe.
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        int null = open("/dev/null", O_RDONLY);
        if (null >= 0) {
            dup2(null, STDIN_FILENO);
        }
        // -init names the start-up file, so that no ~/.sqliterc of the host is read; the
        // timeout lets a read wait for a writer of the node (the event log) instead of failing
        // with "database is locked".
        execl(kSqliteProgram, kSqliteProgram, "-batch", "-bail", "-init", "/dev/null", "-cmd",
              ".timeout 10000", db.c_str(), sql.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails. The status check in the parent turns 127 into a test
        // failure, and _exit keeps the child from running the test program's exit handlers.
        _exit(127);
    }
    // The parent has to give up its own write end before reading: while it is open, read never
    // reports end of file and the loop below never ends.
    close(out[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof(buffer))) != 0) {
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    // The wait comes after the reading because a child that prints more than the pipe holds blocks
    // until someone reads; waiting first would block both processes.
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "sqlite3 failed on: " << sql;
    return text;
}

void CreateLogTable(const NodeRoot& root) {
    RunSqlite(root, kLogDbPath,
              "CREATE TABLE IF NOT EXISTS logs (id INTEGER PRIMARY KEY AUTOINCREMENT, time INTEGER "
              "NOT NULL, level TEXT NOT NULL, username TEXT NOT NULL, msg TEXT NOT NULL)");
}

std::vector<std::string> EventLog(const NodeRoot& root) {
    // A query on a missing database would fail for want of the logs table and so fail the test.
    if (!root.Exists(kLogDbPath)) {
        return {};
    }
    return TextLines(RunSqlite(root, kLogDbPath, "SELECT msg FROM logs ORDER BY id;"));
}

std::vector<std::string> EventMessages(const NodeRoot& root) {
    std::vector<std::string> out;
    for (const std::string& msg : EventLog(root)) {
        // The first "] " ends the prefix: "[n1] disk [a] ok" has it at index 3, so the text from
        // index 5 on, "disk [a] ok", is kept.
        const size_t close = msg.find("] ");
        out.push_back(!msg.empty() && msg[0] == '[' && close != std::string::npos
                          ? msg.substr(close + 2)
                          : msg);
    }
    return out;
}

std::string SqlLiteral(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out.push_back(c);
        if (c == '\'') {
            out.push_back('\'');
        }
    }
    return out + "'";
}

void InsertLog(const NodeRoot& root, long long time, const std::string& level,
               const std::string& username, const std::string& msg) {
    // The id is left out so that SQLite assigns a rising one, which is the order EventLog reads
    // by.
    RunSqlite(root, kLogDbPath,
              "INSERT INTO logs (time, level, username, msg) VALUES (" + std::to_string(time) +
                  ", " + SqlLiteral(level) + ", " + SqlLiteral(username) + ", " + SqlLiteral(msg) +
                  ")");
}

std::vector<Json::Value> DbStatements(const NodeRoot& root) {
    return JsonLines(root, "/.platform/eventdb.log");
}

std::string CaptureStdout(const NodeRoot& root, const std::function<void()>& body) {
    std::string path = root.Path("/.platform/captured-stdout");
    // Text buffered before the body goes to the real output here; otherwise it would end up in the
    // captured file.
    fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (saved < 0 || fd < 0) {
        ADD_FAILURE() << "cannot redirect standard output";
        if (saved >= 0) {
            close(saved);
        }
        if (fd >= 0) {
            close(fd);
        }
        return std::string();
    }
    dup2(fd, STDOUT_FILENO);
    close(fd);
    body();
    // Flushed while descriptor 1 still names the file, or the body's buffered text would go to the
    // restored output.
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    return root.ReadFile("/.platform/captured-stdout");
}

// Gives -1 when the descriptor list cannot be opened, which a caller can tell from 0 matches.
int OpenDescriptors(const std::string& mappedPath) {
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return -1;
    }
    while (struct dirent* entry = readdir(dir)) {
        std::string link = std::string("/proc/self/fd/") + entry->d_name;
        char target[4096];
        // readlink writes no terminator, so one byte is kept back for it. The entries "." and ".."
        // are not links; readlink fails on them and they are skipped.
        ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
        if (n <= 0) {
            continue;
        }
        target[n] = '\0';
        // The prefix match also counts a file deleted while open, which Linux shows as the path
        // followed by " (deleted)".
        std::string name(target);
        // The database file itself and its journals beside it.
        if (name.compare(0, mappedPath.size(), mappedPath) == 0) {
            ++count;
        }
    }
    closedir(dir);
    return count;
}

}  // namespace quelha_test
