/*
 * Reads, writes, removes and lists extended attributes, addressed by descriptor or by path.
 * Descriptors and ordinary paths go through Target to the system calls; paths that QalIsLongPath
 * picks out have their arguments packed into one block and sent through QalCallAt or
 * QalCallAtBase. The system calls know no offset, so access at a position reads the whole value
 * and cuts or patches it in memory. Listing is a sequence of open, next until the end, and close,
 * with the list owning the memory it hands out.
 */
#include "qal/qal_xattr.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <linux/limits.h>
#include <string>
#include <sys/xattr.h>
#include <vector>

#include "qal/qal_error.h"
#include "qal/qal_file.h"
#include "qal/qal_fsops.h"
#include "qal/qal_internal.h"
#include "qal/qal_longpath.h"

namespace {

constexpr const char kUserPrefix[] = "user.";
// Without the terminator, so 5.
constexpr size_t kUserPrefixLength = sizeof kUserPrefix - 1;
constexpr uint32_t kPathSpare = 256;

// The dot belongs to the match: "user.a" has a namespace, "username" does not and becomes
// "user.username".
bool HasNamespace(const char* name)
{
    static const char* const kNamespaces[] = {"user.", "trusted.", "security.", "system."};
    for (const char* ns : kNamespaces) {
        if (strncmp(name, ns, strlen(ns)) == 0)
            return true;
    }
    return false;
}

std::string SystemName(const char* name)
{
    if (HasNamespace(name))
        return name;
    return std::string(kUserPrefix) + name;
}

// One attribute of a descriptor (fd >= 0) or of a path.
struct Target
{
    // Decides which call is used; path is looked at only when this is negative.
    int fd;
    const char* path;

    ssize_t Get(const std::string& name, void* buffer, size_t size) const
    {
        return fd >= 0 ? fgetxattr(fd, name.c_str(), buffer, size)
                       : getxattr(path, name.c_str(), buffer, size);
    }
    int Set(const std::string& name, const void* data, size_t size) const
    {
        // Flags of 0 create the attribute or replace an existing one.
        return fd >= 0 ? fsetxattr(fd, name.c_str(), data, size, 0)
                       : setxattr(path, name.c_str(), data, size, 0);
    }
    int Remove(const std::string& name) const
    {
        return fd >= 0 ? fremovexattr(fd, name.c_str()) : removexattr(path, name.c_str());
    }

