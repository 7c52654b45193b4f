/*
 * Reads and applies a fixed-size record of a file's mode, owner and times, and sets or gets the
 * times alone. Public functions pick a route by the kind of name: fstat and the descriptor calls
 * for open files and descriptor paths, plain path calls for ordinary names, and a child process
 * through QalCallAt for long ones. QalRawInfoRead and QalRawInfoApply are also what that child
 * runs, so they report through errno, and the public functions turn it into the layer's last
 * error.
 */
#include "qal/qal_rawinfo.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "qal/qal_error.h"
#include "qal/qal_file.h"
#include "qal/qal_file_attrs.h"
#include "qal/qal_fsops.h"
#include "qal/qal_internal.h"
#include "qal/qal_longpath.h"

namespace {

// Index 0 is access and 1 modification, the order utimes expects. Nanoseconds are cut, not
// rounded: 999999999 becomes 999999 microseconds.
void ToTimevals(const QalFileTimes& times, struct timeval out[2])
{
    out[0].tv_sec = static_cast<time_t>(times.accessSec);
    out[0].tv_usec = times.accessNsec / 1000;
    out[1].tv_sec = static_cast<time_t>(times.modifySec);
    out[1].tv_usec = times.modifyNsec / 1000;
}

void FillRaw(const struct stat& st, QalRawFileInfo* out)
{
    out->magic = kQalRawInfoMagic;
    // The full mode is stored, file type included; the apply functions mask it down to the
    // permission bits.
    out->mode = st.st_mode;
    out->uid = st.st_uid;
    out->gid = st.st_gid;
    out->times.accessSec = st.st_atim.tv_sec;
    out->times.accessNsec = static_cast<int32_t>(st.st_atim.tv_nsec);
    out->times.modifySec = st.st_mtim.tv_sec;
    out->times.modifyNsec = static_cast<int32_t>(st.st_mtim.tv_nsec);
}

// The record as the caller gave it; false (error code 10) for a wrong size.
bool TakeRecord(const void* info, uint32_t size, QalRawFileInfo* out)
{
    // The size must match exactly. The magic is not looked at here but when the record is applied.
    if (size != sizeof(QalRawFileInfo) || info == nullptr) {
        QalSetErrorCode(QAL_ERR_INVALID_ARGUMENT);
        return false;
    }
    // Copied bytewise, so the caller's buffer may have any alignment.
    memcpy(out, info, sizeof *out);
    return true;
}

bool WrongMagic(const QalRawFileInfo& info)
{
    if (info.magic == kQalRawInfoMagic)
        return false;
    errno = EINVAL;
    return true;
}

// chmod, times, chown on a descriptor.
int ApplyToFd(int fd, const QalRawFileInfo& info)
{
    if (WrongMagic(info))
        return -1;
    int rc = 0;
    // The first failure is kept while the later steps still run, so a refused chmod does not stop
    // the times from being set. A failed change of owner does not count.
    int err = 0;
    if (fchmod(fd, info.mode & 07777) != 0) {
        rc = -1;
        err = errno;
    }
    struct timeval tv[2];
    ToTimevals(info.times, tv);
    if (futimes(fd, tv) != 0 && rc == 0) {
        rc = -1;
        err = errno;
    }
    if (fchown(fd, info.uid, info.gid) != 0) {
        // The owner is kept where it cannot be given.
    }
    // Written last, so that neither a later step nor the ignored fchown replaces the errno being
    // reported.
    errno = err;
    return rc;
}

} // namespace

int QalRawInfoRead(const char* path, QalRawFileInfo* out)
{
    struct stat st;
    // Follows links, so the record describes the target.
    if (stat(path, &st) != 0)
        return -1;
    FillRaw(st, out);
    return 0;
}

// The path counterpart of ApplyToFd, with the same order and the same rule of keeping the first
// error.
int QalRawInfoApply(const char* path, const QalRawFileInfo* info)
{
    if (WrongMagic(*info))
        return -1;
    int rc = 0;
    int err = 0;
    if (chmod(path, info->mode & 07777) != 0) {
        rc = -1;
        err = errno;
    }
    struct timeval tv[2];
    ToTimevals(info->times, tv);
    if (utimes(path, tv) != 0 && rc == 0) {
        rc = -1;
        err = errno;
    }
    if (chown(path, info->uid, info->gid) != 0) {
        // The owner is kept where it cannot be given.
    }
    errno = err;
    return rc;
}

