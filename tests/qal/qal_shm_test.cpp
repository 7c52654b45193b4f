/*
 * Checks shared memory built on System V segments: one side creates a segment and gets its name,
 * others attach by that name, and each handle is released on its own. The name is the segment id
 * in decimal, so the tests can look at the segment with shmctl directly. Releasing the owner
 * removes the segment only once the other attachments are gone. Refused arguments give null or -1
 * and set a code in the last error, which is reset before each such call.
 */
#include "qal/qal_error.h"
#include "qal/qal_shm.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/ipc.h>
#include <sys/shm.h>

#include "qal_fs_fixture.h"

namespace {

using qaltest::LastCode;

bool SegmentExists(int id)
{
    shmid_ds info;
    // The query fails once the id no longer names a segment.
    return shmctl(id, IPC_STAT, &info) == 0;
}

TEST(QalShm, CreateAttachAndRelease)
{
    char name[32];
    void* address = nullptr;
    QalShm* owner = QalShmCreate(nullptr, name, sizeof name, 8192, &address, 0);
    ASSERT_NE(owner, nullptr);
    ASSERT_NE(address, nullptr);
    char* end = nullptr;
    long id = strtol(name, &end, 10);
    EXPECT_EQ(*end, '\0');
    // Turning the number back into text must give the same name, which rules out leading zeros,
    // spaces and a plus sign that strtol would accept.
    EXPECT_EQ(std::to_string(id), name);
    shmid_ds info;
    ASSERT_EQ(shmctl(static_cast<int>(id), IPC_STAT, &info), 0);
    EXPECT_EQ(info.shm_segsz, 8192u);
    EXPECT_EQ(info.shm_perm.mode & 0777, 0600u);
    strcpy(static_cast<char*>(address), "shared text");

    void* reader = nullptr;
    QalShm* readOnly = QalShmAttach(name, QAL_SHM_READ, &reader);
    ASSERT_NE(readOnly, nullptr);
    // The two addresses differ although both show the same memory, so the text read below really
    // came through a second attachment.
    EXPECT_NE(reader, address);
    EXPECT_STREQ(static_cast<const char*>(reader), "shared text");

    void* writer = nullptr;
    QalShm* readWrite = QalShmAttach(name, QAL_SHM_READ | QAL_SHM_WRITE, &writer);
    ASSERT_NE(readWrite, nullptr);
    strcpy(static_cast<char*>(writer), "changed");
    EXPECT_STREQ(static_cast<const char*>(address), "changed");

    // The owner's release marks the segment; it goes with the last detach.
    EXPECT_EQ(QalShmRelease(owner), 0);
    EXPECT_TRUE(SegmentExists(static_cast<int>(id)));
    EXPECT_STREQ(static_cast<const char*>(reader), "changed");
    EXPECT_EQ(QalShmRelease(readOnly), 0);
    EXPECT_EQ(QalShmRelease(readWrite), 0);
    EXPECT_FALSE(SegmentExists(static_cast<int>(id)));
}

TEST(QalShmDeathTest, ReadOnlyAttachmentsCannotBeWritten)
{
    char name[32];
    void* address = nullptr;
    QalShm* owner = QalShmCreate(nullptr, name, sizeof name, 4096, &address, 0);
    ASSERT_NE(owner, nullptr);
    void* reader = nullptr;
    QalShm* readOnly = QalShmAttach(name, QAL_SHM_READ, &reader);
    ASSERT_NE(readOnly, nullptr);
    // The write is made in a child process, so both attachments remain in this one and still have
    // to be released. The volatile access keeps the store from being optimised away.
    EXPECT_DEATH(static_cast<volatile char*>(reader)[0] = 'x', "");
    QalShmRelease(readOnly);
    QalShmRelease(owner);
}

TEST(QalShm, BadArgumentsAreRefused)
{
    char name[32];
    void* address = nullptr;
    QalSetLastError(0, 0);
    EXPECT_EQ(QalShmCreate(nullptr, nullptr, 32, 4096, &address, 0), nullptr);
    EXPECT_EQ(QalGetErrorCode(), QAL_ERR_INVALID_ARGUMENT);
    QalSetLastError(0, 0);
    EXPECT_EQ(QalShmCreate(nullptr, name, sizeof name, 4096, nullptr, 0), nullptr);
    EXPECT_EQ(QalGetErrorCode(), QAL_ERR_INVALID_ARGUMENT);
    QalSetLastError(0, 0);
    // The other arguments are valid; only the nonzero last one causes the refusal.
    EXPECT_EQ(QalShmCreate(nullptr, name, sizeof name, 4096, &address, 1), nullptr);
    EXPECT_EQ(QalGetErrorCode(), QAL_ERR_INVALID_ARGUMENT);

    // A missing or empty name, trailing letters, a negative number and a value too large for a
    // 32-bit id must not be cut or converted into some other id.
    const char* badNames[] = {nullptr, "", "12abc", "-3", "99999999999"};
    for (const char* bad : badNames) {
        SCOPED_TRACE(bad ? bad : "(null)");
        QalSetLastError(0, 0);
        EXPECT_EQ(QalShmAttach(bad, QAL_SHM_READ, &address), nullptr);
        EXPECT_EQ(QalGetErrorCode(), QAL_ERR_INVALID_ARGUMENT);
    }
    QalSetLastError(0, 0);
    // The name is well formed, so the access value 4 is what gets refused.
    EXPECT_EQ(QalShmAttach("1", 4, &address), nullptr);
    EXPECT_EQ(QalGetErrorCode(), QAL_ERR_INVALID_ARGUMENT);
    QalSetLastError(0, 0);
    EXPECT_EQ(QalShmAttach("1", QAL_SHM_READ, nullptr), nullptr);
    EXPECT_EQ(QalGetErrorCode(), QAL_ERR_INVALID_ARGUMENT);
    QalSetLastError(0, 0);
    EXPECT_EQ(QalShmRelease(nullptr), -1);
    EXPECT_EQ(QalGetErrorCode(), QAL_ERR_INVALID_ARGUMENT);
}

TEST(QalShm, AttachToAMissingSegmentGivesTheErrno)
{
    // An id that was just removed names no segment.
    int id = shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600);
    ASSERT_GE(id, 0);
    ASSERT_EQ(shmctl(id, IPC_RMID, nullptr), 0);
    void* address = nullptr;
    QalSetLastError(0, 0);
    EXPECT_EQ(QalShmAttach(std::to_string(id).c_str(), QAL_SHM_READ, &address), nullptr);
    // The lower half of the last error gives the class and shows that the code is an errno. Which
    // errno it is stays open; it only must not be 0.
    EXPECT_EQ(static_cast<uint32_t>(QalGetLastError()), QAL_ERRCLASS_ERRNO);
    EXPECT_NE(LastCode(), 0u);
}

TEST(QalShm, AnIdThatDoesNotFitTheNameIsRefused)
{
    // A cut id would name another segment.
    char name[1] = {'x'};
    void* address = nullptr;
    QalSetLastError(0, 0);
    // One byte has room for the terminator alone, so not even an id of one digit fits. The
    // caller's address must stay null as well.
    EXPECT_EQ(QalShmCreate(nullptr, name, sizeof name, 4096, &address, 0), nullptr);
    EXPECT_EQ(QalGetErrorCode(), QAL_ERR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(address, nullptr);
}

} // namespace
