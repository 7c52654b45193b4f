/*
 * Computes SHA-1 over 64-byte blocks, with a portable core and, on x86-64, one built on the SHA
 * instructions. Blocks picks between them at run time, and both fold blocks into the same five
 * words h. Sha1Update joins new bytes to those held in the context, compresses whole blocks
 * straight from the input and keeps the tail. Sha1Final pads and folds in the last block or two,
 * after which Sha1Digest writes the result into the context's own block.
 */
#include "base/sha1.h"

#include <cstring>

#include "base/hash_blocks.h"
#include "base/hash_bytes.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define PELKS_SHA_X86 1
#endif

using namespace hash_bytes;

namespace {

// Bitwise choice: where b has a 1 the result is c, elsewhere d.
#define SHA1_F1(b, c, d) (d ^ (b & (c ^ d)))
#define SHA1_F2(b, c, d) (b ^ c ^ d)
#define SHA1_F3(b, c, d) ((b & c) | (d & (b | c)))

// Slot i & 15 still holds word i - 16, so the 80-word schedule fits in 16 words. The macro
// assigns, so a round must expand it exactly once and rounds must run in order.
#define SHA1_W(i) (w[(i)&15] = Rotl32(w[((i)-3) & 15] ^ w[((i)-8) & 15] ^ w[((i)-14) & 15] ^ w[(i)&15], 1))

// One round with the five variables named in turn, so nothing is moved.
#define SHA1_ROUND(F, k, wi, a, b, c, d, e)                                                                  \
    do {                                                                                                     \
        e += Rotl32(a, 5) + F(b, c, d) + (k) + (wi);                                                         \
        b = Rotl32(b, 30);                                                                                   \
    } while (0)

// After five rounds each variable is back under its own name, so the next group can start with a
// again.
#define SHA1_FIVE(F, k, W, i)                                                                                \
    SHA1_ROUND(F, k, W((i) + 0), a, b, c, d, e);                                                             \
    SHA1_ROUND(F, k, W((i) + 1), e, a, b, c, d);                                                             \
    SHA1_ROUND(F, k, W((i) + 2), d, e, a, b, c);                                                             \
    SHA1_ROUND(F, k, W((i) + 3), c, d, e, a, b);                                                             \
    SHA1_ROUND(F, k, W((i) + 4), b, c, d, e, a)

#define SHA1_DIRECT(i) w[i]

void Portable(uint32_t* h, const uint8_t* p, size_t count)
{
    constexpr uint32_t k1 = 0x5a827999, k2 = 0x6ed9eba1, k3 = 0x8f1bbcdc, k4 = 0xca62c1d6;
    for (; count > 0; --count, p += 64) {
        uint32_t w[16];
        for (int i = 0; i < 16; ++i)
            w[i] = Load32BE(p + 4 * i);
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        SHA1_FIVE(SHA1_F1, k1, SHA1_DIRECT, 0);
        SHA1_FIVE(SHA1_F1, k1, SHA1_DIRECT, 5);
        SHA1_FIVE(SHA1_F1, k1, SHA1_DIRECT, 10);
        // Words 0..15 come from the block, so the change to the computed schedule falls inside
        // this group of five and it is written out by hand.
        SHA1_ROUND(SHA1_F1, k1, w[15], a, b, c, d, e);
        SHA1_ROUND(SHA1_F1, k1, SHA1_W(16), e, a, b, c, d);
        SHA1_ROUND(SHA1_F1, k1, SHA1_W(17), d, e, a, b, c);
        SHA1_ROUND(SHA1_F1, k1, SHA1_W(18), c, d, e, a, b);
        SHA1_ROUND(SHA1_F1, k1, SHA1_W(19), b, c, d, e, a);
        SHA1_FIVE(SHA1_F2, k2, SHA1_W, 20);
        SHA1_FIVE(SHA1_F2, k2, SHA1_W, 25);
        SHA1_FIVE(SHA1_F2, k2, SHA1_W, 30);
        SHA1_FIVE(SHA1_F2, k2, SHA1_W, 35);
        SHA1_FIVE(SHA1_F3, k3, SHA1_W, 40);
        SHA1_FIVE(SHA1_F3, k3, SHA1_W, 45);
        SHA1_FIVE(SHA1_F3, k3, SHA1_W, 50);
        SHA1_FIVE(SHA1_F3, k3, SHA1_W, 55);
        SHA1_FIVE(SHA1_F2, k4, SHA1_W, 60);
        SHA1_FIVE(SHA1_F2, k4, SHA1_W, 65);
        SHA1_FIVE(SHA1_F2, k4, SHA1_W, 70);
        SHA1_FIVE(SHA1_F2, k4, SHA1_W, 75);
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
}

void Blocks(uint32_t* h, const uint8_t* p, size_t count)
{
    if (hash_blocks::HasShaExtensions())
        hash_blocks::Sha1Extensions(h, p, count);
    else
        Portable(h, p, count);
}

} // namespace

void Sha1Init(Sha1Context* ctx)
{
    ctx->h[0] = 0x67452301;
    ctx->h[1] = 0xefcdab89;
    ctx->h[2] = 0x98badcfe;
    ctx->h[3] = 0x10325476;
    ctx->h[4] = 0xc3d2e1f0;
    ctx->buffered = 0;
    ctx->blocks = 0;
}

void Sha1Compress(Sha1Context* ctx, const uint8_t** data, uint32_t* length)
{
    uint32_t whole = *length / 64;
    Blocks(ctx->h, *data, whole);
    *data += size_t{whole} * 64;
    *length -= whole * 64;
    ctx->blocks += whole;
}

void Sha1Update(Sha1Context* ctx, const uint8_t* data, uint32_t length)
{
    // With 60 bytes held and 200 given, 4 complete the block, 192 go straight from the input as
    // three blocks, and 4 stay buffered.
    uint32_t take = 64 - ctx->buffered < length ? 64 - ctx->buffered : length;
    if (take > 0)
        std::memcpy(ctx->block + ctx->buffered, data, take);
    if (ctx->buffered + take < 64) {
        ctx->buffered += take;
        return;
    }
    Blocks(ctx->h, ctx->block, 1);
    ++ctx->blocks;
    data += take;
    length -= take;
    Sha1Compress(ctx, &data, &length);
    std::memcpy(ctx->block, data, length);
    ctx->buffered = length;
}

// h takes in the padding, so a second call would change the result.
void Sha1Final(Sha1Context* ctx)
{
    uint8_t pad[128];
    std::memcpy(pad, ctx->block, ctx->buffered);
    // The 0x80 byte and the 8-byte length need 9 bytes: 55 held bytes still fit in one block, 56
    // need a second.
    uint32_t blocks = ctx->buffered >= 56 ? 2 : 1;
    std::memset(pad + ctx->buffered, 0, blocks * 64 - ctx->buffered);
    pad[ctx->buffered] = 0x80;
    // Length in bits: one finished block and 3 held bytes give 536.
    Store64BE(pad + blocks * 64 - 8, ctx->blocks * 512 + uint64_t{ctx->buffered} * 8);
    Blocks(ctx->h, pad, blocks);
}

uint8_t* Sha1Digest(Sha1Context* ctx)
{
    for (int i = 0; i < 5; ++i)
        Store32BE(ctx->block + 4 * i, ctx->h[i]);
    return ctx->block;
}

namespace hash_blocks {

void Sha1Portable(uint32_t* h, const uint8_t* blocks, size_t count)
{
    Portable(h, blocks, count);
}

#ifdef PELKS_SHA_X86
// Four rounds per step with the SHA-1 instructions; A..D in one vector
// (A in the top lane), E beside it, the schedule in a ring of four vectors.
__attribute__((target("sha,sse4.1"))) void Sha1Extensions(uint32_t* h, const uint8_t* p, size_t count)
{
    // Reverses all 16 bytes, which converts the big-endian words and puts the first one in the top
    // lane, where the instructions expect it.
    const __m128i byteSwap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0x1B);
    __m128i e0 = _mm_set_epi32(static_cast<int>(h[4]), 0, 0, 0);
    __m128i e1;
    for (; count > 0; --count, p += 64) {
        const __m128i saveAbcd = abcd;
        const __m128i saveE = e0;
        __m128i m[4];
        // Unrolled whole, so that the ring and the step numbers fold into registers
        // and immediates.
#pragma GCC unroll 20
        for (int g = 0; g < 20; ++g) {
            if (g < 4)
                m[g] =
                    _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * g)), byteSwap);
            // Even steps take E from e0 and leave A..D in e1 for the next,
            // odd steps the other way round.
            __m128i& e = g % 2 == 0 ? e0 : e1;
            __m128i& other = g % 2 == 0 ? e1 : e0;
            // sha1nexte rotates the A saved four rounds earlier by 30 to get E and adds the
            // message words; step 0 has a real E and just adds.
            e = g == 0 ? _mm_add_epi32(e, m[0]) : _mm_sha1nexte_epu32(e, m[g % 4]);
            other = abcd;
            // Each schedule vector is made in three parts: for step 4, msg1 runs at g = 1, the XOR
            // at g = 2 and msg2 at g = 3. The bounds on g cover steps 4..19.
            if (g >= 3 && g <= 18)
                m[(g + 1) % 4] = _mm_sha1msg2_epu32(m[(g + 1) % 4], m[g % 4]);
            // The round function number must be a compile-time constant, hence the switch; five
            // steps make the 20 rounds of each function.
            switch (g / 5) {
            case 0:
                abcd = _mm_sha1rnds4_epu32(abcd, e, 0);
                break;
            case 1:
                abcd = _mm_sha1rnds4_epu32(abcd, e, 1);
                break;
            case 2:
                abcd = _mm_sha1rnds4_epu32(abcd, e, 2);
                break;
            default:
                abcd = _mm_sha1rnds4_epu32(abcd, e, 3);
                break;
            }
            if (g >= 1 && g <= 16)
                m[(g + 3) % 4] = _mm_sha1msg1_epu32(m[(g + 3) % 4], m[g % 4]);
            if (g >= 2 && g <= 17)
                m[(g + 2) % 4] = _mm_xor_si128(m[(g + 2) % 4], m[g % 4]);
        }
        // Step 19 left the A..D from before it in e0, so this yields the final E plus the saved
        // one.
        e0 = _mm_sha1nexte_epu32(e0, saveE);
        abcd = _mm_add_epi32(abcd, saveAbcd);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_shuffle_epi32(abcd, 0x1B));
    h[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}
#else
void Sha1Extensions(uint32_t* h, const uint8_t* blocks, size_t count)
{
    Portable(h, blocks, count);
}
#endif

} // namespace hash_blocks
