#include "engine/engine_updater_ops.h"

#include "engine/module_loader.h"
#include "module_fixtures.h"
#include "updater/module_verify.h"
#include "updater/updater_engine_ops.h"

#include <gtest/gtest.h>

#include <cstdlib>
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
    EXPECT_EQ(builds, (std::map<std::string, uint64_t>{{"engine64", 31}, {"loader64", 7}, {"sorinth64", 5}}));
}

} // namespace
