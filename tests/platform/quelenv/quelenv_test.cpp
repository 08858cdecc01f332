// The node root mapping and the time seam.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <quelplatform/quelenv.h>

namespace {

// The tests point the library at a root folder or a time scale through environment variables, then
// check path mapping, platform configuration, the scaled clock and the file helpers. EnvGuard sets
// or unsets one variable for its scope and puts the former state back when it ends, so tests do
// not leak settings into each other. Tests that touch files make a fresh folder under the host's
// /tmp with mkdtemp, and where a root is needed they make that folder the root. Helpers in
// quelenv::node take paths as the node sees them, whereas plain ones such as WriteFileAtomic are
// given real host paths.
class EnvGuard {
  public:
    EnvGuard(const char* name, const char* value) : name_(name) {
        const char* old = getenv(name);
        if (old != nullptr) {
            had_ = true;
            // The value is copied because the pointer from getenv may become invalid once the
            // variable is changed.
            old_ = old;
        }
        if (value == nullptr) {
            unsetenv(name);
        } else {
            setenv(name, value, 1);
        }
    }
    ~EnvGuard() {
        if (had_) {
            setenv(name_.c_str(), old_.c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }

  private:
    std::string name_;
    // Tells a variable that was unset from one that was set to an empty text, since the two are
    // restored differently.
    bool had_ = false;
    std::string old_;
};

// Reads the kernel's clock directly, without the time scale, as an independent measure for the
// sleep test.
double RealNow() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

TEST(RootPathTest, MapsAbsolutePathsUnderTheRoot) {
    struct Case {
        const char* root;
        std::string path;
        std::string expected;
    };
    // An unset or empty root leaves paths alone, and so does a relative or empty path. A slash at
    // the end of the root is not doubled: "/srv/nodeA/" with "/usr/bin/drbdadm" gives
    // "/srv/nodeA/usr/bin/drbdadm".
    const std::vector<Case> cases = {
        {nullptr, "/tmp/ha/x", "/tmp/ha/x"},
        {"", "/tmp/ha/x", "/tmp/ha/x"},
        {"/srv/nodeA", "/tmp/ha/x", "/srv/nodeA/tmp/ha/x"},
        {"/srv/nodeA/", "/usr/bin/drbdadm", "/srv/nodeA/usr/bin/drbdadm"},
        {"/srv/nodeA", "/", "/srv/nodeA/"},
        {"/srv/nodeA", "relative/path", "relative/path"},
        {"/srv/nodeA", "", ""},
        // A sibling that only shares the prefix is mapped.
        {"/srv/nodeA", "/srv/nodeAB/x", "/srv/nodeA/srv/nodeAB/x"},
    };
    for (const auto& c : cases) {
        // The guard lives for one round, so each case starts from the original environment.
        EnvGuard root("QUELHA_ROOT", c.root);
        EXPECT_EQ(c.expected, quelenv::RootPath(c.path))
            << (c.root ? c.root : "(unset)") << " " << c.path;
    }
}

// A path below the root was mapped already. The suites' build aborts on it, so that a test that
// maps a path twice fails; other builds leave it as it is.
TEST(RootPathTest, MappingTwiceIsCaught) {
    EnvGuard root("QUELHA_ROOT", "/srv/nodeA");
    for (const char* path : {"/srv/nodeA/tmp/ha", "/srv/nodeA"}) {
#ifdef QUELHA_SEAM_CHECKS
        // The death test runs the call in a child process and looks for the message on its
        // standard error, so the abort does not end the suite.
        EXPECT_DEATH(quelenv::RootPath(path), "it was mapped twice") << path;
#else
        EXPECT_EQ(path, quelenv::RootPath(path));
#endif
    }
}

TEST(RootPathTest, PlatformStateLivesBelowTheRoot) {
    EnvGuard root("QUELHA_ROOT", "/srv/nodeB");
    EXPECT_EQ("/srv/nodeB/.platform", quelenv::PlatformDir());
    EXPECT_EQ("/srv/nodeB/.platform/ha.log", quelenv::PlatformPath("ha.log"));
    EXPECT_EQ("/.platform/ha.log", quelenv::PlatformNodePath("ha.log"));
    // PlatformNodePath is the unmapped form, so it may go through RootPath once; PlatformPath is
    // mapped already.
    EXPECT_EQ(quelenv::PlatformPath("ha.log"),
              quelenv::RootPath(quelenv::PlatformNodePath("ha.log")));
}

TEST(RootPathTest, PeerAndAddressesComeFromThePlatformConfiguration) {
    std::string dir = "/tmp/quelenv-root-XXXXXX";
    // mkdtemp writes the final name into the string's own buffer, so it has to run before the
    // guard copies the name.
    ASSERT_NE(nullptr, mkdtemp(&dir[0]));
    EnvGuard root("QUELHA_ROOT", dir.c_str());
    EXPECT_EQ("", quelenv::PeerRoot());
    EXPECT_EQ("", quelenv::NodeRootForAddress("127.0.0.2"));

    // The folder must exist first, because WriteFileAtomic does not make missing folders.
    ASSERT_TRUE(quelenv::MakeDirs(quelenv::PlatformDir()));
    ASSERT_TRUE(quelenv::WriteFileAtomic(quelenv::PlatformPath("hacore.conf"),
                                         "other=x\npeer_root=/srv/b\n"));
    // The longer address stands first on purpose: a lookup by prefix would answer /srv/b for
    // 127.0.0.2. Only a whole key matches, so "127.0.0" finds nothing, nor does a text that
    // includes the value.
    ASSERT_TRUE(quelenv::WriteFileAtomic(quelenv::PlatformPath("hosts.conf"),
                                         "127.0.0.20=/srv/b\n127.0.0.2=/srv/c\n"));
    EXPECT_EQ("/srv/b", quelenv::PeerRoot());
    EXPECT_EQ("/srv/c", quelenv::NodeRootForAddress("127.0.0.2"));
    EXPECT_EQ("/srv/b", quelenv::NodeRootForAddress("127.0.0.20"));
    EXPECT_EQ("", quelenv::NodeRootForAddress("127.0.0"));
    EXPECT_EQ("", quelenv::NodeRootForAddress(""));
    EXPECT_EQ("", quelenv::NodeRootForAddress("127.0.0.2=/srv/c"));
    std::string cmd = "rm -rf " + dir;
    ASSERT_EQ(0, system(cmd.c_str()));
}

TEST(RootPathTest, ProgramsAreFoundByTheEnvironmentOrBesideTheLibrary) {
    {
        // The inner scope ends this guard before the next one unsets the same variable.
        EnvGuard dir("QUELHA_PROGRAM_DIR", "/opt/programs");
        EXPECT_EQ("/opt/programs/quelha-webapi", quelenv::ProgramPath("quelha-webapi"));
    }
    EnvGuard dir("QUELHA_PROGRAM_DIR", nullptr);
    // The build tree holds the programs beside the libraries.
    std::string found = quelenv::ProgramPath("quelha-webapi");
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(0, access(found.c_str(), X_OK));
    EXPECT_EQ("", quelenv::ProgramPath("no-such-program"));
}

TEST(TimeSeamTest, ScaleIsReadFromTheEnvironmentWithSaneDefaults) {
    struct Case {
        const char* value;
        double expected;
    };
    // Zero, negative and unreadable values fall back to 1.0, so the scale in use stays positive in
    // these cases.
    const std::vector<Case> cases = {
        {nullptr, 1.0}, {"", 1.0},   {"0.01", 0.01}, {"2", 2.0},
        {"0", 1.0},     {"-1", 1.0}, {"abc", 1.0},
    };
    for (const auto& c : cases) {
        EnvGuard scale("QUELHA_TIME_SCALE", c.value);
        EXPECT_DOUBLE_EQ(c.expected, quelenv::TimeScale()) << (c.value ? c.value : "(unset)");
    }
}

TEST(TimeSeamTest, SleepLastsTheScaledTimeAndTheClockAdvancesByTheSpecifiedTime) {
    EnvGuard scale("QUELHA_TIME_SCALE", "0.01");
    double realStart = RealNow();
    double start = quelenv::MonotonicNow();
    quelenv::Sleep(30);  // 30 s of the system's time: 0.3 s here
    double real = RealNow() - realStart;
    double scaled = quelenv::MonotonicNow() - start;

    // 30 s at a scale of 0.01 last 0.3 s in reality. The scaled clock divides by the scale, so the
    // real bounds of 0.3 and 0.9 s become 30 and 90 s on it. The upper bounds leave room for a
    // busy machine.
    EXPECT_GE(real, 0.3);
    EXPECT_LT(real, 0.9);
    EXPECT_GE(scaled, 30.0);
    EXPECT_LT(scaled, 90.0);
    EXPECT_DOUBLE_EQ(0.3, quelenv::RealSeconds(30));
    // A negative duration is taken as none.
    EXPECT_DOUBLE_EQ(0.0, quelenv::RealSeconds(-1));
}

TEST(FileHelpersTest, AtomicWriteReplacesWholeAndKeepsModeOnRequest) {
    std::string dir = "/tmp/quelenv-test-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(&dir[0]));
    std::string path = dir + "/f";
    ASSERT_TRUE(quelenv::WriteFileAtomic(path, "one", 0600));
    // The second write asks for the existing mode, so the 0600 of the first must survive the
    // replacement.
    ASSERT_TRUE(quelenv::WriteFileAtomic(path, "two", quelenv::kKeepMode));
    std::string content;
    ASSERT_TRUE(quelenv::ReadFile(path, content));
    EXPECT_EQ("two", content);
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);

    bool openFailed = false;
    // The parent folder does not exist, and the flag tells the caller that the failure lay in
    // opening the file.
    EXPECT_FALSE(quelenv::WriteFileAtomic(dir + "/missing/f", "x", 0644, &openFailed));
    EXPECT_TRUE(openFailed);

    EXPECT_TRUE(quelenv::MakeDirs(dir + "/a/b/c"));
    EXPECT_FALSE(quelenv::ReadFile(dir + "/nothing", content));
    std::string cmd = "rm -rf " + dir;
    ASSERT_EQ(0, system(cmd.c_str()));
}

// The node-path helpers map their path once: what they touch is below the root, never the host.
TEST(FileHelpersTest, NodePathHelpersWorkBelowTheRoot) {
    std::string dir = "/tmp/quelenv-node-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(&dir[0]));
    EnvGuard root("QUELHA_ROOT", dir.c_str());
    namespace node = quelenv::node;

    ASSERT_TRUE(node::MakeDirs("/tmp/ha/sub/deeper"));
    ASSERT_TRUE(node::Write("/tmp/ha/b.conf", "bee", 0600));
    ASSERT_TRUE(node::Write("/tmp/ha/a.conf", "ay"));
    // The link is made with the host's call, so its place is spelled out below the root by hand.
    ASSERT_EQ(0, symlink("/nowhere", (dir + "/tmp/ha/dangling").c_str()));
    struct stat st;
    ASSERT_TRUE(node::Stat("/tmp/ha/b.conf", st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    // Stat follows the link and fails on its missing target, while Lstat looks at the link itself.
    // Exists counts a dangling link as present.
    EXPECT_FALSE(node::Stat("/tmp/ha/dangling", st));
    EXPECT_TRUE(node::Lstat("/tmp/ha/dangling", st));
    EXPECT_TRUE(node::Exists("/tmp/ha/dangling"));
    EXPECT_FALSE(node::Exists("/tmp/ha/none"));

    std::vector<std::string> names;
    ASSERT_TRUE(node::List("/tmp/ha", names));
    // The names come sorted, although b.conf was written before a.conf, and without the "." and
    // ".." entries.
    EXPECT_EQ((std::vector<std::string>{"a.conf", "b.conf", "dangling", "sub"}), names);
    EXPECT_FALSE(node::List("/tmp/none", names));

    std::string content;
    // The last argument is the largest size accepted: the three bytes of "bee" fit a limit of 3
    // but not one of 2.
    EXPECT_EQ(quelenv::ReadResult::kRead, node::Read("/tmp/ha/b.conf", content, 3));
    EXPECT_EQ("bee", content);
    EXPECT_EQ(quelenv::ReadResult::kTooLarge, node::Read("/tmp/ha/b.conf", content, 2));
    EXPECT_EQ(quelenv::ReadResult::kMissing, node::Read("/tmp/ha/none", content, 10));
    // A folder is there but cannot be read as a file, so the result is kFailed and not kMissing.
    EXPECT_EQ(quelenv::ReadResult::kFailed, node::Read("/tmp/ha/sub", content, 10));

    int fd = node::Open("/tmp/ha/new", O_WRONLY | O_CREAT | O_CLOEXEC, 0640);
    ASSERT_GE(fd, 0);
    close(fd);
    FILE* in = node::OpenStream("/tmp/ha/a.conf", "r");
    ASSERT_NE(nullptr, in);
    fclose(in);

    EXPECT_TRUE(node::Remove("/tmp/ha/new"));
    EXPECT_FALSE(node::Remove("/tmp/ha/new"));
    ASSERT_TRUE(node::Write("/tmp/ha/sub/deeper/f", "x"));
    EXPECT_TRUE(node::RemoveAll("/tmp/ha/sub"));
    EXPECT_FALSE(node::Exists("/tmp/ha/sub"));
    // RemoveAll succeeds when nothing is there, unlike Remove, which reports false the second
    // time.
    EXPECT_TRUE(node::RemoveAll("/tmp/ha/sub"));
    // A link is removed, not followed.
    ASSERT_EQ(0, symlink((dir + "/tmp/ha").c_str(), (dir + "/link").c_str()));
    EXPECT_TRUE(node::RemoveAll("/link"));
    // Had the link been followed, a.conf would be gone.
    EXPECT_TRUE(node::Exists("/tmp/ha/a.conf"));

    std::string cmd = "rm -rf " + dir;
    ASSERT_EQ(0, system(cmd.c_str()));
}

TEST(FileHelpersTest, RenameAndSymlinkTakeNodePaths) {
    std::string dir = "/tmp/quelenv-link-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(&dir[0]));
    EnvGuard root("QUELHA_ROOT", dir.c_str());
    namespace node = quelenv::node;

    ASSERT_TRUE(node::MakeDirs("/dev"));
    ASSERT_TRUE(node::Write("/dev/a", "first"));
    EXPECT_TRUE(node::Rename("/dev/a", "/dev/b"));
    EXPECT_FALSE(node::Exists("/dev/a"));
    std::string content;
    EXPECT_EQ(quelenv::ReadResult::kRead, node::Read("/dev/b", content, 100));
    EXPECT_EQ("first", content);
    // The first rename moved the source away, so there is nothing left to rename.
    EXPECT_FALSE(node::Rename("/dev/a", "/dev/c"));

    // The target is written as given: a mapped target leads to the file below the root.
    EXPECT_TRUE(node::Symlink(quelenv::RootPath("/dev/b"), "/dev/link"));
    // readlink adds no terminator; the zeroed buffer and the byte held back supply it.
    char target[512] = {0};
    ASSERT_GT(readlink((dir + "/dev/link").c_str(), target, sizeof(target) - 1), 0);
    EXPECT_EQ(dir + "/dev/b", target);
    EXPECT_EQ(quelenv::ReadResult::kRead, node::Read("/dev/link", content, 100));
    EXPECT_EQ("first", content);
    // A link that exists already is not replaced.
    EXPECT_FALSE(node::Symlink("b", "/dev/link"));
    EXPECT_TRUE(node::Symlink("b", "/dev/relative"));
    // A relative target is resolved from the link's own folder, so "b" leads to /dev/b.
    EXPECT_EQ(quelenv::ReadResult::kRead, node::Read("/dev/relative", content, 100));

    std::string cmd = "rm -rf " + dir;
    ASSERT_EQ(0, system(cmd.c_str()));
}

// A file written this moment never lies in the future of the wall clock (time() can lag behind
// the fine-grained time the kernel stamps on the file).
TEST(TimeSeamTest, TheWallClockIsNeverBehindAFileJustWritten) {
    std::string dir = "/tmp/quelenv-wall-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(&dir[0]));
    const std::string path = dir + "/f";
    // Many rounds are needed because a lagging clock shows only when a write falls just after a
    // clock tick.
    for (int i = 0; i < 2000; ++i) {
        ASSERT_TRUE(quelenv::WriteFileAtomic(path, "x"));
        struct stat st;
        ASSERT_EQ(0, stat(path.c_str(), &st));
        const struct timespec now = quelenv::WallClock();
        ASSERT_TRUE(st.st_mtim.tv_sec < now.tv_sec ||
                    (st.st_mtim.tv_sec == now.tv_sec && st.st_mtim.tv_nsec <= now.tv_nsec))
            << i << ": file " << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec << ", clock "
            << now.tv_sec << "." << now.tv_nsec;
        // The whole-second clock must keep the same promise when a write falls right after a
        // second begins.
        ASSERT_GE(quelenv::WallSeconds(), st.st_mtime);
    }
    std::string cmd = "rm -rf " + dir;
    ASSERT_EQ(0, system(cmd.c_str()));
}

}  // namespace
