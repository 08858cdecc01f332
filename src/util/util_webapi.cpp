// Runs web API calls on the peer and fetches their replies, and tests whether the message channel
// to the peer works. A short call travels as text inside one relay record; an unlimited one is
// written to a file and copied with rsync, and the record carries only its path. Either way the
// sender first removes an old reply file, then sends the record, then polls until the reply file
// appears. Request and reply paths are built from the process id alone, so calls within one
// process have to run one after another.
#define HA_LOG_UNIT "util/util"
#include "internal/halog.h"
#include "internal/text_helpers.h"

#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include <quelha/ha_msg.h>
#include <quelha/json_value.h>
#include <quelha/util.h>
#include <quelha/util_node.h>
#include <quelha/util_rsync.h>
#include <quelha/util_webapi.h>
#include <quelha/variables_in_file.h>
#include <quelplatform/quelenv.h>
#include <quelplatform/webapi.h>

namespace {

using quelha_internal::LogText;

const char* const kReplyFormat = "/tmp/ha/ha.webapi.return.%d";
const char* const kRequestFileFormat = "/tmp/ha/.api_req_%d";
const char* const kCommunicationState = "/tmp/ha/ais_communication";
const char* const kCommunicationReplyFormat = "/tmp/ha/.communication.return.%d";
const char* const kFirmwareUpgradeApi = "QUEL.Core.Storage.Disk.FWUpgrade";

// There is no sleep after the last poll, so the waiting adds up to 481 sleeps of 0.25 seconds,
// about 120 seconds.
const int kReplyPolls = 482;
const double kReplyPollInterval = 0.25;
const int kCommunicationPolls = 30;
// About 2.67 seconds; 30 polls of this length make about 80 seconds.
const double kCommunicationPollInterval = 2666667 / 1e6;
// How long the test has to keep failing, in the unit of quelenv::MonotonicNow, before the channel
// is marked as failed.
const unsigned long long kCommunicationGrace = 1200;
// The text field of a relay record holds at most this many characters.
const size_t kRelayTextMax = 511;

std::string ReplyPath() {
    return FormattedString(kReplyFormat, static_cast<int>(getpid()));
}

bool Exists(const std::string& nodePath) {
    return quelenv::node::Exists(nodePath);
}

void RemoveFile(const std::string& nodePath) {
    quelenv::node::Remove(nodePath);
}

// A state query that fails counts as offline, which ends the waiting loops early.
bool RemoteOnline() {
    bool online = false;
    return isNodeOnline(online, HA_NODE_REMOTE) == 1 && online;
}

// Polls the reply file every 250 ms, at most 482 times, while the peer stays online.
std::string WaitForReply(const std::string& replyPath) {
    for (int poll = 1;; ++poll) {
        // The file is looked for before the peer's state, so a reply that has already arrived is
        // used even if the peer has just gone offline. The result is the path, not the content; an
        // empty one means failure.
        if (Exists(replyPath)) {
            return replyPath;
        }
        if (!RemoteOnline()) {
            HA_LOG(ERROR, "Remote is offline when waiting resp");
            return std::string();
        }
        if (poll >= kReplyPolls) {
            HA_LOG(ERROR, "Failed to get remote webapi");
            return std::string();
        }
        quelenv::Sleep(kReplyPollInterval);
    }
}

// Whether the parameters can travel in a relay text and be parsed back on the peer: names
// without blanks, "=", quotes or line ends; values whose compact text holds no single quote and
// no line feed other than the writer's final one.
bool RelayableParams(const Json::Value& params) {
    // Null means a call without parameters; jsonToKeyValuePair turns it into an empty text.
    if (params.isNull()) {
        return true;
    }
    if (!params.isObject()) {
        HA_LOG(ERROR, "Refused webapi parameters: not an object");
        return false;
    }
    for (const std::string& name : params.getMemberNames()) {
        if (name.empty() || name.find_first_of(" ='\n\r") != std::string::npos) {
            HA_LOG(ERROR, "Refused webapi parameter name [%s]", name.c_str());
            return false;
        }
        std::string text = Json::toString(params[name]);
        // Only this copy loses the final line feed. jsonToKeyValuePair sends the text with it,
        // inside the quotes.
        if (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        if (text.find_first_of("'\n") != std::string::npos) {
            HA_LOG(ERROR, "Refused webapi parameter [%s]: its value holds a quote or a line feed",
                   name.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

HAWebapiInfo::HAWebapiInfo(const std::string& apiName, const std::string& methodName,
                           int apiVersion, const Json::Value& apiParams)
    : api(apiName), method(methodName), version(apiVersion), params(apiParams) {}

HAWebapiInfo::~HAWebapiInfo() = default;

// Writes each member as name='compact JSON' and a blank, so strings keep their JSON quotes: a
// member a holding "x" becomes a='"x"'. Nothing is escaped, which is why RelayableParams has to
// accept the parameters first.
std::string jsonToKeyValuePair(const Json::Value& params) {
    std::string text;
    if (!params.isObject()) {
        return text;
    }
    for (const std::string& name : params.getMemberNames()) {
        text += name;
        text += "='";
        text += Json::toString(params[name]);
        text += "' ";
    }
    return text;
}

std::string QUELHASendWebAPIToRemote(const HAWebapiInfo& info) {
    if (!RelayableParams(info.params)) {
        return std::string();
    }
    const std::string text =
        FormattedString("--exec api=%s method=%s version=%d %s", info.api.c_str(),
                        info.method.c_str(), info.version, jsonToKeyValuePair(info.params).c_str());
    // A longer text is refused rather than cut, since a cut could end inside a quoted value. 511
    // characters still pass.
    if (text.size() > kRelayTextMax) {
        HA_LOG(ERROR, "Webapi relay text too long: %zu characters, at most %zu", text.size(),
               kRelayTextMax);
        return std::string();
    }
    const std::string reply = ReplyPath();
    // A file left by an earlier call or by a process with the same id would be taken for the
    // answer at once. It has to go before the record is sent, or the real reply could be deleted.
    RemoveFile(reply);
    WebapiRelayRecord record =
        WebapiRelayRecord::Build(WEBAPI_RELAY_API_REQ, getpid(), text.c_str());
    if (SendAisMsg(record.data(), record.length(), nullptr) == -1) {
        HA_LOG(ERROR, "Failed to send ais");
        return std::string();
    }
    return WaitForReply(reply);
}

// Needs neither the quoting check nor the length limit, because the parameters travel as JSON in a
// file and the record holds only that file's path.
std::string QUELHASendUnlimitedWebAPIToRemote(const HAWebapiInfo& info) {
    const std::string request = FormattedString(kRequestFileFormat, static_cast<int>(getpid()));
    const std::string reply = ReplyPath();
    RemoveFile(reply);
    // The file has to be at the peer before the record that names it is sent.
    if (!QUEL::HA::Lib::Util::SendWebapiFileToRemote(info, request)) {
        return std::string();
    }
    WebapiRelayRecord record =
        WebapiRelayRecord::Build(WEBAPI_RELAY_API_UREQ, getpid(), request.c_str());
    if (SendAisMsg(record.data(), record.length(), nullptr) == -1) {
        HA_LOG(ERROR, "Failed to send ais");
        return std::string();
    }
    return WaitForReply(reply);
}

// Returns 0 when the peer reports success, -1 when its answer does not, and -2 when no reply came.
// With -1 the reply holds the peer's answer for the caller to inspect; with -2 it is left
// untouched.
int QUELHASendWebAPIToRemote(const HAWebapiInfo& info, Json::Value& reply, const bool& unlimited) {
    const std::string path =
        unlimited ? QUELHASendUnlimitedWebAPIToRemote(info) : QUELHASendWebAPIToRemote(info);
    if (path.empty()) {
        HA_LOG(ERROR, "Failed to send webapi to remote, api=[%s], method=[%s], version=[%d]",
               info.api.c_str(), info.method.c_str(), info.version);
        return -2;
    }
    reply = HAFile2Json(path.c_str());
    RemoveFile(path);
    const Json::Value& answer = reply;  // const: looking at "success" must not add it
    // Only a real boolean true counts; a text "true" or a number 1 is treated as a failure.
    if (answer.isObject() && answer["success"].isBool() && answer["success"].asBool()) {
        return 0;
    }
    HA_LOG(ERROR,
           "Failed to exec webapi on remote, api=[%s], method=[%s], version=[%d], resp = [%s]",
           info.api.c_str(), info.method.c_str(), info.version, LogText(reply).c_str());
    return -1;
}

// Returns 1 while the channel works or its failure is still within the grace period, and 0 once it
// counts as failed. The progress is kept in the state file between calls.
int QUELHACheckCommunication() {
    QUEL::HA::Lib::Util::VariablesInFile state(kCommunicationState);
    // Once set, the flag ends each later call here without a new test; the line that clears it is
    // not reached while it is set.
    if (state.getBool("failed", false)) {
        return 0;
    }
    const std::string reply =
        FormattedString(kCommunicationReplyFormat, static_cast<int>(getpid()));
    RemoveFile(reply);
    bool answered = false;
    WebapiRelayRecord record = WebapiRelayRecord::CommunicationTest(getpid());
    if (SendAisMsg(record.data(), record.length(), nullptr) == -1) {
        HA_LOG(ERROR, "Failed to send ais");
    } else {
        for (int poll = 0; poll < kCommunicationPolls; ++poll) {
            if (Exists(reply)) {
                answered = true;
                break;
            }
            // An offline peer ends the wait and is then handled like a missing reply, as is a
            // record that could not be sent.
            if (!RemoteOnline()) {
                break;
            }
            quelenv::Sleep(kCommunicationPollInterval);
        }
    }
    if (answered) {
        RemoveFile(reply);
        // Dropping the stored time lets the next failure begin a fresh grace period.
        state.setStr("last_failed_time", "");
        state.setBool("last_result", true);
        state.setBool("failed", false);
        return 1;
    }

    const bool lastResult = state.getBool("last_result", false);
    const std::string stored = state.getStr("last_failed_time");
    const double nowScaled = quelenv::MonotonicNow();
    // Converting a negative double to an unsigned type is undefined, so such a value becomes 0.
    const unsigned long long now =
        nowScaled > 0 ? static_cast<unsigned long long>(std::floor(nowScaled)) : 0;
    // A stored time that is not a plain decimal number counts as no stored time.
    bool haveTime = !stored.empty() && stored.size() <= 20 &&
                    stored.find_first_not_of("0123456789") == std::string::npos;
    unsigned long long failedAt = 0;
    if (haveTime) {
        // strtoull reports an overflow through errno, which it does not reset on success. Twenty
        // digits can exceed 64 bits: 99999999999999999999 counts as no stored time.
        errno = 0;
        failedAt = strtoull(stored.c_str(), nullptr, 10);
        haveTime = errno == 0;
    }
    if (!lastResult && haveTime) {
        // The first comparison guards the unsigned subtraction, which would wrap to a huge number
        // if the clock stood before the stored time. With 5000 stored, 6199 still returns 1 and
        // 6200 marks the failure.
        if (now >= failedAt && now - failedAt >= kCommunicationGrace) {
            HA_LOG(ERROR, "Set ais communication test failed");
            state.setBool("failed", true);
            return 0;
        }
        return 1;
    }
    // Reached on the first failure after a success, or when no usable time is stored: the grace
    // period starts now.
    state.setStr("last_failed_time", FormattedString("%llu", now));
    state.setBool("last_result", false);
    HA_LOG(ERROR, "First detected ais communication failed");
    return 1;
}

namespace QUEL {
namespace HA {
namespace Lib {
namespace Util {

// Writes the call to a file and copies it to the same path on the peer.
bool SendWebapiFileToRemote(const HAWebapiInfo& info, const std::string& path) {
    QUEL::ExecParam param(info.api, info.method, info.version, info.params, "admin");
    bool sent = false;
    // The call's parameters may hold secrets: the file (and its copy at the peer, which rsync
    // gives the same mode) is its owner's only.
    if (!quelenv::node::Write(path, Json::toString(param.toJson()), 0600)) {
        HA_LOG(ERROR, "Failed to write webapi request file %s", path.c_str());
    } else {
        char address[20] = {0};
        if (QUELHAGetConf(HA_CONF_REMOTE_DRBD_IP, 0, address, sizeof(address)) != 0) {
            HA_LOG(ERROR, "Failed to get remote drbd ip");
        } else {
            sent = HARsyncToRemote(address, path.c_str()) == 1;
        }
    }
    // The local file is removed whether or not the copy succeeded, so a request is not left behind
    // on this node.
    RemoveFile(path);
    return sent;
}

// Runs the call directly for the local node and through the unlimited relay for the remote one. A
// null value stands for an offline peer, a failed relay, an answer without success or another node
// type, so the peer's own error answer does not reach the caller.
Json::Value ExecuteFirmwareUpgradeWebapi(const std::string& method, const _tag_NODE_TYPE_& nodeType,
                                         const Json::Value& params) {
    if (nodeType == HA_NODE_LOCAL) {
        return QUEL::APIRunner::Exec(
            QUEL::ExecParam(kFirmwareUpgradeApi, method, 1, params, "admin"));
    }
    if (nodeType == HA_NODE_REMOTE) {
        if (!RemoteOnline()) {
            return Json::Value();
        }
        HAWebapiInfo info(kFirmwareUpgradeApi, method, 1,
                          params.isNull() ? Json::Value(Json::objectValue) : params);
        Json::Value reply;
        if (QUELHASendWebAPIToRemote(info, reply, true) == 0) {
            return reply;
        }
        return Json::Value();
    }
    return Json::Value();
}

}  // namespace Util
}  // namespace Lib
}  // namespace HA
}  // namespace QUEL
