// The section-file readers of the platform core library on a file of any content, as the passive
// reads the construct files the peer sends: QLIBCFileGetSection, QLIBCFileGetSectionValue (with
// buffers of several sizes) and QLIBCFileEnumSection, each against a model of the format; then
// the writers on what was read: QLIBCFileAddSection puts the section back (and refuses a value
// with a line end without touching the file), QLIBCFileRemoveSection takes it out.
//
// Input: the section name on the first line, the key on the second, then the file's content.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <quelplatform/qlibc.h>

#include "fuzz_support.h"

namespace {

const char kFile[] = "/tmp/ha//ha_dc_space.conf.remote";
// The tables the readers fill hold this many keys, as the library's callers allocate them.
const int kHashSize = 1024;

std::vector<std::string> Lines(const std::string& content) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(content.substr(start));
            break;
        }
        lines.push_back(content.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string CText(const std::string& text) {
    return text.substr(0, text.find('\0'));
}

bool Blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The model of the format: a header is "[name]" whole (one carriage return after it allowed)
// with no further "]"; a key line after a header has a key before its first "=" (blanks and
// tabs around it left out) and the rest as its value (one carriage return at its end left out);
// a key or value holding a NUL or a carriage return makes no key line.
bool Header(const std::string& line, std::string& name) {
    std::string text = line;
    if (!text.empty() && text.back() == '\r') {
        text.pop_back();
    }
    if (text.size() < 3 || text.front() != '[' || text.back() != ']') {
        return false;
    }
    name = text.substr(1, text.size() - 2);
    return name.find(']') == std::string::npos;
}

bool Key(const std::string& line, std::string& key, std::string& value) {
    size_t start = 0;
    while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) {
        ++start;
    }
    const size_t eq = line.find('=', start);
    if (eq == std::string::npos || eq == start) {
        return false;
    }
    key = line.substr(start, eq - start);
    while (!key.empty() && Blank(key.back())) {
        key.pop_back();
    }
    value = line.substr(eq + 1);
    if (!value.empty() && value.back() == '\r') {
        value.pop_back();
    }
    const std::string bad("\0\r", 2);
    return !key.empty() && key.find_first_of(bad) == std::string::npos &&
           value.find_first_of(bad) == std::string::npos;
}

struct Model {
    std::vector<std::string> names;                                      // every header, in order
    std::vector<std::vector<std::pair<std::string, std::string>>> keys;  // per header
};

Model Parse(const std::string& content) {
    Model m;
    for (const std::string& line : Lines(content)) {
        std::string name;
        std::string key;
        std::string value;
        if (Header(line, name)) {
            m.names.push_back(name);
            m.keys.emplace_back();
        } else if (!m.names.empty() && Key(line, key, value)) {
            m.keys.back().emplace_back(key, value);
        }
    }
    return m;
}

bool ValidName(const std::string& name) {
    return !name.empty() && name.find_first_of(std::string("]\n\r\0", 4)) == std::string::npos;
}

// The names QLIBCFileEnumSection hands out: each valid name once, in file order.
std::vector<std::string> Names(const Model& m) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const std::string& name : m.names) {
        if (ValidName(name) && seen.insert(name).second) {
            out.push_back(name);
        }
    }
    return out;
}

std::vector<std::string> Enumerated() {
    std::vector<std::string> out;
    PQLIBSZLIST list = QLIBCSzListAlloc(4);
    FUZZ_CHECK(list != nullptr);
    const int count = QLIBCFileEnumSection(kFile, &list);
    FUZZ_CHECK(count == QLIBCSzListCount(list));
    for (int i = 0; i < count; ++i) {
        const char* name = QLIBCSzListGet(list, i);
        FUZZ_CHECK(name != nullptr);
        out.push_back(name);
    }
    QLIBCSzListFree(list);
    return out;
}

// What QLIBCFileGetSection gives for the name: the key lines of every section of that name, a
// key named twice with its last value. found false: no such section.
struct Expected {
    bool found = false;
    int lines = 0;
    std::vector<std::pair<std::string, std::string>> table;  // in the order keys were first set
};

Expected Expect(const Model& m, const std::string& name) {
    Expected e;
    for (size_t i = 0; i < m.names.size(); ++i) {
        if (m.names[i] != name) {
            continue;
        }
        e.found = true;
        for (const auto& kv : m.keys[i]) {
            ++e.lines;
            bool set = false;
            for (auto& have : e.table) {
                if (have.first == kv.first) {
                    have.second = kv.second;
                    set = true;
                }
            }
            if (!set) {
                e.table.push_back(kv);
            }
        }
    }
    return e;
}

void CheckTable(QLIBC_SZHASH* hash, const Expected& e) {
    FUZZ_CHECK(QLIBCSzHashCount(hash) == static_cast<int>(e.table.size()));
    for (size_t i = 0; i < e.table.size(); ++i) {
        const char* key = nullptr;
        const char* value = nullptr;
        FUZZ_CHECK(QLIBCSzHashGetItem(hash, static_cast<int>(i), &key, &value) == 0);
        FUZZ_CHECK(e.table[i].first == key);
        FUZZ_CHECK(e.table[i].second == value);
    }
}

