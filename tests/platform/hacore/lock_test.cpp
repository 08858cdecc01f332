// Numbered resource locks of the HA core stand-in: exclusion across processes, waits measured
// on the scaled clock, hand-over to a forked child, independent lock types.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <quelplatform/hacore.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>

#include "node_root.h"
#include "process_support.h"

namespace {

const HA_RESOURCE_LOCK_TYPE kType0 = HA_LOCK_RESOURCE;

using quelha_test::CountOpen;

// A forked helper process with a pipe each way: the test sends it bytes, it answers with bytes.
using Helper = quelha_test::PipedChild;

// A helper that takes the lock type, answers 'L' (or 'F' when it failed), releases the lock on
// the next byte and answers 'U', then waits for the end of the pipe. A byte of 'S' first
// sleeps half a (scaled) second before releasing.
void HoldLock(HA_RESOURCE_LOCK_TYPE type, int in, int out) {
    FILE* handle = nullptr;
    if (HAResourceLock(&handle, type, 0) != 0 || handle == nullptr) {
        Helper::Put(out, 'F');
        return;
    }
    Helper::Put(out, 'L');
    if (Helper::Get(in) == 'S') {
        quelenv::Sleep(0.5);
    }
    HAResourceUnlock(&handle);
    Helper::Put(out, handle == nullptr ? 'U' : 'X');
    Helper::Get(in);
}

class HacoreLockTest : public quelha_test::NodeRootTest {};

TEST_F(HacoreLockTest, WaitZeroFailsAtOnceWhileAnotherProcessHoldsTheLock) {
    Helper holder([](int in, int out) { HoldLock(kType0, in, out); });
    ASSERT_EQ(holder.Receive(), 'L');

    FILE* handle = reinterpret_cast<FILE*>(0x1);  // overwritten on every path
    double start = quelenv::MonotonicNow();
    EXPECT_LT(HAResourceLock(&handle, kType0, 0), 0);
    double elapsed = quelenv::MonotonicNow() - start;
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_TIMEOUT);
    EXPECT_LT(elapsed, 5.0);  // a single try, no wait

    holder.Send('R');
    ASSERT_EQ(holder.Receive(), 'U');
    ASSERT_EQ(HAResourceLock(&handle, kType0, 0), 0);
    EXPECT_NE(handle, nullptr);
    HAResourceUnlock(&handle);
    EXPECT_EQ(handle, nullptr);
}

TEST_F(HacoreLockTest, AWaitOfTwoSecondsFailsAfterTwoScaledSeconds) {
    Helper holder([](int in, int out) { HoldLock(kType0, in, out); });
    ASSERT_EQ(holder.Receive(), 'L');
    FILE* handle = nullptr;
    double start = quelenv::MonotonicNow();
    EXPECT_LT(HAResourceLock(&handle, kType0, 2), 0);
    double elapsed = quelenv::MonotonicNow() - start;
    EXPECT_EQ(handle, nullptr);
    EXPECT_GE(elapsed, 2.0);
    EXPECT_LT(elapsed, 2.0 + 10.0);  // 0.1 s of real slack
}

TEST_F(HacoreLockTest, AWaitEndsWhenTheHolderReleases) {
    Helper holder([](int in, int out) { HoldLock(kType0, in, out); });
    ASSERT_EQ(holder.Receive(), 'L');
    FILE* handle = nullptr;
    double start = quelenv::MonotonicNow();
    holder.Send('S');  // released half a second from now
    ASSERT_EQ(HAResourceLock(&handle, kType0, 10), 0);
    double elapsed = quelenv::MonotonicNow() - start;
    EXPECT_NE(handle, nullptr);
    EXPECT_GE(elapsed, 0.45);
    EXPECT_LT(elapsed, 10.0);
    HAResourceUnlock(&handle);
}

