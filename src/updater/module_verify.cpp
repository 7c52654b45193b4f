/*
 * Loads the engine's loader module from a directory and puts questions to it about module files
 * and packages. The scans list a folder's files, make a blank record for a name and hand it to
 * ModuleFileRecord, which opens a query, fills the record from the answers and appends it. A
 * loader is opened before its queries and closed after them; CModuleVerifier keeps its own until
 * the next Init or its destructor, while the scans and the compatibility check open one per call.
 * Paths are widened to UTF-16 for the loader, and a path that does not fit is refused.
 */
#include "updater/module_verify.h"

#include "base/tu_charset.h"
#include "base/tu_string.h"
#include "qal/qal_util.h"
#include "updater/component_names.h"
#include "updater/nup_package.h"
#include "updater/string_fu.h"
#include "updater/updater_engine_ops.h"
#include "updater/updater_files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kPathUnits = 1024;
// Module ids the compatibility question covers.
constexpr uint32_t kMaxCompatModuleId = 6;

// False for a path too long for the loader's buffer, which would otherwise
// be cut to the name of another file.
bool WidePath(const char* path, uint16_t (&out)[kPathUnits])
{
    // The byte length is tested before the conversion: 1023 bytes pass and 1024 do not, which
    // leaves a unit for the terminator.
    if (strlen(path) >= kPathUnits)
        return false;
    TuLocaleToU16(path, out, kPathUnits);
    return true;
}

bool EndsWith64(const char* text)
{
    size_t length = strlen(text);
    return length >= 2 && strcmp(text + length - 2, "64") == 0;
}

// An empty record whose file is folder/name; false when the path does not fit.
bool RecordInFolder(_COMPONENT_INFO* record, const char* folder, const char* name)
{
    // ModuleFileRecord ORs into flags and writes platform only when it is 1, so the record has to
    // start out as zeros.
    memset(record, 0, sizeof *record);
    TuStrCopy(record->file, sizeof record->file, folder);
    return CStringFu::PathCombine(record->file, sizeof record->file, name);
}

} // namespace

void* LoaderModuleOpen(const char* directory)
{
    if (directory == nullptr)
        return nullptr;
    char narrow[kUpdPathSize];
    // Leaves room for the separator added below and for the terminator: the directory may take at
    // most the buffer size minus 2.
    if (strlen(directory) + 1 >= sizeof narrow)
        return nullptr;
    TuStrCopy(narrow, sizeof narrow, directory);
    QalPathAddSeparator(narrow, sizeof narrow);
    uint16_t wide[kPathUnits];
    if (!WidePath(narrow, wide))
        return nullptr;
    void* state = UpdaterModuleStateNew();
    if (state == nullptr)
        return nullptr;
    // A state that failed to load is freed without an unload.
    if (UpdaterModuleLoad(wide, state, 0, nullptr, nullptr) != kUpdEngineOk) {
        free(state);
        return nullptr;
    }
    UpdaterApi3023(state, wide);
    return state;
}

uint32_t LoaderModuleClose(void* loader)
{
    if (loader == nullptr)
        return 0;
    // The unload works on the state, so the memory goes afterwards, and it goes whatever the
    // unload returns.
    uint32_t result = UpdaterModuleUnload(loader);
    free(loader);
    return result;
}

uint32_t LoaderQueryOpen(void* loader, const uint16_t* path, uint32_t* handle)
{
    return UpdaterApi3018(loader, -1, kUpdQueryFile, path, handle);
}

void LoaderQueryClose(void* loader, uint32_t handle)
{
    UpdaterApi3020(loader, handle);
}

CModuleVerifier::~CModuleVerifier()
{
    LoaderModuleClose(loader);
}

bool CModuleVerifier::Init(const char* loaderDirectory)
{
    // The old loader is closed before the new one is tried, so after a failed Init there is none
    // and VerifyModuleFile answers false.
    LoaderModuleClose(loader);
    loader = LoaderModuleOpen(loaderDirectory);
    return loader != nullptr;
}

bool CModuleVerifier::VerifyPackage(const char* path)
{
    return path != nullptr && NupPackageUnpack(path, kNupCheckOnly, nullptr, 0, 0) == 0;
}

bool CModuleVerifier::VerifyModuleFile(const char* path)
{
    if (loader == nullptr || path == nullptr)
        return false;
    uint16_t wide[kPathUnits];
    if (!WidePath(path, wide))
        return false;
    uint32_t handle = 0;
    // Being able to open the query is the whole test; the handle is given back at once.
    if (LoaderQueryOpen(loader, wide, &handle) != kUpdEngineOk)
        return false;
    LoaderQueryClose(loader, handle);
    return true;
}

