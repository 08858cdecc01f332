// State files and records of a node when the process writing them is killed at any point of its
// write, and when the disk under the node root is full: each file holds either its old content or
// its new one, whole, its lock is free afterwards, and a write that could not be made is reported
// as failed with the old content kept.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/ha_dc_status.h>
#include <quelha/ha_task.h>
#include <quelha/util.h>
#include <quelha/variables_in_file.h>
#include <quelplatform/hacore.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>

#include "node_root.h"

namespace {

using QUEL::HA::Lib::Util::VariablesInFile;

// One writer of a state file: its file (node path), the write of version 0 or 1 (whether it
// reported success), and whether the lock the writer takes is free now.
struct Writer {
    std::string name;
    std::string path;
    std::function<bool(int)> write;
    std::function<bool()> lockFree;
};

std::string Filled(char c, size_t n) {
    return std::string(n, c);
}

// The writers of the node's state files that the peer, the web interface or other processes
// read. Versions are large enough that a write takes a while.
std::vector<Writer> Writers() {
    std::vector<Writer> writers;
    writers.push_back(
        {"key=value file", "/tmp/ha/ais_communication",
         [](int version) {
             VariablesInFile file("/tmp/ha/ais_communication");
             return file.setStr("last_failed_time", Filled(version != 0 ? 'b' : 'a', 65536));
         },
         []() {
             int fd = -1;
             if (QLIBCFileLockTimeByFile("/tmp/ha/ais_communication", 1, 0, &fd) == 0) {
                 return false;
             }
             QLIBCFileUnlockByFile(fd);
             return true;
         }});
    writers.push_back({"JSON document", "/tmp/ha/ha_loadoverview.json",
                       [](int version) {
                           Json::Value document(Json::objectValue);
                           Json::Value& list = document["items"] = Json::arrayValue;
                           for (int i = 0; i < 2000; ++i) {
                               list.append(Filled(version != 0 ? 'y' : 'x', 40) +
                                           std::to_string(i));
                           }
                           return HAJson2File("/tmp/ha/ha_loadoverview.json", document) == 1;
                       },
                       nullptr});
    writers.push_back({"DC status", "/tmp/ha//ha_space_dc_status",
                       [](int version) {
                           const unsigned status = version != 0 ? 22u : 8u;
                           HADcStatusSet(HA_DC_TYPE_SPACE, status);
                           return HADcStatusGet(HA_DC_TYPE_SPACE) == status;
                       },
                       nullptr});
    writers.push_back({"cluster-check record", "/tmp/ha/spacecheck_task_result",
                       [](int version) {
                           HA_SPACECHECK_TASK_STRUCT record;
                           memset(&record, 0, sizeof(record));
                           snprintf(record.passive_status, sizeof(record.passive_status), "%s",
                                    version != 0 ? "normal" : "warning");
                           snprintf(record.passive_failed_serv, sizeof(record.passive_failed_serv),
                                    "%s", Filled(version != 0 ? 's' : 't', 120).c_str());
                           record.sync_progress = version != 0 ? 50 : 7;
                           record.can_switchover = version != 0;
                           return QUELHASetSpaceCheckResult(&record) == 0;
                       },
                       []() {
                           FILE* handle = nullptr;
                           if (HAResourceLock(&handle, HA_LOCK_SPACE_CHECK_TASK, 0) != 0) {
                               return false;
                           }
                           HAResourceUnlock(&handle);
                           return true;
                       }});
    return writers;
}

class FileFaultTest : public quelha_test::NodeRootTest {
  protected:
    void SetUp() override {
        NodeRootTest::SetUp();
        node().MakeDir("/tmp/ha");
    }
};

// A writer killed (SIGKILL) at many points of its writes, in a loop of writes of two versions:
// whatever the point, the file holds one of the two versions whole and the writer's lock is free.
// A kill between the temporary file and the rename leaves that temporary file behind, which no
// reader takes for the state file.
TEST_F(FileFaultTest, WriterKilledAtAnyPointLeavesTheOldOrTheNewContentWhole) {
    for (const Writer& writer : Writers()) {
        SCOPED_TRACE(writer.name);
        ASSERT_TRUE(writer.write(1));
        const std::string second = node().ReadFile(writer.path);
        ASSERT_TRUE(writer.write(0));
        const std::string first = node().ReadFile(writer.path);
        ASSERT_NE(first, second);
        for (int round = 0; round < 24; ++round) {
            SCOPED_TRACE(round);
            int progress[2];
            ASSERT_EQ(pipe(progress), 0);
            fflush(nullptr);
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                close(progress[0]);
                for (int i = 1;; ++i) {
                    writer.write(i % 2);
                    const char done = 1;
                    if (write(progress[1], &done, 1) != 1) {
                        _exit(0);
                    }
                }
            }
            close(progress[1]);
            // The kill comes after a few whole writes, during one of the next.
            char done = 0;
            for (int i = 0; i <= round % 5; ++i) {
                if (read(progress[0], &done, 1) != 1) {
                    break;
                }
            }
            kill(child, SIGKILL);
            close(progress[0]);
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
            const std::string content = node().ReadFile(writer.path);
            EXPECT_TRUE(content == first || content == second)
                << content.size() << " bytes: " << content.substr(0, 80);
            if (writer.lockFree) {
                EXPECT_TRUE(writer.lockFree());
            }
        }
        // The next write after the kills is whole again.
        ASSERT_TRUE(writer.write(1));
        EXPECT_EQ(node().ReadFile(writer.path), second);
    }
}

