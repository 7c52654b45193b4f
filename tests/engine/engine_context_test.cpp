/*
 * Covers the records a caller hands to the engine, their conversion into an EngineContext, and the
 * behaviour of contexts whose slots are empty or hold a FakeModule. Init settings and a module
 * selection are created, filled and given to ConvertInitSettings, which bounds the texts,
 * normalises flags and levels and stores the options digest. Other tests cover creation and
 * destruction, the current context of a thread, calls into the core and osket slots, and the
 * callback setters. Many failures are checked twice, by the return value and by QalGetLastError,
 * which combines an error class with a code.
 */
#include "engine/engine_context.h"

#include "engine/engine_api.h"
#include "engine/engine_update.h"
#include "fake_module.h"
#include "qal/qal_thread.h"
#include "test_context.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

TEST(EngineRecords, CreatedRecordsCarryTheirDefaults)
{
    EngineInitSettings* init = EngineInitSettingsCreate();
    ASSERT_NE(init, nullptr);
    EXPECT_EQ(init->size, 15448u);
    EXPECT_EQ(init->interfaceLevel, 2u);
    EXPECT_EQ(init->updateMirrorFlag, 1u);
    EXPECT_EQ(init->directories[0][0], '\0');
    EngineInitSettingsFree(init);
    EngineInitSettingsFree(nullptr);

    // Longer than the name field takes: 1500 characters go in and 1023 are kept, followed by the
    // terminator.
    std::string longName(1500, 'n');
    ModuleSelection* selection = ModuleSelectionCreate(longName.c_str(), 0x2400);
    ASSERT_NE(selection, nullptr);
    EXPECT_EQ(selection->updateChannel, 1u);
    EXPECT_EQ(selection->requestedFlags, 0x2400u);
    EXPECT_EQ(std::string(selection->name), std::string(1023, 'n'));
    ModuleSelectionFree(selection);

    EngineOptions* options = EngineOptionsCreate();
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(options->size, 11944u);
    EngineOptionsFree(options);
}

TEST(EngineRecords, OptionsDigestIsTheHashOfBothTexts)
{
    uint8_t digest[20];
    // The pattern shows whether a refused call wrote anything. A size of 19 is one byte short of a
    // SHA-1 digest and must leave it intact.
    memset(digest, 0xEE, sizeof digest);
    EXPECT_EQ(EngineOptionsDigest(digest, 19, "ab", "c"), 8u);
    EXPECT_EQ(digest[0], 0xEE);
    EXPECT_EQ(EngineOptionsDigest(nullptr, 20, "ab", "c"), 10u);
    ASSERT_EQ(EngineOptionsDigest(digest, 20, "ab", "c"), 0u);
    // SHA-1 of "abc".
    const uint8_t abc[20] = {0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
                             0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};
    EXPECT_EQ(memcmp(digest, abc, 20), 0);
}

struct LevelCase
{
    // Signed, because the conversion has to read the level that way: -4 is stored as 0xFFFFFFFC
    // and must still count as below 1.
    int32_t given;
    uint32_t kept;
};

