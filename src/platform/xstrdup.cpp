/*
 * Passes NULL through and turns a failed strdup into an event report followed by AbortCheck, so no
 * error returns.
 */
#include "platform/xstrdup.h"

#include "base/abort.h"
#include "platform/event_log_args.h"

#include <cstring>

char* xstrdup(const char* s)
{
    if (s == nullptr)
        return nullptr;
    char* copy = strdup(s);
    if (copy == nullptr) {
        EventLogReportOutOfMemory();
        AbortCheck("Shared/Library/Platform/Unix/misc/xstrdup", 20);
    }
    return copy;
}
