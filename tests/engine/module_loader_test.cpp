/*
 * Loads the signed modules of the build through the real loader and checks result codes, mappings,
 * notifications and the calls a module makes to its host. The fixture trusts the "root" test key,
 * installs a chosen variant as the loader file in a temporary directory and starts it with
 * RecordingHost, which logs each host call. Tests then steer the running module by writing to its
 * data block and calling its dispatch function. Others stop below that level, at the image loader
 * or at the single readers for signature, headers and sections. Handlers, trusted keys and the
 * recording are global, so SetUp and TearDown reset them around each test.
 */
#include "engine/api_stubs.h"
#include "engine/module_file.h"
#include "engine/module_loader.h"
#include "engine/module_notify.h"
#include "module_fixtures.h"
#include "qal/qal_mmap.h"
#include "recording_host.h"
#include "test_module_data.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

struct Notification
{
    bool mapped;
    uint32_t number;
    EngineWord base;
    EngineWord size;
    uint32_t identifier;
};

// Global because the handlers are plain functions without a user pointer.
std::vector<Notification> notifications;

void OnMapped(uint32_t number, EngineWord base, EngineWord size, uint32_t identifier)
{
    notifications.push_back({true, number, base, size, identifier});
}

void OnUnmapped(uint32_t number, EngineWord base)
{
    // An unmap reports no size or identifier, so both are recorded as 0.
    notifications.push_back({false, number, base, 0, 0});
}

// Releases what ModuleImageLoad made (it leaves starting to ModuleLoad).
void ReleaseImage(ModuleState& state)
{
    // A failed load leaves both pointers null, and free accepts null, so this may follow success
    // and failure alike. Clearing the state makes a second call harmless.
    if (state.mapping != nullptr)
        QalModMapRelease(state.mapping);
    free(state.dataBlock);
    state = ModuleState{};
}

class ModuleLoaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setenv("MODMAPDIR", PELKS_BINARY_DIR, 1);
        ModuleSetTrustedKeysForTests(keys.List("root"));
        ModuleMappedHandler = OnMapped;
        ModuleUnmappedHandler = OnUnmapped;
        notifications.clear();
        recordingHost = RecordingHostState{};
    }
    void TearDown() override
    {
        // Unloading comes first, while OnUnmapped is still installed. It does nothing when the
        // test has already unloaded or never loaded.
        ModuleUnload(&state);
        // The trusted list points into the keys member, which is destroyed after TearDown, so the
        // loader must let go of it here.
        ModuleSetTrustedKeysForTests(nullptr);
        ModuleMappedHandler = nullptr;
        ModuleUnmappedHandler = nullptr;
    }
    uint32_t Load(const std::string& variant, void* extra = nullptr)
    {
        dir.InstallLoader(variant);
        // Kept in a member because the started module holds the address of these units, not a
        // copy.
        directory = U16(dir.Dir());
        // A non-null extra makes the loader also call the module's API 3028, whose failure fails
        // the load. The 77 and "7.7" are handed on in that call.
        return ModuleLoad(directory.data(), &state, RecordingHost, 77, "7.7", extra, nullptr, 0);
    }
    // Null before a load and after an unload, so call it again after each Load.
    TestModuleData* Data() { return static_cast<TestModuleData*>(state.dataBlock); }

    TestKeys keys;
    TempModuleDir dir{"module_loader"};
    std::vector<uint16_t> directory;
    ModuleState state{};
};

// Every variant of the build's table, in the order the loader checks.
TEST_F(ModuleLoaderTest, EachVariantLoadsOrFailsWithItsCode)
{
    auto variants = TestModuleVariants();
    // An unreadable variants.txt gives an empty list, and the loop below would then pass without
    // checking anything.
    ASSERT_GT(variants.size(), 30u);
    for (const auto& [name, expected] : variants) {
        SCOPED_TRACE(name);
        ModuleState image{};
        auto path = U16(TestModulePath(name));
        EXPECT_EQ(ModuleImageLoadWithKeys(kModuleLoadDefault, path.data(), &image, nullptr, keys.List("root")),
                  expected);
        if (expected != 0) {
            EXPECT_EQ(image.mapping, nullptr);
            EXPECT_EQ(image.dataBlock, nullptr);
        } else {
            EXPECT_NE(image.codeBase, nullptr);
            // The code must be mapped below 4 GiB, so that its address fits in 32 bits.
            EXPECT_LT(reinterpret_cast<uintptr_t>(image.codeBase), uintptr_t{1} << 32);
        }
        ReleaseImage(image);
        // Re-signed: only the signature variants fail before the format.
        bool signatureVariant = name == "unsigned" || name == "wrong_key" || name == "uncertified_signer" ||
                                name == "wrong_user_id" || name == "tampered";
        QalFile* file = nullptr;
        ASSERT_EQ(ModuleFileOpen(path.data(), &file), 0u);
        uint32_t s = 0;
        // Variants broken in other ways were signed after the change, so they pass here and get
        // their code from a later check.
        EXPECT_EQ(ModuleSignatureCheck(file, &s, nullptr, 0) == 0, !signatureVariant);
        ModuleFileClose(file);
    }
}

