// Storage library stand-in: the hotspares of the configuration, listed, stored (replaced by
// device or added), withdrawn, and the notice that a hotspare disk is gone; journalled.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>

#include "storage_support.h"

using quelha_test::StorageTest;

namespace {

// Hotspares are read as a linked list that the caller frees, and changed by calls that rewrite the
// state file and add an entry to a journal. The tests follow both traces: the list shows what is
// configured, and the journal shows which calls took effect. A refused call must leave the file
// and the journal as they were. The second record has no model or size, which shows what optional
// members become.
const char kHotspares[] = R"({"hotspares": [
  {"dev": "/dev/sdc", "model": "WD40EFRX", "serial": "WD-C", "size": 4000787030016},
  {"dev": "/dev/sdd", "serial": "WD-D"}
]})";

// Returns the serials in list order, for one device or, with null, for all. It also checks that
// the returned count equals the length of the list, so a failing call with -1 fails the test even
// though the vector is empty.
std::vector<std::string> Serials(const char* device = nullptr) {
    HOTSPARE_CONFIG* list = nullptr;
    const int count = QUELHotSpareConfigGet(device, &list);
    std::vector<std::string> serials;
    for (HOTSPARE_CONFIG* h = list; h != nullptr; h = h->next) {
        serials.push_back(h->szSerial);
    }
    EXPECT_EQ(static_cast<int>(serials.size()), count);
    QUELHotSpareConfigFree(list);
    return serials;
}

// Zeroing first leaves the next link null and the unused bytes defined. The strcpy calls do not
// check lengths, so the arguments must fit the fields.
HOTSPARE_CONFIG Record(const char* dev, const char* serial) {
    HOTSPARE_CONFIG r;
    memset(&r, 0, sizeof(r));
    strcpy(r.szDevName, dev);
    strcpy(r.szModel, "M");
    strcpy(r.szSerial, serial);
    r.ullSize = 42;
    return r;
}

TEST_F(StorageTest, HotsparesAreListedInTheirOrder) {
    SetStorage(kHotspares);
    HOTSPARE_CONFIG* list = nullptr;
    ASSERT_EQ(2, QUELHotSpareConfigGet(nullptr, &list));
    EXPECT_STREQ("/dev/sdc", list->szDevName);
    EXPECT_STREQ("WD40EFRX", list->szModel);
    EXPECT_EQ(4000787030016ull, list->ullSize);
    // A missing model reads as an empty text.
    EXPECT_STREQ("", list->next->szModel);
    EXPECT_EQ(nullptr, list->next->next);
    QUELHotSpareConfigFree(list);
    EXPECT_EQ((std::vector<std::string>{"WD-D"}), Serials("/dev/sdd"));
    EXPECT_EQ(std::vector<std::string>{}, Serials("/dev/sde"));
    SetStorage("{}");
    EXPECT_EQ(std::vector<std::string>{}, Serials());
    // In turn: an object instead of the array, a record without its device, and a negative size.
    // One bad record makes the whole call fail, with no partial list.
    for (const char* bad : {R"({"hotspares": {}})", R"({"hotspares": [{"serial": "x"}]})",
                            R"({"hotspares": [{"dev": "/dev/sdc", "size": -1}]})"}) {
        SCOPED_TRACE(bad);
        SetStorage(bad);
        list = reinterpret_cast<HOTSPARE_CONFIG*>(1);
        EXPECT_EQ(-1, QUELHotSpareConfigGet(nullptr, &list));
        EXPECT_EQ(nullptr, list);
    }
    EXPECT_EQ(-1, QUELHotSpareConfigGet(nullptr, nullptr));
}

TEST_F(StorageTest, HotsparesAreStoredWithdrawnAndTheirLossNoticed) {
    SetStorage(kHotspares);
    // The same device: replaced in place; another: added at the end.
    const HOTSPARE_CONFIG sdc = Record("/dev/sdc", "S-NEW");
    const HOTSPARE_CONFIG sde = Record("/dev/sde", "S-E");
    // Records are matched by device: S-NEW takes the first place from WD-C, and /dev/sde, which
    // matches nothing, goes to the end.
    ASSERT_EQ(0, QUELHotSpareConfigSet(&sdc));
    ASSERT_EQ(0, QUELHotSpareConfigSet(&sde));
    EXPECT_EQ((std::vector<std::string>{"S-NEW", "WD-D", "S-E"}), Serials());
    ASSERT_EQ(0, QUELHotSpareDelete("/dev/sdd"));
    EXPECT_EQ((std::vector<std::string>{"S-NEW", "S-E"}), Serials());
    // The notice takes a serial, not a device. WD-D has just been withdrawn and the notice still
    // succeeds, so it does not depend on the disk being configured.
    ASSERT_EQ(0, QUELStorageNotifyHotSpareDiskPlugoutByName("WD-D"));
    const std::vector<Json::Value> journal = Journal();
    // One entry for each of the four successful changes, in the order of the calls; the listings
    // in between leave none.
    ASSERT_EQ(4u, journal.size());
    EXPECT_TRUE(journal[0]["replaced"].asBool());
    EXPECT_FALSE(journal[1]["replaced"].asBool());
    EXPECT_EQ("QUELHotSpareDelete", journal[2]["call"].asString());
    EXPECT_EQ("/dev/sdd", journal[2]["dev"].asString());
    EXPECT_EQ("QUELStorageNotifyHotSpareDiskPlugoutByName", journal[3]["call"].asString());
    EXPECT_EQ("WD-D", journal[3]["serial"].asString());

    // Taken before the refusals so that the whole file can be compared afterwards.
    const std::string before = node().ReadFile(kStorage);
    ResetError();
    EXPECT_EQ(-1, QUELHotSpareDelete("/dev/sdd"));
    EXPECT_EQ(static_cast<unsigned>(QUEL_STORAGE_ERR_NOT_FOUND), QLIBCErrGet());
    HOTSPARE_CONFIG bad = Record("/dev/sdf", "S");
    // Fills the field to its last byte, leaving no terminator. Reading it as a C string would run
    // past its end, so the record has to be refused.
    memset(bad.szSerial, 'x', sizeof(bad.szSerial));
    EXPECT_EQ(-1, QUELHotSpareConfigSet(&bad));
    // The byte e9 is a Latin-1 letter but not valid UTF-8 at the end of a text, and JSON text has
    // to be UTF-8.
    const HOTSPARE_CONFIG latin = Record("/dev/sdf", "caf\xe9");
    EXPECT_EQ(-1, QUELHotSpareConfigSet(&latin));
    const HOTSPARE_CONFIG nodev = Record("", "S");
    EXPECT_EQ(-1, QUELHotSpareConfigSet(&nodev));
    EXPECT_EQ(-1, QUELHotSpareConfigSet(nullptr));
    EXPECT_EQ(-1, QUELHotSpareDelete(""));
    EXPECT_EQ(-1, QUELStorageNotifyHotSpareDiskPlugoutByName(""));
    EXPECT_EQ(-1, QUELStorageNotifyHotSpareDiskPlugoutByName(nullptr));
    EXPECT_EQ(before, node().ReadFile(kStorage));
    EXPECT_EQ(4u, Journal().size());
}

}  // namespace
