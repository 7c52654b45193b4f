// CTempStream: a stream held in memory up to a threshold (1 MiB by default)
// and in a spill file beyond it, with an optional maximum size and a running
// SHA-1 of data written in order from offset 0. A stream lends its contents
// to a second object of the same process through a kind-7 record that it adds
// to its own list: the borrower shares the memory part in place up to the
// lender's threshold and opens the same spill file by name (a lender that has
// none makes it first), and hands its length back at close.
//
// The memory part and the cell that receives a borrower's length live in a
// reference-counted block. Before lending, the lender reserves the memory
// part at the full threshold, so borrowed pointers never move, and each
// borrower keeps the block alive for as long as it uses it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "base/sha1.h"
#include "streams/file_stream.h"
#include "streams/stream.h"

constexpr uint32_t kTempStreamThreshold = 0x100000;

// Kind-7 record: native pointers, native layout.
struct StreamLendRecord
{
    uint32_t size; // sizeof the record as built
    uint32_t reserved;
    uint64_t bytes; // bytes held in the lender's memory part
    uint8_t* memory;
    uint64_t* returnedLength;
};
// Shorter records are refused; the length cell is taken only from whole ones.
constexpr uint32_t kLendRecordMinSize = offsetof(StreamLendRecord, memory) + sizeof(uint8_t*);

// The memory part of a temporary stream and the cell into which a borrower
// writes its length. Shared between a lender and its borrowers.
struct TempMemoryBlock
{
    std::atomic<uint32_t> refs{1};
    uint64_t returnedLength = kStreamNoPosition; // read and written atomically
    uint8_t* data = nullptr;                     // owned bytes [0, length)
    size_t length = 0;
    size_t capacity = 0;
    // Bytes of the memory part that borrowers use: the lender's threshold,
    // zeroed past its bytes at the handover, so that what a borrower writes
    // below it lands where the lender reads.
    size_t room = 0;
    // For a borrower's block: the lender's block, kept alive, and the memory
    // of it that this stream uses (and lends on).
    TempMemoryBlock* source = nullptr;
    uint8_t* borrowed = nullptr;

    static TempMemoryBlock* New();
    void Retain() { refs.fetch_add(1, std::memory_order_relaxed); }
    void Release();
    bool Lent() const { return refs.load(std::memory_order_acquire) > 1; }
    // Grows the owned bytes' room to at least size; never moves lent bytes.
    bool Reserve(size_t size, size_t limit);
};

class CTempStream : public CStream
{
public:
    CTempStream();
    ~CTempStream() override;

    using CStream::GetInfo;

    uint32_t Create(const char* name, const _qal_filename_attrs_t_* attrs, uint32_t mode,
                    const char* unused) override;
    uint32_t Open(uint32_t mode) override;
    uint32_t Close() override;
    void Flush() override;
    uint32_t Read(int64_t offset, void* buffer, uint32_t length) override;
    uint32_t Write(int64_t offset, const void* buffer, uint32_t length) override;
    uint64_t LSeek(int64_t offset, uint32_t whence) override;
    uint64_t GetLength() override;
    // Adds the kind-7 record lending the contents (and kind 15 with the
    // digest of a closed stream).
    bool GetNameAndAttrs(char** name, _qal_filename_attrs_t_** attrs) override;
    // The digest record (when valid and not open for writing) and the
    // maximum size.
    uint32_t GetInfo(SORINTH_RAW_ATTRIBUTE* buffer, uint32_t* size) override;
    // Maximum size, name prefix (no "/" or ".."), threshold (only while the
    // memory part is empty and its own); then the spill file's records.
    uint32_t SetInfo(const SORINTH_RAW_ATTRIBUTE* records, uint32_t size) override;
    // True when the length is not 0.
    bool Exist() override;
    // Gives the spill file a name (a new temporary file when the stream has
    // none) and opens it.
    virtual bool OpenSpillFile();

    uint32_t Threshold() const { return threshold_; }
    const char* Prefix() const { return prefix_; }
    bool IsOpen() const { return open_; }
    bool SpillOpen() const { return spill_.IsOpen(); }
    // The bytes the memory part holds: the threshold for external memory.
    uint64_t MemorySize() const;

protected:
    // Sets the length to the position (a write of length 0), whether or not
    // the stream is open for writing.
    uint32_t SetLengthAtPosition();
    // Builds and adds the kind-7 record when lend is set, kind 15 when the
    // digest is valid, and hands out name and list.
    bool HandOutContents(char** name, _qal_filename_attrs_t_** attrs, bool lend);
    // Drops the owned memory part (a lent one stays with its borrowers).
    bool ResetOwnMemory();
    void CutOwnMemory(uint64_t length);
    const uint8_t* MemoryStart() const;
    bool HashValid() const { return hashed_ != kStreamNoPosition; }

    TempMemoryBlock* own_ = nullptr;
    uint8_t* external_ = nullptr;
    uint32_t threshold_ = kTempStreamThreshold;
    CFileStream spill_;
    uint32_t openMode_ = 0;
    uint64_t position_ = 0;
    uint64_t length_ = 0;
    bool open_ = false;
    bool createdSpill_ = false;
    Sha1Context hash_{};
    uint64_t hashed_ = kStreamNoPosition;
    uint8_t digest_[20] = {};
    uint32_t maxSize_ = 0;
    char prefix_[8] = "QAL";
    uint64_t* returnedTarget_ = nullptr;

private:
    bool WriteMemory(const uint8_t* bytes, uint32_t count);
    bool FillOwnMemoryTo(uint64_t size);
    void HashBytes(const uint8_t* bytes, uint32_t count);
    bool TakeLendRecord(uint32_t* result);
    // Makes the spill file and gives the stream its name, without opening it.
    bool NameSpillFile();
    uint32_t SpillMode() const;
};

// Loads and stores of the length cells shared with other streams.
uint64_t TempCellLoad(const uint64_t* cell);
void TempCellStore(uint64_t* cell, uint64_t value);
