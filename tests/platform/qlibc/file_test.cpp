// Files of the platform core library: existence, touch and key=value files.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>

#include <set>
#include <string>
#include <vector>

#include <quelplatform/qlibc.h>

#include "node_root.h"

namespace {

using quelha_test::NodeRootTest;

// Checks the library's existence, touch and key=value calls on files under the test's node root.
// The library is given node paths and finds the root itself, while the system's own stat and
// utimes need the path translated by node().Path first. Table rows that need a fresh start remove
// or rewrite this file before their call, so no row depends on what the one before it left. The
// calls differ on a missing file: reading gives -1, checking and removing give 0, and setting
// creates it.
const char kFile[] = "/tmp/ha/state.conf";

// Adds two helpers that take node paths, so that a test can look at the mode, inode and times of a
// file and at what else lies in its folder.
class QlibcFileTest : public NodeRootTest {
  protected:
    // The structure starts zeroed, so a failed stat is reported by the expectation and the caller
    // compares zeros instead of indeterminate values.
    struct stat Stat(const std::string& nodePath) {
        struct stat st = {};
        EXPECT_EQ(stat(node().Path(nodePath).c_str(), &st), 0) << nodePath;
        return st;
    }
    // Returned as a set, so the comparison does not depend on the order in which the folder is
    // listed.
    std::set<std::string> DirEntries(const std::string& nodePath) {
        std::vector<std::string> names = node().Entries(nodePath);
        return std::set<std::string>(names.begin(), names.end());
    }
};

// Restores the process's umask when it goes.
class Umask {
  public:
    // umask() returns the mask it replaces, so one call both sets the new one and saves the old.
    // The mask belongs to the whole process and would otherwise carry over into later tests.
    explicit Umask(mode_t mask) : old_(umask(mask)) {}
    ~Umask() { umask(old_); }

  private:
    mode_t old_;
};

TEST_F(QlibcFileTest, FileExistLooksUnderTheNodeRoot) {
    EXPECT_EQ(QLIBCFileExist(kFile), 0);
    node().WriteFile(kFile, "");
    EXPECT_EQ(QLIBCFileExist(kFile), 1);
    // A folder counts as existing too; the call does not tell it from a file.
    EXPECT_EQ(QLIBCFileExist("/tmp/ha"), 1);
    // Present on the host, absent under the root.
    struct stat st;
    // Makes sure the host really has this file, since otherwise the 0 below would prove nothing
    // about the root.
    ASSERT_EQ(stat("/bin/sh", &st), 0);
    EXPECT_EQ(QLIBCFileExist("/bin/sh"), 0);
    EXPECT_EQ(QLIBCFileExist(nullptr), 0);
    EXPECT_EQ(QLIBCFileExist(""), 0);
}

TEST_F(QlibcFileTest, TouchCreatesAMissingFileWithMode0644) {
    // With this mask a plain create with 0644 would end as 0600, so finding 0644 shows that the
    // mode does not depend on the caller's umask.
    Umask mask(077);
    ASSERT_EQ(QLIBCFileTouch(kFile), 0);
    ASSERT_TRUE(node().Exists(kFile));
    struct stat st = Stat(kFile);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_size, 0);
}

TEST_F(QlibcFileTest, TouchUpdatesTheTimesAndKeepsTheContent) {
    node().WriteFile(kFile, "a=1\n", 0600);
    // One million seconds after the epoch is January 1970, far enough back that a touched time
    // cannot be mistaken for it.
    struct timeval old[2] = {{1000000, 0}, {1000000, 0}};
    ASSERT_EQ(utimes(node().Path(kFile).c_str(), old), 0);
    ASSERT_EQ(QLIBCFileTouch(kFile), 0);
    struct stat st = Stat(kFile);
    // The minute of slack covers a slow run or a coarse file clock.
    EXPECT_GT(st.st_mtime, time(nullptr) - 60);
    EXPECT_GT(st.st_atime, time(nullptr) - 60);
    // The 0644 of a new file is not forced on an existing one.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(node().ReadFile(kFile), "a=1\n");

    // A folder is touched too.
    ASSERT_EQ(utimes(node().Path("/tmp/ha").c_str(), old), 0);
    EXPECT_EQ(QLIBCFileTouch("/tmp/ha"), 0);
    EXPECT_GT(Stat("/tmp/ha").st_mtime, time(nullptr) - 60);
}

