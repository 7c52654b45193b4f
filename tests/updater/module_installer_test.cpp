/*
 * These tests drive the module installer over small text packages written into a per-test folder,
 * with a fake loader in place of the real one. Helper functions build module, patch and package
 * bytes whose bodies record what was joined, so a result such as BASEP1P2 shows the base used and
 * the patches applied in order. One fixture covers single chains, single packages and renames; a
 * second derives from it and runs whole installs against an installed engine of build 99. Most
 * checks compare file contents, since a folder snapshot taken before a call and one taken after it
 * show whatever changed.
 */
#include "base/crc32.h"
#include "support/fake_loader.h"
#include "nup_test_roots.h"
#include "test_dir.h"
#include "updater/component_info.h"
#include "updater/update_lists.h"
#include "updater/list_builders.h"
#include "updater/module_installer.h"
#include "updater/package_manager.h"
#include "updater/updater_context.h"
#include "updater/updater_result.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A package of the unsigned form (the installer is given skipSignature):
// the information block, the data marker and the payload.
std::string NupBytes(const std::map<std::string, std::string>& info, const std::string& payload)
{
    std::string text = "[update_info]\r\n";
    for (const auto& [key, value] : info)
        text += key + "=" + value + "\r\n";
    // The size and checksum are taken from the payload itself, so a package built here agrees with
    // its own block. A test that needs a broken package overwrites the file afterwards.
    uint32_t crc = Crc32(reinterpret_cast<const uint8_t*>(payload.data()), static_cast<uint32_t>(payload.size()), 0);
    text += "filesize=" + std::to_string(payload.size()) + "\r\n";
    // The checksum is written as a signed decimal, so values with the top bit set come out
    // negative: 0xFFFFFFFF is written as -1.
    text += "crc=" + std::to_string(static_cast<int32_t>(crc)) + "\r\n";
    // The explicit length of 16 covers 13 characters of marker, CR, LF and 0x1A. The zero byte is
    // appended separately, so the payload starts 17 bytes after the marker begins.
    text += std::string("[update_data]\r\n\x1a", 16) + std::string(1, '\0');
    return text + payload;
}

// ModuleText("engine", 100, "BASE") gives the line "FAKEMOD engine 1.100 100 0" followed by BASE.
// The build appears twice, once in the dotted version and once alone.
std::string ModuleText(const std::string& type, uint32_t build, const std::string& body)
{
    return "FAKEMOD " + type + " 1." + std::to_string(build) + " " + std::to_string(build) + " 0\n" + body;
}

// A patch is a line with the build it applies to, then a complete module text carrying the new
// build. PatchText(100, "engine", 101, "P1") turns build 100 into 101 and adds P1 to the body.
std::string PatchText(uint32_t base, const std::string& type, uint32_t build, const std::string& body)
{
    return "FAKEPATCH " + std::to_string(base) + "\n" + ModuleText(type, build, body);
}

