/*
 * Turns downloaded module packages into live engine modules. InstallUpdates walks the installed
 * list and builds each outdated module either from a level chain or from one package, patching in
 * temporary files through the loaded engine loader. In a staged run each result waits in "temp"
 * with a descriptor in the installer's staged array; the set is then checked for completeness,
 * filtered for compatibility and renamed into the module folder, with "oldfiles" as the source for
 * undoing. A direct run skips those steps and writes each target at once. The loader state and its
 * directory are shared by these steps, so the directory must be set before the first load.
 */
#include "updater/module_installer.h"

#include "base/tu_charset.h"
#include "base/tu_string.h"
#include "platform/profile.h"
#include "qal/qal_fsops.h"
#include "qal/qal_tempfile.h"
#include "qal/qal_util.h"
#include "updater/component_names.h"
#include "updater/list_builders.h"
#include "updater/nup_package.h"
#include "updater/package_manager.h"
#include "updater/package_scan.h"
#include "updater/pcu_manager.h"
#include "updater/string_fu.h"
#include "updater/update_lists.h"
#include "updater/updater_context.h"
#include "updater/updater_engine_ops.h"
#include "updater/updater_files.h"
#include "updater/updater_notify.h"
#include "updater/updater_result.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t kPathUnits = 1024;
constexpr uint32_t kModuleMode = 0644;
// Levels 1 to 9 are looked up after the level-0 base, so a chain has at most ten elements.
constexpr int kMaxFollowUps = 9;
constexpr const char* kInfoSection = "update_info";
// Engine result code of a module state that cannot be allocated.
constexpr uint32_t kEngineOutOfMemory = 6003;
constexpr uint32_t kEngineBadArgument = 7010;

// Temporary files of one install, removed however it ends.
class WorkFiles
{
public:
    WorkFiles() = default;
    WorkFiles(const WorkFiles&) = delete;
    WorkFiles& operator=(const WorkFiles&) = delete;
    // Paths already dropped by hand stay in the list and are tried once more here; the outcome of
    // the removal is ignored, so that does no harm to the result of the install.
    ~WorkFiles()
    {
        for (const std::string& path : paths_)
            Drop(path.c_str());
    }

    // A fresh empty file "NUP.XXXXXX" in the temporary folder; NULL when no
    // name can be had.
    const char* Fresh()
    {
        char path[kUpdPathSize];
        int fd = QalTempFileCreate("NUP", path, sizeof path, nullptr);
        if (fd < 0)
            return nullptr;
        // Only the name is wanted: the empty file keeps it taken until the unpacker, copier or
        // patcher writes to it by path.
        close(fd);
        paths_.emplace_back(path);
        return paths_.back().c_str();
    }
    // Remembers a file someone else made (an information file).
    void Adopt(const char* path)
    {
        if (path != nullptr && path[0] != 0)
            paths_.emplace_back(path);
    }
    // Static, so that intermediate results can go as soon as they are used up. The cached ini
    // content goes along with the file, because information files are read through the profile
    // functions and a later file of the same name must not be answered from old content.
    static void Drop(const char* path)
    {
        IniCacheDrop(path);
        QalFileRemove(path, nullptr);
    }

private:
    // A deque keeps the names in place as it grows: callers hold c_str().
    std::deque<std::string> paths_;
};

// The array reference fixes the buffer length at compile time, so a shorter buffer does not
// compile.
void Wide(const char* path, uint16_t (&out)[kPathUnits])
{
    TuLocaleToU16(path, out, kPathUnits);
}

std::string Info(const char* infoPath, const char* key, const char* fallback)
{
    char value[kUpdPathSize];
    ProfileGetString(kInfoSection, key, fallback, value, sizeof value, infoPath);
    return value;
}

// A negative fallback wraps: -1 comes back as 4294967295, which callers use as a build number that
// matches no ordinary base.
uint32_t InfoInt(const char* infoPath, const char* key, int fallback)
{
    return static_cast<uint32_t>(ProfileGetInt(kInfoSection, key, fallback, infoPath));
}

// Unpacks the package's payload to a fresh work file; the information file
// joins the work files too.
uint32_t Unpack(WorkFiles& work, const char* package, uint32_t skipSignature, std::string* payload,
                std::string* info)
{
    const char* target = work.Fresh();
    if (target == nullptr)
        return kUpdNoUnpackName;
    char infoPath[kUpdPathSize] = "";
    uint32_t result = NupPackageUnpack(package, target, infoPath, sizeof infoPath, skipSignature);
    // Adopted before the result is looked at, so an information file left by a failed unpack is
    // removed too. Adding it does not move the string behind target, which is still read below.
    work.Adopt(infoPath);
    *payload = target;
    *info = infoPath;
    return result;
}

