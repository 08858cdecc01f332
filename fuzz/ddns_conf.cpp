// The DDNS client's reader of "/etc/ddns.conf" on a file of any content: every provider it lists
// is read into its 772-byte record with every text terminated inside its field and a non-negative
// interval, or refused; a record read and turned off, as the unbind clean-up does, is stored and
// reads back the same, with the other providers still listed.
//
// Input: the file's content.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include <quelplatform/ddns.h>
#include <quelplatform/qlibc.h>

#include "fuzz_support.h"

namespace {

const char kFile[] = "/etc/ddns.conf";

std::vector<std::string> Providers() {
    std::vector<std::string> names;
    PQLIBSZLIST list = QLIBCSzListAlloc(4);
    FUZZ_CHECK(list != nullptr);
    const int count = QUELDDNSEnumSection(&list);
    FUZZ_CHECK(count == -1 || count == QLIBCSzListCount(list));
    for (int i = 0; i < QLIBCSzListCount(list); ++i) {
        names.push_back(QLIBCSzListGet(list, i));
    }
    QLIBCSzListFree(list);
    return names;
}

bool Terminated(const char* field, size_t size) {
    return memchr(field, '\0', size) != nullptr;
}

bool Whole(const QUEL_DDNS_INFO& info) {
    return Terminated(info.szService, sizeof(info.szService)) &&
           Terminated(info.szProvider, sizeof(info.szProvider)) &&
           Terminated(info.szHostname, sizeof(info.szHostname)) &&
           Terminated(info.szUsername, sizeof(info.szUsername)) &&
           Terminated(info.szServer, sizeof(info.szServer)) &&
           Terminated(info.szExternalIp, sizeof(info.szExternalIp)) &&
           Terminated(info.szLastUpdate, sizeof(info.szLastUpdate)) &&
           Terminated(info.szStatus, sizeof(info.szStatus)) && info.iInterval >= 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quelha_fuzz::InitNodeRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quelha_fuzz::ResetLog();
    quelha_fuzz::WriteNodeFile(kFile, quelha_fuzz::Bytes(data, size));
    const std::vector<std::string> providers = Providers();
    for (const std::string& provider : providers) {
        QUEL_DDNS_INFO info;
        memset(&info, 0x5a, sizeof(info));
        const QUEL_DDNS_INFO untouched = info;
        const int got = QUELDDNSConfigGet(provider.c_str(), &info);
        FUZZ_CHECK(got == 1 || got == 0 || got == -1);
        if (got != 1) {
            FUZZ_CHECK(memcmp(&info, &untouched, sizeof(info)) == 0);
            continue;
        }
        FUZZ_CHECK(Whole(info));
        memset(info.szService, 0, sizeof(info.szService));
        strcpy(info.szService, "false");
        if (QUELDDNSConfigSet(provider.c_str(), &info) != 0) {
            continue;
        }
        QUEL_DDNS_INFO again;
        memset(&again, 0, sizeof(again));
        FUZZ_CHECK(QUELDDNSConfigGet(provider.c_str(), &again) == 1);
        FUZZ_CHECK(strcmp(again.szService, "false") == 0);
        FUZZ_CHECK(strcmp(again.szHostname, info.szHostname) == 0);
        FUZZ_CHECK(strcmp(again.szStatus, info.szStatus) == 0);
        FUZZ_CHECK(again.iInterval == info.iInterval);
    }
    // Storing a provider never loses another one.
    if (!providers.empty()) {
        const std::vector<std::string> after = Providers();
        for (const std::string& provider : providers) {
            bool listed = false;
            for (const std::string& name : after) {
                listed = listed || name == provider;
            }
            FUZZ_CHECK(listed);
        }
    }
    return 0;
}
