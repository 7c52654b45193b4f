/*
 * Exercises the engine's runtime calls for semaphores, mutexes, locks, events, conditions,
 * threads, files and clocks against the real operating system. Each call returns a code, 0 for
 * success, and hands its result back through an out pointer, so the tests check the code and the
 * written value separately. Blocking calls get a second thread, or for file locks a second
 * process, to supply the other side. ProbeRoutine is the shared thread body and reports through a
 * ThreadProbe that must outlive its use. Some tests repeat the calls by number through
 * DispatchInForm, once per argument form, to show that the numbered route gives the same answers.
 */
#include "engine/engine_abi.h"
#include "engine/engine_context.h"
#include "engine/host_dispatch.h"
#include "engine/runtime_files.h"
#include "engine/runtime_sync.h"
#include "dispatch_forms.h"
#include "module_fixtures.h"
#include "qal/qal_error.h"
#include "qal/qal_file.h"
#include "qal/qal_thread.h"
#include "qal/qal_time.h"
#include "test_context.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

TEST(RuntimeSync, SemaphoreTryAndTimeOutPaths)
{
    // A missing out pointer is refused with 7010 even when the other argument is usable.
    EXPECT_EQ(RuntimeSemCreate(0, nullptr), 7010u);
    QalSemaphore* sem = nullptr;
    ASSERT_EQ(RuntimeSemCreate(1, &sem), 0u);
    ASSERT_NE(sem, nullptr);
    // One operation on the shared semaphore. The lambdas below give calls with different
    // signatures this single shape, and those without a time-out ignore the second argument.
    struct Step
    {
        uint32_t (*op)(QalSemaphore*, int32_t);
        int32_t timeout;
        uint32_t expected;
    };
    auto wait = [](QalSemaphore* s, int32_t t) { return RuntimeSemWait(s, t); };
    auto tryWait = [](QalSemaphore* s, int32_t) { return RuntimeSemTryWait(s); };
    auto post = [](QalSemaphore* s, int32_t) { return RuntimeSemPost(s); };
    auto forever = [](QalSemaphore* s, int32_t) { return RuntimeSemWaitForever(s); };
    // The rows depend on each other through the count, which starts at 1. The first wait takes it
    // to 0, so the next three attempts give 5000, the last of them after 20 ms. One post and one
    // try bring it back to 0. Two posts make it 2, the forever wait and the wait with -1 take one
    // unit each, and the final try finds nothing. Moving a row changes the answers after it.
    const Step steps[] = {
        {wait, 0, 0},     {wait, 0, 5000}, {tryWait, 0, 5000}, {wait, 20, 5000}, {post, 0, 0},
        {tryWait, 0, 0},  {post, 0, 0},    {post, 0, 0},       {forever, 0, 0},  {wait, -1, 0},
        {tryWait, 0, 5000},
    };
    int i = 0;
    for (const Step& step : steps)
        EXPECT_EQ(step.op(sem, step.timeout), step.expected) << "step " << i++;

    // A unit posted by another thread ends a timed wait.
    std::thread poster([sem] {
        // The delay makes it likely that the main thread is already blocked when the post comes.
        // The result is the same if it is not, because the count keeps an early unit.
        QalSleepMs(20);
        RuntimeSemPost(sem);
    });
    EXPECT_EQ(RuntimeSemWait(sem, 5000), 0u);
    // The poster uses the semaphore, so it has to finish before the destroy below.
    poster.join();
    EXPECT_EQ(RuntimeSemDestroy(sem), 0u);
    EXPECT_EQ(RuntimeSemDestroy(nullptr), 0u);
}

