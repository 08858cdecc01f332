// What a host may be where it becomes part of a command or a rule: an RFC 1123 host name, or an
// IPv4 or IPv6 address as inet_pton reads it. None of them can begin with "-", so a host handed
// to a program never reads as one of its options.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>

#include <string>

namespace quelha_internal {

// A host name of RFC 1123: labels of letters, digits and hyphens (1..63 characters, no hyphen at
// either end) joined by dots, 253 characters at most.
inline bool IsHostName(const std::string& text) {
    if (text.empty() || text.size() > 253) {
        return false;
    }
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('.', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const size_t length = end - start;
        if (length < 1 || length > 63 || text[start] == '-' || text[end - 1] == '-') {
            return false;
        }
        for (size_t i = start; i < end; ++i) {
            const char c = text[i];
            const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '-';
            if (!ok) {
                return false;
            }
        }
        start = end + 1;
    }
    return true;
}

inline bool IsIPv4(const std::string& text) {
    struct in_addr addr;
    return text.find('\0') == std::string::npos && inet_pton(AF_INET, text.c_str(), &addr) == 1;
}

inline bool IsIPv6(const std::string& text) {
    struct in6_addr addr;
    return text.find('\0') == std::string::npos && inet_pton(AF_INET6, text.c_str(), &addr) == 1;
}

inline bool IsHostOrAddress(const std::string& text) {
    return IsIPv4(text) || IsIPv6(text) || IsHostName(text);
}

}  // namespace quelha_internal
