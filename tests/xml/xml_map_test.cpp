/*
 * Checks the mapping between C structs and XML, driven by tables that give each field's type,
 * offset, default and node name. One table serves for setting defaults, writing, reading,
 * measuring and freeing, and its section entries say under which element the fields after them are
 * stored. Most tests start from a Record filled with defaults, write it to a document, a text
 * buffer or a file, and read it back into a second Settings. Heap text belongs to the struct, so a
 * Settings filled outside Record needs its own XmlMapFree.
 */
#include "xml/xml_map.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <sys/resource.h>

#include "streams/temp_folder.h"
#include "xml/xml_comm.h"
#include "xml/xml_path.h"
#include "xml_fixture.h"

namespace {

// Nested in Settings but described by its own table, whose offsets count from the start of Inner.
struct Inner
{
    uint32_t level;
    char note[8];
};

struct Settings
{
    uint32_t id;
    uint8_t key[4];
    char name[8];
    char secret[16];
    // Set by the defaults or by a read, and released and nulled by XmlMapFree.
    char* heap;
    Inner inner;
    uint32_t extra;
};

// The default column of a table is a pointer. For a number the value itself travels in that
// pointer, so 7 is stored as address 7 and must not be dereferenced.
const void* U32Default(uint32_t v)
{
    return reinterpret_cast<const void*>(static_cast<uintptr_t>(v));
}

// The path in the section entry starts at the root again, so INNER ends up beside SETTINGS and not
// inside it, although the struct is nested.
const XmlFieldDesc kInner[] = {
    {XML_FIELD_SECTION, nullptr, 0, 0, nullptr, L"SECTION;ID=#${PluginID}\\INNER", 0, 0},
    {XML_FIELD_U32, nullptr, offsetof(Inner, level), 4, U32Default(3), "Level", 0, 0},
    {XML_FIELD_TEXT, nullptr, offsetof(Inner, note), 8, "n", "Note", 0, 0},
    {XML_FIELD_END, nullptr, 0, 0, nullptr, nullptr, 0, 0},
};

// The order counts: a section entry has to come before the fields stored in it, and the end entry
// stops the walk. Offsets and sizes must follow the struct, as reads write through them.
const XmlFieldDesc kTable[] = {
    {XML_FIELD_SECTION, nullptr, 0, 0, nullptr, L"SECTION;ID=#${PluginID}\\SETTINGS", 0, 0},
    {XML_FIELD_U32, nullptr, offsetof(Settings, id), 4, U32Default(7), "Id", 0, 0},
    {XML_FIELD_BYTES, nullptr, offsetof(Settings, key), 4, "\x01\x02\x03\x04", "Key", 0, 0},
    {XML_FIELD_TEXT, nullptr, offsetof(Settings, name), 8, "anon", "Name", 0, 0},
    {XML_FIELD_PASS, nullptr, offsetof(Settings, secret), 16, nullptr, "Secret", 0, 0},
    {XML_FIELD_HEAP_TEXT, nullptr, offsetof(Settings, heap), sizeof(char*), "dflt", "Heap", 0, 0},
    {XML_FIELD_NESTED, kInner, offsetof(Settings, inner), 0, nullptr, nullptr, 0, 0},
    {XML_FIELD_U32, nullptr, offsetof(Settings, extra), 4, nullptr, "Extra_${PluginID}",
     kXmlFieldWriteAllOnly, 0},
    {XML_FIELD_END, nullptr, 0, 0, nullptr, nullptr, 0, 0},
};

// The leading zero is deliberate. The # in the section paths drops it, giving ID 2000104, while
// the name Extra_${PluginID} keeps it and becomes Extra_02000104.
const char kList[] = "${PluginID}=02000104";

// Starts zeroed, so fields without a default are empty, and frees the heap text at the end of each
// test.
struct Record
{
    Settings s{};
    Record() { XmlMapSetDefaults(kTable, &s); }
    ~Record() { XmlMapFree(kTable, &s); }
};

TEST(XmlMap, DefaultsCountAndExtent)
{
    Record r;
    EXPECT_EQ(r.s.id, 7u);
    EXPECT_EQ(std::memcmp(r.s.key, "\x01\x02\x03\x04", 4), 0);
    EXPECT_STREQ(r.s.name, "anon");
    EXPECT_STREQ(r.s.secret, "");
    ASSERT_NE(r.s.heap, nullptr);
    EXPECT_STREQ(r.s.heap, "dflt");
    EXPECT_EQ(r.s.inner.level, 3u);
    EXPECT_STREQ(r.s.inner.note, "n");
    // The seven are the section entry and six fields of kTable, the three are the section entry
    // and two fields of kInner. End entries are not counted.
    EXPECT_EQ(XmlMapCount(kTable), 7u + 3u); // the nested entry counts as its three
    // The extent is the end of the furthest field: for Inner, offset 4 plus 8 bytes gives 12.
    EXPECT_EQ(XmlMapExtent(kTable), offsetof(Settings, extra) + 4);
    EXPECT_EQ(XmlMapExtent(kInner), offsetof(Inner, note) + 8);
    EXPECT_EQ(XmlMapCount(nullptr), 0u);
    // Freeing also clears the pointer, which lets the destructor of Record run XmlMapFree on the
    // same struct again.
    XmlMapFree(kTable, &r.s);
    EXPECT_EQ(r.s.heap, nullptr);
}

TEST(XmlMap, WritesTheSectionPathAndReadsItBack)
{
    Record r;
    r.s.id = 0xABC;
    std::strcpy(r.s.secret, "s3cret");
    r.s.extra = 9;
    DocPtr doc = NewDoc();
    // XmlMapWrite builds below an existing root and fails on a document without one.
    XmlCreateRoot(doc.get(), L"PELK");
    ASSERT_TRUE(XmlMapWrite(kTable, &r.s, kList, doc.get(), nullptr, false));
    // Without the # the ID is compared as text, so this finds the section only if it was stored
    // without the leading zero.
    _XML_NODE* settings = XmlFindPath(doc.get(), nullptr, L"SECTION;ID=2000104\\SETTINGS", XML_PATH_FIND, 0);
    ASSERT_NE(settings, nullptr);
    // Both tables lead through the same SECTION, so the second path has to reuse the element the
    // first one made.
    EXPECT_EQ(XmlCountChildElements(XmlGetRoot(doc.get()), nullptr), 1u);
    // Numbers are stored as upper-case hex without prefix or padding.
    EXPECT_EQ(Attr(doc.get(), CommFindNode(doc.get(), settings, L"Id"), L"VALUE"), L"ABC");
    EXPECT_EQ(Attr(doc.get(), CommFindNode(doc.get(), settings, L"Id"), L"TYPE"), L"DWORD");
    EXPECT_EQ(CommFindNode(doc.get(), settings, L"Extra_02000104"), nullptr); // written only with writeAll
    _XML_NODE* inner = XmlFindPath(doc.get(), nullptr, L"SECTION;ID=#2000104\\INNER", XML_PATH_FIND, 0);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->parent, settings->parent);
    ASSERT_TRUE(XmlMapWrite(kTable, &r.s, kList, doc.get(), nullptr, true));
    EXPECT_NE(CommFindNode(doc.get(), settings, L"Extra_02000104"), nullptr);

