// The reader over the writer's archives: the header walk, extraction of each
// kind of entry, and damaged input.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "updater/rar_test_support.h"

namespace {

using namespace rartest;
using rarfix::Archive;
using rarfix::Cipher;
using rarfix::Entry;
using rarfix::Method;

// Leaves the other archive settings at their defaults, so a case differs just in the entry or in
// the fields it changes afterwards.
Archive One(Entry e)
{
    Archive a;
    a.entries.push_back(std::move(e));
    return a;
}

// Cases below rely on the default size: 4001 and 8000 as claimed sizes are both more than the 4000
// bytes present.
Entry Text(const std::string& name = "update.ver", size_t size = 4000)
{
    return MakeEntry(name, Method::Stored, rarfix::MixedData(size, 21));
}

// ---- the header walk

struct HeaderCase
{
    // The results expected from opening and from the last header step of ExtractEntry. The header
    // result is not compared when opening is expected to fail.
    const char* what;
    Archive archive;
    size_t index;
    RarResult open;
    RarResult header;
    // Null stands for the entry's own name, which spares writing out the 1,024-byte one.
    const char* name;
};

std::vector<HeaderCase> HeaderCases()
{
    std::vector<HeaderCase> cases;
    cases.push_back({"marker at 0", One(Text()), 0, RAR_OK, RAR_OK, "update.ver"});
    Archive sfx = One(Text());
    // The 7-byte marker then takes bytes 32761 to 32767, the last ones of the first 32 KiB. The
    // single byte added below moves its end past that limit, and opening must fail.
    sfx.sfx = rarfix::MixedData(32768 - 7, 22);
    cases.push_back({"marker ends the first 32 KiB", sfx, 0, RAR_OK, RAR_OK, "update.ver"});
    sfx.sfx.push_back(0);
    cases.push_back({"marker after the first 32 KiB", sfx, 0, RAR_NOT_ARCHIVE, RAR_END, ""});
    Archive comment = One(Text());
    comment.comment = "the comment of the archive";
    cases.push_back({"main-header comment skipped", comment, 0, RAR_OK, RAR_OK, "update.ver"});
    Archive two;
    two.entries = {Text("a"), Text("b")};
    cases.push_back({"second entry", two, 1, RAR_OK, RAR_OK, "b"});
    // Index 2 takes three header steps over two entries, so the third one has to report the end.
    cases.push_back({"after the last entry", two, 2, RAR_OK, RAR_END, ""});
    Archive other = One(Text());
    // A block of another type (here 0x7A) before the first file header.
    other.between = {0x00, 0x00, 0x7A, 0x00, 0x80, 0x20, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                     0,    0,    0,    0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0};
    // The file entry behind the foreign block is not reached: the walk ends instead of skipping
    // ahead.
    cases.push_back({"first block not a file", other, 0, RAR_OK, RAR_END, ""});
    Archive volume = One(Text());
    // Stepping past the last entry gives RAR_NEXT_VOLUME here, where an ordinary archive gives
    // RAR_END.
    volume.volume = true;
    cases.push_back({"end of a volume", volume, 1, RAR_OK, RAR_NEXT_VOLUME, ""});
    Entry dir = MakeEntry("doc", Method::Stored, {});
    dir.directory = true;
    // The reader marks a directory by a backslash added to the stored name.
    cases.push_back({"directory", One(dir), 0, RAR_OK, RAR_OK, "doc\\"});
    Entry shortHead = Text();
    // One less than the smallest accepted size; it has a result code of its own, apart from other
    // damage.
    shortHead.headSizeOverride = 19;
    cases.push_back({"header shorter than 20", One(shortHead), 0, RAR_OK, RAR_SHORT_HEADER, ""});
    Entry insideName = Text();
    // The fixed fields of a file header take 32 bytes, so this size leaves one byte of the
    // ten-byte name inside it.
    insideName.headSizeOverride = 33;
    cases.push_back({"header ending inside its name", One(insideName), 0, RAR_OK, RAR_DAMAGED, ""});
    Entry badCrc = Text();
    badCrc.brokenHeaderCrc = true;
    cases.push_back({"header CRC", One(badCrc), 0, RAR_OK, RAR_DAMAGED, ""});
    // Paired with the 1,024-byte name below, this pins the limit from both sides.
    Entry longName = Text(std::string(1025, 'n'));
    cases.push_back({"name over 1,024 bytes", One(longName), 0, RAR_OK, RAR_DAMAGED, ""});
    Entry fullName = Text(std::string(1024, 'n'));
    cases.push_back({"name of 1,024 bytes", One(fullName), 0, RAR_OK, RAR_OK, nullptr});
    Entry huge = Text();
    // The lowest value with the top bit set, which would turn negative in a signed 32-bit size.
    huge.packSizeOverride = 0x80000000;
    cases.push_back({"packed size of 2 GiB", One(huge), 0, RAR_OK, RAR_DAMAGED, ""});
    Archive empty;
    empty.endBlock = false;
    cases.push_back({"no main header after the marker", empty, 0, RAR_NOT_ARCHIVE, RAR_END, ""});
    return cases;
}

TEST(RarHeaders, Walk)
{
    TempDir dir;
    for (const HeaderCase& c : HeaderCases()) {
        Bytes bytes = rarfix::Build(c.archive);
        // Build writes a main header even for an archive without entries, so the bytes are cut
        // here: 7 of the marker and 12 of the header, which needs 13. The case is found by its
        // text, so the two strings must stay the same.
        if (std::strcmp(c.what, "no main header after the marker") == 0)
            bytes.resize(c.archive.sfx.size() + 7 + 12);
        Extracted x = ExtractEntry(dir, bytes, c.index);
        EXPECT_EQ(x.open, c.open) << c.what;
        if (c.open != RAR_OK)
            continue;
        EXPECT_EQ(x.header, c.header) << c.what;
        if (c.header == RAR_OK) {
            EXPECT_EQ(x.name, c.name != nullptr ? std::string(c.name) : c.archive.entries[c.index].name)
                << c.what;
        }
    }
}

TEST(RarHeaders, NameCutToTheBuffer)
{
    TempDir dir;
    std::string in = dir.File("a.rar");
    WriteBytes(in, rarfix::Build(One(Text("catalogue.ver"))));
    QalFile* a = QalFileOpen(in.c_str(), nullptr, QAL_FILE_ACCESS_READ, QAL_FILE_OPEN_EXISTING);
    ASSERT_NE(a, nullptr);
    RarReader* r = nullptr;
    ASSERT_EQ(RarOpen(a, &r), RAR_OK);
    char name[6];
    // Filled so that a missing terminator would show in the comparison below.
    std::memset(name, 'x', sizeof name);
    EXPECT_EQ(RarNextHeader(r, name, sizeof name), RAR_OK);
    // Six bytes hold five characters and the terminator. A cut name is not an error: the call
    // still returns RAR_OK.
    EXPECT_STREQ(name, "catal");
    // The reader is closed before the file it reads from, and the file stays the caller's to
    // close.
    RarClose(r);
    QalFileClose(a);
}

// ---- extraction

struct ExtractCase
{
    // The entry at index is extracted through a new reader, with those before it passed over. In a
    // solid archive that makes the reader decode them on the way.
    const char* what;
    Archive archive;
    size_t index;
    RarResult result;
};

// Entry i has 30000 + 5000 * i bytes from the same generator argument, so three entries have
// 30000, 35000 and 40000.
Archive SolidOf(Method m, int count)
{
    Archive a;
    a.solid = true;
    for (int i = 0; i < count; ++i) {
        // Later entries repeat much of the earlier ones, so they need them.
        Bytes data = rarfix::MixedData(30000 + 5000 * static_cast<size_t>(i), 31);
        a.entries.push_back(MakeEntry("part" + std::to_string(i), m, data));
    }
    return a;
}

// Noise a little longer than the window, then a copy of its start: a match
// from just under a whole window back, whose source lies a few bytes ahead
// of where it is written.
Bytes NoiseThenFarMatch()
{
    // The copy is written at 1048586 and comes from 13, a distance of 1048573, or three less than
    // the window of 2^20. In a circular window that is writing at 10 while reading at 13, so
    // copying in the wrong order or in large pieces could overwrite the source.
    Bytes noise((1u << 20) + 10);
    uint32_t seed = 12345;
    for (uint8_t& b : noise) {
        // Unsigned arithmetic wraps, so the bytes are the same on each run. They are taken from
        // the high bits because the low bits of such a generator repeat after short periods.
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 23);
    }
    Bytes start(noise.begin() + 13, noise.begin() + 13 + 250);
    noise.insert(noise.end(), start.begin(), start.end());
    return noise;
}