// Joins folder, the optional sub and name step by step inside out. After a false return out may
// hold only part of the path and must not be used.
bool PathIn(const char* folder, const char* sub, const char* name, char* out, uint32_t size)
{
    TuStrCopy(out, size, folder);
    if (sub != nullptr && !CStringFu::PathCombine(out, size, sub))
        return false;
    return CStringFu::PathCombine(out, size, name);
}

bool ModuleTarget(const UpdaterContext* context, const char* name, char* out, uint32_t size)
{
    return PathIn(context->moduleDirectory, nullptr, name, out, size);
}

// What step 7 of a chain stages: the result copied into "temp", the live
// file saved into "oldfiles", the descriptor appended.
uint32_t Stage(ModuleInstaller* installer, const UpdaterContext* context, const char* result,
               const char* filename, const char* buildregname, const char* infoPath, uint32_t build)
{
    TemporaryFileDescriptor d{};
    // The staged path written to d.from is what CommitRenames later renames, so the copy has to
    // come first.
    if (StageCopy(context, filename, result, d.from, sizeof d.from) != kUpdOk)
        return kUpdStagingFailed;
    // Without the saved file a failed rename could not be undone.
    if (!BackupModuleFile(context, filename) || !ModuleTarget(context, filename, d.to, sizeof d.to))
        return kUpdStagingFailed;
    TuStrCopy(d.buildregname, sizeof d.buildregname, buildregname);
    std::string type = infoPath != nullptr ? Info(infoPath, "type", "") : "";
    TuStrCopy(d.type, sizeof d.type, type.c_str());
    d.is64 = infoPath != nullptr && InfoIsX64(infoPath) ? 1 : 0;
    d.build = build;
    // MarkCompatible fills in the module id and raises pending. A descriptor whose type has no id
    // keeps both values as set here and is therefore never renamed.
    d.moduleId = kUpdModuleIdUnset;
    d.pending = 0;
    return installer->staged.Add(d) >= 0 ? kUpdOk : kUpdOutOfMemory;
}

// The result written straight to its target, through a file beside it.
uint32_t Deliver(const char* result, const char* target)
{
    return CopyThroughBeside(result, target, kModuleMode) ? kUpdOk : kUpdStagingFailed;
}

// Only records marked by the current install lose their up-to-date mark; modules that were current
// before it keep theirs. A null list is accepted and does nothing.
void ClearInstalledNow(CInstalledList* installed)
{
    for (long i = 0; installed != nullptr && i < installed->GetSize(); ++i) {
        _INSTALLED_COMPONENT_INFO& r = (*installed)[i];
        if ((r.state & kInstInstalledNow) != 0)
            r.state &= ~(kInstInstalledNow | kInstUpToDate);
    }
}

bool IsLoaderName(const char* name)
{
    return TuStrCaseCmp(name, "loader") == 0 || TuStrCaseCmp(name, "loader64") == 0;
}

bool NeedsWork(const _INSTALLED_COMPONENT_INFO& r)
{
    return r.kind == kInstKindEngineModule && (r.state & kInstUpToDate) == 0;
}

// Module id and 64-bit mark of a type: the loader's answer, else the table.
bool TypeModuleId(ModuleInstaller* installer, const char* type, uint32_t* is64, uint32_t* moduleId)
{
    uint16_t wide[32];
    TuLocaleToU16(type, wide, 32);
    if (installer->loaded != 0 && UpdaterApi3027(installer->loader, wide, is64, moduleId) == kUpdEngineOk)
        return true;
    return ComponentModuleId(type, is64, moduleId);
}

// Every selected level-0 update record and selected continuous record has a
// staged file of its type at its chain's end.
bool SetComplete(const ModuleInstaller* installer, const CListBase* updateList, const CListBase* continuousList)
{
    // Type and build must both match. If a chain ends at build 120 but patching stopped at 110,
    // the staged 110 does not count and the set is incomplete.
    auto staged = [&](const _COMPONENT_INFO& r) {
        uint32_t end = ChainEndByType(updateList, r.type, nullptr);
        for (long i = 0; i < installer->staged.GetSize(); ++i) {
            const TemporaryFileDescriptor& d = installer->staged[i];
            if (TuStrCaseCmp(d.type, r.type) == 0 && d.build == end)
                return true;
        }
        return false;
    };
    // Follow-up levels need no check of their own, since the level-0 record stands for its whole
    // chain.
    for (long i = 0; i < updateList->GetSize(); ++i) {
        const _COMPONENT_INFO& r = (*updateList)[i];
        if ((r.flags & kCompSelected) != 0 && r.level == 0 && r.category == kCategoryEngine && !staged(r))
            return false;
    }
    for (long i = 0; continuousList != nullptr && i < continuousList->GetSize(); ++i) {
        const _COMPONENT_INFO& r = (*continuousList)[i];
        if ((r.flags & kCompSelected) != 0 && !staged(r))
            return false;
    }
    return true;
}