class Installer : public UpdTestDir
{
protected:
    void SetUp() override
    {
        UpdTestDir::SetUp();
        for (const char* folder : {"data", "modules", "tmp", "pkg"})
            std::filesystem::create_directories(Path(folder));
        // The value is copied into a string because setenv may invalidate the pointer getenv
        // returned. hadTmp_ keeps an unset variable apart from an empty one, so TearDown can
        // restore either.
        const char* tmp = getenv("TMPDIR");
        oldTmp_ = tmp != nullptr ? tmp : "";
        hadTmp_ = tmp != nullptr;
        // Work files land inside the test folder, where a test can list them and require that none
        // stay behind.
        setenv("TMPDIR", Path("tmp").c_str(), 1);
        Write("modules/qm000_32.dat", ModuleText("loader", 1, "L"));
        // The live engine has a body of its own, so LIVE or BASE in a result tells whether
        // patching began from the installed file or from a package.
        Write("modules/qm001_32.dat", ModuleText("engine", 99, "LIVE"));
        ctx_ = UpdaterCreate(Path("data").c_str(), Path("modules").c_str(), "1.0", "uqs", 0);
        ASSERT_NE(ctx_, nullptr);
        installer_ = ModuleInstallerCreate();
        ASSERT_NE(installer_, nullptr);
        // The loader is first taken from the module folder; the loader chain test checks that
        // later loads come from the staging folder instead.
        snprintf(installer_->loaderDirectory, sizeof installer_->loaderDirectory, "%s", ctx_->moduleDirectory);
    }
    void TearDown() override
    {
        ModuleInstallerDestroy(installer_);
        UpdaterDestroy(ctx_);
        if (hadTmp_)
            setenv("TMPDIR", oldTmp_.c_str(), 1);
        else
            unsetenv("TMPDIR");
        UpdTestDir::TearDown();
    }
    // A package file and its record in the list.
    _COMPONENT_INFO& Add(int level, std::map<std::string, std::string> info, const std::string& payload,
                         uint32_t flags = kCompSelected)
    {
        // Level and list size together keep names distinct within one list: the first base is
        // pkg/engine0_0.nup. After a test empties the list the same names come round again and the
        // old files are overwritten.
        std::string name = "pkg/engine" + std::to_string(level) + "_" + std::to_string(list_.GetSize()) + ".nup";
        // emplace leaves a type the caller supplied alone. The record below still says engine, so
        // callers adding another type must change the record themselves.
        info.emplace("type", "engine");
        Write(name, NupBytes(info, payload));
        _COMPONENT_INFO record{};
        record.flags = flags;
        record.category = kCategoryEngine;
        record.level = level;
        snprintf(record.type, sizeof record.type, "engine");
        snprintf(record.name, sizeof record.name, "engine%d", level);
        snprintf(record.file, sizeof record.file, "%s", Path(name).c_str());
        // The catalogue's view of the package, as the chain walks read it.
        record.versionNumber = std::stoul(info.count("build") != 0 ? info["build"] : "0");
        // A missing base or build counts as 0, which is what a level-0 package gets for its base.
        record.base = static_cast<int32_t>(std::stoul(info.count("base") != 0 ? info["base"] : "0"));
        long index = list_.Add(record);
        // The reference is to the record stored in list_, so a caller that edits it, as in
        // Base().flags = 0, changes what the installer will see.
        return list_[index];
    }
    // Of the packages built here, only this one names a buildregname, so finding it on a staged
    // record proves it was carried over from the base.
    _COMPONENT_INFO& Base(uint32_t build = 100, const std::string& filename = "qm001_32.dat")
    {
        return Add(0, {{"build", std::to_string(build)}, {"filename", filename}, {"buildregname", "EngineBuild"}},
                   ModuleText("engine", build, "BASE"));
    }
    // Base and build go into the information block, the list record and the payload header from
    // the same arguments, so the three agree. To break a chain, a test passes a base that no
    // earlier level produces.
    _COMPONENT_INFO& Patch(int level, uint32_t base, uint32_t build, const std::string& body,
                           uint32_t flags = kCompSelected)
    {
        return Add(level,
                   {{"base", std::to_string(base)}, {"build", std::to_string(build)}, {"filename", "qm001_32.dat"}},
                   PatchText(base, "engine", build, body), flags);
    }
    // The literal 1 skips the signature check, which the unsigned packages made here need. The
    // error is cleared first so that a code from an earlier call can't be mistaken for a new one.
    uint32_t Chain(bool direct = false)
    {
        engineError_ = 0;
        return InstallNupChain(installer_, ctx_, &list_, 1, "engine", &engineError_, direct);
    }
    // Collects the flags of the patch calls in the order the fake loader recorded them, one entry
    // for each patch tried.
    std::vector<uint32_t> PatchFlags() const
    {
        std::vector<uint32_t> out;
        for (const auto& call : fake_.Calls())
            if (call.api == 3011)
                out.push_back(call.flags);
        return out;
    }
    // Maps each file name to its contents, without descending into subfolders. A missing folder
    // gives an empty map, the same as an empty one, so checks that nothing was written hold
    // whether or not the folder was created.
    std::map<std::string, std::string> Files(const std::string& folder) const
    {
        std::map<std::string, std::string> out;
        if (!std::filesystem::exists(Path(folder)))
            return out;
        for (const auto& entry : std::filesystem::directory_iterator(Path(folder)))
            out[entry.path().filename().string()] = Read(folder + "/" + entry.path().filename().string());
        return out;
    }
    std::string Staged() const { return Read("data/updfiles/temp/qm001_32.dat"); }

    // As a member, the fake exists before SetUp runs and outlives TearDown, so it is still there
    // while the installer is being destroyed.
    FakeLoader fake_;
    UpdaterContext* ctx_ = nullptr;
    ModuleInstaller* installer_ = nullptr;
    CUpdateList list_;
    uint32_t engineError_ = 0;
    std::string oldTmp_;
    bool hadTmp_ = false;
};

