/*
 * Lets consumer streams read while a producer is still writing. Create makes a synchronised stream
 * a consumer when its attributes carry a sync record, else a producer with a new event block; the
 * producer's GetNameAndAttrs builds that record. Write stores data, raises the shared counter,
 * then signals; Read compares its range with the counter and waits for signals until it is
 * covered. All ones in the counter ends the waiting with an error.
 */
#include "streams/sync_temp_stream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "qal/qal_file_attrs.h"

StreamDataEvent* StreamDataEvent::New()
{
    return new (std::nothrow) StreamDataEvent;
}

void StreamDataEvent::Retain()
{
    refs_.fetch_add(1, std::memory_order_relaxed);
}

void StreamDataEvent::Release()
{
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

uint64_t StreamDataEvent::Generation()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return generation_;
}

void StreamDataEvent::Signal()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++generation_;
    }
    signalled_.notify_all();
}

void StreamDataEvent::WaitAfter(uint64_t generation)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate covers spurious wake-ups and a signal that came before the wait began: if
    // generation 5 was seen and it is now 6, this returns at once.
    signalled_.wait(lock, [&] { return generation_ != generation; });
}

CSynchronizedTempStream::CSynchronizedTempStream(bool synchronised) : synchronised_(synchronised) {}

CSynchronizedTempStream::~CSynchronizedTempStream()
{
    if (producer_ && event_ != nullptr) {
        // Consumers keep the block; they learn that no more data comes.
        SetAvailable(kStreamNoPosition);
        event_->Signal();
    }
    if (event_ != nullptr)
        event_->Release();
}

uint32_t CSynchronizedTempStream::Create(const char* newName, const _qal_filename_attrs_t_* newAttrs,
                                         uint32_t mode, const char* unused)
{
    uint32_t rc = CTempStream::Create(newName, newAttrs, mode, unused);
    if (rc != STREAM_OK)
        return rc;
    if ((mode & STREAM_MODE_SYNCHRONISED) != 0)
        synchronised_ = true;
    if (!synchronised_)
        return STREAM_OK;
    void* data = nullptr;
    uint32_t length = 0;
    if (QalAttrsGet(attrs, STREAM_ATTR_SYNC, &data, &length) == QAL_ATTRS_OK) {
        StreamSyncRecord record{};
        memcpy(&record, data, std::min<size_t>(length, sizeof record));
        // The counter must be the one inside the event block, so that the reference taken below
        // keeps it alive too. A record ending after event is accepted and leaves the total at 0,
        // unknown.
        if (length < kSyncRecordMinSize || record.counter == nullptr || record.event == nullptr ||
            record.counter != record.event->Counter())
            return STREAM_BAD_ARGUMENT;
        record.event->Retain();
        event_ = record.event;
        counter_ = record.counter;
        if (record.expectedTotal != 0) {
            expectedTotal_ = record.expectedTotal;
            length_ = record.expectedTotal;
            CutOwnMemory(record.expectedTotal);
        }
        return STREAM_OK;
    }
    event_ = StreamDataEvent::New();
    if (event_ == nullptr)
        return STREAM_NO_DATA_EVENT;
    counter_ = event_->Counter();
    producer_ = true;
    return STREAM_OK;
}

uint32_t CSynchronizedTempStream::Open(uint32_t mode)
{
    if ((mode & STREAM_MODE_SYNCHRONISED) != 0)
        synchronised_ = true;
    return CTempStream::Open(mode);
}

uint32_t CSynchronizedTempStream::Close()
{
    uint32_t rc = CTempStream::Close();
    if (producer_ && synchronised_ && counter_ != nullptr) {
        // With an expected total of 1000 and a counter of 600, closing marks the producer as gone
        // and waiting consumers fail with 9013. A counter that has reached the total is left as it
        // is here.
        uint64_t complete = expectedTotal_ != 0 ? expectedTotal_ : length_;
        if (GetAvailable() < complete) {
            SetAvailable(kStreamNoPosition);
            SignalData();
        }
        // Until synchronised mode is asked for again, this stream's reads no longer wait and its
        // writes no longer move the counter.
        synchronised_ = false;
    }
    return rc;
}

uint64_t CSynchronizedTempStream::GetAvailable()
{
    return TempCellLoad(counter_);
}

void CSynchronizedTempStream::SetAvailable(uint64_t value)
{
    TempCellStore(counter_, value);
}

