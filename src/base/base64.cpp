/*
 * Converts between bytes and Base64 text with tables built at compile time. Encoding splits three
 * bytes into two 12-bit lookups, and the line variant calls Base64Encode once per 57-byte piece.
 * Both decoding entry points check their arguments, resolve length -1 and meet in Decode, which
 * compares the output room with an estimate before DecodeGroups runs. That loop takes plain text
 * in large steps and falls back to single characters for spaces, padding and bad input.
 */
#include "base/base64.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

#include "base/tu_string.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// 57 bytes make 19 groups of three, hence 76 characters.
constexpr uint32_t kLineBytes = 57;

// Two output characters for every 12-bit value.
constexpr std::array<uint16_t, 4096> MakePairs()
{
    std::array<uint16_t, 4096> t{};
    // The first character sits in the low byte, so on a little-endian machine a two-byte memcpy
    // writes the pair in reading order. Entry 1 holds 'A' low and 'B' high.
    for (uint32_t v = 0; v < 4096; ++v)
        t[v] = static_cast<uint16_t>(static_cast<uint8_t>(kAlphabet[v >> 6]) |
                                     (static_cast<uint8_t>(kAlphabet[v & 63]) << 8));
    return t;
}
constexpr auto kPairs = MakePairs();

// Character classes of the decoder.
constexpr uint8_t kPad = 64;
constexpr uint8_t kSpace = 65;
// Classes below 64 are sextet values, so one comparison with 64 tells alphabet characters from the
// rest.
constexpr uint8_t kBad = 66;

constexpr std::array<uint8_t, 256> MakeClasses()
{
    std::array<uint8_t, 256> t{};
    // Everything starts as bad; the alphabet, '=' and four whitespace characters are then taken
    // out.
    t.fill(kBad);
    for (uint8_t i = 0; i < 64; ++i)
        t[static_cast<uint8_t>(kAlphabet[i])] = i;
    t['='] = kPad;
    t['\t'] = kSpace;
    t['\n'] = kSpace;
    t['\r'] = kSpace;
    t[' '] = kSpace;
    return t;
}
constexpr auto kClass = MakeClasses();

// The four sextets of a group already in place; any non-alphabet character
// sets bit 24.
constexpr uint32_t kNotAlpha = 1u << 24;
// Sextets fill bits 0 to 23 only, so bit 24 survives OR-ing and one test covers a whole group.
constexpr std::array<uint32_t, 256> MakeShifted(int shift)
{
    std::array<uint32_t, 256> t{};
    for (uint32_t c = 0; c < 256; ++c)
        t[c] = kClass[c] < 64 ? static_cast<uint32_t>(kClass[c]) << shift : kNotAlpha;
    return t;
}
constexpr auto kD0 = MakeShifted(18);
constexpr auto kD1 = MakeShifted(12);
constexpr auto kD2 = MakeShifted(6);
constexpr auto kD3 = MakeShifted(0);

inline void Put3(uint8_t* out, uint32_t v)
{
    out[0] = static_cast<uint8_t>(v >> 16);
    out[1] = static_cast<uint8_t>(v >> 8);
    out[2] = static_cast<uint8_t>(v);
}

inline uint8_t Byte(char c)
{
    return static_cast<uint8_t>(c);
}
inline uint8_t Byte(uint16_t u)
{
    return static_cast<uint8_t>(u); // callers have checked u < 256
}

// Length of the text without its final run of '=': "TWE=" gives 3.
template <class Unit> uint64_t TrailingPadStart(const Unit* text, uint64_t length)
{
    uint64_t m = length;
    while (m > 0 && Byte(text[m - 1]) == '=')
        --m;
    return m;
}