std::vector<ExtractCase> ExtractCases()
{
    std::vector<ExtractCase> cases;
    cases.push_back({"stored of 0 bytes", One(MakeEntry("e", Method::Stored, {})), 0, RAR_OK});
    cases.push_back({"stored", One(Text()), 0, RAR_OK});
    Entry shortStored = Text();
    // One byte more than the entry holds, so the stored data runs out before the claimed size.
    shortStored.unpSizeOverride = 4001;
    cases.push_back({"stored shorter than its size", One(shortStored), 0, RAR_DAMAGED});
    Entry later = Text();
    // Stored data needs no decoder, so the version does not matter here; the same version on a
    // compressed entry is refused further down.
    later.version = 29;
    cases.push_back({"stored of a later version", One(later), 0, RAR_OK});
    cases.push_back({"2.0", One(MakeEntry("a", Method::Lz20, rarfix::MixedData(300000, 32))), 0, RAR_OK});
    Entry tables = MakeEntry("a", Method::Lz20, rarfix::MixedData(60000, 33));
    tables.blockSymbols = 500;
    cases.push_back({"2.0 with table changes", One(tables), 0, RAR_OK});
    cases.push_back({"2.0 of 0 bytes", One(MakeEntry("a", Method::Lz20, {})), 0, RAR_OK});
    // Three times the 1 MiB window, so the write position wraps more than once.
    Archive big = One(MakeEntry("a", Method::Lz20, rarfix::MixedData(3 << 20, 34)));
    cases.push_back({"2.0 beyond the window", big, 0, RAR_OK});
    cases.push_back({"2.0 match from almost a window back",
                     One(MakeEntry("a", Method::Lz20, NoiseThenFarMatch())), 0, RAR_OK});
    // Each index is a case of its own: reaching entry 2 means first decoding entries 0 and 1.
    for (int i = 0; i < 3; ++i)
        cases.push_back({"2.0 solid (flag 0x10 after the first)", SolidOf(Method::Lz20, 3),
                         static_cast<size_t>(i), RAR_OK});
    for (int i = 0; i < 3; ++i)
        cases.push_back({"1.5 solid", SolidOf(Method::Lz15, 3), static_cast<size_t>(i), RAR_OK});
    Archive atEnd = SolidOf(Method::Lz20, 3);
    atEnd.entries[0].tablesAtEnd = atEnd.entries[1].tablesAtEnd = true;
    // Starts at 1 because entries 1 and 2 are the ones that take their tables from the entry
    // before.
    for (int i = 1; i < 3; ++i)
        cases.push_back(
            {"2.0 solid, tables at the end of the entry before", atEnd, static_cast<size_t>(i), RAR_OK});
    cases.push_back({"1.5", One(MakeEntry("a", Method::Lz15, rarfix::MixedData(200000, 35))), 0, RAR_OK});
    for (int c = 1; c <= 4; ++c) {
        Entry e = MakeEntry("w", Method::Audio20, rarfix::WaveData(40000, c, 36));
        e.channels = c;
        e.blockSymbols = 15000;
        cases.push_back({"audio", One(e), 0, RAR_OK});
    }
    Archive mixed;
    mixed.solid = true;
    Entry wave = MakeEntry("w", Method::Audio20, rarfix::WaveData(20000, 3, 37));
    wave.channels = 3;
    mixed.entries = {wave, MakeEntry("t", Method::Lz20, rarfix::MixedData(20000, 38)),
                     MakeEntry("s", Method::Stored, rarfix::MixedData(9000, 38))};
    mixed.entries.push_back(MakeEntry("u", Method::Lz20, rarfix::MixedData(20000, 38)));
    // Extracting index 3 passes audio, LZ and stored entries first. It has the same data as "t",
    // which lies two entries back.
    cases.push_back({"solid audio, then LZ, stored and LZ again", mixed, 3, RAR_OK});
    Entry c13 = Text();
    c13.version = 13;
    c13.cipher = Cipher::V13;
    cases.push_back({"1.3 cipher", One(c13), 0, RAR_OK});
    Entry c15 = MakeEntry("a", Method::Lz15, rarfix::MixedData(30000, 39));
    c15.cipher = Cipher::V15;
    cases.push_back({"1.5 cipher", One(c15), 0, RAR_OK});
    Entry c15Stored = Text();
    c15Stored.version = 15;
    c15Stored.cipher = Cipher::V15;
    cases.push_back({"1.5 cipher on a stored entry", One(c15Stored), 0, RAR_OK});
    Entry password = c15;
    // The reader is given no password, so it decodes with the wrong key. That shows up as bad
    // data, not as a separate code.
    password.password = "secret";
    cases.push_back({"a non-empty password", One(password), 0, RAR_BAD_DATA});
    Entry password13 = c13;
    password13.password = "secret";
    cases.push_back({"a non-empty password, 1.3", One(password13), 0, RAR_BAD_DATA});
    Entry cut = MakeEntry("a", Method::Lz20, rarfix::MixedData(50000, 40));
    cut.cutPacked = 3000;
    cases.push_back({"packed data cut short", One(cut), 0, RAR_BAD_DATA});
    Entry cut15 = MakeEntry("a", Method::Lz15, rarfix::MixedData(50000, 40));
    cut15.cutPacked = 3000;
    cases.push_back({"1.5 data cut short", One(cut15), 0, RAR_BAD_DATA});
    Entry crc = MakeEntry("a", Method::Lz20, rarfix::MixedData(5000, 41));
    crc.brokenFileCrc = true;
    cases.push_back({"file CRC", One(crc), 0, RAR_BAD_DATA});
    Entry v29 = MakeEntry("a", Method::Lz20, rarfix::MixedData(5000, 42));
    v29.version = 29;
    cases.push_back({"a later unpack version", One(v29), 0, RAR_DAMAGED});
    Entry v13 = MakeEntry("a", Method::Lz15, rarfix::MixedData(5000, 42));
    // The version must suit the method: 1.5 data marked 13 is refused as damaged before its
    // contents matter.
    v13.version = 13;
    cases.push_back({"an earlier unpack version", One(v13), 0, RAR_DAMAGED});
    // The walk to the second entry passes one it refuses.
    Archive refusedFirst = SolidOf(Method::Lz20, 2);
    refusedFirst.entries[0].version = 29;
    // The header of the second entry is still read without error. The failure appears on
    // extraction, which lacks the data of the refused entry.
    cases.push_back({"solid, after a refused entry", refusedFirst, 1, RAR_BAD_DATA});
    Entry split = Text();
    split.splitAfter = true;
    // 4000 of 8000 bytes are present. Without the split flag this would be the "stored shorter
    // than its size" case and RAR_DAMAGED; with it the result must point to the next volume.
    split.unpSizeOverride = 8000;
    cases.push_back({"split into the next volume", One(split), 0, RAR_NEXT_VOLUME});
    Entry splitLz = MakeEntry("a", Method::Lz20, rarfix::MixedData(50000, 43));
    splitLz.splitAfter = true;
    // The decoder runs out of input as in "packed data cut short", but the split flag has to turn
    // the result into RAR_NEXT_VOLUME.
    splitLz.cutPacked = 9000;
    cases.push_back({"compressed, split into the next volume", One(splitLz), 0, RAR_NEXT_VOLUME});
    return cases;
}

