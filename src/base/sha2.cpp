/*
 * Computes SHA-224, SHA-256, SHA-384 and SHA-512 from two cores, one on 32-bit words with 64-byte
 * blocks and one on 64-bit words with 128-byte blocks. Core256 and Core512 let the templates
 * InitWith, Update and FinalWords serve both, and the public functions are thin calls into them.
 * Data runs through the context's buffer or straight from the input to Blocks256 or Blocks512,
 * which choose an implementation by what the CPU offers. A context must be initialised before
 * updates and again after a final. The CPU check for the SHA instructions also serves the SHA-1
 * code.
 */
#include "base/sha2.h"

#include <cstring>

#include "base/hash_blocks.h"
#include "base/hash_bytes.h"

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#define PELKS_SHA_X86 1
#endif

using namespace hash_bytes;

namespace {

// SHA-224 and SHA-384 run on the 256 and 512 cores; these starting words and a shorter output are
// the whole difference.
constexpr uint32_t kInit224[8] = {0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
                                  0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};
constexpr uint32_t kInit256[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
constexpr uint64_t kInit384[8] = {0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17,
                                  0x152fecd8f70e5939, 0x67332667ffc00b31, 0x8eb44a8768581511,
                                  0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};
constexpr uint64_t kInit512[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                                  0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                                  0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};

constexpr uint32_t K256[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr uint64_t K512[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc, 0x3956c25bf348b538,
    0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118, 0xd807aa98a3030242, 0x12835b0145706fbe,
    0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2, 0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235,
    0xc19bf174cf692694, 0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5, 0x983e5152ee66dfab,
    0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4, 0xc6e00bf33da88fc2, 0xd5a79147930aa725,
    0x06ca6351e003826f, 0x142929670a0e6e70, 0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed,
    0x53380d139d95b3df, 0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xd192e819d6ef5218,
    0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8, 0x19a4c116b8d2d0c8, 0x1e376c085141ab53,
    0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373,
    0x682e6ff3d6b2b8a3, 0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b, 0xca273eceea26619c,
    0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0x06f067aa72176fba, 0x0a637dc5a2c898a6,
    0x113f9804bef90dae, 0x1b710b35131c471b, 0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc,
    0x431d67c49c100d4c, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817};

// One round; the callers rotate the eight working variables by naming them
// in turn, so nothing is moved between rounds.
#define SHA_ROUND(T, S0, S1, a, b, c, d, e, f, g, h, kw)                                                     \
    do {                                                                                                     \
        T t1 = h + S1(e) + (g ^ (e & (f ^ g))) + (kw);                                                       \
        T t2 = S0(a) + ((a & b) | (c & (a | b)));                                                            \
        d += t1;                                                                                             \
        h = t1 + t2;                                                                                         \
    } while (0)

// The names shift by one place per round, so after eight rounds they are back where they began and
// groups can follow one another.
#define SHA_EIGHT(T, S0, S1, K, W, i)                                                                        \
    SHA_ROUND(T, S0, S1, a, b, c, d, e, f, g, h, K[(i) + 0] + W((i) + 0));                                   \
    SHA_ROUND(T, S0, S1, h, a, b, c, d, e, f, g, K[(i) + 1] + W((i) + 1));                                   \
    SHA_ROUND(T, S0, S1, g, h, a, b, c, d, e, f, K[(i) + 2] + W((i) + 2));                                   \
    SHA_ROUND(T, S0, S1, f, g, h, a, b, c, d, e, K[(i) + 3] + W((i) + 3));                                   \
    SHA_ROUND(T, S0, S1, e, f, g, h, a, b, c, d, K[(i) + 4] + W((i) + 4));                                   \
    SHA_ROUND(T, S0, S1, d, e, f, g, h, a, b, c, K[(i) + 5] + W((i) + 5));                                   \
    SHA_ROUND(T, S0, S1, c, d, e, f, g, h, a, b, K[(i) + 6] + W((i) + 6));                                   \
    SHA_ROUND(T, S0, S1, b, c, d, e, f, g, h, a, K[(i) + 7] + W((i) + 7))

// The first 16 rounds read the block; later ones extend the schedule in a
// 16-word ring.
#define W_DIRECT(i) w[i]
// The slot still holds word i - 16, to which the other three terms are added: word 16 goes into
// slot 0 from slots 0, 1, 9 and 14. It changes w, so each round must expand it once and in order.
#define W_RING(i) (w[(i)&15] += R::Small1(w[((i)-2) & 15]) + w[((i)-7) & 15] + R::Small0(w[((i)-15) & 15]))

// The parameters Body needs for 32-bit words. Big0 and Big1 mix the working variables, while
// Small0 and Small1 extend the schedule and end in a shift that drops bits, not a rotate.
struct Rounds256
{
    using Word = uint32_t;
    static constexpr int kRounds = 64;
    static constexpr const uint32_t* K = K256;
    static Word Load(const uint8_t* p) { return Load32BE(p); }
    static Word Big0(Word x) { return Rotr32(x, 2) ^ Rotr32(x, 13) ^ Rotr32(x, 22); }
    static Word Big1(Word x) { return Rotr32(x, 6) ^ Rotr32(x, 11) ^ Rotr32(x, 25); }
    static Word Small0(Word x) { return Rotr32(x, 7) ^ Rotr32(x, 18) ^ (x >> 3); }
    static Word Small1(Word x) { return Rotr32(x, 17) ^ Rotr32(x, 19) ^ (x >> 10); }
};

struct Rounds512
{
    using Word = uint64_t;
    static constexpr int kRounds = 80;
    static constexpr const uint64_t* K = K512;
    static Word Load(const uint8_t* p) { return Load64BE(p); }
    static Word Big0(Word x) { return Rotr64(x, 28) ^ Rotr64(x, 34) ^ Rotr64(x, 39); }
    static Word Big1(Word x) { return Rotr64(x, 14) ^ Rotr64(x, 18) ^ Rotr64(x, 41); }
    static Word Small0(Word x) { return Rotr64(x, 1) ^ Rotr64(x, 8) ^ (x >> 7); }
    static Word Small1(Word x) { return Rotr64(x, 19) ^ Rotr64(x, 61) ^ (x >> 6); }
};

// The portable body of both cores, built twice: plainly and for CPUs with
// BMI2, whose non-destructive rotates save a move in every round.
template <class R>
[[gnu::always_inline]] inline void Body(typename R::Word* state, const uint8_t* p, size_t count)
{
    using Word = typename R::Word;
    for (; count > 0; --count, p += 16 * sizeof(Word)) {
        Word w[16];
        for (int i = 0; i < 16; ++i)
            w[i] = R::Load(p + sizeof(Word) * i);
        Word a = state[0], b = state[1], c = state[2], d = state[3];
        Word e = state[4], f = state[5], g = state[6], h = state[7];
        SHA_EIGHT(Word, R::Big0, R::Big1, R::K, W_DIRECT, 0);
        SHA_EIGHT(Word, R::Big0, R::Big1, R::K, W_DIRECT, 8);
        // Each pass does 16 rounds: three passes bring SHA-256 to 64, four bring SHA-512 to 80.
        for (int i = 16; i < R::kRounds; i += 16) {
            SHA_EIGHT(Word, R::Big0, R::Big1, R::K, W_RING, i);
            SHA_EIGHT(Word, R::Big0, R::Big1, R::K, W_RING, i + 8);
        }
        // Adding the old state to the rounds' result links this block to the ones before it, so
        // blocks must come in message order.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

void Plain256(uint32_t* state, const uint8_t* p, size_t count)
{
    Body<Rounds256>(state, p, count);
}

void Plain512(uint64_t* state, const uint8_t* p, size_t count)
{
    Body<Rounds512>(state, p, count);
}

#ifdef PELKS_SHA_X86
// Body is always inlined, so it is compiled with this function's target and can use BMI2; call it
// after HasBmi2 has said yes.
__attribute__((target("bmi2"))) void Bmi2_256(uint32_t* state, const uint8_t* p, size_t count)
{
    Body<Rounds256>(state, p, count);
}

__attribute__((target("bmi2"))) void Bmi2_512(uint64_t* state, const uint8_t* p, size_t count)
{
    Body<Rounds512>(state, p, count);
}

bool HasBmi2()
{
    static const bool has = __builtin_cpu_supports("bmi2");
    return has;
}
#endif

// Tries the SHA instructions first; Sha256Portable then makes the choice between BMI2 and plain
// code.
void Blocks256(uint32_t* state, const uint8_t* p, size_t count)
{
#ifdef PELKS_SHA_X86
    if (hash_blocks::HasShaExtensions())
        return hash_blocks::Sha256Extensions(state, p, count);
#endif
    hash_blocks::Sha256Portable(state, p, count);
}

void Blocks512(uint64_t* state, const uint8_t* p, size_t count)
{
#ifdef PELKS_SHA_X86
    if (HasBmi2())
        return Bmi2_512(state, p, count);
#endif
    Plain512(state, p, count);
}

// What tells the two cores apart for the shared update and final steps.
struct Core256
{
    using Ctx = Sha256Context;
    using Word = uint32_t;
    static constexpr uint32_t kBlock = 64;
    static void Blocks(Ctx* ctx, const uint8_t* p, size_t n) { Blocks256(ctx->h, p, n); }
    static void Store(uint8_t* p, Word v) { Store32BE(p, v); }
};

struct Core512
{
    using Ctx = Sha512Context;
    using Word = uint64_t;
    static constexpr uint32_t kBlock = 128;
    static void Blocks(Ctx* ctx, const uint8_t* p, size_t n) { Blocks512(ctx->h, p, n); }
    static void Store(uint8_t* p, Word v) { Store64BE(p, v); }
};

// Leaves the buffer's old contents alone, since buffered = 0 marks them as unused. The byte count
// starts at 0 even when h comes from a caller, so bytes hashed into that state earlier are not in
// the final length.
template <class Core> uint32_t InitWith(typename Core::Ctx* ctx, const typename Core::Word* h)
{
    if (ctx == nullptr || h == nullptr)
        return kShaNullArgument;
    ctx->completedBytes = 0;
    ctx->buffered = 0;
    std::memcpy(ctx->h, h, sizeof ctx->h);
    return kShaOk;
}

// Tops up the buffer first, then compresses whole blocks straight from data without copying them.
// A null data is refused even with length 0.
template <class Core> uint32_t Update(typename Core::Ctx* ctx, const uint8_t* data, uint32_t length)
{
    constexpr uint32_t B = Core::kBlock;
    if (ctx == nullptr || data == nullptr)
        return kShaNullArgument;
    uint32_t take = B - ctx->buffered < length ? B - ctx->buffered : length;
    std::memcpy(ctx->buffer + ctx->buffered, data, take);
    if (ctx->buffered + length < B) {
        ctx->buffered += length;
        return kShaOk;
    }
    Core::Blocks(ctx, ctx->buffer, 1);
    // In the 128-byte core, 100 held bytes and 300 new ones give take 28, rest 272, two whole
    // blocks and 16 bytes kept.
    uint32_t rest = length - take;
    uint32_t whole = rest / B;
    Core::Blocks(ctx, data + take, whole);
    std::memcpy(ctx->buffer, data + take + whole * B, rest % B);
    ctx->buffered = rest % B;
    // The one extra block is the buffer compressed above; 64-bit arithmetic keeps the product from
    // wrapping.
    ctx->completedBytes += uint64_t{B} * (whole + 1);
    return kShaOk;
}

// Pads, compresses the last block or two and writes the first words of h big-endian. words must
// not exceed the eight in h. The context is used up afterwards: the byte count has become a bit
// count and h includes the padding, so a new message needs an init call.
template <class Core>
uint32_t FinalWords(typename Core::Ctx* ctx, uint8_t* out, uint32_t outSize, uint32_t words)
{
    constexpr uint32_t B = Core::kBlock;
    constexpr uint32_t kLengthField = B / 8; // 8 or 16 bytes at the end of the last block
    using Word = typename Core::Word;
    if (ctx == nullptr || out == nullptr)
        return kShaNullArgument;
    // Dividing avoids an overflow in words * sizeof(Word). For SHA-224, 28 / 4 = 7 passes and 27 /
    // 4 = 6 is refused, before anything in the context changes, so the caller can retry with more
    // room.
    if (outSize / sizeof(Word) < words)
        return kShaOutputTooSmall;
    ctx->completedBytes = (ctx->completedBytes + ctx->buffered) * 8;
    // The 0x80 byte and the length field must fit behind the data: 55 bytes still fit in a 64-byte
    // block and 111 in a 128-byte one; one more takes a second block, for which the buffer needs
    // room.
    uint32_t blocks = ctx->buffered >= B - kLengthField ? 2 : 1;
    std::memset(ctx->buffer + ctx->buffered, 0, blocks * B - ctx->buffered);
    ctx->buffer[ctx->buffered] = 0x80;
    // This fills 8 bytes; in the 16-byte field of the 128-byte core the upper half stays zero from
    // the memset.
    Store64BE(ctx->buffer + blocks * B - 8, ctx->completedBytes);
    Core::Blocks(ctx, ctx->buffer, blocks);
    for (uint32_t i = 0; i < words; ++i)
        Core::Store(out + i * sizeof(Word), ctx->h[i]);
    return kShaOk;
}

// init cannot fail here, as ctx is a local. Data is hashed before final looks at out and outSize,
// so a bad output is reported after the work is done. Core is named by the caller because it
// cannot be deduced.
template <class Core, class Init, class Final>
uint32_t OneShot(Init init, Final final, const uint8_t* data, uint32_t length, uint8_t* out, uint32_t outSize)
{
    typename Core::Ctx ctx;
    init(&ctx);
    uint32_t status = Update<Core>(&ctx, data, length);
    if (status == kShaOk)
        status = final(&ctx, out, outSize);
    return status;
}

} // namespace

// The context does not record which variant it was started for, so Sha224Init has to be paired
// with Sha224Final.
uint32_t Sha224Init(Sha256Context* ctx)
{
    return InitWith<Core256>(ctx, kInit224);
}

uint32_t Sha256Init(Sha256Context* ctx)
{
    return InitWith<Core256>(ctx, kInit256);
}

uint32_t Sha384Init(Sha512Context* ctx)
{
    return InitWith<Core512>(ctx, kInit384);
}

uint32_t Sha512Init(Sha512Context* ctx)
{
    return InitWith<Core512>(ctx, kInit512);
}

uint32_t Sha256InitWith(Sha256Context* ctx, const uint32_t h[8])
{
    return InitWith<Core256>(ctx, h);
}

uint32_t Sha512InitWith(Sha512Context* ctx, const uint64_t h[8])
{
    return InitWith<Core512>(ctx, h);
}

uint32_t Sha256Update(Sha256Context* ctx, const uint8_t* data, uint32_t length)
{
    return Update<Core256>(ctx, data, length);
}

uint32_t Sha512Update(Sha512Context* ctx, const uint8_t* data, uint32_t length)
{
    return Update<Core512>(ctx, data, length);
}

uint32_t Sha256FinalWords(Sha256Context* ctx, uint8_t* out, uint32_t outSize, uint32_t words)
{
    return FinalWords<Core256>(ctx, out, outSize, words);
}

uint32_t Sha512FinalWords(Sha512Context* ctx, uint8_t* out, uint32_t outSize, uint32_t words)
{
    return FinalWords<Core512>(ctx, out, outSize, words);
}

uint32_t Sha224Final(Sha256Context* ctx, uint8_t* out, uint32_t outSize)
{
    return Sha256FinalWords(ctx, out, outSize, 7);
}

uint32_t Sha256Final(Sha256Context* ctx, uint8_t* out, uint32_t outSize)
{
    return Sha256FinalWords(ctx, out, outSize, 8);
}

uint32_t Sha384Final(Sha512Context* ctx, uint8_t* out, uint32_t outSize)
{
    return Sha512FinalWords(ctx, out, outSize, 6);
}

uint32_t Sha512Final(Sha512Context* ctx, uint8_t* out, uint32_t outSize)
{
    return Sha512FinalWords(ctx, out, outSize, 8);
}

uint32_t Sha224Hash(const uint8_t* data, uint32_t length, uint8_t* out, uint32_t outSize)
{
    return OneShot<Core256>(Sha224Init, Sha224Final, data, length, out, outSize);
}

uint32_t Sha256Hash(const uint8_t* data, uint32_t length, uint8_t* out, uint32_t outSize)
{
    return OneShot<Core256>(Sha256Init, Sha256Final, data, length, out, outSize);
}

uint32_t Sha384Hash(const uint8_t* data, uint32_t length, uint8_t* out, uint32_t outSize)
{
    return OneShot<Core512>(Sha384Init, Sha384Final, data, length, out, outSize);
}

uint32_t Sha512Hash(const uint8_t* data, uint32_t length, uint8_t* out, uint32_t outSize)
{
    return OneShot<Core512>(Sha512Init, Sha512Final, data, length, out, outSize);
}

// Works on h alone, past the buffer and the byte count, so blocks given here do not enter the
// length that FinalWords writes.
uint32_t Sha256Compress(Sha256Context* ctx, const uint8_t* blocks, int count)
{
    if (ctx == nullptr || blocks == nullptr)
        return kShaNullArgument;
    // The sign is tested before the cast, since a negative count would turn into a huge size_t.
    // Zero or less succeeds and changes nothing.
    if (count > 0)
        Blocks256(ctx->h, blocks, static_cast<size_t>(count));
    return kShaOk;
}

uint32_t Sha512Compress(Sha512Context* ctx, const uint8_t* blocks, int count)
{
    if (ctx == nullptr || blocks == nullptr)
        return kShaNullArgument;
    if (count > 0)
        Blocks512(ctx->h, blocks, static_cast<size_t>(count));
    return kShaOk;
}

namespace hash_blocks {

// Portable here means without the SHA instructions: on x86-64 it still uses BMI2 when the CPU has
// it.
void Sha256Portable(uint32_t* h, const uint8_t* blocks, size_t count)
{
#ifdef PELKS_SHA_X86
    if (HasBmi2())
        return Bmi2_256(h, blocks, count);
#endif
    Plain256(h, blocks, count);
}

#ifdef PELKS_SHA_X86
bool HasShaExtensions()
{
    // CPUID leaf 7 EBX bit 29; not every compiler's cpu-supports knows "sha".
    static const bool has = [] {
        // The && order matters: b is meaningful only once __get_cpuid_count has reported success.
        // SSE4.1 is asked for too because both Extensions functions are built for it.
        unsigned a = 0, b = 0, c = 0, d = 0;
        return __builtin_cpu_supports("sse4.1") && __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 &&
               (b & (1u << 29)) != 0;
    }();
    return has;
}

// Four rounds per step with the SHA-256 instructions; the state lives as
// (A B E F) and (C D G H), the schedule in a ring of four message vectors.
__attribute__((target("sha,sse4.1"))) void Sha256Extensions(uint32_t* h, const uint8_t* p, size_t count)
{
    // Swaps the bytes within each word and leaves the words in place, lane 0 first.
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    // Regroups the lanes for the instructions: h is stored as A..D and E..H, while the rounds
    // take, from the top lane down, A B E F in state0 and C D G H in state1.
    __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0xB1);
    __m128i state1 = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + 4)), 0x1B);
    __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);
    state1 = _mm_blend_epi16(state1, tmp, 0xF0);
    for (; count > 0; --count, p += 64) {
        const __m128i save0 = state0;
        const __m128i save1 = state1;
        __m128i m[4];
        // Unrolled whole, so that the ring and the step numbers fold into registers
        // and immediates.
#pragma GCC unroll 16
        for (int g = 0; g < 16; ++g) {
            if (g < 4)
                m[g] =
                    _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * g)), byteSwap);
            __m128i msg =
                _mm_add_epi32(m[g % 4], _mm_loadu_si128(reinterpret_cast<const __m128i*>(K256 + 4 * g)));
            // Two rounds from the low two words of msg. The result is the new A B E F, and the old
            // one serves as the new C D G H, so the two variables swap roles and the second call
            // swaps them back.
            state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
            // Finishes the four schedule words for step g + 1: alignr picks the words seven back,
            // and msg2 adds the terms that depend on the words two back. Steps 4..15 need this,
            // hence g 3..14.
            if (g >= 3 && g <= 14) {
                __m128i& next = m[(g + 1) % 4];
                next = _mm_add_epi32(next, _mm_alignr_epi8(m[g % 4], m[(g + 3) % 4], 4));
                next = _mm_sha256msg2_epu32(next, m[g % 4]);
            }
            // 0x0E brings the upper two words of msg down to where the instruction reads them.
            state0 = _mm_sha256rnds2_epu32(state0, state1, _mm_shuffle_epi32(msg, 0x0E));
            // Begins the words of step g + 3 in the slot of step g - 1; for step 4 this happens at
            // g = 1. It must follow the alignr above, which still reads that slot.
            if (g >= 1 && g <= 12)
                m[(g + 3) % 4] = _mm_sha256msg1_epu32(m[(g + 3) % 4], m[g % 4]);
        }
        state0 = _mm_add_epi32(state0, save0);
        state1 = _mm_add_epi32(state1, save1);
    }
    // Undoes the regrouping of the start, giving A..D and E..H in memory order.
    tmp = _mm_shuffle_epi32(state0, 0x1B);
    state1 = _mm_shuffle_epi32(state1, 0xB1);
    state0 = _mm_blend_epi16(tmp, state1, 0xF0);
    state1 = _mm_alignr_epi8(state1, tmp, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h), state0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 4), state1);
}
#else
// Answers false so that the SHA-1 dispatcher takes its portable code on other platforms.
bool HasShaExtensions()
{
    return false;
}

void Sha256Extensions(uint32_t* h, const uint8_t* blocks, size_t count)
{
    Sha256Portable(h, blocks, count);
}
#endif

} // namespace hash_blocks