// The decoding loop (step 4 onwards): returns false when a bad character was
// met. Never writes more than outSize bytes.
template <class Unit>
bool DecodeGroups(const Unit* text, uint64_t length, uint8_t* out, uint64_t outSize, uint32_t* outLen)
{
    const Unit* p = text;
    const Unit* end = text + length;
    uint64_t written = 0;
    bool clean = true;
    // A whole unpadded group from the slow path leads back to the fast loops, so a line break
    // slows down only the group it falls in.
    for (;;) {
        // Fast path: eight alphabet characters in a row, the six bytes stored
        // as one four-byte and one two-byte write.
        while (end - p >= 8 && written + 6 <= outSize) {
            const uint32_t a = kD0[Byte(p[0])] | kD1[Byte(p[1])] | kD2[Byte(p[2])] | kD3[Byte(p[3])];
            const uint32_t b = kD0[Byte(p[4])] | kD1[Byte(p[5])] | kD2[Byte(p[6])] | kD3[Byte(p[7])];
            // p has not moved yet, so the slower loops read the same characters again.
            if ((a | b) & kNotAlpha)
                break;
            // a and b form 48 bits, shifted to the top of the word; the byte swap then puts the
            // first decoded byte at the lowest address on a little-endian machine.
            const uint64_t both = __builtin_bswap64(((static_cast<uint64_t>(a) << 24) | b) << 16);
            std::memcpy(out + written, &both, 6);
            written += 6;
            p += 8;
        }
        // Four alphabet characters in a row.
        while (end - p >= 4 && written + 3 <= outSize) {
            uint32_t v = kD0[Byte(p[0])] | kD1[Byte(p[1])] | kD2[Byte(p[2])] | kD3[Byte(p[3])];
            if (v & kNotAlpha)
                break;
            Put3(out + written, v);
            written += 3;
            p += 4;
        }
        uint8_t group[4];
        int got = 0;
        bool padded = false;
        // Spaces are skipped, and bad characters are dropped but make the final result false. A
        // '=' takes a slot; its class 64 masked with 63 adds zero bits.
        while (got < 4 && p < end) {
            uint8_t cls = kClass[Byte(*p++)];
            if (cls == kSpace)
                continue;
            if (cls == kBad) {
                clean = false;
                continue;
            }
            if (cls == kPad)
                padded = true;
            group[got++] = cls;
        }
        // The text ran out. Leftover characters write no bytes and do not by themselves make the
        // result false.
        if (got < 4)
            break;
        uint32_t v = (static_cast<uint32_t>(group[0] & 63) << 18) |
                     (static_cast<uint32_t>(group[1] & 63) << 12) |
                     (static_cast<uint32_t>(group[2] & 63) << 6) | (group[3] & 63);
        if (!padded) {
            if (written + 3 > outSize)
                break;
            Put3(out + written, v);
            written += 3;
            continue;
        }
        // Three characters and one '=' give two bytes, two and "==" give one: "TWE=" decodes to
        // "Ma". Other placements of '=' write nothing, and text after a padded group is not read.
        if (group[0] < 64 && group[1] < 64 && group[2] < 64 && group[3] == kPad) {
            if (written + 2 <= outSize) {
                out[written++] = static_cast<uint8_t>(v >> 16);
                out[written++] = static_cast<uint8_t>(v >> 8);
            }
        } else if (group[0] < 64 && group[1] < 64 && group[2] == kPad && group[3] == kPad) {
            if (written + 1 <= outSize)
                out[written++] = static_cast<uint8_t>(v >> 16);
        }
        break;
    }
    *outLen = static_cast<uint32_t>(written);
    return clean;
}

template <class Unit>
bool Decode(const Unit* text, uint64_t length, uint8_t* out, int outSize, uint32_t* outLen)
{
    // A negative outSize turns into a huge room here and is refused further down by outSize < 1.
    uint64_t room = static_cast<uint64_t>(static_cast<unsigned int>(outSize));
    // Three bytes for every started group of four characters, spaces included, so this may exceed
    // the decoded size.
    uint64_t estimate = (length + 3) / 4 * 3;
    if (estimate > room) {
        uint64_t m = TrailingPadStart(text, length);
        // Padding is discounted only when the rough figure does not fit: "TWE=" has m = 3, giving
        // 0 + 3 - 1 = 2, so a two-byte buffer is enough.
        if (m % 4 != 0)
            estimate = m / 4 * 3 + m % 4 - 1;
        // Nothing is written in this case; outLen carries the estimate so that the caller can size
        // a buffer.
        if (estimate > room) {
            *outLen = static_cast<uint32_t>(estimate);
            return false;
        }
    }
    // Room 0 gets this far only with an estimate of 0, which counts as success.
    if (out == nullptr || outSize < 1)
        return outSize == 0;
    return DecodeGroups(text, length, out, room, outLen);
}

} // namespace

