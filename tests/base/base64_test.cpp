/*
 * Checks Base64 encoding, line-wrapped encoding and decoding from narrow and 16-bit text. The
 * Encode and Decode helpers own the buffers and check the reported length and the bounds, so the
 * tests that use them compare plain strings. Tests of size limits call the library directly,
 * because what is reported on failure matters there: a refused call can still give the size
 * needed. Encoded lengths count the ending NUL, decoded lengths do not.
 */
#include "base/base64.h"

#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace {

const uint8_t* U8(const char* s)
{
    return reinterpret_cast<const uint8_t*>(s);
}

std::string Encode(const std::string& in)
{
    // Four characters for each started group of three bytes, then the NUL and the spare byte the
    // encoder asks for: one input byte gives 4 + 2 = 6.
    std::vector<char> out(4 * ((in.size() + 2) / 3) + 2);
    uint32_t len = 0;
    EXPECT_TRUE(Base64Encode(U8(in.data()), static_cast<uint32_t>(in.size()), out.data(),
                             static_cast<int>(out.size()), &len));
    EXPECT_EQ(len, std::strlen(out.data()) + 1);
    return out.data();
}

struct Decoded
{
    bool ok;
    std::string bytes;
    // The length as the decoder reported it, which on failure may be the size needed and not the
    // bytes written.
    uint32_t len;
};

Decoded Decode(const std::string& text, int outSize = 256)
{
    // One byte beyond the size told to the decoder holds a marker, so a write past the end shows
    // up.
    std::vector<uint8_t> out(static_cast<size_t>(outSize) + 1, 0xEE);
    uint32_t len = 12345;
    bool ok = Base64Decode(text.c_str(), -1, out.data(), outSize, &len);
    EXPECT_EQ(out[static_cast<size_t>(outSize)], 0xEE) << "wrote past outSize";
    // A failed call may report more bytes than the buffer holds, such as 6 for a size of 5; the
    // bytes are copied only when the length is within bounds. A bad character fails the call too,
    // but its decoded bytes fit and are kept.
    return {ok,
            ok || len <= static_cast<uint32_t>(outSize) ? std::string(out.begin(), out.begin() + len) : "",
            len};
}

TEST(Base64, EncodesStandardVectors)
{
    const struct
    {
        const char* in;
        const char* out;
    } cases[] = {{"", ""},
                 {"f", "Zg=="},
                 {"fo", "Zm8="},
                 {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="},
                 {"fooba", "Zm9vYmE="},
                 {"foobar", "Zm9vYmFy"},
                 {"\xFB\xFF", "+/8="}};
    for (const auto& c : cases)
        EXPECT_EQ(Encode(c.in), c.out) << c.in;
}

TEST(Base64, EncodeNeedsOneSpareByte)
{
    char out[8];
    uint32_t len = 0;
    // Three bytes make four characters; with the NUL and the spare byte that is 6, so 5 is
    // refused. Failure reports the 6 needed, success the 5 used.
    EXPECT_FALSE(Base64Encode(U8("abc"), 3, out, 5, &len));
    EXPECT_EQ(len, 6u);
    ASSERT_TRUE(Base64Encode(U8("abc"), 3, out, 6, &len));
    EXPECT_EQ(len, 5u);
    EXPECT_STREQ(out, "YWJj");

    EXPECT_FALSE(Base64Encode(U8("abc"), 3, nullptr, 8, &len));
    EXPECT_EQ(len, 6u);
    EXPECT_FALSE(Base64Encode(U8("abc"), 3, out, -1, &len));
    EXPECT_EQ(len, 6u);
    EXPECT_FALSE(Base64Encode(nullptr, 3, out, 8, &len));
    // Without input there is no size to report, so the length is 0 and not 6.
    EXPECT_EQ(len, 0u);
    EXPECT_FALSE(Base64Encode(U8("abc"), 3, out, 8, nullptr));

    ASSERT_TRUE(Base64Encode(U8(""), 0, out, 2, &len));
    EXPECT_EQ(len, 1u);
    EXPECT_STREQ(out, "");
}

TEST(Base64, EncodedSize)
{
    // This size counts the NUL but not the spare byte, so Base64Encode needs one more than it
    // says.
    EXPECT_EQ(Base64EncodedSize(3, false), 5u);
    EXPECT_EQ(Base64EncodedSize(0, false), 1u);
    EXPECT_EQ(Base64EncodedSize(4, false), 9u);
    // A full line of 57 bytes takes 76 characters, a line break and the NUL, 79 in all; the size
    // asked for is two larger.
    EXPECT_EQ(Base64EncodedSize(57, true), 81u);
    EXPECT_EQ(Base64EncodedSize(58, true), 4u * 20 + 2 + 4 + 1);
}

TEST(Base64, EncodeLines)
{
    std::vector<uint8_t> in(58);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<uint8_t>(i * 7);
    std::vector<char> out(100, 'Z');

    // One byte too few must fail before anything is written, so the first character is still the
    // filler.
    EXPECT_FALSE(Base64EncodeLines(in.data(), 57, out.data(), 80));
    EXPECT_EQ(out[0], 'Z');
    ASSERT_TRUE(Base64EncodeLines(in.data(), 57, out.data(), 81));
    std::string one(out.data());
    EXPECT_EQ(one.size(), 78u);
    EXPECT_EQ(one.substr(76), "\r\n");
    // The text ends with its NUL at index 78, and the two extra bytes required stay untouched.
    EXPECT_EQ(out[79], 'Z');

    ASSERT_TRUE(Base64EncodeLines(in.data(), 58, out.data(), Base64EncodedSize(58, true)));
    std::string two(out.data());
    ASSERT_EQ(two.size(), 76u + 2 + 4 + 2);
    // The first line fills 76 characters and its break two, so the second starts at 78. As 57 is a
    // multiple of three, no group spans the break and each line equals its own part encoded alone.
    EXPECT_EQ(two.substr(78), Encode(std::string(1, static_cast<char>(in[57]))) + "\r\n");
    EXPECT_EQ(two.substr(0, 76), Encode(std::string(in.begin(), in.begin() + 57)));

    ASSERT_TRUE(Base64EncodeLines(in.data(), 0, out.data(), 3));
    EXPECT_STREQ(out.data(), "");
}

TEST(Base64, DecodesAcrossLineBreaks)
{
    std::string data;
    for (int i = 0; i < 200; ++i)
        data.push_back(static_cast<char>(i * 31 + 5));
    std::vector<char> lines(Base64EncodedSize(200, true));
    ASSERT_TRUE(Base64EncodeLines(U8(data.data()), 200, lines.data(), static_cast<uint32_t>(lines.size())));
    Decoded d = Decode(lines.data());
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.bytes, data);

    d = Decode(" Zm9v\tYmFy \n");
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.bytes, "foobar");
}

