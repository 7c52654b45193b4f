#include "base/sha1.h"

#include <cstring>

#include "base/hash_bytes.h"

using namespace hash_bytes;

namespace {

#define SHA1_F1(b, c, d) (d ^ (b & (c ^ d)))
#define SHA1_F2(b, c, d) (b ^ c ^ d)
#define SHA1_F3(b, c, d) ((b & c) | (d & (b | c)))

#define SHA1_W(i) (w[(i) & 15] = Rotl32(w[((i) - 3) & 15] ^ w[((i) - 8) & 15] ^ w[((i) - 14) & 15] ^ w[(i) & 15], 1))

// One round with the five variables named in turn, so nothing is moved.
#define SHA1_ROUND(F, k, wi, a, b, c, d, e)                                                                 \
    do {                                                                                                     \
        e += Rotl32(a, 5) + F(b, c, d) + (k) + (wi);                                                         \
        b = Rotl32(b, 30);                                                                                   \
    } while (0)

#define SHA1_FIVE(F, k, W, i)                                                                               \
    SHA1_ROUND(F, k, W((i) + 0), a, b, c, d, e);                                                             \
    SHA1_ROUND(F, k, W((i) + 1), e, a, b, c, d);                                                             \
    SHA1_ROUND(F, k, W((i) + 2), d, e, a, b, c);                                                             \
    SHA1_ROUND(F, k, W((i) + 3), c, d, e, a, b);                                                             \
    SHA1_ROUND(F, k, W((i) + 4), b, c, d, e, a)

#define SHA1_DIRECT(i) w[i]

void Blocks(uint32_t* h, const uint8_t* p, size_t count)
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

void Sha1Final(Sha1Context* ctx)
{
    uint8_t pad[128];
    std::memcpy(pad, ctx->block, ctx->buffered);
    uint32_t blocks = ctx->buffered >= 56 ? 2 : 1;
    std::memset(pad + ctx->buffered, 0, blocks * 64 - ctx->buffered);
    pad[ctx->buffered] = 0x80;
    Store64BE(pad + blocks * 64 - 8, ctx->blocks * 512 + uint64_t{ctx->buffered} * 8);
    Blocks(ctx->h, pad, blocks);
}

uint8_t* Sha1Digest(Sha1Context* ctx)
{
    for (int i = 0; i < 5; ++i)
        Store32BE(ctx->block + 4 * i, ctx->h[i]);
    return ctx->block;
}
