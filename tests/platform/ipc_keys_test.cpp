/*
 * Checks when a process may get the shared settings page and when it gets null. The fixture makes
 * a daemon file, from which the key is derived, and if needed a segment with known contents. Each
 * scenario then sets DaemonPath and calls GetSharedSettingsPage inside EXPECT_EXIT, so that the
 * state it leaves ends with the child; the exit code carries the result back. The order of calls
 * within a child matters, since the first call can settle the outcome of later ones.
 */
#include "platform/ipc_keys.h"

#include <gtest/gtest.h>

#include "qal/qal_fs_fixture.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The page is trusted only when root made and owns it.
#define REQUIRE_ROOT()                                                                                       \
    if (geteuid() != 0)                                                                                      \
    GTEST_SKIP() << "needs root to make a segment root owns"

// The reader keeps process-wide state (key, cached copy), so every scenario
// runs in a child process of its own.
class SharedPageTest : public qaltest::FsTest
{
protected:
    void SetUp() override
    {
        FsTest::SetUp();
        // A failed assertion in the base SetUp only returns from that function, so it has to be
        // checked for here.
        if (HasFatalFailure())
            return;
        daemon_ = Path("pelks_daemon");
        // ftok needs an existing file, so an empty one stands in for the daemon.
        Write(daemon_, "");
    }
    void TearDown() override
    {
        // A segment outlives the processes that use it, so without this it would stay in the
        // system after the run.
        if (segment_ >= 0)
            shmctl(segment_, IPC_RMID, nullptr);
        FsTest::TearDown();
    }
    void MakeSegment(size_t size, uint32_t w0, uint32_t w1)
    {
        // The same path and project number as the reader uses, hence the same key.
        key_t key = ftok(daemon_.c_str(), kIpcProjectSettingsPage);
        ASSERT_NE(key, -1);
        // IPC_EXCL makes this fail when the key is already taken, rather than reuse a segment of
        // unknown size and contents.
        segment_ = shmget(key, size, IPC_CREAT | IPC_EXCL | 0600);
        ASSERT_GE(segment_, 0);
        auto* p = static_cast<unsigned char*>(shmat(segment_, nullptr, 0));
        ASSERT_NE(p, reinterpret_cast<unsigned char*>(-1));
        // The fill lets a test check the first and last byte of the page; the two version words
        // then go in at 256 and 260.
        std::memset(p, 0xAB, size);
        std::memcpy(p + 256, &w0, 4);
        std::memcpy(p + 260, &w1, 4);
        shmdt(p);
    }
    // Called in a child, this resets only the child's segment_. The parent still holds the old id,
    // and its later removal fails without effect.
    void RemoveSegment()
    {
        shmctl(segment_, IPC_RMID, nullptr);
        segment_ = -1;
    }

    std::string daemon_;
    int segment_ = -1;
};

