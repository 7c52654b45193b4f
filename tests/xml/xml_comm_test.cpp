/*
 * Exercises a settings document, an ITEM whose DATA holds typed NODE elements, through the Comm
 * functions and through the attribute codecs beneath them. A test gets its document by parsing the
 * fixture text, by creating an empty one, or by building a bare DATA root, then writes values and
 * reads them back through typed getters, name patterns, merging or serialization. Comm calls that
 * report status answer 1 or 0, while the codec calls answer XML_OK or XML_FAILED. Sizes travel
 * through an in/out argument, so the tests set it again before a call that depends on its starting
 * value.
 */
#include "xml/xml_comm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/locale_param.h"
#include "xml/xml_attr_codec.h"
#include "xml_fixture.h"

namespace {

// A QAL32_COMM document kept as a fixture text.
const char kCommText[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                         "<OTHER_ROOT>\n"
                         " <ITEM NAME=\"settings\" PLUGIN=\"1A\">\n"
                         "  <DATA>\n"
                         "   <NODE NAME=\"Count\" VALUE=\"ff\" TYPE=\"dword\" />\n"
                         "   <NODE NAME=\"Big\" VALUE=\"123456789ABCDEF0\" TYPE=\"ULONGLONG\" />\n"
                         "   <NODE NAME=\"Label\" VALUE=\"hello &amp; bye\" TYPE=\"STRING\" />\n"
                         "   <NODE NAME=\"Blob\" VALUE=\"AAEC/w==\" TYPE=\"BINARY\" />\n"
                         "   <NODE NAME=\"Odd\" VALUE=\"x\" TYPE=\"NOT_A_TYPE\" />\n"
                         "   <NODE NAME=\"Sub\" TYPE=\"SUBNODE\">\n"
                         "    <NODE NAME=\"Inner\" VALUE=\"7\" TYPE=\"DWORD\" />\n"
                         "   </NODE>\n"
                         "   <EXTRA a=\"1\" />\n"
                         "  </DATA>\n"
                         " </ITEM>\n"
                         "</OTHER_ROOT>\n";

// Lets a smart pointer release a handle with CommClose, so a test that returns early on a failed
// ASSERT still closes it.
struct CommCloser
{
    void operator()(CommHandle* h) const { CommClose(h); }
};
using CommPtr = std::unique_ptr<CommHandle, CommCloser>;

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros need a function returning void. A
// failed open therefore comes back as null, and callers that look inside the handle should check
// it first. The 16-character name buffer has ample room for "settings", which takes 8 characters
// and a terminator.
CommPtr OpenFixture(int copy = 0)
{
    wchar_t name[16];
    CommPtr h(CommOpen(kCommText, kXmlToNul, name, 16, copy));
    EXPECT_NE(h, nullptr);
    if (h) {
        EXPECT_STREQ(name, L"settings");
    }
    return h;
}

TEST(XmlComm, OpeningReadsTheItemWhateverTheRootIsCalled)
{
    CommPtr h = OpenFixture();
    ASSERT_NE(h, nullptr);
    // The set handed out is the DATA element itself, so the lookups in the other tests start
    // directly among its NODE children.
    EXPECT_STREQ(h->data->name, L"DATA");
    // "settings" needs 9 characters with its terminator. Four are too few, and the whole open is
    // refused instead of returning a cut name.
    wchar_t small[4];
    EXPECT_EQ(CommOpen(kCommText, kXmlToNul, small, 4, 0), nullptr); // the name does not fit
    EXPECT_EQ(CommOpen("<r><ITEM NAME=\"x\"></ITEM></r>", kXmlToNul, nullptr, 0, 0), nullptr); // no DATA
    EXPECT_EQ(CommOpen("<r><DATA></DATA></r>", kXmlToNul, nullptr, 0, 0), nullptr);            // no ITEM
    EXPECT_EQ(CommOpen("<r>", kXmlToNul, nullptr, 0, 0), nullptr);
}

TEST(XmlComm, ACopiedHandleOutlivesItsText)
{
    std::string text = kCommText;
    // The last argument asks for a private copy of the text. Without it the handle could go on
    // reading the caller's buffer, which is overwritten two lines below.
    CommPtr h(CommOpen(text.data(), text.size(), nullptr, 0, 1));
    ASSERT_NE(h, nullptr);
    text.assign(text.size(), ' ');
    uint32_t value = 0;
    // Finds the NODE stored as "Count", since names compare without regard to case. Its "ff" has
    // to be decoded after the source was blanked, which is what shows that the copy is being read.
    EXPECT_EQ(CommGetDword(h->doc, h->data, L"count", &value), 1);
    EXPECT_EQ(value, 255u);
    // The text calls its root OTHER_ROOT, yet after opening the element bears the name QAL32_COMM.
    EXPECT_STREQ(XmlGetRoot(h->doc)->name, L"QAL32_COMM");
}

TEST(XmlComm, CreateAndSerialize)
{
    CommPtr h(CommCreate(L"report", 0x2A));
    ASSERT_NE(h, nullptr);
    uint32_t v = 255;
    EXPECT_EQ(CommSetValue(h->doc, h->data, L"n", COMM_TYPE_DWORD, &v, 4), 1);
    uint32_t size = 0;
    // With no buffer the call answers 0 but still stores the size needed, which is then used to
    // allocate the output for the second call.
    EXPECT_EQ(CommSerialize(h.get(), nullptr, &size), 0);
    std::string out(size, '\0');
    EXPECT_EQ(CommSerialize(h.get(), out.data(), &size), 1);
    // The reported size includes the terminator, so one is taken off before comparing with a
    // string that does not count it.
    out.resize(size - 1);
    EXPECT_EQ(
        out,
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<QAL32_COMM>\n <ITEM NAME=\"report\" PLUGIN=\"2A\">\n"
        "  <DATA>\n   <NODE NAME=\"n\" VALUE=\"FF\" TYPE=\"DWORD\" />\n  </DATA>\n </ITEM>\n"
        "</QAL32_COMM>\n");
    // A plugin number of 0 is expressed by leaving the PLUGIN attribute out, not by writing "0".
    // The attribute belongs to the ITEM, which is the parent of the DATA set.
    CommPtr plain(CommCreate(L"x", 0));
    EXPECT_EQ(XmlFindAttribute(plain->data->parent, L"PLUGIN", nullptr, nullptr), nullptr);
}

TEST(XmlComm, TypesAreReadIgnoringCaseAndUnknownOnesAreEmpty)
{
    CommPtr h = OpenFixture();
    // The lookup names differ in case from the stored ones on purpose, as does the "dword" type
    // text in the fixture. "NOT_A_TYPE" still yields a node, but one that counts as empty.
    const struct
    {
        const wchar_t* name;
        uint32_t type;
    } cases[] = {{L"Count", COMM_TYPE_DWORD}, {L"big", COMM_TYPE_ULONGLONG}, {L"LABEL", COMM_TYPE_STRING},
                 {L"Blob", COMM_TYPE_BINARY}, {L"Odd", COMM_TYPE_EMPTY},     {L"Sub", COMM_TYPE_SUBNODE}};
    for (const auto& c : cases)
        EXPECT_EQ(CommGetType(h->doc, CommFindNode(h->doc, h->data, c.name)), c.type) << c.name;
    EXPECT_EQ(CommFindNode(h->doc, h->data, L"Inner"), nullptr); // only the set's own NODEs
}

// Each typed getter compares the NODE's TYPE before it decodes VALUE, so a mismatch is reported as
// failure and not converted. Nested values are reached by first fetching the SUBNODE and then
// passing it as the set.
TEST(XmlComm, TypedGettersRequireTheirType)
{
    CommPtr h = OpenFixture();
    uint32_t u32 = 0;
    uint64_t u64 = 0;
    EXPECT_EQ(CommGetDword(h->doc, h->data, L"Count", &u32), 1);
    EXPECT_EQ(u32, 255u);
    EXPECT_EQ(CommGetUlonglong(h->doc, h->data, L"Big", &u64), 1);
    EXPECT_EQ(u64, 0x123456789ABCDEF0ull);
    // Big is a ULONGLONG, so the 32-bit getter refuses it instead of handing back its low half.
    EXPECT_EQ(CommGetDword(h->doc, h->data, L"Big", &u32), 0);
    EXPECT_EQ(CommGetDword(h->doc, h->data, L"Missing", &u32), 0);
    char text[32];
    uint32_t size = sizeof text;
    EXPECT_EQ(CommGetString(h->doc, h->data, L"Label", text, &size), 1);
    EXPECT_STREQ(text, "hello & bye");
    // The entity is decoded before counting: "hello & bye" is 11 characters, and the terminator
    // makes 12.
    EXPECT_EQ(size, 12u);
    size = sizeof text;
    EXPECT_EQ(CommGetString(h->doc, h->data, L"Count", text, &size), 0);
    // A string getter that meets another type clears the size, so a caller cannot mistake the old
    // buffer size for a length.
    EXPECT_EQ(size, 0u);
    uint8_t bytes[8];
    size = sizeof bytes;
    // "AAEC/w==" is Base64 for the four bytes 00 01 02 FF; the two padding signs mean that the
    // last group carries a single byte.
    EXPECT_EQ(CommGetBinary(h->doc, h->data, L"Blob", bytes, &size), 1);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), (std::vector<uint8_t>{0, 1, 2, 0xFF}));
    _XML_NODE* sub = CommSubnode(h->doc, h->data, L"Sub", COMM_NODE_FIND);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(CommGetDword(h->doc, sub, L"Inner", &u32), 1);
    EXPECT_EQ(u32, 7u);
}