TEST_F(QlibcFileTest, TouchDoesNotCreateFolders) {
    // Cleared first, so that the ENOENT below can only come from this call.
    errno = 0;
    EXPECT_EQ(QLIBCFileTouch("/tmp/ha/missing/state"), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_FILE);
    EXPECT_FALSE(node().Exists("/tmp/ha/missing"));
    // A null path is an invalid argument, unlike the missing folder above, which is a file error.
    EXPECT_EQ(QLIBCFileTouch(nullptr), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_INVALID);
}

TEST_F(QlibcFileTest, GetKeyValueReadsTheFirstEntry) {
    // The result is the number of bytes copied, not the stored length: "abcdef" read with size 4
    // gives 3 and "abc". A missing key and an empty value both give 0, so the result alone cannot
    // tell them apart.
    struct Case {
        const char* name;
        const char* content;  // nullptr: no file
        const char* key;
        int size;
        int result;
        const char* value;
    } cases[] = {
        {"missing file", nullptr, "k", 64, -1, ""},
        {"missing key", "a=1\nb=2\n", "k", 64, 0, ""},
        {"empty file", "", "k", 64, 0, ""},
        {"empty value", "k=\n", "k", 64, 0, ""},
        {"plain value", "a=1\nk=value\n", "k", 64, 5, "value"},
        {"blanks kept", "k= two words \n", "k", 64, 11, " two words "},
        {"equals inside", "k=a=b=c\n", "k", 64, 5, "a=b=c"},
        {"first entry wins", "k=first\nk=second\n", "k", 64, 5, "first"},
        {"longer key is not the key", "kk=1\nk=2\n", "k", 64, 1, "2"},
        {"blank before equals is part of the key", "k =1\n", "k", 64, 0, ""},
        {"key case matters", "K=1\n", "k", 64, 0, ""},
        {"lines without equals are skipped", "k\njunk\nk=v\n", "k", 64, 1, "v"},
        {"last line without line feed", "a=1\nk=last", "k", 64, 4, "last"},
        {"value starting with equals", "k==x\n", "k", 64, 2, "=x"},
        {"cut to size-1", "k=abcdef\n", "k", 4, 3, "abc"},
        {"exactly fits", "k=abcdef\n", "k", 7, 6, "abcdef"},
        {"size one", "k=abcdef\n", "k", 1, 0, ""},
        {"eight byte buffer", "k=truetrue\n", "k", 8, 7, "truetru"},
    };
    for (const auto& c : cases) {
        // Without this the "missing file" row could find a file, and any row could read the
        // content of the one before.
        node().Remove(kFile);
        if (c.content != nullptr) {
            node().WriteFile(kFile, c.content);
        }
        char buffer[80];
        // The filler makes an absent terminator visible: even the missing file's -1 must leave an
        // empty string behind.
        memset(buffer, 'Z', sizeof(buffer));
        EXPECT_EQ(QLIBCFileGetKeyValue(kFile, c.key, buffer, c.size, 0), c.result) << c.name;
        EXPECT_STREQ(buffer, c.value) << c.name;
        // Nothing is written past the size given.
        EXPECT_EQ(buffer[c.size], 'Z') << c.name;
    }
}

