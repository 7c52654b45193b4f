#include "updater/updater_run.h"

#include "base/tu_string.h"
#include "platform/profile.h"
#include "qal/qal_sync.h"
#include "updater/component_info.h"
#include "updater/updater_hooks.h"
#include "updater/updater_result.h"
#include "updater/updater_settings.h"

#include <sys/stat.h>

#include <atomic>
#include <cstring>

namespace {

constexpr const char* kLastAttemptKey = "LastUpdateAttempt";
constexpr const char* kLastUpdateKey = "LastUpdate";
constexpr const char* kVersionText = "9.0.65535 DEV";
constexpr uint32_t kHashMax = 40;

uint32_t Now()
{
    return static_cast<uint32_t>(UpdaterNow());
}

bool FileExists(const char* path)
{
    struct stat info
    {
    };
    return stat(path, &info) == 0;
}

} // namespace

void UpdaterCancel(UpdaterContext* context)
{
    if (context == nullptr)
        return;
    std::atomic_ref<uint32_t>(context->cancelled).store(1, std::memory_order_release);
}

void UpdaterEndStage(UpdaterContext* context)
{
    if (context == nullptr)
        return;
    std::atomic_ref<uint32_t>(context->stage).store(kUpdStageNone, std::memory_order_release);
    QalMutexUnlock(context->lock);
}

void UpdaterMarkUpdated(UpdaterContext* context, const UpdateProfile* profile)
{
    if (context == nullptr || profile == nullptr)
        return;
    UpdaterSettings* store = UpdaterSettingsOpen(profile->dataDirectory);
    if (store == nullptr)
        return;
    uint32_t now = Now();
    UpdaterSettingsSetInt(store, kLastAttemptKey, static_cast<int32_t>(now));
    UpdaterSettingsSetInt(store, kLastUpdateKey, static_cast<int32_t>(now));
    UpdaterSettingsSave(store);
    context->lastAttempt = now;
    context->lastUpdate = now;
}

void UpdaterLoadTimes(UpdaterContext* context, const UpdateProfile* profile)
{
    context->lastAttempt = kUpdNone;
    context->lastUpdate = kUpdNone;
    UpdaterSettings* store = UpdaterSettingsOpen(profile->dataDirectory);
    if (store == nullptr)
        return;
    UpdaterSettingsGetInt(store, kLastAttemptKey, &context->lastAttempt);
    UpdaterSettingsGetInt(store, kLastUpdateKey, &context->lastUpdate);
    UpdaterSettingsSave(store);
}

uint32_t UpdaterGetLastUpdate(const UpdaterContext* context)
{
    return context != nullptr ? context->lastUpdate : kUpdNone;
}

uint32_t UpdaterGetLastUpdateAttempt(const UpdaterContext* context)
{
    return context != nullptr ? context->lastAttempt : kUpdNone;
}

uint32_t UpdaterGetUpdateHash(const UpdaterContext* context, char* buffer, uint32_t* size)
{
    if (context == nullptr || size == nullptr)
        return kUpdInvalidArgument;
    char hash[kHashMax + 1] = {};
    ProfileGetString("UP_HASH", "hash", "", hash, sizeof hash, context->lastCatalogue);
    uint32_t length = static_cast<uint32_t>(strlen(hash));
    if (length == 0) {
        *size = 0;
        return kUpdNoCatalogueHash;
    }
    if (buffer == nullptr) {
        *size = length + 1;
        return kUpdInvalidArgument;
    }
    if (*size < length + 1)
        return kUpdBufferTooSmall;
    memcpy(buffer, hash, length + 1);
    *size = length;
    return kUpdOk;
}

uint32_t UpdaterGetEngineVersion(const UpdaterContext* context, uint32_t* versionid, char* text,
                                 uint32_t size)
{
    if (context == nullptr)
        return kUpdInvalidArgument;
    if (!FileExists(context->lastCatalogue))
        return kUpdCannotOpen;
    return EngineSectionFindNewest(context->lastCatalogue, versionid, text, size) == 0 ? kUpdOk
                                                                                       : kUpdCannotOpen;
}

uint32_t UpdaterVersionText(char* buffer, uint32_t size)
{
    if (buffer == nullptr)
        return kUpdInvalidArgument;
    if (size < strlen(kVersionText) + 1)
        return kUpdBufferTooSmall;
    TuStrCopy(buffer, size, kVersionText);
    return kUpdOk;
}