TEST(Base64, DecodeShapes)
{
    const struct
    {
        const char* text;
        bool ok;
        const char* bytes;
    } cases[] = {
        {"Zm9vYmFy", true, "foobar"},
        {"Zm9v*YmFy", false, "foobar"}, // bad character skipped, reported
        {"Zm9vYmE", true, "foo"},       // an unpadded tail is dropped
        {"Zm9vYg==", true, "foob"},
        {"Zm9vYmE=", true, "fooba"},
        {"Zg==Zm9v", true, "f"}, // decoding ends at the padded group
        {"Zg=", true, ""},       // cut short
        {"Z===", true, ""},
        {"=Zm9", true, ""},
        {"Zm=v", true, ""},
        {"", true, ""},
    };
    for (const auto& c : cases) {
        Decoded d = Decode(c.text);
        EXPECT_EQ(d.ok, c.ok) << c.text;
        EXPECT_EQ(d.bytes, c.bytes) << c.text;
    }
}

TEST(Base64, DecodeSizeChecks)
{
    uint32_t len = 99;
    // Empty text needs no room, so a null buffer of size 0 is enough.
    EXPECT_TRUE(Base64Decode("", -1, nullptr, 0, &len));
    EXPECT_EQ(len, 0u);
    EXPECT_FALSE(Base64Decode("Zm9v", -1, nullptr, 4, &len));
    EXPECT_FALSE(Base64Decode(nullptr, -1, nullptr, 0, &len));
    uint8_t out[8];
    EXPECT_FALSE(Base64Decode("Zm9v", -1, out, 8, nullptr));
    // A length of -1 means that the text runs to its NUL; -2 is refused.
    EXPECT_FALSE(Base64Decode("Zm9v", -2, out, 8, &len));

    // The estimate of 6 bytes for eight characters is refined by the padding.
    Decoded d = Decode("Zm9vYg==", 4);
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.bytes, "foob");
    // The padding shows that four bytes are needed, so a buffer of three fails and reports 4.
    d = Decode("Zm9vYg==", 3);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.len, 4u);
    d = Decode("Zm9vYmFy", 5);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.len, 6u);

    // With no room to decode into, success only for outSize 0.
    EXPECT_FALSE(Base64Decode("Zm9v", -1, nullptr, 0, &len));
    EXPECT_EQ(len, 3u);

    // An explicit length bounds the text.
    ASSERT_TRUE(Base64Decode("Zm9vYmFy", 4, out, 8, &len));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), len), "foo");
}

TEST(Base64, DecodeU16)
{
    const uint16_t text[] = {'Z', 'm', '9', 'v', 0};
    uint8_t out[8];
    uint32_t len = 0;
    ASSERT_TRUE(Base64DecodeU16(text, -1, out, 8, &len));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), len), "foo");

    // The low byte of 0x15A is 0x5A, the letter Z. Cutting the unit to eight bits would make it
    // valid, so the call must fail on the full value and set the length to 0.
    const uint16_t wide[] = {'Z', 'm', 0x15A, 'v', 0};
    len = 7;
    EXPECT_FALSE(Base64DecodeU16(wide, -1, out, 8, &len));
    EXPECT_EQ(len, 0u);

    // 0xE9 fits in a byte but is no Base64 character: it is skipped, the rest decodes, and the
    // result is still false.
    const uint16_t bad[] = {'Z', 'm', 0xE9, '9', 'v', 0};
    EXPECT_FALSE(Base64DecodeU16(bad, -1, out, 8, &len));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), len), "foo");
}

TEST(Base64, RandomRoundTrip)
{
    // The fixed seed gives the same data in every run, so a failure can be repeated.
    std::mt19937 rng(1234);
    for (int round = 0; round < 200; ++round) {
        // Lengths from 0 to 299 cover empty data and all three remainders of a division by three.
        std::string data(rng() % 300, '\0');
        for (char& c : data)
            c = static_cast<char>(rng());
        std::string text = Encode(data);
        Decoded d = Decode(text, static_cast<int>(data.size()) + 3);
        ASSERT_TRUE(d.ok);
        ASSERT_EQ(d.bytes, data);
    }
}

} // namespace
