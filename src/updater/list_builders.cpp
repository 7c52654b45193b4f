/*
 * Works out which packages an update run has to fetch and which it can serve from disk. The
 * catalogue and the module files give a list of installed types, whose names then select the
 * catalogue sections that become the update list. Later passes lay local packages over that list,
 * and may replace a whole chain of follow-ups with a single continuous package. The passes share
 * no object state: they rewrite records in place and pass decisions on through flag bits, chiefly
 * offered and selected. A pass that reads such bits or looks up local packages therefore has to
 * run after the one that sets or scans them.
 */
#include "updater/list_builders.h"

#include "base/tu_string.h"
#include "platform/profile.h"
#include "updater/component_names.h"
#include "updater/list_index.h"
#include "updater/module_verify.h"
#include "updater/rollout.h"
#include "updater/string_fu.h"
#include "updater/update_profile.h"
#include "updater/updater_context.h"
#include "updater/updater_files.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

constexpr uint32_t kLocalPackageFlags = kCompLocal | kCompVersioned;
// The base a level-0 package names when it is a full module.
constexpr int32_t kFullModuleBase = 0x10000000;

bool Same(const char* a, const char* b)
{
    return TuStrCaseCmp(a, b) == 0;
}

// Used to leave out x64 catalogue sections; an index not named here accepts both kinds of section.
bool IsSystem32Bit(uint32_t platformIndex)
{
    return platformIndex == 0 || platformIndex == 2 || platformIndex == 5;
}

// FindByName over the local list (a "PRELIMINARY_" name compared by its
// rest): the first namesake at or after from.
long LocalNamesake(const ComponentList& local, const ListKeyIndex& names, const char* name, long from)
{
    // The folded key only narrows the search, so the name is compared again. Callers resume with l
    // + 1 to walk all namesakes, which needs the candidates in ascending order.
    for (long i : names.Candidates(local, FoldedKey(name))) {
        const _COMPONENT_INFO& r = local.ElementAt(i);
        if (i >= from && !Superseded(r) && Same(MergeName(r.name), name))
            return i;
    }
    return -1;
}

// R replaced by a copy of local record L, keeping R's selection bits.
void ReplaceByLocal(CUpdateList* update, ListKeyIndex* updateTypes, long r, CLocalList* local,
                    ListKeyIndex* localNames, long l)
{
    _COMPONENT_INFO& R = update->ElementAt(r);
    _COMPONENT_INFO& L = local->ElementAt(l);
    // Must be read before R is overwritten. The offered bit is not kept, so a record now served
    // from disk stays offered only if L itself carries that bit.
    uint32_t kept = R.flags & (kCompSelected | kCompMirrorNeeded);
    // The local record itself takes the update record's name, not just the copy in R. Its old key
    // is taken before the rename because the index needs it to move the entry.
    if ((L.flags & kCompFromPreliminaryFolder) != 0 && !Superseded(L)) {
        std::string oldKey = MergeKey(L);
        TuStrCopy(L.name, sizeof L.name, R.name);
        localNames->Changed(l, oldKey, L);
    }
    // The copy can change the type, so the old key has to be saved first; otherwise later lookups
    // by type would miss this record or find it under the wrong type.
    std::string oldType = TypeKey(R);
    R = L;
    R.flags |= kept;
    updateTypes->Changed(r, oldType, R);
}

} // namespace

