// Storage library stand-in: the mount table of volumes (filter, kinds, order, the entries'
// checks) and its release.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>

#include "node_root.h"
#include "storage_support.h"

using quelha_test::StorageTest;

namespace {

// Reads the mount table out of the state document as a linked list, narrowed by a name and by a
// mask of kinds. Rows copies the list into plain values and frees it, so the tests compare rows
// without holding library memory. A null list means either that nothing matched or that the table
// could not be read; only the error code tells the two apart, so it is reset before such calls.
// The entries leave out different optional keys to show the defaults.
const char* const kMounts = R"({"mounts": [
    {"name": "volume_2", "path": "/dev/vg1/volume_2", "mount_point": "/share/Volume2", "state": 1},
    {"name": "volume_1", "path": "/dev/vg1/volume_1", "kind": 1, "state": 0},
    {"name": "lun_1", "path": "/dev/vg1/lv3", "kind": 2, "state": 2}]})";

struct Row {
    std::string name;
    std::string path;
    std::string point;
    unsigned kind;
    unsigned state;
};

// The list as rows, released.
std::vector<Row> Rows(MOUNT_VOL_INFO* list) {
    std::vector<Row> rows;
    // The texts are copied into strings here, since the entries are gone once the list is freed
    // below.
    for (const MOUNT_VOL_INFO* m = list; m != nullptr; m = m->next) {
        rows.push_back({m->szName, m->szPath, m->szMountPoint, m->kind, m->state});
    }
    // One call on the head releases the whole list, so the entries must not be freed singly.
    QUELMountVolInfoFree(list);
    return rows;
}

TEST_F(StorageTest, MountTableInItsOrder) {
    SetStorage(kMounts);
    // The 3 is a mask that takes in kind 1 and kind 2. The rows keep the order of the document,
    // with volume_2 ahead of volume_1, and are not sorted by name.
    const std::vector<Row> rows = Rows(QUELMountVolAllEnum(nullptr, 3, 0, 0));
    ASSERT_EQ(3u, rows.size());
    EXPECT_EQ("volume_2", rows[0].name);
    EXPECT_EQ("/dev/vg1/volume_2", rows[0].path);
    EXPECT_EQ("/share/Volume2", rows[0].point);
    // The first entry names no kind and is read as kind 1.
    EXPECT_EQ(1u, rows[0].kind);
    EXPECT_EQ(1u, rows[0].state);
    EXPECT_EQ("volume_1", rows[1].name);
    // A missing mount point is no error: it becomes an empty text.
    EXPECT_EQ("", rows[1].point);
    EXPECT_EQ(0u, rows[1].state);
    EXPECT_EQ("lun_1", rows[2].name);
    EXPECT_EQ(2u, rows[2].kind);
    EXPECT_EQ(2u, rows[2].state);
}

TEST_F(StorageTest, MountTableByKindAndName) {
    SetStorage(kMounts);
    struct Case {
        const char* filter;
        unsigned kinds;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"", 3, {"volume_2", "volume_1", "lun_1"}},
        {nullptr, 1, {"volume_2", "volume_1"}},
        {nullptr, 2, {"lun_1"}},
        {nullptr, 4, {}},
        {"volume_1", 3, {"volume_1"}},
        {"volume_1", 2, {}},
        {"volume", 3, {}},
    };
    // A null filter and an empty one both let any name through. A name has to match as a whole, so
    // "volume" finds neither volume_1 nor volume_2. Mask 1 drops the entry of kind 2, and mask 4
    // matches nothing in this table.
    for (const Case& c : cases) {
        // A std::string cannot be built from a null pointer, so the trace needs a text in its
        // place.
        SCOPED_TRACE(std::string(c.filter == nullptr ? "(null)" : c.filter) + " " +
                     std::to_string(c.kinds));
        std::vector<std::string> names;
        for (const Row& row : Rows(QUELMountVolAllEnum(c.filter, c.kinds, 0, 0))) {
            names.push_back(row.name);
        }
        EXPECT_EQ(c.names, names);
    }
}

TEST_F(StorageTest, MountTableThatCannotBeRead) {
    // No state, or no table: no volume is mounted, and that is no failure.
    QLIBCErrSetEx(QLIBC_ERR_NONE, "", 0);
    // No document has been written yet at this point, which covers the case of a missing state.
    EXPECT_EQ(nullptr, QUELMountVolAllEnum(nullptr, 3, 0, 0));
    SetStorage("{}");
    EXPECT_EQ(nullptr, QUELMountVolAllEnum(nullptr, 3, 0, 0));
    EXPECT_EQ(QLIBC_ERR_NONE, QLIBCErrGet());
    const char* const malformed[] = {
        R"({"mounts": {}})",
        R"({"mounts": [7]})",
        R"({"mounts": [{"path": "/dev/vg1/volume_1"}]})",
        R"({"mounts": [{"name": "volume_1"}]})",
        R"({"mounts": [{"name": "", "path": "/dev/vg1/volume_1"}]})",
        R"({"mounts": [{"name": "volume_1", "path": "/dev/vg1/volume_1", "state": -1}]})",
        R"({"mounts": [{"name": "volume_1", "path": "/dev/vg1/volume_1", "state": "0"}]})",
        R"({"mounts": [{"name": "volume_1", "path": "/dev/vg1/volume_1", "kind": 1.5}]})",
        R"({"mounts": [{"name": "a", "path": "/dev/a"},
                       {"name": "volume_1", "path": 7}]})",
        "{",
    };
    // One bad entry spoils the whole table: in the case with two entries the first is good, yet no
    // list comes back.
    for (const char* state : malformed) {
        SCOPED_TRACE(state);
        SetStorage(state);
        // Both a failure and an empty table return null, so the check of the code below means
        // something only if it starts from no error.
        QLIBCErrSetEx(QLIBC_ERR_NONE, "", 0);
        EXPECT_EQ(nullptr, QUELMountVolAllEnum(nullptr, 3, 0, 0));
        EXPECT_EQ(QLIBC_ERR_FILE, QLIBCErrGet());
    }
    // The longest texts the fields hold, and one byte more.
    SetStorage("{\"mounts\": [{\"name\": \"" + std::string(63, 'n') + "\", \"path\": \"/" +
               std::string(126, 'p') + "\"}]}");
    // A name of 63 bytes and a path of 127, the slash and 126 letters, come through; the row count
    // shows that the entry was not dropped.
    const std::vector<Row> rows = Rows(QUELMountVolAllEnum(nullptr, 3, 0, 0));
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ(std::string(63, 'n'), rows[0].name);
    // A name of 64 bytes is refused, not cut to fit.
    SetStorage("{\"mounts\": [{\"name\": \"" + std::string(64, 'n') + "\", \"path\": \"/p\"}]}");
    EXPECT_EQ(nullptr, QUELMountVolAllEnum(nullptr, 3, 0, 0));
    // Releasing a null list is allowed, so callers may free the result without checking it.
    QUELMountVolInfoFree(nullptr);
}

}  // namespace
