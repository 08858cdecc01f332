// SSD-cache frames as the handler reads them on the active node: the answers of the passive (the
// result at 48 and, for 0x818, the missing SSDs from 56) against the request in flight, the
// filter-done answer and every other tag. The frame's bytes come in a buffer of exactly their
// length, so that a read past them is caught. Requests that would run work on the node are left
// to the runners' own targets: a creation, removal, repair or filter is refused here (the node is
// the active one) and the integrity, sysctl and filter requests are skipped.
//
// Input: the frame's bytes.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>

#include <quelha/ha_dc_status.h>
#include <quelha/ha_flashcache_msg.h>
#include <quelha/ha_msg.h>
#include <quelplatform/qlibc.h>

#include "fuzz_support.h"

namespace {

const char kDcStatus[] = "/tmp/ha//ha_flashcache_dc_status";
const char kBefore[] = "status=27\nssdMissing=9-9\nawaitAnswer=";

bool IsAnswer(int value) {
    return value == CRM_CMD_FLASHRES || value == CRM_CMD_FLARMRES || value == CRM_CMD_FLAITRES ||
           value == CRM_CMD_FLARPRES || value == CRM_CMD_FLAFTRES || value == CRM_CMD_FLASSRES;
}

std::string Key(const char* key) {
    char value[2048] = {0};
    if (QLIBCFileGetKeyValue(kDcStatus, key, value, sizeof(value), 0) < 0) {
        return "<unreadable>";
    }
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quelha_fuzz::InitNodeRoot();
    quelha_fuzz::WriteNodeFile("/.platform/node.json", R"({"active": true})");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quelha_fuzz::ResetLog();
    const char* bytes = reinterpret_cast<const char*>(data);
    const int value = size >= 16 ? ConvertCrmCmd(bytes + 8, 8) : 0;
    if (value == CRM_CMD_FLAITREQ || value == CRM_CMD_FLASSREQ || value == CRM_CMD_FLAFPREQ) {
        return 0;
    }
    std::unique_ptr<char[]> frame(new char[size > 0 ? size : 1]);
    if (size > 0) {
        memcpy(frame.get(), bytes, size);
    }
    char header[48] = {0};
    memcpy(header, bytes, size < sizeof(header) ? size : sizeof(header));

    // Every other input awaits the answer of a creation.
    const bool awaited = size > 0 && (data[size - 1] & 1) == 0;
    const std::string awaitedTag = awaited ? "FLASHRES" : "FLARMRES";
    quelha_fuzz::WriteNodeFile(kDcStatus, kBefore + awaitedTag + "\n");
    quelha_fuzz::RemoveNodeFile(HA_FCACHE_FILTER_DONE_FILE);

    const int result = HAHandleFlashcacheMsgLine(header, frame.get(), size, "/tmp/ha/absent");
    FUZZ_CHECK(result == 0 || result == -1);

    int answer = 0;
    const bool hasResult = CrmCmdFrameResult(frame.get(), size, &answer);
    const std::string tag = CrmCmdTag(value);
    if (IsAnswer(value) && hasResult && tag == awaitedTag) {
        FUZZ_CHECK(result == 0);
        FUZZ_CHECK(Key("status") == std::to_string(static_cast<unsigned>(answer)));
        FUZZ_CHECK(Key("awaitAnswer").empty());
        if (static_cast<unsigned>(answer) == 0x818u) {
            const std::string missing = CrmCmdFrameText(frame.get(), size < 1079 ? size : 1079, 56);
            const std::string stored = Key("ssdMissing");
            FUZZ_CHECK(stored == missing || stored == "9-9");
        } else {
            FUZZ_CHECK(Key("ssdMissing") == "9-9");
        }
    } else {
        // Nothing else changes the status the request in flight waits on.
        FUZZ_CHECK(quelha_fuzz::ReadNodeFile(kDcStatus) == kBefore + awaitedTag + "\n");
    }
    FUZZ_CHECK(quelha_fuzz::NodeFileExists(HA_FCACHE_FILTER_DONE_FILE) ==
               (value == CRM_CMD_FLAFPRES));
    return 0;
}