// Adds one record for each distinct type among the engine and module sections that pass the
// platform and group filters, then the product record. The result is the size of the whole list,
// including entries that were there before the call.
int32_t BuildInstalledList(CInstalledList* installed, const UpdaterContext* context, const char* catalogue,
                           const CGroupList* groups, const CListBase* moduleFiles)
{
    if (installed == nullptr || context == nullptr)
        return 0;
    uint32_t platformIndex = PlatformIndex(context->is64);
    std::vector<std::string> sections;
    CatalogueSectionNames(catalogue, &sections);
    // Seeded with the names already present, so a partly filled list gets no second record for the
    // same type, whatever the case of its letters.
    std::unordered_set<std::string> seen;
    for (long i = 0; i < installed->GetSize(); ++i)
        seen.insert(FoldedKey(installed->ElementAt(i).name));
    // Stands in for a missing module list so that the index has a list to refer to; it has to
    // outlive the index.
    CListBase none;
    ListKeyIndex moduleTypes(moduleFiles != nullptr ? *moduleFiles : none, TypeKey);

    for (const std::string& section : sections) {
        const char* name = section.c_str();
        if (HasSectionPrefix(name))
            continue;
        char category[64], group[256], platform[32];
        ProfileGetString(name, "category", "", category, sizeof category, catalogue);
        if (!Same(category, "engine") && !Same(category, "module"))
            continue;
        ProfileGetString(name, "group", "", group, sizeof group, catalogue);
        ProfileGetString(name, "platform", "", platform, sizeof platform, catalogue);
        // Any value but "x64" is a 32-bit section, as the record reader has it.
        bool is64 = strcmp(platform, "x64") == 0;
        // The filter works one way only: a 32-bit section still goes on when the platform is
        // 64-bit.
        if (is64 && IsSystem32Bit(platformIndex))
            continue;
        if (!GroupTextAllowed(group, groups))
            continue;
        char type[64];
        ProfileGetString(name, "type", "xxx", type, sizeof type, catalogue);
        // "xxx" marks a section without a type. The type is then the section name less all its
        // trailing digits, so "abc0" and "abc12" both give "abc".
        if (strcmp(type, "xxx") == 0) {
            TuStrCopy(type, sizeof type, name);
            size_t length = strlen(type);
            while (length > 0 && type[length - 1] >= '0' && type[length - 1] <= '9')
                type[--length] = 0;
        }
        std::string key = FoldedKey(type);
        // Sections of one chain share a type, so the first one that gets this far makes the record
        // and the later levels are skipped.
        if (seen.count(key) != 0)
            continue;
        _INSTALLED_COMPONENT_INFO item;
        memset(&item, 0, sizeof item);
        TuStrCopy(item.name, sizeof item.name, type);
        item.kind = kInstKindEngineModule;
        if (moduleFiles != nullptr) {
            for (long m : moduleTypes.Candidates(*moduleFiles, key)) {
                const _COMPONENT_INFO& file = moduleFiles->ElementAt(m);
                // The first live file of the type with any flag set supplies the version. Without
                // one the version stays 0 from the memset.
                if (!Superseded(file) && file.flags != 0 && Same(file.type, type)) {
                    item.version = file.versionNumber;
                    break;
                }
            }
        }
        // A failed add ends the section loop, but the product record below is still tried.
        if (installed->Add(item) < 0)
            break;
        seen.insert(key);
    }
    if (context->profile != nullptr && (context->profile->options & kUpdOptionNoComponents) == 0) {
        _INSTALLED_COMPONENT_INFO product;
        ProductRecordMake(context, &product);
        installed->Add(product);
    }
    return static_cast<int32_t>(installed->GetSize());
}

// The name is product family, platform suffix and language number run together: "fam", "-a" and 9
// would give "fam-a9". BuildUpdateList uses it to find the product's catalogue sections. Without a
// context only the kind is set; without a profile the family is empty and the language 0.
void ProductRecordMake(const UpdaterContext* context, _INSTALLED_COMPONENT_INFO* out)
{
    if (out == nullptr)
        return;
    memset(out, 0, sizeof *out);
    out->kind = kInstKindProduct;
    if (context == nullptr)
        return;
    const UpdateProfile* profile = context->profile;
    TuStrPrintf(out->name, sizeof out->name, "%s%s%u", profile != nullptr ? profile->productFamily : "",
                PlatformSuffix(PlatformIndex(context->is64)), profile != nullptr ? profile->language : 0);
    VersionQuadParse(context->engineVersion, &out->version);
}

