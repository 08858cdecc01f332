// quelha-drbd: the stand-in for DRBD's administration tools "drbdadm" and "drbdsetup" (DRBD 8.4)
// on a machine without the DRBD kernel module. Installed at both tool paths of a node root, it
// tells the tool by the name it is run as (argument 0), appends its argument vector to
// ".platform/calls.log", and answers from the node's DRBD state ".platform/drbd.json", which it
// changes as the real tools would change the kernel's state. The layout of the state and every
// command it knows are documented in README.md beside this file.
#include <fcntl.h>
#include <linux/loop.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include <json/json.h>

#include "common/state_file_internal.h"
#include "proc.h"
#include "quelplatform/quelenv.h"

namespace {

const char* const kResourceDir = "/usr/quel/etc/packages/Pairvault/drbd.d/";
const int kPortBase = 7400;

// Exit statuses: the real tools end with 10 when the kernel does not know the device or the
// resource, 20 for a usage error or a broken configuration.
const int kExitNoDevice = 10;
const int kExitUsage = 20;

struct Call {
    std::string tool;                // "drbdadm" or "drbdsetup"
    std::vector<std::string> words;  // the arguments that are no options
    std::vector<std::string> args;   // every argument
};

void AppendCallLog(int argc, char** argv) {
    std::string line = argv[0];
    for (int i = 1; i < argc; ++i) {
        line += '\x1f';
        line += argv[i];
    }
    line += '\n';
    const std::string path = quelenv::PlatformPath("calls.log");
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    ssize_t ignored = write(fd, line.data(), line.size());
    (void)ignored;
    close(fd);
}

std::string BaseName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A resource name as the tools take it: letters, digits and "_+-".
bool PlainName(const std::string& name) {
    if (name.empty() || name.size() > 127) {
        return false;
    }
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '+' || c == '-';
        if (!ok) {
            return false;
        }
    }
    return true;
}

// The minor named by the resource file of the node (the port of its first floating section
// minus 7400); -1 when the file or the line is missing.
int MinorFromResourceFile(const std::string& name) {
    if (!PlainName(name)) {
        return -1;
    }
    std::string text;
    if (quelenv::ReadFileBounded(quelenv::RootPath(kResourceDir + name + ".res"), text,
                                 1024 * 1024) != quelenv::ReadResult::kRead) {
        return -1;
    }
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? end : end - start);
        char address[64];
        int port = 0;
        if (sscanf(line.c_str(), "  floating %63s : %d {", address, &port) == 2) {
            return port >= kPortBase && port < kPortBase + 128 ? port - kPortBase : -1;
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return -1;
}

