/*
 * Checks how a context is built from its directories and texts, and which input is refused. Paths
 * for the packages, catalogues and download cache are derived from the data directory with exactly
 * one separator, whether or not the caller gave a trailing slash. Creation returns null when a
 * directory is missing or a derived path would not fit, and a context that was created is released
 * with UpdaterDestroy.
 */
#include "updater/updater_context.h"

#include "updater/downloader.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(UpdaterCreate, BuildsThePaths)
{
    UpdaterContext* context =
        UpdaterCreate("/base/data", "/base/modules", "1.2.3.4", "0123456789012345678901234567890123", 1);
    ASSERT_NE(context, nullptr);
    EXPECT_STREQ(context->packagesDirectory, "/base/data/updfiles/");
    EXPECT_STREQ(context->lastCatalogue, "/base/data/updfiles/lastupd.ver");
    EXPECT_STREQ(context->catalogue, "/base/data/updfiles/upd.ver");
    EXPECT_STREQ(context->pcuCatalogue, "/base/data/updfiles/updpcu.ver");
    EXPECT_STREQ(context->moduleDirectory, "/base/modules/");
    ASSERT_NE(context->downloader, nullptr);
    EXPECT_STREQ(context->downloader->Cache().directory(), "/base/data/cache");
    EXPECT_STREQ(context->engineVersion, "1.2.3.4");
    // The text passed in has 34 characters and the field keeps the first 31. A long product code
    // is shortened, whereas a path that is too long makes creation fail.
    EXPECT_EQ(std::string(context->productCode), "0123456789012345678901234567890");
    EXPECT_EQ(context->is64, 1);
    EXPECT_EQ(context->stage, 0u);
    EXPECT_EQ(context->lastAttempt, 0u);
    UpdaterDestroy(context);

    context = UpdaterCreateDefault("/base/data/", "/base/modules/", nullptr, nullptr);
    ASSERT_NE(context, nullptr);
    EXPECT_STREQ(context->packagesDirectory, "/base/data/updfiles/");
    EXPECT_STREQ(context->moduleDirectory, "/base/modules/");
    EXPECT_STREQ(context->downloader->Cache().indexPath(), "/base/data/cache/index.ini");
    EXPECT_STREQ(context->engineVersion, "");
    EXPECT_EQ(context->is64, 1);
    UpdaterDestroy(context);
    // Destroying a null context is accepted, so a caller can release the result of a failed
    // creation.
    UpdaterDestroy(nullptr);
}

// An empty module directory is allowed, unlike a null one, and gets no separator: a lone slash
// would name the root folder.
TEST(UpdaterCreate, KeepsTheMirrorRunsEmptyModuleDirectoryEmpty)
{
    UpdaterContext* context = UpdaterCreate("/mirror/download", "", nullptr, nullptr, 1);
    ASSERT_NE(context, nullptr);
    EXPECT_STREQ(context->moduleDirectory, "");
    EXPECT_NE(context->mirror, nullptr);
    UpdaterDestroy(context);
}

TEST(UpdaterCreate, RefusesMissingDirectories)
{
    EXPECT_EQ(UpdaterCreate(nullptr, "/m", "", "", 0), nullptr);
    EXPECT_EQ(UpdaterCreate("", "/m", "", "", 0), nullptr);
    EXPECT_EQ(UpdaterCreate("/d", nullptr, "", "", 0), nullptr);
    // The catalogue paths must fit their fields.
    std::string longData(1010, 'd');
    EXPECT_EQ(UpdaterCreate(longData.c_str(), "/m", "", "", 0), nullptr);
    // Cut short, a module directory would name another one.
    const struct
    {
        std::string modules;
        bool fits;
    } cases[] = {
        {"/" + std::string(1022, 'm'), false},
        {"/" + std::string(1500, 'm'), false},
        {"/" + std::string(1021, 'm'), true},
        {"/" + std::string(1021, 'm') + "/", true},
    };
    // With its separator and terminator a directory must fit 1024 bytes. A slash and 1021 letters
    // make 1022 + 1 + 1 = 1024 and pass; one letter more does not. A separator already present is
    // not added again.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.modules.size());
        UpdaterContext* context = UpdaterCreate("/d", c.modules.c_str(), "", "", 0);
        if (!c.fits) {
            EXPECT_EQ(context, nullptr);
            continue;
        }
        ASSERT_NE(context, nullptr);
        std::string expected = c.modules.back() == '/' ? c.modules : c.modules + "/";
        EXPECT_EQ(std::string(context->moduleDirectory), expected);
        UpdaterDestroy(context);
    }
}

} // namespace
