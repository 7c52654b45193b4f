/*
 * Checks thread creation, joining, detaching, signalling, context inheritance and per-thread
 * values. Joinable workers report through their result or through a pointer into the test's stack,
 * which is read after the join. Detached threads have no handle to join, so a semaphore tells the
 * test when they have done their work. The context tests share process-wide hooks and a
 * thread-local pointer, which they set back to null before they end.
 */
#include "qal/qal_error.h"
#include "qal/qal_sync.h"
#include "qal/qal_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <pthread.h>

namespace {

// The argument carries a number instead of an address; it goes through uintptr_t and comes back as
// the 32-bit result.
uint32_t ReturnArgument(void* argument)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(argument));
}

uint32_t RecordOwnId(void* argument)
{
    *static_cast<uint64_t*>(argument) = QalThreadId(nullptr);
    return 0;
}

TEST(QalThread, JoinHandsOutTheFullResult)
{
    // The value uses all 32 bits including the top one, so a result cut short or passed through a
    // narrower type would differ.
    QalThread* thread = QalThreadCreate(ReturnArgument, reinterpret_cast<void*>(uintptr_t{0xDEADBEEF}));
    ASSERT_NE(thread, nullptr);
    uint32_t result = 0;
    QalThreadJoin(thread, &result);
    EXPECT_EQ(result, 0xDEADBEEFu);

    thread = QalThreadCreate(ReturnArgument, nullptr);
    ASSERT_NE(thread, nullptr);
    // A caller that does not need the result may pass null for it.
    QalThreadJoin(thread, nullptr);
}

TEST(QalThread, IdOfHandleIsTheThreadsOwnId)
{
    EXPECT_EQ(QalThreadId(nullptr), static_cast<uint64_t>(pthread_self()));
    uint64_t seen = 0;
    QalThread* thread = QalThreadCreate(RecordOwnId, &seen);
    ASSERT_NE(thread, nullptr);
    // Taken before the join, while the handle still stands for a thread that has not been joined.
    uint64_t id = QalThreadId(thread);
    QalThreadJoin(thread, nullptr);
    EXPECT_EQ(id, seen);
    EXPECT_NE(id, QalThreadId(nullptr));
}

struct DetachedRun
{
    QalSemaphore* done;
    // Atomic because several detached threads may raise it at the same time.
    std::atomic<int> runs{0};
};

uint32_t SignalDone(void* argument)
{
    auto* run = static_cast<DetachedRun*>(argument);
    // Counted before the post, so once the test has taken one unit per thread, the count includes
    // them all.
    run->runs.fetch_add(1);
    QalSemPost(run->done);
    return 0;
}

