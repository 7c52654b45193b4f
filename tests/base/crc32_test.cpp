/*
 * Checks the CRC functions against known check values and against slow bit-by-bit versions defined
 * here. A previous value can be passed in, so the tests also split a message and feed the first
 * result into the second call. The dual form is compared with two separate CRCs over the halves of
 * its input.
 */
#include "base/crc32.h"

#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace {

const uint8_t* Digits()
{
    return reinterpret_cast<const uint8_t*>("123456789");
}

// Bit-at-a-time definitions to check the table-driven code against.
uint32_t BitwiseCrc32(const uint8_t* p, size_t n, uint32_t previous)
{
    // Inverting on entry undoes the inversion on return, so a finished CRC can be passed back in
    // to continue. With no bytes, previous comes back unchanged.
    uint32_t crc = ~previous;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        // 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is applied without a branch.
        for (int b = 0; b < 8; ++b)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

uint16_t BitwiseCrc16(const uint8_t* p, size_t n, uint16_t crc)
{
    for (size_t i = 0; i < n; ++i) {
        crc ^= static_cast<uint16_t>(p[i] << 8);
        // This CRC shifts out at the top, which is why each byte enters in the high half. The cast
        // drops the bit that leaves the 16-bit range.
        for (int b = 0; b < 8; ++b)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

TEST(Crc32, CheckValueAndContinuation)
{
    EXPECT_EQ(Crc32(Digits(), 9, 0), 0xCBF43926u);
    // Splits 0 and 9 cover an empty first and an empty second part.
    for (uint32_t split = 0; split <= 9; ++split)
        EXPECT_EQ(Crc32(Digits() + split, 9 - split, Crc32(Digits(), split, 0)), 0xCBF43926u) << split;
    EXPECT_EQ(Crc32(nullptr, 0, 0x1234u), 0x1234u);
}

TEST(Crc32, MatchesBitwiseOnEveryAlignmentAndLength)
{
    std::mt19937 rng(99);
    std::vector<uint8_t> data(4096 + 64);
    for (auto& b : data)
        b = static_cast<uint8_t>(rng());
    // The largest offset plus length is 15 + 4096, which stays within the 4096 + 64 bytes
    // allocated.
    for (size_t offset = 0; offset < 16; ++offset)
        for (size_t len :
             {0, 1, 7, 15, 16, 17, 31, 33, 63, 64, 65, 79, 80, 100, 127, 128, 129, 1000, 4095, 4096})
            ASSERT_EQ(Crc32(data.data() + offset, static_cast<uint32_t>(len), 0x5A5A5A5Au),
                      BitwiseCrc32(data.data() + offset, len, 0x5A5A5A5Au))
                << offset << " " << len;
}

TEST(Crc16, CheckValues)
{
    EXPECT_EQ(Crc16(Digits(), 9, 0xFFFF), 0x29B1); // CCITT-FALSE
    EXPECT_EQ(Crc16(Digits(), 9, 0), 0x31C3);      // XMODEM
    EXPECT_EQ(Crc16(Digits() + 4, 5, Crc16(Digits(), 4, 0xFFFF)), 0x29B1);
    std::vector<uint8_t> data(300);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 13 + 1);
    EXPECT_EQ(Crc16(data.data(), 300, 0x1D0F), BitwiseCrc16(data.data(), 300, 0x1D0F));
}

TEST(Crc32Dual, HalvesAreSeparateCrcs)
{
    // Different seeds in the two halves make a swap visible.
    const uint64_t previous = (uint64_t{0x11111111} << 32) | 0x22222222u;
    EXPECT_EQ(Crc32Dual(Digits(), 0, previous), previous);
    // One byte: all of it goes to the low half.
    uint64_t one = Crc32Dual(Digits(), 1, previous);
    EXPECT_EQ(one >> 32, 0x11111111u);
    EXPECT_EQ(static_cast<uint32_t>(one), Crc32(Digits(), 1, 0x22222222u));

    // The high half covers the first 9 / 2 = 4 bytes, the low half the remaining 5.
    uint64_t nine = Crc32Dual(Digits(), 9, 0);
    EXPECT_EQ(nine >> 32, Crc32(Digits(), 4, 0));
    EXPECT_EQ(static_cast<uint32_t>(nine), Crc32(Digits() + 4, 5, 0));
}

} // namespace
