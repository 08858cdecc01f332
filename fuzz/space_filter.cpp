// The passive's space filter over the active's received space configuration and this node's
// storage, with the construct type named by the input's first byte. The filter runs or refuses;
// a file that holds neither its "Information" section nor the marker of an active without
// spaces is refused with the storage untouched; a section is only ever taken out of the file,
// never added or changed.
//
// Input: one byte (the construct type modulo 6), "/tmp/ha//ha_dc_space.conf.remote", a line
// "%%", ".platform/storage.json".
#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <set>
#include <string>
#include <vector>

#include <quelha/ha_space_conf.h>
#include <quelha/ha_space_filter.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>

#include "fuzz_support.h"

namespace {

const char kStorage[] = "/.platform/storage.json";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quelha_fuzz::InitNodeRoot();
    quelha_fuzz::MakeDiskNodes();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    quelha_fuzz::ResetLog();
    const unsigned int constructType = data[0] % 6;
    const std::vector<std::string> parts = quelha_fuzz::SplitParts(data + 1, size - 1, 2);
    quelha_fuzz::WriteNodeFile(HA_DC_SPACE_CONF_REMOTE, parts[0]);
    quelha_fuzz::WriteNodeFile(kStorage, parts[1]);

    const std::set<std::string> before = quelha_fuzz::SectionNames(HA_DC_SPACE_CONF_REMOTE);
    const bool described =
        before.count(HA_DC_INFORMATION) == 1 || before.count(HA_DC_NO_SPACE) == 1;
    const int result = QUELHAFilterSpaceConf(constructType);
    FUZZ_CHECK(result == 0 || result == -1);
    if (!described && constructType != 5) {
        FUZZ_CHECK(result == -1);
        FUZZ_CHECK(quelha_fuzz::ReadNodeFile(kStorage) == parts[1]);
    }
    const std::set<std::string> after = quelha_fuzz::SectionNames(HA_DC_SPACE_CONF_REMOTE);
    for (const std::string& name : after) {
        FUZZ_CHECK(before.count(name) == 1);
    }
    FUZZ_CHECK(after.count(HA_DC_INFORMATION) == before.count(HA_DC_INFORMATION));
    return 0;
}
