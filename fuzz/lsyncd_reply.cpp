// The readers of a file-sync process's reply (the unit of QUEL::HA::Lib::SystemSync): the count
// line, then the status lines and the event lines, on a descriptor of any content, against a
// model of the reply of their own; and the line reader with texts of several sizes, which must
// never write past the room it is given.
//
// Input: the bytes of the data FIFO, as the process would write them.
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include <quelplatform/quelenv.h>

#include "fuzz_support.h"
#include "internal/system_sync_internal.h"

namespace {

namespace SystemSync = QUEL::HA::Lib::SystemSync;

const char kReply[] = "/tmp/ha/lsyncd.reply";

// What a reply of these bytes says, modelled line by line.
struct Model {
    int result = 0;
    bool counted = false;
    std::map<std::string, bool> flags;
    std::vector<std::string> errors;
    std::vector<std::pair<std::string, std::string>> events;
};

// The next line from pos: 0 a line, 1 a line that gives nothing, or the failure code.
int NextLine(const std::string& input, size_t& pos, std::string& line) {
    const size_t end = input.find('\n', pos);
    const size_t available = (end == std::string::npos ? input.size() : end) - pos;
    if (available > SystemSync::kLsyncdLineMax || end == std::string::npos) {
        return SystemSync::LSYNCD_REPLY_ENDED;
    }
    line = input.substr(pos, available);
    pos = end + 1;
    if (line.size() >= SystemSync::kLsyncdBufferSize || line.find('\0') != std::string::npos) {
        line.clear();
        return 1;
    }
    return 0;
}

Model Expect(const std::string& input) {
    Model model;
    size_t pos = 0;
    std::string line;
    int rc = NextLine(input, pos, line);
    if (rc < 0) {
        model.result = rc;
        return model;
    }
    // Decimal digits alone (leading zeros too), at most the largest count.
    long count = 0;
    bool digits = rc == 0 && !line.empty();
    for (size_t i = 0; digits && i < line.size(); ++i) {
        digits = line[i] >= '0' && line[i] <= '9';
        count = count * 10 + (line[i] - '0');
        digits = digits && count <= SystemSync::kLsyncdMaxReplyLines;
    }
    if (!digits) {
        model.result = SystemSync::LSYNCD_BAD_COUNT;
        return model;
    }
    model.counted = true;
    for (long i = 0; i < count; ++i) {
        rc = NextLine(input, pos, line);
        if (rc < 0) {
            model.result = rc;
            return model;
        }
        const size_t colon = line.find(':');
        if (rc != 0 || colon == std::string::npos) {
            continue;
        }
        const std::string key = line.substr(0, colon);
        const std::string value = line.substr(colon + 1);
        model.events.emplace_back(key, value);
        if (key == "error desc") {
            model.errors.push_back(value);
        } else {
            model.flags[key] = value == "true";
        }
    }
    return model;
}

int OpenReply() {
    const int fd = quelenv::node::Open(kReply, O_RDONLY | O_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quelha_fuzz::InitNodeRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quelha_fuzz::ResetLog();
    const std::string input = quelha_fuzz::Bytes(data, size);
    quelha_fuzz::WriteNodeFile(kReply, input);
    const Model model = Expect(input);

    // The status.
    int fd = OpenReply();
    int count = -1;
    int rc = SystemSync::ReadLsyncdCount(fd, count);
    SystemSync::LsyncdStatus status;
    if (rc == 0) {
        FUZZ_CHECK(model.counted);
        FUZZ_CHECK(count >= 0 && count <= SystemSync::kLsyncdMaxReplyLines);
        rc = SystemSync::ReadLsyncdStatusLines(fd, count, status);
    } else {
        FUZZ_CHECK(!model.counted);
        FUZZ_CHECK(count == -1);
    }
    close(fd);
    FUZZ_CHECK(rc == model.result);
    FUZZ_CHECK(status.flags == model.flags);
    FUZZ_CHECK(status.errors == model.errors);

    // The events, appended to what the list held.
    fd = OpenReply();
    std::vector<SystemSync::LsyncdEvent> events{{"kept", "before"}};
    rc = SystemSync::ReadLsyncdCount(fd, count);
    if (rc == 0) {
        rc = SystemSync::ReadLsyncdEventLines(fd, count, events);
    }
    close(fd);
    FUZZ_CHECK(rc == model.result);
    FUZZ_CHECK(events.size() == model.events.size() + 1);
    FUZZ_CHECK(events[0].key == "kept" && events[0].value == "before");
    for (size_t i = 0; i < model.events.size(); ++i) {
        FUZZ_CHECK(events[i + 1].key == model.events[i].first);
        FUZZ_CHECK(events[i + 1].value == model.events[i].second);
    }

    // The first line into texts of several sizes: at most size-1 characters and a terminator,
    // nothing beyond.
    const size_t sizes[] = {0, 1, 2, 16, 255, 256};
    for (size_t room : sizes) {
        std::vector<char> text(room + 16, 'x');
        fd = OpenReply();
        size_t pos = 0;
        std::string line;
        const int expected = NextLine(input, pos, line);
        rc = SystemSync::ReadFifoLine(fd, text.data(), room);
        close(fd);
        FUZZ_CHECK(rc == expected || (expected == 1 && rc == SystemSync::kLsyncdLineWithNul) ||
                   (expected == 1 && rc == SystemSync::kLsyncdLineTooLong));
        for (size_t i = room; i < text.size(); ++i) {
            FUZZ_CHECK(text[i] == 'x');
        }
        if (room > 0) {
            const std::string got(text.data(), strnlen(text.data(), room));
            FUZZ_CHECK(got == (rc == 0 ? line.substr(0, room - 1) : std::string()));
        }
    }
    return 0;
}