// Builds run 100, 101, 102, so both patches apply and only the first carries the not-last flag.
// The chain stops at staging: the result waits in the temp folder and the modules stay unchanged.
TEST_F(Installer, AChainAppliesEachPatchWithTheNotLastFlagButTheLast)
{
    Base();
    Patch(1, 100, 101, "P1");
    Patch(2, 101, 102, "P2");
    auto before = Files("modules");
    ASSERT_EQ(Chain(), kUpdOk);
    EXPECT_EQ(PatchFlags(), (std::vector<uint32_t>{kUpdPatchNotLast, 0}));
    EXPECT_EQ(Staged(), ModuleText("engine", 102, "BASEP1P2"));
    EXPECT_EQ(Files("modules"), before);
    // The live build 99 is already saved at this point, before anything has replaced it.
    EXPECT_EQ(Read("data/updfiles/oldfiles/qm001_32.dat"), ModuleText("engine", 99, "LIVE"));
    ASSERT_EQ(installer_->staged.GetSize(), 1);
    const TemporaryFileDescriptor& d = installer_->staged[0];
    EXPECT_EQ(d.build, 102u);
    EXPECT_STREQ(d.type, "engine");
    EXPECT_STREQ(d.buildregname, "EngineBuild");
    EXPECT_EQ(d.is64, 0u);
    EXPECT_EQ(d.moduleId, kUpdModuleIdUnset);
    // A finished chain leaves pending at 0. The tests that call CommitRenames directly set it to 1
    // on the descriptors they make.
    EXPECT_EQ(d.pending, 0u);
    EXPECT_EQ(std::string(d.to), Path("modules/qm001_32.dat"));
    EXPECT_EQ(Files("tmp"), (std::map<std::string, std::string>{})); // no work file stays
}