bool CModuleVerifier::VerifyComponent(const _COMPONENT_INFO* record)
{
    if (record == nullptr)
        return false;
    if ((record->flags & kCompPlainModule) != 0)
        return VerifyModuleFile(record->file);
    return VerifyPackage(record->file);
}

bool ModuleFileRecord(ComponentList* list, void* loader, _COMPONENT_INFO* record, uint32_t* count)
{
    if (list == nullptr || loader == nullptr || record == nullptr)
        return false;
    uint16_t wide[kPathUnits];
    if (!WidePath(record->file, wide))
        return false;
    uint32_t handle = 0;
    if (LoaderQueryOpen(loader, wide, &handle) != kUpdEngineOk)
        return false;

    // The type is asked for first because the version query below takes its text as an argument.
    uint32_t mark = 0;
    const uint16_t* typeText = nullptr;
    if (UpdaterApi3029(loader, handle, &mark, &typeText) == kUpdEngineOk) {
        if (typeText != nullptr && mark == 1)
            record->platform = 1;
    } else {
        // Without a type from the loader, the file name can still tell the platform, but typeText
        // stays NULL. The record is then not appended, even when the version query succeeds and
        // the method returns true.
        typeText = nullptr;
        bool is64 = false;
        uint32_t moduleId = 0;
        ModuleFileNameParse(nullptr, QalBaseName(record->file), &is64, &moduleId);
        if (is64)
            record->platform = 1;
    }

    const uint16_t* versionText = nullptr;
    uint32_t build = 0;
    bool ok = UpdaterApi3022(loader, handle, &versionText, &build, typeText) == kUpdEngineOk;
    record->versionNumber = build;
    if (ok && typeText != nullptr) {
        TuU16ToLocale(typeText, record->type, sizeof record->type);
        if (versionText != nullptr)
            TuU16ToLocale(versionText, record->version, sizeof record->version);
        // The suffix is added once: on platform 1 a type "ENGINE" becomes "ENGINE64" and
        // "ENGINE64" stays. The name is built after this, so level 3 gives "ENGINE643".
        if (record->platform == 1 && !EndsWith64(record->type))
            TuStrAppend(record->type, sizeof record->type, "64");
        record->flags |= kCompPlainModule;
        record->category = kCategoryEngine;
        TuStrPrintf(record->name, sizeof record->name, "%s%d", record->type, record->level);
        // The counter follows the list: it stays when Add reports a negative index.
        if (list->Add(*record) >= 0 && count != nullptr)
            ++*count;
    }
    LoaderQueryClose(loader, handle);
    return ok;
}

void ModuleFileNameParse(const void*, const char* name, bool* is64, uint32_t* moduleId)
{
    if (is64 != nullptr)
        *is64 = false;
    if (moduleId != nullptr)
        *moduleId = 0;
    if (name == nullptr)
        return;
    char text[256];
    TuStrCopy(text, sizeof text, name);
    // Turning the separators into spaces lets sscanf split the name: "qm005_64.dat" becomes "q 005
    // 64 dat", which gives number 5 and width 64, so moduleId 6 and is64 true. Since the id is the
    // number plus 1, 0 is left to mean that nothing was parsed.
    for (char* p = text; *p != 0; ++p)
        if (*p == 'm' || *p == '_' || *p == '.')
            *p = ' ';
    char prefix = 0;
    unsigned number = 0, width = 0;
    if (sscanf(text, " %c%3u %u", &prefix, &number, &width) != 3)
        return;
    if (is64 != nullptr)
        *is64 = width == 64;
    if (moduleId != nullptr)
        *moduleId = number + 1;
}

bool ScanModuleFiles(ComponentList* list, const char* moduleDirectory, uint32_t startCount)
{
    if (list == nullptr || moduleDirectory == nullptr)
        return false;
    // The loader comes from the scanned folder itself, so a folder without one adds no records.
    void* loader = LoaderModuleOpen(moduleDirectory);
    if (loader == nullptr)
        return false;
    uint32_t count = startCount;
    // Starts true so that a folder without matching files is judged by the list alone; a name
    // whose path does not fit leaves it unchanged.
    bool last = true;
    for (const std::string& name : FolderFiles(moduleDirectory, "qm*.dat")) {
        _COMPONENT_INFO record;
        if (!RecordInFolder(&record, moduleDirectory, name.c_str()))
            continue;
        last = ModuleFileRecord(list, loader, &record, &count);
    }
    LoaderModuleClose(loader);
    return list->GetSize() > 0 && last;
}

