/*
 * Calls the host's handlers directly and checks their result codes, what they write and what they
 * hand to the application or the core module. The application side is EngineApplicationSlots, a
 * process-wide table of function pointers that the fixture empties for each test. The core side is
 * a FakeModule placed in module slot 2 of a TestContext, and EngineCurrentScope makes that context
 * the one the handlers find. Slot functions cannot carry captures, so the values they share with a
 * test are static or global. The locked core calls also need ScannerApiStart to have run on the
 * context.
 */
#include "engine/host_handlers.h"

#include "base/cbuffer.h"
#include "engine/engine_api.h"
#include "engine/scanner_api.h"
#include "fake_module.h"
#include "test_context.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

HostWord H(EngineWord w)
{
    return static_cast<HostWord>(w);
}

// Clears the application slots around each test.
class HostHandlerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The whole table is copied first, so TearDown can put back what was there, whatever slots
        // the test filled.
        saved_ = EngineApplicationSlots;
        EngineApplicationSlots = {};
    }
    void TearDown() override { EngineApplicationSlots = saved_; }

private:
    EngineApplicationSlotTable saved_{};
};

struct NoContextCase
{
    const char* label;
    std::function<uint32_t()> call;
};

TEST_F(HostHandlerTest, HandlersThatNeedAContextAnswer8000WithoutOne)
{
    uint32_t size = 0;
    ModuleState* state = nullptr;
    ModuleDispatch fn = nullptr;
    qstd::basic_string<unsigned short> text(nullptr);
    const NoContextCase cases[] = {
        {"150", [] { return HostTranslator18001(H(1), H(2), H(3)); }},
        {"151", [] { return HostTranslator18002(H(1), H(2), nullptr); }},
        {"18017", [] { return HostTranslator18017(H(1), H(2), H(3), nullptr); }},
        {"801", [] { return HostModuleEvent(1, 0, nullptr, 2); }},
        {"804", [] { return HostAppCheckWithCoreValue(1, H(2), H(3), H(4), H(5)); }},
        {"1821", [] { return HostCoreCall4089(H(1), H(2), H(3), H(4), H(5), H(6)); }},
        {"2006", [&] { return HostSystemInfo(nullptr, &size); }},
        {"2011", [&] { return HostDataDirectoryList(0, nullptr, &size); }},
        {"2031", [&] { return HostOptionsDigest(nullptr, 20, &size); }},
        {"2032", [] { return HostCoreCall4071(H(1), H(2), H(3), H(4), H(5)); }},
        {"2034", [&] { return HostBorrowModule(2, 1, &state, &fn); }},
        {"2051", [&] { return HostDataDirectoryString(0, &text); }},
        {"2301", [] { return HostWakeScannerWorker(); }},
        {"2312", [] { return HostModuleLock(); }},
        {"2313", [] { return HostModuleUnlock(); }},
    };
    ASSERT_EQ(EngineCurrentContext(), nullptr);
    for (const NoContextCase& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.call(), 8000u);
    }
    // Without a context the locked core calls have no lock either.
    EXPECT_EQ(HostCoreCall11003(H(1), H(2), H(3), H(4), H(5), H(6)), 7015u);
    EXPECT_EQ(HostCoreCall11007(H(1), H(2)), 7015u);
}

struct AppCase
{
    const char* label;
    std::function<void(bool install, std::vector<EngineWord>* seen, uint32_t answer)> install;
    std::function<uint32_t()> call;
    // What the function must receive, which can differ from what the handler got: 2020 puts a 0 in
    // front, and 809 leaves out its first two words.
    std::vector<EngineWord> words;
    // The handler's answer for a function answering 0 and 3.
    uint32_t onZero;
    // Six cases hand the 3 back as it is; 2020 turns it into 5000 and 809 into 7022.
    uint32_t onThree;
};

template <class Fn> Fn Pick(bool install, Fn fn)
{
    return install ? fn : nullptr;
}

// Recorder reaches the running case through these two: g_seen takes the words, g_answer is what it
// returns.
std::vector<EngineWord>* g_seen;
uint32_t g_answer;

// Instantiated with the slot's own parameter count, so one template fits functions of two to seven
// words.
template <class... A> uint32_t Recorder(A... a)
{
    *g_seen = {static_cast<EngineWord>(a)...};
    return g_answer;
}

