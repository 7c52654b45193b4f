/*
 * Keeps a stream's bytes below threshold_ in memory and the rest in a spill file, where position p
 * sits at offset p - threshold_. Create settles the name, the attributes and a possible lend
 * record; Open must come before Read and Write, which split a request at the threshold and share
 * position_ and length_. Close finishes the digest and stores the length in the lender's cell,
 * which the lender takes over at its next Open. HandOutContents is the lending side: it reserves
 * the memory part, makes sure the spill file has a name, and packs the pointers that
 * TakeLendRecord unpacks.
 */
#include "streams/temp_stream.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/tu_charset.h"
#include "qal/qal_file_attrs.h"

namespace {

constexpr size_t kMinGrowth = 65536;
// At most this many UTF-16 units are taken from a name-prefix record; SetInfo's buffer has one
// more, which stays zero and ends the text.
constexpr uint32_t kPrefixUnits = 64;

bool Writing(uint32_t mode)
{
    return (mode & STREAM_MODE_WRITE) != 0;
}

// A name prefix that could leave the temporary folder is refused.
bool SafePrefix(const char* prefix)
{
    return strchr(prefix, '/') == nullptr && strstr(prefix, "..") == nullptr;
}

} // namespace

// A cell inside a shared segment may sit at any offset; such cells are
// shared across processes without a lock and are copied as bytes.
bool Aligned(const uint64_t* cell)
{
    return reinterpret_cast<uintptr_t>(cell) % std::atomic_ref<uint64_t>::required_alignment == 0;
}

uint64_t TempCellLoad(const uint64_t* cell)
{
    // Using std::atomic_ref on a misaligned object is undefined behaviour, so such a cell is
    // copied without the ordering that the aligned path gives.
    if (!Aligned(cell)) {
        uint64_t value;
        memcpy(&value, cell, sizeof value);
        return value;
    }
    // Acquire pairs with the release in TempCellStore: whoever sees a new length also sees the
    // bytes written before it. The cast is needed because atomic_ref takes a non-const reference;
    // the load changes nothing.
    return std::atomic_ref<uint64_t>(*const_cast<uint64_t*>(cell)).load(std::memory_order_acquire);
}

void TempCellStore(uint64_t* cell, uint64_t value)
{
    if (!Aligned(cell)) {
        memcpy(cell, &value, sizeof value);
        return;
    }
    std::atomic_ref<uint64_t>(*cell).store(value, std::memory_order_release);
}

TempMemoryBlock* TempMemoryBlock::New()
{
    // Gives null instead of throwing when memory runs out; Create turns a null own_ into
    // STREAM_NO_MEMORY.
    return new (std::nothrow) TempMemoryBlock;
}

