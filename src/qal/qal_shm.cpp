/*
 * Shares memory between processes through System V segments, with the segment id as decimal text
 * for a name. QalShmCreate makes and maps a segment and writes its id into the caller's buffer;
 * QalShmAttach parses that text and maps the same segment. Both handles end in QalShmRelease,
 * which removes the segment only for the creating one. A set-up that fails once the handle exists
 * goes through Abandon.
 */
#include "qal/qal_shm.h"

#include "base/abort.h"
#include "base/number_parse.h"
#include "base/tu_string.h"
#include "qal/qal_error.h"
#include "qal/qal_internal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/ipc.h>
#include <sys/shm.h>

struct QalShm
{
    int32_t segmentId; // -1 when the handle does not own the segment
    void* address;     // all bits set when not attached
};

namespace {

const char kShmSource[] = "Shared/Library/QalOsApi/unix/shmem";
// The value shmat itself returns on failure, so its result can be stored first and tested
// afterwards.
void* const kNotAttached = reinterpret_cast<void*>(-1);

QalShm* NewHandle()
{
    auto* shm = static_cast<QalShm*>(calloc(1, sizeof(QalShm)));
    if (shm == nullptr) {
        QalSetErrnoError(ENOMEM);
        return nullptr;
    }
    // 0 is a valid segment id, so the zero from calloc would make a release remove a segment this
    // handle does not own.
    shm->segmentId = -1;
    shm->address = kNotAttached;
    return shm;
}

// Releases a handle whose set-up failed, keeping the failure's last error.
QalShm* Abandon(QalShm* shm, int line)
{
    // Read before the release, whose own failures would overwrite it.
    uint64_t reason = QalGetLastError();
    PELKS_CHECK(QalShmRelease(shm) == 0, kShmSource, line);
    QalSetLastError(static_cast<uint32_t>(reason), static_cast<uint32_t>(reason >> 32));
    return nullptr;
}

// The whole text must be a decimal id: a partly numeric name would attach
// some other segment.
bool ParseId(const char* name, int* id)
{
    const char* end = nullptr;
    int32_t value = 0;
    if (TuStrToInt32(name, &end, 10, 0, &value) != 0 || end == name || *end != '\0' || value < 0)
        return false;
    *id = value;
    return true;
}

} // namespace

QalShm* QalShmCreate(void*, char* name, uint32_t nameSize, uint32_t size, void** address, uint32_t flags)
{
    if (name == nullptr || address == nullptr || flags != 0) {
        QalSetErrorCode(QAL_ERR_INVALID_ARGUMENT);
        return nullptr;
    }
    QalShm* shm = NewHandle();
    if (shm == nullptr)
        return nullptr;
    shm->segmentId = shmget(IPC_PRIVATE, size, IPC_CREAT | IPC_EXCL | 0600);
    if (shm->segmentId < 0) {
        QalSetErrnoError(errno);
        shm->segmentId = -1;
        return Abandon(shm, 55);
    }
    shm->address = shmat(shm->segmentId, nullptr, 0);
    if (shm->address == kNotAttached) {
        QalSetErrnoError(errno);
        return Abandon(shm, 55);
    }
    char text[16];
    int length = snprintf(text, sizeof text, "%i", shm->segmentId);
    // The terminator needs a byte too: id 32768 has 5 digits, so a nameSize of 5 is refused and 6
    // is enough.
    if (length < 0 || static_cast<uint32_t>(length) >= nameSize) {
        QalSetErrorCode(QAL_ERR_INSUFFICIENT_BUFFER);
        return Abandon(shm, 55);
    }
    TuStrCopy(name, nameSize, text);
    *address = shm->address;
    return shm;
}

QalShm* QalShmAttach(const char* name, uint32_t access, void** address)
{
    int id;
    if (name == nullptr || name[0] == '\0' || address == nullptr ||
        (access & (QAL_SHM_READ | QAL_SHM_WRITE)) == 0 || !ParseId(name, &id)) {
        QalSetErrorCode(QAL_ERR_INVALID_ARGUMENT);
        return nullptr;
    }
    QalShm* shm = NewHandle();
    if (shm == nullptr)
        return nullptr;
    // shmat has no write-only mode, so the write bit alone also gives read access.
    shm->address = shmat(id, nullptr, (access & QAL_SHM_WRITE) ? 0 : SHM_RDONLY);
    if (shm->address == kNotAttached) {
        QalSetErrnoError(errno);
        return Abandon(shm, 85);
    }
    *address = shm->address;
    return shm;
}

// Both steps are tried and the handle is freed even when one fails, so it must not be used again
// after -1.
int QalShmRelease(QalShm* shm)
{
    if (shm == nullptr) {
        QalSetErrorCode(QAL_ERR_INVALID_ARGUMENT);
        return -1;
    }
    int rc = 0;
    // IPC_RMID only marks the segment, which lives until its last detach, so removal can come
    // first.
    if (shm->segmentId != -1 && shmctl(shm->segmentId, IPC_RMID, nullptr) != 0) {
        QalSetErrnoError(errno);
        rc = -1;
    }
    if (shm->address != kNotAttached && shmdt(shm->address) != 0) {
        QalSetErrnoError(errno);
        rc = -1;
    }
    free(shm);
    return rc;
}
