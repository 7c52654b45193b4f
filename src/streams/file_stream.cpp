/*
 * Carries stream calls to a named OS file, adding scrambled contents, a restored access time and a
 * cached position. Create fixes the name, attributes and option flags, then runs Open, which turns
 * mode bits into access and disposition. Reads, writes and seeks need the open file, while queries
 * such as GetLength and GetAttrs fall back to the name. Read, Write and LSeek share position_:
 * success updates it, an OS failure marks it unknown until it is asked for again. Delete and
 * Rename close the file before they touch its name.
 */
#include "streams/file_stream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <vector>

#include "qal/qal_dir.h"
#include "qal/qal_error.h"
#include "qal/qal_file.h"
#include "qal/qal_file_attrs.h"
#include "qal/qal_fsops.h"
#include "qal/qal_xattr.h"
#include "streams/scramble.h"

namespace {

// Largest piece scrambled at once: a 150000-byte write goes out as 65536, 65536 and 18928 bytes.
constexpr uint32_t kScrambleChunk = 65536;
constexpr uint32_t kRawInfoFirstSize = 256;
// Set on a file before it is removed: clears a read-only mark where the OS
// layer has one.
constexpr uint32_t kDeleteAttributes = 0x20;

// Pairs a hint bit of the stream mode with the bit that Open adds to the access word for it.
struct HintFlag
{
    uint32_t modeBit;
    uint32_t openFlag;
};
constexpr HintFlag kHintFlags[] = {
    {STREAM_MODE_HINT_1, 0x200000}, {STREAM_MODE_HINT_2, 0x80000}, {STREAM_MODE_HINT_3, 0x20000},
    {STREAM_MODE_HINT_4, 0x100000}, {STREAM_MODE_HINT_5, 0x40000},
};

// Attributes for a scrambled temporary file. Create copies them to the heap, because attrs is
// released with free.
const uint32_t kScrambledList[] = {QAL_ATTR_SCRAMBLED, 0, QAL_ATTR_END, 0};

} // namespace

CFileStream::~CFileStream()
{
    // Inside a destructor this resolves to the Close of this class, so an override in a derived
    // class does not run.
    Close();
}

uint32_t CFileStream::Create(const char* newName, const _qal_filename_attrs_t_* newAttrs, uint32_t mode,
                             const char*)
{
    if (newName != nullptr) {
        if (!SetNameAndAttrs(newName, newAttrs)) {
            free(name);
            name = nullptr;
            free(attrs);
            attrs = nullptr;
            return STREAM_NO_MEMORY;
        }
        // For a named file the attribute records alone decide about scrambling;
        // STREAM_MODE_SCRAMBLED is looked at only for a temporary file.
        scrambled_ = QalAttrsHas(attrs, QAL_ATTR_SCRAMBLED) != 0;
    } else {
        if (!MakeTempName("QAL"))
            return STREAM_NO_TEMP_FILE;
        if ((mode & STREAM_MODE_SCRAMBLED) != 0) {
            free(attrs);
            attrs = static_cast<_qal_filename_attrs_t_*>(malloc(sizeof kScrambledList));
            if (attrs == nullptr) {
                free(name);
                name = nullptr;
                return STREAM_NO_MEMORY;
            }
            memcpy(attrs, kScrambledList, sizeof kScrambledList);
            scrambled_ = true;
        }
    }
    // These flags must be set before Open, which acts on them. A later direct Open uses the stored
    // flags and ignores the same bits in its own mode.
    checkXattrs_ = (mode & STREAM_MODE_CHECK_XATTRS) != 0;
    preserveTimes_ = (mode & STREAM_MODE_PRESERVE_TIMES) != 0;
    descriptorHook_ = (mode & STREAM_MODE_DESCRIPTOR_HOOK) != 0;
    return Open(mode);
}