TEST(RarExtract, Kinds)
{
    TempDir dir;
    for (const ExtractCase& c : ExtractCases()) {
        Extracted x = ExtractEntry(dir, rarfix::Build(c.archive), c.index);
        // Damage in these cases lies behind the header or in fields that the walk accepts, so a
        // header error would mean the case did not test extraction.
        ASSERT_EQ(x.header, RAR_OK) << c.what;
        EXPECT_EQ(x.extract, c.result) << c.what << " #" << c.index;
        // After a failure the output may hold part of the data, so it is compared on success
        // alone.
        if (c.result == RAR_OK) {
            EXPECT_TRUE(x.data == c.archive.entries[c.index].data) << c.what << " #" << c.index;
        }
    }
}

// Every entry of a solid archive in turn through one reader.
TEST(RarExtract, SolidEntriesInTurn)
{
    TempDir dir;
    for (Method m : {Method::Lz15, Method::Lz20}) {
        Archive a = SolidOf(m, 4);
        std::string in = dir.File("s.rar");
        WriteBytes(in, rarfix::Build(a));
        QalFile* f = QalFileOpen(in.c_str(), nullptr, QAL_FILE_ACCESS_READ, QAL_FILE_OPEN_EXISTING);
        ASSERT_NE(f, nullptr);
        RarReader* r = nullptr;
        ASSERT_EQ(RarOpen(f, &r), RAR_OK);
        for (size_t i = 0; i < a.entries.size(); ++i) {
            // A null buffer of size 0 is accepted when the name is not wanted.
            ASSERT_EQ(RarNextHeader(r, nullptr, 0), RAR_OK);
            if (i == 1)
                continue; // passed over: decoded on the way to the next
            std::string out = dir.File("o" + std::to_string(i));
            QalFile* o = QalFileOpen(out.c_str(), nullptr, QAL_FILE_ACCESS_WRITE, QAL_FILE_CREATE_ALWAYS);
            EXPECT_EQ(RarExtract(r, o), RAR_OK) << i;
            QalFileClose(o);
            EXPECT_TRUE(ReadBytes(out) == a.entries[i].data) << i;
        }
        // The walk must still find the end after a mix of extracted and skipped entries.
        EXPECT_EQ(RarNextHeader(r, nullptr, 0), RAR_END);
        RarClose(r);
        QalFileClose(f);
    }
}

