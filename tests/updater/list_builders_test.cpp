/*
 * Exercises the functions that build, merge and choose the updater's lists of installed, offered,
 * local, preliminary, reverse and continuous packages. A typical test writes catalogue text or
 * fills lists with hand-made records, runs one function, then compares names, order, versions and
 * flag bits with literal expectations. Tests that need a context set the fields of a shared
 * profile first, because the context holds a plain pointer to it. Clock, random draw and group
 * text come from hooks and a callback that read fixed or file-level values, so results do not
 * depend on the machine or the hour.
 */
#include "updater/list_builders.h"

#include "support/fake_loader.h"
#include "updater/list_records.h"
#include "updater/test_dir.h"
#include "updater/update_profile.h"
#include "updater/updater_context.h"
#include "updater/updater_hooks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// Clears the whole record before filling it, so state, version and continuousIndex start at 0.
// Later tests compare state with exact values, which works because no bits are left over. A name
// too long for the field is cut and still terminated.
_INSTALLED_COMPONENT_INFO Item(const char* name, uint32_t kind)
{
    _INSTALLED_COMPONENT_INFO item;
    memset(&item, 0, sizeof item);
    snprintf(item.name, sizeof item.name, "%s", name);
    item.kind = kind;
    return item;
}

// What the random hook hands out. Nothing resets it between tests, so a test whose result depends
// on the draw must set it before calling the builder.
uint32_t g_draw = 0;
uint32_t Draw()
{
    return g_draw;
}
int64_t Now()
{
    return 1'700'000'000;
}

// Holds what the tests share: a profile, at most one live context and a counter for catalogue
// files. The profile is a member, so it is still there when TearDown destroys the context that
// points to it.
class ListBuilders : public UpdTestDir
{
protected:
    void SetUp() override
    {
        UpdTestDir::SetUp();
        profile_ = std::make_unique<UpdateProfile>();
        memset(profile_.get(), 0, sizeof *profile_);
        // The family and the language number both show up in the product component's name that
        // tests expect: "uqs" and 1033 give uqs_UNIX_1033, or uqs_UNIX64_1033 for a 64-bit
        // context.
        snprintf(profile_->productFamily, sizeof profile_->productFamily, "uqs");
        profile_->language = 1033;
        UpdaterTimeHook = Now;
        UpdaterRandomHook = Draw;
    }
    void TearDown() override
    {
        // The context goes first, while the hooks and the base fixture are still in place. A test
        // that did not call Context passes null here. The hooks are globals, so they are cleared
        // to keep them from reaching tests outside this fixture.
        UpdaterDestroy(context_);
        UpdaterTimeHook = nullptr;
        UpdaterRandomHook = nullptr;
        UpdTestDir::TearDown();
    }
    UpdaterContext* Context(int32_t is64)
    {
        UpdaterDestroy(context_);
        context_ = UpdaterCreate(Path("data").c_str(), Path("modules").c_str(), "1.2.3.4", "code", is64);
        context_->profile = profile_.get();
        context_->lastAttempt = kUpdNone;
        return context_;
    }
    // Numbers the files cat1.ver, cat2.ver and so on, so a second catalogue in the same test does
    // not overwrite the first. Returns the full path, which is what the builders take.
    std::string Catalogue(const std::string& text)
    {
        std::string name = "cat" + std::to_string(++files_) + ".ver";
        Write(name, text);
        return Path(name);
    }

    std::unique_ptr<UpdateProfile> profile_;
    UpdaterContext* context_ = nullptr;
    int files_ = 0;
};

