/*
 * Decodes an entry into the window from blocks that are either general data or multi-channel
 * audio. ReadTables sets the block type and builds its prefix codes; Run then decodes symbols,
 * which write a literal, copy a match, produce an audio sample or call for new tables. Matches go
 * through CopyString, which keeps the last distances for later symbols, and samples through
 * DecodeAudio, which adapts its predictor per channel. Run must have tables before the first
 * symbol, and a solid entry may inherit them from the one before.
 */
#include "updater/rar_unpack20.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr uint8_t kLengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  20,
                                     24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
constexpr uint8_t kLengthBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                     2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
constexpr uint32_t kDistBase[48] = {
    0,      1,      2,      3,      4,      6,      8,      12,     16,     24,     32,     48,
    64,     96,     128,    192,    256,    384,    512,    768,    1024,   1536,   2048,   3072,
    4096,   6144,   8192,   12288,  16384,  24576,  32768,  49152,  65536,  98304,  131072, 196608,
    262144, 327680, 393216, 458752, 524288, 589824, 655360, 720896, 786432, 851968, 917504, 983040};
constexpr uint8_t kDistBits[48] = {0,  0,  0,  0,  1,  1,  2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                   7,  7,  8,  8,  9,  9,  10, 10, 11, 11, 12, 12, 13, 13, 14, 14,
                                   15, 15, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};
// Distances of two-byte matches: after the + 1 in Run the eight ranges join up to cover 1..256,
// the last being 193..256.
constexpr uint8_t kShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
constexpr uint8_t kShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

// Symbols of the main table.
constexpr int kRepeatLast = 256;
constexpr int kOldDistLast = 260;
constexpr int kShortFirst = 261;
constexpr int kNewTables = 269;
constexpr int kMatchFirst = 270;
constexpr int kAudioNewTables = 256;

uint32_t Extra(RarBitInput& in, uint32_t bits)
{
    return bits == 0 ? 0 : in.Bits(bits);
}

} // namespace

void RarUnpack20::Reset()
{
    main_.Reset();
    dist_.Reset();
    rep_.Reset();
    for (RarHuffman& t : audio_)
        t.Reset();
    std::memset(oldLengths_, 0, sizeof oldLengths_);
    tablesRead_ = false;
    audioBlock_ = false;
    channels_ = 1;
    channel_ = 0;
    channelDelta_ = 0;
    std::memset(audioState_, 0, sizeof audioState_);
    std::memset(oldDist_, 0, sizeof oldDist_);
    oldDistPtr_ = 0;
    lastDist_ = 0;
    lastLength_ = 0;
}

bool RarUnpack20::ReadTables(RarBitInput& in)
{
    uint32_t head = in.Peek16();
    audioBlock_ = (head & 0x8000) != 0;
    // Without this bit the new lengths are coded against zeros, with it against those of the last
    // tables. The next two bits, read for audio only, hold the channel count less one.
    if ((head & 0x4000) == 0)
        std::memset(oldLengths_, 0, sizeof oldLengths_);
    in.Skip(2);
    uint32_t size;
    if (audioBlock_) {
        channels_ = ((head >> 12) & 3) + 1;
        if (channel_ >= channels_)
            channel_ = 0;
        in.Skip(2);
        size = kAudioSymbols * channels_;
    } else {
        size = kMainSymbols + kDistSymbols + kRepSymbols;
    }

    uint8_t bitLengths[kLengthSymbols];
    for (uint8_t& b : bitLengths)
        b = static_cast<uint8_t>(in.Bits(4));
    RarHuffman lengthCode;
    if (!lengthCode.Build(bitLengths, kLengthSymbols))
        return false;

    uint8_t table[kAudioSymbols * kMaxChannels];
    for (uint32_t i = 0; i < size;) {
        if (in.Overrun())
            return false;
        int n = lengthCode.Decode(in);
        if (n < 0)
            return false;
        if (n < 16) {
            // Lengths are stored as differences modulo 16 from the previous table: an old length
            // of 5 and symbol 14 give 19 & 15 = 3.
            table[i] = static_cast<uint8_t>((n + oldLengths_[i]) & 0x0F);
            ++i;
        } else if (n == 16) {
            uint32_t count = in.Bits(2) + 3;
            if (i == 0)
                return false;
            // Runs are cut off at size, so a long count can't write past the lengths in use.
            for (; count > 0 && i < size; --count, ++i)
                table[i] = table[i - 1];
        } else {
            uint32_t count = n == 17 ? in.Bits(3) + 3 : in.Bits(7) + 11;
            for (; count > 0 && i < size; --count)
                table[i++] = 0;
        }
    }
    if (in.Overrun())
        return false;

    if (audioBlock_) {
        for (uint32_t c = 0; c < channels_; ++c)
            if (!audio_[c].Build(table + c * kAudioSymbols, kAudioSymbols))
                return false;
    } else if (!main_.Build(table, kMainSymbols) || !dist_.Build(table + kMainSymbols, kDistSymbols) ||
               !rep_.Build(table + kMainSymbols + kDistSymbols, kRepSymbols)) {
        return false;
    }
    // Saved only after every code was built, so a failed read never becomes the base for later
    // differences.
    std::memcpy(oldLengths_, table, size);
    tablesRead_ = true;
    return true;
}