TEST_F(HostHandlerTest, ApplicationFunctionsGetTheirWordsOr7000WhenMissing)
{
    auto& app = EngineApplicationSlots;
    using U = uintptr_t;
    const AppCase cases[] = {
        {"1700",
         [&](bool i, auto*, uint32_t) { app.function1700 = Pick(i, &Recorder<U, U, U, U>); },
         [] { return HostAppFunction1700(H(1), H(2), H(3), H(4)); },
         {1, 2, 3, 4},
         0,
         3},
        {"1701",
         [&](bool i, auto*, uint32_t) { app.function1701 = Pick(i, &Recorder<U, U>); },
         [] { return HostAppFunction1701(H(5), H(6)); },
         {5, 6},
         0,
         3},
        {"1710",
         [&](bool i, auto*, uint32_t) { app.function1710 = Pick(i, &Recorder<U, U, U, U, U, U, U>); },
         [] { return HostAppFunction1710(H(1), H(2), H(3), H(4), H(5), H(6), H(7)); },
         {1, 2, 3, 4, 5, 6, 7},
         0,
         3},
        {"1742",
         [&](bool i, auto*, uint32_t) { app.function1742 = Pick(i, &Recorder<U, U, U, U, U>); },
         [] { return HostAppFunction1742(H(9), H(8), H(7), H(6), H(5)); },
         {9, 8, 7, 6, 5},
         0,
         3},
        {"1822",
         [&](bool i, auto*, uint32_t) { app.function1822 = Pick(i, &Recorder<U, U, U, U>); },
         [] { return HostAppFunction1822(H(1), H(2), H(3), H(4)); },
         {1, 2, 3, 4},
         0,
         3},
        {"2934",
         [&](bool i, auto*, uint32_t) { app.function2934 = Pick(i, &Recorder<U, U, U>); },
         [] { return HostAppFunction2934(H(1), H(2), H(3)); },
         {1, 2, 3},
         0,
         3},
        {"2020",
         [&](bool i, auto*, uint32_t) { app.function2020 = Pick(i, &Recorder<U, U, U>); },
         [] { return HostAppFunction2020(H(4), H(5)); },
         {0, 4, 5},
         0,
         5000},
        {"809",
         [&](bool i, auto*, uint32_t) { app.check = Pick(i, &Recorder<U, U, U, U>); },
         [] { return HostAppCheck(H(1), H(2), H(3), H(4), H(5), H(6)); },
         {3, 4, 5, 6},
         0,
         7022},
    };
    for (const AppCase& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<EngineWord> seen;
        g_seen = &seen;
        // First with an empty slot, which answers 7000, then with Recorder in place, which must
        // see the words in order.
        c.install(false, &seen, 0);
        EXPECT_EQ(c.call(), 7000u);
        c.install(true, &seen, 0);
        g_answer = 0;
        EXPECT_EQ(c.call(), c.onZero);
        EXPECT_EQ(seen, c.words);
        g_answer = 3;
        EXPECT_EQ(c.call(), c.onThree);
    }
    EXPECT_EQ(HostAppFunction1704(H(1), H(2)), 7000u);
    EXPECT_EQ(HostAppNotify(), 7000u);
    static int notified;
    app.notification = [] { ++notified; };
    EXPECT_EQ(HostAppNotify(), 0u);
    EXPECT_EQ(notified, 1);
}

