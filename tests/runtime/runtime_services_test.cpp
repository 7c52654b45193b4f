/*
 * Checks the component mask and names for the current product record, module names, update server
 * types and the cut at a line end. The component functions take their choice from the global
 * CurrentProductInfo, which the fixture saves and restores around each test. The event for an
 * unknown update server word is captured in a child process.
 */
#include "runtime/module_name.h"
#include "runtime/product_types.h"
#include "runtime/program_components.h"
#include "runtime/runtime_services.h"

#include "event_log_child.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

namespace {

using eventlog_test::ChildOutput;
using eventlog_test::RunChild;

class ComponentsTest : public testing::Test
{
protected:
    void SetUp() override { saved_ = CurrentProductInfo; }
    void TearDown() override { CurrentProductInfo = saved_; }

    ProductTypeInfo* saved_ = nullptr;
};

TEST_F(ComponentsTest, MaskFollowsTheCurrentEdition)
{
    // Row 0 gives 0x5D01. Row 1 adds 0x0200, which makes 0x5F01, the same as the mask of all
    // components. With no record only 0x4400 is left.
    CurrentProductInfo = ProductTypeRow(0);
    // core, translator, protoscan, db, unix_fw and confeng2_dunx.
    EXPECT_EQ(ComponentMask(nullptr), 0x0001u | 0x0400u | 0x0100u | 0x0800u | 0x1000u | 0x4000u);
    CurrentProductInfo = ProductTypeRow(1);
    EXPECT_EQ(ComponentMask(nullptr), 0x0001u | 0x0400u | 0x0100u | 0x0200u | 0x0800u | 0x1000u | 0x4000u);
    CurrentProductInfo = nullptr;
    EXPECT_EQ(ComponentMask(nullptr), 0x0400u | 0x4000u);
    EXPECT_EQ(AllComponentsMask(nullptr), 0x5F01u);
}

TEST_F(ComponentsTest, NamesAreAppendedOnce)
{
    CurrentProductInfo = ProductTypeRow(0);
    // The text already holds core, which must not appear twice. loader and ovenu are listed
    // although the mask has no bit for them.
    char text[256] = "core";
    EXPECT_EQ(ComponentNames(nullptr, text, sizeof text), 1);
    EXPECT_STREQ(text, "core,loader,ovenu,translator,protoscan,db,unix_fw,confeng2_dunx");

    char all[256] = "";
    AllComponentNames(nullptr, all, sizeof all);
    EXPECT_STREQ(all, "loader,core,ovenu,translator,protoscan,db,unix_fw,confeng2_dunx,parental");

    CurrentProductInfo = nullptr;
    // Twelve bytes hold eleven characters and the terminator, so the list is cut inside a name.
    char small[12] = "";
    ComponentNames(nullptr, small, sizeof small);
    EXPECT_STREQ(small, "loader,tran");
}

TEST_F(ComponentsTest, ForEachComponentWithoutRecordTakesTheUnconditionalRows)
{
    std::string names;
    ForEachComponent(
        nullptr, nullptr,
        [](const ProgramComponent* row, void* data) {
            *static_cast<std::string*>(data) += row->name + std::string(" ");
        },
        &names);
    EXPECT_EQ(names, "loader translator confeng2_dunx ");
}

TEST(ModuleName, KnownIdsAreLocalisedOthersNumbered)
{
    EXPECT_STREQ(ModuleName(38), "Configuration module");
    EXPECT_STREQ(ModuleName(18), "Translation support module");
    // An unknown id is shown minus one: 7 gives "module 6" and 100 gives "module 99".
    EXPECT_STREQ(ModuleName(7), "module 6");
    std::string other;
    // The text is copied into a string inside the thread, since the thread's buffer must not be
    // used after it ends.
    std::thread t([&other] { other = ModuleName(100); });
    t.join();
    EXPECT_EQ(other, "module 99");
    // Each thread has its own buffer.
    EXPECT_STREQ(ModuleName(7), "module 6");
}

TEST(UpdateServerType, ParseNameAndCodes)
{
    EXPECT_EQ(UpdateServerTypeParse(nullptr), kUpdateServerNormal);
    EXPECT_EQ(UpdateServerTypeParse("normal"), kUpdateServerNormal);
    // The words parsed here differ from the names given back below: prereleased against
    // prerelease, delay against delayed.
    EXPECT_EQ(UpdateServerTypeParse("prereleased"), kUpdateServerPrerelease);
    EXPECT_EQ(UpdateServerTypeParse("delay"), kUpdateServerDelayed);
    EXPECT_STREQ(UpdateServerTypeName(0), "prerelease");
    EXPECT_STREQ(UpdateServerTypeName(2), "delayed");
    EXPECT_EQ(UpdateServerTypeName(3), nullptr);
    // Types and codes are numbered differently, as type 1 has code 0, so the two must not be
    // mixed. Out of range, 9 encodes to 1 and decodes to prerelease.
    for (uint32_t type : {0u, 1u, 2u})
        EXPECT_EQ(UpdateServerTypeDecode(UpdateServerTypeEncode(type)), type);
    EXPECT_EQ(UpdateServerTypeEncode(1), 0u);
    EXPECT_EQ(UpdateServerTypeEncode(9), 1u);
    EXPECT_EQ(UpdateServerTypeDecode(9), kUpdateServerPrerelease);
}

TEST(UpdateServerType, AnUnknownWordIsReported)
{
    ChildOutput out = RunChild([] {
        eventlog_test::CaptureEvents();
        return UpdateServerTypeParse("weekly") == kUpdateServerNormal ? 0 : 1;
    });
    EXPECT_TRUE(out.Exited(0));
    EXPECT_THAT(eventlog_test::Events(out),
                testing::ElementsAre("1:event:80000000:1510007f:${Param}=av_update_server_type"));
}

TEST(TruncateAtLineEnd, CutsAtTheFirstLineEnd)
{
    char crlf[] = "one\r\ntwo";
    // Either character ends the text, whichever comes first.
    char lf[] = "a\nb\rc";
    char none[] = "plain";
    EXPECT_STREQ(TruncateAtLineEnd(crlf), "one");
    EXPECT_STREQ(TruncateAtLineEnd(lf), "a");
    EXPECT_STREQ(TruncateAtLineEnd(none), "plain");
}

} // namespace