TEST(EngineRecords, ConversionFillsTheContextFromTheInitSettings)
{
    EngineInitSettings* init = EngineInitSettingsCreate();
    ModuleSelection* selection = ModuleSelectionCreate("", 0);
    strcpy(init->directories[0], "/modules");
    // Leaves no room for the slash that conversion appends to a directory, so this text must come
    // through at 1023 characters without one, while "/modules" becomes "/modules/".
    memset(init->directories[1], 'x', 1023);
    strcpy(init->proxyHost, "proxy");
    init->proxyPort = 3128;
    // Any nonzero value means enabled; the copies are expected to hold exactly 1.
    init->proxyEnabled = 5;
    memset(init->proxyUser, 'u', sizeof init->proxyUser); // unterminated
    strcpy(init->updateMirrorDirectory, "/mirror");
    memset(init->updateOptionText, 'o', sizeof init->updateOptionText);
    strcpy(selection->digestText1, "ab");
    strcpy(selection->digestText2, "c");
    // The proxy of the init settings wins over one already in the selection, so this text must not
    // reach the context.
    strcpy(selection->proxyHost, "overwritten");

    for (LevelCase c : {LevelCase{0, 1}, LevelCase{-4, 1}, LevelCase{1, 1}, LevelCase{7, 7}}) {
        SCOPED_TRACE(c.given);
        init->interfaceLevel = static_cast<uint32_t>(c.given);
        // A fresh context for each level, so that a kept value cannot come from the round before.
        TestContext probe;
        ASSERT_EQ(ConvertInitSettings(init, selection, probe.get()), 0);
        EXPECT_EQ(probe->interfaceLevel, c.kept);
    }

    TestContext context;
    ASSERT_EQ(ConvertInitSettings(init, selection, context.get()), 0);
    EXPECT_STREQ(context->directories[0], "/modules/");
    EXPECT_EQ(std::string(context->directories[1]), std::string(1023, 'x'));
    // An empty directory stays empty. Appending the slash here too would turn it into the root
    // directory.
    EXPECT_STREQ(context->directories[2], "");
    const EngineOptions& options = context->options;
    EXPECT_EQ(options.size, 11944u);
    EXPECT_STREQ(options.proxyHost, "proxy");
    EXPECT_STREQ(options.updateProxyHost, "proxy");
    EXPECT_EQ(options.proxyPort, 3128u);
    EXPECT_EQ(options.updateProxyPort, 3128u);
    EXPECT_EQ(options.proxyEnabled, 1);
    EXPECT_EQ(options.updateProxyEnabled, 1);
    // The source array has no terminator, so the copy gives up the last byte for its own: 256
    // bytes in, 255 characters out.
    EXPECT_EQ(std::string(options.proxyUser), std::string(255, 'u'));
    EXPECT_EQ(std::string(options.updateOptionText), std::string(8191, 'o'));
    EXPECT_STREQ(options.updateMirrorDirectory, "/mirror/");
    EXPECT_EQ(options.updateMirrorFlag, 1u);
    EXPECT_STREQ(context->selection.proxyHost, "proxy");
    EXPECT_EQ(context->selection.proxyEnabled, 1);
    uint8_t abc[20];
    // The two texts are hashed back to back with no separator, so "abc" with "" gives the same
    // digest as "ab" with "c" in the selection.
    EngineOptionsDigest(abc, 20, "abc", "");
    EXPECT_EQ(memcmp(context->optionsDigest, abc, 20), 0);

    EXPECT_EQ(ConvertInitSettings(init, nullptr, context.get()), -1);
    EXPECT_EQ(QalGetLastError(), LastErrorOf(QAL_ERRCLASS_QAL, 10));
    EXPECT_EQ(ApplyEngineOptions(nullptr, &options, selection), -1);
    EXPECT_EQ(QalGetLastError(), LastErrorOf(QAL_ERRCLASS_QAL, 10));
    EngineInitSettingsFree(init);
    ModuleSelectionFree(selection);
}

TEST(EngineContexts, CreationMakesTheWorkDirectoryAndDestroyTakesNull)
{
    EXPECT_EQ(EngineDestroy(nullptr), 0);
    char pattern[] = "/tmp/engine_ctx_XXXXXX";
    // mkdtemp replaces the X characters in place, which is why the pattern is a writable array and
    // not a string literal.
    std::filesystem::path root = mkdtemp(pattern);
    EngineInitSettings* init = EngineInitSettingsCreate();
    strcpy(init->directories[0], "/tmp");
    // Neither a nor b exists yet, so creation has to make the parent directory as well.
    std::string work = (root / "a" / "b").string();
    strcpy(init->directories[3], work.c_str());
    EngineContext* context = EngineCreateForApi(init);
    ASSERT_NE(context, nullptr);
    EXPECT_TRUE(std::filesystem::is_directory(work));
    EXPECT_EQ(context->created, 1u);
    EXPECT_EQ(context->selection.requestedFlags, 0x1u);
    EXPECT_STREQ(context->selection.name, "api");
    // A context that has been created is not yet loaded: this check reports 1 and leaves code 2001
    // until modules have been loaded into it.
    EXPECT_EQ(EngineCheckLoaded(context), 1);
    EXPECT_EQ(QalGetLastError(), LastErrorOf(QAL_ERRCLASS_QAL, 2001));
    EXPECT_EQ(EngineDestroy(context), 0);

    std::filesystem::path file = root / "file";
    FILE* f = fopen(file.c_str(), "w");
    fclose(f);
    // A directory cannot be made below a regular file, whatever rights the test runs with, so
    // creation has to fail and return null.
    strcpy(init->directories[3], (file / "below").c_str());
    EXPECT_EQ(EngineCreateForApi(init), nullptr);
    EXPECT_EQ(QalGetLastError(), LastErrorOf(QAL_ERRCLASS_QAL, 1));
    EngineInitSettingsFree(init);
    std::filesystem::remove_all(root);
}