uint32_t CFileStream::Open(uint32_t mode)
{
    if (file_ != nullptr)
        return STREAM_ALREADY_OPEN;
    uint32_t access = ((mode & STREAM_MODE_READ) != 0 ? QAL_FILE_ACCESS_READ : 0u) |
                      ((mode & STREAM_MODE_WRITE) != 0 ? QAL_FILE_ACCESS_WRITE : 0u);
    for (const HintFlag& hint : kHintFlags)
        if ((mode & hint.modeBit) != 0)
            access |= hint.openFlag;
    // STREAM_MODE_CREATE_NEW wins when both creation bits are set; with neither, the file must
    // already exist.
    uint32_t disposition = (mode & STREAM_MODE_CREATE_NEW) != 0      ? QAL_FILE_CREATE_NEW
                           : (mode & STREAM_MODE_CREATE_ALWAYS) != 0 ? QAL_FILE_CREATE_ALWAYS
                                                                     : QAL_FILE_OPEN_EXISTING;
    const uint32_t openingBits =
        STREAM_MODE_READ | STREAM_MODE_WRITE | STREAM_MODE_CREATE_NEW | STREAM_MODE_CREATE_ALWAYS;
    // With nothing to open this succeeds, so Create can be used merely to record a name.
    if ((mode & (openingBits | STREAM_MODE_HINTS)) == 0) {
        position_ = 0;
        return STREAM_OK;
    }
    if ((mode & openingBits) == 0)
        return STREAM_BAD_ARGUMENT;
    if (name == nullptr)
        return STREAM_ACCESS_DENIED;
    if (unbuffered_)
        access |= QAL_FILE_ACCESS_UNBUFFERED;
    file_ = QalFileOpen(name, attrs, access, disposition);
    if (file_ == nullptr)
        return StreamLastOsError();
    // The times are taken right after opening, before a read through this stream can change the
    // access time. If they cannot be had, preserving is switched off, so that Close does not write
    // back values that were never read.
    if (preserveTimes_ || descriptorHook_) {
        int fd = QalFileDescriptor(file_);
        if (fd >= 0) {
            QalFileDescriptorHook(fd);
            if (preserveTimes_ && QalGetFileTimes(fd, &savedTimes_) != 0)
                preserveTimes_ = false;
        } else {
            preserveTimes_ = false;
        }
    }
    // Only an answer of 1 counts as having attributes; a failed query is treated like none.
    if (checkXattrs_)
        hasXattrs_ = QalFileHasXattrs(file_) == 1;
    position_ = 0;
    return STREAM_OK;
}

uint32_t CFileStream::Close()
{
    if (file_ == nullptr)
        return STREAM_OK;
    // This must run before QalFileClose, since it needs the descriptor. Only the access time is
    // put back: the other fields come from the file's present times, so a modification made
    // meanwhile keeps its own time. Nothing is set when the access time has not changed.
    if (preserveTimes_) {
        int fd = QalFileDescriptor(file_);
        QalFileTimes now;
        if (fd >= 0 && QalGetFileTimes(fd, &now) == 0 &&
            (now.accessSec != savedTimes_.accessSec || now.accessNsec != savedTimes_.accessNsec)) {
            QalFileTimes restored = now;
            restored.accessSec = savedTimes_.accessSec;
            restored.accessNsec = savedTimes_.accessNsec;
            QalSetFileTimes(fd, nullptr, &restored);
        }
    }
    QalFileClose(file_);
    file_ = nullptr;
    // The buffer lives for one opening; the next scrambled write allocates a new one.
    free(scrambleBuffer_);
    scrambleBuffer_ = nullptr;
    return STREAM_OK;
}

void CFileStream::Flush()
{
    if (file_ != nullptr)
        QalFileFlush(file_);
}

// Makes position_ valid again after a failure dropped it. Callers must have checked file_ first.
bool CFileStream::PositionKnown()
{
    if (position_ != kStreamNoPosition)
        return true;
    // Seeking by 0 from the current place reports the position without moving it.
    int64_t at = QalFileSeek(file_, 0, 1);
    if (at < 0)
        return false;
    position_ = static_cast<uint64_t>(at);
    return true;
}

uint32_t CFileStream::Read(int64_t offset, void* buffer, uint32_t length)
{
    if (file_ == nullptr || (buffer == nullptr && length > 0))
        return kStreamNoCount;
    if (offset != kStreamCurrent && LSeek(offset, 0) == kStreamNoPosition)
        return kStreamNoCount;
    if (!PositionKnown())
        return kStreamNoCount;
    int64_t got = QalFileRead(file_, buffer, length);
    if (got < 0) {
        // After a failed read the OS position is uncertain, so the cached one must not be used for
        // later arithmetic or for skipping a seek.
        position_ = kStreamNoPosition;
        return kStreamNoCount;
    }
    position_ += static_cast<uint64_t>(got);
    // Only the bytes that arrived are descrambled, in place in the caller's buffer.
    if (scrambled_)
        ScrambledFileDescramble(static_cast<uint8_t*>(buffer), static_cast<uint32_t>(got));
    return static_cast<uint32_t>(got);
}

