#include <quelha/json_value.h>
#include <quelplatform/quelenv.h>

namespace Json {

std::string toString(const Value& value) {
    FastWriter writer;
    return writer.write(value);
}

bool fromString(Value& value, const std::string& text) {
    Value parsed;
    Reader reader;
    if (!reader.parse(text, parsed, false)) {
        return false;
    }
    value.swap(parsed);
    return true;
}

bool toFile(const Value& value, const std::string& path) {
    return quelenv::WriteFileAtomic(quelenv::RootPath(path), toString(value), quelenv::kKeepMode);
}

}  // namespace Json
