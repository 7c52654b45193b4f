/*
 * Lets a temporary stream keep its memory part in a System V shared memory segment, so that
 * another process can open the same contents from a record in the attribute list. Create takes
 * such a record in, Open attaches and checks the segment it names, and GetNameAndAttrs writes a
 * record for the segment held. A stream created in shared mode moves its memory into a new segment
 * at the first spill or at close, or into the spill file when no segment can be made. An 8-byte
 * length cell behind the data carries a length between the sides.
 */
#include "streams/shared_temp_stream.h"

#include <algorithm>
#include <cstring>
#include <sys/shm.h>

#include "base/number_parse.h"
#include "base/tu_charset.h"
#include "base/tu_string.h"
#include "qal/qal_file_attrs.h"
#include "qal/qal_shm.h"

namespace {

constexpr uint32_t kCellSize = sizeof(uint64_t);

// The length cell follows the memory part at the next 8-byte boundary, where
// it can be read and written in one atomic access.
uint32_t CellOffsetAfter(uint32_t memorySize)
{
    return (memorySize + kCellSize - 1) / kCellSize * kCellSize;
}
constexpr uint32_t kNameUnits = 64;

// Bytes of the segment named by its decimal id; 0 when it cannot be had.
uint64_t SegmentBytes(const char* name)
{
    int32_t id = 0;
    const char* end = nullptr;
    // The whole name must be a decimal number that is not negative; an empty name or trailing
    // characters give 0. Open then refuses the segment, as it needs at least the 8 bytes of a
    // cell.
    if (TuStrToInt32(name, &end, 10, 0, &id) != 0 || end == name || *end != '\0' || id < 0)
        return 0;
    struct shmid_ds info;
    if (shmctl(id, IPC_STAT, &info) != 0)
        return 0;
    return info.shm_segsz;
}

} // namespace

CSharedTempStream::CSharedTempStream() : CSynchronizedTempStream(false) {}

CSharedTempStream::~CSharedTempStream()
{
    if (cellOffset_ != 0) {
        // Closes while the segment is still mapped, because returnedTarget_ may point into it.
        MoveToShared();
        CTempStream::Close();
    }
    // The base destructors run after this body, so the pointers into the segment are cleared and
    // cannot be followed once it is released.
    returnedTarget_ = nullptr;
    if (segment_ != nullptr)
        QalShmRelease(segment_);
    segment_ = nullptr;
    external_ = nullptr;
}

void CSharedTempStream::DestroyNotify()
{
    // From here on MoveToShared has nothing to do and reports success, so a later close creates no
    // segment.
    moveToShared_ = false;
}

uint32_t CSharedTempStream::Create(const char* newName, const _qal_filename_attrs_t_* newAttrs, uint32_t mode,
                                   const char* unused)
{
    uint32_t rc =
        CTempStream::Create(newName, newAttrs, mode & ~(STREAM_MODE_READ | STREAM_MODE_WRITE), unused);
    if (rc != STREAM_OK)
        return rc;
    void* data = nullptr;
    uint32_t length = 0;
    uint32_t found =
        attrs != nullptr ? QalAttrsGet(attrs, STREAM_ATTR_SHARED, &data, &length) : QAL_ATTRS_NOT_FOUND;
    if (found == QAL_ATTRS_OK) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        if (length < kSharedRecordMinSize)
            return STREAM_BAD_ARGUMENT;
        // A record shorter than the structure leaves the missing fields 0. Copying also avoids
        // reading through a pointer that may not be aligned.
        StreamSharedRecord record{};
        memcpy(&record, bytes, std::min<size_t>(length, sizeof record));
        // The sum is done in 64 bits so that a huge offset cannot wrap past the check. At least 3
        // bytes are left for the name, and the size limit keeps rounding up to the cell within 32
        // bits.
        if (uint64_t{record.nameOffset} + 2 >= length || record.memorySize > UINT32_MAX - kCellSize)
            return STREAM_BAD_ARGUMENT;
        // The name is read only within the record, and must end there.
        uint32_t available = (length - record.nameOffset) / 2;
        uint16_t units[kNameUnits + 1] = {};
        uint32_t count = 0;
        for (; count < available; ++count) {
            uint16_t unit;
            memcpy(&unit, bytes + record.nameOffset + 2 * count, sizeof unit);
            if (unit == 0)
                break;
            // Longer than any segment name: a cut one would name another.
            if (count == kNameUnits)
                return STREAM_BAD_ARGUMENT;
            units[count] = unit;
        }
        // Every unit up to the record's end was used without meeting a terminator.
        if (count == available)
            return STREAM_BAD_ARGUMENT;
        TuU16ToLocale(units, segmentName_, sizeof segmentName_);
        if (segmentName_[0] == '\0')
            return STREAM_BAD_ARGUMENT;
        threshold_ = static_cast<uint32_t>(record.memorySize);
        external_ = nullptr;
        if (!ResetOwnMemory())
            return STREAM_NO_MEMORY;
        length_ += record.memorySize;
        // The cell is taken only when the record both declares and really contains the full
        // structure; a shorter one has no cell offset to trust.
        if (record.headerSize >= sizeof record && length >= sizeof record)
            cellOffset_ = record.cellOffset;
    } else if (found != QAL_ATTRS_NOT_FOUND) {
        return STREAM_FAILURE;
    }
    // Only a stream that starts empty is moved; one created over existing contents stays where it
    // is.
    moveToShared_ = length_ == 0 && (mode & STREAM_MODE_SHARED) != 0;
    if ((mode & (STREAM_MODE_READ | STREAM_MODE_WRITE)) != 0)
        return Open(mode);
    return STREAM_OK;
}