void TempMemoryBlock::Release()
{
    // fetch_sub returns the count before the decrement, so 1 means the last holder is leaving. The
    // acquire half makes the other holders' writes visible before the memory is freed.
    if (refs.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    free(data);
    // A borrower's block holds one reference on its lender's block, so this can free a chain of
    // blocks where borrowed contents were lent on.
    if (source != nullptr)
        source->Release();
    delete this;
}

bool TempMemoryBlock::Reserve(size_t size, size_t limit)
{
    if (size <= capacity)
        return true;
    // realloc may move the bytes while other streams still hold pointers to them, so a lent block
    // can't grow.
    if (Lent())
        return false;
    // Doubles the capacity, but stays within limit unless size itself is larger. With limit
    // 1048576, an empty block asked for 100 bytes gets 65536; asked for 200000 next, doubling
    // gives just 131072, so it gets 200000.
    size_t grown = std::max(size, std::min(std::max(capacity * 2, kMinGrowth), limit));
    // A failed realloc leaves the old block valid, so data and capacity change only after the
    // check.
    auto* bigger = static_cast<uint8_t*>(realloc(data, grown));
    if (bigger == nullptr)
        return false;
    data = bigger;
    capacity = grown;
    return true;
}

CTempStream::CTempStream() : own_(TempMemoryBlock::New())
{
    spill_.SetUnbuffered(true);
}

CTempStream::~CTempStream()
{
    // Close has to run before own_ is released: it writes to returnedTarget_, which lies in the
    // lender's block, and own_->source is what keeps that block alive.
    CTempStream::Close();
    // A borrower that opened the lender's file by name has createdSpill_ false and leaves the file
    // to its owner.
    if (createdSpill_)
        spill_.Delete(0);
    if (own_ != nullptr)
        own_->Release();
}

uint64_t CTempStream::MemorySize() const
{
    return external_ != nullptr ? threshold_ : own_->length;
}

const uint8_t* CTempStream::MemoryStart() const
{
    return external_ != nullptr ? external_ : own_->data;
}

uint32_t CTempStream::SpillMode() const
{
    // The stream's own spill file exists already: "create new" would refuse it.
    return createdSpill_ ? openMode_ & ~STREAM_MODE_CREATE_NEW : openMode_;
}

uint32_t CTempStream::Create(const char* newName, const _qal_filename_attrs_t_* newAttrs, uint32_t mode,
                             const char*)
{
    if (own_ == nullptr || !SetNameAndAttrs(newName, newAttrs))
        return STREAM_NO_MEMORY;
    if ((mode & STREAM_MODE_SCRAMBLED) != 0 && !SetAttr(QAL_ATTR_SCRAMBLED, nullptr, 0))
        return STREAM_NO_MEMORY;
    bool lends = QalAttrsHas(attrs, STREAM_ATTR_LEND) != 0;
    if (name != nullptr) {
        // With a threshold of 0 each position maps to the same offset in the named file. A lend
        // record taken further down raises the threshold again and adds the memory bytes to the
        // file's length: 10 bytes in the file and 1048576 lent make 1048586.
        threshold_ = 0;
        if (spill_.Create(name, attrs, 0, nullptr) != STREAM_OK)
            return STREAM_FAILURE;
        length_ = spill_.GetLength();
        if (length_ == kStreamNoPosition) {
            length_ = 0;
            return STREAM_FAILURE;
        }
    } else if (lends) {
        threshold_ = 0;
    }
    if (lends) {
        uint32_t rc = STREAM_OK;
        if (!TakeLendRecord(&rc))
            return rc;
    }
    // Without a read or write bit the stream is just set up, and the caller opens it later.
    if ((mode & (STREAM_MODE_READ | STREAM_MODE_WRITE)) != 0)
        return Open(mode);
    return STREAM_OK;
}

bool CTempStream::TakeLendRecord(uint32_t* result)
{
    void* data = nullptr;
    uint32_t length = 0;
    if (QalAttrsGet(attrs, STREAM_ATTR_LEND, &data, &length) != QAL_ATTRS_OK) {
        *result = STREAM_BAD_ARGUMENT;
        return false;
    }
    // The record starts zeroed, so a shorter one leaves returnedLength null and takes the plain
    // path at the end.
    StreamLendRecord record{};
    memcpy(&record, data, std::min<size_t>(length, sizeof record));
    // The smaller of the size the record claims and the size delivered counts, so a field that did
    // not arrive is not used.
    uint32_t size = std::min(record.size, length);
    // bytes must fit the 32-bit threshold_, and null memory is accepted only together with 0
    // bytes.
    if (size < kLendRecordMinSize || record.bytes > UINT32_MAX ||
        (record.memory == nullptr && record.bytes != 0)) {
        *result = STREAM_BAD_ARGUMENT;
        return false;
    }
    if (size >= sizeof record && record.returnedLength != nullptr) {
        // The cell sits in the lender's block: keep that block, and with it
        // the memory, alive while this stream uses them.
        auto* lender = reinterpret_cast<TempMemoryBlock*>(reinterpret_cast<uint8_t*>(record.returnedLength) -
                                                          offsetof(TempMemoryBlock, returnedLength));
        uint8_t* lent = lender->source != nullptr ? lender->borrowed : lender->data;
        if (lent != record.memory) {
            *result = STREAM_BAD_ARGUMENT;
            return false;
        }
        // Retained before the old source is released: if both are the same block, the other order
        // could free it in between.
        lender->Retain();
        if (own_->source != nullptr)
            own_->source->Release();
        own_->source = lender;
        own_->borrowed = record.memory;
        returnedTarget_ = record.returnedLength;
        // Positions match the lender's up to its threshold, and its spill
        // file beyond it, also when it held fewer bytes.
        external_ = record.memory;
        // A lender with a room of 1048576 that holds 100 bytes gives a threshold of 1048576 but
        // adds just 100 to the length.
        threshold_ = static_cast<uint32_t>(std::max<uint64_t>(record.bytes, lender->room));
        length_ += record.bytes;
        return true;
    }
    // Without a length cell no block is retained and no length is reported back, so the lent
    // memory has to outlive this stream by other means. The threshold ends exactly where the lent
    // bytes end.
    external_ = record.memory;
    threshold_ = static_cast<uint32_t>(record.bytes);
    length_ += record.bytes;
    return true;
}

uint32_t CTempStream::Open(uint32_t mode)
{
    if (open_)
        return STREAM_ALREADY_OPEN;
    openMode_ = mode;
    position_ = 0;
    // Writing makes an earlier digest stale. hashed_ counts the bytes hashed in order from offset
    // 0, and kStreamNoPosition means there is no valid digest.
    if (Writing(mode)) {
        hashed_ = kStreamNoPosition;
        if (attrs != nullptr)
            QalAttrsRemove(attrs, STREAM_ATTR_DIGEST);
        if ((mode & STREAM_MODE_HASH) != 0) {
            Sha1Init(&hash_);
            hashed_ = 0;
        }
    }
    open_ = true;
    // Takes over the length a borrower left at its Close; kStreamNoPosition means none is waiting.
    // This comes before the truncation below, which would otherwise be undone by the borrower's
    // length.
    uint64_t returned = TempCellLoad(&own_->returnedLength);
    if (returned != kStreamNoPosition) {
        length_ = returned;
        // If the owned part held 100 bytes with a room of 1048576, a returned length of 40 cuts it
        // to 40, and 5000 raises it to 5000, since the borrower wrote those bytes in place.
        CutOwnMemory(returned);
        // A borrower's bytes below the threshold are in the memory part.
        if (external_ == nullptr)
            own_->length = std::max<size_t>(own_->length, std::min<uint64_t>(returned, own_->room));
        // Emptied so that the next Open doesn't apply the same length again.
        TempCellStore(&own_->returnedLength, kStreamNoPosition);
    }
    // position_ is 0 here, so this empties the stream. It may open the spill file, which needs
    // openMode_ to be set already.
    if ((mode & STREAM_MODE_CREATE_ALWAYS) != 0 && SetLengthAtPosition() == kStreamNoCount) {
        open_ = false;
        openMode_ = 0;
        return STREAM_WRITE_ERROR;
    }
    return STREAM_OK;
}

uint32_t CTempStream::Close()
{
    if (Writing(openMode_)) {
        // The digest stands only if the hashed run covers the whole length; an empty stream gets
        // none. A second Close finds openMode_ 0 and leaves the digest alone.
        if (open_ && hashed_ == length_ && length_ != 0) {
            Sha1Final(&hash_);
            memcpy(digest_, Sha1Digest(&hash_), sizeof digest_);
        } else {
            hashed_ = kStreamNoPosition;
        }
    }
    open_ = false;
    openMode_ = 0;
    // Also reached from the destructor, so the lender gets a length even if the borrower was never
    // closed explicitly.
    if (returnedTarget_ != nullptr)
        TempCellStore(returnedTarget_, length_);
    return spill_.Close();
}

void CTempStream::Flush()
{
    spill_.Flush();
}

uint32_t CTempStream::Read(int64_t offset, void* buffer, uint32_t n)
{
    if (!open_ || (openMode_ & STREAM_MODE_READ) == 0 || (buffer == nullptr && n > 0))
        return kStreamNoCount;
    if (offset != kStreamCurrent && LSeek(offset, 0) == kStreamNoPosition)
        return kStreamNoCount;
    // A position past the end reads 0 bytes and is not an error.
    if (position_ > length_ || n == 0)
        return 0;
    uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(n, length_ - position_));
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t c1 = 0;
    if (position_ < threshold_) {
        // The memory share of the request. With a threshold of 1048576, reading 10 bytes at
        // 1048570 takes 6 from memory and 4 from spill offset 0.
        c1 = static_cast<uint32_t>(std::min<uint64_t>(count, threshold_ - position_));
        uint64_t held = MemorySize();
        // The owned part may hold fewer bytes than the stream's length says; what is missing below
        // the threshold reads as zeros.
        uint32_t present =
            position_ < held ? static_cast<uint32_t>(std::min<uint64_t>(c1, held - position_)) : 0;
        if (present > 0)
            memcpy(out, MemoryStart() + position_, present);
        memset(out + present, 0, c1 - present);
        position_ += c1;
    }
    if (c1 == count)
        return c1;
    // The spill file is opened on the first read that needs it; on failure position_ steps back
    // over the memory share.
    if ((!spill_.IsOpen() && spill_.Open(SpillMode()) != STREAM_OK)) {
        position_ -= c1;
        return kStreamNoCount;
    }
    uint32_t got = spill_.Read(static_cast<int64_t>(position_ - threshold_), out + c1, count - c1);
    if (got == kStreamNoCount) {
        position_ -= c1;
        return kStreamNoCount;
    }
    position_ += got;
    return c1 + got;
}

