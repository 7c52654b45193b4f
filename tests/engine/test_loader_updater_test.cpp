// The test loader module's answers to the updater's loader calls, reached
// through the real loader, the host dispatcher and the API stubs.
#include "base/tu_charset.h"
#include "engine/api_stubs.h"
#include "engine/host_dispatch.h"
#include "engine/module_loader.h"
#include "module_fixtures.h"
#include "test_module_data.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kFileQuery = 0xFFFFFFFFu;
constexpr uint32_t kFileQueryFlags = 0x900;

// Gives a null text a printable form, so that a file without a type can be compared like the
// others.
std::string TextOrNone(const uint16_t* text)
{
    if (text == nullptr)
        return "(none)";
    char out[256];
    TuU16ToLocale(text, out, sizeof out);
    return out;
}

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

EngineWord W(const void* p)
{
    return reinterpret_cast<EngineWord>(p);
}

// Gives each test its own directory and a freshly loaded loader. TearDown runs before the members
// are destroyed, so the module is unloaded while its directory and the keys still exist.
class TestLoaderUpdater : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setenv("MODMAPDIR", PELKS_BINARY_DIR, 1);
        // Must come before ModuleLoad, which checks the loader against these keys. The list points
        // into keys_, so TearDown resets it before keys_ goes away.
        ModuleSetTrustedKeysForTests(keys_.List("root"));
        dir_.InstallLoader("updater_loader");
        // The header line holds type, version, build and the 64-bit flag, with "-" for no type;
        // whatever follows the newline is the content.
        Write("qm002_64.dat", "FAKEMOD sorinth64 2.0.0.5 5 1\nbase");
        Write("untyped.dat", "FAKEMOD - 1.0 3 0\n");
        Write("junk.dat", "not a module\n");
        directory_ = U16(dir_.Dir());
        ASSERT_EQ(ModuleLoad(directory_.data(), &state_, HostDispatch, 0, nullptr, nullptr, nullptr, 0), 0u);
    }
    void TearDown() override
    {
        ModuleUnload(&state_);
        ModuleSetTrustedKeysForTests(nullptr);
    }
    void Write(const std::string& name, const std::string& bytes) const
    {
        std::ofstream(dir_.Path(name), std::ios::binary) << bytes;
    }
    std::vector<uint16_t> Path(const std::string& name) const { return U16(dir_.Path(name)); }
    // On success the caller owns the handle and closes it with ApiStub3020.
    uint32_t Open(const std::string& name, uint32_t* handle)
    {
        std::vector<uint16_t> path = Path(name);
        return ApiStub3018(&state_, kFileQuery, 0, kFileQueryFlags, W(path.data()), 0, W(handle));
    }
    uint32_t Patch(const std::string& source, const std::string& patch, const std::string& output)
    {
        std::vector<uint16_t> a = Path(source), b = Path(patch), c = Path(output);
        return ApiStub3011(&state_, W(a.data()), W(b.data()), W(c.data()), 0);
    }

    TestKeys keys_;
    TempModuleDir dir_{"test_loader_updater"};
    std::vector<uint16_t> directory_;
    ModuleState state_{};
};

// The fields after openResult count only when it is 0; a refused file has nothing to query.
struct QueryCase
{
    const char* file;
    uint32_t openResult;
    std::string type;
    std::string version;
    uint32_t build;
    uint32_t is64;
};

TEST_F(TestLoaderUpdater, FileQueriesAnswerTypeVersionAndBuild)
{
    const QueryCase cases[] = {
        {"qm002_64.dat", 0, "sorinth64", "2.0.0.5", 5, 1},
        {"qm000_32.dat", 0, "loader64", "1.0.0.7", 7, 1}, // the loader's own line
        {"untyped.dat", 0, "(none)", "1.0", 3, 0},
        {"junk.dat", 6000, "", "", 0, 0},
        {"missing.dat", 6002, "", "", 0, 0},
    };
    for (const QueryCase& c : cases) {
        SCOPED_TRACE(c.file);
        uint32_t handle = 0;
        ASSERT_EQ(Open(c.file, &handle), c.openResult);
        if (c.openResult != 0)
            continue;
        // 9 is neither flag value, so a match proves that the call wrote its answer.
        uint32_t is64 = 9;
        const uint16_t* type = nullptr;
        ASSERT_EQ(ApiStub3029(&state_, handle, 0, W(&is64), W(&type)), 0u);
        EXPECT_EQ(TextOrNone(type), c.type);
        EXPECT_EQ(is64, c.is64);
        const uint16_t* version = nullptr;
        uint32_t build = 0;
        // The type from the previous query goes back in as the last word; for untyped.dat it is
        // null.
        ASSERT_EQ(ApiStub3022(&state_, handle, W(&version), 0, W(&build), 0, 0, W(type)), 0u);
        EXPECT_EQ(TextOrNone(version), c.version);
        EXPECT_EQ(build, c.build);
        EXPECT_EQ(ApiStub3020(&state_, handle), 0u);
        // The same query that worked before the close must now fail, so a closed handle is no
        // longer accepted.
        EXPECT_NE(ApiStub3029(&state_, handle, 0, W(&is64), W(&type)), 0u);
    }
}

