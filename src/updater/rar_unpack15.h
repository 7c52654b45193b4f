// The RAR 1.5 decoder: literals, short and long matches chosen by adaptive
// flag bytes, with self-ordering tables of characters, distances and flags
// over a fixed set of prefix codes. Its whole state lives in the object, kept
// between the entries of a solid archive. Internal to the RAR units.
#pragma once

#include <cstdint>

#include "updater/rar_stream.h"

// The fixed codes: codes of the first length sit below limits[0], each
// further limit (left-justified in 16 bits) ends the next length, and
// positions[len] is the first symbol of length len.
struct Rar15Code
{
    uint32_t firstLength;
    const uint32_t* limits;
    const uint32_t* positions;
};

extern const Rar15Code kRar15Length1;
extern const Rar15Code kRar15Length2;
extern const Rar15Code kRar15Place[5]; // by the average place, lowest first

uint32_t Rar15DecodeNumber(RarBitInput& in, const Rar15Code& code);
// The place code for a character (by the average place) and for a long
// match's distance (by its own average).
const Rar15Code& Rar15CharCode(uint32_t avrPlc);
const Rar15Code& Rar15DistanceCode(uint32_t avrPlcB);

// The 15 codes of a short match's kind (top bits of code, length bits long)
// in the first or second set, which Buf60 alters.
constexpr uint32_t kRar15ShortKinds = 15;
void Rar15ShortCode(bool secondSet, uint32_t buf60, uint32_t kind, uint32_t* code, uint32_t* length);

// The adaptive state both the decoder and a test encoder step through.
struct Rar15State
{
    uint16_t chSet[256], chSetA[256], chSetB[256], chSetC[256];
    uint8_t nToPl[256], nToPlB[256], nToPlC[256];
    uint32_t avrPlc, avrPlcB, avrLn1, avrLn2, avrLn3;
    uint32_t buf60, numHuf, maxDist3, nhfb, nlzb;
    uint32_t flagBuf;
    int32_t flagsCnt;
    bool stMode;
    uint32_t lCount;
    uint32_t oldDist[4];
    uint32_t oldDistPtr;
    uint32_t lastDist, lastLength;

    void Reset();      // the start of a non-solid stream
    void StartEntry(); // what every entry resets
    static void CorrectHuff(uint16_t* charSet, uint8_t* numToPlace);
    // Moves a table entry after its use; returns the entry's value before.
    uint32_t UseChar(uint32_t place);
    uint32_t UseDistanceB(uint32_t place);
    uint32_t UseFlags(uint32_t place);
    void UseShortDistance(uint32_t place);
};

class RarUnpack15
{
public:
    void Reset() { state_.Reset(); }
    RarDecode Run(RarBitInput& in, RarWindow& window, bool solid);

private:
    void HuffDecode(RarBitInput& in, RarWindow& window);
    void ShortLz(RarBitInput& in, RarWindow& window);
    void LongLz(RarBitInput& in, RarWindow& window);
    void GetFlags(RarBitInput& in);

    Rar15State state_{};
};
