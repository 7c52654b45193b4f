/*
 * Computes MD2 digests in a caller-owned context. Md2Init clears it, Md2Update gathers input into
 * 16-byte blocks and hands each full one to Md2Transform, which updates the state and the running
 * checksum together. Md2Final pads, feeds the checksum through as one last block and copies out
 * the state. Md2Update and Md2Transform check no pointers.
 */
#include "base/md2.h"

#include <cstring>

namespace {

// The permutation made from the digits of pi.
constexpr uint8_t kPi[256] = {
    41,  46,  67,  201, 162, 216, 124, 1,   61,  54,  84,  161, 236, 240, 6,   19,  98,  167, 5,   243,
    192, 199, 115, 140, 152, 147, 43,  217, 188, 76,  130, 202, 30,  155, 87,  60,  253, 212, 224, 22,
    103, 66,  111, 24,  138, 23,  229, 18,  190, 78,  196, 214, 218, 158, 222, 73,  160, 251, 245, 142,
    187, 47,  238, 122, 169, 104, 121, 145, 21,  178, 7,   63,  148, 194, 16,  137, 11,  34,  95,  33,
    128, 127, 93,  154, 90,  144, 50,  39,  53,  62,  204, 231, 191, 247, 151, 3,   255, 25,  48,  179,
    72,  165, 181, 209, 215, 94,  146, 42,  172, 86,  170, 198, 79,  184, 56,  210, 150, 164, 125, 182,
    118, 252, 107, 226, 156, 116, 4,   241, 69,  157, 112, 89,  100, 113, 135, 32,  134, 91,  207, 101,
    230, 45,  168, 2,   27,  96,  37,  173, 174, 176, 185, 246, 28,  70,  97,  105, 52,  64,  126, 15,
    85,  71,  163, 35,  221, 81,  175, 58,  195, 92,  249, 206, 186, 197, 234, 38,  44,  83,  13,  110,
    133, 40,  132, 9,   211, 223, 205, 244, 65,  129, 77,  82,  106, 220, 55,  200, 108, 193, 171, 250,
    36,  225, 123, 8,   12,  189, 177, 74,  120, 136, 149, 139, 227, 99,  232, 109, 233, 203, 213, 254,
    59,  0,   29,  57,  242, 239, 183, 14,  102, 88,  208, 228, 166, 119, 114, 248, 235, 117, 75,  10,
    49,  68,  80,  180, 143, 237, 31,  26,  219, 153, 141, 51,  159, 17,  131, 20};

} // namespace

uint32_t Md2Init(Md2Context* ctx)
{
    if (ctx == nullptr)
        return kMd2NullArgument;
    std::memset(ctx, 0, sizeof *ctx);
    return kMd2Ok;
}

void Md2Transform(Md2Context* ctx, const uint8_t* block)
{
    uint8_t x[48];
    std::memcpy(x, ctx->state, 16);
    std::memcpy(x + 16, block, 16);
    for (int i = 0; i < 16; ++i)
        x[32 + i] = static_cast<uint8_t>(ctx->state[i] ^ block[i]);
    uint32_t t = 0;
    for (uint32_t round = 0; round < 18; ++round) {
        // t chains every byte to the one before it and runs on from round to round; the first byte
        // of round 0 is XORed with kPi[0], which is 41.
        for (uint8_t& b : x)
            t = b ^= kPi[t];
        // The mask keeps t a valid index into the 256-entry table: 250 + 17 = 267 becomes 11.
        t = (t + round) & 0xFF;
    }
    std::memcpy(ctx->state, x, 16);
    uint8_t last = ctx->checksum[15];
    for (int j = 0; j < 16; ++j)
        last = ctx->checksum[j] ^= kPi[block[j] ^ last];
}

void Md2Update(Md2Context* ctx, const uint8_t* data, uint32_t length)
{
    while (length > 0) {
        // With 10 bytes buffered and 20 given, 6 complete a block and the next pass buffers the
        // other 14.
        uint32_t take = 16 - ctx->buffered < length ? 16 - ctx->buffered : length;
        std::memcpy(ctx->buffer + ctx->buffered, data, take);
        ctx->buffered += take;
        data += take;
        length -= take;
        if (ctx->buffered == 16) {
            Md2Transform(ctx, ctx->buffer);
            ctx->buffered = 0;
        }
    }
}

uint32_t Md2Final(Md2Context* ctx, uint8_t* out, uint32_t outSize)
{
    if (ctx == nullptr || out == nullptr)
        return kMd2NullArgument;
    if (outSize < 16)
        return kMd2OutputTooSmall;
    uint8_t pad[16];
    // k is 1..16, as buffered is at most 15: 13 held bytes get three bytes of 3, and a message
    // ending on a block boundary gets a whole block of 16s.
    uint32_t k = 16 - ctx->buffered;
    std::memset(pad, static_cast<int>(k), k);
    Md2Update(ctx, pad, k);
    uint8_t checksum[16];
    std::memcpy(checksum, ctx->checksum, 16);
    Md2Transform(ctx, checksum);
    std::memcpy(out, ctx->state, 16);
    return kMd2Ok;
}
