#define HA_LOG_UNIT "cib"
#include "internal/cib_internal.h"
#include "internal/halog.h"
#include "internal/json_text.h"
#include "internal/text_helpers.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>

#include <algorithm>
#include <string>
#include <vector>

#include <quelha/cib.h>
#include <quelha/util_node.h>
#include <quelplatform/hacore.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>

namespace {

struct InfosetFiles {
    HA_INFOSET_TYPE type;
    const char* local;
    const char* remote;
};

const InfosetFiles kInfosetFiles[] = {
    {HA_INFOSET_IF, "/tmp/ha/info_if.local", "/tmp/ha/info_if.remote"},
    {HA_INFOSET_HD, "/tmp/ha/info_hd.local", "/tmp/ha/info_hd.remote"},
    {HA_INFOSET_MD, "/tmp/ha/info_md.local", "/tmp/ha/info_md.remote"},
    {HA_INFOSET_NODE, "/tmp/ha/info_node.local", "/tmp/ha/info_node.remote"},
    {HA_INFOSET_SPACE, "/tmp/ha/info_space.local", "/tmp/ha/info_space.remote"},
};

}  // namespace

const char* CibInfosetFile(HA_INFOSET_TYPE infosetType, bool local) {
    for (const InfosetFiles& f : kInfosetFiles) {
        if (f.type == infosetType) {
            return local ? f.local : f.remote;
        }
    }
    return nullptr;
}

CibInfosetReadResult CibInfosetRead(HA_INFOSET_TYPE infosetType, int nodeType, Json::Value& value,
                                    std::string& path) {
    value = Json::Value();
    path.clear();
    const char* file = CibInfosetFile(infosetType, HANodeTypeTransform(nodeType) == HA_NODE_LOCAL);
    if (file == nullptr) {
        return CIB_INFOSET_BROKEN;
    }
    path = file;
    switch (json_text::ReadFile(path, json_text::Form::kFirstValue, false, value)) {
        case json_text::Result::kParsed:
            return CIB_INFOSET_READ;
        case json_text::Result::kMissing:
            return CIB_INFOSET_MISSING;
        default:
            return CIB_INFOSET_BROKEN;
    }
}

