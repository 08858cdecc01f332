// Platform core library (stand-in): child processes, key=value files, file locks with a
// time-out, file existence and touch, and the error state.
//
// Every path argument is an absolute path of the node; it is mapped into the node root
// (QUELHA_ROOT) before use. Program paths are mapped too: "/usr/bin/rsync" runs
// "$QUELHA_ROOT/usr/bin/rsync", and a missing program fails as a missing program does.
#pragma once

#include <quelplatform/export.h>

#include <stdio.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- Error state -------------------------------------------------------------------------
// The last platform error of this process: a code with the source file and line that set it.
#define QLIBC_ERR_NONE 0x0000
#define QLIBC_ERR_FILE 0x0900       // a file could not be opened, read or written
#define QLIBC_ERR_INVALID 0x0D00    // an invalid argument
#define QLIBC_ERR_EXEC 0x0E00       // a child process could not be started or waited for
#define QLIBC_ERR_TIMEOUT 0x0F00    // a lock was not obtained in time
#define QLIBC_ERR_NOT_FOUND 0x1000  // a file does not hold the section asked for

QUELPLATFORM_EXPORT void QLIBCErrSetEx(int code, const char* file, int line);
QUELPLATFORM_EXPORT int QLIBCErrGet(void);
QUELPLATFORM_EXPORT const char* QLIBCErrorGetFile(void);
QUELPLATFORM_EXPORT int QLIBCErrorGetLine(void);

// ---- Child processes ---------------------------------------------------------------------
// Options of QLIBCExecl and QLIBCProcForkEx (bits).
#define QLIBC_EXEC_WAIT 0x01         // QLIBCExecl: wait for the child and return its exit status
#define QLIBC_EXEC_STDIN_NULL 0x02   // stdin from /dev/null
#define QLIBC_EXEC_STDOUT_NULL 0x08  // stdout to /dev/null
#define QLIBC_EXEC_STDERR_NULL 0x10  // stderr to /dev/null
#define QLIBC_EXEC_CLOSE_FDS 0x20    // close every other descriptor in the child
#define QLIBC_EXEC_NEW_SESSION 0x80  // the child starts a new session
#define QLIBC_FORK_IGNORE_HUP 0x40   // QLIBCProcForkEx: the child ignores SIGHUP

// Runs the program with the NULL-terminated argument vector (element 0 is passed to the program
// as its name) and returns a stream on its standard output (mode "r", optionally followed by
// letters the stand-in ignores, such as "B") or on its standard input (mode "w"). NULL when the
// program cannot be started.
QUELPLATFORM_EXPORT FILE* QLIBCPopenv(const char* path, const char* mode, char* const argv[]);
// The same with the arguments after the program given one by one, ended by NULL.
QUELPLATFORM_EXPORT FILE* QLIBCPopen(const char* path, const char* mode, ...);
// Closes a stream of QLIBCPopen(v), waits for the command and returns the raw wait status
// (exit status times 256 for a normal exit); -1 when the stream is not one of ours.
QUELPLATFORM_EXPORT int QLIBCPclose(FILE* stream);

// Runs the program with the arguments one by one (ended by NULL) and waits for it. Returns the
// exit status, 128 + the signal for a killed program, -1 when it cannot be started.
QUELPLATFORM_EXPORT int QLIBCExec(const char* path, ...);
// Runs the program with the options above and the arguments one by one (ended by NULL).
// With QLIBC_EXEC_WAIT: the exit status (128 + signal when killed); otherwise the child's
// process id. -1 when it cannot be started.
QUELPLATFORM_EXPORT int QLIBCExecl(int options, const char* path, ...);
// Runs the program with the argument vector; wait non-zero: the exit status, else the pid.
// -1 when it cannot be started.
QUELPLATFORM_EXPORT int QLIBCExecv(const char* path, char* const argv[], int wait);

// Forks: the child's process id in the parent, 0 in the child, -1 on failure. The parent does
// not have to reap the child: the platform reaps it.
QUELPLATFORM_EXPORT pid_t QLIBCProcForkEx(int options);
// Forks a child that the parent never waits for (the child is re-parented at once), its standard
// streams on /dev/null. The child's process id in the parent, 0 in the child, -1 on failure.
QUELPLATFORM_EXPORT pid_t QLIBCProcForkChildNoWait(void);
// 1 when the process named by the pid file is alive, 0 otherwise.
QUELPLATFORM_EXPORT int QLIBCProcAliveByPidFile(const char* pidFile);
// The process id in a pid file, -1 when it cannot be read.
QUELPLATFORM_EXPORT int QLIBCReadPidFile(const char* pidFile);