// In a mount namespace of its own, the child puts a small tmpfs at a fresh node root, writes the
// old versions, fills the disk, and tries the new versions: each must be refused with the old
// content whole, nothing left behind and the lock free, and succeed once there is room again.
// What it finds wrong goes to the report descriptor, one line each; 77 when it cannot set up.
int FullDiskChild(int report) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr)) {
        return 77;
    }
    const char* outer = getenv("QUELHA_ROOT");
    if (outer == nullptr) {
        return 77;
    }
    const std::string fresh = std::string(outer) + "/.tmpfs-root";
    if (mkdir(fresh.c_str(), 0755) != 0) {
        return 77;
    }
    if (mount("tmpfs", fresh.c_str(), "tmpfs", 0, "size=4m") != 0) {
        rmdir(fresh.c_str());
        return 77;
    }
    setenv("QUELHA_ROOT", fresh.c_str(), 1);
    auto note = [report](const std::string& what) {
        const std::string line = what + "\n";
        (void)!write(report, line.data(), line.size());
    };
    quelenv::MakeDirs(fresh + "/tmp/ha");
    quelenv::MakeDirs(fresh + "/.platform/locks");
    auto read = [&fresh](const std::string& path) {
        std::string content;
        quelenv::ReadFile(fresh + path, content);
        return content;
    };
    auto leftovers = []() {
        std::vector<std::string> names;
        std::string listed;
        quelenv::node::List("/tmp/ha", names);
        for (const std::string& name : names) {
            if (name.find(".tmp") != std::string::npos) {
                listed += " " + name;
            }
        }
        return listed;
    };
    const std::vector<Writer> writers = Writers();
    std::vector<std::string> firsts;
    std::vector<std::string> seconds;
    for (const Writer& writer : writers) {
        if (!writer.write(1)) {
            note(writer.name + ": the new version was not written with room on the disk");
        }
        seconds.push_back(read(writer.path));
        if (!writer.write(0)) {
            note(writer.name + ": the old version was not written with room on the disk");
        }
        firsts.push_back(read(writer.path));
    }
    // The disk full: a filler file takes every block left.
    const std::string filler = fresh + "/filler";
    const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const std::string chunk(65536, 'f');
    for (size_t size = chunk.size(); fd >= 0 && size > 0; size /= 2) {
        while (write(fd, chunk.data(), size) == static_cast<ssize_t>(size)) {
        }
    }
    if (fd >= 0) {
        close(fd);
    }
    for (size_t i = 0; i < writers.size(); ++i) {
        const Writer& writer = writers[i];
        if (writer.write(1)) {
            note(writer.name + ": a write on the full disk was reported done");
        }
        if (read(writer.path) != firsts[i]) {
            note(writer.name + ": the old content was not kept whole on the full disk");
        }
        if (writer.lockFree && !writer.lockFree()) {
            note(writer.name + ": its lock is held after the refused write");
        }
        const std::string left = leftovers();
        if (!left.empty()) {
            note(writer.name + ": left on the full disk:" + left);
        }
    }
    // Room again: the new versions are written.
    unlink(filler.c_str());
    for (size_t i = 0; i < writers.size(); ++i) {
        if (!writers[i].write(1) || read(writers[i].path) != seconds[i]) {
            note(writers[i].name + ": the new version was not written once there was room");
        }
    }
    umount2(fresh.c_str(), MNT_DETACH);
    rmdir(fresh.c_str());
    return 0;
}

TEST_F(FileFaultTest, WriteOnAFullDiskFailsAndKeepsTheOldContent) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "mounting a tmpfs in a mount namespace needs root";
    }
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(report[0]);
        _exit(FullDiskChild(report[1]));
    }
    close(report[1]);
    std::string found;
    char buffer[512];
    ssize_t n = 0;
    while ((n = read(report[0], buffer, sizeof(buffer))) > 0) {
        found.append(buffer, static_cast<size_t>(n));
    }
    close(report[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) {
        GTEST_SKIP() << "no mount namespace or tmpfs could be made here";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(found, "");
}

}  // namespace