uint32_t CSharedTempStream::Open(uint32_t mode)
{
    if (open_)
        return STREAM_ALREADY_OPEN;
    uint32_t access = ((mode & STREAM_MODE_READ) != 0 ? QAL_SHM_READ : 0u) |
                      ((mode & STREAM_MODE_WRITE) != 0 ? QAL_SHM_WRITE : 0u);
    // Attaches when there is no segment yet or when the wanted access differs from that of the
    // present mapping; opening again with the same access reuses it.
    if (segmentName_[0] != '\0' && access != 0 && (segment_ == nullptr || attachAccess_ != access)) {
        void* address = nullptr;
        QalShm* attached = QalShmAttach(segmentName_, access, &address);
        if (attached == nullptr)
            return STREAM_CANNOT_OPEN;
        uint64_t size = SegmentBytes(segmentName_);
        // A cell inside the memory part would have a close write its length
        // into the data.
        const bool badCell = cellOffset_ != 0 && (cellOffset_ < threshold_ || cellOffset_ % kCellSize != 0 ||
                                                  size < uint64_t{cellOffset_} + kCellSize);
        // The segment's real size is checked against the sizes the record claimed, so that later
        // accesses stay inside the mapping. With 13 bytes of data and a cell at 16, at least 24
        // bytes are needed; a cell at 8 would lie in the data and is refused.
        if (size < uint64_t{threshold_} + kCellSize || badCell) {
            QalShmRelease(attached);
            return STREAM_CANNOT_OPEN;
        }
        // The old segment is released only after the new one passed its checks, so a refused one
        // leaves the stream with the mapping it had.
        if (segment_ != nullptr)
            QalShmRelease(segment_);
        segment_ = attached;
        segmentSize_ = size;
        attachAccess_ = access;
        external_ = static_cast<uint8_t*>(address);
        if (!ResetOwnMemory())
            return STREAM_NO_MEMORY;
    }
    if (cellOffset_ != 0 && external_ != nullptr) {
        auto* cell = reinterpret_cast<uint64_t*>(external_ + cellOffset_);
        TempCellStore(&own_->returnedLength, TempCellLoad(cell));
        // Only a mapping opened for writing may be stored to; a write through a read-only one
        // would fault.
        returnedTarget_ = (access & QAL_SHM_WRITE) != 0 ? cell : nullptr;
    }
    // Without a memory part the file holds the whole contents, so its size is the stream's length.
    if (name != nullptr && threshold_ == 0) {
        if (!spill_.IsOpen() && spill_.Open(mode) != STREAM_OK)
            return STREAM_CANNOT_OPEN;
        uint64_t size = spill_.GetLength();
        if (size == kStreamNoPosition)
            return STREAM_FAILURE;
        length_ = size;
        CutOwnMemory(size);
    }
    return CTempStream::Open(mode);
}