int QalSetFileTimes(int fd, const char* path, const QalFileTimes* times)
{
    struct timeval tv[2];
    ToTimevals(*times, tv);
    // fd matters only without a path. Both direct routes return 1 on failure, after QalFailErrno
    // has recorded the error.
    if (path == nullptr)
        return futimes(fd, tv) == 0 ? 0 : (QalFailErrno(), 1);
    if (!QalIsLongPath(path))
        return utimes(path, tv) == 0 ? 0 : (QalFailErrno(), 1);
    CParamStructHelper<call_utimes_arg_t> arg;
    CParamStructHelper<call_base_ret_t> result;
    if (arg.Head() == nullptr || result.Head() == nullptr) {
        QalSetErrno(ENOMEM);
        return 1;
    }
    memcpy(arg.Head()->times, tv, sizeof tv);
    int rc = QalCallAt(QAL_CALLAT_UTIMES, path, &arg, &result);
    // -1 means the long-path call itself broke down and is reported as EACCES; 1 means the child
    // ran utimes and it failed with the errno in the record.
    if (rc < 0) {
        QalCallAtSetError(rc, true, 0);
        return -1;
    }
    if (result.Head()->result < 0) {
        QalSetErrno(result.Head()->err);
        return 1;
    }
    return 0;
}

int QalGetFileTimes(int fd, QalFileTimes* out)
{
    struct stat st;
    if (fstat(fd, &st) != 0) {
        QalFailErrno();
        return 1;
    }
    // Fills a whole record to share the conversion in FillRaw; only the times leave the function.
    QalRawFileInfo info;
    FillRaw(st, &info);
    *out = info.times;
    return 0;
}

int QalPathGetRawInfo(const char* path, const _qal_filename_attrs_t_* attrs, void* out, uint32_t* size)
{
    // The caller's size is saved before it is overwritten. The required size is stored even on
    // failure, so a first call with 0 can ask for it.
    uint32_t announced = *size;
    *size = sizeof(QalRawFileInfo);
    if (announced < sizeof(QalRawFileInfo) || out == nullptr) {
        QalSetErrorCode(QAL_ERR_INSUFFICIENT_BUFFER);
        return -1;
    }
    // A name that designates an extended attribute has no raw info of its own.
    if (QalAttrsHas(attrs, QAL_ATTR_XATTR_NAME)) {
        QalSetErrno(EPERM);
        return -1;
    }
    QalRawFileInfo info;
    // Some paths stand for an open descriptor; a number of 0 or more selects it, and the path is
    // then not opened or looked up.
    int n = QalFdPathNumber(path);
    if (n >= 0) {
        struct stat st;
        if (fstat(n, &st) != 0)
            return QalFailErrno();
        FillRaw(st, &info);
    } else if (QalIsLongPath(path)) {
        CParamStructHelper<call_raw_info_ret_t> result;
        // The last error is already set in there, so it must not be overwritten from errno here.
        if (QalCallAtRecord(QAL_CALLAT_GET_RAW_INFO, path, nullptr, &result) != 0)
            return -1;
        info = result.Head()->info;
    } else if (QalRawInfoRead(path, &info) != 0) {
        return QalFailErrno();
    }
    memcpy(out, &info, sizeof info);
    return 0;
}

int QalFileGetRawInfo(QalFile* file, void* out, uint32_t* size)
{
    uint32_t announced = *size;
    *size = sizeof(QalRawFileInfo);
    if (announced < sizeof(QalRawFileInfo) || out == nullptr) {
        QalSetErrorCode(QAL_ERR_INSUFFICIENT_BUFFER);
        return -1;
    }
    if (file->attrName != nullptr) {
        QalSetErrno(EPERM);
        return -1;
    }
    struct stat st;
    // Goes through the stream's descriptor, so it works even if the file has been renamed since it
    // was opened.
    if (fstat(fileno(file->stream), &st) != 0)
        return QalFailErrno();
    QalRawFileInfo info;
    FillRaw(st, &info);
    memcpy(out, &info, sizeof info);
    return 0;
}

int QalPathSetRawInfo(const char* path, const _qal_filename_attrs_t_* attrs, const void* info, uint32_t size)
{
    QalRawFileInfo record;
    // The size is checked before the path is looked at, so a malformed record changes nothing.
    if (!TakeRecord(info, size, &record))
        return -1;
    if (QalAttrsHas(attrs, QAL_ATTR_XATTR_NAME)) {
        QalSetErrno(EPERM);
        return -1;
    }
    int n = QalFdPathNumber(path);
    if (n >= 0)
        return ApplyToFd(n, record) == 0 ? 0 : QalFailErrno();
    if (!QalIsLongPath(path))
        return QalRawInfoApply(path, &record) == 0 ? 0 : QalFailErrno();
    CParamStructHelper<call_raw_info_arg_t> arg;
    if (arg.Head() == nullptr) {
        QalSetErrno(ENOMEM);
        return -1;
    }
    // The child checks the magic of its copy; a wrong one comes back as EINVAL in the reply.
    arg.Head()->info = record;
    return QalCallAtBase(QAL_CALLAT_SET_RAW_INFO, path, &arg);
}

int QalFileApplyRawInfo(QalFile* file, const void* info, uint32_t size)
{
    if (file->attrName != nullptr) {
        QalSetErrno(EPERM);
        return -1;
    }
    QalRawFileInfo record;
    if (!TakeRecord(info, size, &record))
        return -1;
    // Pending writes would otherwise change the times afterwards.
    if (QalFileFlush(file) != 0)
        return -1;
    return ApplyToFd(fileno(file->stream), record) == 0 ? 0 : QalFailErrno();
}
