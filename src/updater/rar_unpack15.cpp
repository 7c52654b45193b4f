/*
 * Decodes one entry's bits into the output window, one literal or match per step. Run takes flag
 * bits from flagBuf and passes each step to HuffDecode, LongLz or ShortLz, which read their
 * symbols through fixed codes, some of them picked by running averages in Rar15State. The symbols
 * index tables that reorder themselves on use, so a single wrong update changes the meaning of
 * what follows. Run resets all state for a non-solid entry and only the flag state for a solid
 * one.
 */
#include "updater/rar_unpack15.h"

#include <cstring>

namespace {

// A limit repeated in a row gives the second length no codes: 0xf200 twice here skips 11 bits. The
// final 0xffff lies above any masked input, so it ends the search in Rar15DecodeNumber.
constexpr uint32_t kLimitsL1[] = {0x8000, 0xa000, 0xc000, 0xd000, 0xe000, 0xea00,
                                  0xee00, 0xf000, 0xf200, 0xf200, 0xffff};
constexpr uint32_t kPosL1[] = {0, 0, 0, 2, 3, 5, 7, 11, 16, 20, 24, 32, 32};
constexpr uint32_t kLimitsL2[] = {0xa000, 0xc000, 0xd000, 0xe000, 0xea00,
                                  0xee00, 0xf000, 0xf200, 0xf240, 0xffff};
constexpr uint32_t kPosL2[] = {0, 0, 0, 0, 5, 7, 9, 13, 18, 22, 26, 34, 36};
constexpr uint32_t kLimitsHf0[] = {0x8000, 0xc000, 0xe000, 0xf200, 0xf200, 0xf200, 0xf200, 0xf200, 0xffff};
constexpr uint32_t kPosHf0[] = {0, 0, 0, 0, 0, 8, 16, 24, 33, 33, 33, 33, 33};
constexpr uint32_t kLimitsHf1[] = {0x2000, 0xc000, 0xe000, 0xf000, 0xf200, 0xf200, 0xf7e0, 0xffff};
constexpr uint32_t kPosHf1[] = {0, 0, 0, 0, 0, 0, 4, 44, 60, 76, 80, 80, 127};
constexpr uint32_t kLimitsHf2[] = {0x1000, 0x2400, 0x8000, 0xc000, 0xfa00, 0xffff, 0xffff, 0xffff};
constexpr uint32_t kPosHf2[] = {0, 0, 0, 0, 0, 0, 2, 7, 53, 117, 233, 0, 0};
constexpr uint32_t kLimitsHf3[] = {0x800, 0x2400, 0xee00, 0xfe80, 0xffff, 0xffff, 0xffff};
constexpr uint32_t kPosHf3[] = {0, 0, 0, 0, 0, 0, 0, 2, 16, 218, 251, 0, 0};
constexpr uint32_t kLimitsHf4[] = {0xff00, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff};
constexpr uint32_t kPosHf4[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0};

constexpr uint8_t kShortLen1[kRar15ShortKinds] = {1, 3, 4, 4, 5, 6, 7, 8, 8, 4, 4, 5, 6, 6, 4};
constexpr uint8_t kShortXor1[kRar15ShortKinds] = {0,    0xa0, 0xd0, 0xe0, 0xf0, 0xf8, 0xfc, 0xfe,
                                                  0xff, 0xc0, 0x80, 0x90, 0x98, 0x9c, 0xb0};
constexpr uint8_t kShortLen2[kRar15ShortKinds] = {2, 3, 3, 3, 4, 4, 5, 6, 6, 4, 4, 5, 6, 6, 4};
constexpr uint8_t kShortXor2[kRar15ShortKinds] = {0,    0x40, 0x60, 0xa0, 0xd0, 0xe0, 0xf0, 0xf8,
                                                  0xfc, 0xc0, 0x80, 0x90, 0x98, 0x9c, 0xb0};

// Short kinds: 0..8 lengths 2..10 over the short distances, then these.
constexpr uint32_t kShortRepeat = 9;
constexpr uint32_t kShortOldFirst = 10;
constexpr uint32_t kShortFar = 14;

} // namespace

