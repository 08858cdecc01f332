// Integrity requests and answers as a node receives them from the peer: the space list of an
// "SPCITREQ" frame read within the frame's bytes, its comparison with the node's own spaces (two
// volumes), the answer sent, and the result of an "SPCITRES" frame recorded in the DC status.
// Each reader gets the bytes in a buffer of exactly their length, so that a read past it is
// caught.
//
// Input: the frame's bytes.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <set>
#include <string>

#include <quelha/ha_dc_status.h>
#include <quelha/ha_msg.h>
#include <quelha/ha_space_integrity.h>

#include "fuzz_support.h"

namespace {

const std::set<std::string> kLocalNames = {"vg1-lv1", "vg1-lun2"};

std::unique_ptr<char[]> Exact(const char* bytes, size_t size) {
    std::unique_ptr<char[]> copy(new char[size > 0 ? size : 1]);
    if (size > 0) {
        memcpy(copy.get(), bytes, size);
    }
    return copy;
}

// The comparison's result, worked out from the names alone.
int Expected(const std::string& list) {
    if (list.empty() || list.size() > HA_INTEGRITY_LIST_MAX) {
        return static_cast<int>(HA_DC_STATUS_INTEGRITY_FAIL);
    }
    size_t count = 0;
    size_t start = 0;
    while (true) {
        const size_t blank = list.find(' ', start);
        const std::string name =
            list.substr(start, blank == std::string::npos ? std::string::npos : blank - start);
        if (++count > HA_INTEGRITY_NAMES_MAX || kLocalNames.count(name) == 0) {
            return static_cast<int>(HA_DC_STATUS_INTEGRITY_FAIL);
        }
        if (blank == std::string::npos) {
            return static_cast<int>(HA_DC_STATUS_INTEGRITY_OK);
        }
        start = blank + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quelha_fuzz::InitNodeRoot();
    quelha_fuzz::WriteNodeFile("/.platform/storage.json", R"({
  "pools": {"/dev/vg1": {}},
  "spaces": {
    "/dev/vg1/lv1": {"type": 1, "pool_path": "/dev/vg1"},
    "/dev/vg1/lun2": {"type": 2, "pool_path": "/dev/vg1"},
    "/dev/vg1": {"type": 4}
  }
})");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quelha_fuzz::ResetLog();
    const char* bytes = reinterpret_cast<const char*>(data);
    std::unique_ptr<char[]> frame = Exact(bytes, size);

    std::string list = "stale";
    const bool read = HAIntegrityFrameSpaceList(frame.get(), size, list);
    if (read) {
        FUZZ_CHECK(size >= CRM_CMD_SPACE_LIST_SIZE);
        FUZZ_CHECK(list.size() <= HA_INTEGRITY_LIST_MAX);
        FUZZ_CHECK(memcmp(bytes + CRM_CMD_HEADER_SIZE, list.data(), list.size()) == 0);
        FUZZ_CHECK(bytes[CRM_CMD_HEADER_SIZE + list.size()] == '\0');
    } else {
        FUZZ_CHECK(list.empty());
    }

    // The request handler answers what the comparison gives, or a failure for a frame it cannot
    // read (the send fails here: the node has no peer).
    const int answered = HAHandleSpaceIntegrityRequest(frame.get(), size);
    FUZZ_CHECK(answered == (read ? Expected(list) : static_cast<int>(HA_DC_STATUS_INTEGRITY_FAIL)));

    // The comparison of the input taken as a text.
    const std::string text = quelha_fuzz::Bytes(data, size).substr(0, strnlen(bytes, size));
    FUZZ_CHECK(HAHandleMsgVolumeLunIntegrity(text.c_str()) == Expected(text));

    // The answer's result lands in the DC status; without one it is a failure.
    int result = 0;
    const bool hasResult = CrmCmdFrameResult(frame.get(), size, &result);
    FUZZ_CHECK(HAHandleSpaceIntegrityResult(frame.get(), size) == 0);
    const unsigned int recorded = HADcStatusGet(HA_DC_TYPE_SPACE);
    FUZZ_CHECK(recorded == (hasResult ? static_cast<unsigned int>(result)
                                      : static_cast<unsigned int>(HA_DC_STATUS_INTEGRITY_FAIL)));
    return 0;
}
