// Event log of the platform: turns a package's event id into a level and a message text and
// appends the entry as one row of the table "logs" of the node's event database.
#include <errno.h>
#include <sqlite3.h>
#include <stdarg.h>
#include <stdio.h>
#include <time.h>

#include <string>
#include <vector>

#include "qlibc/qlibc_internal.h"
#include "quelplatform/eventlog.h"
#include "quelplatform/qlibc.h"
#include "quelplatform/quelenv.h"

namespace {

// The two public calls check their arguments and pass the package, the event id and the texts to
// LogEntry, which picks a template, renders the message and stores the row. The variadic call
// first collects its pointers in an array and then goes through the array call, so both follow one
// path. The first text is the host name and the rest are parameters. A connection is opened and
// closed for each row, so the database file is the one state that calls share. The result is 0
// when the row is stored, -1 for a refused argument or an exception, and -2 for a failed write.
const char kDatabasePath[] = "/var/lib/ha/sync/quelha.db";
const char kPackage[] = "Pairvault";
// Entries of the platform's event log carry no user: the system reports them.
const char kUsername[] = "SYSTEM";

// Counts the host name too, so a call has at most 255 parameters. It also sizes the array on the
// stack in QLIBLogSetByVA.
constexpr int kMaxStrings = 256;
// How long a writer waits for another connection's lock on the database (scaled seconds), and
// the pause between tries.
constexpr double kBusyWaitSeconds = 10.0;
constexpr double kBusyPauseSeconds = 0.01;

const char kCreateTable[] =
    "CREATE TABLE IF NOT EXISTS logs (id INTEGER PRIMARY KEY AUTOINCREMENT, time INTEGER NOT "
    "NULL, level TEXT NOT NULL, username TEXT NOT NULL, msg TEXT NOT NULL)";
const char kInsertRow[] = "INSERT INTO logs (time, level, username, msg) VALUES (?, ?, ?, ?)";

// One row of the lookup table. The pointers refer to string literals, so an entry that
// FindEventText returns stays valid for the life of the program.
struct EventText {
    unsigned int id;
    const char* level;
    // %1, %2, ... take the event's parameters (the texts after the host name).
    const char* text;
};

// The messages of the package's events.
const EventText kEventTexts[] = {
    {0x1, "err", "Failed to create cluster [%1]."},
    {0x2, "info", "Cluster [%1] was created: active [%2], passive [%3]."},
    {0x3, "info", "Manual switchover started: [%2] hands the services over to [%1]."},
    {0x4, "warn", "Switchover is unavailable on cluster [%3]: %1 %2"},
    {0x5, "info", "Switchover is available again on cluster [%1]."},
    {0x6, "warn", "Failover occurred."},
    {0x9, "warn", "Cluster [%1] was deactivated; this server left the cluster."},
    {0xb, "err", "Failed to add passive server [%1] to cluster [%2]."},
    {0xc, "info", "Passive server [%1] was added to cluster [%2]."},
    {0x13, "warn", "Server [%1] left cluster [%2]: %3"},
    {0x14, "err", "Split brain detected."},
    {0x16, "info", "Operating system upgrade of cluster [%1] started."},
    {0x1b, "info", "The cluster host name was changed to [%1]."},
    {0x1d, "info", "Package upgrade of cluster [%1] started."},
    {0x1f, "info", "Operating system upgrade of cluster [%1] is done: version [%2]."},
    {0x20, "info", "Package upgrade of cluster [%1] is done: version [%2]."},
    {0x104, "info", "Operating system upgrade of active server [%1] started."},
    {0x105, "info", "Active server [%1] was upgraded (operating system)."},
    {0x106, "info", "Package upgrade of active server [%1] started."},
    {0x107, "info", "Active server [%1] was upgraded (package)."},
    {0x108, "warn", "A reason to fail over was found, but the cluster refused to switch over: %1"},
    {0x206, "err", "Upgrade of server [%1] failed."},
    {0x207, "warn", "Disks of passive server [%1] are missing: %2"},
    {0x208, "err", "An operation failed on passive server [%1]: %2"},
    {0x209, "info", "Operating system upgrade of passive server [%1] started."},
    {0x20a, "info", "Passive server [%1] was upgraded (operating system)."},
    {0x20b, "info", "Package upgrade of passive server [%1] started."},
    {0x20c, "info", "Passive server [%1] was upgraded (package)."},
    {0x20f, "warn", "Disks of the passive server are missing."},
    {0x210, "err", "Upgrade of server [%1] timed out."},
    {0x400, "info", "First synchronisation from [%1] to [%2] started."},
    {0x401, "info", "First synchronisation of cluster [%1] is done."},
    {0x402, "info", "Disk hibernation was disabled."},
    {0x403, "info", "USB disk hibernation was disabled."},
    {0x408, "err", "The I2C bus of the server failed."},
    {0x409, "warn", "Network monitoring was skipped: the network is not connected."},
};

// Gives null for another package or an unlisted id, and LogEntry then falls back to GenericText.
// The package must not be null, because a std::string is built from it; the public calls check
// that first.
const EventText* FindEventText(const char* package, unsigned int id) {
    if (std::string(package) != kPackage) {
        return nullptr;
    }
    for (const EventText& entry : kEventTexts) {
        if (entry.id == id) {
            return &entry;
        }
    }
    return nullptr;
}

// Fills the message template: "%N" (N = 1, 2, ...) takes parameter N, or nothing when there is
// no such parameter; "%%" is one percent sign; any other "%" stays as it is. Parameters that the
// template does not take are appended in parentheses, separated by ", ".
std::string RenderText(const char* text, const std::vector<std::string>& params) {
    std::string out;
    // Marks the parameters that the template took, so that the leftovers can be appended after the
    // loop. A parameter used twice is still marked once.
    std::vector<bool> used(params.size(), false);
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        if (p[1] == '%') {
            out += '%';
            ++p;
            continue;
        }
        // This also covers a "%" at the very end: p[1] is then the terminating NUL, which is no
        // digit, so the sign is kept and the loop ends normally.
        if (p[1] < '0' || p[1] > '9') {
            out += '%';
            continue;
        }
        size_t n = 0;
        int digits = 0;
        // The whole digit run is one number: "%12" means parameter 12, not parameter 1 followed by
        // a "2". The loop leaves p on the last digit, and the for statement steps past it.
        while (p[1] >= '0' && p[1] <= '9') {
            // Long digit runs cannot name a parameter; they are read but not allowed to overflow.
            if (digits < 6) {
                n = n * 10 + static_cast<size_t>(p[1] - '0');
            }
            ++digits;
            ++p;
        }
        // "%0", a number beyond the list and a run of more than six digits all vanish from the
        // output. The lower bound also protects the index n - 1.
        if (digits <= 6 && n >= 1 && n <= params.size()) {
            out += params[n - 1];
            used[n - 1] = true;
        }
    }
    std::string rest;
    for (size_t i = 0; i < params.size(); ++i) {
        if (!used[i]) {
            rest += rest.empty() ? "" : ", ";
            rest += params[i];
        }
    }
    // With the text "Failover occurred." and the parameters "a" and "b", neither is taken, so the
    // result is "Failover occurred. (a, b)".
    if (!rest.empty()) {
        out += " (" + rest + ")";
    }
    return out;
}