// One process of the host as /proc shows it.
typedef struct _tag_QLIBC_PROC_INFO_ {
    pid_t pid;
    pid_t ppid;
    char state;                     // "R", "S", "D", "Z" (ended, not yet reaped), ...
    unsigned long long start_time;  // when it started, in clock ticks after the boot
    char name[64];                  // its command name
} QLIBC_PROC_INFO;
// Looks the process up in /proc: 0 with *info a new record (released with QLIBCProcFree) when it
// exists, an ended one that is not reaped yet included; -1 with *info NULL when it does not
// exist, the pid is 0 or less, or /proc cannot be read.
QUELPLATFORM_EXPORT int QLIBCProcGetByPid(pid_t pid, QLIBC_PROC_INFO** info);
// Releases a record of QLIBCProcGetByPid (NULL allowed).
QUELPLATFORM_EXPORT void QLIBCProcFree(QLIBC_PROC_INFO* info);

// ---- Files ---------------------------------------------------------------------------------
// 1 when the path exists, 0 otherwise.
QUELPLATFORM_EXPORT int QLIBCFileExist(const char* path);
// Creates the file when missing (mode 0644) and sets its times to now. 0, or -1 on failure.
QUELPLATFORM_EXPORT int QLIBCFileTouch(const char* path);

// Key=value files: one "key=value" entry per line; the value is the rest of the line after the
// first "=". Lines without "=" are kept as they are.
//
// Copies the value of the key into the buffer (cut to size-1 characters) and returns its length;
// 0 when the key is missing or its value is empty; -1 when the file cannot be read or an argument
// is invalid.
QUELPLATFORM_EXPORT int QLIBCFileGetKeyValue(const char* path, const char* key, char* buffer,
                                             int size, int flags);
// Sets the key (replacing the first entry of that key, or appending one); the file is created
// when missing and written whole. 0, or -1 on failure (a key with "=" or a line end, a value
// with a line end, an unwritable file).
QUELPLATFORM_EXPORT int QLIBCFileSetKeyValue(const char* path, const char* key, const char* value,
                                             int flags);
// Removes every entry of the key. 0 when removed or absent, -1 on failure.
QUELPLATFORM_EXPORT int QLIBCFileRemoveKey(const char* path, const char* key);
// 1 when the key holds exactly the value, 0 when it does not or is missing, -1 on failure.
QUELPLATFORM_EXPORT int QLIBCFileCheckKeyValue(const char* path, const char* key, const char* value,
                                               int flags);

// Line files: the first line that contains the match is replaced by the line, or removed when
// the line is NULL; the file is written whole. 1 when a line changed; 0 when no line holds the
// match (or the file is missing), nothing written; -1 for a null or empty path or match, a line
// with a line end, flags other than 0 (QLIBC_ERR_INVALID), a file that cannot be read, holds more
// than 1 MiB or cannot be written (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int QLIBCFileSetLine(const char* path, const char* match, const char* line,
                                         int flags);
// Sets a system setting: the key of "/etc/quelinfo.conf", as QLIBCFileSetKeyValue sets it. 0; -1
// with the platform error QLIBC_ERR_INVALID or QLIBC_ERR_FILE.
QUELPLATFORM_EXPORT int QLIBCINFOSetKeyValue(const char* key, const char* value);

// File locks with a time-out. The lock is an flock on a lock file of the platform named after
// the path (the file itself may be replaced by a rename while it is locked). A wait of 0 tries
// once; a positive wait tries for that many (scaled) seconds; a negative wait blocks.
// Non-zero with the lock descriptor in *fd on success; 0 on failure (errno set).
QUELPLATFORM_EXPORT int QLIBCFileLockTimeByFile(const char* path, int exclusive, int wait, int* fd);
// Releases a lock of QLIBCFileLockTimeByFile. 0, or -1 on failure.
QUELPLATFORM_EXPORT int QLIBCFileUnlockByFile(int fd);

