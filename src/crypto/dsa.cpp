/*
 * Loads DSA keys and makes and checks signatures (r, s) with the Big1024 operations.
 * Exponentiation is modulo p, while exponents, inverses and the signature values are modulo q.
 * Both directions chain their steps with short-circuit tests, so the first failing operation ends
 * the work with false.
 */
#include "crypto/dsa.h"

void DsaKeyLoad(DsaKey1024* key, const uint8_t* p, uint32_t pLength, const uint8_t* q, uint32_t qLength,
                const uint8_t* g, uint32_t gLength, const uint8_t* y, uint32_t yLength)
{
    Big1024FromBytes(&key->p, p, pLength);
    Big1024FromBytes(&key->q, q, qLength);
    Big1024FromBytes(&key->g, g, gLength);
    Big1024FromBytes(&key->y, y, yLength);
}

void DsaPrivateKeyLoad(DsaPrivateKey1024* key, const uint8_t* p, uint32_t pLength, const uint8_t* q,
                       uint32_t qLength, const uint8_t* g, uint32_t gLength, const uint8_t* y,
                       uint32_t yLength, const uint8_t* x, uint32_t xLength)
{
    Big1024FromBytes(&key->p, p, pLength);
    Big1024FromBytes(&key->q, q, qLength);
    Big1024FromBytes(&key->g, g, gLength);
    Big1024FromBytes(&key->y, y, yLength);
    Big1024FromBytes(&key->x, x, xLength);
}

// Computes w = 1/s, u1 = h * w and u2 = r * w modulo q, then v = (g^u1 * y^u2 mod p) mod q, which
// must equal r. With p = 11, q = 5, g = 3, y = 9, h = 1, r = 4, s = 2: w = 3, u1 = 3, u2 = 2, v =
// (5 * 4 mod 11) mod 5 = 4.
bool DsaVerify(const BigNum1024* r, const BigNum1024* s, const BigNum1024* h, const DsaKey1024* key)
{
    // Without the upper bound s + q would pass wherever s does. A zero q is refused here too.
    if (Big1024IsZero(r) || Big1024IsZero(s) || Big1024Compare(r, &key->q) >= 0 ||
        Big1024Compare(s, &key->q) >= 0)
        return false;
    BigNum1024 w, u1, u2, a, b, v;
    return Big1024ModInverse(&w, s, &key->q) && Big1024ModMul(&u1, h, &w, &key->q) &&
           Big1024ModMul(&u2, r, &w, &key->q) && Big1024ModExp(&a, &key->g, &u1, &key->p) &&
           Big1024ModExp(&b, &key->y, &u2, &key->p) && Big1024ModMul(&v, &a, &b, &key->p) &&
           Big1024Mod(nullptr, &v, &v, &key->q) && Big1024Equal(&v, r);
}

// r = (g^k mod p) mod q and s = (h + x * r) / k mod q. r is written while k and h are still
// needed, so it must not share their storage. A k used for two digests gives x away.
bool DsaSign(const BigNum1024* k, const BigNum1024* h, const DsaPrivateKey1024* key, BigNum1024* r,
             BigNum1024* s)
{
    if (Big1024IsZero(k) || Big1024Compare(k, &key->q) >= 0)
        return false;
    BigNum1024 gk, kInverse, xr, sum;
    if (!Big1024ModExp(&gk, &key->g, k, &key->p) || !Big1024Mod(nullptr, r, &gk, &key->q) ||
        !Big1024ModInverse(&kInverse, k, &key->q) || !Big1024ModMul(&xr, &key->x, r, &key->q))
        return false;
    // xr < q and h < 2^160, so the sum cannot wrap 1024 bits.
    sum = xr;
    Big1024Add(&sum, h);
    return Big1024Mod(nullptr, &sum, &sum, &key->q) && Big1024ModMul(s, &kInverse, &sum, &key->q) &&
           !Big1024IsZero(r) && !Big1024IsZero(s);
}
