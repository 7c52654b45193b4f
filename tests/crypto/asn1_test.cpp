/*
 * Exercises an ASN.1 node type and its helpers for lengths, object identifiers and times, using
 * inputs written as hex or text. The node tests decode bytes into a tree or build one by hand,
 * then encode it again and compare bytes, so reading and writing check each other. A decoded node
 * gives back the bytes it came from until it is marked modified, which is why several tests set
 * that flag before encoding. The value tests run tables of accepted and refused inputs, with
 * OpenSSL as the reference for identifiers and a stored listing for a certificate's layout.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <sstream>
#include <string>

#include "crypto/asn1_node.h"
#include "crypto/asn1_value.h"
#include "sig_fixtures.h"

namespace {

// The temporary array is gone once this returns, yet callers go on to read values and encodings,
// so a decoded node has to keep its bytes alive by itself.
CountedPtr<ASN1> DecodeHex(const std::string& hex, bool recursive = true)
{
    return ASN1::Decode(ToArray(Hex(hex)), recursive);
}

ByteVec Encoded(ASN1& node)
{
    return ToVec(node.GetEncoded());
}

// Builds the given number of SEQUENCEs inside each other, from the innermost outwards, by wrapping
// the bytes so far in a new header on each pass. One level gives 3000, two give 30023000.
ByteVec Nested(int levels)
{
    ByteVec out = {0x30, 0x00};
    for (int i = 1; i < levels; ++i) {
        ByteVec outer = {0x30};
        if (out.size() < 0x80) {
            outer.push_back(static_cast<uint8_t>(out.size()));
        } else {
            // Two length octets are used even where one would do, so 128 bytes get 82 00 80. At
            // 1025 levels the data is still under 4000 bytes, well within 16 bits.
            outer.push_back(0x82);
            outer.push_back(static_cast<uint8_t>(out.size() >> 8));
            outer.push_back(static_cast<uint8_t>(out.size()));
        }
        outer.insert(outer.end(), out.begin(), out.end());
        out.swap(outer);
    }
    return out;
}

// The tree in pre-order as "offset depth header length cons" lines, the
// fields openssl asn1parse lists.
void Walk(ASN1& node, long base, int depth, std::ostringstream& out)
{
    // The offset counts from the start of the buffer the node's bytes lie in, so base must be the
    // offset of the decoded input. This works only on a decoded, unmodified tree, whose nodes all
    // still point into that one buffer.
    const ByteArray& enc = node.GetEncoded();
    const long offset = enc.GetOffset() - base;
    // What the encoding has beyond the value is taken as tag plus length octets: 3003020105 is 5
    // bytes with a value of 3, so the header is 2.
    const long header = enc.GetSize() - node.GetValueSize();
    // Bit 0x20 of the tag octet marks a constructed element, so 0x30 prints cons and 0x02 prints
    // prim.
    out << offset << " " << depth << " " << header << " " << node.GetValueSize() << " "
        << ((node.GetTag() & 0x20) ? "cons" : "prim") << "\n";
    for (int i = 0; i < node.GetChildCount(); ++i)
        Walk(*node.GetChild(i), base, depth + 1, out);
}

} // namespace

// One row of the decoding table. When ok is false the test stops after the decode, so children and
// value are placeholders there.
struct DecodeCase
{
    const char* input;
    bool ok;
    int children;
    const char* value; // of the first child, or of the node without children
};

class Asn1Decode : public ::testing::TestWithParam<DecodeCase>
{
};

TEST_P(Asn1Decode, Table)
{
    const DecodeCase& c = GetParam();
    CountedPtr<ASN1> node = DecodeHex(c.input);
    ASSERT_EQ(static_cast<bool>(node), c.ok);
    if (!c.ok)
        return;
    EXPECT_EQ(node->GetChildCount(), c.children);
    ASN1* holder = c.children > 0 ? node->GetChild(0) : node.Get();
    EXPECT_EQ(ToVec(holder->GetValue()), Hex(c.value));
    // The input must come back byte for byte, including lengths that are longer than needed, such
    // as 81 05 for 5. A decoded node may therefore not be normalised on output.
    EXPECT_EQ(Encoded(*node), Hex(c.input));
}

// In the second row 81 announces one length octet, 05, and five value bytes follow. The third row
// has the same header with only four bytes left, so it is refused.
INSTANTIATE_TEST_SUITE_P(Nodes, Asn1Decode,
                         ::testing::Values(DecodeCase{"3003020105", true, 1, "05"},
                                           DecodeCase{"0281050102030405", true, 0, "0102030405"},
                                           DecodeCase{"02810501020304", false, 0, ""},
                                           DecodeCase{"02820003AABBCC", true, 0, "AABBCC"},
                                           // Data ending without an end-of-contents element.
                                           DecodeCase{"3080020101", true, 1, "01"},
                                           // A length with bit 31 set, and one of five octets.
                                           DecodeCase{"04848000000000", false, 0, ""},
                                           DecodeCase{"0485000000000100", false, 0, ""},
                                           // Length octets cut off by the end of the input.
                                           DecodeCase{"0482", false, 0, ""},
                                           DecodeCase{"3004 0482 0001", false, 0, ""},
                                           DecodeCase{"02", false, 0, ""},
                                           // A trailing byte inside a SEQUENCE gives no child.
                                           DecodeCase{"3004020105FF", true, 1, "05"}));

TEST(Asn1Nodes, IndefiniteSequenceKeepsItsEndOfContents)
{
    CountedPtr<ASN1> node = DecodeHex("30800201010000");
    ASSERT_TRUE(node);
    EXPECT_TRUE(node->IsIndefinite());
    ASSERT_EQ(node->GetChildCount(), 2);
    EXPECT_EQ(node->GetChild(0)->GetTag(), 0x02);
    EXPECT_EQ(node->GetChild(1)->GetTag(), 0x00);
    // Marking the node modified makes the encoding come from the children instead of the decoded
    // bytes. The closing 0000 survives because it is kept as the second child.
    node->SetFlags(ASN1::kModified, true);
    EXPECT_EQ(Encoded(*node), Hex("30800201010000"));
}

TEST(Asn1Nodes, NonRecursiveLeavesIndefiniteChildrenUnsplit)
{
    // Without recursion only the outer element is split, here into the inner SEQUENCE and the
    // end-of-contents. The inner one reports no children until ParseChildren is called on it.
    CountedPtr<ASN1> node = DecodeHex("3080 3003020107 0000", false);
    ASSERT_TRUE(node);
    ASSERT_EQ(node->GetChildCount(), 2);
    ASN1* inner = node->GetChild(0);
    EXPECT_FALSE(inner->IsParsed());
    EXPECT_EQ(inner->GetChildCount(), 0);
    ASSERT_TRUE(inner->ParseChildren(0));
    ASSERT_EQ(inner->GetChildCount(), 1);
    EXPECT_EQ(ToVec(inner->GetChild(0)->GetValue()), Hex("07"));
}

// Pins the exact boundary: 1024 levels decode and one more makes the whole decode fail, with no
// partial tree returned.
TEST(Asn1Nodes, NestingLimit)
{
    EXPECT_TRUE(ASN1::Decode(ToArray(Nested(1024)), true));
    EXPECT_FALSE(ASN1::Decode(ToArray(Nested(1025)), true));
}

TEST(Asn1Nodes, BuiltNodesEncodeWithShortestLengths)
{
    struct Case
    {
        uint32_t length;
        const char* header;
    };
    // The lengths sit on both sides of each change of form: 127 fits in one octet, 128 needs 81
    // 80, 256 needs 82 01 00 and 65536 needs 83 01 00 00.
    for (const Case& c :
         {Case{0, "0400"}, Case{127, "047F"}, Case{128, "048180"}, Case{200, "0481C8"}, Case{255, "0481FF"},
          Case{256, "04820100"}, Case{300, "0482012C"}, Case{65536, "0483010000"}}) {
        ByteVec data(c.length, 0x5A);
        // For length 0 the vector is empty and data() may be null, so the constructor has to
        // accept a null pointer together with a zero length.
        ASN1 node(0x04, data.data(), c.length);
        ByteVec expect = Hex(c.header);
        expect.insert(expect.end(), data.begin(), data.end());
        EXPECT_EQ(Encoded(node), expect) << c.length;
        EXPECT_EQ(ToVec(node.GetValue()), data);
        EXPECT_TRUE(node.IsParsed());
    }
    ASN1 empty(0x05);
    EXPECT_EQ(Encoded(empty), Hex("0500"));
    // The cast picks the tag type exactly; a bare 0 is an int and also a null pointer constant, so
    // it could match a different constructor.
    ASN1 eoc(static_cast<uint8_t>(0));
    EXPECT_TRUE(eoc.IsIndefinite());
}

TEST(Asn1Nodes, SequenceOfAddedChildren)
{
    ASN1 seq(0x30);
    // The vector from Hex dies at the end of this statement while seq is encoded later, so the
    // added child must not go on pointing into it.
    ASSERT_TRUE(seq.AddChild(ASN1(0x02, Hex("05").data(), 1)));
    ASSERT_TRUE(seq.AddChild(ASN1(0x04, Hex("AABB").data(), 2)));
    EXPECT_TRUE(seq.IsModified());
    EXPECT_EQ(Encoded(seq), Hex("3007020105 0402AABB"));
    // Encoding clears the modified flag, so the next insertion has to set it again. Otherwise the
    // 3007 form would be returned in place of the 3009 one.
    EXPECT_FALSE(seq.IsModified());
    ASSERT_TRUE(seq.InsertChild(0, ASN1(0x05)));
    EXPECT_EQ(Encoded(seq), Hex("3009 0500 020105 0402AABB"));
    // Index 0 now holds the inserted 0500, so the tag does not match; the integer has moved to
    // index 1. Index 3 is one past the last child and gives null, not an error.
    EXPECT_EQ(seq.GetChildIfTag(0, 0x02), nullptr);
    EXPECT_NE(seq.GetChildIfTag(1, 0x02), nullptr);
    EXPECT_EQ(seq.GetChildIfTag(3, 0x02), nullptr);

    // A copy owns its children: changing it leaves the original alone.
    ASN1 copy(seq);
    ASSERT_TRUE(copy.AddChild(ASN1(0x05)));
    EXPECT_EQ(copy.GetChildCount(), 4);
    EXPECT_EQ(seq.GetChildCount(), 3);
    // Assigning a node its own child.
    seq = *seq.GetChild(1);
    // The source of the assignment belonged to seq's own children, so it must be taken over before
    // those are released.
    EXPECT_EQ(Encoded(seq), Hex("020105"));
}

TEST(Asn1Nodes, DecodedChildEncodesOnlyItself)
{
    CountedPtr<ASN1> node = DecodeHex("300A 3003020101 0403AABBCC");
    ASSERT_TRUE(node);
    ASSERT_EQ(node->GetChildCount(), 2);
    // The child's bytes are the last 5 of the 12-byte input; neither the parent's header nor the
    // sibling may leak into its encoding.
    EXPECT_EQ(Encoded(*node->GetChild(1)), Hex("0403AABBCC"));
    Asn1Bytes out;
    ASSERT_TRUE(node->GetChild(0)->Encode(out));
    EXPECT_EQ(ByteVec(out.GetData(), out.GetData() + out.GetSize()), Hex("3003020101"));
    ASN1 other(0x30);
    other.AddChild(*node->GetChild(0));
    other.AddChild(*node->GetChild(1));
    // A tree put together from copies of the children must equal the decoded one, so equality
    // cannot depend on how a node came about.
    EXPECT_TRUE(other.Equals(*node));
    EXPECT_TRUE(node->EncodedEquals(ToArray(Hex("300A 3003020101 0403AABBCC"))));
    EXPECT_TRUE(node->GetChild(1)->ValueEqualsBytes(3, Hex("AABBCC").data()));
    // A default-constructed node has nothing to encode, and Encode reports that by returning
    // false.
    EXPECT_FALSE(ASN1().Encode(out));
}

TEST(Asn1Nodes, ReadLength)
{
    struct Case
    {
        const char* bytes;
        uint32_t available;
        bool ok;
        uint32_t length;
        long advance;
    };
    // 80, the indefinite form, succeeds with length 0, so a caller must look at the octet itself
    // to tell it from a real zero. 84FFFFFFFF is passed through as well, which means the refusal
    // of lengths with bit 31 set is made outside this reader.
    for (const Case& c :
         {Case{"80", 1, true, 0, 1}, Case{"7F", 1, true, 127, 1}, Case{"820100", 3, true, 256, 3},
          Case{"820100", 2, false, 0, 0}, Case{"8501000000FF", 6, false, 0, 0},
          Case{"84FFFFFFFF", 5, true, 0xFFFFFFFF, 5}, Case{"05", 0, false, 0, 0}}) {
        ByteVec b = Hex(c.bytes);
        uint32_t length = 0;
        const uint8_t* next = nullptr;
        ASSERT_EQ(ASN1ReadLength(b.data(), c.available, &length, &next), c.ok) << c.bytes;
        if (c.ok) {
            EXPECT_EQ(length, c.length);
            // On success next points just past the length octets: 82 01 00 gives 256 and advances
            // by 3.
            EXPECT_EQ(next - b.data(), c.advance);
        }
    }
}

TEST(Asn1Nodes, ManyChildrenDecodeAndReencode)
{
    ByteVec contents;
    for (int i = 0; i < 100000; ++i)
        contents.insert(contents.end(), {0x02, 0x01, static_cast<uint8_t>(i)});
    // 100000 elements of 3 bytes make 300000, or 0x0493E0, which needs the three length octets 04
    // 93 E0.
    ByteVec input = {0x30, 0x83, static_cast<uint8_t>(contents.size() >> 16),
                     static_cast<uint8_t>(contents.size() >> 8), static_cast<uint8_t>(contents.size())};
    input.insert(input.end(), contents.begin(), contents.end());
    CountedPtr<ASN1> node = ASN1::Decode(ToArray(input), true);
    ASSERT_TRUE(node);
    ASSERT_EQ(node->GetChildCount(), 100000);
    // Only the low byte of the counter was stored: 99999 modulo 256 is 159, or 0x9F.
    EXPECT_EQ(ToVec(node->GetChild(99999)->GetValue()), ByteVec{static_cast<uint8_t>(99999)});
    node->SetFlags(ASN1::kModified, true);
    EXPECT_EQ(Encoded(*node), input);
}

// The certificate's tree matches openssl asn1parse's listing element by
// element, and rebuilding every node gives the same bytes.
TEST(Asn1Nodes, CertificateMatchesTheReferenceListing)
{
    ByteVec der = ReadFileBytes(PgpFixturePath("cert.der"));
    ASSERT_FALSE(der.empty());
    ByteArray input = ToArray(der);
    CountedPtr<ASN1> cert = ASN1::Decode(input, true);
    ASSERT_TRUE(cert);

    std::ifstream listing(PgpFixturePath("cert.asn1parse"));
    std::ostringstream expect;
    std::string line;
    // If the listing cannot be opened the loop does not run and expect stays empty, so the
    // comparison below fails because the tree prints at least its root.
    while (std::getline(listing, line)) {
        long offset = 0, length = 0;
        int depth = 0, header = 0;
        char kind[8] = {};
        // Blanks in the format match runs of any length, including none, which absorbs the
        // listing's column padding. %4s stops after cons or prim, before the colon; a line that
        // does not yield all five fields ends the test.
        ASSERT_EQ(
            std::sscanf(line.c_str(), " %ld:d=%d hl=%d l=%ld %4s", &offset, &depth, &header, &length, kind),
            5)
            << line;
        expect << offset << " " << depth << " " << header << " " << length << " " << kind << "\n";
    }
    std::ostringstream got;
    Walk(*cert, input.GetOffset(), 0, got);
    EXPECT_EQ(got.str(), expect.str());

    // Held in a std::function because a lambda cannot call itself by name otherwise. Each node is
    // marked, so no level can answer with its decoded bytes.
    std::function<void(ASN1&)> touch = [&](ASN1& n) {
        n.SetFlags(ASN1::kModified, true);
        for (int i = 0; i < n.GetChildCount(); ++i)
            touch(*n.GetChild(i));
    };
    touch(*cert);
    EXPECT_EQ(Encoded(*cert), der);
}

TEST(Asn1Values, Integers)
{
    struct Case
    {
        const char* input;
        bool ok;
        uint32_t value;
    };
    // Values are read as unsigned, so FF is 255 and not -1. Of more than four bytes the last four
    // count: 0102030405 gives 0x02030405. Empty contents give 0, and a tag other than INTEGER is
    // refused.
    for (const Case& c : {Case{"0201FF", true, 255}, Case{"02050102030405", true, 0x02030405},
                          Case{"0200", true, 0}, Case{"0401FF", false, 0}}) {
        CountedPtr<ASN1> node = DecodeHex(c.input);
        ASSERT_TRUE(node);
        // The starting 7 shows that a refused read leaves the output untouched.
        uint32_t v = 7;
        ASSERT_EQ(node->GetInteger(&v), c.ok) << c.input;
        EXPECT_EQ(v, c.ok ? c.value : 7u);
    }
}

TEST(Asn1Values, OidTextOfContents)
{
    struct Case
    {
        const char* contents;
        const char* text; // NULL: refused
    };
    // The first number holds two arcs: 2A is 42 = 1*40 + 2, and 81 34 is 180 = 2*40 + 100. An
    // unfinished arc at the end is dropped, so 2A86 reads as 1.2, but an unfinished first number
    // is refused. 9080808000 would be 2^32 and is refused as too large.
    for (const Case& c :
         {Case{"2A864886F70D", "1.2.840.113549"}, Case{"608648016503040201", "2.16.840.1.101.3.4.2.1"},
          Case{"78", "2.40"}, Case{"8134", "2.100"}, Case{"2B0E03021A", "1.3.14.3.2.26"}, Case{"2A86", "1.2"},
          Case{"", nullptr}, Case{"8F", nullptr}, Case{"2A9080808000", nullptr}}) {
        ByteVec v = Hex(c.contents);
        ASN1 node(0x06, v.data(), static_cast<uint32_t>(v.size()));
        uint32_t size = 0;
        // A null buffer asks only for the size, which comes back without the terminator. The
        // buffer passed later must have room for one character more, as the two calls below check.
        ASSERT_EQ(node.GetOidText(nullptr, &size), c.text != nullptr) << c.contents;
        if (c.text == nullptr)
            continue;
        EXPECT_EQ(size, std::strlen(c.text));
        // Filling with x makes a missing terminator show up as an extra character in the string
        // comparison.
        std::string buffer(size + 1, 'x');
        uint32_t capacity = size;
        EXPECT_FALSE(node.GetOidText(buffer.data(), &capacity));
        capacity = size + 1;
        ASSERT_TRUE(node.GetOidText(buffer.data(), &capacity));
        EXPECT_STREQ(buffer.c_str(), c.text);

        wchar_t* wide = nullptr;
        ASSERT_TRUE(node.GetOidTextAlloc(&wide));
        EXPECT_EQ(std::wstring(wide), std::wstring(c.text, c.text + std::strlen(c.text)));
        // The wide text is allocated for the caller, who must release it with free.
        std::free(wide);
        CharBuffer chars;
        ASSERT_TRUE(node.GetOidString(chars));
        EXPECT_STREQ(chars.GetBuffer(), c.text);
    }
}

TEST(Asn1Values, OidFromTextMatchesTheReference)
{
    // 2.2147483567 is the largest second arc under 2: adding 80 gives 2147483647, the same limit
    // that holds for later arcs.
    for (const char* text : {"1.3.14.3.2.26", "2.16.840.1.101.3.4.2.1", "1.2", "2.100", "0.39",
                             "1.2.840.113549.1.1.11", "2.2147483567", "1.2.2147483647", "2.999.1"}) {
        ByteArray out;
        ASSERT_TRUE(ASN1OidFromText(text, out)) << text;
        // The 1 makes OpenSSL accept dotted numbers only, and in OBJ_obj2txt it prints numbers
        // even for identifiers it has a name for.
        ASN1_OBJECT* ref = OBJ_txt2obj(text, 1);
        ASSERT_NE(ref, nullptr);
        const unsigned char* data = OBJ_get0_data(ref);
        // A single length octet is enough because each of these identifiers has far fewer than 128
        // content bytes.
        ByteVec expect = {0x06, static_cast<uint8_t>(OBJ_length(ref))};
        expect.insert(expect.end(), data, data + OBJ_length(ref));
        EXPECT_EQ(ToVec(out), expect) << text;
        char back[128];
        OBJ_obj2txt(back, sizeof back, ref, 1);
        CountedPtr<ASN1> node = ASN1::Decode(out, true);
        ASSERT_TRUE(node);
        std::string ours(128, '\0');
        uint32_t capacity = 128;
        ASSERT_TRUE(node->GetOidText(ours.data(), &capacity));
        EXPECT_STREQ(ours.c_str(), back);
        ASN1_OBJECT_free(ref);
    }
    EXPECT_EQ(ToVec([] {
                  ByteArray out;
                  ASN1OidFromText("2.100", out);
                  return out;
              }()),
              Hex("06028134"));
}

TEST(Asn1Values, OidFromTextRefusals)
{
    // Under 0 and 1 the second arc must stay below 40, or two identifiers would share an encoding:
    // 0.40 would give 40, the same as 1.0, and 1.40 would give 80, the same as 2.0.
    for (const char* text : {"1", "", "3.1", "0.40", "1.40", "1.2.-5", "1.2.2147483648", "1.2.x", "1.2.3abc",
                             "1..2", "1.2.", "-1.2", "1.2.99999999999999999999"}) {
        ByteArray out;
        EXPECT_FALSE(ASN1OidFromText(text, out)) << text;
    }
    ByteArray none;
    EXPECT_FALSE(ASN1OidFromText(nullptr, none));
    // Longer than 127 content bytes.
    std::string text = "1.2";
    // Each of these arcs takes five bytes, so the contents would be 1 + 40*5 = 201 bytes.
    for (int i = 0; i < 40; ++i)
        text += ".2147483647";
    ByteArray out;
    EXPECT_FALSE(ASN1OidFromText(text.c_str(), out));
}

TEST(Asn1Values, EncodeArc)
{
    struct Case
    {
        int64_t value;
        const char* digits; // NULL: refused
    };
    // Seven bits go into each byte, highest group first, with the top bit set on all but the last:
    // 840 = 6*128 + 72 gives 86 48. The signed 64-bit input lets the table go one step past both
    // ends of the range.
    for (const Case& c :
         {Case{0, "00"}, Case{127, "7F"}, Case{128, "8100"}, Case{840, "8648"}, Case{113549, "86F70D"},
          Case{2147483647, "87FFFFFF7F"}, Case{-1, nullptr}, Case{2147483648LL, nullptr}}) {
        Asn1Bytes out;
        ASSERT_EQ(ASN1OidEncodeArc(c.value, out), c.digits != nullptr) << c.value;
        if (c.digits != nullptr) {
            EXPECT_EQ(ByteVec(out.GetData(), out.GetData() + out.GetSize()), Hex(c.digits));
        }
    }
}

namespace {

// Uses timegm, which reads the fields as UTC, so the expected values do not depend on the time
// zone of the machine running the tests.
int64_t Utc(int year, int month, int day, int hour, int minute, int second)
{
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return static_cast<int64_t>(timegm(&tm));
}

} // namespace

TEST(Asn1Values, Times)
{
    struct Case
    {
        uint8_t tag;
        const char* text;
        bool generalized; // GetGeneralizedTime instead of GetTime
        bool ok;
        int64_t expect;
    };
    // A zone offset is subtracted to reach UTC, so 12:00 at +0130 is 10:30. Two-digit years 49 and
    // 50 mean 2049 and 2050, 70 means 1970, and 69 is refused. Seconds may be left out, the zone
    // may not. Only GetGeneralizedTime takes a fraction, of up to three digits here, and drops it.
    const Case cases[] = {
        {0x17, "491231235959Z", false, true, Utc(2049, 12, 31, 23, 59, 59)},
        {0x17, "500101000000Z", false, true, Utc(2050, 1, 1, 0, 0, 0)},
        {0x17, "690101000000Z", false, false, 0},
        {0x17, "700101000000Z", false, true, 0},
        {0x17, "240229120000Z", false, true, Utc(2024, 2, 29, 12, 0, 0)},
        {0x17, "230229120000Z", false, false, 0},
        {0x17, "2401011200Z", false, true, Utc(2024, 1, 1, 12, 0, 0)},
        {0x17, "240101120000+0100", false, true, Utc(2024, 1, 1, 11, 0, 0)},
        {0x17, "240101120000-0100", false, true, Utc(2024, 1, 1, 13, 0, 0)},
        {0x17, "240101120000+0130", false, true, Utc(2024, 1, 1, 10, 30, 0)},
        {0x17, "240101120000+0160", false, false, 0},
        {0x17, "240101120000+2500", false, false, 0},
        {0x17, "240101120000", false, false, 0},
        {0x17, "2401011200000", false, false, 0},
        {0x17, "241301120000Z", false, false, 0},
        {0x17, "240101246000Z", false, false, 0},
        {0x18, "20240101120000Z", false, true, Utc(2024, 1, 1, 12, 0, 0)},
        {0x18, "20240101120000.123Z", true, true, Utc(2024, 1, 1, 12, 0, 0)},
        {0x18, "20240101120000.123Z", false, false, 0},
        {0x18, "20240101120000,5Z", true, true, Utc(2024, 1, 1, 12, 0, 0)},
        {0x18, "20240101120000.1234Z", true, false, 0},
        {0x18, "30010101000000Z", false, false, 0},
        {0x18, "30001231235959Z", false, true, Utc(3000, 12, 31, 23, 59, 59)},
    };
    for (const Case& c : cases) {
        ASN1 node(c.tag, reinterpret_cast<const uint8_t*>(c.text),
                  static_cast<uint32_t>(std::strlen(c.text)));
        // Starts at -7 rather than 0, because 0 is a valid result for the start of 1970 and could
        // not show that a failure left the output alone.
        int64_t t = -7;
        bool ok = c.generalized ? node.GetGeneralizedTime(&t) : node.GetTime(&t);
        ASSERT_EQ(ok, c.ok) << c.text;
        EXPECT_EQ(t, c.ok ? c.expect : -7) << c.text;
    }
}

TEST(Asn1Values, FormatsWithoutYearOrMonthFail)
{
    for (const char* format : {"MMddHHmmssZ", "yyyyddHHmmssZ", "yyyyMMddHHmmssQ", "yyMMyyZ"}) {
        ASN1TimeParser parser;
        const char* text = "2401011200000Z";
        // The text length passed in counts the terminating null, the format length does not; the
        // calls below follow the same convention, with 7 for six characters.
        EXPECT_FALSE(parser.Parse(text, std::strlen(text) + 1, format, std::strlen(format))) << format;
    }
    ASN1TimeParser parser;
    // A field that ends the format, and a character that is no field.
    EXPECT_FALSE(parser.Parse("202401", 7, "yyyyMM", 6));
    EXPECT_FALSE(parser.Parse("2024-01Z", 9, "yyyy-MMZ", 8));
}