void CTempStream::HashBytes(const uint8_t* bytes, uint32_t count)
{
    if (!HashValid() || count == 0)
        return;
    Sha1Update(&hash_, bytes, count);
    hashed_ += count;
}

bool CTempStream::WriteMemory(const uint8_t* bytes, uint32_t count)
{
    // Lent memory spans the whole threshold and Write has already clipped count to it, so there is
    // nothing to grow.
    if (external_ != nullptr) {
        memcpy(external_ + position_, bytes, count);
        return true;
    }
    uint64_t end = position_ + count;
    if (end > own_->length) {
        if (!own_->Reserve(end, threshold_))
            return false;
        // Grown bytes are indeterminate, so a gap left by seeking is zeroed. With length 10,
        // writing 5 bytes at 50 clears 10 to 49 and makes the length 55.
        if (position_ > own_->length)
            memset(own_->data + own_->length, 0, position_ - own_->length);
    }
    memcpy(own_->data + position_, bytes, count);
    own_->length = std::max<size_t>(own_->length, end);
    return true;
}

// Pads the owned part with zeros. Write calls it before spilling, so the memory part is full once
// bytes go to the file.
bool CTempStream::FillOwnMemoryTo(uint64_t size)
{
    if (external_ != nullptr || own_->length >= size)
        return true;
    if (!own_->Reserve(size, threshold_))
        return false;
    memset(own_->data + own_->length, 0, size - own_->length);
    own_->length = size;
    return true;
}

