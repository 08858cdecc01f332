// Core APIs of the node: system information, installed packages and the disk firmware upgrade.
//
//   QUEL.Core.System                 1..3  info
//   QUEL.Core.Package                1     get
//   QUEL.Core.Storage.Disk.FWUpgrade 1     list, upgrade, status, cancel_send_notification,
//                                          cancel_auto_launch
//
// Each answers from the node's state files (platform/programs/quelha-webapi/README.md).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

#include <quelplatform/quelenv.h>

#include "package/package_info_internal.h"
#include "registry.h"

namespace webapi {
namespace {

// The package named in a "get" request is not installed.
const int kErrNoSuchPackage = 4545;

// Reads a JSON object file: 1 parsed into value, 0 missing (value an empty object), -1 present
// but not a JSON object.
int ReadObjectFile(const std::string& mappedPath, Json::Value& value) {
    value = Json::Value(Json::objectValue);
    std::string text;
    if (!quelenv::ReadFile(mappedPath, text)) {
        return access(mappedPath.c_str(), F_OK) == 0 ? -1 : 0;
    }
    return ParseObject(text, value) ? 1 : -1;
}

std::string StringMember(const Json::Value& object, const char* key,
                         const std::string& fallback = std::string()) {
    const Json::Value* member = object.isObject() ? object.find(key, key + strlen(key)) : nullptr;
    return member != nullptr && member->isString() ? member->asString() : fallback;
}

// Appends the call to ".platform/webapi/core.log" (one compact JSON line: "api", "method",
// "version", "params"), so that a test sees what a peer asked for. Only the system and package
// calls go there: their parameters hold no secret. The log is its owner's only and never written
// through a link.
void JournalCall(const Request& request) {
    Json::Value call(Json::objectValue);
    call["api"] = request.api;
    call["method"] = request.method;
    call["version"] = request.version;
    call["params"] = request.params;
    JournalEntry("core.log", call);
}

// ---- QUEL.Core.System ---------------------------------------------------------------------------

// "info": ".platform/system.json" {"model", "serial", "version", "firmware_ver", "hostname"};
// a missing member is empty, except "hostname", which defaults to this node's host name
// (node.json nodes.local.hostname). The optional parameter "type" ("firmware", "network", ...)
// must be a text; every member is answered whatever it names.
Json::Value SystemInfo(const Request& request) {
    JournalCall(request);
    if (request.params.isMember("type") && !request.params["type"].isString()) {
        return Failure(kErrBadParameter);
    }
    Json::Value system;
    if (ReadObjectFile(quelenv::PlatformPath("system.json"), system) < 0) {
        return Failure(kErrUnknown);
    }
    Json::Value node;
    ReadObjectFile(quelenv::PlatformPath("node.json"), node);
    const Json::Value& local = node["nodes"].isObject() ? node["nodes"]["local"] : Json::Value();
    Json::Value data(Json::objectValue);
    data["model"] = StringMember(system, "model");
    data["serial"] = StringMember(system, "serial");
    data["version"] = StringMember(system, "version");
    data["firmware_ver"] = StringMember(system, "firmware_ver");
    data["hostname"] = StringMember(system, "hostname", StringMember(local, "hostname"));
    return Success(data);
}

// ---- QUEL.Core.Package --------------------------------------------------------------------------

// "get" with "id": the key=value lines of the INFO file of the installed package
// "/var/packages/<id>/" as the package manager reads them (a value in double quotes loses them,
// the first entry of a key wins), with "id" the package's id and "version" always present.
Json::Value PackageGet(const Request& request) {
    JournalCall(request);
    if (!request.params["id"].isString() ||
        !package_info::ValidName(request.params["id"].asString())) {
        return Failure(kErrBadParameter);
    }
    const std::string id = request.params["id"].asString();
    std::map<std::string, std::string> info;
    if (!package_info::ReadInfo(id, info)) {
        Json::Value errors(Json::objectValue);
        errors["id"] = id;
        return Failure(kErrNoSuchPackage, errors);
    }
    Json::Value data(Json::objectValue);
    data["version"] = "";
    for (const auto& entry : info) {
        data[entry.first] = entry.second;
    }
    data["id"] = id;
    return Success(data);
}

// ---- QUEL.Core.Storage.Disk.FWUpgrade -----------------------------------------------------------

// ".platform/disk_fw.json": {"disks": [{"id", ...}], "upgrade": {"state", "disks"},
// "send_notification": bool, "auto_launch": bool}. Changes are read-modify-write under an flock
// of ".platform/locks/disk_fw.lock" and written whole.
class DiskFwState {
  public:
    DiskFwState() : lock_("locks/disk_fw.lock", true) {
        status_ = ReadObjectFile(quelenv::PlatformPath("disk_fw.json"), state_);
    }
    DiskFwState(const DiskFwState&) = delete;
    DiskFwState& operator=(const DiskFwState&) = delete;

