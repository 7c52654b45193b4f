/*
 * Drives the reference-counted wrappers around three engine modules against a double that stands
 * in for the engine's host calls and records each as a line of text. A wrapper opens its context
 * on the first Load, trying a second directory if the first fails, shares it with later calls and
 * closes it with the last Unref. The process-wide functions work on one shared wrapper between its
 * Create and Release calls and answer with fixed values outside them. Tests that capture events or
 * stop the program run in a child and report through its exit code.
 */
#include "runtime/confeng.h"
#include "runtime/osket.h"
#include "runtime/product_types.h"
#include "runtime/translator.h"

#include "engine_double.h"
#include "event_log_child.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

// Found by argument lookup for the extra-parameter pairs.
inline bool operator==(const STranslatorExParams& a, const STranslatorExParams& b)
{
    return a.key == b.key && a.value == b.value;
}

// Must stay in the global namespace beside its type, since gtest finds it by argument lookup;
// otherwise failures would show raw bytes.
inline void PrintTo(const STranslatorExParams& p, std::ostream* os)
{
    *os << "(" << p.key << "," << p.value << ")";
}

namespace {

using engine_test::Double;
using eventlog_test::ChildOutput;
using eventlog_test::RunChild;
using testing::ElementsAre;
using testing::IsEmpty;

TEST(RefModuleLoad, ASecondDirectoryThatLoadsGivesNoEvent)
{
    ChildOutput out = RunChild([] {
        eventlog_test::CaptureEvents();
        Double host;
        // The first directory, "/modules", fails and the second loads. The failed first try must
        // leave no event behind.
        host.loadsFrom = "/qlib";
        auto* module = new RefTranslator("/modules", "/qlib");
        bool ok = module->Load() == host.context && module->Load() == host.context;
        module->Unref();
        // Opened twice at most, closed once by the last reference.
        ok = ok && host.calls == std::vector<std::string>{"open 18 /modules", "open 18 /qlib", "close ctx"};
        // An expectation that fails inside the child would not reach the parent, so the outcome
        // travels as the exit code.
        return ok ? 0 : 1;
    });
    EXPECT_TRUE(out.Exited(0));
    EXPECT_THAT(eventlog_test::Events(out), IsEmpty());
}

// A caller on another thread that comes while the first load is under way
// gets the context that load opens, not the answer of a failed load.
struct LoadUnderWay
{
    // Static members, because the open hook is a plain function and has no object through which to
    // reach them.
    static inline RefModule* module = nullptr;
    static inline std::atomic<int> stage{0}; // 1: the other caller started, 2: it has its answer
    static inline EngineContext* seen = nullptr;
    static inline std::thread other;

