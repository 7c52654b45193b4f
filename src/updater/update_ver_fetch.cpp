/*
 * Downloads the update catalogue into "upd.ver" and acts on what it says. UpdateVerFetch drives a
 * full fetch: FetchUpdateVer decides between one named server and automatic choice, FetchFrom does
 * a single download through a temporary file, and FollowVerRedirect may repeat that for another
 * server. The steps share state through the context: the catalogue on disk, serverBase, and
 * pcuCatalogueUrl, which FetchPcuUpdateVer reads later. FetchLinkedCatalogues overwrites "upd.ver"
 * with each linked catalogue, so values wanted from the main one must be read before it runs.
 */
#include "updater/update_ver_fetch.h"

#include "base/tu_string.h"
#include "platform/profile.h"
#include "qal/qal_file.h"
#include "qal/qal_fsops.h"
#include "qal/qal_sync.h"
#include "updater/catalogue_file.h"
#include "updater/downloader.h"
#include "updater/update_lists.h"
#include "updater/update_servers.h"
#include "updater/updater_context.h"
#include "updater/updater_files.h"
#include "updater/updater_result.h"
#include "updater/updater_url.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

constexpr uint32_t kAnnounceBit = 0x80000000u;
constexpr uint32_t kUrlSize = 1024;
// Catalogue-side "used server" re-fetches after the first fetch.
constexpr int kMaxServerRefetches = 2;

// One GET of url into destination, announced to the host.
uint32_t GetCatalogue(UpdaterContext* context, const char* url, const char* destination, bool conditional)
{
    Downloader* downloader = context->downloader;
    // The bit is set just for this transfer and cleared whatever the result. FetchLinkedCatalogues
    // calls Download directly, so its transfers do not set it.
    downloader->announceFlags |= kAnnounceBit;
    uint32_t result = downloader->Download(0, url, destination, context->profile, 0, 1, 0,
                                           conditional ? 1 : 0, nullptr, 0, nullptr, nullptr);
    downloader->announceFlags &= ~kAnnounceBit;
    return result;
}

// A value of the catalogue, empty when missing.
void ReadValue(const char* catalogue, const char* section, const char* key, char* out, uint32_t size)
{
    // Emptied first, so the caller can test out[0] even if the lookup writes nothing.
    out[0] = 0;
    ProfileGetString(section, key, "", out, size, catalogue);
}

// The catalogue downloaded from server (into the URL buffer, which holds the
// server's directory URL and "update.ver"), unpacked into "upd.ver", the
// server base recorded and the server's cached copy replaced.
uint32_t FetchFrom(UpdaterContext* context, const char* server, uint32_t conditional, const char* temp)
{
    char* url = context->url;
    TuStrCopy(url, kUrlSize, server);
    size_t serverEnd = strlen(url);
    // The cache name and the request both start from the base left here, so this must come before
    // "update.ver" is appended.
    UrlSplitBase(url, kUrlSize, nullptr);
    char cached[kUpdPathSize];
    bool hasCached = ServerCacheFileName(context, url, cached, sizeof cached);
    TuStrCat(url, "update.ver", kUrlSize);
    // A conditional request makes sense only with a local copy to fall back on. Without one, a
    // "not modified" answer would leave nothing to put into "upd.ver", so a plain GET is made
    // instead.
    bool useConditional = conditional == 1 && hasCached && PathExists(cached);

    uint32_t result = GetCatalogue(context, url, temp, useConditional);
    bool notModified = false;
    if (result != kUpdOk) {
        unlink(temp);
        // "Not modified" counts as success only if this call asked conditionally and the cached
        // copy reached "upd.ver". If that copy fails, the caller gets kUpdNotModified back as an
        // error. Other download failures leave the existing "upd.ver" as it was, since the
        // transfer went to temp.
        if (result != kUpdNotModified || conditional != 1 || !useConditional ||
            !CopyFileMakingDirs(cached, context->catalogue, QAL_COPY_REPLACE))
            return result;
        notModified = true;
        result = kUpdOk;
    }
    if (!notModified && !ExtractOrCopy(temp, context->catalogue, nullptr, true))
        result = kUpdCatalogueUnpackFailed;
    unlink(temp);
    // The file may have changed even when unpacking failed, so the drop comes before the result is
    // checked. Later reads such as ReadValue must not see values kept from the previous catalogue.
    IniCacheDrop(context->catalogue);
    if (result != kUpdOk)
        return result;
    // After "not modified" the cached file was itself the source, so there is nothing to copy
    // back. The result is ignored: a failed copy costs the next conditional request, not this
    // fetch.
    if (hasCached && !notModified)
        CopyFileMakingDirs(context->catalogue, cached, QAL_COPY_REPLACE);
    url[serverEnd < kUrlSize ? serverEnd : kUrlSize - 1] = 0;
    // Recorded only on success, so serverBase names the server that supplied the present
    // "upd.ver". UpdateVerFetch compares it with the catalogue's server list and resolves relative
    // locations against it.
    TuStrCopy(context->serverBase, sizeof context->serverBase, url);
    UrlSplitBase(context->serverBase, sizeof context->serverBase, nullptr);
    return kUpdOk;
}

