// The comparison of both nodes' disks before a space grows into unallocated room (unit "space"):
// the named outcome values, the comparison of one disk's records, and the checks of a space that
// end before any disk is compared. The peer's answers run on the two-node harness
// (tests/e2e/space_expand_check_test.cpp).
#include <gtest/gtest.h>

#include <stdint.h>

#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/enumoid.h>
#include <quelha/space.h>

#include "log_support.h"
#include "node_root.h"

namespace {

using QUEL::HA::Lib::Space::ExpandDiskCompare;
using QUEL::HA::Lib::Space::ExpandDiskCompareResult;
using QUEL::HA::Lib::Space::ExpandUnallocCheck;
using QUEL::HA::Lib::Space::getRAIDInfo;
using QUEL::HA::Lib::Space::getSpaceInfo;
using QUEL::HA::Lib::Space::RAIDLayoutEqual;
using QUEL::HA::Lib::Space::SpaceInfoPtr;
using quelha_test::LinesAre;

// Accepts any JSON value, not just objects, which the broken records below rely on. A text that
// does not parse marks the test as failed and shows the text, but the test goes on.
Json::Value Parse(const std::string& text) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << text;
    return value;
}

// The text as one log line holds it: line feeds and tabs escaped.
std::string AsLogged(const std::string& text) {
    // Each escaped character becomes four plain ones, a backslash followed by x0a or x09. This is
    // needed because toStyledString spreads a record over several indented lines while the log
    // keeps it on one.
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += "\\x0a";
        } else if (c == '\t') {
            out += "\\x09";
        } else {
            out += c;
        }
    }
    return out;
}

// Narrows the node's log to the unit under test, so that lines logged by other units during a call
// do not disturb the comparisons.
class ExpandCheckTest : public quelha_test::NodeRootTest {
  protected:
    std::vector<std::string> SpaceLines() {
        std::vector<std::string> lines;
        for (const std::string& line : node().LogLines()) {
            const std::string plain = quelha_test::WithoutLineNumber(line);
            // The match includes the bracket that closes the level, so "[HA-ERROR] space: ..." is
            // kept whatever its level, while a line that just mentions the word space is not.
            if (plain.find("] space: ") != std::string::npos) {
                lines.push_back(plain);
            }
        }
        return lines;
    }
};

// A second instance of the template counts its own values from 0.
class Colour : public QUEL::HA::Lib::Util::Enumoid<Colour> {
  public:
    // The class passes itself as the template argument, which gives it counters and a list
    // separate from those of ExpandDiskCompareResult. That is why "red" gets 0 below although four
    // outcomes already exist.
    explicit Colour(const std::string& name) : QUEL::HA::Lib::Util::Enumoid<Colour>(name) {}
};

// Numbers come from the order of construction, so moving or inserting a value changes the numbers
// of those after it. The test pins both the names and the numbers.
TEST(EnumoidTest, ValuesAreNumberedInTheOrderTheyAreBuilt) {
    const std::vector<ExpandDiskCompareResult>& list = ExpandDiskCompareResult::enumoid_list;
    // Stops the test on a wrong size, because the loop below uses the list's index to read the
    // four expected names.
    ASSERT_EQ(4u, list.size());
    const char* names[] = {"SizeLarger", "SizeEqual", "ResizeRequire", "SizeNotEnough"};
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(names[i], list[i].name());
        EXPECT_EQ(static_cast<int32_t>(i), list[i].number());
    }
    EXPECT_EQ(0, ExpandDiskCompareResult::SizeLarger.number());
    EXPECT_EQ(1, ExpandDiskCompareResult::SizeEqual.number());
    EXPECT_EQ(2, ExpandDiskCompareResult::ResizeRequire.number());
    EXPECT_EQ(3, ExpandDiskCompareResult::SizeNotEnough.number());
    // The list holds its own objects, so this shows that equality goes by content and not by
    // address.
    EXPECT_TRUE(list[2] == ExpandDiskCompareResult::ResizeRequire);
    EXPECT_TRUE(list[2] != ExpandDiskCompareResult::SizeEqual);

    // Copies keep name and number and build nothing new; swap exchanges both.
    ExpandDiskCompareResult a = ExpandDiskCompareResult::SizeEqual;
    ExpandDiskCompareResult b = ExpandDiskCompareResult::SizeNotEnough;
    // Works on copies: afterwards a is SizeNotEnough with 3 and b is SizeEqual with 1, while the
    // shared constant must still read SizeEqual.
    a.swap(b);
    EXPECT_EQ("SizeNotEnough", a.name());
    EXPECT_EQ(3, a.number());
    EXPECT_EQ("SizeEqual", b.name());
    EXPECT_EQ(1, b.number());
    EXPECT_EQ("SizeEqual", ExpandDiskCompareResult::SizeEqual.name());

    const Colour red("red");
    const Colour green("green");
    // Copying must not count as building a value. The copy stays at 1, where a newly built Colour
    // would get 2.
    const Colour copy = green;
    EXPECT_EQ(0, red.number());
    EXPECT_EQ(1, green.number());
    EXPECT_EQ(1, copy.number());
    EXPECT_TRUE(copy == green);
}

