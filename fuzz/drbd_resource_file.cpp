// The readers of DRBD resource files and of the peer's minor file: the minor of a resource file,
// the rewrite of its disk lines, the minors other files name, the dump of the minors for the
// peer, and the passive's preparation that takes the minor from the peer's file (no tool exists
// in the node root, so it stops at the device node).
//
// Input: the resource file "/usr/quel/etc/packages/Pairvault/drbd.d/md2.res", a line "%%",
// another resource file "md3.res", a line "%%", the peer's "/tmp/ha//ha_dc_drbd.conf.remote".
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include <quelha/ha_drbd.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>

#include "fuzz_support.h"
#include "internal/ha_drbd_internal.h"

namespace {

const std::string kDir = HA_DRBD_RESOURCE_DIR;
const char kNodeJson[] = "/.platform/node.json";

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        lines.push_back(
            text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return lines;
}

bool FirstWordIsDiskWithASecond(const std::string& line) {
    char first[16] = {0};
    char second[16] = {0};
    return sscanf(line.c_str(), "%15s %15s", first, second) == 2 && strcmp(first, "disk") == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quelha_fuzz::InitNodeRoot();
    // A passive node: the minor of a new resource comes from the peer's file.
    quelha_fuzz::WriteNodeFile(kNodeJson, "{\"nodes\": {\"local\": {\"role\": 2}}}");
    quelha_fuzz::WriteNodeFile("/.platform/storage.json",
                               "{\"spaces\": {\"/dev/md4\": {\"type\": 1}}}");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quelha_fuzz::ResetLog();
    const std::vector<std::string> parts = quelha_fuzz::SplitParts(data, size, 3);
    quelha_fuzz::WriteNodeFile(kDir + "md2.res", parts[0]);
    quelha_fuzz::WriteNodeFile(kDir + "md3.res", parts[1]);
    quelha_fuzz::WriteNodeFile(HA_DRBD_DC_CONF_REMOTE, parts[2]);

    const int minor = HADrbdMinorGetFromRes((kDir + "md2.res").c_str());
    FUZZ_CHECK(minor >= -1 && minor < HA_DRBD_MINOR_COUNT);
    int port = 0;
    if (parts[0].size() <= 1024 * 1024) {
        FUZZ_CHECK((minor >= 0) ==
                   (ha_drbd_internal::FirstFloatingPort(parts[0], port) &&
                    port >= HA_DRBD_PORT_BASE && port < HA_DRBD_PORT_BASE + HA_DRBD_MINOR_COUNT));
    }
    const std::set<int> others = ha_drbd_internal::MinorsOfOtherResources("md3");
    FUZZ_CHECK(others.size() <= 1);
    if (minor >= 0) {
        FUZZ_CHECK(others.count(minor) == 1);
    }

    // The minors for the peer: a section per file that names one.
    const int dumped = DumpDrbdConf(nullptr);
    FUZZ_CHECK(dumped == 0 || dumped == -1);
    if (dumped == 0) {
        QLIBC_SZHASH* hash = QLIBCSzHashAlloc(4);
        FUZZ_CHECK(QLIBCFileGetSection(HA_DRBD_DC_CONF, "md2", hash) == 1);
        FUZZ_CHECK(std::to_string(minor) == QLIBCSzHashGetValue(hash, "szDrbdDev"));
        QLIBCSzHashFree(hash);
    }

    // The peer's file as the passive reads it.
    QLIBC_SZHASH* section = QLIBCSzHashAlloc(64);
    const int keys = QLIBCFileGetSection(HA_DRBD_DC_CONF_REMOTE, "md4", section);
    FUZZ_CHECK(keys >= -1);
    const char* value = QLIBCSzHashGetValue(section, "szDrbdDev");
    if (value != nullptr) {
        FUZZ_CHECK(strchr(value, '\n') == nullptr);
    }
    QLIBCSzHashFree(section);
    SPACE_INFO* space = nullptr;
    FUZZ_CHECK(QUELSpaceInfoGet("/dev/md4", &space) == 1);
    FUZZ_CHECK(QUELDrbdPrepareSetting(space, 0) == -1);
    QUELSpaceInfoFree(space);
    FUZZ_CHECK(!quelha_fuzz::NodeFileExists(kDir + "md4.res"));

    // The disk lines rewritten, the rest of the file as it was.
    const std::string before = quelha_fuzz::ReadNodeFile(kDir + "md2.res");
    const int updated = HAUpdateDrbdResource("/dev/mapper/cachedev_9", "md2");
    FUZZ_CHECK(updated == 0 || updated == -1);
    const std::string after = quelha_fuzz::ReadNodeFile(kDir + "md2.res");
    if (updated != 0) {
        FUZZ_CHECK(after == before);
    } else {
        const std::vector<std::string> old = Lines(before);
        const std::vector<std::string> now = Lines(after);
        FUZZ_CHECK(old.size() == now.size());
        for (size_t i = 0; i < old.size() && i < now.size(); ++i) {
            if (FirstWordIsDiskWithASecond(old[i])) {
                FUZZ_CHECK(now[i] == "    disk /dev/mapper/cachedev_9 ;");
            } else {
                FUZZ_CHECK(now[i] == old[i]);
            }
        }
        FUZZ_CHECK(HADrbdMinorGetFromRes((kDir + "md2.res").c_str()) == minor);
    }
    return 0;
}