int32_t ScanLocalPackageFolders(CLocalList* localList, const char* packagesDirectory)
{
    if (localList == nullptr || packagesDirectory == nullptr)
        return 0;
    // The scan order matters when two folders hold a package of the same name, since LocalNamesake
    // returns the lowest index. Preliminary packages get their own flag instead of the local ones,
    // and ReplaceByLocal uses it to rename them.
    const struct
    {
        const char* folder;
        uint32_t flags;
    } folders[] = {{"", kLocalPackageFlags},
                   {"continuous", kLocalPackageFlags},
                   {"preliminary", kCompFromPreliminaryFolder},
                   {"reverse", kLocalPackageFlags}};
    for (const auto& entry : folders) {
        char folder[kUpdPathSize];
        TuStrCopy(folder, sizeof folder, packagesDirectory);
        // The empty entry is the packages directory itself. A path that cannot be joined skips
        // that folder only.
        if (entry.folder[0] != 0 && !CStringFu::PathCombine(folder, sizeof folder, entry.folder))
            continue;
        ScanPackageFolder(folder, localList, static_cast<int32_t>(localList->GetSize()), entry.flags);
    }
    return static_cast<int32_t>(localList->GetSize());
}

int32_t BuildUpdateList(CUpdateList* updateList, const UpdaterContext* context, const char* catalogue,
                        _INSTALLED_COMPONENT_INFO* items, int32_t count)
{
    if (updateList == nullptr || context == nullptr || context->profile == nullptr)
        return 0;
    const UpdateProfile* profile = context->profile;
    bool mirror = profile->mirrorSettings != nullptr && profile->mirrorSettings->enabled != 0;
    // The rollout test is evaluated only when neither a mirror nor the override has already
    // decided.
    bool components =
        mirror || profile->componentOverride != 0 ||
        StagedRolloutTest(catalogue, "SETUP", "CompUpgradeProb", "CompUpgradeMaxDelay", context->lastAttempt);
    // Records present before the call keep their flags; only those from here on are marked offered
    // below.
    long start = updateList->GetSize();
    if (items == nullptr)
        count = 0;

    if (components)
        for (int32_t i = 0; i < count; ++i)
            if (items[i].kind == kInstKindProduct)
                ReadNamedSections(updateList, items[i].name, catalogue, 0);

    bool modulesOut = (profile->options & (kUpdOptionNoEngineModules | kUpdOptionNoEngineModulesToo)) != 0;
    for (int32_t i = 0; i < count; ++i) {
        if (items[i].kind != kInstKindEngineModule)
            continue;
        if (modulesOut) {
            items[i].state |= kInstUpToDate;
            continue;
        }
        // The chain's levels are the sections "<name>0" to "<name>9".
        for (int32_t level = 0; level <= kChainMaxFollowUps; ++level) {
            char section[80];
            TuStrPrintf(section, sizeof section, "%s%c", items[i].name, static_cast<char>('0' + level));
            _COMPONENT_INFO record;
            ComponentInfoRead(catalogue, section, &record, 0);
            record.flags |= kCompSelected;
            if ((record.flags & (kCompVersioned | kCompLink)) == 0)
                break;
            if (updateList->Add(record) < 0)
                break;
        }
    }
    // Done before the mirror's sections are read, so records added by that step do not get the
    // offered bit here.
    for (long i = start; i < updateList->GetSize(); ++i)
        updateList->ElementAt(i).flags |= kCompOffered;
    auto added = static_cast<int32_t>(updateList->GetSize() - start);
    // With a mirror the result is what ReadModuleSections returns, not the count of records added
    // above.
    if (mirror)
        return ReadModuleSections(updateList, catalogue, context->lastCatalogue,
                                  profile->mirrorSettings->components);
    return added;
}

