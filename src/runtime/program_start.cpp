/*
 * Brings a program up and answers the engine's questions about it. ProgramInit sets the abort
 * hook, directories, locale, product record and localization, then fills EngineApplicationSlots
 * and creates the translator, confeng and osket modules; the order matters because later steps use
 * what earlier ones set. The Hook* functions are those slots' answers, and most of them depend on
 * CurrentProductInfo at the time of the call. A one-character switch file below the etc directory
 * decides whether crash reports are wanted.
 */
#include "runtime/program_start.h"

#include "base/abort.h"
#include "base/tu_string.h"
#include "engine/engine_api.h"
#include "platform/ipc_keys.h"
#include "qal/qal_error.h"
#include "runtime/confeng.h"
#include "runtime/crash_report.h"
#include "runtime/event_log.h"
#include "runtime/localization.h"
#include "runtime/os_version.h"
#include "runtime/osket.h"
#include "runtime/plural_rules.h"
#include "runtime/product_types.h"
#include "runtime/program_components.h"
#include "runtime/translator.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <syslog.h>
#include <unistd.h>

namespace {

constexpr size_t kPathSize = 1024;
constexpr size_t kOsTextSize = 65;

// Static storage, because DaemonPath goes on pointing here after ProgramInit returns.
char g_daemonPath[kPathSize];

void SwitchPath(const InstallDirs* dirs, char (&path)[kPathSize])
{
    TuStrPrintf(path, sizeof path, "%s/info/bp", dirs->path[kInstallDirEtc]);
}

void SetLocale()
{
    // The final 0 keeps a LANG that the user has already set.
    setenv("LANG", "en_US.UTF-8", 0);
    // An empty name takes all categories from the environment, and the call fails as a whole if
    // one cannot be set. That is why the fallback removes LANG before it tries again.
    if (std::setlocale(LC_ALL, "") != nullptr)
        return;
    // This system has no bare "UTF-8" locale; C.UTF-8 is always there.
    unsetenv("LANG");
    setenv("LC_CTYPE", "C.UTF-8", 0);
    std::setlocale(LC_ALL, "");
}

struct OsVersionAnswer
{
    uint32_t parts[3] = {0, 0, 0};
    char text[kOsTextSize] = "";
};

const OsVersionAnswer& KnownOsVersion()
{
    static OsVersionAnswer answer;
    static std::once_flag once;
    // The lookup runs once even with several threads, and a failure is kept as well: later calls
    // see 0, 0, 0 and an empty text without another try.
    std::call_once(once, [] {
        if (!OsVersion(answer.parts, answer.text, sizeof answer.text)) {
            answer = OsVersionAnswer{};
        }
    });
    return answer;
}

} // namespace

void AssertHandler(const char* kind, const char* sourcePath, int line)
{
    // Keeps only the file name: "a/b/c.cpp" gives "c.cpp", a path without a slash is used whole,
    // and null becomes an empty text.
    const char* slash = sourcePath != nullptr ? std::strrchr(sourcePath, '/') : nullptr;
    const char* base = slash != nullptr ? slash + 1 : (sourcePath != nullptr ? sourcePath : "");
    EventLogSyslogOps.syslog(LOG_ERR | LOG_DAEMON, "[%s: %s : %d]\n", kind, base, line);
}

bool CrashReportsWanted(const InstallDirs* dirs)
{
    if (dirs == nullptr)
        return false;
    char path[kPathSize];
    SwitchPath(dirs, path);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char value = 0;
    // An empty file fails this test, so like a missing one it means no reports.
    bool read1 = read(fd, &value, 1) == 1;
    close(fd);
    return read1 && (value == '1' || value == '2');
}

void CrashSwitchFile(const InstallDirs* dirs, int mode)
{
    if (dirs == nullptr)
        return;
    char path[kPathSize];
    SwitchPath(dirs, path);
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    char value = '0';
    if (read(fd, &value, 1) != 1)
        value = '0';
    // Only two changes are made: '0' to '1' for mode 1, and '1' to '0' for mode 0. A '2' is left
    // alone by both modes, and a new or empty file counts as '0'.
    char next = 0;
    if (mode == 1 && value == '0')
        next = '1';
    else if (mode == 0 && value == '1')
        next = '0';
    // The read above has moved the offset to 1. Without the seek the new character would land
    // behind a zero byte, and CrashReportsWanted would read that zero.
    if (next != 0 && ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0)
        (void)!write(fd, &next, 1);
    close(fd);
}

uint32_t HookDataPathOf(char* buffer, uint32_t size, const InstallDirs* dirs)
{
    if (dirs == nullptr)
        return kEngineNotServed;
    TuStrPrintf(buffer, size, "%s/data/", dirs->path[kInstallDirCache]);
    return kEngineOk;
}