TEST(QalThread, DetachedThreadsRun)
{
    DetachedRun run;
    run.done = QalSemCreate(0);
    ASSERT_NE(run.done, nullptr);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(QalThreadCreateDetached(SignalDone, &run), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(QalSemWaitForever(run.done), 0);
    EXPECT_EQ(run.runs.load(), 3);
    QalSemDestroy(run.done);
}

TEST(QalThread, DetachedAttributeIsMadeAgainAfterTheLastUserLeaves)
{
    DetachedRun run;
    run.done = QalSemCreate(0);
    ASSERT_NE(run.done, nullptr);
    QalInit();
    ASSERT_EQ(QalThreadCreateDetached(SignalDone, &run), 0);
    EXPECT_EQ(QalSemWaitForever(run.done), 0);
    QalDeinit();
    // The earlier deinit must not stop a later detached start; the second run brings the count to
    // 2.
    ASSERT_EQ(QalThreadCreateDetached(SignalDone, &run), 0);
    EXPECT_EQ(QalSemWaitForever(run.done), 0);
    EXPECT_EQ(run.runs.load(), 2);
    QalSemDestroy(run.done);
}

uint32_t WaitForRelease(void* argument)
{
    QalSemWaitForever(static_cast<QalSemaphore*>(argument));
    return 0;
}

TEST(QalThread, KillSignalZeroProbesAndABadSignalFails)
{
    QalSemaphore* release = QalSemCreate(0);
    ASSERT_NE(release, nullptr);
    // The thread blocks on the semaphore until the post below, so it is certainly alive while it
    // is being signalled.
    QalThread* thread = QalThreadCreate(WaitForRelease, release);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(QalThreadKill(thread, 0), 0);
    EXPECT_EQ(QalThreadKill(thread, 100000), -1);
    // The last error holds the errno value in its upper 32 bits and the error class in the lower
    // ones.
    EXPECT_EQ(QalGetLastError(), (uint64_t{EINVAL} << 32 | QAL_ERRCLASS_ERRNO));
    QalSemPost(release);
    QalThreadJoin(thread, nullptr);
    QalSemDestroy(release);
}

// The context hooks are process-wide and stay installed, so every test that
// installs them installs this same pair.
thread_local void* t_context = nullptr;
// Shows that the apply hook really ran, and how often, which the context value alone would not.
std::atomic<int> g_applyCalls{0};

void* CaptureContext()
{
    return t_context;
}

void ApplyContext(void* context)
{
    g_applyCalls.fetch_add(1);
    t_context = context;
}

void* OtherCapture()
{
    return nullptr;
}

uint32_t ReportContext(void* argument)
{
    *static_cast<void**>(argument) = t_context;
    return 0;
}

// Returns 1 if the thread it starts saw this thread's context, and 0 if that thread saw another
// value or could not be started.
uint32_t ReportContextOfGrandchild(void* argument)
{
    // A thread started here must inherit this thread's context.
    t_context = argument;
    void* seen = nullptr;
    QalThread* child = QalThreadCreate(ReportContext, &seen);
    if (child == nullptr)
        return 0;
    QalThreadJoin(child, nullptr);
    return seen == argument ? 1 : 0;
}

TEST(QalThread, NewThreadsReceiveTheCreatorsCapturedContext)
{
    QalThreadSetContextHooks(CaptureContext, ApplyContext);
    // Installing the same pair a second time must be accepted; a different pair aborts, as the
    // death test shows.
    QalThreadSetContextHooks(CaptureContext, ApplyContext);

    int marker = 0;
    t_context = &marker;
    void* seen = nullptr;
    // Other tests may have raised the counter already, so only the difference is checked: one call
    // for one new thread.
    int before = g_applyCalls.load();
    QalThread* thread = QalThreadCreate(ReportContext, &seen);
    ASSERT_NE(thread, nullptr);
    QalThreadJoin(thread, nullptr);
    EXPECT_EQ(seen, &marker);
    EXPECT_EQ(g_applyCalls.load(), before + 1);

    // The first thread inherits &marker and then replaces it with &other. Seeing &other in the
    // thread it starts proves that the capture happens in the creating thread, not in the main
    // one.
    int other = 0;
    thread = QalThreadCreate(ReportContextOfGrandchild, &other);
    ASSERT_NE(thread, nullptr);
    uint32_t inherited = 0;
    QalThreadJoin(thread, &inherited);
    EXPECT_EQ(inherited, 1u);
    t_context = nullptr;
}

TEST(QalThread, StartRecordCarriesTheCapturedContext)
{
    QalThreadSetContextHooks(CaptureContext, ApplyContext);
    int marker = 0;
    t_context = &marker;
    QalThreadStart* record = QalThreadStartCreate(ReturnArgument, reinterpret_cast<void*>(uintptr_t{7}));
    // Cleared between making the record and running it, so the value found afterwards can only
    // have come from the record. The entry is called directly, so it applies the context to this
    // very thread.
    t_context = nullptr;
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->context, &marker);
    EXPECT_EQ(QalThreadEntry(record), 7u);
    EXPECT_EQ(t_context, &marker);
    t_context = nullptr;
}

TEST(QalThreadDeathTest, AnotherPairOfHooksAborts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            QalThreadSetContextHooks(CaptureContext, ApplyContext);
            QalThreadSetContextHooks(OtherCapture, ApplyContext);
        },
        "\\[ABORT: Shared/Library/QalOsApi/Common/thread_wrapper : 30\\]");
}

// The result names the outcome: 1 if another thread's value shows through, 2 if this thread cannot
// store and read its own, 3 if all is well.
uint32_t ReadKey(void* argument)
{
    auto* key = static_cast<QalTsdKey*>(argument);
    if (QalTsdGet(key) != nullptr)
        return 1;
    int own = 0;
    if (QalTsdSet(key, &own) != 0 || QalTsdGet(key) != &own)
        return 2;
    return 3;
}

TEST(QalThreadTsd, ValuesArePerThread)
{
    QalTsdKey* key = QalTsdCreate();
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(QalTsdGet(key), nullptr);
    int mine = 0;
    ASSERT_EQ(QalTsdSet(key, &mine), 0);
    EXPECT_EQ(QalTsdGet(key), &mine);

    QalThread* thread = QalThreadCreate(ReadKey, key);
    ASSERT_NE(thread, nullptr);
    uint32_t result = 0;
    QalThreadJoin(thread, &result);
    EXPECT_EQ(result, 3u);
    // The other thread stored its own pointer under the same key, and that must not have replaced
    // this one.
    EXPECT_EQ(QalTsdGet(key), &mine);

    ASSERT_EQ(QalTsdSet(key, nullptr), 0);
    EXPECT_EQ(QalTsdGet(key), nullptr);
    QalTsdDelete(key);
    QalTsdDelete(nullptr);
}

} // namespace