// The program-component installer's answer when the update list selects
// the product, else 0.
uint32_t InstallProduct(UpdaterContext* context, CUpdateList* updateList)
{
    if (context->pcuManager == nullptr || context->lists == nullptr)
        return 0;
    _INSTALLED_COMPONENT_INFO product{};
    ProductRecordMake(context, &product);
    int32_t index = FindByName(updateList, product.name, false, 0);
    if (index < 0 || ((*updateList)[index].flags & kCompSelected) == 0)
        return 0;
    // Masked to 16 bits because InstallUpdates shifts this answer into the upper half of its
    // return value.
    return context->pcuManager->Run(context, &context->lists->local, 0, &product, 1, 1) & 0xFFFF;
}

} // namespace

// Names read from packages are joined to folder paths, so a name must stay a single path
// component: null, empty, ".", ".." and names with a slash are refused, while "a..b" passes.
bool IsPlainFileName(const char* name)
{
    return name != nullptr && name[0] != 0 && strcmp(name, ".") != 0 && strcmp(name, "..") != 0 &&
           strchr(name, '/') == nullptr;
}

// A package without a platform entry counts as x86, and so does a null path.
bool InfoIsX64(const char* infoPath)
{
    return infoPath != nullptr && Info(infoPath, "platform", "x86") == "x64";
}

ModuleInstaller* ModuleInstallerCreate()
{
    auto* installer = new (std::nothrow) ModuleInstaller{};
    if (installer == nullptr)
        return nullptr;
    installer->loaded = 0;
    installer->loader = nullptr;
    installer->cancelled = false;
    return installer;
}

// The unload needs the loader state, so it runs before the state is freed. The state is released
// with free, which ties UpdaterModuleStateNew to malloc-style memory.
void ModuleInstallerDestroy(ModuleInstaller* installer)
{
    if (installer == nullptr)
        return;
    ModuleInstallerUnload(installer);
    free(installer->loader);
    delete installer;
}

// Only sets a flag. InstallUpdates looks at it after each module and again before the renames, so
// a module being patched is finished first.
void ModuleInstallerCancel(ModuleInstaller* installer)
{
    if (installer != nullptr)
        installer->cancelled = true;
}

// Keeps the state block allocated; the next ModuleInstallerLoad clears and reuses it. Calling this
// twice or with null does nothing.
void ModuleInstallerUnload(ModuleInstaller* installer)
{
    if (installer == nullptr || installer->loaded == 0)
        return;
    UpdaterModuleUnload(installer->loader);
    installer->loaded = 0;
}

// Loads the loader from loaderDirectory on first use and returns at once when it is already
// loaded, so a changed directory takes effect only after ModuleInstallerUnload. The engine's code
// is passed through unchanged, and callers compare it with kUpdOk, so they rely on both success
// codes being equal.
uint32_t ModuleInstallerLoad(ModuleInstaller* installer, UpdaterContext* context)
{
    if (installer == nullptr || context == nullptr)
        return kEngineBadArgument;
    if (installer->loaded != 0)
        return kUpdOk;
    if (installer->loader == nullptr) {
        installer->loader = UpdaterModuleStateNew();
        if (installer->loader == nullptr)
            return kEngineOutOfMemory;
    } else if (UpdaterEngineOps != nullptr) {
        // A state used before, by an unloaded loader or a failed load, must not carry old contents
        // into the new load. The size is known only through the operations table.
        memset(installer->loader, 0, UpdaterEngineOps->stateSize);
    }
    char directory[kUpdPathSize];
    TuStrCopy(directory, sizeof directory, installer->loaderDirectory);
    QalPathAddSeparator(directory, sizeof directory);
    uint16_t wide[kPathUnits];
    Wide(directory, wide);
    void* extra = context->compatListPath[0] != 0 ? context->compatListPath : nullptr;
    uint32_t result = UpdaterModuleLoad(wide, installer->loader, 0, context->engineVersion, extra);
    if (result == kUpdEngineOk)
        installer->loaded = 1;
    return result;
}