TEST(RarExtract, FailedWrite)
{
    TempDir dir;
    // Copying and decoding must both pass on a failed write.
    for (Method m : {Method::Stored, Method::Lz20}) {
        std::string in = dir.File("a.rar");
        WriteBytes(in, rarfix::Build(One(MakeEntry("a", m, rarfix::MixedData(100000, 44)))));
        std::string out = dir.File("ro");
        // The file has to exist, since it is opened below with OPEN_EXISTING. Opening it for
        // reading makes the writes fail.
        WriteBytes(out, {});
        QalFile* f = QalFileOpen(in.c_str(), nullptr, QAL_FILE_ACCESS_READ, QAL_FILE_OPEN_EXISTING);
        QalFile* o = QalFileOpen(out.c_str(), nullptr, QAL_FILE_ACCESS_READ, QAL_FILE_OPEN_EXISTING);
        ASSERT_NE(f, nullptr);
        ASSERT_NE(o, nullptr);
        RarReader* r = nullptr;
        ASSERT_EQ(RarOpen(f, &r), RAR_OK);
        ASSERT_EQ(RarNextHeader(r, nullptr, 0), RAR_OK);
        EXPECT_EQ(RarExtract(r, o), RAR_WRITE_FAILED);
        RarClose(r);
        QalFileClose(o);
        QalFileClose(f);
    }
}

