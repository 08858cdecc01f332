// quelha-receiver: receives the cluster messages of one node (QUELHA_ROOT).
//
//   quelha-receiver [--once]
//
// Watches ".platform/inbox/" and takes each message ("msg-*", in name order, once its ".meta"
// companion is there; ".tmp-*" files and the companions themselves are not messages) into
// ".platform/inbox/work/". Each taken message is handled in a forked process of its own, so that
// a handler that waits for a later message never holds that message up. Each message gives one
// line "<name> <tag> <result>" in ".platform/received.log"; the message and its companion are
// removed afterwards. A handling process that dies (a signal, or a status other than 0) before
// it could journal its message is journalled by the receiver: "<name> - crashed signal=<n>" or
// "<name> - crashed exit=<n>".
//
// SIGTERM (or SIGINT) ends the receiver: it takes no more messages and waits for the messages
// being handled. With --once it handles the messages that are there, waits for them and exits.
#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <quelplatform/quelenv.h>
#include <quelplatform/services.h>

#include "receiver.h"
#include "upgrade.h"

namespace {

// Poll of the inbox when no change is reported (a safety net beside inotify), milliseconds.
const int kRescanMillis = 200;

sigset_t gOriginalMask;

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Messages of the inbox that are ready to be taken, in name order.
std::vector<std::string> ReadyMessages(const std::string& inbox) {
    std::vector<std::string> names;
    DIR* dir = opendir(inbox.c_str());
    if (dir == nullptr) {
        return names;
    }
    while (struct dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name.compare(0, 4, "msg-") != 0 || EndsWith(name, ".meta")) {
            continue;
        }
        if (Exists(inbox + "/" + name + ".meta")) {
            names.push_back(name);
        }
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

void HandleInChild(const std::string& name, const std::string& message, const std::string& meta) {
    // Handling changes the message file: a copy to deliver again is what came.
    std::string original;
    std::string companion;
    const bool again = receiver::MayDeliverAgain(name) && quelenv::ReadFile(message, original) &&
                       quelenv::ReadFile(meta, companion);
    std::string tag;
    std::string result = receiver::HandleMessage(message, meta, tag);
    receiver::Journal(name, tag, result);
    if (again) {
        receiver::DeliverAgain(name, tag, original, companion);
    }
    unlink(message.c_str());
    unlink(meta.c_str());
    // A restart the handling asked for comes last: on a node whose restart ends its processes
    // it ends this one too.
    if (receiver::TakeRestartRequest()) {
        QUELPowerOffSystemInit(1, 0);
    }
}

// The handling processes: the name of the message each handles.
typedef std::map<pid_t, std::string> Children;

// Takes the ready messages and starts a process for each. Returns the number started.
int TakeMessages(const std::string& inbox, const std::string& work, Children& children,
                 int closeInChild1, int closeInChild2) {
    int started = 0;
    for (const std::string& name : ReadyMessages(inbox)) {
        const std::string message = work + "/" + name;
        const std::string meta = message + ".meta";
        if (rename((inbox + "/" + name).c_str(), message.c_str()) != 0) {
            continue;
        }
        if (rename((inbox + "/" + name + ".meta").c_str(), meta.c_str()) != 0) {
            receiver::Journal(name, "-", "no-meta");
            unlink(message.c_str());
            continue;
        }
        fflush(nullptr);
        pid_t pid = fork();
        if (pid < 0) {
            // Handled here then, rather than not at all.
            HandleInChild(name, message, meta);
            continue;
        }
        if (pid == 0) {
            if (closeInChild1 >= 0) {
                close(closeInChild1);
            }
            if (closeInChild2 >= 0) {
                close(closeInChild2);
            }
            signal(SIGCHLD, SIG_DFL);
            sigprocmask(SIG_SETMASK, &gOriginalMask, nullptr);
            HandleInChild(name, message, meta);
            _exit(0);
        }
        children[pid] = name;
        ++started;
    }
    return started;
}

// A handling process that did not end with status 0 died before (or while) it journalled its
// message: the receiver journals it and removes what it left in the work folder.
void NoteEnd(const std::string& work, const std::string& name, int status) {
    std::string how;
    if (WIFSIGNALED(status)) {
        how = "signal=" + std::to_string(WTERMSIG(status));
    } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        how = "exit=" + std::to_string(WEXITSTATUS(status));
    } else {
        return;
    }
    receiver::Journal(name, "-", "crashed " + how);
    unlink((work + "/" + name).c_str());
    unlink((work + "/" + name + ".meta").c_str());
}

void ReapChildren(const std::string& work, Children& children, bool block) {
    while (!children.empty()) {
        int status = 0;
        pid_t pid = waitpid(-1, &status, block ? 0 : WNOHANG);
        if (pid > 0) {
            auto child = children.find(pid);
            if (child != children.end()) {
                NoteEnd(work, child->second, status);
                children.erase(child);
            }
            continue;
        }
        if (pid < 0 && errno == EINTR) {
            continue;
        }
        if (pid < 0 && errno == ECHILD) {
            children.clear();
        }
        break;
    }
}

}  // namespace

int main(int argc, char** argv) {
    bool once = false;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--once") == 0) {
            once = true;
        } else {
            fprintf(stderr, "usage: quelha-receiver [--once]\n");
            return 2;
        }
    }
    if (quelenv::Root().empty()) {
        fprintf(stderr, "quelha-receiver: QUELHA_ROOT names no node root\n");
        return 2;
    }
    const std::string inbox = quelenv::PlatformPath("inbox");
    const std::string work = inbox + "/work";
    if (!quelenv::MakeDirs(inbox, 0755) || !quelenv::MakeDirs(work, 0700)) {
        fprintf(stderr, "quelha-receiver: cannot create %s\n", work.c_str());
        return 1;
    }

    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGCHLD);
    sigprocmask(SIG_BLOCK, &mask, &gOriginalMask);
    sigdelset(&gOriginalMask, SIGTERM);
    sigdelset(&gOriginalMask, SIGINT);
    sigdelset(&gOriginalMask, SIGCHLD);
    int signals = signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);
    int notify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (notify >= 0 &&
        inotify_add_watch(notify, inbox.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE | IN_CREATE) < 0) {
        close(notify);
        notify = -1;
    }

    Children children;
    if (once) {
        TakeMessages(inbox, work, children, signals, notify);
        ReapChildren(work, children, true);
        return 0;
    }
    bool stopping = false;
    while (!stopping) {
        TakeMessages(inbox, work, children, signals, notify);
        struct pollfd fds[2];
        int count = 0;
        if (signals >= 0) {
            fds[count++] = {signals, POLLIN, 0};
        }
        if (notify >= 0) {
            fds[count++] = {notify, POLLIN, 0};
        }
        int ready = poll(fds, static_cast<nfds_t>(count), kRescanMillis);
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if (signals >= 0) {
            struct signalfd_siginfo info;
            while (read(signals, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info))) {
                if (info.ssi_signo == SIGTERM || info.ssi_signo == SIGINT) {
                    stopping = true;
                }
            }
        } else {
            // Without a signal descriptor: look at pending signals directly.
            struct timespec zero = {0, 0};
            int signo;
            while ((signo = sigtimedwait(&mask, nullptr, &zero)) > 0) {
                if (signo == SIGTERM || signo == SIGINT) {
                    stopping = true;
                }
            }
        }
        if (notify >= 0) {
            char events[4096];
            while (read(notify, events, sizeof(events)) > 0) {
            }
        }
        ReapChildren(work, children, false);
    }
    ReapChildren(work, children, true);
    return 0;
}
