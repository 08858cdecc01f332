// The multicast group and port of each ring of the present Corosync configuration, as the link
// records of the heartbeat link (ring 0) and of the HA link (ring 1) hold them.
#define HA_LOG_UNIT "ha"
#include "internal/halog.h"

#include <errno.h>
#include <string.h>

#include <string>

#include <quelha/ha_split_brain.h>
#include <quelplatform/quelenv.h>

namespace {

const char kCorosyncConf[] = "/usr/quel/etc/packages/Pairvault/corosync/corosync.conf";
// The configuration is a few hundred bytes; anything far larger is not one.
const size_t kMaxConf = 1024 * 1024;
// Log lines quote at most this much of a line of the file.
const size_t kMaxQuoted = 128;
const char kBindKey[] = "bindnetaddr:";
// The address stands this far after the start of "bindnetaddr:" ("bindnetaddr: " and a blank).
const size_t kBindOffset = 13;
const char kHeartbeatPrefix[] = "169.254";
const int kMaxRings = 2;

// Lines of the configuration, one after the other; the last one needs no line end.
class Lines {
  public:
    explicit Lines(const std::string& text) : text_(text) {}

    bool Next(std::string& line) {
        if (pos_ >= text_.size()) {
            return false;
        }
        size_t end = text_.find('\n', pos_);
        if (end == std::string::npos) {
            end = text_.size();
        }
        line.assign(text_, pos_, end - pos_);
        pos_ = end + 1;
        return true;
    }

  private:
    const std::string& text_;
    size_t pos_ = 0;
};

// A line as a log line quotes it: its first characters, control characters as blanks.
std::string Quoted(const std::string& line) {
    std::string quoted = line.substr(0, kMaxQuoted);
    for (char& c : quoted) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            c = ' ';
        }
    }
    return quoted;
}

// The value after the first colon of the line, the blanks after it skipped: at most max
// characters of the set, into the field (size max + 1 at least). False when there is none.
bool ScanValue(const std::string& line, const char* set, size_t max, char* field) {
    size_t at = line.find(':');
    if (at == std::string::npos) {
        return false;
    }
    ++at;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r')) {
        ++at;
    }
    size_t n = 0;
    while (at + n < line.size() && n < max && line[at + n] != '\0' &&
           strchr(set, line[at + n]) != nullptr) {
        ++n;
    }
    if (n == 0) {
        return false;
    }
    memcpy(field, line.data() + at, n);
    field[n] = '\0';
    return true;
}

}  // namespace

int HAGetCorosyncMcastInfo(HA_LINK_INFO* ring0, HA_LINK_INFO* ring1) {
    if (ring0 == nullptr || ring1 == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    std::string conf;
    const quelenv::ReadResult read = quelenv::node::Read(kCorosyncConf, conf, kMaxConf);
    if (read != quelenv::ReadResult::kRead) {
        const int error = read == quelenv::ReadResult::kMissing    ? ENOENT
                          : read == quelenv::ReadResult::kTooLarge ? EFBIG
                          : errno != 0                             ? errno
                                                                   : EINVAL;
        HA_LOG(ERROR, "Failed to open corosync conf file: %s", strerror(error));
        return -1;
    }
    Lines lines(conf);
    std::string line;
    int rings = 0;
    while (rings < kMaxRings && lines.Next(line)) {
        const size_t key = line.find(kBindKey);
        if (key == std::string::npos) {
            continue;
        }
        ++rings;
        const size_t address = key + kBindOffset;
        const bool heartbeat =
            address < line.size() &&
            line.compare(address, strlen(kHeartbeatPrefix), kHeartbeatPrefix) == 0;
        HA_LINK_INFO* ring = heartbeat ? ring0 : ring1;
        if (!lines.Next(line)) {
            HA_LOG(ERROR, "Failed to get ip from corosync conf: %s", "end of file");
            return -1;
        }
        char group[sizeof(ring->szMcastIP)];
        if (!ScanValue(line, "0123456789.", 15, group)) {
            HA_LOG(ERROR, "Failed to scan mcasIP from corosync conf: %s", Quoted(line).c_str());
            return -1;
        }
        if (!lines.Next(line)) {
            HA_LOG(ERROR, "Failed to get port form corosync conf: %s", "end of file");
            return -1;
        }
        char port[sizeof(ring->szMcastPort)];
        if (!ScanValue(line, "0123456789", 5, port)) {
            HA_LOG(ERROR, "Failed to scan mcasPort from corosync conf: %s", Quoted(line).c_str());
            return -1;
        }
        memcpy(ring->szMcastIP, group, sizeof(group));
        memcpy(ring->szMcastPort, port, sizeof(port));
    }
    return 0;
}
