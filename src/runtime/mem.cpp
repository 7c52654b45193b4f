/*
 * Allocation helpers whose callers need not check for exhausted memory, because a failure ends the
 * process. The copying helpers go through AllocOrAbort, which reports and aborts; xvasprintf
 * instead logs an event and exits through ExitOutOfMemory.
 */
#include "runtime/mem.h"

#include "base/abort.h"
#include "platform/event_log_args.h"
#include "qal/qal_util.h"
#include "runtime/event_log.h"

#include <cstdlib>
#include <cstring>

namespace {

const char kMemSource[] = "Src/lib/mem/mem";
const char kVasprintfSource[] = "Src/lib/mem/xvasprintf";

void* AllocOrAbort(size_t size, int line)
{
    // malloc may return NULL for size 0, which would look like exhausted memory, so one byte is
    // asked for.
    void* block = std::malloc(size != 0 ? size : 1);
    if (block == nullptr) {
        EventLogReportOutOfMemory();
        AbortCheck(kMemSource, line);
    }
    return block;
}

} // namespace

void ExitOutOfMemory(const char* sourcePath, int line)
{
    EventLogArgNull none;
    EventLogResource(kSinksEvent, kLogError, kEventIdOutOfMemory, none, none, none, none, none, none, none);
    ExitCheck_(sourcePath, line, kEventLogOutOfMemoryExit);
}

char* xstrcat(const char* a, const char* b)
{
    size_t na = std::strlen(a);
    size_t nb = std::strlen(b);
    auto* text = static_cast<char*>(AllocOrAbort(na + nb + 1, 13));
    std::memcpy(text, a, na);
    // The extra byte copies the NUL of b.
    std::memcpy(text + na, b, nb + 1);
    return text;
}

void* xmemdup(const void* src, size_t size)
{
    // A null source gives NULL, while size 0 with a valid source gives a block that must be freed.
    if (src == nullptr)
        return nullptr;
    void* block = AllocOrAbort(size, 34);
    std::memcpy(block, src, size);
    return block;
}

char* xstrndup(const char* text, size_t n)
{
    // Reads at most n bytes, so text needs no NUL within them: "abcdef" with n = 3 gives "abc" in
    // 4 bytes.
    size_t length = strnlen(text, n);
    auto* copy = static_cast<char*>(AllocOrAbort(length + 1, 34));
    std::memcpy(copy, text, length);
    copy[length] = 0;
    return copy;
}

int xasprintf(char** out, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int n = xvasprintf(out, format, args);
    va_end(args);
    return n;
}

int xvasprintf(char** out, const char* format, va_list args)
{
    int n = QalVasprintf(out, format, args);
    if (n < 0)
        ExitOutOfMemory(kVasprintfSource, 13);
    return n;
}