uint32_t CFileStream::Write(int64_t offset, const void* buffer, uint32_t length)
{
    if (file_ == nullptr || (buffer == nullptr && length > 0))
        return kStreamNoCount;
    if (offset != kStreamCurrent && LSeek(offset, 0) == kStreamNoPosition)
        return kStreamNoCount;
    if (!PositionKnown())
        return kStreamNoCount;
    // Truncation needs the exact position, which is why PositionKnown runs before it. Write(100,
    // nullptr, 0) cuts the file at 100 bytes; a null buffer is accepted for this case only.
    if (length == 0) {
        if (QalFileTruncate(file_, position_) != 0) {
            position_ = kStreamNoPosition;
            return kStreamNoCount;
        }
        return 0;
    }
    uint64_t written = 0;
    if (scrambled_) {
        // Allocated on the first scrambled write and kept until Close, so plain files never pay
        // for it.
        if (scrambleBuffer_ == nullptr) {
            scrambleBuffer_ = static_cast<uint8_t*>(malloc(kScrambleChunk));
            if (scrambleBuffer_ == nullptr)
                return kStreamNoCount;
        }
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        while (written < length) {
            uint32_t chunk = std::min<uint32_t>(length - static_cast<uint32_t>(written), kScrambleChunk);
            // The scrambling works in place, so it is done on a copy; the caller's buffer is
            // const.
            memcpy(scrambleBuffer_, bytes + written, chunk);
            ScrambledFileScramble(scrambleBuffer_, chunk);
            int64_t put = QalFileWrite(file_, scrambleBuffer_, chunk);
            if (put < 0) {
                // Earlier chunks stay written: the file position moved.
                position_ = kStreamNoPosition;
                return kStreamNoCount;
            }
            written += static_cast<uint64_t>(put);
            // A short write ends the loop, and the bytes written so far are returned as a count,
            // not as a failure.
            if (put < chunk)
                break;
        }
    } else {
        int64_t put = QalFileWrite(file_, buffer, length);
        if (put < 0) {
            position_ = kStreamNoPosition;
            return kStreamNoCount;
        }
        written = static_cast<uint64_t>(put);
    }
    // Added once for all chunks; the failure paths above return without reaching it.
    position_ += written;
    return static_cast<uint32_t>(written);
}

uint64_t CFileStream::LSeek(int64_t offset, uint32_t whence)
{
    if (file_ == nullptr) {
        QalSetErrorCode(QAL_ERR_INVALID_ARGUMENT);
        return kStreamNoPosition;
    }
    if (whence > 2)
        return kStreamNoPosition;
    // Skips the OS call when the file is already there: at position 4096, both LSeek(4096, 0) and
    // LSeek(0, 1) return at once. Seeks from the end are passed on, as the cached position says
    // nothing about the length.
    if (position_ != kStreamNoPosition &&
        ((whence == 1 && offset == 0) || (whence == 0 && static_cast<uint64_t>(offset) == position_)))
        return position_;
    int64_t at = QalFileSeek(file_, offset, whence);
    if (at < 0) {
        position_ = kStreamNoPosition;
        return kStreamNoPosition;
    }
    position_ = static_cast<uint64_t>(at);
    return position_;
}

uint64_t CFileStream::GetLength()
{
    // An open file is asked through its handle, a closed one through its name and attributes; a
    // stream with neither has no length.
    uint64_t size = 0;
    if (file_ != nullptr)
        return QalFileStat(file_, nullptr, &size, nullptr) == 0 ? size : kStreamNoPosition;
    if (name != nullptr)
        return QalPathStat(name, attrs, nullptr, &size, nullptr) == 0 ? size : kStreamNoPosition;
    return kStreamNoPosition;
}

bool CFileStream::GetInfo(uint64_t* a, uint64_t* b, uint64_t* c, uint32_t* d, uint32_t* hasXattrs)
{
    // The first four values are not provided here: asking for one of them fails the whole call and
    // leaves hasXattrs unwritten.
    if (a != nullptr || b != nullptr || c != nullptr || d != nullptr)
        return false;
    // This is the stored flag, set by Open when the check was requested or by RefreshXattrFlag,
    // not a fresh query.
    if (hasXattrs != nullptr)
        *hasXattrs = hasXattrs_ ? 1 : 0;
    return true;
}

int CFileStream::GetRawInfo(void* buffer, uint32_t* size)
{
    if (file_ != nullptr)
        return QalFileGetRawInfo(file_, buffer, size);
    if (name != nullptr)
        return QalPathGetRawInfo(name, attrs, buffer, size);
    // Setting the code here also keeps GetInfo from taking an older QAL_ERR_INSUFFICIENT_BUFFER as
    // a reason to retry.
    QalSetErrorCode(QAL_ERR_NOT_FOUND);
    return -1;
}