const Rar15Code kRar15Length1{2, kLimitsL1, kPosL1};
const Rar15Code kRar15Length2{3, kLimitsL2, kPosL2};
const Rar15Code kRar15Place[5] = {
    {4, kLimitsHf0, kPosHf0}, {5, kLimitsHf1, kPosHf1}, {5, kLimitsHf2, kPosHf2},
    {6, kLimitsHf3, kPosHf3}, {8, kLimitsHf4, kPosHf4},
};

// The first limit above the 16 bits ahead gives the code length; the offset within that length is
// then added to its first symbol. With kRar15Length1 and 0xa000 ahead, two limits are passed,
// length is 4, the offset is 0 and positions[4] gives 3.
uint32_t Rar15DecodeNumber(RarBitInput& in, const Rar15Code& code)
{
    uint32_t bits = in.Peek16() & 0xfff0;
    uint32_t length = code.firstLength;
    uint32_t i = 0;
    for (; code.limits[i] <= bits; ++i)
        ++length;
    in.Skip(length);
    return ((bits - (i != 0 ? code.limits[i - 1] : 0)) >> (16 - length)) + code.positions[length];
}

const Rar15Code& Rar15CharCode(uint32_t avrPlc)
{
    if (avrPlc > 0x75ff)
        return kRar15Place[4];
    if (avrPlc > 0x5dff)
        return kRar15Place[3];
    if (avrPlc > 0x35ff)
        return kRar15Place[2];
    if (avrPlc > 0x0dff)
        return kRar15Place[1];
    return kRar15Place[0];
}

const Rar15Code& Rar15DistanceCode(uint32_t avrPlcB)
{
    if (avrPlcB > 0x28ff)
        return kRar15Place[2];
    if (avrPlcB > 0x6ff)
        return kRar15Place[1];
    return kRar15Place[0];
}

void Rar15ShortCode(bool secondSet, uint32_t buf60, uint32_t kind, uint32_t* code, uint32_t* length)
{
    *code = secondSet ? kShortXor2[kind] : kShortXor1[kind];
    *length = secondSet ? kShortLen2[kind] : kShortLen1[kind];
    // With buf60 at 0 this kind takes every code starting 101, which hides kind 14 (1011) in
    // ShortLz's search. With buf60 at 1 it needs 1010, and kind 14 can be reached.
    if (kind == (secondSet ? 3u : 1u))
        *length = buf60 + 3;
}

// Entries hold a value in the high byte and a use count in the low byte. This ages the counts: the
// first 32 entries get 7, the next 32 get 6, down to 0, while the values stay. numToPlace[count]
// becomes the start of that group, such as 32 for count 6.
void Rar15State::CorrectHuff(uint16_t* charSet, uint8_t* numToPlace)
{
    for (int i = 7; i >= 0; --i)
        for (int j = 0; j < 32; ++j, ++charSet)
            *charSet = static_cast<uint16_t>((*charSet & ~0xff) | i);
    std::memset(numToPlace, 0, 256);
    for (int i = 6; i >= 0; --i)
        numToPlace[i] = static_cast<uint8_t>((7 - i) * 32);
}

void Rar15State::Reset()
{
    for (uint32_t i = 0; i < 256; ++i) {
        chSet[i] = chSetB[i] = static_cast<uint16_t>(i << 8);
        chSetA[i] = static_cast<uint16_t>(i);
        chSetC[i] = static_cast<uint16_t>(((~i + 1) & 0xff) << 8);
    }
    std::memset(nToPl, 0, sizeof nToPl);
    std::memset(nToPlB, 0, sizeof nToPlB);
    std::memset(nToPlC, 0, sizeof nToPlC);
    CorrectHuff(chSetB, nToPlB);
    avrPlcB = avrLn1 = avrLn2 = avrLn3 = numHuf = buf60 = 0;
    avrPlc = 0x3500;
    maxDist3 = 0x2001;
    nhfb = nlzb = 0x80;
    std::memset(oldDist, 0, sizeof oldDist);
    oldDistPtr = 0;
    lastDist = lastLength = 0;
    StartEntry();
}

