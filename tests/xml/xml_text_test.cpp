/*
 * Checks parsing, reading and writing of XML text through a document tree. A parse succeeds even
 * when a value holds a bad reference; the error shows only when that value is read or written. The
 * writer has two modes, chosen through NewDoc: mode 0 emits UTF-8, while mode 1 turns characters
 * such as U+00E9 into numeric references and leaves the encoding out of the declaration. Several
 * tests feed written text back to the parser, so the rules of the reader and the writer have to
 * change together.
 */
#include "xml/xml_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "xml_fixture.h"

namespace {

// The exact first line the writer emits in mode 0, line break included; the expected sizes further
// down count these 39 bytes.
const char kUtf8Decl[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
const char kEntityDecl[] = "<?xml version=\"1.0\"?>\n";

// Nested(2) gives <n><n></n></n>. The two strings grow side by side, so the tags balance at any
// depth, and zero levels give an empty text.
std::string Nested(int levels)
{
    std::string open, close;
    for (int i = 0; i < levels; ++i) {
        open += "<n>";
        close += "</n>";
    }
    return open + close;
}

// The text is a std::string because some cases are built at run time from repeated names or nested
// levels. The label identifies the case in a failure message.
struct TextCase
{
    const char* label;
    std::string text;
};

// Pins down how lenient the parser is: end-tag names need not match, and reading stops once the
// root is closed. The 49-character name and the 256 levels are the largest accepted sizes; their
// refused neighbours, 50 and 257, are in the next test.
TEST(XmlTextParse, AcceptedTexts)
{
    const TextCase cases[] = {
        {"empty element", "<a></a>"},
        {"blank before />", "<a />"},
        {"attribute then />", "<a b=\"1\"/>"},
        {"blank after =", "<a b= \"1\"></a>"},
        {"declaration", "<?xml version=\"1.0\"?><a></a>"},
        {"declaration attributes",
         "<?XML VERSION=\"1.0\" encoding=\"utf-8\" standalone=\"yes\" ?>\r\n<a></a>"},
        {"tab after xml", "<?xml\tversion=\"1.0\"?><a></a>"},
        {"comment inside", "<a><!-- c --></a>"},
        {"other end-tag name", "<a></b>"},
        {"end tag without a name", "<a></>"},
        {"end tag with a blank", "<a></a >"},
        {"children and text", "<a>text<b /><c>x</c>tail</a>"},
        {"line breaks", "  <a>\r\n<b>\n</b>\n</a>\n"},
        {"tab as a blank", "<a\tb=\"1\"></a>"},
        {"blank after <", "< a></a>"},
        {"49-character name", "<" + std::string(49, 'n') + "></x>"},
        {"nothing after the root is read", "<a></a><<garbage"},
        {"attribute of the parent", "<a><b=\"1\" ignored></a>"},
        {"256 levels", Nested(256)},
    };
    for (const auto& c : cases) {
        Parsed p = Parse(c.text);
        EXPECT_EQ(p.result, XML_OK) << c.label;
        EXPECT_NE(p.root(), nullptr) << c.label;
    }
}

// A refusal has to leave the document without a root, even where the error comes after the root's
// start tag, as in the unclosed cases. Callers can therefore test either the result or the root.
TEST(XmlTextParse, RefusedTextsLeaveNoRoot)
{
    const TextCase cases[] = {
        {"empty", ""},
        {"blank", " \r\n\t"},
        {"no blank before />", "<a/>"},
        {"single quotes", "<a b='1'></a>"},
        {"blank before =", "<a b =\"1\"></a>"},
        {"comment before the root", "<!-- c --><a></a>"},
        {"comment after the declaration", "<?xml version=\"1.0\"?><!-- c --><a></a>"},
        {"version 1.1", "<?xml version=\"1.1\"?><a></a>"},
        {"line break after xml", "<?xml\nversion=\"1.0\"?><a></a>"},
        {"two blanks after xml", "<?xml  version=\"1.0\"?><a></a>"},
        {"other processing instruction", "<?php x=\"1\"?><a></a>"},
        {"declaration attribute without a value", "<?xml version=\"1.0\" standalone ?><a></a>"},
        {"byte-order mark", "\xEF\xBB\xBF<a></a>"},
        {"text after />", "<a><b /> tail</a>"},
        {"unclosed", "<a><b></b>"},
        {"unclosed end tag", "<a></a"},
        {"unclosed attribute", "<a b=\"1></a>"},
        {"unclosed comment", "<a><!-- x </a>"},
        {"CDATA", "<a><![CDATA[x]]></a>"},
        {"document type", "<!DOCTYPE a><a></a>"},
        {"50-character name", "<" + std::string(50, 'n') + "></x>"},
        {"plain text", "hello"},
        {"attribute at the top", "a=\"1\""},
        {"end-tag name ends at =", "<a></a=></a>"},
        {"257 levels", Nested(257)},
    };
    for (const auto& c : cases) {
        Parsed p = Parse(c.text);
        EXPECT_EQ(p.result, XML_FAILED) << c.label;
        EXPECT_EQ(p.root(), nullptr) << c.label;
    }
}

TEST(XmlTextParse, ReadsNothingPastTheGivenLength)
{
    const std::string full = "<a x=\"1\"></a>";
    for (size_t n = 0; n < full.size(); ++n) {
        // The copy holds exactly n bytes with no terminator, so a read beyond n leaves the
        // allocation, where a memory checker can see it. All 13 proper prefixes, from empty to the
        // one lacking the last >, must fail.
        std::vector<char> exact(full.begin(), full.begin() + static_cast<long>(n));
        DocPtr doc = NewDoc();
        // data() of an empty vector may be null, so the empty prefix passes a real pointer with
        // length 0 instead.
        int r = XmlParseMemory(doc.get(), exact.empty() ? "" : exact.data(), n);
        EXPECT_EQ(r, XML_FAILED) << n;
    }
    std::vector<char> exact(full.begin(), full.end());
    DocPtr whole = NewDoc();
    EXPECT_EQ(XmlParseMemory(whole.get(), exact.data(), exact.size()), XML_OK);
    DocPtr doc = NewDoc();
    // kXmlToNul stands in for a length and makes the parser stop at the terminator, so it suits
    // only terminated strings.
    EXPECT_EQ(XmlParseMemory(doc.get(), "<a></a>", kXmlToNul), XML_OK);
    EXPECT_EQ(XmlParseMemory(doc.get(), "<b></b>", kXmlToNul), XML_FAILED); // it has a root
    EXPECT_STREQ(XmlGetRoot(doc.get())->name, L"a");
    DocPtr other = NewDoc();
    // 2^32 is one more than the 32-bit source length can hold, so it has to be refused rather than
    // cut down to 0.
    EXPECT_EQ(XmlParseMemory(other.get(), "<a></a>", size_t{1} << 32), XML_FAILED);
}

TEST(XmlTextParse, TheTreeFollowsTheText)
{
    Parsed p = Parse("<?xml version=\"1.0\"?>\n<root a=\"1\" b=\"two\">\n"
                     "  <item id=\"x\">first</item>\n  <!-- skipped -->after\n  <empty />\n</root>");
    ASSERT_EQ(p.result, XML_OK);
    _XML_NODE* root = p.root();
    // Attributes, elements and text share one sibling list in text order. Comments and blank runs
    // between tags leave no node, so the five nodes below are the whole list.
    std::vector<std::pair<uint32_t, std::wstring>> kids;
    for (_XML_NODE* n = root->firstChild; n != nullptr; n = n->next)
        kids.emplace_back(n->type, n->name);
    const std::vector<std::pair<uint32_t, std::wstring>> expected = {{XML_NODE_ATTRIBUTE, L"a"},
                                                                     {XML_NODE_ATTRIBUTE, L"b"},
                                                                     {XML_NODE_ELEMENT, L"item"},
                                                                     {XML_NODE_CONTENT, L"__content__"},
                                                                     {XML_NODE_ELEMENT, L"empty"}};
    EXPECT_EQ(kids, expected);
    // The text has a lower-case b, so this lookup also shows that attribute names match without
    // regard to case.
    EXPECT_EQ(Attr(p.doc.get(), root, L"B"), L"two");
    _XML_NODE* item = XmlFindChild(root, L"item", nullptr, 0);
    EXPECT_EQ(Value(p.doc.get(), XmlGetContentNode(item, nullptr)), L"first");
    // The text runs from the end of the comment to the next tag: its line break is dropped, but
    // the two blanks of indentation after it stay in the value.
    EXPECT_EQ(Value(p.doc.get(), XmlGetContentNode(root, nullptr)), L"after  ");
    EXPECT_EQ(XmlCountChildren(XmlFindChild(root, L"empty", nullptr, 0)), 0u);
}

TEST(XmlTextParse, AnAttributeBehindLessThanBelongsToTheParent)
{
    // A name followed directly by = after < is taken as an attribute of the open element, and the
    // rest up to > is skipped. No element b is created, so c is the only child element.
    Parsed p = Parse("<a><b=\"1\" ignored><c></c></a>");
    ASSERT_EQ(p.result, XML_OK);
    EXPECT_EQ(Attr(p.doc.get(), p.root(), L"b"), L"1");
    EXPECT_EQ(XmlCountChildElements(p.root(), nullptr), 1u);
}

TEST(XmlTextParse, TokensOneByOne)
{
    DocPtr doc = NewDoc();
    _XML_NODE* parent = XmlCreateRoot(doc.get(), L"p");
    const std::string text = " x=\"1\"> text <!-- c --> <b /></a>";
    // The document borrows the string's bytes without a copy, so the string has to stay alive and
    // unchanged while tokens are read.
    doc->source.data = reinterpret_cast<uint8_t*>(const_cast<char*>(text.data()));
    doc->source.length = static_cast<uint32_t>(text.size());
    // Points at the slot where the next node is hooked in: first the parent's firstChild, then the
    // next field of the latest node.
    _XML_NODE** link = &parent->firstChild;
    std::vector<int> tokens;
    for (int i = 0; i < 8; ++i) {
        _XML_NODE* node = nullptr;
        int t = XmlTokenize(doc.get(), parent, link, &node);
        tokens.push_back(t);
        // Only these three tokens add a node. After a comment or a blank run the slot is still
        // empty and must be used again, or the chain would break.
        if (t == XML_TOKEN_ATTRIBUTE || t == XML_TOKEN_CONTENT || t == XML_TOKEN_ELEMENT)
            link = &node->next;
        if (t == XML_TOKEN_END || t == XML_TOKEN_FAILED)
            break;
    }
    // The blank between the comment and <b /> gives NO_DATA, which does not end the loop. The
    // whole of <b /> is one token, so the END belongs to </a>. The bound of 8 only keeps a
    // tokenizer that never ends from hanging the test.
    EXPECT_EQ(tokens, (std::vector<int>{XML_TOKEN_ATTRIBUTE, XML_TOKEN_CONTENT, XML_TOKEN_COMMENT,
                                        XML_TOKEN_NO_DATA, XML_TOKEN_ELEMENT, XML_TOKEN_END}));
    EXPECT_EQ(XmlCountChildren(parent), 3u);
    // The string is declared after the document and so is destroyed first. Clearing the source
    // keeps the document from holding a dangling pointer while it is destroyed.
    doc->source = XmlTextBuffer{};
}

struct ReadCase
{
    const char* value; // the raw text between the quotes
    std::wstring expected;
};

TEST(XmlTextRead, ReferencesAndUtf8)
{
    const std::wstring bad = L"<unreadable>";
    // Numeric references reach up to 0x7FFFFFFF, and one more is refused in decimal and hex alike.
    // Line breaks vanish even inside a reference. C3 A9 decodes as (3 << 6) + 0x29 = 0xE9; a lead
    // byte without its continuation makes the value unreadable, but a stray 0x80 reads as a blank.
    // The literal C3 is split from the A because a hex escape would take that letter as another
    // digit.
    const ReadCase cases[] = {
        {"&amp;", L"&"},
        {"&lt;&gt;&apos;&quot;", L"<>'\""},
        {"&#65;&#x41;&#X41;&#x4a;", L"AAAJ"},
        {"&NBSP;&Copy;&reg;", L" \xA9\xAE"},
        {"&#2147483647;", std::wstring(1, static_cast<wchar_t>(0x7FFFFFFF))},
        {"&#x7FFFFFFF;", std::wstring(1, static_cast<wchar_t>(0x7FFFFFFF))},
        {"&#x80000000;", bad},
        {"&#2147483648;", bad},
        {"&#99999999999999999999;", bad},
        {"&foo;", bad},
        {"a & b", bad},
        {"&", bad},
        {"&#;", bad},
        {"&#12", bad},
        {"&#1a;", bad},
        {"&#xG;", bad},
        {"&abcdefghi;", bad},
        {"a\tb", L"a b"},
        {"a\r\nb", L"ab"},
        {"&am\np;", L"&"},
        {"\xC3\xA9", L"\xE9"},
        {"\xF0\x9F\x98\x80", L"\x1F600"},
        {"\xFD\xBF\xBF\xBF\xBF\xBF", std::wstring(1, static_cast<wchar_t>(0x7FFFFFFF))},
        {"\xC3", bad},
        {"\xC3"
         "A",
         bad},
        {"\x80x", L" x"},
        {"\xFE\xFF", L"  "},
        {"", L""},
    };
    for (const auto& c : cases) {
        Parsed p = Parse(std::string("<r v=\"") + c.value + "\"></r>");
        // Bad references must still parse, since they are reported on reading; a failure here
        // would hide the checks below.
        ASSERT_EQ(p.result, XML_OK) << c.value;
        EXPECT_EQ(Attr(p.doc.get(), p.root(), L"v"), c.expected == bad ? L"<none>" : c.expected) << c.value;
        EXPECT_EQ(Value(p.doc.get(), p.root()->firstChild), c.expected) << c.value;
    }
}

TEST(XmlTextRead, ReadCharWithAndWithoutDecoding)
{
    const char text[] = "&amp;\tb";
    // The length is 7 because &amp; takes five bytes and the tab and b one each. The cast removes
    // const from a const array, so the reader must not write through this pointer.
    XmlTextBuffer buffer{reinterpret_cast<uint8_t*>(const_cast<char*>(text)), 0, 0, 7, 7, 0, 0, 0};
    wchar_t c = 0;
    std::wstring raw;
    while (XmlReadChar(&buffer, &c, 0))
        raw += c;
    EXPECT_EQ(raw, L"&amp; b");
    // Rewinding is enough to read the same bytes again, so reading leaves them undecoded in the
    // buffer. The tab becomes a blank in both passes; only the reference differs.
    buffer.position = 0;
    std::wstring decoded;
    while (XmlReadChar(&buffer, &c, 1))
        decoded += c;
    EXPECT_EQ(decoded, L"& b");
}

// One value with the bytes expected between the quotes in each mode: utf8 for mode 0, entity for
// mode 1.
struct WriteCase
{
    const wchar_t* value;
    const char* utf8;
    const char* entity;
};

TEST(XmlTextWrite, CharacterEscapesInBothModes)
{
    // Markup characters and line breaks are escaped in both modes; a raw line break would be lost,
    // since the reader drops it. References have at least four hex digits, so 0xE9 becomes 00E9,
    // while 0x1F600 keeps its five. In UTF-8 the largest value, 0x7FFFFFFF, takes six bytes.
    const WriteCase cases[] = {
        {L"<>&'\"", "&lt;&gt;&amp;&apos;&quot;", "&lt;&gt;&amp;&apos;&quot;"},
        {L"a\nb\rc", "a&#x000A;b&#x000D;c", "a&#x000A;b&#x000D;c"},
        {L"a\tb", "a b", "a&#x0009;b"}, // the UTF-8 value holds the tab, which reads as a space
        {L"\xE9", "\xC3\xA9", "&#x00E9;"},
        {L"\x7F", "\x7F", "&#x007F;"},
        {L"\x263A", "\xE2\x98\xBA", "&#x263A;"},
        {L"\x1F600", "\xF0\x9F\x98\x80", "&#x1F600;"},
        {L"\x3FFFFFF", "\xFB\xBF\xBF\xBF\xBF", "&#x3FFFFFF;"},
        {L"\x7FFFFFFF", "\xFD\xBF\xBF\xBF\xBF\xBF", "&#x7FFFFFFF;"},
    };
    for (const auto& c : cases) {
        for (uint32_t mode : {0u, 1u}) {
            DocPtr doc = NewDoc(mode);
            _XML_NODE* root = XmlCreateRoot(doc.get(), L"r");
            ASSERT_EQ(XmlSetAttribute(doc.get(), root, L"v", c.value), XML_OK);
            // An element that has only attributes is closed with a blank and />, the form the
            // parser also demands: it refuses <a/> without the blank.
            std::string expected = std::string(mode ? kEntityDecl : kUtf8Decl) + "<r v=\"" +
                                   (mode ? c.entity : c.utf8) + "\" />\n";
            std::string text = Write(doc.get(), root);
            EXPECT_EQ(text, expected) << mode;
            // What was written reads back as the same value (a tab as a space in UTF-8 mode).
            Parsed again = Parse(text);
            ASSERT_EQ(again.result, XML_OK);
            std::wstring back = c.value;
            if (!mode && back == L"a\tb")
                back = L"a b";
            EXPECT_EQ(Attr(again.doc.get(), again.root(), L"v"), back) << mode;
        }
    }
}

TEST(XmlTextWrite, UnwritableCharactersFailTheWrite)
{
    const std::wstring nul(1, L'\0');
    // Both values lie above 0x7FFFFFFF, the largest code the six-byte UTF-8 form can hold, and are
    // refused when the attribute is set, before any write.
    for (wchar_t c : {static_cast<wchar_t>(0x80000000u), static_cast<wchar_t>(-1)}) {
        DocPtr doc = NewDoc(1);
        wchar_t text[] = {c, 0};
        EXPECT_EQ(XmlSetAttribute(doc.get(), XmlCreateRoot(doc.get(), L"r"), L"v", text), XML_FAILED);
    }
    XmlTextBuffer utf8{};
    // A growable buffer may start with null data and allocate as characters arrive, so the test
    // has to release both buffers at the end.
    utf8.growable = 1;
    EXPECT_EQ(XmlPutChar(&utf8, 0, 1), XML_FAILED);
    XmlTextBuffer entity{};
    entity.growable = 1;
    entity.entityMode = 1;
    // Zero has a reference form and so passes in entity mode, though the same call on the UTF-8
    // buffer fails.
    EXPECT_EQ(XmlPutChar(&entity, 0, 1), XML_OK);
    EXPECT_EQ(XmlPutChar(&entity, L'\x1FF', 0), XML_OK); // raw: the low 8 bits
    // Eight bytes for &#x0000; and one for the raw character: 0x1FF keeps only its low byte, 0xFF.
    ASSERT_EQ(entity.length, 9u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(entity.data), entity.length), "&#x0000;\xFF");
    XmlFree(utf8.data);
    XmlFree(entity.data);
}

TEST(XmlTextWrite, LayoutOfElements)
{
    DocPtr doc = NewDoc();
    _XML_NODE* root = XmlCreateRoot(doc.get(), L"root");
    _XML_NODE* attrsOnly = XmlAddChild(doc.get(), root, L"attrs");
    ASSERT_EQ(XmlSetAttribute(doc.get(), attrsOnly, L"a", L"1"), XML_OK);
    ASSERT_EQ(XmlSetAttribute(doc.get(), attrsOnly, L"b", L"2"), XML_OK);
    XmlAddChild(doc.get(), root, L"empty");
    _XML_NODE* text = XmlAddChild(doc.get(), root, L"text");
    ASSERT_EQ(XmlSetAttribute(doc.get(), text, L"k", L"v"), XML_OK);
    ASSERT_EQ(XmlSetContent(doc.get(), text, L"hello"), XML_OK);
    _XML_NODE* mixed = XmlAddChild(doc.get(), root, L"mixed");
    ASSERT_EQ(XmlSetContent(doc.get(), mixed, L"body"), XML_OK);
    XmlAddChild(doc.get(), XmlAddChild(doc.get(), mixed, L"inner"), L"leaf");
    // Indentation is one blank per level, so leaf at depth three gets three. An element with no
    // children at all is still written as a tag pair on two lines. After text nothing may be
    // inserted, as it would become part of the value: inner follows body directly, and </mixed>
    // stands at the line start.
    EXPECT_EQ(Write(doc.get(), root), std::string(kUtf8Decl) + "<root>\n"
                                                               " <attrs a=\"1\" b=\"2\" />\n"
                                                               " <empty>\n"
                                                               " </empty>\n"
                                                               " <text k=\"v\">hello</text>\n"
                                                               " <mixed>body<inner>\n"
                                                               "   <leaf>\n"
                                                               "   </leaf>\n"
                                                               "  </inner>\n"
                                                               "</mixed>\n"
                                                               "</root>\n");
    // A null node writes the declaration alone and is not an error.
    EXPECT_EQ(Write(doc.get(), nullptr), kUtf8Decl);
    DocPtr entity = NewDoc(1);
    EXPECT_EQ(Write(entity.get(), nullptr), kEntityDecl);
}

// Text beside child elements at several depths: what the writer wrote reads
// back as the same texts and writes as the same bytes, cycle after cycle.
TEST(XmlTextWrite, MixedContentSurvivesWriteAndReadCycles)
{
    const std::string sources[] = {
        "<a>top<b>mid<c>deep<d>leaf</d></c><e /></b><f>x</f></a>",
        "<a>  spaced  <b>\n  <c>text</c>\n</b></a>",
        "<a>only<b k=\"v\" /><b k=\"w\" /></a>",
    };
    for (const std::string& source : sources) {
        Parsed first = Parse(source);
        ASSERT_EQ(first.result, XML_OK) << source;
        // The source may be laid out differently from the writer's output, so later cycles are
        // compared with this first result and not with the source.
        const std::string written = Write(first.doc.get(), first.root());
        std::string again = written;
        for (int cycle = 0; cycle < 3; ++cycle) {
            Parsed p = Parse(again);
            ASSERT_EQ(p.result, XML_OK) << again;
            // The same texts at the same places as in the source.
            std::vector<_XML_NODE*> a{first.root()}, b{p.root()};
            while (!a.empty()) {
                // Guards the back() call below, which is undefined on an empty vector, when the
                // reread tree has fewer elements.
                ASSERT_FALSE(b.empty());
                _XML_NODE* x = a.back();
                _XML_NODE* y = b.back();
                a.pop_back();
                b.pop_back();
                EXPECT_EQ(Value(first.doc.get(), XmlGetContentNode(x, nullptr)),
                          Value(p.doc.get(), XmlGetContentNode(y, nullptr)))
                    << source;
                for (_XML_NODE* n = x->firstChild; n != nullptr; n = n->next)
                    if (n->type == XML_NODE_ELEMENT)
                        a.push_back(n);
                for (_XML_NODE* n = y->firstChild; n != nullptr; n = n->next)
                    if (n->type == XML_NODE_ELEMENT)
                        b.push_back(n);
            }
            // Anything left here is an element that the reread tree has and the source tree lacks.
            EXPECT_TRUE(b.empty());
            again = Write(p.doc.get(), p.root());
            EXPECT_EQ(again, written) << source << " cycle " << cycle;
        }
    }
}

TEST(XmlTextWrite, SizesAndTheBufferTooSmall)
{
    Parsed p = Parse("<a b=\"c\"></a>");
    const std::string expected = std::string(kUtf8Decl) + "<a b=\"c\" />\n";
    uint32_t size = 0;
    // The size is read as the room available and overwritten with the room needed, so a null
    // buffer with size 0 asks for the size. Here it is 39 bytes of declaration, 12 of element and
    // 1 terminator, 52 in all.
    EXPECT_EQ(XmlWriteToBuffer(p.doc.get(), p.root(), nullptr, &size), XML_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, expected.size() + 1);
    std::vector<char> buffer(expected.size() + 1, 'x');
    // One byte short: the text itself would fit but its terminator would not, and that has to
    // count as too small.
    size = static_cast<uint32_t>(buffer.size() - 1);
    EXPECT_EQ(XmlWriteToBuffer(p.doc.get(), p.root(), buffer.data(), &size), XML_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, expected.size() + 1);
    size = static_cast<uint32_t>(buffer.size());
    EXPECT_EQ(XmlWriteToBuffer(p.doc.get(), p.root(), buffer.data(), &size), XML_OK);
    EXPECT_EQ(size, expected.size() + 1);
    EXPECT_EQ(std::string(buffer.data()), expected);
    // The caller's buffer is not kept: later writes cannot reach it.
    EXPECT_EQ(p.doc->output.data, nullptr);
    EXPECT_EQ(p.doc->output.capacity, 0u);
    // The length left in the document excludes the terminator, unlike the size handed back to the
    // caller.
    EXPECT_EQ(p.doc->output.length, expected.size());
    std::vector<char> before = buffer;
    // This write has to go to memory of the document's own; the comparison after it shows that the
    // caller's bytes did not change.
    EXPECT_EQ(XmlWriteDocument(p.doc.get(), p.root()), XML_OK);
    EXPECT_EQ(buffer, before);
    EXPECT_EQ(XmlWriteToBuffer(p.doc.get(), p.root(), buffer.data(), nullptr), XML_FAILED);
}

TEST(XmlTextWrite, NamesThatAreNotNameCharactersAreRefused)
{
    // The tree functions take these names without complaint and only the writer checks them.
    // Written as they are, they could change the markup: the third would close its tag and open
    // another.
    const wchar_t* names[] = {L"", L"a b", L"a\"><x", L"\xE9", L"a/"};
    for (const wchar_t* name : names) {
        DocPtr doc = NewDoc();
        _XML_NODE* root = XmlCreateRoot(doc.get(), name);
        // The result starts as success so that the failure has to come from the write; the
        // accepted name at the end starts from failure for the same reason.
        int r = XML_OK;
        Write(doc.get(), root, &r);
        EXPECT_EQ(r, XML_FAILED) << Widen("element");
        DocPtr doc2 = NewDoc();
        _XML_NODE* root2 = XmlCreateRoot(doc2.get(), L"ok");
        ASSERT_EQ(XmlSetAttribute(doc2.get(), root2, name, L"v"), XML_OK);
        r = XML_OK;
        Write(doc2.get(), root2, &r);
        EXPECT_EQ(r, XML_FAILED);
    }
    DocPtr doc = NewDoc();
    int r = XML_FAILED;
    Write(doc.get(), XmlCreateRoot(doc.get(), L"a-b:c_D9"), &r);
    EXPECT_EQ(r, XML_OK);
}

TEST(XmlTextWrite, UnreadableValuesAndTooDeepTreesFailTheWrite)
{
    // The parser accepts the unknown reference, but the writer has to decode the value before
    // escaping it again, and fails there.
    Parsed bad = Parse("<r v=\"&x;\"></r>");
    int r = XML_OK;
    Write(bad.doc.get(), bad.root(), &r);
    EXPECT_EQ(r, XML_FAILED);

    DocPtr doc = NewDoc();
    _XML_NODE* n = XmlCreateRoot(doc.get(), L"n");
    // With the root this makes 256 levels, the deepest tree that writes and that the parser takes
    // back. One more child makes the write fail, so no text is produced that could not be read
    // again.
    for (int i = 1; i < 256; ++i)
        n = XmlAddChild(doc.get(), n, L"n");
    r = XML_FAILED;
    std::string text = Write(doc.get(), XmlGetRoot(doc.get()), &r);
    EXPECT_EQ(r, XML_OK);
    EXPECT_EQ(Parse(text).result, XML_OK);
    XmlAddChild(doc.get(), n, L"n");
    Write(doc.get(), XmlGetRoot(doc.get()), &r);
    EXPECT_EQ(r, XML_FAILED);
}

TEST(XmlTextWrite, WhatIsWrittenParsesToTheSameText)
{
    Parsed p = Parse("<a x=\"&#233;&amp;\"><b>t&lt;</b><c /><d y=\"1\"><e></e></d></a>");
    ASSERT_EQ(p.result, XML_OK);
    std::string first = Write(p.doc.get(), p.root());
    Parsed again = Parse(first);
    ASSERT_EQ(again.result, XML_OK);
    // The first output is the reference, since the source spells U+00E9 as &#233; while the writer
    // emits its two UTF-8 bytes.
    EXPECT_EQ(Write(again.doc.get(), again.root()), first);
}

TEST(XmlTextParse, CopyModeOwnsItsValues)
{
    auto text = std::make_unique<std::string>("<r a=\"&lt;1&gt;\"><c>body</c></r>");
    DocPtr doc = NewDoc();
    ASSERT_EQ(XmlParseMemoryCopy(doc.get(), text->data(), text->size(), 1), XML_OK);
    // Overwriting the text before freeing it matters: a node still pointing into it would
    // otherwise often find the old bytes and pass by luck.
    text->assign(text->size(), '?');
    text.reset();
    _XML_NODE* root = XmlGetRoot(doc.get());
    EXPECT_EQ(Attr(doc.get(), root, L"a"), L"<1>");
    // The returned string belongs to the caller and goes back through XmlFree.
    wchar_t* body = XmlGetChildContentAlloc(doc.get(), root, L"c", 0);
    ASSERT_NE(body, nullptr);
    EXPECT_STREQ(body, L"body");
    XmlFree(body);
    EXPECT_EQ(XmlParseMemoryCopy(doc.get(), "<x></x>", kXmlToNul, 1), XML_FAILED); // a root exists
    DocPtr empty = NewDoc();
    EXPECT_EQ(XmlParseMemoryCopy(empty.get(), "<x>", kXmlToNul, 1), XML_FAILED);
    EXPECT_EQ(XmlGetRoot(empty.get()), nullptr);
}

TEST(XmlTextReformat, RewritesInPlaceOnlyWhenItFits)
{
    std::string original = "<a   b=\"1\"  ></a>";
    std::vector<char> buffer(original.begin(), original.end());
    // The output is longer than the input, 35 bytes with the terminator against 17, so rewriting
    // in place needs the spare room. The capacity argument states that room.
    buffer.resize(200, '\0');
    uint32_t length = static_cast<uint32_t>(original.size());
    uint32_t capacity = 200;
    ASSERT_EQ(XmlReformat(buffer.data(), 1, &length, &capacity), 1);
    const std::string expected = std::string(kEntityDecl) + "<a b=\"1\" />\n";
    EXPECT_EQ(std::string(buffer.data()), expected);
    EXPECT_EQ(length, expected.size() + 1);
    // On success both values become the size written, terminator included, so capacity no longer
    // tells the real size of the buffer.
    EXPECT_EQ(capacity, expected.size() + 1);

    std::vector<char> small(original.begin(), original.end());
    length = static_cast<uint32_t>(original.size());
    capacity = length;
    // Mode 0 needs 52 bytes and only 17 are there. The text and its length must stay as they were,
    // while capacity rises to tell the caller that more room is needed.
    EXPECT_EQ(XmlReformat(small.data(), 0, &length, &capacity), 0);
    EXPECT_EQ(std::string(small.begin(), small.end()), original);
    EXPECT_EQ(length, original.size());
    EXPECT_GT(capacity, original.size());

    // Text that does not parse is left alone as well, so a caller can keep using the original
    // after a 0.
    std::string broken = "<a>";
    length = 3;
    capacity = 3;
    EXPECT_EQ(XmlReformat(broken.data(), 0, &length, &capacity), 0);
    EXPECT_EQ(broken, "<a>");
    capacity = 2;
    EXPECT_EQ(XmlReformat(broken.data(), 0, &length, &capacity), 0);
}

} // namespace