// Offers a preliminary package when no local package has its name, or when it is newer than a
// level-0 namesake. Version 1200 against a local level-0 package at 1100 is offered; if the only
// namesakes are follow-ups of a higher level, it is not.
void SelectPreliminary(CPreliminaryList* preliminaryList, const CLocalList* localList)
{
    if (preliminaryList == nullptr || localList == nullptr)
        return;
    ListKeyIndex localNames(*localList, MergeKey);
    for (long p = 0; p < preliminaryList->GetSize(); ++p) {
        _COMPONENT_INFO& record = preliminaryList->ElementAt(p);
        // Drops everything up to the first underscore, so "PRELIMINARY_abc" is looked up as "abc";
        // a name without one is used whole.
        const char* underscore = strchr(record.name, '_');
        const char* name = underscore != nullptr ? underscore + 1 : record.name;
        bool matched = false, newer = false;
        for (long l = LocalNamesake(*localList, localNames, name, 0); l >= 0;
             l = LocalNamesake(*localList, localNames, name, l + 1)) {
            matched = true;
            const _COMPONENT_INFO& local = localList->ElementAt(l);
            if (local.level == 0 && record.versionNumber > local.versionNumber)
                newer = true;
        }
        if (!matched || newer)
            record.flags |= kCompOffered;
    }
}

// Level-0 packages that hold a full module can serve as a base like a module file does, so they
// join the list searched by type and version. A base of 0 counts only together with the
// plain-module flag.
void AddLocalBaseModules(CListBase* moduleFiles, const CLocalList* localList)
{
    if (moduleFiles == nullptr || localList == nullptr)
        return;
    for (long i = 0; i < localList->GetSize(); ++i) {
        const _COMPONENT_INFO& r = localList->ElementAt(i);
        if (r.level == 0 && (r.base == kFullModuleBase || (r.base == 0 && (r.flags & kCompPlainModule) != 0)))
            moduleFiles->Add(r);
    }
}

