// Runs commands through pipes, moves JSON between values, text and files, reads streams line by
// line and takes file locks. A recorded command has its output copied to a fixed file, which is
// read back into the log only if the command fails. Line reading joins a stream buffer over a
// borrowed descriptor with a character table in which newline is the sole separator; grepFile
// builds on both. The JSON getters share one pattern: they check presence and exact type first,
// and write to the output argument only on success.
#define HA_LOG_UNIT "util/util"
#include "internal/halog.h"
#include "internal/json_text.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <streambuf>
#include <vector>

#include <quelha/util.h>
#include <quelplatform/quelenv.h>

namespace {

// One path for all recorded commands: HARecordCommandOutput replaces the file and
// HALogCommandFailure reads it back, so the two have to run one after the other for the same
// command.
const char* const kCmdOutputPath = "/tmp/ha/cmd_output";
const size_t kCopyBufferSize = 1024;

// fgets takes its size as an int. A buffer size of 3000000000 is cut to INT_MAX, 2147483647,
// instead of turning negative in the conversion.
int ClampSize(size_t size) {
    return size > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
}

// Reads the rest of a pipe and drops it, so that the command ends on its own and its status is
// its own rather than that of a broken pipe.
void DrainPipe(FILE* pipe) {
    char discard[kCopyBufferSize];
    while (fread(discard, 1, sizeof(discard), pipe) > 0) {
    }
}

// Copies everything the command prints into the output copy, replacing the previous one.
void HARecordCommandOutput(FILE* pipe) {
    if (pipe == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return;
    }
    // Removed before the open, so that if the new copy cannot be created, HALogCommandFailure does
    // not find the output of an earlier command.
    quelenv::node::Remove(kCmdOutputPath);
    FILE* out = quelenv::node::OpenStream(kCmdOutputPath, "w");
    if (out == nullptr) {
        HA_LOG(ERROR, "Fail to open %s", kCmdOutputPath);
        DrainPipe(pipe);
        return;
    }
    char buffer[kCopyBufferSize];
    bool failed = false;
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        if (fwrite(buffer, 1, n, out) != n) {
            failed = true;
            break;
        }
    }
    // Buffered data may reach the file only at fclose, so a full disk can first show up here even
    // though each fwrite succeeded.
    if (fclose(out) != 0) {
        failed = true;
    }
    if (failed) {
        HA_LOG(ERROR, "Fail to write %s", kCmdOutputPath);
        DrainPipe(pipe);
    }
}

// Logs a failed command with its command line and every line it printed.
void HALogCommandFailure(char* const argv[], int exitStatus) {
    // Without an output copy nothing is logged here, not even the command line; the caller still
    // gets the status.
    if (QLIBCFileExist(kCmdOutputPath) != 1) {
        return;
    }
    std::string cmdline = argv[0];
    for (int i = 1; argv[i] != nullptr; ++i) {
        cmdline += " ";
        cmdline += argv[i];
    }
    HA_LOG(ERROR, "execute drbd cmd failed: %s. %d", cmdline.c_str(), exitStatus);

    FILE* in = quelenv::node::OpenStream(kCmdOutputPath, "r");
    if (in == nullptr) {
        return;
    }
    char line[kCopyBufferSize];
    // A line longer than 1023 characters arrives in several pieces, each logged as its own entry;
    // only the piece that ends in a newline has it removed.
    while (fgets(line, sizeof(line), in) != nullptr) {
        size_t len = strlen(line);
        if (len > 0 && line[len - 1] == '\n') {
            line[len - 1] = '\0';
        }
        HA_LOG(ERROR, "%s", line);
    }
    fclose(in);
}

// Reads a descriptor that it does not own, through a buffer of its own.
class DescriptorBuf : public std::streambuf {
  public:
    explicit DescriptorBuf(int fd) : fd_(fd), buffer_(8192) {}

