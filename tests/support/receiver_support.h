// Test support: the fixture ReceiverTest, two roots A (this node) and B (its peer) where A sends
// messages and B's message receiver takes them, once ("--once") or running in the background,
// with readers of B's journal and folders and handlers installed for B's receiver.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <quelha/json_value.h>
#include <quelplatform/hacore.h>
#include <quelplatform/quelenv.h>

#include "node_root.h"
#include "two_node.h"

namespace quelha_test {

class ReceiverTest : public NodeRootTest {
  protected:
    void SetUp() override {
        NodeRootTest::SetUp();
        AddPeer();
    }
    void TearDown() override {
        if (receiver_ > 0) {
            kill(receiver_, SIGKILL);
            int status = 0;
            waitpid(receiver_, &status, 0);
        }
        NodeRootTest::TearDown();
    }

    NodeRoot& a() { return node(); }
    NodeRoot& b() { return peer(); }

    // Runs "quelha-receiver --once" for B and returns its exit status.
    int ReceiveOnce() {
        const std::string program = quelenv::ProgramPath("quelha-receiver");
        const std::string root = b().dir();
        return RunInChild([&]() {
            setenv("QUELHA_ROOT", root.c_str(), 1);
            execl(program.c_str(), program.c_str(), "--once", static_cast<char*>(nullptr));
            return 127;
        });
    }

    // Starts the receiver of B in the background.
    void StartReceiver() {
        const std::string program = quelenv::ProgramPath("quelha-receiver");
        const std::string root = b().dir();
        fflush(nullptr);
        receiver_ = fork();
        if (receiver_ == 0) {
            setenv("QUELHA_ROOT", root.c_str(), 1);
            execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(receiver_, 0);
    }
    // Ends it with SIGTERM and returns its exit status.
    int StopReceiver() {
        kill(receiver_, SIGTERM);
        int status = 0;
        waitpid(receiver_, &status, 0);
        receiver_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Sends a buffer from A to B.
    template <typename Message>
    void Send(const Message& message, const char* attachment = nullptr) {
        ASSERT_EQ(SendAisMsg(message.data(), message.length(), attachment), 0);
    }

    // Journal lines of B split into their three words.
    std::vector<std::vector<std::string>> Journal() {
        std::vector<std::vector<std::string>> entries;
        for (const std::string& line : TwoNodeHarness::Journal(b())) {
            std::vector<std::string> words;
            size_t pos = 0;
            while (pos <= line.size()) {
                size_t end = line.find(' ', pos);
                if (end == std::string::npos) {
                    end = line.size();
                }
                words.push_back(line.substr(pos, end - pos));
                pos = end + 1;
            }
            entries.push_back(words);
        }
        return entries;
    }

    std::vector<std::string> Entries(const std::string& folder) { return Entries(b(), folder); }
    static std::vector<std::string> Entries(const NodeRoot& root, const std::string& folder) {
        std::vector<std::string> names;
        DIR* dir = opendir(root.Path(folder).c_str());
        if (dir == nullptr) {
            return names;
        }
        while (struct dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != ".." && name != "work") {
                names.push_back(name);
            }
        }
        closedir(dir);
        return names;
    }

    Json::Value ReadJson(const NodeRoot& root, const std::string& path) {
        Json::Value value;
        EXPECT_TRUE(Json::fromString(value, root.ReadFile(path))) << path;
        return value;
    }

    void InstallHandler(const std::string& tag, const std::string& body) {
        b().WriteFile("/.platform/receiver.d/" + tag, "#!/bin/bash\n" + body + "\n", 0755);
    }

    static bool WaitFor(const std::function<bool()>& done, double seconds = 10.0) {
        auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<int>(seconds * 1000));
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    pid_t receiver_ = -1;
};

}  // namespace quelha_test
