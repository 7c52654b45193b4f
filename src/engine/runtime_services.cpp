/*
 * Answers requests for time, interface version and log output from the OS layer and the engine's
 * version words.
 */
#include "engine/runtime_services.h"

#include "engine/engine_version.h"
#include "qal/qal_error.h"
#include "qal/qal_time.h"

#include <cstdio>

uint32_t RuntimeTimeUs(uint64_t* out)
{
    if (out == nullptr)
        return ENGINE_BAD_ARGUMENT;
    *out = QalTimeUs();
    return ENGINE_OK;
}

uint32_t RuntimeTimeDiff(uint64_t a, uint64_t b, uint64_t* out)
{
    if (out == nullptr)
        return ENGINE_BAD_ARGUMENT;
    *out = QalTimeDiff(a, b);
    return ENGINE_OK;
}

uint32_t RuntimeBinaryVersion(EngineVersionWords* out)
{
    *out = *EngineInterfaceVersionWords();
    return ENGINE_OK;
}

uint32_t RuntimePrintToLog(const char* format, va_list* arguments, int32_t* length)
{
    char text[4096];
    va_list copy;
    // vsnprintf uses up the list it reads, so it gets a copy and the caller's list can still be
    // walked.
    va_copy(copy, *arguments);
    // Longer text is cut: 5000 characters are logged as the first 4095, yet *length gets 5000.
    int written = vsnprintf(text, sizeof text, format, copy);
    va_end(copy);
    if (written < 0)
        text[0] = '\0';
    if (QalLogHook != nullptr)
        QalLogHook(1, "%s", text);
    if (length != nullptr)
        *length = written;
    return ENGINE_NOT_SUPPORTED;
}

uint32_t RuntimeNotSupported()
{
    return ENGINE_NOT_SUPPORTED;
}