TEST(EngineContexts, OpenModuleArgumentsAndUnknownIds)
{
    // An address that is compared but not dereferenced. It shows that an unknown id returns before
    // the output pointer is touched.
    auto* garbage = reinterpret_cast<EngineContext*>(0x1234);
    EngineContext* out = garbage;
    EXPECT_EQ(EngineOpenModule(19, &out, "/tmp"), 7000u);
    EXPECT_EQ(out, garbage);
    EXPECT_EQ(EngineOpenModule(18, &out, nullptr), 7010u);
    EXPECT_EQ(EngineOpenModule(18, nullptr, "/tmp"), 7010u);
    EXPECT_EQ(CreateModuleInstance(0x400, nullptr, "/tmp"), 7010u);
}

TEST(EngineContexts, EveryIdHasItsFlag)
{
    // The last four ids have no flag and give 0, so testing their flag against a mask of loaded
    // modules can never succeed.
    const std::pair<uint32_t, uint32_t> table[] = {{2, 0x1},    {18, 0x400},  {20, 0x100},  {21, 0x200},
                                                   {23, 0x800}, {30, 0x1000}, {31, 0x2000}, {38, 0x4000},
                                                   {11, 0},     {1, 0},       {43, 0},      {0, 0}};
    for (auto [id, flag] : table)
        EXPECT_EQ(EngineFlagOfModule(id), flag) << id;
}

TEST(EngineContexts, CurrentContextNestsAndThreadsInheritIt)
{
    TestContext first;
    TestContext second;
    EXPECT_EQ(EngineCurrentContext(), nullptr);
    {
        EngineCurrentScope outer(first.get());
        EXPECT_EQ(EngineCurrentContext(), first.get());
        {
            EngineCurrentScope inner(second.get());
            EXPECT_EQ(EngineCurrentContext(), second.get());
        }
        // The inner scope puts back the context it found and does not simply clear it to null.
        EXPECT_EQ(EngineCurrentContext(), first.get());

        // Static, so that the lambda can use it without a capture; a capturing lambda would not
        // convert to the plain function pointer a thread start takes.
        static void* seen;
        QalThread* thread = QalThreadCreate(
            [](void*) -> uint32_t {
                seen = EngineCurrentContext();
                return 0;
            },
            nullptr);
        ASSERT_NE(thread, nullptr);
        // Joining first makes the thread's write to seen visible here, and keeps the outer scope
        // in force while the thread runs.
        QalThreadJoin(thread, nullptr);
        EXPECT_EQ(seen, first.get());
    }
    EXPECT_EQ(EngineCurrentContext(), nullptr);
}

