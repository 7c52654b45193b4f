/*
 * Checks memory for loaded code: regions that are reserved writable, filled by the caller and then
 * committed, and page blocks that are usable at once. Commit turns the code part executable and
 * the data part read-only at unchanged addresses, with the code backed by a file in the directory
 * that QalModMapDir picks. Protections are read back from /proc/self/maps, and short x86 code is
 * run to show that execution works. The directory is kept for the life of the process, so tests
 * about its choice run in processes of their own.
 */
#include "qal/qal_error.h"
#include "qal/qal_mmap.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// mov eax, 42; ret
const uint8_t kReturn42[] = {0xB8, 0x2A, 0x00, 0x00, 0x00, 0xC3};

uint32_t Page()
{
    return static_cast<uint32_t>(sysconf(_SC_PAGESIZE));
}

// The permission text and the rest of the /proc/self/maps line that holds
// the address, "" when none does.
std::string MapsLine(const void* address)
{
    auto a = reinterpret_cast<uintptr_t>(address);
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        uintptr_t from = 0;
        uintptr_t to = 0;
        // The end of a range is exclusive, so an address equal to it belongs to the next mapping.
        // From a line such as \"1000-2000 r-xp 0000\" the part after the first space is returned,
        // which puts the permissions in its first four characters, where Perms takes them.
        if (sscanf(line.c_str(), "%lx-%lx", &from, &to) == 2 && a >= from && a < to)
            return line.substr(line.find(' ') + 1);
    }
    return "";
}

std::string Perms(const void* address)
{
    return MapsLine(address).substr(0, 4);
}

// CaptureLog overwrites both values on each message, so tests see only the last one.
std::string g_logged;
int g_logLevel = 0;

void CaptureLog(int level, const char* format, ...)
{
    char text[2048];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g_logLevel = level;
    g_logged = text;
}

TEST(QalModMap, ReserveTakesWholePagesBelow4GiB)
{
    QalSetLastError(0, 0);
    EXPECT_EQ(QalModMapReserve(100, 0, 0), nullptr);
    // The upper half of the last error holds the code, here the errno. A size of 100 is no
    // multiple of the page size; the next two calls break the same rule in the second and third
    // size.
    EXPECT_EQ(static_cast<uint32_t>(QalGetLastError() >> 32), static_cast<uint32_t>(EINVAL));
    EXPECT_EQ(QalModMapReserve(Page(), 1, 0), nullptr);
    EXPECT_EQ(QalModMapReserve(0, 0, Page() + 1), nullptr);

    QalModMapRegion* region = QalModMapReserve(Page(), 0, 0);
    ASSERT_NE(region, nullptr);
    EXPECT_EQ(region->totalSize, Page());
    EXPECT_EQ(region->codeSize, Page());
    EXPECT_EQ(region->dataSize, 0u);
    EXPECT_EQ(QalModMapBase(region), region->base);
    // The end of the region is checked, not only its start, so that addresses inside it fit in 32
    // bits.
    EXPECT_LT(reinterpret_cast<uintptr_t>(region->base) + region->totalSize, uintptr_t{1} << 32);
    EXPECT_EQ(Perms(region->base), "rw-p");
    QalModMapRelease(region);
    QalModMapRelease(nullptr);
}

TEST(QalModMap, ReserveReportsToTheLogHook)
{
    QalLogHook = CaptureLog;
    QalModMapRegion* region = QalModMapReserve(Page(), 2 * Page(), 0);
    // The hook is a global and is cleared before the first assertion, which could otherwise leave
    // the test with the hook still set.
    QalLogHook = nullptr;
    ASSERT_NE(region, nullptr);
    char expected[128];
    snprintf(expected, sizeof expected, "(0x%x, 0x%x, 0x0) = %p", Page(), 2 * Page(), region->base);
    EXPECT_EQ(g_logLevel, 2);
    ASSERT_GE(g_logged.size(), strlen(expected));
    // Only the end of the message is compared, so text in front of the arguments and the address
    // may change. With pages of 4096 bytes the expected end starts with \"(0x1000, 0x2000, 0x0) =
    // \".
    EXPECT_EQ(g_logged.substr(g_logged.size() - strlen(expected)), expected);
    QalModMapRelease(region);
}

