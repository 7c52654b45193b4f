/*
 * Passes mirror events to the host's callback and checks packages before a mirror takes them. The
 * notices go through MirrorRaise, which copes with missing settings or a missing callback, so
 * callers need not test for either. The check reports its own failures in the same way.
 */
#include "updater/mirror_notice.h"

#include "base/tu_string.h"
#include "platform/profile.h"
#include "qal/qal_fsops.h"
#include "updater/nup_package.h"
#include "updater/update_profile.h"
#include "updater/updater_context.h"
#include "updater/updater_files.h"
#include "updater/updater_result.h"

#include <cstring>

const MirrorSettings* MirrorSettingsOf(const UpdaterContext* context)
{
    return context != nullptr && context->profile != nullptr ? context->profile->mirrorSettings : nullptr;
}

bool HasMirrorCallback(const MirrorSettings* settings)
{
    return settings != nullptr && settings->callback != nullptr;
}

bool MirrorComponentsDeferred(const MirrorSettings* settings)
{
    return settings != nullptr && (settings->flags & kUpdMirrorComponentsDeferred) != 0;
}

uint32_t MirrorRaise(const MirrorSettings* settings, uint32_t event, void* record)
{
    if (!HasMirrorCallback(settings))
        return kUpdNoMirrorSettings;
    return settings->callback(event, record, settings->callbackArgument);
}

void MirrorNotice(const MirrorSettings* settings, uint32_t code)
{
    // The callback gets a writable pointer, so it is given a local copy that lives only for the
    // call.
    uint32_t record = code;
    MirrorRaise(settings, kMirrorEventNotice, &record);
}

void MirrorNoticeDeferred(const MirrorSettings* settings, const char* displayName)
{
    if (!HasMirrorCallback(settings))
        return;
    char record[kMirrorDeferredRecordSize] = {};
    TuStrCopy(record, 128, displayName != nullptr ? displayName : "");
    MirrorRaise(settings, kMirrorEventComponentDeferred, record);
}

bool MirrorPackageAccepted(const char* packagePath, const MirrorSettings* noticeTo)
{
    char info[kUpdPathSize] = "";
    uint32_t result = NupPackageUnpack(packagePath, kNupCheckOnly, info, sizeof info, 0);
    // The check can leave an info file behind whether it passed or failed, so this comes before
    // the result is looked at.
    if (info[0] != 0) {
        IniCacheDrop(info);
        QalFileRemove(info, nullptr);
    }
    if (result == kUpdOk)
        return true;
    // Failure deletes the file at packagePath, so callers must pass one they can afford to lose.
    QalFileRemove(packagePath, nullptr);
    MirrorNotice(noticeTo, kUpdSignatureFailed);
    return false;
}
