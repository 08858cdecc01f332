// The readers of Pacemaker's tool output: the attribute line of "crm_attribute --query"
// (cib_internal::ReadAttributeLine, behind CibNodeAttrGet), the value line of
// "crm_resource --get-parameter" (cib_internal::ReadParameterLine, behind CibResourceParamGet)
// and the resource list of "crm_resource --list" (crm_internal::ReadResourceList, behind
// Crm::GetResources). Each reads the output from a file of the node, as from the tool's pipe.
//
// Input: the attribute output, a line "%%", the parameter output, a line "%%", the list.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include <quelplatform/quelenv.h>

#include "fuzz_support.h"
#include "internal/cib_internal.h"
#include "internal/crm_internal.h"

namespace {

const char kAttrOutput[] = "/tmp/ha/crm_attribute.out";
const char kParamOutput[] = "/tmp/ha/crm_resource.out";
const char kListOutput[] = "/tmp/ha/crm_resource_list.out";

std::string FirstLine(const std::string& text) {
    const size_t end = text.find('\n');
    return end == std::string::npos ? text : text.substr(0, end);
}

void CheckAttributeLine(const std::string& output) {
    const std::string line = FirstLine(output);
    for (size_t size : {1, 2, 8, 64, 4096}) {
        std::vector<char> buffer(size, 'x');
        FILE* in = quelenv::node::OpenStream(kAttrOutput, "r");
        FUZZ_CHECK(in != nullptr);
        const cib_internal::AttrLine result =
            cib_internal::ReadAttributeLine(in, buffer.data(), buffer.size());
        fclose(in);
        const size_t at = line.find("value=");
        switch (result) {
            case cib_internal::AttrLine::kValue: {
                FUZZ_CHECK(at != std::string::npos);
                FUZZ_CHECK(memchr(buffer.data(), '\0', size) != nullptr);
                const std::string value(buffer.data());
                // A prefix of what follows "value=", as long as the buffer allows.
                FUZZ_CHECK(value.size() <= size - 1);
                FUZZ_CHECK(line.compare(at + 6, value.size(), value) == 0);
                FUZZ_CHECK(!value.empty() || size == 1);
                break;
            }
            case cib_internal::AttrLine::kEmpty:
            case cib_internal::AttrLine::kNotSet:
            case cib_internal::AttrLine::kFailed:
                for (char c : buffer) {
                    FUZZ_CHECK(c == 'x');
                }
                break;
        }
        if (output.empty()) {
            FUZZ_CHECK(result == cib_internal::AttrLine::kNotSet);
        }
        if (!output.empty() && at == std::string::npos) {
            FUZZ_CHECK(result == cib_internal::AttrLine::kFailed);
        }
    }
}

void CheckParameterLine(const std::string& output) {
    FILE* in = quelenv::node::OpenStream(kParamOutput, "r");
    FUZZ_CHECK(in != nullptr);
    std::string line = "unchanged";
    const bool read = cib_internal::ReadParameterLine(in, line);
    fclose(in);
    FUZZ_CHECK(read);
    const std::string first = FirstLine(output);
    FUZZ_CHECK(first.find(line) != std::string::npos);
    const char* const blanks = " \t\n\v\f\r";
    if (!line.empty()) {
        FUZZ_CHECK(strchr(blanks, line.front()) == nullptr || line.front() == '\0');
        FUZZ_CHECK(strchr(blanks, line.back()) == nullptr || line.back() == '\0');
    }
}

void CheckResourceList(const std::string& output) {
    FILE* in = quelenv::node::OpenStream(kListOutput, "r");
    FUZZ_CHECK(in != nullptr);
    std::set<std::string> ids = {"unchanged"};
    const int count = crm_internal::ReadResourceList(in, ids);
    fclose(in);
    if (output.empty()) {
        // A stream at its end cannot be set up: the set stays as it was.
        FUZZ_CHECK(count == -1 || count == 0);
    }
    if (count < 0) {
        FUZZ_CHECK(ids == std::set<std::string>{"unchanged"});
        return;
    }
    FUZZ_CHECK(static_cast<size_t>(count) == ids.size());
    for (const std::string& id : ids) {
        FUZZ_CHECK(!id.empty());
        FUZZ_CHECK(id.find('\n') == std::string::npos);
        FUZZ_CHECK(output.find(id) != std::string::npos);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quelha_fuzz::InitNodeRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quelha_fuzz::ResetLog();
    const std::vector<std::string> parts = quelha_fuzz::SplitParts(data, size, 3);
    quelha_fuzz::WriteNodeFile(kAttrOutput, parts[0]);
    quelha_fuzz::WriteNodeFile(kParamOutput, parts[1]);
    quelha_fuzz::WriteNodeFile(kListOutput, parts[2]);
    CheckAttributeLine(parts[0]);
    CheckParameterLine(parts[1]);
    CheckResourceList(parts[2]);
    return 0;
}