// Stands in for a missing template and loses no parameter: id 0x21 with "a" and "b" gives "Event
// [0x0021]: a, b".
std::string GenericText(unsigned int id, const std::vector<std::string>& params) {
    char head[32];
    // Even an eight-digit id makes 18 characters, so the buffer of 32 holds the text and its NUL.
    snprintf(head, sizeof(head), "Event [0x%04x]", id);
    std::string out(head);
    for (size_t i = 0; i < params.size(); ++i) {
        out += i == 0 ? ": " : ", ";
        out += params[i];
    }
    return out;
}

int BusyHandler(void* /*context*/, int tries) {
    // SQLite passes the number of earlier calls for the same lock, starting at 0. At 1000 tries,
    // 1000 * 0.01 reaches 10.0; returning 0 then makes the waiting statement fail as busy, while 1
    // asks for another try.
    if (static_cast<double>(tries) * kBusyPauseSeconds >= kBusyWaitSeconds) {
        return 0;
    }
    quelenv::Sleep(kBusyPauseSeconds);
    return 1;
}

// Appends the row; false when the database cannot be opened or written.
bool InsertRow(const std::string& level, const std::string& msg) {
    std::string path = quelenv::RootPath(kDatabasePath);
    std::string::size_type slash = path.rfind('/');
    // The directory must exist before the open, since SQLite creates the database file but not its
    // parent directories. A slash at position 0 means the root, which needs no creation.
    if (slash != std::string::npos && slash > 0) {
        quelenv::MakeDirs(path.substr(0, slash));
    }
    sqlite3* db = nullptr;
    int rc =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands out a handle even when the open fails, so it has to be closed here
        // as well; closing a null handle does nothing.
        sqlite3_close(db);
        return false;
    }
    // Has to be set before the first statement, because creating the table can already meet
    // another connection's lock.
    sqlite3_busy_handler(db, BusyHandler, nullptr);
    bool ok = sqlite3_exec(db, kCreateTable, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt* stmt = nullptr;
    if (ok) {
        ok = sqlite3_prepare_v2(db, kInsertRow, -1, &stmt, nullptr) == SQLITE_OK;
    }
    if (ok) {
        // The level and the message are copied by SQLite, while the user name is a constant and
        // can be referenced in place. The message is bound with a 64-bit length, so its size is
        // not narrowed to int.
        ok = sqlite3_bind_int64(stmt, 1, static_cast<sqlite3_int64>(time(nullptr))) == SQLITE_OK &&
             sqlite3_bind_text(stmt, 2, level.data(), static_cast<int>(level.size()),
                               SQLITE_TRANSIENT) == SQLITE_OK &&
             sqlite3_bind_text(stmt, 3, kUsername, -1, SQLITE_STATIC) == SQLITE_OK &&
             sqlite3_bind_text64(stmt, 4, msg.data(), static_cast<sqlite3_uint64>(msg.size()),
                                 SQLITE_TRANSIENT, SQLITE_UTF8) == SQLITE_OK;
    }
    if (ok) {
        ok = sqlite3_step(stmt) == SQLITE_DONE;
    }
    // The statement must be finalized before the close, which would otherwise report busy and
    // leave the connection open. After a failed prepare the statement is null, and finalizing null
    // does nothing.
    sqlite3_finalize(stmt);
    if (sqlite3_close(db) != SQLITE_OK) {
        ok = false;
    }
    return ok;
}

