/*
 * Turns a list of code lengths into canonical decoding tables and reads the longer codes from
 * them. Build assigns each length its code range, sorts the symbols and fills quick_ for codes of
 * up to 10 bits. DecodeLong finds the rest through the ranges and sorted_.
 */
#include "updater/rar_huffman.h"

#include <cstring>

void RarHuffman::Reset()
{
    // Zero lengths in quick_ send each lookup to DecodeLong, where zero limits make it return -1,
    // so start_ and sorted_ can keep old values.
    std::memset(quick_, 0, sizeof quick_);
    std::memset(first_, 0, sizeof first_);
    std::memset(limit_, 0, sizeof limit_);
}

// count must not exceed kMaxSymbols, the size of sorted_.
bool RarHuffman::Build(const uint8_t* lengths, uint32_t count)
{
    Reset();
    uint32_t perLength[kMaxLength + 1] = {};
    for (uint32_t i = 0; i < count; ++i)
        ++perLength[lengths[i] & 0x0F];
    perLength[0] = 0;

    uint32_t code = 0; // left-justified in 16 bits
    uint32_t position = 0;
    for (uint32_t len = 1; len <= kMaxLength; ++len) {
        first_[len] = code;
        start_[len] = static_cast<uint16_t>(position);
        code += perLength[len] << (16 - len);
        // Lengths 1, 2, 2 fill the range exactly: 0x8000 + 2 * 0x4000 = 0x10000, which is still
        // allowed.
        if (code > 0x10000) {
            Reset();
            return false;
        }
        limit_[len] = code;
        position += perLength[len];
    }

    uint32_t next[kMaxLength + 1];
    for (uint32_t len = 1; len <= kMaxLength; ++len)
        next[len] = start_[len];
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t len = lengths[i] & 0x0F;
        if (len != 0)
            sorted_[next[len]++] = static_cast<uint16_t>(i);
    }

    for (uint32_t len = 1; len <= kQuickBits; ++len) {
        for (uint32_t k = 0; k < perLength[len]; ++k) {
            // Every index that begins with the code gets its entry: the 2-bit code 10 takes 512 to
            // 767.
            uint32_t c = (first_[len] >> (16 - len)) + k;
            uint32_t base = c << (kQuickBits - len);
            uint32_t span = 1u << (kQuickBits - len);
            for (uint32_t j = 0; j < span; ++j) {
                quick_[base + j].symbol = sorted_[start_[len] + k];
                quick_[base + j].length = static_cast<uint8_t>(len);
            }
        }
    }
    return true;
}

int RarHuffman::DecodeLong(RarBitInput& in, uint32_t bits) const
{
    for (uint32_t len = kQuickBits + 1; len <= kMaxLength; ++len) {
        // Limits never fall as the length grows, so the first one above bits gives the code's
        // length.
        if (bits < limit_[len]) {
            if (bits < first_[len])
                return -1;
            uint32_t index = start_[len] + ((bits - first_[len]) >> (16 - len));
            in.Skip(len);
            return sorted_[index];
        }
    }
    return -1;
}