// Runs each pair of disk records through ExpandDiskCompare and checks the outcome together with
// the two lines that log the sizes it read.
TEST_F(ExpandCheckTest, OneDiskComparesTheDataPartitions) {
    // The outcome describes the peer's disk as seen from this node: SizeLarger means that the
    // remote data partition is the larger one, as with 100 here and 101 there.
    struct Case {
        const char* local;
        const char* remote;
        const char* outcome;
    };
    // When the peer's partition is smaller, what counts is its disk size less its reserved size. A
    // total of 110 less 10 leaves 100, enough for 100, so a resize will do; 109 less 10 leaves 99,
    // one too few. The rows near the 64-bit limit catch sums that overflow: there the largest
    // value plus a reserved 1 would wrap to 0 and seem to fit.
    const Case cases[] = {
        {R"({"HD_DATA_PARTITION_SIZE": 100, "HD_RESERVED_SIZE": 10, "HD_SIZE": 110})",
         R"({"HD_DATA_PARTITION_SIZE": 101, "HD_RESERVED_SIZE": 10, "HD_SIZE": 111})",
         "SizeLarger"},
        // Equal data partitions are equal whatever the disks' totals.
        {R"({"HD_DATA_PARTITION_SIZE": 100, "HD_RESERVED_SIZE": 10, "HD_SIZE": 500})",
         R"({"HD_DATA_PARTITION_SIZE": 100, "HD_RESERVED_SIZE": 10, "HD_SIZE": 110})", "SizeEqual"},
        {R"({"HD_DATA_PARTITION_SIZE": 100, "HD_RESERVED_SIZE": 10, "HD_SIZE": 110})",
         R"({"HD_DATA_PARTITION_SIZE": 50, "HD_RESERVED_SIZE": 10, "HD_SIZE": 500})",
         "ResizeRequire"},
        // This node's data partition just fits the peer's disk beside its reserved room.
        {R"({"HD_DATA_PARTITION_SIZE": 100, "HD_RESERVED_SIZE": 10, "HD_SIZE": 110})",
         R"({"HD_DATA_PARTITION_SIZE": 50, "HD_RESERVED_SIZE": 10, "HD_SIZE": 110})",
         "ResizeRequire"},
        {R"({"HD_DATA_PARTITION_SIZE": 100, "HD_RESERVED_SIZE": 10, "HD_SIZE": 110})",
         R"({"HD_DATA_PARTITION_SIZE": 50, "HD_RESERVED_SIZE": 10, "HD_SIZE": 109})",
         "SizeNotEnough"},
        // A peer disk below its reserved room has none: never a wrapped-around room.
        {R"({"HD_DATA_PARTITION_SIZE": 100, "HD_RESERVED_SIZE": 10, "HD_SIZE": 110})",
         R"({"HD_DATA_PARTITION_SIZE": 50, "HD_RESERVED_SIZE": 200, "HD_SIZE": 100})",
         "SizeNotEnough"},
        {R"({"HD_DATA_PARTITION_SIZE": 18446744073709551615, "HD_RESERVED_SIZE": 1,
             "HD_SIZE": 18446744073709551615})",
         R"({"HD_DATA_PARTITION_SIZE": 18446744073709551614, "HD_RESERVED_SIZE": 1,
             "HD_SIZE": 18446744073709551615})",
         "SizeNotEnough"},
        {R"({"HD_DATA_PARTITION_SIZE": 18446744073709551614, "HD_RESERVED_SIZE": 1,
             "HD_SIZE": 18446744073709551615})",
         R"({"HD_DATA_PARTITION_SIZE": 18446744073709551615, "HD_RESERVED_SIZE": 1,
             "HD_SIZE": 18446744073709551615})",
         "SizeLarger"},
    };
    for (const Case& c : cases) {
        node().ClearLog();
        const Json::Value local = Parse(c.local);
        const Json::Value remote = Parse(c.remote);
        const ExpandDiskCompareResult outcome = ExpandDiskCompare(local, remote);
        EXPECT_EQ(c.outcome, outcome.name()) << c.local << " " << c.remote;
        const std::vector<std::string> lines = SpaceLines();
        // At least two lines are required, since both are indexed below; further lines, which may
        // depend on the outcome, are allowed.
        ASSERT_LE(2u, lines.size());
        // Read as unsigned 64-bit numbers, because the largest sizes in the table fit neither a
        // signed integer nor, exactly, a double.
        EXPECT_EQ("[HA-NOTICE] space: ExpandDiskCompare - local reserved_size[" +
                      std::to_string(local["HD_RESERVED_SIZE"].asUInt64()) +
                      "] data_partition_size[" +
                      std::to_string(local["HD_DATA_PARTITION_SIZE"].asUInt64()) + "] size_total[" +
                      std::to_string(local["HD_SIZE"].asUInt64()) + "]",
                  lines[0]);
        // The remote line comes second and has the same form, so swapped arguments or swapped
        // fields would show in the text.
        EXPECT_EQ("[HA-NOTICE] space: ExpandDiskCompare - remote reserved_size[" +
                      std::to_string(remote["HD_RESERVED_SIZE"].asUInt64()) +
                      "] data_partition_size[" +
                      std::to_string(remote["HD_DATA_PARTITION_SIZE"].asUInt64()) +
                      "] size_total[" + std::to_string(remote["HD_SIZE"].asUInt64()) + "]",
                  lines[1]);
    }
}

