// The runtime's module holders over signed test modules and the real host.
#include "engine/engine_context.h"
#include "engine/module_loader.h"
#include "engine/module_states.h"
#include "module_fixtures.h"
#include "runtime/confeng.h"
#include "runtime/osket.h"
#include "runtime/ref_module.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Sets up two folders with different loader modules: the translator and osket load from the first,
// while the configuration module loads only from the second. The test keys are installed before
// any load, and TearDown takes them back because the setting would outlive the fixture.
class RealModules : public testing::Test
{
protected:
    void SetUp() override
    {
        setenv("MODMAPDIR", PELKS_BINARY_DIR, 1);
        ModuleSetTrustedKeysForTests(keys_.List("root"));
        withoutConfeng_.InstallLoader("versions");
        withConfeng_.InstallLoader("engine_context");
    }
    void TearDown() override { ModuleSetTrustedKeysForTests(nullptr); }

    TestKeys keys_;
    TempModuleDir withoutConfeng_{"holders_versions"};
    TempModuleDir withConfeng_{"holders_context"};
};

TEST_F(RealModules, TranslatorAndOsketOpenFromTheFirstDirectory)
{
    RefModule* translator = new RefModule(18, withoutConfeng_.Dir().c_str(), withConfeng_.Dir().c_str());
    EngineContext* context = translator->Load();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(EngineLoadedFlags(context, ~0u), 0x400u);
    EXPECT_STREQ(context->directories[ENGINE_DIR_MODULES], withoutConfeng_.Dir().c_str());
    translator->Unref();

    RefOsket* osket = new RefOsket(withoutConfeng_.Dir().c_str(), nullptr);
    context = osket->Load();
    ASSERT_NE(context, nullptr);
    // 0x1400 is the translator bit 0x0400 plus 0x1000, so osket brings the translator with it. The
    // same flags are read through the old pointer after Reload, so the context has to stay valid
    // across it.
    EXPECT_EQ(EngineLoadedFlags(context, ~0u), 0x1400u);
    osket->Reload();
    EXPECT_EQ(EngineLoadedFlags(context, ~0u), 0x1400u);
    osket->Unref();
}

TEST_F(RealModules, ConfengFallsBackToTheSecondDirectory)
{
    RefConfeng* confeng = new RefConfeng(withoutConfeng_.Dir().c_str(), withConfeng_.Dir().c_str());
    EngineContext* context = confeng->Load();
    ASSERT_NE(context, nullptr);
    EXPECT_STREQ(context->directories[ENGINE_DIR_MODULES], withConfeng_.Dir().c_str());
    EXPECT_EQ(EngineLoadedFlags(context, ~0u), 0x4400u);
    confeng->Unref();

    // With no second directory there is nothing to fall back to, so Load gives null. The holder is
    // still released with Unref.
    RefConfeng* nowhere = new RefConfeng(withoutConfeng_.Dir().c_str(), nullptr);
    EXPECT_EQ(nowhere->Load(), nullptr);
    nowhere->Unref();
}

} // namespace