void MergeLocalPackages(CUpdateList* updateList, CLocalList* localList)
{
    if (updateList == nullptr || localList == nullptr)
        return;
    // These indexes stay in use while the passes below rewrite records, so each change of a name
    // or type has to be reported through Changed.
    ListKeyIndex localNames(*localList, MergeKey);
    ListKeyIndex localTypes(*localList, TypeKey);
    ListKeyIndex updateTypes(*updateList, TypeKey);

    // Components first: a local package at least as new as the catalogue's takes its place.
    // Against a catalogue version of 1200, a local 1205 replaces it and a local 1199 does not.
    for (long u = 0; u < updateList->GetSize(); ++u) {
        _COMPONENT_INFO& U = updateList->ElementAt(u);
        if (U.category != kCategoryComponent || (U.flags & (kCompOffered | kCompMirrorNeeded)) == 0)
            continue;
        long l = LocalNamesake(*localList, localNames, U.name, 0);
        if (l < 0 || localList->ElementAt(l).versionNumber < U.versionNumber)
            continue;
        uint32_t old = U.flags;
        std::string oldType = TypeKey(U);
        U = localList->ElementAt(l);
        // A record the mirror needs keeps all its old flags, the offered one included; otherwise
        // only the selection survives.
        U.flags |= (old & kCompMirrorNeeded) != 0 ? old : old & kCompSelected;
        updateTypes.Changed(u, oldType, U);
    }

    for (long u = 0; u < updateList->GetSize(); ++u) {
        const _COMPONENT_INFO& U = updateList->ElementAt(u);
        if (U.category != kCategoryEngine || U.level != 0)
            continue;
        long l = LocalNamesake(*localList, localNames, U.name, 0);
        if (l < 0)
            continue;
        const _COMPONENT_INFO& L = localList->ElementAt(l);
        // The same version with another size is a different package, so the chain is left alone
        // here and the last pass offers it.
        if (U.versionNumber == L.versionNumber && U.size != L.size)
            continue;
        uint32_t updateEnd =
            ChainEndWith(updateList, static_cast<int32_t>(u), nullptr, &updateTypes, nullptr);
        uint32_t localEnd = ChainEndWith(localList, static_cast<int32_t>(l), nullptr, &localTypes, nullptr);
        // U refers into the list and is itself among the records replaced below, so its type is
        // copied before the loop.
        char type[sizeof U.type];
        TuStrCopy(type, sizeof type, U.type);
        for (long r : updateTypes.Candidates(*updateList, FoldedKey(type))) {
            _COMPONENT_INFO& R = updateList->ElementAt(r);
            if (!Same(R.type, type))
                continue;
            // The local chain stops short, so only records with an exact local counterpart are
            // replaced and the rest stay to be fetched. If the catalogue chain ends at 120 and the
            // local one at 110, the step to 120 remains offered.
            if (localEnd < updateEnd) {
                for (long m = LocalNamesake(*localList, localNames, R.name, 0); m >= 0;
                     m = LocalNamesake(*localList, localNames, R.name, m + 1)) {
                    const _COMPONENT_INFO& M = localList->ElementAt(m);
                    // A plain module needs no base, so its version is enough, but it cannot stand
                    // in for a package the mirror needs. Other packages must match in both version
                    // and base.
                    bool fits = (M.flags & kCompPlainModule) != 0
                                    ? (R.flags & kCompMirrorNeeded) == 0 && M.versionNumber == R.versionNumber
                                    : M.versionNumber == R.versionNumber && M.base == R.base;
                    if (fits) {
                        ReplaceByLocal(updateList, &updateTypes, r, localList, &localNames, m);
                        break;
                    }
                }
            } else {
                // The local chain reaches at least as far, so nothing of this type needs fetching:
                // records without a local namesake lose both bits.
                long m = LocalNamesake(*localList, localNames, R.name, 0);
                if (m >= 0)
                    ReplaceByLocal(updateList, &updateTypes, r, localList, &localNames, m);
                else
                    R.flags &= ~(kCompOffered | kCompSelected);
            }
        }
    }

    // Runs last because the passes above may have cleared the offered bit. A local package of the
    // same version but another size, say 480 bytes against 500, makes the catalogue's package
    // offered again.
    for (long u = 0; u < updateList->GetSize(); ++u) {
        _COMPONENT_INFO& U = updateList->ElementAt(u);
        if (U.category != kCategoryEngine)
            continue;
        for (long l = LocalNamesake(*localList, localNames, U.name, 0); l >= 0;
             l = LocalNamesake(*localList, localNames, U.name, l + 1)) {
            const _COMPONENT_INFO& L = localList->ElementAt(l);
            if (L.versionNumber == U.versionNumber && L.size != U.size) {
                U.flags |= kCompOffered;
                break;
            }
        }
    }
}

