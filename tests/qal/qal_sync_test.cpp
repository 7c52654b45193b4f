/*
 * Runs the mutex, condition, read-write lock, semaphore and event-array calls against real threads
 * and checks their results. A test usually puts the shared state on its own stack, passes its
 * address to worker routines through StartThreads, and joins them before it reads that state
 * without a lock or destroys the primitive. That join is what keeps the stack objects alive long
 * enough and makes the plain reads valid. Expected aborts are checked in child processes by
 * matching the text written to stderr.
 */
#include "qal/qal_error.h"
#include "qal/qal_sync.h"
#include "qal/qal_thread.h"
#include "qal/qal_time.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// All n threads get the same argument pointer, so what it points to must outlive them. A failed
// creation is reported without ending the test, and only non-null handles are returned, so JoinAll
// can join each one unchecked.
std::vector<QalThread*> StartThreads(int n, QalThreadRoutine routine, void* argument)
{
    std::vector<QalThread*> threads;
    for (int i = 0; i < n; ++i) {
        QalThread* thread = QalThreadCreate(routine, argument);
        EXPECT_NE(thread, nullptr);
        if (thread != nullptr)
            threads.push_back(thread);
    }
    return threads;
}

// Results come in the order of the handles, not in the order the threads finish, so a test can
// compare them with a fixed list.
std::vector<uint32_t> JoinAll(const std::vector<QalThread*>& threads)
{
    std::vector<uint32_t> results;
    for (QalThread* thread : threads) {
        uint32_t result = 0;
        QalThreadJoin(thread, &result);
        results.push_back(result);
    }
    return results;
}

// Probes the mutex and leaves it as it was found: it unlocks only when the try-lock took it, on
// the same thread that did so. The outcome travels back as the thread's result, 0 for taken and 1
// for busy in the tests below.
uint32_t TryLockOnce(void* argument)
{
    auto* mutex = static_cast<QalMutex*>(argument);
    int result = QalMutexTryLock(mutex);
    if (result == 0)
        QalMutexUnlock(mutex);
    return static_cast<uint32_t>(result);
}

// The probe needs a thread of its own, because a try-lock by the thread that already holds this
// recursive mutex would succeed and prove nothing. The join makes the answer final before the
// caller goes on.
uint32_t TryLockFromAnotherThread(QalMutex* mutex)
{
    QalThread* thread = QalThreadCreate(TryLockOnce, mutex);
    EXPECT_NE(thread, nullptr);
    // 99 is neither 0 nor 1, so a thread that could not start cannot pass for either answer.
    uint32_t result = 99;
    if (thread != nullptr)
        QalThreadJoin(thread, &result);
    return result;
}

TEST(QalMutex, IsRecursiveAndExcludesOtherThreads)
{
    QalMutex* mutex = QalMutexCreate();
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(TryLockFromAnotherThread(mutex), 0u);

    // The depth goes from 1 with this lock to 2 with the try-lock, back to 1 after the first
    // unlock, when others must still find it busy, and to 0 after the second.
    QalMutexLock(mutex);
    EXPECT_EQ(TryLockFromAnotherThread(mutex), 1u);
    EXPECT_EQ(QalMutexTryLock(mutex), 0);
    QalMutexUnlock(mutex);
    // Each lock needs its own unlock.
    EXPECT_EQ(TryLockFromAnotherThread(mutex), 1u);
    QalMutexUnlock(mutex);
    EXPECT_EQ(TryLockFromAnotherThread(mutex), 0u);
    QalMutexDestroy(mutex);
    // Destroying null must simply return; a crash here would fail the test.
    QalMutexDestroy(nullptr);
}

// While workers run, value may be touched only with the mutex held. It is a plain long on purpose,
// as an atomic would hide a mutex that does not exclude.
struct Counter
{
    QalMutex* mutex;
    long value = 0;
};

// Four threads of 20000 rounds must give 80000; an update lost to an overlapping increment would
// leave the total lower.
constexpr int kRounds = 20000;

uint32_t CountUnderMutex(void* argument)
{
    auto* counter = static_cast<Counter*>(argument);
    for (int i = 0; i < kRounds; ++i) {
        QalMutexLock(counter->mutex);
        ++counter->value;
        QalMutexUnlock(counter->mutex);
    }
    return 0;
}

TEST(QalMutex, SerialisesConcurrentUpdates)
{
    Counter counter;
    counter.mutex = QalMutexCreate();
    ASSERT_NE(counter.mutex, nullptr);
    JoinAll(StartThreads(4, CountUnderMutex, &counter));
    EXPECT_EQ(counter.value, 4L * kRounds);
    QalMutexDestroy(counter.mutex);
}