// Applies one patch to source and writes output, loading the loader if needed. A load failure is
// returned as is and leaves engineError untouched; a patch failure returns kUpdPatchFailed and
// puts the engine's own code there when the pointer is given.
uint32_t ApplyPatch(ModuleInstaller* installer, UpdaterContext* context, const char* source, const char* patch,
                    const char* output, bool last, uint32_t* engineError)
{
    uint16_t wideSource[kPathUnits];
    uint16_t widePatch[kPathUnits];
    uint16_t wideOutput[kPathUnits];
    Wide(source, wideSource);
    Wide(patch, widePatch);
    Wide(output, wideOutput);
    uint32_t loaded = ModuleInstallerLoad(installer, context);
    if (loaded != kUpdOk)
        return loaded;
    uint32_t code =
        UpdaterApi3011(installer->loader, wideSource, widePatch, wideOutput, last ? 0 : kUpdPatchNotLast);
    if (code == kUpdEngineOk)
        return kUpdOk;
    if (engineError != nullptr)
        *engineError = code;
    return kUpdPatchFailed;
}

// Builds one module from its level-0 base and the follow-up patches that fit it, then writes it
// directly or stages it. Every work file belongs to the local WorkFiles, so each early return also
// cleans up.
uint32_t InstallNupChain(ModuleInstaller* installer, UpdaterContext* context, const CListBase* updateList,
                         uint32_t skipSignature, const char* type, uint32_t* engineError, bool direct)
{
    if (installer == nullptr || context == nullptr || updateList == nullptr || type == nullptr)
        return kUpdInvalidArgument;
    int32_t index = FindModuleLevel(updateList, 0, type, false);
    if (index < 0)
        return kUpdNoBasePackage;
    const _COMPONENT_INFO& base = (*updateList)[index];
    if ((base.flags & kCompSelected) == 0 || (base.flags & kCompDownloadFailed) != 0)
        return kUpdNotInstallable;

    WorkFiles work;
    struct Element
    {
        std::string payload;
        std::string info;
    };
    std::vector<Element> chain;
    uint32_t build = 0;
    std::string filename;
    std::string buildregname;
    if ((base.flags & kCompPlainModule) != 0) {
        // Works on a copy, since the patch loop below drops each input once it has been patched.
        // Without the copy, the file named by the record would be deleted.
        const char* copy = work.Fresh();
        if (copy == nullptr)
            return kUpdNoUnpackName;
        if (QalFileCopy(base.file, nullptr, copy, nullptr, QAL_COPY_REPLACE) != 0)
            return kUpdStagingFailed;
        chain.push_back({copy, ""});
        build = static_cast<uint32_t>(base.versionNumber);
    } else {
        Element element;
        uint32_t result = Unpack(work, base.file, skipSignature, &element.payload, &element.info);
        if (result != kUpdOk)
            return result;
        // A missing build entry becomes 4294967295, while a follow-up without a base entry reads
        // 0, so the two do not match by accident and the chain ends at the base.
        build = InfoInt(element.info.c_str(), "build", -1);
        // The fallbacks stand in for missing entries. A follow-up supplies a name only where it is
        // still empty, as it is for a plain module.
        filename = Info(element.info.c_str(), "filename", "qal32.xxx");
        buildregname = Info(element.info.c_str(), "buildregname", "XxxBuild");
        chain.push_back(element);
    }

    uint32_t chainError = kUpdOk;
    // Collects follow-ups in level order and ends at the first gap. With a base of build 100, a
    // level-1 patch from 100 to 110 is taken and build becomes 110; a level-2 patch made for base
    // 105 is then left out, and the chain ends at 110.
    for (int level = 1; level <= kMaxFollowUps; ++level) {
        int32_t next = FindModuleLevel(updateList, level, type, false);
        if (next < 0)
            break;
        const _COMPONENT_INFO& record = (*updateList)[next];
        // A failed download refuses the whole chain, unlike a missing level or a base mismatch,
        // which only shorten it.
        if ((record.flags & kCompDownloadFailed) != 0)
            return kUpdNotInstallable;
        Element element;
        uint32_t result = Unpack(work, record.file, skipSignature, &element.payload, &element.info);
        // These two failures end the install at once. Other unpack failures are remembered in
        // chainError, and the elements collected so far are still used.
        if (result == kUpdNoUnpackName || result == kUpdSignatureFailed)
            return result;
        if (result != kUpdOk) {
            chainError = result;
            break;
        }
        uint32_t baseBuild = InfoInt(element.info.c_str(), "base", 0);
        if (baseBuild != build)
            break;
        build = InfoInt(element.info.c_str(), "build", -1);
        chain.push_back(element);
    }

    // Each pass patches the previous result into a fresh file. In a chain of three elements, k = 1
    // is passed as not last and k = 2 as last; a chain of one skips the loop and the base payload
    // is the result.
    std::string result = chain[0].payload;
    for (size_t k = 1; k < chain.size(); ++k) {
        const char* output = work.Fresh();
        if (output == nullptr)
            return kUpdNoUnpackName;
        uint32_t applied = ApplyPatch(installer, context, result.c_str(), chain[k].payload.c_str(), output,
                                      k + 1 == chain.size(), engineError);
        if (applied != kUpdOk)
            return applied;
        if (filename.empty())
            filename = Info(chain[k].info.c_str(), "filename", "");
        if (buildregname.empty())
            buildregname = Info(chain[k].info.c_str(), "buildregname", "");
        // The input is no longer needed once the output exists, so a long chain does not keep all
        // its intermediate modules on disk.
        WorkFiles::Drop(result.c_str());
        result = output;
    }
    const std::string& lastInfo = chain.back().info;
    uint32_t finalBuild = lastInfo.empty() ? build : InfoInt(lastInfo.c_str(), "build", 0);
    // A plain module has no information file, so its name must come from an applied follow-up;
    // with no name the call stops here, before a target path is built.
    if (!IsPlainFileName(filename.c_str()))
        return kUpdNotPackage;

    if (direct) {
        char target[kUpdPathSize];
        if (!ModuleTarget(context, filename.c_str(), target, sizeof target))
            return kUpdStagingFailed;
        uint32_t delivered = Deliver(result.c_str(), target);
        // The shortened module is already in place, and chainError still tells the caller that the
        // chain was cut by an unpack failure. In a staged run SetComplete compares builds instead.
        return delivered != kUpdOk ? delivered : chainError;
    }
    return Stage(installer, context, result.c_str(), filename.c_str(), buildregname.c_str(),
                 lastInfo.empty() ? nullptr : lastInfo.c_str(), finalBuild);
}

