/*
 * Covers the per-thread last error, its translation into error codes, resource ids and module
 * results, the counted init with its module list, and the close-on-exec helper. A last error
 * carries a class and a code, and QalGetErrorCode folds the two into one number. The module tests
 * share file-level state and the library's user count, so they end with their modules finalised
 * and the count balanced. Cases that abort, or that would spoil the process for later tests, run
 * in a child through EXPECT_EXIT.
 */
#include "qal/qal_error.h"
#include "qal/qal_internal.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <netdb.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The class is the low half of the value and the code the high half. Class 2 with code 10 reads as
// 0xA00000002: the narrowing keeps 2 and the shift in CodeOf yields 10.
uint32_t ClassOf(uint64_t e)
{
    return static_cast<uint32_t>(e);
}
uint32_t CodeOf(uint64_t e)
{
    return static_cast<uint32_t>(e >> 32);
}

TEST(QalLastError, NewThreadStartsAtZero)
{
    // Set on this thread first, so that a record shared between threads would show up as 10 in the
    // new one. The check after the join proves the other direction, that the new thread left this
    // one's value alone.
    QalSetLastError(2, 10);
    std::thread([] {
        uint64_t e = QalGetLastError();
        EXPECT_EQ(ClassOf(e), 0u);
        EXPECT_EQ(CodeOf(e), 0u);
        EXPECT_EQ(QalGetErrorCode(), 0u);
    }).join();
    EXPECT_EQ(CodeOf(QalGetLastError()), 10u);
}

TEST(QalLastError, SetErrorCodeIsClassTwo)
{
    QalSetErrorCode(24);
    EXPECT_EQ(ClassOf(QalGetLastError()), 2u);
    EXPECT_EQ(CodeOf(QalGetLastError()), 24u);
    EXPECT_EQ(QalGetErrorCode(), 24u);
}