TEST_F(SharedPageTest, KeyNeedsTheDaemonPath)
{
    EXPECT_EXIT(
        {
            bool before = IpcKey(51) == -1;
            DaemonPath = daemon_.c_str();
            bool after = IpcKey(51) == ftok(daemon_.c_str(), 51) && IpcKey(51) != -1;
            _exit(before && after ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(SharedPageTest, FirstCallBeforeStartUpFailsForTheWholeProcess)
{
    REQUIRE_ROOT();
    MakeSegment(512, 0, 0);
    EXPECT_EXIT(
        {
            bool first = GetSharedSettingsPage(nullptr) == nullptr;
            DaemonPath = daemon_.c_str();
            bool later = GetSharedSettingsPage(nullptr) == nullptr;
            _exit(first && later ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(SharedPageTest, NoSegmentGivesNullAndLeavesCreator)
{
    EXPECT_EXIT(
        {
            DaemonPath = daemon_.c_str();
            pid_t creator = 4242;
            bool ok = GetSharedSettingsPage(&creator) == nullptr && creator == 4242;
            _exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(SharedPageTest, WrongSizeGivesNull)
{
    REQUIRE_ROOT();
    // Twice the 512 bytes of the page, so a larger segment is refused too and not just a short
    // one.
    MakeSegment(1024, 0, 0);
    EXPECT_EXIT(
        {
            DaemonPath = daemon_.c_str();
            _exit(GetSharedSettingsPage(nullptr) == nullptr ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(SharedPageTest, VersionWordsMustMatchWhenSet)
{
    REQUIRE_ROOT();
    // The first words agree and the second differ by one, 0x00060005 against 0x00060004, so both
    // have to be compared. Once the word is corrected the same process succeeds: a version
    // mismatch, unlike a missing key, is not final.
    MakeSegment(512, 0x01B00000, 0x00060005);
    EXPECT_EXIT(
        {
            DaemonPath = daemon_.c_str();
            ProgramVersionWords[0] = 0x01B00000;
            ProgramVersionWords[1] = 0x00060004;
            bool mismatch = GetSharedSettingsPage(nullptr) == nullptr;
            ProgramVersionWords[1] = 0x00060005;
            pid_t creator = 0;
            const auto* p = static_cast<const unsigned char*>(GetSharedSettingsPage(&creator));
            bool match = p != nullptr && p[0] == 0xAB && p[511] == 0xAB && creator == getppid();
            _exit(mismatch && match ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(SharedPageTest, UnsetVersionWordsAreNotCompared)
{
    REQUIRE_ROOT();
    // The words 7 and 8 match nothing, yet the page is accepted, since this child leaves
    // ProgramVersionWords as they are at start.
    MakeSegment(512, 7, 8);
    EXPECT_EXIT(
        {
            DaemonPath = daemon_.c_str();
            _exit(GetSharedSettingsPage(nullptr) != nullptr ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(SharedPageTest, CachedCopyOutlivesTheSegmentOnlyWithoutCreator)
{
    REQUIRE_ROOT();
    MakeSegment(512, 0, 0);
    EXPECT_EXIT(
        {
            DaemonPath = daemon_.c_str();
            const void* first = GetSharedSettingsPage(nullptr);
            RemoveSegment();
            const void* cached = GetSharedSettingsPage(nullptr);
            pid_t creator = 0;
            const void* fresh = GetSharedSettingsPage(&creator);
            _exit(first != nullptr && cached == first && fresh == nullptr ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(SharedPageTest, SegmentNotOwnedByRootIsNotTrusted)
{
    REQUIRE_ROOT();
    MakeSegment(512, 0, 0);
    struct shmid_ds ds;
    ASSERT_EQ(shmctl(segment_, IPC_STAT, &ds), 0);
    // IPC_SET changes the owner but not the recorded creator, which stays root. This covers the
    // owner check alone; the next test covers the creator.
    ds.shm_perm.uid = 65534;
    ASSERT_EQ(shmctl(segment_, IPC_SET, &ds), 0);
    EXPECT_EXIT(
        {
            DaemonPath = daemon_.c_str();
            _exit(GetSharedSettingsPage(nullptr) == nullptr ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(SharedPageTest, SegmentMadeByAnotherUserAndHandedToRootIsNotTrusted)
{
    REQUIRE_ROOT();
    key_t key = ftok(daemon_.c_str(), kIpcProjectSettingsPage);
    ASSERT_NE(key, -1);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Drops all three uids, so that the segment is recorded as made by 65534.
        if (setresuid(65534, 65534, 65534) != 0)
            _exit(2);
        int id = shmget(key, 512, IPC_CREAT | IPC_EXCL | 0644);
        struct shmid_ds ds;
        if (id < 0 || shmctl(id, IPC_STAT, &ds) != 0)
            _exit(3);
        // An owner may hand a segment to another uid, root included. The owner field alone
        // therefore does not tell who made it.
        ds.shm_perm.uid = 0;
        _exit(shmctl(id, IPC_SET, &ds) == 0 ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Looks up the existing segment before the child's result is checked, so that TearDown removes
    // it even when the child failed half way.
    segment_ = shmget(key, 0, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    struct shmid_ds ds;
    ASSERT_EQ(shmctl(segment_, IPC_STAT, &ds), 0);
    // Makes sure the handover worked; otherwise the refusal below could come from the owner check
    // instead.
    ASSERT_EQ(ds.shm_perm.uid, 0u);
    EXPECT_EXIT(
        {
            DaemonPath = daemon_.c_str();
            _exit(GetSharedSettingsPage(nullptr) == nullptr ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