// Solid entries need this too: leftover flag bits and stMode must not cross into the next entry,
// while tables and averages do.
void Rar15State::StartEntry()
{
    flagsCnt = 0;
    flagBuf = 0;
    stMode = false;
    lCount = 0;
}

// Swaps the entry with the one at the front of its count group, then moves that front up by one.
// Often used characters so drift to low places, which have the shorter codes.
uint32_t Rar15State::UseChar(uint32_t place)
{
    uint32_t before = chSet[place];
    uint32_t cur;
    uint32_t newPlace;
    for (;;) {
        cur = chSet[place];
        newPlace = nToPl[cur++ & 0xff]++;
        // A count above 0xa1 forces an ageing pass, after which the entry is read again for its
        // new count. Its high byte is unchanged, so the value in before still holds.
        if ((cur & 0xff) <= 0xa1)
            break;
        CorrectHuff(chSet, nToPl);
    }
    chSet[place] = chSet[newPlace];
    chSet[newPlace] = static_cast<uint16_t>(cur);
    return before;
}

uint32_t Rar15State::UseDistanceB(uint32_t place)
{
    uint32_t distance;
    uint32_t newPlace;
    for (;;) {
        distance = chSetB[place];
        newPlace = nToPlB[distance++ & 0xff]++;
        // Zero means the count wrapped and carried into the high byte, so this sum is dropped and
        // the entry read again after ageing. The result includes the raised count, which LongLz
        // masks off.
        if ((distance & 0xff) != 0)
            break;
        CorrectHuff(chSetB, nToPlB);
    }
    chSetB[place] = chSetB[newPlace];
    chSetB[newPlace] = static_cast<uint16_t>(distance);
    return distance;
}

uint32_t Rar15State::UseFlags(uint32_t place)
{
    uint32_t flags;
    uint32_t newPlace;
    for (;;) {
        flags = chSetC[place];
        flagBuf = flags >> 8;
        newPlace = nToPlC[flags++ & 0xff]++;
        if ((flags & 0xff) != 0)
            break;
        CorrectHuff(chSetC, nToPlC);
    }
    chSetC[place] = chSetC[newPlace];
    chSetC[newPlace] = static_cast<uint16_t>(flags);
    return flagBuf;
}

void Rar15State::UseShortDistance(uint32_t place)
{
    if (place == 0)
        return;
    uint16_t distance = chSetA[place];
    chSetA[place] = chSetA[place - 1];
    chSetA[place - 1] = distance;
}

void RarUnpack15::GetFlags(RarBitInput& in)
{
    uint32_t place = Rar15DecodeNumber(in, kRar15Place[2]);
    // The code also reaches a 257th place, which no table holds.
    if (place < 256)
        state_.UseFlags(place);
}

void RarUnpack15::HuffDecode(RarBitInput& in, RarWindow& window)
{
    Rar15State& s = state_;
    uint32_t bits = in.Peek16();
    int32_t place = static_cast<int32_t>(Rar15DecodeNumber(in, Rar15CharCode(s.avrPlc)) & 0xff);
    if (s.stMode) {
        // In stMode place 0 is the escape and characters sit one place higher. The mask above
        // folds symbol 256 into 0, so the raw bits tell them apart: a true 0 has at most 0xfff,
        // and anything larger means 256, character place 255.
        if (place == 0 && bits > 0xfff)
            place = 0x100;
        if (--place == -1) {
            uint32_t escape = in.Peek16();
            in.Skip(1);
            if ((escape & 0x8000) != 0) {
                s.numHuf = 0;
                s.stMode = false;
                return;
            }
            uint32_t length = (escape & 0x4000) != 0 ? 4 : 3;
            in.Skip(1);
            uint32_t distance = Rar15DecodeNumber(in, kRar15Place[2]);
            distance = (distance << 5) | in.Bits(5);
            window.Copy(distance, length);
            return;
        }
    } else if (s.numHuf++ >= 16 && s.flagsCnt == 0) {
        // Needs at least 16 literals counted before this one and a used-up flag byte, so no flag
        // bits are left waiting. The current literal is still written below.
        s.stMode = true;
    }
    s.avrPlc += static_cast<uint32_t>(place);
    s.avrPlc -= s.avrPlc >> 8;
    s.nhfb += 16;
    // From the start values, eight literals in a row take nhfb to 0x100; it becomes 0x90 and nlzb
    // halves to 0x40. Run weighs the two to decide what a 1 flag means.
    if (s.nhfb > 0xff) {
        s.nhfb = 0x90;
        s.nlzb >>= 1;
    }
    window.Put(static_cast<uint8_t>(s.UseChar(static_cast<uint32_t>(place)) >> 8));
}