// Creates the folder and its parents with the mode (an existing folder is fine). 0, or -1 when
// the path is null, empty or not absolute, or a folder cannot be made.
QUELPLATFORM_EXPORT int QUELFSMkdirP(const char* path, int mode);

// ---- Texts ---------------------------------------------------------------------------------
// Removes white space (blank, tab, line feed, carriage return, vertical tab, form feed) from both
// ends of the text in place and returns it; NULL stays NULL.
QUELPLATFORM_EXPORT char* QLIBCStrTrimSpace(char* text);

// ---- String hashes -----------------------------------------------------------------------------
// A table from text keys to text values that holds up to a fixed number of keys. Keys and values
// are copied in. The keys are kept in the order in which they were first set; setting a key again
// replaces its value in place.
typedef struct _tag_QLIBC_SZHASH_ QLIBC_SZHASH;

// A new empty table for up to size keys; NULL for a size below 1 or when memory runs out.
QUELPLATFORM_EXPORT QLIBC_SZHASH* QLIBCSzHashAlloc(int size);
// Sets the key (a non-empty text) to the value. 0, or -1 for a null argument, an empty key or a
// new key while the table is full.
QUELPLATFORM_EXPORT int QLIBCSzHashSetValue(QLIBC_SZHASH* hash, const char* key, const char* value);
// The value of the key, NULL when the key is missing (or an argument is null). The text stays
// valid until the key is set again or the table is freed.
QUELPLATFORM_EXPORT const char* QLIBCSzHashGetValue(const QLIBC_SZHASH* hash, const char* key);
// The number of keys in the table; -1 for a null table.
QUELPLATFORM_EXPORT int QLIBCSzHashCount(const QLIBC_SZHASH* hash);
// The key and the value at a position (0 .. count-1, in the order the keys were first set).
// 0, or -1 for a position out of range or a null argument.
QUELPLATFORM_EXPORT int QLIBCSzHashGetItem(const QLIBC_SZHASH* hash, int index, const char** key,
                                           const char** value);
// Frees the table; a null table is ignored.
QUELPLATFORM_EXPORT void QLIBCSzHashFree(QLIBC_SZHASH* hash);

// ---- Key tables in key=value files ---------------------------------------------------------
// Sets the keys of the table set and removes every entry of the keys of the table drop (their
// values are not read) in one rewrite of the file: an entry of a key to set is replaced in place
// (its first entry; later ones go), a key not there yet is appended in the table's order, other
// lines keep their order. format must be "%s=%s\n" (the only line form of key=value files; any
// other is refused). The file is created when missing (0644) and written whole through a
// temporary file and a rename. 0, or -1 for a bad argument (a null table or path, another format,
// a key to set that is also a key to drop, a key or value refused as by QLIBCFileSetKeyValue;
// QLIBC_ERR_INVALID) or a file that cannot be read or written (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int QLIBCFileSetKeys(const char* path, const QLIBC_SZHASH* set,
                                         const QLIBC_SZHASH* drop, const char* format);

// ---- Pair files ------------------------------------------------------------------------------
// A pair file holds one "key=value" line per key (optionally led by a tab), nothing else.
//
// Writes every key of the table, in the table's order, as the whole file: format is the line form
// of a key and must be "%s=%s\n" or "\t%s=%s\n" (any other is refused). Keys that are empty or
// hold "=", a line feed or a carriage return, and values holding a line end, are refused, so that
// no value can add a key of its own. The file is created when missing (0644; an existing one
// keeps its mode) and written whole through a temporary file and a rename. 0, or -1 for a bad
// argument (QLIBC_ERR_INVALID) or a file that cannot be written (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int QLIBCFileSetPair(const char* path, const QLIBC_SZHASH* hash,
                                         const char* format);
// Reads the pairs of the file into the table: each line holding "=" gives the key before its
// first "=" (blanks and tabs before it left out) and the rest as the value (one carriage return at
// its end left out); a key named twice keeps its last value; other lines are left out. The number
// of pair lines read; -1 for a bad argument or a table that cannot take a key (QLIBC_ERR_INVALID),
// or a file that is missing, cannot be read or holds more than 1 MiB (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int QLIBCFileGetPair(const char* path, QLIBC_SZHASH* hash);

