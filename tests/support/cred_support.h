// Test support: the fixture CredStoreTest of the platform's credential store and its requests: a
// peer that answers at an address with the cluster package and the account "admin", credential
// items of that peer, and readers of the peer's sessions and of the node's store.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>

#include <json/json.h>
#include <boost/filesystem.hpp>

#include <quelplatform/cred.h>

#include "node_root.h"
#include "peer_support.h"

namespace quelha_test {

class CredStoreTest : public NodeRootTest {
  protected:
    static constexpr const char* kPeerAddress = "10.9.0.2";
    static constexpr const char* kApp = "QUEL.PVA.Req.Remote";

    static unsigned ModeOf(const std::string& path) {
        struct stat st;
        if (stat(path.c_str(), &st) != 0) {
            return 0;
        }
        return st.st_mode & 07777;
    }

    static size_t EntriesIn(const std::string& dir) {
        size_t n = 0;
        boost::system::error_code ec;
        for (boost::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; ++it) {
            ++n;
        }
        return n;
    }

    struct CredDeleter {
        void operator()(QUEL_CRED* c) const { QUELCredFree(c); }
    };
    using Cred = std::unique_ptr<QUEL_CRED, CredDeleter>;

    static std::string Text(const QUEL_CRED* cred, int (*get)(const QUEL_CRED*, char*, int)) {
        char buffer[2048] = {0};
        EXPECT_EQ(0, get(cred, buffer, sizeof(buffer)));
        return buffer;
    }

    // A peer at kPeerAddress with the package and the account "admin" / "secret".
    void SetUpPeer(const std::string& otp = "") {
        AddPeer();
        quelha_test::SetUpWebPeer(node(), peer(), kPeerAddress, otp);
    }

    Cred NewCred(const std::string& host = kPeerAddress, const std::string& password = "secret") {
        Cred cred(QUELCredAlloc());
        EXPECT_TRUE(cred != nullptr);
        EXPECT_EQ(0, QUELCredHostSet(cred.get(), host.c_str()));
        EXPECT_EQ(0, QUELCredPortSet(cred.get(), 5000));
        EXPECT_EQ(0, QUELCredProtocolSet(cred.get(), "http"));
        EXPECT_EQ(0, QUELCredAccountSet(cred.get(), "admin"));
        EXPECT_EQ(0, QUELCredPasswordSet(cred.get(), password.c_str()));
        EXPECT_EQ(0, QUELCredApplicationSet(cred.get(), kApp));
        return cred;
    }

    Json::Value PeerSessions() {
        return ParseJson(peer().ReadFile("/.platform/webapi/sessions.json"))["sessions"];
    }
    Json::Value Store() { return ParseJson(node().ReadFile("/.platform/cred/store.json")); }
};

}  // namespace quelha_test
