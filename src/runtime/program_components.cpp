#include "runtime/program_components.h"

#include "base/abort.h"
#include "base/tu_string.h"
#include "runtime/install_dirs.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

const char kComponentsSource[] = "Src/lib/misc/program_components";
constexpr size_t kFlagBytes = 8;

// The path given, or the file in the default configuration folder.
const char* ComponentsPath(const char* path, char (&buffer)[kInstallDirSize])
{
    if (path != nullptr)
        return path;
    TuStrPrintf(buffer, sizeof buffer, "%s/info/program_components.dat", InstallDirDefaults()[kInstallDirEtc]);
    return buffer;
}

bool Retry(ssize_t n)
{
    return n < 0 && (errno == EINTR || errno == EAGAIN);
}

} // namespace

int ProgramComponentsRead(uint8_t flags[8], const char* path)
{
    std::memset(flags, 0, kFlagBytes);
    char buffer[kInstallDirSize];
    int fd = open(ComponentsPath(path, buffer), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ssize_t n;
    do
        n = read(fd, flags, kFlagBytes);
    while (Retry(n));
    close(fd);
    // A file that cannot be read switches nothing off.
    if (n < 0) {
        std::memset(flags, 0, kFlagBytes);
        return -1;
    }
    return 0;
}

int ProgramComponentsWrite(const uint8_t flags[8], const char* path)
{
    char buffer[kInstallDirSize];
    int fd = open(ComponentsPath(path, buffer), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    ssize_t n;
    do
        n = write(fd, flags, kFlagBytes);
    while (Retry(n));
    if (n < 0)
        AbortCheck(kComponentsSource, 23);
    close(fd);
    return 0;
}
