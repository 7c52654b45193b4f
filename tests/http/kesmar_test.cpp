/*
 * Checks the multipart upload: its computed length, the body sent for each kind of part,
 * scrambling, refusals and result codes. The builders Text, Memory, File and Range fill KesmarPart
 * records that borrow their names, data and paths, so the sources must outlive the upload.
 * KesmarTest fixes the clock, and with it the boundary, which lets FieldPart, FilePart and Closing
 * spell out the expected bytes. Its Upload helper runs the records against a scripted server and
 * cuts the real request out of what arrived. Further tests cover the result mapping, connecting,
 * and uploads to nginx with and without TLS.
 */
#include "http/http_result.h"
#include "http/kesmar.h"
#include "http/kesmar_key.h"
#include "streams/scrambled_file.h"
#include "support/nginx_peer.h"
#include "support/peer_process.h"
#include "support/script_server.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using S = ScriptServer;

// Stands in for the real clock through KesmarClockHook, since the boundary is partly made of the
// time.
time_t FixedClock()
{
    return 0x1a2b3c4d;
}

// The boundary that FixedClock gives: the first seven of eight hex digits.
const std::string kBoundary = std::string(24, '-') + "3kMBisMe" + "1a2b3c4";

// Widens char by char without decoding, so it is right for ASCII text only, which the names used
// here are.
std::u16string U16(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

// Gives a pointer into the string's own storage. It is valid only while that string lives
// unchanged, so callers keep the path in a named variable.
const uint16_t* P(const std::u16string& text)
{
    return reinterpret_cast<const uint16_t*>(text.c_str());
}

// Expected bytes of a part without a file name. With the 39-character boundary this is 43 bytes
// for the boundary line, 78 of fixed text, and then the name and content.
std::string FieldPart(const std::string& name, const std::string& content)
{
    return "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name +
           "\"\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + content + "\r\n";
}

// Expected bytes of a part with a file name: 43 bytes for the boundary line, 98 of fixed text, and
// then the name, file name and content.
std::string FilePart(const std::string& name, const std::string& fileName, const std::string& content)
{
    return "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"; filename=\"" + fileName +
           "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n";
}

// The final boundary line, 2 + 39 + 2 + 2 = 45 bytes. Upload also uses it to recognise the end of
// a body.
std::string Closing()
{
    return "--" + kBoundary + "--\r\n";
}

// Our own descramblers, written from the rules.
std::string DescrambleA(std::string text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        auto k = static_cast<uint8_t>(kKesmarKey[i % kKesmarKeyLength]);
        auto s = static_cast<uint8_t>(text[i]);
        // Undoes the steps in reverse: the key byte first, then the addition, then the mask. The
        // cast back to uint8_t makes the subtraction wrap modulo 256 before the mask is applied.
        text[i] = static_cast<char>(static_cast<uint8_t>((s ^ k) - kKesmarAddA) ^ kKesmarMaskM);
    }
    return text;
}

std::string DescrambleB(std::string text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        auto k = static_cast<char>(kKesmarKey[i % kKesmarKeyLength]);
        // A byte equal to its key byte was left alone by the scrambler and is kept here. This is
        // unambiguous for C strings: only a zero byte would turn into the key byte under XOR, and
        // a text value holds none.
        if (text[i] != k)
            text[i] = static_cast<char>(text[i] ^ k);
    }
    return text;
}

KesmarPart Text(const char* name, const char* value, uint32_t scramble = 0)
{
    KesmarPart p = {};
    p.recordSize = sizeof(KesmarPart);
    p.kind = kKesmarText;
    p.name = name;
    p.scramble = scramble;
    // valueLength stays 0 here; KesmarBodyLength fills it in from the string.
    p.text.value = value;
    return p;
}

KesmarPart Memory(uint32_t kind, const char* name, const std::string& data, const char* fileName,
                  uint32_t scramble = 0)
{
    KesmarPart p = {};
    p.recordSize = sizeof(KesmarPart);
    p.kind = kind;
    p.name = name;
    p.scramble = scramble;
    // Only the address is stored, so the string passed as data must live as long as the part is
    // used.
    p.memory.data = reinterpret_cast<const uint8_t*>(data.data());
    p.memory.length = static_cast<uint32_t>(data.size());
    p.memory.fileName = fileName;
    return p;
}

