/*
 * Checks that each wrapper turns its arguments into the right call id and words for the right
 * module, and that it refuses incomplete setups. The table kCases drives two parameterised tests:
 * one with a working fake module that records what it receives, one that builds the setup up step
 * by step and checks the code of each refusal. Both watch the last error, which some wrappers
 * store and others leave alone. The tests after the table cover wrappers that convert their input,
 * build a request or treat their output in a special way.
 */
#include "engine/module_wrappers.h"

#include "fake_module.h"
#include "test_context.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

namespace {

using Words = std::vector<EngineWord>;

// One wrapper with the call it must make. A flag of 0 means that the module needs no flag in the
// context, as in the core rows. The label becomes part of the test name, so it has to be unique
// and made of letters, digits and underscores.
struct WrapperCase
{
    const char* label;
    uint32_t moduleId;
    uint32_t flag;
    uint32_t api;
    // True if the wrapper stores its result as the last error with the engine class; false if it
    // leaves the last error as it was.
    bool storesError;
    std::function<uint32_t(EngineContext*)> call;
    Words words;
};

void PrintTo(const WrapperCase& c, std::ostream* os)
{
    *os << c.label;
}

// Distinct words, so a word in the wrong place shows.
constexpr EngineWord W1 = 0x1111000000000011u;
// W1, W3, W5 and W9 need more than 32 bits, so a shortened word shows as well: W1 would arrive as
// 0x11.
constexpr EngineWord W2 = 0x22220022u;
constexpr EngineWord W3 = 0x3333000000000033u;
constexpr EngineWord W4 = 0x44u;
constexpr EngineWord W5 = 0x5555000000000055u;
constexpr EngineWord W6 = 0x66u;
constexpr EngineWord W7 = 0x77770077u;
constexpr EngineWord W8 = 0x88u;
constexpr EngineWord W9 = 0x9999000000000099u;

// Made-up addresses that are compared as words, so neither the wrappers nor the fake may read
// through them.
uint32_t* const kP = reinterpret_cast<uint32_t*>(0x7000);
uint16_t* const kU = reinterpret_cast<uint16_t*>(0x7100);
auto* const kL = reinterpret_cast<STranslatorExParams*>(0x7200);
auto* const kS = reinterpret_cast<qstd::basic_string<unsigned short>*>(0x7300);

EngineWord P(const void* p)
{
    return reinterpret_cast<EngineWord>(p);
}

// The words are what the module receives, not what the caller passes: CoreCall4060 takes none and
// sends three zeros, TranslatorGetLang adds two zeros to its pointer, and the Confeng calls use
// the id 31 or 38 to choose the module without sending it on.
const WrapperCase kCases[] = {
    {"CoreCall3024",
     2,
     0,
     3024,
     false,
     [](EngineContext* c) { return CoreCall3024(c, W1, W2, W3, W4, W5, W6, W7); },
     {W1, W2, W3, W4, W5, W6, W7}},
    {"CoreCall4059",
     2,
     0,
     4059,
     false,
     [](EngineContext* c) { return CoreCall4059(c, W1, W2, W3); },
     {W1, W2, W3}},
    {"CoreCall4034",
     2,
     0,
     4034,
     true,
     [](EngineContext* c) { return CoreCall4034(c, W1, W2, W3, W4, W5, W6); },
     {W1, W2, W3, W4, W5, W6}},
    {"CoreCall4060", 2, 0, 4060, false, [](EngineContext* c) { return CoreCall4060(c); }, {0, 0, 0}},
    {"CoreCall4083",
     2,
     0,
     4083,
     true,
     [](EngineContext* c) { return CoreCall4083(c, W1, W2, W3, W4, W5, W6, W7, W8, W9); },
     {W1, W2, W3, W4, W5, W6, W7, W8, W9}},
    {"CoreCall4100", 2, 0, 4100, true, [](EngineContext* c) { return CoreCall4100(c); }, {}},
    {"CoreCall4071",
     2,
     0,
     4071,
     false,
     [](EngineContext* c) { return CoreCall4071(c, W1, W2, W3, W4, W5); },
     {W1, W2, W3, W4, W5}},
    {"CoreCall4084", 2, 0, 4084, true, [](EngineContext* c) { return CoreCall4084(c, W1); }, {W1}},
    {"TranslatorSetLang",
     18,
     0x400,
     18000,
     true,
     [](EngineContext* c) { return TranslatorSetLang(c, 0x0409); },
     {0x0409}},
    {"TranslatorGetLang",
     18,
     0x400,
     18015,
     true,
     [](EngineContext* c) { return TranslatorGetLang(c, reinterpret_cast<uint16_t*>(kP)); },
     {P(kP), 0, 0}},
    {"TranslatorCall18001",
     18,
     0x400,
     18001,
     true,
     [](EngineContext* c) { return TranslatorCall18001(c, W1, W2, W3); },
     {W1, W2, W3}},
    {"TranslatorGetStringLang",
     18,
     0x400,
     18017,
     true,
     [](EngineContext* c) { return TranslatorGetStringLang(c, 0x14100003, 1031, 1, kS); },
     {0x14100003, 1031, 1, P(kS)}},
    {"TranslatorDisklogAlloc",
     18,
     0x400,
     18007,
     true,
     [](EngineContext* c) { return TranslatorDisklogAlloc(c, 7, kP, 12, 1, kU, 64, kL); },
     {7, P(kP), 12, 1, P(kU), 64, P(kL)}},
    {"TranslatorGetHeader",
     18,
     0x400,
     18008,
     true,
     [](EngineContext* c) { return TranslatorGetHeader(c, 5, 6, kU, kP, kL); },
     {5, 6, P(kU), P(kP), P(kL)}},
    {"TranslatorGetSerializedLog",
     18,
     0x400,
     18010,
     true,
     [](EngineContext* c) { return TranslatorGetSerializedLog(c, W1, W2, W3, W4, W5, W6, kL); },
     {W1, W2, W3, W4, W5, W6, P(kL)}},
    {"ProtoscanCall19207",
     20,
     0x100,
     19207,
     true,
     [](EngineContext* c) { return ProtoscanCall19207(c); },
     {}},
    {"ProtoscanCall19200",
     20,
     0x100,
     19200,
     true,
     [](EngineContext* c) { return ProtoscanCall19200(c, W1, W2, W3, W4); },
     {W1, W2, W3, W4}},
    {"ParentalCall19419",
     21,
     0x200,
     19419,
     true,
     [](EngineContext* c) { return ParentalCall19419(c, W1, W2, W3); },
     {W1, W2, W3}},
    {"ParentalCall19409", 21, 0x200, 19409, true, [](EngineContext* c) { return ParentalCall19409(c); }, {}},
    {"OsketIsOsSupported",
     30,
     0x1000,
     20804,
     true,
     [](EngineContext* c) { return OsketIsOsSupported(c, 0x000E0A, kP); },
     {0x000E0A, P(kP)}},
    {"OsketCall20800",
     30,
     0x1000,
     20800,
     true,
     [](EngineContext* c) { return OsketCall20800(c, W1, W2, W3, W4); },
     {W1, W2, W3, W4}},
    {"ConfengCall21500",
     31,
     0x2000,
     21500,
     true,
     [](EngineContext* c) { return ConfengCall21500(c, 31, kP); },
     {P(kP)}},
    {"ConfengRpc38",
     38,
     0x4000,
     21504,
     true,
     [](EngineContext* c) { return ConfengRpc(c, 38, kP); },
     {P(kP)}},
    {"ConfengCall21514",
     38,
     0x4000,
     21514,
     true,
     [](EngineContext* c) { return ConfengCall21514(c, 38, W1, W2, W3); },
     {W1, W2, W3}},
    {"ConfengCall21517",
     31,
     0x2000,
     21517,
     true,
     [](EngineContext* c) { return ConfengCall21517(c, 31); },
     {}},
};

class WrapperTest : public testing::TestWithParam<WrapperCase>
{
};

TEST_P(WrapperTest, IdAndWordsReachTheModuleWithTheContextCurrent)
{
    const WrapperCase& c = GetParam();
    TestContext context;
    FakeModule module;
    EngineContext* seen = nullptr;
    module.Respond([&](uint32_t, const EngineWord*) {
        seen = EngineCurrentContext();
        return 4242u;
    });
    context.Put(c.moduleId, module.NewState(), c.flag);
    // A known start value: wrappers that store nothing must leave it, the others must replace it
    // with 4242.
    QalSetLastError(QAL_ERRCLASS_QAL, 0);

    EXPECT_EQ(c.call(context.get()), 4242u);

    auto calls = module.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].api, c.api);
    EXPECT_EQ(calls[0].words, c.words);
    // The context is current while the module answers and no longer once the wrapper has returned.
    EXPECT_EQ(seen, context.get());
    EXPECT_EQ(EngineCurrentContext(), nullptr);
    EXPECT_EQ(QalGetLastError(), c.storesError ? LastErrorOf(QAL_ERRCLASS_ENGINE, 4242) : LastErrorOf(2, 0));
}

