// The DDNS client of the platform (stand-in): each provider is one section of the section file
// "/etc/ddns.conf" ("[provider]" and one "\tkey=value" line per field), read and written through
// the core library's section-file calls, so that no text of a record can add a section or a key.
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <cerrno>
#include <string>

#include <quelplatform/ddns.h>
#include <quelplatform/qlibc.h>

#include "hacore/hacore_internal.h"

namespace {

const char* const kDdnsConf = "/etc/ddns.conf";
const char* const kLineFormat = "\t%s=%s\n";

struct TextField {
    const char* key;
    size_t offset;
    size_t size;
};

const TextField kTextFields[] = {
    {"service", offsetof(QUEL_DDNS_INFO, szService), sizeof(QUEL_DDNS_INFO::szService)},
    {"provider", offsetof(QUEL_DDNS_INFO, szProvider), sizeof(QUEL_DDNS_INFO::szProvider)},
    {"hostname", offsetof(QUEL_DDNS_INFO, szHostname), sizeof(QUEL_DDNS_INFO::szHostname)},
    {"username", offsetof(QUEL_DDNS_INFO, szUsername), sizeof(QUEL_DDNS_INFO::szUsername)},
    {"server", offsetof(QUEL_DDNS_INFO, szServer), sizeof(QUEL_DDNS_INFO::szServer)},
    {"external_ip", offsetof(QUEL_DDNS_INFO, szExternalIp), sizeof(QUEL_DDNS_INFO::szExternalIp)},
    {"last_update", offsetof(QUEL_DDNS_INFO, szLastUpdate), sizeof(QUEL_DDNS_INFO::szLastUpdate)},
    {"status", offsetof(QUEL_DDNS_INFO, szStatus), sizeof(QUEL_DDNS_INFO::szStatus)},
};
const char* const kIntervalKey = "interval";
const int kFieldCount = static_cast<int>(sizeof(kTextFields) / sizeof(kTextFields[0])) + 1;

static_assert(sizeof(QUEL_DDNS_INFO) == 772, "a provider's record is 772 bytes");

// A table that frees itself.
class Hash {
  public:
    Hash() : hash_(QLIBCSzHashAlloc(kFieldCount)) {}
    ~Hash() { QLIBCSzHashFree(hash_); }
    Hash(const Hash&) = delete;
    Hash& operator=(const Hash&) = delete;
    QLIBC_SZHASH* get() const { return hash_; }

  private:
    QLIBC_SZHASH* hash_;
};

// The interval as the file holds it: a decimal number of 0 to 2^31-1.
bool ParseInterval(const char* text, int& out) {
    if (text[0] == '\0') {
        out = 0;
        return true;
    }
    if (text[0] < '0' || text[0] > '9') {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    const long value = strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < 0 || value > 0x7fffffffL) {
        return false;
    }
    out = static_cast<int>(value);
    return true;
}

}  // namespace

extern "C" {

int QUELDDNSEnumSection(PQLIBSZLIST* list) {
    if (list == nullptr || *list == nullptr) {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    if (QLIBCFileExist(kDdnsConf) != 1) {
        return 0;
    }
    return QLIBCFileEnumSection(kDdnsConf, list);
}

int QUELDDNSConfigGet(const char* provider, QUEL_DDNS_INFO* info) {
    if (provider == nullptr || info == nullptr || provider[0] == '\0') {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    if (QLIBCFileExist(kDdnsConf) != 1) {
        HACORE_ERROR(QLIBC_ERR_NOT_FOUND);
        return 0;
    }
    Hash hash;
    if (hash.get() == nullptr) {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    if (QLIBCFileGetSection(kDdnsConf, provider, hash.get()) < 0) {
        return QLIBCErrGet() == QLIBC_ERR_NOT_FOUND ? 0 : -1;
    }
    QUEL_DDNS_INFO record;
    memset(&record, 0, sizeof(record));
    for (const TextField& field : kTextFields) {
        const char* value = QLIBCSzHashGetValue(hash.get(), field.key);
        if (value == nullptr) {
            continue;
        }
        // A value longer than its field is a record this client never wrote: never cut it.
        if (strlen(value) >= field.size) {
            HACORE_ERROR(QLIBC_ERR_FILE);
            return -1;
        }
        memcpy(reinterpret_cast<char*>(&record) + field.offset, value, strlen(value) + 1);
    }
    const char* interval = QLIBCSzHashGetValue(hash.get(), kIntervalKey);
    if (interval != nullptr && !ParseInterval(interval, record.iInterval)) {
        HACORE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    *info = record;
    return 1;
}

int QUELDDNSConfigSet(const char* provider, const QUEL_DDNS_INFO* info) {
    if (provider == nullptr || info == nullptr || provider[0] == '\0' || info->iInterval < 0) {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    Hash hash;
    if (hash.get() == nullptr) {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    for (const TextField& field : kTextFields) {
        const char* value = reinterpret_cast<const char*>(info) + field.offset;
        if (memchr(value, '\0', field.size) == nullptr) {
            HACORE_ERROR(QLIBC_ERR_INVALID);
            return -1;
        }
        if (QLIBCSzHashSetValue(hash.get(), field.key, value) != 0) {
            HACORE_ERROR(QLIBC_ERR_INVALID);
            return -1;
        }
    }
    const std::string interval = std::to_string(info->iInterval);
    if (QLIBCSzHashSetValue(hash.get(), kIntervalKey, interval.c_str()) != 0) {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    // The section-file writer refuses a name or a value that would break the file's lines.
    return QLIBCFileAddSection(kDdnsConf, provider, hash.get(), kLineFormat) == 0 ? 0 : -1;
}

}  // extern "C"