TEST_F(ModuleLoaderTest, KeysDecideWhatVerifies)
{
    auto path = U16(TestModulePath("plain"));
    struct Case
    {
        // 0 means no minimum, and a null pointer is passed for it. Otherwise the signer's creation
        // time must not be below the minimum: with a creation time of 1000, 1000 loads and 1001
        // gives 6000.
        const PgpKeyList* keys;
        uint64_t minimumTime;
        uint32_t expected;
    } cases[] = {
        {keys.List("root"), 0, 0},
        {keys.List("root"), keys.Created("signer"), 0},
        {keys.List("root"), keys.Created("signer") + 1, 6000},
        {keys.List("other"), 0, 6000},
        {keys.List("signer"), 0, 6000},
    };
    for (const Case& c : cases) {
        ModuleState image{};
        EXPECT_EQ(ModuleImageLoadWithKeys(1, path.data(), &image, c.minimumTime ? &c.minimumTime : nullptr, c.keys),
                  c.expected);
        ReleaseImage(image);
    }
    // The built-in key signs nothing the tests made.
    ModuleSetTrustedKeysForTests(nullptr);
    ModuleState image{};
    EXPECT_EQ(ModuleImageLoad(1, path.data(), &image, nullptr, 0), 6000u);
    auto missing = U16(dir.Path("missing.dat"));
    // A file that cannot be opened gives 6002, apart from the 6000 of a file that does not verify.
    EXPECT_EQ(ModuleImageLoad(1, missing.data(), &image, nullptr, 0), 6002u);
}

TEST_F(ModuleLoaderTest, DataSectionIsLeftOutOnRequest)
{
    auto path = U16(TestModulePath("plain"));
    ModuleState image{};
    ASSERT_EQ(ModuleImageLoadWithKeys(kModuleLoadSkipData, path.data(), &image, nullptr, keys.List("root")), 0u);
    EXPECT_EQ(image.dataBlock, nullptr);
    EXPECT_EQ(image.dataSize, 0u);
    ReleaseImage(image);
}