// A solid archive may carry the next entry's tables at the end of this one.
void RarUnpack20::ReadLastTables(RarBitInput& in)
{
    if (in.AtDataEnd() || in.BufferedBytes() < 5)
        return;
    // Decodes on a detached copy first, as the next symbol may not be a table marker; only a match
    // consumes it from the real input. If the tables then fail to read, clearing tablesRead_ makes
    // the next solid entry read its own.
    RarBitInput probe = in.Detached();
    int n = audioBlock_ ? audio_[channel_].Decode(probe) : main_.Decode(probe);
    if (n == (audioBlock_ ? kAudioNewTables : kNewTables)) {
        (audioBlock_ ? audio_[channel_] : main_).Decode(in);
        if (!ReadTables(in))
            tablesRead_ = false;
    }
}

// Predicts the sample from the channel's last value plus five weighted terms, all scaled by 8, and
// subtracts the coded error. With lastChar 100, other state zero and delta 3, the prediction is
// 800 >> 3 = 100 and the sample 97. channelDelta_ is shared, so with several channels it carries
// the change in the channel decoded just before.
uint8_t RarUnpack20::DecodeAudio(int32_t delta)
{
    AudioState& v = audioState_[channel_];
    ++v.byteCount;
    v.d[3] = v.d[2];
    v.d[2] = v.d[1];
    // Must run before d[0] is replaced: it takes the change between the last two deltas.
    v.d[1] = v.lastDelta - v.d[0];
    v.d[0] = v.lastDelta;
    int32_t predicted = 8 * v.lastChar + v.k[0] * v.d[0] + v.k[1] * v.d[1] + v.k[2] * v.d[2] +
                        v.k[3] * v.d[3] + v.k[4] * channelDelta_;
    predicted = (predicted >> 3) & 0xFF;
    uint32_t ch = static_cast<uint32_t>(predicted - delta);
    int32_t d = static_cast<int8_t>(delta) * 8;
    // dif[0] sums the error with the weights as they are. Each following pair sums what it would
    // be with one weight lowered by 1 (minus, odd index) or raised by 1 (plus, even index), since
    // one step in k moves the scaled prediction by that term.
    v.dif[0] += static_cast<uint32_t>(std::abs(d));
    v.dif[1] += static_cast<uint32_t>(std::abs(d - v.d[0]));
    v.dif[2] += static_cast<uint32_t>(std::abs(d + v.d[0]));
    v.dif[3] += static_cast<uint32_t>(std::abs(d - v.d[1]));
    v.dif[4] += static_cast<uint32_t>(std::abs(d + v.d[1]));
    v.dif[5] += static_cast<uint32_t>(std::abs(d - v.d[2]));
    v.dif[6] += static_cast<uint32_t>(std::abs(d + v.d[2]));
    v.dif[7] += static_cast<uint32_t>(std::abs(d - v.d[3]));
    v.dif[8] += static_cast<uint32_t>(std::abs(d + v.d[3]));
    v.dif[9] += static_cast<uint32_t>(std::abs(d - channelDelta_));
    v.dif[10] += static_cast<uint32_t>(std::abs(d + channelDelta_));
    channelDelta_ = v.lastDelta = static_cast<int8_t>(ch - static_cast<uint32_t>(v.lastChar));
    v.lastChar = static_cast<int32_t>(ch & 0xFF);

    if ((v.byteCount & 0x1F) == 0) {
        uint32_t minDif = v.dif[0];
        uint32_t best = 0;
        v.dif[0] = 0;
        for (uint32_t i = 1; i < 11; ++i) {
            if (v.dif[i] < minDif) {
                minDif = v.dif[i];
                best = i;
            }
            v.dif[i] = 0;
        }
        // Every 32 samples, the best candidate moves one weight by one step: 1 and 2 act on k[0],
        // 9 and 10 on k[4]. On a tie with dif[0] the weights stay, as the comparison is strict.
        if (best != 0) {
            int32_t& k = v.k[(best - 1) / 2];
            if ((best & 1) != 0) {
                if (k >= -16)
                    --k;
            } else if (k < 16) {
                ++k;
            }
        }
    }
    return static_cast<uint8_t>(ch);
}