bool RescanModuleFiles(ComponentList* list, const char* moduleDirectory)
{
    if (list == nullptr)
        return false;
    // Emptied before the scan, so a failed one leaves no records of an earlier scan behind.
    list->SetSize(0);
    return ScanModuleFiles(list, moduleDirectory, 0);
}

int32_t ScanBaseModulePackages(ComponentList* list, const char* loaderDirectory,
                               const char* packagesDirectory)
{
    if (list == nullptr)
        return 0;
    // The loader comes from loaderDirectory, since the packages folder is only the place to
    // search. Without a loader the list is left alone and its present count returned.
    void* loader = packagesDirectory != nullptr ? LoaderModuleOpen(loaderDirectory) : nullptr;
    if (loader == nullptr)
        return static_cast<int32_t>(list->GetSize());
    char folder[kUpdPathSize];
    TuStrCopy(folder, sizeof folder, packagesDirectory);
    uint32_t count = static_cast<uint32_t>(list->GetSize());
    if (CStringFu::PathCombine(folder, sizeof folder, "base_nonnups")) {
        for (const std::string& name : FolderFiles(folder, "*.nup")) {
            _COMPONENT_INFO record;
            if (!RecordInFolder(&record, folder, name.c_str()))
                continue;
            char words[256];
            TuStrCopy(words, sizeof words, name.c_str());
            for (char* p = words; *p != 0; ++p)
                if (*p == '_')
                    *p = ' ';
            int mark = 0, moduleId = 0, level = 0;
            char product[256];
            // Only the third number is used: "1_6_3_x.nup" is read as 1, 6, 3 and "x.nup", giving
            // level 3. A name of another form keeps level 0. The level must be set before
            // ModuleFileRecord, which puts it into the record's name.
            if (sscanf(words, "%d %d %d %255s", &mark, &moduleId, &level, product) == 4)
                record.level = level;
            ModuleFileRecord(list, loader, &record, &count);
        }
    }
    LoaderModuleClose(loader);
    return static_cast<int32_t>(list->GetSize());
}

bool ModuleCompatibilityCheck(const ComponentList* list, const char* loaderDirectory)
{
    if (list == nullptr)
        return false;
    void* loader = LoaderModuleOpen(loaderDirectory);
    if (loader == nullptr)
        return false;
    // One entry more than the list has records, so each of the three arrays in the zeroed block
    // ends with a zero entry even when every record becomes a candidate.
    size_t entries = static_cast<size_t>(list->GetSize()) + 1;
    auto* block = static_cast<ModuleCompatEntry*>(calloc(3 * entries, sizeof(ModuleCompatEntry)));
    if (block == nullptr) {
        LoaderModuleClose(loader);
        return false;
    }
    ModuleCompatEntry* installed = block;
    ModuleCompatEntry* candidates = block + entries;
    ModuleCompatEntry* accepted = block + 2 * entries;
    size_t wanted = 0;
    for (long i = 0; i < list->GetSize(); ++i) {
        const _COMPONENT_INFO& record = list->ElementAt(i);
        uint16_t type[32];
        TuLocaleToU16(record.type, type, 32);
        uint32_t mark = 0, moduleId = 0;
        // The loader is asked for the module id first and the program's own table second; a type
        // unknown to both is left out of the question and does not count against the set.
        if (UpdaterApi3027(loader, type, &mark, &moduleId) != kUpdEngineOk &&
            !ComponentModuleId(record.type, &mark, &moduleId))
            continue;
        if (moduleId > kMaxCompatModuleId)
            continue;
        candidates[wanted++] = {moduleId, static_cast<uint32_t>(record.platform),
                                static_cast<uint32_t>(record.versionNumber)};
    }
    auto bytes = static_cast<uint32_t>(entries * sizeof(ModuleCompatEntry));
    bool compatible = false;
    // The installed array goes in as zeros, so the question rests on the candidates alone.
    if (UpdaterApi3026(loader, installed, candidates, accepted, bytes) == kUpdEngineOk) {
        size_t n = 0;
        while (n < entries && accepted[n].moduleId != 0)
            ++n;
        // Accepted entries are counted up to the first zero id. With 5 candidates and 4 accepted
        // the set is refused; types skipped above are in neither count.
        compatible = n == wanted;
    }
    free(block);
    LoaderModuleClose(loader);
    return compatible;
}