TEST_F(HostHandlerTest, SystemInformationRecordEntriesAndSizes)
{
    TestContext context;
    EngineCurrentScope current(context.get());
    auto& app = EngineApplicationSlots;
    app.appType = [] { return 9u; };
    app.productName = [](char* b, uint32_t size) {
        memset(b, 'P', size); // unterminated: read within its size
        return 0u;
    };
    // This one fails, yet the record as a whole must still be delivered with result 0.
    app.packageName = [](char*, uint32_t) { return 7000u; };
    app.systemFlag = [] { return 901u; };
    app.osVersion = [](uint32_t* a, uint32_t* b, uint32_t* c, char* name, uint32_t size) {
        *a = 0x1FF;
        *b = 0x2FF;
        *c = 3;
        snprintf(name, size, "prog");
    };

    uint32_t size = 0;
    // A null record with a size pointer asks for the size; when the size pointer is null as well,
    // the answer is 7010.
    EXPECT_EQ(HostSystemInfo(nullptr, &size), 7009u);
    ASSERT_GT(size, 0u);
    std::vector<uint8_t> record(size);
    // One byte too few gets the same answer, and the needed size comes back in the same variable,
    // ready for the third call.
    uint32_t again = size - 1;
    EXPECT_EQ(HostSystemInfo(record.data(), &again), 7009u);
    EXPECT_EQ(again, size);
    EXPECT_EQ(HostSystemInfo(record.data(), &again), 0u);
    EXPECT_EQ(HostSystemInfo(nullptr, nullptr), 7010u);

    // Kept beside the map so that the order of the entries is checked too.
    std::vector<uint32_t> tags;
    std::map<uint32_t, std::vector<uint8_t>> values;
    // Entries follow each other without padding as a 4-byte tag, a 4-byte length and that many
    // bytes. The copies avoid unaligned reads: the 10 bytes of "prog" make an 18-byte entry, so
    // the next one can start off a 4-byte boundary.
    for (size_t at = 0; at + 8 <= record.size();) {
        uint32_t tag;
        uint32_t length;
        memcpy(&tag, &record[at], 4);
        memcpy(&length, &record[at + 4], 4);
        tags.push_back(tag);
        values[tag].assign(record.begin() + at + 8, record.begin() + at + 8 + length);
        at += 8 + length;
    }
    EXPECT_EQ(tags, (std::vector<uint32_t>{0x52EED, 0x52EE0, 0xE2EE2, 0xE2EEC, 0x22EF6, 0x52EE1, 0xE2F01,
                                           0x52EE3}));
    auto u32 = [&](uint32_t tag) {
        uint32_t v = 0;
        memcpy(&v, values[tag].data(), 4);
        return v;
    };
    EXPECT_EQ(u32(0x52EED), 9u);
    EXPECT_EQ(u32(0x52EE0), 1033u);
    EXPECT_EQ(u32(0x52EE1), 260u);
    // The first two numbers get one byte each: 0x1FF and 0x2FF both end up as 0xFF, and 3 above
    // them makes 0x3FFFF.
    EXPECT_EQ(u32(0x52EE3), 0xFFu | 0xFF00u | (3u << 16));
    EXPECT_EQ(values[0xE2EE2].size(), 2u * 8); // "6.5.432" and its 0 unit
    EXPECT_EQ(values[0xE2EEC].size(), 2u * 256);
    EXPECT_EQ(values[0xE2F01].size(), 2u * 5);
    EXPECT_EQ(values[0x22EF6].size(), 8u);
}

TEST_F(HostHandlerTest, DataDirectoryListDefaultsAndCapacities)
{
    TestContext context;
    EngineCurrentScope current(context.get());
    uint32_t units = 0;
    EXPECT_EQ(HostDataDirectoryList(0, nullptr, &units), 7009u);
    // With no dataDirectoryList function the list is three 0 units; the call without a buffer only
    // reports that count.
    EXPECT_EQ(units, 3u);
    uint16_t buffer[8];
    memset(buffer, 0xFF, sizeof buffer);
    units = 3;
    EXPECT_EQ(HostDataDirectoryList(0, buffer, &units), 0u);
    EXPECT_EQ(buffer[0] | buffer[1] | buffer[2], 0);
    EXPECT_EQ(buffer[3], 0xFFFF);
    EXPECT_EQ(HostDataDirectoryList(0, buffer, nullptr), 7010u);

    EngineApplicationSlots.dataDirectoryList = [](const char*, uint32_t word, CBuffer* list) {
        list->AppendLocaleAsU16(word == 1 ? "ab" : "c");
        return 0u;
    };
    // One unit short: "ab", its 0 and a closing 0 for the list make 4. The failed call stores 4 in
    // units, which the next call then uses as its capacity.
    units = 3;
    EXPECT_EQ(HostDataDirectoryList(1, buffer, &units), 7009u);
    EXPECT_EQ(units, 4u);
    EXPECT_EQ(HostDataDirectoryList(1, buffer, &units), 0u);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(buffer), 4), std::u16string(u"ab\0\0", 4));
}

