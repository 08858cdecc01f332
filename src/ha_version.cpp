// Version and model compatibility of the two nodes: versions of both nodes with the upgrade
// instructions, the version-mismatch constraint, the model group lists and the hybrid pair.
#define HA_LOG_UNIT "ha"
#include "internal/halog.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>

#include <quelha/ha_version.h>
#include <quelha/req_remote.h>
#include <quelha/util_facts.h>
#include <quelplatform/hacore.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>

#include "internal/ha_version_internal.h"
#include "internal/text_helpers.h"

namespace {

using quelha_internal::FieldText;

// Compares the operating-system and package versions of this node with those of its peer, and
// tells from short text lists which models may be paired. Local values come from the node facts
// and from key-value files, the peer's from replies of its remote API; the ha_version functions
// turn both kinds of text into lists of numbers. HAVerifyVersion fetches the hostnames first,
// because an instruction names the node to be changed, and then appends one object for the system
// and one for the package. The model checks split a group list into lines and look for whole names
// in them.
const char* const kPackageInfo = "/var/packages/Pairvault/INFO";
const char* const kModelGroups = "/var/packages/Pairvault/target/etc/model_groups.list";
const char* const kHybridModelGroups = "/usr/quel/etc/hybrid_ha_model_groups.list";
const char* const kQuelinfoConf = "/etc.defaults/quelinfo.conf";
// Stripped from the "unique" value before it is looked up in the hybrid list, whose lines are
// searched for the bare model name.
const char* const kUniquePrefix = "quelvane_";
const char* const kSystemApi = "QUEL.Core.System";
const char* const kPackageApi = "QUEL.Core.Package";
const char* const kPackageId = "Pairvault";
// The error code of the peer's package API for a package that is not installed.
const int kErrNoSuchPackage = 4545;
// A group list is a short text; a larger one is not read.
const size_t kMaxGroupListSize = 1024 * 1024;
const size_t kHostnameSize = 64;
const int kKeyValueSize = 128;
const int kHybridFlagSize = 8;

// A member of an object, or null.
const Json::Value* Member(const Json::Value& object, const char* key) {
    // The type is tested first because find() may only be called on an object or null; unlike
    // operator[] on a mutable value, find() never inserts the missing key.
    return object.isObject() ? object.find(key, key + strlen(key)) : nullptr;
}

// The text of "data".key of a reply; false when the reply has none.
bool DataText(const Json::Value& reply, const char* key, std::string& text) {
    const Json::Value* data = Member(reply, "data");
    const Json::Value* value = data != nullptr ? Member(*data, key) : nullptr;
    // asString() would also convert numbers and booleans, so a value that is not a string is
    // refused here; text then keeps what the caller put in it.
    if (value == nullptr || !value->isString()) {
        return false;
    }
    text = value->asString();
    return true;
}

// One decimal number as scanf's "%d" reads it at text[pos]: white space, an optional sign, the
// digits. Whether a number was read (pos then stands after it); a number an int cannot hold is
// not read.
bool ScanInt(const std::string& text, size_t& pos, int& value) {
    // The scan works on a copy of the position, so a failed read leaves both pos and value as they
    // were.
    size_t at = pos;
    // The cast matters: passing a negative char to the ctype functions is undefined behaviour.
    while (at < text.size() && isspace(static_cast<unsigned char>(text[at]))) {
        ++at;
    }
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    if (at >= text.size() || !isdigit(static_cast<unsigned char>(text[at]))) {
        return false;
    }
    long long number = 0;
    while (at < text.size() && isdigit(static_cast<unsigned char>(text[at]))) {
        number = number * 10 + (text[at] - '0');
        // Tested at each digit, so number cannot overflow a long long however many digits follow.
        // The limit is one above INT_MAX to let the digits of INT_MIN through: "-2147483648"
        // passes here and is a valid int once negated.
        if (number > static_cast<long long>(INT_MAX) + 1) {
            return false;
        }
        ++at;
    }
    number = negative ? -number : number;
    // Catches the one value the loop let through for the sign's sake: 2147483648 without a minus.
    if (number > INT_MAX || number < INT_MIN) {
        return false;
    }
    value = static_cast<int>(number);
    pos = at;
    return true;
}

void SkipSpace(const std::string& text, size_t& pos) {
    while (pos < text.size() && isspace(static_cast<unsigned char>(text[pos]))) {
        ++pos;
    }
}

// A whole decimal integer (the node facts' version numbers).
bool WholeInt(const std::string& text, int& value) {
    // Stricter than ScanInt alone: leading white space and trailing text are refused, so "42"
    // gives 42 while " 42", "42a" and "" fail.
    size_t pos = 0;
    return !text.empty() && !isspace(static_cast<unsigned char>(text[0])) &&
           ScanInt(text, pos, value) && pos == text.size();
}

bool IsNameSeparator(char c) {
    return c == ',' || isspace(static_cast<unsigned char>(c));
}

// This node's operating-system version from the node facts.
bool GetLocalXqmVersion(std::vector<int>& version) {
    std::map<std::string, std::string> info;
    int build = 0;
    int update = 0;
    // operator[] creates an empty string for a fact that is missing, and WholeInt refuses an empty
    // string, so an absent fact ends in the same error as a malformed one.
    if (HAGetNodeInfo(info) != 1 || !WholeInt(info["xqm_version"], build) ||
        !WholeInt(info["small_pat_version"], update)) {
        HA_LOG(ERROR, "Failed to get local xqm version");
        return false;
    }
    // The same two-number layout, build then update, that ParseFirmwareVersion produces;
    // HACompareVersion depends on both sides having it.
    version = {build, update};
    return true;
}

// The peer's operating-system version from its firmware text.
bool GetRemoteXqmVersion(std::vector<int>& version) {
    HA_REQ_REMOTE_API_INFO info;
    if (HAReqRemoteSetAPIInfo(kSystemApi, 3, "info", &info) < 0) {
        HA_LOG(ERROR, "Failed to set api information");
        return false;
    }
    Json::Value params(Json::objectValue);
    params["type"] = "firmware";
    Json::Value reply;
    if (HAReqRemoteSend(&info, params, reply) < 0) {
        HA_LOG(ERROR, "Failed to send remote request");
        return false;
    }
    // Both 1 (build only) and 2 (build and update) are good results; in the first case the update
    // number is 0.
    if (ha_version::ReadFirmwareReply(reply, version) < 1) {
        HA_LOG(ERROR, "Failed to parse remote xqm version");
        return false;
    }
    return true;
}

// Step of the operating system: appends its object to out.
bool VerifyXqmVersion(Json::Value& out, const Json::Value& hostnames) {
    // The object is appended even when the versions are equal. It then holds only "name", which is
    // how a reader tells that nothing has to be done.
    Json::Value obj(Json::objectValue);
    obj["name"] = "xqm";
    std::vector<int> local;
    if (!GetLocalXqmVersion(local)) {
        HA_LOG(ERROR, "Failed to get local xqm version");
        HA_LOG(ERROR, "Failed to verify xqm version");
        return false;
    }
    std::vector<int> remote;
    if (!GetRemoteXqmVersion(remote)) {
        HA_LOG(ERROR, "Failed to get remote xqm version");
        HA_LOG(ERROR, "Failed to verify xqm version");
        return false;
    }
    int result = 0;
    if (HACompareVersion(result, local, remote) != 1) {
        HA_LOG(ERROR, "Failed to compare xqm version");
        HA_LOG(ERROR, "Failed to verify xqm version");
        HA_LOG(ERROR, "Failed to verify xqm version");
        return false;
    }
    // The older node is told to reach the version of the newer one. With local {500, 1} and remote
    // {500, 3} the result is -1, so the local node gets the instruction "500 update 3".
    if (result < 0) {
        HASetXQMVerInstruction(obj, remote, "local", hostnames["local"].asString());
    } else if (result > 0) {
        HASetXQMVerInstruction(obj, local, "remote", hostnames["remote"].asString());
    }
    out.append(obj);
    return true;
}

// This node's package version from the package's INFO file.
bool GetLocalPkgVersion(std::vector<int>& version) {
    char value[kKeyValueSize] = {0};
    if (QLIBCFileGetKeyValue(kPackageInfo, "version", value, sizeof(value), 0) <= 0) {
        HA_LOG(ERROR, "Failed to get local pkg version");
        return false;
    }
    if (!ha_version::ParsePackageVersion(FieldText(value), version)) {
        HA_LOG(ERROR, "Failed to parse local pkg information");
        return false;
    }
    return true;
}

// The peer's package version; noPackage tells that the peer has no package.
bool GetRemotePkgVersion(std::vector<int>& version, bool& noPackage) {
    // Reset before anything can fail, so the caller never sees a stale value.
    noPackage = false;
    HA_REQ_REMOTE_API_INFO info;
    if (HAReqRemoteSetAPIInfo(kPackageApi, 1, "get", &info) < 0) {
        HA_LOG(ERROR, "Failed to set api information");
        return false;
    }
    Json::Value params(Json::objectValue);
    params["id"] = kPackageId;
    // A request that was not sent leaves the reply empty, which no version can be read from.
    Json::Value reply;
    HAReqRemoteSend(&info, params, reply);
    switch (ha_version::ReadPackageReply(reply, version)) {
        case ha_version::PackageReply::kVersion:
            return true;
        case ha_version::PackageReply::kNoPackage:
            // Counts as success although version stays empty; the caller has to look at noPackage
            // before it uses version.
            noPackage = true;
            return true;
        case ha_version::PackageReply::kRefused:
            HA_LOG(ERROR, "Failed to request remote pkg version");
            return false;
        case ha_version::PackageReply::kUnparsable:
            break;
    }
    HA_LOG(ERROR, "Failed to parse remote pkg information");
    return false;
}

// Step of the package: appends its object to out.
bool VerifyPkgVersion(Json::Value& out, const Json::Value& hostnames) {
    Json::Value obj(Json::objectValue);
    obj["name"] = "pkg";
    std::vector<int> local;
    if (!GetLocalPkgVersion(local)) {
        HA_LOG(ERROR, "Failed to get local pkg version");
        return false;
    }
    std::vector<int> remote;
    bool noPackage = false;
    if (!GetRemotePkgVersion(remote, noPackage)) {
        HA_LOG(ERROR, "Failed to get remote pkg version");
        return false;
    }
    // Must come before the comparison: remote is empty here, and HACompareVersion refuses lists of
    // different length.
    if (noPackage) {
        HASetPKGVerInstruction(obj, local, "install", "remote", hostnames["remote"].asString());
    } else {
        int result = 0;
        if (HACompareVersion(result, local, remote) != 1) {
            HA_LOG(ERROR, "Failed to compare pkg version");
            HA_LOG(ERROR, "Failed to verify pkg version");
            return false;
        }
        // As in the system step, the node with the lower version is the one to upgrade, and the
        // target is the other node's version.
        if (result < 0) {
            HASetPKGVerInstruction(obj, remote, "upgrade", "local", hostnames["local"].asString());
        } else if (result > 0) {
            HASetPKGVerInstruction(obj, local, "upgrade", "remote", hostnames["remote"].asString());
        }
    }
    out.append(obj);
    return true;
}

// The group list as lines; false when it cannot be read.
bool ReadGroupList(const char* path, std::vector<std::string>& lines) {
    std::string text;
    if (quelenv::node::Read(path, text, kMaxGroupListSize) != quelenv::ReadResult::kRead) {
        return false;
    }
    lines = ha_version::GroupLines(text);
    return true;
}

}  // namespace

