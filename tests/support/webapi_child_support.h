// Test support for the node's web-API program as a child process: running it by hand with bytes
// on its standard input, holding the lock its authentication methods wait for, and reading the
// argument vector of the program a call of this process has started while it still runs.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <quelplatform/quelenv.h>

namespace quelha_test {

// How a run of the program ended: its exit status (-1 when it did not end on its own or could
// not be run) and what it printed.
struct WebapiRun {
    int status = -1;
    std::string out;
};

// Runs the web-API program for the current node root with the arguments, the input on its
// standard input.
inline WebapiRun RunWebapiProgram(const std::vector<std::string>& args,
                                  const std::string& input = std::string()) {
    WebapiRun run;
    const std::string program = quelenv::ProgramPath("quelha-webapi");
    int in = memfd_create("webapi-input", MFD_CLOEXEC);
    int fds[2] = {-1, -1};
    if (program.empty() || in < 0 || pipe2(fds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "cannot run " << program;
        if (in >= 0) {
            close(in);
        }
        return run;
    }
    size_t done = 0;
    while (done < input.size()) {
        ssize_t n = write(in, input.data() + done, input.size() - done);
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    EXPECT_EQ(done, input.size());
    lseek(in, 0, SEEK_SET);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in, 0);
        dup2(fds[1], 1);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(in);
    close(fds[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof(buffer))) > 0) {
        run.out.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        run.status = WEXITSTATUS(status);
    }
    return run;
}

// An exclusive flock of a mapped path (its folder must exist), held while the object lives:
// "QUEL.API.Auth" takes ".platform/webapi/auth.lock" for every login and session check, so a
// program that reaches one waits until the hold ends.
class FileLockHold {
  public:
    explicit FileLockHold(const std::string& mappedPath) {
        fd_ = open(mappedPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        EXPECT_GE(fd_, 0) << mappedPath;
        EXPECT_EQ(0, fd_ < 0 ? -1 : flock(fd_, LOCK_EX)) << mappedPath;
    }
    ~FileLockHold() { Release(); }
    FileLockHold(const FileLockHold&) = delete;
    FileLockHold& operator=(const FileLockHold&) = delete;

    void Release() {
        if (fd_ >= 0) {
            flock(fd_, LOCK_UN);
            close(fd_);
            fd_ = -1;
        }
    }

  private:
    int fd_ = -1;
};

// The argument vector of a child of this process whose argv[0] is the web-API program, as its
// "/proc/<pid>/cmdline" reads once one runs (a spawned child shows the caller's vector until its
// exec); waits up to the real seconds, empty when none appeared.
inline std::vector<std::string> WebapiChildArguments(double seconds = 30.0) {
    const std::string program = quelenv::ProgramPath("quelha-webapi");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    const std::string parent = std::to_string(getpid());
    auto readAll = [](const std::string& path) {
        std::string text;
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return text;
        }
        char buffer[4096];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof(buffer))) > 0) {
            text.append(buffer, static_cast<size_t>(n));
        }
        close(fd);
        return text;
    };
    while (!program.empty() && std::chrono::steady_clock::now() < deadline) {
        DIR* proc = opendir("/proc");
        while (proc != nullptr) {
            struct dirent* entry = readdir(proc);
            if (entry == nullptr) {
                break;
            }
            const std::string pid = entry->d_name;
            if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) {
                continue;
            }
            // "pid (comm) state ppid ...": the command may hold blanks and parentheses.
            const std::string stat = readAll("/proc/" + pid + "/stat");
            size_t paren = stat.rfind(") ");
            if (paren == std::string::npos) {
                continue;
            }
            size_t ppidStart = stat.find(' ', paren + 2);
            size_t ppidEnd =
                ppidStart == std::string::npos ? ppidStart : stat.find(' ', ppidStart + 1);
            if (ppidEnd == std::string::npos ||
                stat.substr(ppidStart + 1, ppidEnd - ppidStart - 1) != parent) {
                continue;
            }
            const std::string cmdline = readAll("/proc/" + pid + "/cmdline");
            std::vector<std::string> args;
            size_t pos = 0;
            while (pos < cmdline.size()) {
                size_t end = cmdline.find('\0', pos);
                if (end == std::string::npos) {
                    end = cmdline.size();
                }
                args.push_back(cmdline.substr(pos, end - pos));
                pos = end + 1;
            }
            if (!args.empty() && args[0] == program) {
                closedir(proc);
                return args;
            }
        }
        if (proc != nullptr) {
            closedir(proc);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::vector<std::string>();
}

// Whether any argument holds the text.
inline bool ArgumentsHold(const std::vector<std::string>& args, const std::string& text) {
    for (const std::string& a : args) {
        if (a.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace quelha_test
