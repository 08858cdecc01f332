// The file of the passive's MAC addresses as the active receives it with "PAS_MAC " and
// HAFillPassiveMac stores it: nothing is thrown; the result is 1 or 0, and 0 whenever the file does
// not begin with the code; only the passive's MAC keys of ports 0 to 11 change, each to an empty
// text or six pairs of hexadecimal digits joined by ":" that a line of the input gives after its
// "="; every other line of the configuration stays as it was.
//
// Input: the received file (its first line the code, then "<index>=<mac>" lines).
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <map>
#include <string>

#include <quelha/ha_conf_fields.h>

#include "fuzz_support.h"

namespace {

const char kConf[] = "/usr/quel/etc/packages/Pairvault/ha.conf";
const char kReceived[] = "/tmp/ha/pas_mac.remote";
// A configuration with other keys and one passive MAC already stored.
const char kBefore[] = "host0=alpha\nmac0=00:11:32:00:00:00\nremote_mac3=aa:aa:aa:aa:aa:03\n";

std::map<std::string, std::string> Lines(const std::string& text) {
    std::map<std::string, std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = text.substr(start, end - start);
        const size_t eq = line.find('=');
        lines[line.substr(0, eq)] = eq == std::string::npos ? "" : line.substr(eq + 1);
        start = end + 1;
    }
    return lines;
}

bool WholeMac(const std::string& text) {
    if (text.size() != 17) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (i % 3 == 2 ? c != ':' : !hex) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quelha_fuzz::InitNodeRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quelha_fuzz::ResetLog();
    const std::string input = quelha_fuzz::Bytes(data, size);
    quelha_fuzz::WriteNodeFile(kConf, kBefore);
    quelha_fuzz::WriteNodeFile(kReceived, input);
    const int result = HAFillPassiveMac(kReceived);
    FUZZ_CHECK(result == 0 || result == 1);
    if (input.compare(0, 8, "PAS_MAC ") != 0) {
        FUZZ_CHECK(result == 0);
    }
    const std::map<std::string, std::string> before = Lines(kBefore);
    const std::map<std::string, std::string> after = Lines(quelha_fuzz::ReadNodeFile(kConf));
    for (const auto& entry : before) {
        if (entry.first != "remote_mac3") {
            FUZZ_CHECK(after.count(entry.first) == 1 && after.at(entry.first) == entry.second);
        }
    }
    for (const auto& entry : after) {
        if (before.count(entry.first) == 1 && before.at(entry.first) == entry.second) {
            continue;
        }
        bool port = false;
        for (int i = 0; i < 12 && !port; ++i) {
            port = entry.first == "remote_mac" + std::to_string(i);
        }
        FUZZ_CHECK(port);
        FUZZ_CHECK(entry.second.empty() || WholeMac(entry.second));
        FUZZ_CHECK(entry.second.empty() || input.find("=" + entry.second) != std::string::npos);
    }
    return 0;
}