class State {
  public:
    // Takes the state's lock and reads the state. False when it is malformed.
    bool Load() {
        lockFd_ = open(quelenv::PlatformPath("drbd.json.lock").c_str(),
                       O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (lockFd_ >= 0) {
            flock(lockFd_, LOCK_EX);
        }
        Json::Value value;
        const int rc = state_file::ReadObject(quelenv::PlatformPath("drbd.json"), value);
        if (rc < 0) {
            return false;
        }
        state_ = value;
        if (state_.isMember("resources") && !state_["resources"].isObject()) {
            return false;
        }
        if (state_.isMember("fail") && !state_["fail"].isObject()) {
            return false;
        }
        // "/proc/drbd" follows the state also when a test wrote the state itself.
        drbd_proc::Publish(state_);
        return true;
    }

    bool Save() {
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "  ";
        if (!quelenv::WriteFileAtomic(quelenv::PlatformPath("drbd.json"),
                                      Json::writeString(builder, state_) + "\n")) {
            return false;
        }
        drbd_proc::Publish(state_);
        return true;
    }

    ~State() {
        if (lockFd_ >= 0) {
            close(lockFd_);
        }
    }

    // The failure the test asked for: the whole argument vector ("<tool> <arg> <arg> ..."), then
    // "<tool> <command> <resource>", then "<tool> <command>". 0 when none.
    int Failure(const Call& call) const {
        if (!state_.isMember("fail") || call.words.empty()) {
            return 0;
        }
        const Json::Value& fail = state_["fail"];
        std::vector<std::string> keys;
        std::string whole = call.tool;
        for (const std::string& arg : call.args) {
            whole += " " + arg;
        }
        keys.push_back(whole);
        if (call.words.size() > 1) {
            keys.push_back(call.tool + " " + call.words[0] + " " + call.words[1]);
        }
        keys.push_back(call.tool + " " + call.words[0]);
        for (const std::string& key : keys) {
            if (fail.isMember(key) && fail[key].isInt() && fail[key].asInt() > 0 &&
                fail[key].asInt() < 256) {
                return fail[key].asInt();
            }
        }
        return 0;
    }

    Json::Value* Entry(const std::string& name) {
        if (!state_.isMember("resources") || !state_["resources"].isMember(name) ||
            !state_["resources"][name].isObject()) {
            return nullptr;
        }
        return &state_["resources"][name];
    }

    // A resource the configuration holds: its file exists, or the state lists it (unless it
    // says "defined": false).
    bool Defined(const std::string& name) {
        if (!PlainName(name)) {
            return false;
        }
        const Json::Value* entry = Entry(name);
        if (entry != nullptr && entry->isMember("defined")) {
            return (*entry)["defined"].isBool() && (*entry)["defined"].asBool();
        }
        if (entry != nullptr) {
            return true;
        }
        struct stat st;
        return stat(quelenv::RootPath(kResourceDir + name + ".res").c_str(), &st) == 0;
    }

    bool Up(const std::string& name) {
        const Json::Value* entry = Entry(name);
        return entry != nullptr && (*entry)["up"].isBool() && (*entry)["up"].asBool();
    }

    // The names of the resources the state lists, in key order.
    std::vector<std::string> Names() {
        std::vector<std::string> names;
        if (state_.isMember("resources")) {
            names = state_["resources"].getMemberNames();
        }
        return names;
    }

    // Every defined resource: those the state lists and those with a resource file, sorted.
    std::vector<std::string> AllDefined() {
        std::set<std::string> all;
        for (const std::string& n : Names()) {
            if (Defined(n)) {
                all.insert(n);
            }
        }
        std::vector<std::string> files;
        if (quelenv::node::List(kResourceDir, files)) {
            for (const std::string& f : files) {
                const size_t dot = f.find('.');
                if (dot != std::string::npos && dot > 0 && f.substr(dot) == ".res" &&
                    Defined(f.substr(0, dot))) {
                    all.insert(f.substr(0, dot));
                }
            }
        }
        return std::vector<std::string>(all.begin(), all.end());
    }

    Json::Value& Make(const std::string& name) { return state_["resources"][name]; }

  private:
    Json::Value state_{Json::objectValue};
    int lockFd_ = -1;
};

std::string Text(const Json::Value& entry, const char* key, const char* fallback) {
    return entry.isMember(key) && entry[key].isString() ? entry[key].asString() : fallback;
}

int Minor(const Json::Value& entry) {
    return entry.isMember("minor") && entry["minor"].isInt() ? entry["minor"].asInt() : -1;
}

void PrintStatus(const std::string& name, const Json::Value& entry) {
    printf("_minor=%d\n", Minor(entry));
    printf("_res_name=%s\n", name.c_str());
    printf("_volume=0\n");
    printf("_known=Configured\n\n");
    printf("_cstate=%s\n", Text(entry, "cstate", "WFConnection").c_str());
    printf("_role=%s\n", Text(entry, "role", "Secondary").c_str());
    printf("_peer=%s\n", Text(entry, "peer", "Unknown").c_str());
    printf("_disk=%s\n", Text(entry, "disk", "UpToDate").c_str());
    printf("_pdsk=%s\n\n", Text(entry, "pdsk", "DUnknown").c_str());
    printf("_flags_susp=\n");
    printf("_flags_aftr_isp=\n");
    printf("_flags_peer_isp=\n");
    const bool isp =
        entry.isMember("user_isp") && entry["user_isp"].isBool() && entry["user_isp"].asBool();
    printf("_flags_user_isp=%s\n\n", isp ? "1" : "");
    printf("_resynced_percent=%s\n", Text(entry, "resynced_percent", "").c_str());
    printf("\n_sh_status_process\n\n\n");
}

// Brings a resource up in the state: its minor from the state or the resource file.
void BringUp(State& state, const std::string& name, const char* cstate, const char* disk) {
    Json::Value& entry = state.Make(name);
    if (Minor(entry) < 0) {
        entry["minor"] = MinorFromResourceFile(name);
    }
    entry["up"] = true;
    entry["role"] = "Secondary";
    entry["peer"] = "Unknown";
    entry["cstate"] = cstate;
    entry["disk"] = disk;
    entry["pdsk"] = "DUnknown";
}

// What "resize" makes of the devices of a resource whose entry names a size to take
// ("resize_to", bytes): the size becomes the resource's "size"; the file "resize_file" (a node
// path) grows to it (it never shrinks), and the loop device "resize_device" (a node path) bound to
// that file takes its new capacity, as the kernel's device grows with a real resize. False when
// a named file or device cannot be grown or a member has the wrong type.
bool GrowOnResize(Json::Value& entry) {
    if (!entry.isMember("resize_to")) {
        return true;
    }
    if (!entry["resize_to"].isUInt64()) {
        return false;
    }
    const Json::UInt64 bytes = entry["resize_to"].asUInt64();
    for (const char* key : {"resize_file", "resize_device"}) {
        if (entry.isMember(key) && (!entry[key].isString() || entry[key].asString().empty() ||
                                    entry[key].asString()[0] != '/')) {
            return false;
        }
    }
    if (entry.isMember("resize_file")) {
        const std::string file = quelenv::RootPath(entry["resize_file"].asString());
        struct stat st;
        if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            bytes > static_cast<Json::UInt64>(INT64_MAX)) {
            return false;
        }
        if (static_cast<Json::UInt64>(st.st_size) < bytes &&
            truncate(file.c_str(), static_cast<off_t>(bytes)) != 0) {
            return false;
        }
    }
    if (entry.isMember("resize_device")) {
        const std::string device = quelenv::RootPath(entry["resize_device"].asString());
        const int fd = open(device.c_str(), O_RDONLY | O_CLOEXEC);
        const bool grown = fd >= 0 && ioctl(fd, LOOP_SET_CAPACITY, 0) == 0;
        if (fd >= 0) {
            close(fd);
        }
        if (!grown) {
            return false;
        }
    }
    entry["size"] = bytes;
    return true;
}

