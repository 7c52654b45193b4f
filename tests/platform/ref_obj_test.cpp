/*
 * Checks the life of counted objects: creation with one reference, destruction on the last Unref,
 * and aborting when a reference is released too often or memory runs out. It also checks
 * RefCounter, a slot that owns one reference to its object and hands out further ones through Get.
 * Counted raises g_destroyed in its destructor, so the tests can tell when an object really went
 * away. Cases that abort or install a local event log run in a child process, and their outcome is
 * judged by its stderr and exit status.
 */
#include "platform/ref_obj.h"

#include "platform/event_log_args.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/oom_child.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using testing::AllOf;
using testing::HasSubstr;
using testing::Not;

// Atomic because in the threaded test the last Unref, and so the destructor, can run on a reader's
// thread. SetUp resets it for each test.
std::atomic<int> g_destroyed{0};

class Counted : public RefObj
{
public:
    ~Counted() override { g_destroyed.fetch_add(1); }
    // Drops the count to 0 without destroying, as a stray extra release would
    // find it.
    void Exhaust() { __atomic_store_n(&refCount_, 0, __ATOMIC_RELAXED); }
};

class RefObjTest : public testing::Test
{
protected:
    void SetUp() override { g_destroyed = 0; }
};

TEST_F(RefObjTest, NewObjectHoldsOneReference)
{
    Counted* obj = new Counted;
    EXPECT_EQ(obj->RefCount(), 1);
    // True means that this call destroyed the object, so obj must not be touched afterwards.
    EXPECT_TRUE(obj->Unref());
    EXPECT_EQ(g_destroyed, 1);
}

TEST_F(RefObjTest, SecondReferenceKeepsTheObject)
{
    Counted* obj = new Counted;
    obj->Ref();
    EXPECT_FALSE(obj->Unref());
    EXPECT_EQ(g_destroyed, 0);
    EXPECT_EQ(obj->RefCount(), 1);
    EXPECT_TRUE(obj->Unref());
    EXPECT_EQ(g_destroyed, 1);
}

TEST_F(RefObjTest, AllocationIsZeroed)
{
    constexpr size_t kSize = 4096;
    // Calls the operator directly to get raw memory: no constructor runs, so the zeros can only
    // come from the allocation.
    auto* bytes = static_cast<unsigned char*>(RefObj::operator new(kSize));
    size_t nonZero = 0;
    for (size_t i = 0; i < kSize; ++i)
        nonZero += bytes[i] != 0;
    RefObj::operator delete(bytes);
    EXPECT_EQ(nonZero, 0u);
}

// Marks each message with its level and ends it with a line feed, so the expected output can tell
// lines sent through the hook from those written straight to stderr.
void HookToStderr(int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::fprintf(stderr, "hook:%d:", level);
    std::vfprintf(stderr, format, args);
    std::fprintf(stderr, "\n");
    va_end(args);
}

TEST_F(RefObjTest, ReleaseBeyondZeroTracesThroughTheHookAndAborts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            QalLogHook = HookToStderr;
            Counted* obj = new Counted;
            obj->Exhaust();
            obj->Unref();
        },
        testing::ContainsRegex("(hook:1:[^\n]+\n)+hook:1:RefObj::Unref abort \\[0x[0-9a-f]+\\]\n"
                               "\\[ABORT: Shared/Library/Platform/Unix/loop/RefObj : 80\\]"));
}

TEST_F(RefObjTest, ReleaseBeyondZeroWithoutHookOnlyReportsTheCheck)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            QalLogHook = nullptr;
            Counted* obj = new Counted;
            obj->Exhaust();
            obj->Unref();
        },
        AllOf(HasSubstr("[ABORT: Shared/Library/Platform/Unix/loop/RefObj : 80]"),
              Not(HasSubstr("Unref abort"))));
}

class PrintingLog : public EventLogBase
{
public:
    void Log(uint32_t severity, qal_resid_t id, const EventLogArgBase&, const EventLogArgBase&,
             const EventLogArgBase&, const EventLogArgBase&, const EventLogArgBase&, const EventLogArgBase&,
             const EventLogArgBase&) override
    {
        std::fprintf(stderr, "event %08x %08x\n", severity, id);
    }
};

TEST_F(RefObjTest, FailedAllocationReportsAndAborts)
{
    OomChild child;
    EXPECT_DEATH(
        {
            PrintingLog log;
            EventLogInstance = &log;
            RefObj::operator new(SIZE_MAX / 2);
        },
        testing::ContainsRegex(
            "event 80000000 14100002\n\\[ABORT: Shared/Library/Platform/Unix/loop/RefObj : 21\\]"));
}

