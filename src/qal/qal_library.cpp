/*
 * Loads shared libraries at run time, looks up their symbols and unloads them. A name without a
 * library suffix gets one and is then offered to dlopen; if that fails and the name is not
 * absolute, a prefix search through fixed system directories follows. The handle is dlopen's own,
 * and the caller keeps it for QalDllSymbol until passing it to QalDllUnload.
 */
#include "qal/qal_library.h"

#include "base/abort.h"
#include "qal/qal_error.h"

#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <glob.h>

namespace {

const char kDllSource[] = "Shared/Library/QalOsApi/unix/dll";
const char kSuffix[] = "so";
constexpr size_t kNameSize = 1024;
constexpr size_t kPatternSize = 128;
constexpr int kOpenFlags = RTLD_LAZY | RTLD_LOCAL;

const char* const kLibraryDirs[] = {
    "/lib",
    "/usr/lib",
    "/usr/local/lib",
    "/usr/lib32",
    "/lib64",
    "/usr/lib64",
    "/lib/x86_64-linux-gnu",
    "/lib/i386-linux-gnu",
    "/usr/lib/x86_64-linux-gnu",
    "/usr/lib/i386-linux-gnu",
};

// Versioned names count as well: in "libz.so.1" the last dot precedes "1", so the search for
// ".so." catches it.
bool HasSuffix(const char* name)
{
    const char* dot = strrchr(name, '.');
    return (dot != nullptr && strcmp(dot + 1, kSuffix) == 0) || strstr(name, ".so.") != nullptr;
}

void* SearchDirs(const char* name)
{
    glob_t matches;
    memset(&matches, 0, sizeof matches);
    int globFlags = 0;
    for (const char* dir : kLibraryDirs) {
        char pattern[kPatternSize];
        // The star lets "libz.so" find "libz.so.1" where no unversioned name is installed.
        int length = snprintf(pattern, sizeof pattern, "%s/%s*", dir, name);
        // A cut pattern would match other libraries.
        if (length < 0 || static_cast<size_t>(length) >= sizeof pattern)
            continue;
        // GLOB_APPEND needs a list filled by an earlier call, so it is set only after the first
        // success.
        if (glob(pattern, globFlags, nullptr, &matches) == 0)
            globFlags = GLOB_APPEND;
    }
    void* handle = nullptr;
    if (globFlags != 0) {
        // Directory order decides, and the first match that loads wins.
        for (size_t i = 0; i < matches.gl_pathc && handle == nullptr; ++i)
            handle = dlopen(matches.gl_pathv[i], kOpenFlags);
        globfree(&matches);
    }
    return handle;
}

} // namespace

void* QalDllLoad(const char* name, uint32_t flags)
{
    PELKS_CHECK(flags == 0, kDllSource, 19);
    if (name == nullptr) {
        QalSetErrorCode(QAL_ERR_INVALID_ARGUMENT);
        return nullptr;
    }
    char full[kNameSize];
    int length = HasSuffix(name) ? snprintf(full, sizeof full, "%s", name)
                                 : snprintf(full, sizeof full, "%s.%s", name, kSuffix);
    void* handle = nullptr;
    // A name too long for the buffer is never tried in its cut form.
    if (length >= 0 && static_cast<size_t>(length) < sizeof full) {
        handle = dlopen(full, kOpenFlags);
        if (handle == nullptr && full[0] != '/')
            handle = SearchDirs(full);
    }
    if (handle == nullptr)
        QalSetErrorCode(QAL_ERR_CANNOT_LOAD_LIBRARY);
    return handle;
}

void QalDllUnload(void* handle)
{
    if (handle == nullptr)
        return;
    if (dlclose(handle) != 0) {
        // Reading dlerror clears its message, so it is called once and kept.
        const char* reason = dlerror();
        fprintf(stderr, "Problem %s: ", reason != nullptr ? reason : "is not known");
        AbortCheck(kDllSource, 74);
    }
}

void* QalDllSymbol(void* handle, const char* name)
{
    if (handle == nullptr || name == nullptr) {
        QalSetErrorCode(QAL_ERR_INVALID_ARGUMENT);
        return nullptr;
    }
    return dlsym(handle, name);
}
