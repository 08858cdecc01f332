// Peer message kinds (unit "ha_msg"): the command-tag table and its lookup, every fixed-layout
// buffer compared byte by byte with a buffer built from the layout, the readers of received
// command frames, and the remote notification sent through the HA core into a peer's inbox.
#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <quelha/ha_msg.h>
#include <quelplatform/hacore.h>

#include "message_support.h"
#include "node_root.h"

using quelha_test::Blanks;
using quelha_test::Frame;
using quelha_test::LongText;
using quelha_test::PeerSendTest;
using quelha_test::Put;
using quelha_test::Terminated;
using quelha_test::Zeros;

namespace {

// The tag of every kind of command frame.
struct Kind {
    CRM_CMD_ENUM value;
    // Eight characters, with blanks counted as part of the tag ("CON  RES" holds two); only the
    // end kind has an empty tag.
    const char* tag;
};
// Spelled out a second time, independently of the library's table, so that a changed or misspelt
// row shows up as a mismatch. A new kind has to be added here as well, and the counts of 45 in the
// table test raised with it.
const Kind kKinds[] = {
    {CRM_CMD_TYPENONE, "TYPENONE"}, {CRM_CMD_TYPEREQ, "TYPE REQ"},  {CRM_CMD_TYPERES, "TYPE RES"},
    {CRM_CMD_PARTREQ, "PART REQ"},  {CRM_CMD_PARTRES, "PART RES"},  {CRM_CMD_DRBDREQ, "DRBD REQ"},
    {CRM_CMD_DRBDRES, "DRBD RES"},  {CRM_CMD_SPACEREQ, "SPACEREQ"}, {CRM_CMD_SPACERES, "SPACERES"},
    {CRM_CMD_CONRES, "CON  RES"},   {CRM_CMD_SPCDLREQ, "SPCDLREQ"}, {CRM_CMD_SPCDLRES, "SPCDLRES"},
    {CRM_CMD_SPCUDREQ, "SPCUDREQ"}, {CRM_CMD_SPCUDRES, "SPCUDRES"}, {CRM_CMD_SPCFLREQ, "SPCFLREQ"},
    {CRM_CMD_SPCMSREQ, "SPCMSREQ"}, {CRM_CMD_SPCMSRES, "SPCMSRES"}, {CRM_CMD_SPCADREQ, "SPCADREQ"},
    {CRM_CMD_SPCADRES, "SPCADRES"}, {CRM_CMD_SPCITREQ, "SPCITREQ"}, {CRM_CMD_SPCITRES, "SPCITRES"},
    {CRM_CMD_SPCRSREQ, "SPCRSREQ"}, {CRM_CMD_SPCRSRES, "SPCRSRES"}, {CRM_CMD_SPCULREQ, "SPCULREQ"},
    {CRM_CMD_SPCULRES, "SPCULRES"}, {CRM_CMD_SPCFORKE, "SPCFORKE"}, {CRM_CMD_SPCFORKO, "SPCFORKO"},
    {CRM_CMD_SPCRPBCR, "SPCRPBCR"}, {CRM_CMD_FLASHREQ, "FLASHREQ"}, {CRM_CMD_FLASHRES, "FLASHRES"},
    {CRM_CMD_FLARMREQ, "FLARMREQ"}, {CRM_CMD_FLARMRES, "FLARMRES"}, {CRM_CMD_FLAITREQ, "FLAITREQ"},
    {CRM_CMD_FLAITRES, "FLAITRES"}, {CRM_CMD_FLARPREQ, "FLARPREQ"}, {CRM_CMD_FLARPRES, "FLARPRES"},
    {CRM_CMD_FLAFORKE, "FLAFORKE"}, {CRM_CMD_FLAFORKO, "FLAFORKO"}, {CRM_CMD_FLAFPREQ, "FLAFPREQ"},
    {CRM_CMD_FLAFPRES, "FLAFPRES"}, {CRM_CMD_FLAFTREQ, "FLAFTREQ"}, {CRM_CMD_FLAFTRES, "FLAFTRES"},
    {CRM_CMD_FLASSREQ, "FLASSREQ"}, {CRM_CMD_FLASSRES, "FLASSRES"}, {CRM_CMD_END, ""},
};

// The tag of a kind, from kKinds.
const char* TagOf(CRM_CMD_ENUM value) {
    for (const Kind& kind : kKinds) {
        if (kind.value == value) {
            return kind.tag;
        }
    }
    // An empty tag is also the right answer for CRM_CMD_END, so the recorded failure is what tells
    // an unlisted value from the end kind. The failure is non-fatal, and the caller goes on with
    // the empty text.
    ADD_FAILURE() << "no kind " << value;
    return "";
}

// ---- Tag table and lookup
// --------------------------------------------------------------------------

TEST(CrmCmdTableTest, HoldsTheFortyFiveRowsInOrder) {
    // The sizes are asserted rather than expected because the row-by-row checks below mean little
    // once the two tables differ in length.
    ASSERT_EQ(std::size(kKinds), 45u);
    ASSERT_EQ(CRM_CMD_MAP_ROWS, 45);
    ASSERT_EQ(std::size(STRUCT_CRM_CMD_STR_ENUM_MAP), 45u);
    std::set<int> values;
    for (const Kind& kind : kKinds) {
        values.insert(kind.value);
    }
    // A set drops duplicates, so 45 distinct values prove that kKinds lists no kind twice and that
    // the set can stand for the whole table further down.
    ASSERT_EQ(values.size(), std::size(kKinds));
    // Every row is the row of one kind, with its tag; the rows stand in the order of their
    // values, which is how CrmCmdTag finds them.
    std::set<int> rows;
    for (const CRM_CMD_STR_ENUM_ROW& row : STRUCT_CRM_CMD_STR_ENUM_MAP) {
        SCOPED_TRACE(row.value);
        EXPECT_TRUE(rows.insert(row.value).second) << "a second row of the kind";
        EXPECT_STREQ(row.tag, TagOf(row.value));
        // The pointer difference is the index of the row. Index and value must agree, for instance
        // CRM_CMD_CONRES at row 9, so a row inserted without its enum value in the same place
        // breaks the lookup of the rows behind it.
        EXPECT_EQ(&row - STRUCT_CRM_CMD_STR_ENUM_MAP, row.value);
    }
    // No row repeats a kind, so equal sets mean that neither table holds a kind the other lacks.
    EXPECT_EQ(rows, values);
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.tag);
        EXPECT_STREQ(CrmCmdTag(kind.value), kind.tag);
        EXPECT_EQ(strlen(CrmCmdTag(kind.value)), kind.value == CRM_CMD_END ? 0u : 8u);
    }
    // The checks above would still pass if the enum and the table were reordered together. These
    // literal numbers pin the values themselves at both ends and in the middle.
    EXPECT_EQ(CRM_CMD_TYPENONE, 0);
    EXPECT_EQ(CRM_CMD_CONRES, 9);
    EXPECT_EQ(CRM_CMD_SPCRPBCR, 27);
    EXPECT_EQ(CRM_CMD_FLASSRES, 43);
    EXPECT_EQ(CRM_CMD_END, 44);
    // 45 is the first index behind the table and -1 the last one before it; the two limits catch
    // index arithmetic that overflows. The answer is the same empty text as for CRM_CMD_END, so a
    // caller cannot tell the two apart by the tag.
    for (int outside : {45, 46, -1, INT_MIN, INT_MAX}) {
        EXPECT_STREQ(CrmCmdTag(outside), "") << outside;
    }
}