namespace ha_version {

// Returns how many numbers were read: 0 for none, 1 for the build, 2 for build and update. "XQM
// 1.2-500 Update 3" is lowered, cut after the first "-", and gives {500, 3} with result 2; "XQM
// 1.2-500" gives {500, 0} with result 1. On 0, version is left alone.
int ParseFirmwareVersion(const std::string& text, std::vector<int>& version) {
    std::string lower(text);
    for (char& c : lower) {
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
    // Everything up to the first "-", at least one character of it.
    size_t pos = lower.find('-');
    if (pos == std::string::npos || pos == 0) {
        return 0;
    }
    ++pos;
    int build = 0;
    if (!ScanInt(lower, pos, build)) {
        return 0;
    }
    // The update number starts as 0, so a text without an update part still yields two numbers
    // that can be compared.
    version = {build, 0};
    SkipSpace(lower, pos);
    static const std::string kUpdate = "update";
    // pos can equal the length of the text here, which compare() accepts; the comparison then
    // simply fails and the build alone is reported.
    if (lower.compare(pos, kUpdate.size(), kUpdate) != 0) {
        return 1;
    }
    pos += kUpdate.size();
    int update = 0;
    if (!ScanInt(lower, pos, update)) {
        return 1;
    }
    version[1] = update;
    return 2;
}

// Reads four numbers in the form a.b.c-d, so "1.0.2-0045" gives {1, 0, 2, 45}. Text after the
// fourth number is ignored, which lets a suffix pass.
bool ParsePackageVersion(const std::string& text, std::vector<int>& version) {
    const char separators[] = {'.', '.', '-'};
    std::vector<int> numbers;
    size_t pos = 0;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            // separators[i - 1] is what must stand before number i: a dot before the second and
            // third, a hyphen before the fourth. "1.0-45" fails at the third number.
            if (pos >= text.size() || text[pos] != separators[i - 1]) {
                return false;
            }
            ++pos;
        }
        int number = 0;
        if (!ScanInt(text, pos, number)) {
            return false;
        }
        numbers.push_back(number);
    }
    // Assigned only when all four numbers were read, so a failure leaves the caller's list
    // untouched.
    version = numbers;
    return true;
}