TEST(RarExtract, TruncatedArchiveFile)
{
    TempDir dir;
    Bytes bytes = rarfix::Build(One(MakeEntry("a", Method::Lz20, rarfix::MixedData(50000, 45))));
    // The last 7 bytes are the end block, so the other 1993 come out of the packed data. The file
    // itself ends early here, which gives RAR_DAMAGED, unlike the cutPacked cases with
    // RAR_BAD_DATA.
    bytes.erase(bytes.end() - 2000, bytes.end());
    Extracted x = ExtractEntry(dir, bytes);
    EXPECT_EQ(x.extract, RAR_DAMAGED);
}

// Packed data replaced by noise: every decoder ends with a code, within the
// entry's size.
TEST(RarExtract, NoiseAsPackedData)
{
    TempDir dir;
    for (Method m : {Method::Lz15, Method::Lz20, Method::Audio20}) {
        for (uint32_t seed = 1; seed <= 20; ++seed) {
            Archive a = One(MakeEntry("a", m, rarfix::MixedData(3000, seed)));
            Bytes bytes = rarfix::Build(a);
            Bytes packed = rarfix::PackedStreams(a)[0];
            // The packed stream lies directly before the 7-byte end block. This holds for an
            // archive of one entry with its end block, as built here.
            size_t at = bytes.size() - 7 - packed.size();
            // Multiplying by an odd number modulo 2^32 keeps different seeds different while
            // spreading them far apart.
            uint32_t r = seed * 2654435761u;
            // Seeds 3, 6 and so on to 18 replace the whole stream, tables included. The others
            // keep the first half, so the decoder meets the noise in the middle of valid work.
            for (size_t i = at + (seed % 3 == 0 ? 0 : packed.size() / 2); i < at + packed.size(); ++i) {
                r = r * 1103515245u + 12345u;
                bytes[i] = static_cast<uint8_t>(r >> 16);
            }
            Extracted x = ExtractEntry(dir, bytes);
            EXPECT_EQ(x.extract, RAR_BAD_DATA) << static_cast<int>(m) << " " << seed;
            // Noise may decode to more than was packed, but the output must stop at the size in
            // the header.
            EXPECT_LE(x.data.size(), 3000u);
        }
    }
}