TEST_F(HostHandlerTest, ProductDataDirectoryAndOptionsDigest)
{
    uint16_t out[8];
    EXPECT_EQ(HostProductDataDirectory(out, 8), 7000u);
    EngineApplicationSlots.dataPath = [](char* b, uint32_t size) {
        // Fills the whole buffer without a terminator; the handler must still end the text, so 8
        // units give seven letters and a 0.
        memset(b, 'd', size);
        return 0u;
    };
    EXPECT_EQ(HostProductDataDirectory(out, 8), 0u);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(out)), u"ddddddd");
    EXPECT_EQ(HostProductDataDirectory(nullptr, 8), 7010u);
    EXPECT_EQ(HostProductDataDirectory(out, 0), 7010u);
    EngineApplicationSlots.dataPath = [](char*, uint32_t) { return 7000u; };
    EXPECT_EQ(HostProductDataDirectory(out, 8), 7000u);

    TestContext context;
    EngineCurrentScope current(context.get());
    uint8_t digest[20];
    uint32_t needed = 0;
    // The digest has 20 bytes, so 19 is refused and the need reported. A null buffer with enough
    // capacity is an error, while the needed pointer may be null.
    EXPECT_EQ(HostOptionsDigest(digest, 19, &needed), 7009u);
    EXPECT_EQ(needed, 20u);
    EXPECT_EQ(HostOptionsDigest(nullptr, 20, nullptr), 7010u);
    EXPECT_EQ(HostOptionsDigest(digest, 20, nullptr), 0u);
    EXPECT_EQ(memcmp(digest, context->optionsDigest, 20), 0);
}

TEST_F(HostHandlerTest, BorrowingModules)
{
    TestContext context;
    EngineCurrentScope current(context.get());
    FakeModule core;
    context.Put(2, core.NewState(), ENGINE_FLAG_CORE);
    ModuleState* state = nullptr;
    ModuleDispatch fn = nullptr;
    struct Case
    {
        uint32_t id;
        uint32_t version;
        uint32_t expected;
    };
    // Only the core is in place. Ids 18 and 23 are accepted but empty and answer 6002, 20 and 24
    // are refused as 7010, and the loaded core asked for version 2 answers 5000.
    for (Case c :
         {Case{18, 1, 6002}, Case{20, 1, 7010}, Case{24, 1, 7010}, Case{2, 2, 5000}, Case{23, 1, 6002}}) {
        SCOPED_TRACE(std::to_string(c.id));
        EXPECT_EQ(HostBorrowModule(c.id, c.version, &state, &fn), c.expected);
    }
    EXPECT_EQ(HostBorrowModule(2, 1, nullptr, &fn), 7010u);
    EXPECT_EQ(HostBorrowModule(2, 1, &state, nullptr), 7010u);
    ASSERT_EQ(HostBorrowModule(2, 1, &state, &fn), 0u);
    EXPECT_EQ(fn, ModuleDispatchOf(state));
    // API 4100 has no words in the fake's table, so the id alone is a complete call.
    EXPECT_EQ(fn(EngineWord{4100}), 0u);
    EXPECT_EQ(HostReturnModule(state), 0u);
    EXPECT_EQ(HostReturnModule(nullptr), 7010u);

    EXPECT_EQ(RuntimeDbliteAcquire(2, &state, &fn), 7010u);
    EXPECT_EQ(RuntimeDbliteAcquire(1, nullptr, &fn), 7010u);
    // Valid arguments get past the checks and then answer 7013 in a context that holds only the
    // core.
    EXPECT_EQ(RuntimeDbliteAcquire(1, &state, &fn), 7013u);
    EXPECT_EQ(RuntimeDbliteRelease(nullptr), 7010u);
}

TEST_F(HostHandlerTest, ModuleEventSinks)
{
    TestContext context;
    EngineCurrentScope current(context.get());
    FakeModule core;
    core.Respond([](uint32_t api, const EngineWord* w) {
        if (api != 4017)
            return 0u;
        // The fake answers in two steps: with no buffer in word 1 it stores the size 3 through
        // word 2 and returns 11003, and with a buffer it copies the 3 bytes. A handler that took
        // 11003 as a failure would deliver no record.
        if (w[1] == 0) {
            *reinterpret_cast<uint32_t*>(w[2]) = 3;
            return 11003u;
        }
        memcpy(reinterpret_cast<void*>(w[1]), "rec", 3);
        return 0u;
    });
    context.Put(2, core.NewState(), ENGINE_FLAG_CORE);
    static std::string records;
    static std::string texts;
    records.clear();
    texts.clear();
    EngineApplicationSlots.moduleRecordSink = [](const void* r, uint32_t size) {
        records.append(static_cast<const char*>(r), size);
    };
    EngineApplicationSlots.moduleTextSink = [](uint32_t first, const char* text) {
        texts += std::to_string(first) + ":" + text;
    };
    const uint16_t text[] = {'h', 'i', 0};
    struct Case
    {
        uint32_t flags;
        const char* records;
        const char* texts;
    };
    // Flag value 2 holds back the text and 4 the record, so 6 delivers neither; the result is 0 in
    // each case. The 5 in "5:hi" is the handler's first argument, and the 16-bit text arrives as
    // char.
    for (Case c : {Case{0, "rec", "5:hi"}, Case{2, "rec", ""}, Case{4, "", "5:hi"}, Case{6, "", ""}}) {
        SCOPED_TRACE(std::to_string(c.flags));
        records.clear();
        texts.clear();
        EXPECT_EQ(HostModuleEvent(5, c.flags, text, 77), 0u);
        EXPECT_EQ(records, c.records);
        EXPECT_EQ(texts, c.texts);
    }
}