// ---- Section files -------------------------------------------------------------------------
// A section file holds named sections: a header line "[name]" followed by one "\tkey=value" line
// per key. Section names are non-empty and hold neither "]" nor a line end; keys are non-empty
// and hold neither "=" nor a line end; values hold no line end. Whatever breaks these rules is
// refused, so that no text a caller passes (a resource name from the peer, say) can add a
// section or a key of its own.
//
// Adds the section with every key of the table, in the table's order, at the end of the file; a
// section of that name that the file holds already is replaced in place. format is the line form
// of a key and must be "\t%s=%s\n" (the only one; any other is refused). The file is created
// when missing (0644) and written whole through a temporary file and a rename. 0, or -1 for a
// bad argument (QLIBC_ERR_INVALID) or a file that cannot be read or written (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int QLIBCFileAddSection(const char* path, const char* section,
                                            const QLIBC_SZHASH* hash, const char* format);
// Reads the keys of the section into the table (a key named twice keeps its last value). The
// number of keys read; -1 for a bad argument (QLIBC_ERR_INVALID), a file that cannot be read or
// holds more than 1 MiB (QLIBC_ERR_FILE), a section that the file does not hold
// (QLIBC_ERR_NOT_FOUND) or a table that cannot take a key (QLIBC_ERR_INVALID). Lines of the
// section that hold no "=" are left out.
QUELPLATFORM_EXPORT int QLIBCFileGetSection(const char* path, const char* section,
                                            QLIBC_SZHASH* hash);
// Copies the value of the key in the section (its last line, as QLIBCFileGetSection keeps it)
// whole into the buffer. 0; -1 for a bad argument (QLIBC_ERR_INVALID), a value that does not fit
// the buffer (QLIBC_ERR_INVALID: never cut), a file that cannot be read (QLIBC_ERR_FILE), or a
// section or key the file does not hold (QLIBC_ERR_NOT_FOUND). The buffer is emptied first
// whenever it is valid.
QUELPLATFORM_EXPORT int QLIBCFileGetSectionValue(const char* path, const char* section,
                                                 const char* key, char* buffer, int size);
// Removes every section of that name from the file (a missing file or section counts as
// removed), written whole as QLIBCFileAddSection writes. 0, or -1 for a bad argument
// (QLIBC_ERR_INVALID) or a file that cannot be read or written (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int QLIBCFileRemoveSection(const char* path, const char* section);

// ---- String lists ------------------------------------------------------------------------------
// An ordered list of texts that grows as texts are pushed; the texts are copied in. The members
// belong to the list: callers read count (the number of entries) and change the list only through
// the functions below.
typedef struct _tag_QLIBSZLIST_ {
    int count;       // number of entries
    int capacity;    // entries the list holds before it grows
    char** entries;  // the entry texts (count of them), the list's own
} QLIBSZLIST, *PQLIBSZLIST;

// A new empty list with room for size entries (it grows beyond that when needed); NULL for a size
// below 1 or when memory runs out.
QUELPLATFORM_EXPORT PQLIBSZLIST QLIBCSzListAlloc(int size);
// Appends a copy of the text. The list is passed by its address, so that a list that moves while
// it grows stays the caller's. 0, or -1 for a null argument or when memory runs out (the list is
// unchanged then).
QUELPLATFORM_EXPORT int QLIBCSzListPush(PQLIBSZLIST* list, const char* text);
// The text of the entry at the position (0 .. count-1); NULL for a position out of range or a
// null list. The text stays valid until the entry is removed or the list is freed.
QUELPLATFORM_EXPORT const char* QLIBCSzListGet(const QLIBSZLIST* list, int index);
// The number of entries; -1 for a null list.
QUELPLATFORM_EXPORT int QLIBCSzListCount(const QLIBSZLIST* list);
// Removes every entry (the room stays). 0, or -1 for a null list.
QUELPLATFORM_EXPORT int QLIBCSzListRemoveAll(PQLIBSZLIST list);
// Removes the entry at the position (0 .. count-1); the entries after it move up by one and the
// room stays. 0, or -1 for a null list or a position out of range (QLIBC_ERR_INVALID).
QUELPLATFORM_EXPORT int QLIBCSzListRemove(PQLIBSZLIST list, int index);
// Frees the list and its texts; a null list is ignored.
QUELPLATFORM_EXPORT void QLIBCSzListFree(PQLIBSZLIST list);
// Appends to the first list every entry of the second that the first does not hold yet, in the
// second's order (the first list's own entries stay as they are, repeated ones included). 1, or 0
// for a null argument or when memory runs out (the first list then keeps what was appended).
QUELPLATFORM_EXPORT int QLIBCSzListOr(PQLIBSZLIST* list, const QLIBSZLIST* other);

