// Command frames as a node receives them from the peer: the readers of a frame of any length
// (tag, field, text, result) and the conversion of a command tag into its value, each given the
// bytes in a buffer of exactly their length so that a read past it is caught.
//
// Input: the frame's bytes.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>

#include <quelha/ha_msg.h>

#include "fuzz_support.h"

namespace {

// A copy of the bytes in a buffer of exactly their size (a null pointer for none).
std::unique_ptr<char[]> Exact(const char* bytes, size_t size) {
    std::unique_ptr<char[]> copy(size > 0 ? new char[size] : nullptr);
    if (size > 0) {
        memcpy(copy.get(), bytes, size);
    }
    return copy;
}

void CheckConvert(const char* bytes, size_t length) {
    std::unique_ptr<char[]> tag = Exact(bytes, length);
    const char* at = length > 0 ? tag.get() : "";
    const int value = ConvertCrmCmd(at, length);
    FUZZ_CHECK(value >= CRM_CMD_TYPENONE && value < CRM_CMD_END);
    const char* rowTag = CrmCmdTag(value);
    FUZZ_CHECK(strlen(rowTag) == CRM_CMD_TAG_LENGTH);
    // The row found is the first whose tag equals the bytes as strncmp compares them.
    const size_t compared = length < CRM_CMD_TAG_LENGTH + 1 ? length : CRM_CMD_TAG_LENGTH + 1;
    if (value != CRM_CMD_TYPENONE) {
        FUZZ_CHECK(strncmp(at, rowTag, compared) == 0);
        for (int earlier = 0; earlier < value; ++earlier) {
            FUZZ_CHECK(strncmp(at, CrmCmdTag(earlier), compared) != 0);
        }
    }
    // A whole tag of the table gives its own value.
    if (length >= CRM_CMD_TAG_LENGTH) {
        for (int row = 0; row < CRM_CMD_END; ++row) {
            const char* known = CrmCmdTag(row);
            if (memcmp(at, known, CRM_CMD_TAG_LENGTH) == 0 &&
                (length == CRM_CMD_TAG_LENGTH || at[CRM_CMD_TAG_LENGTH] == '\0')) {
                FUZZ_CHECK(value == row);
            }
        }
    }
    FUZZ_CHECK(ConvertCrmCmd(nullptr, length) == CRM_CMD_TYPENONE);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quelha_fuzz::InitNodeRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    std::unique_ptr<char[]> frame = Exact(bytes, size);
    const char* f = frame.get();

    // The tag conversion, on the whole input and on the tag of a frame (at 8).
    CheckConvert(bytes, size);
    if (size > 8) {
        CheckConvert(bytes + 8, size - 8);
    }

    const std::string tag = CrmCmdFrameTag(f, size);
    if (size < 16) {
        FUZZ_CHECK(tag.empty());
    } else {
        FUZZ_CHECK(tag == std::string(bytes + 8, 8));
    }

    const std::string field = CrmCmdFrameField(f, size);
    FUZZ_CHECK(field.size() <= 32);
    FUZZ_CHECK(field.find('\0') == std::string::npos);
    if (!field.empty()) {
        FUZZ_CHECK(size >= 16 + field.size());
        FUZZ_CHECK(memcmp(bytes + 16, field.data(), field.size()) == 0);
    }

    // The texts at the offsets the frames use, and at one the input names.
    const size_t offsets[] = {0, 16, 48, 56, size > 0 ? data[0] : 0u, size, size + 1};
    for (size_t offset : offsets) {
        const std::string text = CrmCmdFrameText(f, size, offset);
        FUZZ_CHECK(text.find('\0') == std::string::npos);
        if (offset >= size) {
            FUZZ_CHECK(text.empty());
        } else {
            FUZZ_CHECK(text.size() <= size - offset);
            FUZZ_CHECK(memcmp(bytes + offset, text.data(), text.size()) == 0);
            FUZZ_CHECK(offset + text.size() == size || bytes[offset + text.size()] == '\0');
        }
    }

    int result = 12345;
    if (CrmCmdFrameResult(f, size, &result)) {
        FUZZ_CHECK(size >= 56);
        char digits[16];
        snprintf(digits, sizeof(digits), "%08x", static_cast<unsigned>(result));
        FUZZ_CHECK(strncasecmp(digits, bytes + 48, 8) == 0);
    } else {
        FUZZ_CHECK(result == 12345);
    }
    FUZZ_CHECK(!CrmCmdFrameResult(f, size, nullptr));

    // The readers give back what the builders wrote, whatever the texts.
    const std::string input = quelha_fuzz::Bytes(data, size);
    const std::string text = input.substr(0, input.find('\0'));
    CrmCmdRequestFrame space = CrmCmdSpaceRequest(text.c_str(), text.c_str());
    FUZZ_CHECK(CrmCmdFrameField(space.data(), space.kSize) == text.substr(0, 31));
    CrmCmdReportFrame report = CrmCmdAfterForkReport(text.c_str(), text.c_str());
    FUZZ_CHECK(CrmCmdFrameText(report.data(), report.kSize, 48) == text.substr(0, 1023));
    CrmCmdListResponseFrame list =
        CrmCmdResponseWithText(text.c_str(), static_cast<int>(size), text.c_str());
    FUZZ_CHECK(CrmCmdFrameResult(list.data(), list.kSize, &result) &&
               result == static_cast<int>(size));
    FUZZ_CHECK(CrmCmdFrameText(list.data(), list.kSize, 56) == text.substr(0, 1023));
    return 0;
}
