#include "engine/engine_api.h"

#include <gtest/gtest.h>

#include <cstdio>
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

namespace {

uint32_t FilledText(char* buffer, uint32_t size)
{
    std::snprintf(buffer, size, "filled");
    return 0;
}

uint32_t SlotType()
{
    return 9;
}

void SlotOsVersion(uint32_t* major, uint32_t* minor, uint32_t* patch, char* text, uint32_t size)
{
    *major = 1;
    *minor = 2;
    *patch = 3;
    std::snprintf(text, size, "1.2.3");
}

uint32_t SlotMask(EngineContext*)
{
    return 0x4400;
}

uint32_t SlotOsketMissing()
{
    return 7000;
}

class EngineSlotsTest : public testing::Test
{
protected:
    void SetUp() override { saved_ = EngineApplicationSlots; }
    void TearDown() override { EngineApplicationSlots = saved_; }

    EngineApplicationSlotTable saved_;
};

TEST_F(EngineSlotsTest, EmptySlotsAnswer7000AndType4)
{
    EngineApplicationSlots = {};
    char text[16] = "untouched";
    uint32_t a = 0;
    uint32_t mask = 0x77;
    EXPECT_EQ(EngineAppDataPath(text, sizeof text), 7000u);
    EXPECT_EQ(EngineAppProductName(text, sizeof text), 7000u);
    EXPECT_EQ(EngineAppPackageName(text, sizeof text), 7000u);
    EXPECT_EQ(EngineAppOsVersion(&a, &a, &a, text, sizeof text), 7000u);
    EXPECT_EQ(EngineAppOsketAvailable(), 7000u);
    EXPECT_EQ(EngineAppModuleSelection(nullptr, &mask), 7000u);
    EXPECT_EQ(EngineAppType(), 4u);
    EXPECT_STREQ(text, "untouched");
    EXPECT_EQ(mask, 0x77u);
}

TEST_F(EngineSlotsTest, FilledSlotsAreCalled)
{
    EngineApplicationSlots = {FilledText,    FilledText,       FilledText, SlotType,
                              SlotOsVersion, SlotOsketMissing, SlotMask};
    char text[16] = "";
    EXPECT_EQ(EngineAppDataPath(text, sizeof text), 0u);
    EXPECT_STREQ(text, "filled");
    EXPECT_EQ(EngineAppType(), 9u);
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t patch = 0;
    EXPECT_EQ(EngineAppOsVersion(&major, &minor, &patch, text, sizeof text), 0u);
    EXPECT_EQ(major * 100 + minor * 10 + patch, 123u);
    EXPECT_STREQ(text, "1.2.3");
    uint32_t mask = 0;
    EXPECT_EQ(EngineAppModuleSelection(nullptr, &mask), 0u);
    EXPECT_EQ(mask, 0x4400u);
    // A slot's own answer is passed on.
    EXPECT_EQ(EngineAppOsketAvailable(), 7000u);
}

} // namespace
