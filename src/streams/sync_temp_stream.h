// CSynchronizedTempStream: a temporary stream that one producer writes while
// consumers in the same process read it. A consumer's read waits until the
// producer's bytes-available counter covers it. Producer and consumers share
// only the counter and the data event, through a kind-17 record; both live in
// one reference-counted block, so a consumer may outlive its producer: a
// destroyed producer sets the counter to all ones and wakes every consumer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "streams/temp_stream.h"

// The producer's counter and data event. SignalData wakes every waiting
// consumer; a consumer waits for a signal after the generation it last saw.
class StreamDataEvent
{
public:
    static StreamDataEvent* New();
    void Retain();
    void Release();

    uint64_t* Counter() { return &counter_; }
    uint64_t Generation();
    void Signal();
    // Returns once a signal came after the given generation.
    void WaitAfter(uint64_t generation);

private:
    StreamDataEvent() = default;

    uint64_t counter_ = 0; // read and written atomically
    std::atomic<uint32_t> refs_{1};
    std::mutex mutex_;
    std::condition_variable signalled_;
    uint64_t generation_ = 0;
};

// Kind-17 record: native pointers, native layout.
struct StreamSyncRecord
{
    uint32_t size;
    uint64_t* counter;
    StreamDataEvent* event;
    uint64_t expectedTotal; // 0 = unknown
};
constexpr uint32_t kSyncRecordMinSize = offsetof(StreamSyncRecord, event) + sizeof(StreamDataEvent*);

class CSynchronizedTempStream : public CTempStream
{
public:
    explicit CSynchronizedTempStream(bool synchronised);
    ~CSynchronizedTempStream() override;

    using CStream::GetInfo;

    uint32_t Create(const char* name, const _qal_filename_attrs_t_* attrs, uint32_t mode, const char* unused) override;
    uint32_t Open(uint32_t mode) override;
    uint32_t Close() override;
    // Waits until the counter covers the read; lastError tells why one failed:
    // 9013 the producer went away, 7024 no data yet (non-blocking), 9012.
    uint32_t Read(int64_t offset, void* buffer, uint32_t length) override;
    uint32_t Write(int64_t offset, const void* buffer, uint32_t length) override;
    // The producer adds the kind-17 record, first sizing its memory part to
    // the expected total (up to the threshold) and naming its spill file when
    // the total goes beyond.
    bool GetNameAndAttrs(char** name, _qal_filename_attrs_t_** attrs) override;
    // Expected total length and non-blocking reads, then the base's records.
    uint32_t SetInfo(const SORINTH_RAW_ATTRIBUTE* records, uint32_t size) override;
    virtual bool IsProducer();
    virtual void SignalData();
    virtual bool WaitData();

    uint64_t GetAvailable();
    void SetAvailable(uint64_t value);
    bool Synchronised() const { return synchronised_; }
    uint64_t ExpectedTotal() const { return expectedTotal_; }

protected:
    StreamDataEvent* event_ = nullptr; // a reference is held
    uint64_t* counter_ = nullptr;
    uint64_t expectedTotal_ = 0;
    bool nonBlocking_ = false;
    bool synchronised_;

private:
    uint64_t seenGeneration_ = 0;
    bool producer_ = false;
};