TEST(RuntimeSync, MutexIsRecursiveAndTryLockSeesOtherHolders)
{
    EXPECT_EQ(RuntimeMutexCreate(nullptr), 7010u);
    QalMutex* mutex = nullptr;
    ASSERT_EQ(RuntimeMutexCreate(&mutex), 0u);
    EXPECT_EQ(RuntimeMutexLock(mutex), 0u);
    // The holder may lock again, even through the try call. It now owes two unlocks.
    EXPECT_EQ(RuntimeMutexTryLock(mutex), 0u);
    uint32_t other = 0;
    // The attempt needs a thread of its own, since the holder would succeed again. Joining at once
    // makes it valid to read the result on the next line.
    std::thread([&] { other = RuntimeMutexTryLock(mutex); }).join();
    EXPECT_EQ(other, 7013u);
    EXPECT_EQ(RuntimeMutexUnlock(mutex), 0u);
    EXPECT_EQ(RuntimeMutexUnlock(mutex), 0u);
    // Both unlocks are done, so another thread can take the mutex. It must also release it there,
    // because a recursive mutex belongs to the thread that locked it.
    std::thread([&] {
        other = RuntimeMutexTryLock(mutex);
        if (other == 0)
            RuntimeMutexUnlock(mutex);
    }).join();
    EXPECT_EQ(other, 0u);
    EXPECT_EQ(RuntimeMutexDestroy(mutex), 0u);
    EXPECT_EQ(RuntimeMutexDestroy(nullptr), 0u);
}

TEST(RuntimeSync, ReadWriteLocksRefuseNull)
{
    EXPECT_EQ(RuntimeRwLockCreate(nullptr), 7010u);
    // Destroying a null lock is an error here, while the semaphore, mutex, event and condition
    // calls accept null and return 0.
    EXPECT_EQ(RuntimeRwLockDestroy(nullptr), 7010u);
    EXPECT_EQ(RuntimeRwLockRead(nullptr), 7010u);
    EXPECT_EQ(RuntimeRwLockWrite(nullptr), 7010u);
    EXPECT_EQ(RuntimeRwLockUnlock(nullptr), 7010u);
    QalRwLock* lock = nullptr;
    ASSERT_EQ(RuntimeRwLockCreate(&lock), 0u);
    // Two read holds can exist together, and each needs its own unlock. The write lock is
    // requested only after both are gone, because a writer waits for readers.
    EXPECT_EQ(RuntimeRwLockRead(lock), 0u);
    EXPECT_EQ(RuntimeRwLockRead(lock), 0u);
    EXPECT_EQ(RuntimeRwLockUnlock(lock), 0u);
    EXPECT_EQ(RuntimeRwLockUnlock(lock), 0u);
    EXPECT_EQ(RuntimeRwLockWrite(lock), 0u);
    EXPECT_EQ(RuntimeRwLockUnlock(lock), 0u);
    EXPECT_EQ(RuntimeRwLockDestroy(lock), 0u);
}

TEST(RuntimeSync, EventWaitsAnyAllAndTimeOut)
{
    // Unlike the other create calls tested here, this one returns 0 for a null out pointer.
    EXPECT_EQ(RuntimeEventsCreate(3, nullptr), 0u);
    EXPECT_EQ(RuntimeEventsDestroy(nullptr), 0u);
    QalEventArray* events = nullptr;
    ASSERT_EQ(RuntimeEventsCreate(3, &events), 0u);
    ASSERT_NE(events, nullptr);
    uint32_t all3[] = {0, 1, 2};
    // The order is reversed on purpose: position 0 names event 2 and position 1 names event 0, so
    // a position cannot be mistaken for an event index.
    uint32_t ends[] = {2, 0};
    struct Case
    {
        const char* name;
        int set;  // index set before the wait, -1 none
        uint32_t* list;
        uint32_t n;
        uint32_t waitAll;
        int32_t timeout;
        // For a wait on any event this is the position in the list that fired. For a wait on all
        // it is 0, and -1 stands for a time-out in both modes.
        int32_t outcome;
    };
    // The rows share one event array, and a successful wait resets what it consumed. Setting event
    // 0 with the list {2, 0} gives outcome 1, its list position. In the row with one event
    // missing, event 2 is set but the wait for all times out without consuming it. The next row
    // therefore sets only event 0 and succeeds.
    const Case cases[] = {
        {"poll, nothing set", -1, all3, 3, 0, 0, -1},
        {"any fires at its list position", 1, all3, 3, 0, 0, 1},
        {"auto-reset consumed it", -1, all3, 3, 0, 0, -1},
        {"list order counts", 0, ends, 2, 0, 10, 1},
        {"all with one missing times out", 2, ends, 2, 1, 20, -1},
        {"all once both are set", 0, ends, 2, 1, 20, 0},
        {"both consumed", -1, ends, 2, 0, 0, -1},
    };
    for (const Case& c : cases) {
        if (c.set >= 0) {
            EXPECT_EQ(RuntimeEventSet(events, static_cast<uint32_t>(c.set)), 0u);
        }
        // No row expects 99, so an outcome the call failed to write shows up as a mismatch. A
        // time-out still returns 0, which makes the outcome the only sign of it.
        int32_t outcome = 99;
        EXPECT_EQ(RuntimeEventsWait(events, c.n, c.list, c.waitAll, c.timeout, &outcome), 0u) << c.name;
        EXPECT_EQ(outcome, c.outcome) << c.name;
    }
    std::thread setter([events] {
        QalSleepMs(20);
        RuntimeEventSet(events, 2);
    });
    int32_t outcome = 99;
    // The time-out of -1 keeps the wait going past the setter's 20 ms delay. Event 2 stands at
    // position 2 of this list, so index and position agree.
    EXPECT_EQ(RuntimeEventsWait(events, 3, all3, 0, -1, &outcome), 0u);
    EXPECT_EQ(outcome, 2);
    setter.join();
    // The outcome pointer is optional.
    EXPECT_EQ(RuntimeEventsWait(events, 3, all3, 0, 0, nullptr), 0u);
    EXPECT_EQ(RuntimeEventsDestroy(events), 0u);
}

