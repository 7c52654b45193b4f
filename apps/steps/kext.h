// One of the product's kernel extensions: its bundle identifier, optionally
// its bundle's path, and the system's tools that tell whether it is loaded
// and load or unload it. Failures are events and a false result.
#pragma once

#include "platform/ref_obj.h"
#include "platform/uu_buffer.h"

// Runs one of the tools (argv[0] its absolute path); stdoutBuf NULL discards
// the output. The command runner's result. Tests replace it.
using KextToolHookFn = int (*)(char** argv, uu_buffer** stdoutBuf);
extern KextToolHookFn KextToolHook;

inline constexpr const char* kKextstatPath = "/usr/sbin/kextstat";
inline constexpr const char* kKextloadPath = "/sbin/kextload";
inline constexpr const char* kKextunloadPath = "/sbin/kextunload";

constexpr qal_resid_t kEventKextToolFailed = 0x1510002Bu;
constexpr qal_resid_t kEventKextMissing = 0x1510005Cu;
constexpr qal_resid_t kEventKextNotRoot = 0x15100099u;

// "com.pelk.kext.pelks-<name>" in a new string (freed with free); NULL for a
// NULL name.
char* MakeKextBundleId(const char* name);

class Kext : public RefObj
{
public:
    // path is borrowed and must outlive the object.
    Kext(const char* name, const char* path);
    ~Kext() override;

    const char* BundleId() const { return bundleId_; }

    bool IsLoaded();
    // True when the extension is not loaded afterwards as far as this call
    // knows: it was not loaded, or the unload succeeded.
    bool Unload();
    bool UnloadByPath();
    bool Load();

private:
    void ReportToolFailure(const char* tool, int result);
    bool RootOrReport();

    const char* path_;
    char* bundleId_;
};