// Sections that differ in one respect at a time. LOADER0 and LOADER1 have the same type in
// different case and must give one entry. ENGINE640 has the wanted group g second in its list and
// counts only for 64-bit. CLEANER13 has no type, so its section name without the digits is used.
// OTHER0 is in group h alone, PCU is a component and NOCAT0 has no category; these three must not
// appear, nor must the CONTINUOUS section.
const char* const kModules =
    "[CONTINUOUS_LOADER_1]\r\ncategory=engine\r\ntype=cont\r\ngroup=g\r\n"
    "[LOADER0]\r\ncategory=engine\r\ntype=loader\r\nplatform=x86\r\ngroup=g\r\n"
    "[LOADER1]\r\ncategory=Engine\r\ntype=LOADER\r\nplatform=x86\r\ngroup=g\r\n"
    "[ENGINE640]\r\ncategory=engine\r\ntype=engine64\r\nplatform=x64\r\ngroup=h,g\r\n"
    "[ARM0]\r\ncategory=module\r\ntype=arm\r\nplatform=arm\r\ngroup=g\r\n"
    "[CLEANER13]\r\ncategory=engine\r\nplatform=x86\r\ngroup=g\r\n"
    "[OTHER0]\r\ncategory=engine\r\ntype=other\r\nplatform=x86\r\ngroup=h\r\n"
    "[PCU]\r\ncategory=component\r\ntype=pcu\r\ngroup=g\r\n"
    "[NOCAT0]\r\ntype=nocat\r\ngroup=g\r\n";

TEST_F(ListBuilders, InstalledListFollowsPlatformGroupsAndModuleFiles)
{
    std::string catalogue = Catalogue(kModules);
    CGroupList groups;
    groups.Add(GroupCrc("g"));
    CListBase moduleFiles;
    // The superseded engine640 record stands before the good one, so a lookup that took the first
    // match would report version 55 instead of 66. The loader's type is written "Loader" here and
    // "loader" in the catalogue, so the match must ignore case.
    moduleFiles.Add(Rec("engine640", "engine64", 0, 55, 0, kCompPlainModule | kCompSuperseded));
    moduleFiles.Add(Rec("loader0", "Loader", 0, 77, 0, kCompPlainModule));
    moduleFiles.Add(Rec("engine640", "engine64", 0, 66, 0, kCompPlainModule));
    struct Case
    {
        int32_t is64;
        uint32_t options;
        std::vector<std::string> names;
    } cases[] = {
        // A section of an unknown platform is 32-bit, also after a 64-bit one.
        {0, 0, {"loader", "arm", "CLEANER", "uqs_UNIX_1033"}},
        {1, 0, {"loader", "engine64", "arm", "CLEANER", "uqs_UNIX64_1033"}},
        {1, kUpdOptionNoComponents, {"loader", "engine64", "arm", "CLEANER"}},
    };
    for (const Case& c : cases) {
        profile_->options = c.options;
        CInstalledList installed;
        EXPECT_EQ(BuildInstalledList(&installed, Context(c.is64), catalogue.c_str(), &groups, &moduleFiles),
                  static_cast<int32_t>(c.names.size()));
        EXPECT_EQ(Names(installed), c.names);
        EXPECT_EQ(installed[0].version, 77u);
        EXPECT_EQ(installed[0].kind, kInstKindEngineModule);
        // Index 1 is engine64 only in the 64-bit cases; in the 32-bit case that place belongs to
        // arm.
        if (c.is64 == 1) {
            EXPECT_EQ(installed[1].version, 66u) << "the superseded module file is passed over";
        }
        if (c.options == 0) {
            const _INSTALLED_COMPONENT_INFO& product = installed[installed.GetSize() - 1];
            EXPECT_EQ(product.kind, kInstKindProduct);
            EXPECT_EQ(product.version, (uint64_t{(1u << 16) | 2} << 32) | ((3u << 16) | 4));
        }
    }
}