// The weighted default servers, then the fail-safe server.
uint32_t FetchChosen(UpdaterContext* context, uint32_t conditional, const char* temp)
{
    const UpdateProfile* profile = context->profile;
    CServerRoulette servers;
    char storedFailSafe[256];
    LoadDefaultServers(servers, profile, storedFailSafe, sizeof storedFailSafe);
    // The profile's own fail-safe server wins; the stored one is used only when that is empty.
    const char* failSafe = profile->failSafeServer[0] != 0 ? profile->failSafeServer : storedFailSafe;
    for (;;) {
        const _DEF_SERVER* chosen = servers.Next();
        const char* server = chosen != nullptr ? chosen->text : failSafe;
        uint32_t result = FetchFrom(context, server, conditional, temp);
        // A NULL chosen means the fail-safe server was just tried, and its result is final. With
        // two default servers that both fail, the third pass uses the fail-safe server and returns
        // whatever it gives. kUpdAuthRequired stops the walk early, so the caller sees it instead
        // of a later server's error.
        if (result == kUpdOk || result == kUpdAuthRequired || chosen == nullptr)
            return result;
        // The temporary file went with the failure; the next server gets a
        // fresh one by the same name.
        QalFile* file = QalFileOpen(temp, nullptr, QAL_FILE_ACCESS_WRITE, QAL_FILE_CREATE_NEW);
        if (file == nullptr)
            return kUpdNoTempName;
        QalFileClose(file);
    }
}

} // namespace

bool ServerCacheFileName(const UpdaterContext* context, const char* server, char* output, uint32_t size)
{
    if (output == nullptr || size == 0)
        return false;
    // Emptied before the remaining checks, so each later failure leaves an empty name.
    output[0] = 0;
    if (context == nullptr || server == nullptr)
        return false;
    std::string name;
    const char* rest = nullptr;
    if (const char* colon = strchr(server, ':')) {
        name.assign(server, colon);
        name += "_";
        // Past the "//", but never past the text's end.
        rest = colon + 1;
        for (int i = 0; i < 2 && *rest != 0; ++i)
            ++rest;
    } else if (strncmp(server, "//", 2) == 0) {
        name = "file_";
        rest = server + 2;
    } else {
        return false;
    }
    const char* hostEnd = strchr(rest, '/');
    name.append(rest, hostEnd != nullptr ? hostEnd : rest + strlen(rest));
    // The port's ":" in the folder name, not in the packages directory.
    for (char& c : name)
        if (c == ':')
            c = '_';
    std::string path = context->packagesDirectory;
    if (path.empty() || path.back() != '/')
        path += "/";
    path += name + "/update.ver";
    // Equality is refused too, as the terminator needs a byte: a size of 1024 takes at most 1023
    // characters. A cut name would point at another file.
    if (path.size() >= size)
        return false;
    TuStrCopy(output, size, path.c_str());
    return true;
}

uint32_t FetchUpdateVer(UpdateVerFetcher* fetcher, UpdaterContext* context, const char* server,
                        uint32_t conditional)
{
    if (fetcher == nullptr || context == nullptr || context->profile == nullptr)
        return kUpdInvalidArgument;
    char temp[kUpdPathSize];
    // Downloading under a temporary name keeps a partial transfer out of "upd.ver".
    if (!RandomFileNameIn(context->packagesDirectory, "upd%04X.ver", temp, sizeof temp))
        return kUpdNoTempName;
    // A cancel left from an earlier operation would otherwise end this download. It also means
    // each further fetch in a redirect or re-fetch starts with the cancel cleared.
    context->downloader->ClearCancel();
    if (server == nullptr)
        server = context->profile->server;
    uint32_t result = IsAutoSelect(server) ? FetchChosen(context, conditional, temp)
                                           : FetchFrom(context, server, conditional, temp);
    unlink(temp);
    return result;
}

