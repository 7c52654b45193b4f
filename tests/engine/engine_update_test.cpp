/*
 * Tests the engine's side of an update: the component lists and user agent it supplies, its
 * answers to update events, the stored plugin settings, and whole update, install and mirror runs.
 * Event tests fill a record, hand it to UpdateInfoCallback with an event number and a context,
 * then check the return value, the record or what a fake core received. Folder tests get a
 * temporary directory with a context on it. Those that run updates also replace the global name
 * lookup and the fail-safe hook, so a run that needs a server fails at name resolution. Failures
 * show as -1 plus a code in QalGetLastError.
 */
#include "engine/engine_update.h"

#include "engine/engine_context.h"
#include "fake_module.h"
#include "test_context.h"
#include "updater/updater_context.h"
#include "updater/updater_events.h"
#include "updater/updater_net_ops.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A product as the cases write it: its type and its own component groups, separated by commas.
// SetProducts turns it into the fixed-size entry the engine takes.
struct Product
{
    uint32_t type;
    const char* components;
};

// Hands the products to the context. A failed ASSERT here leaves only this helper, so the calling
// test would still go on to its own checks.
void SetProducts(EngineContext* context, const std::vector<Product>& products)
{
    // The vector zeroes its entries, which strncpy relies on below: it copies at most one byte
    // less than the field, so the last byte stays the terminator.
    std::vector<EngineProductEntry> entries(products.size());
    for (size_t i = 0; i < products.size(); ++i) {
        entries[i].productType = products[i].type;
        strncpy(entries[i].components, products[i].components, sizeof entries[i].components - 1);
    }
    ASSERT_EQ(SetEngineProductEntries(context, entries.data(), static_cast<uint32_t>(entries.size())), 0);
}