TEST_F(RefObjTest, LogGoesToTheInstalledEventLog)
{
    EXPECT_EXIT(
        {
            Counted* obj = new Counted;
            EventLogArgNull none;
            obj->Log(kEventSeverityWarning, 0x15100001, none, none, none, none, none, none, none);
            PrintingLog log;
            EventLogInstance = &log;
            obj->Log(kEventSeverityWarning, 0x15100002, none, none, none, none, none, none, none);
            std::fflush(stderr);
            _exit(0);
        },
        testing::ExitedWithCode(0), AllOf(HasSubstr("event 40000000 15100002"), Not(HasSubstr("15100001"))));
}

class RefCounterTest : public testing::Test
{
protected:
    void SetUp() override { g_destroyed = 0; }
};

TEST_F(RefCounterTest, EmptySlotGivesNull)
{
    RefCounter slot;
    EXPECT_EQ(slot.Get(), nullptr);
}

TEST_F(RefCounterTest, GetRaisesTheCount)
{
    RefCounter slot;
    Counted* obj = new Counted;
    // Set takes over the creator's reference rather than adding one, so the 2 below is the slot's
    // reference plus the one from Get.
    slot.Set(obj);
    RefObj* got = slot.Get();
    EXPECT_EQ(got, obj);
    EXPECT_EQ(obj->RefCount(), 2);
    // Callers of Get have to give their reference back. The slot's own still keeps the object
    // alive here.
    EXPECT_FALSE(got->Unref());
    EXPECT_EQ(g_destroyed, 0);
}

TEST_F(RefCounterTest, SettingTheHeldObjectChangesNothing)
{
    RefCounter slot;
    Counted* obj = new Counted;
    slot.Set(obj);
    // If this released the old reference as a normal replacement does, it would destroy the very
    // object that the slot goes on holding.
    slot.Set(obj);
    EXPECT_EQ(obj->RefCount(), 1);
    EXPECT_EQ(g_destroyed, 0);
}

TEST_F(RefCounterTest, SetReleasesThePreviousObject)
{
    RefCounter slot;
    slot.Set(new Counted);
    Counted* second = new Counted;
    slot.Set(second);
    EXPECT_EQ(g_destroyed, 1);
    // Setting null releases the held object and leaves the slot empty.
    slot.Set(nullptr);
    EXPECT_EQ(g_destroyed, 2);
    EXPECT_EQ(slot.Get(), nullptr);
}

TEST_F(RefCounterTest, ExchangeMovesReferencesWithoutCounting)
{
    RefCounter slot;
    Counted* first = new Counted;
    Counted* second = new Counted;
    EXPECT_EQ(slot.Exchange(first), nullptr);
    // The slot's old reference passes to the caller, so the counts stay at 1. The test must
    // release first itself, while second goes with the slot.
    EXPECT_EQ(slot.Exchange(second), first);
    EXPECT_EQ(first->RefCount(), 1);
    EXPECT_EQ(second->RefCount(), 1);
    EXPECT_TRUE(first->Unref());
}

TEST_F(RefCounterTest, DestroyingTheSlotReleasesItsReference)
{
    Counted* obj = new Counted;
    // The second reference outlives the slot. Without it the slot's destructor would destroy obj,
    // and the checks after the block would read freed memory.
    obj->Ref();
    {
        RefCounter slot;
        slot.Set(obj);
    }
    EXPECT_EQ(g_destroyed, 0);
    EXPECT_EQ(obj->RefCount(), 1);
    EXPECT_TRUE(obj->Unref());
}

// Get has to read the pointer and raise the count without the object being destroyed in between,
// while the main thread keeps replacing it.
TEST_F(RefCounterTest, ThreadsGetWhileTheObjectIsReplaced)
{
    constexpr int kReaders = 4;
    constexpr int kRounds = 2000;
    constexpr int kReplacements = 200;
    RefCounter slot;
    // Filled before the readers start, so they find an object from their first round on.
    slot.Set(new Counted);
    std::atomic<int> seen{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < kReaders; ++i) {
        readers.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round) {
                RefObj* obj = slot.Get();
                if (obj != nullptr) {
                    seen += obj->RefCount() >= 1;
                    obj->Unref();
                }
            }
        });
    }
    for (int i = 0; i < kReplacements; ++i)
        slot.Set(new Counted);
    // A reader may hold the last reference to a replaced object, so the number destroyed is
    // settled only after the join. Then 200 of the 201 objects are gone and the last one sits in
    // the slot.
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(g_destroyed, kReplacements);
    EXPECT_GT(seen, 0);
    slot.Set(nullptr);
    EXPECT_EQ(g_destroyed, kReplacements + 1);
}

} // namespace