int ReadFirmwareReply(const Json::Value& reply, std::vector<int>& version) {
    std::string firmware;
    // The result can be ignored: without the member, firmware stays empty, has no "-" and parses
    // to 0.
    DataText(reply, "firmware_ver", firmware);
    return ParseFirmwareVersion(firmware, version);
}

PackageReply ReadPackageReply(const Json::Value& reply, std::vector<int>& version) {
    const Json::Value* error = Member(reply, "error");
    // The presence of "error" decides, before any look at "data". Only the one integer code means
    // that the package is absent; a missing code, another code or one of another type is a
    // refusal.
    if (error != nullptr) {
        const Json::Value* code = Member(*error, "code");
        return code != nullptr && code->isInt() && code->asInt() == kErrNoSuchPackage
                   ? PackageReply::kNoPackage
                   : PackageReply::kRefused;
    }
    std::string text;
    return DataText(reply, "version", text) && ParsePackageVersion(text, version)
               ? PackageReply::kVersion
               : PackageReply::kUnparsable;
}

std::string ReadHostnameReply(const Json::Value& reply) {
    // Stays empty when the reply has no such text, so the caller cannot tell a missing name from
    // an empty one.
    std::string hostname;
    DataText(reply, "hostname", hostname);
    return hostname;
}

// Compares whole names, separated by commas or white space, with case respected. In the line "ab1,
// ab1x" the model "ab1" matches the first name, but in "ab1x, cd2" it matches nothing, which a
// plain substring search would get wrong.
bool LineNamesModel(const std::string& line, const std::string& model) {
    if (model.empty()) {
        return false;
    }
    size_t pos = 0;
    while (pos < line.size()) {
        while (pos < line.size() && IsNameSeparator(line[pos])) {
            ++pos;
        }
        size_t end = pos;
        while (end < line.size() && !IsNameSeparator(line[end])) {
            ++end;
        }
        // end equals pos only when separators run to the end of the line; there is no name left to
        // compare then.
        if (end > pos && line.compare(pos, end - pos, model) == 0) {
            return true;
        }
        pos = end;
    }
    return false;
}

