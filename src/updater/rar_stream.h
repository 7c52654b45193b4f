// The RAR decoders' two ends: packed bits in (most significant bit first,
// refilled chunk by chunk, zeros past the end) and the window, which is both
// the dictionary and the output buffer. Internal to the RAR units.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>

constexpr uint32_t kRarWindowSize = 1u << 20;
constexpr uint32_t kRarWindowMask = kRarWindowSize - 1;
// Beyond this many zero bytes past the packed data a stream is damaged: a
// valid one needs no more than its last peek.
constexpr uint32_t kRarZeroTail = 64;

// Hands the next chunk of packed data out, or false when there is none.
using RarRefillFn = bool (*)(void* context, const uint8_t** data, uint32_t* size);
// Takes decoded bytes; false when they could not be written.
using RarSinkFn = bool (*)(void* context, const uint8_t* data, uint32_t size);

class RarBitInput
{
public:
    void Start(RarRefillFn refill, void* context)
    {
        refill_ = refill;
        context_ = context;
        p_ = end_ = nullptr;
        acc_ = 0;
        bits_ = 0;
        zeros_ = 0;
    }

    // The next 16 bits, the first in the top bit.
    uint32_t Peek16()
    {
        if (bits_ < 16)
            Fill();
        return static_cast<uint32_t>(acc_ >> 48);
    }
    void Skip(uint32_t n)
    {
        acc_ <<= n;
        bits_ -= static_cast<int>(n);
    }
    // n of 1..16 bits as a number.
    uint32_t Bits(uint32_t n)
    {
        uint32_t v = Peek16() >> (16 - n);
        Skip(n);
        return v;
    }
    // True once the zero tail past the data is used up.
    bool Overrun() const { return zeros_ > kRarZeroTail; }
    // Whole bytes of packed data not yet taken into the bit buffer.
    uint32_t BufferedBytes() const
    {
        return static_cast<uint32_t>(end_ - p_) + static_cast<uint32_t>(bits_ / 8);
    }
    bool AtDataEnd() const { return zeros_ > 0; }
    // A copy that reads zeros past the bytes already at hand, for looking
    // ahead without taking the next chunk.
    RarBitInput Detached() const
    {
        RarBitInput copy = *this;
        copy.refill_ = nullptr;
        return copy;
    }

private:
    void Fill()
    {
        while (bits_ <= 56) {
            if (p_ == end_ && !Next()) {
                ++zeros_;
                bits_ += 8;
                continue;
            }
            acc_ |= static_cast<uint64_t>(*p_++) << (56 - bits_);
            bits_ += 8;
        }
    }
    bool Next()
    {
        if (zeros_ > 0 || refill_ == nullptr)
            return false;
        const uint8_t* data = nullptr;
        uint32_t size = 0;
        if (!refill_(context_, &data, &size) || size == 0)
            return false;
        p_ = data;
        end_ = data + size;
        return true;
    }

    RarRefillFn refill_ = nullptr;
    void* context_ = nullptr;
    const uint8_t* p_ = nullptr;
    const uint8_t* end_ = nullptr;
    uint64_t acc_ = 0;
    int bits_ = 0;
    uint32_t zeros_ = 0;
};

// The window of kRarWindowSize bytes (plus spare) with the unwritten part
// handed to the sink before new output would overwrite it. Every byte
// produced counts against the entry's size, so output never passes it.
class RarWindow
{
public:
    // The window's longest match and then some: output is flushed while
    // more than this is free, so one step never overruns unwritten bytes.
    static constexpr uint32_t kStepRoom = 512;

    void Attach(uint8_t* data) { data_ = data; }
    void Clear()
    {
        std::memset(data_, 0, kRarWindowSize);
        pos_ = 0;
    }
    // A new entry of size bytes starts at the current position.
    void StartEntry(uint64_t size, RarSinkFn sink, void* context)
    {
        left_ = size;
        pending_ = 0;
        flushed_ = pos_;
        sink_ = sink;
        context_ = context;
        failed_ = false;
    }

    uint64_t Left() const { return left_; }
    bool Failed() const { return failed_; }

    void Put(uint8_t byte)
    {
        data_[pos_] = byte;
        pos_ = (pos_ + 1) & kRarWindowMask;
        --left_;
        ++pending_;
    }

    void Copy(uint32_t distance, uint32_t length)
    {
        if (length > left_)
            length = static_cast<uint32_t>(left_);
        left_ -= length;
        pending_ += length;
        uint32_t src = (pos_ - distance) & kRarWindowMask;
        // Source and target are apart by the distance one way round the
        // ring and by the rest of the window the other; a block copy needs
        // both gaps to hold the length (a whole window back is the byte
        // itself).
        uint32_t back = distance & kRarWindowMask;
        if (src + length <= kRarWindowSize && pos_ + length <= kRarWindowSize && back >= length &&
            kRarWindowSize - back >= length) {
            std::memcpy(data_ + pos_, data_ + src, length);
            pos_ += length;
            pos_ &= kRarWindowMask;
            return;
        }
        while (length-- > 0) {
            data_[pos_] = data_[src];
            pos_ = (pos_ + 1) & kRarWindowMask;
            src = (src + 1) & kRarWindowMask;
        }
    }
    // Stored data into the window, flushed as it fills.
    void Append(const uint8_t* bytes, uint32_t count)
    {
        if (count > left_)
            count = static_cast<uint32_t>(left_);
        left_ -= count;
        while (count > 0) {
            uint32_t n = count;
            if (n > kRarWindowSize - pos_)
                n = kRarWindowSize - pos_;
            if (n > kRarWindowSize - pending_)
                n = kRarWindowSize - pending_;
            if (n == 0) {
                Flush();
                continue;
            }
            std::memcpy(data_ + pos_, bytes, n);
            pos_ = (pos_ + n) & kRarWindowMask;
            pending_ += n;
            bytes += n;
            count -= n;
        }
    }

    void MaybeFlush()
    {
        if (pending_ >= kRarWindowSize - kStepRoom)
            Flush();
    }
    void Flush()
    {
        while (pending_ > 0) {
            uint32_t n = kRarWindowSize - flushed_;
            if (n > pending_)
                n = pending_;
            if (!failed_ && !sink_(context_, data_ + flushed_, n))
                failed_ = true;
            flushed_ = (flushed_ + n) & kRarWindowMask;
            pending_ -= n;
        }
    }

private:
    uint8_t* data_ = nullptr;
    uint32_t pos_ = 0;
    uint32_t flushed_ = 0;
    uint32_t pending_ = 0;
    uint64_t left_ = 0;
    RarSinkFn sink_ = nullptr;
    void* context_ = nullptr;
    bool failed_ = false;
};

// What a decoder reports when it stops.
enum class RarDecode
{
    Done,    // the entry's size was produced (or output failed: see the window)
    Damaged, // invalid tables or codes, or the data ran out
};

// Before each step of a decoder: past the data's end it stops as damaged,
// after a failed flush as done; nothing while it may go on.
inline std::optional<RarDecode> RarStopBeforeStep(const RarBitInput& in, RarWindow& window)
{
    if (in.Overrun())
        return RarDecode::Damaged;
    window.MaybeFlush();
    if (window.Failed())
        return RarDecode::Done;
    return std::nullopt;
}