TEST(QalLastError, FailErrnoKeepsErrnoBesideTheLastError)
{
    // QalSetErrno writes both places, errno and a last error of class 0.
    QalSetErrno(EXDEV);
    EXPECT_EQ(errno, EXDEV);
    EXPECT_EQ(ClassOf(QalGetLastError()), 0u);
    EXPECT_EQ(CodeOf(QalGetLastError()), static_cast<uint32_t>(EXDEV));
    // Assigning errno alone leaves the last error at EXDEV. QalFailErrno then copies errno into
    // it, returns -1 and keeps errno intact, so a caller can return its result straight after a
    // failed system call.
    errno = ENOSPC;
    EXPECT_EQ(QalFailErrno(), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(CodeOf(QalGetLastError()), static_cast<uint32_t>(ENOSPC));
}

// One class and code pair together with the error code it must translate to.
struct ClassCase
{
    uint32_t errClass;
    uint32_t code;
    uint32_t expected;
};

TEST(QalLastError, ErrorCodeByClass)
{
    // Class 0 holds errno values, class 1 getaddrinfo results and class 2 codes that come back
    // unchanged, as 92 does. Class 3 has numbers of its own, such as 7501 for code 3 and 5000 for
    // code 1. The last row uses a class outside these four: it gives 5 even though its code is 0.
    const ClassCase cases[] = {
        {0, EDOM, 1},
        {0, ENOTSUP, 1},
        {0, EOPNOTSUPP, 1},
        {0, EISCONN, 1},
        {0, EEXIST, 38},
        {0, EFBIG, 46},
        {0, EACCES, 13},
        {0, 0, 0},
        {0, ETIMEDOUT, 15},
        {0, ENODATA, 55},
        {0, ECANCELED, 85},
        {0, ENETRESET, 76},
        {1, static_cast<uint32_t>(EAI_MEMORY), 2},
        {1, static_cast<uint32_t>(EAI_SERVICE), 1},
        {2, 92, 92},
        {3, 7013, 2002},
        {3, 8000, 2003},
        {3, 15001, 47},
        {3, 5000, 1},
        {3, 0, 0},
        {3, 7501, 3},
        {3, 14005, 86},
        {3, 1, 2002},
        {7, 0, 5},
    };
    for (const auto& c : cases) {
        QalSetLastError(c.errClass, c.code);
        EXPECT_EQ(QalGetErrorCode(), c.expected) << "class " << c.errClass << " code " << c.code;
    }
}

TEST(QalErrorMappings, ErrnoTableKeepsOnlyListedValues)
{
    EXPECT_EQ(QalErrnoToErrorCode(ENOMEM), 2u);
    EXPECT_EQ(QalErrnoToErrorCode(ENAMETOOLONG), 8u);
    EXPECT_EQ(QalErrnoToErrorCode(ENOTDIR), 11u);
    EXPECT_EQ(QalErrnoToErrorCode(EINPROGRESS), 16u);
    EXPECT_EQ(QalErrnoToErrorCode(EPIPE), 25u);
    EXPECT_EQ(QalErrnoToErrorCode(ECONNRESET), 27u);
    EXPECT_EQ(QalErrnoToErrorCode(EPERM), 29u);
    EXPECT_EQ(QalErrnoToErrorCode(ENOSYS), 51u);
    EXPECT_EQ(QalErrnoToErrorCode(EALREADY), 81u);
    EXPECT_EQ(QalErrnoToErrorCode(EDQUOT), 83u);
    // Values that no errno has, negative or far too large, give the general code 1, so a table
    // lookup needs both of its bounds checked.
    EXPECT_EQ(QalErrnoToErrorCode(-1), 1u);
    EXPECT_EQ(QalErrnoToErrorCode(100000), 1u);
}

TEST(QalErrorMappings, ResIds)
{
    // The ids are not one base plus the code. Code 24 gives 0x14100018, which is base plus 24, but
    // 25 jumps to 0x1410005D and 27 falls back to 0x14100019. The cases sit where such runs begin
    // and end. Codes without an id of their own, 93, 1999 and 2004 here, share the id of the
    // general error, 0x14100001.
    const std::pair<uint32_t, qal_resid_t> cases[] = {
        {0, 0x14100000},    {24, 0x14100018},   {25, 0x1410005D},   {26, 0x1410005E},   {27, 0x14100019},
        {28, 0x1410001A},   {29, 0x14100024},   {57, 0x14100040},   {61, 0x14100044},   {82, 0x14100059},
        {84, 0x1410005B},   {85, 0x1410005C},   {86, 0x1410005F},   {92, 0x14100065},   {93, 0x14100001},
        {1999, 0x14100001}, {2000, 0x1410001F}, {2003, 0x14100022}, {2004, 0x14100001},
    };
    for (const auto& [code, id] : cases)
        EXPECT_EQ(QalErrorToResId(code), id) << code;
}

TEST(QalErrorMappings, ModuleResults)
{
    // Several codes collapse into 5000, so the mapping cannot be undone: 9 becomes 5000, which
    // class 3 above translates to 1.
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0, 0},     {1, 5000},  {2, 7002},  {3, 7004},  {4, 7005},  {8, 7009},  {9, 5000},
        {10, 7010}, {11, 7016}, {12, 7020}, {13, 7018}, {14, 7019}, {15, 5000}, {2003, 5000},
    };
    for (const auto& [code, result] : cases)
        EXPECT_EQ(QalErrorToModuleResult(code), result) << code;
}

// The module callbacks are lambdas without captures, so what they record, and the switch that
// makes one fail, has to live at file scope.
std::vector<int> g_finiOrder;
int g_initCalls = 0;
bool g_failInit = false;

// The library runs the fini callbacks and resets the initialised fields in the last QalDeinit, so
// module objects must live at least that long.
QalInitModule g_first = {0, [] { return 0; }, [] { g_finiOrder.push_back(1); }};
QalInitModule g_second = {0, [] { return 0; }, [] { g_finiOrder.push_back(2); }};
// Counts its init calls and fails on request. It has no fini callback, which finalisation has to
// accept.
QalInitModule g_flaky = {0,
                         [] {
                             ++g_initCalls;
                             return g_failInit ? -1 : 0;
                         },
                         nullptr};