// Applies a single package to basePath, which is either a ready module or, with baseIsPackage, a
// package to unpack first. With direct the result goes to destination, or to the module folder
// when destination is null; without direct it is staged and destination is ignored.
uint32_t InstallSingleNup(ModuleInstaller* installer, UpdaterContext* context, const _COMPONENT_INFO* package,
                          uint32_t skipSignature, uint32_t* engineError, bool baseIsPackage, bool direct,
                          const char* destination)
{
    if (installer == nullptr || context == nullptr || package == nullptr)
        return kUpdInvalidArgument;
    if ((package->flags & kCompDownloadFailed) != 0)
        return kUpdNotInstallable;
    WorkFiles work;
    std::string payload;
    std::string info;
    uint32_t result = Unpack(work, package->file, skipSignature, &payload, &info);
    if (result != kUpdOk)
        return result;
    std::string base = package->basePath;
    if (baseIsPackage) {
        std::string baseInfo;
        result = Unpack(work, package->basePath, skipSignature, &base, &baseInfo);
        if (result != kUpdOk)
            return result;
    }
    std::string filename = Info(info.c_str(), "filename", "");
    std::string buildregname = Info(info.c_str(), "buildregname", "");
    // With an explicit destination the package's file name is not used for any path, so it need
    // not be valid.
    if (!(direct && destination != nullptr) && !IsPlainFileName(filename.c_str()))
        return kUpdNotPackage;
    const char* output = work.Fresh();
    if (output == nullptr)
        return kUpdNoUnpackName;
    result = ApplyPatch(installer, context, base.c_str(), payload.c_str(), output, true, engineError);
    if (result != kUpdOk)
        return result;
    // Only an unpacked base is a work file. Otherwise base is the caller's own module and has to
    // stay.
    if (baseIsPackage)
        WorkFiles::Drop(base.c_str());
    uint32_t build = InfoInt(info.c_str(), "build", 0);

    if (direct) {
        char target[kUpdPathSize];
        if (destination != nullptr)
            TuStrCopy(target, sizeof target, destination);
        else if (!ModuleTarget(context, filename.c_str(), target, sizeof target))
            return kUpdStagingFailed;
        return Deliver(output, target);
    }
    return Stage(installer, context, output, filename.c_str(), buildregname.c_str(), info.c_str(), build);
}

// Copies source to "temp" under the packages folder, replacing an earlier copy. outPath may be
// null and is written only on success.
uint32_t StageCopy(const UpdaterContext* context, const char* name, const char* source, char* outPath,
                   uint32_t size)
{
    char target[kUpdPathSize];
    if (context == nullptr || !IsPlainFileName(name) || source == nullptr ||
        !PathIn(context->packagesDirectory, "temp", name, target, sizeof target) ||
        !CopyFileMakingDirs(source, target, QAL_COPY_REPLACE) || chmod(target, kModuleMode) != 0)
        return kUpdStagingFailed;
    if (outPath != nullptr)
        TuStrCopy(outPath, size, target);
    return kUpdOk;
}

