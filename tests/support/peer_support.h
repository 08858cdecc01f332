// Test support for the peer's web API: a peer that answers at a network address with the
// cluster package and a web-API account. Its replies and state files are read with the JSON
// readers of records_support.h.
#pragma once

#include <json/json.h>

#include <string>

#include "node_root.h"
#include "records_support.h"

namespace quelha_test {

// Sets an account of the node's web API ("QUEL.API.Auth" "set_account" run by the node's
// administrator): the password and the one-time password code (empty: none). Fails the test
// when the node refuses it.
void SetWebAccount(const NodeRoot& node, const std::string& account, const std::string& password,
                   const std::string& otp = "");

// Makes the peer the node that answers at the address: the node's ".platform/hosts.conf" names
// the peer's root for it, the peer has the cluster package installed and the web-API account
// "admin" with the password "secret" (and the one-time password code, when not empty).
void SetUpWebPeer(const NodeRoot& node, const NodeRoot& peer, const std::string& address,
                  const std::string& otp = "");

}  // namespace quelha_test