void RarUnpack15::ShortLz(RarBitInput& in, RarWindow& window)
{
    Rar15State& s = state_;
    s.numHuf = 0;
    uint32_t bits = in.Peek16();
    // Two kind 9 repeats with no other short match between them lead here. One extra bit comes
    // first: 1 repeats again, 0 goes on to a normal code.
    if (s.lCount == 2) {
        in.Skip(1);
        if (bits >= 0x8000) {
            window.Copy(s.lastDist, s.lastLength);
            return;
        }
        bits <<= 1;
        s.lCount = 0;
    }
    bits >>= 8;

    bool second = s.avrLn1 >= 37;
    uint32_t kind = 0;
    uint32_t code = 0;
    uint32_t codeLength = 0;
    for (; kind < kRar15ShortKinds; ++kind) {
        Rar15ShortCode(second, s.buf60, kind, &code, &codeLength);
        // Compares only the top codeLength bits of 8; length 3 gives mask 0xe0. Both sets cover
        // every 8-bit value, so a kind is always found.
        if (((bits ^ code) & (0xff & ~(0xff >> codeLength))) == 0)
            break;
    }
    in.Skip(codeLength);

    if (kind >= kShortRepeat) {
        if (kind == kShortRepeat) {
            ++s.lCount;
            window.Copy(s.lastDist, s.lastLength);
            return;
        }
        s.lCount = 0;
        if (kind == kShortFar) {
            uint32_t length = Rar15DecodeNumber(in, kRar15Length2) + 5;
            uint32_t distance = (in.Peek16() >> 1) | 0x8000;
            in.Skip(15);
            s.lastLength = length;
            s.lastDist = distance;
            window.Copy(distance, length);
            return;
        }
        // oldDistPtr is the next slot to write, so kind 10 reads the newest distance and kind 13
        // the oldest.
        uint32_t distance = s.oldDist[(s.oldDistPtr - (kind - kShortRepeat)) & 3];
        uint32_t length = Rar15DecodeNumber(in, kRar15Length1) + 2;
        // Symbol 255 with kind 10 is no match: it flips buf60, changing the short codes from the
        // next call on, and writes nothing.
        if (length == 0x101 && kind == kShortOldFirst) {
            s.buf60 ^= 1;
            return;
        }
        if (distance > 256)
            ++length;
        if (distance >= s.maxDist3)
            ++length;
        s.oldDist[s.oldDistPtr++] = distance;
        s.oldDistPtr &= 3;
        s.lastLength = length;
        s.lastDist = distance;
        window.Copy(distance, length);
        return;
    }

    s.lCount = 0;
    s.avrLn1 += kind;
    s.avrLn1 -= s.avrLn1 >> 4;
    uint32_t place = Rar15DecodeNumber(in, kRar15Place[2]) & 0xff;
    uint32_t distance = s.chSetA[place];
    s.UseShortDistance(place);
    uint32_t length = kind + 2;
    s.oldDist[s.oldDistPtr++] = ++distance;
    s.oldDistPtr &= 3;
    s.lastLength = length;
    s.lastDist = distance;
    window.Copy(distance, length);
}