TEST(RuntimeSync, ConditionWaitReleasesTheMutex)
{
    EXPECT_EQ(RuntimeCondCreate(nullptr), 7010u);
    QalCond* cond = nullptr;
    QalMutex* mutex = nullptr;
    ASSERT_EQ(RuntimeCondCreate(&cond), 0u);
    ASSERT_EQ(RuntimeMutexCreate(&mutex), 0u);
    bool ready = false;
    // The mutex is taken before the signaller starts, so that thread cannot set the flag until a
    // condition wait gives the mutex up. If the wait kept it, the loop below would run to its
    // deadline with the flag still false.
    RuntimeMutexLock(mutex);
    EXPECT_EQ(RuntimeCondWait(cond, mutex, 10), 0u); // a time-out is not reported
    std::thread signaller([&] {
        RuntimeMutexLock(mutex);
        ready = true;
        RuntimeCondSignal(cond, 1);
        RuntimeMutexUnlock(mutex);
    });
    // Limits the loop to about five seconds, so a lost signal fails the test instead of hanging
    // it.
    int64_t deadline = static_cast<int64_t>(QalTimeMs()) + 5000;
    // The wait returns 0 after a signal and after a time-out alike, so only the flag can tell
    // whether the signaller ran. It is read with the mutex held.
    while (!ready && static_cast<int64_t>(QalTimeMs()) < deadline)
        EXPECT_EQ(RuntimeCondWait(cond, mutex, 100), 0u);
    EXPECT_TRUE(ready);
    // Unlocking has to come before the join. A signaller still waiting for the mutex could
    // otherwise never finish.
    RuntimeMutexUnlock(mutex);
    signaller.join();
    EXPECT_EQ(RuntimeCondSignal(cond, 0), 0u);
    EXPECT_EQ(RuntimeCondDestroy(cond), 0u);
    EXPECT_EQ(RuntimeCondDestroy(nullptr), 0u);
    RuntimeMutexDestroy(mutex);
}

// Carries a thread's findings back to its creator. The semaphore is set only for threads started
// without a handle, which cannot be joined.
struct ThreadProbe
{
    EngineContext* seen = nullptr;
    QalSemaphore* done = nullptr;
};

// Records the context before posting, so a creator released by the semaphore finds it already
// written. After the post the probe is not touched again, which lets the creator drop it. The
// return value is a marker for the join to hand back.
uint32_t ProbeRoutine(void* argument)
{
    auto* probe = static_cast<ThreadProbe*>(argument);
    probe->seen = EngineCurrentContext();
    if (probe->done != nullptr)
        RuntimeSemPost(probe->done);
    return 0x1234;
}