// How the chain ends: the staged result and the patches applied.
TEST_F(Installer, ChainEnds)
{
    // A base of 77 doesn't continue build 100, so the chain ends successfully with the base alone.
    // A failed download refuses the whole chain and stages nothing. An unreadable second package
    // only cuts the chain short, leaving build 101.
    const struct
    {
        const char* what;
        uint32_t level1Base;
        uint32_t level1Flags;
        bool corruptLevel2;
        uint32_t result;
        std::string staged;
    } cases[] = {
        {"a level-1 base other than the level-0 build", 77, kCompSelected, false, kUpdOk,
         ModuleText("engine", 100, "BASE")},
        {"a follow-up whose download failed", 100, kCompSelected | kCompDownloadFailed, false, kUpdNotInstallable,
         ""},
        {"a follow-up that does not unpack ends the chain before it", 100, kCompSelected, true, kUpdOk,
         ModuleText("engine", 101, "BASEP1")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The rounds share one fixture, so the list, the staged records and the files on disk must
        // all be cleared, or a result from the previous round could satisfy the checks.
        list_.SetSize(0);
        installer_->staged.SetSize(0);
        std::filesystem::remove_all(Path("data/updfiles"));
        Base();
        Patch(1, c.level1Base, 101, "P1", c.level1Flags);
        _COMPONENT_INFO& level2 = Patch(2, 101, 102, "P2");
        // Only the file is spoiled; the record still offers a selected build 102, so the fault
        // shows up on unpacking. Write takes a path relative to the test folder, so the folder and
        // its slash are cut from the stored path.
        if (c.corruptLevel2)
            Write(std::string(level2.file).substr(dir_.size() + 1), "not a package");
        EXPECT_EQ(Chain(), c.result);
        EXPECT_EQ(Staged(), c.staged);
        EXPECT_EQ(Read("modules/qm001_32.dat"), ModuleText("engine", 99, "LIVE"));
    }
}

// The base record points at the live module itself, which has no information block and therefore
// no file name to offer. The name comes from the level-1 package, whose base of 99 matches the
// record, and the body becomes LIVEP1.
TEST_F(Installer, APlainModuleBaseTakesItsNameFromTheFirstFollowUp)
{
    _COMPONENT_INFO base{};
    base.flags = kCompSelected | kCompPlainModule;
    base.category = kCategoryEngine;
    snprintf(base.type, sizeof base.type, "engine");
    snprintf(base.file, sizeof base.file, "%s", Path("modules/qm001_32.dat").c_str());
    base.versionNumber = 99;
    list_.Add(base);
    Patch(1, 99, 100, "P1");
    ASSERT_EQ(Chain(), kUpdOk);
    EXPECT_EQ(PatchFlags(), std::vector<uint32_t>{0});
    EXPECT_EQ(Staged(), ModuleText("engine", 100, "LIVEP1"));
    ASSERT_EQ(installer_->staged.GetSize(), 1);
    EXPECT_EQ(installer_->staged[0].build, 100u);
}

// The signed chain mknup made, with the signatures checked.
TEST_F(Installer, ASignedChainAndATamperedFollowUp)
{
    g_trusted = "root";
    NupTrustedKeyHook = TrustTestRoot;
    for (bool tampered : {false, true}) {
        SCOPED_TRACE(tampered);
        list_.SetSize(0);
        installer_->staged.SetSize(0);
        for (int level = 0; level <= 2; ++level) {
            _COMPONENT_INFO record{};
            record.flags = kCompSelected;
            record.category = kCategoryEngine;
            record.level = level;
            snprintf(record.type, sizeof record.type, "engine");
            // Only level 2 changes between the rounds. Levels 0 and 1 are sound in both, yet a bad
            // signature at the end fails the whole chain, unlike a package that merely doesn't
            // unpack.
            std::string name = level == 2 && tampered ? "chain_engine2_tampered" : "chain_engine" + std::to_string(level);
            snprintf(record.file, sizeof record.file, "%s/packages/%s.nup", UPD_FIXTURES, name.c_str());
            list_.Add(record);
        }
        engineError_ = 0;
        // Chain() can't serve here because it skips signatures; the 0 turns the check on.
        uint32_t result = InstallNupChain(installer_, ctx_, &list_, 0, "engine", &engineError_, false);
        if (tampered) {
            EXPECT_EQ(result, kUpdSignatureFailed);
            // The staging folder isn't cleared between rounds and may still hold the first round's
            // file, so the tampered round looks at the staged records instead.
            EXPECT_EQ(installer_->staged.GetSize(), 0);
        } else {
            EXPECT_EQ(result, kUpdOk);
            EXPECT_EQ(Staged(), ModuleText("engine", 102, "BASEP1P2"));
        }
    }
    // The hook is global and would otherwise stay set for later tests. The loop uses only EXPECT
    // checks, which don't return early, so this line is reached even after a failed check.
    NupTrustedKeyHook = nullptr;
    EXPECT_EQ(Files("tmp"), (std::map<std::string, std::string>{}));
}

// Work file names short enough to live inside their strings.
TEST_F(Installer, WorkFilesInTheSystemTemporaryFolder)
{
    // A short std::string may keep its characters inside the object, so moving it changes the
    // address c_str() gives. Paths under the test folder can be too long to exercise that.
    setenv("TMPDIR", "/tmp", 1);
    Base();
    Patch(1, 100, 101, "P1");
    Patch(2, 101, 102, "P2");
    ASSERT_EQ(Chain(), kUpdOk);
    EXPECT_EQ(Staged(), ModuleText("engine", 102, "BASEP1P2"));
}

// An empty list and an unusable base give different codes: no base package at all, against a base
// that is unselected or whose download failed.
TEST_F(Installer, NothingToStartFrom)
{
    EXPECT_EQ(Chain(), kUpdNoBasePackage);
    Base().flags = 0;
    EXPECT_EQ(Chain(), kUpdNotInstallable);
    list_[0].flags = kCompSelected | kCompDownloadFailed;
    EXPECT_EQ(Chain(), kUpdNotInstallable);
}

// Two codes come back: the return value says that patching failed, and the error argument passes
// on the loader's own code unchanged. The work files must be gone on this path too.
TEST_F(Installer, AFailedPatchFailsTheTypeWithTheLoadersCode)
{
    Base();
    Patch(1, 100, 101, "P1");
    fake_.Fail(3011, kFakeBadPatch);
    EXPECT_EQ(Chain(), kUpdPatchFailed);
    EXPECT_EQ(engineError_, kFakeBadPatch);
    EXPECT_EQ(installer_->staged.GetSize(), 0);
    EXPECT_EQ(Files("tmp"), (std::map<std::string, std::string>{}));
}

TEST_F(Installer, AHostileFilenameIsRefusedAndNothingIsWritten)
{
    // Seen from the module folder, "../victim" is this file, so a direct install that followed the
    // name would overwrite it.
    Write("victim", "V");
    for (const char* name : {"../victim", ".", "..", "sub/qm001_32.dat", "/etc/x"}) {
        SCOPED_TRACE(name);
        for (bool direct : {false, true}) {
            list_.SetSize(0);
            // Clearing the staging tree makes the later check of the temp folder speak for this
            // name and mode alone.
            std::filesystem::remove_all(Path("data/updfiles"));
            Base(100, name);
            auto before = Files("modules");
            EXPECT_EQ(Chain(direct), kUpdNotPackage);
            EXPECT_EQ(Files("modules"), before);
            EXPECT_EQ(Read("victim"), "V");
            EXPECT_EQ(Files("data/updfiles/temp"), (std::map<std::string, std::string>{}));
        }
    }
}

// In direct mode the chain writes over the live module itself and leaves no staged record, so
// there is nothing to commit afterwards.
TEST_F(Installer, ADirectInstallReplacesTheModuleWhole)
{
    Base();
    Patch(1, 100, 101, "P1");
    ASSERT_EQ(Chain(true), kUpdOk);
    EXPECT_EQ(Read("modules/qm001_32.dat"), ModuleText("engine", 101, "BASEP1"));
    struct stat st{};
    ASSERT_EQ(stat(Path("modules/qm001_32.dat").c_str(), &st), 0);
    // Files compares names and contents only, so the permissions need a check of their own.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // SetUp wrote two modules; a count of 2 means no work file was left beside them.
    EXPECT_EQ(Files("modules").size(), 2u);
    EXPECT_EQ(installer_->staged.GetSize(), 0);
}

TEST_F(Installer, ASinglePackageOnAFileBaseOrAPackageBase)
{
    std::string patch = PatchText(99, "engine", 120, "C");
    Write("pkg/cont.nup", NupBytes({{"type", "engine"}, {"build", "120"}, {"filename", "qm001_32.dat"}}, patch));
    // The flags stay 0 for the first two installs, both of which succeed: a single package needn't
    // be marked as selected. A failed download still refuses it, as the last call shows.
    _COMPONENT_INFO single{};
    snprintf(single.file, sizeof single.file, "%s", Path("pkg/cont.nup").c_str());
    snprintf(single.basePath, sizeof single.basePath, "%s", Path("modules/qm001_32.dat").c_str());
    uint32_t error = 0;
    ASSERT_EQ(InstallSingleNup(installer_, ctx_, &single, 1, &error, false, false, nullptr), kUpdOk);
    EXPECT_EQ(Staged(), ModuleText("engine", 120, "LIVEC"));
    ASSERT_EQ(installer_->staged.GetSize(), 1);
    EXPECT_EQ(installer_->staged[0].build, 120u);
    EXPECT_EQ(PatchFlags(), std::vector<uint32_t>{0});

    // This base has the same build 99 as the live module but the body PKG, so PKGC proves that the
    // base came out of the package. The explicit output path decides where the result goes.
    Write("pkg/base.nup", NupBytes({{"type", "engine"}, {"build", "99"}}, ModuleText("engine", 99, "PKG")));
    snprintf(single.basePath, sizeof single.basePath, "%s", Path("pkg/base.nup").c_str());
    ASSERT_EQ(InstallSingleNup(installer_, ctx_, &single, 1, &error, true, true, Path("out.dat").c_str()), kUpdOk);
    EXPECT_EQ(Read("out.dat"), ModuleText("engine", 120, "PKGC"));

    single.flags = kCompDownloadFailed;
    EXPECT_EQ(InstallSingleNup(installer_, ctx_, &single, 1, &error, true, true, nullptr), kUpdNotInstallable);
    EXPECT_EQ(Files("tmp"), (std::map<std::string, std::string>{}));
}

TEST_F(Installer, WithoutATemporaryNameNothingIsInstalled)
{
    Base();
    _COMPONENT_INFO single = list_[0];
    // TMPDIR names a folder that doesn't exist, so no work file can be made. Both entry points
    // must report that before staging anything.
    setenv("TMPDIR", Path("missing").c_str(), 1);
    EXPECT_EQ(Chain(), kUpdNoUnpackName);
    uint32_t error = 0;
    EXPECT_EQ(InstallSingleNup(installer_, ctx_, &single, 1, &error, false, false, nullptr), kUpdNoUnpackName);
    EXPECT_EQ(installer_->staged.GetSize(), 0);
}

// Going back takes more than restoring contents: qm002 had no earlier version and must disappear,
// qm003 must regain LIVE3, and qm004 must keep LIVE4. Comparing the whole folder covers all three.
TEST_F(Installer, AFailedRenamePutsTheSavedFilesBack)
{
    // qm002_32.dat is new; qm003_32.dat replaces a live file.
    Write("modules/qm003_32.dat", ModuleText("third", 6, "LIVE3"));
    Write("modules/qm004_32.dat", ModuleText("fourth", 7, "LIVE4"));
    TemporaryFileDescriptorArray set;
    for (const char* name : {"qm002_32.dat", "qm003_32.dat", "qm004_32.dat"}) {
        TemporaryFileDescriptor d{};
        snprintf(d.from, sizeof d.from, "%s", Path(std::string("new_") + name).c_str());
        snprintf(d.to, sizeof d.to, "%s", Path(std::string("modules/") + name).c_str());
        d.pending = 1;
        set.Add(d);
        // The backup comes before the commit because undoing the renames depends on it. It must
        // also succeed for qm002, which has no live file to save.
        ASSERT_TRUE(BackupModuleFile(ctx_, name));
    }
    // The third staged file is missing, so its rename fails after the
    // first two were made.
    Write("new_qm002_32.dat", "NEW2");
    Write("new_qm003_32.dat", "NEW3");
    auto before = Files("modules");
    EXPECT_EQ(CommitRenames(installer_, ctx_, &set), kUpdStagingFailed);
    EXPECT_EQ(Files("modules"), before);
}

// A whole install: the engine chain over the installed build 99.
class InstallSet : public Installer
{
protected:
    void SetUp() override
    {
        Installer::SetUp();
        // The fake reports the engine as module 2, the number that the candidate checks and the
        // rejection below refer to.
        fake_.SetModuleId("engine", 0, 2);
        fake_.SetModuleId("other", 0, 3);
        Base();
        Patch(1, 100, 101, "P1");
        _INSTALLED_COMPONENT_INFO engine{};
        snprintf(engine.name, sizeof engine.name, "engine");
        // The installed engine is older than the chain's final build 101, so there is something to
        // install.
        engine.version = 99;
        engine.kind = kInstKindEngineModule;
        installed_.Add(engine);
    }
    uint32_t Install()
    {
        engineError_ = 0;
        return InstallUpdates(installer_, ctx_, &list_, &continuous_, 1, &installed_, &engineError_, true, false,
                              false);
    }
    // The installer arrives through the profile's callback argument, so the cancel request is made
    // from inside the running install. Other events pass without effect.
    static uint32_t CancelOnStart(uint32_t event, void*, void* argument)
    {
        if (event == 2)
            ModuleInstallerCancel(static_cast<ModuleInstaller*>(argument));
        return 0;
    }

    CContinuousList continuous_;
    CInstalledList installed_;
};

TEST_F(InstallSet, TheCompleteAcceptedSetIsRenamedIntoPlace)
{
    // The package manager's own record of the live module starts at 99 and must follow the install
    // to 101.
    _COMPONENT_INFO file{};
    file.flags = kCompPlainModule;
    snprintf(file.type, sizeof file.type, "engine");
    file.versionNumber = 99;
    ctx_->packageManager->moduleFiles.Add(file);
    ASSERT_EQ(Install(), kUpdOk);
    EXPECT_EQ(ctx_->packageManager->moduleFiles[0].versionNumber, 101u);
    EXPECT_EQ(Read("modules/qm001_32.dat"), ModuleText("engine", 101, "BASEP1"));
    // These marks are why the second install finds nothing to do. Tests that install again reset
    // the state to 0 first.
    EXPECT_EQ(installed_[0].state, kInstUpToDate | kInstInstalledNow);
    ASSERT_EQ(fake_.Candidates().size(), 1u);
    EXPECT_EQ(fake_.Candidates()[0].moduleId, 2u);
    EXPECT_EQ(fake_.Candidates()[0].build, 101u);
    ASSERT_EQ(fake_.Installed().size(), 1u);
    // The loader is told of the build in place before the install, 99, while the candidate is the
    // new 101.
    EXPECT_EQ(fake_.Installed()[0].build, 99u);
    // Nothing left to do.
    EXPECT_EQ(Install(), kUpdNothingToInstall);
}

// The loader records are added after the engine's, so their going first can't come from list
// order. The second load is from the staging folder, where the patched loader lies before it is
// renamed into place.
TEST_F(InstallSet, ALoaderChainGoesFirstAndTheLaterPatchesUseTheNewLoader)
{
    fake_.SetModuleId("loader", 0, 1);
    _COMPONENT_INFO& base =
        Add(0, {{"type", "loader"}, {"build", "1"}, {"filename", "qm000_32.dat"}}, ModuleText("loader", 1, "L"));
    // Add marks every record as engine, so the type is corrected here and again for the patch.
    snprintf(base.type, sizeof base.type, "loader");
    _COMPONENT_INFO& patch = Add(1, {{"type", "loader"}, {"base", "1"}, {"build", "2"}, {"filename", "qm000_32.dat"}},
                                 PatchText(1, "loader", 2, "N"));
    snprintf(patch.type, sizeof patch.type, "loader");
    _INSTALLED_COMPONENT_INFO loader{};
    snprintf(loader.name, sizeof loader.name, "loader");
    loader.version = 1;
    loader.kind = kInstKindEngineModule;
    installed_.Add(loader);

    ASSERT_EQ(Install(), kUpdOk);
    EXPECT_EQ(Read("modules/qm000_32.dat"), ModuleText("loader", 2, "LN"));
    EXPECT_EQ(Read("modules/qm001_32.dat"), ModuleText("engine", 101, "BASEP1"));
    std::vector<std::string> loads;
    for (const auto& call : fake_.Calls())
        if (call.api == kFakeLoad)
            loads.push_back(call.texts[0]);
    EXPECT_EQ(loads, (std::vector<std::string>{ctx_->moduleDirectory, std::string(ctx_->packagesDirectory) + "temp/"}));
}

TEST_F(InstallSet, ASelectedProductGoesToTheComponentInstaller)
{
    UpdateProfile profile{};
    snprintf(profile.productFamily, sizeof profile.productFamily, "uqs");
    profile.language = 1033;
    ctx_->profile = &profile;
    _INSTALLED_COMPONENT_INFO product{};
    ProductRecordMake(ctx_, &product);
    _COMPONENT_INFO record{};
    record.flags = kCompSelected;
    record.category = kCategoryComponent;
    snprintf(record.name, sizeof record.name, "%s", product.name);
    list_.Add(record);
    // The result holds two codes: the engine part in the low 16 bits and the component installer's
    // in the high 16. The engine succeeds here although no component installer is available.
    uint32_t result = Install();
    ctx_->profile = nullptr;
    EXPECT_EQ(result & 0xFFFF, kUpdOk);
    EXPECT_EQ(result >> 16, kUpdNoComponentInstaller);
    // The product was added last, so this deselects it. Clearing the engine's state lets its chain
    // run again, and the high half is then expected to be zero.
    list_[list_.GetSize() - 1].flags = 0;
    installed_[0].state = 0;
    EXPECT_EQ(Install() >> 16, 0u);
}

TEST_F(InstallSet, AContinuousPackageReplacesTheChain)
{
    // This package and the chain both end at build 101, so the version can't tell them apart. The
    // body can: LIVEC comes from patching the live file, BASEP1 from the chain.
    Write("pkg/cont.nup", NupBytes({{"type", "engine"}, {"build", "101"}, {"filename", "qm001_32.dat"}},
                                   PatchText(99, "engine", 101, "C")));
    _COMPONENT_INFO cont{};
    cont.flags = kCompSelected;
    snprintf(cont.type, sizeof cont.type, "engine");
    snprintf(cont.file, sizeof cont.file, "%s", Path("pkg/cont.nup").c_str());
    snprintf(cont.basePath, sizeof cont.basePath, "%s", Path("modules/qm001_32.dat").c_str());
    continuous_.Add(cont);
    for (long i = 0; i < list_.GetSize(); ++i)
        list_[i].flags &= ~kCompSelected;
    installed_[0].state = kInstViaContinuous | kInstBasePlainModule;
    // Index 0 refers to the package just added, the only entry in continuous_.
    installed_[0].continuousIndex = 0;
    ASSERT_EQ(Install(), kUpdOk);
    EXPECT_EQ(Read("modules/qm001_32.dat"), ModuleText("engine", 101, "LIVEC"));
}

// A "%" in the data folder is the folder's own text, not a format.
TEST_F(InstallSet, ASelectedReversePackageIsKeptAsABase)
{
    for (const char* data : {"data", "da%sta%"}) {
        SCOPED_TRACE(data);
        // The data folder is fixed when the context is created, so each round needs a new one. Its
        // reverse list and module records have to be filled again, and TearDown destroys the last
        // context.
        UpdaterDestroy(ctx_);
        std::filesystem::create_directories(Path(data));
        ctx_ = UpdaterCreate(Path(data).c_str(), Path("modules").c_str(), "1.0", "uqs", 0);
        ASSERT_NE(ctx_, nullptr);
        Write("pkg/rev.nup", NupBytes({{"type", "engine"}, {"build", "98"}}, PatchText(99, "engine", 98, "R")));
        _COMPONENT_INFO rev{};
        rev.flags = kCompSelected;
        rev.level = 1;
        rev.base = 99;
        snprintf(rev.type, sizeof rev.type, "engine");
        snprintf(rev.file, sizeof rev.file, "%s", Path("pkg/rev.nup").c_str());
        ctx_->lists->reverse.Add(rev);
        _COMPONENT_INFO file{};
        file.flags = kCompPlainModule;
        snprintf(file.type, sizeof file.type, "engine");
        snprintf(file.file, sizeof file.file, "%s", Path("modules/qm001_32.dat").c_str());
        file.versionNumber = 99;
        ctx_->packageManager->moduleFiles.Add(file);
        // With the engine marked as up to date nothing is installed, yet the reverse package is
        // still applied. It takes the live build 99 back to 98, giving LIVER, and the result is
        // kept as a base without touching the modules.
        installed_[0].state = kInstUpToDate;

        auto before = Files("modules");
        EXPECT_EQ(Install(), kUpdNothingToInstall);
        EXPECT_EQ(Files("modules"), before);
        auto bases = Files(std::string(data) + "/updfiles/base_nonnups");
        ASSERT_EQ(bases.size(), 1u);
        // rfind with position 0 tests for a prefix; the rest of the name is left open.
        EXPECT_EQ(bases.begin()->first.rfind("0_2_1_qal", 0), 0u) << bases.begin()->first;
        EXPECT_EQ(bases.begin()->second, ModuleText("engine", 98, "LIVER"));
    }
}

// Refused sets: the module folder stays byte for byte as it was.
TEST_F(InstallSet, ARefusedSetLeavesTheModulesAsTheyWere)
{
    const struct
    {
        const char* what;
        uint32_t result;
    } cases[] = {
        {"all rejected", kUpdNothingCompatible},
        {"incomplete", kUpdStagedIncomplete},
        {"cancelled", kUpdInstallCancelled},
    };
    // The rounds build on each other: no call here undoes the rejection, and the extra package
    // stays in list_ for the cancelled round. Only the engine's state and the profile start fresh.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        installed_[0].state = 0;
        UpdateProfile profile{};
        std::string what = c.what;
        if (what == "all rejected")
            fake_.Reject(2);
        if (what == "incomplete") {
            _COMPONENT_INFO& other = Add(0, {{"build", "5"}, {"filename", "qm002_32.dat"}}, ModuleText("other", 5, ""));
            snprintf(other.type, sizeof other.type, "other");
        }
        if (what == "cancelled") {
            profile.callback = CancelOnStart;
            profile.callbackArgument = installer_;
            ctx_->profile = &profile;
        }
        auto before = Files("modules");
        EXPECT_EQ(Install(), c.result);
        EXPECT_EQ(Files("modules"), before);
        // The profile lives only for this round, so the context must let go of its address before
        // the loop moves on.
        ctx_->profile = nullptr;
    }
}

