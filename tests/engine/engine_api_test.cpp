#include "engine/engine_api.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

namespace {

struct OpenCase
{
    const char* label;
    uint32_t moduleId;
    bool withOut;
    const char* directory;
    uint32_t expected;
};

// Keeps test names and messages readable.
void PrintTo(const OpenCase& c, std::ostream* os)
{
    *os << c.label;
}

class EngineOpenModuleTest : public testing::TestWithParam<OpenCase>
{
};

TEST_P(EngineOpenModuleTest, AnswersWithoutLoadableModules)
{
    const OpenCase& c = GetParam();
    auto* garbage = reinterpret_cast<EngineContext*>(0x1234);
    EngineContext* context = garbage;
    uint32_t result = EngineOpenModule(c.moduleId, c.withOut ? &context : nullptr, c.directory);
    EXPECT_EQ(result, c.expected);
    if (c.withOut) {
        EXPECT_EQ(context, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, EngineOpenModuleTest,
                         testing::Values(OpenCase{"translator", 18, true, "/nowhere", 7001},
                                         OpenCase{"osket", 30, true, "/nowhere", 7001},
                                         OpenCase{"confeng", 31, true, "/nowhere", 7001},
                                         OpenCase{"confeng2", 38, true, "/nowhere", 7001},
                                         OpenCase{"notServed", 5, true, "/nowhere", 7000},
                                         OpenCase{"noOut", 18, false, "/nowhere", 7010},
                                         OpenCase{"noDirectory", 18, true, nullptr, 7010}),
                         [](const testing::TestParamInfo<OpenCase>& info) {
                             return std::string(info.param.label);
                         });

struct CallCase
{
    const char* label;
    std::function<uint32_t(EngineContext*)> call;
};

// Keeps test names and messages readable.
void PrintTo(const CallCase& c, std::ostream* os)
{
    *os << c.label;
}

class EngineCallTest : public testing::TestWithParam<CallCase>
{
};

// Class and code of the thread's last error.
uint64_t LastError(uint32_t code)
{
    return (static_cast<uint64_t>(code) << 32) | QAL_ERRCLASS_ENGINE;
}

TEST_P(EngineCallTest, MissingContextGives8000AndSetsTheLastError)
{
    QalSetLastError(QAL_ERRCLASS_QAL, 0);
    EXPECT_EQ(GetParam().call(nullptr), 8000u);
    EXPECT_EQ(QalGetLastError(), LastError(8000));
}

TEST_P(EngineCallTest, ContextWithoutModuleGives7015)
{
    QalSetLastError(QAL_ERRCLASS_QAL, 0);
    EXPECT_EQ(GetParam().call(reinterpret_cast<EngineContext*>(0x1000)), 7015u);
    EXPECT_EQ(QalGetLastError(), LastError(7015));
}

uint16_t g_lang;
uint32_t g_word;
uint16_t g_units[4];
unsigned char g_bytes[64];

INSTANTIATE_TEST_SUITE_P(
    Calls, EngineCallTest,
    testing::Values(
        CallCase{"SetLang", [](EngineContext* c) { return TranslatorSetLang(c, 9); }},
        CallCase{"GetLang", [](EngineContext* c) { return TranslatorGetLang(c, &g_lang); }},
        CallCase{"GetStringLang",
                 [](EngineContext* c) {
                     qstd::allocator_table table = {nullptr, nullptr, nullptr};
                     qstd::basic_string<unsigned short> s(&table);
                     return TranslatorGetStringLang(c, 1, 1033, 1, &s);
                 }},
        CallCase{"DisklogAlloc",
                 [](EngineContext* c) {
                     STranslatorExParams list[] = {{0, 0}};
                     return TranslatorDisklogAlloc(c, 2, g_bytes, 8, 1, g_bytes, sizeof g_bytes, list);
                 }},
        CallCase{"GetHeader",
                 [](EngineContext* c) {
                     uint32_t size = 4;
                     STranslatorExParams list[] = {{0, 0}};
                     return TranslatorGetHeader(c, 1, 2, g_units, &size, list);
                 }},
        CallCase{"GetSerializedLog",
                 [](EngineContext* c) { return TranslatorGetSerializedLog(c, 1, 2, 3, 4, 5, 6, nullptr); }},
        CallCase{"IsOsSupported", [](EngineContext* c) { return OsketIsOsSupported(c, 0x090A, &g_word); }},
        CallCase{"Confeng21500", [](EngineContext* c) { return ConfengCall21500(c, 38, g_bytes); }},
        CallCase{"ConfengRpc", [](EngineContext* c) { return ConfengRpc(c, 38, g_bytes); }},
        CallCase{"Confeng21506", [](EngineContext* c) { return ConfengCall21506(c, 38, g_bytes, g_bytes); }},
        CallCase{"Confeng21507", [](EngineContext* c) { return ConfengCall21507(c, 38, g_bytes, g_bytes); }},
        CallCase{"Confeng21516", [](EngineContext* c) { return ConfengCall21516(c, 38, 1, 2); }},
        CallCase{"Confeng21514", [](EngineContext* c) { return ConfengCall21514(c, 38, 1, 2, 3); }},
        CallCase{"Confeng21518", [](EngineContext* c) { return ConfengCall21518(c, 38, 1, 2, 3); }},
        CallCase{"Confeng21517", [](EngineContext* c) { return ConfengCall21517(c, 38); }}),
    [](const testing::TestParamInfo<CallCase>& info) { return std::string(info.param.label); });

TEST(EngineHost, ReloadFailsAndSlotsStartEmpty)
{
    EXPECT_EQ(EngineReloadModules(nullptr), -1);
    EngineCloseModule(nullptr);
    EXPECT_EQ(EngineApplicationSlots.dataPath, nullptr);
    EXPECT_EQ(EngineApplicationSlots.productName, nullptr);
    EXPECT_EQ(EngineApplicationSlots.packageName, nullptr);
    EXPECT_EQ(EngineApplicationSlots.appType, nullptr);
    EXPECT_EQ(EngineApplicationSlots.osVersion, nullptr);
    EXPECT_EQ(EngineApplicationSlots.osketAvailable, nullptr);
    EXPECT_EQ(EngineApplicationSlots.moduleSelection, nullptr);
}

} // namespace
