// The reader of "/proc/drbd": the keyword search of a stream, and the sync-done check that
// follows the file with the sync constraint on the peer.
//
// Input: the file's content, any bytes. Its first byte also gives the length (0 to 15) of one
// more word to look for, taken from the bytes after it.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include <quelha/ha_drbd_sync.h>
#include <quelplatform/hacore.h>

#include "fuzz_support.h"

namespace {

std::string Lowered(const std::string& text) {
    std::string lowered = text;
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lowered;
}

// What the search must answer: whether a line (the text between line ends, the last one without
// its line end included when it is not empty) holds a word, case ignored.
bool Expected(const std::string& input, const std::vector<std::string>& words) {
    const std::string text = Lowered(input);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        const std::string line =
            text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        for (const std::string& word : words) {
            if (line.find(Lowered(word)) != std::string::npos) {
                return true;
            }
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return false;
}

int Search(const std::string& input, const std::vector<std::string>& words) {
    std::vector<const char*> list;
    for (const std::string& word : words) {
        list.push_back(word.c_str());
    }
    list.push_back(nullptr);
    FILE* stream = fmemopen(const_cast<char*>(input.data()), input.size(), "r");
    if (stream == nullptr) {
        return -1;  // an empty input: fmemopen takes no buffer of size 0
    }
    const int found = HAStreamHasAnyKeyword(stream, list.data());
    fclose(stream);
    return found;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quelha_fuzz::InitNodeRoot();
    // The active node of a pair whose first synchronisation was reported already.
    quelha_fuzz::WriteNodeFile("/.platform/node.json",
                               "{\"active\": true, \"nodes\": {\"local\": {\"status\": 3, "
                               "\"role\": 1}, \"remote\": {\"status\": 3, \"role\": 2}}}");
    quelha_fuzz::WriteNodeFile(HA_DRBD_FIRST_SYNC_MARKER, "");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input = quelha_fuzz::Bytes(data, size);
    const std::vector<std::string> sync = {"/Sync", "/Unknown", "/Inconsistent"};
    std::vector<std::string> words = sync;
    words.push_back("WFConnection");
    if (!input.empty()) {
        const size_t length = static_cast<unsigned char>(input[0]) % 16;
        std::string word = input.substr(1, length);
        word = word.substr(0, strnlen(word.c_str(), word.size()));
        if (!word.empty()) {
            words.push_back(word);
        }
    }
    const int found = Search(input, words);
    if (found >= 0) {
        FUZZ_CHECK(found == (Expected(input, words) ? 1 : 0));
    }

    quelha_fuzz::WriteNodeFile(HA_DRBD_PROC_PATH, input);
    FUZZ_CHECK(QUELCheckDataSyncDone() == 0);
    FUZZ_CHECK(HACrmHasConstraintOnNode(HA_NODE_REMOTE, CRM_CONSTRAINT_SYNC_DONE) ==
               (Expected(input, sync) ? 1 : 0));
    return 0;
}