TEST_F(HacoreLockTest, DifferentTypesDoNotExcludeEachOther) {
    Helper holder([](int in, int out) { HoldLock(kType0, in, out); });
    ASSERT_EQ(holder.Receive(), 'L');
    FILE* handle = nullptr;
    ASSERT_EQ(HAResourceLock(&handle, HA_LOCK_SPACE_CHECK_TASK, 0), 0);
    FILE* other = nullptr;
    ASSERT_EQ(HAResourceLock(&other, static_cast<HA_RESOURCE_LOCK_TYPE>(31), 0), 0);
    FILE* busy = nullptr;
    EXPECT_LT(HAResourceLock(&busy, kType0, 0), 0);
    HAResourceUnlock(&handle);
    HAResourceUnlock(&other);
}

TEST_F(HacoreLockTest, AHeldLockExcludesASecondTakeInTheSameProcess) {
    FILE* first = nullptr;
    ASSERT_EQ(HAResourceLock(&first, kType0, 0), 0);
    FILE* second = nullptr;
    EXPECT_LT(HAResourceLock(&second, kType0, 1), 0);
    EXPECT_EQ(second, nullptr);
    HAResourceUnlock(&first);
    ASSERT_EQ(HAResourceLock(&second, kType0, 0), 0);
    HAResourceUnlock(&second);
}

// Takes and releases the lock type, so that this process keeps an unlocked description of it.
void TakeAndRelease(HA_RESOURCE_LOCK_TYPE type) {
    FILE* handle = nullptr;
    ASSERT_EQ(HAResourceLock(&handle, type, 0), 0);
    HAResourceUnlock(&handle);
    ASSERT_EQ(handle, nullptr);
}

// Whether another process gets the lock type at once.
bool OtherProcessGets(HA_RESOURCE_LOCK_TYPE type) {
    return quelha_test::RunInChild([type] {
               FILE* handle = nullptr;
               return HAResourceLock(&handle, type, 0) == 0 ? 0 : 1;
           }) == 0;
}

TEST_F(HacoreLockTest, AKeptDescriptionStillExcludesASecondTakeInTheSameProcess) {
    // Two takes and releases leave unlocked descriptions to the platform.
    FILE* a = nullptr;
    ASSERT_EQ(HAResourceLock(&a, kType0, 0), 0);
    HAResourceUnlock(&a);
    TakeAndRelease(kType0);

    FILE* first = nullptr;
    ASSERT_EQ(HAResourceLock(&first, kType0, 0), 0);
    FILE* second = nullptr;
    EXPECT_EQ(HAResourceLock(&second, kType0, 0), -2);
    EXPECT_EQ(HAResourceLock(&second, kType0, 1), -2);
    EXPECT_EQ(second, nullptr);
    EXPECT_FALSE(OtherProcessGets(kType0));
    HAResourceUnlock(&first);
    EXPECT_TRUE(OtherProcessGets(kType0));
    ASSERT_EQ(HAResourceLock(&second, kType0, 0), 0);
    HAResourceUnlock(&second);
}

TEST_F(HacoreLockTest, RepeatedTakesKeepOnlyAFewDescriptionsOpen) {
    std::string lockFile = node().Path("/.platform/locks/resource.0");
    for (int i = 0; i < 50; ++i) {
        FILE* held = nullptr;
        ASSERT_EQ(HAResourceLock(&held, kType0, 0), 0);
        FILE* busy = nullptr;
        EXPECT_EQ(HAResourceLock(&busy, kType0, 0), -2);
        EXPECT_EQ(HAResourceLock(&busy, kType0, 0), -2);
        HAResourceUnlock(&held);
        EXPECT_LE(CountOpen(lockFile), 2);
    }
    EXPECT_GE(CountOpen(lockFile), 1);
}

TEST_F(HacoreLockTest, ASecondReleaseOfTheSameHandleChangesNothing) {
    FILE* handle = nullptr;
    ASSERT_EQ(HAResourceLock(&handle, kType0, 0), 0);
    FILE* copy = handle;
    HAResourceUnlock(&handle);
    HAResourceUnlock(&copy);  // the description is the platform's again: left alone
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(CountOpen(node().Path("/.platform/locks/resource.0")), 1);
    ASSERT_EQ(HAResourceLock(&handle, kType0, 0), 0);
    EXPECT_FALSE(OtherProcessGets(kType0));
    HAResourceUnlock(&handle);
    EXPECT_TRUE(OtherProcessGets(kType0));
}

