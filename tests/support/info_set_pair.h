// Test support: the fixture InfoSetPairTest of the info sets sent from node A to node B on the
// two-node harness (without the rsync daemons, which the sets do not use).
#pragma once

#include <unistd.h>

#include <string>

#include "two_node.h"

namespace quelha_test {

class InfoSetPairTest : public TwoNodeTest {
  protected:
    TwoNodeHarness::Options HarnessOptions() const override {
        TwoNodeHarness::Options options;
        options.rsyncDaemons = false;
        return options;
    }
    // Waits up to 20 s for B's copy of A's file (B's receiver handles each message in a process
    // of its own).
    bool Arrives(const std::string& local, const std::string& remote) {
        const std::string sent = a().ReadFile(local);
        for (int i = 0; i < 2000 && b().ReadFile(remote) != sent; ++i) {
            usleep(10 * 1000);
        }
        return !sent.empty() && b().ReadFile(remote) == sent;
    }
};

}  // namespace quelha_test