// A record with any unusable size must give the cautious outcome, whichever node it belongs to,
// and one error line that shows both records.
TEST_F(ExpandCheckTest, MissingOrUnreadableSizeIsNotEnough) {
    // A complete record with the same numbers as the broken ones, so the outcome can be traced to
    // the one field that is wrong.
    const char* full = R"({"HD_DATA_PARTITION_SIZE": 100, "HD_RESERVED_SIZE": 10, "HD_SIZE": 110})";
    // Covers a missing field, a zero reserved size, text, a negative number, a fraction, an array,
    // and records that are no objects at all. The first two have equal data partitions of 100 and
    // would be SizeEqual if the sizes were compared before being checked.
    const char* broken[] = {
        // Without the reserved size, even with equal data partitions.
        R"({"HD_DATA_PARTITION_SIZE": 100, "HD_SIZE": 110})",
        R"({"HD_DATA_PARTITION_SIZE": 100, "HD_RESERVED_SIZE": 0, "HD_SIZE": 110})",
        R"({"HD_DATA_PARTITION_SIZE": 100, "HD_RESERVED_SIZE": 10})",
        R"({"HD_RESERVED_SIZE": 10, "HD_SIZE": 110})",
        R"({"HD_DATA_PARTITION_SIZE": "100", "HD_RESERVED_SIZE": 10, "HD_SIZE": 110})",
        R"({"HD_DATA_PARTITION_SIZE": -100, "HD_RESERVED_SIZE": 10, "HD_SIZE": 110})",
        R"({"HD_DATA_PARTITION_SIZE": 100.5, "HD_RESERVED_SIZE": 10, "HD_SIZE": 110})",
        R"({"HD_DATA_PARTITION_SIZE": [100], "HD_RESERVED_SIZE": 10, "HD_SIZE": 110})",
        R"([100, 10, 110])",
        R"(null)",
        R"("HD_SIZE")",
    };
    for (const char* record : broken) {
        // Each of the eleven records is tried on both sides, 22 comparisons in all, so that a
        // check of one side alone would be noticed.
        for (bool brokenIsLocal : {false, true}) {
            const Json::Value local = Parse(brokenIsLocal ? record : full);
            const Json::Value remote = Parse(brokenIsLocal ? full : record);
            node().ClearLog();
            EXPECT_EQ("SizeNotEnough", ExpandDiskCompare(local, remote).name()) << record;
            // The error is the unit's sole line here: the size lines of a normal comparison must
            // not appear. The local record stands first even when the remote one is broken.
            EXPECT_TRUE(LinesAre(SpaceLines(), {"[HA-ERROR] space: Failed to get size, local: " +
                                                AsLogged(local.toStyledString()) +
                                                ", remote: " + AsLogged(remote.toStyledString())}))
                << record;
        }
    }
}

