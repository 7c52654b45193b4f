/*
 * Scrambles a buffer in place with a repeating key chosen by absolute position, so content handled
 * in pieces comes out as if done at once.
 */
#include "http/kesmar_key.h"

const char kKesmarKey[kKesmarKeyLength + 1] =
    "B8OyS|FRO)dRSE^HRd)5(0a:LPCzrZaqyu;fab1/^+HGXtRaSwDL(4]ba3vY"
    "q[c9Fhrlq.y9[]obMnW,>*{lLWYD;v~M_zkn]ZO6Zq4zG,PiM@PYZqUT8H#="
    "%jv=!@:EO!R<}#Dg!8seBMw/k5WFQP-=G=aYm}X+6,}%($zd(Y=7n7pRvP&s"
    "Yl}w/VF_P2aSfwna2n*:fiEE8=";
static_assert(sizeof kKesmarKey == kKesmarKeyLength + 1);

void KesmarScrambleA(uint8_t* bytes, uint32_t length, uint64_t position)
{
    for (uint32_t i = 0; i < length; ++i) {
        auto k = static_cast<uint8_t>(kKesmarKey[(position + i) % kKesmarKeyLength]);
        // The sum wraps at 256, which keeps the step reversible.
        bytes[i] = static_cast<uint8_t>(static_cast<uint8_t>((bytes[i] ^ kKesmarMaskM) + kKesmarAddA) ^ k);
    }
}

void KesmarScrambleB(uint8_t* bytes, uint32_t length, uint64_t position)
{
    for (uint32_t i = 0; i < length; ++i) {
        auto k = static_cast<uint8_t>(kKesmarKey[(position + i) % kKesmarKeyLength]);
        // XOR would turn a byte equal to its key byte into zero, so it stays.
        if (bytes[i] != k)
            bytes[i] ^= k;
    }
}
