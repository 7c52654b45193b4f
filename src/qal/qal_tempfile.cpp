/*
 * Two ways of claiming a fresh name. The temp functions build a template with BuildTemplate and
 * let the system fill it in, so creation and naming are one step; the caller's buffer receives the
 * final path. QalUniqueName instead formats numbers into a pattern and offers each path to a
 * callback, which claims it by returning 0. What gets created stays on disk until the caller
 * removes it.
 */
#include "qal/qal_tempfile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "base/tu_string.h"
#include "qal/qal_dir.h"
#include "qal/qal_error.h"
#include "qal/qal_file.h"
#include "qal/qal_internal.h"
#include "qal/qal_time.h"
#include "qal/qal_util.h"

namespace {

constexpr int kUniqueTries = 32;

const char* TempRoot()
{
    const char* dir = getenv("TMPDIR");
    return dir != nullptr ? dir : "/tmp";
}

// "<dir>/<prefix>.XXXXXX" into out, cut to its size (a cut template then fails
// in mkstemp); false when there is no buffer.
bool BuildTemplate(const char* prefix, char* out, uint32_t size, const char* dir)
{
    if (out == nullptr || size == 0) {
        QalSetErrorCode(QAL_ERR_INSUFFICIENT_BUFFER);
        return false;
    }
    // The folder gets its own buffer because a separator may have to be added before the name.
    // With dir "/var/tmp" and prefix "job" the template is "/var/tmp/job.XXXXXX"; a null prefix
    // gives "/var/tmp/.XXXXXX".
    std::vector<char> folder(size);
    TuStrCopy(folder.data(), size, dir != nullptr ? dir : TempRoot());
    QalPathAddSeparator(folder.data(), size);
    TuStrPrintf(out, size, "%s%s.XXXXXX", folder.data(), prefix != nullptr ? prefix : "");
    return true;
}

} // namespace

// The name pattern is a printf format given one unsigned int: anything but
// exactly one conversion of that (beside "%%") would read an argument that
// is not there.
bool QalFormatTakesOneUnsigned(const char* format)
{
    // For "log%04u.txt" the flag 0 and the width 4 are skipped, u is accepted and the count is 1.
    // "%lu" and "%*u" are refused, since neither l nor * is among the accepted letters.
    int conversions = 0;
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%')
            continue;
        if (*++p == '%')
            continue;
        p += strspn(p, "-+ #0");
        p += strspn(p, "0123456789");
        if (*p == '.')
            p += 1 + strspn(p + 1, "0123456789");
        // The end of the text needs its own test: strchr also finds the terminating zero, so a
        // trailing "%" would otherwise pass and the loop would run beyond the string.
        if (*p == '\0' || strchr("uxXo", *p) == nullptr)
            return false;
        ++conversions;
    }
    return conversions == 1;
}

namespace {

int CreateEmptyFile(const char* path)
{
    QalFile* file = QalFileOpen(path, nullptr, QAL_FILE_ACCESS_WRITE, QAL_FILE_CREATE_NEW);
    if (file == nullptr)
        return -1;
    QalFileClose(file);
    return 0;
}

} // namespace

int QalTempDir(char* out, uint32_t size)
{
    TuStrCopy(out, size, TempRoot());
    return 0;
}

int QalTempFileCreate(const char* prefix, char* out, uint32_t size, const char* dir)
{
    if (!BuildTemplate(prefix, out, size, dir))
        return -1;
    // The X's are replaced in place, which is how the caller learns the name. O_CLOEXEC keeps the
    // descriptor out of programs started by exec.
    int fd = mkostemp(out, O_CLOEXEC);
    if (fd < 0)
        QalSetErrnoError(errno);
    return fd;
}

int QalTempFileName(const char* prefix, char* out, uint32_t size, const char* dir)
{
    int fd = QalTempFileCreate(prefix, out, size, dir);
    if (fd < 0)
        return -1;
    // Only the descriptor goes; the empty file stays and keeps the name taken.
    close(fd);
    return 0;
}

QalFile* QalTempFileOpen(const char* prefix, char* out, uint32_t size, const char* dir)
{
    int fd = QalTempFileCreate(prefix, out, size, dir);
    if (fd < 0)
        return nullptr;
    return QalFileFromFd(fd, "w+");
}

char* QalTempDirCreate(const char* prefix, char* out, uint32_t size, const char* dir)
{
    if (!BuildTemplate(prefix, out, size, dir))
        return nullptr;
    if (mkdtemp(out) == nullptr) {
        QalSetErrnoError(errno);
        return nullptr;
    }
    return out;
}

int QalUniqueName(const char* pattern, char* out, uint32_t size, int (*create)(const char* path))
{
    if (out == nullptr || size == 0) {
        QalSetErrorCode(QAL_ERR_INSUFFICIENT_BUFFER);
        return -1;
    }
    const char* slash = strrchr(pattern, '/');
    const char* format = slash != nullptr ? slash + 1 : pattern;
    // A width or precision beyond what printf can print makes no name at all:
    // the folder's own path would be offered to create.
    if (!QalFormatTakesOneUnsigned(format) || snprintf(nullptr, 0, format, 0u) <= 0) {
        out[0] = '\0';
        QalSetErrnoError(EINVAL);
        return -1;
    }
    if (slash != nullptr) {
        size_t dirLength = static_cast<size_t>(slash - pattern);
        if (dirLength + 2 > size) {
            QalSetErrorCode(QAL_ERR_INSUFFICIENT_BUFFER);
            return -1;
        }
        memcpy(out, pattern, dirLength);
        out[dirLength] = '\0';
        QalMkdirRecursive(out);
        out[dirLength] = '/';
        out[dirLength + 1] = '\0';
    } else {
        QalTempDir(out, size);
        QalPathAddSeparator(out, size);
    }
    size_t prefixLength = strlen(out);

    uint64_t now = QalFileTimeNow();
    uint32_t number = static_cast<uint32_t>(now >> 32) ^ static_cast<uint32_t>(now);
    uint32_t pid = static_cast<uint32_t>(getpid());
    // The pid's four bytes are folded into one signed byte, so processes starting from the same
    // number tend to part ways. Pid 0x1234 gives 0x12 ^ 0x34 = 38; pid 200 gives -56 and counts
    // downwards.
    int32_t step = static_cast<int8_t>((pid ^ (pid >> 8) ^ (pid >> 16) ^ (pid >> 24)) & 0xFF);
    // A pid such as 0x0101 folds to 0, which would offer the same name on each try.
    if (step == 0)
        step = 1;
    for (int i = 0; i < kUniqueTries; ++i) {
        TuStrPrintf(out + prefixLength, size - prefixLength, format, number);
        if (create(out) == 0)
            return 0;
        // Unsigned arithmetic wraps, so a negative step simply subtracts.
        number += static_cast<uint32_t>(step);
    }
    out[0] = '\0';
    QalSetErrorCode(QAL_ERR_ALREADY_EXISTS);
    return -1;
}

int QalUniqueFileCreate(const char* pattern, char* out, uint32_t size)
{
    return QalUniqueName(pattern, out, size, CreateEmptyFile);
}
