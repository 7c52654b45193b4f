/*
 * Turns the updater's progress and questions into records for the host callback. The wrappers fill
 * a record on their own stack and pass it through Send, which gives a fallback answer when the
 * profile or its callback is NULL. The records end with the wrapper, so the host can use them only
 * during the call. SetUpdateStage also stores the stage in the context, before the host hears of
 * it.
 */
#include "updater/updater_notify.h"

#include "base/tu_string.h"
#include "updater/updater_context.h"

#include <atomic>
#include <cstring>

namespace {

uint32_t Send(const UpdateProfile* profile, uint32_t event, void* record, uint32_t fallback)
{
    if (!HasNotifyCallback(profile))
        return fallback;
    return profile->callback(event, record, profile->callbackArgument);
}

} // namespace

bool HasNotifyCallback(const UpdateProfile* profile)
{
    return profile != nullptr && profile->callback != nullptr;
}

uint32_t AskUser(const UpdateProfile* profile, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e,
                 uint32_t f)
{
    // Tested here as well as in Send, because the record below already reads the profile's
    // progress words.
    if (!HasNotifyCallback(profile))
        return c;
    UpdProgressRecord record = {{a, b, c, d, e, f}, profile->progressWord1, profile->progressWord2};
    return Send(profile, kUpdEventProgress, &record, c);
}

bool AskYesNo(const UpdateProfile* profile)
{
    // Without a callback AskUser returns its third value, 16384, which is not kUpdAnswerYes, so no
    // host means no.
    return AskUser(profile, 10, 130, 16384, 0, 0, 0) == kUpdAnswerYes;
}

bool ConfirmDownloadSize(const UpdateProfile* profile, uint64_t bytes)
{
    if (profile == nullptr || profile->sizeLimitEnabled == 0)
        return true;
    int64_t limit = static_cast<int64_t>(profile->sizeLimitKiB) * 1024;
    // A size equal to the limit passes unasked: with 1,024 KiB, 1,048,576 bytes go through and one
    // byte more asks the host.
    if (limit >= static_cast<int64_t>(bytes))
        return true;
    UpdSizeRecord record = {static_cast<uint32_t>(bytes), profile->progressWord1, profile->progressWord2};
    return Send(profile, kUpdEventDownloadSize, &record, 0) != 0;
}

uint32_t ReportComponents(const UpdateProfile* profile, const _COMPONENT_INFO* records, int32_t count)
{
    UpdComponentReport report;
    // Zeroing gives TuStrAppend an empty string to start from and sets the sums to 0.
    memset(&report, 0, sizeof report);
    report.headerSize = 16;
    for (int32_t i = 0; records != nullptr && i < count; ++i) {
        const _COMPONENT_INFO& r = records[i];
        if (r.category != kCategoryComponent || (r.flags & kCompSelected) == 0)
            continue;
        TuStrAppend(report.text, sizeof report.text, r.display_name);
        TuStrAppend(report.text, sizeof report.text, " - ");
        TuStrAppend(report.text, sizeof report.text, r.version);
        TuStrAppend(report.text, sizeof report.text, "\r\n");
        report.sizeSum += static_cast<uint32_t>(r.size);
        ++report.count;
    }
    // Nothing listed means the host is not called. The answer is then option bits: option 0x4
    // without 0x20 gives 4, the same number as kUpdComponentsTaken.
    if (report.count == 0)
        return profile != nullptr ? profile->options & (kUpdOptionNoComponentsReported | kUpdOptionAutomatic)
                                  : 0;
    // One line "A - 1.0" with its line end is 9 characters, giving 16 + 9 + 1 = 26.
    report.totalSize = static_cast<uint32_t>(16 + strlen(report.text) + 1);
    if (!HasNotifyCallback(profile))
        return kUpdComponentsNotTaken;
    // The host answers inside the record, not by its return value; starting at 0, an untouched
    // answer means not taken.
    UpdComponentsRecord record = {&report, 0};
    Send(profile, kUpdEventComponents, &record, 0);
    return record.answer != 0 ? kUpdComponentsTaken : kUpdComponentsNotTaken;
}

void NotifyStep(uint32_t value, const UpdateProfile* profile, uint32_t a, uint32_t b)
{
    UpdStepRecord record;
    // Clears the whole record, so name reaches the host as an empty string.
    memset(&record, 0, sizeof record);
    record.a = a;
    record.bytes = b;
    record.progressId = value;
    Send(profile, kUpdEventStep, &record, 0);
}

void NotifyTotal(uint32_t value, const UpdateProfile* profile, uint32_t a, uint32_t b)
{
    UpdTotalRecord record = {a, b, value};
    Send(profile, kUpdEventTotal, &record, 0);
}

void NotifyValue(const UpdateProfile* profile, uint32_t value)
{
    UpdValueRecord record = {value};
    Send(profile, kUpdEventValue, &record, 0);
}

bool AskComponentUpgrade(const UpdateProfile* profile, uint32_t kind, const char* versionText)
{
    if (profile == nullptr)
        return false;
    // Tested before the accepting option, so refusal wins when both are set.
    if ((profile->options & kUpdOptionNoComponents) != 0)
        return false;
    if ((profile->options & kUpdOptionNoComponentsReported) != 0)
        return true;
    UpdUpgradeRecord record;
    memset(&record, 0, sizeof record);
    record.recordSize = sizeof record;
    record.kind = kind;
    // Starts at 0 because the parse result is not checked: if nothing is written, major is 0.
    uint64_t packed = 0;
    VersionQuadParse(versionText, &packed);
    // The major number sits in the top 16 bits: 0x0005000100020003 gives 5.
    record.major = static_cast<uint32_t>(packed >> 48);
    TuStrCopy(record.version, sizeof record.version, versionText != nullptr ? versionText : "");
    return Send(profile, kUpdEventComponentUpgrade, &record, 0) != 0;
}

uint32_t NotifyComponentPolicy(const UpdateProfile* profile, uint32_t a, uint32_t b)
{
    UpdPolicyRecord record = {sizeof record, a, b};
    return Send(profile, kUpdEventComponentPolicy, &record, 0);
}

uint32_t SetUpdateStage(UpdaterContext* context, uint32_t stage)
{
    if (context == nullptr)
        return kUpdStageNone;
    // A run's claim on another thread reads the stage at any time.
    uint32_t previous = std::atomic_ref<uint32_t>(context->stage).exchange(stage, std::memory_order_acq_rel);
    UpdValueRecord record = {stage};
    // A context without a profile or callback still gets its stage stored; Send merely drops the
    // event.
    Send(context->profile, kUpdEventStage, &record, 0);
    return previous;
}