void RarUnpack20::CopyString(RarWindow& window, uint32_t length, uint32_t distance)
{
    // Repeats are recorded too, so the ring of four can hold the same distance more than once. The
    // pointer runs on freely and is masked when used.
    lastDist_ = oldDist_[oldDistPtr_++ & 3] = distance;
    lastLength_ = length;
    window.Copy(distance, length);
}

RarDecode RarUnpack20::Run(RarBitInput& in, RarWindow& window, bool solid)
{
    if (!solid)
        Reset();
    if (window.Left() > 0 && !tablesRead_ && !ReadTables(in))
        return RarDecode::Damaged;

    while (window.Left() > 0) {
        if (std::optional<RarDecode> stop = RarStopBeforeStep(in, window))
            return *stop;

        if (audioBlock_) {
            int n = audio_[channel_].Decode(in);
            if (n < 0)
                return RarDecode::Damaged;
            if (n == kAudioNewTables) {
                if (!ReadTables(in))
                    return RarDecode::Damaged;
                continue;
            }
            window.Put(DecodeAudio(n));
            if (++channel_ == channels_)
                channel_ = 0;
            continue;
        }

        int n = main_.Decode(in);
        if (n < 0)
            return RarDecode::Damaged;
        if (n < 256) {
            window.Put(static_cast<uint8_t>(n));
        } else if (n >= kMatchFirst) {
            uint32_t l = static_cast<uint32_t>(n - kMatchFirst);
            uint32_t length = kLengthBase[l] + 3 + Extra(in, kLengthBits[l]);
            int dn = dist_.Decode(in);
            if (dn < 0)
                return RarDecode::Damaged;
            uint32_t distance = kDistBase[dn] + 1 + Extra(in, kDistBits[dn]);
            // Far matches get a longer base length: symbol 270 means 3 bytes, 4 from distance
            // 0x2000 and 5 from 0x40000.
            if (distance >= 0x2000) {
                ++length;
                if (distance >= 0x40000)
                    ++length;
            }
            CopyString(window, length, distance);
        } else if (n == kNewTables) {
            if (!ReadTables(in))
                return RarDecode::Damaged;
        } else if (n == kRepeatLast) {
            CopyString(window, lastLength_, lastDist_);
        } else if (n <= kOldDistLast) {
            // Symbol 257 reads the newest distance and 260 the oldest of four.
            uint32_t distance = oldDist_[(oldDistPtr_ - static_cast<uint32_t>(n - kRepeatLast)) & 3];
            int ln = rep_.Decode(in);
            if (ln < 0)
                return RarDecode::Damaged;
            uint32_t length = kLengthBase[ln] + 2 + Extra(in, kLengthBits[ln]);
            if (distance >= 0x101) {
                ++length;
                if (distance >= 0x2000) {
                    ++length;
                    if (distance >= 0x40000)
                        ++length;
                }
            }
            CopyString(window, length, distance);
        } else {
            // Only 261..268 get here, because the tests above took 269 and the rest; that keeps s
            // within the eight short ranges.
            uint32_t s = static_cast<uint32_t>(n - kShortFirst);
            CopyString(window, 2, kShortBase[s] + 1 + Extra(in, kShortBits[s]));
        }
    }
    if (in.Overrun())
        return RarDecode::Damaged;
    // Runs only after a full entry without overrun, when the input stands right behind its last
    // symbol.
    ReadLastTables(in);
    return RarDecode::Done;
}