// The first mutex is created between init and deinit, the second after deinit. The second must
// still be recursive: were it a plain mutex, the try-lock by its own holder would not return 0.
// The first also has to stay destroyable after the deinit.
TEST(QalMutex, RecursiveAttributeIsMadeAgainAfterTheLastUserLeaves)
{
    QalInit();
    QalMutex* first = QalMutexCreate();
    ASSERT_NE(first, nullptr);
    QalDeinit();
    QalMutex* second = QalMutexCreate();
    ASSERT_NE(second, nullptr);
    QalMutexLock(second);
    EXPECT_EQ(QalMutexTryLock(second), 0);
    QalMutexUnlock(second);
    QalMutexUnlock(second);
    QalMutexDestroy(first);
    QalMutexDestroy(second);
}

struct TraceCall
{
    int phase;
    QalMutex* mutex;
    int error;
};
// The hook receives no user pointer, so the recorder has to reach its storage through a global. A
// test clears it before installing the hook.
std::vector<TraceCall> g_traceCalls;

void RecordTrace(int phase, QalMutex* mutex, int error)
{
    g_traceCalls.push_back({phase, mutex, error});
}

// Prints instead of recording because the death test runs in a child process, whose memory the
// parent cannot see; only its stderr is matched.
void PrintTrace(int phase, QalMutex*, int error)
{
    std::fprintf(stderr, "trace %d %d\n", phase, error);
}

TEST(QalMutex, DestroyReportsToTheTraceHook)
{
    QalMutex* mutex = QalMutexCreate();
    ASSERT_NE(mutex, nullptr);
    g_traceCalls.clear();
    // The hook is installed just around the destroy, so exactly one call is expected: phase 0 with
    // error 0 and no second phase for a mutex that is free.
    QalMutexTraceHook = RecordTrace;
    QalMutexDestroy(mutex);
    QalMutexTraceHook = nullptr;
    ASSERT_EQ(g_traceCalls.size(), 1u);
    EXPECT_EQ(g_traceCalls[0].phase, 0);
    // Compares the pointer value only; the mutex is already destroyed and must not be used.
    EXPECT_EQ(g_traceCalls[0].mutex, mutex);
    EXPECT_EQ(g_traceCalls[0].error, 0);
}

// A held mutex makes the destroy fail with EBUSY, so a phase 1 trace carrying that error must
// follow the phase 0 trace, and the abort message must come after both.
TEST(QalMutexDeathTest, DestroyingAHeldMutexTracesAndAborts)
{
    // The threadsafe style runs the test program anew for the child instead of continuing from a
    // bare fork, which matters in a program that has started threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A sanitizer may report the destroy between the two traces.
    std::string expected = "trace 0 0\n(.|\n)*trace 1 " + std::to_string(EBUSY) +
                           "\n(.|\n)*\\[ABORT: Shared/Library/QalOsApi/unix/mutex : 122\\]";
    // The mutex and the hook are set up inside the statement, so they exist in the child alone and
    // the parent's hook stays untouched.
    EXPECT_DEATH(
        {
            QalMutex* mutex = QalMutexCreate();
            QalMutexLock(mutex);
            QalMutexTraceHook = PrintTrace;
            QalMutexDestroy(mutex);
        },
        expected);
}

// The mutex guards waiting, go and woken while the threads run. The go flag is the condition
// itself; the signal only tells waiters to look at it again.
struct Waiters
{
    QalMutex* mutex;
    QalCond* cond;
    int waiting = 0;
    bool go = false;
    int woken = 0;
};

uint32_t WaitForGo(void* argument)
{
    auto* w = static_cast<Waiters*>(argument);
    QalMutexLock(w->mutex);
    // Counted with the mutex held, which is next released inside the wait. Whoever reads this
    // count under the mutex therefore knows that the counted threads have reached the wait.
    ++w->waiting;
    // The loop checks go again after each wake-up, since a condition wait may return without a
    // signal. The time-out of -1 means no limit.
    while (!w->go)
        QalCondWait(w->cond, w->mutex, -1);
    ++w->woken;
    QalMutexUnlock(w->mutex);
    return 0;
}