// The untyped getter reports the type along with the value, and its failures differ in what they
// do to the size: too small a buffer yields the size needed, a type it does not deliver yields 0,
// and a missing name leaves the size as it was.
TEST(XmlComm, GetValueByType)
{
    CommPtr h = OpenFixture();
    uint32_t type = 99;
    uint32_t value = 0;
    // Three bytes cannot hold a DWORD, so the first call fails but corrects the size to 4 and
    // fills in the type. The second call relies on that corrected size.
    uint32_t size = 3;
    EXPECT_EQ(CommGetValue(h->doc, h->data, L"Count", &type, &value, &size), 0);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(type, COMM_TYPE_DWORD);
    EXPECT_EQ(CommGetValue(h->doc, h->data, L"Count", &type, &value, &size), 1);
    EXPECT_EQ(value, 255u);
    char text[4];
    // Strings are treated differently from numbers: four bytes take "hel" and a terminator, and
    // the shortened result still counts as success.
    size = sizeof text;
    EXPECT_EQ(CommGetValue(h->doc, h->data, L"Label", &type, text, &size), 1);
    EXPECT_STREQ(text, "hel"); // cut to the buffer
    // Eight bytes would be enough for a 64-bit number, yet this getter answers 0 for a ULONGLONG
    // and clears the size. CommGetUlonglong is the call that reads it.
    size = 8;
    EXPECT_EQ(CommGetValue(h->doc, h->data, L"Big", &type, text, &size), 0);
    EXPECT_EQ(size, 0u);
    size = 5;
    EXPECT_EQ(CommGetValue(h->doc, h->data, L"None", &type, text, &size), 0);
    EXPECT_EQ(size, 5u);
}

