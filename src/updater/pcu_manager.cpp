/*
 * Finds out whether a newer version of the product is offered and installs it. Both operations
 * hold the context lock with the given profile current, make a record of the installed product and
 * look it up in the program-component catalogue. The check fetches the catalogue each time and
 * stores the offered version. The installation reuses a catalogue already on disk, then takes a
 * matching package from the packages directory or downloads one, and passes it to the installer
 * object.
 */
#include "updater/pcu_manager.h"

#include "base/tu_string.h"
#include "platform/profile.h"
#include "qal/qal_sync.h"
#include "updater/downloader.h"
#include "updater/list_builders.h"
#include "updater/package_scan.h"
#include "updater/update_lists.h"
#include "updater/update_ver_fetch.h"
#include "updater/updater_context.h"
#include "updater/updater_files.h"
#include "updater/updater_notify.h"
#include "updater/updater_result.h"
#include "updater/updater_url.h"

#include <cstring>
#include <unistd.h>

namespace {

// Extra flags of the packages found on disk for a product installation.
constexpr uint32_t kPcuScanFlags = 0x201;

// The context's lock with the profile made current, both undone at the end.
class ProfileScope
{
public:
    ProfileScope(UpdaterContext* context, UpdateProfile* profile)
        : context_(context), previous_(context->profile)
    {
        QalMutexLock(context->lock);
        context->profile = profile;
    }
    // Runs on every early return as well. The profile is put back before unlocking, so the next
    // holder of the lock does not find this run's profile.
    ~ProfileScope()
    {
        context_->profile = previous_;
        QalMutexUnlock(context_->lock);
    }
    // A copy would restore the profile and unlock the mutex a second time.
    ProfileScope(const ProfileScope&) = delete;
    ProfileScope& operator=(const ProfileScope&) = delete;

private:
    UpdaterContext* context_;
    UpdateProfile* previous_;
};

// The product's record of "updpcu.ver" when it is newer than the installed
// product; false otherwise.
bool NewerProduct(UpdaterContext* context, _INSTALLED_COMPONENT_INFO product, _COMPONENT_INFO* offered)
{
    CUpdateList list;
    // product is a by-value copy, so nothing done through this pointer reaches the caller's
    // record, which Install later hands to the installer.
    BuildUpdateList(&list, context, context->pcuCatalogue, &product, 1);
    long at = FindByName(&list, product.name, false, 0);
    // An equal version is not newer. On false, offered is left as the caller set it.
    if (at < 0 || list[at].versionNumber <= product.version)
        return false;
    *offered = list[at];
    return true;
}

// The package location of the product's section resolved against the
// program-component catalogue's folder.
bool PackageUrl(const UpdaterContext* context, const char* section, char* url, uint32_t size)
{
    url[0] = 0;
    ProfileGetString(section, "file", "", url, size, context->pcuCatalogue);
    if (url[0] == 0)
        return false;
    char folder[1024];
    UrlFolderOf(context->pcuCatalogueUrl, folder, sizeof folder);
    // url is read and rewritten in place, so it must already hold the catalogue's value here.
    UrlResolveAgainst(url, size, folder);
    return true;
}

} // namespace

CPcuManager::~CPcuManager()
{
    if (installer != nullptr)
        installer->Release();
}

bool CPcuManager::CheckForUpdate(UpdaterContext* context, UpdateProfile* profile)
{
    if (context == nullptr || profile == nullptr)
        return false;
    // The lock stays for the catalogue read too: it makes the profile
    // current and sets pcuVersion, which a run on another thread would
    // otherwise lose or see half written.
    ProfileScope scope(context, profile);
    // A failed fetch gives the same false as having nothing newer; the caller cannot tell them
    // apart.
    if (FetchPcuUpdateVer(context->fetcher, context) != kUpdOk)
        return false;
    _INSTALLED_COMPONENT_INFO product{};
    ProductRecordMake(context, &product);
    _COMPONENT_INFO offered{};
    bool newer = NewerProduct(context, product, &offered);
    if (newer)
        TuStrCopy(context->pcuVersion, sizeof context->pcuVersion, offered.version);
    return newer;
}

uint32_t CPcuManager::Install(UpdaterContext* context, UpdateProfile* profile)
{
    if (context == nullptr || profile == nullptr || context->pcuCatalogue[0] == 0)
        return kUpdInvalidArgument;
    ProfileScope scope(context, profile);
    // An existing catalogue is used as it is, without a new fetch, so the offer is only as recent
    // as that file.
    if (!PathExists(context->pcuCatalogue)) {
        uint32_t fetched = FetchPcuUpdateVer(context->fetcher, context);
        if (fetched != kUpdOk)
            return fetched;
    }
    _INSTALLED_COMPONENT_INFO product{};
    ProductRecordMake(context, &product);
    _COMPONENT_INFO offered{};
    if (!NewerProduct(context, product, &offered))
        return kUpdNoNewerComponent;

    CLocalList local;
    // Looking on disk first saves the download when the offered package is already there. The scan
    // also deletes packages in this folder that fail their check.
    ScanPackageFolder(context->packagesDirectory, &local, 0, kPcuScanFlags);
    // Name, version and base must all match; another version of the same component does not count.
    long found = FindExact(&local, offered.name, offered.versionNumber, offered.base);
    if (found < 0) {
        char url[1024];
        if (!PackageUrl(context, offered.name, url, sizeof url))
            return kUpdComponentUnavailable;
        char file[1024];
        // The ".nup" ending matters: the scan after the download picks up only files with that
        // ending.
        if (!RandomFileNameIn(context->packagesDirectory, "upd%04X.nup", file, sizeof file))
            return kUpdNoTempName;
        // The total is announced before the transfer starts, so it comes from the catalogue's
        // record.
        NotifyTotal(static_cast<uint32_t>(offered.size), profile, 1, 1);
        uint32_t result = context->downloader->DownloadWithCache(1, url, file, profile, context->pcuCatalogue,
                                                                 nullptr, nullptr);
        if (result != kUpdOk) {
            // Whatever was written before the failure is removed, and the caller gets one code
            // whatever the download returned.
            unlink(file);
            return kUpdComponentUnavailable;
        }
        context->downloader->CloseConnections();
        // Emptied first because a scan does not shrink the list: records of the earlier scan could
        // otherwise remain behind the new ones and be matched.
        local.SetSize(0);
        ScanPackageFolder(context->packagesDirectory, &local, 0, kPcuScanFlags);
        found = FindExact(&local, offered.name, offered.versionNumber, offered.base);
        // Reached when the download failed its check, in which case the scan has already removed
        // it, or when it is a valid package other than the one offered.
        if (found < 0) {
            unlink(file);
            return kUpdComponentUnavailable;
        }
    }
    // The list holds all valid packages of the folder, but only the offered one is marked as
    // selected.
    local[found].flags |= kCompSelected;
    // The context lock is still held while the installer runs, as the scope ends only after this
    // call returns.
    return Run(context, &local, 0, &product, 1, 1);
}

uint32_t CPcuManager::Run(UpdaterContext* context, CListBase* localPackages, uint32_t value,
                          const _INSTALLED_COMPONENT_INFO* product, uint32_t a, uint32_t b)
{
    if (installer == nullptr)
        return kUpdNoComponentInstaller;
    // The list and the product record are locals of Install when called from there, so the
    // installer may use these pointers only during the call.
    return installer->Install(context, localPackages, value, product, a, b);
}