// Two chains with different ends. LOADER0 is followed by LOADER2, so reading an installed chain
// stops at the missing LOADER1. ENGINE0 to ENGINE9 have no gap, each base being the build before
// it, and "ENGINE:" follows because ':' is the character after '9': a reader that counted up by
// character past 9 would wrongly pick it up as a further link.
const char* const kChains = "[SETUP]\r\nCompUpgradeProb=2\r\nCompUpgradeMaxDelay=1800000000\r\n"
                            "[LOADER0]\r\ncategory=engine\r\ntype=loader\r\nbuild=10\r\nfile=l0.nup\r\n"
                            "[LOADER2]\r\ncategory=engine\r\ntype=loader\r\nbuild=30\r\nbase=20\r\n"
                            "[ENGINE0]\r\ncategory=engine\r\ntype=engine\r\nbuild=100\r\n"
                            "[ENGINE1]\r\ncategory=engine\r\ntype=engine\r\nbuild=101\r\nbase=100\r\n"
                            "[ENGINE2]\r\ncategory=engine\r\ntype=engine\r\nbuild=102\r\nbase=101\r\n"
                            "[ENGINE3]\r\ncategory=engine\r\ntype=engine\r\nbuild=103\r\nbase=102\r\n"
                            "[ENGINE4]\r\ncategory=engine\r\ntype=engine\r\nbuild=104\r\nbase=103\r\n"
                            "[ENGINE5]\r\ncategory=engine\r\ntype=engine\r\nbuild=105\r\nbase=104\r\n"
                            "[ENGINE6]\r\ncategory=engine\r\ntype=engine\r\nbuild=106\r\nbase=105\r\n"
                            "[ENGINE7]\r\ncategory=engine\r\ntype=engine\r\nbuild=107\r\nbase=106\r\n"
                            "[ENGINE8]\r\ncategory=engine\r\ntype=engine\r\nbuild=108\r\nbase=107\r\n"
                            "[ENGINE9]\r\ncategory=engine\r\ntype=engine\r\nbuild=109\r\nbase=108\r\n"
                            "[ENGINE:]\r\ncategory=engine\r\ntype=engine\r\nbuild=110\r\nbase=109\r\n"
                            "[uqs_UNIX_1033]\r\ncategory=component\r\nversion=2.0.0.0\r\nfile=p.nup\r\n"
                            "[CONTINUOUS_ENGINE_1]\r\ncategory=engine\r\ntype=engine\r\nbuild=109\r\n";