// Contents that a line-by-line reader and a scan of the whole buffer could read differently:
// carriage returns, NUL bytes, empty lines, an entry at the very end, a large file.
TEST_F(QlibcFileTest, GetAndCheckKeyValueFindTheEntryAnywhereInTheFile) {
    // Grows past 20000 bytes of entries, each with its own offset in its key, and none of them is
    // the key looked up.
    std::string big;
    while (big.size() < 20000) {
        big += "filler" + std::to_string(big.size()) + "=x\n";
    }
    // The length is given because the literal would otherwise end at its NUL.
    const std::string nulValue("ab\0cd", 5);
    // In the read boundary row, 8190 characters and a line feed put "k" at offset 8191 and "=" at
    // 8192, so the entry straddles an 8192-byte block. The rows with NUL bytes give their lengths
    // explicitly for the same reason as the value above.
    struct Case {
        const char* name;
        std::string content;
        const char* key;
        int result;         // of QLIBCFileGetKeyValue
        std::string value;  // the bytes it copies
        int checked;        // of QLIBCFileCheckKeyValue with the value up to its first NUL
    } cases[] = {
        {"carriage return is part of the value", "k=v\r\n", "k", 2, "v\r", 1},
        {"empty lines first", "\n\n\nk=v", "k", 1, "v", 1},
        {"key alone at the end", "a=1\nk", "k", 0, "", 0},
        {"empty value at the end", "a=1\nk=", "k", 0, "", 1},
        {"key inside a line", "xk=1\nak=2\n", "k", 0, "", 0},
        {"key in a value", "a=k=1\n", "k", 0, "", 0},
        {"NUL in an earlier line", std::string("x\0y=1\nk=v\n", 10), "k", 1, "v", 1},
        {"NUL after the key", std::string("k\0=1\nk=2\n", 9), "k", 1, "2", 1},
        {"NUL inside the value", std::string("k=ab\0cd\n", 8), "k", 5, nulValue, 0},
        {"entry after a large file", big + "k=end\n", "k", 3, "end", 1},
        {"entry across a read boundary", std::string(8190, '#') + "\nk=across\n", "k", 6, "across",
         1},
        {"longer key first", "key=1\nk=2\n", "key", 1, "1", 1},
        {"prefix of the key first", "ke=1\nkey=2\n", "key", 1, "2", 1},
    };
    for (const auto& c : cases) {
        node().WriteFile(kFile, c.content);
        char buffer[64];
        memset(buffer, 'Z', sizeof(buffer));
        // This must be an assertion: the result is used next as a length and an index, and -1
        // would be far out of range for both.
        ASSERT_EQ(QLIBCFileGetKeyValue(kFile, c.key, buffer, sizeof(buffer), 0), c.result)
            << c.name;
        // Compared by length, not as a C string, so that the bytes after a NUL in the value count
        // too.
        EXPECT_EQ(std::string(buffer, static_cast<size_t>(c.result)), c.value) << c.name;
        EXPECT_EQ(buffer[c.result], '\0') << c.name;
        // find() gives npos when there is no NUL, and substr then takes the whole value. For "ab",
        // NUL, "cd" the text is "ab", which must not match because the stored value is longer.
        std::string text = c.value.substr(0, c.value.find('\0'));
        EXPECT_EQ(QLIBCFileCheckKeyValue(kFile, c.key, text.c_str(), 0), c.checked) << c.name;
        EXPECT_EQ(QLIBCFileCheckKeyValue(kFile, c.key, "other", 0), 0) << c.name;
    }
}

TEST_F(QlibcFileTest, GetKeyValueRefusesBadArgumentsAndUnreadableFiles) {
    node().WriteFile(kFile, "k=v\n");
    char buffer[16];
    EXPECT_EQ(QLIBCFileGetKeyValue(kFile, "k", nullptr, 16, 0), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_INVALID);
    EXPECT_EQ(QLIBCFileGetKeyValue(kFile, "k", buffer, 0, 0), -1);
    EXPECT_EQ(QLIBCFileGetKeyValue(kFile, "k", buffer, -5, 0), -1);
    EXPECT_EQ(QLIBCFileGetKeyValue(kFile, nullptr, buffer, 16, 0), -1);
    EXPECT_EQ(QLIBCFileGetKeyValue(kFile, "", buffer, 16, 0), -1);
    // A key ends at the first equals sign of its line, so a name containing one could never be
    // found.
    EXPECT_EQ(QLIBCFileGetKeyValue(kFile, "k=v", buffer, 16, 0), -1);
    EXPECT_EQ(QLIBCFileGetKeyValue(nullptr, "k", buffer, 16, 0), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_INVALID);
    // A folder cannot be read as a file.
    EXPECT_EQ(QLIBCFileGetKeyValue("/tmp/ha", "k", buffer, 16, 0), -1);
    // The argument was valid here and the reading failed, hence a different code from the refusals
    // above.
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_FILE);
    // The flags select nothing.
    EXPECT_EQ(QLIBCFileGetKeyValue(kFile, "k", buffer, 16, 0x7fff), 1);
    EXPECT_STREQ(buffer, "v");
}

