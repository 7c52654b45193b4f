/*
 * Provides memory for module images and page-granular blocks. An image is reserved as one writable
 * range, filled by the caller and then committed: the code is written to an unlinked temporary
 * file and mapped back over itself as read and execute, and the data part turns read-only. The
 * directory for such files is picked once per process by trying an executable mapping in each
 * candidate. Reserve, commit and release must come in that order, and release is needed after a
 * failed commit too.
 */
#include "qal/qal_mmap.h"

#include "base/abort.h"
#include "base/small_io.h"
#include "base/tu_string.h"
#include "qal/qal_error.h"
#include "qal/qal_file.h"
#include "qal/qal_internal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

namespace {

const char kMemorySource[] = "Shared/Library/QalOsApi/unix/memory";
constexpr size_t kPathSize = 1024;
constexpr size_t kPageHeader = 32;
void* const kUnmapped = reinterpret_cast<void*>(-1);
constexpr uintptr_t kLow4GiB = uintptr_t{1} << 32;

// Read once and kept for the life of the process.
size_t PageSize()
{
    static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

std::once_flag g_dirOnce;
char g_dirBuffer[kPathSize];
const char* g_dir = nullptr;

// An unlinked file in dir, close-on-exec; -1 with errno on failure.
int UnlinkedTemp(const char* dir, const char* stem)
{
    // The name disappears at once, so nothing is left behind if the process dies; the file itself
    // lives as long as a descriptor or mapping refers to it.
    char path[kPathSize];
    int length = snprintf(path, sizeof path, "%s/%s.XXXXXX", dir, stem);
    if (length < 0 || static_cast<size_t>(length) >= sizeof path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int fd = mkostemp(path, O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (unlink(path) != 0) {
        // close may overwrite the errno that explains the failure.
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

// Tries the real thing, since a directory can be writable and still refuse executable mappings, as
// on a noexec mount.
bool AllowsExecMappings(const char* dir)
{
    int fd = UnlinkedTemp(dir, "modmaptest");
    if (fd < 0)
        return false;
    void* page = MAP_FAILED;
    // The new file is empty; it is extended to one page so that the mapping has contents behind
    // it.
    if (ftruncate(fd, static_cast<off_t>(PageSize())) == 0)
        page = mmap(nullptr, PageSize(), PROT_READ | PROT_EXEC, MAP_PRIVATE, fd, 0);
    close(fd);
    if (page == MAP_FAILED)
        return false;
    munmap(page, PageSize());
    return true;
}

void ChooseDir(const char* preferred)
{
    // Order is preference. Unset variables and a null preferred are skipped in the loop.
    const char* candidates[] = {getenv("MODMAPDIR"), preferred, "/tmp", getenv("HOME")};
    for (const char* dir : candidates) {
        if (dir != nullptr && AllowsExecMappings(dir)) {
            // Copied, as the environment or the caller's string may change later. The name fits,
            // because the test had to build a longer path in a buffer of the same size.
            TuStrCopy(g_dirBuffer, sizeof g_dirBuffer, dir);
            g_dir = g_dirBuffer;
            return;
        }
    }
}

} // namespace

const char* QalModMapDir(const char* preferred)
{
    // Only the first call's preferred counts. A search without success is not repeated either:
    // later calls report the same error again.
    std::call_once(g_dirOnce, ChooseDir, preferred);
    if (g_dir == nullptr)
        QalSetErrorCode(QAL_ERR_NO_MODMAP_DIR);
    return g_dir;
}

QalModMapRegion* QalModMapReserve(uint32_t codeSize, uint32_t dataSize, uint32_t extraSize)
{
    size_t page = PageSize();
    if (codeSize % page != 0 || dataSize % page != 0 || extraSize % page != 0) {
        QalSetErrnoError(EINVAL);
        return nullptr;
    }
    // Summed in 64 bits, since three 32-bit sizes can exceed the 32-bit totalSize.
    uint64_t total = uint64_t{codeSize} + dataSize + extraSize;
    if (total > UINT32_MAX) {
        QalSetErrnoError(EINVAL);
        return nullptr;
    }
    auto* region = static_cast<QalModMapRegion*>(malloc(sizeof(QalModMapRegion)));
    if (region == nullptr) {
        QalSetErrnoError(ENOMEM);
        return nullptr;
    }
    void* base = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (base == MAP_FAILED) {
        QalSetErrnoError(errno);
        free(region);
        return nullptr;
    }
    // Checks the end of the range, not just its start, so that each address in the region fits in
    // 32 bits.
    if (reinterpret_cast<uintptr_t>(base) + total > kLow4GiB) {
        munmap(base, total);
        free(region);
        QalSetErrnoError(ENOMEM);
        return nullptr;
    }
    region->codeSize = codeSize;
    region->dataSize = dataSize;
    region->totalSize = static_cast<uint32_t>(total);
    region->base = base;
    if (QalLogHook != nullptr) {
        char lastPath[kPathSize];
        QalLastOpenedPathCopy(lastPath, sizeof lastPath);
        QalLogHook(2, "%s(0x%zx, 0x%zx, 0x%zx) = %p", lastPath, size_t{codeSize}, size_t{dataSize},
                   size_t{extraSize}, base);
    }
    return region;
}

void* QalModMapBase(const QalModMapRegion* region)
{
    return region->base;
}

int QalModMapCommit(QalModMapRegion* region)
{
    auto* base = static_cast<uint8_t*>(region->base);
    if (region->codeSize != 0) {
        const char* dir = QalModMapDir(nullptr);
        // Without a directory QalModMapDir has already set the error, so only a failed file
        // creation is translated from errno below.
        int fd = dir != nullptr ? UnlinkedTemp(dir, "modmap") : -1;
        if (fd < 0)
            return dir != nullptr ? QalFailErrno() : -1;
        // A short write need not set errno; cleared first, a remaining 0 is recognised and
        // reported as EIO.
        errno = 0;
        if (write_all(fd, base, region->codeSize) != static_cast<int32_t>(region->codeSize)) {
            if (errno == 0)
                errno = EIO;
            int rc = QalFailErrno();
            close(fd);
            return rc;
        }
        // Mapped straight over the reservation, so the range is never free
        // for another thread's mapping in between.
        void* code = mmap(base, region->codeSize, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_FIXED, fd, 0);
        int saved = errno;
        close(fd);
        if (code != base) {
            errno = saved;
            return QalFailErrno();
        }
    }
    // Data starts right after the code: with codeSize 0x2000 it begins at base + 0x2000. The extra
    // part is not touched and stays writable.
    if (region->dataSize != 0 && mprotect(base + region->codeSize, region->dataSize, PROT_READ) != 0)
        return QalFailErrno();
    return 0;
}

void QalModMapRelease(QalModMapRegion* region)
{
    if (region == nullptr)
        return;
    // One munmap covers the whole range, including the code mapping that replaced part of the
    // reservation.
    if (region->base != kUnmapped)
        PELKS_CHECK(munmap(region->base, region->totalSize) == 0, kMemorySource, 197);
    free(region);
}

void* QalPageAlloc(uint32_t size, uint32_t flags)
{
    size_t page = PageSize();
    // Rounds size plus header up to whole pages. With 4096-byte pages, 4064 bytes fit in one page,
    // while 4065 need 4097 and take 8192.
    size_t length = (size_t{size} + kPageHeader + page - 1) / page * page;
    int prot = PROT_READ | PROT_WRITE | ((flags & 1) ? PROT_EXEC : 0);
    void* base = mmap(nullptr, length, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) {
        QalSetErrnoError(errno);
        return nullptr;
    }
    *static_cast<size_t*>(base) = length;
    // The caller's pointer lies 32 bytes into the page and is not page-aligned; the length in
    // front of it is what QalPageFree needs.
    return static_cast<uint8_t*>(base) + kPageHeader;
}

void QalPageFree(void* pointer)
{
    if (pointer == nullptr)
        return;
    // Valid only for the exact pointer QalPageAlloc returned, since the length is read from the
    // header before it.
    void* base = static_cast<uint8_t*>(pointer) - kPageHeader;
    if (munmap(base, *static_cast<size_t*>(base)) != 0)
        QalSetErrnoError(errno);
}
