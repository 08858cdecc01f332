// quelha-findhost: the answering side of the findhost discovery for one node (QUELHA_ROOT). It
// listens for findhost queries (UDP broadcasts to port 9999) on the interfaces named on its
// command line and answers each with the node's host record of ".platform/findhost.json" and the
// interface's address, netmask and MAC address, as a broadcast on the same interface
// (platform/programs/quelha-findhost/README.md).
#include <arpa/inet.h>
#include <errno.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <json/json.h>

#include <quelplatform/findhost.h>
#include <quelplatform/quelenv.h>

#include <fcntl.h>

#include "common/state_file_internal.h"

namespace {

// Waits for findhost queries on one UDP socket per named interface and broadcasts back an answer
// built from the node's JSON state at that moment. main opens the sockets, installs the signal
// handlers, writes the ready file and then polls; a packet passes through FHOSTPacketRead,
// BuildAnswer and FHOSTAnswerWrite and leaves by the socket it came in on. The signal handler only
// sets g_stop, which the loop tests before each poll.
volatile sig_atomic_t g_stop = 0;

void OnSignal(int) {
    g_stop = 1;
}

// The descriptor is a plain number with no destructor behind it, so a Listener can be copied
// freely; main closes the sockets after the loop.
struct Listener {
    std::string ifname;
    int fd = -1;
};

// Gives a pointer into state, or null when the key is absent, so it must not outlive state.
const Json::Value* Member(const Json::Value& state, const char* key) {
    return state.find(key, key + strlen(key));
}

// Leaves field untouched when the key is missing or no string, so whatever the caller put there
// first acts as the default. Longer text is cut to fit the terminator: a field of 8 bytes keeps
// the first 7 characters of a 10-character text.
void CopyText(const Json::Value& state, const char* key, char* field, size_t size) {
    const Json::Value* v = Member(state, key);
    if (v != nullptr && v->isString() && size > 0) {
        const std::string text = v->asString();
        const size_t n = text.size() < size - 1 ? text.size() : size - 1;
        memcpy(field, text.data(), n);
        field[n] = '\0';
    }
}

// A negative number, a boolean or a number written as a string such as "5000" gives the fallback,
// just as a missing key does.
unsigned Number(const Json::Value& state, const char* key, unsigned fallback) {
    const Json::Value* v = Member(state, key);
    return v != nullptr && v->isUInt() && !v->isBool() ? v->asUInt() : fallback;
}

// One line appended with one write.
void Append(const std::string& name, const std::string& line) {
    const int fd =
        open(quelenv::PlatformPath(name).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        const ssize_t written = write(fd, line.data(), line.size());
        (void)written;
        close(fd);
    }
}

// The answer of this node on the interface; false when the node has no host record or the
// interface no IPv4 address.
bool BuildAnswer(const std::string& ifname, NASINFO& info) {
    // Zeroed first because CopyText skips absent keys; those text fields then go out as empty
    // strings.
    memset(&info, 0, sizeof(info));
    Json::Value state;
    // Read again for each query, so an edited state file takes effect without a restart.
    if (state_file::ReadObject(quelenv::PlatformPath("findhost.json"), state) != 1) {
        return false;
    }
    FHOST_IFACE ifaces[8];
    memset(ifaces, 0, sizeof(ifaces));
    const int n = FHOSTIfaceInit(nullptr, ifaces, 8, ifname.c_str());
    const FHOST_IFACE* iface = nullptr;
    // Only an exact name match counts, and a result of zero or less from FHOSTIfaceInit skips the
    // loop, which leaves the node silent on this interface.
    for (int i = 0; i < n && iface == nullptr; ++i) {
        if (ifname == ifaces[i].szName) {
            iface = &ifaces[i];
        }
    }
    if (iface == nullptr) {
        return false;
    }
    info.accept = static_cast<int>(Number(state, "accept", 2));
    CopyText(state, "hostname", info.szHostname, sizeof(info.szHostname));
    info.xqmVersion = Number(state, "xqm_version", 0);
    info.status = static_cast<int>(Number(state, "status", 1));
    CopyText(state, "model", info.szModel, sizeof(info.szModel));
    CopyText(state, "sn", info.szSN, sizeof(info.szSN));
    info.httpPort = static_cast<unsigned short>(Number(state, "http_port", 5000));
    info.httpsPort = static_cast<unsigned short>(Number(state, "https_port", 5001));
    info.ip = iface->ip;
    info.netmask = iface->netmask;
    snprintf(info.szMac, sizeof(info.szMac), "%02x:%02x:%02x:%02x:%02x:%02x", iface->mac[0],
             iface->mac[1], iface->mac[2], iface->mac[3], iface->mac[4], iface->mac[5]);
    // A second server behind the same link: the state gives its own address and MAC address.
    const Json::Value* ip = Member(state, "ip");
    struct in_addr addr;
    // Text that is no dotted IPv4 address leaves the interface's own address in place. inet_pton
    // delivers network byte order, which is stored unconverted; the netmask stays the interface's
    // in either case.
    if (ip != nullptr && ip->isString() && inet_pton(AF_INET, ip->asString().c_str(), &addr) == 1) {
        info.ip = addr.s_addr;
    }
    // Has to come after the snprintf above, whose text remains when the state has no "mac".
    CopyText(state, "mac", info.szMac, sizeof(info.szMac));
    return true;
}

int Open(const std::string& ifname) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    const int on = 1;
    struct sockaddr_in any;
    memset(&any, 0, sizeof(any));
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = htons(FHOST_PORT);
    // SO_REUSEADDR must be set before bind, since the sockets of several interfaces share one port
    // on INADDR_ANY. SO_BINDTODEVICE keeps them apart: each receives from, and broadcasts on, its
    // own interface only.
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, ifname.c_str(),
                   static_cast<socklen_t>(ifname.size())) != 0 ||
        bind(fd, reinterpret_cast<const struct sockaddr*>(&any), sizeof(any)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    if (quelenv::Root().empty() || argc < 2) {
        fprintf(stderr, "usage: QUELHA_ROOT=ROOT quelha-findhost IFNAME...\n");
        return 2;
    }
    std::vector<Listener> listeners;
    for (int i = 1; i < argc; ++i) {
        Listener l;
        l.ifname = argv[i];
        // IFNAMSIZ counts the terminating zero, so with its Linux value of 16 the longest name
        // accepted has 15 characters.
        if (l.ifname.empty() || l.ifname.size() >= IFNAMSIZ) {
            fprintf(stderr, "quelha-findhost: bad interface name\n");
            return 2;
        }
        l.fd = Open(l.ifname);
        if (l.fd < 0) {
            fprintf(stderr, "quelha-findhost: cannot listen on %s: %s\n", argv[i], strerror(errno));
            return 1;
        }
        listeners.push_back(l);
    }
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = OnSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // Written once all sockets are bound and the handlers are in place: a query arriving from now
    // on waits in its socket, and SIGTERM ends the loop in order.
    quelenv::WriteFileAtomic(quelenv::PlatformPath("findhost.ready"),
                             std::to_string(getpid()) + "\n");
    std::vector<struct pollfd> fds(listeners.size());
    unsigned char buffer[FHOST_MAX_PACKET];
    while (g_stop == 0) {
        for (size_t i = 0; i < listeners.size(); ++i) {
            fds[i].fd = listeners[i].fd;
            fds[i].events = POLLIN;
            fds[i].revents = 0;
        }
        // A timeout (0) and an interrupted call (-1) both return to the g_stop test. The 200 ms
        // limit covers a signal that lands between that test and poll, which would otherwise go
        // unnoticed until the next packet.
        if (poll(fds.data(), fds.size(), 200) <= 0) {
            continue;
        }
        for (size_t i = 0; i < listeners.size(); ++i) {
            if ((fds[i].revents & POLLIN) == 0) {
                continue;
            }
            // Takes one datagram per ready socket and round; others stay queued and make the next
            // poll return at once.
            const ssize_t got = recv(listeners[i].fd, buffer, sizeof(buffer), 0);
            NASINFO query;
            // Only queries are answered (answers of other servers and our own are not).
            if (got <= 0 || FHOSTPacketRead(nullptr, buffer, static_cast<int>(got), &query) != 0) {
                continue;
            }
            NASINFO answer;
            if (!BuildAnswer(listeners[i].ifname, answer)) {
                continue;
            }
            // Reuses the receive buffer, which is fine only because the query has already been
            // parsed.
            const int length = FHOSTAnswerWrite(nullptr, buffer, sizeof(buffer), &answer);
            struct sockaddr_in target;
            memset(&target, 0, sizeof(target));
            target.sin_family = AF_INET;
            target.sin_addr.s_addr = htonl(INADDR_BROADCAST);
            target.sin_port = htons(FHOST_PORT);
            if (length > 0 && sendto(listeners[i].fd, buffer, static_cast<size_t>(length), 0,
                                     reinterpret_cast<const struct sockaddr*>(&target),
                                     sizeof(target)) == length) {
                // Reached only when the whole answer was sent, so skipped queries and failed sends
                // leave no line.
                Append("findhost.answers", listeners[i].ifname + "\n");
            }
        }
    }
    for (const Listener& l : listeners) {
        close(l.fd);
    }
    return 0;
}