TEST(RuntimeSyncThreads, ThreadsRunWithTheirCreatorsContext)
{
    TestContext context;
    for (bool viaList : {false, true}) {
        // Makes the test's context current on the creating thread. The new threads set none
        // themselves, so seeing the same pointer there proves that creation passed it on.
        EngineCurrentScope scope(context.get());
        ThreadProbe probe;
        QalThread* thread = nullptr;
        ASSERT_EQ(DispatchInForm(viaList, 350, W(reinterpret_cast<void*>(&ProbeRoutine)), W(&probe), W(&thread)), 0u);
        uint32_t result = 0;
        // Joining both collects the routine's return value and guarantees that the probe has been
        // filled before it is checked.
        EXPECT_EQ(DispatchInForm(viaList, 352, W(thread), W(&result)), 0u);
        EXPECT_EQ(result, 0x1234u);
        EXPECT_EQ(probe.seen, context.get());

        // Row 351 gives back no handle, so the semaphore is the only way to learn that the routine
        // has run.
        ThreadProbe detached;
        ASSERT_EQ(RuntimeSemCreate(0, &detached.done), 0u);
        ASSERT_EQ(DispatchInForm(viaList, 351, W(reinterpret_cast<void*>(&ProbeRoutine)), W(&detached)), 0u);
        EXPECT_EQ(RuntimeSemWait(detached.done, 5000), 0u);
        EXPECT_EQ(detached.seen, context.get());
        RuntimeSemDestroy(detached.done);
    }
    // The refusal must come before a thread starts, because ProbeRoutine would dereference the
    // null argument.
    EXPECT_EQ(RuntimeThreadCreate(&ProbeRoutine, nullptr, nullptr), 7010u);
}

TEST(RuntimeSyncThreads, ThreadIdsAndJoinWithoutResult)
{
    uint64_t id = 0;
    EXPECT_EQ(RuntimeThreadId(nullptr, nullptr), 7010u);
    // A null thread stands for the caller.
    ASSERT_EQ(RuntimeThreadId(nullptr, &id), 0u);
    EXPECT_EQ(id, QalThreadId(nullptr));
    ThreadProbe probe;
    QalThread* thread = nullptr;
    ASSERT_EQ(RuntimeThreadCreate(&ProbeRoutine, &probe, &thread), 0u);
    uint64_t other = 0;
    // The id is asked for before the join, while the handle is still valid.
    ASSERT_EQ(RuntimeThreadId(thread, &other), 0u);
    EXPECT_NE(other, id);
    EXPECT_EQ(RuntimeThreadJoin(thread, nullptr), 0u);
}

TEST(RuntimeSyncThreads, ThreadDataIsPerThread)
{
    EXPECT_EQ(RuntimeTsdCreate(nullptr), 7010u);
    QalTsdKey* key = nullptr;
    ASSERT_EQ(RuntimeTsdCreate(&key), 0u);
    // Starts as a non-null pointer, so the null checked below must have been written by the call.
    void* value = &key;
    EXPECT_EQ(RuntimeTsdGet(key, &value), 0u);
    EXPECT_EQ(value, nullptr);
    int mine = 1;
    EXPECT_EQ(RuntimeTsdSet(key, &mine), 0u);
    EXPECT_EQ(RuntimeTsdGet(key, &value), 0u);
    EXPECT_EQ(value, &mine);
    void* theirs = &mine;
    // A second thread reads the same key without setting it. It must get null in place of the
    // value it started with, and not see the main thread's pointer.
    std::thread([&] { RuntimeTsdGet(key, &theirs); }).join();
    EXPECT_EQ(theirs, nullptr);
    EXPECT_EQ(RuntimeTsdGet(nullptr, &value), 7010u);
    EXPECT_EQ(RuntimeTsdGet(key, nullptr), 7010u);
    EXPECT_EQ(RuntimeTsdSet(nullptr, &mine), 7010u);
    EXPECT_EQ(RuntimeTsdDelete(nullptr), 7010u);
    EXPECT_EQ(RuntimeTsdDelete(key), 0u);
}

// Google Test builds a new fixture for each test, so every file test works with its own directory
// object.
class RuntimeSyncFiles : public ::testing::Test
{
protected:
    TempModuleDir dir{"runtime_sync"};
};

