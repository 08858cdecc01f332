// Peer discovery with the platform's findhost protocol: queries broadcast on an interface for a
// fixed time, answers collected as host records, filtered to the server on the heartbeat cable.
#define HA_LOG_UNIT "hb_qn_finder"
#include "internal/halog.h"
#include "internal/text_helpers.h"

#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <quelha/hb_qn_finder.h>
#include <quelha/util.h>
#include <quelha/util_facts.h>
#include <quelplatform/findhost.h>
#include <quelplatform/network.h>
#include <quelplatform/quelenv.h>

namespace QUEL {
namespace HA {
namespace Lib {

namespace {

namespace JSON = QUEL::HA::Lib::Util::JSON;

// Finds the peer by broadcasting findhost queries on one interface for a set time and turning the
// answers into JSON host records. Both interfaces have to be set before findHost, which sets up
// the log and then scans the heartbeat interface and the HA interface one after the other. The
// serial number seen on the heartbeat side then selects the matching records on the HA side. The
// scans share the member structures for log, answer, packet and target address, so one object
// cannot run two scans at once.
const char* const kBroadcast = "255.255.255.255";
const int kMaxIfaces = 64;
const int kReceiveBuffer = 65535;
// The shortest gap between two queries. The loop also waits for input up to kReadableWait, so on a
// quiet network queries go out less often than this.
const double kQueryInterval = 0.1;
const double kReadableWait = 1.0;

// Takes the address as it lies in in_addr, in network byte order; a value in host order would come
// out reversed on a little-endian machine.
std::string Dotted(uint32_t networkOrder) {
    struct in_addr addr;
    addr.s_addr = networkOrder;
    char text[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &addr, text, sizeof(text));
    return text;
}

// A text member of a host record; false when it is missing or no text.
bool Text(const Json::Value& host, const char* key, std::string& out) {
    return JSON::GetStringValue(host, key, out);
}

}  // namespace

HbQnFinder::HbQnFinder(int scanSeconds) : scanSeconds_(scanSeconds) {
    memset(&answer_, 0, sizeof(answer_));
    memset(&log_, 0, sizeof(log_));
    memset(&packet_, 0, sizeof(packet_));
    memset(&target_, 0, sizeof(target_));
}

// name and subnet are written only after all checks passed, so a failed call keeps the previous
// setting.
bool HbQnFinder::setInterface(const std::string& ifname, std::string& name, std::string& subnet) {
    if (QUELNetIsIFUp(ifname.c_str()) != 1) {
        HA_LOG(ERROR, "Bad parameter: Given interface [%s] is not up", ifname.c_str());
        return false;
    }
    char ip[64] = {0};
    char mask[64] = {0};
    if (QLIBNetGetIfCfg(ifname.c_str(), ip, sizeof(ip), mask, sizeof(mask)) != 0) {
        HA_LOG(ERROR, "Failed to get interface[%s] ip && netmask", ifname.c_str());
        HA_LOG(ERROR, "Failed to get subnet of interface[%s]", ifname.c_str());
        return false;
    }
    // Has to come before the conversions below, whose results are used directly.
    if (BlQLIBIsValidIpMask(ip, mask) != 1) {
        HA_LOG(ERROR, "The ip[%s] and netmask[%s] of interface [%s] is not valid", ip, mask,
               ifname.c_str());
        HA_LOG(ERROR, "Failed to get subnet of interface[%s]", ifname.c_str());
        return false;
    }
    struct in_addr address;
    struct in_addr netmask;
    inet_pton(AF_INET, ip, &address);
    inet_pton(AF_INET, mask, &netmask);
    name = ifname;
    subnet = Dotted(address.s_addr & netmask.s_addr);
    return true;
}

bool HbQnFinder::setHaInterface(const std::string& ifname) {
    return setInterface(ifname, haIfname_, haSubnet_);
}

bool HbQnFinder::setHbInterface(const std::string& ifname) {
    return setInterface(ifname, hbIfname_, hbSubnet_);
}

bool HbQnFinder::findHostInitLog() {
    // This has to run before the other steps, which all pass log_ to the library; findHost
    // therefore calls it once ahead of both scans.
    memset(&log_, 0, sizeof(log_));
    if (FHOSTLogFuncSet(&log_, 1, FHOSTLogDefSyslogErr) != 0) {
        HA_LOG(ERROR, "FHOSTLogFuncSet failed");
        return false;
    }
    return true;
}

bool HbQnFinder::findHostInitNASInfo() {
    // answer_ also receives the packets of a scan, so the second scan would start with leftovers
    // of the first without this reset.
    memset(&answer_, 0, sizeof(answer_));
    if (FHOSTNasinfoServSuppClear(&log_, &answer_, 0x1020000, 120) != 0) {
        HA_LOG(ERROR, "FHOSTNasinfoServSuppClear failed");
        return false;
    }
    if (FHOSTNasinfoServRunClear(&log_, &answer_) != 0) {
        HA_LOG(ERROR, "FHOSTNasinfoServRunClear failed");
        return false;
    }
    if (FHOSTNasinfoServSuppSet(&log_, &answer_, 6) != 0) {
        HA_LOG(ERROR, "FHOSTNasinfoServSuppSet failed");
        return false;
    }
    if (FHOSTNasinfoServRunSet(&log_, &answer_, 6) != 0) {
        HA_LOG(ERROR, "FHOSTNasinfoServRunSet failed");
        return false;
    }
    return true;
}

bool HbQnFinder::findHostInitSend() {
    memset(&packet_, 0, sizeof(packet_));
    memset(&target_, 0, sizeof(target_));
    // The packet holds a pointer to the member, not a copy, which is why findHostInit fills
    // answer_ before it calls this.
    packet_.info = &answer_;
    if (FHOSTSendPktIDAdd(&log_, &packet_, 164, 166, 1, 117, 118, 0) != 0) {
        return false;
    }
    if (FHOSTSendPktIDAddServ(&log_, &packet_, 1, 1) != 0) {
        HA_LOG(ERROR, "FHOSTSendPktIDAddServ failed");
        return false;
    }
    // This address is used twice: as the destination of the queries in findHostSend and as the
    // address the socket is bound to in findHostScan.
    target_.sin_family = AF_INET;
    inet_pton(AF_INET, kBroadcast, &target_.sin_addr);
    target_.sin_port = FHOSTSocketHtons(FHOST_PORT);
    return true;
}

// Prepares one scan. The order is fixed, since the second step builds the packet on what the first
// one set up, and it must be done before findHostScan binds to target_.
bool HbQnFinder::findHostInit() {
    return findHostInitNASInfo() && findHostInitSend();
}

bool HbQnFinder::findHostByIfName(Json::Value& list, const std::string& ifname) {
    if (ifname.empty()) {
        HA_LOG(ERROR, "Bad parameter. ifname should not be empty");
        return false;
    }
    FHOST_IFACE table[kMaxIfaces];
    memset(table, 0, sizeof(table));
    const int n = FHOSTIfaceInit(&log_, table, kMaxIfaces, ifname.c_str());
    if (n < 1) {
        HA_LOG(ERROR, "FHOSTIfaceInit failed");
        return false;
    }
    const FHOST_IFACE* iface = nullptr;
    // The loop ends at the first entry with this exact name and a state other than 0. The second
    // bound keeps it inside the table even if n were larger than the table.
    for (int i = 0; i < n && i < kMaxIfaces && iface == nullptr; ++i) {
        if (quelha_internal::FieldText(table[i].szName) == ifname && table[i].state != 0) {
            iface = &table[i];
        }
    }
    // No usable entry is not an error here: the list stays as it was, and findHost reports the
    // failure when it finds the list empty.
    if (iface == nullptr) {
        return true;
    }
    if (!findHostInit()) {
        return false;
    }
    // iface points into the local table, so it is valid only until this function returns.
    if (!findHostScan(list, *iface)) {
        HA_LOG(ERROR, "findHostScan failed");
        return false;
    }
    return true;
}

bool HbQnFinder::findHostScan(Json::Value& list, const FHOST_IFACE& iface) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        HA_LOG(ERROR, "Create socket failed: %s", strerror(errno));
        return false;
    }
    const int on = 1;
    // Set before bind(), where it takes effect; it lets the port be shared with another socket
    // that also set it.
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
        HA_LOG(ERROR, "setsockopt failed: %s", strerror(errno));
        close(fd);
        return false;
    }
    const int size = kReceiveBuffer;
    // Many hosts may answer the same broadcast at once, and datagrams that do not fit in the
    // receive buffer are dropped.
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size)) != 0) {
        HA_LOG(ERROR, "setsockopt failed: %s", strerror(errno));
        close(fd);
        return false;
    }
    if (bind(fd, reinterpret_cast<const struct sockaddr*>(&target_), sizeof(target_)) != 0) {
        HA_LOG(ERROR, "bind failed: %s", strerror(errno));
        close(fd);
        return false;
    }
    // The scan is timed by the monotonic clock: a change of the wall clock neither ends it early
    // nor holds it up.
    const double start = quelenv::MonotonicNow();
    double lastQuery = 0;
    // Makes the first query go out at once, whatever the clock reads; lastQuery means nothing
    // until then.
    bool queried = false;
    unsigned char buffer[FHOST_MAX_PACKET];
    // The time is checked once per round, so a scan can run over by one wait. With scanSeconds_ at
    // 0 or below no query is sent, and the call succeeds without adding a host.
    while (quelenv::MonotonicNow() - start < scanSeconds_) {
        const double now = quelenv::MonotonicNow();
        if (!queried || now - lastQuery >= kQueryInterval) {
            if (!findHostSend(iface)) {
                HA_LOG(ERROR, "findHostSend failed: %s", strerror(errno));
                close(fd);
                return false;
            }
            queried = true;
            lastQuery = now;
        }
        struct pollfd p;
        p.fd = fd;
        p.events = POLLIN;
        p.revents = 0;
        // Converted to milliseconds and raised to at least 1 below: 0 would make poll() return at
        // once and the loop spin, and a negative value would block without limit.
        const int wait = static_cast<int>(quelenv::RealSeconds(kReadableWait) * 1000);
        if (poll(&p, 1, wait < 1 ? 1 : wait) != 1 || (p.revents & POLLIN) == 0) {
            // A timeout or an interrupted poll() only starts the next round, where the scan time
            // and the next query are checked again.
            continue;
        }
        const ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
        if (got <= 0) {
            continue;
        }
        // Cleared for each datagram, so a field that this answer lacks cannot show the value of
        // the one before.
        memset(&answer_, 0, sizeof(answer_));
        if (FHOSTPacketRead(&log_, buffer, static_cast<int>(got), &answer_) > 0 &&
            findHostIsAccept(&answer_)) {
            // The result is ignored on purpose of the loop: false means only that the host was
            // filtered out or is already known.
            findHostAddNasinfo(list, &answer_, &iface);
        }
    }
    close(fd);
    return true;
}