    // Zeroed and without defaults, so the values checked below can only come from the document.
    Settings back{};
    ASSERT_TRUE(XmlMapRead(kTable, &back, kList, doc.get(), nullptr));
    EXPECT_EQ(back.id, 0xABCu);
    EXPECT_EQ(std::memcmp(back.key, r.s.key, 4), 0);
    EXPECT_STREQ(back.name, "anon");
    EXPECT_STREQ(back.secret, "s3cret");
    ASSERT_NE(back.heap, nullptr);
    EXPECT_STREQ(back.heap, "dflt");
    EXPECT_EQ(back.inner.level, 3u);
    EXPECT_EQ(back.extra, 9u);
    XmlMapFree(kTable, &back);
}

TEST(XmlMap, AMissingOrDeletedSectionFailsTheReadAndLeavesTheRecord)
{
    Record r;
    Parsed none = Parse("<PELK><SECTION ID=\"2000105\"></SECTION></PELK>");
    EXPECT_FALSE(XmlMapRead(kTable, &r.s, kList, none.doc.get(), nullptr));
    EXPECT_EQ(r.s.id, 7u);
    // An element marked DELETE="1" counts as missing when the path does not mention DELETE.
    Parsed deleted = Parse("<PELK><SECTION ID=\"2000104\"><SETTINGS DELETE=\"1\">"
                           "<NODE NAME=\"Id\" VALUE=\"5\" TYPE=\"DWORD\" /></SETTINGS></SECTION></PELK>");
    EXPECT_FALSE(XmlMapRead(kTable, &r.s, kList, deleted.doc.get(), nullptr));
    EXPECT_EQ(r.s.id, 7u);
    // Naming DELETE=1 as a filter makes the same element readable. The path has its ID written
    // out, so the read needs no substitution list.
    const XmlFieldDesc asksForDeleted[] = {
        {XML_FIELD_SECTION, nullptr, 0, 0, nullptr, L"SECTION;ID=#02000104\\SETTINGS;DELETE=1", 0, 0},
        {XML_FIELD_U32, nullptr, offsetof(Settings, id), 4, nullptr, "Id", 0, 0},
        {XML_FIELD_END, nullptr, 0, 0, nullptr, nullptr, 0, 0},
    };
    EXPECT_TRUE(XmlMapRead(asksForDeleted, &r.s, nullptr, deleted.doc.get(), nullptr));
    EXPECT_EQ(r.s.id, 5u);
    DocPtr empty = NewDoc();
    EXPECT_FALSE(XmlMapRead(kTable, &r.s, kList, empty.get(), nullptr)); // no root
    EXPECT_FALSE(XmlMapWrite(kTable, &r.s, kList, empty.get(), nullptr, true));
}