// Follows one redirect only: the "VER" value of the catalogue it fetches is not looked at again,
// so two catalogues naming each other cannot loop. No redirect is success with "upd.ver"
// unchanged.
uint32_t FollowVerRedirect(UpdateVerFetcher* fetcher, UpdaterContext* context)
{
    char redirect[kUrlSize];
    // Held in a local buffer, because the fetch below replaces the catalogue it was read from.
    ReadValue(context->catalogue, "VER", "ver", redirect, sizeof redirect);
    if (redirect[0] == 0)
        return kUpdOk;
    context->downloader->CloseConnections();
    if (TuStrCaseCmp(redirect, "auto") != 0)
        return FetchUpdateVer(fetcher, context, redirect, 1);
    CServerRoulette servers;
    // The whole list is taken before the first attempt, since a fetch may overwrite the catalogue
    // that holds it.
    AppendServerGroupList(servers, context->catalogue, context->profile->language,
                          context->profile->dataDirectory);
    servers.MakeCumulative();
    while (const _DEF_SERVER* chosen = servers.Next()) {
        char server[sizeof chosen->text];
        TuStrCopy(server, sizeof server, chosen->text);
        if (FetchUpdateVer(fetcher, context, server, 1) == kUpdOk)
            return kUpdOk;
    }
    // Reached when each listed server failed or the list was empty; the separate errors are not
    // passed on.
    return kUpdClientError;
}

uint32_t UpdateVerFetch(UpdateVerFetcher* fetcher, UpdaterContext* context, uint32_t /*spare*/,
                        uint32_t storeServers)
{
    if (fetcher == nullptr || context == nullptr)
        return kUpdNoContext;
    UpdateProfile* profile = context->profile;
    if (profile == nullptr)
        return context->lastResult = kUpdNoProfile;
    // Cleared up front, so a failure at any later step leaves it 0.
    fetcher->fetched = 0;
    auto finish = [&](uint32_t result) { return context->lastResult = result; };

    uint32_t result = FetchUpdateVer(fetcher, context, nullptr, 1);
    if (result != kUpdOk)
        return finish(result);

    if (IsAutoSelect(profile->server) && storeServers == 1) {
        // With automatic choice, the server used should be one the catalogue lists. If it is not,
        // the catalogue's servers are stored as the new defaults and the choice is made again.
        // With kMaxServerRefetches at 2, passes 0 and 1 each fetch again and pass 2 only stores,
        // so there are at most three fetches. At that limit the last catalogue is accepted. An
        // empty list also ends the loop, as there is nothing to compare with.
        for (int refetches = 0;; ++refetches) {
            CDefServersArray listed;
            AppendServerGroupList(listed, context->catalogue, profile->language, profile->dataDirectory);
            if (listed.GetSize() == 0 || IsServerBaseInList(listed, context->serverBase))
                break;
            StoreDefaultServers(profile, context->catalogue, nullptr);
            if (refetches == kMaxServerRefetches)
                break;
            result = FetchUpdateVer(fetcher, context, nullptr, 1);
            if (result != kUpdOk)
                return finish(result);
        }
    }

    // The host's callback is asked only when there is one; a nonzero answer refuses custom
    // servers. The check comes before the redirect, so a refused profile causes no further
    // download.
    if (profile->callback != nullptr &&
        profile->callback(kUpdEventCustomServer, nullptr, profile->callbackArgument) != 0 &&
        UpdaterIsCustomServer(profile))
        return finish(kUpdCustomServerForbidden);

    result = FollowVerRedirect(fetcher, context);
    if (result != kUpdOk)
        return finish(result);

    fetcher->fetched = 1;
    // Cleared so that a location from an earlier catalogue cannot survive when this one names
    // none.
    context->pcuCatalogueUrl[0] = 0;
    char pcu[kUrlSize];
    ReadValue(context->catalogue, "PCUVER", "file", pcu, sizeof pcu);
    if (pcu[0] != 0) {
        // This has to follow the redirect: by now serverBase belongs to the server whose catalogue
        // is being read.
        UrlResolveAgainst(pcu, sizeof pcu, context->serverBase);
        TuStrCopy(context->pcuCatalogueUrl, sizeof context->pcuCatalogueUrl, pcu);
    }
    StoreDefaultServers(profile, context->catalogue, nullptr);
    // Keeps this catalogue as the earlier one that FetchLinkedCatalogues hands to ResolveLinks.
    CopyFileMakingDirs(context->catalogue, context->lastCatalogue, QAL_COPY_REPLACE);
    IniCacheDrop(context->lastCatalogue);
    return finish(kUpdOk);
}