bool HbQnFinder::findHostSend(const FHOST_IFACE& iface) {
    // Six pairs of hex digits, five colons and the terminator make exactly 18 bytes.
    char mac[18] = {0};
    snprintf(mac, sizeof(mac), "%02x:%02x:%02x:%02x:%02x:%02x", iface.mac[0], iface.mac[1],
             iface.mac[2], iface.mac[3], iface.mac[4], iface.mac[5]);
    // The sender's MAC depends on the interface, so it is put into the packet here, before the
    // packet is written to the buffer.
    if (FHOSTSendPktIDSet(&log_, &packet_, FHOST_ID_MAC, mac, static_cast<int>(strlen(mac))) != 0) {
        HA_LOG(ERROR, "FHOSTSendPktIDSet failed");
        return false;
    }
    unsigned char buffer[FHOST_MAX_PACKET];
    const int length = FHOSTPacketWrite(&log_, buffer, sizeof(buffer), &packet_);
    if (length == 0) {
        return false;
    }
    // Anything but the full length counts as a failure, which ends the whole scan.
    if (FHOSTUDPSend(&log_, buffer, length, &target_, &iface, 1) != length) {
        HA_LOG(ERROR, "FHOSTUDPSend failed");
        return false;
    }
    return true;
}

bool HbQnFinder::findHostIsAccept(const NASINFO* answer) {
    if (answer == nullptr) {
        return true;
    }
    // The bit of value 4 is masked out and the rest must be exactly 2, so 2 and 6 are accepted
    // while 0, 3 and 4 are not.
    return (answer->accept & ~4) == 2;
}

