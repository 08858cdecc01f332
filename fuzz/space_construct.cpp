// The passive's space construction over the active's received space configuration and this
// node's storage, with the construct type named by the input's first byte (repairs left out: they
// start a child). The construction runs or refuses; the no-resync marker is gone at every end; a
// file that holds neither its "Information" section nor the marker of an active without spaces
// is refused with the storage untouched.
//
// Input: one byte (the construct type: 0, 1 or 5), "/tmp/ha//ha_dc_space.conf.remote", a line
// "%%", ".platform/storage.json".
#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <set>
#include <string>
#include <vector>

#include <quelha/ha_space_conf.h>
#include <quelha/ha_space_construct.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>

#include "fuzz_support.h"

namespace {

const char kStorage[] = "/.platform/storage.json";
const unsigned int kTypes[] = {0, 1, 5};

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
    const unsigned int constructType = kTypes[data[0] % 3];
    const std::vector<std::string> parts = quelha_fuzz::SplitParts(data + 1, size - 1, 2);
    quelha_fuzz::WriteNodeFile(HA_DC_SPACE_CONF_REMOTE, parts[0]);
    quelha_fuzz::WriteNodeFile(kStorage, parts[1]);

    const std::set<std::string> sections = quelha_fuzz::SectionNames(HA_DC_SPACE_CONF_REMOTE);
    const bool described =
        sections.count(HA_DC_INFORMATION) == 1 || sections.count(HA_DC_NO_SPACE) == 1;
    const int result = ConstructSpace(constructType);
    FUZZ_CHECK(result == 0 || result == -1);
    FUZZ_CHECK(!quelha_fuzz::NodeFileExists(HA_NO_SYNC_MARKER));
    if (!described) {
        FUZZ_CHECK(result == -1);
        FUZZ_CHECK(quelha_fuzz::ReadNodeFile(kStorage) == parts[1]);
    }
    return 0;
}
