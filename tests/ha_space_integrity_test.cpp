// Volume and LUN integrity check (unit "ha_space_status"): the space list the active sends, the
// frame byte for byte, the passive's comparison and its reading of hostile frames, and the whole
// dialogue between two node roots, the passive's answer carried back by hand.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/ha_dc_status.h>
#include <quelha/ha_msg.h>
#include <quelha/ha_space_integrity.h>
#include <quelplatform/hacore.h>
#include <quelplatform/storage.h>

#include "message_support.h"
#include "node_root.h"

namespace {

using quelha_test::Blanks;
using quelha_test::Frame;
using quelha_test::NodeRoot;
using quelha_test::Put;
using quelha_test::Terminated;

// One entry of a node's storage state. An empty pool means the entry names no pool, as for a pool
// itself or a disk array at the top level.
struct Space {
    std::string path;
    std::string pool;
    // Types 1 and 2 end up in the integrity list. The tests also use 4, 8 and 16, whose entries
    // are left out of it.
    int type;
};

// The storage state of a node with the spaces (and the pools they name).
std::string Storage(const std::vector<Space>& spaces) {
    // Spaces and pools are JSON objects keyed by path, so a path given twice keeps its last entry.
    // Members are written in key order, not in the order of the vector: lv1 before lun2 here is
    // still read back as lun2, lv1.
    Json::Value state(Json::objectValue);
    state["pools"] = Json::Value(Json::objectValue);
    state["spaces"] = Json::Value(Json::objectValue);
    for (const Space& s : spaces) {
        Json::Value space(Json::objectValue);
        space["type"] = s.type;
        if (!s.pool.empty()) {
            space["pool_path"] = s.pool;
            state["pools"][s.pool] = Json::Value(Json::objectValue);
        }
        state["spaces"][s.path] = space;
    }
    Json::StreamWriterBuilder builder;
    return Json::writeString(builder, state);
}

// A record list built by hand, released at the end of the scope.
class Records {
  public:
    explicit Records(const std::vector<Space>& spaces) {
        // The tail points at the pointer to fill next, first the head and then each record's next,
        // so the records keep the order of the vector and an empty vector leaves the head null.
        // The loop doesn't end the list itself; it relies on the null next of a newly allocated
        // record.
        SPACE_INFO** tail = &first_;
        for (const Space& s : spaces) {
            SPACE_INFO* record = QUELSpaceInfoAlloc();
            snprintf(record->szPath, sizeof(record->szPath), "%s", s.path.c_str());
            snprintf(record->szPoolPath, sizeof(record->szPoolPath), "%s", s.pool.c_str());
            record->spaceType = static_cast<unsigned int>(s.type);
            *tail = record;
            tail = &record->next;
        }
    }
    ~Records() { QUELSpaceInfoFree(first_); }
    // The object owns the whole chain, so a copy would free the same records a second time.
    Records(const Records&) = delete;
    Records& operator=(const Records&) = delete;
    const SPACE_INFO* get() const { return first_; }

  private:
    SPACE_INFO* first_ = nullptr;
};

// A space list of whole names that reaches beyond HA_INTEGRITY_LIST_MAX characters.
std::vector<Space> ManySpaces(size_t count) {
    std::vector<Space> spaces;
    for (size_t i = 0; i < count; ++i) {
        char path[64];
        // The four-digit counter gives every path the same length and makes the order of the paths
        // the numeric order, up to 9999. A path has 57 characters and fits the buffer; its
        // resource name, without "/dev/" and with a dash for the slash, has 52.
        snprintf(path, sizeof(path), "/dev/vg1/lv_%04zu_%s", i, std::string(40, 'x').c_str());
        spaces.push_back({path, "/dev/vg1", 1});
    }
    return spaces;
}

// ---- The space list of the active -------------------------------------------------------------

TEST(IntegritySpaceList, NamesTheVolumesAndLunsLeavingOutWhatIsDeleted) {
    // Two pools with spaces, entries of the types that are not listed, and a path with a blank. A
    // blank separates names in the list, so "bad name" has no valid resource name and is missing
    // from every expected list.
    const std::vector<Space> node = {
        {"/dev/vg1/lv1", "/dev/vg1", 1},
        {"/dev/vg1/lun2", "/dev/vg1", 2},
        {"/dev/vg1", "", 4},
        {"/dev/md5", "", 8},
        {"/dev/md6", "", 16},
        {"/dev/vg2/lv3", "/dev/vg2", 1},
        {"/dev/vg2/bad name", "/dev/vg2", 1},
    };
    struct Case {
        const char* name;
        const Space* deleting;
        std::string expected;
    };
    const Space one = {"/dev/vg1/lun2", "/dev/vg1", 2};
    // A pool is recognised by a path equal to its pool path. Deleting it must drop every space in
    // /dev/vg2, although lv3 itself is not named.
    const Space pool = {"/dev/vg2", "/dev/vg2", 4};
    // The path is that of an existing LUN but the pool differs, so nothing may be dropped: a path
    // match alone is not enough.
    const Space otherPool = {"/dev/vg1/lun2", "/dev/vg9", 2};
    const Case cases[] = {
        {"nothing deleted", nullptr, "vg1-lv1 vg1-lun2 vg2-lv3"},
        {"one space deleted", &one, "vg1-lv1 vg2-lv3"},
        {"a whole pool deleted", &pool, "vg1-lv1 vg1-lun2"},
        {"the same path in another pool", &otherPool, "vg1-lv1 vg1-lun2 vg2-lv3"},
    };
    Records records(node);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Owns the deletion list until the end of the pass, so the pointer handed to the call
        // below stays valid. It stays null when nothing is deleted.
        std::unique_ptr<Records> deleting;
        if (c.deleting != nullptr) {
            deleting.reset(new Records({*c.deleting}));
        }
        // The old content must be replaced, not appended to.
        std::string list = "stale";
        // The result is true although "bad name" was skipped. False is kept for a list that had to
        // be cut.
        EXPECT_TRUE(
            HAIntegritySpaceList(records.get(), deleting ? deleting->get() : nullptr, list));
        EXPECT_EQ(c.expected, list);
    }
}

