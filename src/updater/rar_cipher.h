// The RAR 1.3 and 1.5 stream ciphers, keyed by a password. Internal to the
// RAR units.
#pragma once

#include <cstdint>

class RarCipher13
{
public:
    void SetKey(const char* password);
    void Decrypt(uint8_t* data, uint32_t size);

private:
    uint8_t key_[3] = {};
};

class RarCipher15
{
public:
    void SetKey(const char* password);
    void Decrypt(uint8_t* data, uint32_t size);

private:
    uint16_t key_[4] = {};
};