int NoDevice(const std::string& what) {
    fprintf(stderr, "%s: No such device or resource is not up\n", what.c_str());
    return kExitNoDevice;
}

// The resources a command names: every up (or defined, for "up") resource for "all".
std::vector<std::string> Targets(State& state, const std::string& name, bool definedOnly) {
    std::vector<std::string> targets;
    if (name != "all") {
        targets.push_back(name);
        return targets;
    }
    if (definedOnly) {
        return state.AllDefined();
    }
    for (const std::string& n : state.Names()) {
        if (state.Up(n)) {
            targets.push_back(n);
        }
    }
    return targets;
}

int Drbdadm(State& state, const Call& call) {
    if (call.words.size() < 2) {
        fprintf(stderr, "drbdadm: missing command or resource\n");
        return kExitUsage;
    }
    const std::string& command = call.words[0];
    const std::string& name = call.words[1];
    // "all" stands for every defined resource.
    const std::vector<std::string> named =
        name == "all" ? state.AllDefined() : std::vector<std::string>{name};
    if (command == "sh-resource") {
        if (named.empty() || !state.Defined(named[0])) {
            fprintf(stderr, "'%s' not defined in your config (for this host).\n", name.c_str());
            return kExitNoDevice;
        }
        for (const std::string& n : named) {
            printf("%s\n", n.c_str());
        }
        return 0;
    }
    if (command == "role" || command == "cstate") {
        if (named.empty()) {
            return NoDevice(name);
        }
        for (const std::string& n : named) {
            if (!state.Up(n)) {
                return NoDevice(n);
            }
        }
        for (const std::string& n : named) {
            Json::Value& entry = *state.Entry(n);
            if (command == "role") {
                printf("%s/%s\n", Text(entry, "role", "Secondary").c_str(),
                       Text(entry, "peer", "Unknown").c_str());
            } else {
                printf("%s\n", Text(entry, "cstate", "WFConnection").c_str());
            }
        }
        return 0;
    }
    if (command == "sh-new-minor") {
        if (!state.Defined(name)) {
            return NoDevice(name);
        }
        const Json::Value* entry = state.Entry(name);
        int minor = entry != nullptr ? Minor(*entry) : -1;
        printf("%d\n", minor >= 0 ? minor : MinorFromResourceFile(name));
        return 0;
    }
    bool changed = false;
    // "up" and "new-resource" of "all" take every defined resource, the others every up one.
    const bool allDefined = command == "up" || command == "new-resource";
    for (const std::string& target : Targets(state, name, allDefined)) {
        const bool needsUp = command != "up" && command != "down" && command != "create-md" &&
                             command != "new-resource";
        if (!state.Defined(target) || (needsUp && !state.Up(target))) {
            return NoDevice(target);
        }
        if (command == "up") {
            if (!state.Up(target)) {
                BringUp(state, target, "WFConnection", "UpToDate");
            }
        } else if (command == "new-resource") {
            if (!state.Up(target)) {
                BringUp(state, target, "StandAlone", "Diskless");
            }
        } else if (command == "down") {
            if (state.Entry(target) != nullptr) {
                state.Make(target)["up"] = false;
            }
        } else if (command == "create-md") {
            state.Make(target)["md_created"] = true;
        } else if (command == "primary") {
            state.Make(target)["role"] = "Primary";
        } else if (command == "secondary") {
            state.Make(target)["role"] = "Secondary";
        } else if (command == "connect") {
            Json::Value& entry = state.Make(target);
            entry["cstate"] = Text(entry, "connect_to", "WFConnection");
        } else if (command == "disconnect") {
            Json::Value& entry = state.Make(target);
            entry["cstate"] = "StandAlone";
            entry["peer"] = "Unknown";
            entry["pdsk"] = "DUnknown";
        } else if (command == "pause-sync") {
            state.Make(target)["user_isp"] = true;
        } else if (command == "resume-sync") {
            state.Make(target)["user_isp"] = false;
        } else if (command == "attach") {
            Json::Value& entry = state.Make(target);
            entry["disk"] = Text(entry, "attach_disk", "UpToDate");
        } else if (command == "new-current-uuid") {
            // Nothing the state shows changes.
        } else if (command == "resize") {
            if (!GrowOnResize(state.Make(target))) {
                fprintf(stderr, "drbdadm: %s: cannot take the new size\n", target.c_str());
                return kExitNoDevice;
            }
        } else {
            fprintf(stderr, "drbdadm: unknown command '%s'\n", command.c_str());
            return kExitUsage;
        }
        changed = true;
    }
    if (changed && !state.Save()) {
        fprintf(stderr, "drbdadm: cannot write the state\n");
        return kExitUsage;
    }
    return 0;
}

