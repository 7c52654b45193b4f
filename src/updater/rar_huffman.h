// Canonical prefix codes of the RAR 2.0 decoder: codes of up to 15 bits,
// shorter codes first and, within a length, in symbol order. Internal to the
// RAR units.
#pragma once

#include <cstdint>

#include "updater/rar_stream.h"

class RarHuffman
{
public:
    static constexpr uint32_t kMaxSymbols = 298;
    static constexpr uint32_t kMaxLength = 15;

    // False for an over-full set of lengths; the table then decodes nothing.
    // A set that leaves codes unused is kept: only reading one fails.
    bool Build(const uint8_t* lengths, uint32_t count);
    void Reset();

    // The next symbol, or -1 for a code the table does not hold.
    int Decode(RarBitInput& in) const
    {
        uint32_t bits = in.Peek16();
        const QuickEntry& e = quick_[bits >> (16 - kQuickBits)];
        if (e.length != 0) {
            in.Skip(e.length);
            return e.symbol;
        }
        return DecodeLong(in, bits);
    }

private:
    static constexpr uint32_t kQuickBits = 10;
    struct QuickEntry
    {
        uint16_t symbol;
        uint8_t length; // 0: a longer code or none
    };

    int DecodeLong(RarBitInput& in, uint32_t bits) const;

    QuickEntry quick_[1u << kQuickBits] = {};
    // Per length: the first code left-justified in 16 bits, the limit after
    // the last, and where its symbols start in sorted_.
    uint32_t first_[kMaxLength + 1] = {};
    uint32_t limit_[kMaxLength + 1] = {};
    uint16_t start_[kMaxLength + 1] = {};
    uint16_t sorted_[kMaxSymbols] = {};
};