// Opens a file, creating it if needed, and leaves closing to the caller. A failure is recorded
// without stopping the test, since the fatal assertions work only in functions returning void.
QalFile* OpenFile(const std::string& path, uint32_t access)
{
    auto wide = U16(path);
    QalFile* file = nullptr;
    EXPECT_EQ(RuntimeFileOpen(wide.data(), nullptr, access, QAL_FILE_OPEN_ALWAYS, 0, &file), 0u);
    return file;
}

// Record locks belong to a process, so the second handle is another
// process's: a child opens the file itself and reports what it got.
TEST_F(RuntimeSyncFiles, ByteRangeLocksBetweenTwoHandles)
{
    const std::string path = dir.Path("locked");
    const uint32_t unbuffered = QAL_FILE_ACCESS_READ_WRITE | QAL_FILE_ACCESS_UNBUFFERED;
    QalFile* mine = OpenFile(path, unbuffered);
    ASSERT_NE(mine, nullptr);
    // The parent now holds bytes 0 to 9, which the requests below are measured against.
    ASSERT_EQ(RuntimeFileLockRange(mine, QAL_LOCK_EXCLUSIVE_TRY, 0, 10), 0u);

    struct Case
    {
        uint32_t mode;
        uint64_t offset;
        uint32_t expected;
    };
    // Each request covers 4 bytes. At offset 5 that is 5 to 8, inside the held range, and at 9 it
    // is 9 to 12, which still shares byte 9. At 10 it is 10 to 13, clear of the lock. The two rows
    // at 10 do not disturb each other, because a child's locks end with the child.
    const Case cases[] = {
        {QAL_LOCK_EXCLUSIVE_TRY, 5, 5000}, {QAL_LOCK_SHARED_TRY, 0, 5000}, {QAL_LOCK_TEST_SHARED, 9, 5000},
        {QAL_LOCK_TEST_EXCLUSIVE, 10, 0},  {QAL_LOCK_EXCLUSIVE_TRY, 10, 0},
    };
    // The child's exit status: 0 locked, 1 not now (5000), 2 another failure,
    // 100 the file not opened; -1 when the child did not exit.
    auto lockInChild = [&](uint32_t mode, uint64_t offset, uint64_t length) {
        // The child leaves through _exit, so it does not run the parent's exit handlers or flush
        // its copied output buffers. It cannot use test assertions either, so the exit status
        // carries the result.
        pid_t child = fork();
        if (child == 0) {
            QalFile* theirs = nullptr;
            auto wide = U16(path);
            if (RuntimeFileOpen(wide.data(), nullptr, unbuffered, QAL_FILE_OPEN_EXISTING, 0, &theirs) != 0)
                _exit(100);
            uint32_t result = RuntimeFileLockRange(theirs, mode, offset, length);
            _exit(result == 0 ? 0 : result == 5000 ? 1 : 2);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
            return -1;
        return WEXITSTATUS(status);
    };
    for (const Case& c : cases)
        EXPECT_EQ(lockInChild(c.mode, c.offset, 4), c.expected == 0 ? 0 : 1)
            << "mode " << c.mode << " at " << c.offset;
    // Once the range is released, a child can lock all ten bytes.
    EXPECT_EQ(RuntimeFileUnlockRange(mine, 0, 10), 0u);
    EXPECT_EQ(lockInChild(QAL_LOCK_EXCLUSIVE_TRY, 0, 10), 0);
    RuntimeFileClose(mine);

    // A buffered handle takes no record locks.
    QalFile* buffered = OpenFile(path, QAL_FILE_ACCESS_READ_WRITE);
    EXPECT_NE(RuntimeFileLockRange(buffered, QAL_LOCK_EXCLUSIVE_TRY, 0, 10), 0u);
    RuntimeFileClose(buffered);
}

TEST_F(RuntimeSyncFiles, TempDirFillCheck)
{
    const char* saved = getenv("TMPDIR");
    // The text is copied because setenv may invalidate what getenv returned. Afterwards the old
    // pointer is only compared with null.
    std::string savedText = saved != nullptr ? saved : "";
    const std::string folder = dir.Path("tmpdir");
    setenv("TMPDIR", folder.c_str(), 1);
    struct Case
    {
        uint32_t size;
        uint32_t expected;
        std::string text;
    };
    const uint32_t n = static_cast<uint32_t>(folder.size());
    // The text needs n + 1 units with its terminator, yet a size of n + 1 still gives 7009: a
    // completely filled buffer counts as too small. The full text is there all the same. Size n
    // leaves n - 1 characters, size 1 an empty text, and size 0 writes nothing.
    const Case cases[] = {
        {n + 2, 0, folder},
        {n + 1, 7009, folder},
        {n, 7009, folder.substr(0, n - 1)},
        {1, 7009, ""},
        {0, 7009, "untouched"},
    };
    for (const Case& c : cases) {
        // The buffer is longer than the largest size passed and starts with known text. For size 0
        // only its first nine characters are compared, which shows that it was left alone.
        std::vector<uint16_t> out = U16("untouched" + std::string(n + 8, 'x'));
        EXPECT_EQ(RuntimeTempDir(out.data(), c.size), c.expected) << c.size;
        EXPECT_EQ(Narrow(out.data()).substr(0, c.size == 0 ? 9 : std::string::npos), c.text) << c.size;
    }
    // Without the variable the call falls back to /tmp. If it was unset before the test, this is
    // also the restored state.
    unsetenv("TMPDIR");
    uint16_t out[64];
    EXPECT_EQ(RuntimeTempDir(out, 64), 0u);
    EXPECT_EQ(Narrow(out), "/tmp");
    if (saved != nullptr)
        setenv("TMPDIR", savedText.c_str(), 1);
}

TEST_F(RuntimeSyncFiles, TempFileNames)
{
    auto folder = U16(dir.Path("names"));
    auto prefix = U16("mod");
    uint16_t out[1024];
    EXPECT_EQ(RuntimeMakeDir(folder.data()), 0u);
    EXPECT_EQ(RuntimeTempFileName(prefix.data(), nullptr, 1024, folder.data()), 7010u);
    EXPECT_EQ(RuntimeTempFileName(prefix.data(), out, 0, folder.data()), 7010u);
    // Both refused calls must return before creating a file.
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path("names")));

    ASSERT_EQ(RuntimeTempFileName(prefix.data(), out, 1024, folder.data()), 0u);
    std::string made = Narrow(out);
    // The name is the folder, the prefix, a dot and six more characters. The call also creates the
    // file, empty.
    EXPECT_EQ(made.rfind(dir.Path("names/mod."), 0), 0u) << made;
    EXPECT_EQ(made.size(), dir.Path("names/mod.").size() + 6);
    EXPECT_TRUE(std::filesystem::is_regular_file(made));
    EXPECT_EQ(std::filesystem::file_size(made), 0u);

    // Room for the name and its terminator but nothing spare, which is reported as too small, as
    // in the temporary directory test. One unit more is accepted. A null prefix simply leaves the
    // name starting with the dot.
    uint32_t exact = static_cast<uint32_t>(made.size() + 1);
    EXPECT_EQ(RuntimeTempFileName(prefix.data(), out, exact, folder.data()), 7009u);
    EXPECT_EQ(Narrow(out).size(), made.size());
    EXPECT_EQ(RuntimeTempFileName(nullptr, out, exact + 1, folder.data()), 0u);
    EXPECT_EQ(Narrow(out).rfind(dir.Path("names/."), 0), 0u);

    auto missing = U16(dir.Path("no/such"));
    EXPECT_EQ(RuntimeTempFileName(prefix.data(), out, 1024, missing.data()), 5000u);
    // A folder too long for the OS layer makes no name anywhere else.
    auto overlong = U16(dir.Path(std::string(1100, 'x')));
    EXPECT_EQ(RuntimeTempFileName(prefix.data(), out, 1024, overlong.data()), 7009u);
}