    bool readable() const { return status_ >= 0; }
    Json::Value& state() { return state_; }
    Json::Value disks() const {
        return state_["disks"].isArray() ? state_["disks"] : Json::Value(Json::arrayValue);
    }
    bool save() {
        return quelenv::WriteFileAtomic(quelenv::PlatformPath("disk_fw.json"),
                                        CompactText(state_) + "\n");
    }

  private:
    StateLock lock_;
    int status_ = 0;
    Json::Value state_;
};

Json::Value FwList(const Request&) {
    DiskFwState fw;
    if (!fw.readable()) {
        return Failure(kErrUnknown);
    }
    Json::Value data(Json::objectValue);
    data["disks"] = fw.disks();
    return Success(data);
}

// "upgrade" with "disks": a non-empty array of disk ids of the list; records the request.
Json::Value FwUpgrade(const Request& request) {
    const Json::Value& wanted = request.params["disks"];
    if (!wanted.isArray() || wanted.empty()) {
        return Failure(kErrBadParameter);
    }
    DiskFwState fw;
    if (!fw.readable()) {
        return Failure(kErrUnknown);
    }
    std::set<std::string> known;
    for (const Json::Value& disk : fw.disks()) {
        std::string id = StringMember(disk, "id");
        if (!id.empty()) {
            known.insert(id);
        }
    }
    for (const Json::Value& id : wanted) {
        if (!id.isString() || known.count(id.asString()) == 0) {
            return Failure(kErrBadParameter);
        }
    }
    Json::Value upgrade(Json::objectValue);
    upgrade["state"] = "pending";
    upgrade["disks"] = wanted;
    fw.state()["upgrade"] = upgrade;
    fw.state()["send_notification"] = true;
    fw.state()["auto_launch"] = true;
    return fw.save() ? Success() : Failure(kErrUnknown);
}

Json::Value FwStatus(const Request&) {
    DiskFwState fw;
    if (!fw.readable()) {
        return Failure(kErrUnknown);
    }
    const Json::Value& upgrade = fw.state()["upgrade"];
    Json::Value data(Json::objectValue);
    data["state"] = StringMember(upgrade, "state", "idle");
    data["disks"] = upgrade.isObject() && upgrade["disks"].isArray()
                        ? upgrade["disks"]
                        : Json::Value(Json::arrayValue);
    data["send_notification"] =
        fw.state()["send_notification"].isBool() && fw.state()["send_notification"].asBool();
    data["auto_launch"] = fw.state()["auto_launch"].isBool() && fw.state()["auto_launch"].asBool();
    return Success(data);
}

Json::Value FwCancel(const char* flag) {
    DiskFwState fw;
    if (!fw.readable()) {
        return Failure(kErrUnknown);
    }
    fw.state()[flag] = false;
    return fw.save() ? Success() : Failure(kErrUnknown);
}

const Registrar kCoreApis = {
    {"QUEL.Core.System", "info", 1, 3, true, SystemInfo},
    {"QUEL.Core.Package", "get", 1, 1, true, PackageGet},
    {"QUEL.Core.Storage.Disk.FWUpgrade", "list", 1, 1, true, FwList},
    {"QUEL.Core.Storage.Disk.FWUpgrade", "upgrade", 1, 1, true, FwUpgrade},
    {"QUEL.Core.Storage.Disk.FWUpgrade", "status", 1, 1, true, FwStatus},
    {"QUEL.Core.Storage.Disk.FWUpgrade", "cancel_send_notification", 1, 1, true,
     [](const Request&) { return FwCancel("send_notification"); }},
    {"QUEL.Core.Storage.Disk.FWUpgrade", "cancel_auto_launch", 1, 1, true,
     [](const Request&) { return FwCancel("auto_launch"); }},
};

}  // namespace
}  // namespace webapi