TEST(XmlMap, ReadingCutsTextAndKeepsFieldsOnBadValues)
{
    Record r;
    // Name is too long for its field, Key and Id cannot be decoded, and INNER has no nodes. None
    // of this fails the read: a bad value leaves its field at the default.
    std::string text = "<PELK><SECTION ID=\"2000104\"><SETTINGS>"
                       "<NODE NAME=\"Name\" VALUE=\"twenty-characters-xx\" TYPE=\"STRING\" />"
                       "<NODE NAME=\"Key\" VALUE=\"!!!!\" TYPE=\"BINARY\" />"
                       "<NODE NAME=\"Id\" VALUE=\"zz\" TYPE=\"DWORD\" />"
                       "<NODE NAME=\"Heap\" VALUE=\"from the file\" TYPE=\"STRING\" />"
                       "</SETTINGS><INNER></INNER></SECTION></PELK>";
    ASSERT_TRUE(XmlMapReadText(kTable, &r.s, kList, text.data(), text.size()));
    // Seven characters and the terminator fill the 8 bytes.
    EXPECT_STREQ(r.s.name, "twenty-");
    EXPECT_EQ(std::memcmp(r.s.key, "\x01\x02\x03\x04", 4), 0);
    EXPECT_EQ(r.s.id, 7u);
    EXPECT_STREQ(r.s.heap, "from the file");
    // The element is not closed, so the text does not parse and the read fails.
    EXPECT_FALSE(XmlMapReadText(kTable, &r.s, kList, "<PELK>", 6));
    EXPECT_FALSE(XmlMapReadText(kTable, &r.s, kList, nullptr, 0));
}

TEST(XmlMap, UnterminatedTextFieldsAreWrittenWithinTheirSize)
{
    Record r;
    // Neither field has a terminator now, so the writer has to stop at the field size. Reading
    // back needs one byte for the terminator, which leaves 7 of 8 and 15 of 16 characters.
    std::memset(r.s.name, 'N', sizeof r.s.name);
    std::memset(r.s.secret, 'S', sizeof r.s.secret);
    DocPtr doc = NewDoc();
    XmlCreateRoot(doc.get(), L"PELK");
    ASSERT_TRUE(XmlMapWrite(kTable, &r.s, kList, doc.get(), nullptr, true));
    Settings back{};
    ASSERT_TRUE(XmlMapRead(kTable, &back, kList, doc.get(), nullptr));
    EXPECT_STREQ(back.name, "NNNNNNN");
    EXPECT_STREQ(back.secret, "SSSSSSSSSSSSSSS");
    XmlMapFree(kTable, &back);
}