// ---- Pacemaker tools ---------------------------------------------------------------------------
namespace {

const char* const kCrmAttribute = "/var/packages/Pairvault/target/usr/bin/crm_attribute";
const char* const kCrmResource = "/var/packages/Pairvault/target/usr/bin/crm_resource";
const char* const kCibadmin = "/var/packages/Pairvault/target/usr/bin/cibadmin";

// The exit status with which crm_attribute (Pacemaker's CRM_EX_NOSUCH) says that the attribute,
// or the node, is not in the CIB.
const int kToolNoSuchStatus = 105;

// The tools' output lines are short (an attribute line, a parameter value); a first line longer
// than this is no output of theirs, and holding it would only cost memory.
const size_t kMaxOutputLine = 1 << 20;

// The host list of the ping resource that means "no ping server" (see ConfPrepareDefault), read
// into a buffer of this size.
const char* const kNoPingServer = "127.0.0.1";
const int kHostListSize = 1024;

// A node name that goes into an XPath query: letters, digits, "-", "_" and ".", at most this many.
const size_t kMaxXPathNodeName = 63;

// The tools print what they did on standard output ("Deleted nodes attribute: ...", the matched
// XML of a query). That is no output of the caller's, whose standard output may be a reply (a
// web-API handler): it goes to /dev/null.
const int kToolExecOptions = QLIBC_EXEC_WAIT | QLIBC_EXEC_STDOUT_NULL;

// Outcome of reading a first output line.
enum class LineRead {
    kLine,    // line holds the first line, its line feed included when there was one
    kNone,    // the output ended at once
    kFailed,  // a read error (errno set), or a line longer than kMaxOutputLine
};

// Reads the first line of the stream, at most kMaxOutputLine bytes, with its line end.
LineRead ReadFirstLine(FILE* stream, std::string& line) {
    line.clear();
    errno = 0;
    for (;;) {
        const int c = getc(stream);
        if (c == EOF) {
            if (ferror(stream)) {
                return LineRead::kFailed;
            }
            return line.empty() ? LineRead::kNone : LineRead::kLine;
        }
        if (line.size() == kMaxOutputLine) {
            errno = EMSGSIZE;
            return LineRead::kFailed;
        }
        line.push_back(static_cast<char>(c));
        if (c == '\n') {
            return LineRead::kLine;
        }
    }
}

bool IsXPathNodeName(const char* node) {
    const size_t length = strlen(node);
    if (length == 0 || length > kMaxXPathNodeName) {
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        const char c = node[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        if (!ok) {
            return false;
        }
    }
    return true;
}

bool ExitedWith(int status, int code) {
    return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

// Runs crm_attribute with the node, the name and the operation's words; the exit status, -1
// when it cannot be run.
int RunCrmAttribute(const char* node, const char* name, const char* operation, const char* value) {
    if (value != nullptr) {
        return QLIBCExecl(kToolExecOptions, kCrmAttribute, "--type", "nodes", "--node", node,
                          "--name", name, operation, value, static_cast<char*>(nullptr));
    }
    return QLIBCExecl(kToolExecOptions, kCrmAttribute, "--type", "nodes", "--node", node, "--name",
                      name, operation, static_cast<char*>(nullptr));
}

}  // namespace

namespace cib_internal {

AttrLine ReadAttributeLine(FILE* stream, char* buffer, size_t size) {
    std::string line;
    switch (ReadFirstLine(stream, line)) {
        case LineRead::kNone:
            return AttrLine::kNotSet;
        case LineRead::kFailed:
            HA_LOG(ERROR, "%s", strerror(errno != 0 ? errno : EIO));
            return AttrLine::kFailed;
        case LineRead::kLine:
            break;
    }
    const size_t at = line.find("value=");
    if (at == std::string::npos) {
        HA_LOG(ERROR, "CIB parsing error");
        return AttrLine::kFailed;
    }
    std::string rest = line.substr(at);
    if (!rest.empty() && rest.back() == '\n') {
        rest.pop_back();
    }
    // "value= " is how the package's tool prints an empty value, "value=" how Debian's does.
    if (rest == "value= " || rest == "value=") {
        return AttrLine::kEmpty;
    }
    // The value runs to the line end; a NUL inside it ends the text, as it would for any reader.
    const std::string value(rest.c_str() + strlen("value="));
    if (value.empty()) {
        HA_LOG(ERROR, "No matched string");
        return AttrLine::kFailed;
    }
    if (value == "(null)") {
        return AttrLine::kNotSet;
    }
    const size_t n = std::min(value.size(), size - 1);
    memcpy(buffer, value.data(), n);
    buffer[n] = '\0';
    return AttrLine::kValue;
}

bool ReadParameterLine(FILE* stream, std::string& line) {
    switch (ReadFirstLine(stream, line)) {
        case LineRead::kNone:
            line.clear();
            return true;
        case LineRead::kFailed: {
            const int error = errno != 0 ? errno : EIO;
            HA_LOG(ERROR, "getline: %d, %s", error, strerror(error));
            line.clear();
            return false;
        }
        case LineRead::kLine:
            break;
    }
    const char* const blanks = " \t\n\v\f\r";
    const size_t first = line.find_first_not_of(blanks);
    if (first == std::string::npos) {
        line.clear();
        return true;
    }
    const size_t last = line.find_last_not_of(blanks);
    line = line.substr(first, last - first + 1);
    return true;
}

int CibInfosetWrite(HA_INFOSET_TYPE infosetType, const Json::Value& value) {
    const char* path = CibInfosetFile(infosetType, true);
    if (path == nullptr) {
        HA_LOG(ERROR, "Failed to write info set %d", static_cast<int>(infosetType));
        return -1;
    }
    Json::FastWriter writer;
    if (!quelenv::node::Write(path, writer.write(value))) {
        HA_LOG(ERROR, "Failed to write info set %s", path);
        return -1;
    }
    HAInfosetSend(infosetType, path);
    return 0;
}

}  // namespace cib_internal

int CibNodeAttrSet(const char* node, const char* name, const char* value) {
    if (node == nullptr || name == nullptr || value == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    const int status = RunCrmAttribute(node, name, "--update", value);
    return status < 0 ? -1 : status;
}

int CibNodeAttrDel(const char* node, const char* name) {
    if (node == nullptr || name == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    const int status = RunCrmAttribute(node, name, "--delete", nullptr);
    return status < 0 ? -1 : status;
}

int CibNodeAttrGet(const char* node, const char* name, char* buffer, int size) {
    if (node == nullptr || name == nullptr || buffer == nullptr || size < 1) {
        if (buffer != nullptr && size >= 1) {
            buffer[0] = '\0';
        }
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    if (*node == '\0') {
        HA_LOG(DEBUG, "empty node");
        return 0;
    }
    quelha_internal::ArgVector args{kCrmAttribute, "--type", "nodes", "--node",
                                    node,          "--name", name,    "--query"};
    FILE* pipe = QLIBCPopenv(kCrmAttribute, "r", args.data());
    if (pipe == nullptr) {
        HA_LOG(ERROR, "%s", strerror(errno != 0 ? errno : ENOENT));
        buffer[0] = '\0';
        return -1;
    }
    const cib_internal::AttrLine line =
        cib_internal::ReadAttributeLine(pipe, buffer, static_cast<size_t>(size));
    const int status = QLIBCPclose(pipe);
    int result = -1;
    if (ExitedWith(status, 0) || ExitedWith(status, kToolNoSuchStatus)) {
        switch (line) {
            case cib_internal::AttrLine::kNotSet:
                result = -2;
                break;
            case cib_internal::AttrLine::kValue:
            case cib_internal::AttrLine::kEmpty:
                // A value with the status of a missing attribute says two things at once.
                result = ExitedWith(status, 0) ? 0 : -1;
                break;
            case cib_internal::AttrLine::kFailed:
                break;
        }
    }
    if (result == -1 && line != cib_internal::AttrLine::kFailed) {
        HA_LOG(ERROR, "crm_attribute failed with exit code 0x%X", static_cast<unsigned>(status));
    }
    if (result < 0) {
        buffer[0] = '\0';
    }
    return result;
}

int CibResourceParamGet(const char* resource, const char* parameter, char* buffer, int size) {
    if (resource == nullptr || parameter == nullptr || buffer == nullptr || size < 1) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    HA_LOG(INFO, "Get pacemaker resource %s parameter %s", resource, parameter);
    quelha_internal::ArgVector args{kCrmResource, "--resource", resource, "--get-parameter",
                                    parameter};
    FILE* pipe = QLIBCPopenv(kCrmResource, "r", args.data());
    if (pipe == nullptr) {
        HA_LOG_PLATFORM(ERROR, "QLIBCPopenv failed");
        return -1;
    }
    std::string line;
    const bool read = cib_internal::ReadParameterLine(pipe, line);
    const int status = QLIBCPclose(pipe);
    if (!read) {
        return -1;
    }
    if (!ExitedWith(status, 0)) {
        HA_LOG(ERROR, "crm_resource failed with exit code 0x%X", static_cast<unsigned>(status));
        return -1;
    }
    // The copy is made beside the buffer, so that a value that does not fit leaves it as it was.
    std::vector<char> copy(static_cast<size_t>(size));
    const int n = HASnprintf(copy.data(), copy.size(), "%s", line.c_str());
    if (n < 0 || static_cast<size_t>(n) != line.size()) {
        HA_LOG(ERROR, "Failed to copy parameter");
        return -1;
    }
    memcpy(buffer, copy.data(), static_cast<size_t>(n) + 1);
    return n;
}

int CibResourceParamSet(const char* resource, const char* parameter, const char* value) {
    if (resource == nullptr || parameter == nullptr || value == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return 0;
    }
    HA_LOG(INFO, "Set/Update pacemaker resource %s parameter %s with value %s", resource, parameter,
           value);
    const int status =
        QLIBCExecl(kToolExecOptions, kCrmResource, "--resource", resource, "--set-parameter",
                   parameter, "--parameter-value", value, static_cast<char*>(nullptr));
    if (status != 0) {
        HA_LOG(ERROR, "crm_resource failed with exit code 0x%X", static_cast<unsigned>(status));
        return 0;
    }
    return 1;
}

int CibCheckPingServer(const char* node) {
    if (node == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return 1;
    }
    char hosts[kHostListSize];
    if (CibResourceParamGet("PING_SERVER_", "host_list", hosts, sizeof(hosts)) < 0) {
        HA_LOG(WARN, "Failed to get quorum server host list");
        return 1;
    }
    if (strcmp(hosts, kNoPingServer) == 0) {
        return 1;
    }
    if (HACrmIsResourceRunningAt(node, "PING_SERVER") != 1) {
        HA_LOG(INFO, "Resource %s is not running on %s, skip ping server checking", "PING_SERVER",
               node);
        return 1;
    }
    // The name becomes part of the query: a quote or a bracket in it would change what is asked.
    if (!IsXPathNodeName(node)) {
        HA_LOG(ERROR, "Invalid node name for the ping server check: %s", node);
        return 1;
    }
    const std::string xpath = FormattedString(
        "//nvpair[@id=\"status-%s-ping_server\" and @name=\"ping_server\" and @value=\"0\"]", node);
    const int status = QLIBCExecl(kToolExecOptions, kCibadmin, "--query", "--local", "--xpath",
                                  xpath.c_str(), static_cast<char*>(nullptr));
    if (status < 0) {
        HA_LOG_PLATFORM(ERROR, "QLIBCExecv failed");
        return 1;
    }
    return status == 0 ? 0 : 1;
}

int HAInfosetSend(HA_INFOSET_TYPE infosetType, const char* path) {
    const int status = HAStatusGet();
    if (status == HA_STATUS_STANDALONE || status == HA_STATUS_NO_PASSIVE) {
        return 1;
    }
    if (path == nullptr) {
        HA_LOG(ERROR, "Fail to send log message.");
        return 0;
    }
    const InfoSetMessage message = InfoSetMessage::Build(infosetType);
    if (SendAisMsg(message.data(), message.length(), path) == 0) {
        return 1;
    }
    HA_LOG(ERROR, "Failed to send ais msg");
    return 0;
}