bool BackupModuleFile(const UpdaterContext* context, const char* name)
{
    char live[kUpdPathSize];
    char saved[kUpdPathSize];
    if (context == nullptr || !IsPlainFileName(name) || !ModuleTarget(context, name, live, sizeof live) ||
        !PathIn(context->packagesDirectory, "oldfiles", name, saved, sizeof saved))
        return false;
    // A module not installed yet has nothing to save, which counts as success. CommitRenames
    // relies on this: no copy in "oldfiles" means the module is new and is removed on undo.
    if (!PathExists(live))
        return true;
    return CopyFileMakingDirs(live, saved, QAL_COPY_REPLACE);
}

bool RestoreOldFileCopies(const UpdaterContext* context)
{
    char folder[kUpdPathSize];
    TuStrCopy(folder, sizeof folder, context->packagesDirectory);
    if (!CStringFu::PathCombine(folder, sizeof folder, "oldfiles"))
        return false;
    bool ok = true;
    for (const std::string& name : FolderFiles(folder, "*.*")) {
        char saved[kUpdPathSize];
        char live[kUpdPathSize];
        // The earlier outcome is tested last, so that after one failure the remaining files are
        // still restored while the function reports false.
        ok = PathIn(folder, nullptr, name.c_str(), saved, sizeof saved) &&
             ModuleTarget(context, name.c_str(), live, sizeof live) && Deliver(saved, live) == kUpdOk && ok;
    }
    return ok;
}

// Moves the pending descriptors to their targets as one set: the first failure puts the saved
// modules back and removes those that were new. Descriptors not pending are skipped, so a set
// without pending ones returns kUpdOk and changes nothing. A null array means the installer's
// staged set.
uint32_t CommitRenames(ModuleInstaller* installer, UpdaterContext* context, TemporaryFileDescriptorArray* array)
{
    if (installer == nullptr || context == nullptr)
        return kUpdInvalidArgument;
    TemporaryFileDescriptorArray& set = array != nullptr ? *array : installer->staged;
    // Holds pointers into set, which must not grow or shrink while this loop runs.
    std::vector<const TemporaryFileDescriptor*> renamed;
    for (long i = 0; i < set.GetSize(); ++i) {
        const TemporaryFileDescriptor& d = set[i];
        if (d.pending == 0)
            continue;
        // The staged file may lie on another file system than its target:
        // it is then copied beside the target first, so the rename stays
        // one step.
        bool ok = chmod(d.from, kModuleMode) == 0 &&
                  (QalFileRename(d.from, nullptr, d.to, nullptr, QAL_RENAME_REPLACE) == 0 ||
                   Deliver(d.from, d.to) == kUpdOk);
        if (!ok) {
            RestoreOldFileCopies(context);
            // A module that was not there before goes again: the folder is
            // left as it was.
            for (const TemporaryFileDescriptor* done : renamed) {
                // Saved copies are stored under the bare file name, so the part after the last
                // slash of the target is looked up in "oldfiles".
                const char* slash = strrchr(done->to, '/');
                char saved[kUpdPathSize];
                if (PathIn(context->packagesDirectory, "oldfiles", slash != nullptr ? slash + 1 : done->to, saved,
                           sizeof saved) &&
                    !PathExists(saved))
                    QalFileRemove(done->to, nullptr);
            }
            return kUpdStagingFailed;
        }
        renamed.push_back(&d);
    }
    return kUpdOk;
}

// Undoes a finished install: files first, then the marks, so the modules count as outdated again.
// It works only while "oldfiles" still holds the copies of that install.
void RestoreOldFiles(UpdaterContext* context, CInstalledList* installed)
{
    RestoreOldFileCopies(context);
    ClearInstalledNow(installed);
}