TEST(CrmCmdTableTest, ConvertsEveryTagToItsValue) {
    for (const Kind& kind : kKinds) {
        // The end kind does not convert back: an empty tag gives CRM_CMD_TYPENONE, as the case
        // "empty tag" in the next test shows.
        if (kind.value == CRM_CMD_END) {
            continue;
        }
        SCOPED_TRACE(kind.tag);
        EXPECT_EQ(ConvertCrmCmd(kind.tag, 8), kind.value);
        // As received: the tag inside a frame, followed by other bytes.
        std::string frame = Frame(CRM_CMD_HEADER_SIZE, kind.tag);
        // The tag of a frame starts at byte 8 and has no terminator of its own, so the length of 8
        // is what ends the comparison.
        EXPECT_EQ(ConvertCrmCmd(frame.data() + 8, 8), kind.value);
    }
}

TEST(CrmCmdTableTest, ConvertCases) {
    struct Case {
        const char* name;
        // A std::string and not a plain pointer, because two of the cases contain zero bytes that
        // would otherwise end the text early.
        std::string tag;
        // Passed on as it stands, independent of the size of the tag: it may be shorter (a
        // prefix), cover the terminator as well, or be 0.
        size_t length;
        // 0 is both the value of the TYPENONE row and the answer when nothing matches, so a case
        // expecting CRM_CMD_TYPENONE does not say which of the two happened.
        int value;
    };
    // The length decides how many characters are compared, and the first matching row wins. "SPCF"
    // with length 4 fits the rows SPCFLREQ (14), SPCFORKE (25) and SPCFORKO (26) and gives 14;
    // with length 5, "SPCFO" rules out 14 and gives 25. With length 9 the terminators are compared
    // too and agree, while with length 16 the row ends where the input goes on with "0", so
    // nothing matches.
    const Case cases[] = {
        {"two blanks", "CON  RES", 8, CRM_CMD_CONRES},
        {"one blank, blank after", "CON RES ", 8, CRM_CMD_TYPENONE},
        {"lower case", "type req", 8, CRM_CMD_TYPENONE},
        {"unknown kind", "INFOREQ ", 8, CRM_CMD_TYPENONE},
        {"prefix of one row", "SPCDLXXX", 5, CRM_CMD_SPCDLREQ},
        {"prefix shared by several rows: first row wins", "SPCFXXXX", 4, CRM_CMD_SPCFLREQ},
        {"longer prefix", "SPCFOXXX", 5, CRM_CMD_SPCFORKE},
        {"prefix that matches row 0", "TYPEXXXX", 4, CRM_CMD_TYPENONE},
        {"prefix of the SSD-cache rows", "FLAXXXXX", 3, CRM_CMD_FLASHREQ},
        {"length 0 compares nothing", "FLASSRES", 0, CRM_CMD_TYPENONE},
        {"terminator included", std::string("TYPE REQ\0", 9), 9, CRM_CMD_TYPEREQ},
        {"bytes after the tag", "TYPE REQ00000007", 16, CRM_CMD_TYPENONE},
        {"empty tag: the end row matches nothing", std::string(8, '\0'), 8, CRM_CMD_TYPENONE},
        {"empty text", "", 1, CRM_CMD_TYPENONE},
        {"last row", "FLASSRES", 8, CRM_CMD_FLASSRES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An exactly sized copy, so that a read past the given bytes is caught by the sanitizer.
        std::unique_ptr<char[]> bytes(new char[c.tag.size() + 1]);
        // memcpy carries the zero bytes inside a tag across; a string copy would stop at the first
        // one.
        memcpy(bytes.get(), c.tag.data(), c.tag.size());
        bytes[c.tag.size()] = '\0';
        EXPECT_EQ(ConvertCrmCmd(bytes.get(), c.length), c.value);
    }
    // A null tag gives the same 0 as an unknown one, whatever length is passed with it.
    EXPECT_EQ(ConvertCrmCmd(nullptr, 8), 0);
}

TEST(CrmCmdTableTest, ReadsNoFurtherThanTheLength) {
    // Eight tag bytes without a terminator in a buffer of exactly eight bytes.
    for (CRM_CMD_ENUM value : {CRM_CMD_TYPEREQ, CRM_CMD_CONRES, CRM_CMD_FLASSRES}) {
        std::unique_ptr<char[]> tag(new char[8]);
        // Exactly the eight characters are copied and the terminator of the literal is left
        // behind, so a lookup that measured its input with strlen would run off the buffer.
        memcpy(tag.get(), TagOf(value), 8);
        // CRM_CMD_FLASSRES is the last row with a tag, so a search in row order has to pass the
        // rows before it without reading too far in any of those comparisons.
        EXPECT_EQ(ConvertCrmCmd(tag.get(), 8), value);
    }
}

// ---- Command frames
// ----------------------------------------------------------------------------------

struct FrameCase {
    const char* name;
    // The builders return different frame types, so each case reduces its frame to a byte string
    // through bytes(). Being a function, it runs inside the loop, under the trace that names the
    // case.
    std::function<std::string()> build;
    // Assembled from the offsets written in the case and not from the frame types, so a field that
    // moved in the library cannot move here unnoticed.
    std::function<std::string()> expected;
};

TEST(CrmCmdFrameTest, EveryUseAndSize) {
    const std::string path = "/share/CACHEDEV1_DATA";
    // The longest path that fits: 31 characters and the terminator fill a path field of 32 bytes.
    const std::string path31 = LongText(31);
    const std::string path40 = LongText(40);
    // Longer than the 1024-byte text of the report and list response frames, of which 1023 bytes
    // can hold characters.
    const std::string text2000 = LongText(2000);
    // Longer than the 4096-byte text of the space list frame, so that its own limit of 4095 is
    // reached and not the 1023 of the other texts.
    const std::string list5000 = LongText(5000);
    const FrameCase cases[] = {
        {"TYPE REQ for construct type 7", [] { return CrmCmdTypeRequest("TYPE REQ", 7).bytes(); },
         [] {
             // Frame leaves blanks behind the tag, and each case writes over them only what its
             // builder sets. Here the eight digits at 16 and the 24 zero bytes after them fill the
             // field up to 48.
             std::string e = Frame(48, "TYPE REQ");
             Put(e, 16, "00000007");
             Put(e, 24, Zeros(24));
             return e;
         }},
        {"TYPE REQ with eight hexadecimal digits",
         [] { return CrmCmdTypeRequest("TYPE REQ", 0xdeadbeefu).bytes(); },
         [] {
             // The top bit is set, so a value treated as signed on the way would show here. The
             // digits are in lower case.
             std::string e = Frame(48, "TYPE REQ");
             Put(e, 16, "deadbeef");
             Put(e, 24, Zeros(24));
             return e;
         }},
        {"zero field", [] { return CrmCmdZeroFieldRequest("PART REQ").bytes(); },
         [] {
             // All 32 bytes of the field are zero, which a reader takes as an empty text. The
             // blank notice further down leaves the same field filled with blanks, and the two
             // must not be swapped.
             std::string e = Frame(48, "PART REQ");
             Put(e, 16, Zeros(32));
             return e;
         }},
        {"zero field, SSD-cache request", [] { return CrmCmdZeroFieldRequest("FLASHREQ").bytes(); },
         [] {
             std::string e = Frame(48, "FLASHREQ");
             Put(e, 16, Zeros(32));
             return e;
         }},
        {"space path", [&] { return CrmCmdSpaceRequest("SPCDLREQ", path.c_str()).bytes(); },
         [&] {
             // Only the path and its terminator are written. The path has 21 characters, so the
             // terminator stands at 37 and the bytes 38 to 47 stay blank instead of becoming zero.
             std::string e = Frame(48, "SPCDLREQ");
             Put(e, 16, Terminated(path));
             return e;
         }},
        {"space path of 31 characters",
         [&] { return CrmCmdSpaceRequest("SPCRPBCR", path31.c_str()).bytes(); },
         [&] {
             std::string e = Frame(48, "SPCRPBCR");
             Put(e, 16, Terminated(path31));
             return e;
         }},
        {"space path of 40 characters is cut at 31",
         [&] { return CrmCmdSpaceRequest("SPCULREQ", path40.c_str()).bytes(); },
         [&] {
             std::string e = Frame(48, "SPCULREQ");
             // The cut leaves room for the terminator at byte 47; a copy of the full 32 bytes
             // would leave the field without an end.
             Put(e, 16, Terminated(path40.substr(0, 31)));
             return e;
         }},
        {"null space path", [] { return CrmCmdSpaceRequest("SPCUDREQ", nullptr).bytes(); },
         [] {
             std::string e = Frame(48, "SPCUDREQ");
             // A null path is sent as an empty text: one terminator at 16, with the 31 bytes
             // behind it still blank.
             Put(e, 16, Zeros(1));
             return e;
         }},
        {"blank-field notice", [] { return CrmCmdBlankNotice("SPCFLREQ").bytes(); },
         [] { return Frame(48, "SPCFLREQ"); }},
        {"response with result 0", [] { return CrmCmdResponse("TYPE RES", 0).bytes(); },
         [] {
             // A response keeps the 32-byte field at 16 blank and appends the result at 48 as
             // eight hexadecimal digits, which end the frame without a terminator.
             std::string e = Frame(56, "TYPE RES");
             Put(e, 48, "00000000");
             return e;
         }},
        {"response with result 31", [] { return CrmCmdResponse("SPCDLRES", 31).bytes(); },
         [] {
             std::string e = Frame(56, "SPCDLRES");
             // The result is written in hexadecimal: 31 is 1 * 16 + 15, hence "1f". Decimal digits
             // would give "00000031".
             Put(e, 48, "0000001f");
             return e;
         }},
        {"response with result -1", [] { return CrmCmdResponse("FLASSRES", -1).bytes(); },
         [] {
             std::string e = Frame(56, "FLASSRES");
             // Negative results go out as their 32-bit two's complement, so -1 needs the same
             // eight digits as any other result and the frame size stays fixed.
             Put(e, 48, "ffffffff");
             return e;
         }},
        {"resize request",
         [&] { return CrmCmdResizeRequest("SPCRSREQ", 2048, path.c_str()).bytes(); },
         [&] {
             // The size stands where a response has its result, and the path moves behind it to
             // 56. The field at 16, which holds the path in a plain space request, stays blank.
             std::string e = Frame(88, "SPCRSREQ");
             Put(e, 48, "00000800");
             Put(e, 56, Terminated(path));
             return e;
         }},
        {"resize request with a path of 40 characters",
         [&] { return CrmCmdResizeRequest("SPCRSREQ", 0x7fffffffu, path40.c_str()).bytes(); },
         [&] {
             std::string e = Frame(88, "SPCRSREQ");
             Put(e, 48, "7fffffff");
             // The same limit of 31 applies at the new offset: 56 + 31 characters + terminator =
             // 88, the size of the frame.
             Put(e, 56, Terminated(path40.substr(0, 31)));
             return e;
         }},
        {"after-fork report",
         [] {
             return CrmCmdAfterForkReport("SPCFORKO", "Repair passive space [/share/A] finished")
                 .bytes();
         },
         [] {
             std::string e = Frame(1072, "SPCFORKO");
             Put(e, 48, Terminated("Repair passive space [/share/A] finished"));
             return e;
         }},
        {"after-fork report of 2000 characters is cut at 1023",
         [&] { return CrmCmdAfterForkReport("FLAFORKE", text2000.c_str()).bytes(); },
         [&] {
             std::string e = Frame(1072, "FLAFORKE");
             // 48 + 1023 + 1 = 1072, so the terminator is the last byte of the frame.
             Put(e, 48, Terminated(text2000.substr(0, 1023)));
             return e;
         }},
        {"response with result and list",
         [] { return CrmCmdResponseWithText("CON  RES", 2, "sda,sdb").bytes(); },
         [] {
             std::string e = Frame(1080, "CON  RES");
             Put(e, 48, "00000002");
             // The list starts at 56, eight bytes later than the text of a report, because the
             // result comes first. A reader has to be given the offset that belongs to the kind.
             Put(e, 56, Terminated("sda,sdb"));
             return e;
         }},
        {"response with a list of 2000 characters",
         [&] { return CrmCmdResponseWithText("FLAITRES", -2, text2000.c_str()).bytes(); },
         [&] {
             std::string e = Frame(1080, "FLAITRES");
             Put(e, 48, "fffffffe");
             Put(e, 56, Terminated(text2000.substr(0, 1023)));
             return e;
         }},
        {"space list",
         [] { return CrmCmdSpaceListRequest("SPCITREQ", "/share/A /share/B").bytes(); },
         [] {
             std::string e = Frame(4144, "SPCITREQ");
             Put(e, 48, Terminated("/share/A /share/B"));
             return e;
         }},
        {"space list of 5000 characters is cut at 4095",
         [&] { return CrmCmdSpaceListRequest("SPCITREQ", list5000.c_str()).bytes(); },
         [&] {
             std::string e = Frame(4144, "SPCITREQ");
             // 48 + 4095 + 1 = 4144. The list is cut by length alone, so a long one may end in the
             // middle of a path.
             Put(e, 48, Terminated(list5000.substr(0, 4095)));
             return e;
         }},
        {"short tag is padded with blanks", [] { return CrmCmdBlankNotice("ABC").bytes(); },
         [] { return Frame(48, "ABC     "); }},
        {"long tag keeps 8 characters", [] { return CrmCmdResponse("SPCMSRESXYZ", 1).bytes(); },
         [] {
             // The excess "XYZ" is dropped and does not spill into the field at 16, which stays
             // blank.
             std::string e = Frame(56, "SPCMSRES");
             Put(e, 48, "00000001");
             return e;
         }},
        {"null tag is blank", [] { return CrmCmdZeroFieldRequest(nullptr).bytes(); },
         [] {
             // A null tag becomes eight blanks, and the rest of the frame is laid out as for any
             // other tag.
             std::string e = Frame(48, Blanks(8));
             Put(e, 16, Zeros(32));
             return e;
         }},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_BYTES(c.build(), c.expected());
    }
}

TEST(CrmCmdFrameTest, SizesAndLengths) {
    // The sizes follow from the parts: 16 bytes up to the field, 32 for the field, 8 for a number,
    // and 32, 1024 or 4096 for a text. For example 16 + 32 + 8 + 1024 = 1080. Padding added by the
    // compiler would show up here.
    EXPECT_EQ(sizeof(CrmCmdRequestFrame), 48u);
    EXPECT_EQ(sizeof(CrmCmdResponseFrame), 56u);
    EXPECT_EQ(sizeof(CrmCmdResizeFrame), 88u);
    EXPECT_EQ(sizeof(CrmCmdReportFrame), 1072u);
    EXPECT_EQ(sizeof(CrmCmdListResponseFrame), 1080u);
    EXPECT_EQ(sizeof(CrmCmdSpaceListFrame), 4144u);
    // length() has to agree with sizeof, since a length that differs would drop the end of a frame
    // or reach beyond it.
    EXPECT_EQ(CrmCmdRequestFrame::length(), 48);
    EXPECT_EQ(CrmCmdResponseFrame::length(), 56);
    EXPECT_EQ(CrmCmdResizeFrame::length(), 88);
    EXPECT_EQ(CrmCmdReportFrame::length(), 1072);
    EXPECT_EQ(CrmCmdListResponseFrame::length(), 1080);
    EXPECT_EQ(CrmCmdSpaceListFrame::length(), 4144);
}

TEST(CrmCmdFrameTest, AttachedFileNames) {
    // The doubled slash is part of the expected text. A tidied path would open the same file but
    // fail this exact comparison.
    EXPECT_STREQ(CRM_CMD_ATTACH_PARTITION, "/tmp/ha//ha_dc_partition.conf");
    EXPECT_STREQ(CRM_CMD_ATTACH_DRBD, "/tmp/ha//ha_dc_drbd.conf");
    EXPECT_STREQ(CRM_CMD_ATTACH_SPACE, "/tmp/ha//ha_dc_space.conf");
    EXPECT_STREQ(CRM_CMD_ATTACH_META, "/tmp/ha//ha_dc_meta.conf");
    EXPECT_STREQ(CRM_CMD_ATTACH_ADDDISK, "/tmp/ha//ha_dc_adddisk.conf");
    EXPECT_STREQ(CRM_CMD_ATTACH_FLASHCACHE, "/tmp/ha//ha_dc_flashcache.conf");
}

// ---- Readers of received frames
// ----------------------------------------------------------------------

TEST(CrmCmdFrameReaderTest, TagFieldTextAndResult) {
    CrmCmdRequestFrame space = CrmCmdSpaceRequest("SPCRPBCR", "/share/B");
    EXPECT_BYTES(CrmCmdFrameTag(space.data(), 48), std::string("SPCRPBCR"));
    // The field reader stops at the terminator at 24, so the blanks that fill the rest of the
    // field do not end up in the path.
    EXPECT_EQ(CrmCmdFrameField(space.data(), 48), "/share/B");

    CrmCmdRequestFrame type = CrmCmdTypeRequest("TYPE REQ", 7);
    EXPECT_EQ(CrmCmdFrameField(type.data(), 48), "00000007");
    CrmCmdRequestFrame zero = CrmCmdZeroFieldRequest("PART REQ");
    EXPECT_EQ(CrmCmdFrameField(zero.data(), 48), "");
    CrmCmdRequestFrame blank = CrmCmdBlankNotice("FLAFPREQ");
    // Blanks are content for the reader: without a zero byte it returns the full 32 bytes
    // untrimmed. A blank notice therefore does not read as an empty field.
    EXPECT_EQ(CrmCmdFrameField(blank.data(), 48), Blanks(32));

    CrmCmdReportFrame report =
        CrmCmdAfterForkReport("SPCFORKE", "Repair passive space [/B] failed");
    // The last argument is where the text starts: 48 in a report, 56 in a response with a list.
    EXPECT_EQ(CrmCmdFrameText(report.data(), 1072, 48), "Repair passive space [/B] failed");

    // A starting value that no frame here carries, so that the 0 read below is seen to come from
    // the reader.
    int result = 12345;
    CrmCmdResponseFrame ok = CrmCmdResponse("PART RES", 0);
    // Asserted, because after a failed read the value checked next would be a leftover from
    // earlier.
    ASSERT_TRUE(CrmCmdFrameResult(ok.data(), 56, &result));
    EXPECT_EQ(result, 0);
    CrmCmdResponseFrame failed = CrmCmdResponse("PART RES", -1);
    ASSERT_TRUE(CrmCmdFrameResult(failed.data(), 56, &result));
    // "ffffffff" has to come back as -1. Parsing that stops at the largest signed value would give
    // 2147483647 instead.
    EXPECT_EQ(result, -1);
    CrmCmdListResponseFrame list = CrmCmdResponseWithText("CON  RES", 0x2a, "sdc");
    ASSERT_TRUE(CrmCmdFrameResult(list.data(), 1080, &result));
    EXPECT_EQ(result, 42);
    EXPECT_EQ(CrmCmdFrameText(list.data(), 1080, 56), "sdc");
}

TEST(CrmCmdFrameReaderTest, ShortOrBadInput) {
    // Exactly sized copies: a read past the given length is caught by the sanitizer.
    CrmCmdResponseFrame response = CrmCmdResponse("TYPE RES", 5);
    // Each failed read in the loop must leave this value as it is, so a caller keeps its default
    // when the frame is too short.
    int result = 99;
    // Lengths around the field borders: 15 is one byte short of the whole tag, 16 holds just the
    // tag, 20 and 47 end inside the field, and 55 lacks only the last digit of the result.
    for (size_t length : {0u, 8u, 15u, 16u, 20u, 47u, 55u}) {
        SCOPED_TRACE(length);
        std::unique_ptr<char[]> bytes(new char[length == 0 ? 1 : length]);
        memcpy(bytes.get(), response.data(), length);
        EXPECT_FALSE(CrmCmdFrameResult(bytes.get(), length, &result));
        EXPECT_EQ(result, 99);
        // The tag comes back whole or not at all. With 15 bytes, seven of its characters are
        // present, but the reader returns an empty string.
        EXPECT_EQ(CrmCmdFrameTag(bytes.get(), length),
                  length >= 16 ? std::string("TYPE RES") : std::string());
        // The field is blank in a response: as many blanks as the length leaves of it.
        size_t fieldBytes = length > 16 ? std::min<size_t>(length - 16, 32) : 0;
        // Length 20 leaves 4 blanks and 47 leaves 31, while 55 is capped at the 32 of the field
        // although 39 bytes follow offset 16.
        EXPECT_EQ(CrmCmdFrameField(bytes.get(), length), Blanks(fieldBytes));
        // The text reader stops at the end of the given bytes: "0000000" of "00000005" at 55.
        EXPECT_EQ(CrmCmdFrameText(bytes.get(), length, 48),
                  length > 48 ? std::string("00000005").substr(0, length - 48) : std::string());
    }
    // Text without a terminator ends with the frame.
    std::string unterminated = Frame(60, "SPCFORKO");
    // Twelve characters fill the bytes 48 to 59, so no terminator and no blank remains in the
    // frame.
    Put(unterminated, 48, "abcdefghijkl");
    std::unique_ptr<char[]> bytes(new char[60]);
    memcpy(bytes.get(), unterminated.data(), 60);
    EXPECT_EQ(CrmCmdFrameText(bytes.get(), 60, 48), "abcdefghijkl");
    // An offset equal to the length leaves nothing to read, and one beyond it must be caught
    // before the two are subtracted: 60 - 1000 in an unsigned type is a huge count.
    EXPECT_EQ(CrmCmdFrameText(bytes.get(), 60, 60), "");
    EXPECT_EQ(CrmCmdFrameText(bytes.get(), 60, 1000), "");

    // No hexadecimal digits at 48.
    CrmCmdRequestFrame blank = CrmCmdBlankNotice("SPCFLREQ");
    // The eight added blanks bring the frame to 56 bytes, so the refusal comes from the missing
    // digits and not from the length.
    std::string padded = blank.bytes() + Blanks(8);
    EXPECT_FALSE(CrmCmdFrameResult(padded.data(), padded.size(), &result));
    std::string partly = Frame(56, "TYPE RES");
    // One bad character spoils the whole number; the seven good digits before it are not returned
    // as a partial value.
    Put(partly, 48, "0000001g");
    EXPECT_FALSE(CrmCmdFrameResult(partly.data(), partly.size(), &result));
    // The builders write lower case, but the reader also takes upper case.
    Put(partly, 48, "0000ABCD");
    ASSERT_TRUE(CrmCmdFrameResult(partly.data(), partly.size(), &result));
    EXPECT_EQ(result, 0xabcd);

    // The lengths passed with the null pointers claim readable bytes, so the pointer has to be
    // tested on its own.
    EXPECT_EQ(CrmCmdFrameTag(nullptr, 48), "");
    EXPECT_EQ(CrmCmdFrameField(nullptr, 48), "");
    EXPECT_EQ(CrmCmdFrameText(nullptr, 48, 0), "");
    EXPECT_FALSE(CrmCmdFrameResult(nullptr, 56, &result));
    // The frame is complete and valid here, so the missing place for the result is what makes the
    // reader refuse.
    EXPECT_FALSE(CrmCmdFrameResult(response.data(), 56, nullptr));
}

// ---- Other kinds
// ---------------------------------------------------------------------------------------

TEST(PeerMessageTest, InfoSet) {
    // Eight characters of tag and one byte of type, with no padding and no terminator.
    EXPECT_EQ(sizeof(InfoSetMessage), 9u);
    EXPECT_EQ(InfoSetMessage::length(), 9);
    const HA_INFOSET_TYPE types[] = {HA_INFOSET_IF, HA_INFOSET_HD, HA_INFOSET_MD, HA_INFOSET_NODE,
                                     HA_INFOSET_SPACE};
    // Counts up with the loop from 97 to 101, so the types above have to stay in the order of
    // their values.
    int byte = 97;
    for (HA_INFOSET_TYPE type : types) {
        SCOPED_TRACE(byte);
        EXPECT_EQ(static_cast<int>(type), byte);
        std::string expected = "INFOREQ " + std::string(1, static_cast<char>(byte));
        EXPECT_BYTES(InfoSetMessage::Build(type).bytes(), expected);
        ++byte;
    }
}

TEST(PeerMessageTest, FlagMessages) {
    EXPECT_EQ(sizeof(AisFlagMessage), 80u);
    EXPECT_EQ(AisFlagMessage::length(), 80);
    // Each flag with its code.
    const std::pair<const char*, const char*> plain[] = {
        {AIS_FLAG_FIN_BIND, "FIN_BIND"}, {AIS_FLAG_TSDFLAG, "TSDFLAG "},
        {AIS_FLAG_TWFFLAG, "TWFFLAG "},  {AIS_FLAG_TRRFLAG, "TRRFLAG "},
        {AIS_FLAG_RUN_SSHD, "RUN_SSHD"}, {AIS_FLAG_STP_SSHD, "STP_SSHD"},
        {AIS_FLAG_RUN_SAFE, "RUN_SAFE"}, {AIS_FLAG_CHK_SAFE, "CHK_SAFE"},
        {AIS_FLAG_SHUTBEEP, "SHUTBEEP"}, {AIS_FLAG_CONF_CHG, "CONF_CHG"}};
    for (const auto& flag : plain) {
        SCOPED_TRACE(flag.second);
        // The constants carry their own padding: "TSDFLAG " has seven letters and a blank.
        // Comparing them first tells a wrong constant from a wrong builder.
        EXPECT_STREQ(flag.first, flag.second);
        std::string expected = Blanks(80);
        Put(expected, 0, flag.second);
        EXPECT_BYTES(AisFlagMessage::Plain(flag.first).bytes(), expected);
    }

    std::string roleTrue = Blanks(80);
    Put(roleTrue, 0, "SBSROLE ");
    // The role and the word "true" or "false" share one text at 16, separated by a blank. The
    // bytes 8 to 15 stay blank in this message.
    Put(roleTrue, 16, Terminated("active true"));
    EXPECT_BYTES(AisFlagMessage::SbsRole("active", true).bytes(), roleTrue);
    std::string roleFalse = Blanks(80);
    Put(roleFalse, 0, "SBSROLE ");
    Put(roleFalse, 16, Terminated("passive false"));
    EXPECT_BYTES(AisFlagMessage::SbsRole("passive", false).bytes(), roleFalse);
    std::string role = LongText(70);
    std::string roleLong = Blanks(80);
    Put(roleLong, 0, "SBSROLE ");
    // The whole text has 70 + 5 = 75 characters and 63 are kept, so the cut falls inside the role
    // and the field holds nothing but its beginning.
    Put(roleLong, 16, Terminated((role + " true").substr(0, 63)));
    EXPECT_BYTES(AisFlagMessage::SbsRole(role.c_str(), true).bytes(), roleLong);

    // Unlike the other flags in this test, this one is filled with zeros behind its code, not with
    // blanks.
    std::string outdate = Zeros(80);
    Put(outdate, 0, "OUTDATE ");
    EXPECT_BYTES(AisFlagMessage::Outdate().bytes(), outdate);

    EXPECT_EQ(sizeof(AisBareCode), 8u);
    EXPECT_EQ(AisBareCode::length(), 8);
    EXPECT_BYTES(AisBareCode::PasMac().bytes(), std::string("PAS_MAC "));
    EXPECT_STREQ(AIS_PAS_MAC_ATTACHMENT, "/tmp/.ha_mac_addr");
}

// The "SAVE_KEY" builder: " authkey" at 8 and the text at 16 when it fits in 63 characters and
// its words can be told apart; otherwise false and nothing of the text left in the buffer.
TEST(PeerMessageTest, CheckedSaveKeyNeverCutsOrMixesItsWords) {
    struct Case {
        const char* name;
        const char* user;
        const char* address;
        std::string key;
        // The text is split at blanks, so the user name and the address must be non-empty and free
        // of them. The key comes last and may contain blanks or be empty. Control characters are
        // refused in the tested positions, but bytes above 0x7f, as in the non-ASCII name, are
        // accepted; a check on plain char must not take them for negative and so for control
        // characters.
        bool built;
    };
    // " admin 10.0.0.2 " is 16 characters: a key of 47 fills the 63 exactly.
    const Case cases[] = {
        {"short", "admin", "10.0.0.2", "c2VjcmV0", true},
        {"63 characters", "admin", "10.0.0.2", LongText(47), true},
        {"64 characters", "admin", "10.0.0.2", LongText(48), false},
        {"a blank inside the key", "admin", "10.0.0.2", "two words", true},
        {"a non-ASCII user name", "J\xc3\xbcrgen", "10.0.0.2", "k", true},
        {"an empty key", "admin", "10.0.0.2", "", true},
        {"a blank in the user name", "ad min", "10.0.0.2", "k", false},
        {"a blank in the address", "admin", "10.0.0.2 x", "k", false},
        {"an empty user name", "", "10.0.0.2", "k", false},
        {"an empty address", "admin", "", "k", false},
        {"a tab in the user name", "ad\tmin", "10.0.0.2", "k", false},
        {"a line feed in the address", "admin", "10.0.0.2\n", "k", false},
        {"a line feed in the key", "admin", "10.0.0.2", "k\nx", false},
        {"a DEL byte in the key", "admin", "10.0.0.2", "k\x7f", false},
        {"an escape byte in the user name", "\x1b[0m", "10.0.0.2", "k", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The buffer starts with another message in it, so a refusal that left the old bytes in
        // place would be noticed.
        AisFlagMessage message = AisFlagMessage::Plain(AIS_FLAG_FIN_BIND);
        const bool built =
            AisFlagMessage::SaveKeyChecked(c.user, c.address, c.key.c_str(), message);
        EXPECT_EQ(c.built, built);
        if (c.built) {
            std::string expected = Blanks(80);
            Put(expected, 0, "SAVE_KEY authkey");
            Put(expected, 16,
                Terminated(std::string(" ") + c.user + " " + c.address + " " + c.key));
            EXPECT_BYTES(message.bytes(), expected);
        } else {
            // A refused call clears the buffer to zeros, not to the blanks of a valid message, so
            // no part of the user name, address or key remains.
            EXPECT_BYTES(message.bytes(), Zeros(80));
        }
    }
    AisFlagMessage message = AisFlagMessage::Plain(AIS_FLAG_FIN_BIND);
    // One null argument at a time, with the other two valid, so each null is refused on its own
    // account.
    EXPECT_FALSE(AisFlagMessage::SaveKeyChecked(nullptr, "10.0.0.2", "k", message));
    EXPECT_FALSE(AisFlagMessage::SaveKeyChecked("admin", nullptr, "k", message));
    EXPECT_FALSE(AisFlagMessage::SaveKeyChecked("admin", "10.0.0.2", nullptr, message));
    EXPECT_BYTES(message.bytes(), Zeros(80));
}

TEST(PeerMessageTest, TextMessage) {
    // A code of 8 bytes and a text of 1024, with the text directly behind the code and no field in
    // between.
    EXPECT_EQ(sizeof(AisTextMessage), 1032u);
    std::string expected = Blanks(1032);
    Put(expected, 0, "SEND_NTF");
    Put(expected, 8, Terminated("notify text"));
    EXPECT_BYTES(AisTextMessage::Build(AIS_TEXT_SEND_NTF, "notify text").bytes(), expected);

    std::string text = LongText(2000);
    std::string cut = Blanks(1032);
    Put(cut, 0, "SET_OVS ");
    Put(cut, 8, Terminated(text.substr(0, 1023)));
    EXPECT_BYTES(AisTextMessage::Build(AIS_TEXT_SET_OVS, text.c_str()).bytes(), cut);
}

TEST(PeerMessageTest, RemoteNotification) {
    EXPECT_EQ(sizeof(RemoteNotifyMessage), 520u);
    std::string expected = Zeros(520);
    Put(expected, 0, "NOTIFICA");
    // Written without a terminator of its own, because the record is zero-filled and the next byte
    // already ends the text.
    Put(expected, 8, "disk 3 failed");
    EXPECT_BYTES(RemoteNotifyMessage::Build("disk 3 failed").bytes(), expected);

    std::string text = LongText(600);
    std::string cut = Zeros(520);
    Put(cut, 0, "NOTIFICA");
    // The text area has 520 - 8 = 512 bytes; cutting at 511 keeps byte 519 zero as the terminator.
    Put(cut, 8, text.substr(0, 511));
    EXPECT_BYTES(RemoteNotifyMessage::Build(text.c_str()).bytes(), cut);
}

TEST(PeerMessageTest, ServiceAction) {
    EXPECT_EQ(sizeof(ServiceActionMessage), 40u);
    struct Case {
        std::string action;
        std::string service;
        // Exactly 16 characters, padded with blanks and never terminated. A name of 16 characters
        // leaves no mark of its end, so a reader has to go by the width.
        std::string actionField;
        std::string serviceField;
    };
    const Case cases[] = {
        {"restart", "smb", "restart         ", "smb             "},
        // 20 characters: the first 16 and no terminator.
        {"stop", "abcdefghijklmnopqrst", "stop            ", "abcdefghijklmnop"},
        {"exactly16charsxx", "sixteen-chars-xx", "exactly16charsxx", "sixteen-chars-xx"},
        {"", "", Blanks(16), Blanks(16)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action + "/" + c.service);
        std::string expected = Blanks(40);
        Put(expected, 0, "ACT_SERV");
        Put(expected, 8, c.actionField);
        Put(expected, 24, c.serviceField);
        EXPECT_BYTES(ServiceActionMessage::Build(c.action.c_str(), c.service.c_str()).bytes(),
                     expected);
    }
}

TEST(PeerMessageTest, WebapiRelayRecord) {
    EXPECT_EQ(sizeof(WebapiRelayRecord), 528u);
    struct Case {
        const char* tag;
        pid_t pid;
        std::string text;
        // The pid is printed in decimal and right-aligned in eight characters: 1234 gets four
        // leading blanks, -1 gets six, and 12345678 fills the field.
        std::string pidField;
        // What is left of the text after the cut at 511 characters, which with the terminator
        // fills the 512 bytes from 16 to 527.
        std::string textField;
    };
    const std::string longText = LongText(700);
    const Case cases[] = {
        {"API_REQ ", 1234, "--exec api=QUEL.PVA.Util method=get version=1 ", "    1234",
         "--exec api=QUEL.PVA.Util method=get version=1 "},
        {"API_UREQ", 4194304, "/tmp/ha/.api_req_4194304", " 4194304", "/tmp/ha/.api_req_4194304"},
        {"PKG_CHKQ", 12345678, "/tmp/pkg", "12345678", "/tmp/pkg"},
        {"P_CHKREQ", 1, longText, "       1", longText.substr(0, 511)},
        {"API_REQ ", -1, "", "      -1", ""},
        // A rendering wider than 8 characters keeps its first 8; the text still starts at 16.
        {"API_REQ ", 123456789, "x", "12345678", "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pid);
        std::string expected = Blanks(528);
        Put(expected, 0, c.tag);
        Put(expected, 8, c.pidField);
        Put(expected, 16, Terminated(c.textField));
        EXPECT_BYTES(WebapiRelayRecord::Build(c.tag, c.pid, c.text.c_str()).bytes(), expected);
    }

    // The test record has the same layout, but zeros instead of blanks behind the pid field, so it
    // reads as an empty text.
    std::string test = Zeros(528);
    Put(test, 0, "COM_TEST");
    Put(test, 8, "   31337");
    EXPECT_BYTES(WebapiRelayRecord::CommunicationTest(31337).bytes(), test);
    EXPECT_STREQ(WEBAPI_RELAY_API_REQ, "API_REQ ");
    EXPECT_STREQ(WEBAPI_RELAY_API_UREQ, "API_UREQ");
    EXPECT_STREQ(WEBAPI_RELAY_PKG_CHKQ, "PKG_CHKQ");
    EXPECT_STREQ(WEBAPI_RELAY_P_CHKREQ, "P_CHKREQ");
}

TEST(PeerMessageTest, Upgrade) {
    EXPECT_EQ(sizeof(UpgradeMessage), 16u);
    const char* const codes[] = {"PRESTART", "STARTCU ", "START   ", "STARTPKG",
                                 "DONE_PAS", "FAIL_PAS", "FAIL_UPG", "FAIL_ACT"};
    for (const char* code : codes) {
        SCOPED_TRACE(code);
        // Two codes of eight characters side by side make up the whole 16 bytes, with no
        // terminator to end the second.
        EXPECT_BYTES(UpgradeMessage::Step(code).bytes(), std::string("UPGRADE ") + code);
    }
    // A short step is padded by the builder, so "START" and "START   " give the same message.
    EXPECT_BYTES(UpgradeMessage::Step("START").bytes(), std::string("UPGRADE START   "));
    // This kind has no step: the second half is zero and not blank, unlike a padded step.
    EXPECT_BYTES(UpgradeMessage::UbRemote().bytes(), std::string("UB_REMOT") + Zeros(8));
}

TEST(PeerMessageTest, Scrubbing) {
    EXPECT_EQ(sizeof(ScrubbingMessage), 56u);
    std::string expected = Blanks(56);
    Put(expected, 0, "SCRUBDO ");
    // Sixteen hexadecimal digits with leading zeros, twice the width of the numbers in the command
    // frames, and again without a terminator before the path at 24.
    Put(expected, 8, "0000000000000003");
    Put(expected, 24, Terminated("/share/CACHEDEV2_DATA"));
    EXPECT_BYTES(ScrubbingMessage::Build("SCRUBDO ", 3, "/share/CACHEDEV2_DATA").bytes(), expected);

    std::string path = LongText(50);
    std::string cut = Blanks(56);
    Put(cut, 0, "SCRUBPAU");
    Put(cut, 8, "00000000abcdef01");
    // 24 + 31 characters + terminator = 56, so a longer path is cut to what the end of the message
    // allows.
    Put(cut, 24, Terminated(path.substr(0, 31)));
    EXPECT_BYTES(ScrubbingMessage::Build("SCRUBPAU", 0xabcdef01u, path.c_str()).bytes(), cut);

    std::string cancel = Blanks(56);
    Put(cancel, 0, "SCRUBCNL");
    Put(cancel, 8, "0000000000000000");
    // An empty path sets one zero byte at 24 and leaves the other 31 bytes blank.
    Put(cancel, 24, Zeros(1));
    EXPECT_BYTES(ScrubbingMessage::Build("SCRUBCNL", 0, "").bytes(), cancel);
}

// ---- Senders
// -------------------------------------------------------------------------------------------

TEST_F(PeerSendTest, NotifyRemote) {
    // The peer has to exist before the call; without one the send returns -1, as the next test
    // shows.
    AddPeer();
    ASSERT_EQ(QUELHANotifyRemote("Pool 1 is degraded"), 0);
    std::string expected = Zeros(520);
    Put(expected, 0, "NOTIFICA");
    Put(expected, 8, "Pool 1 is degraded");
    // What arrives in the inbox is the full 520 bytes, zeros included, followed by a line feed
    // that is not part of the message.
    EXPECT_BYTES(SingleMessage(), expected + "\n");
    EXPECT_EQ(LibraryLogLines(), 0u);
}

TEST_F(PeerSendTest, NotifyRemoteReturnsTheSendResultAndLogsNothing) {
    // No peer was added, so the send itself fails. Comparing with a direct SendAisMsg call shows
    // that its result is handed on, and the next line pins that result to -1.
    EXPECT_EQ(QUELHANotifyRemote("text"), SendAisMsg("x", 1, nullptr));
    EXPECT_EQ(QUELHANotifyRemote("text"), -1);
    EXPECT_EQ(LibraryLogLines(), 0u);
}

TEST_F(PeerSendTest, NotifyRemoteWithNullTextSendsNothing) {
    // With a peer present, the -1 comes from the null text and not from a missing receiver, and
    // the empty inbox confirms that the call stopped before sending.
    AddPeer();
    EXPECT_EQ(QUELHANotifyRemote(nullptr), -1);
    EXPECT_TRUE(Messages().empty());
}

}  // namespace