void CTempStream::CutOwnMemory(uint64_t length)
{
    if (external_ == nullptr && own_->length > length)
        own_->length = length;
}

uint32_t CTempStream::Write(int64_t offset, const void* buffer, uint32_t n)
{
    if (!open_ || !Writing(openMode_))
        return kStreamNoCount;
    if (offset != kStreamCurrent && LSeek(offset, 0) == kStreamNoPosition)
        return kStreamNoCount;
    // A write of no bytes sets the length to the position, cutting or extending the stream.
    if (n == 0)
        return SetLengthAtPosition();
    if (buffer == nullptr)
        return kStreamNoCount;
    // The hash can't take bytes out of order, so a jump gives up the digest until the next Open
    // for hashing or a cut to length 0.
    if (HashValid() && hashed_ != position_)
        hashed_ = kStreamNoPosition;
    if (maxSize_ != 0) {
        if (position_ >= maxSize_)
            return kStreamNoCount;
        // A maximum size shortens the write instead of refusing it: with maximum 100, 20 bytes at
        // position 90 write 10, and the next write fails. 0 means no limit.
        n = static_cast<uint32_t>(std::min<uint64_t>(n, maxSize_ - position_));
    }
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    uint32_t c1 = 0;
    if (position_ < threshold_) {
        c1 = static_cast<uint32_t>(std::min<uint64_t>(n, threshold_ - position_));
        if (!WriteMemory(bytes, c1))
            return kStreamNoCount;
        HashBytes(bytes, c1);
        position_ += c1;
    }
    uint32_t written = 0;
    if (c1 < n) {
        if ((!spill_.IsOpen() && !OpenSpillFile()) || !FillOwnMemoryTo(threshold_)) {
            // position_ steps back but hashed_ does not, so if some bytes went to memory, a retry
            // finds the two apart and drops the digest.
            position_ -= c1;
            return kStreamNoCount;
        }
        written = spill_.Write(static_cast<int64_t>(position_ - threshold_), bytes + c1, n - c1);
        if (written == kStreamNoCount) {
            position_ -= c1;
            return kStreamNoCount;
        }
        HashBytes(bytes + c1, written);
        position_ += written;
    }
    length_ = std::max(length_, position_);
    return c1 + written;
}

