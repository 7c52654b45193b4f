// Each kind of entry the writer makes, extracted by the reader.
#include <gtest/gtest.h>

#include "updater/rar_test_support.h"

namespace {

using namespace rartest;
using rarfix::Archive;
using rarfix::Entry;
using rarfix::Method;

// Runs one entry of each method through Build and ExtractEntry. The two channels match the wave
// data, which is made for two, and the local entry stays as the reference because the archive
// receives a copy.
TEST(RarRoundTrip, Smoke)
{
    TempDir dir;
    for (Method m : {Method::Stored, Method::Lz20, Method::Lz15, Method::Audio20}) {
        Archive a;
        Entry e;
        e.name = "update.ver";
        e.method = m;
        e.data = m == Method::Audio20 ? rarfix::WaveData(20000, 2, 1) : rarfix::MixedData(50000, 7);
        e.channels = 2;
        a.entries.push_back(e);
        Extracted x = ExtractEntry(dir, rarfix::Build(a));
        EXPECT_EQ(x.extract, RAR_OK) << static_cast<int>(m);
        EXPECT_TRUE(x.data == e.data) << static_cast<int>(m);
    }
}

} // namespace
