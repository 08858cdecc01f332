// The passive's disk checks over the active's received partition configuration: every whole-disk
// section judged against this node's disks, with either flag. The check runs or refuses to run;
// each failed disk is listed once as "<unit>-<slot>", and only disks of whole-disk sections that
// the file holds are listed.
//
// Input: "/tmp/ha//ha_dc_partition.conf.remote", a line "%%", "/tmp/ha//ha_dc_space.conf.remote",
// a line "%%", ".platform/storage.json".
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <set>
#include <string>
#include <vector>

#include <quelha/ha_space_check.h>
#include <quelha/ha_space_conf.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>

#include "fuzz_support.h"

namespace {

const char kStorage[] = "/.platform/storage.json";

// A decimal number at p that fits 32 bits; p moves past it.
bool Number(const char*& p, unsigned long long& value) {
    if (*p < '0' || *p > '9') {
        return false;
    }
    value = 0;
    while (*p >= '0' && *p <= '9') {
        value = value * 10 + static_cast<unsigned>(*p++ - '0');
        if (value > UINT32_MAX) {
            return false;
        }
    }
    return true;
}

// The location "<unit>-<slot>" of a whole-disk section named "<unit>-<slot>-0..." (leading
// zeros and what follows the partition number allowed); false for any other name.
bool WholeDiskLocation(const std::string& name, std::string& location) {
    const char* p = name.c_str();
    unsigned long long unit = 0;
    unsigned long long slot = 0;
    unsigned long long partition = 0;
    if (!Number(p, unit) || *p++ != '-' || !Number(p, slot) || *p++ != '-' ||
        !Number(p, partition) || partition != 0) {
        return false;
    }
    location = std::to_string(unit) + "-" + std::to_string(slot);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quelha_fuzz::InitNodeRoot();
    // The devices of the disks the storage state may name, where this process may make them
    // (DRBD's block major, never opened).
    quelha_fuzz::MakeDiskNodes();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quelha_fuzz::ResetLog();
    const std::vector<std::string> parts = quelha_fuzz::SplitParts(data, size, 3);
    quelha_fuzz::WriteNodeFile(HA_DC_PARTITION_CONF_REMOTE, parts[0]);
    quelha_fuzz::WriteNodeFile(HA_DC_SPACE_CONF_REMOTE, parts[1]);
    quelha_fuzz::WriteNodeFile(kStorage, parts[2]);

    // The locations of the whole-disk sections the file holds, as the section reader names them.
    std::set<std::string> locations;
    PQLIBSZLIST names = QLIBCSzListAlloc(16);
    FUZZ_CHECK(names != nullptr);
    if (QLIBCFileEnumSection(HA_DC_PARTITION_CONF_REMOTE, &names) > 0) {
        for (int i = 0; i < QLIBCSzListCount(names); ++i) {
            std::string location;
            if (WholeDiskLocation(QLIBCSzListGet(names, i), location)) {
                locations.insert(location);
            }
        }
    }
    QLIBCSzListFree(names);

    for (int keep : {0, 1}) {
        PQLIBSZLIST failed = QLIBCSzListAlloc(512);
        FUZZ_CHECK(failed != nullptr);
        const int result = CheckHdSize(&failed, keep);
        FUZZ_CHECK(result == 0 || result == -1);
        std::set<std::string> seen;
        for (int i = 0; i < QLIBCSzListCount(failed); ++i) {
            const std::string text = QLIBCSzListGet(failed, i);
            FUZZ_CHECK(seen.insert(text).second);
            FUZZ_CHECK(locations.count(text) == 1);
        }
        QLIBCSzListFree(failed);
    }
    return 0;
}