TEST_F(ModuleLoaderTest, LoadStartsTheModuleAndUnloadStopsIt)
{
    ASSERT_EQ(Load("plain"), 0u);
    EXPECT_TRUE(state.loaded && state.started);
    ASSERT_NE(state.interface, nullptr);
    EXPECT_EQ(state.interface->host, &RecordingHost);
    TestModuleData* data = Data();
    EXPECT_EQ(data->starts, 1u);
    EXPECT_EQ(data->hostAtStart, &RecordingHost);
    EXPECT_EQ(data->moduleDirectory, reinterpret_cast<EngineWord>(directory.data()));
    ASSERT_EQ(notifications.size(), 1u);
    const ModuleHeaderB* b = reinterpret_cast<const ModuleHeaderB*>(state.headerB);
    EXPECT_TRUE(notifications[0].mapped);
    EXPECT_EQ(notifications[0].number, 1u);
    EXPECT_EQ(notifications[0].base, reinterpret_cast<EngineWord>(state.codeBase));
    EXPECT_EQ(notifications[0].size, b->imageSize);
    EXPECT_EQ(notifications[0].identifier, 0x5151u);
    char expected[60];
    // With glibc, %p writes its own 0x, so the expected text has 0x twice before the address. The
    // loader's description must match it character for character.
    snprintf(expected, sizeof expected, "testloaderXY=0x%p,0x%x,0x5151", static_cast<void*>(state.codeBase),
             b->imageSize);
    EXPECT_STREQ(state.description, expected);
    EXPECT_EQ(ModuleVersionOf(&state), 1234u);
    EXPECT_EQ(ModuleVersionOf(nullptr), 0u);
    EXPECT_EQ(ModuleDispatchOf(nullptr), nullptr);
    ASSERT_NE(ModuleDispatchOf(&state), nullptr);

    // The pointer tables of the data and extra parts were relocated; the
    // code part runs from a file mapping, the data part is read-only.
    EXPECT_EQ(ModuleDispatchOf(&state)(TEST_API_CHECK_RELOCATIONS), 0u);
    // The parts lie back to back from codeBase. With a codeSize of 0x1000 and a dataSize of 0x2000
    // the extra part starts at 0x3000. The read-only data part is not the block in
    // state.dataBlock, which is writable.
    EXPECT_EQ(MappingPermissions(state.codeBase), "r-xp");
    EXPECT_EQ(MappingPermissions(state.codeBase + b->codeSize), "r--p");
    EXPECT_EQ(MappingPermissions(state.codeBase + b->codeSize + b->dataSize), "rw-p");

    ModuleInfo212 info{};
    // The caller must set size to 212 first; the zeroed record is refused with 5000.
    EXPECT_EQ(ModuleGetInfo(&state, &info), 5000u);
    info.size = 212;
    ASSERT_EQ(ModuleGetInfo(&state, &info), 0u);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(info.description)), u"Test loader module");
    EXPECT_EQ(info.build, 1234u);
    EXPECT_EQ(info.versionPart1, 3);
    EXPECT_EQ(info.versionPart2, 2);
    EXPECT_EQ(info.versionPart3, 1);
    EXPECT_EQ(info.infoWord1, 0x11u);
    EXPECT_EQ(info.infoWord2, 0x22u);

    // The module calls the host with this id when it is stopped, which makes the stop visible in
    // the recording.
    data->stopCallback = 808;
    // Saved now because the unload clears codeBase.
    EngineWord base = reinterpret_cast<EngineWord>(state.codeBase);
    // A second load into a loaded state is refused and leaves the first one running: the unload
    // below still finds one module to stop and adds one notification.
    EXPECT_EQ(Load("plain"), 6007u);
    EXPECT_EQ(ModuleUnload(&state), 0u);
    ASSERT_EQ(recordingHost.calls.size(), 1u);
    EXPECT_EQ(recordingHost.calls[0].id, 808u);
    ASSERT_EQ(notifications.size(), 2u);
    EXPECT_FALSE(notifications[1].mapped);
    EXPECT_EQ(notifications[1].base, base);
    EXPECT_FALSE(state.loaded || state.started);
    EXPECT_EQ(state.codeBase, nullptr);
    EXPECT_EQ(state.dataBlock, nullptr);
    EXPECT_EQ(ModuleGetInfo(&state, &info), 5000u);

    // Unloading an empty state succeeds and must not change a byte of it.
    ModuleState before = state;
    EXPECT_EQ(ModuleUnload(&state), 0u);
    EXPECT_EQ(memcmp(&before, &state, sizeof state), 0);
}

TEST_F(ModuleLoaderTest, LoadRefusals)
{
    EXPECT_EQ(ModuleLoad(nullptr, &state, RecordingHost, 0, nullptr, nullptr, nullptr, 0), 7010u);
    directory = U16(dir.Dir());
    // Nothing has been installed in the directory yet, so the loader file is missing.
    EXPECT_EQ(ModuleLoad(directory.data(), &state, RecordingHost, 0, nullptr, nullptr, nullptr, 0), 6002u);
    EXPECT_EQ(Load("magic"), 6000u);
    EXPECT_TRUE(notifications.empty());

    // A refused start unmaps what it mapped and reports both.
    EXPECT_EQ(Load("refuse_start"), 7001u);
    EXPECT_FALSE(state.loaded);
    EXPECT_EQ(state.mapping, nullptr);
    ASSERT_EQ(notifications.size(), 2u);
    EXPECT_TRUE(notifications[0].mapped);
    EXPECT_FALSE(notifications[1].mapped);

    // A start without an interface is stopped again and refused.
    notifications.clear();
    EXPECT_EQ(Load("withhold_interface"), 7001u);
    EXPECT_FALSE(state.loaded || state.started);
    // The recording was not cleared after "refuse_start", so the single call also shows that a
    // refused start made no host call.
    ASSERT_EQ(recordingHost.calls.size(), 1u);
    EXPECT_EQ(recordingHost.calls[0].id, 808u);
    EXPECT_EQ(notifications.size(), 2u);

    // API 3028's failure unloads and is the result.
    int extra = 0;
    notifications.clear();
    EXPECT_EQ(Load("plain", &extra), 7000u);
    EXPECT_FALSE(state.loaded);
    EXPECT_EQ(notifications.size(), 2u);
}

