/*
 * Decrypts RAR data in place with two byte-wise stream ciphers. SetKey turns the password into a
 * small key state, and Decrypt changes that state with each byte, so an entry's chunks must be
 * passed in order and SetKey must run again before the next entry.
 */
#include "updater/rar_cipher.h"

#include <array>
#include <cstring>

namespace {

// The byte-wise table of the reflected CRC-32, which keys the 1.5 cipher.
constexpr std::array<uint32_t, 256> MakeCrcTable()
{
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int b = 0; b < 8; ++b)
            c = (c & 1) != 0 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[i] = c;
    }
    return t;
}

constexpr auto kCrcTable = MakeCrcTable();

// The cast drops what the left shift pushes above bit 15, so 0x0003 becomes 0x8001.
uint16_t RotateRight16(uint16_t v)
{
    return static_cast<uint16_t>((v >> 1) | (v << 15));
}

} // namespace

void RarCipher13::SetKey(const char* password)
{
    std::memset(key_, 0, sizeof key_);
    for (const char* p = password; *p != 0; ++p) {
        uint8_t c = static_cast<uint8_t>(*p);
        key_[0] = static_cast<uint8_t>(key_[0] + c);
        key_[1] ^= c;
        key_[2] = static_cast<uint8_t>(key_[2] + c);
        // Rotates the byte left by one after each character, which makes the order of the
        // characters count: 0x41 becomes 0x82.
        key_[2] = static_cast<uint8_t>((key_[2] << 1) | (key_[2] >> 7));
    }
}

void RarCipher13::Decrypt(uint8_t* data, uint32_t size)
{
    for (uint32_t i = 0; i < size; ++i) {
        key_[1] = static_cast<uint8_t>(key_[1] + key_[2]);
        key_[0] = static_cast<uint8_t>(key_[0] + key_[1]);
        data[i] = static_cast<uint8_t>(data[i] - key_[0]);
    }
}

void RarCipher15::SetKey(const char* password)
{
    // The CRC register is used as it stands, without the usual final inversion, and split into the
    // first two key words.
    uint32_t crc = 0xFFFFFFFFu;
    for (const char* p = password; *p != 0; ++p)
        crc = kCrcTable[(crc ^ static_cast<uint8_t>(*p)) & 0xFF] ^ (crc >> 8);
    key_[0] = static_cast<uint16_t>(crc);
    key_[1] = static_cast<uint16_t>(crc >> 16);
    key_[2] = key_[3] = 0;
    for (const char* p = password; *p != 0; ++p) {
        uint8_t c = static_cast<uint8_t>(*p);
        key_[2] = static_cast<uint16_t>(key_[2] ^ c ^ kCrcTable[c]);
        key_[3] = static_cast<uint16_t>(key_[3] + c + (kCrcTable[c] >> 16));
    }
}

void RarCipher15::Decrypt(uint8_t* data, uint32_t size)
{
    for (uint32_t i = 0; i < size; ++i) {
        key_[0] = static_cast<uint16_t>(key_[0] + 0x1234);
        // Bits 1 to 8 of key_[0] pick the table entry, so the index stays within 0 to 255: 0x1234
        // gives 0x34 >> 1 = 26.
        uint32_t t = kCrcTable[(key_[0] & 0x1fe) >> 1];
        key_[1] = static_cast<uint16_t>(key_[1] ^ t);
        key_[2] = static_cast<uint16_t>(key_[2] - (t >> 16));
        key_[0] = static_cast<uint16_t>(key_[0] ^ key_[2]);
        key_[3] = static_cast<uint16_t>(RotateRight16(key_[3]) ^ key_[1]);
        key_[3] = RotateRight16(key_[3]);
        key_[0] = static_cast<uint16_t>(key_[0] ^ key_[3]);
        data[i] ^= static_cast<uint8_t>(key_[0] >> 8);
    }
}