TEST_F(ListBuilders, UpdateListReadsEachInstalledChainUpToItsGap)
{
    std::string catalogue = Catalogue(kChains);
    std::vector<std::string> modules = {"LOADER0", "ENGINE0", "ENGINE1", "ENGINE2", "ENGINE3", "ENGINE4",
                                        "ENGINE5", "ENGINE6", "ENGINE7", "ENGINE8", "ENGINE9"};
    std::vector<std::string> withProduct = modules;
    // The product is second among the installed items but first in the expected result: components
    // are listed ahead of engine modules.
    withProduct.insert(withProduct.begin(), "uqs_UNIX_1033");
    struct Case
    {
        const char* label;
        uint32_t override;
        uint32_t draw;
        uint32_t options;
        std::vector<std::string> names;
    } cases[] = {
        {"roll-out allows components", 0, 4, 0, withProduct},
        {"roll-out refuses them", 0, 1, 0, modules},
        {"override", 1, 1, 0, withProduct},
        {"modules left out", 0, 1, kUpdOptionNoEngineModules, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        profile_->componentOverride = c.override;
        profile_->options = c.options;
        g_draw = c.draw;
        // Built anew for each case, because BuildUpdateList writes its findings into the items'
        // state and bits from one case would spoil the next.
        _INSTALLED_COMPONENT_INFO items[] = {Item("LOADER", kInstKindEngineModule),
                                             Item("uqs_UNIX_1033", kInstKindProduct),
                                             Item("ENGINE", kInstKindEngineModule)};
        CUpdateList update;
        EXPECT_EQ(BuildUpdateList(&update, Context(0), catalogue.c_str(), items, 3),
                  static_cast<int32_t>(c.names.size()));
        EXPECT_EQ(Names(update), c.names);
        for (long i = 0; i < update.GetSize(); ++i) {
            EXPECT_NE(update[i].flags & kCompOffered, 0u) << update[i].name;
            // Each record is offered, but only engine modules are selected by the builder; the
            // product component is left unselected.
            bool module = update[i].category == kCategoryEngine;
            EXPECT_EQ((update[i].flags & kCompSelected) != 0, module) << update[i].name;
        }
        // When modules are left out, no chain is read and the module items must come back marked
        // up to date. With options 0 the chains were read and the mark must be missing. The
        // product's state stays 0 in either case.
        bool outOfDate = c.options == 0;
        EXPECT_EQ((items[0].state & kInstUpToDate) == 0, outOfDate);
        EXPECT_EQ((items[2].state & kInstUpToDate) == 0, outOfDate);
        EXPECT_EQ(items[1].state, 0u);
    }
}

TEST_F(ListBuilders, MirrorReadsItsComponentsAndEveryModuleSection)
{
    std::string catalogue = Catalogue(kChains);
    UpdaterContext* context = Context(0);
    // The folder is made first because opening an ofstream does not create missing directories.
    // EXTRA0 is defined only in this last catalogue, so finding it in the result proves that the
    // file was read for the mirror's component list.
    std::filesystem::create_directories(context->packagesDirectory);
    std::ofstream(context->lastCatalogue) << "[EXTRA0]\r\ncategory=engine\r\ntype=extra\r\nbuild=5\r\n";
    auto mirror = std::make_unique<MirrorSettings>();
    memset(mirror.get(), 0, sizeof *mirror);
    mirror->enabled = 1;
    snprintf(mirror->components, sizeof mirror->components, "EXTRA0, ENGINE0");
    profile_->mirrorSettings = mirror.get();
    g_draw = 1;
    _INSTALLED_COMPONENT_INFO items[] = {Item("LOADER", kInstKindEngineModule)};
    CUpdateList update;
    // The 14 records are LOADER0 from the installed item, EXTRA0 from the mirror's list, then the
    // module sections not yet taken, in catalogue order: LOADER2 and the eleven ENGINE sections.
    // Here the gap after LOADER0 does not stop the reading and "ENGINE:" counts too. ENGINE0 is
    // also named by the mirror but appears once, at its catalogue place.
    EXPECT_EQ(BuildUpdateList(&update, context, catalogue.c_str(), items, 1), 14);
    std::vector<std::string> want = {"LOADER0", "EXTRA0",  "LOADER2", "ENGINE0", "ENGINE1",
                                     "ENGINE2", "ENGINE3", "ENGINE4", "ENGINE5", "ENGINE6",
                                     "ENGINE7", "ENGINE8", "ENGINE9", "ENGINE:"};
    EXPECT_EQ(Names(update), want);
    // The profile outlives this test body but the mirror settings do not, so the pointer is
    // dropped before they are freed.
    profile_->mirrorSettings = nullptr;
}

TEST_F(ListBuilders, LocalComponentPackageReplacesTheServersWhenNotOlder)
{
    struct Case
    {
        uint64_t local;
        uint32_t updateFlags;
        bool replaced;
        uint32_t flags;
    } cases[] = {
        {3, kCompOffered | kCompSelected, true, kCompLocal | kCompVersioned | kCompSelected},
        {2, kCompOffered, true, kCompLocal | kCompVersioned},
        {1, kCompOffered | kCompSelected, false, kCompOffered | kCompSelected},
        {3, kCompMirrorNeeded | kCompWritePending, true,
         kCompLocal | kCompVersioned | kCompMirrorNeeded | kCompWritePending},
        {3, kCompSelected, false, kCompSelected},
    };
    for (const auto& c : cases) {
        CUpdateList update;
        // The names differ in case, PCU against pcu, and must still be matched.
        update.Add(Rec("PCU", "", -1, 2, 0, c.updateFlags, kCategoryComponent));
        CLocalList local;
        local.Add(Rec("pcu", "", -1, c.local, 0, kCompLocal | kCompVersioned, kCategoryComponent));
        MergeLocalPackages(&update, &local);
        EXPECT_EQ(update[0].versionNumber, c.replaced ? c.local : 2u) << c.local;
        EXPECT_EQ(update[0].flags, c.flags) << c.local;
    }
}

TEST_F(ListBuilders, LocalModulePackagesArePreferred)
{
    const uint32_t want = kCompOffered | kCompSelected;
    const uint32_t disk = kCompLocal | kCompVersioned;
    // Local chain shorter than the server's: only exact matches are taken.
    {
        CUpdateList update;
        // The server's chain reaches index 2 and the local one index 1. E0 and E1 match in name,
        // version and base, so they switch to the disk flags and keep their selection. E2 and F0
        // have no local counterpart and stay offered. The E1 with base 99 is put first, so
        // comparing name and version alone would pick the wrong record.
        update.Add(Rec("E0", "e", 0, 100, 0, want));
        update.Add(Rec("E1", "e", 1, 200, 100, want));
        update.Add(Rec("E2", "e", 2, 300, 200, want));
        update.Add(Rec("F0", "f", 0, 5, 0, want));
        CLocalList local;
        local.Add(Rec("E1", "e", 1, 200, 99, disk));
        local.Add(Rec("E0", "e", 0, 100, 0, disk));
        local.Add(Rec("E1", "e", 1, 200, 100, disk));
        MergeLocalPackages(&update, &local);
        EXPECT_EQ(update[0].flags, disk | kCompSelected);
        EXPECT_EQ(update[1].flags, disk | kCompSelected);
        EXPECT_EQ(update[1].base, 100) << "the namesake with the other base is passed over";
        EXPECT_EQ(update[2].flags, want);
        EXPECT_EQ(update[3].flags, want);
    }
    // Local chain as long: every record of the type takes its first namesake
    // or is dropped.
    {
        // The local chain reaches index 2, beyond the server's 1. EX has no local namesake, so its
        // flags drop to 0, although its type is written "E": types are compared without regard to
        // case. The preliminary E1 with version 222 comes after the plain E1, so version 200 is
        // kept.
        CUpdateList update;
        update.Add(Rec("E0", "e", 0, 100, 0, want));
        update.Add(Rec("E1", "e", 1, 200, 100, want));
        update.Add(Rec("EX", "E", 1, 250, 100, want));
        CLocalList local;
        local.Add(Rec("E0", "e", 0, 100, 0, disk));
        local.Add(Rec("E1", "e", 1, 200, 100, disk));
        local.Add(Rec("E2", "e", 2, 300, 200, disk));
        local.Add(Rec("PRELIMINARY_E1", "e", 1, 222, 100, disk | kCompFromPreliminaryFolder));
        MergeLocalPackages(&update, &local);
        EXPECT_EQ(update[0].flags, disk | kCompSelected);
        EXPECT_EQ(update[1].flags, disk | kCompSelected);
        EXPECT_EQ(update[1].versionNumber, 200u);
        EXPECT_EQ(update[2].flags, 0u);
    }
    // A preliminary-folder package takes the server record's name.
    {
        CUpdateList update;
        update.Add(Rec("E0", "e", 0, 100, 0, want));
        CLocalList local;
        local.Add(Rec("PRELIMINARY_E0", "e", 0, 150, 0, disk | kCompFromPreliminaryFolder));
        MergeLocalPackages(&update, &local);
        // The local record itself is renamed, not just the copy in the update list, so the
        // PRELIMINARY_ prefix is gone from both.
        EXPECT_STREQ(local[0].name, "E0");
        EXPECT_STREQ(update[0].name, "E0");
        EXPECT_EQ(update[0].versionNumber, 150u);
    }
    // Same version, other size: left as it is, and offered.
    {
        CUpdateList update;
        // Starts without the offered bit, so finding it afterwards shows that the merge set it.
        // The versions agree at 100 but the sizes are 10 and 11, so the local file does not count
        // as the same package.
        update.Add(Rec("E0", "e", 0, 100, 0, kCompSelected));
        update[0].size = 10;
        CLocalList local;
        local.Add(Rec("E0", "e", 0, 100, 0, disk));
        local[0].size = 11;
        MergeLocalPackages(&update, &local);
        EXPECT_EQ(update[0].flags, kCompSelected | kCompOffered);
        EXPECT_EQ(update[0].size, 10);
    }
}

TEST_F(ListBuilders, PreliminaryAndLocalBases)
{
    CPreliminaryList preliminary;
    // A preliminary package is offered unless a local base is newer. ENGINE0 has 30 against a
    // local 20; the local 50 has index 1 and does not count. LOADER0 has 5 against 9 and is
    // refused. NEW0 has no local counterpart, and the local ARCH0 is superseded.
    preliminary.Add(Rec("PRELIMINARY_ENGINE0", "engine", 0, 30, 0));
    preliminary.Add(Rec("PRELIMINARY_LOADER0", "loader", 0, 5, 0));
    preliminary.Add(Rec("PRELIMINARY_NEW0", "new", 0, 5, 0));
    preliminary.Add(Rec("PRELIMINARY_ARCH0", "arch", 0, 5, 0));
    CLocalList local;
    local.Add(Rec("ENGINE0", "engine", 1, 50, 0));
    local.Add(Rec("engine0", "engine", 0, 20, 0));
    local.Add(Rec("LOADER0", "loader", 0, 9, 0));
    local.Add(Rec("ARCH0", "arch", 0, 1, 0, kCompSuperseded));
    SelectPreliminary(&preliminary, &local);
    std::vector<bool> offered = {true, false, true, true};
    for (long i = 0; i < preliminary.GetSize(); ++i)
        EXPECT_EQ((preliminary[i].flags & kCompOffered) != 0, offered[static_cast<size_t>(i)])
            << preliminary[i].name;

    CLocalList bases;
    // Only index 0 records are taken as bases, and only with the base value 0x10000000 or the
    // plain-module flag. "package" has neither, and "follow-up" has the value but index 1. Those
    // taken are appended behind what the list already holds.
    bases.Add(Rec("full", "a", 0, 1, 0x10000000));
    bases.Add(Rec("plain", "b", 0, 1, 0, kCompPlainModule));
    bases.Add(Rec("package", "c", 0, 1, 0));
    bases.Add(Rec("follow-up", "d", 1, 1, 0x10000000));
    CListBase moduleFiles;
    moduleFiles.Add(Rec("installed", "x", 0, 1, 0, kCompPlainModule));
    AddLocalBaseModules(&moduleFiles, &bases);
    EXPECT_EQ(Names(moduleFiles), (std::vector<std::string>{"installed", "full", "plain"}));

    CReverseList reverse;
    // A reverse package needs a plain module file of its type whose version equals its base, here
    // 100. File "p" fits but is not a plain module, so "m" is used, its type matching despite the
    // capitals. REVERSE_E2 is not selected and REVERSE_F1 has no file of type other, so both keep
    // an empty path.
    reverse.Add(Rec("REVERSE_E1", "engine", 1, 90, 100, kCompSelected));
    reverse.Add(Rec("REVERSE_E2", "engine", 1, 90, 100));
    reverse.Add(Rec("REVERSE_F1", "other", 1, 90, 100, kCompSelected));
    CListBase files;
    files.Add(Rec("p", "engine", 0, 100, 0));
    files.Add(Rec("m", "ENGINE", 0, 100, 0, kCompPlainModule));
    files.Add(Rec("n", "engine", 0, 100, 0, kCompPlainModule));
    snprintf(files[0].file, sizeof files[0].file, "/package");
    snprintf(files[1].file, sizeof files[1].file, "/module");
    SetBaseFilesOfReverse(&reverse, &files);
    EXPECT_STREQ(reverse[0].basePath, "/module");
    EXPECT_STREQ(reverse[1].basePath, "");
    EXPECT_STREQ(reverse[2].basePath, "");
}

TEST_F(ListBuilders, ContinuousPackageIsTheSmallestThatVerifies)
{
    FakeLoader fake;
    std::string modules = Path("modules") + "/";
    std::filesystem::create_directories(modules);
    // A loader module must be present in the folder for base files to be verified. The next test
    // leaves the folder without one and expects no continuous package to be chosen.
    FakeLoader::WriteModule(modules + "qm000_32.dat", {"loader", "1", 1, 0, ""});
    FakeLoader::WriteModule(modules + "qm002_32.dat", {"engine", "1", 100, 0, ""});
    Write("modules/broken.dat", "not a module");

    CListBase moduleFiles;
    moduleFiles.Add(Rec("engine0", "engine", 0, 100, 0, kCompPlainModule));
    moduleFiles.Add(Rec("engine0b", "engine", 0, 150, 0, kCompPlainModule));
    snprintf(moduleFiles[0].file, sizeof moduleFiles[0].file, "%sqm002_32.dat", modules.c_str());
    // This entry gives row 1 a base of the right build, 150, but its file is not a module. The row
    // is therefore turned down by verification and not for lack of a file.
    snprintf(moduleFiles[1].file, sizeof moduleFiles[1].file, "%sbroken.dat", modules.c_str());

    CUpdateList update;
    update.Add(Rec("ENGINE0", "engine", 0, 100, 0, kCompOffered | kCompSelected));
    // The engine chain ends at build 200, so a continuous package has to lead to 200 to be
    // considered.
    update.Add(Rec("ENGINE1", "engine", 1, 200, 100, kCompOffered | kCompSelected));
    update.Add(Rec("OTHER0", "other", 0, 7, 0, kCompOffered | kCompSelected));

    struct Row
    {
        const char* type;
        uint64_t build;
        int32_t base;
        int32_t size;
    } rows[] = {
        {"engine", 200, 100, 500}, // 0: taken first
        {"engine", 200, 150, 300}, // 1: its base fails verification
        {"engine", 200, 100, 400}, // 2: the winner
        {"engine", 200, 999, 10},  // 3: no module file of that build
        {"Engine", 200, 100, 1},   // 4: the type compares case-sensitively
        {"engine", 201, 100, 5},   // 5: not the chain's end
        {"engine", 200, 100, 400}, // 6: equal size, the first stays
    };
    CContinuousList continuous;
    for (const Row& row : rows) {
        continuous.Add(Rec("CONTINUOUS_ENGINE_1", row.type, 0, row.build, row.base));
        continuous[continuous.GetSize() - 1].size = row.size;
    }
    CLocalList local;
    // Stands for the copy on disk. Its name, build and base agree with the winning row, which
    // takes over its file path and gains the local flag.
    local.Add(Rec("CONTINUOUS_ENGINE_1", "engine", 0, 200, 100, kCompLocal));
    snprintf(local[0].file, sizeof local[0].file, "/packages/continuous/c.nup");
    CInstalledList installed;
    installed.Add(Item("other", kInstKindEngineModule));
    // Written in capitals on purpose: the installed name is matched without regard to case, unlike
    // the type in row 4. "other" stands first, so the result must land on the matching item and
    // not on item 0.
    installed.Add(Item("ENGINE", kInstKindEngineModule));

    ApplyLocalContinuous(&continuous, modules.c_str(), &update, &moduleFiles, &local, &installed);
    EXPECT_EQ(installed[1].state, kInstViaContinuous | kInstBasePlainModule);
    EXPECT_EQ(installed[1].continuousIndex, 2u);
    EXPECT_EQ(installed[0].state, 0u);
    // The continuous package takes the place of the whole engine chain, so both of its links lose
    // their flags. OTHER0 has no continuous package and stays as it was.
    EXPECT_EQ(update[0].flags, 0u);
    EXPECT_EQ(update[1].flags, 0u);
    EXPECT_EQ(update[2].flags, kCompOffered | kCompSelected);
    const _COMPONENT_INFO& winner = continuous[2];
    EXPECT_EQ(winner.flags, kCompLocal | kCompSelected);
    EXPECT_STREQ(winner.basePath, moduleFiles[0].file);
    EXPECT_STREQ(winner.file, "/packages/continuous/c.nup");
    // Row 0 was the best candidate until row 2 came, 400 against 500, so its flags must be clean
    // again. Row 6 ties with 400 and must not displace row 2.
    for (long i : {0L, 1L, 3L, 6L})
        EXPECT_EQ(continuous[i].flags, 0u) << i;
    // Whatever the verification loaded must be released by the time the call returns, also after
    // the broken module.
    EXPECT_EQ(fake.LoadedStates(), 0);
}

// The builds would allow a package from 100 to 200, but the modules folder holds no loader. The
// ordinary chain must then stay selected and the installed item untouched. The local list is
// passed as null, which the call has to accept.
TEST_F(ListBuilders, NoContinuousPackageWithoutALoader)
{
    CListBase moduleFiles;
    moduleFiles.Add(Rec("engine0", "engine", 0, 100, 0, kCompPlainModule));
    CUpdateList update;
    update.Add(Rec("ENGINE0", "engine", 0, 200, 0, kCompSelected));
    CContinuousList continuous;
    continuous.Add(Rec("CONTINUOUS_ENGINE_1", "engine", 0, 200, 100));
    CInstalledList installed;
    installed.Add(Item("engine", kInstKindEngineModule));
    ApplyLocalContinuous(&continuous, Path("modules").c_str(), &update, &moduleFiles, nullptr, &installed);
    EXPECT_EQ(installed[0].state, 0u);
    EXPECT_EQ(update[0].flags, kCompSelected);
}

TEST_F(ListBuilders, LocalFoldersAreScannedInOrderWithTheirFlags)
{
    const std::string good = std::string(UPD_FIXTURES) + "/packages/good.nup";
    ASSERT_TRUE(std::filesystem::exists(good)) << "the fixtures were not made";
    std::string packages = Path("packages") + "/";
    // The same fixture package is copied under a different name into each folder. The empty name
    // stands for the packages folder itself.
    for (const char* folder : {"", "continuous", "preliminary", "reverse"}) {
        std::filesystem::create_directories(packages + folder);
        std::filesystem::copy_file(good, packages + folder + "/" + (std::string(folder) + "p.nup"));
    }
    CLocalList local;
    EXPECT_EQ(ScanLocalPackageFolders(&local, packages.c_str()), 4);
    // The order expected from the scan, which the index i relies on. The trailing slash matters:
    // the file in "continuous" is called continuousp.nup, so the bare word would match the file
    // name as well as the folder.
    const char* folders[] = {"", "continuous/", "preliminary/", "reverse/"};
    uint32_t extra[] = {kCompLocal | kCompVersioned, kCompLocal | kCompVersioned, kCompFromPreliminaryFolder,
                        kCompLocal | kCompVersioned};
    for (long i = 0; i < 4; ++i) {
        EXPECT_NE(std::string(local[i].file).find(folders[i]), std::string::npos) << local[i].file;
        EXPECT_EQ(local[i].flags & extra[i], extra[i]) << i;
        EXPECT_NE(local[i].flags & kCompLocal, 0u);
    }
    EXPECT_EQ(local[2].flags & kCompFromPreliminaryFolder, kCompFromPreliminaryFolder);
    EXPECT_EQ(local[0].flags & kCompFromPreliminaryFolder, 0u);
}

// File-level because the callback is a plain function and its last argument goes unused here.
std::string g_groupText;
// Answers the group-list event by copying at most 512 bytes and no terminating zero. The receiver
// must therefore clear its buffer beforehand and must not look for a terminator when all 512 bytes
// are filled.
uint32_t GroupHost(uint32_t event, void* record, void*)
{
    if (event == kUpdEventGroupList)
        memcpy(record, g_groupText.data(), std::min<size_t>(g_groupText.size(), 512));
    return 0;
}

TEST_F(ListBuilders, GroupListKeepsEveryPieceOnce)
{
    struct Case
    {
        std::string text;
        std::vector<std::string> pieces;
    } cases[] = {
        {"a,b", {"a", "b"}},
        {",a,,b,a,", {"", "a", "b"}},
        {"a,", {"a"}},
        {"", {}},
        {std::string(600, 'x'), {std::string(512, 'x')}},
    };
    profile_->callback = GroupHost;
    for (const Case& c : cases) {
        g_groupText = c.text;
        CGroupList groups;
        GroupListFill(&groups, profile_.get());
        ASSERT_EQ(groups.GetSize(), static_cast<long>(c.pieces.size())) << c.text;
        // The list stores checksums rather than text, so the expected pieces go through GroupCrc
        // before they are compared.
        for (size_t i = 0; i < c.pieces.size(); ++i)
            EXPECT_EQ(groups[static_cast<long>(i)], GroupCrc(c.pieces[i].c_str())) << c.text;
    }
    // Without a callback there is nobody to ask, and the list must stay empty rather than fail.
    profile_->callback = nullptr;
    CGroupList groups;
    GroupListFill(&groups, profile_.get());
    EXPECT_EQ(groups.GetSize(), 0);
}

// Runs without the fixture, so no folders or hooks are prepared. A record is added so that
// UpdaterDestroy has a filled list to release; the caller frees nothing itself.
TEST(UpdaterContextLists, TheContextOwnsItsLists)
{
    UpdaterContext* context = UpdaterCreate("/base/data", "/base/modules", "", "", 0);
    ASSERT_NE(context, nullptr);
    ASSERT_NE(context->lists, nullptr);
    context->lists->update.Add(Rec("x", "x", 0, 1, 0));
    UpdaterDestroy(context);
}

} // namespace