TEST_F(HostHandlerTest, CheckWithCoreValueAndMessageTakeTheCoresValue)
{
    TestContext context;
    EngineCurrentScope current(context.get());
    FakeModule core;
    // Api 4005 answers the sum of its first two words through the third, so the value seen by the
    // application shows which words the handler passed to the core.
    core.Respond([](uint32_t api, const EngineWord* w) {
        if (api == 4005)
            *reinterpret_cast<uint32_t*>(w[2]) = static_cast<uint32_t>(w[0] + w[1]);
        return 0u;
    });
    context.Put(2, core.NewState(), ENGINE_FLAG_CORE);
    static std::vector<EngineWord> seen;
    EngineApplicationSlots.checkWithCoreValue = [](uint32_t v, uintptr_t b, uintptr_t c, uintptr_t d,
                                                   uintptr_t e) {
        seen = {v, b, c, d, e};
        return b == 9 ? 1u : 0u;
    };
    EXPECT_EQ(HostAppCheckWithCoreValue(1, H(2), H(3), H(4), H(5)), 0u);
    EXPECT_EQ(seen, (std::vector<EngineWord>{1 + 0x503F1, 2, 3, 4, 5}));
    // A second argument of 9 makes the function answer 1, which the handler turns into 7022.
    EXPECT_EQ(HostAppCheckWithCoreValue(1, H(9), H(3), H(4), H(5)), 7022u);

    static std::string message;
    EngineApplicationSlots.messageSink = [](uint32_t v, uint32_t first, const char* text) {
        message = std::to_string(v) + "/" + std::to_string(first) + "/" + text;
    };
    const uint16_t text[] = {'m', 0};
    EXPECT_EQ(HostModuleMessage(4, 0, text, 2), 0u);
    // Here the last argument, 2, is what goes to the core, with 0x450BB8 added; the 4 reaches the
    // sink unchanged.
    EXPECT_EQ(message, std::to_string(2 + 0x450BB8) + "/4/m");
}

TEST_F(HostHandlerTest, AppTextGrowsItsBufferWithinBounds)
{
    char* text = nullptr;
    // A missing result pointer is reported before the empty slot is noticed.
    EXPECT_EQ(HostAppText(nullptr), 7013u);
    EXPECT_EQ(HostAppText(&text), 7000u);

    static std::vector<uint32_t> sizes;
    static uint32_t wanted;
    EngineApplicationSlots.text2932 = [](char* buffer, uint32_t size, uint32_t* needed) {
        sizes.push_back(size);
        if (size < wanted) {
            *needed = wanted;
            return 7009u;
        }
        memset(buffer, 't', size); // unterminated
        return 0u;
    };
    struct Case
    {
        uint32_t wanted;
        uint32_t result;
        size_t calls;
    };
    // 10 fits the first buffer, 4000 takes one enlarged retry, and 1048577 is beyond what the
    // handler will allocate, so it gives up after one call.
    for (Case c : {Case{10, 0, 1}, Case{4000, 0, 2}, Case{(1u << 20) + 1, 7009, 1}}) {
        SCOPED_TRACE(std::to_string(c.wanted));
        sizes.clear();
        wanted = c.wanted;
        text = nullptr;
        EXPECT_EQ(HostAppText(&text), c.result);
        EXPECT_EQ(sizes.size(), c.calls);
        if (c.result == 0) {
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(strlen(text), sizes.back() - 1);
            // A returned text belongs to the caller and is released with free; on failure the
            // pointer stays null.
            free(text);
        } else {
            EXPECT_EQ(text, nullptr);
        }
    }
    // A function that keeps asking for the same size ends after one more round.
    EngineApplicationSlots.text2932 = [](char*, uint32_t size, uint32_t* needed) {
        *needed = size;
        return 7009u;
    };
    EXPECT_EQ(HostAppText(&text), 7009u);
    // One that keeps asking for more stops after eight rounds.
    static int rounds;
    rounds = 0;
    EngineApplicationSlots.text2932 = [](char*, uint32_t size, uint32_t* needed) {
        ++rounds;
        *needed = size + 1;
        return 7009u;
    };
    EXPECT_EQ(HostAppText(&text), 7009u);
    // Each round asks for one byte more than it got, so neither the size limit nor the same-size
    // rule ends this; only the round count does.
    EXPECT_EQ(rounds, 8);
}