bool CSynchronizedTempStream::IsProducer()
{
    return counter_ != nullptr && producer_;
}

void CSynchronizedTempStream::SignalData()
{
    if (event_ != nullptr)
        event_->Signal();
}

bool CSynchronizedTempStream::WaitData()
{
    if (event_ == nullptr)
        return false;
    event_->WaitAfter(seenGeneration_);
    return true;
}

uint32_t CSynchronizedTempStream::Write(int64_t offset, const void* buffer, uint32_t n)
{
    uint32_t written = CTempStream::Write(offset, buffer, n);
    if (written == kStreamNoCount)
        return written;
    // Rewriting bytes 0 to 100 when 500 are available leaves the counter alone, and a
    // length-setting write of 0 bytes publishes nothing.
    if (synchronised_ && counter_ != nullptr && n > 0 && position_ > GetAvailable()) {
        // The data is in place before the counter says so.
        spill_.Flush();
        SetAvailable(position_);
        SignalData();
    }
    return written;
}

uint32_t CSynchronizedTempStream::Read(int64_t offset, void* buffer, uint32_t n)
{
    lastError = STREAM_OK;
    if (!synchronised_ || counter_ == nullptr)
        return CTempStream::Read(offset, buffer, n);
    uint64_t start = offset == kStreamCurrent ? position_ : static_cast<uint64_t>(offset);
    // The length caps the need: at 900 of 1000, a read of 200 waits for 1000, not for 1100, which
    // would never come.
    uint64_t needed = std::min(GetLength(), start + n);
    for (;;) {
        // The generation must be taken before the counter is read. A signal between the two then
        // makes WaitData return at once; in the reverse order it would be missed and the read
        // could sleep forever.
        if (event_ != nullptr)
            seenGeneration_ = event_->Generation();
        uint64_t available = GetAvailable();
        if (available == kStreamNoPosition) {
            lastError = STREAM_PRODUCER_GONE;
            return kStreamNoCount;
        }
        if (available >= needed)
            return CTempStream::Read(offset, buffer, n);
        if (nonBlocking_) {
            lastError = STREAM_NO_DATA_YET;
            return kStreamNoCount;
        }
        if (!WaitData()) {
            lastError = STREAM_WAIT_FAILED;
            return kStreamNoCount;
        }
    }
}

bool CSynchronizedTempStream::GetNameAndAttrs(char** nameOut, _qal_filename_attrs_t_** attrsOut)
{
    if (IsProducer()) {
        StreamSyncRecord record{};
        record.size = sizeof record;
        record.counter = counter_;
        record.event = event_;
        record.expectedTotal = expectedTotal_;
        if (!SetAttr(STREAM_ATTR_SYNC, &record, sizeof record))
            return false;
        // With a threshold of 4096, an expected total of 10000 gives a target of 4096 and a spill
        // file; 1000 gives 1000 and no spill file here; an unknown total of 0 needs neither.
        uint64_t target = std::min<uint64_t>(expectedTotal_, threshold_);
        if (length_ < target) {
            uint64_t saved = position_;
            // The position is borrowed to pass the target length, and put back before the result
            // is tested, so a failure does not move it.
            position_ = target;
            uint32_t rc = SetLengthAtPosition();
            position_ = saved;
            if (rc == kStreamNoCount)
                return false;
        }
        if (expectedTotal_ > threshold_ && !OpenSpillFile())
            return false;
    }
    return CTempStream::GetNameAndAttrs(nameOut, attrsOut);
}

uint32_t CSynchronizedTempStream::SetInfo(const SORINTH_RAW_ATTRIBUTE* records, uint32_t size)
{
    // A too short expected total refuses the list before the base class sees it, while a too short
    // non-blocking value is skipped. Records handled before a refusal keep their effect.
    uint32_t rc = RawAttrForEach(records, size, [&](uint32_t id, const uint8_t* data, uint32_t length) {
        uint32_t value = 0;
        if (id == RAW_ATTR_EXPECTED_TOTAL)
            return RawAttrU64(data, length, &expectedTotal_);
        if (id == RAW_ATTR_NON_BLOCKING && RawAttrU32(data, length, &value))
            nonBlocking_ = value != 0;
        return true;
    });
    if (rc != STREAM_OK)
        return rc;
    return CTempStream::SetInfo(records, size);
}