// Returns with the mutex held once all n waiters are blocked in the wait.
void LockWhenAllWait(Waiters* w, int n)
{
    // Polls the count. The mutex is dropped before the sleep, because the waiters need it to enter
    // and add themselves.
    for (;;) {
        QalMutexLock(w->mutex);
        if (w->waiting == n)
            return;
        QalMutexUnlock(w->mutex);
        QalSleepMs(1);
    }
}

// Starts n waiters, lets them go with one signal (a broadcast when asked)
// and counts those that woke.
void WakeWaiters(int n, uint8_t broadcast, int* woken)
{
    Waiters w;
    w.mutex = QalMutexCreate();
    w.cond = QalCondCreate();
    ASSERT_NE(w.mutex, nullptr);
    ASSERT_NE(w.cond, nullptr);
    std::vector<QalThread*> threads = StartThreads(n, WaitForGo, &w);
    LockWhenAllWait(&w, n);
    // Set under the mutex before the signal, so a waiter that wakes finds go true. The woken
    // threads cannot leave their wait until the unlock below hands them the mutex.
    w.go = true;
    QalCondSignal(w.cond, broadcast);
    QalMutexUnlock(w.mutex);
    // The join comes first because w lives on this stack and woken is read without the mutex.
    JoinAll(threads);
    *woken = w.woken;
    QalCondDestroy(w.cond);
    QalMutexDestroy(w.mutex);
}

// A call that woke just one of the three would leave the others blocked, and the join inside
// WakeWaiters would not return.
TEST(QalCond, BroadcastWakesEveryWaiter)
{
    int woken = 0;
    // A fatal assertion in a helper leaves only that helper; this wrapper makes it end the test as
    // well.
    ASSERT_NO_FATAL_FAILURE(WakeWaiters(3, 1, &woken));
    EXPECT_EQ(woken, 3);
}

TEST(QalCond, SignalWakesAWaiter)
{
    int woken = 0;
    ASSERT_NO_FATAL_FAILURE(WakeWaiters(1, 0, &woken));
    EXPECT_EQ(woken, 1);
    QalCondDestroy(nullptr);
}

// Nobody signals here, so both waits have to end by time-out, one after 10 ms and one at once. The
// probe from another thread then shows that the mutex was taken back before the wait returned.
TEST(QalCond, TimedWaitReturnsWithTheMutexHeld)
{
    QalMutex* mutex = QalMutexCreate();
    QalCond* cond = QalCondCreate();
    ASSERT_NE(mutex, nullptr);
    ASSERT_NE(cond, nullptr);
    QalMutexLock(mutex);
    QalCondWait(cond, mutex, 10);
    QalCondWait(cond, mutex, 0);
    EXPECT_EQ(TryLockFromAnotherThread(mutex), 1u);
    QalMutexUnlock(mutex);
    QalCondDestroy(cond);
    QalMutexDestroy(mutex);
}

// Writers raise a and b together under the write lock, so a reader holding the lock must find them
// equal. A difference means a reader got in halfway through a write.
struct Pair
{
    QalRwLock* lock;
    long a = 0;
    long b = 0;
    int mismatches = 0;
};

uint32_t WriteAndRead(void* argument)
{
    auto* pair = static_cast<Pair*>(argument);
    for (int i = 0; i < 2000; ++i) {
        EXPECT_EQ(QalRwLockWriteLock(pair->lock), 0);
        ++pair->a;
        ++pair->b;
        EXPECT_EQ(QalRwLockUnlock(pair->lock), 0);
        EXPECT_EQ(QalRwLockReadLock(pair->lock), 0);
        bool equal = pair->a == pair->b;
        EXPECT_EQ(QalRwLockUnlock(pair->lock), 0);
        // The read lock is already released here. Asking for the write lock while still holding it
        // could leave the thread waiting for itself.
        if (!equal) {
            QalRwLockWriteLock(pair->lock);
            ++pair->mismatches;
            QalRwLockUnlock(pair->lock);
        }
    }
    return 0;
}

TEST(QalRwLock, WritersExcludeEveryone)
{
    Pair pair;
    pair.lock = QalRwLockCreate();
    ASSERT_NE(pair.lock, nullptr);
    JoinAll(StartThreads(4, WriteAndRead, &pair));
    // Four threads add 1 in each of 2000 rounds, so both fields must reach 8000 if no two writers
    // overlapped.
    EXPECT_EQ(pair.a, 4 * 2000);
    EXPECT_EQ(pair.b, 4 * 2000);
    EXPECT_EQ(pair.mismatches, 0);
    QalRwLockDestroy(pair.lock);
}