TEST(QalModMap, CommitMakesTheCodeRunnableAndTheDataReadOnly)
{
    const uint32_t page = Page();
    // The three parts follow each other from the base: code at base, read-only data one page on,
    // and a part that stays writable two pages on. Code and data have to be filled in before the
    // commit takes the write permission away.
    QalModMapRegion* region = QalModMapReserve(page, page, page);
    ASSERT_NE(region, nullptr);
    auto* base = static_cast<uint8_t*>(region->base);
    memcpy(base, kReturn42, sizeof kReturn42);
    memcpy(base + page, "data", 5);
    ASSERT_EQ(QalModMapCommit(region), 0);
    EXPECT_EQ(region->base, base);

    EXPECT_EQ(Perms(base), "r-xp");
    // The code page is mapped from a file with this prefix. The file's name is already removed
    // from its directory, while the mapping keeps the contents alive.
    EXPECT_NE(MapsLine(base).find("modmap."), std::string::npos);
    EXPECT_NE(MapsLine(base).find("(deleted)"), std::string::npos);
    EXPECT_EQ(Perms(base + page), "r--p");
    EXPECT_EQ(Perms(base + 2 * page), "rw-p");
    auto function = reinterpret_cast<int (*)()>(base);
    EXPECT_EQ(function(), 42);
    EXPECT_STREQ(reinterpret_cast<const char*>(base + page), "data");
    base[2 * page] = 1;
    QalModMapRelease(region);
    // The address was copied to base earlier, so the region is not touched after its release.
    EXPECT_EQ(MapsLine(base), "");
}

TEST(QalModMap, CommitWithoutCodeOnlyProtectsTheData)
{
    QalModMapRegion* region = QalModMapReserve(0, Page(), 0);
    ASSERT_NE(region, nullptr);
    ASSERT_EQ(QalModMapCommit(region), 0);
    // With no code part the data starts at the base itself.
    EXPECT_EQ(Perms(region->base), "r--p");
    QalModMapRelease(region);
}

TEST(QalModMapDeathTest, CommittedDataCannotBeWritten)
{
    QalModMapRegion* region = QalModMapReserve(0, Page(), 0);
    ASSERT_NE(region, nullptr);
    ASSERT_EQ(QalModMapCommit(region), 0);
    // The volatile access keeps the compiler from dropping a store whose value is not used. The
    // write happens in a child process, so the region here is still mapped and has to be released.
    EXPECT_DEATH(static_cast<volatile uint8_t*>(region->base)[0] = 1, "");
    QalModMapRelease(region);
}

