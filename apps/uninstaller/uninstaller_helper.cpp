#include "uninstaller_helper.h"

#include "appkit/ns_application.h"
#include "mac/ns_log.h"
#include "platform/xstrdup.h"
#include "runtime/event_log.h"
#include "runtime/localization.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const kPhaseTexts[] = {
    "IDUS_UNINSTALL_PROGRESS_TEXT1_TC|Configuring Uninstallation",
    "IDUS_UNINSTALL_PROGRESS_TEXT2_TC|Stopping All GUI Agents",
    "IDUS_UNINSTALL_PROGRESS_TEXT3_TC|Stopping Service",
    "IDUS_UNINSTALL_PROGRESS_TEXT4_TC|Removing Launched Agents",
    "IDUS_UNINSTALL_PROGRESS_TEXT5_TC|Removing Finder's Context Menu Scripts",
    "IDUS_UNINSTALL_PROGRESS_TEXT8_TC|Removing Launched Daemons",
    "IDUS_UNINSTALL_PROGRESS_TEXT7_TC|Removing Application Receipts",
    "IDUS_UNINSTALL_PROGRESS_TEXT6_TC|Removing Application Files",
    "IDUS_UNINSTALL_PROGRESS_TEXT9_TC|Uninstallation Finished.",
};

bool Exists(const char* path)
{
    return access(path, F_OK) == 0;
}

} // namespace

UninstallerHelper::UninstallerHelper()
{
    Reset();
}

UninstallerHelper::~UninstallerHelper()
{
    Free();
}

void UninstallerHelper::Free()
{
    if (myAuthorizationRef != nullptr)
        AuthorizationFree(myAuthorizationRef, kAuthorizationFlagDefaults);
    myAuthorizationRef = nullptr;
}

int UninstallerHelper::Authorize(int* err)
{
    if (myAuthorizationRef != nullptr)
        return kAuthorized;
    myPhase = 0;
    if (AuthorizationCreate(nullptr, nullptr, kAuthorizationFlagDefaults, &myAuthorizationRef) !=
        errAuthorizationSuccess) {
        myAuthorizationRef = nullptr;
        return kNoReference;
    }
    AuthorizationItem item{kAuthorizationRightExecute, 0, nullptr, 0};
    AuthorizationRights rights{1, &item};
    OSStatus status =
        AuthorizationCopyRights(myAuthorizationRef, &rights, nullptr,
                                kAuthorizationFlagInteractionAllowed | kAuthorizationFlagExtendRights |
                                    kAuthorizationFlagPreAuthorize,
                                nullptr);
    if (status == errAuthorizationSuccess)
        return kAuthorized;
    Free();
    if (status == errAuthorizationCanceled)
        return kCancelled;
    if (err != nullptr)
        *err = status;
    return kNotGranted;
}

bool UninstallerHelper::End()
{
    return ++myPhase > 7;
}

int UninstallerHelper::Execute(const char* tool, char** args, uu_buffer* output)
{
    FILE* pipe = nullptr;
    OSStatus status =
        AuthorizationExecuteWithPrivileges(myAuthorizationRef, tool, kAuthorizationFlagDefaults, args, &pipe);
    if (status != errAuthorizationSuccess) {
        EventLogPrintf(kSinksSelf, kLogError, nullptr, "ERROR: authorization execute failed, err:%d\n",
                       status);
        return -1;
    }
    int fd = fileno(pipe);
    int count = 0;
    char chunk[256];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            count = -1;
            break;
        }
        if (n == 0)
            break;
        if (output != nullptr)
            uu_buffer_append(output, chunk, static_cast<size_t>(n));
        count += static_cast<int>(n);
    }
    fclose(pipe);
    return count;
}

int UninstallerHelper::ExecuteCheck(const char* tool, char** args)
{
    uu_buffer* output = uu_buffer_create(0);
    if (Execute(tool, args, output) < 0) {
        uu_buffer_free(output);
        return kNotRun;
    }
    // Only the first two bytes count; an empty answer reads as "".
    bool ok = strncmp(uu_buffer_cdata(output), "OK", 2) == 0;
    uu_buffer_free(output);
    if (ok)
        return kAnswerOk;
    Free();
    return kBadAnswer;
}

int UninstallerHelper::NextUNSTEP(const char* baseFolder)
{
    char path[1024] = {};
    snprintf(path, sizeof path, "%s/Uninstaller.app/Contents/Helpers/unstep%d", baseFolder, myPhase);
    char* args[] = {nullptr};
    return ExecuteCheck(path, args);
}

int UninstallerHelper::ExecutePRESTEP(const char* baseFolder, int n, char* configPath)
{
    char path[1024] = {};
    snprintf(path, sizeof path, "%s/Uninstaller.app/Contents/Helpers/prestep%d", baseFolder, n);
    char* args[] = {configPath, nullptr};
    return ExecuteCheck(path, args);
}

std::string UninstallerHelper::currentPhaseString() const
{
    if (myPhase < 0 || myPhase > 8)
        return {};
    return LocalizedCString(kPhaseTexts[myPhase]);
}

char* UninstallerHelper::findUninstaller()
{
    return findUninstallerIn("/Applications");
}

char* UninstallerHelper::findUninstallerIn(const char* base)
{
    char path[1024];
    char* result = nullptr;
    auto pick = [&](const char* format, const char* entry) {
        snprintf(path, sizeof path, format, base, entry);
        return Exists(path);
    };
    if (pick("%s/.pelks/Contents/Helpers/Uninstaller.app", "")) {
        snprintf(path, sizeof path, "%s/.pelks/Contents/Helpers", base);
        result = xstrdup(path);
    } else if (pick("%s/.pelks/Resources/Uninstaller.app", "")) {
        snprintf(path, sizeof path, "%s/.pelks/Resources", base);
        result = xstrdup(path);
    } else if (DIR* dir = opendir(base)) {
        while (result == nullptr) {
            dirent* e = readdir(dir);
            if (e == nullptr)
                break;
            if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
                continue;
            struct stat st;
            snprintf(path, sizeof path, "%s/%s", base, e->d_name);
            if (lstat(path, &st) != 0 || !S_ISDIR(st.st_mode))
                continue;
            if (!NSBundle::bundleWithPathExists(path) ||
                !pick("%s/%s/Contents/MacOS/pelks_daemon", e->d_name) ||
                !pick("%s/%s/Contents/MacOS/pelks_gui", e->d_name))
                continue;
            if (pick("%s/%s/Resources/Uninstaller.app", e->d_name)) {
                snprintf(path, sizeof path, "%s/%s/Resources", base, e->d_name);
                result = xstrdup(path);
            } else if (pick("%s/%s/Contents/Helpers/Uninstaller.app", e->d_name)) {
                snprintf(path, sizeof path, "%s/%s/Contents/Helpers", base, e->d_name);
                result = xstrdup(path);
            }
        }
        closedir(dir);
    }
    NSLog("Local uninstaller path: '%s'\n", result != nullptr ? result : "NULL");
    return result;
}
