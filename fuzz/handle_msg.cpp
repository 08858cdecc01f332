// Received command frames as the dispatcher takes them: the message file (the frame as its first
// line, then the attachment) handed to QUELHAHandleMsg on a passive node, the line alone handed
// to HAHandleMsgLine on an active node in a buffer of exactly its length, and the space path of
// an after-fork report's text and the space it names. The node has one volume and no peer (every
// answer fails to go out).
//
// Input: the message file's bytes.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>

#include <quelha/ha_handle_msg.h>
#include <quelha/ha_msg.h>

#include "fuzz_support.h"

namespace {

const char kMessage[] = "/.platform/inbox/work/msg-fuzz";
const char kNodeState[] = "/.platform/node.json";
const char kRepairTextStart[] = "Repair passive space [";
const char kStorage[] = R"({
  "pools": {"/dev/vg1": {}},
  "spaces": {
    "/dev/vg1/lv1": {"type": 1, "pool_path": "/dev/vg1", "reference_path": "/share/Public"},
    "/dev/vg1": {"type": 4}
  }
})";

bool Expected(int result) {
    // The dispatcher's own results and those of the integrity check's handlers.
    return result == -1 || result == 0 || result == 21 || result == 0x80f;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quelha_fuzz::InitNodeRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quelha_fuzz::ResetLog();
    // The space handler may change the spaces (a delete request on the passive): each input
    // starts from the same one volume.
    quelha_fuzz::WriteNodeFile("/.platform/storage.json", kStorage);
    const std::string bytes = quelha_fuzz::Bytes(data, size);

    // A passive node: the whole message file.
    quelha_fuzz::WriteNodeFile(kNodeState, "{\"active\": false}");
    quelha_fuzz::WriteNodeFile(kMessage, bytes);
    const int handled = QUELHAHandleMsg(kMessage);
    FUZZ_CHECK(Expected(handled));
    const size_t end = bytes.find('\n');
    if (!bytes.empty()) {
        // The first line is gone; the file holds what followed it, unless the space or SSD-cache
        // handler kept it under its received name.
        const std::string rest = end == std::string::npos ? std::string() : bytes.substr(end + 1);
        const HA_MSG_ROUTE route = bytes.size() >= 16
                                       ? HAHandleMsgRoute(ConvertCrmCmd(bytes.data() + 8, 8)).route
                                       : HA_MSG_ROUTE_UNKNOWN;
        const bool keepsFile = route == HA_MSG_ROUTE_SPACE || route == HA_MSG_ROUTE_CACHE;
        FUZZ_CHECK(quelha_fuzz::ReadNodeFile(kMessage) == rest ||
                   (keepsFile && !quelha_fuzz::NodeFileExists(kMessage)));
    } else {
        FUZZ_CHECK(handled == -1);
    }

    // An active node: the line alone, in a buffer of exactly its length.
    const std::string line = bytes.substr(0, end);
    std::unique_ptr<char[]> exact(new char[line.size() > 0 ? line.size() : 1]);
    if (!line.empty()) {
        memcpy(exact.get(), line.data(), line.size());
    }
    quelha_fuzz::WriteNodeFile(kNodeState, "{\"active\": true}");
    const int onActive = HAHandleMsgLine(exact.get(), line.size(), kMessage);
    FUZZ_CHECK(Expected(onActive));
    if (line.size() >= 16) {
        const HA_MSG_ROUTE_ROW row = HAHandleMsgRoute(ConvertCrmCmd(line.data() + 8, 8));
        if (row.answerTag != nullptr) {
            FUZZ_CHECK(onActive == -1);
        }
    }

    // The space path of a report's text: what lies between the opening words and the first "]".
    std::string path = "stale";
    if (HAAfterForkSpacePath(bytes, path)) {
        const size_t start = sizeof(kRepairTextStart) - 1;
        FUZZ_CHECK(bytes.compare(0, start, kRepairTextStart) == 0);
        FUZZ_CHECK(!path.empty() && path.find(']') == std::string::npos);
        FUZZ_CHECK(bytes.compare(start, path.size(), path) == 0);
        FUZZ_CHECK(bytes.size() > start + path.size() && bytes[start + path.size()] == ']');
        // Only the one volume's reference path finds a space.
        SPACE_INFO* space = nullptr;
        const int found = HAFindSpaceByReferencePath(path, &space);
        FUZZ_CHECK(found == (path == "/share/Public" ? 1 : 0));
        FUZZ_CHECK((space != nullptr) == (found == 1));
        QUELSpaceInfoFree(space);
    } else {
        FUZZ_CHECK(path.empty());
    }
    return 0;
}
