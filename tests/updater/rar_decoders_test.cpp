// The writer's archives checked by independent decoders (run as programs on
// our own archives), so that the reader's tests do not rest on the writer
// alone. A decoder that is not installed is skipped with a message; a kind a
// decoder does not read is listed as such and checked by round trip only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "updater/rar_test_support.h"

namespace {

using namespace rartest;
using rarfix::Archive;
using rarfix::Cipher;
using rarfix::Entry;
using rarfix::Method;

// A program run as a separate process, with the kinds it is held to. Reads() consults the two
// lists, and the test fills in the command with the archive path and the output folder.
struct Decoder
{
    const char* name;
    const char* program;
    // %s: archive, then output folder
    const char* command;
    // The kinds it reads (empty: all but those it does not); every other
    // kind it refuses or decodes as a later format (reported, not checked).
    std::vector<std::string> reads;
    // Looked up before reads, so a kind listed here counts as not read even when reads is empty.
    std::vector<std::string> readsNot;
};

// These strings must equal names given in Kinds(). A kind renamed there but not here drops out of
// the list, and its result is then printed without being checked.
const std::vector<std::string> kStoredOnly = {"stored", "cipher13", "comment"};

// Each command is a printf format whose arguments come as archive, then folder. The unar command
// names the folder first, so it picks them by number, %2$s before %1$s.
const Decoder kDecoders[] = {
    {"bsdtar", "bsdtar", "bsdtar -xf '%s' -C '%s'", kStoredOnly, {}},
    // It does not take tables from the end of the entry before.
    {"unar", "unar", "unar -q -f -D -p '' -o '%2$s' '%1$s'", {}, {"solid20-tables-at-end"}},
    {"unrar-free", "unrar-free", "unrar-free -x -f '%s' '%s/'", kStoredOnly, {}},
};

bool Reads(const Decoder& d, const std::string& kind)
{
    if (std::find(d.readsNot.begin(), d.readsNot.end(), kind) != d.readsNot.end())
        return false;
    // For unar, whose reads is empty, "solid15" gives true; for bsdtar, "lz20" is not in
    // kStoredOnly and gives false.
    return d.reads.empty() || std::find(d.reads.begin(), d.reads.end(), kind) != d.reads.end();
}

// The name becomes a file name, part of a folder name and the key for Reads(), so it has to be
// unique and free of quotes and slashes.
struct Kind
{
    const char* name;
    Archive archive;
};

std::vector<Kind> Kinds()
{
    std::vector<Kind> kinds;
    auto one = [&](const char* name, Entry e) {
        Archive a;
        a.entries.push_back(std::move(e));
        kinds.push_back({name, a});
    };
    one("stored", MakeEntry("a.txt", Method::Stored, rarfix::MixedData(3000, 1)));
    one("lz20", MakeEntry("a.txt", Method::Lz20, rarfix::MixedData(200000, 2)));
    Entry tables = MakeEntry("a.txt", Method::Lz20, rarfix::MixedData(100000, 3));
    tables.blockSymbols = 700;
    one("lz20-tables", tables);
    // Each channel count adds two kinds: c = 2 takes "audio2" from names[1] and "audio2-short"
    // from names[5].
    for (int c = 1; c <= 4; ++c) {
        Entry e = MakeEntry("w.raw", Method::Audio20, rarfix::WaveData(30000, c, 4));
        e.channels = c;
        e.blockSymbols = 7001; // table changes at every channel
        kinds.push_back({nullptr, {}});
        kinds.back().archive.entries.push_back(e);
        e.data = rarfix::WaveData(14500, c, 5);
        // 7000 is a multiple of 1, 2 and 4, so with those channel counts a block of this length
        // ends on a whole round of channels; 7001 leaves 1 over with 2 or 4.
        e.blockSymbols = 7000;
        kinds.push_back({nullptr, {}});
        kinds.back().archive.entries.push_back(e);
        static const char* const names[] = {"audio1",       "audio2",       "audio3",       "audio4",
                                            "audio1-short", "audio2-short", "audio3-short", "audio4-short"};
        // The short kind was pushed last, so the long one is second from the end. Both names are
        // null until here and must be set before the test builds strings from them.
        kinds[kinds.size() - 2].name = names[c - 1];
        kinds.back().name = names[c + 3];
    }
    one("lz15", MakeEntry("a.txt", Method::Lz15, rarfix::MixedData(120000, 5)));
    Entry c13 = MakeEntry("a.txt", Method::Stored, rarfix::MixedData(2000, 6));
    c13.version = 13;
    c13.cipher = Cipher::V13;
    one("cipher13", c13);
    Entry c15 = MakeEntry("a.txt", Method::Lz15, rarfix::MixedData(20000, 7));
    c15.cipher = Cipher::V15;
    one("cipher15", c15);

    Archive solid20;
    solid20.solid = true;
    solid20.entries.push_back(MakeEntry("a.txt", Method::Lz20, rarfix::MixedData(40000, 8)));
    solid20.entries.push_back(MakeEntry("b.txt", Method::Lz20, rarfix::MixedData(40000, 8)));
    solid20.entries.push_back(MakeEntry("c.txt", Method::Lz20, rarfix::MixedData(30000, 9)));
    kinds.push_back({"solid20", solid20});
    // The vector already holds its own copy of solid20, so these flags affect just the second
    // kind. The last entry has no successor to pass tables to and keeps its default.
    solid20.entries[0].tablesAtEnd = true;
    solid20.entries[1].tablesAtEnd = true;
    kinds.push_back({"solid20-tables-at-end", solid20});
    Archive solid15;
    solid15.solid = true;
    solid15.entries.push_back(MakeEntry("a.txt", Method::Lz15, rarfix::MixedData(30000, 10)));
    solid15.entries.push_back(MakeEntry("b.txt", Method::Lz15, rarfix::MixedData(30000, 10)));
    kinds.push_back({"solid15", solid15});
    Archive mixed;
    mixed.solid = true;
    Entry wave = MakeEntry("w.raw", Method::Audio20, rarfix::WaveData(20000, 2, 11));
    wave.channels = 2;
    mixed.entries.push_back(wave);
    mixed.entries.push_back(MakeEntry("a.txt", Method::Lz20, rarfix::MixedData(20000, 12)));
    kinds.push_back({"solid-audio-lz", mixed});
    // Puts a stored entry between two LZ entries of one solid archive; b.txt repeats the data of
    // a.txt from across it.
    mixed.entries.push_back(MakeEntry("s.txt", Method::Stored, rarfix::MixedData(9000, 12)));
    mixed.entries.push_back(MakeEntry("b.txt", Method::Lz20, rarfix::MixedData(20000, 12)));
    kinds.push_back({"solid-mixed", mixed});
    Archive commented;
    commented.comment = "catalogue of the day";
    commented.entries.push_back(MakeEntry("a.txt", Method::Stored, rarfix::MixedData(500, 13)));
    kinds.push_back({"comment", commented});
    Archive sfx;
    sfx.sfx = rarfix::MixedData(9000, 14);
    sfx.entries.push_back(MakeEntry("a.txt", Method::Lz20, rarfix::MixedData(5000, 15)));
    kinds.push_back({"sfx", sfx});
    return kinds;
}

bool Installed(const char* program)
{
    // The output is thrown away because the shell's exit status alone tells whether the program
    // was found.
    std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

TEST(RarDecoders, WriterArchivesMatchIndependentDecoders)
{
    TempDir dir;
    std::vector<Kind> kinds = Kinds();
    for (const Decoder& d : kDecoders) {
        if (!Installed(d.program)) {
            std::printf("decoder %s is not installed: skipped\n", d.name);
            continue;
        }
        for (const Kind& k : kinds) {
            std::string in = dir.File(std::string(k.name) + ".rar");
            WriteBytes(in, rarfix::Build(k.archive));
            // Named after decoder and kind, as in "unar-lz20", so one run's files cannot stand in
            // for another's.
            std::string out = dir.File(std::string(d.name) + "-" + k.name);
            std::system(("rm -rf '" + out + "' && mkdir -p '" + out + "'").c_str());
            char cmd[2048];
            std::snprintf(cmd, sizeof cmd, d.command, in.c_str(), out.c_str());
            // The log lies beside the output folder, not in it, so it cannot mix with the
            // extracted files.
            std::string full = std::string(cmd) + " >'" + out + ".log' 2>&1";
            int status = std::system(full.c_str());
            // Cleared by the first entry that differs. A file the decoder did not produce reads as
            // empty and so differs too, since the entries here have data.
            bool same = true;
            for (const Entry& e : k.archive.entries)
                same = same && ReadBytes(out + "/" + e.name) == e.data;
            Bytes log = ReadBytes(out + ".log");
            // Without a line break in the log, find returns the end and the whole log is taken.
            std::string first(log.begin(), std::find(log.begin(), log.end(), '\n'));
            bool reads = Reads(d, k.name);
            std::printf("%-10s %-15s %s: exit %d, %s %s\n", d.name, k.name, reads ? "reads" : "does not read",
                        WEXITSTATUS(status), same ? "same bytes" : "differs", same ? "" : first.c_str());
            // A kind the decoder does not read is still run and printed above, but cannot fail the
            // test.
            if (reads) {
                EXPECT_EQ(WEXITSTATUS(status), 0) << d.name << " " << k.name;
                EXPECT_TRUE(same) << d.name << " " << k.name;
            }
        }
    }
}

} // namespace
