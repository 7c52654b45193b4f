/*
 * Loads, unloads and queries one kernel extension by running the system's kext tools. The methods
 * run them through KextToolHook, take a result of 0 as success and report any other. Both unload
 * methods first ask IsLoaded, and a kext that is not loaded counts as success before root is
 * required. The bundle id names the kext for the query and for Unload, the path for Load and
 * UnloadByPath.
 */
#include "steps/kext.h"

#include "platform/command_runner.h"
#include "runtime/event_log.h"
#include "runtime/mem.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int RunTool(char** argv, uu_buffer** stdoutBuf)
{
    return RunCmd7(argv, nullptr, stdoutBuf, nullptr, 0, nullptr, nullptr);
}

// Written to the event log itself rather than through the process's
// instance: the step programs install none, and these still reach standard
// error.
void Report(uint32_t classBits, qal_resid_t id, const EventLogArgBase& a1, const EventLogArgBase& a2)
{
    EventLogArgNull none;
    EventLogResource(kSinksSelf, classBits, id, a1, a2, none, none, none, none, none);
}

} // namespace

KextToolHookFn KextToolHook = RunTool;

char* MakeKextBundleId(const char* name)
{
    if (name == nullptr)
        return nullptr;
    char* id = nullptr;
    // The name "auth" gives "com.pelk.kext.pelks-auth"; the caller has to free it.
    xasprintf(&id, "com.pelk.kext.%s-%s", "pelks", name);
    return id;
}

// The path pointer is kept without a copy, so the caller's text must outlive the object; the
// bundle id belongs to the object and is freed by the destructor.
Kext::Kext(const char* name, const char* path) : path_(path), bundleId_(MakeKextBundleId(name)) {}

Kext::~Kext()
{
    free(bundleId_);
}

void Kext::ReportToolFailure(const char* tool, int result)
{
    EventLogArg cmd("Cmd", tool);
    // Only the low byte is shown, so a result of -1 prints as 0xff.
    EventLogArgFmt reason("Reason", " error:0x%02x", static_cast<unsigned>(result) & 0xff);
    Report(kLogError, kEventKextToolFailed, cmd, reason);
}

bool Kext::RootOrReport()
{
    if (geteuid() == 0)
        return true;
    EventLogArgNull none;
    Report(kLogError, kEventKextNotRoot, none, none);
    return false;
}

bool Kext::IsLoaded()
{
    char* argv[] = {const_cast<char*>(kKextstatPath), const_cast<char*>("-b"), bundleId_,
                    const_cast<char*>("-l"), nullptr};
    uu_buffer* out = nullptr;
    int result = KextToolHook(argv, &out);
    if (result != 0) {
        uu_buffer_free(out);
        ReportToolFailure("kextstat", result);
        return false;
    }
    // With -l kextstat leaves out its header line, so output of any length means that the kext was
    // listed.
    const bool loaded = out != nullptr && uu_buffer_length(out) > 0;
    uu_buffer_free(out);
    return loaded;
}

bool Kext::Unload()
{
    if (!IsLoaded())
        return true;
    if (!RootOrReport())
        return false;
    char* argv[] = {const_cast<char*>(kKextunloadPath), const_cast<char*>("-b"), bundleId_, nullptr};
    int result = KextToolHook(argv, nullptr);
    if (result != 0) {
        ReportToolFailure("kextunload", result);
        return false;
    }
    return true;
}

bool Kext::UnloadByPath()
{
    if (!IsLoaded())
        return true;
    if (path_ == nullptr || !RootOrReport())
        return false;
    char* argv[] = {const_cast<char*>(kKextunloadPath), const_cast<char*>("-q"), const_cast<char*>(path_),
                    nullptr};
    int result = KextToolHook(argv, nullptr);
    if (result == 0)
        return true;
    ReportToolFailure("kextunload", result);
    return false;
}

bool Kext::Load()
{
    if (path_ == nullptr || !RootOrReport())
        return false;
    // A path that cannot be resolved is still tried as given, which leaves the verdict to
    // kextload.
    char* resolved = realpath(path_, nullptr);
    const char* target = resolved != nullptr ? resolved : path_;
    char* argv[] = {const_cast<char*>(kKextloadPath), const_cast<char*>("-q"), const_cast<char*>(target),
                    nullptr};
    int result = KextToolHook(argv, nullptr);
    bool loaded = result == 0;
    if (!loaded) {
        ReportToolFailure("kextload", result);
        struct stat st;
        // When the load failed and stat fails on the file as well, a warning with the reason
        // follows the error.
        if (stat(target, &st) != 0) {
            EventLogArg file("File", target);
            EventLogArgErrno reason("Reason", errno);
            Report(kLogWarning, kEventKextMissing, file, reason);
        }
    }
    // target may point to this text, so it is freed only after its last use.
    free(resolved);
    return loaded;
}