// Returns 1 because JoinAll starts each result at 0; a 1 shows that the routine ran to its end.
uint32_t ReadLockOnce(void* argument)
{
    auto* lock = static_cast<QalRwLock*>(argument);
    QalRwLockReadLock(lock);
    QalRwLockUnlock(lock);
    return 1;
}

TEST(QalRwLock, ReadersShare)
{
    QalRwLock* lock = QalRwLockCreate();
    ASSERT_NE(lock, nullptr);
    ASSERT_EQ(QalRwLockReadLock(lock), 0);
    // Blocks for good if a second reader had to wait for the first.
    std::vector<uint32_t> results = JoinAll(StartThreads(2, ReadLockOnce, lock));
    EXPECT_EQ(results, (std::vector<uint32_t>{1, 1}));
    QalRwLockUnlock(lock);
    QalRwLockDestroy(lock);
}

// Walks the count by hand: from 0 a try fails, one post allows exactly one try, and the next fails
// again. Created with 2, the semaphore serves two waits and refuses the third.
TEST(QalSemaphore, CountsUnits)
{
    QalSemaphore* sem = QalSemCreate(0);
    ASSERT_NE(sem, nullptr);
    EXPECT_EQ(QalSemTryWait(sem), -1);
    EXPECT_EQ(QalSemPost(sem), 0);
    EXPECT_EQ(QalSemTryWait(sem), 0);
    EXPECT_EQ(QalSemTryWait(sem), -1);
    QalSemDestroy(sem);

    sem = QalSemCreate(2);
    ASSERT_NE(sem, nullptr);
    EXPECT_EQ(QalSemWait(sem, 0), 0);
    // A unit is available, so the 5 ms limit does not come into play.
    EXPECT_EQ(QalSemWait(sem, 5), 0);
    EXPECT_EQ(QalSemWait(sem, 0), -1);
    QalSemDestroy(sem);
    QalSemDestroy(nullptr);
}

TEST(QalSemaphore, TimedWaitOnAnEmptySemaphoreFails)
{
    QalSemaphore* sem = QalSemCreate(0);
    ASSERT_NE(sem, nullptr);
    EXPECT_EQ(QalSemWait(sem, 20), -1);
    // With a unit posted, the same 20 ms wait that just ran out must now succeed.
    QalSemPost(sem);
    EXPECT_EQ(QalSemWait(sem, 20), 0);
    QalSemDestroy(sem);
}

uint32_t PostAfterAWhile(void* argument)
{
    // The pause gives the main thread time to block first. The outcome does not hang on it, since
    // a post that comes early stays counted.
    QalSleepMs(5);
    QalSemPost(static_cast<QalSemaphore*>(argument));
    return 0;
}

TEST(QalSemaphore, WaitsAreWokenByAPost)
{
    QalSemaphore* sem = QalSemCreate(0);
    ASSERT_NE(sem, nullptr);
    std::vector<QalThread*> threads = StartThreads(2, PostAfterAWhile, sem);
    // The long limit is only an upper bound: a lost wake-up shows up as a failed check instead of
    // a hang. Two threads post once each, so this wait and the next use up both units and the
    // final try finds none.
    EXPECT_EQ(QalSemWait(sem, 60000), 0);
    EXPECT_EQ(QalSemWaitForever(sem), 0);
    JoinAll(threads);
    EXPECT_EQ(QalSemTryWait(sem), -1);
    QalSemDestroy(sem);
}

// Producers post items; for each unit a consumer takes, it posts taken, so the second semaphore
// counts successful waits.
struct Exchange
{
    QalSemaphore* items;
    QalSemaphore* taken;
};

uint32_t Produce(void* argument)
{
    auto* ex = static_cast<Exchange*>(argument);
    for (int i = 0; i < 500; ++i)
        QalSemPost(ex->items);
    return 0;
}

uint32_t Consume(void* argument)
{
    auto* ex = static_cast<Exchange*>(argument);
    for (int i = 0; i < 500; ++i) {
        // A failed wait ends the consumer with 1, which breaks the expected list of zeros.
        if (QalSemWaitForever(ex->items) != 0)
            return 1;
        QalSemPost(ex->taken);
    }
    return 0;
}

