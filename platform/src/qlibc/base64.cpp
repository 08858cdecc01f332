// Base64 of the platform core library (RFC 4648, with padding), through libcrypto's encoder and
// decoder. Nothing is ever cut: an output that does not fit the caller's buffer is refused.
#include <errno.h>
#include <limits.h>
#include <string.h>

#include <openssl/evp.h>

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
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(buffer), source, length);
    if (written < 0 || written >= size) {
        buffer[0] = '\0';
        QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
        return -1;
    }
    buffer[written] = '\0';
    return written;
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
    // Three bytes for every four characters begun: what the decoder writes at most.
    const size_t most = (length + 3) / 4 * 3;
    unsigned char* out = static_cast<unsigned char*>(OPENSSL_malloc(most > 0 ? most : 1));
    EVP_ENCODE_CTX* context = EVP_ENCODE_CTX_new();
    if (out == nullptr || context == nullptr) {
        OPENSSL_free(out);
        EVP_ENCODE_CTX_free(context);
        QLIBC_FAIL(QLIBC_ERR_INVALID, ENOMEM);
        return -1;
    }
    int part = 0;
    int last = 0;
    EVP_DecodeInit(context);
    const bool decoded =
        EVP_DecodeUpdate(context, out, &part, reinterpret_cast<const unsigned char*>(text),
                         static_cast<int>(length)) >= 0 &&
        EVP_DecodeFinal(context, out + part, &last) == 1;
    EVP_ENCODE_CTX_free(context);
    const size_t total = decoded ? static_cast<size_t>(part) + static_cast<size_t>(last) : 0;
    // A text whose length is no multiple of four is no complete Base64 text.
    if (!decoded || length % 4 != 0) {
        OPENSSL_free(out);
        QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
        return -1;
    }
    if (total > size) {
        OPENSSL_free(out);
        QLIBC_FAIL(QLIBC_ERR_INVALID, ENOSPC);
        return -1;
    }
    memcpy(buffer, out, total);
    OPENSSL_free(out);
    return static_cast<ssize_t>(total);
}

}  // extern "C"
