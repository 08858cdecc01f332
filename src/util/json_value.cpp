/*
 * Turns JSON values into text and back, and saves them through quelenv::node::Write. Parsing
 * yields true only for kParsed, and a saved file holds exactly what toString gives.
 */
#include "internal/json_text.h"

#include <quelha/json_value.h>
#include <quelplatform/quelenv.h>

namespace Json {

std::string toString(const Value& value) {
    FastWriter writer;
    return writer.write(value);
}

bool fromString(Value& value, const std::string& text) {
    return json_text::Parse(text, json_text::Form::kFirstValue, false, value) ==
           json_text::Result::kParsed;
}

bool toFile(const Value& value, const std::string& path) {
    return quelenv::node::Write(path, toString(value), quelenv::kKeepMode);
}

}  // namespace Json
