// The platform's Base64: QLIBCBase64Decode on a text of any content, into buffers of several
// sizes, and QLIBCBase64SzEncodeFull on the same bytes. A text decodes only when it is made of
// the alphabet with at most two "=" at its end and a length that is a multiple of four; what it
// decodes to encodes back to a text of the same length that decodes to the same bytes; the bytes
// of any input encode to a text that decodes to them; a buffer too small is refused and left as
// it was.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include <quelplatform/qlibc.h>

#include "fuzz_support.h"

namespace {

bool CompleteText(const std::string& text) {
    if (text.size() % 4 != 0 ||
        text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
                               "=") != std::string::npos) {
        return false;
    }
    const size_t pad = text.find('=');
    return pad == std::string::npos ||
           (text.size() - pad <= 2 && text.find_first_not_of('=', pad) == std::string::npos);
}

// Encodes the bytes into a buffer of exactly the needed size and back; checks both ways.
void RoundTrip(const std::string& bytes) {
    const size_t needed = (bytes.size() + 2) / 3 * 4 + 1;
    std::vector<char> text(needed, 'x');
    const int n = QLIBCBase64SzEncodeFull(reinterpret_cast<const unsigned char*>(bytes.data()),
                                          static_cast<int>(bytes.size()), text.data(),
                                          static_cast<int>(needed));
    FUZZ_CHECK(n == static_cast<int>(needed) - 1);
    FUZZ_CHECK(strlen(text.data()) == needed - 1);
    std::vector<unsigned char> back(bytes.size() + 1, '#');
    FUZZ_CHECK(QLIBCBase64Decode(text.data(), back.data(), back.size()) ==
               static_cast<ssize_t>(bytes.size()));
    FUZZ_CHECK(memcmp(back.data(), bytes.data(), bytes.size()) == 0);
    FUZZ_CHECK(back[bytes.size()] == '#');
    // One byte short of the text and its terminator: refused, the buffer left empty.
    FUZZ_CHECK(QLIBCBase64SzEncodeFull(reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<int>(bytes.size()), text.data(),
                                       static_cast<int>(needed) - 1) == -1);
    FUZZ_CHECK(text[0] == '\0');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input = quelha_fuzz::Bytes(data, size);
    // The text ends at its first zero byte, as the C string the decoder takes does.
    const std::string text = input.substr(0, input.find('\0'));
    std::vector<unsigned char> out(text.size() + 4, '#');
    const ssize_t n = QLIBCBase64Decode(text.c_str(), out.data(), out.size());
    FUZZ_CHECK(CompleteText(text) == (n >= 0));
    if (n >= 0) {
        const size_t digits = text.find('=') == std::string::npos ? text.size() : text.find('=');
        FUZZ_CHECK(static_cast<size_t>(n) == digits * 6 / 8);
        const std::string bytes(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(n));
        RoundTrip(bytes);
        // A buffer one byte too small is refused and left as it was.
        if (n > 0) {
            std::vector<unsigned char> small(static_cast<size_t>(n), '#');
            FUZZ_CHECK(QLIBCBase64Decode(text.c_str(), small.data(), small.size() - 1) == -1);
            for (unsigned char c : small) {
                FUZZ_CHECK(c == '#');
            }
        }
    }
    RoundTrip(input);
    return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quelha_fuzz::InitNodeRoot();
    return 0;
}