TEST(QalInitModules, FinalisedInOrderWhenTheLastUserLeaves)
{
    g_finiOrder.clear();
    QalInit();
    QalInit();
    ASSERT_EQ(QalInitModuleOnce(&g_first), 0);
    ASSERT_EQ(QalInitModuleOnce(&g_second), 0);
    // A module that is already initialised gives 0 and is not entered again; a second entry would
    // make the order below {1, 2, 1}.
    EXPECT_EQ(QalInitModuleOnce(&g_first), 0);
    // Two users came in, so the first one leaving finalises nothing. The second brings the count
    // to zero, and the modules are finalised in the order they were initialised.
    QalDeinit();
    EXPECT_TRUE(g_finiOrder.empty());
    EXPECT_EQ(g_first.initialised, 1u);
    QalDeinit();
    EXPECT_EQ(g_finiOrder, (std::vector<int>{1, 2}));
    EXPECT_EQ(g_first.initialised, 0u);
    EXPECT_EQ(g_second.initialised, 0u);
    // A module may be initialised again after finalisation.
    EXPECT_EQ(QalInitModuleOnce(&g_first), 0);
    EXPECT_EQ(g_first.initialised, 1u);
    // The module was initialised with no user present. This pair takes the count to one and back
    // to zero, which finalises it for the tests that follow.
    QalInit();
    QalDeinit();
}

TEST(QalInitModules, FailedInitIsRetriedNextTime)
{
    g_initCalls = 0;
    g_failInit = true;
    // The callback's -1 is reported as 1, and the module stays marked as uninitialised so that the
    // next call tries again.
    EXPECT_EQ(QalInitModuleOnce(&g_flaky), 1);
    EXPECT_EQ(g_flaky.initialised, 0u);
    g_failInit = false;
    EXPECT_EQ(QalInitModuleOnce(&g_flaky), 0);
    EXPECT_EQ(QalInitModuleOnce(&g_flaky), 0);
    // Three calls but two runs: the failed one and the successful one. The third call found the
    // module initialised.
    EXPECT_EQ(g_initCalls, 2);
    // Finalised again, so that a repeated run starts as this one did.
    QalInit();
    QalDeinit();
    EXPECT_EQ(g_flaky.initialised, 0u);
}

TEST(QalInitModulesDeathTest, UnmatchedDeinitAborts)
{
    // The second QalDeinit already empties the count, so the third has no user to release. This
    // holds only while earlier tests leave the count at zero, since the child starts with whatever
    // they left. The pattern is matched against the child's stderr.
    EXPECT_EXIT(
        {
            QalInit();
            QalDeinit();
            QalDeinit();
        },
        testing::KilledBySignal(SIGABRT), "\\[ABORT: Shared/Library/QalOsApi/unix/init : 76\\]");
}

TEST(QalInitModulesDeathTest, EleventhModuleAborts)
{
    // Registers eleven distinct modules in one process, more than the list takes. Static storage
    // starts them zeroed, so they count as uninitialised and have no fini callback.
    EXPECT_EXIT(
        {
            static QalInitModule mods[11];
            for (auto& m : mods) {
                m.init = [] { return 0; };
                QalInitModuleOnce(&m);
            }
        },
        testing::KilledBySignal(SIGABRT), "\\[ABORT: Shared/Library/QalOsApi/unix/init : 64\\]");
}

TEST(QalLastErrorDeathTest, CleanupLeavesNoRecordOnAnyThread)
{
    // Runs in a child because the cleanup lasts for the rest of the process. Afterwards setting
    // has no effect, and every read gives class 2 with code 5, on a new thread as well. EIO is
    // also 5 on Linux, so it is the class, 2 instead of 0, that shows the stored value was not
    // used. The child reports through its exit status.
    EXPECT_EXIT(
        {
            QalSetLastError(0, EIO);
            QalLastErrorCleanup();
            QalSetLastError(0, EIO);
            uint64_t mine = QalGetLastError();
            uint64_t other = 0;
            std::thread([&] { other = QalGetLastError(); }).join();
            bool ok = ClassOf(mine) == 2 && CodeOf(mine) == 5 && ClassOf(other) == 2 && CodeOf(other) == 5 &&
                      QalGetErrorCode() == 5;
            _exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(QalCloseOnExec, SetsTheFlag)
{
    int fds[2];
    // pipe sets no flags, so close-on-exec is off until the helper turns it on.
    ASSERT_EQ(pipe(fds), 0);
    QalSetCloseOnExec(fds[0]);
    EXPECT_NE(fcntl(fds[0], F_GETFD) & FD_CLOEXEC, 0);
    close(fds[0]);
    close(fds[1]);
}

TEST(QalCloseOnExecDeathTest, BadDescriptorAborts)
{
    EXPECT_EXIT(QalSetCloseOnExec(-1), testing::KilledBySignal(SIGABRT),
                "\\[ABORT: Shared/Library/QalOsApi/unix/init : 643\\]");
}

} // namespace