// The record keeps a pointer into path, and its file.size is filled in during the upload rather
// than here.
KesmarPart File(uint32_t kind, const char* name, const std::u16string& path, const char* fileName,
                uint32_t scramble = 0)
{
    KesmarPart p = {};
    p.recordSize = sizeof(KesmarPart);
    p.kind = kind;
    p.name = name;
    p.scramble = scramble;
    p.file.path = P(path);
    p.file.fileName = fileName;
    return p;
}

// Selects length bytes from offset within the file. Both may be changed in the record when
// KesmarBodyLength fits them to the file.
KesmarPart Range(uint32_t kind, const char* name, const std::u16string& path, uint32_t offset, uint32_t length,
                 const char* fileName, uint32_t scramble = 0)
{
    KesmarPart p = {};
    p.recordSize = sizeof(KesmarPart);
    p.kind = kind;
    p.name = name;
    p.scramble = scramble;
    p.range.offset = offset;
    p.range.length = length;
    p.range.path = P(path);
    p.range.fileName = fileName;
    return p;
}

class KesmarTest : public testing::Test
{
protected:
    void SetUp() override { KesmarClockHook = FixedClock; }
    // The hook is global, so it is cleared to keep the fixed time out of tests that run later.
    void TearDown() override { KesmarClockHook = nullptr; }

    std::u16string PlainFile(const std::string& name, const std::string& contents)
    {
        WriteTextFile(folder_ / name, contents);
        return U16(folder_ / name);
    }
    std::u16string ScrambledFileWith(const std::string& name, const std::string& contents)
    {
        const uint32_t list[] = {2, 0, 0, 0};
        ScrambledFile* f = ScrambledFileOpen((folder_ / name).c_str(),
                                             reinterpret_cast<const _qal_filename_attrs_t_*>(list), 2, 2);
        // EXPECT is used because the ASSERT macros return without a value and do not compile in a
        // function that returns one.
        EXPECT_NE(f, nullptr);
        EXPECT_EQ(ScrambledFileWriteCopy(f, contents.data(), static_cast<uint32_t>(contents.size())),
                  static_cast<int64_t>(contents.size()));
        ScrambledFileClose(f);
        // Makes sure that the bytes on disk differ from the contents, so an upload showing the
        // readable text proves that the file was descrambled on the way.
        EXPECT_NE(ReadTextFile(folder_ / name), contents);
        return U16(folder_ / name);
    }

