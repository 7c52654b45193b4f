// Base64 with the standard alphabet and '=' padding.
#pragma once

#include <cstdint>

bool Base64Encode(const uint8_t* in, uint32_t n, char* out, int outSize, uint32_t* outLen);
uint32_t Base64EncodedSize(uint32_t n, bool lines);
// 76-character lines, each ended by CR LF.
bool Base64EncodeLines(const uint8_t* in, uint32_t n, char* out, uint32_t outSize);
// length -1 means the text's own length.
bool Base64Decode(const char* text, int length, uint8_t* out, int outSize, uint32_t* outLen);
bool Base64DecodeU16(const uint16_t* text, int length, uint8_t* out, int outSize, uint32_t* outLen);