    // The whole value; false with errno set.
    bool ReadWhole(const std::string& name, std::vector<uint8_t>& out) const
    {
        // Asks for the length, then reads. If the value grew in between, the read fails with
        // ERANGE and the loop starts over; if it shrank, the second resize trims the buffer.
        for (;;) {
            ssize_t length = Get(name, nullptr, 0);
            if (length < 0)
                return false;
            out.resize(static_cast<size_t>(length));
            ssize_t got = Get(name, out.data(), out.size());
            if (got >= 0) {
                out.resize(static_cast<size_t>(got));
                return true;
            }
            if (errno != ERANGE)
                return false;
        }
    }
};

// Up to `size` bytes of the whole value from `position` on; 0 past its end.
ssize_t ReadSlice(const Target& target, const std::string& sysName, uint64_t position, void* buffer,
                  size_t size)
{
    std::vector<uint8_t> value;
    if (!target.ReadWhole(sysName, value))
        return QalFailErrno();
    if (position >= value.size())
        return 0;
    // For a value of 10 bytes, position 6 and size 8 this gives 4. The subtraction cannot wrap,
    // since positions at or past the end have already returned.
    size_t n = std::min<size_t>(size, value.size() - position);
    memcpy(buffer, value.data() + position, n);
    return static_cast<ssize_t>(n);
}

ssize_t GetAt(const Target& target, const char* name, void* buffer, uint32_t size, uint32_t position)
{
    std::string sysName = SystemName(name);
    // At position 0 the system call answers directly, so a buffer too small for the value fails
    // with ERANGE, whereas ReadSlice would return the part that fits. A null buffer with size 0
    // asks for the length, and that is the length of the whole value whatever the position.
    if (position == 0 || (buffer == nullptr && size == 0)) {
        ssize_t n = target.Get(sysName, buffer, size);
        return n < 0 ? QalFailErrno() : n;
    }
    return ReadSlice(target, sysName, position, buffer, size);
}

// Rewrites the whole value with `n` bytes placed at `position`.
int SpliceWrite(const Target& target, const std::string& sysName, uint64_t position, const void* data,
                size_t n)
{
    // The order matters: the subtraction is valid only once position is known to be within the
    // limit. With the limit of 65536, position 65000 leaves room for 536 bytes. Checking up front
    // also avoids a huge resize below.
    if (position > XATTR_SIZE_MAX || n > XATTR_SIZE_MAX - position) {
        errno = E2BIG;
        return QalFailErrno();
    }
    std::vector<uint8_t> value;
    if (!target.ReadWhole(sysName, value)) {
        // A missing attribute counts as an empty value, so the write creates it; other read errors
        // end the call.
        if (errno != ENODATA)
            return QalFailErrno();
        value.clear();
    }
    // The value only grows here, and bytes behind the written range survive. Writing 2 bytes at
    // position 5 of a 3-byte value gives 7 bytes, with bytes 3 and 4 zero.
    if (value.size() < position + n)
        value.resize(position + n);
    // With nothing to write, data may be null, which memcpy must not be given.
    if (n != 0)
        memcpy(value.data() + position, data, n);
    return target.Set(sysName, value.data(), value.size()) == 0 ? 0 : QalFailErrno();
}

int SetAt(const Target& target, const char* name, const void* data, uint32_t size, uint32_t position)
{
    std::string sysName = SystemName(name);
    // Position 0 replaces the whole value: 4 bytes written over 10 leave 4. SpliceWrite at
    // position 0 would keep the last 6, which is what QalXattrStreamWrite does.
    if (position == 0)
        return target.Set(sysName, data, size) == 0 ? 0 : QalFailErrno();
    return SpliceWrite(target, sysName, position, data, size);
}

// Keeps the names of the user namespace, without their prefix.
size_t KeepUserNames(char* names, size_t length)
{
    // Packs the kept names at the front of the same buffer and returns the bytes used. "user.a",
    // "security.b" and "user.cd" become "a" and "cd", 5 bytes with their terminators.
    size_t out = 0;
    for (size_t at = 0; at < length;) {
        const char* name = names + at;
        // Bounded by the remaining bytes, so a last name without a terminator does not lead the
        // scan out of the buffer.
        size_t n = strnlen(name, length - at);
        at += n + 1;
        // Strictly longer than the prefix, so a bare "user." is dropped instead of leaving an
        // empty name.
        if (n > kUserPrefixLength && strncmp(name, kUserPrefix, kUserPrefixLength) == 0) {
            // Source and target can overlap, hence memmove. Each kept name shrinks by the prefix,
            // so the write position stays behind the names not yet read.
            memmove(names + out, name + kUserPrefixLength, n - kUserPrefixLength);
            out += n - kUserPrefixLength;
            names[out++] = '\0';
        }
    }
    return out;
}

} // namespace

ssize_t QalFdGetXattr(int fd, const char* name, void* buffer, uint32_t size, uint32_t position)
{
    return GetAt(Target{fd, nullptr}, name, buffer, size, position);
}

