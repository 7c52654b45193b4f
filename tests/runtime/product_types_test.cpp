/*
 * Tests the path from a package-id file to a product record: ReadPkgIdFile finds and converts the
 * 256-byte record, its code selects a row of ProductTypeTable, and LoadProductInfo copies the
 * package fields into that row and returns its address. The rows and CurrentProductInfo are shared
 * by the whole process. Tests that change the current record therefore restore it or work in a
 * child process, whose exit code names the failed step. Flag lookups, merging, package names,
 * aliases and the component flags file are covered as well.
 */
#include "runtime/product_types.h"

#include "event_log_child.h"
#include "product_fixture.h"
#include "runtime/localization.h"
#include "runtime/program_components.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <ostream>
#include <string>

namespace {

using eventlog_test::ChildOutput;
using eventlog_test::RunChild;
using product_test::PkgIdBytes;
using product_test::Product;
using product_test::WriteBytes;

// Entry 0 of the table is the default record, and ProductTypeRow counts from the entry after it:
// index 0 is the first edition, index 1 the second, and 2 is already past the end.
TEST(ProductTypeTable, RowsHoldTheirEditions)
{
    const ProductTypeInfo& d = ProductTypeTable[0];
    const ProductTypeInfo& one = *ProductTypeRow(0);
    const ProductTypeInfo& two = *ProductTypeRow(1);
    EXPECT_EQ(ProductTypeRow(2), nullptr);
    EXPECT_STREQ(d.product_info, "PELK Security");
    EXPECT_STREQ(d.product_info_short, "pelks_scan");
    EXPECT_STREQ(one.product_info_short, "PELK Vindo Security");
    EXPECT_STREQ(two.product_name, "qss_mac");
    EXPECT_EQ(one.product_id, 100108u);
    EXPECT_EQ(two.application_id, 0x02010102u);
    EXPECT_EQ(d.default_section_id, 0x02000304u);
    EXPECT_EQ(two.parental_type, 1);
    EXPECT_EQ(one.parental_type, 0);
    EXPECT_EQ(two.pfw_enabled, 1);
    EXPECT_EQ(one.pfw_enabled, 0);
    EXPECT_EQ(d.default_product, 0x1000);
    EXPECT_EQ(one.default_product, 8);
    EXPECT_STREQ(two.version_check_product_type, "uqavp");
    EXPECT_STREQ(d.ce_product, "kordel_mac");
    EXPECT_EQ(d.sched_task_sscan_engine_disabled, 1);
    EXPECT_EQ(one.sched_task_sscan_engine_disabled, 0);
    EXPECT_EQ(one.questionnaire_enabled, 0);
    EXPECT_THAT(std::string(one.failsafe_url), testing::StartsWith("http://"));
    EXPECT_THAT(std::string(one.failsafe_url), testing::EndsWith("/pelk_upd/v9"));
    // Type numbers start at 1, so type 2 is the row with index 1 and type 0 has no row.
    EXPECT_EQ(ProductTypeByType(2), &two);
    EXPECT_EQ(ProductTypeByType(0), nullptr);
}

// A code can have a type without having a row: UQAVBE_MAC is type 3, yet loading its package id
// gives null.
struct CodeCase
{
    const char* code;
    uint32_t type;
    int row; // -1: no record
};

void PrintTo(const CodeCase& c, std::ostream* os)
{
    *os << c.code;
}

class ProductCodeTest : public testing::TestWithParam<CodeCase>
{
};

TEST_P(ProductCodeTest, SelectsTheRowOfItsType)
{
    const CodeCase& c = GetParam();
    EXPECT_EQ(ProductTypeOfCode(c.code), c.type);
    Product product;
    product.PkgId(PkgIdBytes(c.code));
    ProductTypeInfo* row = LoadProductInfo(product.Info().c_str(), nullptr, 0);
    if (c.row < 0) {
        EXPECT_EQ(row, nullptr);
        return;
    }
    // The result points into the shared table and is not a copy, so the values loaded here stay in
    // the row for later tests until another load replaces them.
    ASSERT_EQ(row, ProductTypeRow(static_cast<uint32_t>(c.row)));
    EXPECT_STREQ(row->product_code, c.code);
    EXPECT_EQ(row->pkg_value1, 11u);
    EXPECT_EQ(row->pkg_value2, 22u);
    EXPECT_EQ(row->pkg_value3, 33u);
    EXPECT_STREQ(row->pkg_text2, "second");
    // The file holds 7; loading reduces the flag to 0 or 1.
    EXPECT_EQ(row->pkg_flag, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, ProductCodeTest,
    testing::Values(CodeCase{"UQAV_MAC", 1, 0}, CodeCase{"UQSS_MAC", 2, 1}, CodeCase{"UQAVBE_MAC", 3, -1},
                    CodeCase{"UQES_MAC", 4, -1}, CodeCase{"UQAVSR_X", 6, -1}, CodeCase{"QSLC_MAC", 7, -1},
                    CodeCase{"QSLCA_MAC", 8, -1}, CodeCase{"PELKS_64_DEB", 5, -1}, CodeCase{"OTHER", 0, -1}),
    [](const testing::TestParamInfo<CodeCase>& info) { return "case" + std::to_string(info.index); });

TEST(ReadPkgIdFile, FindsTheMagicAnywhereTheRecordFits)
{
    Product product;
    std::vector<uint8_t> record = PkgIdBytes("UQAV_MAC");
    // The record must end within the first 4096 bytes. Offset 3840 is the last that fits (3840 +
    // 256 = 4096), 3900 would end at 4156, and offset 3 shows that no alignment is needed.
    for (size_t offset : {size_t{0}, size_t{3}, size_t{3840}, size_t{3900}}) {
        std::vector<uint8_t> file(offset, 'x');
        file.insert(file.end(), record.begin(), record.end());
        std::string path = product.Info() + "/at" + std::to_string(offset);
        WriteBytes(path, file);
        PkgIdRecord out;
        EXPECT_EQ(ReadPkgIdFile(path.c_str(), &out), offset + 256 <= 4096 ? 1 : 0) << offset;
    }
}

TEST(ReadPkgIdFile, RefusesShortFilesWrongMagicAndMissingFiles)
{
    Product product;
    std::vector<uint8_t> record = PkgIdBytes("UQAV_MAC");
    PkgIdRecord out;
    // One byte less than a full record, with the magic intact, so the length alone causes the
    // refusal.
    std::vector<uint8_t> shortFile(record.begin(), record.begin() + 255);
    WriteBytes(product.Info() + "/short", shortFile);
    EXPECT_EQ(ReadPkgIdFile((product.Info() + "/short").c_str(), &out), 0);
    // Byte 6 lies in the magic, which comes before the product code at byte 8.
    record[6] = '2';
    WriteBytes(product.Info() + "/magic", record);
    EXPECT_EQ(ReadPkgIdFile((product.Info() + "/magic").c_str(), &out), 0);
    EXPECT_EQ(ReadPkgIdFile((product.Info() + "/none").c_str(), &out), 0);
}

TEST(ReadPkgIdFile, ConvertsTheOldLayout)
{
    Product product;
    // The packed number 0x060501 splits into bytes 6, 5 and 1. The first two become the halves of
    // version_word, 0x00060005, and the last goes to the upper half of release_word, 0x00010000.
    // The packed field is then cleared, so callers see one layout.
    product.PkgId(PkgIdBytes("UQAV_MAC", 0, "", 0x060501));
    PkgIdRecord out;
    ASSERT_EQ(ReadPkgIdFile((product.Info() + "/pkgid").c_str(), &out), 1);
    EXPECT_EQ(out.release_word, 0x00010000u);
    EXPECT_EQ(out.version_word, 0x00060005u);
    EXPECT_EQ(out.packed_version, 0u);
    EXPECT_EQ(LoadProductInfo(product.Info().c_str(), nullptr, 0), ProductTypeRow(0));

    // A record in the new layout must come back with its two words unchanged.
    product.PkgId(PkgIdBytes("UQAV_MAC"));
    ASSERT_EQ(ReadPkgIdFile((product.Info() + "/pkgid").c_str(), &out), 1);
    EXPECT_EQ(out.release_word, 0x01B00000u);
    EXPECT_EQ(out.version_word, 0x00060005u);
}

TEST(LoadProductInfo, TheLocalisationFileOverridesItsFields)
{
    Product product;
    product.PkgId(PkgIdBytes("UQSS_MAC", 3, "first"));
    // Given a folder, the loader also looks for pkgid2 beside pkgid. Its localisation version 9
    // and first text replace the 3 and "first" of the main file.
    product.PkgId(PkgIdBytes("UQSS_MAC", 9, "localised"), "pkgid2");
    ProductTypeInfo* row = LoadProductInfo(product.Info().c_str(), nullptr, 0);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->localization_version, 9u);
    EXPECT_STREQ(row->pkg_text1, "localised");

    // The explicit form: the file itself and the localisation file.
    product.PkgId(PkgIdBytes("UQAV_MAC", 4, "own"), "explicit");
    // A missing localisation file is no error: the fields of the package-id file itself, 4 and
    // "own", remain.
    row = LoadProductInfo((product.Info() + "/explicit").c_str(), (product.Info() + "/none").c_str(), 0);
    ASSERT_EQ(row, ProductTypeRow(0));
    EXPECT_EQ(row->localization_version, 4u);
    EXPECT_STREQ(row->pkg_text1, "own");
}

TEST(LoadProductInfo, ModeOneAndMissingPaths)
{
    // Mode 1 gives the default record even though the path does not exist; mode 0 needs a readable
    // package id.
    EXPECT_EQ(LoadProductInfo("/nonexistent", nullptr, 1), &ProductTypeTable[0]);
    EXPECT_EQ(LoadProductInfo(nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(LoadProductInfo("/nonexistent", nullptr, 0), nullptr);
    EXPECT_EQ(LoadInstalledProductInfo(nullptr), nullptr);
}

TEST(LoadProductInfo, LongFieldsAreCutWithinTheRow)
{
    Product product;
    // The code "UQAV_MAC" takes 8 of its field's 32 bytes, which leaves 24 to fill.
    std::vector<uint8_t> record = PkgIdBytes("UQAV_MAC");
    // Fill the code and both texts to their last byte, without terminators.
    std::memset(record.data() + 8 + 8, 'C', 24);
    std::memset(record.data() + 72, 'a', 64);
    std::memset(record.data() + 140, 'b', 64);
    product.PkgId(record);
    ProductTypeInfo* row = LoadProductInfo(product.Info().c_str(), nullptr, 0);
    // A row is still found with 24 extra characters on the code, so the choice of row cannot
    // depend on an exact match.
    ASSERT_NE(row, nullptr);
    // The row's fields keep one byte for the terminator: 32 bytes give 31 characters, 64 give 63.
    EXPECT_EQ(std::strlen(row->product_code), 31u);
    EXPECT_EQ(std::string(row->pkg_text1), std::string(63, 'a'));
    EXPECT_EQ(std::string(row->pkg_text2), std::string(63, 'b'));
}

TEST(PkgId3Matches, ReadsTwoNumbers)
{
    Product product;
    // The function takes the configuration folder and adds "info/pkgid3" itself.
    std::string etc = product.Dir(kInstallDirEtc);
    EXPECT_EQ(PkgId3Matches(etc.c_str(), 1, 2), 0);
    WriteBytes(product.Info() + "/pkgid3", {'1', ' ', '2', '\n'});
    EXPECT_EQ(PkgId3Matches(etc.c_str(), 1, 2), 1);
    EXPECT_EQ(PkgId3Matches(etc.c_str(), 1, 3), 0);
    // With the second number unreadable the answer is 0 even when 0 is the number asked for, so a
    // failed parse does not pass as a match.
    WriteBytes(product.Info() + "/pkgid3", {'1', 'x'});
    EXPECT_EQ(PkgId3Matches(etc.c_str(), 1, 0), 0);
}

TEST(CopyPkgIdFile, PrefersTheInstalledFileWhenBothExist)
{
    Product product;
    // What the lambda returns becomes the child's exit code: 0 for success, 1 to 3 for the step
    // that failed.
    ChildOutput out = RunChild([&] {
        InstallDirs* dirs = GetInstallDirs(true, product.prefix.c_str());
        std::string fallback = product.prefix + "/fallback";
        std::string dest = product.prefix + "/dest";
        WriteBytes(fallback, {'f'});
        // One-letter contents tell the sources apart. With pkgid alone the fallback "f" is copied;
        // once pkgid2 exists too, the installed "i" is.
        product.PkgId({'i'});
        if (CopyPkgIdFile(dirs, fallback.c_str(), dest.c_str()) != 0 || eventlog_test::ReadFile(dest) != "f")
            return 1;
        product.PkgId({'l'}, "pkgid2");
        if (CopyPkgIdFile(dirs, fallback.c_str(), dest.c_str()) != 0 || eventlog_test::ReadFile(dest) != "i")
            return 2;
        return CopyPkgIdFile(nullptr, "/nonexistent", dest.c_str()) == -1 ? 0 : 3;
    });
    EXPECT_TRUE(out.Exited(0)) << out.status;
}

TEST(WritePkgIdRecord, WritesOneRecordThatReadsBack)
{
    Product product;
    std::string path = product.Info() + "/written";
    ChildOutput out = RunChild([&] {
        // The record goes to standard output, so the child points that at a file and leaves the
        // parent's output alone.
        if (std::freopen(path.c_str(), "wb", stdout) == nullptr)
            return 1;
        return WritePkgIdRecord("UQSS_MAC", 1, 2, 3, std::string(100, 't').c_str(), 4, "two", 5);
    });
    ASSERT_TRUE(out.Exited(0));
    std::string bytes = eventlog_test::ReadFile(path);
    // Exactly one record and nothing else: a stray message on standard output would change the
    // size.
    ASSERT_EQ(bytes.size(), 256u);
    PkgIdRecord r;
    ASSERT_EQ(ReadPkgIdFile(path.c_str(), &r), 1);
    EXPECT_STREQ(r.product_code, "UQSS_MAC");
    EXPECT_EQ(r.release_word, 0x01B00000u);
    EXPECT_EQ(r.version_word, 0x00060005u);
    // The 100 characters passed in are cut to the 64-byte field with its terminator.
    EXPECT_EQ(std::strlen(r.pkg_text1), 63u);
    EXPECT_EQ(r.localization_version, 3u);
    // ReadPkgIdFile returns the flag as stored; reducing it to 0 or 1 happens when a row is
    // loaded.
    EXPECT_EQ(r.pkg_flag, 5u);
    EXPECT_GT(r.created, 0);
}

TEST(ProductFlags, ReadRowsAndTheCurrentRecord)
{
    // CurrentProductInfo is global, so it is put back before the checks that look across the rows.
    ProductTypeInfo* saved = CurrentProductInfo;
    CurrentProductInfo = ProductTypeRow(1);
    // The field is named by its byte offset in ProductTypeInfo, so one function can read different
    // flags.
    EXPECT_TRUE(ProductFlag(offsetof(ProductTypeInfo, pfw_enabled)));
    CurrentProductInfo = ProductTypeRow(0);
    EXPECT_FALSE(ProductFlag(offsetof(ProductTypeInfo, pfw_enabled)));
    CurrentProductInfo = saved;
    // The first edition has this flag off and the second has it on; one row is enough for a true
    // result.
    EXPECT_TRUE(AnyProductFlag(offsetof(ProductTypeInfo, pfw_enabled)));
    EXPECT_FALSE(AnyProductFlag(offsetof(ProductTypeInfo, questionnaire_enabled)));
    EXPECT_EQ(FirstProductValue(offsetof(ProductTypeInfo, product_id)), 100108u);
    EXPECT_EQ(FirstProductValue(offsetof(ProductTypeInfo, users_list_db)), 256u);
    // Row 1 has none: the value comes from row 2.
    EXPECT_EQ(FirstProductValue(offsetof(ProductTypeInfo, parental_type)), 1u);
}

TEST(ProductFlags, NoCurrentRecordStopsTheProgram)
{
    // The block runs in the death test's child process, so the null record does not reach later
    // tests.
    EXPECT_DEATH(
        {
            CurrentProductInfo = nullptr;
            ProductFlag(offsetof(ProductTypeInfo, gui_enabled));
        },
        "ABORT: Src/lib/misc/installtype : 2140");
}

// A zero or null first value gives way to the second, and a number already set wins: 3 merged with
// 5 stays 3. MergeText is stricter and not symmetric: a null first text accepts the second, but a
// set first text stops the program unless the second equals it, even when the second is null.
TEST(Merge, FlagsNumbersAndTexts)
{
    EXPECT_EQ(MergeFlag(0, 1), 1);
    EXPECT_EQ(MergeNumber(0, 5), 5u);
    EXPECT_EQ(MergeNumber(3, 5), 3u);
    EXPECT_STREQ(MergeText(nullptr, "b"), "b");
    EXPECT_STREQ(MergeText("a", "a"), "a");
    EXPECT_EQ(MergeText(nullptr, nullptr), nullptr);
    EXPECT_DEATH(MergeText("a", "b"), "installtype : 2195");
    EXPECT_DEATH(MergeText("a", nullptr), "installtype : 2195");
}

TEST(PackageNames, PlatformAndArchitecture)
{
    EXPECT_STREQ(PackagePlatform("PELKS_64_SOL10"), "solaris1064");
    EXPECT_STREQ(PackagePlatform("UQSS_MAC"), "mac");
    // One extra character after the platform suffix makes it unknown, so the end of the code has
    // to match in full.
    EXPECT_STREQ(PackagePlatform("UQSS_MAC2"), "unknown");
    EXPECT_STREQ(PackageArchitecture("UQAV_32_LNX"), "32bit");
    EXPECT_STREQ(PackageArchitecture("PELKS_64_DEB"), "64bit");
    // A known platform without a 32 or 64 part in its code counts as "multi".
    EXPECT_STREQ(PackageArchitecture("UQSS_MAC"), "multi");
    EXPECT_STREQ(PackageArchitecture("OTHER"), "unknown");
}

TEST(AddProductAliases, AppendsTwoCodeValuePairs)
{
    // The list is given std::free for its items, so the strings that AddProductAliases appends
    // must come from malloc.
    struct_list* list = ListCreate("aliases", std::free);
    AddProductAliases(list, "UQAV", "v");
    std::vector<std::string> texts;
    for (list_item* i = ListFirst(list); i != nullptr; i = ListNext(i))
        texts.push_back(static_cast<const char*>(ListItemData(i)));
    // Codes and values alternate: the code as given, then the same code with the PELKS_ prefix,
    // both with the same value.
    EXPECT_THAT(texts, testing::ElementsAre("UQAV", "v", "PELKS_UQAV", "v"));
    ListDestroy(list);
}

TEST(ProgramComponents, ReadWriteAndMissingFile)
{
    Product product;
    std::string path = product.Info() + "/program_components.dat";
    uint8_t flags[8];
    // Filled with 9 so that a failed read has to clear the flags itself for the zeros to appear.
    std::memset(flags, 9, sizeof flags);
    EXPECT_EQ(ProgramComponentsRead(flags, path.c_str()), -1);
    EXPECT_THAT(flags, testing::Each(0));
    const uint8_t written[8] = {1, 0, 0, 1, 0, 0, 0, 1};
    ASSERT_EQ(ProgramComponentsWrite(written, path.c_str()), 0);
    ASSERT_EQ(ProgramComponentsRead(flags, path.c_str()), 0);
    EXPECT_EQ(std::memcmp(flags, written, 8), 0);
    // A short file is accepted; the rest stays 0.
    WriteBytes(path, {1, 1});
    // The earlier read left flags 3 and 7 set; they must be 0 now although the file holds two
    // bytes.
    ASSERT_EQ(ProgramComponentsRead(flags, path.c_str()), 0);
    EXPECT_THAT(flags, testing::ElementsAre(1, 1, 0, 0, 0, 0, 0, 0));
}

TEST(ProgramComponents, AReadErrorClearsTheFlags)
{
    // A folder opens but cannot be read.
    Product product;
    uint8_t flags[8];
    std::memset(flags, 9, sizeof flags);
    // Unlike the missing file, this fails after the open succeeded, so it reaches the error path
    // of the read.
    EXPECT_EQ(ProgramComponentsRead(flags, product.Info().c_str()), -1);
    EXPECT_THAT(flags, testing::Each(0));
}

} // namespace

namespace {

TEST(LoadBundleProductInfo, TakesTheBundlesOwnPackageIdAndNames)
{
    Product product;
    std::string base = product.prefix + "/mount";
    std::string resources = base + "/Installer.app/Contents/Resources";
    std::filesystem::create_directories(resources);
    WriteBytes(resources + "/pkgid", PkgIdBytes("UQSS_MAC", 2));
    // Loading replaces the current record and the names used in localised texts, so it stays
    // inside a child process.
    ChildOutput out = RunChild([&] {
        LoadBundleProductInfo(base.c_str(), nullptr, "Installer.app", nullptr);
        if (CurrentProductInfo != ProductTypeRow(1))
            return 1;
        // The placeholders in the built-in text after the key take their values from the record
        // just loaded.
        if (std::string(LocalizedCString("IDUS_TEST_NAME|${ProductName} (${ProductNameShort})")) !=
            "PELK Vindo Security Pro (PELK Vindo Security Pro)")
            return 2;
        // An explicit package-id file that holds no record leaves no record.
        LoadBundleProductInfo(base.c_str(), nullptr, "Installer.app", (base + "/none").c_str());
        return CurrentProductInfo == nullptr ? 0 : 3;
    });
    EXPECT_TRUE(out.Exited(0)) << out.status;
}

TEST(ReloadProductInfo, KeepsTheRecordWithoutAPackageIdPath)
{
    Product product;
    product.PkgId(PkgIdBytes("UQAV_MAC"));
    ChildOutput out = RunChild([&] {
        // The three calls build on each other: load a record, keep it when the path is null, then
        // switch to the default record with mode 1.
        ReloadProductInfo(nullptr, product.Info().c_str(), nullptr, 0);
        if (CurrentProductInfo != ProductTypeRow(0))
            return 1;
        ReloadProductInfo(nullptr, nullptr, nullptr, 0);
        if (CurrentProductInfo != ProductTypeRow(0))
            return 2;
        ReloadProductInfo(nullptr, product.Info().c_str(), nullptr, 1);
        return CurrentProductInfo == &ProductTypeTable[0] ? 0 : 3;
    });
    EXPECT_TRUE(out.Exited(0)) << out.status;
}

} // namespace

#include "support/oom_child.h"

#include <sys/mman.h>

namespace {

TEST(AddProductAliases, OutOfMemoryEndsTheProgramWithCode71)
{
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // GTEST_SKIP returns from the test, so nothing below runs in a build without a sanitizer.
    GTEST_SKIP() << "only a sanitizer's allocator can be made to fail on request";
#endif
    // Outside the allocator: the child runs this again under the cap.
    constexpr size_t kSize = 32u << 20;
    // One byte more than is filled: anonymous mappings start as zeros, so the last byte terminates
    // the string.
    void* block = mmap(nullptr, kSize + 1, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(block, MAP_FAILED);
    // A 32 MB code is four times the 8 MB cap set below, so the allocation for its copy must fail.
    std::memset(block, 'C', kSize);
    const char* code = static_cast<const char*>(block);
    OomChild child;
    for (const char* name : {"ASAN_OPTIONS", "TSAN_OPTIONS"}) {
        const char* now = std::getenv(name);
        // The cap is appended after a colon, which keeps the options already set for this run.
        setenv(name, (std::string(now != nullptr ? now : "") + ":max_allocation_size_mb=8").c_str(), 1);
    }
    struct_list* list = ListCreate("aliases", std::free);
    EXPECT_EXIT(AddProductAliases(list, code, "v"), testing::ExitedWithCode(71),
                "\\[_EXIT: Src/lib/misc/installtype : 2435\\]");
    // The failing call ran in the child, so this list is still empty here.
    ListDestroy(list);
    munmap(block, kSize + 1);
}

} // namespace