// After a fork, parent and child each keep their own descriptions: whichever takes the lock
// first excludes the other. The child waits for a byte, takes the lock type, answers 'L' or
// 'F', and releases on the next byte.
TEST_F(HacoreLockTest, AfterAForkParentAndChildNeverHoldTheLockTogether) {
    TakeAndRelease(kType0);
    {
        Helper child([](int in, int out) {
            Helper::Get(in);
            HoldLock(kType0, in, out);
        });
        FILE* handle = nullptr;
        ASSERT_EQ(HAResourceLock(&handle, kType0, 0), 0);
        child.Send('T');
        EXPECT_EQ(child.Receive(), 'F');
        HAResourceUnlock(&handle);
    }
    TakeAndRelease(kType0);
    {
        Helper child([](int in, int out) {
            Helper::Get(in);
            HoldLock(kType0, in, out);
        });
        child.Send('T');
        ASSERT_EQ(child.Receive(), 'L');
        FILE* handle = nullptr;
        EXPECT_EQ(HAResourceLock(&handle, kType0, 0), -2);
        child.Send('R');
        ASSERT_EQ(child.Receive(), 'U');
        ASSERT_EQ(HAResourceLock(&handle, kType0, 0), 0);
        HAResourceUnlock(&handle);
    }
}

TEST_F(HacoreLockTest, AHandleHeldAcrossAForkIsNotReusedAfterItsRelease) {
    FILE* handle = nullptr;
    ASSERT_EQ(HAResourceLock(&handle, kType0, 0), 0);
    Helper child([&handle](int in, int out) {
        Helper::Get(in);
        HAResourceUnlock(&handle);  // the inherited handle: released for every sharer
        Helper::Put(out, handle == nullptr ? 'D' : 'X');
        Helper::Get(in);
    });
    // The parent's release ends the shared lock; its next take must not use the description
    // the child still has, or the child's release would end the parent's new lock.
    HAResourceUnlock(&handle);
    FILE* again = nullptr;
    ASSERT_EQ(HAResourceLock(&again, kType0, 0), 0);
    child.Send('U');
    ASSERT_EQ(child.Receive(), 'D');
    EXPECT_FALSE(OtherProcessGets(kType0));
    HAResourceUnlock(&again);
    EXPECT_TRUE(OtherProcessGets(kType0));
}

TEST_F(HacoreLockTest, TheLockFileIsTheOneOfTheCurrentNodeRoot) {
    TakeAndRelease(kType0);
    AddPeer();
    peer().Activate();
    FILE* handle = nullptr;
    ASSERT_EQ(HAResourceLock(&handle, kType0, 0), 0);
    std::string peerLock = peer().Path("/.platform/locks/resource.0");
    EXPECT_EQ(CountOpen(peerLock), 1);
    EXPECT_FALSE(OtherProcessGets(kType0));
    node().Activate();
    EXPECT_TRUE(OtherProcessGets(kType0));
    FILE* local = nullptr;
    ASSERT_EQ(HAResourceLock(&local, kType0, 0), 0);
    HAResourceUnlock(&local);
    peer().Activate();
    HAResourceUnlock(&handle);
    EXPECT_TRUE(OtherProcessGets(kType0));
    node().Activate();
}

// The parent takes the lock and forks; the child keeps it. With "unlock" the child releases it
// explicitly while the parent still holds its copy of the descriptor (the release counts for
// every sharer); with "exit" the parent has dropped its copy and the child ends without
// unlocking.
class HacoreLockHandOverTest : public HacoreLockTest, public ::testing::WithParamInterface<bool> {};