// The readers' decoders keep no state outside them.
TEST(RarThreads, TwoExtractionsAtOnce)
{
    TempDir dir;
    Archive a = One(MakeEntry("a", Method::Lz20, rarfix::MixedData(400000, 46)));
    Archive b = One(MakeEntry("b", Method::Lz15, rarfix::MixedData(300000, 47)));
    Bytes archives[2] = {rarfix::Build(a), rarfix::Build(b)};
    // Points into a and b, which outlive the threads because both are joined before the test ends.
    const Bytes* expected[2] = {&a.entries[0].data, &b.entries[0].data};
    // Each thread writes its own element, and the main thread reads them after the join, so no
    // lock is needed.
    bool same[2] = {false, false};
    // Starts as a failure code, so a thread that did not run cannot pass.
    RarResult rc[2] = {RAR_END, RAR_END};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        std::string in = dir.File("t" + std::to_string(t) + ".rar");
        WriteBytes(in, archives[t]);
        // The index and the path belong to one pass of the loop and are captured by value; the
        // rest is shared by reference until the join.
        threads.emplace_back([&, t, in] {
            // Repeated so that the two decoders overlap for longer. A failed round returns at
            // once, which keeps its code from being overwritten by a later success.
            for (int round = 0; round < 3; ++round) {
                std::string out = in + ".out";
                QalFile* f = QalFileOpen(in.c_str(), nullptr, QAL_FILE_ACCESS_READ, QAL_FILE_OPEN_EXISTING);
                QalFile* o = QalFileOpen(out.c_str(), nullptr, QAL_FILE_ACCESS_WRITE, QAL_FILE_CREATE_ALWAYS);
                RarReader* r = nullptr;
                rc[t] = RarOpen(f, &r);
                if (rc[t] == RAR_OK)
                    rc[t] = RarNextHeader(r, nullptr, 0);
                if (rc[t] == RAR_OK)
                    rc[t] = RarExtract(r, o);
                RarClose(r);
                QalFileClose(o);
                QalFileClose(f);
                same[t] = ReadBytes(out) == *expected[t];
                if (rc[t] != RAR_OK || !same[t])
                    return;
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    for (int t = 0; t < 2; ++t) {
        EXPECT_EQ(rc[t], RAR_OK) << t;
        EXPECT_TRUE(same[t]) << t;
    }
}

// ---- the memory probe

struct ProbeCase
{
    // One call of IsRarArchive on a buffer, with the flags going in and the offset expected back:
    // the marker's position, or -1 when nothing is found.
    const char* what;
    Bytes bytes;
    uint32_t flags;
    RarResult result;
    int32_t offset;
};

TEST(RarProbe, Buffers)
{
    Bytes plain = rarfix::Build(One(Text()));
    Bytes prefixed(100, 'M');
    prefixed.insert(prefixed.end(), plain.begin(), plain.end());
    Bytes badCrc = plain;
    // Byte 7 is the first one after the marker and belongs to the CRC of the main header, so the
    // marker itself stays intact.
    badCrc[7] ^= 1;
    // Holds the marker and 8 bytes of the main header, which is longer than that.
    Bytes cut(plain.begin(), plain.begin() + 15);
    Bytes old = {'R', 'E', '~', '^', 0, 0};
    Bytes oldPrefixed = {'x', 'R', 'E', '~', '^', 0, 0, 0, 0};
    Bytes commented;
    {
        Archive c = One(Text());
        c.comment = "a comment inside the main header";
        commented = rarfix::Build(c);
    }
    const ProbeCase cases[] = {
        {"marker at 0", plain, 0, RAR_OK, 0},
        {"marker later, no search", prefixed, 0, RAR_NOT_ARCHIVE, -1},
        {"marker later, searched", prefixed, RAR_PROBE_SEARCH, RAR_OK, 100},
        {"main-header CRC", badCrc, 0, RAR_NOT_ARCHIVE, -1},
        {"main header beyond the buffer", cut, 0, RAR_NOT_ARCHIVE, -1},
        {"main header with its comment", commented, 0, RAR_OK, 0},
        {"1.3 signature", old, 0, RAR_OK, 0},
        {"1.3 signature, searched", oldPrefixed, RAR_PROBE_SEARCH, RAR_OK, 1},
        {"nothing", Bytes(50, 0), RAR_PROBE_SEARCH, RAR_NOT_ARCHIVE, -1},
    };
    for (const ProbeCase& c : cases) {
        RarProbe p{c.flags, 7, 0};
        EXPECT_EQ(IsRarArchive(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), &p), c.result)
            << c.what;
        EXPECT_EQ(p.offset, c.offset) << c.what;
        if (c.result == RAR_OK) {
            EXPECT_EQ(p.kind, RAR_PROBE_KIND) << c.what;
            // The successful cases with an offset other than 0 are those that asked for a search,
            // so this checks that the flag comes back as passed. A searched case found at 0 would
            // need another expectation.
            EXPECT_EQ((p.flags & RAR_PROBE_SEARCH) != 0, c.offset != 0) << c.what;
        }
    }
}

} // namespace
