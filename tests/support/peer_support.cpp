/*
 * Prepares a node's web API for tests: the account is set through a direct call at that node's
 * root, and the peer setup builds on it after writing the address mapping and the package file.
 */
#include "peer_support.h"

#include <quelplatform/webapi.h>

namespace quelha_test {

void SetWebAccount(const NodeRoot& node, const std::string& account, const std::string& password,
                   const std::string& otp) {
    Json::Value params(Json::objectValue);
    params["account"] = account;
    params["passwd"] = password;
    params["otp_code"] = otp;
    Json::Value reply = QUEL::APIRunner::ExecAt(
        node.dir(), QUEL::ExecParam("QUEL.API.Auth", "set_account", 1, params, "admin"));
    // ASSERT_TRUE leaves this function alone, so a caller goes on after a refusal.
    ASSERT_TRUE(reply["success"].asBool()) << reply.toStyledString();
}

void SetUpWebPeer(const NodeRoot& node, const NodeRoot& peer, const std::string& address,
                  const std::string& otp) {
    node.WriteFile("/.platform/hosts.conf", address + "=" + peer.dir() + "\n");
    peer.WriteFile("/var/packages/Pairvault/INFO", "package=Pairvault\nversion=1.0.0\n");
    SetWebAccount(peer, "admin", "secret", otp);
}

}  // namespace quelha_test