uint32_t CTempStream::SetLengthAtPosition()
{
    // The running hash can't be rewound, so cutting into the hashed bytes invalidates it; a cut to
    // 0 starts it afresh below.
    if (HashValid() && hashed_ > position_)
        hashed_ = kStreamNoPosition;
    length_ = position_;
    CutOwnMemory(position_);
    if (position_ == 0 && (openMode_ & STREAM_MODE_HASH) != 0 && Writing(openMode_)) {
        Sha1Init(&hash_);
        hashed_ = 0;
    }
    if (!FillOwnMemoryTo(std::min<uint64_t>(length_, threshold_)))
        return kStreamNoCount;
    // An unnamed stream has no spill file to adjust. A named one goes on even for a short length,
    // so that old bytes beyond the threshold are cut from the file.
    if (length_ <= threshold_ && name == nullptr)
        return 0;
    if (!spill_.IsOpen() && !OpenSpillFile())
        return kStreamNoCount;
    // For a length of 1048600 and a threshold of 1048576 the file's share is 24.
    uint64_t spilled = length_ > threshold_ ? length_ - threshold_ : 0;
    return spill_.Write(static_cast<int64_t>(spilled), nullptr, 0);
}

uint64_t CTempStream::LSeek(int64_t offset, uint32_t whence)
{
    int64_t base;
    switch (whence) {
    case 0:
        base = 0;
        break;
    case 1:
        base = static_cast<int64_t>(position_);
        break;
    case 2:
        base = static_cast<int64_t>(GetLength());
        break;
    default:
        return kStreamNoPosition;
    }
    int64_t target;
    // An overflowing or negative target leaves position_ as it was; a target past the end is
    // allowed and does not change the length. With length 100, whence 2 and offset -30 give 70,
    // while -101 is refused.
    if (__builtin_add_overflow(base, offset, &target) || target < 0)
        return kStreamNoPosition;
    position_ = static_cast<uint64_t>(target);
    return position_;
}

uint64_t CTempStream::GetLength()
{
    return length_;
}

bool CTempStream::Exist()
{
    return length_ != 0;
}

bool CTempStream::NameSpillFile()
{
    if (!MakeTempName(prefix_))
        return false;
    // Set before the create call, so the destructor tries to delete the file even if that call
    // fails.
    createdSpill_ = true;
    return spill_.Create(name, attrs, 0, nullptr) == STREAM_OK;
}

bool CTempStream::OpenSpillFile()
{
    if (spill_.IsOpen())
        return true;
    if (name == nullptr && !NameSpillFile())
        return false;
    return spill_.Open(SpillMode()) == STREAM_OK;
}

uint32_t CTempStream::GetInfo(SORINTH_RAW_ATTRIBUTE* buffer, uint32_t* size)
{
    RawAttrList list;
    // digest_ is filled at Close, so while the stream is being written it would still hold older
    // bytes.
    if (HashValid() && !Writing(openMode_))
        list.Add(RAW_ATTR_DIGEST, digest_, sizeof digest_);
    list.AddU32(RAW_ATTR_MAX_SIZE, maxSize_);
    return list.HandOut(buffer, size);
}