// Blank lines between others are kept as empty strings, while a newline at the very end adds no
// extra line: "a\nb\n" gives two lines. A carriage return stays in the line, where LineNamesModel
// treats it as white space.
std::vector<std::string> GroupLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) {
            lines.push_back(text.substr(pos));
            break;
        }
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

}  // namespace ha_version

int HAGetHostnames(Json::Value& doc) {
    char local[kHostnameSize] = {0};
    if (HAQUELLnxGetHostname(local, sizeof(local)) != 1) {
        HA_LOG(ERROR, "Failed to get local hostname");
        return 0;
    }
    doc["local"] = FieldText(local);
    HA_REQ_REMOTE_API_INFO info;
    if (HAReqRemoteSetAPIInfo(kSystemApi, 3, "info", &info) < 0) {
        HA_LOG(ERROR, "Failed to set api information");
        return 0;
    }
    Json::Value params(Json::objectValue);
    params["type"] = "network";
    Json::Value reply;
    if (HAReqRemoteSend(&info, params, reply) < 0) {
        HA_LOG(ERROR, "Failed to send remote request");
        return 0;
    }
    // May be an empty string, and the call still succeeds; only a request that fails makes it
    // return 0.
    doc["remote"] = ha_version::ReadHostnameReply(reply);
    return 1;
}

