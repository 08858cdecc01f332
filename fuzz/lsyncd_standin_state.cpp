// The reader of the file-sync stand-in's state file (tests/support/lsyncd_standin_state.h) and
// the replies it builds from what it read: whatever the text, the state stays in its bounds and
// every reply announces exactly the lines it holds.
//
// Input: a command byte, then the state file's text.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "lsyncd_standin_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const char command = static_cast<char>(data[0]);
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    for (const char* process : {"system_sync", "system_sync_on_modify"}) {
        const quelha_test::LsyncdStandInState state =
            quelha_test::ParseLsyncdStandInState(text, process);
        if (state.events < 0 || state.events > 1000 || state.abandoned < 0 ||
            state.abandoned > 1000 || state.errors.size() > 16) {
            abort();
        }
        for (const std::string& e : state.errors) {
            if (e.size() > 200 || e.find('\n') != std::string::npos ||
                e.find('\0') != std::string::npos) {
                abort();
            }
        }
        const std::string reply = quelha_test::LsyncdStandInReply(command, state);
        if (reply.empty()) {
            continue;
        }
        const size_t first = reply.find('\n');
        if (first == std::string::npos) {
            abort();
        }
        size_t lines = 0;
        for (size_t i = first + 1; i < reply.size(); ++i) {
            lines += reply[i] == '\n' ? 1 : 0;
        }
        if (reply.back() != '\n' || std::to_string(lines) != reply.substr(0, first)) {
            abort();
        }
    }
    return 0;
}