uint32_t CFileStream::GetInfo(SORINTH_RAW_ATTRIBUTE* buffer, uint32_t* size)
{
    RawAttrList list;
    std::vector<uint8_t> info(kRawInfoFirstSize);
    uint32_t infoSize = kRawInfoFirstSize;
    int rc = GetRawInfo(info.data(), &infoSize);
    // The first try uses 256 bytes. If the OS layer asks for more, say 600, the buffer grows to
    // 600 and the call is repeated once. The size comparison makes sure that a retry really has
    // more room.
    if (rc != 0 && QalGetErrorCode() == QAL_ERR_INSUFFICIENT_BUFFER && infoSize > info.size()) {
        info.resize(infoSize);
        rc = GetRawInfo(info.data(), &infoSize);
    }
    // When the information cannot be read, the list is handed out without this record. The minimum
    // keeps Add from reading past the vector if a larger size was reported.
    if (rc == 0)
        list.Add(RAW_ATTR_FILE_INFO, info.data(),
                 std::min<uint32_t>(infoSize, static_cast<uint32_t>(info.size())));
    return list.HandOut(buffer, size);
}

uint32_t CFileStream::SetInfo(const SORINTH_RAW_ATTRIBUTE* records, uint32_t size)
{
    // Records of other kinds are passed over. The callback returns true whatever the OS call gave,
    // so a failure to apply the information does not show in the result.
    return RawAttrForEach(records, size, [&](uint32_t id, const uint8_t* data, uint32_t length) {
        if (id != RAW_ATTR_FILE_INFO)
            return true;
        if (file_ != nullptr)
            QalFileApplyRawInfo(file_, data, length);
        else if (name != nullptr)
            QalPathSetRawInfo(name, attrs, data, length);
        return true;
    });
}

bool CFileStream::GetAttrs(uint32_t* bits)
{
    // Without a place for the bits nothing is queried and the call counts as successful.
    if (bits == nullptr)
        return true;
    if (file_ != nullptr)
        return QalFileStat(file_, nullptr, nullptr, bits) == 0;
    if (name != nullptr)
        return QalPathStat(name, attrs, nullptr, nullptr, bits) == 0;
    return false;
}

bool CFileStream::SetAttrs(uint32_t bits)
{
    if (file_ != nullptr || name == nullptr)
        return false;
    return QalPathSetAttributes(name, attrs, bits) == 0;
}

bool CFileStream::Exist()
{
    if (name == nullptr)
        return false;
    // A name holding pattern characters is first looked for as it is.
    struct stat st;
    // lstat does not follow links, so a symbolic link whose target is gone still exists here. A
    // file literally named "a[1].txt" is found by this step, before the brackets are read as a
    // pattern.
    if (lstat(name, &st) == 0)
        return true;
    QalGlob* glob = QalGlobBegin(name);
    if (glob == nullptr)
        return false;
    // One match is enough, so the search is ended without looking at its results.
    QalGlobEnd(glob);
    return true;
}

int CFileStream::Unlink()
{
    if (name == nullptr) {
        QalSetErrorCode(QAL_ERR_ACCESS_DENIED);
        return -1;
    }
    return QalFileRemove(name, attrs);
}

uint32_t CFileStream::Delete(uint32_t)
{
    // Closing first lets Close put the access time back while the descriptor is still open. The
    // result of the attribute change is ignored, because Unlink decides whether the removal
    // worked.
    Close();
    if (name != nullptr)
        QalPathSetAttributes(name, attrs, kDeleteAttributes);
    if (Unlink() == 0)
        return STREAM_OK;
    uint32_t rc = StreamLastOsError();
    return rc == STREAM_NOT_FOUND || rc == STREAM_PATH_NOT_FOUND ? STREAM_OK : rc;
}

uint32_t CFileStream::Rename(const char* newName, const _qal_filename_attrs_t_* newAttrs, uint32_t flags)
{
    if (newName == nullptr)
        return STREAM_BAD_ARGUMENT;
    if (name == nullptr)
        return STREAM_ACCESS_DENIED;
    // The stream stays closed afterwards, whether or not the rename works. The old name is
    // replaced only after the OS layer has succeeded, so a failed rename leaves the stream naming
    // the old file.
    Close();
    if (QalFileRename(name, attrs, newName, newAttrs, flags) != 0)
        return StreamLastOsError();
    // STREAM_NO_MEMORY at this point means that the file itself has already been renamed.
    return SetNameAndAttrs(newName, newAttrs) ? STREAM_OK : STREAM_NO_MEMORY;
}

void CFileStream::RefreshXattrFlag()
{
    // On a closed stream the last known flag is kept.
    if (file_ != nullptr)
        hasXattrs_ = QalFileHasXattrs(file_) == 1;
}
