// The fake loader's patches and answers that the installer's and the
// mirror's tests rely on, through the updater's own calls.
#include "support/fake_loader.h"
#include "updater/module_verify.h"
#include "updater/test_dir.h"
#include "updater/updater_engine_ops.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

class FakeLoaderTest : public UpdTestDir
{
protected:
    void SetUp() override
    {
        UpdTestDir::SetUp();
        FakeLoader::WriteModule(Path("qm000_32.dat"), {"loader", "1", 1, 0, ""});
        loader_ = LoaderModuleOpen(dir_.c_str());
        ASSERT_NE(loader_, nullptr);
    }
    void TearDown() override
    {
        LoaderModuleClose(loader_);
        // Counted after the close above, so zero here shows that no test left a module state
        // loaded.
        EXPECT_EQ(fake_.LoadedStates(), 0);
        UpdTestDir::TearDown();
    }
    // Turns three names in the test directory into UTF-16 paths, at most 1024 units each, and
    // returns the loader's own result, where 0 means the patch applied.
    uint32_t Patch(const std::string& source, const std::string& patch, const std::string& output,
                   uint32_t flags)
    {
        uint16_t s[1024], p[1024], o[1024];
        TuLocaleToU16(Path(source).c_str(), s, 1024);
        TuLocaleToU16(Path(patch).c_str(), p, 1024);
        TuLocaleToU16(Path(output).c_str(), o, 1024);
        return UpdaterApi3011(loader_, s, p, o, flags);
    }

    FakeLoader fake_;
    void* loader_ = nullptr;
};

TEST_F(FakeLoaderTest, PatchesApplyOnlyToTheirBaseBuild)
{
    FakeLoader::WriteModule(Path("base.dat"), {"engine", "1.0", 100, 0, "AB"});
    FakeLoader::WritePatch(Path("p1"), 100, {"engine", "1.1", 101, 0, "C"});
    FakeLoader::WritePatch(Path("p2"), 101, {"engine64", "1.2", 102, 1, "D"});
    FakeLoader::WritePatch(Path("wrong"), 99, {"engine", "9", 999, 0, "X"});
    // The header names build 100, which is the build of base.dat, so the refusal comes from what
    // follows the header and not from the base.
    Write("junk", "FAKEPATCH 100\nnot a module");
    // The rows depend on their order: the first writes r1 at build 101, and the second takes r1 as
    // its source to reach build 102. The last row passes a module where a patch belongs.
    struct Case
    {
        const char* source;
        const char* patch;
        const char* output;
        uint32_t flags;
        uint32_t result;
    } cases[] = {
        {"base.dat", "p1", "r1", kUpdPatchNotLast, 0}, {"r1", "p2", "r2", 0, 0},
        {"base.dat", "wrong", "r3", 0, kFakeBadPatch}, {"base.dat", "junk", "r4", 0, kFakeBadPatch},
        {"absent", "p1", "r5", 0, kFakeBadPatch},      {"base.dat", "base.dat", "r6", 0, kFakeBadPatch},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Patch(c.source, c.patch, c.output, c.flags), c.result) << c.patch;
    auto r2 = FakeLoader::ReadModule(Path("r2"));
    ASSERT_TRUE(r2.has_value());
    EXPECT_EQ(r2->type, "engine64");
    EXPECT_EQ(r2->version, "1.2");
    EXPECT_EQ(r2->build, 102u);
    EXPECT_EQ(r2->is64, 1u);
    // Each patch adds to the body, AB then C then D, while type, version and build are those of
    // the last patch.
    EXPECT_EQ(r2->body, "ABCD");
    for (const char* absent : {"r3", "r4", "r5", "r6"})
        EXPECT_FALSE(Exists(absent)) << absent;
    ASSERT_EQ(fake_.Count(3011), 6);
    // The six patch calls are the latest ones recorded, so six back from the end is the first row.
    EXPECT_EQ(fake_.Calls()[fake_.Calls().size() - 6].flags, kUpdPatchNotLast);
    EXPECT_EQ(fake_.Calls()[fake_.Calls().size() - 6].texts[2], Path("r1"));
}

TEST_F(FakeLoaderTest, InformationTextAndInjectedFailures)
{
    fake_.SetInfoText("BPC 7");
    const uint32_t request[2] = {8, 3};
    uint8_t reply[528] = {};
    uint32_t got = 0;
    ASSERT_EQ(UpdaterApi4034(loader_, 3, request, sizeof request, reply, sizeof reply, &got), 0u);
    // The four bytes at 8 hold the offset of the text. The count below is 12 bytes ahead of the
    // text plus 6 for "BPC 7" with its closing NUL.
    uint32_t offset = 0;
    memcpy(&offset, reply + 8, 4);
    EXPECT_STREQ(reinterpret_cast<const char*>(reply + offset), "BPC 7");
    EXPECT_EQ(got, 12u + 6u);
    // Room for 8 bytes cannot take the 18 of the same answer.
    EXPECT_EQ(UpdaterApi4034(loader_, 3, request, sizeof request, reply, 8, &got), kFakeReplySmall);

    for (uint32_t api : {4034u, 3027u, 3026u})
        fake_.Fail(api, 5555);
    EXPECT_EQ(UpdaterApi4034(loader_, 3, request, sizeof request, reply, sizeof reply, &got), 5555u);
    uint16_t type[] = {'x', 0};
    uint32_t mark = 0, id = 0;
    EXPECT_EQ(UpdaterApi3027(loader_, type, &mark, &id), 5555u);
    // Code 0 lifts the injected failure. The call then reaches the lookup, which has no answer for
    // x until SetModuleId supplies one.
    fake_.Fail(3027, 0);
    EXPECT_EQ(UpdaterApi3027(loader_, type, &mark, &id), kFakeNoAnswer);
    fake_.SetModuleId("x", 1, 4);
    EXPECT_EQ(UpdaterApi3027(loader_, type, &mark, &id), 0u);
    EXPECT_EQ(mark, 1u);
    EXPECT_EQ(id, 4u);
}

} // namespace