// Both calls end before any disk is compared; the log line tells which of the checks gave
// SizeNotEnough.
TEST_F(ExpandCheckTest, SpaceThatCannotBeComparedIsNotEnough) {
    // One space over one RAID array with a single member partition, enough for the lookup of
    // "/dev/md2" to succeed while "/dev/vg9" stays unknown.
    node().WriteFile("/.platform/storage.json", R"({
  "disks": {"1-1": {"dev": "/dev/sda", "layout": 1}},
  "raids": {"/dev/md2": {"level": 1, "status": 1, "members": [{"dev": "/dev/sda3"}]}},
  "spaces": {"/dev/md2": {"type": 1, "reference_path": "/dev/vg1/volume_1",
                          "raids": ["/dev/md2"]}}
})");
    // No such space.
    node().ClearLog();
    EXPECT_EQ("SizeNotEnough", ExpandUnallocCheck("/dev/vg9").name());
    EXPECT_TRUE(LinesAre(SpaceLines(), {"[HA-ERROR] space: Failed to get space of /dev/vg9"}));
    // No peer to ask about the layout.
    node().ClearLog();
    // The space is found this time, so the check gets as far as the layouts. This test adds no
    // peer, and an unanswered question must count as a difference.
    EXPECT_EQ("SizeNotEnough", ExpandUnallocCheck("/dev/md2").name());
    const std::vector<std::string> lines = SpaceLines();
    // Calling back() on an empty vector is undefined, so the test has to stop here if nothing was
    // logged.
    ASSERT_FALSE(lines.empty());
    // Position 0 means that the last line starts with this text. The rest of the layout is left
    // open, as are any lines logged before it.
    EXPECT_EQ(0u, lines.back().find("[HA-ERROR] space: RAID layout isn't equal: [{\"disks\":"))
        << lines.back();

    // Empty pointers: no layout, never equal.
    EXPECT_TRUE(getRAIDInfo(SpaceInfoPtr()).isNull());
    // With no layout on either side there is still no match, so a lost space cannot pass as an
    // equal one.
    EXPECT_FALSE(RAIDLayoutEqual(SpaceInfoPtr()));
}

// Checks how the layout is put together from three sources: the space's list of arrays, the
// members of each array, and the disk records in info_hd.local.
TEST_F(ExpandCheckTest, LayoutIsEachArrayWithItsMembersDisks) {
    node().MakeDir("/tmp/ha");
    // The disk records are keyed by position, such as "1-1", and name their device inside. The
    // layout turns this round: its disks are keyed by device and carry the position as "index".
    node().WriteFile("/tmp/ha/info_hd.local", R"({
  "1-1": {"HD_DEVNAME": "sda", "HD_SIZE": 4000, "HD_CONTAINER": "Unit", "HD_PCI_SLOT": -1},
  "1-2": {"HD_DEVNAME": "sdb", "HD_SIZE": 8000, "HD_CONTAINER": "Unit", "HD_PCI_SLOT": -1}
})");
    // The space names md3 before md2, the reverse of their order under "raids", so that the result
    // shows which of the two orders is followed.
    node().WriteFile("/.platform/storage.json", R"({
  "disks": {"1-1": {"dev": "/dev/sda", "layout": 1}, "1-2": {"dev": "/dev/sdb", "layout": 1}},
  "raids": {"/dev/md2": {"level": 1, "status": 1,
                         "members": [{"dev": "/dev/sda3"}, {"dev": "/dev/sdb3"}]},
            "/dev/md3": {"level": 1, "status": 1, "members": [{"dev": "/dev/sdb4"}]}},
  "spaces": {"/dev/vg1": {"type": 4, "raids": ["/dev/md3", "/dev/md2"]}}
})");
    const Json::Value raids = getRAIDInfo(getSpaceInfo("/dev/vg1"));
    ASSERT_TRUE(raids.isArray());
    // The size is asserted before the entries are indexed, and it also shows that no array is
    // dropped or listed twice.
    ASSERT_EQ(2u, raids.size());
    // The first entry is md3, so the layout keeps the order of the space's own list.
    EXPECT_EQ("/dev/md3", raids[0]["path"].asString());
    // The member is the partition sdb4, yet the layout names the whole disk sdb. The same disk
    // appears under md2 too, as an array lists its disks regardless of the others.
    EXPECT_EQ((std::vector<std::string>{"sdb"}), raids[0]["disks"].getMemberNames());
    EXPECT_EQ("/dev/md2", raids[1]["path"].asString());
    // JsonCpp returns member names sorted, so this checks which disks belong to the array and not
    // the order of its members.
    EXPECT_EQ((std::vector<std::string>{"sda", "sdb"}), raids[1]["disks"].getMemberNames());
    EXPECT_EQ("1-1", raids[1]["disks"]["sda"]["index"].asString());
    EXPECT_EQ("1-2", raids[1]["disks"]["sdb"]["index"].asString());
    // The size comes from the disk's own record, 8000 for sdb and not the 4000 of sda. asString
    // also converts numbers, so this does not fix whether it is stored as text.
    EXPECT_EQ("8000", raids[1]["disks"]["sdb"]["size"].asString());
}

}  // namespace
