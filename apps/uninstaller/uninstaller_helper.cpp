/*
 * Runs the uninstall steps with administrator rights and finds the installed product's own
 * Uninstaller. A caller gets the right with Authorize, then alternates End, which moves myPhase
 * on, with NextUNSTEP, which runs the program of that phase and judges its answer. The
 * authorization reference and myPhase are the state these calls share, and a bad answer drops the
 * reference, so Authorize is needed again. The search for an installed copy is static and uses
 * neither.
 */
#include "uninstaller/uninstaller_helper.h"

#include "appkit/ns_application.h"
#include "mac/ns_log.h"
#include "platform/xstrdup.h"
#include "runtime/event_log.h"
#include "runtime/localization.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Indexed by myPhase, so the position counts and not the number in the key: phase 5 shows the
// TEXT8 entry and phase 7 the TEXT6 one. Moving a step means moving its text.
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
static_assert(std::size(kPhaseTexts) == UninstallerHelper::kLastPhase + 1);

bool Exists(const char* path)
{
    return access(path, F_OK) == 0;
}

// Root runs the copy that is found, so only a copy that nobody but root (or
// the wizard's own user) could have placed or changed is taken.
bool TrustedNode(int fd, bool last)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || (st.st_uid != 0 && st.st_uid != geteuid()) ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return false;
    // With O_PATH and O_NOFOLLOW a link opens as the link itself, which is neither a directory nor
    // a regular file, so it is refused here.
    return last ? S_ISREG(st.st_mode) : S_ISDIR(st.st_mode);
}

// The bundle folder and every component from it down to the uninstaller's
// program, opened one by one without following links; only the product link
// itself may name the bundle folder through a link.
bool TrustedCopy(const char* bundle, bool followBundle, const char* below)
{
    int fd = open(bundle, O_PATH | O_DIRECTORY | O_CLOEXEC | (followBundle ? 0 : O_NOFOLLOW));
    if (fd < 0)
        return false;
    bool trusted = TrustedNode(fd, false);
    std::string rest = std::string(below) + "/Uninstaller.app/Contents/MacOS/Uninstaller";
    size_t start = 0;
    // For "Resources" the walk visits Resources, Uninstaller.app, Contents, MacOS and Uninstaller:
    // the first four must be directories, the last a regular file. The first refusal ends it.
    while (trusted && start < rest.size()) {
        size_t end = rest.find('/', start);
        bool last = end == std::string::npos;
        std::string name = rest.substr(start, last ? std::string::npos : end - start);
        start = last ? rest.size() : end + 1;
        if (name.empty())
            continue;
        // Opening relative to the folder just checked keeps the walk inside it even if a parent is
        // renamed meanwhile. A failed open leaves fd at -1, which ends the loop and skips the last
        // close.
        int next = openat(fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        close(fd);
        fd = next;
        trusted = fd >= 0 && TrustedNode(fd, last);
    }
    if (fd >= 0)
        close(fd);
    return trusted;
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
    // A reference already held is reused without asking, and myPhase keeps its value; only a new
    // request sets it to 0.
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
    // The reference exists although the right was refused. If it stayed, isAuthorized would be
    // true and the next Authorize would return kAuthorized without asking.
    Free();
    if (status == errAuthorizationCanceled)
        return kCancelled;
    if (err != nullptr)
        *err = status;
    return kNotGranted;
}

bool UninstallerHelper::End()
{
    // The increment comes first: from phase 0 the first call gives 1 and false, the eighth gives 8
    // and true. Call it once before each step, since NextUNSTEP takes its program number from
    // myPhase.
    return ++myPhase > kStepCount;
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
    // Reads until the tool's end of the pipe closes. An interrupted read is repeated; another
    // error gives -1, though output may already hold the bytes read before it.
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

// Judges a tool by what it prints, not by its exit status: "OK\n" and "OKAY" pass, "ok" does not.
// A tool that could not be run or read leaves the authorization in place.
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
    // In phase 3 this names the program unstep3. End must have been called before, because the
    // step programs are numbered from 1.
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
    if (myPhase < 0 || myPhase > kLastPhase)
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
    char bundle[1024];
    char* result = nullptr;
    // Leaves the candidate's full name in path, so the branches below rebuild path as the
    // containing folder before they copy it.
    auto pick = [&](const char* format, const char* entry) {
        snprintf(path, sizeof path, format, base, entry);
        return Exists(path);
    };
    // An uninstaller that is there but not trusted is logged and passed over.
    auto trusted = [&](bool followBundle, const char* below) {
        if (TrustedCopy(bundle, followBundle, below))
            return true;
        NSLog("Uninstaller not owned by root or open to others, skipped: '%s/%s'\n", bundle, below);
        return false;
    };
    snprintf(bundle, sizeof bundle, "%s/.pelks", base);
    if (pick("%s/.pelks/Contents/Helpers/Uninstaller.app", "") && trusted(true, "Contents/Helpers")) {
        snprintf(path, sizeof path, "%s/.pelks/Contents/Helpers", base);
        result = xstrdup(path);
    } else if (pick("%s/.pelks/Resources/Uninstaller.app", "") && trusted(true, "Resources")) {
        snprintf(path, sizeof path, "%s/.pelks/Resources", base);
        result = xstrdup(path);
    } else if (DIR* dir = opendir(base)) {
        // The first accepted copy in readdir's order wins; a bundle whose copy is refused does not
        // stop the search.
        while (result == nullptr) {
            dirent* e = readdir(dir);
            if (e == nullptr)
                break;
            if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
                continue;
            struct stat st;
            snprintf(bundle, sizeof bundle, "%s/%s", base, e->d_name);
            // lstat does not follow links, so a linked folder is passed over here, while .pelks
            // itself may be a link.
            if (lstat(bundle, &st) != 0 || !S_ISDIR(st.st_mode))
                continue;
            if (!NSBundle::bundleWithPathExists(bundle) ||
                !pick("%s/%s/Contents/MacOS/pelks_daemon", e->d_name) ||
                !pick("%s/%s/Contents/MacOS/pelks_gui", e->d_name))
                continue;
            if (pick("%s/%s/Resources/Uninstaller.app", e->d_name) && trusted(false, "Resources")) {
                snprintf(path, sizeof path, "%s/%s/Resources", base, e->d_name);
                result = xstrdup(path);
            } else if (pick("%s/%s/Contents/Helpers/Uninstaller.app", e->d_name) &&
                       trusted(false, "Contents/Helpers")) {
                snprintf(path, sizeof path, "%s/%s/Contents/Helpers", base, e->d_name);
                result = xstrdup(path);
            }
        }
        closedir(dir);
    }
    NSLog("Local uninstaller path: '%s'\n", result != nullptr ? result : "NULL");
    return result;
}