// The resource of a minor argument; empty when no up resource has it.
std::string ByMinor(State& state, const std::string& minor) {
    for (const std::string& n : state.Names()) {
        if (state.Up(n) && std::to_string(Minor(*state.Entry(n))) == minor) {
            return n;
        }
    }
    return std::string();
}

int Drbdsetup(State& state, const Call& call) {
    if (call.words.size() < 2) {
        fprintf(stderr, "drbdsetup: missing command or object\n");
        return kExitUsage;
    }
    const std::string& command = call.words[0];
    const std::string& object = call.words[1];
    if (command == "sh-status") {
        if (object != "all" && !state.Up(object)) {
            return NoDevice(object);
        }
        for (const std::string& target : Targets(state, object, false)) {
            PrintStatus(target, *state.Entry(target));
        }
        return 0;
    }
    std::string target = object;
    if (command == "secondary" || command == "detach" || command == "pause-sync") {
        target = ByMinor(state, object);
    }
    if (target.empty() || !state.Up(target)) {
        // Taking down what is down is no failure of drbdsetup.
        return command == "down" ? 0 : NoDevice(object);
    }
    Json::Value& entry = state.Make(target);
    if (command == "down") {
        entry["up"] = false;
    } else if (command == "secondary") {
        entry["role"] = "Secondary";
    } else if (command == "detach") {
        entry["disk"] = "Diskless";
    } else if (command == "pause-sync") {
        entry["user_isp"] = true;
    } else {
        fprintf(stderr, "drbdsetup: unknown command '%s'\n", command.c_str());
        return kExitUsage;
    }
    if (!state.Save()) {
        fprintf(stderr, "drbdsetup: cannot write the state\n");
        return kExitUsage;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 1 || quelenv::Root().empty()) {
        fprintf(stderr, "quelha-drbd: runs only inside a node root (QUELHA_ROOT)\n");
        return kExitUsage;
    }
    AppendCallLog(argc, argv);
    Call call;
    call.tool = BaseName(argv[0]);
    for (int i = 1; i < argc; ++i) {
        call.args.push_back(argv[i]);
        if (argv[i][0] != '-') {
            call.words.push_back(argv[i]);
        }
    }
    if (call.tool != "drbdadm" && call.tool != "drbdsetup") {
        fprintf(stderr, "quelha-drbd: run as drbdadm or drbdsetup, not %s\n", call.tool.c_str());
        return kExitUsage;
    }
    State state;
    if (!state.Load()) {
        fprintf(stderr, "%s: .platform/drbd.json is malformed\n", call.tool.c_str());
        return kExitUsage;
    }
    const int failure = state.Failure(call);
    if (failure != 0) {
        fprintf(stderr, "%s: %s failed\n", call.tool.c_str(),
                call.words.empty() ? "" : call.words[0].c_str());
        return failure;
    }
    return call.tool == "drbdadm" ? Drbdadm(state, call) : Drbdsetup(state, call);
}