// Walks from nothing to an almost complete setup: no context gives 8000, a missing flag 7015, a
// flag without a state 3101, and a state whose module has no dispatch 7015 again. The last error
// is reset before each call, as a code left by the step before could pass for a new one.
TEST_P(WrapperTest, MissingContextFlagStateOrDispatchAreRefused)
{
    const WrapperCase& c = GetParam();
    uint64_t untouched = LastErrorOf(QAL_ERRCLASS_QAL, 0);
    auto expectError = [&](uint32_t code) {
        EXPECT_EQ(QalGetLastError(), c.storesError ? LastErrorOf(QAL_ERRCLASS_ENGINE, code) : untouched);
    };

    QalSetLastError(QAL_ERRCLASS_QAL, 0);
    EXPECT_EQ(c.call(nullptr), 8000u);
    expectError(8000);

    TestContext context;
    QalSetLastError(QAL_ERRCLASS_QAL, 0);
    uint32_t empty = c.call(context.get());
    // The flag is looked at before the state, so flagged modules answer 7015 here; core rows need
    // no flag and get straight to 3101.
    EXPECT_EQ(empty, c.flag != 0 ? 7015u : 3101u);
    expectError(empty);

    if (c.flag != 0) {
        EngineFlagsAdd(context.get(), c.flag);
        QalSetLastError(QAL_ERRCLASS_QAL, 0);
        EXPECT_EQ(c.call(context.get()), 3101u);
        expectError(3101);
    }

    FakeModule module;
    module.WithoutDispatch();
    context.Put(c.moduleId, module.NewState(), c.flag);
    QalSetLastError(QAL_ERRCLASS_QAL, 0);
    EXPECT_EQ(c.call(context.get()), 7015u);
    expectError(7015);
}