std::string HbQnFinder::findHostGetNasStatus(int status) {
    switch (status) {
        case 0:
            return "un-configured";
        case 1:
            return "ready";
        case 2:
            return "not installed";
        case 3:
            return "upgrading";
        case 4:
            return "system lost";
        case 5:
            return "booting";
        case 6:
            return "checking quota";
        case 7:
            return "starting services";
        case 14:
            return "migratable";
        // Covers the gap from 8 to 13 as well as values above 14 and negative ones.
        default:
            return "na";
    }
}

bool HbQnFinder::findHostAddNasinfo(Json::Value& list, const NASINFO* answer,
                                    const FHOST_IFACE* iface) {
    if (answer == nullptr || iface == nullptr) {
        return false;
    }
    if (answer->ip == iface->ip || (answer->ip & iface->netmask) != (iface->ip & iface->netmask)) {
        return false;
    }
    const std::string mac = quelha_internal::FieldText(answer->szMac);
    if (!list.isArray()) {
        list = Json::Value(Json::arrayValue);
    }
    // A host answers many queries during one scan; the MAC keeps it to one record. The first
    // answer stays, and later ones do not update it.
    for (const Json::Value& host : list) {
        std::string known;
        if (Text(host, "mac", known) && known == mac) {
            return false;
        }
    }
    Json::Value host(Json::objectValue);
    host["hostname"] = quelha_internal::FieldText(answer->szHostname);
    host["xqm_version"] = answer->xqmVersion;
    host["status"] = findHostGetNasStatus(answer->status);
    host["ip"] = Dotted(answer->ip);
    host["netmask"] = Dotted(answer->netmask);
    host["model"] = quelha_internal::FieldText(answer->szModel);
    host["mac"] = mac;
    host["sn"] = quelha_internal::FieldText(answer->szSN);
    host["http_port"] = Json::UInt(answer->httpPort);
    host["https_port"] = Json::UInt(answer->httpsPort);
    list.append(host);
    return true;
}

