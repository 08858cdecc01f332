// The power and settings stand-in's state document and the line files of the platform's C
// library, against a model: a reader answers 0 only for a document that is a JSON object and does
// not name the call in its "fail" list, a change is written whole (the document an object again
// with the change in it, one journal line more) or refused with the document and the journal as
// they were; a line removal takes exactly the first line that holds the text, or nothing when no
// line does.
//
// Input, parts separated by lines "%%": the state document, the crontab, the text to remove (its
// first line).
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/json_value.h>
#include <quelplatform/power.h>
#include <quelplatform/qlibc.h>

#include "fuzz_support.h"

namespace {

const char kState[] = "/.platform/power_settings.json";
const char kJournal[] = "/.platform/power_settings.log";
const char kCrontab[] = "/etc/crontab";

size_t Lines(const std::string& text) {
    size_t n = 0;
    for (char c : text) {
        n += c == '\n' ? 1 : 0;
    }
    return n;
}

// Whether the document names the call in its "fail" list: the stand-in then refuses it.
bool Fails(const Json::Value& document, const char* call) {
    if (!document.isObject() || !document["fail"].isArray()) {
        return false;
    }
    for (const Json::Value& name : document["fail"]) {
        if (name.isString() && name.asString() == call) {
            return true;
        }
    }
    return false;
}

void CheckState(const std::string& text) {
    quelha_fuzz::WriteNodeFile(kState, text);
    quelha_fuzz::RemoveNodeFile(kJournal);
    Json::Value parsed;
    const bool object = Json::fromString(parsed, text) && parsed.isObject();
    int value = -5;
    const int read = QUELDiskGetStandbyTimer(&value, 1);
    FUZZ_CHECK(read == 0 || read == -1);
    FUZZ_CHECK(read == -1 || (object && !Fails(parsed, "QUELDiskGetStandbyTimer")));
    FUZZ_CHECK(read == 0 || value == -5);
    const int wol = QUELNetWOLIsEnabled("eth0");
    FUZZ_CHECK(wol == 0 || wol == 1 || wol == -1);
    QUEL_NTP_CONF conf;
    const int ntp = QUELNtpGet(&conf);
    FUZZ_CHECK(ntp == -1 || (object && memchr(conf.szServer, '\0', sizeof(conf.szServer))));

    const int set = QUELDiskSetStandbyTimer(0);
    FUZZ_CHECK(set == 0 || set == -1);
    const std::string after = quelha_fuzz::ReadNodeFile(kState);
    const std::string journal = quelha_fuzz::ReadNodeFile(kJournal);
    if (set == -1) {
        FUZZ_CHECK(after == text);
        FUZZ_CHECK(journal.empty());
        return;
    }
    Json::Value written;
    FUZZ_CHECK(Json::fromString(written, after) && written.isObject());
    FUZZ_CHECK(written["standby_timers"]["1"].isInt() &&
               written["standby_timers"]["1"].asInt() == 0);
    FUZZ_CHECK(Lines(journal) == 1);
    value = -5;
    if (Fails(written, "QUELDiskGetStandbyTimer")) {
        FUZZ_CHECK(QUELDiskGetStandbyTimer(&value, 1) == -1 && value == -5);
    } else {
        FUZZ_CHECK(QUELDiskGetStandbyTimer(&value, 1) == 0 && value == 0);
    }
}

void CheckLines(const std::string& crontab, const std::string& matchPart) {
    const std::string match = matchPart.substr(0, matchPart.find('\n'));
    quelha_fuzz::WriteNodeFile(kCrontab, crontab);
    const int result = QLIBCFileSetLine(kCrontab, match.c_str(), nullptr, 0);
    const std::string after = quelha_fuzz::ReadNodeFile(kCrontab);
    const std::string text(match.c_str());  // what the call sees
    if (text.empty()) {
        FUZZ_CHECK(result == -1);
        FUZZ_CHECK(after == crontab);
        return;
    }
    // The model: the first line (without its end) that holds the text goes with its end.
    std::string expected = crontab;
    bool found = false;
    size_t start = 0;
    while (start < crontab.size()) {
        const size_t end = crontab.find('\n', start);
        const size_t next = end == std::string::npos ? crontab.size() : end + 1;
        const size_t length = (end == std::string::npos ? crontab.size() : end) - start;
        if (crontab.substr(start, length).find(text) != std::string::npos) {
            expected.erase(start, next - start);
            found = true;
            break;
        }
        start = next;
    }
    FUZZ_CHECK(result == (found ? 1 : 0));
    FUZZ_CHECK(after == expected);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quelha_fuzz::InitNodeRoot();
    quelha_fuzz::WriteNodeFile("/.platform/network.json",
                               R"({"interfaces": {"eth0": {"kind": "port"}}})");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quelha_fuzz::ResetLog();
    const std::vector<std::string> parts = quelha_fuzz::SplitParts(data, size, 3);
    CheckState(parts[0]);
    CheckLines(parts[1], parts[2]);
    return 0;
}