// A directory too long for the loader's path opens no other file, though
// the path cut to the OS layer's buffer would name a valid loader.
TEST_F(ModuleLoaderTest, OverlongDirectoryOpensNoOtherFile)
{
    std::string cut = PathOfLength(dir.Dir(), 1023);
    std::filesystem::copy_file(TestModulePath("plain"), cut);
    auto exact = U16(cut);
    ModuleState image{};
    // Shows first that the file at the 1023-byte path is a valid loader. Otherwise the refusal
    // below could come from a bad file and prove nothing about cutting.
    ASSERT_EQ(ModuleImageLoad(1, exact.data(), &image, nullptr, 0), 0u);
    ReleaseImage(image);
    // Five bytes more make 1028 before the loader's name is added. Cut to 1023 bytes, the path
    // would name the file just loaded.
    directory = U16(cut + "/sub/");
    EXPECT_EQ(ModuleLoad(directory.data(), &state, RecordingHost, 0, nullptr, nullptr, nullptr, 0), 6002u);
    EXPECT_FALSE(state.loaded);
}

TEST_F(ModuleLoaderTest, LoaderVersionCallCarriesItsWords)
{
    int extra = 0;
    ASSERT_EQ(Load("answers_3028", &extra), 0u);
    TestModuleData* data = Data();
    ASSERT_EQ(data->recordCount, 1u);
    const TestModuleRecord& r = data->records[0];
    EXPECT_EQ(r.apiId, 3028u);
    ASSERT_EQ(r.count, 4u);
    // The words are the module's build, the two values Load passes and the address of extra.
    EXPECT_EQ(r.words[0], 1234u);
    EXPECT_EQ(r.words[1], 77u);
    EXPECT_STREQ(reinterpret_cast<const char*>(r.words[2]), "7.7");
    EXPECT_EQ(r.words[3], reinterpret_cast<EngineWord>(&extra));
}

TEST_F(ModuleLoaderTest, ModuleReadsAFileThroughTheHostInBothForms)
{
    ASSERT_EQ(Load("plain"), 0u);
    std::string path = dir.Path("second.bin");
    std::string content = "the second file's bytes";
    std::ofstream(path) << content;
    auto widePath = U16(path);
    char buffer[64] = {};
    uint32_t count = 0;
    TestModuleData* data = Data();
    // The numbers before each word list include the call form, 1 for the va form, and the word
    // count. Where the last of them is 1, the first word, written as 0 here, is replaced by
    // slots[0] at run time. Open stores its handle there, so read and close can follow in the same
    // run.
    data->actionCount = 3;
    data->actions[0] = {HCB_FILE_OPEN, 0, 6, 0,
                        {reinterpret_cast<EngineWord>(widePath.data()), 0, 1, 3, 0,
                         reinterpret_cast<EngineWord>(&data->slots[0])}};
    data->actions[1] = {HCB_FILE_READ, 1, 6, 1,
                        {0, reinterpret_cast<EngineWord>(buffer), sizeof buffer, 0, 0,
                         reinterpret_cast<EngineWord>(&count)}};
    data->actions[2] = {HCB_FILE_CLOSE, 1, 1, 1, {0}};
    ASSERT_EQ(ModuleDispatchOf(&state)(TEST_API_RUN_ACTIONS), 0u);
    EXPECT_EQ(data->actionResults[0], 0u);
    EXPECT_EQ(data->actionResults[1], 0u);
    EXPECT_EQ(data->actionResults[2], 0u);
    // The read asked for 64 bytes but the file has 23, so count and not the buffer size gives the
    // length.
    EXPECT_EQ(std::string(buffer, count), content);
    ASSERT_EQ(recordingHost.calls.size(), 3u);
    // Read only after the run, since the open action fills the slot.
    const EngineWord file = data->slots[0];
    std::vector<std::vector<EngineWord>> words = {
        {reinterpret_cast<EngineWord>(widePath.data()), 0, 1, 3, 0, reinterpret_cast<EngineWord>(&data->slots[0])},
        {file, reinterpret_cast<EngineWord>(buffer), sizeof buffer, 0, 0, reinterpret_cast<EngineWord>(&count)},
        {file}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(recordingHost.calls[i].id, data->actions[i].callbackId);
        EXPECT_EQ(recordingHost.calls[i].vaForm, i != 0);
        EXPECT_EQ(recordingHost.calls[i].words, words[i]);
    }
}