bool Base64Encode(const uint8_t* in, uint32_t n, char* out, int outSize, uint32_t* outLen)
{
    if (outLen == nullptr)
        return false;
    if (in == nullptr) {
        *outLen = 0;
        return false;
    }
    // One byte more than the characters and the NUL take: n = 3 asks for 6 and fills 5. On a short
    // buffer outLen returns this figure.
    uint64_t need = 4 * ((static_cast<uint64_t>(n) + 2) / 3) + 2;
    if (out == nullptr || outSize <= 0 || static_cast<uint64_t>(outSize) < need) {
        *outLen = static_cast<uint32_t>(need);
        return false;
    }
    char* o = out;
    uint32_t i = 0;
    // Written as n - i because i + 3 could wrap for n near the uint32_t limit.
    for (; n - i >= 3; i += 3) {
        uint32_t v =
            (static_cast<uint32_t>(in[i]) << 16) | (static_cast<uint32_t>(in[i + 1]) << 8) | in[i + 2];
        uint16_t hi = kPairs[v >> 12];
        uint16_t lo = kPairs[v & 0xFFF];
        std::memcpy(o, &hi, 2);
        std::memcpy(o + 2, &lo, 2);
        o += 4;
    }
    uint32_t rest = n - i;
    if (rest > 0) {
        // One leftover byte gives two characters and "==", two give three and '=': "M" becomes
        // "TQ==".
        uint32_t v = static_cast<uint32_t>(in[i]) << 16;
        if (rest == 2)
            v |= static_cast<uint32_t>(in[i + 1]) << 8;
        *o++ = kAlphabet[v >> 18];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        *o++ = '=';
    }
    *o = '\0';
    *outLen = static_cast<uint32_t>(o - out) + 1;
    return true;
}

uint32_t Base64EncodedSize(uint32_t n, bool lines)
{
    uint64_t text = 4 * ((static_cast<uint64_t>(n) + 2) / 3);
    if (!lines)
        return static_cast<uint32_t>(text + 1);
    // The same sum as required in Base64EncodeLines: n = 58 gives 80 characters, two line ends and
    // 3 more, 87.
    return static_cast<uint32_t>(text + 2 + 2 * ((static_cast<uint64_t>(n) + kLineBytes - 1) / kLineBytes) +
                                 1);
}

bool Base64EncodeLines(const uint8_t* in, uint32_t n, char* out, uint32_t outSize)
{
    uint64_t required = 4 * ((static_cast<uint64_t>(n) + 2) / 3) +
                        2 * ((static_cast<uint64_t>(n) + kLineBytes - 1) / kLineBytes) + 3;
    if (outSize < required)
        return false;
    uint64_t pos = 0;
    for (uint32_t done = 0; done < n;) {
        uint32_t piece = std::min(kLineBytes, n - done);
        uint64_t room = outSize - pos;
        uint32_t len = 0;
        if (!Base64Encode(in + done, piece, out + pos, static_cast<int>(std::min<uint64_t>(room, INT_MAX)),
                          &len))
            return false;
        // len counts the NUL, so stepping back by one lets CR LF overwrite it.
        pos += len - 1;
        if (outSize - pos < 2)
            return false;
        out[pos++] = '\r';
        out[pos++] = '\n';
        done += piece;
    }
    // With n = 0 the loop is not entered and the result is an empty string.
    out[pos] = '\0';
    return true;
}

bool Base64Decode(const char* text, int length, uint8_t* out, int outSize, uint32_t* outLen)
{
    if (text == nullptr || outLen == nullptr || (out == nullptr && outSize != 0))
        return false;
    *outLen = 0;
    if (length == -1)
        length = static_cast<int>(std::min<size_t>(std::strlen(text), INT_MAX));
    // Other negative lengths must stop here, before the cast to uint64_t makes them huge.
    if (length < 0)
        return false;
    return Decode(text, static_cast<uint64_t>(length), out, outSize, outLen);
}

bool Base64DecodeU16(const uint16_t* text, int length, uint8_t* out, int outSize, uint32_t* outLen)
{
    if (text == nullptr || outLen == nullptr || (out == nullptr && outSize != 0))
        return false;
    *outLen = 0;
    if (length == -1)
        length = static_cast<int>(std::min<size_t>(TuU16Length(text), INT_MAX));
    if (length < 0)
        return false;
    // Checked before decoding, since Byte keeps only the low eight bits: 0x0141 would otherwise
    // pass for 'A'.
    for (int i = 0; i < length; ++i)
        if (text[i] >= 256)
            return false;
    return Decode(text, static_cast<uint64_t>(length), out, outSize, outLen);
}
