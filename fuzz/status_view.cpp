// The pair demo's renderer of the status documents (demo/pair/status_view.h) over any JSON
// document: the overview and the space list of the same value, and each value's cell. Nothing
// throws; the renderings stay small whatever the document's size (lists and texts are cut), and
// no byte of the document that could steer a terminal reaches them: no control character but the
// line feeds between lines, only well-formed UTF-8.
//
// Input: a JSON text (as the library reads outside JSON: the first value, comments allowed); the
// same bytes are also one line of the progress history.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include <json/json.h>

#include "fuzz_support.h"
#include "internal/json_text.h"
#include "status_view.h"

namespace {

// Far above what the limits of the renderers allow (a few tens of kilobytes at most).
constexpr size_t kMaxRendering = 256 * 1024;
constexpr size_t kMaxLine = 8192;

void CheckRendering(const std::string& text) {
    FUZZ_CHECK(text.size() < kMaxRendering);
    FUZZ_CHECK(text.back() == '\n');
    FUZZ_CHECK(quelha_fuzz::ValidUtf8(text));
    size_t line = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            line = 0;
            continue;
        }
        FUZZ_CHECK(c >= 0x20 && c != 0x7F);
        // No C1 control character (U+0080 to U+009F, as UTF-8 0xC2 0x80-0x9F).
        FUZZ_CHECK(
            !(c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0));
        FUZZ_CHECK(++line < kMaxLine);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quelha_fuzz::InitNodeRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The input as a line of the progress history.
    const std::string progress = quelha_demo::RenderProgressLine(quelha_fuzz::Bytes(data, size));
    FUZZ_CHECK(progress.size() <= 4 * quelha_demo::kMaxTextWidth + 64);
    CheckRendering(progress + "\n");
    Json::Value document;
    if (json_text::Parse(reinterpret_cast<const char*>(data), size, json_text::Form::kFirstValue,
                         false, document) != json_text::Result::kParsed) {
        return 0;
    }
    for (const std::string& text :
         {quelha_demo::RenderOverview(document), quelha_demo::RenderSpaceList(document)}) {
        FUZZ_CHECK(!text.empty());
        CheckRendering(text);
    }
    // The same value as the document's parts: a bare cluster record, a node, a space.
    if (document.isObject()) {
        Json::Value overview(Json::objectValue);
        overview["ha"] = document;
        overview["lnode"] = document;
        overview["buttons"] = document;
        CheckRendering(quelha_demo::RenderOverview(overview));
        Json::Value spaces(Json::arrayValue);
        spaces.append(document);
        CheckRendering(quelha_demo::RenderSpaceList(spaces));
    }
    const std::string cell = quelha_demo::CellText(document);
    FUZZ_CHECK(!cell.empty());
    FUZZ_CHECK(cell.size() <= 4 * quelha_demo::kMaxTextWidth);
    FUZZ_CHECK(cell.find('\n') == std::string::npos);
    return 0;
}
