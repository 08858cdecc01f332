// Findhost library stand-in: the network stack's interfaces (getifaddrs and the interface
// requests of a datagram socket, in the process's network namespace) and the sending of one
// datagram through an interface.
#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <stddef.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "quelplatform/findhost.h"

// Lists the IPv4 addresses of one interface and its aliases as table records, and sends a datagram
// through the interface that such a record names. FHOSTUDPSend takes just the name from the
// record, so the table has to be filled first, by FHOSTIfaceInit or by the caller. Each call opens
// and closes its own socket, and no state is kept between calls. Failures give -1, and some of
// them are also reported through the optional log.
static_assert(offsetof(FHOST_IFACE, mac) == 64, "the MAC address stands at bytes 64 to 69");

namespace {

// Whether the interface name is the one asked for or one of its aliases ("name:n").
bool NameMatches(const char* name, const std::string& wanted) {
    const size_t n = wanted.size();
    // For "eth0" this accepts "eth0" and "eth0:1" but not "eth01". Equal first n characters mean
    // that the name is at least n long, so reading name[n] stays inside it.
    return strncmp(name, wanted.c_str(), n) == 0 && (name[n] == '\0' || name[n] == ':');
}

}  // namespace

extern "C" {

// Returns the number of records filled, from 0 when nothing matches up to room; further addresses
// are dropped. An interface with several IPv4 addresses gets one record for each.
int FHOSTIfaceInit(const FHOST_LOG* log, FHOST_IFACE* table, int room, const char* ifname) {
    if (table == nullptr || room < 1 || ifname == nullptr || *ifname == '\0' ||
        strlen(ifname) >= IFNAMSIZ) {
        return -1;
    }
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        if (log != nullptr && log->level > 0 && log->func != nullptr) {
            log->func("FHOSTIfaceInit: getifaddrs failed");
        }
        return -1;
    }
    // The socket serves just the hardware address request. If it cannot be opened, the records are
    // still filled and their MAC stays zero.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const std::string wanted(ifname);
    int n = 0;
    for (struct ifaddrs* a = list; a != nullptr && n < room; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET ||
            !NameMatches(a->ifa_name, wanted)) {
            continue;
        }
        FHOST_IFACE& r = table[n];
        // Zeroing first gives the values for whatever the system does not report, and it leaves
        // the NUL behind the name that strncpy may not write.
        memset(&r, 0, sizeof(r));
        strncpy(r.szName, a->ifa_name, sizeof(r.szName) - 1);
        r.state = (a->ifa_flags & IFF_UP) != 0 && (a->ifa_flags & IFF_RUNNING) != 0 ? 1 : 0;
        // Addresses are kept in network byte order, as the socket structures hold them.
        r.ip = reinterpret_cast<const struct sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr;
        if (a->ifa_netmask != nullptr) {
            r.netmask =
                reinterpret_cast<const struct sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr;
        }
        // The flag has to be tested because the same field holds the peer's address on a
        // point-to-point link.
        if ((a->ifa_flags & IFF_BROADCAST) != 0 && a->ifa_broadaddr != nullptr) {
            r.broadcast =
                reinterpret_cast<const struct sockaddr_in*>(a->ifa_broadaddr)->sin_addr.s_addr;
        }
        r.ifindex = static_cast<int>(if_nametoindex(a->ifa_name));
        if (fd >= 0) {
            struct ifreq req;
            memset(&req, 0, sizeof(req));
            strncpy(req.ifr_name, a->ifa_name, IFNAMSIZ - 1);
            // An alias shares the hardware address of its interface.
            char* colon = strchr(req.ifr_name, ':');
            if (colon != nullptr) {
                *colon = '\0';
            }
            if (ioctl(fd, SIOCGIFHWADDR, &req) == 0) {
                memcpy(r.mac, req.ifr_hwaddr.sa_data, sizeof(r.mac));
            }
        }
        ++n;
    }
    if (fd >= 0) {
        close(fd);
    }
    freeifaddrs(list);
    return n;
}

int FHOSTUDPSend(const FHOST_LOG* log, const unsigned char* buffer, int length,
                 const struct sockaddr_in* target, const FHOST_IFACE* iface, int broadcast) {
    if (buffer == nullptr || length < 1 || target == nullptr || iface == nullptr) {
        return -1;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    const int on = 1;
    // The length is bounded by the field, so a name that fills it without a NUL is not read past
    // its end.
    std::string device(iface->szName, strnlen(iface->szName, sizeof(iface->szName)));
    device = device.substr(0, device.find(':'));
    if (device.empty() || device.size() >= IFNAMSIZ) {
        close(fd);
        return -1;
    }
    const char* name = device.c_str();
    int rc = -1;
    // The kernel refuses a broadcast target without SO_BROADCAST. Binding to the device makes the
    // datagram leave there whatever the routing table prefers; the alias part was cut off because
    // an alias is no device of its own.
    if ((broadcast == 0 || setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) == 0) &&
        setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name, static_cast<socklen_t>(strlen(name))) ==
            0) {
        const ssize_t sent =
            sendto(fd, buffer, static_cast<size_t>(length), 0,
                   reinterpret_cast<const struct sockaddr*>(target), sizeof(*target));
        rc = sent < 0 ? -1 : static_cast<int>(sent);
    }
    if (rc < 0 && log != nullptr && log->level > 0 && log->func != nullptr) {
        log->func("FHOSTUDPSend: the datagram was not sent");
    }
    close(fd);
    return rc;
}

uint16_t FHOSTSocketHtons(uint16_t port) {
    return htons(port);
}

}  // extern "C"