ssize_t QalPathGetXattr(const char* path, const char* name, void* buffer, uint32_t size, uint32_t position)
{
    if (!QalIsLongPath(path))
        return GetAt(Target{-1, path}, name, buffer, size, position);
    CParamStructHelper<call_get_xattr_arg_t> arg;
    CParamStructHelper<call_xattr_ret_t> result;
    // The name is packed as given, with its terminator; SystemName is not applied on this route.
    ssize_t nameOffset = arg.Append(name, strlen(name) + 1);
    if (nameOffset < 0 || arg.Head() == nullptr || result.Head() == nullptr) {
        QalSetErrnoError(ENOMEM);
        return -1;
    }
    arg.Head()->nameOffset = static_cast<uint32_t>(nameOffset);
    arg.Head()->size = size;
    arg.Head()->position = position;
    int rc = QalCallAt(QAL_CALLAT_GET_XATTR, path, &arg, &result);
    const call_xattr_ret_t* head = result.Head();
    // Failure has two levels: rc tells whether the call itself went through, result whether the
    // operation did. The error number in the reply is used only when rc is good.
    if (rc < 0 || head->result < 0) {
        QalCallAtSetError(rc, true, rc < 0 ? 0 : head->err);
        return -1;
    }
    if (size != 0 && buffer != nullptr && head->dataOffset != 0) {
        // Limited to the caller's buffer, and then copied only if the range lies within the reply
        // received. The return value is still the reported result, even when fewer bytes were
        // copied.
        size_t n = std::min<size_t>(static_cast<size_t>(head->result), size);
        if (head->dataOffset + n <= result.Length())
            memcpy(buffer, result.Data() + head->dataOffset, n);
    }
    return head->result;
}

int QalFdSetXattr(int fd, const char* name, const void* data, uint32_t size, uint32_t position)
{
    return SetAt(Target{fd, nullptr}, name, data, size, position);
}

int QalPathSetXattr(const char* path, const char* name, const void* data, uint32_t size, uint32_t position)
{
    if (!QalIsLongPath(path))
        return SetAt(Target{-1, path}, name, data, size, position);
    CParamStructHelper<call_set_xattr_arg_t> arg;
    ssize_t nameOffset = arg.Append(name, strlen(name) + 1);
    // An empty value appends nothing and is sent with offset 0 and size 0.
    ssize_t dataOffset = size == 0 ? 0 : arg.Append(data, size);
    if (nameOffset < 0 || dataOffset < 0 || arg.Head() == nullptr) {
        QalSetErrnoError(ENOMEM);
        return -1;
    }
    arg.Head()->nameOffset = static_cast<uint32_t>(nameOffset);
    arg.Head()->size = size;
    arg.Head()->position = position;
    arg.Head()->dataOffset = static_cast<uint32_t>(dataOffset);
    return QalCallAtBase(QAL_CALLAT_SET_XATTR, path, &arg);
}

int QalFdRemoveXattr(int fd, const char* name)
{
    return Target{fd, nullptr}.Remove(SystemName(name)) == 0 ? 0 : QalFailErrno();
}

int QalPathRemoveXattr(const char* path, const char* name)
{
    if (!QalIsLongPath(path))
        return Target{-1, path}.Remove(SystemName(name)) == 0 ? 0 : QalFailErrno();
    CParamStructHelper<call_name_arg_t> arg;
    ssize_t nameOffset = arg.Append(name, strlen(name) + 1);
    if (nameOffset < 0 || arg.Head() == nullptr) {
        QalSetErrnoError(ENOMEM);
        return -1;
    }
    arg.Head()->nameOffset = static_cast<uint32_t>(nameOffset);
    return QalCallAtBase(QAL_CALLAT_REMOVE_XATTR, path, &arg);
}

// Unlike QalFdGetXattr it slices even at position 0, so a short buffer receives the first part of
// the value instead of an error. Each call reads the whole value again.
ssize_t QalXattrStreamRead(int fd, const char* name, uint64_t position, void* buffer, uint32_t n)
{
    return ReadSlice(Target{fd, nullptr}, SystemName(name), position, buffer, n);
}

int QalXattrStreamWrite(int fd, const char* name, uint64_t position, const void* data, uint32_t n)
{
    return SpliceWrite(Target{fd, nullptr}, SystemName(name), position, data, n);
}

// Attributes outside the user namespace do not count, and errors give 0 just like a file without
// attributes.
int QalFileHasXattrs(QalFile* file)
{
    int fd = QalFileDescriptor(file);
    if (fd < 0)
        return 0;
    for (;;) {
        ssize_t length = flistxattr(fd, nullptr, 0);
        if (length <= 0)
            return 0;
        std::vector<char> names(static_cast<size_t>(length));
        // The list may have grown since its length was taken; ERANGE then means asking again.
        ssize_t got = flistxattr(fd, names.data(), names.size());
        if (got < 0 && errno == ERANGE)
            continue;
        if (got <= 0)
            return 0;
        return KeepUserNames(names.data(), static_cast<size_t>(got)) > 0 ? 1 : 0;
    }
}