void CheckValue(const Expected& e, const std::string& name, const std::string& key) {
    const bool validKey = !key.empty() && key.find_first_of("=\n\r") == std::string::npos;
    const std::string* value = nullptr;
    for (const auto& kv : e.table) {
        if (kv.first == key) {
            value = &kv.second;
        }
    }
    const size_t length = value != nullptr ? value->size() : 0;
    for (size_t size : {size_t(1), size_t(2), size_t(16), length, length + 1, size_t(1024)}) {
        if (size == 0) {
            continue;
        }
        std::unique_ptr<char[]> buffer(new char[size]);
        memset(buffer.get(), 'x', size);
        const int rc = QLIBCFileGetSectionValue(kFile, name.c_str(), key.c_str(), buffer.get(),
                                                static_cast<int>(size));
        // Never cut: a value is there whole or the call fails, with the buffer emptied.
        if (ValidName(name) && validKey && value != nullptr && length < size) {
            FUZZ_CHECK(rc == 0);
            FUZZ_CHECK(memcmp(buffer.get(), value->c_str(), length + 1) == 0);
        } else {
            FUZZ_CHECK(rc == -1);
            FUZZ_CHECK(buffer[0] == '\0');
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quelha_fuzz::InitNodeRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quelha_fuzz::ResetLog();
    const std::string input = quelha_fuzz::Bytes(data, size);
    const size_t first = input.find('\n');
    const std::string name = CText(input.substr(0, first));
    const std::string rest = first == std::string::npos ? std::string() : input.substr(first + 1);
    const size_t second = rest.find('\n');
    const std::string key = CText(rest.substr(0, second));
    const std::string content =
        second == std::string::npos ? std::string() : rest.substr(second + 1);
    quelha_fuzz::WriteNodeFile(kFile, content);

    const Model model = Parse(content);
    FUZZ_CHECK(Enumerated() == Names(model));

    const Expected e = Expect(model, name);
    QLIBC_SZHASH* hash = QLIBCSzHashAlloc(kHashSize);
    FUZZ_CHECK(hash != nullptr);
    const int rc = QLIBCFileGetSection(kFile, name.c_str(), hash);
    if (!ValidName(name)) {
        FUZZ_CHECK(rc == -1 && QLIBCErrGet() == QLIBC_ERR_INVALID);
        FUZZ_CHECK(QLIBCFileRemoveSection(kFile, name.c_str()) == -1);
        FUZZ_CHECK(quelha_fuzz::ReadNodeFile(kFile) == content);
        QLIBCSzHashFree(hash);
        return 0;
    }
    if (!e.found) {
        FUZZ_CHECK(rc == -1 && QLIBCErrGet() == QLIBC_ERR_NOT_FOUND);
        FUZZ_CHECK(QLIBCSzHashCount(hash) == 0);
    } else if (e.table.size() > static_cast<size_t>(kHashSize)) {
        // More keys than the table takes: refused, not cut.
        FUZZ_CHECK(rc == -1 && QLIBCErrGet() == QLIBC_ERR_INVALID);
        QLIBCSzHashFree(hash);
        return 0;
    } else {
        FUZZ_CHECK(rc == e.lines);
        CheckTable(hash, e);
    }
    CheckValue(e, name, key);

    // A value with a line end would add a key of its own: refused, the file as it was.
    QLIBC_SZHASH* bad = QLIBCSzHashAlloc(2);
    FUZZ_CHECK(QLIBCSzHashSetValue(bad, "k", "v\n[other]") == 0);
    FUZZ_CHECK(QLIBCFileAddSection(kFile, name.c_str(), bad, "\t%s=%s\n") == -1);
    FUZZ_CHECK(quelha_fuzz::ReadNodeFile(kFile) == content);
    QLIBCSzHashFree(bad);

    // What was read goes back: the section holds exactly that table, the names stay in order.
    FUZZ_CHECK(QLIBCFileAddSection(kFile, name.c_str(), hash, "\t%s=%s\n") == 0);
    const Model written = Parse(quelha_fuzz::ReadNodeFile(kFile));
    std::vector<std::string> names = Names(model);
    if (!e.found) {
        names.push_back(name);
    }
    FUZZ_CHECK(Names(written) == names);
    Expected again = Expect(written, name);
    FUZZ_CHECK(again.found && again.table == e.table &&
               again.lines == static_cast<int>(e.table.size()));
    QLIBCSzHashFree(hash);

    // And out again: the other sections stay.
    FUZZ_CHECK(QLIBCFileRemoveSection(kFile, name.c_str()) == 0);
    const Model removed = Parse(quelha_fuzz::ReadNodeFile(kFile));
    names.erase(std::remove(names.begin(), names.end(), name), names.end());
    FUZZ_CHECK(Names(removed) == names);
    FUZZ_CHECK(!Expect(removed, name).found);
    return 0;
}