TEST_F(HostHandlerTest, FilesTimesAndReservedIds)
{
    uint64_t space = 0;
    const uint16_t root[] = {'/', 't', 'm', 'p', 0};
    const uint16_t missing[] = {'/', 'n', 'o', '/', 's', 'u', 'c', 'h', 0};
    EXPECT_EQ(HostPathFreeSpace(root, &space), 0u);
    EXPECT_GT(space, 0u);
    EXPECT_EQ(HostPathFreeSpace(missing, &space), 5000u);
    // A null path counts as a failed lookup here, while HostFileAge reports it as a bad argument,
    // 7010.
    EXPECT_EQ(HostPathFreeSpace(nullptr, &space), 5000u);
    uint64_t age = 0;
    EXPECT_EQ(HostFileAge(root, &age), 0u);
    EXPECT_EQ(HostFileAge(missing, &age), 5000u);
    EXPECT_EQ(HostFileAge(nullptr, &age), 7010u);

    char out[32];
    // 86400 * 365 seconds is 365 days after 1970-01-01, and 1970 was no leap year.
    EXPECT_EQ(HostFormatTime(86400 * 365, 0, 1, out, sizeof out, "%Y-%m-%d"), 0u);
    EXPECT_STREQ(out, "1971-01-01");
    EXPECT_EQ(HostFormatTime(0, 0, 1, nullptr, 0, "%Y"), 0u);
    EXPECT_EQ(HostFormatTime(0, 1, 1, out, 2, "%Y-%m-%d"), 5000u);
    EXPECT_EQ(HostFormatTime(1, 0, 1, out, sizeof out, nullptr), 7010u);

    int dummy;
    // The reserved id does not succeed in either form: the null pointer only changes the code from
    // 5000 to 7010.
    EXPECT_EQ(HostReserved2004(H(0), H(0), &dummy, H(0)), 5000u);
    EXPECT_EQ(HostReserved2004(H(0), H(0), nullptr, H(0)), 7010u);
}

TEST_F(HostHandlerTest, LockedCoreCallsNeedTheModuleLock)
{
    // Declared before the context, so the fake is destroyed after it; the state stored there
    // points into the fake.
    FakeModule core;
    TestContext context;
    EngineCurrentScope current(context.get());
    context.Put(2, core.NewState(), ENGINE_FLAG_CORE);
    EXPECT_EQ(HostCoreCall11005(H(1), H(2), H(3), H(4)), 7015u);
    EXPECT_EQ(HostModuleLock(), 7015u);
    EXPECT_EQ(HostWakeScannerWorker(), 7000u);
    // From here on the module lock exists, and the calls that answered 7015 succeed.
    ASSERT_EQ(ScannerApiStart(context.get()), 0);
    EXPECT_EQ(HostCoreCall11005(H(1), H(2), H(3), H(4)), 0u);
    EXPECT_EQ(core.Calls().back().api, 11005u);
    EXPECT_EQ(core.Calls().back().words, (std::vector<EngineWord>{1, 2, 3, 4}));
    EXPECT_EQ(HostCoreCall11007(H(8), H(9)), 0u);
    EXPECT_EQ(core.Calls().back().words, (std::vector<EngineWord>{8, 9}));
    EXPECT_EQ(HostModuleLock(), 0u);
    EXPECT_EQ(HostModuleUnlock(), 0u);
    EXPECT_EQ(HostWakeScannerWorker(), 0u);
    EXPECT_EQ(HostCoreCall4071(H(1), H(2), H(3), H(4), H(5)), 0u);
    EXPECT_EQ(core.Calls().back().api, 4071u);
    EXPECT_EQ(core.Calls().back().words, (std::vector<EngineWord>{1, 2, 3, 4, 5}));

    // The lock outlives the service, the calls under it do not.
    ASSERT_EQ(ScannerApiStop(context.get()), 0);
    EXPECT_NE(ScannerModuleLock(context.get()), nullptr);
    EXPECT_EQ(HostCoreCall11005(H(1), H(2), H(3), H(4)), 7015u);
    EXPECT_EQ(HostModuleLock(), 7015u);
    EXPECT_EQ(ScannerApiRequest(context.get(), nullptr), 7015u);
}

} // namespace