// Asks the loader which staged modules may go live together with the installed ones and sets
// pending on those. If the loader cannot be loaded or the query fails, nothing becomes pending and
// CommitRenames has nothing to rename.
void MarkCompatible(ModuleInstaller* installer, UpdaterContext* context, const CInstalledList* installed)
{
    if (ModuleInstallerLoad(installer, context) != kUpdOk)
        return;
    std::vector<ModuleCompatEntry> candidates;
    for (long i = 0; i < installer->staged.GetSize(); ++i) {
        TemporaryFileDescriptor& d = installer->staged[i];
        uint32_t is64 = 0;
        uint32_t id = 0;
        if (!TypeModuleId(installer, d.type, &is64, &id))
            continue;
        d.moduleId = static_cast<int32_t>(id);
        candidates.push_back({id, d.is64, d.build});
    }
    std::vector<ModuleCompatEntry> current;
    for (long i = 0; installed != nullptr && i < installed->GetSize(); ++i) {
        const _INSTALLED_COMPONENT_INFO& r = (*installed)[i];
        uint32_t is64 = 0;
        uint32_t id = 0;
        if (r.kind == kInstKindEngineModule && TypeModuleId(installer, r.name, &is64, &id))
            current.push_back({id, is64, static_cast<uint32_t>(r.version)});
    }
    // Each array ends with a zero entry and all share one byte size.
    size_t count = std::max(candidates.size(), current.size()) + 1;
    candidates.resize(count);
    current.resize(count);
    std::vector<ModuleCompatEntry> accepted(count);
    uint32_t bytes = static_cast<uint32_t>(count * sizeof(ModuleCompatEntry));
    if (UpdaterApi3026(installer->loader, current.data(), candidates.data(), accepted.data(), bytes) !=
        kUpdEngineOk)
        return;
    for (const ModuleCompatEntry& a : accepted) {
        if (a.moduleId == 0)
            break;
        for (long i = 0; i < installer->staged.GetSize(); ++i) {
            TemporaryFileDescriptor& d = installer->staged[i];
            // The platform is compared as well, because one module id can be staged in both a
            // 32-bit and a 64-bit build.
            if (d.moduleId == static_cast<int32_t>(a.moduleId) && d.is64 == a.platform)
                d.pending = 1;
        }
    }
}

// Applies each selected reverse package to its base module and keeps the result as a file under
// the packages folder. This is extra work on the side: a failed record loses its output file and
// the loop goes on, and no error reaches the caller.
void SaveReversePackagesAsBases(ModuleInstaller* installer, UpdaterContext* context, uint32_t skipSignature)
{
    if (installer == nullptr || context == nullptr || context->lists == nullptr)
        return;
    CReverseList& reverse = context->lists->reverse;
    if (context->packageManager != nullptr)
        SetBaseFilesOfReverse(&reverse, &context->packageManager->moduleFiles);
    for (long i = 0; i < reverse.GetSize(); ++i) {
        const _COMPONENT_INFO& r = reverse[i];
        if ((r.flags & kCompSelected) == 0)
            continue;
        // Without the loader no record can be patched, so the whole loop ends rather than just
        // this record.
        if (ModuleInstallerLoad(installer, context) != kUpdOk)
            return;
        uint32_t is64 = 0;
        uint32_t id = 0;
        TypeModuleId(installer, r.type, &is64, &id);
        char name[64];
        // The doubled percent sign leaves "%04X" in the text for RandomFileNameIn. With is64 1, id
        // 5 and level 0 the name is "base_nonnups/1_5_0_qal%04X.nup".
        snprintf(name, sizeof name, "base_nonnups%c%u_%u_%d_qal%%04X.nup", '/', is64, id, r.level);
        char file[kUpdPathSize];
        if (!RandomFileNameIn(context->packagesDirectory, name, file, sizeof file))
            continue;
        // A local error code, so a failure here does not overwrite the engine error of the main
        // install.
        uint32_t engineError = 0;
        if (InstallSingleNup(installer, context, &r, skipSignature, &engineError, false, true, file) != kUpdOk)
            QalFileRemove(file, nullptr);
    }
}

