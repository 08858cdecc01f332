// The error state of the platform core library.
#include <errno.h>
#include <string.h>

#include <string>
#include <thread>

#include <quelplatform/qlibc.h>

#include "node_root.h"

namespace {

using quelha_test::NodeRootTest;

// Checks the error that a library call leaves behind: a code, a file text and a line, read back
// through three getters. The state belongs to the calling thread and is separate from errno, which
// setting it leaves alone. A failing call fills in both.
class QlibcErrorTest : public NodeRootTest {};

TEST_F(QlibcErrorTest, NothingSetGivesNoErrorAndAnEmptyFile) {
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_NONE);
    ASSERT_NE(QLIBCErrorGetFile(), nullptr);
    EXPECT_STREQ(QLIBCErrorGetFile(), "");
    EXPECT_EQ(QLIBCErrorGetLine(), 0);
}

TEST_F(QlibcErrorTest, SetKeepsCodeFileAndLineAndLeavesErrnoAlone) {
    char file[32];
    strcpy(file, "util/util");
    errno = EACCES;
    QLIBCErrSetEx(QLIBC_ERR_INVALID, file, 321);
    EXPECT_EQ(errno, EACCES);
    // The text is kept even when the caller's buffer changes afterwards.
    strcpy(file, "changed");
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_INVALID);
    EXPECT_STREQ(QLIBCErrorGetFile(), "util/util");
    EXPECT_EQ(QLIBCErrorGetLine(), 321);

    // A null file is stored as empty text, so the name from the previous error does not linger
    // beside the new code.
    QLIBCErrSetEx(QLIBC_ERR_FILE, nullptr, 7);
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_FILE);
    EXPECT_STREQ(QLIBCErrorGetFile(), "");
    EXPECT_EQ(QLIBCErrorGetLine(), 7);

    // A long name is cut to 127 characters, not refused.
    std::string longName(500, 'x');
    QLIBCErrSetEx(QLIBC_ERR_EXEC, longName.c_str(), 1);
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_EXEC);
    EXPECT_EQ(std::string(QLIBCErrorGetFile()), std::string(127, 'x'));
}

TEST_F(QlibcErrorTest, EachThreadHasItsOwnError) {
    QLIBCErrSetEx(QLIBC_ERR_TIMEOUT, "main", 1);
    int seen = -1;
    std::string seenFile = "unset";
    std::thread other([&] {
        // The new thread starts without an error although the main thread has already set one.
        seen = QLIBCErrGet();
        seenFile = QLIBCErrorGetFile();
        QLIBCErrSetEx(QLIBC_ERR_FILE, "other", 2);
    });
    // The join must come before the captured variables are read; without it the two threads would
    // race on them.
    other.join();
    EXPECT_EQ(seen, QLIBC_ERR_NONE);
    EXPECT_EQ(seenFile, "");
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_TIMEOUT);
    EXPECT_STREQ(QLIBCErrorGetFile(), "main");
}

TEST_F(QlibcErrorTest, AFailingCallSetsThePlatformErrorAndErrno) {
    errno = 0;
    EXPECT_EQ(QLIBCFileTouch("/no/such/dir/file"), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_FILE);
    EXPECT_STREQ(QLIBCErrorGetFile(), "qlibc/file.cpp");
    // Only a positive line is asked for, so edits that move the failing statement do not break the
    // test.
    EXPECT_GT(QLIBCErrorGetLine(), 0);
}

}  // namespace
