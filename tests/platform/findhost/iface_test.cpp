// Findhost stand-in: the network stack's interfaces and one datagram through an interface, in a
// network namespace of the test's own (nothing of the host's network is changed).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <quelplatform/findhost.h>

#include "netns_support.h"
#include "node_root.h"

namespace {

// Checks interface lookup and datagram sending, first with arguments that need no network, then
// with a real datagram sent to a socket of the test's own. The second test works in a child
// process that enters a new network namespace, brings loopback up, looks it up with FHOSTIfaceInit
// and hands that entry to FHOSTUDPSend. The child's return value carries the outcome back: 0 for
// success, kSkip for no namespace, 10 to 14 for the step that failed.
class FindhostIfaceTest : public quelha_test::NodeRootTest {};

const int kSkip = quelha_test::kNoNamespace;

TEST_F(FindhostIfaceTest, BadArguments) {
    FHOST_IFACE table[4];
    EXPECT_EQ(-1, FHOSTIfaceInit(nullptr, nullptr, 4, "lo"));
    EXPECT_EQ(-1, FHOSTIfaceInit(nullptr, table, 0, "lo"));
    EXPECT_EQ(-1, FHOSTIfaceInit(nullptr, table, 4, ""));
    // Seventeen characters, while Linux keeps an interface name in 16 bytes with its terminator.
    EXPECT_EQ(-1, FHOSTIfaceInit(nullptr, table, 4, "abcdefghijklmnopq"));
    // A well-formed name that matches nothing gives a count of 0, not an error.
    EXPECT_EQ(0, FHOSTIfaceInit(nullptr, table, 4, "no-such-if0"));
    unsigned char byte = 0;
    struct sockaddr_in target;
    memset(&target, 0, sizeof(target));
    EXPECT_EQ(-1, FHOSTUDPSend(nullptr, &byte, 1, &target, nullptr, 0));
    EXPECT_EQ(-1, FHOSTUDPSend(nullptr, &byte, 0, &target, &table[0], 0));
    EXPECT_EQ(htons(9999), FHOSTSocketHtons(9999));
}

TEST_F(FindhostIfaceTest, LoopbackOfANamespaceOfItsOwn) {
    const std::string ip = quelha_test::IpProgram();
    if (ip.empty()) {
        GTEST_SKIP() << "ip missing on this host";
    }
    const int status = quelha_test::RunInChild([&]() {
        if (unshare(CLONE_NEWNET) != 0) {
            return kSkip;
        }
        // A new namespace starts with loopback down, and the lookup below expects it up with its
        // address.
        if (quelha_test::RunHost({ip, "link", "set", "lo", "up"}) != 0) {
            return 10;
        }
        FHOST_IFACE table[4];
        memset(table, 0, sizeof(table));
        if (FHOSTIfaceInit(nullptr, table, 4, "lo") != 1 || std::string(table[0].szName) != "lo" ||
            table[0].state == 0 || table[0].ip != htonl(INADDR_LOOPBACK) ||
            table[0].netmask != htonl(0xFF000000u)) {
            return 11;
        }
        // The receiver is bound before the send, as a datagram to an unbound port is lost.
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        struct sockaddr_in at;
        memset(&at, 0, sizeof(at));
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        at.sin_port = htons(9999);
        if (fd < 0 || bind(fd, reinterpret_cast<struct sockaddr*>(&at), sizeof(at)) != 0) {
            return 12;
        }
        const unsigned char datagram[] = {'Q', 'F', 'H', '1'};
        if (FHOSTUDPSend(nullptr, datagram, sizeof(datagram), &at, &table[0], 0) != 4) {
            return 13;
        }
        // The two-second limit turns a lost datagram into code 14 instead of a recv that blocks
        // for good.
        struct pollfd p = {fd, POLLIN, 0};
        unsigned char got[8];
        if (poll(&p, 1, 2000) != 1 || recv(fd, got, sizeof(got), 0) != 4 ||
            memcmp(got, datagram, 4) != 0) {
            return 14;
        }
        return 0;
    });
    if (status == kSkip) {
        GTEST_SKIP() << "no permission to make a network namespace";
    }
    EXPECT_EQ(0, status);
}

}  // namespace