    // Runs inside the first caller's Load, so the second caller starts while that load is
    // certainly unfinished.
    static uint32_t Open(uint32_t id, EngineContext** out, const char* dir)
    {
        other = std::thread([] {
            stage = 1;
            seen = module->Load();
            stage = 2;
        });
        // Waits until the second caller has started, then allows it up to 200 sleeps of a
        // millisecond. An early answer sets stage to 2 and ends the wait; the expected course uses
        // up the whole time.
        while (stage == 0)
            std::this_thread::yield();
        // Room for the other caller to come back early, as it must not.
        for (int i = 0; i < 200 && stage != 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The context is opened only now, so a Load that returned earlier could not have had it.
        return Double::Open(id, out, dir);
    }
};

TEST(RefModuleLoad, ACallerOnAnotherThreadWaitsForTheLoadUnderWay)
{
    Double host;
    host.loadsFrom = "/modules";
    // Only the open call is replaced, and it ends in Double::Open, so the call is still recorded.
    EngineHostOps.openModule = LoadUnderWay::Open;
    LoadUnderWay::module = new RefOsket("/modules", "/qlib");
    EngineContext* first = LoadUnderWay::module->Load();
    // The join must come before seen is read, as it orders the other thread's write before the
    // comparison.
    LoadUnderWay::other.join();
    EXPECT_EQ(first, host.context);
    EXPECT_EQ(LoadUnderWay::seen, host.context);
    // One open for two callers: the waiting one uses the result and does not try for itself.
    EXPECT_THAT(host.calls, ElementsAre("open 30 /modules"));
    LoadUnderWay::module->Unref();
}

TEST(RefModuleLoad, AFailingSecondDirectoryCountsAsNotLoaded)
{
    ChildOutput out = RunChild([] {
        eventlog_test::CaptureEvents();
        Double host;
        host.loadsFrom = "/elsewhere";
        host.otherResult = kEngineModuleNotLoaded;
        auto* module = new RefOsket("/modules", "/qlib");
        // Two Loads but two opens in total, one per directory: the failure is remembered and not
        // retried.
        bool ok = module->Load() == nullptr && module->Load() == nullptr && host.calls.size() == 2;
        module->Unref();
        // The count is taken again after Unref, since with no context there must be no close call.
        return ok && host.calls.size() == 2 ? 0 : 1;
    });
    EXPECT_TRUE(out.Exited(0));
    // Both Loads fail, yet a single event is raised.
    EXPECT_THAT(eventlog_test::Events(out),
                ElementsAre("1:event:80000000:15100092:${Module}=Mac setting module"));
}

TEST(RefModuleReload, ReloadsOnlyAnOpenContext)
{
    Double host;
    host.loadsFrom = "/m";
    auto* module = new RefConfeng("/m", nullptr);
    // Reload on a wrapper that has not loaded does nothing; in particular it does not open the
    // module.
    module->Reload();
    EXPECT_THAT(host.calls, IsEmpty());
    module->Load();
    module->Reload();
    EXPECT_THAT(host.calls, ElementsAre("open 38 /m", "reload ctx"));
    module->Unref();

    // A wrapped context is reloaded but never closed.
    host.calls.clear();
    // Built from an existing context, the wrapper can reload without a Load. The context still
    // belongs to the double, so Unref must leave it open.
    auto* byHandle = new RefConfeng(host.context);
    byHandle->Reload();
    byHandle->Unref();
    EXPECT_THAT(host.calls, ElementsAre("reload ctx"));
}

struct PackCase
{
    const char* text;
    bool ok;
    // Compared only when ok is true.
    uint32_t packed;
};

void PrintTo(const PackCase& c, std::ostream* os)
{
    *os << (c.text != nullptr ? c.text : "NULL");
}

class OsketPackTest : public testing::TestWithParam<PackCase>
{
};

TEST_P(OsketPackTest, PacksPatchMinorMajor)
{
    // Starts at a value that no case expects, so the null text must really store 0 and not just
    // leave the variable alone.
    uint32_t packed = 99;
    EXPECT_EQ(OsketPackVersion(GetParam().text, &packed), GetParam().ok);
    if (GetParam().ok) {
        EXPECT_EQ(packed, GetParam().packed);
    }
}

// The major number is in the lowest byte, the minor starts at bit 8 and the patch at bit 16:
// "10.15.7" gives 0x00070F0A. For "10.300.1", 300 is 0x12C and its top bit meets the patch bit, so
// the result is 0x00012C0A; adding the parts would give 0x00022C0A.
INSTANTIATE_TEST_SUITE_P(Texts, OsketPackTest,
                         testing::Values(PackCase{"10.9", true, 0x0000090A}, PackCase{nullptr, true, 0},
                                         PackCase{"10.15.7", true, 0x00070F0A}, PackCase{"11", true, 0x0B},
                                         PackCase{"10.300.1", true, 0x00012C0A}, PackCase{"x.1", false, 0},
                                         PackCase{"", false, 0}),
                         [](const testing::TestParamInfo<PackCase>& info) {
                             // Numbers serve as names because the texts contain dots or are empty
                             // or null, which gtest does not accept in test names.
                             return "case" + std::to_string(info.index);
                         });

TEST(RefOsket, AsksTheModuleAndNeedsBothAnswers)
{
    Double host;
    host.loadsFrom = "/m";
    auto* osket = new RefOsket("/m", nullptr);
    EXPECT_TRUE(osket->IsOsSupported("10.9"));
    // First the module answers no while the call succeeds, then it answers yes while the call
    // fails. Either one is enough for false.
    host.supported = 0;
    EXPECT_FALSE(osket->IsOsSupported("10.9"));
    host.supported = 1;
    host.result = kEngineLoaderCannotProvide;
    EXPECT_FALSE(osket->IsOsSupported(nullptr));
    // A text that does not parse is not asked about.
    EXPECT_FALSE(osket->IsOsSupported("unknown"));
    osket->Unref();
    // Three questions for four calls below the first open: a null text is asked as version 0,
    // while "unknown" never reaches the module.
    EXPECT_THAT(host.calls, ElementsAre("open 30 /m", "supported ctx 0000090a", "supported ctx 0000090a",
                                        "supported ctx 00000000", "close ctx"));
}

TEST(RefOsket, ProcessWideWrapper)
{
    Double host;
    host.loadsFrom = "/m";
    EXPECT_FALSE(RefOsketExists());
    // Without a wrapper the answer is false, and the recorded calls show that no module was opened
    // for it.
    EXPECT_FALSE(RefOsketIsOsSupported("10.9"));
    RefOsketCreate("/m", nullptr);
    EXPECT_TRUE(RefOsketExists());
    EXPECT_TRUE(RefOsketIsOsSupported("10.9"));
    RefOsketReload();
    RefOsketRelease();
    EXPECT_FALSE(RefOsketExists());
    EXPECT_THAT(host.calls, ElementsAre("open 30 /m", "supported ctx 0000090a", "reload ctx", "close ctx"));
}

struct SerializedCase
{
    const char* label;
    // A list ends with the pair {0, 0}, which has to be present because no length is passed along.
    std::vector<STranslatorExParams> given; // empty: no list
    std::vector<STranslatorExParams> passed;
};

void PrintTo(const SerializedCase& c, std::ostream* os)
{
    *os << c.label;
}

class SerializedLogTest : public testing::TestWithParam<SerializedCase>
{
};

TEST_P(SerializedLogTest, AddsTheUnixPairUnlessSet)
{
    Double host;
    host.loadsFrom = "/m";
    // The module's result is handed back unchanged, which 42 makes visible.
    host.result = 42;
    auto* translator = new RefTranslator("/m", nullptr);
    const SerializedCase& c = GetParam();
    EXPECT_EQ(translator->GetSerializedLog(1, 2, 3, 4, 5, 6, c.given.empty() ? nullptr : c.given.data()),
              42u);
    EXPECT_EQ(host.lastParams, c.passed);
    // Index 0 holds the open call, so the request itself is at index 1.
    EXPECT_EQ(host.calls[1], "serialized ctx 1 6");
    translator->Unref();
}

// The pair {3, 1} goes in just before the end marker unless key 3 already has a value other than
// 0. So {3, 0} stays and {3, 1} follows it, while {3, 2} is left as it is. A missing list is
// treated like an empty one.
INSTANTIATE_TEST_SUITE_P(
    Lists, SerializedLogTest,
    testing::Values(SerializedCase{"unixOff", {{3, 0}, {0, 0}}, {{3, 0}, {3, 1}, {0, 0}}},
                    SerializedCase{"unixOn", {{5, 5}, {3, 2}, {0, 0}}, {{5, 5}, {3, 2}, {0, 0}}},
                    SerializedCase{"none", {}, {{3, 1}, {0, 0}}},
                    SerializedCase{"empty", {{0, 0}}, {{3, 1}, {0, 0}}}),
    [](const testing::TestParamInfo<SerializedCase>& info) { return std::string(info.param.label); });

TEST(RefTranslator, SerializedLogWithoutContextIs7000)
{
    ChildOutput out = RunChild([] {
        Double host;
        host.loadsFrom = "/nowhere";
        auto* translator = new RefTranslator("/m", nullptr);
        uint32_t result = translator->GetSerializedLog(0, 0, 0, 0, 0, 0, nullptr);
        translator->Unref();
        // The same 7000 comes from a wrapper whose module does not load and from the free function
        // with no wrapper created.
        return result == 7000 && RefTranslatorGetSerializedLog(0, 0, 0, 0, 0, 0, nullptr) == 7000 ? 0 : 1;
    });
    EXPECT_TRUE(out.Exited(0));
}

TEST(RefTranslator, HeaderGrowsToTwiceWhatTheModuleAsks)
{
    Double host;
    host.loadsFrom = "/m";
    // The double refuses the first buffer as too small and accepts the second.
    host.headerTooSmall = 1;
    host.text = u"Header \u00e9";
    auto* translator = new RefTranslator("/m", nullptr);
    char* text = translator->GetHeader(7, 8);
    ASSERT_NE(text, nullptr);
    // The first try has 256 units; the second has 600, twice a need of 300, which leaves room if
    // the need grows in between.
    EXPECT_THAT(host.headerSizes, ElementsAre(256u, 600u));
    EXPECT_EQ(host.lastParams, (std::vector<STranslatorExParams>{{3, 1}, {0, 0}}));
    // The converted text belongs to the caller.
    std::free(text);
    translator->Unref();
}

TEST(RefTranslator, HeaderRetriesAreBounded)
{
    Double host;
    host.loadsFrom = "/m";
    // More refusals than the wrapper will sit through, so only its own limit can end the loop.
    host.headerTooSmall = 1000;
    auto* translator = new RefTranslator("/m", nullptr);
    EXPECT_EQ(translator->GetHeader(1, 2), nullptr);
    EXPECT_LE(host.headerSizes.size(), 5u);
    // A module that asks for no more than it had is not asked again.
    host.headerSizes.clear();
    // A need of 100 is below the 256 already offered, so a larger buffer would not help and the
    // wrapper gives up after one try.
    host.headerNeeds = 100;
    EXPECT_EQ(translator->GetHeader(1, 2), nullptr);
    EXPECT_THAT(host.headerSizes, ElementsAre(256u));
    host.headerTooSmall = 0;
    // Any other failure also gives null, with no buffer to free.
    host.result = 5000;
    EXPECT_EQ(translator->GetHeader(1, 2), nullptr);
    translator->Unref();
}

TEST(RefTranslator, StringAndLanguageReachTheModule)
{
    Double host;
    host.loadsFrom = "/m";
    host.text = u"Gr\u00fc\u00dfe";
    auto* translator = new RefTranslator("/m", nullptr);
    char* text = translator->GetStringLang(0x15100001, true, 1031);
    ASSERT_NE(text, nullptr);
    std::free(text);
    translator->SetLang(1031);
    EXPECT_EQ(translator->GetLang(), 1031);
    // When the module reports an error, the language reads as 0 instead of the 1031 set before.
    host.result = 7;
    EXPECT_EQ(translator->GetLang(), 0);
    // The id 0x15100001 is recorded in decimal as 353370113. Two getlang entries show that the
    // language is asked for each time and not remembered.
    EXPECT_THAT(host.calls, ElementsAre("open 18 /m", "string ctx 353370113 1031 1", "setlang ctx 1031",
                                        "getlang ctx", "getlang ctx"));
    translator->Unref();
}

TEST(RefTranslator, LanguageWithoutModuleStopsTheProgram)
{
    // The numbers are the positions in the abort message: 35 for SetLang and 51 for GetLang. They
    // also select which call the child makes.
    for (int line : {35, 51}) {
        ChildOutput out = RunChild([line] {
            Double host;
            host.loadsFrom = "/nowhere";
            auto* translator = new RefTranslator("/m", nullptr);
            if (line == 35)
                translator->SetLang(9);
            else
                translator->GetLang();
            // Reached only if the call came back, in which case the SIGABRT check fails.
            return 0;
        });
        EXPECT_TRUE(WIFSIGNALED(out.status) && WTERMSIG(out.status) == SIGABRT) << line;
        EXPECT_THAT(out.err,
                    testing::HasSubstr("Cannot set language for translator: handle is not initialized"));
        EXPECT_THAT(out.err,
                    testing::HasSubstr("[ABORT: Src/lib/misc/translator : " + std::to_string(line) + "]"));
    }
}

TEST(RefTranslator, DisklogAllocGrowsToTheSizeAsked)
{
    Double host;
    host.loadsFrom = "/m";
    host.list.assign(5000, 0);
    uint32_t size = 5000;
    // The list carries its own total size in its first four bytes, in the machine's byte order.
    std::memcpy(host.list.data(), &size, 4);
    host.list[4999] = 0x7E;
    auto* translator = new RefTranslator("/m", nullptr);
    uint8_t record[28] = {};
    auto* list = static_cast<uint8_t*>(translator->DisklogAlloc(4, 1, record, sizeof record));
    ASSERT_NE(list, nullptr);
    // The last byte arrives only if the whole 5000 bytes were fetched, beyond the first buffer of
    // 4096.
    EXPECT_EQ(list[4999], 0x7E);
    // The second request uses exactly the size asked for, without the doubling seen for headers.
    EXPECT_THAT(host.calls, ElementsAre("open 18 /m", "disklog ctx 4 28 1 4096", "disklog ctx 4 28 1 5000"));
    EXPECT_EQ(host.lastParams, (std::vector<STranslatorExParams>{{3, 1}, {0, 0}}));
    std::free(list);

    // Other types pass the empty list.
    host.list.assign(16, 0);
    list = static_cast<uint8_t*>(translator->DisklogAlloc(2, 0, record, sizeof record));
    EXPECT_EQ(host.lastParams, (std::vector<STranslatorExParams>{{0, 0}}));
    std::free(list);
    translator->Unref();
}

TEST(RefConfeng, OpenSessionPassesTheApplicationIdentity)
{
    Double host;
    host.loadsFrom = "/m";
    // A copy, so that changing the version leaves the shared product table as it was.
    ProductTypeInfo record = *ProductTypeRow(1);
    record.localization_version = 0x21;
    ProductTypeInfo* saved = CurrentProductInfo;
    CurrentProductInfo = &record;
    auto* confeng = new RefConfeng("/m", nullptr);
    EXPECT_EQ(confeng->OpenSession(true), 0u);
    // With no current product, the name is passed as null and the low part of the version becomes
    // 0, where the record gave 0x21.
    CurrentProductInfo = nullptr;
    confeng->OpenSession(false);
    // Has to be restored before the test ends, since the local record dies with it.
    CurrentProductInfo = saved;
    EXPECT_EQ(confeng->CloseSession(), 0u);
    EXPECT_THAT(host.calls,
                ElementsAre("open 38 /m", "21500 ctx 38 1,0,0 home_mac 00060005 01b00021 0,1 {1,1,0,0}",
                            "21500 ctx 38 1,0,0 NULL 00060005 01b00000 0,1 {1,0,0,0}", "21517 ctx 38"));
    confeng->Unref();
}

TEST(RefConfeng, RemoteCallsAndTheirRecords)
{
    Double host;
    host.loadsFrom = "/m";
    auto* confeng = new RefConfeng("/m", nullptr);
    char* reply = nullptr;
    ASSERT_EQ(confeng->Rpc("get x", &reply, 3), 0u);
    EXPECT_STREQ(reply, "answer");
    std::free(reply);
    // The first record holds the leading three arguments in reverse after a 1, so 1, 2, 3 become
    // {1,3,2,1}. The fourth argument ends the second record: 4 here, 0 in the next call.
    confeng->Call21506(1, 2, 3, 4);
    confeng->Call21507(1, 2, 3, 0);
    confeng->Call21516(5, 6);
    confeng->Call21514(7, 8, 9);
    confeng->Call21518(10, 11, 12);
    host.result = 9000;
    // The old reply has been freed, so the pointer is cleared; that it is still null afterwards
    // shows that a failed call hands out nothing.
    reply = nullptr;
    EXPECT_EQ(confeng->Rpc("again", &reply, 0), 9000u);
    EXPECT_EQ(reply, nullptr);
    EXPECT_THAT(host.calls,
                ElementsAre("open 38 /m", "rpc ctx 38 2 get x 3 1", "21506 ctx 38 {1,3,2,1} {1,3,4}",
                            "21507 ctx 38 {1,3,2,1} {1,0,0}", "21516 ctx 38 5 6", "21514 ctx 38 7 8 9",
                            "21518 ctx 38 10 11 12", "rpc ctx 38 2 again 0 1"));
    confeng->Unref();
}

TEST(RefConfeng, FreeFunctionsWithoutAWrapperAnswer6002)
{
    Double host;
    host.loadsFrom = "/m";
    RefCounter empty;
    // An empty counter and a null one are treated alike.
    EXPECT_EQ(RefConfengOpenSession(&empty, true), 6002u);
    EXPECT_EQ(RefConfengCloseSession(nullptr), 6002u);
    RefConfengCreate("/m", nullptr);
    EXPECT_EQ(RefConfengCall21516(1, 2), 0u);
    RefConfengRelease();
    EXPECT_EQ(RefConfengCall21516(1, 2), 6002u);
    // A single 21516 entry: the call made after the release was answered without touching the
    // engine.
    EXPECT_THAT(host.calls, ElementsAre("open 38 /m", "21516 ctx 38 1 2", "close ctx"));
}

struct ListCase
{
    const char* label;
    std::string text;
    // 0 means that the text runs up to its NUL; otherwise this is the number of bytes that may be
    // read.
    uint32_t length;
    const char* entries; // "name=value;..." or NULL for no list
};

void PrintTo(const ListCase& c, std::ostream* os)
{
    *os << c.label;
}

class NameNumberListTest : public testing::TestWithParam<ListCase>
{
};

TEST_P(NameNumberListTest, ParsesItems)
{
    const ListCase& c = GetParam();
    // A block of exactly the given bytes, so that nothing past it is read.
    size_t size = c.length != 0 ? c.length : c.text.size() + 1;
    std::vector<char> block(c.text.begin(), c.text.end());
    // With length 0 this adds the closing NUL. With length 5, "a=1,b=2" is cut to "a=1,b" with no
    // NUL after it, so reading further would leave the block.
    block.resize(size, 0);
    struct_list* list = ParseNameNumberList(block.data(), c.length);
    if (c.entries == nullptr) {
        EXPECT_EQ(list, nullptr);
        return;
    }
    ASSERT_NE(list, nullptr);
    std::string got;
    for (list_item* i = ListFirst(list); i != nullptr; i = ListNext(i)) {
        auto* entry = static_cast<NameNumber*>(ListItemData(i));
        got += std::string(entry->name) + "=" + std::to_string(entry->value) + ";";
    }
    EXPECT_EQ(got, c.entries);
    ListDestroy(list);
}

// An item without "=" gets the value 0, and an empty text still gives one item with an empty name.
// When the length ends before a NUL is met, the whole list is refused, even though "a=1" was
// complete.
INSTANTIATE_TEST_SUITE_P(Lists, NameNumberListTest,
                         testing::Values(ListCase{"plain", "en=1033,de=1031", 0, "en=1033;de=1031;"},
                                         ListCase{"noEquals", "x,y=-2", 0, "x=0;y=-2;"},
                                         ListCase{"empty", "", 0, "=0;"},
                                         ListCase{"withinLength", std::string("a=1,b=2\0", 8), 8, "a=1;b=2;"},
                                         ListCase{"pastTheLength", "a=1,b=2", 5, nullptr}),
                         [](const testing::TestParamInfo<ListCase>& info) {
                             return std::string(info.param.label);
                         });

TEST(NameNumberList, NullTextGivesNull)
{
    EXPECT_EQ(ParseNameNumberList(nullptr, 0), nullptr);
}

} // namespace

namespace {

TEST(RefTranslator, ProcessWideFunctionsUseTheLocalisationsLanguage)
{
    ChildOutput out = RunChild([] {
        Double host;
        host.loadsFrom = "/m";
        // Created inside the child, so the shared wrapper does not exist for other tests.
        RefTranslatorCreate("/m", nullptr);
        char* text = RefTranslatorGetString(0x15100001);
        bool ok = text != nullptr && std::strcmp(text, "Text") == 0;
        std::free(text);
        RefTranslatorSetLang(1031);
        ok = ok && RefTranslatorGetLang() == 1031;
        char* header = RefTranslatorGetHeader(1, 2);
        ok = ok && header != nullptr;
        std::free(header);
        RefTranslatorRelease();
        // After the release the free functions answer 0 and null, whereas a wrapper whose module
        // does not load aborts in GetLang.
        ok = ok && RefTranslatorGetLang() == 0 && RefTranslatorGetHeader(1, 2) == nullptr;
        // The language of the localisation here is English.
        ok = ok && host.calls.size() > 1 && host.calls[1] == "string ctx 353370113 1033 1";
        return ok ? 0 : 1;
    });
    EXPECT_TRUE(out.Exited(0)) << out.err;
}

} // namespace