    // Runs an upload of the block against a scripted server; the body it got.
    uint32_t Upload(std::vector<KesmarPart>& parts, uint32_t addValid, std::string* body,
                    std::string* replyText = nullptr, const char* url = "/kms/up")
    {
        // The empty probe is answered first, then the real head and a body up to the closing
        // boundary line. A body that never gets that far gets no "done" reply.
        ScriptServer server({{S::ReadHead(), S::Send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"),
                              S::ReadHead(), S::ReadUntil(Closing()),
                              S::Send("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone")}});
        uint8_t reply[16] = {};
        uint32_t received = 0;
        uint32_t rc = KesmarUpload("127.0.0.1", server.port(), url, parts.data(),
                                   static_cast<uint32_t>(parts.size()), reply, sizeof reply, &received, addValid,
                                   nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr);
        // An upload that ends without its reply does not wait for the server.
        for (int i = 0; i < 200 && (server.Received().empty() ||
                                    server.Received()[0].find(Closing()) == std::string::npos);
             ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::vector<std::string> got = server.Received();
        if (!got.empty()) {
            const std::string& all = got[0];
            // Starting at 1 skips the probe's own "POST" at position 0, so this finds the second
            // request.
            size_t real = all.find("POST", 1);
            size_t head = all.find("\r\n\r\n", real);
            // If the real request is not found, body and lastHead_ keep their earlier values,
            // which matters to a test that uploads more than once.
            if (real != std::string::npos && head != std::string::npos) {
                *body = all.substr(head + 4);
                lastHead_ = all.substr(real, head + 4 - real);
            }
        }
        if (replyText != nullptr)
            *replyText = std::string(reply, reply + received);
        return rc;
    }

    PeerFolder folder_{"kesmar"};
    // Request line and headers of the latest real request, up to and including the empty line.
    std::string lastHead_;
};

TEST_F(KesmarTest, BodyLengthOfOneTextField)
{
    std::vector<KesmarPart> parts = {Text("n", "v")};
    // 43 + 78 + 1 + 1 = 123 bytes for the part plus 45 for the closing line gives 168. The
    // argument 39 is the length of the boundary.
    EXPECT_EQ(KesmarBodyLength(parts.data(), 1, 39, nullptr), 168);
    // Computing the length also writes into the record: the text's length is stored there.
    EXPECT_EQ(parts[0].text.valueLength, 1u);
    KesmarPart refused = parts[0];
    refused.kind = 4;
    EXPECT_EQ(KesmarBodyLength(&refused, 1, 39, nullptr), -1);
    refused.kind = 9;
    EXPECT_EQ(KesmarBodyLength(&refused, 1, 39, nullptr), -1);
    // A record shorter than its kind's native size is passed over; records
    // of exactly that size follow each other.
    KesmarPart skipped = parts[0];
    skipped.recordSize = KesmarPartSize(kKesmarText) - 1;
    // Only the closing line is left: the 39-byte boundary plus two dashes before, two after, and a
    // line end.
    EXPECT_EQ(KesmarBodyLength(&skipped, 1, 39, nullptr), 39 + 6);
    EXPECT_EQ(KesmarPartSize(kKesmarText), 40u);
    EXPECT_EQ(KesmarPartSize(kKesmarPlainRange), 48u);
    EXPECT_EQ(KesmarPartSize(4), 0u);
    // Packs two records at their native sizes, 40 and 48 bytes, so the second starts before
    // sizeof(KesmarPart) would put it. The walk must therefore step by recordSize and not by array
    // index.
    alignas(KesmarPart) uint8_t block[40 + 48] = {};
    KesmarPart first = Text("a", "bc");
    first.recordSize = 40;
    memcpy(block, &first, 40);
    KesmarPart second = Memory(kKesmarMemoryFile, "d", "efg", "h");
    second.recordSize = 48;
    memcpy(block + 40, &second, 48);
    // 124 for the text part, 146 for the file part and 45 for the closing line, 315 in all.
    EXPECT_EQ(KesmarBodyLength(reinterpret_cast<KesmarPart*>(block), 2, 39, nullptr),
              (43 + 78 + 1 + 2) + (43 + 98 + 1 + 1 + 3) + 45);
}

TEST_F(KesmarTest, ExactBodyOfEveryKind)
{
    std::u16string plain = PlainFile("plain.txt", "plain contents");
    std::u16string scrambled = ScrambledFileWith("scrambled.dat", "kept scrambled");
    std::u16string digits = PlainFile("digits.txt", "0123456789");
    std::u16string scrambledDigits = ScrambledFileWith("digits.dat", "abcdefghij");
    // The explicit length keeps the zero byte and the "y" after it, which shows that memory
    // content is sent by length and not as a C string.
    const std::string bytes("b\0y", 3);
    const std::string memoryFile = "memory file";
    // The order matters: parts are sent in array order, and the check of parts[3] below relies on
    // the plain file's place. The ranges pick "6789" (offset 6, length 4) and "hij" (offset 7,
    // length 3).
    std::vector<KesmarPart> parts = {
        Text("t", "text value"),
        Memory(kKesmarMemoryField, "f", bytes, nullptr),
        Memory(kKesmarMemoryFile, "m", memoryFile, "m.bin"),
        File(kKesmarPlainFile, "p", plain, "p.txt"),
        File(kKesmarScrambledFile, "s", scrambled, "s.dat"),
        Range(kKesmarPlainRange, "r", digits, 6, 4, "r.txt"),
        Range(kKesmarScrambledRange, "q", scrambledDigits, 7, 3, "q.dat"),
        Range(kKesmarScrambledRangeField, "g", scrambledDigits, 0, 10, nullptr),
        Text("empty", ""),
    };
    std::string body;
    std::string reply;
    ASSERT_EQ(Upload(parts, 1, &body, &reply), 0u);
    EXPECT_EQ(reply, "done");
    const std::string expected = FieldPart("t", "text value") + FieldPart("f", bytes) +
                                 FilePart("m", "m.bin", "memory file") + FilePart("p", "p.txt", "plain contents") +
                                 FilePart("s", "s.dat", "kept scrambled") + FilePart("r", "r.txt", "6789") +
                                 FilePart("q", "q.dat", "hij") + FieldPart("g", "abcdefghij") +
                                 FieldPart("empty", "") + FieldPart("kmc_valid", "1") + Closing();
    EXPECT_EQ(body, expected);
    // The length is announced before the body is sent, so it has to match the real body to the
    // byte, the added kmc_valid field included.
    EXPECT_NE(lastHead_.find("Content-Length: " + std::to_string(expected.size()) + "\r\n"), std::string::npos);
    EXPECT_NE(lastHead_.find("Content-Type: multipart/form-data; boundary=" + kBoundary + "\r\n"),
              std::string::npos);
    EXPECT_EQ(lastHead_.rfind("POST /kms/up HTTP/1.1\r\n", 0), 0u);
    // The upload stored the size of "plain contents", 14 bytes, in the caller's record.
    EXPECT_EQ(parts[3].file.size, 14u);
}

TEST_F(KesmarTest, ScramblingModesAgainstOurDescrambler)
{
    // Since 7 is odd, i * 7 + 3 runs through all 256 byte values, so each one passes through the
    // scrambler.
    std::string big(40000, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7 + 3);
    std::u16string file = PlainFile("big.bin", big);
    // A text made of the key's own characters stays as it is in mode B.
    const std::string keyText(kKesmarKey, 12);
    // Texts are scrambled in mode B, memory files and plain files in mode A. The last two parts
    // carry the same bytes from different sources.
    std::vector<KesmarPart> parts = {
        Text("b", "secret text", 1),
        Text("k", keyText.c_str(), 1),
        Memory(kKesmarMemoryFile, "a", big, "a.bin", 1),
        File(kKesmarPlainFile, "f", file, "f.bin", 1),
    };
    std::string body;
    ASSERT_EQ(Upload(parts, 0, &body), 0u);
    // Takes a fixed count of bytes after the given header text, since scrambled content cannot be
    // searched for its end.
    auto contentOf = [&](const std::string& headEnd, size_t length) {
        size_t at = body.find(headEnd);
        EXPECT_NE(at, std::string::npos);
        return body.substr(at + headEnd.size(), length);
    };
    const std::string fieldEnd = "Content-Transfer-Encoding: 8bit\r\n\r\n";
    std::string text = contentOf("name=\"b\"\r\n" + fieldEnd, 11);
    EXPECT_NE(text, "secret text");
    EXPECT_EQ(DescrambleB(text), "secret text");
    EXPECT_EQ(contentOf("name=\"k\"\r\n" + fieldEnd, 12), keyText);
    const std::string fileEnd = "Content-Type: application/octet-stream\r\n\r\n";
    std::string memory = contentOf("filename=\"a.bin\"\r\n" + fileEnd, big.size());
    EXPECT_EQ(DescrambleA(memory), big);
    // The scrambled result must not depend on whether the bytes came from memory or were read from
    // disk.
    EXPECT_EQ(contentOf("filename=\"f.bin\"\r\n" + fileEnd, big.size()), memory);
}

TEST_F(KesmarTest, FileThatCannotBeSentExactly)
{
    std::u16string file = PlainFile("long.txt", std::string(120, 'l'));
    std::vector<KesmarPart> parts = {Range(kKesmarPlainRange, "r", file, 0, 10, "r.txt")};
    std::string body;
    // The range stops at byte 10 of a 120-byte file, while the plain range in the exact-body test
    // runs to the file's end.
    EXPECT_EQ(Upload(parts, 1, &body), kKesmarIncomplete);
    // The body is still completed, with kmc_valid "0" in place of "1". Both are one character, so
    // the announced Content-Length holds.
    EXPECT_EQ(body, FilePart("r", "r.txt", std::string(10, 'l')) + FieldPart("kmc_valid", "0") + Closing());
    // Here a plain file is named under a scrambled kind and no kmc_valid field is asked for; the
    // caller learns of the failure from the result alone.
    std::vector<KesmarPart> field = {Range(kKesmarScrambledRangeField, "g", file, 0, 10, nullptr)};
    EXPECT_EQ(Upload(field, 0, &body), kKesmarSendFailed);
    // A range past the end is fitted: no content.
    KesmarPart past = Range(kKesmarScrambledRange, "q", file, 100, 50, "q");
    // The return value is not needed: the call is made for the changes it writes into the record.
    KesmarBodyLength(&past, 1, 39, nullptr);
    EXPECT_EQ(past.range.length, 0u);
    EXPECT_EQ(past.range.offset, 100u);
    // For the plain kind, an offset of 200 in a 120-byte file goes back to 0 and the length of 50
    // is kept.
    KesmarPart beyond = Range(kKesmarPlainRange, "q", file, 200, 50, "q");
    KesmarBodyLength(&beyond, 1, 39, nullptr);
    EXPECT_EQ(beyond.range.length, 50u);
    EXPECT_EQ(beyond.range.offset, 0u);
}

TEST_F(KesmarTest, RefusedBeforeConnecting)
{
    // Nothing listens on this port, so an attempt to connect ends in 4. Any other code shows that
    // the upload was refused earlier.
    uint16_t nobody = FreeLoopbackPort();
    // Takes the parts by value because an upload writes into its records, and the tests reuse
    // theirs.
    auto run = [&](std::vector<KesmarPart> parts) {
        return KesmarUpload("127.0.0.1", nobody, "/", parts.data(), static_cast<uint32_t>(parts.size()), nullptr,
                            0, nullptr, 0, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr);
    };
    KesmarPart four = Text("n", "v");
    four.kind = 4;
    EXPECT_EQ(run({four}), kKesmarBadArguments);
    // Names and file names go between quotes in a header line, so a quote or a line break would
    // change the structure of the body.
    EXPECT_EQ(run({Text("a\"b", "v")}), kKesmarBadArguments);
    EXPECT_EQ(run({Text("a\r\nX: y", "v")}), kKesmarBadArguments);
    EXPECT_EQ(run({Memory(kKesmarMemoryFile, "m", "x", "f\"ile")}), kKesmarBadArguments);
    EXPECT_EQ(run({Memory(kKesmarMemoryFile, "m", "x", nullptr)}), kKesmarBadArguments);
    EXPECT_EQ(run({Text("n", nullptr)}), kKesmarBadArguments);
    KesmarPart huge = Memory(kKesmarMemoryField, "n", "", nullptr);
    // One field with a one-letter name costs 43 + 78 + 1 + 45 = 167 bytes, so the whole body is
    // 104857601, one byte over the limit of 104857600 (100 MiB).
    huge.memory.length = 104857601 - 167;
    EXPECT_EQ(run({huge}), kKesmarTooLarge);
    huge.memory.length -= 1;
    // Exactly the limit goes on to connect, which nobody answers.
    EXPECT_EQ(run({huge}), 4u);
    // Guards the sum against 32-bit overflow: forty such lengths with their overhead would wrap to
    // 40 * 122 - 640 + 45 = 4285 and look small enough.
    std::vector<KesmarPart> many(40, Memory(kKesmarMemoryField, "n", "", nullptr));
    for (KesmarPart& p : many)
        p.memory.length = 0xFFFFFFF0u;
    EXPECT_EQ(run(many), kKesmarTooLarge);
    uint8_t reply[4];
    EXPECT_EQ(KesmarUpload(nullptr, 1, "/", &four, 1, reply, 4, nullptr, 0, nullptr, 0, nullptr, nullptr, 0,
                           nullptr, nullptr),
              kKesmarBadArguments);
    KesmarPart ok = Text("n", "v");
    // A null reply buffer is refused when its size is 4, whereas run passes null with size 0 and
    // still gets as far as connecting.
    EXPECT_EQ(KesmarUpload("127.0.0.1", 1, "/", &ok, 1, nullptr, 4, nullptr, 0, nullptr, 0, nullptr, nullptr, 0,
                           nullptr, nullptr),
              kKesmarBadArguments);
}

TEST_F(KesmarTest, TheUrlGivesOnlyThePath)
{
    std::vector<KesmarPart> parts = {Text("n", "v")};
    std::string body;
    // The host and port come from the arguments: "h" is ignored and only "/p/q" is used. The
    // scheme does not switch on TLS either, since the plain scripted server gets the request.
    ASSERT_EQ(Upload(parts, 0, &body, nullptr, "https://h/p/q"), 0u);
    EXPECT_EQ(lastHead_.rfind("POST /p/q HTTP/1.1\r\nHost: 127.0.0.1:", 0), 0u);
    // An uppercase scheme is recognised too, and a URL without a path asks for "/".
    ASSERT_EQ(Upload(parts, 0, &body, nullptr, "HTTP://h"), 0u);
    EXPECT_EQ(lastHead_.rfind("POST / HTTP/1.1\r\n", 0), 0u);
}

TEST(KesmarMapResult, EveryRow)
{
    struct Case
    {
        uint32_t http;
        uint32_t result;
    };
    // Both 0 and 20020 mean success. 11 is the result for codes outside the table, tested just
    // below and above it with 19999 and 20029. From 20008 to 20019 the samples map to the last two
    // digits plus 4, and from 20021 to 20028 to those plus 3.
    const Case cases[] = {
        {0, 0},      {20020, 0},  {20000, 1},  {20001, 2},  {20002, 3},  {20003, 4},  {20004, 5},
        {20005, 6},  {20006, 9},  {20007, 10}, {20008, 12}, {20012, 16}, {20019, 23}, {20021, 24},
        {20024, 27}, {20028, 31}, {20029, 11}, {19999, 11}, {5, 11},
    };
    // The code is streamed into the message so that a failure names its row.
    for (const Case& c : cases)
        EXPECT_EQ(KesmarMapResult(c.http), c.result) << c.http;
}

TEST(KesmarSocketWriter, ReservedWordEndsTheProgram)
{
    KesmarSocketWriter writer;
    // The death test runs the call in a child process and matches its error output, so the checks
    // below still run.
    EXPECT_DEATH(KesmarSocketWriterInit(&writer, 3, 1, 1), "kms_comm2");
    // Starts at a value other than -1, so the later check shows that a failed connect overwrites
    // it.
    int32_t socket = 7;
    EXPECT_EQ(KesmarConnect(nullptr, "127.0.0.1", 1), 2u);
    EXPECT_EQ(KesmarConnect(&socket, "127.0.0.1", FreeLoopbackPort()), 4u);
    EXPECT_EQ(socket, -1);
    EXPECT_EQ(KesmarFileSize(nullptr), -1);
}

TEST(KesmarNginx, UploadPlainAndTls)
{
    // The same upload runs over both transports, and SCOPED_TRACE tells which one a failure
    // belongs to.
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls);
        // The client needs the test CA to accept the peer's certificate. The setting outlives the
        // call, so it is cleared at the end of each turn.
        QalSslSetCaFile((std::string(PELKS_TEST_CERT_DIR) + "/ca.pem").c_str());
        NginxPeer::Options options;
        options.tls = tls;
        // nginx answers with a fixed text, so this test proves that the upload is accepted and its
        // reply returned, not what the body held.
        options.serverBlock = "location = /kms { return 200 \"stored\"; }\n";
        NginxPeer peer(options);
        ASSERT_TRUE(peer.started());
        // Much larger than the bodies in the scripted tests, so the upload has to keep sending
        // through a real server connection.
        const std::string data(300000, 'd');
        std::vector<KesmarPart> parts = {Text("id", "1"), Memory(kKesmarMemoryFile, "blob", data, "b.bin", 1)};
        uint8_t reply[16] = {};
        uint32_t received = 0;
        EXPECT_EQ(KesmarUpload("127.0.0.1", peer.port(), "/kms", parts.data(), 2, reply, sizeof reply, &received, 1,
                               nullptr, 0, nullptr, nullptr, tls ? 1 : 0, nullptr, nullptr),
                  0u);
        EXPECT_EQ(std::string(reply, reply + received), "stored");
        QalSslSetCaFile(nullptr);
    }
}

} // namespace