// Runs a whole install. Complete runs return the module result in the lower 16 bits and the
// product installer's answer in the upper 16: 3 and 2 give 0x00020003. The early returns carry a
// plain code and do not run the product installer.
uint32_t InstallUpdates(ModuleInstaller* installer, UpdaterContext* context, CUpdateList* updateList,
                        CContinuousList* continuousList, uint32_t skipSignature, CInstalledList* installed,
                        uint32_t* engineError, bool loaderFirst, bool keepWorkFolders, bool direct)
{
    if (installer == nullptr || context == nullptr || updateList == nullptr)
        return kUpdInvalidArgument;
    // A cancel requested before this call is forgotten here; only one made during the run counts.
    installer->cancelled = false;
    if (!keepWorkFolders) {
        // Copies from an earlier run must go before new ones are saved, or an undo would bring
        // back modules older than those being replaced. With keepWorkFolders the caller takes on
        // that duty.
        ClearOldFiles(context);
        ClearStagedModules(context);
    }
    installer->staged.SetSize(0);
    TuStrCopy(installer->loaderDirectory, sizeof installer->loaderDirectory, context->moduleDirectory);

    bool loaderInstalled = false;
    for (long i = 0; loaderFirst && installed != nullptr && i < installed->GetSize(); ++i) {
        _INSTALLED_COMPONENT_INFO& r = (*installed)[i];
        if (!NeedsWork(r) || !IsLoaderName(r.name))
            continue;
        uint32_t result = InstallNupChain(installer, context, updateList, skipSignature, r.name, engineError, direct);
        if (result != kUpdOk)
            return result;
        r.state |= kInstUpToDate | kInstInstalledNow;
        loaderInstalled = true;
        // Patches after this one go through the new loader, not the one
        // that patched it.
        ModuleInstallerUnload(installer);
        // StageCopy puts a staged loader into "temp", so the next load has to look there rather
        // than in the module folder.
        PathIn(context->packagesDirectory, nullptr, "temp", installer->loaderDirectory,
               sizeof installer->loaderDirectory);
    }

    // A loader installed above is already marked up to date and so is not counted again; this
    // number is only the total for the progress messages.
    int32_t count = 0;
    for (long i = 0; installed != nullptr && i < installed->GetSize(); ++i)
        count += NeedsWork((*installed)[i]) ? 1 : 0;
    if (count == 0 && !loaderInstalled) {
        SaveReversePackagesAsBases(installer, context, skipSignature);
        return kUpdNothingToInstall;
    }

    const UpdateProfile* profile = context->profile;
    NotifyTotal(0, profile, 2, static_cast<uint32_t>(count));
    uint32_t result = kUpdOk;
    // A loader installed on its own still has to go through the checks and renames below.
    bool any = loaderInstalled;
    for (long i = 0; installed != nullptr && i < installed->GetSize(); ++i) {
        _INSTALLED_COMPONENT_INFO& r = (*installed)[i];
        if (!NeedsWork(r))
            continue;
        // A record served by the continuous list needs one package instead of a chain. Its base is
        // unpacked first unless the record says the base is a plain module.
        if ((r.state & kInstViaContinuous) != 0) {
            bool known = continuousList != nullptr && r.continuousIndex < continuousList->GetSize();
            result = known ? InstallSingleNup(installer, context, &(*continuousList)[r.continuousIndex],
                                              skipSignature, engineError, (r.state & kInstBasePlainModule) == 0,
                                              direct, nullptr)
                           : kUpdNotInstallable;
        } else {
            result = InstallNupChain(installer, context, updateList, skipSignature, r.name, engineError, direct);
        }
        // Overrides even a success, so the module just built is not marked as installed.
        if (installer->cancelled)
            result = kUpdInstallCancelled;
        if (result != kUpdOk)
            break;
        r.state |= kInstUpToDate | kInstInstalledNow;
        any = true;
        NotifyStep(0, profile, 2, 1);
    }

    // A direct run has already replaced its targets. In a staged run a failure in the loop still
    // leads here, and the completeness check decides whether the staged files can be used.
    if (!direct && any) {
        if (!SetComplete(installer, updateList, continuousList))
            return installer->cancelled ? result : kUpdStagedIncomplete;
        MarkCompatible(installer, context, installed);
        // The last point where a cancel is honoured: the results are still only in "temp" and the
        // live modules are unchanged.
        if (installer->cancelled)
            return result;
        bool pending = false;
        for (long i = 0; i < installer->staged.GetSize(); ++i)
            pending = pending || installer->staged[i].pending != 0;
        if (CommitRenames(installer, context, nullptr) != kUpdOk) {
            ClearInstalledNow(installed); // the files are back already
            result = kUpdStagingFailed;
        } else if (!pending) {
            result = kUpdNothingCompatible;
        } else {
            CListBase* moduleFiles =
                context->packageManager != nullptr ? &context->packageManager->moduleFiles : nullptr;
            for (long i = 0; moduleFiles != nullptr && i < installer->staged.GetSize(); ++i) {
                const TemporaryFileDescriptor& d = installer->staged[i];
                // The package manager's plain-module records describe the live files, so after the
                // renames they take over the new build. Descriptors that were not pending kept
                // their old file and are passed over.
                int32_t index = d.pending != 0 ? FindByTypeFlags(moduleFiles, d.type, kCompPlainModule) : -1;
                if (index >= 0)
                    (*moduleFiles)[index].versionNumber = d.build;
            }
            result = kUpdOk;
        }
    }
    SaveReversePackagesAsBases(installer, context, skipSignature);
    return (result & 0xFFFF) | (InstallProduct(context, updateList) << 16);
}