INSTANTIATE_TEST_SUITE_P(Wrappers, WrapperTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<WrapperCase>& info) {
                             return std::string(info.param.label);
                         });

TEST(WrapperRules, ConfengWithAnIdWithoutFlagAnswers7015)
{
    TestContext context;
    EXPECT_EQ(ConfengCall21500(context.get(), 25, nullptr), 7015u);
    EXPECT_EQ(QalGetLastError(), LastErrorOf(QAL_ERRCLASS_ENGINE, 7015));
}

TEST(WrapperRules, CoreCall4050RefusesAnEmptyNameWithoutTouchingTheLastError)
{
    TestContext context;
    FakeModule module;
    context.Put(2, module.NewState(), 0);
    // Not 0, so that both clearing and overwriting the last error would show.
    QalSetLastError(QAL_ERRCLASS_QAL, 77);
    EXPECT_EQ(CoreCall4050(context.get(), "", 10), UINT32_MAX);
    EXPECT_EQ(CoreCall4050(context.get(), nullptr, 10), UINT32_MAX);
    EXPECT_EQ(CoreCall4050(context.get(), "name", 0), UINT32_MAX);
    EXPECT_EQ(QalGetLastError(), LastErrorOf(QAL_ERRCLASS_QAL, 77));
    EXPECT_TRUE(module.Calls().empty());

    std::u16string received;
    // The narrow name reaches the module as a UTF-16 string; it is copied here because the check
    // runs after the call has returned.
    module.Respond([&](uint32_t, const EngineWord* w) {
        received = reinterpret_cast<const char16_t*>(w[0]);
        return 0u;
    });
    EXPECT_EQ(CoreCall4050(context.get(), "name", 9), 0u);
    EXPECT_EQ(received, u"name");
    EXPECT_EQ(module.Calls().at(0).words.at(1), 9u);
}