// Compares from the most significant number on, and the first difference decides: {1, 0, 9, 1}
// against {1, 1, 0, 1} gives -1 at the second number. The return value tells only whether the
// lists could be compared; the order itself is in result.
int HACompareVersion(int& result, const std::vector<int>& a, const std::vector<int>& b) {
    if (a.size() != b.size()) {
        HA_LOG(ERROR, "Bad parameters to compare version");
        return 0;
    }
    result = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) {
            result = a[i] < b[i] ? -1 : 1;
            break;
        }
    }
    return 1;
}

int HASetXQMVerInstruction(Json::Value& obj, const std::vector<int>& version,
                           const std::string& location, const std::string& hostname) {
    // Checked before obj is touched, so a list that is too short leaves the object without a
    // partial instruction.
    if (version.size() < 2) {
        return 0;
    }
    // An update number of 0 is left out: {500, 0} becomes "500", {500, 3} becomes "500 update 3".
    obj["version"] = version[1] == 0
                         ? std::to_string(version[0])
                         : std::to_string(version[0]) + " update " + std::to_string(version[1]);
    obj["operation"] = "upgrade";
    obj["location"] = location;
    obj["hostname"] = hostname;
    return 1;
}

int HASetPKGVerInstruction(Json::Value& obj, const std::vector<int>& version,
                           const std::string& operation, const std::string& location,
                           const std::string& hostname) {
    if (version.size() < 4) {
        return 0;
    }
    // The inverse of ParsePackageVersion except for leading zeros, which were lost in the
    // conversion to int: "1.0.2-0045" comes back as "1.0.2-45".
    obj["version"] = std::to_string(version[0]) + "." + std::to_string(version[1]) + "." +
                     std::to_string(version[2]) + "-" + std::to_string(version[3]);
    obj["operation"] = operation;
    obj["location"] = location;
    obj["hostname"] = hostname;
    return 1;
}

int HAVerifyVersion(Json::Value& out) {
    // Null is allowed because append() turns it into an array; on any other type append() would
    // fail.
    if (!out.isNull() && !out.isArray()) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return 0;
    }
    Json::Value hostnames(Json::objectValue);
    if (HAGetHostnames(hostnames) != 1) {
        HA_LOG(ERROR, "Failed to get hostnames");
        return 0;
    }
    // The short circuit skips the package step when the system step fails. If only the package
    // step fails, out already holds the system object, so on 0 its content is not a complete
    // answer.
    if (!VerifyXqmVersion(out, hostnames) || !VerifyPkgVersion(out, hostnames)) {
        return 0;
    }
    return 1;
}

void HACheckVerMismatch() {
    // Returns only when both tests say no: a node that is not active but has the active-alone role
    // still goes on.
    if (QUELHAIsActive() == 0 && QUELHANodeRoleGet() != HA_ROLE_ACTIVE_ALONE) {
        HA_LOG(DEBUG, "Only active server should check version");
        return;
    }
    if (HAStatusGet() == HA_STATUS_NO_PASSIVE) {
        HA_LOG(DEBUG, "No need to check version when there is no passive server");
        return;
    }
    if (HAIsUpgrading() == 1) {
        HA_LOG(DEBUG, "Skip checking version mismatch during upgrade");
        return;
    }
    boost::optional<bool> xqmEqual = HAIsXQMVerEqual();
    boost::optional<bool> pkgEqual = HAIsPKGVerEqual();
    // An empty optional means that the comparison gave no answer. The constraint then keeps its
    // present state rather than being set or lifted on a guess.
    if (!xqmEqual || !pkgEqual) {
        return;
    }
    const bool equal = *xqmEqual && *pkgEqual;
    // Called in both cases, so a constraint set on an earlier mismatch is taken back once both
    // versions agree.
    HACrmSetConstraintOnNode(equal ? 0 : 1, HA_NODE_REMOTE, CRM_CONSTRAINT_VER_MISMATCH);
}