bool CSharedTempStream::MoveToShared()
{
    // Success here means nothing is left to move: sharing was not asked for, the memory part is
    // empty, or a segment already holds it.
    if (!moveToShared_ || MemorySize() == 0 || segment_ != nullptr)
        return true;
    // Cleared before the work starts, so the move is tried once, whichever way it ends.
    moveToShared_ = false;
    uint32_t memorySize = static_cast<uint32_t>(MemorySize());
    void* address = nullptr;
    const uint32_t cellOffset = CellOffsetAfter(memorySize);
    QalShm* created =
        QalShmCreate(nullptr, segmentName_, sizeof segmentName_, cellOffset + kCellSize, &address, 0);
    if (created != nullptr) {
        // Must come before ResetOwnMemory, while MemoryStart still leads to the data.
        memcpy(address, MemoryStart(), memorySize);
        segment_ = created;
        segmentSize_ = uint64_t{cellOffset} + kCellSize;
        external_ = static_cast<uint8_t*>(address);
        threshold_ = memorySize;
        ResetOwnMemory();
        cellOffset_ = cellOffset;
        // The new cell starts with the value that stands for no length, so it cannot be mistaken
        // for a real one.
        TempCellStore(reinterpret_cast<uint64_t*>(external_ + cellOffset_), kStreamNoPosition);
        attachAccess_ = QAL_SHM_READ | QAL_SHM_WRITE;
        return true;
    }
    // Open attaches whenever a name is set, so none may remain when there is no segment.
    segmentName_[0] = '\0';
    // No segment: the memory part goes to the start of the spill file.
    uint64_t spilled = spill_.GetLength();
    // The memory part is written at offset 0, which would overwrite anything already spilled.
    if (spilled != kStreamNoPosition && spilled != 0)
        return false;
    // The qualified call avoids this class's override, which would call MoveToShared again.
    if (!CTempStream::OpenSpillFile())
        return false;
    if (spill_.Write(0, MemoryStart(), memorySize) != memorySize)
        return false;
    threshold_ = 0;
    external_ = nullptr;
    return ResetOwnMemory();
}

bool CSharedTempStream::OpenSpillFile()
{
    // Moves as soon as the spill file is open and before anything is written to it, because the
    // fallback in MoveToShared needs an empty file.
    return CTempStream::OpenSpillFile() && MoveToShared();
}

uint32_t CSharedTempStream::Close()
{
    // The move comes before the base close, which runs even when the move failed; the failure is
    // then reported in place of the base's result.
    bool moved = MoveToShared();
    uint32_t rc = CTempStream::Close();
    return moved ? rc : STREAM_FAILURE;
}

bool CSharedTempStream::GetNameAndAttrs(char** nameOut, _qal_filename_attrs_t_** attrsOut)
{
    if (segment_ != nullptr) {
        if (segmentName_[0] == '\0')
            return false;
        uint8_t record[sizeof(StreamSharedRecord) + 2 * (kNameUnits + 1)] = {};
        StreamSharedRecord head{};
        head.headerSize = sizeof head;
        head.memorySize = MemorySize();
        head.nameOffset = sizeof head;
        head.cellOffset =
            cellOffset_ != 0 ? cellOffset_ : CellOffsetAfter(static_cast<uint32_t>(head.memorySize));
        memcpy(record, &head, sizeof head);
        uint16_t units[kNameUnits + 1] = {};
        TuLocaleToU16(segmentName_, units, kNameUnits + 1);
        uint32_t count = static_cast<uint32_t>(TuU16Length(units));
        // The terminator is stored too, since Create refuses a name without one. The name "1234"
        // takes 10 bytes after the header.
        memcpy(record + sizeof head, units, 2 * count + 2);
        if (!SetAttr(STREAM_ATTR_SHARED, record, sizeof head + 2 * count + 2))
            return false;
    }
    // Pointers of a kind-7 record mean nothing in another process.
    if (attrs != nullptr)
        QalAttrsRemove(attrs, STREAM_ATTR_LEND);
    return HandOutContents(nameOut, attrsOut, false);
}