uint32_t HookDataPath(char* buffer, uint32_t size)
{
    if (CurrentProductInfo == nullptr)
        return kEngineNotServed;
    // Looked up on the first call that finds a record and then kept, even if the result is null.
    static InstallDirs* dirs = GetInstallDirs(false, nullptr);
    return HookDataPathOf(buffer, size, dirs);
}

uint32_t HookProductName(char* buffer, uint32_t size)
{
    const ProductTypeInfo* record = CurrentProductInfo;
    if (record == nullptr)
        return kEngineNotServed;
    // The "%s" keeps a percent sign in the record's text from being taken as a format.
    TuStrPrintf(buffer, size, "%s", record->product_info);
    return kEngineOk;
}

uint32_t HookPackageName(char* buffer, uint32_t size)
{
    const ProductTypeInfo* record = CurrentProductInfo;
    if (record == nullptr)
        return kEngineNotServed;
    TuStrPrintf(buffer, size, "%s", record->product_name);
    return kEngineOk;
}

uint32_t HookAppType()
{
    const ProductTypeInfo* record = CurrentProductInfo;
    // There is no "not served" answer here, so 4 stands in when no record is set.
    return record != nullptr ? record->sorinth_app_type : 4;
}

// Only text may be null; the three number pointers are written without a check.
void HookOsVersion(uint32_t* major, uint32_t* minor, uint32_t* patch, char* text, uint32_t size)
{
    const OsVersionAnswer& answer = KnownOsVersion();
    *major = answer.parts[0];
    *minor = answer.parts[1];
    *patch = answer.parts[2];
    if (text != nullptr)
        TuStrCopy(text, size, answer.text);
}

uint32_t HookOsketAvailable()
{
    return RefOsketExists() ? kEngineOk : kEngineNotServed;
}

void ProgramInit(const char* programName, bool setLocale, bool crashReportsAllowed, const char* prefix,
                 const char* moduleDirectory, int productInfoMode)
{
    // An empty prefix counts as none.
    const char* usedPrefix = prefix != nullptr && prefix[0] != 0 ? prefix : nullptr;
    AbortHook = AssertHandler;
    EventLogInit();
    InstallDirs* dirs = GetInstallDirs(true, usedPrefix);

    if (CrashReportsWanted(dirs) && crashReportsAllowed)
        SetupCrashReporter(programName, dirs);
    if (setLocale)
        SetLocale();
    // PELKS_TMPDIR is only a fallback: a TMPDIR already in the environment wins.
    const char* tmp = std::getenv("PELKS_TMPDIR");
    if (tmp != nullptr)
        setenv("TMPDIR", tmp, 0);
    QalInit();
    std::atexit(QalDeinit);
    ProgramVersionWords[0] = kProductReleaseWord;
    ProgramVersionWords[1] = kProductVersionWord;

    // Without directories, DaemonPath and CurrentProductInfo keep the values they had.
    if (dirs != nullptr) {
        TuStrPrintf(g_daemonPath, sizeof g_daemonPath, "%s/pelks_daemon", dirs->path[kInstallDirSbin]);
        DaemonPath = g_daemonPath;
        // Mode 1 is the default record whatever is installed.
        CurrentProductInfo =
            productInfoMode == 1 ? LoadProductInfo(nullptr, nullptr, 1) : LoadInstalledProductInfo(dirs);
    }
    const ProductTypeInfo* record = CurrentProductInfo;
    SetLocalizationBundle(nullptr, record != nullptr ? record->product_info : nullptr,
                          record != nullptr ? record->product_info_short : nullptr);
    // Follows the bundle call so that the rule is read from the locale in effect after it.
    SetPluralRule(static_cast<int>(LocalizationLocale()->pluralRule));

    // The slots are filled before the modules are created below. ComponentMask reads
    // CurrentProductInfo when it is called, so it follows a later change of record.
    EngineApplicationSlots.dataPath = HookDataPath;
    EngineApplicationSlots.productName = HookProductName;
    EngineApplicationSlots.moduleSelection = ComponentMask;
    EngineApplicationSlots.packageName = HookPackageName;
    EngineApplicationSlots.osVersion = HookOsVersion;
    EngineApplicationSlots.appType = HookAppType;
    EngineApplicationSlots.osketAvailable = HookOsketAvailable;

    // Past this check, dirs is set whenever moduleDirectory is null, so the next line can use it.
    // With only moduleDirectory given, the modules are still created, with a null second folder.
    if (moduleDirectory == nullptr && dirs == nullptr)
        return;
    const char* first = moduleDirectory != nullptr ? moduleDirectory : dirs->path[kInstallDirModules];
    const char* second = dirs != nullptr ? dirs->path[kInstallDirQlib] : nullptr;
    RefTranslatorCreate(first, second);
    RefConfengCreate(first, second);
    RefOsketCreate(first, second);
}