// Result 1 means the same model, 2 that a line names both, 3 that no line does, and 0 an empty
// name. Equal models never need a list entry.
int HAModelCompatibilityCheck(const std::string& modelA, const std::string& modelB,
                              const std::set<std::string>& lines) {
    if (modelA.empty() || modelB.empty()) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return 0;
    }
    if (modelA == modelB) {
        return 1;
    }
    for (const std::string& line : lines) {
        // Both names must stand in the same line; each of them appearing in a different line does
        // not make a pair.
        if (ha_version::LineNamesModel(line, modelA) && ha_version::LineNamesModel(line, modelB)) {
            return 2;
        }
    }
    return 3;
}

int HAModelCompatibilityCheck(const std::string& modelA, const std::string& modelB) {
    // Repeated from the overload although it checks the same, so that bad or equal names are
    // settled before the file is read; equal models get 1 even when the list is unreadable.
    if (modelA.empty() || modelB.empty()) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return 0;
    }
    if (modelA == modelB) {
        return 1;
    }
    std::vector<std::string> lines;
    if (!ReadGroupList(kModelGroups, lines)) {
        HA_LOG(ERROR, "Failed to open model group files");
        return 0;
    }
    for (const std::string& line : lines) {
        // Lines go in one at a time, which keeps the file's order and stops at the first match;
        // the names are known to be non-empty and different here, so only 2 or 3 can come back.
        if (HAModelCompatibilityCheck(modelA, modelB, std::set<std::string>{line}) == 2) {
            return 2;
        }
    }
    return 3;
}

std::set<std::string> HAGetSupportHybridCombination() {
    std::set<std::string> combinations;
    char unique[kKeyValueSize] = {0};
    if (QLIBCFileGetKeyValue(kQuelinfoConf, "unique", unique, sizeof(unique), 0) <= 0) {
        HA_LOG(ERROR, "Failed to get XQM unique");
        return combinations;
    }
    std::string model = FieldText(unique);
    // A value without the prefix is used as it stands.
    if (model.compare(0, strlen(kUniquePrefix), kUniquePrefix) == 0) {
        model.erase(0, strlen(kUniquePrefix));
    }
    // A system without the list simply has no combinations, so this returns the empty set without
    // an error in the log, unlike a list that exists but cannot be read.
    if (!quelenv::node::Exists(kHybridModelGroups)) {
        return combinations;
    }
    std::vector<std::string> lines;
    if (!ReadGroupList(kHybridModelGroups, lines)) {
        HA_LOG(ERROR, "Failed to open model group files");
        return combinations;
    }
    for (const std::string& line : lines) {
        if (ha_version::LineNamesModel(line, model)) {
            // The whole line is stored, not the partner's name; identical lines collapse into one
            // because the result is a set.
            combinations.insert(line);
        }
    }
    return combinations;
}

// Returns 1 for a hybrid pair, 0 when HA is not running or the pair is not hybrid, and -1 when the
// configuration or the facts cannot be read. With a buffer it also delivers the peer's model.
int QUELHAIsHybrid(char* model, int size) {
    if (QUELHAIsRunning() == 0) {
        return 0;
    }
    char hybrid[kHybridFlagSize] = {0};
    if (QUELHAGetConf(HA_CONF_IS_HYBRID, 0, hybrid, sizeof(hybrid)) != 0) {
        HA_LOG(ERROR, "Failed to get is_hybrid from conf");
        return -1;
    }
    if (FieldText(hybrid) != "true") {
        return 0;
    }
    // A null model asks for the yes or no only; size is not looked at then, and neither the facts
    // nor the model entries are read.
    if (model == nullptr) {
        return 1;
    }
    std::map<std::string, std::string> info;
    if (HAGetNodeInfo(info) != 1) {
        HA_LOG(ERROR, "Failed to get node information");
        return -1;
    }
    if (QUELHAGetConf(HA_CONF_MODEL0, 0, model, size) != 0) {
        HA_LOG(ERROR, "Failed to get model0 from ha.conf");
        return -1;
    }
    // The configuration holds the models of both nodes without telling which is the peer's. If the
    // first is this node's own, the second replaces it in the buffer; otherwise the first is
    // already the peer's. With entries "a" and "b", node "a" gets "b" and node "b" gets "a".
    if (FieldText(model, static_cast<size_t>(size)) == info["unique"]) {
        if (QUELHAGetConf(HA_CONF_MODEL1, 0, model, size) != 0) {
            HA_LOG(ERROR, "Failed to get model1 from ha.conf");
            return -1;
        }
    }
    return 1;
}