TEST_P(HacoreLockHandOverTest, ALockPassesToAForkedChild) {
    bool explicitUnlock = GetParam();
    FILE* handle = nullptr;
    ASSERT_EQ(HAResourceLock(&handle, kType0, 0), 0);
    Helper child([&handle](int in, int out) {
        Helper::Put(out, 'R');
        if (Helper::Get(in) == 'U') {
            HAResourceUnlock(&handle);
            Helper::Put(out, 'D');
            Helper::Get(in);
        }
        _exit(0);  // without unlocking
    });
    ASSERT_EQ(child.Receive(), 'R');
    if (!explicitUnlock) {
        fclose(handle);  // the parent's copy goes, the lock stays with the child
        handle = nullptr;
    }
    FILE* probe = nullptr;
    EXPECT_LT(HAResourceLock(&probe, kType0, 0), 0);

    if (explicitUnlock) {
        child.Send('U');
        ASSERT_EQ(child.Receive(), 'D');
    } else {
        child.Send('E');
        ASSERT_EQ(child.Wait(), 0);
    }
    ASSERT_EQ(HAResourceLock(&probe, kType0, 0), 0);
    HAResourceUnlock(&probe);
    if (handle != nullptr) {
        fclose(handle);
    }
}

INSTANTIATE_TEST_SUITE_P(UnlockOrExit, HacoreLockHandOverTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return param.param ? "ChildUnlocks" : "ChildExits";
                         });

// The parent hands its copy over after the fork: the lock stays with the child while the parent
// lives on, and ends when the child is killed without unlocking.
TEST_F(HacoreLockTest, AHandedOverLockStaysWithTheChildUntilItEnds) {
    FILE* handle = nullptr;
    ASSERT_EQ(HAResourceLock(&handle, kType0, 0), 0);
    Helper child([](int in, int out) {
        Helper::Put(out, 'R');
        Helper::Get(in);
        _exit(0);  // without unlocking
    });
    ASSERT_EQ(child.Receive(), 'R');
    HAResourceLockDetach(&handle);
    EXPECT_EQ(handle, nullptr);
    HAResourceLockDetach(&handle);  // null-safe
    HAResourceLockDetach(nullptr);
    FILE* probe = nullptr;
    EXPECT_LT(HAResourceLock(&probe, kType0, 0), 0);
    child.Send('E');
    ASSERT_EQ(child.Wait(), 0);
    ASSERT_EQ(HAResourceLock(&probe, kType0, 0), 0);
    HAResourceUnlock(&probe);
}

// Without a process that shares it, the hand-over ends the lock, and the next take works as before.
TEST_F(HacoreLockTest, HandingOverALockNobodySharesEndsIt) {
    FILE* handle = nullptr;
    ASSERT_EQ(HAResourceLock(&handle, kType0, 0), 0);
    HAResourceLockDetach(&handle);
    EXPECT_EQ(handle, nullptr);
    FILE* probe = nullptr;
    ASSERT_EQ(HAResourceLock(&probe, kType0, 0), 0);
    FILE* second = nullptr;
    EXPECT_LT(HAResourceLock(&second, kType0, 0), 0);
    HAResourceUnlock(&probe);
    ASSERT_EQ(HAResourceLock(&probe, kType0, 0), 0);
    HAResourceUnlock(&probe);
}

TEST_F(HacoreLockTest, InvalidArgumentsFail) {
    FILE* handle = reinterpret_cast<FILE*>(0x1);
    EXPECT_EQ(HAResourceLock(&handle, HA_LOCK_TYPE_MAX, 0), -1);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_INVALID);
    // The largest value the type can hold (its values need six bits): a negative number would be
    // no value of it at all.
    EXPECT_EQ(HAResourceLock(&handle, static_cast<HA_RESOURCE_LOCK_TYPE>(63), 0), -1);
    EXPECT_EQ(HAResourceLock(nullptr, kType0, 0), -1);
    handle = nullptr;
    HAResourceUnlock(nullptr);
    HAResourceUnlock(&handle);
    EXPECT_EQ(handle, nullptr);
}

TEST_F(HacoreLockTest, TheLockFileIsPrivateAndItsFolderIsMadeWhenMissing) {
    node().Remove("/.platform/locks");
    FILE* handle = nullptr;
    ASSERT_EQ(HAResourceLock(&handle, HA_LOCK_SPACE_CHECK_TASK, 0), 0);
    struct stat st;
    ASSERT_EQ(stat(node().Path("/.platform/locks/resource.7").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    HAResourceUnlock(&handle);
}

}  // namespace