TEST(XmlMap, WriteTextRewritesTheBufferWhenItFits)
{
    Record r;
    std::string buffer(2000, '\0');
    std::strcpy(buffer.data(), "<PELK keep=\"1\"></PELK>");
    // Goes in as the room in the buffer and comes out as the length used, terminator included.
    uint32_t size = static_cast<uint32_t>(buffer.size());
    ASSERT_TRUE(XmlMapWriteText(kTable, &r.s, kList, buffer.data(), &size));
    EXPECT_EQ(size, std::strlen(buffer.c_str()) + 1);
    Parsed p = Parse(buffer.c_str());
    // The existing text is parsed and extended, so what the table does not describe survives.
    EXPECT_EQ(Attr(p.doc.get(), p.root(), L"keep"), L"1");
    EXPECT_NE(XmlFindPath(p.doc.get(), nullptr, L"SECTION;ID=#2000104\\SETTINGS", XML_PATH_FIND, 0), nullptr);

    char small[64] = "";
    size = sizeof small;
    EXPECT_FALSE(XmlMapWriteText(kTable, &r.s, kList, small, &size));
    // When the room is too small, size reports what is needed and the buffer keeps its old text.
    EXPECT_GT(size, sizeof small);
    EXPECT_STREQ(small, "");
    size = 0;
    EXPECT_FALSE(XmlMapWriteText(kTable, &r.s, kList, small, &size));
}

TEST(XmlMap, SubstitutionAndPlaceholders)
{
    char out[64];
    EXPECT_EQ(XmlMapSubstitute("${A}=1|${B}=two", "x${A}y${B}", out, sizeof out), 1);
    EXPECT_STREQ(out, "x1ytwo");
    // Without a replacement the result is 0 and the output is empty, so it cannot serve as a copy
    // of the input.
    EXPECT_EQ(XmlMapSubstitute("${A}=1", "plain", out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(XmlMapSubstitute(nullptr, "x${A}", out, sizeof out), 0);
    EXPECT_TRUE(XmlMapHasPlaceholders("${A}=1", "${A}"));
    // A name listed with an empty value does not count as a placeholder.
    EXPECT_FALSE(XmlMapHasPlaceholders("${A}=", "${A}"));
    EXPECT_FALSE(XmlMapHasPlaceholders("${A}=1", "none"));
}

class XmlMapFile : public streamtest::TempFolderTest
{
};

TEST_F(XmlMapFile, WriteFileCreatesAMissingFileAndLeavesAnUnreadableOne)
{
    Record r;
    ASSERT_TRUE(XmlMapWriteFile(kTable, &r.s, kList, Path("new.xml").c_str()));
    std::string text = Read(Path("new.xml"));
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(
        text.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<PELK>\n <SECTION ID=\"2000104\">\n", 0), 0u)
        << text;
    Settings back{};
    ASSERT_TRUE(XmlMapReadFile(kTable, &back, kList, Path("new.xml").c_str()));
    EXPECT_EQ(back.id, 7u);
    XmlMapFree(kTable, &back);

    Write(Path("junk.xml"), "this is not XML");
    EXPECT_FALSE(XmlMapWriteFile(kTable, &r.s, kList, Path("junk.xml").c_str()));
    EXPECT_EQ(Read(Path("junk.xml")), "this is not XML");
    EXPECT_FALSE(XmlMapReadFile(kTable, &back, kList, Path("junk.xml").c_str()));
    EXPECT_FALSE(XmlMapReadFile(kTable, &back, kList, Path("missing.xml").c_str()));

    // A blank file is treated like a new one, unlike the junk above, which is refused and kept.
    Write(Path("blank.xml"), "\n \n");
    EXPECT_TRUE(XmlMapWriteFile(kTable, &r.s, kList, Path("blank.xml").c_str()));
    EXPECT_NE(Read(Path("blank.xml")).find("<PELK>"), std::string::npos);
}

TEST_F(XmlMapFile, AFailedWriteBackIsReportedAndKeepsTheFile)
{
    struct Big
    {
        char text[20000];
    };
    // The path has no placeholders, so the write below passes no list.
    const XmlFieldDesc table[] = {
        {XML_FIELD_SECTION, nullptr, 0, 0, nullptr, L"BIG", 0, 0},
        {XML_FIELD_TEXT, nullptr, 0, sizeof(Big::text), nullptr, "Text", 0, 0},
        {XML_FIELD_END, nullptr, 0, 0, nullptr, nullptr, 0, 0},
    };
    auto big = std::make_unique<Big>();
    std::memset(big->text, 'x', sizeof big->text - 1);
    big->text[sizeof big->text - 1] = 0;
    const std::string original = "<PELK></PELK>";
    Write(Path("c.xml"), original);
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept in a variable so that limit and handler are restored before anything is
    // checked.
    bool ok = XmlMapWriteFile(table, big.get(), nullptr, Path("c.xml").c_str());
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(ok);
    EXPECT_EQ(Read(Path("c.xml")), original);
}

} // namespace
