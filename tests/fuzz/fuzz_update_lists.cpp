// Update lists from any catalogue: the installed list, the update list with
// its chains, the offered and prefixed sections and the merges with a local
// list read from the same file, without access outside the records; every
// chain walk stays within nine follow-ups of its start.
#include "platform/profile.h"
#include "scratch_folder.h"
#include "updater/list_builders.h"
#include "updater/update_profile.h"
#include "updater/updater_context.h"
#include "updater/updater_hooks.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace {

struct Scratch
{
    // The members are initialised in declaration order before this body runs, so the folder exists
    // when the context is created from it.
    Scratch()
    {
        context = UpdaterCreate(folder.dir().c_str(), folder.dir().c_str(), "1.2.3.4", "code", 1);
        Check(context != nullptr);
        memset(&profile, 0, sizeof profile);
        strcpy(profile.productFamily, "uqs");
        profile.language = 1033;
        profile.componentOverride = 1;
        // The context keeps a pointer to this member, so a Scratch must not be copied or moved;
        // the only instance is static.
        context->profile = &profile;
        context->lastAttempt = kUpdNone;
        // A constant draw keeps a run repeatable, so the same input takes the same path each time.
        UpdaterRandomHook = [] { return 0u; };
    }
    ~Scratch()
    {
        // The context goes first, while the profile it points to and the folder are still alive.
        UpdaterDestroy(context);
        IniCacheClear();
    }
    ScratchFolder folder{"fuzz_update_lists"};
    std::string input = folder.Path("update.ver");
    UpdateProfile profile;
    UpdaterContext* context = nullptr;
};

template <size_t N> void Terminated(const char (&field)[N])
{
    Check(memchr(field, 0, N) != nullptr);
}

void CheckList(const CListBase& list)
{
    for (long i = 0; i < list.GetSize(); ++i) {
        Terminated(list[i].name);
        Terminated(list[i].type);
        Terminated(list[i].file);
        Terminated(list[i].basePath);
    }
}

// The chain of every record ends on a record of its list no more than nine
// levels on.
void CheckChains(const CListBase& list)
{
    // The cap of 256 records bounds the work, as each start walks its own chain.
    for (long i = 0; i < list.GetSize() && i < 256; ++i) {
        // Starts out of range, so a walk that leaves it unset fails the next check.
        int32_t end = -1;
        uint32_t build = ChainEnd(&list, static_cast<int32_t>(i), nullptr, &end);
        Check(end >= 0 && end < list.GetSize());
        // The returned build must be the version number of the very record that end names.
        Check(build == static_cast<uint32_t>(list[end].versionNumber));
        // A record without follow-ups is its own end, and its level is then left unchecked.
        if (end != i)
            Check(list[end].level >= 1 && list[end].level <= 9);
        ChainEndByType(&list, list[i].type, nullptr);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Scratch files;
    IniCacheClear();
    WriteInput(files.input, data, size);
    const char* catalogue = files.input.c_str();
    UpdaterContext* context = files.context;

    CGroupList groups;
    for (const char* group : {"", "g", "default"})
        groups.Add(GroupCrc(group));
    CListBase moduleFiles;
    // Read before the installed list because BuildInstalledList takes these records as input.
    ReadOfferedSections(&moduleFiles, catalogue, true);
    CheckList(moduleFiles);

    CInstalledList installed;
    int32_t count = BuildInstalledList(&installed, context, catalogue, &groups, &moduleFiles);
    Check(count == installed.GetSize());
    for (long i = 0; i < installed.GetSize(); ++i)
        Terminated(installed[i].name);

    auto lists = std::make_unique<UpdateLists>();
    BuildUpdateList(&lists->update, context, catalogue, installed.GetData(), count);
    CheckList(lists->update);
    // Up to ten records for each installed entry, itself and nine follow-ups, plus one more each:
    // 2 entries allow 22 records.
    Check(lists->update.GetSize() <= 10 * count + count);
    CheckChains(lists->update);

    ReadContinuousSections(&lists->continuous, catalogue);
    ReadPreliminarySections(&lists->preliminary, catalogue);
    ReadReverseSections(&lists->reverse, catalogue);
    // The local list comes from the same catalogue as the update list, so the merges below meet
    // matching names and types.
    ReadOfferedSections(&lists->local, catalogue, false);
    ReadModuleSections(&lists->local, catalogue, catalogue, "ENGINE0 LOADER0,x");
    // Records 0, 3, 6 and so on also count as coming from the preliminary folder, so the selection
    // and merges see both sorts, while all of them are marked local.
    for (long i = 0; i < lists->local.GetSize(); ++i)
        lists->local[i].flags |= (i % 3 == 0 ? kCompFromPreliminaryFolder : 0u) | kCompLocal;
    CheckChains(lists->local);

    SelectPreliminary(&lists->preliminary, &lists->local);
    AddLocalBaseModules(&moduleFiles, &lists->local);
    // Plain module files only: no package named by the input is opened.
    for (long i = 0; i < moduleFiles.GetSize(); ++i)
        moduleFiles[i].flags |= kCompPlainModule;
    MergeLocalPackages(&lists->update, &lists->local);
    // The merge can change the update list, so fields and chains are checked once more before
    // later steps use them.
    CheckList(lists->update);
    CheckChains(lists->update);
    ApplyLocalContinuous(&lists->continuous, files.folder.dir().c_str(), &lists->update, &moduleFiles,
                         &lists->local, &installed);
    // The index is checked only for entries with this state bit; it must then name an existing
    // continuous record.
    for (long i = 0; i < installed.GetSize(); ++i)
        if ((installed[i].state & kInstViaContinuous) != 0)
            Check(installed[i].continuousIndex < static_cast<uint32_t>(lists->continuous.GetSize()));
    SetBaseFilesOfReverse(&lists->reverse, &moduleFiles);
    // The first continuous record supplies the name, so an empty list has to be skipped.
    if (lists->continuous.GetSize() > 0)
        MarkSupersededByStem(&lists->update, lists->continuous[0].name, 0);
    for (long i = 0; i < lists->update.GetSize(); ++i) {
        // MergeRecord gets a copy, so whatever it writes to the record stays out of the update
        // list being walked.
        _COMPONENT_INFO record = lists->update[i];
        MergeRecord(&lists->preliminary, &record, kCompSelected);
    }
    CheckList(lists->preliminary);
    lists->Empty();
    return 0;
}