// One set of products with the two texts expected for it: defaultList from DefaultComponentList
// and eventList from the product components event.
struct ListCase
{
    const char* label;
    std::vector<Product> products;
    std::string defaultList;
    std::string eventList;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ListCase; failures then show the label instead of raw bytes.
void PrintTo(const ListCase& c, std::ostream* os)
{
    *os << c.label;
}

// A product's own groups reach only the event list, as "x" shows for the unknown type 99. In the
// case with two products, "extra,,sorinth" gives extra and sorinth with the empty part skipped,
// the groups of the types follow, the second "extra" is dropped as a repeat, and confeng closes
// the list.
const ListCase kListCases[] = {
    {"none", {}, "", ""},
    {"antispam and translator types",
     {{2, ""}, {18, ""}},
     "sorinth,confeng,antispam,tavim,db,translator,protoscan,parental",
     "sorinth,antispam,confeng"},
    {"full suite type",
     {{3, ""}},
     "sorinth,confeng,db",
     "sorinth,qpfw,antispam,systeminfo,fl,unix_fw,confeng"},
    {"own groups first, each once",
     {{1, "extra,,sorinth"}, {0x70338001, "extra"}},
     "sorinth,confeng,db",
     "extra,sorinth,qpfw,systeminfo,fl,confeng"},
    {"unknown type", {{99, "x"}}, "sorinth,confeng", "x,confeng"},
};

class ComponentLists : public ::testing::TestWithParam<ListCase>
{
};

TEST_P(ComponentLists, DefaultListAndEventSeventeenFollowTheProductTypes)
{
    TestContext context;
    SetProducts(context.get(), GetParam().products);
    char list[512] = {};
    // The return value is 1 even for the case without products, where the list stays empty, so it
    // does not tell whether anything was written.
    EXPECT_EQ(DefaultComponentList(context.get(), list, sizeof list), 1u);
    EXPECT_EQ(std::string(list), GetParam().defaultList);
    char event[512] = {};
    EXPECT_EQ(UpdateInfoCallback(kUpdEventProductComponents, event, context.get()), 0u);
    EXPECT_EQ(std::string(event), GetParam().eventList);
}

INSTANTIATE_TEST_SUITE_P(Cases, ComponentLists, ::testing::ValuesIn(kListCases));

// Checks both limits: 14 entries are given and the table keeps kEngineProductEntries of them, and
// a list that does not fit is cut to the size passed in.
TEST(ComponentListLimits, ProductEntriesAreCutAtTwelveAndTheListAtItsSize)
{
    TestContext context;
    std::vector<EngineProductEntry> entries(14);
    for (size_t i = 0; i < entries.size(); ++i) {
        entries[i].productType = 99;
        // Fills the field to its last byte with one letter, 'a' for entry 0 up to 'n' for entry
        // 13. The copy in the context must therefore cut it by one byte to make room for a
        // terminator.
        memset(entries[i].components, 'a' + static_cast<int>(i),
               sizeof entries[i].components); // unterminated
    }
    ASSERT_EQ(SetEngineProductEntries(context.get(), entries.data(), 14), 0);
    EXPECT_EQ(context->productEntryCount, kEngineProductEntries);
    EXPECT_EQ(strlen(context->productEntries[0].components), sizeof entries[0].components - 1);

    char small[12];
    // The 'z' bytes show how far the call writes. It is told 10 of the 12 bytes: "sorinth,confeng"
    // is cut to the nine characters "sorinth,c", the terminator is the tenth byte, and small[10]
    // must still hold 'z'.
    memset(small, 'z', sizeof small);
    small[0] = 0;
    DefaultComponentList(context.get(), small, 10);
    EXPECT_EQ(std::string(small), "sorinth,c");
    EXPECT_EQ(small[10], 'z');
    EXPECT_EQ(SetEngineProductEntries(nullptr, entries.data(), 1), -1);
    EXPECT_EQ(QalGetLastError(), LastErrorOf(QAL_ERRCLASS_QAL, 2001));
}

// Kind 2 only returns the number of types, so it takes null pointers; kind 3 fills the caller's
// record and returns 0, as does the unknown kind 7.
TEST(ProductTypes, KindTwoCountsAndKindThreeFillsAtMostTheTable)
{
    EXPECT_EQ(ProductTypeList(2, nullptr, nullptr), kProductTypeCount);
    EXPECT_EQ(ProductTypeList(7, nullptr, nullptr), 0u);
    // The count stands directly before the entries: on input it tells kind 3 how many entries
    // there is room for. Thirteen is more than the eleven types expected below.
    struct
    {
        uint32_t count;
        ProductTypeEntry entries[13];
    } record;
    // Marks each byte so that untouched ones can be told apart: in a filled entry rest[0] keeps
    // 0xEE, and entry 11, past the end of the table, keeps all of it.
    memset(&record, 0xEE, sizeof record);
    record.count = 13;
    EXPECT_EQ(ProductTypeList(3, &record, nullptr), 0u);
    const uint32_t expected[] = {20054, 20055, 8195, 1, 3, 0x70338001, 2, 4, 16, 17, 18};
    for (uint32_t k = 0; k < 11; ++k) {
        EXPECT_EQ(record.entries[k].productType, expected[k]) << k;
        EXPECT_EQ(record.entries[k].field, 0u) << k;
        EXPECT_EQ(record.entries[k].rest[0], 0xEE) << k;
    }
    EXPECT_EQ(record.entries[11].productType, 0xEEEEEEEEu);

    memset(&record, 0xEE, sizeof record);
    // With room for two, the second entry is filled and the third must keep its marks although the
    // table has more types to give.
    record.count = 2;
    ProductTypeList(3, &record, nullptr);
    EXPECT_EQ(record.entries[1].productType, 20055u);
    EXPECT_EQ(record.entries[2].productType, 0xEEEEEEEEu);
}

// Builds the expected system part from the running machine's own release, so the tests hold on any
// version. The structure starts zeroed: if uname fails, the release is empty and the part, with
// its "; OSR " prefix, drops out.
std::string OsRelease()
{
    struct utsname name
    {
    };
    uname(&name);
    return name.release[0] != 0 ? std::string("; OSR ") + name.release : std::string();
}

// Asks for the agent text through the event, as an updater would; the mirror flag goes in and the
// text comes back in the same record.
std::string UserAgent(EngineContext* context, uint8_t mirror)
{
    UpdUserAgentRecord record{};
    record.mirror = mirror;
    EXPECT_EQ(UpdateInfoCallback(kUpdEventUserAgent, &record, context), 0u);
    return record.userAgent;
}

TEST(UserAgent, WithoutCoreOrScannerItNamesPlatformVersionAndSelection)
{
    // Both settings objects are freed before the agent is asked for, so the context may not lean
    // on them: the name "api" must still come out afterwards.
    EngineInitSettings* init = EngineInitSettingsCreate();
    strcpy(init->directories[ENGINE_DIR_MODULES], "/tmp");
    ModuleSelection* selection = ModuleSelectionCreate("api", 0);
    EngineContext* context = EngineCreate(init, selection);
    EngineInitSettingsFree(init);
    ModuleSelectionFree(selection);
    // The closing bracket is left off because the optional parts go before it: for a mirror, ";
    // Mirror" comes first and the system release after it.
    std::string head = "UQS Update (Macintosh; A; 32bit; PVT F; VDB 0; BPC 6.5.432; APP api";
    EXPECT_EQ(UserAgent(context, 0), head + OsRelease() + ")");
    EXPECT_EQ(UserAgent(context, 1), head + "; Mirror" + OsRelease() + ")");
    EngineDestroy(context);
    EXPECT_EQ(UserAgent(nullptr, 0),
              "UQS Update (Macintosh; A; 32bit; PVT F; VDB 0; BPC 6.5.432; APP " + OsRelease() + ")");
}

// The offset is what the fake core writes into its answer, and expectedTail is the piece of the
// agent that must stand directly before the system release.
struct CoreAnswerCase
{
    const char* label;
    uint32_t offset;
    std::string expectedTail;
};

void PrintTo(const CoreAnswerCase& c, std::ostream* os)
{
    *os << c.label;
}

class UserAgentCore : public ::testing::TestWithParam<CoreAnswerCase>
{
};

// The fake core serves two requests and answers 1 to the rest: 3024 supplies the number shown
// after VDB, and 4034 with kind 3 supplies a text that the answer locates by an offset.
TEST_P(UserAgentCore, TheCoresVersionScannerSwitchesAndTextInsideItsAnswer)
{
    TestContext context(0, "/tmp");
    strcpy(context->selection.name, "sel");
    FakeModule core;
    uint32_t offset = GetParam().offset;
    core.Respond([&](uint32_t api, const EngineWord* w) {
        if (api == 3024) {
            *reinterpret_cast<uint32_t*>(w[3]) = 77;
            return 0u;
        }
        // The words after the kind are the request, its length, the answer buffer and its length.
        // The request is two words, its own size of 8 and the kind again.
        if (api == 4034 && w[0] == 3) {
            auto* request = reinterpret_cast<const uint32_t*>(w[1]);
            EXPECT_EQ(request[0], 8u);
            EXPECT_EQ(request[1], 3u);
            EXPECT_EQ(w[2], 8u);
            EXPECT_EQ(w[4], 528u);
            auto* answer = reinterpret_cast<uint8_t*>(w[3]);
            memset(answer, 'q', 528); // unterminated to its end
            // The third word of the answer says where the text begins, counted in bytes from the
            // start of the answer.
            reinterpret_cast<uint32_t*>(answer)[2] = offset;
            // Copies the five characters and their terminator. At offset 520 the copy is left out
            // on purpose, so that the 'q' filling runs on to the end of the answer without a
            // terminator.
            if (offset < 520)
                memcpy(answer + offset, "; X 1", 6);
            return 0u;
        }
        return 1u;
    });
    context.Put(2, core.NewState(), ENGINE_FLAG_CORE);
    // The flag is set by hand with no scanner state put into the context, so the test takes it off
    // again before the context goes. With switch1 at 0 and switch2 at 1 the agent reads "CH 0.2".
    EngineFlagsAdd(context.get(), ENGINE_FLAG_SCANNER_API);
    context->scannerSettings.switch1 = 0;
    context->scannerSettings.switch2 = 1;
    std::string agent = UserAgent(context.get(), 0);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(agent.rfind("UQS Update (Macintosh; A; 32bit; PVT F; VDB 77; BPC 6.5.432; APP sel; CH 0.2", 0),
              0u)
        << agent;
    EXPECT_NE(agent.find(GetParam().expectedTail + OsRelease() + ")"), std::string::npos) << agent;
    EXPECT_LT(agent.size(), 512u);
    EngineFlagsRemove(context.get(), ENGINE_FLAG_SCANNER_API);
}

// The answer has 528 bytes. Offset 16 yields the copied text, 600 lies outside and adds nothing,
// and 520 leaves 528 - 520 = 8 bytes, hence eight 'q' characters although no terminator follows
// them.
const CoreAnswerCase kCoreCases[] = {
    {"text at its offset", 16, "CH 0.2; X 1"},
    {"offset beyond the answer", 600, "CH 0.2"},
    {"text running to the answer's end", 520, "CH 0.2qqqqqqqq"},
};

INSTANTIATE_TEST_SUITE_P(Cases, UserAgentCore, ::testing::ValuesIn(kCoreCases));

// Gives the list head its entries directly behind it, with room for three, the largest number a
// case uses; list.count says how many are filled.
struct AddressBuffer
{
    UpdAddressList list;
    UpdAddressEntry entries[3];
};

// The host's addresses, the word the fake core would answer with, whether the core may be asked at
// all, and the value the event must return.
struct ConnectionCase
{
    const char* label;
    std::vector<UpdAddressEntry> entries;
    uint32_t answerWord;
    bool asked;
    uint32_t expected;
};

void PrintTo(const ConnectionCase& c, std::ostream* os)
{
    *os << c.label;
}

// The address bytes count up from the given start, so the bytes in the query tell which entry was
// chosen: a start of 10 shows up as 10, 11, 12, 13.
UpdAddressEntry Entry(uint32_t family, uint32_t length, uint8_t first)
{
    UpdAddressEntry entry{};
    entry.family = family;
    entry.length = length;
    for (uint32_t i = 0; i < sizeof entry.address; ++i)
        entry.address[i] = static_cast<uint8_t>(first + i);
    return entry;
}

// Family 2 is IPv4. In the first case the IPv6 entry and the IPv4 entry of length 0 are passed
// over, and the third entry is sent. The last two cases hold a vetoing answer of 1 that must have
// no effect, because no usable address means no question and a result of 0.
const ConnectionCase kConnectionCases[] = {
    {"vetoed", {Entry(kUpdAddressIPv6, 16, 50), Entry(2, 0, 60), Entry(2, 4, 10)}, 1, true, 1},
    {"allowed", {Entry(2, 4, 10)}, 0, true, 0},
    {"no IPv4 address", {Entry(kUpdAddressIPv6, 16, 10)}, 1, false, 0},
    {"address longer than its field", {Entry(2, 17, 10)}, 1, false, 0},
};

class ConnectionCheck : public ::testing::TestWithParam<ConnectionCase>
{
};

TEST_P(ConnectionCheck, TheCoreIsAskedAboutTheHostsFirstIPv4Address)
{
    TestContext context;
    FakeModule core;
    std::vector<uint8_t> query;
    bool asked = false;
    core.Respond([&](uint32_t api, const EngineWord* w) {
        if (api != 4034)
            return 1u;
        asked = true;
        EXPECT_EQ(w[0], 2u);
        auto* bytes = reinterpret_cast<const uint8_t*>(w[1]);
        // The bytes are copied while the call runs, since the buffer belongs to the caller and the
        // comparison comes only after the event has returned.
        query.assign(bytes, bytes + w[2]);
        EXPECT_EQ(w[4], 12u);
        // The verdict is the third word of the 12-byte answer, and the event returns it: 1 vetoes
        // the connection and 0 allows it.
        reinterpret_cast<uint32_t*>(w[3])[2] = GetParam().answerWord;
        return 0u;
    });
    context.Put(2, core.NewState(), ENGINE_FLAG_CORE);
    AddressBuffer buffer{};
    buffer.list.count = static_cast<uint32_t>(GetParam().entries.size());
    for (size_t i = 0; i < GetParam().entries.size(); ++i)
        buffer.entries[i] = GetParam().entries[i];
    UpdConnectionRecord record{};
    record.addresses = &buffer.list;
    strcpy(record.url, "ab");
    EXPECT_EQ(UpdateInfoCallback(kUpdEventConnection, &record, context.get()), GetParam().expected);
    EXPECT_EQ(asked, GetParam().asked);
    if (!asked)
        return;
    // Header {8, 2, 20, address offset, length}, "ab" in UTF-16 with its
    // terminator, then the four address bytes.
    const std::vector<uint8_t> expected = {8, 0, 0, 0, 2, 0,   0, 0,   20, 0, 0, 0,  26, 0,  0,
                                           0, 4, 0, 0, 0, 'a', 0, 'b', 0,  0, 0, 10, 11, 12, 13};
    // The offsets follow from the sizes: five header words take 20 bytes, "ab" with its terminator
    // takes 6 in UTF-16, so the address starts at 26 and the query is 30 bytes long.
    EXPECT_EQ(query, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConnectionCheck, ::testing::ValuesIn(kConnectionCases));

// Both ways of having no core to ask, a null context and a context without a core state, must let
// the connection through.
TEST(ConnectionCheckContext, WithoutContextOrCoreNothingIsVetoed)
{
    AddressBuffer buffer{};
    buffer.list.count = 1;
    buffer.entries[0] = Entry(2, 4, 1);
    UpdConnectionRecord record{};
    record.addresses = &buffer.list;
    EXPECT_EQ(UpdateInfoCallback(kUpdEventConnection, &record, nullptr), 0u);
    TestContext context;
    EXPECT_EQ(UpdateInfoCallback(kUpdEventConnection, &record, context.get()), 0u);
}

struct Recorded
{
    std::vector<uint32_t> totals;
    std::string stepName;
    uint32_t stepBytes = 0;
    const void* loop = nullptr;
};
// The callbacks below capture nothing, so they leave what they received in this global; the test
// resets it first to drop anything from an earlier run.
Recorded gRecorded;

TEST(UpdateEvents, EachEventReachesItsHandlerWithTheRecordsWords)
{
    gRecorded = {};
    TestContext context;
    // The callbacks are set in the order total, step, download loop and group list. The last one
    // prints the size it is given into the list, so one text proves that both the buffer and its
    // size of 512 arrived.
    SetEngineUpdateCallbacksEx(
        context.get(),
        [](uint32_t b, uint32_t a) {
            gRecorded.totals = {b, a};
        },
        [](const char* name, uint32_t bytes) {
            gRecorded.stepName = name;
            gRecorded.stepBytes = bytes;
        },
        [](const void* record) { gRecorded.loop = record; },
        [](EngineContext*, char* list, uint32_t size) {
            snprintf(list, size, "%u", size);
            return 1u;
        });

    UpdProgressRecord progress{};
    progress.words[2] = 4321;
    EXPECT_EQ(UpdateInfoCallback(kUpdEventProgress, &progress, context.get()), 4321u);
    // The total callback gets the record's second word before its first: {1, 900, 3} arrives as
    // 900, 1.
    UpdTotalRecord total{1, 900, 3};
    EXPECT_EQ(UpdateInfoCallback(kUpdEventTotal, &total, context.get()), 0u);
    EXPECT_EQ(gRecorded.totals, (std::vector<uint32_t>{900, 1}));
    UpdStepRecord step{};
    step.bytes = 55;
    strcpy(step.name, "qm002_32.dat");
    UpdateInfoCallback(kUpdEventStep, &step, context.get());
    EXPECT_EQ(gRecorded.stepName, "qm002_32.dat");
    EXPECT_EQ(gRecorded.stepBytes, 55u);
    char groups[512] = {};
    UpdateInfoCallback(kUpdEventGroupList, groups, context.get());
    EXPECT_STREQ(groups, "512");
    char loop[16];
    UpdateInfoCallback(kUpdEventDownloadLoop, loop, context.get());
    EXPECT_EQ(gRecorded.loop, loop);
    UpdSizeRecord size{};
    EXPECT_EQ(UpdateInfoCallback(kUpdEventDownloadSize, &size, context.get()), 1u);
    // A writable array is needed here, as the event empties the text in place through the pointer
    // in the record.
    char text[] = "clear me";
    UpdClearTextRecord clear{0, text};
    UpdateInfoCallback(kUpdEventClearText, &clear, context.get());
    EXPECT_STREQ(text, "");
    EXPECT_EQ(UpdateInfoCallback(kUpdEventStage, &size, context.get()), 0u);

    // Without a context there is no callback to find, so the same total event must leave the fresh
    // record empty.
    gRecorded = {};
    UpdateInfoCallback(kUpdEventTotal, &total, nullptr);
    EXPECT_TRUE(gRecorded.totals.empty());
}

// Gives each test its own temporary folder and a context whose module directory it is. Derived
// fixtures must call this SetUp first and this TearDown last.
class UpdateFolders : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters inside the string's own buffer, so the path is taken
        // from pattern only after the call.
        std::string pattern = (fs::temp_directory_path() / "engupd.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        context_ = std::make_unique<TestContext>(0, dir_.c_str());
    }
    void TearDown() override
    {
        // The context goes first, while the folder it was built on still exists.
        context_.reset();
        fs::remove_all(dir_);
    }
    EngineContext* context() const { return context_->get(); }
    std::string dir_;
    std::unique_ptr<TestContext> context_;
};

TEST_F(UpdateFolders, PluginSettingsRoundTripAndAMissingFileLeavesTheRecord)
{
    // The sevens are marks: a failed load returns -1 and must leave them, so callers can set
    // defaults before loading.
    UpdaterPluginSettings out{7, 7, 7, 7};
    EXPECT_EQ(UpdaterPluginSettingsLoad(context(), &out), -1);
    EXPECT_EQ(out.SnapshotCount, 7u);
    EXPECT_EQ(out.ReenableUpdateTime, 7u);

    // The values stand for SnapshotCount, BackupEnabled, LastBackupTime and ReenableUpdateTime in
    // that order; all differ, so fields swapped on the way to the file or back would show.
    UpdaterPluginSettings settings{5, 0, 1234, 99999};
    ASSERT_EQ(UpdaterPluginSettingsSave(context(), &settings), 0);
    EXPECT_TRUE(fs::is_regular_file(dir_ + "/data/backup/config.xml"));
    ASSERT_EQ(UpdaterPluginSettingsLoad(context(), &out), 0);
    EXPECT_EQ(out.SnapshotCount, 5u);
    EXPECT_EQ(out.BackupEnabled, 0u);
    EXPECT_EQ(out.LastBackupTime, 1234u);
    EXPECT_EQ(out.ReenableUpdateTime, 99999u);

    EXPECT_EQ(UpdaterPluginSettingsSave(nullptr, &settings), -1);
    EXPECT_EQ(UpdaterPluginSettingsSave(context(), nullptr), -1);
    EXPECT_EQ(UpdaterPluginSettingsLoad(nullptr, &out), -1);
}

// Filled by a callback that captures nothing. The directories are copied as strings because the
// updater lasts only for the call; the pointer is compared with null afterwards and must not be
// followed.
UpdaterContext* gSeen = nullptr;
std::string gSeenModules;
std::string gSeenPackages;

TEST_F(UpdateFolders, TemporaryUpdaterServesOneCallAndReportsItsResult)
{
    auto record = [](UpdaterContext* updater, uintptr_t a, uintptr_t b, uintptr_t c) -> uint32_t {
        gSeen = updater;
        gSeenModules = updater->moduleDirectory;
        gSeenPackages = updater->packagesDirectory;
        return static_cast<uint32_t>(a + b + c);
    };
    EXPECT_EQ(RunWithTemporaryUpdater(context(), 0, 0, 0, record), 0);
    EXPECT_EQ(QalGetLastError(), LastErrorOf(QAL_ERRCLASS_QAL, 0));
    EXPECT_NE(gSeen, nullptr);
    EXPECT_EQ(context()->activeUpdater, nullptr);
    EXPECT_EQ(gSeenModules, dir_ + "/");
    EXPECT_EQ(gSeenPackages, dir_ + "/data/updfiles/");

    // Each argument sets a different digit, so the sum 0x1101 shows that all three arrived. A
    // result other than 0 turns into -1, with the result and 0x8000 in the last error, here
    // 0x9101.
    EXPECT_EQ(RunWithTemporaryUpdater(context(), 0x1000, 0x100, 0x1, record), -1);
    EXPECT_EQ(QalGetLastError(), LastErrorOf(QAL_ERRCLASS_QAL, 0x1101 | 0x8000));

    int marker = 0;
    // Any address other than null marks the context as busy, so the call is refused and the
    // function is not run. The mark is removed below, before the local goes out of scope and the
    // context is destroyed.
    context()->activeUpdater = &marker;
    gSeen = nullptr;
    EXPECT_EQ(RunWithTemporaryUpdater(context(), 0, 0, 0, record), -1);
    EXPECT_EQ(QalGetLastError(), LastErrorOf(QAL_ERRCLASS_QAL, kEngineUpdaterActive));
    EXPECT_EQ(gSeen, nullptr);
    context()->activeUpdater = nullptr;

    EXPECT_EQ(RunWithTemporaryUpdater(nullptr, 0, 0, 0, record), -1);
    EXPECT_EQ(QalGetLastError(), LastErrorOf(QAL_ERRCLASS_QAL, 2001));
}

TEST(TemporaryUpdaterDeath, AMissingFunctionEndsTheProcess)
{
    TestContext context;
    // The call runs in a child process, and the empty pattern accepts whatever it prints; only its
    // death counts.
    EXPECT_DEATH(RunWithTemporaryUpdater(context.get(), 0, 0, 0, nullptr), "");
}

} // namespace

