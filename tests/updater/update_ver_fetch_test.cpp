// The catalogue fetch: where each server's cached copy lives and the
// compatibility list embedded in a catalogue.
#include "updater/update_ver_fetch.h"

#include "base/tu_string.h"
#include "platform/profile.h"
#include "updater/updater_context.h"

#include "test_dir.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ServerCache, FolderNamedFromSchemeHostAndPort)
{
    UpdaterContext* context = UpdaterCreate("/data", "/modules", "", "", 0);
    ASSERT_NE(context, nullptr);
    struct Case
    {
        const char* server;
        const char* expected; // below the packages directory; NULL: none
    } cases[] = {
        {"http://upd.example:8080/pub/sub/", "http_upd.example_8080/update.ver"},
        {"https://upd.example", "https_upd.example/update.ver"},
        {"//share/folder/", "file_share/update.ver"},
        {"http:", "http_/update.ver"},
        {"upd.example/pub", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        char out[1024] = "x";
        EXPECT_EQ(ServerCacheFileName(context, c.server, out, sizeof out), c.expected != nullptr) << c.server;
        EXPECT_EQ(std::string(out), c.expected ? std::string(context->packagesDirectory) + c.expected : "")
            << c.server;
    }
    char small[20] = "x";
    EXPECT_FALSE(ServerCacheFileName(context, "http://upd.example/", small, sizeof small));
    EXPECT_STREQ(small, "");
    UpdaterDestroy(context);
}

struct CompatList : UpdTestDir
{
};

TEST_F(CompatList, ExtractedFromTheCatalogueOrCleared)
{
    UpdaterContext* context = UpdaterCreate(Path("data").c_str(), Path("modules").c_str(), "", "", 0);
    ASSERT_NE(context, nullptr);
    std::filesystem::create_directories(Path("modules"));
    struct Case
    {
        const char* catalogue;
        const char* extracted; // NULL: the path is cleared
    } cases[] = {
        {"[COMPATLIST]\nfile=compat\n[compat]\ndata0000=SGVs\ndata0001=bG8=\n", "Hello"},
        // A named section that is not there holds no chunk: an empty list.
        {"[COMPATLIST]\nfile=missing\n[compat]\ndata0000=SGVs\n", ""},
        {"[COMPATLIST]\nfile=compat\n[compat]\ndata0000=SGV*s\n", nullptr},
        {"[SETUP]\nx=1\n", nullptr},
    };
    for (const Case& c : cases) {
        Write("data/updfiles/upd.ver", c.catalogue);
        IniCacheDrop(context->catalogue);
        std::string target = Path("modules/mod_comp.dat");
        std::filesystem::remove(target);
        TuStrCopy(context->compatListPath, sizeof context->compatListPath, target.c_str());
        ExtractCompatList(0, context);
        if (c.extracted != nullptr) {
            EXPECT_STREQ(context->compatListPath, target.c_str()) << c.catalogue;
            EXPECT_EQ(Read("modules/mod_comp.dat"), c.extracted);
        } else {
            EXPECT_STREQ(context->compatListPath, "") << c.catalogue;
            EXPECT_FALSE(Exists("modules/mod_comp.dat")) << c.catalogue;
        }
    }
    UpdaterDestroy(context);
    IniCacheClear();
}

} // namespace