TEST_F(RuntimeSyncFiles, Directories)
{
    auto nested = U16(dir.Path("a/b/c"));
    auto middle = U16(dir.Path("a/b"));
    EXPECT_EQ(RuntimeMakeDir(nullptr), 7010u);
    EXPECT_EQ(RuntimeRemoveDir(nullptr), 7010u);
    // Missing parents are created too, and repeating the call on an existing directory succeeds.
    EXPECT_EQ(RuntimeMakeDir(nested.data()), 0u);
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path("a/b/c")));
    EXPECT_EQ(RuntimeMakeDir(nested.data()), 0u);
    EXPECT_EQ(RuntimeRemoveDir(middle.data()), 5000u); // not empty
    EXPECT_EQ(RuntimeRemoveDir(nested.data()), 0u);
    // Removing is not repeatable: a directory that is already gone gives 5000.
    EXPECT_EQ(RuntimeRemoveDir(nested.data()), 5000u);
    EXPECT_EQ(RuntimeRemoveDir(middle.data()), 0u);
}

TEST(RuntimeSync, ProcessClocksAndLastError)
{
    uint32_t pid = 0;
    EXPECT_EQ(RuntimeProcessId(nullptr), 7010u);
    ASSERT_EQ(RuntimeProcessId(&pid), 0u);
    EXPECT_EQ(pid, static_cast<uint32_t>(getpid()));

    // The reference is cut to whole seconds, so it can lie almost a second behind the true time.
    // The checks below allow one second under it and two above.
    uint64_t before = static_cast<uint64_t>(time(nullptr)) * 1000;
    uint64_t ms = 0;
    uint64_t fileTime = 0;
    EXPECT_EQ(RuntimeTimeMs(&ms), 0u);
    EXPECT_EQ(RuntimeFileTimeNow(&fileTime), 0u);
    // Both clock calls accept a null pointer, while the process id call refuses it.
    EXPECT_EQ(RuntimeTimeMs(nullptr), 0u);
    EXPECT_EQ(RuntimeFileTimeNow(nullptr), 0u);
    EXPECT_GE(ms + 1000, before);
    EXPECT_LE(ms, before + 2000);
    // 1601 to 1970 is 11,644,473,600 seconds.
    uint64_t fromFileTime = fileTime / 10000 - 11644473600000ull;
    // The numbers are unsigned. Adding 1000 turns the allowed range of -1000 to 2000 into 0 to
    // 3000, and a larger negative difference wraps to a huge value and fails.
    EXPECT_LE(fromFileTime - ms + 1000, 3000u);

    uint64_t start = QalTimeMs();
    EXPECT_EQ(RuntimeSleepMs(30), 0u);
    EXPECT_GE(QalTimeMs() - start, 30u);
    EXPECT_EQ(RuntimeSleepMs(0), 0u);

    EXPECT_EQ(RuntimeLastErrorCode(nullptr), 7010u);
    // Sets a known code, so the read below cannot pass on a leftover one.
    QalSetErrorCode(13);
    uint32_t code = 0;
    ASSERT_EQ(RuntimeLastErrorCode(&code), 0u);
    EXPECT_EQ(code, 13u);
}

