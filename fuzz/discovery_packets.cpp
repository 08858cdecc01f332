// The readers of discovery packets: the findhost stand-in's packet reader on any datagram (never
// past its bytes; a decoded answer written again reads back the same), and the discovery's
// acceptance and host records of what it decoded, held to their rules: a record only for an
// answer from another address of the interface's subnet, once per MAC address, with every key of
// its type and its texts cut at their fields' ends.
//
// Input: one received datagram.
#include <arpa/inet.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include <quelha/hb_qn_finder.h>
#include <quelplatform/findhost.h>

#include "fuzz_support.h"

namespace {

using QUEL::HA::Lib::HbQnFinder;

std::string Field(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}

std::string Dotted(uint32_t address) {
    struct in_addr addr;
    addr.s_addr = address;
    char text[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &addr, text, sizeof(text));
    return text;
}

void CheckRecord(const Json::Value& host, const NASINFO& answer) {
    FUZZ_CHECK(host.isObject() && host.size() == 10);
    FUZZ_CHECK(host["hostname"].isString() &&
               host["hostname"].asString() == Field(answer.szHostname, sizeof(answer.szHostname)));
    FUZZ_CHECK(host["model"].isString() &&
               host["model"].asString() == Field(answer.szModel, sizeof(answer.szModel)));
    FUZZ_CHECK(host["mac"].isString() &&
               host["mac"].asString() == Field(answer.szMac, sizeof(answer.szMac)));
    FUZZ_CHECK(host["sn"].isString() &&
               host["sn"].asString() == Field(answer.szSN, sizeof(answer.szSN)));
    FUZZ_CHECK(host["ip"].isString() && host["ip"].asString() == Dotted(answer.ip));
    FUZZ_CHECK(host["netmask"].isString() && host["netmask"].asString() == Dotted(answer.netmask));
    FUZZ_CHECK(host["status"].isString() &&
               host["status"].asString() == HbQnFinder::findHostGetNasStatus(answer.status));
    FUZZ_CHECK(host["xqm_version"].type() == Json::uintValue &&
               host["xqm_version"].asUInt() == answer.xqmVersion);
    FUZZ_CHECK(host["http_port"].type() == Json::uintValue &&
               host["http_port"].asUInt() == answer.httpPort);
    FUZZ_CHECK(host["https_port"].type() == Json::uintValue &&
               host["https_port"].asUInt() == answer.httpsPort);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quelha_fuzz::InitNodeRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quelha_fuzz::ResetLog();
    // The datagram exactly as large as it came, so that a read past it is a sanitizer report.
    std::vector<unsigned char> datagram(data, data + size);
    NASINFO answer;
    memset(&answer, 0x5a, sizeof(answer));
    const int rc = FHOSTPacketRead(nullptr, datagram.empty() ? nullptr : datagram.data(),
                                   static_cast<int>(datagram.size()), &answer);
    FUZZ_CHECK(rc == 1 || rc == 0 || rc == -1);
    if (rc != 1) {
        return 0;
    }
    // Written again, the answer reads back the same.
    unsigned char again[FHOST_MAX_PACKET];
    const int length = FHOSTAnswerWrite(nullptr, again, sizeof(again), &answer);
    FUZZ_CHECK(length > 0);
    NASINFO reread;
    FUZZ_CHECK(FHOSTPacketRead(nullptr, again, length, &reread) == 1);
    FUZZ_CHECK(memcmp(&reread, &answer, sizeof(answer)) == 0);

    FUZZ_CHECK(HbQnFinder::findHostIsAccept(&answer) == ((answer.accept & ~4) == 2));

    // The interface the answer came in by: 10.77.0.1/16.
    FHOST_IFACE iface;
    memset(&iface, 0, sizeof(iface));
    strcpy(iface.szName, "ha0");
    iface.state = 1;
    iface.ip = htonl(0x0A4D0001u);
    iface.netmask = htonl(0xFFFF0000u);
    HbQnFinder finder(1);
    Json::Value list(Json::arrayValue);
    const bool expected =
        answer.ip != iface.ip && (answer.ip & iface.netmask) == (iface.ip & iface.netmask);
    FUZZ_CHECK(finder.findHostAddNasinfo(list, &answer, &iface) == expected);
    FUZZ_CHECK(list.size() == (expected ? 1u : 0u));
    if (expected) {
        CheckRecord(list[0], answer);
        // The same server again is listed once.
        FUZZ_CHECK(!finder.findHostAddNasinfo(list, &answer, &iface));
        FUZZ_CHECK(list.size() == 1);
    }
    return 0;
}