uint32_t FetchLinkedCatalogues(UpdateVerFetcher* fetcher, UpdaterContext* context)
{
    if (fetcher == nullptr || context == nullptr || context->profile == nullptr || context->lists == nullptr)
        return kUpdInvalidArgument;
    char temp[kUpdPathSize];
    if (!RandomFileNameIn(context->packagesDirectory, "upd%04X.ver", temp, sizeof temp))
        return kUpdNoTempName;
    UpdateLists* lists = context->lists;
    CListBase* all[] = {&lists->update, &lists->continuous, &lists->preliminary, &lists->reverse};
    // Each pass resolves at least the link it fetched, so the walk ends.
    for (int32_t link = FindFirstLink(&lists->update); link >= 0; link = FindFirstLink(&lists->update)) {
        // Copied out because ResolveLinks changes the list, while the location is still needed for
        // each of the four lists.
        char location[sizeof lists->update[link].file];
        TuStrCopy(location, sizeof location, lists->update[link].file);
        TuStrCopy(context->url, sizeof context->url, location);
        uint32_t result = context->downloader->Download(0, context->url, temp, context->profile, 0, 1, 0, 0,
                                                        nullptr, 0, nullptr, nullptr);
        if (result == kUpdCancelled) {
            unlink(temp);
            return kUpdCancelled;
        }
        // The links left stay unresolved in the list, and the function still returns kUpdOk.
        if (result != kUpdOk)
            break;
        IniCacheDrop(context->catalogue);
        bool unpacked = ExtractOrCopy(temp, context->catalogue, nullptr, true);
        unlink(temp);
        if (!unpacked)
            break;
        char base[kUrlSize];
        UrlFolderOf(location, base, sizeof base);
        // Links are searched for in the update list alone, but a fetched catalogue is applied to
        // all four lists.
        for (CListBase* list : all) {
            ResolveLinks(list, context->catalogue, location, context->lastCatalogue);
            ResolveFileRefs(list, base);
        }
        // Done after the four lists, because ResolveLinks is also given the previous
        // "lastupd.ver". The next linked catalogue then has this one as its predecessor.
        QalFileCopyEx(context->catalogue, nullptr, context->lastCatalogue, nullptr, QAL_COPY_REPLACE);
        IniCacheDrop(context->lastCatalogue);
    }
    unlink(temp);
    return kUpdOk;
}

uint32_t FetchPcuUpdateVer(UpdateVerFetcher* fetcher, UpdaterContext* context)
{
    if (fetcher == nullptr || context == nullptr || context->profile == nullptr)
        return kUpdInvalidArgument;
    // A location already known saves the full fetch. Otherwise any fetch error becomes
    // kUpdClientError, and a good catalogue that names no component file gives kUpdNotPackage.
    if (context->pcuCatalogueUrl[0] == 0) {
        if (UpdateVerFetch(fetcher, context, 0, 1) != kUpdOk)
            return kUpdClientError;
        if (context->pcuCatalogueUrl[0] == 0)
            return kUpdNotPackage;
    }
    context->downloader->ClearCancel();
    char temp[kUpdPathSize];
    if (!RandomFileNameIn(context->packagesDirectory, "upd%04X.ver", temp, sizeof temp))
        return kUpdNoTempName;
    TuStrCopy(context->url, sizeof context->url, context->pcuCatalogueUrl);
    // Unconditional, as no cached copy of this catalogue is kept to answer "not modified" with.
    uint32_t result = GetCatalogue(context, context->url, temp, false);
    if (result == kUpdOk && !ExtractOrCopy(temp, context->pcuCatalogue, nullptr, true))
        result = kUpdCatalogueUnpackFailed;
    unlink(temp);
    IniCacheDrop(context->pcuCatalogue);
    return result;
}

void ExtractCompatList(uint32_t /*spare*/, UpdaterContext* context)
{
    if (context == nullptr)
        return;
    char name[32];
    ReadValue(context->catalogue, "COMPATLIST", "file", name, sizeof name);
    // The caller sets compatListPath beforehand. The tests run in order, so extraction is tried
    // only with both a name and a target; afterwards a nonempty path means the list was extracted.
    if (name[0] == 0 || context->compatListPath[0] == 0 ||
        IniReadDataBlob(name, context->compatListPath, context->catalogue) != kUpdOk)
        context->compatListPath[0] = 0;
}

uint32_t UpdaterCheckUpdateVer(UpdaterContext* context, UpdateProfile* profile)
{
    if (context == nullptr)
        return kUpdNoContext;
    if (profile == nullptr)
        return kUpdNoProfile;
    uint32_t stage = std::atomic_ref<const uint32_t>(context->stage).load(std::memory_order_acquire);
    QalMutexLock(context->lock);
    if (stage != kUpdStageNone) {
        QalMutexUnlock(context->lock);
        return context->lastResult;
    }
    UpdateProfile* previous = context->profile;
    // The profile is lent for this call only. It is put back before the lock is released, so the
    // context does not keep a pointer to the caller's object.
    context->profile = profile;
    uint32_t result = UpdateVerFetch(context->fetcher, context, 1, 1);
    context->profile = previous;
    QalMutexUnlock(context->lock);
    return result;
}
