// The conversion of the library's corosync.conf into Corosync 3's form (tests/support/
// corosync3_conf.h), on a text of any content: it never throws, a failure is an empty result with
// one printable line of reason, a success is a whole file of balanced sections whose dropped lines
// are printable.
//
// Input: the library's configuration file. Converted for a pair of one ring and of two rings.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "corosync3_conf.h"

namespace {

bool Printable(const std::string& line) {
    if (line.empty() || line.size() > 2 * quelha_test::kCorosync3MaxLine) {
        return false;
    }
    for (char c : line) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) {
            return false;
        }
    }
    return true;
}

// Whether the text is lines of sections and keys with its braces balanced.
bool Balanced(const std::string& text) {
    if (text.empty() || text.back() != '\n' || text.find('\0') != std::string::npos) {
        return false;
    }
    int depth = 0;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const size_t first = line.find_first_not_of('\t');
        if (first == std::string::npos) {
            return false;
        }
        const std::string body = line.substr(first);
        const size_t indent = first;
        if (body == "}") {
            if (--depth < 0 || indent != static_cast<size_t>(depth)) {
                return false;
            }
        } else if (body.size() > 2 && body.compare(body.size() - 2, 2, " {") == 0) {
            if (indent != static_cast<size_t>(depth++)) {
                return false;
            }
        } else if (depth == 0 || indent != static_cast<size_t>(depth) ||
                   body.find(": ") == std::string::npos ||
                   body.find_first_of("{}") != std::string::npos) {
            return false;
        }
    }
    return depth == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (size_t rings : {1u, 2u}) {
        quelha_test::Corosync3Nodes nodes;
        nodes.nodes = {{"node-a", 1, {"169.254.1.1", "10.20.30.40"}},
                       {"node-b", 2, {"169.254.1.2", "10.20.30.41"}}};
        for (quelha_test::Corosync3Node& node : nodes.nodes) {
            node.ringAddresses.resize(rings);
        }
        std::vector<std::string> dropped;
        const std::string converted = quelha_test::ConvertToCorosync3(text, nodes, &dropped);
        if (converted.empty()) {
            if (dropped.size() != 1 || !Printable(dropped[0])) {
                abort();
            }
            continue;
        }
        if (!Balanced(converted) || converted.size() > 2 * text.size() + 4096 ||
            dropped.size() > quelha_test::kCorosync3MaxEntries) {
            abort();
        }
        for (const std::string& line : dropped) {
            if (!Printable(line)) {
                abort();
            }
        }
        if (quelha_test::ConvertToCorosync3(text, nodes, nullptr) != converted) {
            abort();
        }
    }
    return 0;
}
