// The key seed and ring groups of a binding request as the passive side takes them: the seed is
// read without throwing and accepted only as decimal digits of at most 4294967295 (the value is
// then exactly the text's), and the Corosync configuration written from the groups holds each
// group only as a whole IPv4 address (the ring 1 group is not used with one ring).
//
// Input: the seed text, a line feed, the ring 0 group, a line feed, the ring 1 group.
#include <arpa/inet.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include <quelha/corosync.h>

#include "fuzz_support.h"
#include "internal/bind_passive_internal.h"

namespace {

const char kConf[] = "/usr/quel/etc/packages/Pairvault/ha.conf";
const char kCorosyncConf[] = "/usr/quel/etc/packages/Pairvault/corosync/corosync.conf";
// Heartbeat and HA interface the same port: one ring, with the ring 0 group.
const char kHaConf[] =
    "drbd_if=eth1\ndrbd_if_origin=eth1\nha_if_main=eth1\nlocal_drbd_ip=169.254.1.2\n";

bool IsIPv4(const std::string& text) {
    struct in_addr address;
    return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

std::string Part(const std::string& input, size_t& at) {
    const size_t end = input.find('\n', at);
    const std::string part =
        input.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? input.size() : end + 1;
    return part;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quelha_fuzz::InitNodeRoot();
    // The configuration's folder exists, as on a node with the package.
    quelha_fuzz::WriteNodeFile(kCorosyncConf, "");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quelha_fuzz::ResetLog();
    const std::string input = quelha_fuzz::Bytes(data, size);
    size_t at = 0;
    const std::string seedText = Part(input, at);
    // The texts end at their first NUL, as the request's C strings do.
    const std::string group0 = Part(input, at).c_str();
    const std::string group1 = Part(input, at).c_str();

    unsigned int seed = 7;
    const bool accepted = quelha_internal::ParseBindingSeed(seedText.c_str(), seed);
    const size_t length = strlen(seedText.c_str());
    bool digits = length >= 1 && length <= 10;
    unsigned long long value = 0;
    for (size_t i = 0; digits && i < length; ++i) {
        digits = seedText[i] >= '0' && seedText[i] <= '9';
        value = value * 10 + static_cast<unsigned>(seedText[i] - '0');
    }
    FUZZ_CHECK(accepted == (digits && value <= 0xFFFFFFFFull));
    FUZZ_CHECK(accepted ? seed == value : seed == 7);

    quelha_fuzz::WriteNodeFile(kConf, kHaConf);
    quelha_fuzz::RemoveNodeFile(kCorosyncConf);
    const int written = CrsyncConfGen(group0.c_str(), group1.c_str());
    FUZZ_CHECK(written == 0 || written == 1);
    if (written == 1) {
        FUZZ_CHECK(IsIPv4(group0));
        const std::string conf = quelha_fuzz::ReadNodeFile(kCorosyncConf);
        FUZZ_CHECK(conf.find(" " + group0 + "\n") != std::string::npos);
    } else {
        FUZZ_CHECK(!quelha_fuzz::NodeFileExists(kCorosyncConf));
    }
    return 0;
}
