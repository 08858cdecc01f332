// Test support for the two-node harness: the cluster package on both nodes and each node logged
// in to the other with the stored credential, so that requests with the stored credential
// (HAReqRemote) pass both ways.
//
// InstallPackageAndLogIn, for each node N and its peer P:
//   - writes P's "/var/packages/Pairvault/INFO" (the package APIs exist only with it);
//   - gives P's web API the account "admin" with the password "secret";
//   - installs on N the fake tools the login's MTU test runs: "/sbin/ip" (its "route get" names
//     the interface of ".platform/route.dev", eth0 when that file is missing) and "/bin/ping"
//     (fails: the login then skips the MTU check, as it does for a peer that does not answer
//     pings); N's network state must hold that interface;
//   - runs HAReqRemoteLogin on N for P's cluster address (http, port 5000).
// A is the current node afterwards. Failures are test failures.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>

#include <string.h>

#include <string>

#include <quelha/req_remote.h>

#include "node_root.h"
#include "peer_support.h"
#include "two_node.h"

namespace quelha_test {

constexpr const char* kPairPassword = "secret";

inline void InstallLoginTools(const NodeRoot& node) {
    node.InstallFakeTool("/sbin/ip",
                         "__d=eth0\n"
                         "if [ -f \"${QUELHA_ROOT}/.platform/route.dev\" ]; then\n"
                         "  __d=$(head -n 1 \"${QUELHA_ROOT}/.platform/route.dev\")\n"
                         "fi\n"
                         "echo \"$3 dev ${__d} src 127.0.0.1 uid 0\"\necho '    cache'");
    node.InstallFakeTool("/bin/ping", "exit 1");
}

// Logs the current node in to the peer at the address over https with "admin" / "secret".
inline int LogInTo(const std::string& address) {
    HA_REQ_REMOTE_NODE_INFO info;
    memset(&info, 0, sizeof(info));
    info.port = 5000;
    strncpy(info.protocol, "https", sizeof(info.protocol) - 1);
    strncpy(info.account, "admin", sizeof(info.account) - 1);
    strncpy(info.host, address.c_str(), sizeof(info.host) - 1);
    strncpy(info.password, kPairPassword, sizeof(info.password) - 1);
    Json::Value reply;
    return HAReqRemoteLogin(reply, &info);
}

inline void InstallPackageAndLogIn(TwoNodeHarness& harness) {
    NodeRoot* nodes[] = {&harness.a(), &harness.b()};
    for (NodeRoot* n : nodes) {
        n->WriteFile("/var/packages/Pairvault/INFO", "package=Pairvault\nversion=1.0.0\n");
        SetWebAccount(*n, "admin", kPairPassword);
        InstallLoginTools(*n);
    }
    for (int i = 0; i < 2; ++i) {
        NodeRoot& self = *nodes[i];
        NodeRoot& other = *nodes[1 - i];
        self.Activate();
        EXPECT_EQ(0, LogInTo(harness.ClusterAddress(other))) << "login of " << self.dir() << ":\n"
                                                             << self.ReadFile("/.platform/ha.log");
    }
    harness.a().Activate();
}

}  // namespace quelha_test