// A null head is a valid, empty list: the call succeeds and still clears the caller's string.
TEST(IntegritySpaceList, NoSpaceGivesTheEmptyList) {
    std::string list = "stale";
    EXPECT_TRUE(HAIntegritySpaceList(nullptr, nullptr, list));
    EXPECT_EQ("", list);
}

TEST(IntegritySpaceList, IsCutOnlyBetweenWholeNames) {
    // 80 names of 52 characters with their blanks: 4239 characters, more than a frame holds.
    Records records(ManySpaces(80));
    std::string list;
    // False reports the cut, yet the string holds the names that did fit, and the active still
    // sends them.
    EXPECT_FALSE(HAIntegritySpaceList(records.get(), nullptr, list));
    ASSERT_LE(list.size(), static_cast<size_t>(HA_INTEGRITY_LIST_MAX));
    // Whole names only: every blank-separated piece is a name of the node, in order.
    size_t count = 0;
    size_t start = 0;
    // The comparison includes the end of the string on purpose. A list ending in a blank would
    // give one more pass with an empty name, which fails against the expected one.
    while (start <= list.size()) {
        size_t blank = list.find(' ', start);
        const std::string name =
            list.substr(start, blank == std::string::npos ? std::string::npos : blank - start);
        char expected[64];
        snprintf(expected, sizeof(expected), "vg1-lv_%04zu_%s", count,
                 std::string(40, 'x').c_str());
        EXPECT_EQ(expected, name);
        ++count;
        if (blank == std::string::npos) {
            break;
        }
        start = blank + 1;
    }
    // A 78th name would add 53 characters and reach 4133. Together with the limit checked above,
    // the count shows that the list is neither too long nor cut earlier than needed.
    EXPECT_EQ(77u, count);  // 77 names of 52 characters and 76 blanks: 4080 characters
}

// ---- The passive's comparison -----------------------------------------------------------------

class IntegrityTest : public quelha_test::PeerSendTest {
  protected:
    void SetUp() override {
        PeerSendTest::SetUp();
        AddPeer();
    }
    // Writes the complete storage state of one root, so the spaces of an earlier call are gone.
    void SetSpaces(const NodeRoot& root, const std::vector<Space>& spaces) {
        root.WriteFile("/.platform/storage.json", Storage(spaces));
    }
    // Whether the disk configuration was dumped (its first log line).
    bool Dumped(const NodeRoot& root) { return root.LogContains("QUELHADumpDiskConf"); }
};