TEST(EngineContexts, CoreServicesAnswerForMissingAndPresentCores)
{
    EXPECT_EQ(EngineCoreCall4077(nullptr, 1), 8000u);
    EXPECT_EQ(QalGetLastError(), LastErrorOf(QAL_ERRCLASS_ENGINE, 8000));
    uint32_t error = 0;
    EXPECT_EQ(BorrowCoreModule(nullptr, &error), nullptr);
    EXPECT_EQ(error, 8000u);
    EXPECT_EQ(BorrowCoreModule(nullptr, nullptr), nullptr);

    FakeModule core;
    FakeModule osket;
    TestContext context;
    // With the core slot empty the services differ: 4077 returns 3101, 4057 and 4035 return 0, and
    // 4036 returns -1 with a last error. Osket gives 7015 as long as its flag is not set.
    EXPECT_EQ(EngineCoreCall4077(context.get(), 1), 3101u);
    EXPECT_EQ(EngineCoreCall4057(context.get()), 0);
    EXPECT_EQ(EngineCoreCall4035(context.get()), 0);
    EXPECT_EQ(EngineCoreCall4036(context.get(), 1, 2, 3, 4), -1);
    EXPECT_EQ(QalGetLastError(), LastErrorOf(QAL_ERRCLASS_QAL, 1));
    EXPECT_EQ(EngineOsketCall20805(context.get(), 1), 7015u);

    // Captured by reference below, so a later assignment changes what the core returns without
    // installing a new responder.
    uint32_t answer = 0;
    core.Respond([&](uint32_t api, const EngineWord* w) {
        if (api == 4035)
            *reinterpret_cast<uint32_t*>(w[0]) = 1;
        return answer;
    });
    context.Put(2, core.NewState(), ENGINE_FLAG_CORE);
    // The 1 is the value the core wrote through its first word; the call's own result was 0,
    // meaning success.
    EXPECT_EQ(EngineCoreCall4035(context.get()), 1);
    EXPECT_EQ(EngineCoreCall4036(context.get(), 1, 2, 3, 4), 0);
    EXPECT_EQ(core.Calls().back().words, (std::vector<EngineWord>{1, 2, 3, 4}));
    EXPECT_EQ(EngineCoreCall4057(context.get()), 0);
    EXPECT_EQ(core.Calls().back().words, (std::vector<EngineWord>{0}));
    // The core still writes 1 for 4035 but now returns an error, and the error wins: the service
    // reports 0. 4057 turns the code into -1 and a last error, while 4077 hands it on unchanged.
    answer = 6100;
    EXPECT_EQ(EngineCoreCall4035(context.get()), 0);
    EXPECT_EQ(EngineCoreCall4057(context.get()), -1);
    EXPECT_EQ(QalGetLastError(), LastErrorOf(QAL_ERRCLASS_ENGINE, 6100));
    EXPECT_EQ(EngineCoreCall4077(context.get(), 9), 6100u);
    EXPECT_EQ(core.Calls().back().words, (std::vector<EngineWord>{9}));

    // With the flag set but the slot still empty the answer moves from 7015 to 3101; filling the
    // slot then lets the call through.
    EngineFlagsAdd(context.get(), ENGINE_FLAG_OSKET);
    EXPECT_EQ(EngineOsketCall20805(context.get(), 1), 3101u);
    context.Put(30, osket.NewState(), 0);
    EXPECT_EQ(EngineOsketCall20805(context.get(), 5), 0u);
    EXPECT_EQ(osket.Calls().back().api, 20805u);

    FakeModule bare;
    bare.WithoutDispatch();
    // Replaces the core with one that has no dispatch function. Unlike an empty slot, which gave 0
    // for 4057, this is an error.
    context.Put(2, bare.NewState(), 0);
    EXPECT_EQ(EngineCoreCall4057(context.get()), -1);
    EXPECT_EQ(QalGetLastError(), LastErrorOf(QAL_ERRCLASS_ENGINE, 7015));
}

TEST(EngineContexts, CallbacksAreStoredAndNullContextsIgnored)
{
    TestContext context;
    auto upload = [](uint32_t, uint32_t) {};
    SetEngineUploadCallback(context.get(), upload);
    SetEngineUploadCallback(nullptr, upload);
    // The unary plus turns the captureless lambda into a function pointer, so that it can be
    // compared with the stored one.
    EXPECT_EQ(context->uploadResult, +upload);
    int argument = 0;
    auto worker = [](void*) {};
    SetEngineWorkerCallback(context.get(), worker, &argument);
    EXPECT_EQ(context->workerArgument, &argument);
    auto total = [](uint32_t, uint32_t) {};
    auto step = [](const char*, uint32_t) {};
    auto loop = [](const void*) {};
    auto list = [](EngineContext*, char*, uint32_t) { return 1u; };
    SetEngineUpdateCallbacksEx(context.get(), total, nullptr, loop, list);
    EXPECT_EQ(context->componentList, +list);
    EXPECT_EQ(context->updateEvent32, +loop);
    // The shorter setter has no list parameter and puts the default list back, so the list stored
    // by the Ex call above does not survive it.
    SetEngineUpdateCallbacks(context.get(), total, step, nullptr);
    EXPECT_EQ(context->componentList, &DefaultComponentList);
    EXPECT_EQ(context->updateEvent3, +step);
    context->options.lastUpdateTime = 99;
    ClearEngineUpdateTime(context.get());
    EXPECT_EQ(context->options.lastUpdateTime, 0u);
}

} // namespace

