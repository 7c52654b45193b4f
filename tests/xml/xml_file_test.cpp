/*
 * Runs the file side of the XML library against real files in a temporary folder and compares the
 * bytes on disk. Most tests write a file, open it, parse it with XmlParseOpened, perhaps edit it,
 * and then close it, since closing is the step that writes a writable document back. DocPtr closes
 * its document when it goes out of scope, so a test that checks the result of closing takes the
 * pointer out with release() first.
 */
#include "xml/xml_file.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/resource.h>

#include "streams/scramble.h"
#include "streams/temp_folder.h"
#include "xml_fixture.h"

namespace {

const char kDecl[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

// Takes the text by value because the routine works in place, so the caller keeps its plain
// version.
std::string Scrambled(std::string text)
{
    ScrambleXorWheels(reinterpret_cast<uint8_t*>(text.data()), 0, static_cast<uint32_t>(text.size()));
    return text;
}

class XmlFile : public streamtest::TempFolderTest
{
protected:
    // A failed open gives an empty DocPtr, which runs no closer, so tests can compare the result
    // with nullptr.
    DocPtr Open(const std::string& name, uint32_t mode, uint32_t scrambled = 0)
    {
        return DocPtr(XmlOpenFile(Path(name).c_str(), mode, 0, 0, scrambled, nullptr));
    }
};

TEST_F(XmlFile, LoadCopiesTheValuesAndKeepsNoFile)
{
    Write(Path("a.xml"), "<r k=\"v&amp;\"><c>text</c></r>");
    XmlDocument* raw = nullptr;
    ASSERT_EQ(XmlLoadFile(&raw, Path("a.xml").c_str()), XML_OK);
    DocPtr doc(raw);
    // With no file held, the attribute below has to come from memory, decoded: v&amp; in the file
    // reads as v&.
    EXPECT_EQ(doc->file, nullptr);
    EXPECT_EQ(Attr(doc.get(), XmlGetRoot(doc.get()), L"k"), L"v&");
    EXPECT_EQ(XmlGetOpenMode(doc.get()), XML_OPEN_READ);
}

TEST_F(XmlFile, LoadFailures)
{
    // An address no document has tells "left untouched" from "set to null". It is only compared,
    // not dereferenced.
    XmlDocument* sentinel = reinterpret_cast<XmlDocument*>(0x1);
    XmlDocument* out = sentinel;
    Write(Path("empty.xml"), "");
    EXPECT_EQ(XmlLoadFile(&out, Path("empty.xml").c_str()), XML_FAILED);
    EXPECT_EQ(out, sentinel);
    EXPECT_EQ(XmlLoadFile(&out, Path("missing.xml").c_str()), XML_FAILED);
    EXPECT_EQ(XmlLoadFile(&out, nullptr), XML_FAILED);
    EXPECT_EQ(out, sentinel);
    Write(Path("bad.xml"), "<r><unclosed></r>");
    EXPECT_EQ(XmlLoadFile(&out, Path("bad.xml").c_str()), XML_FAILED);
    // Text that was read but does not parse still hands out a document, without a root, next to
    // XML_FAILED. The caller owns it and has to free it.
    ASSERT_NE(out, sentinel);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(XmlGetRoot(out), nullptr);
    XmlFreeDocument(out);
}

TEST_F(XmlFile, SaveWritesTheSubtreePlainAndReplacesTheFile)
{
    Write(Path("s.xml"), Scrambled("<r a=\"1\"></r>"));
    DocPtr doc = Open("s.xml", XML_OPEN_READ, 1);
    ASSERT_NE(doc, nullptr);
    ASSERT_EQ(XmlParseOpened(doc.get()), XML_OK);
    // 5000 bytes are far more than the saved text, so a save that did not truncate would leave a
    // tail of x.
    Write(Path("out.xml"), std::string(5000, 'x'));
    ASSERT_EQ(XmlSaveFile(doc.get(), XmlGetRoot(doc.get()), Path("out.xml").c_str()), XML_OK);
    EXPECT_EQ(Read(Path("out.xml")), std::string(kDecl) + "<r a=\"1\" />\n");
    ASSERT_EQ(XmlSaveFile(doc.get(), nullptr, Path("decl.xml").c_str()), XML_OK);
    EXPECT_EQ(Read(Path("decl.xml")), kDecl);
    EXPECT_EQ(XmlSaveFile(doc.get(), XmlGetRoot(doc.get()), Path("no/such/dir.xml").c_str()), XML_FAILED);
}

TEST_F(XmlFile, OpeningAMissingFile)
{
    EXPECT_EQ(Open("missing.xml", XML_OPEN_READ), nullptr);
    DocPtr doc = Open("new.xml", XML_OPEN_WRITE);
    ASSERT_NE(doc, nullptr);
    // Opening for writing creates the file at once. Parsing then fails for lack of text, but the
    // document stays usable and keeps its mode.
    EXPECT_EQ(Read(Path("new.xml")), "");
    EXPECT_EQ(XmlParseOpened(doc.get()), XML_FAILED);
    EXPECT_EQ(XmlGetOpenMode(doc.get()), XML_OPEN_WRITE);
}

TEST_F(XmlFile, AScrambledWritableDocumentIsRewrittenScrambled)
{
    // The serializer puts one space before an attribute, so these three spaces show whether the
    // file was rewritten.
    const std::string plain = "<r   a=\"1\"><c>t</c></r>";
    Write(Path("s.xml"), Scrambled(plain));
    uint64_t mtime = 0;
    XmlDocument* raw = XmlOpenFile(Path("s.xml").c_str(), XML_OPEN_WRITE, 0, 0, 1, &mtime);
    ASSERT_NE(raw, nullptr);
    EXPECT_NE(mtime, 0u);
    ASSERT_EQ(XmlParseOpened(raw), XML_OK);
    // The global qualifier is needed: inside the fixture class, plain Write names the inherited
    // helper that writes files.
    const std::string written = ::Write(raw, XmlGetRoot(raw));
    raw->output.length = 0; // the size probe above counts as no write
    ASSERT_EQ(XmlCloseDocument(raw), XML_OK);
    EXPECT_EQ(Read(Path("s.xml")), Scrambled(written));

    DocPtr again = Open("s.xml", XML_OPEN_READ, 1);
    ASSERT_NE(again, nullptr);
    ASSERT_EQ(XmlParseOpened(again.get()), XML_OK);
    EXPECT_EQ(::Write(again.get(), XmlGetRoot(again.get())), written);
    // Opening does not look at the content, so the missing scramble flag shows only when parsing.
    DocPtr unscrambled = Open("s.xml", XML_OPEN_READ, 0);
    EXPECT_EQ(XmlParseOpened(unscrambled.get()), XML_FAILED);
}

TEST_F(XmlFile, EditsAreWrittenBackAndTheFileShrinks)
{
    Write(Path("e.xml"), "<r><old>" + std::string(500, 'o') + "</old></r>");
    DocPtr doc = Open("e.xml", XML_OPEN_WRITE_FLUSH);
    ASSERT_EQ(XmlParseOpened(doc.get()), XML_OK);
    _XML_NODE* root = XmlGetRoot(doc.get());
    ASSERT_EQ(XmlDeleteNode(doc.get(), root->firstChild), XML_OK);
    ASSERT_EQ(XmlSetAttribute(doc.get(), root, L"n", L"1"), XML_OK);
    // release() gives up ownership, otherwise DocPtr would close the same document a second time.
    ASSERT_EQ(XmlCloseDocument(doc.release()), XML_OK);
    EXPECT_EQ(Read(Path("e.xml")), std::string(kDecl) + "<r n=\"1\" />\n");
}

TEST_F(XmlFile, NothingIsWrittenWhenTheOutputWasUsedOrTheDocumentDiscarded)
{
    const std::string text = "<r a=\"1\"></r>";
    Write(Path("o.xml"), text);
    DocPtr doc = Open("o.xml", XML_OPEN_WRITE);
    ASSERT_EQ(XmlParseOpened(doc.get()), XML_OK);
    ASSERT_EQ(XmlSetAttribute(doc.get(), XmlGetRoot(doc.get()), L"a", L"2"), XML_OK);
    ::Write(doc.get(), XmlGetRoot(doc.get()));
    // Closing reports success though the edit is dropped: the ::Write above left output.length
    // nonzero, the field the rewrite test resets to get its write-back.
    EXPECT_EQ(XmlCloseDocument(doc.release()), XML_OK);
    EXPECT_EQ(Read(Path("o.xml")), text);

    DocPtr discarded = Open("o.xml", XML_OPEN_WRITE);
    ASSERT_EQ(XmlParseOpened(discarded.get()), XML_OK);
    ASSERT_EQ(XmlSetAttribute(discarded.get(), XmlGetRoot(discarded.get()), L"a", L"3"), XML_OK);
    EXPECT_EQ(XmlDiscardDocument(discarded.release()), XML_OK);
    EXPECT_EQ(Read(Path("o.xml")), text);
}

TEST_F(XmlFile, ARootlessDocumentReplacesOnlyAnEmptyOrBlankFile)
{
    Write(Path("junk.xml"), "not xml at all");
    DocPtr junk = Open("junk.xml", XML_OPEN_WRITE);
    EXPECT_EQ(XmlParseOpened(junk.get()), XML_FAILED);
    EXPECT_EQ(XmlCloseDocument(junk.release()), XML_OK);
    EXPECT_EQ(Read(Path("junk.xml")), "not xml at all");

    // Spaces, line ends and tabs count as blank, so this file may be replaced. Without a root, the
    // declaration is all there is to write.
    Write(Path("blank.xml"), " \r\n\t");
    DocPtr blank = Open("blank.xml", XML_OPEN_WRITE);
    EXPECT_EQ(XmlParseOpened(blank.get()), XML_FAILED);
    EXPECT_EQ(XmlCloseDocument(blank.release()), XML_OK);
    EXPECT_EQ(Read(Path("blank.xml")), kDecl);
}

TEST_F(XmlFile, AFailedWriteLeavesTheOriginalBytes)
{
    const std::string original = Scrambled("<r a=\"1\"></r>");
    Write(Path("f.xml"), original);
    DocPtr doc = Open("f.xml", XML_OPEN_WRITE, 1);
    ASSERT_EQ(XmlParseOpened(doc.get()), XML_OK);
    // 20000 characters need at least 20000 bytes in the file, well past the 4096 allowed below.
    std::wstring big(20000, L'b');
    ASSERT_EQ(XmlSetAttribute(doc.get(), XmlGetRoot(doc.get()), L"big", big.c_str()), XML_OK);
    // Files may not grow past 4 KiB while the document is closed.
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // The default action of SIGXFSZ ends the process. When it is ignored, the write fails with an
    // error that the close can report.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered, so the process may raise it again afterwards.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    int result = XmlCloseDocument(doc.release());
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(result, XML_FAILED);
    EXPECT_EQ(Read(Path("f.xml")), original);
}

TEST_F(XmlFile, AWritableDocumentHoldsTheFileLocked)
{
    Write(Path("l.xml"), "<r></r>");
    DocPtr writer = Open("l.xml", XML_OPEN_WRITE);
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(Open("l.xml", XML_OPEN_READ), nullptr);
    EXPECT_EQ(Open("l.xml", XML_OPEN_WRITE), nullptr);
    XmlDocument* out = nullptr;
    EXPECT_EQ(XmlLoadFile(&out, Path("l.xml").c_str()), XML_FAILED);
    // Even the document that holds the lock cannot be saved over its own file by path.
    EXPECT_EQ(XmlSaveFile(writer.get(), nullptr, Path("l.xml").c_str()), XML_FAILED);
    EXPECT_EQ(Read(Path("l.xml")), "<r></r>"); // a refused save does not truncate
    writer.reset();
    DocPtr reader = Open("l.xml", XML_OPEN_READ);
    ASSERT_NE(reader, nullptr);
    // A document opened for reading keeps no file, so a second reader gets in while this one is
    // alive.
    EXPECT_EQ(reader->file, nullptr);
    EXPECT_NE(Open("l.xml", XML_OPEN_READ), nullptr);
}

} // namespace
