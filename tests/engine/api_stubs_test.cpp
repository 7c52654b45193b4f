/*
 * Drives the ApiStub functions against a test module loaded from disk and checks both directions:
 * the words that arrive in the module and the result that comes back. The fixture loads the module
 * for each test and keeps a pointer to its data block, through which a test scripts answers before
 * a call and reads the recorded calls after it. The last test loads no module and pins the result
 * for a state without a dispatch function.
 */
#include "engine/api_stubs.h"
#include "engine/module_loader.h"
#include "module_fixtures.h"
#include "recording_host.h"
#include "test_module_data.h"

#include <gtest/gtest.h>

namespace {

class ApiStubsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setenv("MODMAPDIR", PELKS_BINARY_DIR, 1);
        ModuleSetTrustedKeysForTests(keys.List("root"));
        dir.InstallLoader("plain");
        directory = U16(dir.Dir());
        // A fatal failure in SetUp makes GoogleTest skip the test body, so a body does not run
        // with data still null. TearDown runs even then.
        ASSERT_EQ(ModuleLoad(directory.data(), &state, RecordingHost, 0, nullptr, nullptr, nullptr, 0), 0u);
        data = static_cast<TestModuleData*>(state.dataBlock);
    }
    void TearDown() override
    {
        ModuleUnload(&state);
        ModuleSetTrustedKeysForTests(nullptr);
    }
    void Answer(uint32_t id, uint32_t words, uint32_t result)
    {
        // Must run before the stub call it is meant for, since the module looks the answer up
        // while it is being called.
        data->answers[data->answerCount++] = {id, words, result, 0};
    }

    TestKeys keys;
    TempModuleDir dir{"api_stubs"};
    std::vector<uint16_t> directory;
    ModuleState state{};
    TestModuleData* data = nullptr;
};

TEST_F(ApiStubsTest, WordsReachTheModuleUnchangedAndInOrder)
{
    // Several words use their upper half, so a stub that cut a word to 32 bits would show: w[0]
    // would arrive as 1 and w[4] as 5.
    const EngineWord w[9] = {0x1111000000000001, 2, 0xFFFFFFFFFFFFFFFF, 4, 0x8000000000000005, 6, 7, 8, 9};
    struct Case
    {
        uint32_t id;
        uint32_t words;
        uint32_t result;
        uint32_t (*call)(ModuleState*, const EngineWord*);
    } cases[] = {
        {4095, 0, 11, [](ModuleState* m, const EngineWord*) { return ApiStub4095(m); }},
        {21517, 0, 12, [](ModuleState* m, const EngineWord*) { return ApiStub21517(m); }},
        {60005, 1, 13, [](ModuleState* m, const EngineWord* a) { return ApiStub60005(m, a[0]); }},
        {3011, 4, 14, [](ModuleState* m, const EngineWord* a) { return ApiStub3011(m, a[0], a[1], a[2], a[3]); }},
        {11011, 7, 15,
         [](ModuleState* m, const EngineWord* a) { return ApiStub11011(m, a[0], a[1], a[2], a[3], a[4], a[5], a[6]); }},
        {4083, 9, 16,
         [](ModuleState* m, const EngineWord* a) {
             return ApiStub4083(m, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]);
         }},
    };
    for (const Case& c : cases)
        Answer(c.id, c.words, c.result);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        uint32_t before = data->recordCount;
        EXPECT_EQ(c.call(&state, w), c.result);
        ASSERT_EQ(data->recordCount, before + 1);
        const TestModuleRecord& r = data->records[before];
        EXPECT_EQ(r.apiId, c.id);
        // Comparing whole vectors checks count and order together: a stub with four words must
        // record w[0] to w[3] and nothing more.
        EXPECT_EQ(std::vector<EngineWord>(r.words, r.words + r.count), std::vector<EngineWord>(w, w + c.words));
    }
    // An id the module does not serve: its own answer, passed on.
    EXPECT_EQ(ApiStub19907(&state), 7000u);
}

TEST_F(ApiStubsTest, VersionApisAnswerFromTheModule)
{
    // The expectations below read these numbers back: instance 181, build 1801 and packed version
    // 0x10203 for module id 18. Id 30 has no entry, hence 7016.
    data->versions[0] = {18, 0, 181, 1801, 0x10203, 0, {'v', '1', '8', 0}};
    data->versionCount = 1;
    uint32_t instance = 0;
    EXPECT_EQ(ApiStub3018(&state, 18, 0, 0, 0, 0, reinterpret_cast<EngineWord>(&instance)), 0u);
    EXPECT_EQ(instance, 181u);
    uint32_t build = 0;
    const uint16_t* text = nullptr;
    EXPECT_EQ(ApiStub3022(&state, 181, reinterpret_cast<EngineWord>(&text), 0, reinterpret_cast<EngineWord>(&build), 0,
                          0, 0),
              0u);
    EXPECT_EQ(build, 1801u);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text[2], '8');
    uint32_t packed = 0;
    EXPECT_EQ(ApiStub3024(&state, 18, 0, 0, reinterpret_cast<EngineWord>(&build), reinterpret_cast<EngineWord>(&packed),
                          0, 0),
              0u);
    EXPECT_EQ(packed, 0x10203u);
    EXPECT_EQ(ApiStub3018(&state, 30, 0, 0, 0, 0, reinterpret_cast<EngineWord>(&instance)), 7016u);
}

TEST(ApiStubsWithoutDispatch, AnswerNotAvailableAndTouchNothing)
{
    ModuleInterface noDispatch{0, nullptr, nullptr};
    ModuleState state{};
    state.interface = &noDispatch;
    uint32_t out = 0xA5A5A5A5;
    EngineWord p = reinterpret_cast<EngineWord>(&out);
    EXPECT_EQ(ApiStub4099(&state), 7015u);
    // Each word is the address of out, so a write through any of them would destroy the pattern
    // checked below.
    EXPECT_EQ(ApiStub3018(&state, p, p, p, p, p, p), 7015u);
    EXPECT_EQ(ApiStub4083(&state, p, p, p, p, p, p, p, p, p), 7015u);
    EXPECT_EQ(out, 0xA5A5A5A5u);
    ModuleState detached{};
    EXPECT_EQ(ApiStub3023(&detached, p), 7015u);
}

} // namespace