// Returns the VALUE text without interpreting it by type, so the lower-case "ff" of the fixture
// comes back unchanged instead of as 255.
TEST(XmlComm, ValueTextAsStored)
{
    CommPtr h = OpenFixture();
    wchar_t out[32];
    uint32_t size = 32;
    uint32_t type = 0;
    EXPECT_EQ(CommGetValueText(h->doc, h->data, L"Count", &type, out, &size), 1);
    EXPECT_STREQ(out, L"ff");
    // Sub has no VALUE. Asking for the size succeeds and replaces the 7 with 0, but the following
    // attempt to fetch the text into a buffer of that size fails.
    size = 7;
    EXPECT_EQ(CommGetValueText(h->doc, h->data, L"Sub", &type, nullptr, &size), 1);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(CommGetValueText(h->doc, h->data, L"Sub", &type, out, &size), 0);
}

TEST(XmlComm, PatternsMatchEitherWayRound)
{
    // A star ends the comparison, so whatever follows it in the pattern has no effect: "*x"
    // matches "y". Text before the star must be present in full, which is why "ab*" rejects "a",
    // and without a star the lengths must agree, so "abc" rejects "abcd".
    const struct
    {
        const wchar_t* pattern;
        const wchar_t* name;
        int matches;
    } cases[] = {{L"abc", L"ABC", 1}, {L"ab*", L"ABCD", 1}, {L"ab*", L"a", 0}, {L"*", L"x", 1},
                 {L"*x", L"y", 1},    {L"abc", L"abcd", 0}, {L"b*", L"ab", 0}, {L"", L"", 1}};
    for (const auto& c : cases)
        EXPECT_EQ(CommNameMatches(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;

    DocPtr doc = NewDoc();
    _XML_NODE* set = XmlCreateRoot(doc.get(), L"DATA");
    uint32_t v = 1;
    ASSERT_EQ(CommSetValue(doc.get(), set, L"Prefix*", COMM_TYPE_DWORD, &v, 4), 1);
    ASSERT_EQ(CommSetValue(doc.get(), set, L"alpha", COMM_TYPE_DWORD, &v, 4), 1);
    ASSERT_EQ(CommSetValue(doc.get(), set, L"alphabet", COMM_TYPE_STRING, "s", 2), 1);
    EXPECT_EQ(CommHasNode(doc.get(), set, L"prefixed-name"), 1); // the NODE's NAME is the pattern
    EXPECT_EQ(CommHasNode(doc.get(), set, L"beta"), 0);
    // The cursor must start at 0 and be handed back untouched between calls. It carries the
    // position in the set, so the loop meets the matches in document order and ends when the call
    // returns 0.
    uintptr_t cursor = 0;
    wchar_t name[64];
    uint32_t type = 0;
    _XML_NODE* node = nullptr;
    std::vector<std::wstring> found;
    while (CommFindNodeEx(doc.get(), set, L"ALPHA*", &cursor, name, 64, &type, &node))
        found.emplace_back(name);
    EXPECT_EQ(found, (std::vector<std::wstring>{L"alpha", L"alphabet"}));
    // The outputs describe the last match, alphabet, even though one more call has failed since
    // then.
    EXPECT_EQ(type, COMM_TYPE_STRING);
}

TEST(XmlComm, SetValueWritesNameValueTypeInThatOrder)
{
    DocPtr doc = NewDoc();
    _XML_NODE* set = XmlCreateRoot(doc.get(), L"DATA");
    uint32_t v255 = 255;
    uint64_t zero = 0;
    uint8_t bytes[] = {1, 2, 3};
    EXPECT_EQ(CommSetValue(doc.get(), set, L"d", COMM_TYPE_DWORD, &v255, 4), 1);
    EXPECT_EQ(CommSetValue(doc.get(), set, L"q", COMM_TYPE_ULONGLONG, &zero, 8), 1);
    EXPECT_EQ(CommSetValue(doc.get(), set, L"b", COMM_TYPE_BINARY, bytes, 3), 1);
    EXPECT_EQ(CommSetValue(doc.get(), set, L"s", COMM_TYPE_STRING, "a<b", 4), 1);
    // Two bytes are too few for a DWORD, so the call fails. The NODE has been created by then and
    // stays with its TYPE but no VALUE, as the written text below shows. The refused SUBNODE value
    // behaves alike, whereas the unknown type 8 leaves no NODE.
    EXPECT_EQ(CommSetValue(doc.get(), set, L"short", COMM_TYPE_DWORD, &v255, 2), 0);
    EXPECT_EQ(CommSetValue(doc.get(), set, L"sub", COMM_TYPE_SUBNODE, nullptr, 0), 0);
    EXPECT_EQ(CommSetValue(doc.get(), set, L"x", 8, &v255, 4), 0);
    EXPECT_EQ(CommSetValue(doc.get(), set, L"D", COMM_TYPE_EMPTY, nullptr, 0), 1); // leaves d alone
    EXPECT_EQ(CommSetValue(doc.get(), set, L"e", COMM_TYPE_EMPTY, nullptr, 0), 1);
    // Numbers are written in upper-case hex without leading zeros, so 255 gives "FF" and 0 gives
    // "0". The bytes 1, 2, 3 become "AQID", and the string is escaped on the way out.
    EXPECT_EQ(Write(doc.get(), set), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<DATA>\n"
                                     " <NODE NAME=\"d\" VALUE=\"FF\" TYPE=\"DWORD\" />\n"
                                     " <NODE NAME=\"q\" VALUE=\"0\" TYPE=\"ULONGLONG\" />\n"
                                     " <NODE NAME=\"b\" VALUE=\"AQID\" TYPE=\"BINARY\" />\n"
                                     " <NODE NAME=\"s\" VALUE=\"a&lt;b\" TYPE=\"STRING\" />\n"
                                     " <NODE NAME=\"short\" TYPE=\"DWORD\" />\n"
                                     " <NODE NAME=\"sub\" TYPE=\"SUBNODE\" />\n"
                                     " <NODE NAME=\"e\" />\n</DATA>\n");
    uint32_t v = 1;
    EXPECT_EQ(CommSetValue(doc.get(), set, L"D", COMM_TYPE_DWORD, &v, 4), 1); // a change keeps the place
    EXPECT_EQ(Attr(doc.get(), set->firstChild, L"VALUE"), L"1");
    EXPECT_EQ(CommSetRaw(doc.get(), set, L"r", COMM_TYPE_STRING, L"raw&"), 1);
    EXPECT_EQ(CommSetRaw(doc.get(), set, L"x", COMM_TYPE_XML, L"ignored"), 1);
    EXPECT_EQ(Attr(doc.get(), CommFindNode(doc.get(), set, L"x"), L"VALUE"), L"<none>");
    EXPECT_EQ(CommSetRaw(doc.get(), set, L"y", 9, L"v"), 0);
}

TEST(XmlComm, HexCodecLimits)
{
    // A value may have up to 16 hex digits; the 17-digit case would need a 65th bit and is
    // refused. An empty text reads as 0, while blanks, signs and non-hex letters fail the whole
    // value instead of ending it early.
    const struct
    {
        const char* value;
        int result;
        uint64_t expected;
    } cases[] = {{"ff", XML_OK, 255},
                 {"0", XML_OK, 0},
                 {"", XML_OK, 0},
                 {"FFFFFFFFFFFFFFFF", XML_OK, UINT64_MAX},
                 {"10000000000000000", XML_FAILED, 0},
                 {"12g", XML_FAILED, 0},
                 {" 1", XML_FAILED, 0},
                 {"-1", XML_FAILED, 0}};
    for (const auto& c : cases) {
        Parsed p = Parse(std::string("<r v=\"") + c.value + "\"></r>");
        uint64_t v64 = 0;
        EXPECT_EQ(XmlGetAttrU64(p.doc.get(), p.root(), L"v", &v64), c.result) << c.value;
        if (c.result == XML_OK) {
            EXPECT_EQ(v64, c.expected) << c.value;
        }
    }
    // The 32-bit reader accepts nine digits and keeps the low 32 bits, so 0x123456789 comes out as
    // 0x23456789 without an error.
    Parsed p = Parse("<r v=\"123456789\"></r>");
    uint32_t v32 = 0;
    EXPECT_EQ(XmlGetAttrU32(p.doc.get(), p.root(), L"v", &v32), XML_OK);
    EXPECT_EQ(v32, 0x23456789u);
}

TEST(XmlComm, BinaryCodec)
{
    DocPtr doc = NewDoc();
    _XML_NODE* el = XmlCreateRoot(doc.get(), L"r");
    std::vector<uint8_t> big(1000);
    // Multiplying by 7 and keeping the low byte spreads the data over the whole byte range, so the
    // encoder meets more than small values.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<uint8_t>(i * 7);
    ASSERT_EQ(XmlSetAttrBinary(doc.get(), el, L"big", big.data(), 1000), XML_OK);
    ASSERT_EQ(XmlSetAttrBinary(doc.get(), el, L"none", nullptr, 0), XML_OK);
    EXPECT_EQ(Attr(doc.get(), el, L"none"), L"");
    uint32_t size = 0;
    // The size query is allowed to answer more than the exact length, hence the check for at least
    // 1000. The exact count is known only after a successful decode.
    EXPECT_EQ(XmlGetAttrBinary(doc.get(), el, L"big", nullptr, &size), XML_OK);
    EXPECT_GE(size, 1000u);
    std::vector<uint8_t> out(1000);
    size = 10;
    EXPECT_EQ(XmlGetAttrBinary(doc.get(), el, L"big", out.data(), &size), XML_FAILED);
    EXPECT_GE(size, 1000u);
    size = 1000;
    EXPECT_EQ(XmlGetAttrBinary(doc.get(), el, L"big", out.data(), &size), XML_OK);
    EXPECT_EQ(size, 1000u);
    EXPECT_EQ(out, big);
    // In v the "!" is outside the Base64 alphabet and spoils the value. In w, dropping the blank
    // and the line break leaves "AAA=", which decodes to two bytes.
    Parsed bad = Parse("<r v=\"AA!A\" w=\"AA A\n=\"></r>");
    uint8_t b[4];
    size = 4;
    EXPECT_EQ(XmlGetAttrBinary(bad.doc.get(), bad.root(), L"v", b, &size), XML_FAILED);
    uint8_t roomy[8];
    size = 8;
    EXPECT_EQ(XmlGetAttrBinary(bad.doc.get(), bad.root(), L"w", roomy, &size), XML_OK); // blanks skipped
    EXPECT_EQ(size, 2u);
}

class XmlCommLocale : public LocaleParamTest
{
};

// Writes the same text as STRING and as PASS, reads both back, then decodes the stored PASS by
// hand to check its length. Running under several locales matters because the narrow text must be
// converted by the current one.
TEST_P(XmlCommLocale, StringAndPassRoundTrip)
{
    const std::string texts[] = {"plain", "", "quote\" & <angle>",
                                 Utf8() ? "caf\xC3\xA9 \xF0\x9F\x98\x80" : "ascii"};
    for (const auto& t : texts) {
        DocPtr doc = NewDoc();
        _XML_NODE* set = XmlCreateRoot(doc.get(), L"DATA");
        // Passing 0 as the size does not store an empty value: the text is measured up to its
        // terminator, as the sizes checked below confirm.
        ASSERT_EQ(CommSetValue(doc.get(), set, L"s", COMM_TYPE_STRING, t.c_str(), 0), 1);
        ASSERT_EQ(CommSetValue(doc.get(), set, L"p", COMM_TYPE_PASS, t.c_str(), 0), 1);
        for (const wchar_t* name : {L"s", L"p"}) {
            uint32_t size = 0;
            ASSERT_EQ(CommGetValue(doc.get(), set, name, nullptr, nullptr, &size), 1) << t;
            EXPECT_EQ(size, t.size() + 1) << t;
            std::string out(size, '\0');
            uint32_t room = size;
            ASSERT_EQ(name[0] == L's' ? CommGetString(doc.get(), set, name, out.data(), &room)
                                      : CommGetPass(doc.get(), set, name, out.data(), &room),
                      1);
            EXPECT_EQ(std::string(out.c_str()), t);
        }
        // The stored PASS is Base64 of twice as many bytes as UTF-16 units.
        _XML_NODE* pass = CommFindNode(doc.get(), set, L"p");
        uint32_t bytes = 0;
        ASSERT_EQ(XmlGetAttrBinary(doc.get(), pass, L"VALUE", nullptr, &bytes), XML_OK);
        // The four spare bytes keep the vector non-empty even for the empty text. An empty vector
        // may give a null data pointer, which this call takes as a request for the size.
        std::vector<uint8_t> raw(bytes + 4);
        uint32_t got = static_cast<uint32_t>(raw.size());
        ASSERT_EQ(XmlGetAttrBinary(doc.get(), pass, L"VALUE", raw.data(), &got), XML_OK);
        // Outside the accented case the texts are plain ASCII, so one byte gives one unit. The
        // emoji lies beyond U+FFFF and takes a surrogate pair, so the accented text decodes to 14
        // bytes.
        const size_t units = Utf8() && t.find('\xC3') != std::string::npos ? 7 : t.size(); // "café 😀": 5 + 2
        EXPECT_EQ(got, 2 * units) << t;
        // The two stored forms can be told apart only when there is text, since an empty string is
        // stored as an empty value either way.
        if (!t.empty()) {
            EXPECT_NE(Attr(doc.get(), set->firstChild, L"VALUE"), Attr(doc.get(), pass, L"VALUE"));
        }
    }
}

TEST_P(XmlCommLocale, TextGettersCutAtACharacterBoundary)
{
    DocPtr doc = NewDoc();
    _XML_NODE* el = XmlCreateRoot(doc.get(), L"r");
    // The literal is split because a hex escape takes in every hex digit that follows, and the "b"
    // would otherwise become part of "\xA9".
    const char* text = Utf8() ? "a\xC3\xA9"
                                "b"
                              : "abcd";
    ASSERT_EQ(XmlSetAttrString(doc.get(), el, L"s", text), XML_OK);
    ASSERT_EQ(XmlSetAttrPass(doc.get(), el, L"p", text), XML_OK);
    char out[3] = {'x', 'x', 'x'};
    uint32_t size = 3;
    // Three bytes leave room for two and a terminator. After "a" the accented letter needs two
    // bytes and only one is left, so it is dropped whole instead of being split.
    EXPECT_EQ(XmlGetAttrString(doc.get(), el, L"s", out, &size), XML_OK);
    EXPECT_STREQ(out, Utf8() ? "a" : "ab");
    // A PASS decoding to more units than the size fails; "a\u00e9b" is 3 units, "abcd" 4.
    char pass[3] = {'x', 'x', 'x'};
    size = 3;
    EXPECT_EQ(XmlGetAttrPass(doc.get(), el, L"p", pass, &size), Utf8() ? XML_OK : XML_FAILED);
    if (Utf8()) {
        EXPECT_STREQ(pass, "a");
        EXPECT_EQ(size, 3u);
    }
    // Four bytes hold "a", the two-byte letter and the terminator exactly. In the other case the
    // four units of "abcd" now pass the unit check, and the result is cut to three characters.
    size = 4;
    char pass4[4];
    EXPECT_EQ(XmlGetAttrPass(doc.get(), el, L"p", pass4, &size), XML_OK);
    EXPECT_STREQ(pass4, Utf8() ? "a\xC3\xA9" : "abc");
}

INSTANTIATE_LOCALES(XmlCommLocale);

// A PASS is a run of two-byte units, so a decoded length of three cannot be valid. Both the read
// and the size query notice this, and the size keeps its old value.
TEST(XmlComm, PassValuesThatDoNotDecodeToWholeUnitsFail)
{
    Parsed p = Parse("<r odd=\"AAEC\"></r>"); // 3 bytes
    char out[8];
    uint32_t size = 8;
    EXPECT_EQ(XmlGetAttrPass(p.doc.get(), p.root(), L"odd", out, &size), XML_FAILED);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(XmlGetAttrPass(p.doc.get(), p.root(), L"odd", nullptr, &size), XML_FAILED);
    ASSERT_EQ(XmlSetAttrPass(p.doc.get(), p.root(), L"even", "ab"), XML_OK);
    EXPECT_EQ(XmlGetAttrPass(p.doc.get(), p.root(), L"even", nullptr, &size), XML_OK);
    EXPECT_EQ(size, 3u); // the bytes needed and the NUL, as for a plain string
}

// The mode decides what happens when the name is present or absent: FIND does not create,
// CREATE_NEW refuses an existing name, FIND_OR_CREATE reuses it, and CREATE adds a second NODE of
// the same name. Unknown modes give null.
TEST(XmlComm, SubnodeAndXmlNodeModes)
{
    DocPtr doc = NewDoc();
    _XML_NODE* set = XmlCreateRoot(doc.get(), L"DATA");
    EXPECT_EQ(CommSubnode(doc.get(), set, L"s", COMM_NODE_FIND), nullptr);
    _XML_NODE* s = CommSubnode(doc.get(), set, L"s", COMM_NODE_CREATE_NEW);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(CommSubnode(doc.get(), set, L"s", COMM_NODE_CREATE_NEW), nullptr);
    EXPECT_EQ(CommSubnode(doc.get(), set, L"S", COMM_NODE_FIND_OR_CREATE), s);
    EXPECT_NE(CommSubnode(doc.get(), set, L"s", COMM_NODE_CREATE), s);
    EXPECT_EQ(CommSubnode(doc.get(), set, L"s", 7), nullptr);
    EXPECT_EQ(CommXmlNode(doc.get(), set, L"s", COMM_NODE_FIND), nullptr); // a SUBNODE is not XML
    _XML_NODE* x = CommAddXmlNode(doc.get(), set, L"x");
    EXPECT_EQ(CommXmlNode(doc.get(), set, L"x", COMM_NODE_FIND), x);
    EXPECT_EQ(CommGetType(doc.get(), CommAddSubnode(doc.get(), set, L"t")), COMM_TYPE_SUBNODE);
    // Four NODE children remain: the first s, its duplicate from CREATE, x and t. The refused
    // calls have added nothing.
    EXPECT_EQ(XmlCountChildElements(set, L"NODE"), 4u);
}

TEST(XmlComm, MergeCopiesNodesAndKeepsDestinationValuesWithoutOverwrite)
{
    CommPtr src = OpenFixture();
    DocPtr dst = NewDoc();
    _XML_NODE* set = XmlCreateRoot(dst.get(), L"DATA");
    uint32_t mine = 1;
    ASSERT_EQ(CommSetValue(dst.get(), set, L"Count", COMM_TYPE_DWORD, &mine, 4), 1);
    // With 0 as the first flag, the destination keeps its own Count of 1 and gains just what it
    // lacked, including the nested Inner and the EXTRA element that is not a NODE.
    ASSERT_EQ(CommMerge(dst.get(), set, src->doc, src->data, 0, 1, 1, 0), 1);
    uint32_t v = 0;
    EXPECT_EQ(CommGetDword(dst.get(), set, L"Count", &v), 1);
    EXPECT_EQ(v, 1u);
    char text[32];
    uint32_t size = 32;
    EXPECT_EQ(CommGetString(dst.get(), set, L"Label", text, &size), 1);
    EXPECT_STREQ(text, "hello & bye");
    _XML_NODE* sub = CommSubnode(dst.get(), set, L"Sub", COMM_NODE_FIND);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(CommGetDword(dst.get(), sub, L"Inner", &v), 1);
    EXPECT_EQ(v, 7u);
    EXPECT_EQ(XmlCountChildElements(set, L"EXTRA"), 1u);

    // With the overwrite flag set, Count takes the source's 255. The flags after it are 0 this
    // time, and EXTRA is not copied a second time.
    ASSERT_EQ(CommMerge(dst.get(), set, src->doc, src->data, 1, 0, 0, 0), 1);
    EXPECT_EQ(CommGetDword(dst.get(), set, L"Count", &v), 1);
    EXPECT_EQ(v, 255u);
    EXPECT_EQ(XmlCountChildElements(set, L"EXTRA"), 1u);
}

TEST(XmlComm, MergeReadsNamesUpTo63CharactersAndIntoItselfEnds)
{
    DocPtr src = NewDoc();
    _XML_NODE* s = XmlCreateRoot(src.get(), L"DATA");
    // Sixty characters is more than the 49 an element name can keep, but here the text is the
    // value of a NAME attribute, where that limit does not apply.
    std::wstring name60(60, L'n');
    uint32_t v = 3;
    ASSERT_EQ(CommSetValue(src.get(), s, name60.c_str(), COMM_TYPE_DWORD, &v, 4), 1);
    XmlAddChild(src.get(), s, L"OTHER");
    DocPtr dst = NewDoc();
    _XML_NODE* d = XmlCreateRoot(dst.get(), L"DATA");
    ASSERT_EQ(CommMerge(dst.get(), d, src.get(), s, 1, 1, 1, 1), 1);
    EXPECT_EQ(CommGetDword(dst.get(), d, name60.c_str(), &v), 1);
    // Source and destination are the same set, so the merge appends to the list it is reading. It
    // must stop at the children that were there at the start: OTHER goes from one to two, while
    // the NODE is found by its name and stays single.
    ASSERT_EQ(CommMerge(src.get(), s, src.get(), s, 1, 1, 1, 1), 1);
    EXPECT_EQ(XmlCountChildElements(s, L"OTHER"), 2u);
    EXPECT_EQ(XmlCountChildElements(s, L"NODE"), 1u);
}

} // namespace