// Needs at least one string, as strings[0] is read unchecked; QLIBLogSetByArray ensures it by
// refusing a count below 1. An empty host name is allowed and leaves out the "[host] " prefix.
int LogEntry(const char* package, unsigned int id, const std::vector<std::string>& strings) {
    const std::string& host = strings[0];
    std::vector<std::string> params(strings.begin() + 1, strings.end());
    const EventText* entry = FindEventText(package, id);
    std::string level = entry != nullptr ? entry->level : "info";
    std::string text = entry != nullptr ? RenderText(entry->text, params) : GenericText(id, params);
    std::string msg = host.empty() ? text : "[" + host + "] " + text;
    if (!InsertRow(level, msg)) {
        QLIBC_FAIL(QLIBC_ERR_FILE, EIO);
        return -2;
    }
    return 0;
}

}  // namespace

extern "C" {

int QLIBLogSetByArray(const char* package, unsigned int eventId, int count,
                      const char* const strings[]) {
    if (package == nullptr || *package == '\0' || count < 1 || count > kMaxStrings ||
        strings == nullptr) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
        return -1;
    }
    // Exceptions, such as a failed allocation, must not cross the C interface, so they end here as
    // -1 with ENOMEM.
    try {
        std::vector<std::string> texts;
        for (int i = 0; i < count; ++i) {
            if (strings[i] == nullptr) {
                QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
                return -1;
            }
            texts.emplace_back(strings[i]);
        }
        return LogEntry(package, eventId, texts);
    } catch (...) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, ENOMEM);
        return -1;
    }
}

// The texts must end with a null pointer, passed as a pointer and not as a plain 0, because each
// argument is read as const char*.
int QLIBLogSetByVA(const char* package, unsigned int eventId, ...) {
    if (package == nullptr || *package == '\0') {
        QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
        return -1;
    }
    // A fixed array: nothing is allocated while the argument list is being read.
    const char* strings[kMaxStrings];
    int count = 0;
    bool tooMany = false;
    va_list ap;
    va_start(ap, eventId);
    for (;;) {
        const char* text = va_arg(ap, const char*);
        if (text == nullptr) {
            break;
        }
        // Tested after the end marker, so exactly 256 texts followed by null are accepted; a 257th
        // text stops the reading and the call is refused.
        if (count >= kMaxStrings) {
            tooMany = true;
            break;
        }
        strings[count++] = text;
    }
    va_end(ap);
    if (tooMany || count == 0) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
        return -1;
    }
    return QLIBLogSetByArray(package, eventId, count, strings);
}

}  // extern "C"