// The directory is chosen once per process: each case runs in a fresh one.
class QalModMapDirDeathTest : public testing::Test
{
protected:
    // The threadsafe style starts the test binary anew for the tested statement instead of only
    // forking, so a directory already chosen in this process is not inherited.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Whether this process may mount in a private mount namespace (root).
bool CanMountPrivately()
{
    if (geteuid() != 0)
        return false;
    // The attempt is made in a child because unshare would move the test process itself into the
    // new namespace. Making the mounts private there keeps the trial mount from spreading back to
    // the system.
    pid_t pid = fork();
    if (pid == 0) {
        char dir[] = "/tmp/qal_mnt_XXXXXX";
        bool ok = mkdtemp(dir) != nullptr && unshare(CLONE_NEWNS) == 0 &&
                  mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                  mount("tmpfs", dir, "tmpfs", MS_NOEXEC, nullptr) == 0;
        // A mount point cannot be removed while something is mounted on it, so the order matters.
        // _exit then skips the exit handlers and output buffers copied from the parent.
        umount(dir);
        rmdir(dir);
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// MODMAPDIR names a missing directory, so the choice falls to the preferred one. Comparing
// pointers for the later calls shows that they return the stored choice even for another valid
// directory. Exit code 3 means that the setup failed, 1 that the choice was wrong.
TEST_F(QalModMapDirDeathTest, FirstCallDecidesForTheProcess)
{
    EXPECT_EXIT(
        {
            char preferred[] = "/tmp/qal_modmap_XXXXXX";
            char other[] = "/tmp/qal_modmap_XXXXXX";
            if (mkdtemp(preferred) == nullptr || mkdtemp(other) == nullptr)
                exit(3);
            setenv("MODMAPDIR", "/nonexistent/modmap", 1);
            const char* first = QalModMapDir(preferred);
            const char* second = QalModMapDir(other);
            const char* third = QalModMapDir(nullptr);
            bool ok = first != nullptr && strcmp(first, preferred) == 0 && second == first && third == first;
            rmdir(preferred);
            rmdir(other);
            exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// A null first call settles on /tmp, and a usable directory offered afterwards comes too late to
// change that.
TEST_F(QalModMapDirDeathTest, NullFirstCallKeepsItsChoice)
{
    EXPECT_EXIT(
        {
            unsetenv("MODMAPDIR");
            char preferred[] = "/tmp/qal_modmap_XXXXXX";
            if (mkdtemp(preferred) == nullptr)
                exit(3);
            const char* first = QalModMapDir(nullptr);
            const char* second = QalModMapDir(preferred);
            rmdir(preferred);
            exit(first != nullptr && strcmp(first, "/tmp") == 0 && second == first ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// The error code is read right after QalModMapDir, before further calls could replace it.
// Reserving needs no directory, so the failure first shows at the commit, which needs a place for
// the code file.
TEST_F(QalModMapDirDeathTest, NoQualifyingDirectorySetsCode18)
{
    if (!CanMountPrivately())
        GTEST_SKIP() << "needs root and a private mount namespace";
    EXPECT_EXIT(
        {
            // Only /tmp remains as a candidate: hide it behind a read-only
            // mount in a private namespace.
            if (unshare(CLONE_NEWNS) != 0 ||
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("tmpfs", "/tmp", "tmpfs", MS_RDONLY, nullptr) != 0)
                exit(2);
            unsetenv("MODMAPDIR");
            unsetenv("HOME");
            const char* dir = QalModMapDir(nullptr);
            uint32_t code = QalGetErrorCode();
            QalModMapRegion* region = QalModMapReserve(Page(), 0, 0);
            int commit = QalModMapCommit(region);
            QalModMapRelease(region);
            exit(dir == nullptr && code == QAL_ERR_NO_MODMAP_DIR && commit == -1 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// The named directory exists and can be written, but is mounted without exec rights, so code from
// it could not be mapped runnable and /tmp is chosen instead.
TEST_F(QalModMapDirDeathTest, DirectoryWithoutExecRightsIsSkipped)
{
    if (!CanMountPrivately())
        GTEST_SKIP() << "needs root and a private mount namespace";
    EXPECT_EXIT(
        {
            char dir[] = "/tmp/qal_noexec_XXXXXX";
            if (mkdtemp(dir) == nullptr || unshare(CLONE_NEWNS) != 0 ||
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("tmpfs", dir, "tmpfs", MS_NOEXEC, nullptr) != 0)
                exit(2);
            setenv("MODMAPDIR", dir, 1);
            const char* chosen = QalModMapDir(nullptr);
            bool ok = chosen != nullptr && strcmp(chosen, "/tmp") == 0;
            umount(dir);
            rmdir(dir);
            exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(QalPages, AllocRoundsUpWithTheHeader)
{
    struct Case
    {
        uint32_t size;
        uint32_t pages;
    };
    const uint32_t page = Page();
    // A header of 32 bytes is added before rounding up. With pages of 4096 bytes, 4064 + 32 fills
    // exactly one page, 4065 + 32 spills into a second, and three full pages of data need a
    // fourth. A size of 0 still takes one page for the header.
    const Case cases[] = {{0, 1}, {page - 32, 1}, {page - 31, 2}, {3 * page, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        auto* p = static_cast<uint8_t*>(QalPageAlloc(c.size, 0));
        ASSERT_NE(p, nullptr);
        const uint8_t* base = p - 32;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(base) % page, 0u);
        // The header starts with the mapped length in bytes, which lets the block be freed from
        // its pointer alone.
        size_t length;
        memcpy(&length, base, sizeof length);
        EXPECT_EQ(length, size_t{c.pages} * page);
        EXPECT_EQ(Perms(p), "rw-p");
        // Touching each requested byte would fault if too few pages were mapped.
        memset(p, 0xAB, c.size);
        QalPageFree(p);
        EXPECT_EQ(MapsLine(base), "");
    }
    QalPageFree(nullptr);
}

TEST(QalPages, ExecutableBlocksRunCode)
{
    auto* p = static_cast<uint8_t*>(QalPageAlloc(64, 1));
    ASSERT_NE(p, nullptr);
    // Unlike a region, such a block stays writable while it is executable, so code can be copied
    // in without a commit.
    EXPECT_EQ(Perms(p), "rwxp");
    memcpy(p, kReturn42, sizeof kReturn42);
    EXPECT_EQ(reinterpret_cast<int (*)()>(p)(), 42);
    QalPageFree(p);
}

} // namespace
