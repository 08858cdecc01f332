// Base64 of the platform core library (RFC 4648, with padding), through libnettle's encoder and
// decoder. Nothing is ever cut: an output that does not fit the caller's buffer is refused.
#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <nettle/base64.h>

#include "qlibc/qlibc_internal.h"
#include "quelplatform/qlibc.h"

extern "C" {

int QLIBCBase64SzEncodeFull(const unsigned char* source, int length, char* buffer, int size) {
    if (buffer != nullptr && size > 0) {
        buffer[0] = '\0';
    }
    if ((source == nullptr && length != 0) || length < 0 || buffer == nullptr || size < 1) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
        return -1;
    }
    // Four characters for every three bytes begun, and the terminator.
    const long long needed = (static_cast<long long>(length) + 2) / 3 * 4 + 1;
    if (needed > size) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, ENOSPC);
        return -1;
    }
    const size_t written = BASE64_ENCODE_RAW_LENGTH(static_cast<size_t>(length));
    if (length > 0) {
        base64_encode_raw(buffer, static_cast<size_t>(length), source);
    }
    buffer[written] = '\0';
    return static_cast<int>(written);
}

ssize_t QLIBCBase64Decode(const char* text, unsigned char* buffer, size_t size) {
    if (text == nullptr || buffer == nullptr) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
        return -1;
    }
    const size_t length = strlen(text);
    // Only the alphabet and the padding: the decoder would pass over blanks and line ends.
    if (length > INT_MAX || strspn(text,
                                   "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                   "0123456789+/=") != length) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
        return -1;
    }
    // Padding only at the end, at most two characters of it.
    const char* pad = strchr(text, '=');
    if (pad != nullptr && (strspn(pad, "=") != strlen(pad) || strlen(pad) > 2 || length % 4 != 0)) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
        return -1;
    }
    // A text whose length is no multiple of four is no complete Base64 text.
    if (length % 4 != 0) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
        return -1;
    }
    // The padding's place is checked above, so the characters before it are decoded alone: six
    // bits each, the bits left over of the last one (zero in a canonical text) dropped, as
    // decoders commonly do.
    const size_t digits = pad != nullptr ? static_cast<size_t>(pad - text) : length;
    const size_t total = digits * 6 / 8;
    if (total > size) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, ENOSPC);
        return -1;
    }
    // The decoder may need one byte beyond the decoded ones; the caller's buffer is written only
    // once the whole text has decoded.
    uint8_t* out = static_cast<uint8_t*>(malloc(BASE64_DECODE_LENGTH(digits) + 1));
    if (out == nullptr) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, ENOMEM);
        return -1;
    }
    base64_decode_ctx context;
    base64_decode_init(&context);
    size_t decoded = 0;
    if (base64_decode_update(&context, &decoded, out, digits, text) != 1 || decoded != total) {
        free(out);
        QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
        return -1;
    }
    memcpy(buffer, out, total);
    free(out);
    return static_cast<ssize_t>(total);
}

}  // extern "C"
