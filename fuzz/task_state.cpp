// The state of the background cluster check: the task manager's document of the check's task as
// its readers take it (the task found, each property by kind or as the default, a change that
// keeps every other property, a task made anew in place of an unreadable document), the check's
// judgement of the process that the task records, and the reader of a process's stat line.
//
// Input: the task's document; the same bytes as a stat line.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <json/json.h>

#include <quelplatform/qlibc.h>
#include <quelplatform/taskmgr.h>

#include "common/state_file_internal.h"
#include "fuzz_support.h"
#include "internal/ha_space_check_task_internal.h"
#include "qlibc/proc_info_internal.h"

namespace {

const char kOwner[] = "@administrators";
const char kName[] = "task_ha_space_check_status";
const char kFile[] = "/.platform/tasks/@administrators/task_ha_space_check_status.json";

// The document as the task manager must read it: a strict object within its limits whose
// "properties" is an object.
bool Model(const std::string& text, Json::Value& properties) {
    Json::Value document;
    if (!state_file::ParseStrict(text, document, 64 * 1024, 16) || !document.isObject()) {
        return false;
    }
    static const char kProperties[] = "properties";
    const Json::Value* found = document.find(kProperties, kProperties + strlen(kProperties));
    if (found == nullptr || !found->isObject()) {
        return false;
    }
    properties = *found;
    return true;
}

const Json::Value* Property(const Json::Value& properties, const char* key) {
    return properties.find(key, key + strlen(key));
}

void CheckTask(const std::string& text) {
    quelha_fuzz::WriteNodeFile(kFile, text);
    Json::Value properties;
    const bool readable = Model(text, properties);
    XQM::TaskMgr manager(kOwner);
    XQM::TaskPtr task = manager.getTask(kName);
    FUZZ_CHECK((task != nullptr) == readable);

    XQM::Task view(kOwner, kName);
    const std::string status = view.getStringProperty("status", "<default>");
    const int pid = view.getIntProperty("pid", -9);
    const std::string start = view.getStringProperty("start_time", "");
    const Json::Value* statusValue = readable ? Property(properties, "status") : nullptr;
    const Json::Value* pidValue = readable ? Property(properties, "pid") : nullptr;
    FUZZ_CHECK(status == (statusValue != nullptr && statusValue->isString()
                              ? statusValue->asString()
                              : std::string("<default>")));
    const bool pidIsInt =
        pidValue != nullptr &&
        (pidValue->type() == Json::intValue || pidValue->type() == Json::uintValue) &&
        pidValue->isInt();
    FUZZ_CHECK(pid == (pidIsInt ? pidValue->asInt() : -9));

    const space_check_internal::RecordedProcess judged =
        space_check_internal::JudgeRecordedProcess(pid, start);
    if (pid <= 0) {
        FUZZ_CHECK(judged == space_check_internal::RecordedProcess::kEnded);
    }

    // A change keeps every other property and is seen at once.
    const bool changed = view.setProperty("status", "finished");
    FUZZ_CHECK(changed == readable);
    if (changed) {
        Json::Value after;
        FUZZ_CHECK(Model(quelha_fuzz::ReadNodeFile(kFile), after));
        Json::Value expected = properties;
        expected["status"] = "finished";
        FUZZ_CHECK(after == expected);
        FUZZ_CHECK(view.getStringProperty("status", "") == "finished");
    } else {
        FUZZ_CHECK(quelha_fuzz::ReadNodeFile(kFile) == text);
    }

    // Creating the task keeps a readable one and replaces any other.
    const std::string before = quelha_fuzz::ReadNodeFile(kFile);
    FUZZ_CHECK(manager.createTask(kName) != nullptr);
    FUZZ_CHECK(manager.getTask(kName) != nullptr);
    if (readable) {
        FUZZ_CHECK(quelha_fuzz::ReadNodeFile(kFile) == before);
    } else {
        Json::Value fresh;
        FUZZ_CHECK(Model(quelha_fuzz::ReadNodeFile(kFile), fresh) && fresh.empty());
    }
}

// The 22nd field of a stat line, split here apart from the reader: the text after the line's last
// ")", its fields between single blanks.
bool StartField(const std::string& line, std::string& field) {
    const size_t close = line.rfind(')');
    if (close == std::string::npos) {
        return false;
    }
    std::string rest = line.substr(close + 1);
    if (!rest.empty() && rest.back() == '\n') {
        rest.pop_back();
    }
    std::vector<std::string> fields;
    size_t pos = 1;
    while (pos <= rest.size()) {
        size_t end = rest.find(' ', pos);
        if (end == std::string::npos) {
            end = rest.size();
        }
        fields.push_back(rest.substr(pos, end - pos));
        pos = end + 1;
    }
    if (fields.size() < 20) {
        return false;
    }
    field = fields[19];
    return true;
}

void CheckStatLine(const std::string& line) {
    QLIBC_PROC_INFO info;
    const bool read = qlibc_internal::ParseProcStat(line, info);
    FUZZ_CHECK(strnlen(info.name, sizeof(info.name)) < sizeof(info.name));
    if (!read) {
        QLIBC_PROC_INFO zero;
        memset(&zero, 0, sizeof(zero));
        FUZZ_CHECK(memcmp(&info, &zero, sizeof(info)) == 0);
        return;
    }
    FUZZ_CHECK(info.pid > 0 && info.ppid >= 0);
    std::string field;
    FUZZ_CHECK(StartField(line, field));
    FUZZ_CHECK(!field.empty() && field.find_first_not_of("0123456789") == std::string::npos);
    FUZZ_CHECK(strtoull(field.c_str(), nullptr, 10) == info.start_time);
    const std::string pidField = line.substr(0, line.find(" ("));
    FUZZ_CHECK(!pidField.empty() && pidField.find_first_not_of("0123456789") == std::string::npos);
    FUZZ_CHECK(strtoull(pidField.c_str(), nullptr, 10) ==
               static_cast<unsigned long long>(info.pid));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quelha_fuzz::InitNodeRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quelha_fuzz::ResetLog();
    const std::string text = quelha_fuzz::Bytes(data, size);
    CheckTask(text);
    CheckStatLine(text);
    return 0;
}