uint32_t CTempStream::SetInfo(const SORINTH_RAW_ATTRIBUTE* records, uint32_t size)
{
    // Accepted records take effect at once, and a later refusal doesn't undo them. A record with
    // an unknown id or an unusable value is passed over.
    uint32_t rc = RawAttrForEach(records, size, [&](uint32_t id, const uint8_t* data, uint32_t length) {
        uint32_t value = 0;
        if (id == RAW_ATTR_MAX_SIZE && RawAttrU32(data, length, &value)) {
            maxSize_ = value;
        } else if (id == RAW_ATTR_NAME_PREFIX && length > 0) {
            uint16_t units[kPrefixUnits + 1] = {};
            // Halving drops an odd last byte; a record of 200 bytes is 100 units, of which 64 are
            // used.
            memcpy(units, data, std::min<uint32_t>(length / 2, kPrefixUnits) * 2);
            char prefix[sizeof prefix_];
            TuU16ToLocale(units, prefix, sizeof prefix);
            if (!SafePrefix(prefix))
                return false;
            memcpy(prefix_, prefix, sizeof prefix_);
        } else if (id == RAW_ATTR_THRESHOLD && RawAttrU32(data, length, &value)) {
            // The threshold decides which bytes live in memory, so it can't change once bytes are
            // held or pointers are lent.
            if (own_->length > 0 || external_ != nullptr || own_->Lent())
                return false;
            threshold_ = value;
        }
        return true;
    });
    if (rc != STREAM_OK)
        return rc;
    return spill_.SetInfo(records, size);
}

bool CTempStream::GetNameAndAttrs(char** nameOut, _qal_filename_attrs_t_** attrsOut)
{
    return HandOutContents(nameOut, attrsOut, true);
}

bool CTempStream::HandOutContents(char** nameOut, _qal_filename_attrs_t_** attrsOut, bool lend)
{
    if (lend) {
        // Reserved in full, so the lent bytes never move; a borrower's bytes
        // at and past the threshold go to the spill file, so it needs one.
        if (external_ == nullptr) {
            if (!own_->Reserve(threshold_, threshold_))
                return false;
            if (own_->room < threshold_) {
                // Bytes below room may already have been written by an earlier borrower, so
                // zeroing starts past both length and room.
                const size_t from = std::max(own_->length, own_->room);
                if (from < threshold_)
                    memset(own_->data + from, 0, threshold_ - from);
                own_->room = threshold_;
            }
        } else {
            own_->room = threshold_;
        }
        if (name == nullptr && !NameSpillFile())
            return false;
        StreamLendRecord record{};
        record.size = sizeof record;
        // The rest is reached through the spill file: of 1048586 bytes with a threshold of
        // 1048576, the record covers 1048576 and the file holds 10.
        record.bytes = std::min(length_, MemorySize());
        record.memory = external_ != nullptr ? external_ : own_->data;
        // This is the stream's own cell even when it lends on borrowed memory, so lengths pass
        // back one lender at a time.
        record.returnedLength = &own_->returnedLength;
        if (!SetAttr(STREAM_ATTR_LEND, &record, sizeof record))
            return false;
    }
    if (!open_ && HashValid() && !SetAttr(STREAM_ATTR_DIGEST, digest_, sizeof digest_))
        return false;
    return CStream::GetNameAndAttrs(nameOut, attrsOut);
}

bool CTempStream::ResetOwnMemory()
{
    if (!own_->Lent()) {
        free(own_->data);
        own_->data = nullptr;
        own_->length = 0;
        own_->capacity = 0;
        return true;
    }
    // Borrowers still use the old block, so the stream moves to a new one and gives up its
    // reference.
    TempMemoryBlock* fresh = TempMemoryBlock::New();
    if (fresh == nullptr)
        return false;
    // A returned length not yet taken over moves along, so the next Open still finds it.
    fresh->returnedLength = TempCellLoad(&own_->returnedLength);
    own_->Release();
    own_ = fresh;
    return true;
}