bool HbQnFinder::findHost(Json::Value& out) {
    Json::Value hbHosts(Json::arrayValue);
    Json::Value haHosts(Json::arrayValue);
    // Captures the lists by reference, so every exit, failed or not, hands out what was collected
    // up to that moment, always under both keys.
    auto done = [&](bool result) {
        out = Json::Value(Json::objectValue);
        out["hb_hosts"] = hbHosts;
        out["ha_hosts"] = haHosts;
        return result;
    };
    if (!findHostInitLog()) {
        HA_LOG(ERROR, "Init findhost log failed");
        return done(false);
    }
    if (!findHostByIfName(hbHosts, hbIfname_)) {
        HA_LOG(ERROR, "findHostByIfName(%s) failed", hbIfname_.c_str());
        return done(false);
    }
    // Besides reporting the failure, this saves the time of the second scan and makes hbHosts[0]
    // below valid.
    if (hbHosts.empty()) {
        HA_LOG(ERROR, "findhost cannot find the heartbeat information on (%s)", hbIfname_.c_str());
        return done(false);
    }
    Json::Value candidates(Json::arrayValue);
    if (!findHostByIfName(candidates, haIfname_)) {
        HA_LOG(ERROR, "findHostByIfName(%s) failed", haIfname_.c_str());
        return done(false);
    }
    std::string sn;
    if (!Text(hbHosts[0], "sn", sn)) {
        HA_LOG(ERROR, "qn does not have sn");
        return done(false);
    }
    // Several records are fine as long as they belong to one server, for example two ports with
    // different MACs and the same serial number. Two serial numbers mean that the peer cannot be
    // told apart, so the search fails rather than picks one.
    for (const Json::Value& host : hbHosts) {
        std::string other;
        if (!Text(host, "sn", other)) {
            HA_LOG(ERROR, "qn does not have sn");
            return done(false);
        }
        if (other != sn) {
            HA_LOG(ERROR, "we acquired two different sn");
            return done(false);
        }
    }
    for (const Json::Value& host : candidates) {
        std::string candidateSn;
        std::string ip;
        // Other servers on the HA network are passed over by their serial number, and addresses
        // that belong to this node are left out; a record without either text is skipped, not
        // treated as an error.
        if (Text(host, "sn", candidateSn) && Text(host, "ip", ip) && candidateSn == sn &&
            !IsLocalIpAddress(ip, true)) {
            haHosts.append(host);
        }
    }
    if (haHosts.empty()) {
        HA_LOG(ERROR, "findhost cannot find the ha interface of remote on (%s)", haIfname_.c_str());
        return done(false);
    }
    return done(true);
}

}  // namespace Lib
}  // namespace HA
}  // namespace QUEL
