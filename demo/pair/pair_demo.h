// What the pair demo's two modes share: the documents of the current node, printed as the run
// prints them (rendered, or raw with --json), and the run of the steps of a mode.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace quelha_test {
class NodeRoot;
}

namespace quelha_demo {

// Prints the overview and the space list of the node QUELHA_ROOT names under the title.
void ShowNodeDocuments(const std::string& title);

// Waits (real time, at most 30 s) for the node's background cluster check to end (the node made
// current) and reaps it when it is a child of this process. True once it has ended.
bool ReapCheck(const quelha_test::NodeRoot& node);

// A fresh cluster check on the node, waited for: a check still running (one the step started)
// ends first. A test failure says so when none started or it did not end.
void RunCheck(const quelha_test::NodeRoot& node, const std::string& label);

// One step of a run: what it does, in one line, and what does it.
struct DemoStep {
    const char* title;
    std::function<void()> run;
};

// Runs the steps in order, each announced by its number and title, on the GoogleTest test that
// runs now. A step fails when it records a failure: its time is printed and then `onFailure`
// runs (when given); the steps after it do not run. After a step that passed, its time and what
// it did (`*done`, cleared before each step) are printed and `show` prints the state; a failure
// there stops the run too.
void RunDemoSteps(const std::vector<DemoStep>& steps, std::string* done,
                  const std::function<void()>& show, const std::function<void()>& onFailure);

}  // namespace quelha_demo