// The module writes 99 through its third word on both calls, yet the caller sees it only when the
// result is not 0. Passing the caller's pointer straight through would already fail the first
// half, where `value` must stay 5.
TEST(WrapperRules, Translator18002HandsBackTheModulesWordOnFailureOnly)
{
    TestContext context;
    FakeModule module;
    uint32_t answer = 0;
    module.Respond([&](uint32_t, const EngineWord* w) {
        *reinterpret_cast<uint32_t*>(w[2]) = 99;
        return answer;
    });
    context.Put(18, module.NewState(), 0x400);

    uint32_t value = 5;
    EXPECT_EQ(TranslatorCall18002(context.get(), 1, 2, &value), 0u);
    EXPECT_EQ(value, 5u);

    answer = 18002;
    EXPECT_EQ(TranslatorCall18002(context.get(), 1, 2, &value), 18002u);
    EXPECT_EQ(value, 99u);
    EXPECT_EQ(QalGetLastError(), LastErrorOf(QAL_ERRCLASS_ENGINE, 18002));
}

// What the fake saw of a request, kept as a copy since the checks run after the wrapper has
// returned.
struct Query
{
    uint32_t header[5];
    std::vector<uint8_t> rest;
    EngineWord kind;
    EngineWord replySize;
};

TEST(WrapperRules, CoreQueriesBuildTheirRequestAndAnswerFromTheThirdReplyWord)
{
    TestContext context;
    FakeModule module;
    Query seen{};
    uint32_t third = 1;
    module.Respond([&](uint32_t, const EngineWord* w) {
        const auto* request = reinterpret_cast<const uint8_t*>(w[1]);
        memcpy(seen.header, request, sizeof seen.header);
        seen.kind = w[0];
        seen.replySize = w[4];
        seen.rest.assign(request + 20, request + w[2]);
        // The last of the three reply words, bytes 8 to 11 of 12, carries the answer.
        reinterpret_cast<uint32_t*>(w[3])[2] = third;
        return 0u;
    });
    context.Put(2, module.NewState(), 0);
    EngineContext* holder = context.get();

    bool answer = false;
    ASSERT_EQ(CoreInfoQueryUrl(&holder, "https://host.example/x", &answer), 0);
    EXPECT_TRUE(answer);
    // The scheme before the colon is dropped and the rest is sent as two-byte characters, low byte
    // first, with a two-byte zero at the end: 17 characters give 36 bytes, so header word 3 is 20
    // + 36 = 56.
    std::vector<uint8_t> expected;
    for (char ch : std::string("://host.example/x")) {
        expected.push_back(static_cast<uint8_t>(ch));
        expected.push_back(0);
    }
    expected.insert(expected.end(), {0, 0});
    EXPECT_EQ(seen.rest, expected);
    EXPECT_EQ(seen.header[0], 20u);
    EXPECT_EQ(seen.header[1], 1u);
    EXPECT_EQ(seen.header[2], 20u);
    EXPECT_EQ(seen.header[3], 20u + expected.size());
    EXPECT_EQ(seen.header[4], 0u);
    EXPECT_EQ(seen.kind, 1u);
    EXPECT_EQ(seen.replySize, 12u);

    third = 0;
    // No text this time: header word 2 is 0, the address bytes start at offset 20, and word 4
    // holds their length, 4.
    CoreQueryAddress address{2, 4, {10, 0, 0, 1}};
    ASSERT_EQ(CoreInfoQueryAddress(&holder, &address, &answer), 0);
    EXPECT_FALSE(answer);
    EXPECT_EQ(seen.rest, (std::vector<uint8_t>{10, 0, 0, 1}));
    EXPECT_EQ(seen.header[2], 0u);
    EXPECT_EQ(seen.header[3], 20u);
    EXPECT_EQ(seen.header[4], 4u);

    module.ClearCalls();
    // A length of 17 is refused before the module is called; the calls were cleared so that the
    // empty list speaks for this query alone.
    address.length = 17;
    EXPECT_EQ(CoreInfoQueryAddress(&holder, &address, &answer), -1);
    EXPECT_TRUE(module.Calls().empty());

    // Without a scheme nothing is dropped: 9 characters and the terminator make 20 bytes.
    ASSERT_EQ(CoreInfoQueryUrl(&holder, "no-scheme", &answer), 0);
    EXPECT_EQ(seen.rest.size(), 2u * 10);

    EngineContext* none = nullptr;
    EXPECT_EQ(CoreInfoQueryUrl(&none, "x", &answer), -1);
}

} // namespace
