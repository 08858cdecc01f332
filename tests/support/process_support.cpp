#include "process_support.h"

#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace quelha_test {

PipedChild::PipedChild(const std::function<void(int, int)>& body) {
    int down[2];
    int up[2];
    if (pipe(down) != 0 || pipe(up) != 0) {
        ADD_FAILURE() << "pipe failed";
        return;
    }
    fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        close(down[1]);
        close(up[0]);
        body(down[0], up[1]);
        _exit(0);
    }
    close(down[0]);
    close(up[1]);
    out_ = down[1];
    in_ = up[0];
}

PipedChild::~PipedChild() {
    if (out_ >= 0) {
        close(out_);
    }
    if (in_ >= 0) {
        close(in_);
    }
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

void PipedChild::Send(char c) {
    ASSERT_EQ(write(out_, &c, 1), 1);
}

char PipedChild::Receive() {
    char c = 0;
    return read(in_, &c, 1) == 1 ? c : 0;
}

int PipedChild::Wait() {
    int status = 0;
    if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_) {
        return -1;
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void PipedChild::Put(int fd, char c) {
    if (write(fd, &c, 1) != 1) {
        _exit(2);
    }
}

char PipedChild::Get(int fd) {
    char c = 0;
    return read(fd, &c, 1) == 1 ? c : 0;
}

std::vector<int> RunConcurrently(int count, const std::function<int(int)>& body) {
    std::vector<pid_t> pids;
    for (int i = 0; i < count; ++i) {
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            _exit(body(i));
        }
        if (pid < 0) {
            ADD_FAILURE() << "fork failed";
        }
        pids.push_back(pid);
    }
    std::vector<int> statuses;
    for (pid_t pid : pids) {
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid) {
            if (pid >= 0) {
                ADD_FAILURE() << "waitpid failed for " << pid;
            }
            statuses.push_back(-1);
            continue;
        }
        statuses.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    return statuses;
}

int CountOpen(const std::string& mappedPath) {
    struct stat target;
    if (stat(mappedPath.c_str(), &target) != 0) {
        return 0;
    }
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return -1;
    }
    int own = dirfd(dir);
    while (struct dirent* entry = readdir(dir)) {
        char* end = nullptr;
        long fd = strtol(entry->d_name, &end, 10);
        struct stat st;
        if (end == entry->d_name || *end != '\0' || fd == own ||
            fstat(static_cast<int>(fd), &st) != 0) {
            continue;
        }
        if (st.st_dev == target.st_dev && st.st_ino == target.st_ino) {
            ++count;
        }
    }
    closedir(dir);
    return count;
}

int CountOpenDescriptors() {
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return -1;
    }
    while (struct dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') {
            ++count;
        }
    }
    closedir(dir);
    return count;
}

}  // namespace quelha_test
