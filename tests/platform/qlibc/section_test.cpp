// Section files, trimming and making folders of the platform core library.
#include <string.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include <quelplatform/qlibc.h>

#include "node_root.h"

namespace {

using quelha_test::NodeRootTest;

// Checks section files from both sides: tests either write raw text for the library to read, or
// let it write and compare the exact text of the result. Keys and values travel in hash tables,
// names in a list that the enumeration extends. The writer refuses whatever would read back
// differently, while the readers skip lines they cannot use. Failures are told apart by the
// library's error code, read right after the failing call. The last two tests cover trimming in
// place and creating folders with their parents.
const char kFile[] = "/tmp/ha/ha_dc_drbd.conf";
// The writer accepts this text and refuses the other formats tried below. Reading is less strict:
// a key line may be indented with blanks or not at all.
const char kLine[] = "\t%s=%s\n";

// Lets a unique_ptr own the table, so it is freed even when a failed ASSERT leaves the test early.
struct HashFree {
    void operator()(QLIBC_SZHASH* hash) const { QLIBCSzHashFree(hash); }
};
using Hash = std::unique_ptr<QLIBC_SZHASH, HashFree>;

// An empty list gives an empty table for a reader to fill. The size is passed on to the
// allocation, and one test uses 1 to get a table that is too small.
Hash MakeHash(std::initializer_list<std::pair<const char*, const char*>> items, int size = 16) {
    Hash hash(QLIBCSzHashAlloc(size));
    for (const auto& item : items) {
        EXPECT_EQ(0, QLIBCSzHashSetValue(hash.get(), item.first, item.second));
    }
    return hash;
}

TEST_F(NodeRootTest, SectionsAreWrittenAsHeaderAndTabbedKeysAndReadBack) {
    Hash md2 = MakeHash({{"szDrbdDev", "0"}});
    // The value contains "=" itself and must come back whole, so a line is split at its first "="
    // only.
    Hash vg = MakeHash({{"szDrbdDev", "5"}, {"note", "a=b c"}});
    ASSERT_EQ(0, QLIBCFileAddSection(kFile, "md2", md2.get(), kLine));
    ASSERT_EQ(0, QLIBCFileAddSection(kFile, "vg1-volume_1", vg.get(), kLine));
    EXPECT_EQ("[md2]\n\tszDrbdDev=0\n[vg1-volume_1]\n\tszDrbdDev=5\n\tnote=a=b c\n",
              node().ReadFile(kFile));
    struct stat st;
    ASSERT_EQ(0, stat(node().Path(kFile).c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 0777);

    Hash out = MakeHash({});
    EXPECT_EQ(2, QLIBCFileGetSection(kFile, "vg1-volume_1", out.get()));
    EXPECT_STREQ("5", QLIBCSzHashGetValue(out.get(), "szDrbdDev"));
    EXPECT_STREQ("a=b c", QLIBCSzHashGetValue(out.get(), "note"));

    // Adding a section that is there replaces it in place.
    Hash again = MakeHash({{"szDrbdDev", "7"}});
    ASSERT_EQ(0, QLIBCFileAddSection(kFile, "md2", again.get(), kLine));
    EXPECT_EQ("[md2]\n\tszDrbdDev=7\n[vg1-volume_1]\n\tszDrbdDev=5\n\tnote=a=b c\n",
              node().ReadFile(kFile));
}

TEST_F(NodeRootTest, SectionWriterRefusesWhatWouldReadBackAsSomethingElse) {
    struct Case {
        const char* section;
        const char* key;
        const char* value;
    };
    // Each entry would turn into something else in the file. "md2]\n[evil" would open a second
    // section, key "k=1" would read back as key "k" with value "1=v", and the carriage return in
    // "v\r" would be lost as part of the line end.
    const Case cases[] = {
        {"", "k", "v"},
        {"md2]\n[evil", "k", "v"},
        {"md2\n", "k", "v"},
        {"md2]", "k", "v"},
        {"md2", "k=1", "v"},
        {"md2", "k\nx", "v"},
        {"md2", "k", "v\n[evil]"},
        {"md2", "k", "v\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "|" + c.key + "|" + c.value);
        // The table itself takes these texts, so the refusal has to come from the file writer.
        Hash hash = MakeHash({{c.key, c.value}});
        EXPECT_EQ(-1, QLIBCFileAddSection(kFile, c.section, hash.get(), kLine));
        EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
        EXPECT_FALSE(node().Exists(kFile));
    }
    Hash hash = MakeHash({{"k", "v"}});
    EXPECT_EQ(-1, QLIBCFileAddSection(nullptr, "md2", hash.get(), kLine));
    EXPECT_EQ(-1, QLIBCFileAddSection("relative", "md2", hash.get(), kLine));
    EXPECT_EQ(-1, QLIBCFileAddSection(kFile, "md2", nullptr, kLine));
    // The one line form is the tabbed one: any other format is refused, none written.
    for (const char* format : {static_cast<const char*>(nullptr), "%s=%s\n", "\t%s=%s", ""}) {
        EXPECT_EQ(-1, QLIBCFileAddSection(kFile, "md2", hash.get(), format));
        EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
    }
    EXPECT_FALSE(node().Exists(kFile));
}

// Copies the names so that a whole list can be compared in one step, order included.
std::vector<std::string> Names(const QLIBSZLIST* list) {
    std::vector<std::string> out;
    for (int i = 0; i < QLIBCSzListCount(list); ++i) {
        out.push_back(QLIBCSzListGet(list, i));
    }
    return out;
}

TEST_F(NodeRootTest, OneValueOfASectionIsCopiedWholeOrRefused) {
    node().WriteFile(kFile,
                     "[Information]\n"
                     "\tspaceList=/dev/vg1/volume_1 /dev/vg1/volume_2\n"
                     "\tempty=\n"
                     "[DcActiveNoSpace]\n"
                     "\tDcActiveNoSpace=true\n"
                     "\tDcActiveNoSpace=again\n");
    char buffer[64];
    EXPECT_EQ(0,
              QLIBCFileGetSectionValue(kFile, "Information", "spaceList", buffer, sizeof(buffer)));
    EXPECT_STREQ("/dev/vg1/volume_1 /dev/vg1/volume_2", buffer);
    // A buffer of one byte is enough here: an empty value needs only its terminator.
    EXPECT_EQ(0, QLIBCFileGetSectionValue(kFile, "Information", "empty", buffer, 1));
    EXPECT_STREQ("", buffer);
    // The last line of a key holds, as for the whole section.
    EXPECT_EQ(0, QLIBCFileGetSectionValue(kFile, "DcActiveNoSpace", "DcActiveNoSpace", buffer,
                                          sizeof(buffer)));
    EXPECT_STREQ("again", buffer);

    struct Case {
        const char* path;
        const char* section;
        const char* key;
        int size;
        int error;
    };
    const Case cases[] = {
        // A value longer than the buffer is refused, never cut: 35 characters and the NUL.
        {kFile, "Information", "spaceList", 35, QLIBC_ERR_INVALID},
        {kFile, "Information", "missing", 64, QLIBC_ERR_NOT_FOUND},
        {kFile, "Other", "spaceList", 64, QLIBC_ERR_NOT_FOUND},
        {"/tmp/ha/none.conf", "Information", "spaceList", 64, QLIBC_ERR_FILE},
        {kFile, "Information]", "spaceList", 64, QLIBC_ERR_INVALID},
        {kFile, "Information", "space=List", 64, QLIBC_ERR_INVALID},
        {kFile, "Information", "spaceList", 0, QLIBC_ERR_INVALID},
        {nullptr, "Information", "spaceList", 64, QLIBC_ERR_INVALID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "|" + c.key + "|" + std::to_string(c.size));
        // Filled beforehand to show that a refusal leaves an empty text and no old content, even
        // when the path is null.
        strcpy(buffer, "untouched");
        EXPECT_EQ(-1, QLIBCFileGetSectionValue(c.path, c.section, c.key, buffer, c.size));
        EXPECT_EQ(c.error, QLIBCErrGet());
        // With size 0 there is no room even for a terminator, so nothing is said about the buffer.
        if (c.size > 0) {
            EXPECT_STREQ("", buffer);
        }
    }
}

TEST_F(NodeRootTest, SectionNamesInFileOrderOnceEach) {
    node().WriteFile(kFile,
                     "stray=1\n"
                     "[1-3-1]\n\tullBlockCount=2\n"
                     "[1-3-0]\n\tszAllocateData=0\n"
                     "[1-3-1]\n\tullBlockCount=3\n"
                     "[bad]name]\n"
                     "[]\n"
                     "[ok\rname]\n"
                     "[Information]\n");
    PQLIBSZLIST list = QLIBCSzListAlloc(2);
    ASSERT_NE(nullptr, list);
    // The list is passed by the address of its pointer, so a call can replace it; later uses have
    // to go through the variable again. The first entry shows that enumeration appends.
    ASSERT_EQ(0, QLIBCSzListPush(&list, "kept"));
    // Appended in file order after what the list holds; the header with a second "]", the empty
    // one and the one with a carriage return inside name no section a reader could ask for.
    EXPECT_EQ(3, QLIBCFileEnumSection(kFile, &list));
    EXPECT_EQ((std::vector<std::string>{"kept", "1-3-1", "1-3-0", "Information"}), Names(list));
    EXPECT_EQ(-1, QLIBCFileEnumSection("/tmp/ha/none.conf", &list));
    EXPECT_EQ(QLIBC_ERR_FILE, QLIBCErrGet());
    // The failed call has left the list as it was: one old entry and three names.
    EXPECT_EQ(4, QLIBCSzListCount(list));
    QLIBCSzListFree(list);
    EXPECT_EQ(-1, QLIBCFileEnumSection(kFile, nullptr));
    EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
}

TEST_F(NodeRootTest, RemovingASectionKeepsTheOthersAsTheyAre) {
    // Section "a" appears twice, and one removal has to take both parts while "b" between them
    // stays byte for byte.
    node().WriteFile(kFile, "[a]\n\tk=1\n[b]\n\tk=2\n[a]\n\tk=3\n[c]\n\tk=4\n");
    EXPECT_EQ(0, QLIBCFileRemoveSection(kFile, "a"));
    EXPECT_EQ("[b]\n\tk=2\n[c]\n\tk=4\n", node().ReadFile(kFile));
    // Removing what is not there counts as success, for an unknown section as well as for a
    // missing file, which must not be created by the attempt.
    EXPECT_EQ(0, QLIBCFileRemoveSection(kFile, "none"));
    EXPECT_EQ("[b]\n\tk=2\n[c]\n\tk=4\n", node().ReadFile(kFile));
    EXPECT_EQ(0, QLIBCFileRemoveSection("/tmp/ha/none.conf", "a"));
    EXPECT_FALSE(node().Exists("/tmp/ha/none.conf"));
    EXPECT_EQ(-1, QLIBCFileRemoveSection(kFile, "a]\n[b"));
    EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
    EXPECT_EQ("[b]\n\tk=2\n[c]\n\tk=4\n", node().ReadFile(kFile));
}

TEST_F(NodeRootTest, SectionReaderTakesWhatThePeerWroteAndNothingMore) {
    node().WriteFile(kFile,
                     "stray=before any section\n"
                     "[md2]\n"
                     "\tszDrbdDev=3\n"
                     "no equals sign\n"
                     "  spaced = 4 \r\n"
                     "\tszDrbdDev=9\n"
                     "\tinner=a\rb\n"
                     "\tke\ry=c\n"
                     "[md2\n"
                     "\tother=1\n"
                     "[md2x]\n"
                     "\tszDrbdDev=11\n"
                     "[]\n"
                     "\t=empty key\n");
    Hash out = MakeHash({});
    // The later line of a key wins; the broken header is no header, so "other" still counts.
    EXPECT_EQ(4, QLIBCFileGetSection(kFile, "md2", out.get()));
    EXPECT_STREQ("9", QLIBCSzHashGetValue(out.get(), "szDrbdDev"));
    // Blanks around the key are dropped but those around the value stay. Of "  spaced = 4 \r\n"
    // only the line end is taken off the value, which leaves " 4 ".
    EXPECT_STREQ(" 4 ", QLIBCSzHashGetValue(out.get(), "spaced"));
    EXPECT_STREQ("1", QLIBCSzHashGetValue(out.get(), "other"));
    EXPECT_EQ(nullptr, QLIBCSzHashGetValue(out.get(), "stray"));
    // A line end inside a key or a value makes no key line: no writer makes one.
    EXPECT_EQ(nullptr, QLIBCSzHashGetValue(out.get(), "inner"));
    EXPECT_EQ(nullptr, QLIBCSzHashGetValue(out.get(), "ke\ry"));
    char value[16];
    // Reading a single value follows the same rule as reading the section: the line with the
    // carriage return inside does not count, so the key is not found.
    EXPECT_EQ(-1, QLIBCFileGetSectionValue(kFile, "md2", "inner", value, sizeof(value)));
    EXPECT_EQ(QLIBC_ERR_NOT_FOUND, QLIBCErrGet());

    Hash none = MakeHash({});
    EXPECT_EQ(-1, QLIBCFileGetSection(kFile, "md3", none.get()));
    EXPECT_EQ(QLIBC_ERR_NOT_FOUND, QLIBCErrGet());
    EXPECT_EQ(-1, QLIBCFileGetSection("/tmp/ha/none.conf", "md2", none.get()));
    EXPECT_EQ(QLIBC_ERR_FILE, QLIBCErrGet());
    EXPECT_EQ(-1, QLIBCFileGetSection(kFile, "md2]", none.get()));
    EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());

    // A table too small for the keys.
    Hash small = MakeHash({}, 1);
    // The section has three different keys and the table was made for one. The reader reports
    // failure instead of a smaller count.
    EXPECT_EQ(-1, QLIBCFileGetSection(kFile, "md2", small.get()));

    // A file beyond 1 MiB is no section file.
    node().WriteFile(kFile, "[md2]\n\tszDrbdDev=1\n" + std::string(1024 * 1024, '#'));
    // The section at the top is well formed, but the 19 characters before the filler push the file
    // over the limit, and it is refused as a whole.
    EXPECT_EQ(-1, QLIBCFileGetSection(kFile, "md2", none.get()));
    EXPECT_EQ(QLIBC_ERR_FILE, QLIBCErrGet());
}

TEST(QlibcTextTest, TrimRemovesWhiteSpaceAtBothEnds) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"Connected  \n", "Connected"},
        {"\t 1 \r\n", "1"},
        {"", ""},
        {" \n\t", ""},
        {"a b", "a b"},
        {"\v\fx\f", "x"},
    };
    for (const Case& c : cases) {
        char buffer[32];
        // The text is copied because trimming changes it in place, which a string literal does not
        // allow.
        strcpy(buffer, c.in);
        // The result is the buffer's own start even when leading white space was removed, so the
        // text has to move forward: "\t 1 \r\n" leaves "1" at index 0. A caller can therefore
        // ignore the result and go on using its buffer.
        EXPECT_EQ(buffer, QLIBCStrTrimSpace(buffer));
        EXPECT_STREQ(c.out, buffer) << c.in;
    }
    EXPECT_EQ(nullptr, QLIBCStrTrimSpace(nullptr));
}

TEST_F(NodeRootTest, MkdirMakesTheFolderWithItsParentsBelowTheRoot) {
    EXPECT_EQ(0, QUELFSMkdirP("/var/lib/drbd_md/", 0755));
    EXPECT_TRUE(node().Exists("/var/lib/drbd_md"));
    // A folder that already exists is a success, with or without the trailing slash, so callers
    // need not check first.
    EXPECT_EQ(0, QUELFSMkdirP("/var/lib/drbd_md", 0755));
    node().WriteFile("/var/lib/file", "x");
    // A plain file in the middle of the path cannot become a parent folder. That is a file error,
    // unlike the null path below, which is an invalid argument.
    EXPECT_EQ(-1, QUELFSMkdirP("/var/lib/file/sub", 0755));
    EXPECT_EQ(QLIBC_ERR_FILE, QLIBCErrGet());
    EXPECT_EQ(-1, QUELFSMkdirP("relative", 0755));
    EXPECT_EQ(-1, QUELFSMkdirP(nullptr, 0755));
    EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
}

}  // namespace