TEST_F(InstallSet, ARenameRefusedIntoPlaceLeavesTheModulesAndTheMarks)
{
    auto before = Files("modules");
    // Root ignores folder permissions, so the read-only mode stops the renames only when the body
    // runs unprivileged.
    AsUnprivileged(dir_, [&] {
        chmod(Path("modules").c_str(), 0555);
        EXPECT_EQ(Install(), kUpdStagingFailed);
        // The marks may be set only once the renames have succeeded; otherwise a later install
        // would skip an engine that was never replaced.
        EXPECT_EQ(installed_[0].state & (kInstUpToDate | kInstInstalledNow), 0u);
    });
    // Write access is given back so that the test folder can be removed.
    chmod(Path("modules").c_str(), 0755);
    EXPECT_EQ(Files("modules"), before);
}

TEST_F(Installer, AStagedFileOnAnotherFileSystemIsCopiedBesideItsTarget)
{
    if (access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no /dev/shm to stage on";
    // rename can't cross file systems, so staging here forces a copy. mkstemp writes the final
    // name into this array, which therefore has to be writable.
    char staged[] = "/dev/shm/updtest_stage.XXXXXX";
    int fd = mkstemp(staged);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "NEW", 3), 3);
    close(fd);
    TemporaryFileDescriptorArray set;
    TemporaryFileDescriptor d{};
    snprintf(d.from, sizeof d.from, "%s", staged);
    snprintf(d.to, sizeof d.to, "%s", Path("modules/qm001_32.dat").c_str());
    d.pending = 1;
    set.Add(d);
    EXPECT_EQ(CommitRenames(installer_, ctx_, &set), kUpdOk);
    // This file lies outside the test folder, so the test removes it itself.
    unlink(staged);
    EXPECT_EQ(Read("modules/qm001_32.dat"), "NEW");
    EXPECT_EQ(Files("modules").size(), 2u);
}

// Dots are refused only when they make up the whole name, so "a..b" passes while "." and ".."
// don't. Any slash, an empty name or a null pointer is refused.
TEST(InstallerNames, PlainFileNames)
{
    const struct
    {
        const char* name;
        bool plain;
    } cases[] = {{"qm001_32.dat", true}, {"a..b", true},  {"", false},      {".", false},
                 {"..", false},          {"a/b", false},  {"/abs", false},  {nullptr, false}};
    for (const auto& c : cases)
        EXPECT_EQ(IsPlainFileName(c.name), c.plain) << (c.name != nullptr ? c.name : "NULL");
}

} // namespace
