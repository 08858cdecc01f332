// The reader of the multicast groups and ports of both rings in the Corosync configuration
// (HAGetCorosyncMcastInfo of the unit "ha", which the link records of the node isolation take),
// on a configuration of any content: the result and the values judged by a model of the lines,
// nothing but the two multicast fields of a record changed, each field terminated within itself.
//
// Input: the configuration file.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include <quelha/ha_split_brain.h>

#include "fuzz_support.h"

namespace {

const char kConf[] = "/usr/quel/etc/packages/Pairvault/corosync/corosync.conf";

struct Ring {
    bool set = false;
    std::string group;
    std::string port;
};

// The value after the line's first colon and the blanks after it: up to max bytes of the set.
bool Scan(const std::string& line, const char* set, size_t max, std::string& value) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) {
        return false;
    }
    size_t at = line.find_first_not_of(" \t\r", colon + 1);
    if (at == std::string::npos) {
        return false;
    }
    value.clear();
    while (at < line.size() && value.size() < max && line[at] != '\0' &&
           strchr(set, line[at]) != nullptr) {
        value += line[at++];
    }
    return !value.empty();
}

// What the reader must answer: 0 with the rings' values, or -1.
int Model(const std::string& input, Ring& ring0, Ring& ring1) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < input.size()) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos) {
            end = input.size();
        }
        lines.push_back(input.substr(start, end - start));
        start = end + 1;
    }
    int blocks = 0;
    for (size_t i = 0; i < lines.size() && blocks < 2; ++i) {
        const size_t key = lines[i].find("bindnetaddr:");
        if (key == std::string::npos) {
            continue;
        }
        ++blocks;
        Ring& ring = key + 13 < lines[i].size() && lines[i].compare(key + 13, 7, "169.254") == 0
                         ? ring0
                         : ring1;
        Ring found;
        if (i + 2 >= lines.size() || !Scan(lines[i + 1], "0123456789.", 15, found.group) ||
            !Scan(lines[i + 2], "0123456789", 5, found.port)) {
            return -1;
        }
        found.set = true;
        ring = found;
        i += 2;
    }
    return 0;
}

HA_LINK_INFO Marked() {
    HA_LINK_INFO link;
    memset(&link, 'x', sizeof(link));
    link.szIf[sizeof(link.szIf) - 1] = '\0';
    link.szLocalIP[sizeof(link.szLocalIP) - 1] = '\0';
    link.szRemoteIP[sizeof(link.szRemoteIP) - 1] = '\0';
    link.szMcastIP[sizeof(link.szMcastIP) - 1] = '\0';
    link.szMcastPort[sizeof(link.szMcastPort) - 1] = '\0';
    return link;
}

bool Terminated(const char* field, size_t size) {
    return memchr(field, '\0', size) != nullptr;
}

void CheckRecord(const HA_LINK_INFO& link, const Ring& ring) {
    const HA_LINK_INFO marked = Marked();
    FUZZ_CHECK(memcmp(link.szIf, marked.szIf, sizeof(link.szIf)) == 0);
    FUZZ_CHECK(memcmp(link.szLocalIP, marked.szLocalIP, sizeof(link.szLocalIP)) == 0);
    FUZZ_CHECK(memcmp(link.szRemoteIP, marked.szRemoteIP, sizeof(link.szRemoteIP)) == 0);
    FUZZ_CHECK(Terminated(link.szMcastIP, sizeof(link.szMcastIP)));
    FUZZ_CHECK(Terminated(link.szMcastPort, sizeof(link.szMcastPort)));
    if (ring.set) {
        FUZZ_CHECK(ring.group == link.szMcastIP);
        FUZZ_CHECK(ring.port == link.szMcastPort);
    } else {
        FUZZ_CHECK(memcmp(link.szMcastIP, marked.szMcastIP, sizeof(link.szMcastIP)) == 0);
        FUZZ_CHECK(memcmp(link.szMcastPort, marked.szMcastPort, sizeof(link.szMcastPort)) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quelha_fuzz::InitNodeRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quelha_fuzz::ResetLog();
    const std::string input = quelha_fuzz::Bytes(data, size);
    quelha_fuzz::WriteNodeFile(kConf, input);

    Ring ring0;
    Ring ring1;
    const int expected = Model(input, ring0, ring1);
    HA_LINK_INFO got0 = Marked();
    HA_LINK_INFO got1 = Marked();
    const int result = HAGetCorosyncMcastInfo(&got0, &got1);
    FUZZ_CHECK(result == expected);
    if (result == 0) {
        CheckRecord(got0, ring0);
        CheckRecord(got1, ring1);
    }
    return 0;
}