// Null stands both for failure and for a path without user attributes; the last error is set here
// only for failure. A list that is returned must go to QalXattrListClose.
QalXattrList* QalXattrListOpen(const char* path, const _qal_filename_attrs_t_* attrs)
{
    ssize_t length = listxattr(path, nullptr, 0);
    if (length < 0) {
        QalFailErrno();
        return nullptr;
    }
    if (length == 0)
        return nullptr;
    char* names = static_cast<char*>(malloc(static_cast<size_t>(length)));
    if (names == nullptr) {
        QalFailErrno();
        return nullptr;
    }
    ssize_t got = listxattr(path, names, static_cast<size_t>(length));
    if (got < 0) {
        QalFailErrno();
        free(names);
        return nullptr;
    }
    size_t kept = KeepUserNames(names, static_cast<size_t>(got));
    if (kept == 0) {
        free(names);
        return nullptr;
    }

    uint32_t attributes = 0;
    bool statFailed = QalPathStat(path, attrs, nullptr, nullptr, &attributes) != 0;
    char resolved[1024];
    // A symbolic link is reported under the path it resolves to. If it cannot be resolved, the
    // path stays as given.
    const char* listPath = path;
    if (!statFailed && (attributes & QAL_FILE_ATTR_SYMLINK) != 0 &&
        QalRealPath(path, attrs, resolved, sizeof resolved) == 0)
        listPath = resolved;
    size_t pathLength = strlen(listPath);
    // Trailing slashes are dropped, but the root keeps its single one.
    while (pathLength > 1 && listPath[pathLength - 1] == '/')
        --pathLength;

    QalXattrList* list = static_cast<QalXattrList*>(calloc(1, sizeof(QalXattrList)));
    // Room for the path, its terminator and the spare bytes recorded in the list.
    char* pathCopy = static_cast<char*>(malloc(pathLength + kPathSpare + 1));
    if (list == nullptr || pathCopy == nullptr) {
        // The two allocations are tested together; freeing the one that failed is harmless, as
        // free accepts null.
        QalFailErrno();
        free(list);
        free(pathCopy);
        free(names);
        return nullptr;
    }
    memcpy(pathCopy, listPath, pathLength);
    pathCopy[pathLength] = '\0';
    list->path = pathCopy;
    list->spare = kPathSpare;
    // For a directory, or a path whose attributes could not be read, the names are discarded: the
    // list exists but QalXattrListNext reports its end at once. Here pathLength also counts the
    // terminator, so "/a" gives 3, where the other branch would give 2.
    if (statFailed || (attributes & QAL_FILE_ATTR_DIRECTORY) != 0) {
        free(names);
        list->pathLength = static_cast<uint32_t>(pathLength + 1);
    } else {
        // The list takes over the buffer, and QalXattrListClose frees it.
        list->names = names;
        list->cursor = names;
        list->namesLength = static_cast<uint32_t>(kept);
        list->pathLength = static_cast<uint32_t>(pathLength);
    }
    return list;
}

int QalXattrListNext(QalXattrList* list, const char** path, const char** name)
{
    // Covers a null list, one opened without names, and one read to its end, with the same
    // end-of-file error.
    if (list == nullptr || list->names == nullptr || list->cursor >= list->names + list->namesLength) {
        QalSetErrorCode(QAL_ERR_EOF);
        return -1;
    }
    // Both results point into the list's own memory and are valid until it is closed. Either
    // pointer may be null.
    if (path != nullptr)
        *path = list->path;
    if (name != nullptr)
        *name = list->cursor;
    // Steps over the name and its terminator, to the next name or to the end of the buffer.
    list->cursor += strlen(list->cursor) + 1;
    return 0;
}

int QalXattrListClose(QalXattrList* list)
{
    if (list != nullptr) {
        free(list->names);
        free(list->path);
        free(list);
    }
    return 0;
}