// Orders of QLIBCSzListSortItems: byte order of the texts (strcmp), ascending or descending.
#define QLIBC_SZLIST_SORT_ASCENDING 1
#define QLIBC_SZLIST_SORT_DESCENDING 2
// Sorts the entries in the order (equal texts keep their order). 0, or -1 for a null list or
// another order (QLIBC_ERR_INVALID).
QUELPLATFORM_EXPORT int QLIBCSzListSortItems(PQLIBSZLIST list, int mode);
// Writes the entries joined with the separator into the buffer, whole with its terminator, and
// returns the text's length. -1, with the buffer empty, for a null argument or a text that does
// not fit the buffer (QLIBC_ERR_INVALID): a list is never cut.
QUELPLATFORM_EXPORT int QLIBCSzListDump2Str(const QLIBSZLIST* list, const char* separator,
                                            char* buffer, int size);
// Appends to the list the pieces of the text between the characters of separators (a non-empty
// set), in order; empty pieces are left out. The number of pieces appended, or -1 for a null
// argument or when memory runs out (QLIBC_ERR_INVALID; the pieces appended so far stay).
QUELPLATFORM_EXPORT int QLIBCSzListSplit(PQLIBSZLIST* list, const char* text,
                                         const char* separators);

// ---- Section names -------------------------------------------------------------------------
// Appends the name of every section of the file to the list, in file order, each name once (a
// name that no reader could ask for, holding a line end or a NUL, is left out). The number of
// names appended; -1 for a bad argument (QLIBC_ERR_INVALID), a file that cannot be read or holds
// more than 1 MiB (QLIBC_ERR_FILE), or when memory runs out.
QUELPLATFORM_EXPORT int QLIBCFileEnumSection(const char* path, PQLIBSZLIST* list);

// ---- Base64 --------------------------------------------------------------------------------
// Base64 of RFC 4648 with padding, through libcrypto.
//
// Writes the Base64 text of the length bytes of source into the buffer, with its terminator, and
// returns the text's length. -1, with the buffer empty, for a bad argument or a buffer too small
// for the whole text (QLIBC_ERR_INVALID).
QUELPLATFORM_EXPORT int QLIBCBase64SzEncodeFull(const unsigned char* source, int length,
                                                char* buffer, int size);
// Decodes the Base64 text into the buffer and returns the number of bytes (no terminator is
// added). -1 for a null argument, a text that is no complete Base64 text (a character outside
// the alphabet and "=", a length that is no multiple of four, padding inside) or decodes to more
// than size bytes (QLIBC_ERR_INVALID); the buffer is unchanged then.
QUELPLATFORM_EXPORT ssize_t QLIBCBase64Decode(const char* text, unsigned char* buffer, size_t size);

// ---- Temporary names -----------------------------------------------------------------------
// Makes a fresh empty file "<path>.tmp.XXXXXX" (six random characters, mode 0600) beside the path
// and copies its node path whole into the buffer, for a writer that fills it and renames it over
// the path. 0; -1 for a bad argument or a name that does not fit (QLIBC_ERR_INVALID), a file
// that cannot be made (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int QLIBCFileITmpName(const char* path, char* buffer, int size);

// ---- The system log ------------------------------------------------------------------------
// Writes one message of the priority (syslog's numbers: 3 error, 4 warning, ...) to the system
// log; the stand-in's system log is ".platform/syslog.log" (one line "<priority> <text>" per
// message, at most 2047 bytes of text, line ends as blanks).
QUELPLATFORM_EXPORT void QLIBCSyslog(int priority, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// ---- The model -----------------------------------------------------------------------------
// 1 when the model of the node supports SAS disks ("support_sas" of
// "/etc.defaults/quelinfo.conf" is "yes"), else 0.
QUELPLATFORM_EXPORT int QLIBCSupportSAS(void);
// 1 when the system runs in its drive-only mode ("quelvane_drive_only" of
// "/etc.defaults/quelinfo.conf" is "yes"), else 0.
QUELPLATFORM_EXPORT int QLIBCQuelvaneDriveOnly(void);

#ifdef __cplusplus
}
#endif
