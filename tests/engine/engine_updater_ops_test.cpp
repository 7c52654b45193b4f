/*
 * Tests the operations that EngineUpdaterOpsInstall places in UpdaterEngineOps, through the
 * updater functions that use them. One test scans a temporary directory of module files, first
 * with the built-in key and then with a test key. The other asks for the core module's text while
 * the current context changes. Both tests install the operations first and stop if the pointer is
 * still null.
 */
#include "engine/engine_updater_ops.h"

#include "engine/engine_context.h"
#include "engine/module_loader.h"
#include "fake_module.h"
#include "module_fixtures.h"
#include "test_context.h"
#include "updater/module_verify.h"
#include "updater/updater_engine_ops.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// The updater's own module-file scan over the engine's table: the signed
// test loader is loaded with the host dispatcher and asked about each file.
TEST(EngineUpdaterOps, TheUpdaterScansModuleFilesThroughTheEnginesLoader)
{
    setenv("MODMAPDIR", PELKS_BINARY_DIR, 1);
    TestKeys keys;
    TempModuleDir dir("updater_ops");
    dir.InstallLoader("updater_loader");
    std::ofstream(dir.Path("qm001_64.dat"), std::ios::binary) << "FAKEMOD sorinth64 2.0.0.5 5 1\nbody";
    std::ofstream(dir.Path("qm002_64.dat"), std::ios::binary) << "FAKEMOD engine64 3.1.0.0 31 1\nbody";
    EngineUpdaterOpsInstall();
    ASSERT_NE(UpdaterEngineOps, nullptr);

    ComponentList refused;
    EXPECT_FALSE(ScanModuleFiles(&refused, dir.Dir().c_str(), 0))
        << "the production key refuses the test loader";
    EXPECT_EQ(refused.GetSize(), 0);

    ModuleSetTrustedKeysForTests(keys.List("root"));
    ComponentList list;
    EXPECT_TRUE(ScanModuleFiles(&list, dir.Dir().c_str(), 0));
    ModuleSetTrustedKeysForTests(nullptr);
    std::map<std::string, uint64_t> builds;
    for (long i = 0; i < list.GetSize(); ++i)
        builds[list[i].type] = list[i].versionNumber;
    // The loader is listed beside the two data files. A data file's number comes from the fourth
    // header field, so engine64 gives 31 and not its version 3.1.0.0.
    EXPECT_EQ(builds, (std::map<std::string, uint64_t>{{"engine64", 31}, {"loader64", 7}, {"sorinth64", 5}}));
}

// The mirror's user agent asks the core module of the thread's current
// context; without one the text stays empty.
TEST(EngineUpdaterOps, TheCoresTextComesFromTheCurrentContext)
{
    EngineUpdaterOpsInstall();
    ASSERT_NE(UpdaterEngineOps, nullptr);
    EXPECT_STREQ(UpdaterEngineVersionText(), "6.5.432");
    char text[16];
    // The fill shows that a failing call still writes the terminator.
    memset(text, 'z', sizeof text);
    EXPECT_NE(UpdaterCoreQueryText(text, sizeof text), 0u);
    EXPECT_STREQ(text, "");

    TestContext context(0, "/tmp");
    FakeModule core;
    core.Respond([](uint32_t api, const EngineWord* w) {
        if (api != 4034 || w[0] != 3)
            return 1u;
        auto* answer = reinterpret_cast<uint8_t*>(w[3]);
        // The answer's third 32-bit word holds 12, the byte position where the text is then
        // written.
        reinterpret_cast<uint32_t*>(answer)[2] = 12;
        strcpy(reinterpret_cast<char*>(answer) + 12, "; CORE 12345678901");
        return 0u;
    });
    context.Put(2, core.NewState(), ENGINE_FLAG_CORE);
    EXPECT_NE(UpdaterCoreQueryText(text, sizeof text), 0u) << "no context is current";
    EngineCurrentScope current(context.get());
    EXPECT_EQ(UpdaterCoreQueryText(text, sizeof text), 0u);
    // Fifteen of the 18 characters and a terminator fill the 16 bytes.
    EXPECT_STREQ(text, "; CORE 12345678") << "cut to the buffer";
}

} // namespace
