// Storage library stand-in: the RAID records of the node's arrays, in the order of their
// numbers, with their members, and the size after an expansion.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>

#include "storage_support.h"

using quelha_test::StorageTest;

namespace {

// Reads the document's arrays into one linked list and checks what becomes of keys that are
// present, absent or null. The list is sorted by array number, so the document deliberately names
// md10 first. The size after an expansion is asked of a record taken from that list, so the list
// has to stay alive until those calls are done. Any malformed array makes the whole enumeration
// fail with a null list.
const char kArrays[] = R"({"raids": {
  "/dev/md10": {"level": 4, "status": 2, "build_status": 1, "designed_disk_count": 4,
                "active_disk_count": 3, "spare_count": 1, "size": 12000138625024,
                "min_member_size": 4000787030016, "rebuild_done": 100, "rebuild_total": 400,
                "size_after_expansion": 16000184832000,
                "members": [{"dev": "/dev/sdc3"}, {"dev": "/dev/sdd3", "status": 0},
                            {"dev": "/dev/sde3"}]},
  "/dev/md2": {"level": 2, "status": 1, "members": [{"dev": "/dev/sda3"}, {"dev": "/dev/sdb3"}],
               "disk_count": 3, "size_after_expansion": null},
  "/dev/md9": {}
}})";

TEST_F(StorageTest, ArraysComeInTheOrderOfTheirNumbersWithEveryMember) {
    SetStorage(kArrays);
    RAID_INFO* list = nullptr;
    ASSERT_EQ(3, RAIDInfoEnum(&list));
    std::vector<std::string> order;
    for (RAID_INFO* r = list; r != nullptr; r = r->next) {
        order.push_back(r->szPath);
    }
    // Sorted as text, md10 would come before md2. The extra parentheses keep the commas inside the
    // braces from splitting the macro's arguments.
    EXPECT_EQ((std::vector<std::string>{"/dev/md2", "/dev/md9", "/dev/md10"}), order);

    const RAID_INFO* md2 = list;
    EXPECT_EQ(2, md2->mdNum);
    EXPECT_EQ(static_cast<unsigned>(QUEL_RAID_LEVEL_1), md2->level);
    // The recorded count of 3 wins over the two members listed. md10 records no count, so there
    // the members are counted.
    EXPECT_EQ(3u, md2->diskCount);
    // The key is there with null as its value, which still marks the size as asked; md9 lacks the
    // key and stays at 0.
    EXPECT_NE(0, md2->sizeAfterExpansionAsked);
    ASSERT_NE(nullptr, md2->members);
    EXPECT_STREQ("/dev/sda3", md2->members->szDev);
    // A member without a status is read as 1, while the explicit 0 of sdd3 in md10 is kept.
    EXPECT_EQ(1u, md2->members->status);

    const RAID_INFO* md9 = md2->next;
    EXPECT_EQ(0u, md9->level);
    EXPECT_EQ(0u, md9->diskCount);
    EXPECT_EQ(0, md9->sizeAfterExpansionAsked);
    EXPECT_EQ(nullptr, md9->members);

    const RAID_INFO* md10 = md9->next;
    EXPECT_EQ(10, md10->mdNum);
    EXPECT_EQ(static_cast<unsigned>(QUEL_RAID_LEVEL_5), md10->level);
    EXPECT_EQ(static_cast<unsigned>(QUEL_RAID_STATUS_DEGRADED), md10->status);
    EXPECT_EQ(1u, md10->buildStatus);
    EXPECT_EQ(4u, md10->designedDiskCount);
    EXPECT_EQ(3u, md10->activeDiskCount);
    EXPECT_EQ(3u, md10->diskCount);
    EXPECT_EQ(1u, md10->spareCount);
    EXPECT_EQ(12000138625024ull, md10->ullSize);
    EXPECT_EQ(4000787030016ull, md10->ullMinMemberSize);
    EXPECT_EQ(100ull, md10->ullRebuildDone);
    EXPECT_EQ(400ull, md10->ullRebuildTotal);
    ASSERT_NE(nullptr, md10->members->next);
    EXPECT_EQ(0u, md10->members->next->status);

    unsigned long long size = 0;
    EXPECT_EQ(0, RAIDSizeUnallocGet(md10, &size));
    EXPECT_EQ(16000184832000ull, size);
    ResetError();
    // Asked but without a number: the null size gives an error, not a size of 0.
    EXPECT_EQ(-1, RAIDSizeUnallocGet(md2, &size));
    EXPECT_EQ(QUEL_STORAGE_ERR_NOT_FOUND, QLIBCErrGet());
    EXPECT_EQ(-1, RAIDSizeUnallocGet(md9, &size));
    EXPECT_EQ(-1, RAIDSizeUnallocGet(nullptr, &size));
    EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
    // Frees the three records together, after which md2, md9 and md10 dangle.
    RAIDListFree(list);
}

TEST_F(StorageTest, NoArraysAndMalformedArrays) {
    // An address that is not null shows that the call clears the pointer when there are no arrays.
    RAID_INFO* list = reinterpret_cast<RAID_INFO*>(0x1);
    EXPECT_EQ(0, RAIDInfoEnum(&list));
    EXPECT_EQ(nullptr, list);
    const char* const broken[] = {
        R"({"raids": []})",
        R"({"raids": {"/dev/md2": {"level": -1}}})",
        R"({"raids": {"/dev/md2": {"status": "ok"}}})",
        R"({"raids": {"/dev/md2": {"members": [{"dev": "sda3"}]}}})",
        R"({"raids": {"/dev/sda": {}}})",
        R"({"raids": {"/dev/md2": {"size_after_expansion": "big"}}})",
    };
    // The cases cover a wrong container, a negative level, text in place of a number, a member
    // without its "/dev/" and a key that is no md array.
    for (const char* text : broken) {
        SetStorage(text);
        ResetError();
        EXPECT_EQ(-1, RAIDInfoEnum(&list)) << text;
        EXPECT_EQ(nullptr, list);
        EXPECT_EQ(QLIBC_ERR_FILE, QLIBCErrGet()) << text;
    }
    EXPECT_EQ(-1, RAIDInfoEnum(nullptr));
    RAIDListFree(nullptr);
}

}  // namespace