TEST_F(ModuleLoaderTest, CodePlacedThroughTheImageCallbacksRuns)
{
    ASSERT_EQ(Load("zlib"), 0u);
    Data()->regionValue = 0x5EED1234;
    EXPECT_EQ(ModuleDispatchOf(&state)(TEST_API_RUN_REGION), 0u);
    EXPECT_EQ(Data()->regionResult, 0u);
    EXPECT_EQ(Data()->regionValue, 0x5EED1234u);
    std::vector<uint32_t> ids;
    for (const HostCall& c : recordingHost.calls)
        ids.push_back(c.id);
    // Both the set of host calls and their order are fixed: one each of 13, 14, 15 and 16.
    EXPECT_EQ(ids, (std::vector<uint32_t>{13, 14, 15, 16}));
}

TEST_F(ModuleLoaderTest, CopiedStateSharesTheLoad)
{
    ASSERT_EQ(Load("plain"), 0u);
    ModuleState* copy = ModuleStateCopy(&state, 0);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(memcmp(copy, &state, sizeof state), 0);
    // The copy is bytewise and shares the mapping and data block with state. Only its own memory
    // is freed here; TearDown unloads the module once through state.
    free(copy);
}

TEST_F(ModuleLoaderTest, StepReadersWalkTheFile)
{
    auto path = U16(TestModulePath("extra_tags"));
    QalFile* file = nullptr;
    ASSERT_EQ(ModuleFileOpen(path.data(), &file), 0u);
    uint64_t size = ModuleFileSize(file);
    EXPECT_GT(size, 548u);
    uint32_t s = 0;
    ASSERT_EQ(ModuleSignatureCheck(file, &s, nullptr, 0), 0u);
    EXPECT_GT(s, 0u);
    // The headers and section records follow the signature, so reading starts at s. Each reader
    // moves position past what it read, and s itself is still passed along as the start of the
    // signed content.
    uint32_t position = s;
    ModuleHeaderA a;
    ASSERT_EQ(ModuleReadHeaderA(file, &position, &a), 0u);
    EXPECT_EQ(position, s + 284);
    ModuleHeaderB b;
    // Header A has to be read first, because its seed is needed for header B, the section records
    // and the blocks.
    ASSERT_EQ(ModuleReadHeaderB(file, &position, s, a.seed, &b), 0u);
    EXPECT_EQ(b.build, 1234u);
    std::vector<uint32_t> tags;
    ModuleSectionRecord r;
    TestModuleData data{};
    // The closing "NULL" record is read and listed like the others before the loop ends. A file
    // without one stops the test at a failing read.
    do {
        ASSERT_EQ(ModuleReadSectionRecord(file, &position, s, a.seed, &r), 0u);
        tags.push_back(r.tag);
        if (r.tag == ModuleTag("DATA")) {
            // Loading a block does not take position, so it leaves the walk undisturbed. A null
            // target gives 7002, a buffer one byte short gives 6000, and the exact size is enough.
            EXPECT_EQ(ModuleBlockLoad(file, &r, s, a.seed, nullptr, 0), 7002u);
            EXPECT_EQ(ModuleBlockLoad(file, &r, s, a.seed, &data, sizeof data - 1), 6000u);
            ASSERT_EQ(ModuleBlockLoad(file, &r, s, a.seed, &data, sizeof data), 0u);
        }
    } while (r.tag != ModuleTag("NULL"));
    EXPECT_EQ(data.magic, TEST_MODULE_MAGIC);
    EXPECT_EQ(tags, (std::vector<uint32_t>{ModuleTag("CODE"), ModuleTag("RELO"), ModuleTag("DATA"), ModuleTag("UNPR"),
                                           ModuleTag("UNPC"), ModuleTag("XTRA"), ModuleTag("NULL")}));
    char byte;
    // Offsets run from 0 to size - 1: a one-byte read at size lies past the end, while the one at
    // size - 1 gets the last byte.
    EXPECT_EQ(ModuleFileReadAt(file, &byte, 1, size), 7004u);
    EXPECT_EQ(ModuleFileReadAt(file, &byte, 1, size - 1), 0u);
    EXPECT_EQ(ModuleFileClose(file), 0u);
}

} // namespace