TEST_F(TestLoaderUpdater, PatchesApplyOnlyToTheirBaseBuild)
{
    Write("next.nup", "FAKEPATCH 5\nFAKEMOD sorinth64 2.0.0.6 6 1\n+six");
    Write("other.nup", "FAKEPATCH 4\nFAKEMOD sorinth64 2.0.0.6 6 1\n+six");
    EXPECT_EQ(Patch("qm002_64.dat", "next.nup", "out.dat"), 0u);
    EXPECT_EQ(ReadFile(dir_.Path("out.dat")), "FAKEMOD sorinth64 2.0.0.6 6 1\nbase+six");
    // This patch wants build 4 but the source is build 5; the next call fails because junk.dat has
    // no module header. Neither may leave an output file behind.
    EXPECT_NE(Patch("qm002_64.dat", "other.nup", "out2.dat"), 0u);
    EXPECT_NE(Patch("junk.dat", "next.nup", "out3.dat"), 0u);
    EXPECT_FALSE(fs::exists(dir_.Path("out2.dat")));
    EXPECT_FALSE(fs::exists(dir_.Path("out3.dat")));
}

TEST_F(TestLoaderUpdater, TypeIdsCompatibilityAndTheInformationText)
{
    uint32_t is64 = 0, id = 0;
    std::vector<uint16_t> engine = U16("engine64"), unknown = U16("unknown");
    EXPECT_EQ(ApiStub3027(&state_, W(engine.data()), W(&is64), W(&id)), 0u);
    EXPECT_EQ(id, 3u);
    EXPECT_EQ(is64, 1u);
    EXPECT_NE(ApiStub3027(&state_, W(unknown.data()), W(&is64), W(&id)), 0u);

    auto* data = static_cast<TestModuleData*>(state_.dataBlock);
    // Bit n rejects type id n, so this turns down id 3, the engine64 id found above.
    data->rejectedIds = 1u << 3;
    // The lists are triples that start with a type id, and a zero triple ends them; the unset
    // words of each array supply it.
    uint32_t installed[12] = {1, 1, 7};
    uint32_t candidates[12] = {2, 1, 5, 3, 1, 9, 4, 1, 2};
    uint32_t accepted[12];
    // The filler makes sure that the ending zeros in accepted come from the call and not from the
    // array.
    memset(accepted, 0xEE, sizeof accepted);
    EXPECT_EQ(ApiStub3026(&state_, W(installed), W(candidates), W(accepted), sizeof accepted), 0u);
    // Of ids 2, 3 and 4 the middle one is dropped, and the triple of id 4 moves up into its place
    // with no gap.
    const uint32_t expected[9] = {2, 1, 5, 4, 1, 2, 0, 0, 0};
    EXPECT_EQ(std::vector<uint32_t>(accepted, accepted + 9), std::vector<uint32_t>(expected, expected + 9));

    uint32_t request[2] = {8, 3};
    char reply[64] = {};
    uint32_t size = 0;
    EXPECT_EQ(ApiStub4034(&state_, 3, W(request), sizeof request, W(reply), sizeof reply, W(&size)), 0u);
    // The text starts at byte 12 of the reply. Its six characters and the terminator make 12 + 7 =
    // 19 bytes, so a buffer of 18 is one short and must be refused.
    EXPECT_STREQ(reply + 12, "; TM 1");
    EXPECT_EQ(size, 19u);
    EXPECT_NE(ApiStub4034(&state_, 3, W(request), sizeof request, W(reply), 18, W(&size)), 0u);
}

} // namespace