void RarUnpack15::LongLz(RarBitInput& in, RarWindow& window)
{
    Rar15State& s = state_;
    s.numHuf = 0;
    s.nlzb += 16;
    if (s.nlzb > 0xff) {
        s.nlzb = 0x90;
        s.nhfb >>= 1;
    }
    uint32_t oldAvr2 = s.avrLn2;

    uint32_t length;
    uint32_t bits = in.Peek16();
    if (s.avrLn2 >= 122) {
        length = Rar15DecodeNumber(in, kRar15Length2);
    } else if (s.avrLn2 >= 64) {
        length = Rar15DecodeNumber(in, kRar15Length1);
    } else if (bits < 0x100) {
        length = bits;
        in.Skip(16);
    } else {
        // Counts leading zeros: 0x2000 gives length 2 and uses 3 bits. Values below 0x100 went to
        // the branch above, so a 1 bit is found by length 7.
        for (length = 0; ((bits << length) & 0x8000) == 0; ++length) {
        }
        in.Skip(length + 1);
    }
    s.avrLn2 += length;
    s.avrLn2 -= s.avrLn2 >> 5;

    uint32_t place = Rar15DecodeNumber(in, Rar15DistanceCode(s.avrPlcB));
    s.avrPlcB += place;
    s.avrPlcB -= s.avrPlcB >> 8;
    uint32_t distance = s.UseDistanceB(place & 0xff);
    // The table gives the upper 8 bits of a 15-bit distance, the input the lower 7. High byte 0x12
    // and seven 1 bits give 0x12ff >> 1 = 0x97f.
    distance = ((distance & 0xff00) | (in.Peek16() >> 8)) >> 1;
    in.Skip(7);

    uint32_t oldAvr3 = s.avrLn3;
    if (length != 1 && length != 4) {
        if (length == 0 && distance <= s.maxDist3) {
            ++s.avrLn3;
            s.avrLn3 -= s.avrLn3 >> 8;
        } else if (s.avrLn3 > 0) {
            --s.avrLn3;
        }
    }
    length += 3;
    // Uses the maxDist3 left by earlier matches, so it must run before the update below. Symbol 0
    // at distance 100 gives 0 + 3 + 8 = 11.
    if (distance >= s.maxDist3)
        ++length;
    if (distance <= 256)
        length += 8;
    if (oldAvr3 > 0xb0 || (s.avrPlc >= 0x2a00 && oldAvr2 < 0x40))
        s.maxDist3 = 0x7f00;
    else
        s.maxDist3 = 0x2001;
    s.oldDist[s.oldDistPtr++] = distance;
    s.oldDistPtr &= 3;
    s.lastLength = length;
    s.lastDist = distance;
    window.Copy(distance, length);
}

RarDecode RarUnpack15::Run(RarBitInput& in, RarWindow& window, bool solid)
{
    Rar15State& s = state_;
    if (!solid)
        s.Reset();
    s.StartEntry();
    if (window.Left() == 0)
        return RarDecode::Done;
    GetFlags(in);
    // 8 here but 7 after a refill in the loop, where the decrement has already counted the new
    // byte's first bit.
    s.flagsCnt = 8;

    while (window.Left() > 0) {
        if (std::optional<RarDecode> stop = RarStopBeforeStep(in, window))
            return *stop;
        if (s.stMode) {
            HuffDecode(in, window);
            continue;
        }
        if (--s.flagsCnt < 0) {
            GetFlags(in);
            s.flagsCnt = 7;
        }
        // A 1 picks the kind with the higher weight, literals on a tie; 01 picks the other and 00
        // a short match. A refill may fall between the two bits.
        if ((s.flagBuf & 0x80) != 0) {
            s.flagBuf <<= 1;
            if (s.nlzb > s.nhfb)
                LongLz(in, window);
            else
                HuffDecode(in, window);
            continue;
        }
        s.flagBuf <<= 1;
        if (--s.flagsCnt < 0) {
            GetFlags(in);
            s.flagsCnt = 7;
        }
        if ((s.flagBuf & 0x80) != 0) {
            s.flagBuf <<= 1;
            if (s.nlzb > s.nhfb)
                HuffDecode(in, window);
            else
                LongLz(in, window);
        } else {
            s.flagBuf <<= 1;
            ShortLz(in, window);
        }
    }
    return in.Overrun() ? RarDecode::Damaged : RarDecode::Done;
}
