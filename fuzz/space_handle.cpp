// Frames of the space exchange as a node receives them from the peer: the space message handler
// reads each within the frame's bytes (handed over in a buffer of exactly their length, so that a
// read past it is caught), over a small storage with a pool, a volume and an SSD space, with no
// peer to answer to. Its result is one of those it documents, and the construct type store, when
// a type request wrote it, holds a whole number.
//
// Input: the frame's bytes.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>

#include <quelha/ha_space_handle.h>
#include <quelha/ha_space_msg.h>

#include "fuzz_support.h"

namespace {

const char kStorage[] = R"({
  "disks": {},
  "raids": {"/dev/md2": {"level": 1, "status": 1, "members": [{"dev": "/dev/sda3"}]},
            "/dev/md4": {"level": 1, "status": 1, "members": [{"dev": "/dev/sde3"}]}},
  "pools": {"/dev/vg1": {"raids": ["/dev/md2"]}},
  "spaces": {
    "/dev/vg1": {"type": 4, "pool_path": "/dev/vg1", "size": 107374182400, "raids": ["/dev/md2"]},
    "/dev/vg1/volume_1": {"pool_path": "/dev/vg1", "type": 1, "size": 10737418240,
                          "raids": ["/dev/md2"]},
    "/dev/md4": {"type": 8, "raids": ["/dev/md4"]}
  }
})";

const char kReceived[] = "/tmp/ha/received";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quelha_fuzz::InitNodeRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quelha_fuzz::ResetLog();
    // Each input starts from the same storage and an attachment to keep.
    quelha_fuzz::WriteNodeFile("/.platform/storage.json", kStorage);
    quelha_fuzz::WriteNodeFile(kReceived, "[/dev/vg1/volume_1]\n\tszPath=/dev/vg1/volume_1\n");
    quelha_fuzz::RemoveNodeFile(HA_SPACE_DC_TYPE_FILE);
    std::unique_ptr<char[]> frame(new char[size > 0 ? size : 1]);
    if (size > 0) {
        memcpy(frame.get(), data, size);
    }
    const int result = HAHandleSpaceMsgLine(frame.get(), size, kReceived);
    FUZZ_CHECK(result == 0 || result == -1 || result == HA_SPACE_MSG_RUN_FILTER_EXCHANGE);
    if (quelha_fuzz::NodeFileExists(HA_SPACE_DC_TYPE_FILE)) {
        const std::string store = quelha_fuzz::ReadNodeFile(HA_SPACE_DC_TYPE_FILE);
        FUZZ_CHECK(store.compare(0, 14, "constructType=") == 0);
        FUZZ_CHECK(HASpaceDcConstructTypeGet() != 16u || store == "constructType=16\n");
    }
    return 0;
}