TEST_F(QlibcFileTest, SetKeyValueReplacesTheFirstEntryOrAppends) {
    // Only an exact key is replaced: with the key "k", the lines "kk=1" and "k =2" stay and "k=3"
    // becomes "k=4". A second entry for the key also stays, but reading does not see it because
    // the first one wins.
    struct Case {
        const char* name;
        const char* before;  // nullptr: no file
        const char* key;
        const char* value;
        const char* after;
    } cases[] = {
        {"new file", nullptr, "k", "v", "k=v\n"},
        {"empty file", "", "k", "v", "k=v\n"},
        {"append", "a=1\n", "k", "v", "a=1\nk=v\n"},
        {"append after a last line without line feed", "a=1", "k", "v", "a=1\nk=v\n"},
        {"replace keeps the order", "a=1\nk=old\nb=2\n", "k", "new", "a=1\nk=new\nb=2\n"},
        {"replace the first entry only", "k=1\nx\nk=2\n", "k", "new", "k=new\nx\nk=2\n"},
        {"other lines kept", "# note\n\nkk=1\nk =2\nk=3\n", "k", "4",
         "# note\n\nkk=1\nk =2\nk=4\n"},
        {"empty value", "k=old\n", "k", "", "k=\n"},
        {"value with equals and blanks", "", "k", "a = b=c", "k=a = b=c\n"},
    };
    for (const auto& c : cases) {
        node().Remove(kFile);
        if (c.before != nullptr) {
            node().WriteFile(kFile, c.before);
        }
        EXPECT_EQ(QLIBCFileSetKeyValue(kFile, c.key, c.value, 0), 0) << c.name;
        EXPECT_EQ(node().ReadFile(kFile), c.after) << c.name;
        char buffer[64];
        // Reading back gives the value's length, so the row with the empty value expects 0.
        EXPECT_EQ(QLIBCFileGetKeyValue(kFile, c.key, buffer, sizeof(buffer), 0),
                  static_cast<int>(strlen(c.value)))
            << c.name;
        EXPECT_STREQ(buffer, c.value) << c.name;
    }
}

TEST_F(QlibcFileTest, SetKeyValueWritesANewFileWholeWithMode0644) {
    // The same strict mask as in the touch test: 0644 has to hold in spite of it.
    Umask mask(077);
    ASSERT_EQ(QLIBCFileSetKeyValue(kFile, "k", "v", 0), 0);
    EXPECT_EQ(Stat(kFile).st_mode & 07777, 0644u);
    // No temporary file is left beside it.
    std::set<std::string> expected = {"state.conf"};
    EXPECT_EQ(DirEntries("/tmp/ha"), expected);
}

TEST_F(QlibcFileTest, SetKeyValueReplacesTheFileByARenameAndKeepsItsMode) {
    node().WriteFile(kFile, "a=1\n", 0600);
    // Taken before the call, because the new inode number is the visible trace of a rename over
    // the old file. A process that has the old file open keeps reading its complete old content.
    ino_t before = Stat(kFile).st_ino;
    ASSERT_EQ(QLIBCFileSetKeyValue(kFile, "a", "2", 0), 0);
    struct stat st = Stat(kFile);
    EXPECT_NE(st.st_ino, before);
    // The new file takes over the mode of the one it replaces; without that, a private 0600 file
    // would become readable to others.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(node().ReadFile(kFile), "a=2\n");
    std::set<std::string> expected = {"state.conf"};
    EXPECT_EQ(DirEntries("/tmp/ha"), expected);
}

TEST_F(QlibcFileTest, SetKeyValueRefusesEntriesThatCouldInjectOthers) {
    // Written as they are, "k" and "x\ny=1" would make two entries, "k=x" and "y=1". Keys with an
    // equals sign would be read back under a shorter name, and a carriage return is refused like a
    // line feed.
    struct Case {
        const char* key;
        const char* value;
    } cases[] = {
        {"", "v"},       {"a=b", "v"}, {"=", "v"},  {"a\nb", "v"},  {"a\rb", "v"},
        {"k", "x\ny=1"}, {"k", "x\r"}, {"k", "\n"}, {nullptr, "v"}, {"k", nullptr},
    };
    node().WriteFile(kFile, "k=orig\n");
    for (const auto& c : cases) {
        // The nulls need a substitute, since building a std::string from a null pointer is
        // undefined.
        std::string label =
            std::string(c.key ? c.key : "(null)") + "/" + (c.value ? c.value : "(null)");
        // Reset for each row, so that the code checked below was set by this call and not left by
        // the previous row.
        QLIBCErrSetEx(QLIBC_ERR_NONE, "", 0);
        EXPECT_EQ(QLIBCFileSetKeyValue(kFile, c.key, c.value, 0), -1) << label;
        EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_INVALID) << label;
        EXPECT_EQ(node().ReadFile(kFile), "k=orig\n") << label;
    }
    EXPECT_EQ(QLIBCFileSetKeyValue(nullptr, "k", "v", 0), -1);
}

