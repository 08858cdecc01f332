// Storage library stand-in: disks on the external ports, listed by port kind and ejected.
#include <gtest/gtest.h>

#include <string>

#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>

#include "storage_support.h"

using quelha_test::StorageTest;

namespace {

// Checks the listing and the ejection of disks on external ports, each described by a device and a
// numeric port kind. The tests load a description with SetStorage, and the listing test adds the
// devices of one kind to a string list that the caller owns. The ejection test reads the
// description back with State and the recorded calls with Journal, to see what a successful call
// changed. sdx is both on a port and among the node's disks, whereas sdy and sdz are on ports
// only, which decides what an ejection has to remove.
const char kPorts[] = R"({
  "disks": {"1-1": {"dev": "/dev/sda"}, "9-1": {"dev": "/dev/sdx"}},
  "disk_ports": [{"dev": "/dev/sdx", "kind": 4}, {"dev": "/dev/sdy", "kind": 2},
                 {"dev": "/dev/sdz", "kind": 4}]
})";

TEST_F(StorageTest, ExternalDisksAreListedByTheirPortKind) {
    SetStorage(kPorts);
    PQLIBSZLIST list = QLIBCSzListAlloc(4);
    ASSERT_NE(nullptr, list);
    // The return value is the number of devices added by this call; the total comes from
    // QLIBCSzListCount. Matches keep the order of disk_ports, so sdx precedes sdz.
    EXPECT_EQ(2, QUELDiskPortEnum(4, &list));
    ASSERT_EQ(2, QLIBCSzListCount(list));
    EXPECT_STREQ("/dev/sdx", QLIBCSzListGet(list, 0));
    EXPECT_STREQ("/dev/sdz", QLIBCSzListGet(list, 1));
    // Appended to what the list holds.
    EXPECT_EQ(1, QUELDiskPortEnum(2, &list));
    // Two of kind 4 plus one of kind 2; the call before returned 1, not 3.
    EXPECT_EQ(3, QLIBCSzListCount(list));
    // A kind that no port has, even a negative one, is an empty result and not an error.
    EXPECT_EQ(0, QUELDiskPortEnum(1, &list));
    EXPECT_EQ(0, QUELDiskPortEnum(-4, &list));
    EXPECT_EQ(-1, QUELDiskPortEnum(4, nullptr));
    EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
    // Malformed descriptions: disk_ports that is no array, a port without a device, a device not
    // under /dev/, and a negative kind. Each is reported as a file error, unlike the
    // invalid-argument error for the null list.
    for (const char* bad : {R"({"disk_ports": {}})", R"({"disk_ports": [{"kind": 4}]})",
                            R"({"disk_ports": [{"dev": "sdx", "kind": 4}]})",
                            R"({"disk_ports": [{"dev": "/dev/sdx", "kind": -1}]})"}) {
        SCOPED_TRACE(bad);
        SetStorage(bad);
        EXPECT_EQ(-1, QUELDiskPortEnum(4, &list));
        EXPECT_EQ(QLIBC_ERR_FILE, QLIBCErrGet());
    }
    // Without a disk_ports member the node simply has no ports, so the result is 0 and not a file
    // error.
    SetStorage("{}");
    EXPECT_EQ(0, QUELDiskPortEnum(4, &list));
    QLIBCSzListFree(list);
}

TEST_F(StorageTest, AnEjectedDiskLeavesThePortAndTheNode) {
    SetStorage(kPorts);
    ASSERT_EQ(0, QUELExtStgPullOut("/dev/sdx", 4, 0));
    Json::Value state = State();
    // Only the entry of sdx is taken out; sdz, of the same kind 4, stays, and sdy moves up to
    // index 0.
    ASSERT_EQ(2u, state["disk_ports"].size());
    EXPECT_EQ("/dev/sdy", state["disk_ports"][0]["dev"].asString());
    // The disk is also dropped from the node, under its position key 9-1, while the internal disk
    // 1-1 is untouched.
    EXPECT_FALSE(state["disks"].isMember("9-1"));
    EXPECT_TRUE(state["disks"].isMember("1-1"));
    // A disk on no such port, or gone already.
    EXPECT_EQ(-1, QUELExtStgPullOut("/dev/sdy", 4, 0));
    // sdy is on a port, but of kind 2: device and kind must both match.
    EXPECT_EQ(QUEL_STORAGE_ERR_NOT_FOUND, QLIBCErrGet());
    EXPECT_EQ(-1, QUELExtStgPullOut("/dev/sdx", 4, 0));
    EXPECT_EQ(-1, QUELExtStgPullOut(nullptr, 4, 0));
    EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
    // The device must be given as a full path, even where the kind is right.
    EXPECT_EQ(-1, QUELExtStgPullOut("sdy", 2, 0));
    ASSERT_EQ(0, QUELExtStgPullOut("/dev/sdy", 2, 3));
    const std::vector<Json::Value> journal = Journal();
    // Five calls were refused in between, yet only the two ejections are recorded.
    ASSERT_EQ(2u, journal.size());
    EXPECT_EQ("QUELExtStgPullOut", journal[0]["call"].asString());
    EXPECT_EQ("/dev/sdx", journal[0]["dev"].asString());
    EXPECT_EQ(4, journal[0]["kind"].asInt());
    EXPECT_EQ("9-1", journal[0]["disk"].asString());
    // sdy was on a port but had no entry among the disks, so there is no position to record; for
    // sdx it was 9-1.
    EXPECT_TRUE(journal[1]["disk"].isNull());
    EXPECT_EQ(3, journal[1]["flags"].asInt());
}

}  // namespace
