/*
 * Builds and tears down the updater context that the other updater code works on. UpdaterCreate
 * checks the directories, allocates the helper objects, derives the catalogue paths from the data
 * directory and sets up the backups last, since they need the finished module directory. The
 * context starts zeroed, and each failure after its allocation goes through UpdaterDestroy, which
 * therefore has to cope with a half-built one.
 */
#include "updater/updater_context.h"

#include "base/tu_string.h"
#include "qal/qal_sync.h"
#include "qal/qal_util.h"
#include "updater/downloader.h"
#include "updater/module_backups.h"
#include "updater/module_installer.h"
#include "updater/package_manager.h"
#include "updater/pcu_manager.h"
#include "updater/mirror.h"
#include "updater/string_fu.h"
#include "updater/update_lists.h"
#include "updater/update_ver_fetch.h"

#include <cstdlib>
#include <cstring>
#include <new>

uint32_t catalogueFetches = 0;

namespace {

// Takes no size: out must be a 1024-byte array, as the context's catalogue paths are.
bool CataloguePath(char* out, const char* packagesDirectory, const char* name)
{
    TuStrCopy(out, 1024, packagesDirectory);
    return CStringFu::PathCombine(out, 1024, name);
}

bool CreateBackups(UpdaterContext* context, const char* dataDirectory)
{
    char store[1024];
    char database[1024];
    TuStrCopy(store, sizeof store, dataDirectory);
    if (!CStringFu::PathCombine(store, sizeof store, "backup"))
        return false;
    // Copied while store is still the plain backup directory, so that "db.xml" is added to
    // database alone.
    TuStrCopy(database, sizeof database, store);
    if (!CStringFu::PathCombine(database, sizeof database, "db.xml"))
        return false;
    context->backups = new (std::nothrow) BackupManager{};
    if (context->backups == nullptr)
        return false;
    // The context's moduleDirectory is read here, so it must be filled in before this function is
    // called.
    BackupManagerInit(context->backups, database, store, context->moduleDirectory);
    return true;
}

// A directory cut to fit would name another one: it must fit whole, with
// its trailing separator.
bool FitsWithSeparator(const char* directory, size_t size)
{
    size_t length = strlen(directory);
    bool separator = length == 0 || directory[length - 1] == '/';
    // With a size of 1024, 1022 characters without a closing "/" fit (1022 + 1 < 1024) and 1023 do
    // not, while 1023 ending in "/" still fit. An empty directory needs no separator and passes.
    return length + (separator ? 0 : 1) < size;
}

} // namespace

UpdaterContext* UpdaterCreate(const char* dataDirectory, const char* moduleDirectory,
                              const char* engineVersion, const char* productCode, int32_t is64)
{
    // The length limit on dataDirectory matches the 1024-byte buffers it is copied to below, so
    // none of those copies is cut.
    if (dataDirectory == nullptr || dataDirectory[0] == 0 || moduleDirectory == nullptr ||
        strlen(dataDirectory) >= 1024 || !FitsWithSeparator(moduleDirectory, sizeof(UpdaterContext::moduleDirectory)))
        return nullptr;
    // Zeroing makes each pointer NULL and each text empty until it is set. The record comes from
    // calloc and must go back through free, whereas most of its members use new and delete.
    auto* context = static_cast<UpdaterContext*>(calloc(1, sizeof(UpdaterContext)));
    if (context == nullptr)
        return nullptr;
    context->lock = QalMutexCreate();
    context->lists = new (std::nothrow) UpdateLists;
    context->fetcher = new (std::nothrow) UpdateVerFetcher;
    char cache[1024];
    TuStrCopy(cache, sizeof cache, dataDirectory);
    // If the cache path does not fit, the downloader stays NULL and the joint check below rejects
    // the context.
    if (CStringFu::PathCombine(cache, sizeof cache, "cache"))
        context->downloader = new (std::nothrow) Downloader(cache);
    context->packageManager = new (std::nothrow) CPackageManager;
    context->pcuManager = new (std::nothrow) CPcuManager;
    context->installer = ModuleInstallerCreate();
    context->mirror = new (std::nothrow) CMirror();
    // One check after all the allocations is enough, as none of them uses another's result.
    if (context->lock == nullptr || context->lists == nullptr || context->fetcher == nullptr ||
        context->downloader == nullptr || context->packageManager == nullptr ||
        context->pcuManager == nullptr || context->installer == nullptr ||
        context->mirror == nullptr) {
        UpdaterDestroy(context);
        return nullptr;
    }
    TuStrCopy(context->engineVersion, sizeof context->engineVersion,
              engineVersion != nullptr ? engineVersion : "");
    TuStrCopy(context->productCode, sizeof context->productCode, productCode != nullptr ? productCode : "");
    TuStrCopy(context->moduleDirectory, sizeof context->moduleDirectory, moduleDirectory);
    // An empty one must not become "/".
    if (moduleDirectory[0] != 0)
        QalPathAddSeparator(context->moduleDirectory, sizeof context->moduleDirectory);

    char* packages = context->packagesDirectory;
    TuStrCopy(packages, sizeof context->packagesDirectory, dataDirectory);
    bool ok = CStringFu::PathCombine(packages, sizeof context->packagesDirectory, "updfiles");
    size_t length = strlen(packages);
    // Leaves room for the separator and the terminator: 1022 characters pass, 1023 do not.
    ok = ok && length + 1 < sizeof context->packagesDirectory;
    if (ok)
        QalPathAddSeparator(packages, sizeof context->packagesDirectory);
    // The names are joined to the finished packages directory, so its separator is added first.
    // The && chain stops at the first path that fails.
    ok = ok && CataloguePath(context->lastCatalogue, packages, "lastupd.ver") &&
         CataloguePath(context->catalogue, packages, "upd.ver") &&
         CataloguePath(context->pcuCatalogue, packages, "updpcu.ver");
    if (!ok) {
        UpdaterDestroy(context);
        return nullptr;
    }
    context->is64 = is64;
    if (!CreateBackups(context, dataDirectory)) {
        UpdaterDestroy(context);
        return nullptr;
    }
    return context;
}

UpdaterContext* UpdaterCreateDefault(const char* dataDirectory, const char* moduleDirectory,
                                     const char* engineVersion, const char* productCode)
{
    return UpdaterCreate(dataDirectory, moduleDirectory, engineVersion, productCode, 1);
}

// Works on a partly built context, since delete ignores NULL and the backups are guarded. It does
// not take the lock, so no operation may be running or start later. The profile is left alone
// because the context does not own it.
void UpdaterDestroy(UpdaterContext* context)
{
    if (context == nullptr)
        return;
    delete context->lists;
    delete context->fetcher;
    delete context->downloader;
    delete context->packageManager;
    ModuleInstallerDestroy(context->installer);
    delete context->mirror;
    if (context->backups != nullptr) {
        // The database is closed while its manager still exists; the delete would leave nothing to
        // close it through.
        BackupDbClose(context->backups);
        delete context->backups;
    }
    delete context->pcuManager;
    QalMutexDestroy(context->lock);
    // Last, because the pointers released above are read from this record.
    free(context);
}