TEST(QalSemaphore, EveryPostIsTakenExactlyOnce)
{
    Exchange ex{QalSemCreate(0), QalSemCreate(0)};
    ASSERT_NE(ex.items, nullptr);
    ASSERT_NE(ex.taken, nullptr);
    std::vector<QalThread*> consumers = StartThreads(3, Consume, &ex);
    std::vector<QalThread*> producers = StartThreads(3, Produce, &ex);
    // Three producers posting 500 each match three consumers taking 500 each. A lost post would
    // leave a consumer blocked here, and a doubled one would leave a unit in items for the try
    // below.
    EXPECT_EQ(JoinAll(consumers), (std::vector<uint32_t>{0, 0, 0}));
    JoinAll(producers);
    EXPECT_EQ(QalSemTryWait(ex.items), -1);
    int taken = 0;
    // Draining until the first refusal counts the units, which must be 3 * 500 = 1500.
    while (QalSemTryWait(ex.taken) == 0)
        ++taken;
    EXPECT_EQ(taken, 1500);
    QalSemDestroy(ex.items);
    QalSemDestroy(ex.taken);
}

TEST(QalSemaphoreDeathTest, NegativeInitialCountAborts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The brackets are escaped because the expected text is a regular expression.
    EXPECT_DEATH(QalSemCreate(-1), "\\[ABORT: Shared/Library/QalOsApi/unix/semaphore : 27\\]");
}

// One row of the table test: which flags to set, how to wait, and what each wait must answer. The
// length of results also decides how many waits are made.
struct EventArrayCase
{
    const char* name;
    uint32_t manual;
    std::vector<int> set;
    std::vector<uint32_t> indices; // empty: QalEventArrayWait over all flags
    uint32_t waitAll;
    std::vector<int> results;  // of consecutive waits with time-out 0
    std::vector<uint8_t> left; // flags set afterwards, as seen by wait-any probes
};

// Asks for each flag through a list of one, so a set flag answers position 0 whatever its index.
// On an auto-reset array a successful probe clears the flag, so a second call would see nothing.
std::vector<uint8_t> FlagsLeft(QalEventArray* events, uint32_t count)
{
    std::vector<uint8_t> left;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t index = i;
        left.push_back(QalEventArrayWaitList(events, 1, &index, 0, 0) == 0 ? 1 : 0);
    }
    return left;
}

TEST(QalEventArray, WaitsConsumeAsTheResetModeSays)
{
    // In the first row flags 1 and 2 are set: the waits answer 1, then 2, then -1, as each success
    // clears its flag. In the row on list positions, flag 0 stands last in {2, 1, 0}, so the
    // answer is 2 and not the flag's index.
    const EventArrayCase cases[] = {
        {"auto any takes the first set flag", 0, {1, 2}, {}, 0, {1, 2, -1}, {0, 0, 0}},
        {"manual any repeats until cleared", 1, {1, 2}, {}, 0, {1, 1, 1}, {0, 1, 1}},
        {"all with one flag missing clears nothing", 0, {0}, {0, 2}, 1, {-1, -1}, {1, 0, 0}},
        {"auto all clears the listed flags only", 0, {0, 1, 2}, {0, 2}, 1, {0, -1}, {0, 1, 0}},
        {"manual all keeps the flags", 1, {0, 2}, {2, 0}, 1, {0, 0}, {1, 0, 1}},
        {"any answers the position in the list", 1, {0}, {2, 1, 0}, 0, {2, 2}, {1, 0, 0}},
        {"empty array never satisfies any", 0, {}, {}, 0, {-1}, {0, 0, 0}},
    };
    for (const EventArrayCase& c : cases) {
        // Adds the row's name to failure messages, which would otherwise all point at the same
        // lines.
        SCOPED_TRACE(c.name);
        QalEventArray* events = QalEventArrayCreate(3, c.manual);
        ASSERT_NE(events, nullptr);
        for (int index : c.set)
            QalEventArraySet(events, index);
        std::vector<int> results;
        for (size_t i = 0; i < c.results.size(); ++i) {
            if (c.indices.empty())
                results.push_back(QalEventArrayWait(events, c.waitAll, 0));
            else
                results.push_back(QalEventArrayWaitList(events, static_cast<uint32_t>(c.indices.size()),
                                                        c.indices.data(), c.waitAll, 0));
        }
        EXPECT_EQ(results, c.results);
        // The probes consume auto-reset flags, so they come last.
        EXPECT_EQ(FlagsLeft(events, 3), c.left);
        QalEventArrayDestroy(events);
    }
}