namespace {

// One text field to check: source gives the array in the init settings, sourceSize its full
// length, copy the place in the context where the text ends up, and kept the length expected
// there, which is sourceSize - 1.
struct FieldCase
{
    const char* label;
    char* (*source)(EngineInitSettings*);
    size_t sourceSize;
    const char* (*copy)(const EngineContext*);
    size_t kept;
};

// Every text of the init settings filled to its last byte, without a
// terminator: the copies read it within its size and are terminated.
TEST(EngineRecords, UnterminatedInitTextsAreReadWithinTheirSize)
{
    // The proxy host appears three times because one source text feeds the options, the update
    // options and the selection.
    const FieldCase cases[] = {
        {"modules", [](EngineInitSettings* i) { return i->directories[0]; }, 1024,
         [](const EngineContext* c) -> const char* { return c->directories[0]; }, 1023},
        {"data", [](EngineInitSettings* i) { return i->directories[2]; }, 1024,
         [](const EngineContext* c) -> const char* { return c->directories[2]; }, 1023},
        {"proxyHost", [](EngineInitSettings* i) { return i->proxyHost; }, 64,
         [](const EngineContext* c) -> const char* { return c->options.proxyHost; }, 63},
        {"updateProxyHost", [](EngineInitSettings* i) { return i->proxyHost; }, 64,
         [](const EngineContext* c) -> const char* { return c->options.updateProxyHost; }, 63},
        {"selectionProxyHost", [](EngineInitSettings* i) { return i->proxyHost; }, 64,
         [](const EngineContext* c) -> const char* { return c->selection.proxyHost; }, 63},
        {"proxyPassword", [](EngineInitSettings* i) { return i->proxyPassword; }, 256,
         [](const EngineContext* c) -> const char* { return c->options.proxyPassword; }, 255},
        {"updateUser", [](EngineInitSettings* i) { return i->updateUser; }, 256,
         [](const EngineContext* c) -> const char* { return c->options.updateUser; }, 255},
        {"updatePassword", [](EngineInitSettings* i) { return i->updatePassword; }, 256,
         [](const EngineContext* c) -> const char* { return c->options.updatePassword; }, 255},
        {"updateServer", [](EngineInitSettings* i) { return i->updateServer; }, 1024,
         [](const EngineContext* c) -> const char* { return c->options.updateServer; }, 1023},
        {"mirror", [](EngineInitSettings* i) { return i->updateMirrorDirectory; }, 1024,
         [](const EngineContext* c) -> const char* { return c->options.updateMirrorDirectory; }, 1023},
    };
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(c.label);
        EngineInitSettings* init = EngineInitSettingsCreate();
        ModuleSelection* selection = ModuleSelectionCreate("", 0);
        // Overwrites the terminator too, so a copy that searched for the end of the text would run
        // on into the field behind it.
        memset(c.source(init), 'x', c.sourceSize);
        TestContext context;
        ASSERT_EQ(ConvertInitSettings(init, selection, context.get()), 0);
        // Building a string from the copy stops at its terminator, so a missing one would show up
        // as a longer text.
        EXPECT_EQ(std::string(c.copy(context.get())), std::string(c.kept, 'x'));
        EngineInitSettingsFree(init);
        ModuleSelectionFree(selection);
    }
}

TEST(EngineRecords, UnterminatedDigestTextsCountTheirFirst255Bytes)
{
    EngineInitSettings* init = EngineInitSettingsCreate();
    ModuleSelection* selection = ModuleSelectionCreate("", 0);
    memset(selection->digestText1, 'a', sizeof selection->digestText1);
    memset(selection->digestText2, 'b', sizeof selection->digestText2);
    TestContext context;
    ASSERT_EQ(ConvertInitSettings(init, selection, context.get()), 0);
    uint8_t expected[20];
    // The reference hashes 255 + 255 = 510 bytes, so taking in the last byte of either array, or
    // stopping earlier, would change the digest.
    EngineOptionsDigest(expected, 20, std::string(255, 'a').c_str(), std::string(255, 'b').c_str());
    EXPECT_EQ(memcmp(context->optionsDigest, expected, 20), 0);
    EngineInitSettingsFree(init);
    ModuleSelectionFree(selection);
}

} // namespace