  protected:
    // Called by the stream when its buffer is used up: one read refills up to 8192 bytes and the
    // get pointers are set to what arrived. End of file and a read error both come out as end of
    // stream.
    int_type underflow() override {
        if (gptr() < egptr()) {
            return traits_type::to_int_type(*gptr());
        }
        ssize_t n;
        do {
            // A read interrupted by a signal is repeated; otherwise it would look like the end of
            // the data.
            n = read(fd_, buffer_.data(), buffer_.size());
        } while (n < 0 && errno == EINTR);
        if (n <= 0) {
            return traits_type::eof();
        }
        setg(buffer_.data(), buffer_.data(), buffer_.data() + n);
        return traits_type::to_int_type(*gptr());
    }

  private:
    int fd_;
    std::vector<char> buffer_;
};

class DescriptorStream : public std::istream {
  public:
    // The base class is built before buf_ exists, so it starts with a null buffer, which sets
    // badbit. The rdbuf call then attaches the finished buffer and clears that state.
    explicit DescriptorStream(int fd) : std::istream(nullptr), buf_(fd) { rdbuf(&buf_); }

  private:
    DescriptorBuf buf_;
};

// No character has a class except newline, which counts as space. With this table >> into a string
// reads up to the next newline, keeps blanks and tabs, and skips empty lines: "a b\n\nc" gives "a
// b" and then "c". The table is static because the facet keeps a pointer to it.
const std::ctype<char>::mask* LineReaderTable() {
    static std::vector<std::ctype<char>::mask> table(std::ctype<char>::table_size, 0);
    table[static_cast<unsigned char>('\n')] = std::ctype_base::space;
    return table.data();
}

}  // namespace

