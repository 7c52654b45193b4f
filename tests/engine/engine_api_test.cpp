/*
 * Exercises the EngineApp wrappers over the global table EngineApplicationSlots, first with the
 * slots empty and then with them filled. The small functions at the top return or write fixed
 * values, which the wrappers must hand back to the caller. The fixture saves the table before a
 * test and restores it afterwards, because the table is shared by the whole process.
 */
#include "engine/engine_api.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

uint32_t FilledText(char* buffer, uint32_t size)
{
    std::snprintf(buffer, size, "filled");
    return 0;
}

uint32_t SlotType()
{
    // Differs from 4, the type reported for an empty slot, so the test can tell that the slot was
    // really called.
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
    // The slot returns the mask itself; the wrapper stores it through the caller's pointer and
    // returns 0 as its status.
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
    // Must survive the calls below: an empty slot gives an error code and leaves the output buffer
    // alone.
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
    EngineApplicationSlots = {};
    EngineApplicationSlots.dataPath = FilledText;
    EngineApplicationSlots.productName = FilledText;
    EngineApplicationSlots.packageName = FilledText;
    EngineApplicationSlots.appType = SlotType;
    EngineApplicationSlots.osVersion = SlotOsVersion;
    EngineApplicationSlots.osketAvailable = SlotOsketMissing;
    EngineApplicationSlots.moduleSelection = SlotMask;
    char text[16] = "";
    EXPECT_EQ(EngineAppDataPath(text, sizeof text), 0u);
    EXPECT_STREQ(text, "filled");
    EXPECT_EQ(EngineAppType(), 9u);
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t patch = 0;
    EXPECT_EQ(EngineAppOsVersion(&major, &minor, &patch, text, sizeof text), 0u);
    // Folds the three parts into one number, 1 * 100 + 2 * 10 + 3 = 123, so swapped outputs would
    // fail.
    EXPECT_EQ(major * 100 + minor * 10 + patch, 123u);
    EXPECT_STREQ(text, "1.2.3");
    uint32_t mask = 0;
    EXPECT_EQ(EngineAppModuleSelection(nullptr, &mask), 0u);
    EXPECT_EQ(mask, 0x4400u);
    // A slot's own answer is passed on.
    EXPECT_EQ(EngineAppOsketAvailable(), 7000u);
}

} // namespace
