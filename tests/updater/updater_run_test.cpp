#include "updater/updater_run.h"

#include "test_dir.h"
#include "updater/updater_hooks.h"
#include "updater/updater_result.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(UpdaterVersionText, NeedsRoomForTheWholeText)
{
    char buffer[20];
    memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(UpdaterVersionText(buffer, 13), kUpdBufferTooSmall);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(UpdaterVersionText(buffer, 14), kUpdOk);
    EXPECT_STREQ(buffer, "9.0.65535 DEV");
    EXPECT_EQ(UpdaterVersionText(nullptr, 14), kUpdInvalidArgument);
}

int64_t FixedNow()
{
    return 1700000000;
}

class UpdaterRunParts : public UpdTestDir
{
protected:
    void SetUp() override
    {
        UpdTestDir::SetUp();
        context_ = UpdaterCreate(Path("data").c_str(), Path("modules").c_str(), "", "", 1);
        ASSERT_NE(context_, nullptr);
        memset(&profile_, 0, sizeof profile_);
        strcpy(profile_.dataDirectory, Path("data").c_str());
        UpdaterTimeHook = FixedNow;
    }
    void TearDown() override
    {
        UpdaterTimeHook = nullptr;
        UpdaterDestroy(context_);
        UpdTestDir::TearDown();
    }
    UpdaterContext* context_ = nullptr;
    UpdateProfile profile_;
};

struct HashCase
{
    const char* label;
    const char* catalogue; // NULL: no file
    bool withBuffer;
    uint32_t size;
    uint32_t result;
    uint32_t sizeOut;
    const char* text;
};

void PrintTo(const HashCase& c, std::ostream* os)
{
    *os << c.label;
}

const HashCase kHashCases[] = {
    {"no catalogue", nullptr, true, 64, kUpdNoCatalogueHash, 0, ""},
    {"empty hash", "[UP_HASH]\nhash=\n", true, 64, kUpdNoCatalogueHash, 0, ""},
    {"size query", "[UP_HASH]\nhash=abcdef\n", false, 0, kUpdInvalidArgument, 7, ""},
    {"too small", "[UP_HASH]\nhash=abcdef\n", true, 6, kUpdBufferTooSmall, 6, ""},
    {"fits", "[UP_HASH]\nhash=abcdef\n", true, 7, kUpdOk, 6, "abcdef"},
    {"cut at forty", "[UP_HASH]\nhash=0123456789012345678901234567890123456789XYZ\n", true, 64, kUpdOk, 40,
     "0123456789012345678901234567890123456789"},
};

class UpdateHash : public UpdaterRunParts, public ::testing::WithParamInterface<HashCase>
{
};

TEST_P(UpdateHash, ReadsTheLastCataloguesHash)
{
    const HashCase& c = GetParam();
    if (c.catalogue != nullptr)
        Write("data/updfiles/lastupd.ver", c.catalogue);
    char buffer[64] = {};
    uint32_t size = c.size;
    EXPECT_EQ(UpdaterGetUpdateHash(context_, c.withBuffer ? buffer : nullptr, &size), c.result);
    EXPECT_EQ(size, c.sizeOut);
    EXPECT_STREQ(buffer, c.text);
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdateHash, ::testing::ValuesIn(kHashCases));

TEST_F(UpdaterRunParts, TimesAreLoadedMarkedAndAbsentForNoContext)
{
    UpdaterLoadTimes(context_, &profile_);
    EXPECT_EQ(UpdaterGetLastUpdate(context_), kUpdNone);
    EXPECT_EQ(UpdaterGetLastUpdateAttempt(context_), kUpdNone);
    UpdaterMarkUpdated(context_, &profile_);
    EXPECT_EQ(UpdaterGetLastUpdate(context_), 1700000000u);
    std::string stored = Read("data/data.txt");
    EXPECT_NE(stored.find("LastUpdateAttempt=1700000000"), std::string::npos) << stored;
    EXPECT_NE(stored.find("LastUpdate=1700000000"), std::string::npos) << stored;

    context_->lastUpdate = 0;
    context_->lastAttempt = 0;
    UpdaterLoadTimes(context_, &profile_);
    EXPECT_EQ(UpdaterGetLastUpdate(context_), 1700000000u);
    EXPECT_EQ(UpdaterGetLastUpdateAttempt(context_), 1700000000u);
    EXPECT_EQ(UpdaterGetLastUpdate(nullptr), kUpdNone);
    EXPECT_EQ(UpdaterGetLastUpdateAttempt(nullptr), kUpdNone);
}

TEST_F(UpdaterRunParts, EngineVersionNeedsTheLastCatalogue)
{
    uint32_t id = 0;
    char text[32] = {};
    EXPECT_EQ(UpdaterGetEngineVersion(context_, &id, text, sizeof text), kUpdCannotOpen);
    Write(
        "data/updfiles/lastupd.ver",
        "[ENGINE1]\ncategory=engine\nversionid=12\nversion=3.4.5\n[ENGINE2]\ncategory=engine\nversionid=40\n"
        "version=3.5.0\n");
    EXPECT_EQ(UpdaterGetEngineVersion(context_, &id, text, sizeof text), kUpdOk);
    EXPECT_EQ(id, 40u);
    EXPECT_STREQ(text, "3.5.0");
}

} // namespace