// The comparison runs one way: each received name must exist locally, in any order, while
// additional local spaces do no harm. 21 is the passed result and 0x80f the failed one.
TEST_F(IntegrityTest, ComparisonTable) {
    struct Case {
        const char* name;
        std::vector<Space> local;
        const char* list;
        int expected;
        // The log text that explains a failure, or null where none is expected.
        const char* line;
    };
    const std::vector<Space> two = {{"/dev/vg1/lv1", "/dev/vg1", 1},
                                    {"/dev/vg1/lun2", "/dev/vg1", 2}};
    // Names must match whole, so both "vg1-lv" and "vg1-lv1x" fail against vg1-lv1. A doubled or
    // trailing blank yields an empty name, which is looked up like the others and logged as "space
    // is missing" with two blanks. An empty list passes only if there is no local space either;
    // with one side empty the check fails.
    const Case cases[] = {
        {"same spaces", two, "vg1-lv1 vg1-lun2", 21, nullptr},
        {"same spaces in another order", two, "vg1-lun2 vg1-lv1", 21, nullptr},
        {"extra local space", two, "vg1-lun2", 21, nullptr},
        {"missing space", two, "vg1-lv1 vg1-lv3", 0x80f, "space vg1-lv3 is missing"},
        {"a name that only begins like a local one", two, "vg1-lv", 0x80f,
         "space vg1-lv is missing"},
        {"a longer name than the local one", two, "vg1-lv1x", 0x80f, "space vg1-lv1x is missing"},
        {"two blanks in a row", two, "vg1-lv1  vg1-lun2", 0x80f, "space  is missing"},
        {"a trailing blank", two, "vg1-lv1 ", 0x80f, "space  is missing"},
        {"no local space, a received list", {}, "vg1-lv1", 0x80f, "local space list is empty"},
        {"no local space, no list", {}, "", 21, nullptr},
        {"local spaces, an empty list", two, "", 0x80f, "remote space list is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two neighbouring cases expect the same text and all expect the dump line, so a line left
        // from the case before would satisfy the checks.
        node().ClearLog();
        SetSpaces(node(), c.local);
        EXPECT_EQ(c.expected, HAHandleMsgVolumeLunIntegrity(c.list));
        if (c.line != nullptr) {
            EXPECT_TRUE(node().LogContains(c.line));
        }
        // The dump is expected after a passed comparison as well as after a failed one.
        EXPECT_TRUE(Dumped(node()));
    }
}

// A local path without a valid resource name costs a warning, not the comparison: the remaining
// space still matches and the result is 21.
TEST_F(IntegrityTest, ALocalSpaceWithoutResourceNameIsSkipped) {
    SetSpaces(node(), {{"/dev/vg1/bad name", "/dev/vg1", 1}, {"/dev/vg1/lv1", "/dev/vg1", 1}});
    EXPECT_EQ(21, HAHandleMsgVolumeLunIntegrity("vg1-lv1"));
    EXPECT_TRUE(node().LogContains("[HA-WARN] ha_space_status"));
    EXPECT_TRUE(node().LogContains("Invalid szpath: /dev/vg1/bad name"));
}

TEST_F(IntegrityTest, NullListAndUnreadableSpacesFail) {
    SetSpaces(node(), {{"/dev/vg1/lv1", "/dev/vg1", 1}});
    EXPECT_EQ(0x80f, HAHandleMsgVolumeLunIntegrity(nullptr));
    EXPECT_TRUE(Dumped(node()));
    // The JSON breaks off inside the array, so the local spaces cannot be read. That has to count
    // as a failure and not as a node without spaces.
    node().WriteFile("/.platform/storage.json", "{\"spaces\": [");
    EXPECT_EQ(0x80f, HAHandleMsgVolumeLunIntegrity("vg1-lv1"));
    EXPECT_TRUE(node().LogContains("Failed to enum space"));
}

// Every name is "a", which matches the one local space /dev/a, so repeated names are fine and only
// their number can make the second call fail. The limit itself still passes; one more is refused.
TEST_F(IntegrityTest, MoreNamesThanAreComparedFail) {
    SetSpaces(node(), {{"/dev/a", "", 1}});
    auto names = [](size_t count) {
        std::string list;
        for (size_t i = 0; i < count; ++i) {
            // No blank goes before the first name, because an additional blank would count as an
            // empty name and fail the comparison for another reason.
            list += i == 0 ? "a" : " a";
        }
        return list;
    };
    EXPECT_EQ(21, HAHandleMsgVolumeLunIntegrity(names(HA_INTEGRITY_NAMES_MAX).c_str()));
    EXPECT_EQ(0x80f, HAHandleMsgVolumeLunIntegrity(names(HA_INTEGRITY_NAMES_MAX + 1).c_str()));
    EXPECT_TRUE(node().LogContains("Failed to str sep"));
}

// ---- Received frames --------------------------------------------------------------------------

// A frame as the active builds it, from the layout: blanks, "STRUCT  ", the tag, the list at 48
// with its terminator.
std::string ListFrame(const std::string& list) {
    std::string frame = Frame(CRM_CMD_SPACE_LIST_SIZE, "SPCITREQ");
    Put(frame, 48, Terminated(list));
    return frame;
}

std::string Answer(unsigned int result) {
    std::string frame = Frame(CRM_CMD_RESPONSE_SIZE, "SPCITRES");
    // Eight hexadecimal digits and the terminator. 21 becomes "00000015" and 0x80f becomes
    // "0000080f"; only the digits are put into the frame.
    char digits[9];
    snprintf(digits, sizeof(digits), "%08x", result);
    Put(frame, 48, digits);
    return frame;
}

TEST_F(IntegrityTest, TheFrameIsReadWholeAndOnlyWhole) {
    // The longest list allowed, to prove that it still fits in the frame together with its
    // terminator.
    const std::string list = quelha_test::LongText(HA_INTEGRITY_LIST_MAX);
    const std::string frame = ListFrame(list);
    std::string read;
    EXPECT_TRUE(HAIntegrityFrameSpaceList(frame.data(), frame.size(), read));
    EXPECT_EQ(list, read);
    // A longer line is read within the frame's own bytes.
    const std::string longer = frame + "tail";
    EXPECT_TRUE(HAIntegrityFrameSpaceList(longer.data(), longer.size(), read));
    EXPECT_EQ(list, read);

    struct Case {
        const char* name;
        std::string bytes;
    };
    std::string noTerminator = Frame(CRM_CMD_SPACE_LIST_SIZE, "SPCITREQ");
    // Fills everything from the list's start to the frame's last byte, leaving no room for a
    // terminator. The last refused case places one directly behind the frame, where the reader
    // must not go looking for it.
    Put(noTerminator, 48, std::string(CRM_CMD_SPACE_LIST_SIZE - 48, 'a'));
    const Case refused[] = {
        {"empty", ""},
        {"header only", frame.substr(0, 48)},
        {"cut at the old line size", frame.substr(0, 4095)},
        {"one byte short", frame.substr(0, CRM_CMD_SPACE_LIST_SIZE - 1)},
        {"no terminator in the frame", noTerminator},
        {"no terminator in the frame, more bytes after it", noTerminator + std::string(1, '\0')},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        // A refused frame has to clear the string, so that a caller cannot go on with the list of
        // an earlier frame.
        read = "stale";
        EXPECT_FALSE(HAIntegrityFrameSpaceList(c.bytes.data(), c.bytes.size(), read));
        EXPECT_EQ("", read);
    }
    EXPECT_FALSE(HAIntegrityFrameSpaceList(nullptr, CRM_CMD_SPACE_LIST_SIZE, read));
}

TEST_F(IntegrityTest, TheRequestIsAnsweredWithTheComparison) {
    SetSpaces(node(), {{"/dev/vg1/lv1", "/dev/vg1", 1}});
    struct Case {
        const char* name;
        std::string bytes;
        unsigned int expected;
    };
    // The last two requests cannot be read, one for its length and one for its content, and are
    // still answered with 0x80f. The active gets a failed result instead of waiting for an answer.
    const Case cases[] = {
        {"every space here", ListFrame("vg1-lv1"), 21},
        {"a space missing", ListFrame("vg1-lv1 vg1-lv2"), 0x80f},
        {"a cut frame", ListFrame("vg1-lv1").substr(0, 4095), 0x80f},
        {"a frame of nothing but blanks", Blanks(CRM_CMD_SPACE_LIST_SIZE), 0x80f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the answers of the case before, each with its .meta companion, so that the
        // single message read below belongs to this case.
        for (const std::string& m : Messages()) {
            peer().Remove("/.platform/inbox/" + m);
            peer().Remove("/.platform/inbox/" + m + ".meta");
        }
        // The handler returns the same result that it sends, which lets the test check both
        // against one value.
        EXPECT_EQ(static_cast<int>(c.expected),
                  HAHandleSpaceIntegrityRequest(c.bytes.data(), c.bytes.size()));
        EXPECT_BYTES(SingleMessage(), Answer(c.expected) + "\n");
    }
    EXPECT_TRUE(node().LogContains("CRM_CMD_ENUM_SPACE_INTEGRITY_REQ: vg1-lv1 vg1-lv2"));
}

TEST_F(IntegrityTest, TheAnswerIsRecordedInTheSpaceDcStatus) {
    const std::string ok = Answer(21);
    // The 0 says that the answer was handled, not that the check passed: the failed and the
    // unreadable answers below return 0 too.
    EXPECT_EQ(0, HAHandleSpaceIntegrityResult(ok.data(), ok.size()));
    EXPECT_EQ(21u, HADcStatusGet(HA_DC_TYPE_SPACE));
    EXPECT_TRUE(node().LogContains("space integrity. result: 21"));
    const std::string failed = Answer(0x80f);
    EXPECT_EQ(0, HAHandleSpaceIntegrityResult(failed.data(), failed.size()));
    EXPECT_EQ(0x80fu, HADcStatusGet(HA_DC_TYPE_SPACE));
    // An answer without its result never reads as a passed check.
    HADcStatusSet(HA_DC_TYPE_SPACE, 20);
    // 52 bytes are the 48 before the result and four of its eight digits. Read as a number the
    // rest would be 0, so the short answer must be turned into 0x80f. The status is set to 20
    // beforehand because the previous step had already left 0x80f there.
    const std::string cut = ok.substr(0, 52);
    EXPECT_EQ(0, HAHandleSpaceIntegrityResult(cut.data(), cut.size()));
    EXPECT_EQ(0x80fu, HADcStatusGet(HA_DC_TYPE_SPACE));
    HADcStatusSet(HA_DC_TYPE_SPACE, 20);
    // The length alone would cover a full result, 48 bytes and eight digits; the null pointer must
    // be noticed before anything is read.
    EXPECT_EQ(0, HAHandleSpaceIntegrityResult(nullptr, 56));
    EXPECT_EQ(0x80fu, HADcStatusGet(HA_DC_TYPE_SPACE));
}

// ---- The active side --------------------------------------------------------------------------

class IntegrityCheckTest : public IntegrityTest {
  protected:
    // The peer starts online, as the check asks nobody otherwise, and the DC status file gets
    // known content so that each test can tell whether it was put back.
    void SetUp() override {
        IntegrityTest::SetUp();
        node().SetNodeField("remote", "status", HA_NODE_STATUS_ONLINE);
        node().WriteFile(HA_SPACE_DC_STATUS_FILE, kDcBefore);
    }
    // Activates the node first, because the library works on the root activated last and a test
    // may have switched to the peer.
    bool Constrained() {
        node().Activate();
        return HACrmHasConstraintOnNode(HA_NODE_REMOTE, CRM_CONSTRAINT_SPACE_SYNC) == 1;
    }
    // Starts the after-check in a child of this test; Finish waits for it.
    void Start(const SPACE_INFO* deleting = nullptr) {
        // The check blocks until an answer arrives, so it runs in a child while the test plays the
        // passive. Flushing first keeps buffered output from being inherited and written twice.
        fflush(nullptr);
        child_ = fork();
        ASSERT_GE(child_, 0);
        if (child_ == 0) {
            // Leaves with _exit, so the child never returns into the test or runs the exit
            // handlers of the test program. The check's result survives only as 0 or 1.
            _exit(HACheckRemoteVolumeLunIntegrity(HA_DC_TYPE_SPACE, 1, deleting) == 0 ? 0 : 1);
        }
    }
    // Gives the child's exit code, or -1 if a signal ended it. Tests call it before looking at the
    // constraint and the files, since the child may still change them until then.
    int Finish() {
        int status = 0;
        EXPECT_EQ(child_, waitpid(child_, &status, 0));
        // Marks the child as collected, so that TearDown does not kill a process id that may
        // belong to another process by now.
        child_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void TearDown() override {
        // A failed assertion can leave a test before Finish. The child is then killed and waited
        // for before the base class takes down the fixture it works on.
        if (child_ > 0) {
            kill(child_, SIGKILL);
            int status = 0;
            waitpid(child_, &status, 0);
        }
        IntegrityTest::TearDown();
    }
    // The first message that arrives in the root's inbox, without its line feed, removed from
    // there. The wait ends with the message; its limit only keeps a broken check from hanging.
    std::string Receive(const NodeRoot& root) {
        // 60000 passes with a pause of 1 ms each, so the limit is at least a minute.
        for (int i = 0; i < 60000; ++i) {
            std::vector<std::string> messages = root.InboxMessages();
            if (!messages.empty()) {
                std::string content = root.ReadFile("/.platform/inbox/" + messages[0]);
                // Takes the message and its .meta companion away, so that the next call waits for
                // a new message.
                root.Remove("/.platform/inbox/" + messages[0]);
                root.Remove("/.platform/inbox/" + messages[0] + ".meta");
                if (!content.empty() && content.back() == '\n') {
                    content.pop_back();
                }
                return content;
            }
            struct timespec pause = {0, 1000000};
            nanosleep(&pause, nullptr);
        }
        // Records the failure without stopping the test. The caller goes on with an empty frame,
        // which the handlers treat as unreadable.
        ADD_FAILURE() << "no message arrived";
        return std::string();
    }
    // The passive's part: B handles the request, A records B's answer.
    void AnswerByHand() {
        // The order matters: the peer must be active while the request is compared, so that its
        // spaces count, and the node must be active again before the answer is recorded. The
        // waiting child is a separate process and learns the result through the node's root, not
        // through memory.
        const std::string request = Receive(peer());
        peer().Activate();
        HAHandleSpaceIntegrityRequest(request.data(), request.size());
        node().Activate();
        const std::string answer = Receive(node());
        HAHandleSpaceIntegrityResult(answer.data(), answer.size());
    }

    // The second line shows that the whole file is restored and not just its status, and 7 differs
    // from the 20 and 21 used during a check.
    static constexpr const char* kDcBefore = "status=7\nhddMissing=1-2\n";
    pid_t child_ = -1;
};

TEST_F(IntegrityCheckTest, BeforeTheOperationTheResourcesArePinned) {
    // The second argument selects the phase. 0, before the operation, only sets the constraint; 1,
    // after it, asks the peer and waits.
    EXPECT_EQ(0, HACheckRemoteVolumeLunIntegrity(HA_DC_TYPE_SPACE, 0, nullptr));
    EXPECT_TRUE(Constrained());
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(kDcBefore, node().ReadFile(HA_SPACE_DC_STATUS_FILE));
}

TEST_F(IntegrityCheckTest, AnOfflinePeerIsNotAskedAndTheDcStatusStays) {
    node().SetNodeField("remote", "status", HA_NODE_STATUS_OFFLINE);
    SetSpaces(node(), {{"/dev/vg1/lv1", "/dev/vg1", 1}});
    EXPECT_EQ(0, HACheckRemoteVolumeLunIntegrity(HA_DC_TYPE_SPACE, 1, nullptr));
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(kDcBefore, node().ReadFile(HA_SPACE_DC_STATUS_FILE));
    // No backup copy of the DC status may remain once the check is over.
    EXPECT_FALSE(node().Exists(std::string(HA_SPACE_DC_STATUS_FILE) + ".bak"));
    EXPECT_TRUE(Dumped(node()));
}

TEST_F(IntegrityCheckTest, SpacesThatCannotBeListedFailTheCheck) {
    node().WriteFile("/.platform/storage.json", "{\"spaces\": 5");
    // Unreadable local spaces give -1, unlike an offline peer or a failed send, which end the
    // check with 0. It stops before anything is sent.
    EXPECT_EQ(-1, HACheckRemoteVolumeLunIntegrity(HA_DC_TYPE_SPACE, 1, nullptr));
    EXPECT_TRUE(node().LogContains("Failed to enum space"));
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(kDcBefore, node().ReadFile(HA_SPACE_DC_STATUS_FILE));
}

TEST_F(IntegrityCheckTest, AFailedSendEndsTheCheckAndRestoresTheDcStatus) {
    SetSpaces(node(), {{"/dev/vg1/lv1", "/dev/vg1", 1}});
    // Points the peer at a directory that does not exist, so the peer counts as online but the
    // send fails.
    node().WriteFile("/.platform/hacore.conf", "peer_root=" + peer().dir() + "/gone\n");
    ASSERT_EQ(0, HACheckRemoteVolumeLunIntegrity(HA_DC_TYPE_SPACE, 0, nullptr));
    EXPECT_EQ(0, HACheckRemoteVolumeLunIntegrity(HA_DC_TYPE_SPACE, 1, nullptr));
    EXPECT_TRUE(node().LogContains("Failed to send ais msg"));
    EXPECT_TRUE(node().LogContains("Failed to send integrity req"));
    // Without a sent request no answer can come, so the wait must not begin. The constraint from
    // the first phase stays, as nothing was verified.
    EXPECT_FALSE(node().LogContains("waiting integrity"));
    EXPECT_TRUE(Constrained());
    EXPECT_EQ(kDcBefore, node().ReadFile(HA_SPACE_DC_STATUS_FILE));
    EXPECT_TRUE(Dumped(node()));
}

TEST_F(IntegrityCheckTest, ADcTypeWithoutFileLeavesEveryDcStatusFile) {
    node().SetNodeField("remote", "status", HA_NODE_STATUS_OFFLINE);
    node().WriteFile(HA_FLASHCACHE_DC_STATUS_FILE, "status=28\n");
    // None of these types has a DC status file, so the check must finish without touching or
    // backing up the files of the types that do.
    for (unsigned int type : {0u, 3u, 7u}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(0, HACheckRemoteVolumeLunIntegrity(type, 1, nullptr));
        EXPECT_EQ(kDcBefore, node().ReadFile(HA_SPACE_DC_STATUS_FILE));
        EXPECT_EQ("status=28\n", node().ReadFile(HA_FLASHCACHE_DC_STATUS_FILE));
        EXPECT_FALSE(node().Exists(std::string(HA_SPACE_DC_STATUS_FILE) + ".bak"));
        EXPECT_FALSE(node().Exists(std::string(HA_FLASHCACHE_DC_STATUS_FILE) + ".bak"));
    }
}

TEST_F(IntegrityCheckTest, APassedCheckClearsTheConstraintAndRestoresTheDcStatus) {
    SetSpaces(
        node(),
        {{"/dev/vg1/lv1", "/dev/vg1", 1}, {"/dev/vg1/lun2", "/dev/vg1", 2}, {"/dev/vg1", "", 4}});
    // The peer has one volume more than the node, which the one-way comparison accepts.
    SetSpaces(peer(), {{"/dev/vg1/lv1", "/dev/vg1", 1},
                       {"/dev/vg1/lun2", "/dev/vg1", 2},
                       {"/dev/vg1/lv9", "/dev/vg1", 1}});
    ASSERT_EQ(0, HACheckRemoteVolumeLunIntegrity(HA_DC_TYPE_SPACE, 0, nullptr));
    Start();
    const std::string request = Receive(peer());
    // In the order of the paths, without the pool.
    EXPECT_BYTES(request, ListFrame("vg1-lun2 vg1-lv1"));
    // The exchange is written out here instead of using AnswerByHand, so that both frames can be
    // compared byte for byte.
    peer().Activate();
    EXPECT_EQ(21, HAHandleSpaceIntegrityRequest(request.data(), request.size()));
    node().Activate();
    const std::string answer = Receive(node());
    EXPECT_BYTES(answer, Answer(21));
    HAHandleSpaceIntegrityResult(answer.data(), answer.size());
    EXPECT_EQ(0, Finish());
    EXPECT_FALSE(Constrained());
    EXPECT_EQ(kDcBefore, node().ReadFile(HA_SPACE_DC_STATUS_FILE));
    EXPECT_FALSE(node().Exists(std::string(HA_SPACE_DC_STATUS_FILE) + ".bak"));
    EXPECT_TRUE(Dumped(node()));
    EXPECT_TRUE(Dumped(peer()));
}

TEST_F(IntegrityCheckTest, AFailedCheckLeavesTheConstraint) {
    SetSpaces(node(), {{"/dev/vg1/lv1", "/dev/vg1", 1}, {"/dev/vg1/lun2", "/dev/vg1", 2}});
    // The peer lacks lun2, so it answers 0x80f, logged in decimal as 2063. The check still returns
    // 0; the failure shows in the constraint that stays.
    SetSpaces(peer(), {{"/dev/vg1/lv1", "/dev/vg1", 1}});
    ASSERT_EQ(0, HACheckRemoteVolumeLunIntegrity(HA_DC_TYPE_SPACE, 0, nullptr));
    Start();
    AnswerByHand();
    EXPECT_EQ(0, Finish());
    EXPECT_TRUE(Constrained());
    EXPECT_TRUE(node().LogContains("dc status... ret=2063"));
    EXPECT_EQ(kDcBefore, node().ReadFile(HA_SPACE_DC_STATUS_FILE));
}

TEST_F(IntegrityCheckTest, TheDeletedSpaceIsLeftOutOfTheList) {
    SetSpaces(node(), {{"/dev/vg1/lv1", "/dev/vg1", 1}, {"/dev/vg1/lun2", "/dev/vg1", 2}});
    SetSpaces(peer(), {{"/dev/vg1/lv1", "/dev/vg1", 1}});
    // The LUN is still in the node's storage state but already gone from the peer. If its name
    // were sent, the peer would report it missing. The child can use this list because fork copies
    // the parent's memory.
    Records deleting({{"/dev/vg1/lun2", "/dev/vg1", 2}});
    ASSERT_EQ(0, HACheckRemoteVolumeLunIntegrity(HA_DC_TYPE_SPACE, 0, deleting.get()));
    Start(deleting.get());
    const std::string request = Receive(peer());
    EXPECT_BYTES(request, ListFrame("vg1-lv1"));
    peer().Activate();
    HAHandleSpaceIntegrityRequest(request.data(), request.size());
    node().Activate();
    const std::string answer = Receive(node());
    HAHandleSpaceIntegrityResult(answer.data(), answer.size());
    EXPECT_EQ(0, Finish());
    EXPECT_FALSE(Constrained());
}

// Both nodes hold the same 80 spaces, but only 77 names fit. The passive finds all of those and
// answers 21, yet the last three were never compared, so the active must end with 2063 and keep
// the constraint.
TEST_F(IntegrityCheckTest, ACutListNeverPassesTheCheck) {
    const std::vector<Space> many = ManySpaces(80);
    SetSpaces(node(), many);
    SetSpaces(peer(), many);
    ASSERT_EQ(0, HACheckRemoteVolumeLunIntegrity(HA_DC_TYPE_SPACE, 0, nullptr));
    Start();
    const std::string request = Receive(peer());
    std::string sent;
    ASSERT_TRUE(HAIntegrityFrameSpaceList(request.data(), request.size(), sent));
    Records records(many);
    std::string whole;
    // Cuts the same spaces in this process to learn what the child should have sent. The order
    // agrees because the paths sort by their counter.
    EXPECT_FALSE(HAIntegritySpaceList(records.get(), nullptr, whole));
    EXPECT_EQ(whole, sent);
    peer().Activate();
    EXPECT_EQ(21, HAHandleSpaceIntegrityRequest(request.data(), request.size()));
    node().Activate();
    const std::string answer = Receive(node());
    HAHandleSpaceIntegrityResult(answer.data(), answer.size());
    EXPECT_EQ(0, Finish());
    EXPECT_TRUE(Constrained());
    EXPECT_TRUE(node().LogContains("dc status... ret=2063"));
}

TEST_F(IntegrityCheckTest, APeerThatGoesOfflineEndsTheWait) {
    SetSpaces(node(), {{"/dev/vg1/lv1", "/dev/vg1", 1}});
    ASSERT_EQ(0, HACheckRemoteVolumeLunIntegrity(HA_DC_TYPE_SPACE, 0, nullptr));
    Start();
    EXPECT_BYTES(Receive(peer()), ListFrame("vg1-lv1"));
    // Changed while the child is waiting and after the request was taken away unanswered, so only
    // the status can end the wait. The result is 2060 here, distinct from the 2063 of a failed
    // comparison.
    node().SetNodeField("remote", "status", HA_NODE_STATUS_OFFLINE);
    EXPECT_EQ(0, Finish());
    EXPECT_TRUE(node().LogContains("[HA-WARN] ha_space_status"));
    EXPECT_TRUE(node().LogContains("passive not online"));
    EXPECT_TRUE(node().LogContains("dc status... ret=2060"));
    EXPECT_TRUE(Constrained());
    EXPECT_EQ(kDcBefore, node().ReadFile(HA_SPACE_DC_STATUS_FILE));
}

TEST_F(IntegrityCheckTest, AnUnansweredCheckTimesOutAfterItsPasses) {
    SetSpaces(node(), {{"/dev/vg1/lv1", "/dev/vg1", 1}});
    // Covers the other way of restoring: with no file at the start, the one created during the
    // check has to be removed again.
    node().Remove(HA_SPACE_DC_STATUS_FILE);
    // Copied into a string because the setenv below may invalidate the pointer that getenv
    // returned.
    const std::string scale =
        getenv("QUELHA_TIME_SCALE") != nullptr ? getenv("QUELHA_TIME_SCALE") : "";
    // Shrinks the waiting time so that the complete run of passes fits in a test. No child is
    // needed, as nobody has to answer.
    setenv("QUELHA_TIME_SCALE", "0.000001", 1);
    EXPECT_EQ(0, HACheckRemoteVolumeLunIntegrity(HA_DC_TYPE_SPACE, 1, nullptr));
    setenv("QUELHA_TIME_SCALE", scale.c_str(), 1);
    size_t waits = 0;
    for (const std::string& line : node().LogLines()) {
        if (line.find("waiting integrity... ret=20") != std::string::npos) {
            ++waits;
        }
    }
    // Each pass logs one line while the status is still 20, so the count fixes the length of the
    // wait in passes, independent of the time scale.
    EXPECT_EQ(3602u, waits);
    EXPECT_TRUE(node().LogContains("Timed out on checking space integrity vg1-lv1..."));
    // The request goes out once and is not repeated while waiting.
    EXPECT_EQ(1u, Messages().size());
    // There was no DC status file before the check, and there is none after it.
    EXPECT_FALSE(node().Exists(HA_SPACE_DC_STATUS_FILE));
    EXPECT_FALSE(node().Exists(std::string(HA_SPACE_DC_STATUS_FILE) + ".bak"));
}

}  // namespace