TEST(RuntimeSync, DispatchedRows)
{
    for (bool viaList : {false, true}) {
        QalSemaphore* sem = nullptr;
        // The semaphore starts with no units, so row 2105 answers 5000 until row 2103 has run. The
        // calls have to stay in this order.
        ASSERT_EQ(DispatchInForm(viaList, 2100, EngineWord{0}, W(&sem)), 0u);
        EXPECT_EQ(DispatchInForm(viaList, 2105, W(sem), static_cast<EngineWord>(0)), 5000u);
        EXPECT_EQ(DispatchInForm(viaList, 2103, W(sem)), 0u);
        EXPECT_EQ(DispatchInForm(viaList, 2102, W(sem)), 0u);
        EXPECT_EQ(DispatchInForm(viaList, 2104, W(sem)), 0u);
        uint64_t id = 0;
        EXPECT_EQ(DispatchInForm(viaList, 353, W(nullptr), W(&id)), 0u);
        EXPECT_EQ(id, QalThreadId(nullptr));
        EXPECT_EQ(DispatchInForm(viaList, 2030, EngineWord{1}, EngineWord{2}, EngineWord{3}, EngineWord{4}), 7000u);
        // Null arguments are reported as 7010 through the numbered route as well.
        EXPECT_EQ(DispatchInForm(viaList, 2040, W(nullptr)), 7010u);
        uint16_t out[8];
        EXPECT_EQ(DispatchInForm(viaList, 2039, W(nullptr), W(out), EngineWord{0}, W(nullptr)), 7010u);
    }
}

} // namespace