namespace {

// With no updater active, a cancel succeeds and has nothing to do. With one active, it must reach
// that updater while its function is still running.
TEST_F(UpdateFolders, CancelReachesTheActiveUpdaterOnly)
{
    EXPECT_EQ(UpdateCancel(context()), 0);
    // The context travels as the first argument because the function captures nothing. It cancels
    // its own run and returns the flag, so the run ends with -1 and the code 1 | 0x8000.
    auto cancelSelf = [](UpdaterContext* updater, uintptr_t a, uintptr_t, uintptr_t) -> uint32_t {
        EXPECT_EQ(UpdateCancel(reinterpret_cast<EngineContext*>(a)), 0);
        return updater->cancelled;
    };
    EXPECT_EQ(RunWithTemporaryUpdater(context(), reinterpret_cast<uintptr_t>(context()), 0, 0, cancelSelf),
              -1);
    EXPECT_EQ(QalGetLastError(), LastErrorOf(QAL_ERRCLASS_QAL, 1 | 0x8000));
    EXPECT_EQ(UpdateCancel(nullptr), -1);
    EXPECT_EQ(QalGetLastError(), LastErrorOf(QAL_ERRCLASS_QAL, 2001));
}

} // namespace

namespace {

// Stands in the fail-safe hook during the update tests, as an update without that hook ends the
// process.
const char* FailSafe()
{
    return "http://127.0.0.1:9/failsafe/";
}

// Names the update stack resolves, so a run never leaves loopback.
std::vector<std::string> gResolved;
// Each host once per turn: one fetch may resolve a name more than once.
QalAddrInfo* RecordResolve(const char* host, int32_t, uint32_t)
{
    // Only neighbouring repeats are dropped: A, A, B is kept as A, B, while A, B, A keeps all
    // three. The null result makes the lookup fail, so no address is there to connect to.
    if (gResolved.empty() || gResolved.back() != host)
        gResolved.emplace_back(host);
    return nullptr;
}

// Adds the fail-safe hook and the recording lookup to the folder fixture. Both are process-wide,
// so the network table is saved before it is changed and put back before the folder goes.
class UpdateModulesTest : public UpdateFolders
{
protected:
    void SetUp() override
    {
        UpdateFolders::SetUp();
        EngineFailSafeServerHook = FailSafe;
        saved_ = UpdaterNetOps;
        UpdaterNetOps.resolve = RecordResolve;
        gResolved.clear();
    }
    void TearDown() override
    {
        UpdaterNetOps = saved_;
        EngineFailSafeServerHook = nullptr;
        UpdateFolders::TearDown();
    }
    UpdaterNetTable saved_{};
};

TEST_F(UpdateModulesTest, ASecondUpdateOnTheContextIsRefused)
{
    int marker = 0;
    context()->activeUpdater = &marker;
    EXPECT_EQ(UpdateModules(context(), false, nullptr), -1);
    EXPECT_EQ(QalGetLastError(), LastErrorOf(QAL_ERRCLASS_QAL, kEngineUpdaterActive));
    EXPECT_EQ(context()->activeUpdater, &marker);

    // The refused call leaves the running update's packages alone.
    fs::create_directories(dir_ + "/data/updfiles");
    std::ofstream(dir_ + "/data/updfiles/base.nup") << "package";
    // True asks for the packages to be cleaned first, as the interval test shows. The file must
    // survive here, so the check for a running update has to come before the cleaning.
    EXPECT_EQ(UpdateModules(context(), true, nullptr), -1);
    EXPECT_EQ(QalGetLastError(), LastErrorOf(QAL_ERRCLASS_QAL, kEngineUpdaterActive));
    EXPECT_TRUE(fs::exists(dir_ + "/data/updfiles/base.nup"));
    context()->activeUpdater = nullptr;
    EXPECT_EQ(UpdateModules(nullptr, false, nullptr), -1);
    EXPECT_EQ(QalGetLastError(), LastErrorOf(QAL_ERRCLASS_QAL, 2001));
}

TEST_F(UpdateModulesTest, TheUpdateIntervalHoldsTheRunBack)
{
    // Only 600 of the 3600 seconds have passed, so the run is refused. The cleaning has been done
    // by then, but it spares the tmpnupcache folder.
    context()->options.updateInterval = 3600;
    context()->options.lastUpdateTime = static_cast<uint64_t>(time(nullptr)) - 600;
    fs::create_directories(dir_ + "/data/updfiles/tmpnupcache");
    std::ofstream(dir_ + "/data/updfiles/base.nup") << "package";
    std::ofstream(dir_ + "/data/updfiles/tmpnupcache/index.ini") << "[x]";
    EXPECT_EQ(UpdateModules(context(), true, nullptr), -1);
    EXPECT_EQ(QalGetLastError(), LastErrorOf(QAL_ERRCLASS_QAL, kEngineUpdateTooSoon));
    EXPECT_TRUE(gResolved.empty()) << "nothing was fetched";
    EXPECT_EQ(context()->activeUpdater, nullptr);
    EXPECT_FALSE(fs::exists(dir_ + "/data/updfiles/base.nup")) << "packages are cleaned first";
    EXPECT_TRUE(fs::exists(dir_ + "/data/updfiles/tmpnupcache/index.ini"));
}

TEST_F(UpdateModulesTest, AFailedRunIsRepeatedWithTheSecondaryServer)
{
    // The context options hold the primary server and the selection holds the secondary. With the
    // secondary unset, the first run tries one host; once it is set, the second run tries both in
    // that order.
    strcpy(context()->options.updateServer, "http://primary.invalid/upd/");
    EXPECT_EQ(UpdateModules(context(), false, nullptr), -1);
    EXPECT_EQ(gResolved, (std::vector<std::string>{"primary.invalid"}));
    uint64_t error = QalGetLastError();
    // The low 32 bits of the last error are the class and the high 32 bits the code, in which
    // kEngineUpdaterResultBit marks a result that came from the updater.
    EXPECT_EQ(error & 0xFFFFFFFF, QAL_ERRCLASS_QAL);
    EXPECT_NE((error >> 32) & kEngineUpdaterResultBit, 0u);

    gResolved.clear();
    strcpy(context()->selection.updateServer, "http://secondary.invalid/upd/");
    EXPECT_EQ(UpdateModules(context(), false, nullptr), -1);
    EXPECT_EQ(gResolved, (std::vector<std::string>{"primary.invalid", "secondary.invalid"}));
    EXPECT_EQ(context()->options.lastUpdateTime, 0u) << "a failed run stores no update time";
}

TEST_F(UpdateModulesTest, FirstInstallReportsTheUpdatersResult)
{
    EXPECT_EQ(EngineFirstInstall(nullptr), -1);
    EXPECT_EQ(QalGetLastError(), LastErrorOf(QAL_ERRCLASS_QAL, 2001));
    EXPECT_EQ(EngineFirstInstall(context()), -1) << "an empty module folder has nothing to install";
    EXPECT_EQ(QalGetLastError(), LastErrorOf(QAL_ERRCLASS_QAL, 0x1102 | kEngineUpdaterResultBit));
    // The file holds plain text and no module, so its presence under this name is enough for the
    // install to succeed.
    std::ofstream(dir_ + "/qm000_32.dat") << "loader";
    EXPECT_EQ(EngineFirstInstall(context()), 0);
    EXPECT_EQ(QalGetLastError(), LastErrorOf(QAL_ERRCLASS_QAL, 0));
}

TEST_F(UpdateModulesTest, WhileSuspendedUpdatesAreRefusedUntilResumed)
{
    // UpdateIsSuspended returns 0 whether updates are suspended or not, and the time in the first
    // word makes the difference. The nines show that the call itself writes the zeros.
    uint32_t until[2] = {9, 9};
    EXPECT_EQ(UpdateIsSuspended(context(), until), 0);
    EXPECT_EQ(until[0], 0u);
    EXPECT_EQ(until[1], 0u);

    // A day ahead, so the time cannot run out during the test. It is stored as ReenableUpdateTime,
    // the setting that holds updates back.
    uint32_t later = static_cast<uint32_t>(time(nullptr)) + 86400;
    UpdaterPluginSettings settings{2, 1, 0, later};
    ASSERT_EQ(UpdaterPluginSettingsSave(context(), &settings), 0);
    EXPECT_EQ(UpdateIsSuspended(context(), until), 0);
    EXPECT_EQ(until[0], later);
    EXPECT_EQ(UpdateModules(context(), false, nullptr), -1);
    EXPECT_EQ(QalGetLastError(), LastErrorOf(QAL_ERRCLASS_QAL, 0x7000 | kEngineUpdaterResultBit));
    EXPECT_TRUE(gResolved.empty()) << "a suspended run fetches nothing";

    EXPECT_EQ(UpdateResume(context()), 0);
    EXPECT_EQ(UpdateIsSuspended(context(), until), 0);
    EXPECT_EQ(until[0], 0u);
    // The run still returns -1 because the lookup fails, so only the recorded names prove that the
    // suspension is over.
    EXPECT_EQ(UpdateModules(context(), false, nullptr), -1);
    EXPECT_FALSE(gResolved.empty()) << "resumed, the run goes to the server";
}

struct MirrorCase
{
    const char* label;
    const char* server;
    const char* proxyHost;
    const char* mirror; // below the test folder; NULL: none
    uint32_t result;    // 0: a network failure, whichever
    std::vector<std::string> resolved;
};

TEST_F(UpdateModulesTest, AMirrorIsMadeFromTheInitSettings)
{
    const std::vector<MirrorCase> cases = {
        {"the update server", "http://mirror.invalid/upd/", "", "mirror", 0, {"mirror.invalid"}},
        {"through the proxy",
         "http://mirror.invalid/upd/",
         "proxy.invalid",
         "mirror",
         0,
         {"mirror.invalid", "proxy.invalid"}},
        {"no mirror folder", "http://mirror.invalid/upd/", "", nullptr, 0x3001, {}},
    };
    for (const MirrorCase& c : cases) {
        SCOPED_TRACE(c.label);
        gResolved.clear();
        EngineInitSettings* init = EngineInitSettingsCreate();
        strcpy(init->directories[ENGINE_DIR_MODULES], (dir_ + "/").c_str());
        strcpy(init->updateServer, c.server);
        strcpy(init->proxyHost, c.proxyHost);
        // Port and switch are set in each case, even where the proxy host is empty. The first case
        // then looks up the mirror server alone, so an empty host means that no proxy is used.
        init->proxyPort = 3128;
        init->proxyEnabled = 1;
        if (c.mirror != nullptr)
            strcpy(init->updateMirrorDirectory, (dir_ + "/" + c.mirror).c_str());
        init->updateMirrorFlag = 1;
        EXPECT_EQ(UpdateMirror(init), -1);
        uint64_t error = QalGetLastError();
        EXPECT_EQ(error & 0xFFFFFFFF, QAL_ERRCLASS_QAL);
        EXPECT_NE((error >> 32) & kEngineUpdaterResultBit, 0u);
        // A network failure may carry various codes, so for 0 the updater bit above is the only
        // check; the case without a mirror folder must give exactly 0x3001 and look up no name.
        if (c.result != 0) {
            EXPECT_EQ(error, LastErrorOf(QAL_ERRCLASS_QAL, c.result | kEngineUpdaterResultBit));
        }
        EXPECT_EQ(gResolved, c.resolved);
        EXPECT_FALSE(fs::exists(dir_ + "/mirror/download")) << "the run's data folder goes with it";
        // If the file was not written, the stream yields an empty text and the check holds as
        // well.
        std::ifstream stored(dir_ + "/data/data.txt");
        std::string text((std::istreambuf_iterator<char>(stored)), {});
        EXPECT_EQ(text.find("LastUpdateAttempt"), std::string::npos) << "no catalogue, no times";
        EngineInitSettingsFree(init);
    }
    EXPECT_EQ(UpdateMirror(nullptr), -1);
    EXPECT_EQ(QalGetLastError(), LastErrorOf(QAL_ERRCLASS_QAL, QAL_ERR_INVALID_ARGUMENT));
}

TEST(UpdateMirrorDeath, WithoutTheFailSafeServerTheMirrorEndsTheProcess)
{
    EngineInitSettings* init = EngineInitSettingsCreate();
    // A folder is named so that the lack of one cannot be what stops the call.
    strcpy(init->updateMirrorDirectory, "/nonexistent/mirror");
    EngineFailSafeServerHook = nullptr;
    EXPECT_DEATH(UpdateMirror(init), "");
    // Reached because only the child process ends in the death check; the parent still owns the
    // settings.
    EngineInitSettingsFree(init);
}

TEST(UpdateModulesDeath, WithoutTheFailSafeServerTheUpdateEndsTheProcess)
{
    TestContext context;
    // Cleared here so that the test does not depend on what ran before it.
    EngineFailSafeServerHook = nullptr;
    EXPECT_DEATH(UpdateModules(context.get(), false, nullptr), "");
}

} // namespace