TEST(QalEventArray, ClearAndWaitAllOverEveryFlag)
{
    QalEventArray* events = QalEventArrayCreate(2, 1);
    ASSERT_NE(events, nullptr);
    QalEventArraySet(events, 0);
    QalEventArraySet(events, 1);
    EXPECT_EQ(QalEventArrayWait(events, 1, 0), 0);
    QalEventArrayClear(events, 1);
    EXPECT_EQ(QalEventArrayWait(events, 1, 0), -1);
    // Flag 1 is cleared but flag 0 is still set, so wait-any succeeds with index 0 where wait-all
    // has just failed.
    EXPECT_EQ(QalEventArrayWait(events, 0, 0), 0);
    QalEventArrayClear(events, 0);
    EXPECT_EQ(QalEventArrayWait(events, 0, 0), -1);
    QalEventArrayDestroy(events);

    QalEventArray* none = QalEventArrayCreate(0, 0);
    ASSERT_NE(none, nullptr);
    // With no flags there is nothing left to wait for, so wait-all succeeds at once, while
    // wait-any on unset flags fails.
    EXPECT_EQ(QalEventArrayWait(none, 1, 0), 0);
    QalEventArrayDestroy(none);
}

TEST(QalEventArray, TimedWaitWithoutASetFails)
{
    QalEventArray* events = QalEventArrayCreate(2, 0);
    ASSERT_NE(events, nullptr);
    EXPECT_EQ(QalEventArrayWait(events, 0, 20), -1);
    uint32_t both[] = {0, 1};
    // One of the two listed flags is set, which is not enough for wait-all, so the time-out must
    // still end it with -1.
    QalEventArraySet(events, 0);
    EXPECT_EQ(QalEventArrayWaitList(events, 2, both, 1, 20), -1);
    QalEventArrayDestroy(events);
}

// The thread reads index only after its sleep, so the test may change it only once the previous
// thread is joined.
struct EventSetter
{
    QalEventArray* events;
    int index;
};

uint32_t SetAfterAWhile(void* argument)
{
    auto* setter = static_cast<EventSetter*>(argument);
    QalSleepMs(5);
    QalEventArraySet(setter->events, setter->index);
    return 0;
}

TEST(QalEventArray, WaitersAreWokenBySet)
{
    QalEventArray* events = QalEventArrayCreate(3, 0);
    ASSERT_NE(events, nullptr);
    EventSetter setter{events, 2};
    std::vector<QalThread*> threads = StartThreads(1, SetAfterAWhile, &setter);
    // The answer is the index of the flag that was set. The array is auto-reset, so this wait also
    // clears flag 2 and the next one depends on flag 1 alone.
    EXPECT_EQ(QalEventArrayWait(events, 0, 60000), 2);
    JoinAll(threads);

    setter.index = 1;
    threads = StartThreads(1, SetAfterAWhile, &setter);
    EXPECT_EQ(QalEventArrayWait(events, 0, -1), 1);
    JoinAll(threads);

    // Wait-all keeps waiting through a wake-up that satisfies only part of it.
    QalEventArraySet(events, 0);
    // Flag 0 is set already and flag 2 arrives later from the thread. Success clears both, which
    // the wait-any at the end confirms.
    uint32_t list[] = {0, 2};
    setter.index = 2;
    threads = StartThreads(1, SetAfterAWhile, &setter);
    EXPECT_EQ(QalEventArrayWaitList(events, 2, list, 1, -1), 0);
    JoinAll(threads);
    EXPECT_EQ(QalEventArrayWait(events, 0, 0), -1);
    QalEventArrayDestroy(events);
}

TEST(QalEventArrayDeathTest, IndicesOutsideTheArrayAbort)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QalEventArray* events = QalEventArrayCreate(3, 0);
    ASSERT_NE(events, nullptr);
    // Valid indices are 0 to 2, so 3 and -1 test both edges. Each abort happens in a child, which
    // leaves this array usable for the next check.
    EXPECT_DEATH(QalEventArraySet(events, 3), "\\[ABORT: Shared/Library/QalOsApi/unix/eventa : 48\\]");
    EXPECT_DEATH(QalEventArraySet(events, -1), "\\[ABORT: Shared/Library/QalOsApi/unix/eventa : 48\\]");
    EXPECT_DEATH(QalEventArrayClear(events, 3), "\\[ABORT: Shared/Library/QalOsApi/unix/eventa : 60\\]");
    // The bad index comes second, so the list has to be checked beyond its first entry.
    uint32_t list[] = {0, 3};
    EXPECT_DEATH(QalEventArrayWaitList(events, 2, list, 0, 0),
                 "\\[ABORT: Shared/Library/QalOsApi/unix/eventa : 115\\]");
    QalEventArrayDestroy(events);
}

} // namespace
