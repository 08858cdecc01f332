// Power, timers and system settings of the platform (stand-in): every call reads
// ".platform/power_settings.json"; a change writes it back whole and appends one journal line to
// ".platform/power_settings.log". System-log entries go to ".platform/system_log.log".
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <string>

#include <json/json.h>

#include <quelplatform/network.h>
#include <quelplatform/power.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>

#include "common/state_file_internal.h"
#include "hacore/hacore_internal.h"

namespace {

// Keeps power, timer, network time and related settings in one JSON file. Getters load the state,
// check its shape and read one member. Setters check their arguments, then pass Change a small
// function that edits the loaded state; Change alone does the loading, refusing, writing and
// journaling. No setting is cached between calls, so an edit of the file counts from the next call
// on. QUELLogSet1 stands apart and only appends to the system log.
const char* const kState = "power_settings.json";
const char* const kJournal = "power_settings.log";
const char* const kSystemLog = "system_log.log";
// Only its presence is tested, by QUELUpdateCrontab; the content is neither read nor changed.
const char* const kCrontab = "/etc/crontab";

using state_file::Member;

// With no indentation the writer puts no line breaks in, so one value is one line of a log.
std::string OneLine(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

// Whether the members this stand-in reads have their types.
bool WellFormed(const Json::Value& state) {
    // Checked up front because JsonCpp throws on a wrong type, and the getters call asInt, asBool
    // and asUInt without a test of their own. A missing member is fine and reads as a default
    // later.
    const char* const objects[] = {"standby_timers", "runkeys", "ntp", "wol", "schedules"};
    for (const char* key : objects) {
        // find does not insert, unlike [] on a value that can be changed, and gives null for a
        // missing key.
        const Json::Value* v = state.find(key, key + std::strlen(key));
        if (v != nullptr && !v->isObject()) {
            return false;
        }
    }
    const Json::Value* timers = Member(state, "standby_timers");
    if (timers != nullptr) {
        for (const std::string& name : timers->getMemberNames()) {
            if (!(*timers)[name].isInt()) {
                return false;
            }
        }
    }
    if (state.isMember("usb_standby_timer") && !state["usb_standby_timer"].isInt()) {
        return false;
    }
    const Json::Value* wol = Member(state, "wol");
    if (wol != nullptr) {
        for (const std::string& name : wol->getMemberNames()) {
            if (!(*wol)[name].isBool()) {
                return false;
            }
        }
    }
    const Json::Value* ntp = Member(state, "ntp");
    if (ntp != nullptr) {
        // isUInt also turns away negative numbers, so an interval of -5 makes the whole state
        // malformed.
        if ((ntp->isMember("server") && !(*ntp)["server"].isString()) ||
            (ntp->isMember("interval") && !(*ntp)["interval"].isUInt()) ||
            (ntp->isMember("serve_network") && !(*ntp)["serve_network"].isUInt())) {
            return false;
        }
    }
    if (state.isMember("fail")) {
        if (!state["fail"].isArray()) {
            return false;
        }
        // The strings are checked here so that Refused can use asString on each name.
        for (const Json::Value& name : state["fail"]) {
            if (!name.isString()) {
                return false;
            }
        }
    }
    return true;
}

// The state: false (QLIBC_ERR_FILE) when it cannot be read or is malformed.
bool Load(Json::Value& state) {
    // Only a negative result counts as a failure.
    if (state_file::LoadObject(kState, state) < 0) {
        return false;
    }
    if (!WellFormed(state)) {
        HACORE_ERROR(QLIBC_ERR_FILE);
        // The rejected content is replaced by an empty object, so a caller gets no unchecked
        // values even if it goes on using state.
        state = Json::Value(Json::objectValue);
        return false;
    }
    return true;
}

// Whether the state refuses the call (its name in "fail").
bool Refused(const Json::Value& state, const char* call) {
    if (!state.isMember("fail")) {
        return false;
    }
    for (const Json::Value& name : state["fail"]) {
        // Compares the exact function name: with "fail": ["QUELNtpSet"] that call gives -1 and
        // changes nothing, while QUELNtpGet still works. Load must have accepted the state before.
        if (name.asString() == call) {
            HACORE_ERROR(QLIBC_ERR_EXEC);
            return true;
        }
    }
    return false;
}

// Reads the state, lets change() alter it and writes it back whole with one journal line
// {"call": call, "args": args}. 0; -1 for a malformed state, a refused call, a change that
// refused (its own error set) or a state that cannot be written.
int Change(const char* call, const Json::Value& args,
           const std::function<bool(Json::Value&)>& change) {
    Json::Value state;
    // The refusal is tested before change() runs, so a refused call leaves neither a new state nor
    // a journal line.
    if (!Load(state) || Refused(state, call)) {
        return -1;
    }
    // change() edits only this local copy, so giving up here leaves the file as it was.
    if (!change(state)) {
        return -1;
    }
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    // The state goes out before the journal line, so a write that failed is not journaled as a
    // change.
    if (!quelenv::WriteFileAtomic(quelenv::PlatformPath(kState),
                                  Json::writeString(builder, state) + "\n")) {
        HACORE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    Json::Value line(Json::objectValue);
    line["call"] = call;
    line["args"] = args;
    if (!hacore::AppendWhole(quelenv::PlatformPath(kJournal), OneLine(line) + "\n")) {
        HACORE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    return 0;
}

Json::Value Args(std::initializer_list<Json::Value> values) {
    // An explicit array keeps the arguments in call order and nests a list as one element: entries
    // e1 and e2 passed as one argument become [[e1,e2]].
    Json::Value args(Json::arrayValue);
    for (const Json::Value& v : values) {
        args.append(v);
    }
    return args;
}

int SetTimer(const char* call, const std::string& key, int value) {
    // Refused before the state is read, so a negative time leaves no trace in state or journal.
    if (value < 0) {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    // Capturing by reference is fine because Change runs the function before it returns.
    return Change(call, Args({value}), [&](Json::Value& state) {
        // The USB timer has a member of its own; the other keys are timer types as decimal text.
        // QUELDiskSetStandbyTimer(20) thus sets standby_timers["1"] to 20 and journals [20].
        if (key == "usb") {
            state["usb_standby_timer"] = value;
        } else {
            // [] creates "standby_timers" when it is missing. The value must stay an int, or
            // WellFormed would reject the state at the next call.
            state["standby_timers"][key] = value;
        }
        return true;
    });
}

bool ValidName(const char* name) {
    return name != nullptr && name[0] != '\0';
}

// A schedule record's entries as JSON; false (QLIBC_ERR_INVALID) for a count out of range.
bool ScheduleEntries(const QUEL_AUTO_POWER_CONF* conf, Json::Value& out) {
    // The two sizes divided give the number of places in the record, so the loop below cannot run
    // past the array. A count of 0 is valid and gives an empty array.
    if (conf == nullptr || conf->count < 0 ||
        conf->count > static_cast<int>(sizeof(conf->entries) / sizeof(conf->entries[0]))) {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return false;
    }
    out = Json::Value(Json::arrayValue);
    for (int i = 0; i < conf->count; ++i) {
        Json::Value entry(Json::objectValue);
        entry["weekdays"] = conf->entries[i].weekdays;
        entry["hour"] = conf->entries[i].hour;
        entry["minute"] = conf->entries[i].minute;
        out.append(entry);
    }
    return true;
}

}  // namespace

extern "C" {

int QUELDiskGetStandbyTimer(int* value, int type) {
    // The types are accepted as a range between two constants, so a new type outside it needs this
    // test changed.
    if (value == nullptr || type < QUEL_DISK_TIMER_HIBERNATION ||
        type > QUEL_DISK_TIMER_DEEP_SLEEP_EUNIT) {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    Json::Value state;
    if (!Load(state) || Refused(state, "QUELDiskGetStandbyTimer")) {
        return -1;
    }
    const Json::Value* timers = Member(state, "standby_timers");
    // Timers are filed under the type's number as text, the same key QUELDiskSetSleepTimer writes.
    // A timer that was never set reads as 0.
    const std::string key = std::to_string(type);
    *value = (timers != nullptr && timers->isMember(key)) ? (*timers)[key].asInt() : 0;
    return 0;
}

int QUELDiskGetUSBStandbyTimer(int* value) {
    if (value == nullptr) {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    Json::Value state;
    // On failure *value is left untouched, so callers must look at the result first.
    if (!Load(state) || Refused(state, "QUELDiskGetUSBStandbyTimer")) {
        return -1;
    }
    *value = state.isMember("usb_standby_timer") ? state["usb_standby_timer"].asInt() : 0;
    return 0;
}

int QUELDiskSetStandbyTimer(int value) {
    // The key is fixed: this is the timer QUELDiskGetStandbyTimer returns for type 1.
    return SetTimer("QUELDiskSetStandbyTimer", "1", value);
}

int QUELDiskSetSleepTimer(int value, int type) {
    // Only the two deep sleep types are taken; other types that the getter can read are refused
    // here.
    if (type != QUEL_DISK_TIMER_DEEP_SLEEP_INTERNAL && type != QUEL_DISK_TIMER_DEEP_SLEEP_EUNIT) {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    return SetTimer("QUELDiskSetSleepTimer", std::to_string(type), value);
}

int QUELDiskSetUSBStandbyTimer(int value) {
    return SetTimer("QUELDiskSetUSBStandbyTimer", "usb", value);
}

int QLIBServicecfgRunKeySet(const char* service, int runKey) {
    if (!ValidName(service) || runKey < 0) {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    // One copy of the text serves as journal argument and as member key.
    const std::string name(service);
    return Change("QLIBServicecfgRunKeySet", Args({name, runKey}), [&](Json::Value& state) {
        state["runkeys"][name] = runKey;
        return true;
    });
}

int QUELNtpGet(QUEL_NTP_CONF* conf) {
    if (conf == nullptr) {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    Json::Value state;
    if (!Load(state) || Refused(state, "QUELNtpGet")) {
        return -1;
    }
    // Cleared only after the state has loaded, so a failed call leaves the caller's record alone.
    // Without an "ntp" member the call succeeds with an all-zero record.
    std::memset(conf, 0, sizeof(*conf));
    const Json::Value* ntp = Member(state, "ntp");
    if (ntp != nullptr) {
        if (ntp->isMember("server")) {
            state_file::CopyField(conf->szServer, sizeof(conf->szServer),
                                  (*ntp)["server"].asString());
        }
        conf->interval = ntp->isMember("interval") ? (*ntp)["interval"].asUInt() : 0;
        conf->blServeNetwork =
            ntp->isMember("serve_network") ? (*ntp)["serve_network"].asUInt() : 0;
    }
    return 0;
}

int QUELNtpSet(const QUEL_NTP_CONF* conf) {
    // The server name must end inside its buffer, since building the string below reads up to the
    // NUL.
    if (conf == nullptr || memchr(conf->szServer, '\0', sizeof(conf->szServer)) == nullptr) {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    Json::Value ntp(Json::objectValue);
    ntp["server"] = std::string(conf->szServer);
    ntp["interval"] = conf->interval;
    ntp["serve_network"] = conf->blServeNetwork;
    return Change("QUELNtpSet", Args({ntp}), [&](Json::Value& state) {
        // Replaces the whole member, so fields that an earlier version of the entry held do not
        // survive.
        state["ntp"] = ntp;
        return true;
    });
}

int QUELHWExternalControl(int command, int a, int b, int c) {
    const Json::Value args = Args({command, a, b, c});
    return Change("QUELHWExternalControl", args, [&](Json::Value& state) {
        // Only the latest command stays in the state; earlier ones are found in the journal, which
        // gets the same array.
        state["hw_control"] = args;
        return true;
    });
}

int QUELSetRCPowerConfig(int enable) {
    // Strictly 0 or 1, where QUELNetWOLEnable takes any nonzero number as on.
    if (enable != 0 && enable != 1) {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    return Change("QUELSetRCPowerConfig", Args({enable}), [&](Json::Value& state) {
        state["rc_power"] = enable;
        return true;
    });
}

int QUELAutoPowerConfSet(int type, int flags, const QUEL_AUTO_POWER_CONF* conf) {
    Json::Value entries;
    // entries is filled by the last test, so a wrong type or nonzero flags stop the call before
    // the record is looked at.
    if ((type != QUEL_AUTO_POWER_ON && type != QUEL_AUTO_POWER_OFF) || flags != 0 ||
        !ScheduleEntries(conf, entries)) {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    const char* key = type == QUEL_AUTO_POWER_ON ? "on" : "off";
    return Change("QUELAutoPowerConfSet", Args({type, flags, entries}), [&](Json::Value& state) {
        // Writes one of two members, so setting the "on" schedule leaves "off" as it is. A count
        // of 0 stores an empty list.
        state["schedules"][key] = entries;
        return true;
    });
}

int QUELAutoPoweronSet(const QUEL_AUTO_POWER_CONF* conf) {
    Json::Value entries;
    if (!ScheduleEntries(conf, entries)) {
        return -1;
    }
    return Change("QUELAutoPoweronSet", Args({entries}), [&](Json::Value& state) {
        // The state keeps only the first entry, or null for an empty record, while the journal
        // line holds all of them. With entries at 7:00 and 9:00 the state shows 7:00.
        state["rtc_poweron"] = entries.empty() ? Json::Value() : entries[0];
        return true;
    });
}

int QUELUpdateCrontab(const char* program, int a, int b) {
    if (!ValidName(program)) {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    struct stat st;
    // The crontab must exist, otherwise the call fails before the state is touched.
    if (!quelenv::node::Stat(kCrontab, st)) {
        HACORE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    return Change("QUELUpdateCrontab", Args({std::string(program), a, b}), [&](Json::Value& state) {
        // WellFormed does not look at this counter, so its type is tested here. A missing or
        // non-integer value counts as 0, and the first call stores 1.
        const int reloads = state.isMember("crontab_reloads") && state["crontab_reloads"].isInt()
                                ? state["crontab_reloads"].asInt()
                                : 0;
        state["crontab_reloads"] = reloads + 1;
        return true;
    });
}

int QUELNetWOLIsEnabled(const char* port) {
    if (!ValidName(port)) {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    Json::Value state;
    if (!Load(state)) {
        return -1;
    }
    const Json::Value* wol = Member(state, "wol");
    // Returns 1 or 0, and -1 for errors, so the result must not be used as a plain truth value. A
    // port without an entry counts as off.
    return (wol != nullptr && wol->isMember(port) && (*wol)[port].asBool()) ? 1 : 0;
}

int QUELNetWOLEnable(const char* port, int enable) {
    if (!ValidName(port)) {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    const int ports = QUELNetInternalLanNumGet();
    bool known = false;
    // With 2 ports the accepted names are "eth0" and "eth1", and "eth2" is refused. A count of 0
    // or below skips the loop, so no name is known.
    for (int i = 0; i < ports && !known; ++i) {
        known = std::string(port) == "eth" + std::to_string(i);
    }
    if (!known) {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    const std::string name(port);
    return Change("QUELNetWOLEnable", Args({name, enable != 0 ? 1 : 0}), [&](Json::Value& state) {
        // Stored as a boolean and not as the caller's number: WellFormed wants booleans in "wol",
        // and a number would make each later call fail to load the state. The journal gets 1 or 0.
        state["wol"][name] = enable != 0;
        return true;
    });
}

int QUELiSCSIEpJournalRootPathChange(int location) {
    if (location < 0) {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    return Change("QUELiSCSIEpJournalRootPathChange", Args({location}), [&](Json::Value& state) {
        // Location 0 is stored as "default" and 3 as "volume_3". Whether such a volume exists is
        // not tested.
        state["vaai_journal"] =
            location == 0 ? std::string("default") : "volume_" + std::to_string(location);
        return true;
    });
}

int QUELLogSet1(int level, int category, unsigned int id, const char* t1, const char* t2,
                const char* t3, const char* t4) {
    Json::Value line(Json::objectValue);
    line["level"] = level;
    line["category"] = category;
    line["id"] = id;
    Json::Value texts(Json::arrayValue);
    // There are four texts in each line, with "" in place of null, so a text keeps its position
    // even when an earlier one is missing.
    for (const char* t : {t1, t2, t3, t4}) {
        texts.append(t != nullptr ? t : "");
    }
    line["texts"] = texts;
    // Goes past Load and Change, so logging works with a malformed settings file and cannot be
    // refused through "fail".
    if (!hacore::AppendWhole(quelenv::PlatformPath(kSystemLog), OneLine(line) + "\n")) {
        HACORE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    return 0;
}

}  // extern "C"