// Returns 0 on success, -1 when the command cannot be started, and otherwise the raw wait status,
// not the exit code.
int HACommandExecAndRecordFail(char* const argv[]) {
    if (argv == nullptr || argv[0] == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    FILE* pipe = QLIBCPopenv(argv[0], "rB", argv);
    if (pipe == nullptr) {
        HA_LOG(ERROR, "Failed to popen for cmd: %s", argv[0]);
        return -1;
    }
    HARecordCommandOutput(pipe);
    int status = QLIBCPclose(pipe);
    // The low seven bits hold a terminating signal, the next byte the exit code. Exit code 3 gives
    // status 768: the log shows 3 and the caller receives 768. Death by signal 9 gives status 9,
    // so the exit code alone would look like success.
    if ((status & 0x7f) == 0 && ((status >> 8) & 0xff) == 0) {
        return 0;
    }
    HALogCommandFailure(argv, (status >> 8) & 0xff);
    return status;
}

// Stores the first line, including its newline if it fits, and returns the raw status from
// QLIBCPclose. The buffer keeps its former contents when the command prints nothing or size is 1.
int HACommandExecAndGetLine(char* const argv[], char* buffer, size_t size) {
    if (argv == nullptr || argv[0] == nullptr || buffer == nullptr || size == 0) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    FILE* pipe = QLIBCPopenv(argv[0], "r", argv);
    if (pipe == nullptr) {
        return -1;
    }
    if (size > 1) {
        fgets(buffer, ClampSize(size), pipe);
    }
    // The rest of the output is read before closing, so that a command printing more than one line
    // can finish normally.
    DrainPipe(pipe);
    return QLIBCPclose(pipe);
}

// Returns 1 for success and 0 for failure, unlike the command and line helpers here, which report
// failure as -1.
int HAJson2File(const char* path, const Json::Value& value) {
    if (path == nullptr) {
        HA_LOG(ERROR, "Bad parameter");
        return 0;
    }
    Json::FastWriter writer;
    const std::string text = writer.write(value);
    bool openFailed = false;
    if (!quelenv::node::Write(path, text, quelenv::kKeepMode, &openFailed)) {
        if (openFailed) {
            HA_LOG(ERROR, "Failed to open %s", path);
        } else {
            HA_LOG(ERROR, "Failed to write to %s", path);
        }
        return 0;
    }
    return 1;
}

Json::Value HAFile2Json(const char* path) {
    // Stays null for a null path. Failures further down return a fresh null instead of root, so
    // nothing half parsed gets out; a file holding just null looks the same to the caller.
    Json::Value root;
    if (path == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return root;
    }
    // A path that cannot be read as a file (a folder, a FIFO, an I/O error) is one that cannot be
    // opened; a file too large or too deeply nested to be a document is one that does not parse.
    std::string errors;
    switch (json_text::ReadFile(path, json_text::Form::kFirstValue, false, root, &errors)) {
        case json_text::Result::kParsed:
            return root;
        case json_text::Result::kMissing:
        case json_text::Result::kUnreadable:
            return Json::Value();
        case json_text::Result::kTooLarge:
        case json_text::Result::kTooDeep:
        case json_text::Result::kSyntax:
            break;
    }
    HA_LOG(ERROR, "Failed to parse json file %s: %s", path, errors.c_str());
    return Json::Value();
}

// Failure is reported as the boolean false, not as null as in HAFile2Json, so a text that itself
// holds false cannot be told from one that does not parse.
Json::Value GetJsonFromString(const std::string& text) {
    Json::Value root;
    if (json_text::Parse(text, json_text::Form::kFirstValue, true, root) !=
        json_text::Result::kParsed) {
        HA_LOG(ERROR, "Failed to parse response");
        return Json::Value(false);
    }
    return root;
}

// Returns 0 with the first line in the buffer, its newline kept if it fits, or -1 on bad
// arguments, a failed open or an empty file.
int HAFileGetLine(const char* path, char* buffer, size_t size) {
    if (path == nullptr || buffer == nullptr || size == 0) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    FILE* in = quelenv::node::OpenStream(path, "r");
    if (in == nullptr) {
        HA_LOG(ERROR, "Failed to open file(%s): %s", path, strerror(errno));
        return -1;
    }
    int rc = 0;
    // A buffer of one byte has room for the terminator only, so it counts as a failed read and is
    // not touched.
    if (size < 2 || fgets(buffer, ClampSize(size), in) == nullptr) {
        HA_LOG(ERROR, "Failed to get line from %s", path);
        rc = -1;
    }
    fclose(in);
    return rc;
}

namespace QUEL {
namespace HA {
namespace Lib {
namespace Util {

// The false keeps the facet from deleting the static table; the 0 lets the last locale that holds
// the facet delete it.
LineReader::LineReader() : std::ctype<char>(LineReaderTable(), false, 0) {}

LineReader::~LineReader() {}

// The stream reads the descriptor directly: bytes already buffered in the FILE are not seen, and
// the FILE must stay open while the stream is in use. On success the facet belongs to the stream's
// locale; when nullptr is returned it still belongs to the caller.
std::unique_ptr<std::istream> getInputLineStream(FILE* stream, std::ctype<char>* facet) {
    if (stream == nullptr || feof(stream) || ferror(stream)) {
        return nullptr;
    }
    int fd = fileno(stream);
    if (fd < 0) {
        return nullptr;
    }
    std::unique_ptr<std::istream> in(new DescriptorStream(fd));
    if (facet != nullptr) {
        in->imbue(std::locale(in->getloc(), facet));
    }
    return in;
}

// Looks for pattern as plain text, not as an expression, and stops at the first line that contains
// it. The result is none when the stream cannot be read at all, and false when it was read without
// a match.
boost::optional<bool> grepFile(FILE* stream, const std::string& pattern) {
    LineReader* facet = new LineReader();
    std::unique_ptr<std::istream> in = getInputLineStream(stream, facet);
    if (!in) {
        // No locale has taken the facet over in this case, so it must be deleted here; after a
        // successful call that would free it twice.
        delete facet;
        return boost::none;
    }
    std::string line;
    while (*in >> line) {
        if (line.find(pattern) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// HAResourceUnlock gets the address of this parameter, so whatever it does to the pointer stays
// local to this call.
void UnlockResourceFile::operator()(FILE* handle) const {
    HAResourceUnlock(&handle);
}

// A failed lock gives an empty handle, so callers must test the result before relying on the lock.
ResourceLockHandle lockResource(HA_RESOURCE_LOCK_TYPE type, unsigned wait) {
    FILE* handle = nullptr;
    if (HAResourceLock(&handle, type, wait) < 0) {
        return ResourceLockHandle();
    }
    return ResourceLockHandle(handle);
}

int lockFile(const std::string& path, int flags, int operation) {
    // A missing lock file is created, readable by its owner only.
    int fd = quelenv::node::Open(path, flags | O_CREAT, 0600);
    if (fd < 0) {
        HA_LOG(WARN, "Failed to open %s: %s", path.c_str(), strerror(errno));
        return -1;
    }
    if (flock(fd, operation) != 0) {
        HA_LOG(WARN, "Failed to lock %s: %s", path.c_str(), strerror(errno));
        // Closed only after the message has been logged, because close may change errno.
        close(fd);
        return -1;
    }
    // The lock lasts as long as the open descriptor, so the caller has to keep it open and close
    // it to release the lock.
    return fd;
}

namespace JSON {

namespace {

// JsonCpp's isInt and its relatives also accept a real number without a fraction, such as 5.0.
// Asking for the stored type first keeps those out of the integer getters.
bool IsIntegerType(const Json::Value& v) {
    return v.type() == Json::intValue || v.type() == Json::uintValue;
}

}  // namespace

// The object check comes first because isMember may not be used on other types such as arrays or
// texts. A member whose value is null counts as present.
bool CheckField(const Json::Value& value, const std::string& key) {
    return !value.isNull() && value.type() == Json::objectValue && value.isMember(key);
}

bool GetStringValue(const Json::Value& value, const std::string& key, std::string& out) {
    if (!CheckField(value, key) || value[key].type() != Json::stringValue) {
        return false;
    }
    out = value[key].asString();
    return true;
}

// The range is checked before conversion: 3000000000 is refused here but accepted by
// GetUnsignedValue, while -1 passes here and is refused there.
bool GetIntValue(const Json::Value& value, const std::string& key, int& out) {
    if (!CheckField(value, key) || !IsIntegerType(value[key]) || !value[key].isInt()) {
        return false;
    }
    out = value[key].asInt();
    return true;
}

bool GetUnsignedValue(const Json::Value& value, const std::string& key, unsigned int& out) {
    if (!CheckField(value, key) || !IsIntegerType(value[key]) || !value[key].isUInt()) {
        return false;
    }
    out = value[key].asUInt();
    return true;
}

bool GetInt64Value(const Json::Value& value, const std::string& key, int64_t& out) {
    if (!CheckField(value, key) || !IsIntegerType(value[key]) || !value[key].isInt64()) {
        return false;
    }
    out = value[key].asInt64();
    return true;
}

bool GetUnsigned64Value(const Json::Value& value, const std::string& key, uint64_t& out) {
    if (!CheckField(value, key) || !IsIntegerType(value[key]) || !value[key].isUInt64()) {
        return false;
    }
    out = value[key].asUInt64();
    return true;
}

bool GetBoolValue(const Json::Value& value, const std::string& key, bool& out) {
    if (!CheckField(value, key) || value[key].type() != Json::booleanValue) {
        return false;
    }
    out = value[key].asBool();
    return true;
}

bool GetJsonObjectValue(const Json::Value& value, const std::string& key, Json::Value& out) {
    if (!CheckField(value, key) || value[key].type() != Json::objectValue) {
        return false;
    }
    out = value[key];
    return true;
}

bool GetJsonArrayValue(const Json::Value& value, const std::string& key, Json::Value& out) {
    if (!CheckField(value, key) || value[key].type() != Json::arrayValue) {
        return false;
    }
    out = value[key];
    return true;
}

// Accepts a member of any type, null included, so success says only that the key is there.
bool GetJsonValue(const Json::Value& value, const std::string& key, Json::Value& out) {
    if (!CheckField(value, key)) {
        return false;
    }
    out = value[key];
    return true;
}

}  // namespace JSON

// Both sides must already be arrays; a null destination is refused, not turned into one. On
// refusal the destination is unchanged.
bool ConcatJsonArray(Json::Value& destination, const Json::Value& source) {
    if (destination.type() != Json::arrayValue || source.type() != Json::arrayValue) {
        return false;
    }
    // A copy, so that an array can be appended to itself.
    const Json::Value elements = source;
    // Walking the copy keeps the loop finite when both arguments are the same value: [1,2] becomes
    // [1,2,1,2].
    for (const auto& element : elements) {
        destination.append(element);
    }
    return true;
}

}  // namespace Util
}  // namespace Lib
}  // namespace HA
}  // namespace QUEL