TEST_F(QlibcFileTest, SetKeyValueFailsWithoutTheFolderAndOnAFolder) {
    errno = 0;
    EXPECT_EQ(QLIBCFileSetKeyValue("/tmp/ha/missing/state", "k", "v", 0), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_FILE);
    EXPECT_FALSE(node().Exists("/tmp/ha/missing"));

    node().MakeDir("/tmp/ha/folder");
    EXPECT_EQ(QLIBCFileSetKeyValue("/tmp/ha/folder", "k", "v", 0), -1);
    // The folder must survive the failed call as a folder, not be replaced by a file.
    struct stat st = Stat("/tmp/ha/folder");
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(QlibcFileTest, RemoveKeyRemovesEveryEntry) {
    // Unlike setting, which changes the first entry only, removing takes both "k=1" and "k=3". The
    // bare line "k" stays because without an equals sign it is no entry.
    struct Case {
        const char* name;
        const char* before;  // nullptr: no file
        const char* key;
        const char* after;  // nullptr: still no file
    } cases[] = {
        {"every entry", "k=1\na=2\nk=3\nkk=4\nk\n", "k", "a=2\nkk=4\nk\n"},
        {"absent key leaves the file alone", "a=1\nb", "k", "a=1\nb"},
        {"the only entry", "k=1\n", "k", ""},
        {"missing file", nullptr, "k", nullptr},
    };
    for (const auto& c : cases) {
        node().Remove(kFile);
        if (c.before != nullptr) {
            node().WriteFile(kFile, c.before);
        }
        EXPECT_EQ(QLIBCFileRemoveKey(kFile, c.key), 0) << c.name;
        // Removing from a missing file succeeds but must not create an empty one.
        if (c.after == nullptr) {
            EXPECT_FALSE(node().Exists(kFile)) << c.name;
        } else {
            // With the key absent, the content stays the same to the byte: "a=1\nb" gains no line
            // feed at its end.
            EXPECT_EQ(node().ReadFile(kFile), c.after) << c.name;
        }
    }
    EXPECT_EQ(QLIBCFileRemoveKey(kFile, ""), -1);
    EXPECT_EQ(QLIBCFileRemoveKey(kFile, nullptr), -1);
    EXPECT_EQ(QLIBCFileRemoveKey(nullptr, "k"), -1);
    EXPECT_EQ(QLIBCFileRemoveKey("/tmp/ha", "k"), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_FILE);
}

TEST_F(QlibcFileTest, CheckKeyValueIsTrueForAnExactMatchOnly) {
    // The value must match in full, and the first entry alone decides: "k=no" before "k=yes" gives
    // 0. A missing key is not the same as an empty value, so asking for "" gives 0 there and 1 for
    // "k=".
    struct Case {
        const char* name;
        const char* content;  // nullptr: no file
        const char* key;
        const char* value;
        int result;
    } cases[] = {
        {"exact", "k=yes\n", "k", "yes", 1},
        {"longer stored value", "k=yess\n", "k", "yes", 0},
        {"shorter stored value", "k=ye\n", "k", "yes", 0},
        {"case matters", "k=YES\n", "k", "yes", 0},
        {"blank matters", "k=yes \n", "k", "yes", 0},
        {"empty value", "k=\n", "k", "", 1},
        {"missing key", "a=yes\n", "k", "yes", 0},
        {"missing key and empty value", "a=1\n", "k", "", 0},
        {"first entry decides", "k=no\nk=yes\n", "k", "yes", 0},
        {"value with equals", "k=a=b\n", "k", "a=b", 1},
        {"missing file", nullptr, "k", "yes", 0},
    };
    for (const auto& c : cases) {
        node().Remove(kFile);
        if (c.content != nullptr) {
            node().WriteFile(kFile, c.content);
        }
        EXPECT_EQ(QLIBCFileCheckKeyValue(kFile, c.key, c.value, 0), c.result) << c.name;
    }
    // A failure gives -1, which C treats as true, so callers have to compare the result with 1.
    EXPECT_EQ(QLIBCFileCheckKeyValue("/tmp/ha", "k", "v", 0), -1);
    EXPECT_EQ(QLIBCFileCheckKeyValue(kFile, "", "v", 0), -1);
    EXPECT_EQ(QLIBCFileCheckKeyValue(kFile, "k", nullptr, 0), -1);
}

}  // namespace