// Replaces a selected chain with one continuous package that leads from a module already at hand
// straight to the chain's last version. If the chain ends at 120, a package of version 120 and
// base 105 qualifies when a module file of version 105 exists and passes verification.
void ApplyLocalContinuous(CContinuousList* continuousList, const char* loaderDirectory,
                          CUpdateList* updateList, const CListBase* moduleFiles, const CLocalList* localList,
                          CInstalledList* installed)
{
    if (continuousList == nullptr || updateList == nullptr || moduleFiles == nullptr)
        return;
    CModuleVerifier verifier;
    verifier.Init(loaderDirectory);
    ListKeyIndex updateTypes(*updateList, TypeKey);
    ListKeyIndex continuousTypes(*continuousList, TypeKey);
    ListKeyIndex moduleTypes(*moduleFiles, TypeKey);
    for (long u = 0; u < updateList->GetSize(); ++u) {
        const _COMPONENT_INFO& U = updateList->ElementAt(u);
        if (U.level != 0 || (U.flags & kCompSelected) == 0)
            continue;
        uint32_t target = ChainEndWith(updateList, static_cast<int32_t>(u), nullptr, &updateTypes, nullptr);
        long winner = -1, winnerBase = -1;
        for (long c : continuousTypes.Candidates(*continuousList, TypeKey(U))) {
            const _COMPONENT_INFO& C = continuousList->ElementAt(c);
            if (strcmp(C.type, U.type) != 0 || C.versionNumber != target)
                continue;
            long b = -1;
            for (long m : moduleTypes.Candidates(*moduleFiles, TypeKey(C))) {
                const _COMPONENT_INFO& file = moduleFiles->ElementAt(m);
                if (!Superseded(file) && Same(file.type, C.type) &&
                    file.versionNumber == static_cast<uint32_t>(C.base)) {
                    b = m;
                    break;
                }
            }
            if (b < 0)
                continue;
            // The smallest package wins and a tie keeps the earlier one. Testing size before
            // verification means only a base that could change the result is verified.
            if (winner >= 0 && C.size >= continuousList->ElementAt(winner).size)
                continue;
            if (!verifier.VerifyComponent(&moduleFiles->ElementAt(b)))
                continue;
            winner = c;
            winnerBase = b;
        }
        if (winner < 0)
            continue;
        _COMPONENT_INFO& W = continuousList->ElementAt(winner);
        int32_t i = FindInstalled(installed, W.type);
        // Checked before any flag is cleared, so without an installed record to carry the choice
        // the chain stays as it was.
        if (i < 0)
            continue;
        const _COMPONENT_INFO& B = moduleFiles->ElementAt(winnerBase);
        char type[sizeof U.type];
        TuStrCopy(type, sizeof type, U.type);
        // The single package stands for the whole chain, so all engine records of the type are
        // switched off. A later level-0 record among them then fails the selected test at the top
        // of the loop.
        for (long r : updateTypes.Candidates(*updateList, FoldedKey(type))) {
            _COMPONENT_INFO& R = updateList->ElementAt(r);
            if (R.category == kCategoryEngine && Same(R.type, type))
                R.flags &= ~(kCompOffered | kCompSelected);
        }
        _INSTALLED_COMPONENT_INFO& item = installed->ElementAt(i);
        item.state |= kInstViaContinuous;
        if ((B.flags & kCompPlainModule) != 0)
            item.state |= kInstBasePlainModule;
        // This is a position in the continuous list, so that list must not be reordered while the
        // installed record is in use.
        item.continuousIndex = static_cast<uint32_t>(winner);
        TuStrCopy(W.basePath, sizeof W.basePath, B.file);
        W.flags |= kCompOffered | kCompSelected;
        // When the same package, by name, version and base, is already on disk, the offered bit
        // just set is taken back and the file name points to the local copy. It stays selected, so
        // it is applied without a download.
        int32_t j = FindExact(localList, W.name, W.versionNumber, W.base);
        if (j >= 0) {
            W.flags = (W.flags | kCompLocal) & ~kCompOffered;
            TuStrCopy(W.file, sizeof W.file, localList->ElementAt(j).file);
        }
    }
}

// Gives each selected reverse package the first live plain module of its type whose version equals
// the package's base. Without a match basePath is left as it was.
void SetBaseFilesOfReverse(CReverseList* reverseList, const CListBase* moduleFiles)
{
    if (reverseList == nullptr || moduleFiles == nullptr)
        return;
    for (long i = 0; i < reverseList->GetSize(); ++i) {
        _COMPONENT_INFO& record = reverseList->ElementAt(i);
        if ((record.flags & kCompSelected) == 0)
            continue;
        for (long m = 0; m < moduleFiles->GetSize(); ++m) {
            const _COMPONENT_INFO& file = moduleFiles->ElementAt(m);
            if ((file.flags & kCompPlainModule) != 0 && !Superseded(file) && Same(file.type, record.type) &&
                file.versionNumber == static_cast<uint32_t>(record.base)) {
                TuStrCopy(record.basePath, sizeof record.basePath, file.file);
                break;
            }
        }
    }
}

void RemoveSupersededPackages(CListBase* list)
{
    if (list != nullptr)
        RemoveFilesByFlag(list->GetData(), static_cast<int32_t>(list->GetSize()), kCompSuperseded);
}
