// CSharedTempStream: a temporary stream whose memory part can be moved into a
// named shared-memory segment, so that another process opens the same
// contents from a kind-13 record. The segment holds the memory part and one
// trailing u64 length cell, all ones until a writer closes. There is no lock
// across processes: the cell is written at close and read at open.
#pragma once

#include <cstdint>

#include "streams/sync_temp_stream.h"

struct QalShm;

// Kind-13 header, followed by the segment name in UTF-16LE with a 0 unit.
#pragma pack(push, 1)
struct StreamSharedRecord
{
    uint32_t headerSize;
    uint32_t reserved;
    uint64_t memorySize;
    uint32_t nameOffset;
    uint32_t cellOffset;
    uint32_t reserved2;
};
#pragma pack(pop)
static_assert(sizeof(StreamSharedRecord) == 28);
static_assert(offsetof(StreamSharedRecord, memorySize) == 8 && offsetof(StreamSharedRecord, nameOffset) == 16 &&
              offsetof(StreamSharedRecord, cellOffset) == 20);
// Shorter records are refused; the cell offset is taken from whole headers.
constexpr uint32_t kSharedRecordMinSize = offsetof(StreamSharedRecord, cellOffset);

class CSharedTempStream : public CSynchronizedTempStream
{
public:
    CSharedTempStream();
    ~CSharedTempStream() override;

    void DestroyNotify() override;
    uint32_t Create(const char* name, const _qal_filename_attrs_t_* attrs, uint32_t mode, const char* unused) override;
    // Attaches the named segment with the access asked for (7003 when it
    // cannot be attached or is smaller than the record says).
    uint32_t Open(uint32_t mode) override;
    uint32_t Close() override;
    // Hands out a kind-13 record and never a kind-7 one.
    bool GetNameAndAttrs(char** name, _qal_filename_attrs_t_** attrs) override;
    bool OpenSpillFile() override;

    const char* SegmentName() const { return segmentName_; }
    bool HasSegment() const { return segment_ != nullptr; }
    uint64_t SegmentSize() const { return segmentSize_; }
    const uint8_t* SegmentAddress() const { return external_; }

private:
    bool MoveToShared();

    QalShm* segment_ = nullptr;
    char segmentName_[64] = {};
    bool moveToShared_ = false;
    uint32_t attachAccess_ = 0;
    uint32_t cellOffset_ = 0;
    uint64_t segmentSize_ = 0;
};
