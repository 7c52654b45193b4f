/*
 * Turns XML text into a node tree and a tree back into text. The Tokenizer reads one token at a
 * time, with Token and Element calling each other for nested elements, and hangs each new node
 * into the link its caller passes. Attribute and content values are not copied while parsing: a
 * node keeps start and end offsets into the source, so that text must outlive the nodes unless
 * XmlParseMemoryCopy is used. Writing goes through WriteElement into doc->output, where each value
 * is decoded from its span and escaped anew.
 */
#include "xml/xml_text.h"

#include <cstring>
#include <cwchar>

#include "base/tu_string.h"
#include "xml/xml_heap.h"
#include "xml/xml_internal.h"

using namespace xml_detail;

namespace {

// The largest value the six-byte UTF-8 form can carry: 1 bit in the lead byte and 5 times 6 bits
// behind it.
constexpr uint32_t kMaxCharacter = 0x7FFFFFFF;
constexpr uint32_t kFirstGrowth = 4096;
// A longer name is refused while it is being read, before the table is searched.
constexpr uint32_t kMaxEntityName = 8;
constexpr uint32_t kNameMax = kXmlNameSize - 1;
constexpr uint32_t kDeclValueMax = 49;

struct Entity
{
    const char* name;
    uint32_t code;
};

// Since nbsp stands for 32 here, it is written back as a plain space.
const Entity kEntities[] = {
    {"lt", 60},   {"gt", 62},   {"amp", 38},   {"apos", 39},
    {"quot", 34}, {"nbsp", 32}, {"copy", 169}, {"reg", 174},
};

int HexValue(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Entered behind the "&" and left behind the ";". For &#x41; the value goes from 4 to 4 * 16 + 1 =
// 65.
Decoded DecodeReference(const uint8_t* data, uint32_t& pos, uint32_t end, uint32_t& out)
{
    int c = RawNext(data, pos, end);
    if (c == '#') {
        c = RawNext(data, pos, end);
        uint64_t value = 0;
        if (c == 'x' || c == 'X') {
            for (;;) {
                c = RawNext(data, pos, end);
                if (c == ';')
                    break;
                int d = HexValue(c);
                if (d < 0)
                    return Decoded::Bad;
                value = value * 16 + static_cast<uint32_t>(d);
                // Checked after each digit, so the value stays far below 64 bits however many
                // digits follow.
                if (value > kMaxCharacter)
                    return Decoded::Bad;
            }
        } else {
            // The first digit is tested apart from the loop, so that "&#;" is refused.
            if (c < '0' || c > '9')
                return Decoded::Bad;
            value = static_cast<uint32_t>(c - '0');
            for (;;) {
                c = RawNext(data, pos, end);
                if (c == ';')
                    break;
                if (c < '0' || c > '9')
                    return Decoded::Bad;
                value = value * 10 + static_cast<uint32_t>(c - '0');
                if (value > kMaxCharacter)
                    return Decoded::Bad;
            }
        }
        out = static_cast<uint32_t>(value);
        return Decoded::Char;
    }
    char name[kMaxEntityName + 1];
    uint32_t n = 0;
    for (; c != ';'; c = RawNext(data, pos, end)) {
        // Stops at the end of the text or at a ninth character, which keeps room in the array for
        // the NUL.
        if (c < 0 || n == kMaxEntityName)
            return Decoded::Bad;
        name[n++] = static_cast<char>(c);
    }
    name[n] = 0;
    for (const Entity& e : kEntities) {
        if (TuStrCaseCmp(name, e.name) == 0) {
            out = e.code;
            return Decoded::Char;
        }
    }
    return Decoded::Bad;
}

// N counts the literal's NUL, which must not reach the output.
template <size_t N> bool PutLiteral(XmlTextBuffer* buffer, const char (&text)[N])
{
    return PutBytes(buffer, reinterpret_cast<const uint8_t*>(text), N - 1);
}

bool PutReference(XmlTextBuffer* buffer, uint32_t c)
{
    static const char kDigits[] = "0123456789ABCDEF";
    uint8_t text[16] = {'&', '#', 'x'};
    uint32_t digits = 4;
    // At least four digits, more where needed: 0xE9 becomes &#x00E9; and 0x1F600 becomes
    // &#x1F600;. The bound of 8 also keeps the shift below 32, beyond which it would be undefined.
    while (digits < 8 && (c >> (4 * digits)) != 0)
        ++digits;
    uint32_t n = 3;
    for (uint32_t i = digits; i-- > 0;)
        text[n++] = static_cast<uint8_t>(kDigits[(c >> (4 * i)) & 0xF]);
    text[n++] = ';';
    return PutBytes(buffer, text, n);
}

bool PutUtf8(XmlTextBuffer* buffer, uint32_t c)
{
    uint8_t bytes[6];
    uint32_t n;
    if (c < 0x80) {
        bytes[0] = static_cast<uint8_t>(c);
        return PutByte(buffer, bytes[0]);
    }
    if (c < 0x800)
        n = 2;
    else if (c < 0x10000)
        n = 3;
    else if (c < 0x200000)
        n = 4;
    else if (c < 0x4000000)
        n = 5;
    else
        n = 6;
    static const uint8_t kLead[] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
    // Filled from the last byte, six bits each; what is left goes into the lead byte. For 0xE9 the
    // last byte is 0x80 | 0x29 = 0xA9, c becomes 3 and the lead byte 0xC3.
    for (uint32_t i = n; i-- > 1;) {
        bytes[i] = static_cast<uint8_t>(0x80 | (c & 0x3F));
        c >>= 6;
    }
    bytes[0] = static_cast<uint8_t>(kLead[n] | c);
    return PutBytes(buffer, bytes, n);
}

// Tokenizer state over the document's source.
struct Tokenizer
{
    XmlDocument* doc;
    const uint8_t* data;
    // A working copy: TokenizeSource takes it from the document and stores it back afterwards.
    uint32_t pos;
    uint32_t end;

    int Next() { return RawNext(data, pos, end); }
    int NextNonBlank()
    {
        int c;
        do
            c = Next();
        while (c == ' ');
        return c;
    }
    // Valid only directly after a character was read, not after the end was reported.
    void Back() { --pos; }
    // Name characters into name (at most 49); the character that ended the
    // name (consumed), -1 at the end, -2 for a 50th name character.
    int ReadName(wchar_t* name)
    {
        uint32_t n = 0;
        for (;;) {
            int c = Next();
            if (c >= 0 && IsNameChar(static_cast<uint32_t>(c))) {
                // The name has no NUL in this case, so callers must check the result before they
                // look at the name.
                if (n == kNameMax)
                    return -2;
                name[n++] = static_cast<wchar_t>(c);
                continue;
            }
            name[n] = 0;
            return c;
        }
    }
    // The double quote directly, a value of at most 49 characters, the quote.
    bool ReadQuoted(wchar_t* value)
    {
        if (Next() != '"')
            return false;
        uint32_t n = 0;
        for (;;) {
            int c = Next();
            if (c < 0)
                return false;
            if (c == '"')
                break;
            if (n == kDeclValueMax)
                return false;
            value[n++] = static_cast<wchar_t>(c);
        }
        value[n] = 0;
        return true;
    }
    // Searches from pos on without moving it; the result is an offset into data, or -1.
    int Find(uint8_t byte) const
    {
        const void* hit = std::memchr(data + pos, byte, end - pos);
        return hit != nullptr ? static_cast<int>(static_cast<const uint8_t*>(hit) - data) : -1;
    }

    // In these methods link is the slot for a new node, either the parent's firstChild or the next
    // of the last sibling, and out hands the node to the caller. A token that makes no node leaves
    // both alone.
    XmlToken Token(_XML_NODE* parent, _XML_NODE** link, _XML_NODE** out, uint32_t depth);
    bool Declaration();
    XmlToken Attribute(_XML_NODE* parent, _XML_NODE** link, _XML_NODE** out, const wchar_t* name);
    XmlToken Element(_XML_NODE* parent, _XML_NODE** link, _XML_NODE** out, const wchar_t* name,
                     uint32_t depth);
    XmlToken Content(_XML_NODE* parent, _XML_NODE** link, _XML_NODE** out);
    XmlToken Comment();
};

XmlToken Tokenizer::Attribute(_XML_NODE* parent, _XML_NODE** link, _XML_NODE** out, const wchar_t* name)
{
    // Entered behind the "=". Blanks may stand before the opening quote, and the value runs raw to
    // the next quote. A malformed reference inside is not noticed here but when the value is
    // decoded.
    if (NextNonBlank() != '"')
        return XML_TOKEN_FAILED;
    uint32_t start = pos;
    int close = Find('"');
    if (close < 0)
        return XML_TOKEN_FAILED;
    // Made only once the closing quote is known, so none of the failures above has a node to give
    // back.
    _XML_NODE* node = NewNode(doc, XML_NODE_ATTRIBUTE, name, parent);
    if (node == nullptr)
        return XML_TOKEN_FAILED;
    node->valueStart = start;
    node->valueEnd = static_cast<uint32_t>(close);
    pos = static_cast<uint32_t>(close) + 1;
    *link = node;
    *out = node;
    return XML_TOKEN_ATTRIBUTE;
}

XmlToken Tokenizer::Content(_XML_NODE* parent, _XML_NODE** link, _XML_NODE** out)
{
    // Taken before blanks are skipped, so leading blanks belong to the value when text follows
    // them.
    uint32_t start = pos;
    int c = NextNonBlank();
    // Nothing but blanks up to the next tag is layout and gets no node. The "<" is put back for
    // the next token.
    if (c == '<') {
        Back();
        return XML_TOKEN_NO_DATA;
    }
    if (c < 0)
        return XML_TOKEN_FAILED;
    // Content must be followed by a tag; text that simply stops fails the parse.
    int open = Find('<');
    if (open < 0)
        return XML_TOKEN_FAILED;
    pos = static_cast<uint32_t>(open);
    _XML_NODE* node = NewNode(doc, XML_NODE_CONTENT, kContentName, parent);
    if (node == nullptr)
        return XML_TOKEN_FAILED;
    node->valueStart = start;
    node->valueEnd = pos;
    *link = node;
    *out = node;
    return XML_TOKEN_CONTENT;
}

XmlToken Tokenizer::Comment()
{
    // Entered behind "<!", so other markup that starts this way, such as a DOCTYPE, is refused.
    if (Next() != '-' || Next() != '-')
        return XML_TOKEN_FAILED;
    // Start without the opening dashes, so these cannot close the comment as well: "<!-->" is
    // still open.
    int before2 = -1;
    int before1 = -1;
    for (;;) {
        int c = Next();
        if (c < 0)
            return XML_TOKEN_FAILED;
        if (c == '>' && before1 == '-' && before2 == '-')
            break;
        before2 = before1;
        before1 = c;
    }
    // Leaves the ">" for the next Token call, which then looks for content behind the comment just
    // as behind a tag.
    Back();
    return XML_TOKEN_COMMENT;
}

bool Tokenizer::Declaration()
{
    wchar_t name[kXmlNameSize];
    wchar_t value[kDeclValueMax + 1];
    int end = ReadName(name);
    if (end == '>')
        Back();
    else if (end != ' ')
        return false;
    if (TuWcsCaseCmp(name, L"XML") != 0)
        return false;
    // VERSION must come first, with the value 1.0. Each call consumes its part of the text, so the
    // order of the conditions is the order of the syntax.
    if (ReadName(name) != '=' || TuWcsCaseCmp(name, L"VERSION") != 0 || !ReadQuoted(value) ||
        std::wcscmp(value, L"1.0") != 0)
        return false;
    for (;;) {
        int c = NextNonBlank();
        if (c < 0)
            return false;
        if (c == '?')
            break;
        // NextNonBlank has already taken the first character of the name, so name lacks it. That
        // does no harm, as further entries such as the encoding are checked for form and then
        // dropped.
        if (ReadName(name) != '=' || !ReadQuoted(value))
            return false;
    }
    return NextNonBlank() == '>';
}

XmlToken Tokenizer::Element(_XML_NODE* parent, _XML_NODE** link, _XML_NODE** out, const wchar_t* name,
                            uint32_t depth)
{
    // Each nested element costs a frame of Element and one of Token with its name array; the limit
    // bounds the stack whatever the text holds.
    if (depth + 1 > kXmlMaxDepth)
        return XML_TOKEN_FAILED;
    _XML_NODE* element = NewNode(doc, XML_NODE_ELEMENT, name, parent);
    if (element == nullptr)
        return XML_TOKEN_FAILED;
    *link = element;
    // The slot for the next child: first firstChild, then the next of the child added last, which
    // keeps the children in document order.
    _XML_NODE** childLink = &element->firstChild;
    for (;;) {
        _XML_NODE* child = nullptr;
        int t = Token(element, childLink, &child, depth + 1);
        switch (t) {
        case XML_TOKEN_END:
            *out = element;
            return XML_TOKEN_ELEMENT;
        case XML_TOKEN_ELEMENT:
        case XML_TOKEN_ATTRIBUTE:
        case XML_TOKEN_CONTENT:
            childLink = &child->next;
            break;
        // The slot is emptied before the nodes go, so the parent keeps no pointer to freed memory.
        // The failure then travels upwards, and each enclosing Element frees its own subtree in
        // the same way.
        case XML_TOKEN_FAILED:
            *link = nullptr;
            FreeSubtree(doc, element);
            return XML_TOKEN_FAILED;
        // Comments and blank stretches made no node, so the slot stays the same.
        default:
            break;
        }
    }
}

// Picks the kind of token by its first character that is not blank: "/" ends an empty element, ">"
// closes a tag and may have content behind it, "<" opens markup, and anything else starts an
// attribute of the tag being read.
XmlToken Tokenizer::Token(_XML_NODE* parent, _XML_NODE** link, _XML_NODE** out, uint32_t depth)
{
    for (;;) {
        int c = NextNonBlank();
        if (c < 0)
            return XML_TOKEN_FAILED;
        if (c == '/')
            return NextNonBlank() == '>' ? XML_TOKEN_END : XML_TOKEN_FAILED;
        if (c == '>')
            return Content(parent, link, out);
        wchar_t name[kXmlNameSize];
        if (c != '<') {
            // The character belongs to the name. ReadName also consumes the one that ends it,
            // which must be "=" directly behind the name.
            Back();
            if (ReadName(name) != '=')
                return XML_TOKEN_FAILED;
            return Attribute(parent, link, out, name);
        }
        int c2 = NextNonBlank();
        if (c2 < 0)
            return XML_TOKEN_FAILED;
        if (c2 == '!')
            return Comment();
        if (c2 == '/') {
            int end = ReadName(name);
            // Putting the ">" back lets the enclosing element's next Token call start with it and
            // look for text behind the end tag.
            if (end == '>')
                Back();
            return end == ' ' || end == '>' ? XML_TOKEN_END : XML_TOKEN_FAILED;
        }
        if (c2 == '?') {
            if (!Declaration())
                return XML_TOKEN_FAILED;
            // A declaration makes no node, so the loop goes straight on to the token behind it.
            continue;
        }
        Back();
        int end = ReadName(name);
        if (end == ' ' || end == '>') {
            // With the ">" put back, the first Token call inside Element sees the start tag close
            // and reads the content.
            if (end == '>')
                Back();
            return Element(parent, link, out, name, depth);
        }
        if (end != '=')
            return XML_TOKEN_FAILED;
        // A tag of the form <NAME="value"> adds an attribute to the parent and opens no element.
        // What stands between the value and the ">" is skipped.
        XmlToken t = Attribute(parent, link, out, name);
        if (t != XML_TOKEN_ATTRIBUTE)
            return t;
        int close = Find('>');
        if (close < 0)
            return XML_TOKEN_FAILED;
        pos = static_cast<uint32_t>(close) + 1;
        return XML_TOKEN_ATTRIBUTE;
    }
}

// Runs one token over the document's source from its position.
XmlToken TokenizeSource(XmlDocument* doc, _XML_NODE* parent, _XML_NODE** link, _XML_NODE** out)
{
    Tokenizer t{doc, doc->source.data, doc->source.position, doc->source.length};
    if (t.data == nullptr)
        return XML_TOKEN_FAILED;
    // Counting from the parent's own depth keeps the nesting limit for the whole tree, also when
    // tokenizing starts below the root.
    XmlToken token = t.Token(parent, link, out, NodeDepth(parent));
    doc->source.position = t.pos;
    return token;
}

bool SetSource(XmlDocument* doc, const void* text, size_t length)
{
    if (text == nullptr)
        return false;
    if (length == kXmlToNul)
        length = std::strlen(static_cast<const char*>(text));
    // Checked before the old source is freed, so a text that is too long leaves the document as it
    // was.
    if (length > kMaxTextLength)
        return false;
    if (doc->source.ownsData)
        XmlFree(doc->source.data);
    doc->source.data = static_cast<uint8_t*>(const_cast<void*>(text));
    // The text is borrowed: it stays the caller's to free, and it must stay in place while nodes
    // hold offsets into it.
    doc->source.ownsData = 0;
    doc->source.position = 0;
    doc->source.length = static_cast<uint32_t>(length);
    doc->source.capacity = static_cast<uint32_t>(length);
    return true;
}

// Names are written byte by byte, so only name characters may stand in
// them: anything else would make markup of its own.
bool PutName(XmlTextBuffer* out, const wchar_t* name)
{
    // Room for the longest name: checked and copied straight into the
    // output, committed only once the whole name is good.
    if (out->capacity - out->position >= kXmlNameSize && kMaxTextLength - out->length >= kXmlNameSize) {
        uint8_t* to = out->data + out->position;
        uint32_t n = 0;
        for (; n < kXmlNameSize && name[n] != 0; ++n) {
            if (!IsNameChar(static_cast<uint32_t>(name[n])))
                return false;
            to[n] = static_cast<uint8_t>(name[n]);
        }
        out->position += n;
        out->length += n;
        return n > 0;
    }
    // Near the end of the buffer the name is gathered here first, so that a refused name puts
    // nothing out. An empty name, or one with a character that is not allowed, fails.
    uint8_t bytes[kXmlNameSize];
    uint32_t n = 0;
    for (; n < kXmlNameSize && name[n] != 0; ++n) {
        if (!IsNameChar(static_cast<uint32_t>(name[n])))
            return false;
        bytes[n] = static_cast<uint8_t>(name[n]);
    }
    return n > 0 && PutBytes(out, bytes, n);
}

bool PutSpaces(XmlTextBuffer* out, uint32_t n)
{
    static const uint8_t kSpaces[32] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                        ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                        ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    // In pieces of up to 32: 70 spaces go out as 32, 32 and 6.
    while (n > 0) {
        uint32_t k = n < 32 ? n : 32;
        if (!PutBytes(out, kSpaces, k))
            return false;
        n -= k;
    }
    return true;
}

// Bytes that read back as themselves and need no escaping.
constexpr bool PlainByte(uint8_t b)
{
    return b >= 32 && b <= 126 && b != '&' && b != '<' && b != '>' && b != '"' && b != '\'';
}

struct PlainTable
{
    bool plain[256];
    constexpr PlainTable() : plain()
    {
        for (int b = 0; b < 256; ++b)
            plain[b] = PlainByte(static_cast<uint8_t>(b));
    }
};
constexpr PlainTable kPlain;

// The value decoded and escaped again; runs of plain bytes are copied whole.
bool PutValue(XmlDocument* doc, XmlTextBuffer* out, const _XML_NODE* node)
{
    // The offsets count in the buffer that SpanBuffer gives for this node, so they are checked
    // against the length of that one.
    const XmlTextBuffer* from = SpanBuffer(doc, node);
    if (node->valueStart > node->valueEnd || node->valueEnd > from->length)
        return false;
    const uint8_t* data = from->data;
    uint32_t pos = node->valueStart;
    const uint32_t end = node->valueEnd;
    while (pos < end) {
        uint32_t run = pos;
        while (run < end && kPlain.plain[data[run]])
            ++run;
        if (run > pos) {
            if (!PutBytes(out, data + pos, run - pos))
                return false;
            pos = run;
            continue;
        }
        uint32_t c = 0;
        // Decoding before escaping brings different spellings to one form: &#65; is written as A,
        // and a bare apostrophe as &apos;.
        Decoded d = DecodeNext(data, pos, end, c);
        if (d == Decoded::End)
            return true;
        // A malformed reference or UTF-8 sequence fails the whole write instead of being passed
        // on.
        if (d == Decoded::Bad || !PutEscaped(out, c))
            return false;
    }
    return true;
}

// indent is false for the children of an element with content: spaces before
// them would be read back as part of that content, which would then grow by
// them on every cycle of writing and reading.
bool WriteElement(XmlDocument* doc, XmlTextBuffer* out, const _XML_NODE* node, uint32_t depth, bool indent)
{
    if (depth >= kXmlMaxDepth)
        return false;
    if (!PutSpaces(out, indent ? depth : 0) || !PutByte(out, '<') || !PutName(out, node->name))
        return false;
    // One pass writes the attributes and notes what the rest of the layout
    // depends on.
    uint32_t attributes = 0;
    uint32_t elements = 0;
    const _XML_NODE* content = nullptr;
    for (const _XML_NODE* n = node->firstChild; n != nullptr; n = n->next) {
        // The walk is bound by memory: the lines of the next node that are
        // read (type and name; span; links) are asked for early.
        if (n->next != nullptr) {
            __builtin_prefetch(n->next);
            __builtin_prefetch(&n->next->valueStart);
            __builtin_prefetch(&n->next->next);
        }
        // A parsed document's nodes lie one after another in the pool: the
        // ones after the next are most likely where the walk goes on.
        const uintptr_t ahead = reinterpret_cast<uintptr_t>(n) + 2 * sizeof(_XML_NODE);
        // Computed as integers because there may be no node at that place; a prefetch of an
        // invalid address does not fault.
        for (uintptr_t line = ahead; line < ahead + 2 * sizeof(_XML_NODE); line += 64)
            __builtin_prefetch(reinterpret_cast<const void*>(line));
        // Attributes go out at once, as the start tag is still open. Elements and content have to
        // wait until the whole list has been seen.
        if (n->type == XML_NODE_ATTRIBUTE) {
            ++attributes;
            if (!PutByte(out, ' ') || !PutName(out, n->name) || !PutLiteral(out, "=\"") ||
                !PutValue(doc, out, n) || !PutByte(out, '"'))
                return false;
        } else if (n->type == XML_NODE_ELEMENT) {
            ++elements;
        } else if (n->type == XML_NODE_CONTENT && content == nullptr) {
            content = n;
        }
    }
    // Content gives <A>text</A> on one line, attributes alone give <A B="1" />, and an element
    // with neither gets its end tag on a line of its own.
    if (content != nullptr) {
        if (!PutByte(out, '>') || !PutValue(doc, out, content))
            return false;
    } else if (attributes > 0 && elements == 0) {
        return PutLiteral(out, " />\n");
    } else if (!PutLiteral(out, ">\n")) {
        return false;
    }
    if (elements > 0) {
        for (const _XML_NODE* n = node->firstChild; n != nullptr; n = n->next)
            if (n->type == XML_NODE_ELEMENT && !WriteElement(doc, out, n, depth + 1, content == nullptr))
                return false;
    }
    // Behind content the end tag follows directly, since spaces there would be read back as part
    // of the text.
    if (content == nullptr && !PutSpaces(out, depth))
        return false;
    return PutLiteral(out, "</") && PutName(out, node->name) && PutLiteral(out, ">\n");
}

} // namespace

namespace xml_detail {

Decoded DecodeNext(const uint8_t* data, uint32_t& pos, uint32_t end, uint32_t& out)
{
    int b = RawNext(data, pos, end);
    if (b < 0)
        return Decoded::End;
    if (b == '&')
        return DecodeReference(data, pos, end, out);
    if (b < 0x80) {
        out = static_cast<uint32_t>(b);
        return Decoded::Char;
    }
    // A continuation byte without a lead byte, or 0xFE and 0xFF, counts as a blank. A lead byte
    // whose continuation is missing is an error instead.
    if ((b & 0xC0) == 0x80 || b >= 0xFE) {
        out = ' ';
        return Decoded::Char;
    }
    uint32_t n;
    uint32_t value;
    // The lead byte gives the length and the top bits. For C3 A9, n is 2 and value 3, then (3 <<
    // 6) | 0x29 = 0xE9.
    if (b < 0xE0) {
        n = 2;
        value = static_cast<uint32_t>(b) & 0x1F;
    } else if (b < 0xF0) {
        n = 3;
        value = static_cast<uint32_t>(b) & 0x0F;
    } else if (b < 0xF8) {
        n = 4;
        value = static_cast<uint32_t>(b) & 0x07;
    } else if (b < 0xFC) {
        n = 5;
        value = static_cast<uint32_t>(b) & 0x03;
    } else {
        n = 6;
        value = static_cast<uint32_t>(b) & 0x01;
    }
    for (uint32_t i = 1; i < n; ++i) {
        int c = RawNext(data, pos, end);
        if (c < 0 || (c & 0xC0) != 0x80)
            return Decoded::Bad;
        value = (value << 6) | (static_cast<uint32_t>(c) & 0x3F);
    }
    out = value;
    return Decoded::Char;
}

bool GrowBuffer(XmlTextBuffer* buffer)
{
    if (!buffer->growable || buffer->capacity == UINT32_MAX)
        return false;
    // From an empty buffer the capacity goes 4096, 8192, 16384. The doubling is done in 64 bits
    // and cut to UINT32_MAX; at that size the next call refuses.
    uint64_t wanted = buffer->capacity < kFirstGrowth ? kFirstGrowth : 2ull * buffer->capacity;
    uint32_t capacity = wanted > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(wanted);
    auto* data = static_cast<uint8_t*>(XmlRealloc(buffer->data, capacity));
    if (data == nullptr)
        return false;
    buffer->data = data;
    buffer->capacity = capacity;
    return true;
}

bool PutBytesSlow(XmlTextBuffer* buffer, const uint8_t* bytes, uint32_t n)
{
    // Byte by byte, which leaves the handling of a full buffer to PutByte.
    for (uint32_t i = 0; i < n; ++i)
        if (!PutByte(buffer, bytes[i]))
            return false;
    return true;
}

bool PutEscaped(XmlTextBuffer* buffer, uint32_t c)
{
    if (c >= 32 && c <= 126) {
        switch (c) {
        case '<':
            return PutLiteral(buffer, "&lt;");
        case '>':
            return PutLiteral(buffer, "&gt;");
        case '&':
            return PutLiteral(buffer, "&amp;");
        case '\'':
            return PutLiteral(buffer, "&apos;");
        case '"':
            return PutLiteral(buffer, "&quot;");
        default:
            return PutByte(buffer, static_cast<uint8_t>(c));
        }
    }
    // Line ends inside values are written as references in both modes, so they stand apart from
    // the line breaks of the layout.
    if (c == '\n')
        return PutLiteral(buffer, "&#x000A;");
    if (c == '\r')
        return PutLiteral(buffer, "&#x000D;");
    // Above this no reader can take the character back.
    if (c > kMaxCharacter)
        return false;
    // In this mode control characters and everything above 126 become references, so values come
    // out as plain ASCII.
    if (buffer->entityMode)
        return PutReference(buffer, c);
    // A raw NUL would end the text for a reader that takes it as a C string. Entity mode can still
    // write it, as &#x0000;.
    if (c == 0)
        return false;
    return PutUtf8(buffer, c);
}

} // namespace xml_detail

int XmlReadChar(XmlTextBuffer* buffer, wchar_t* out, int decode)
{
    if (buffer == nullptr || out == nullptr || buffer->data == nullptr)
        return 0;
    if (!decode) {
        int c = RawNext(buffer->data, buffer->position, buffer->length);
        if (c < 0)
            return 0;
        *out = static_cast<wchar_t>(c);
        return 1;
    }
    uint32_t c = 0;
    // 0 means the end as well as malformed text; after malformed text the position has moved past
    // the bytes already read.
    if (DecodeNext(buffer->data, buffer->position, buffer->length, c) != Decoded::Char)
        return 0;
    *out = static_cast<wchar_t>(c);
    return 1;
}

XmlResult XmlPutChar(XmlTextBuffer* buffer, wchar_t c, int escape)
{
    if (buffer == nullptr)
        return XML_FAILED;
    // Without escaping only the low byte is kept, so 0x0141 is written as 0x41.
    bool ok = escape ? PutEscaped(buffer, static_cast<uint32_t>(c))
                     : PutByte(buffer, static_cast<uint8_t>(static_cast<uint32_t>(c) & 0xFF));
    return ok ? XML_OK : XML_FAILED;
}

XmlToken XmlTokenize(XmlDocument* doc, _XML_NODE* parent, _XML_NODE** link, _XML_NODE** node)
{
    if (doc == nullptr || parent == nullptr || link == nullptr || node == nullptr)
        return XML_TOKEN_FAILED;
    // Reads a single token from the source's current position. For an element, that includes
    // everything up to its end tag.
    return TokenizeSource(doc, parent, link, node);
}

XmlResult XmlParseMemory(XmlDocument* doc, const void* text, size_t length)
{
    // A document that already has a tree is refused before SetSource runs, because its nodes may
    // hold offsets into the source that would be replaced.
    if (doc == nullptr || doc->pseudoRoot.firstChild != nullptr || !SetSource(doc, text, length))
        return XML_FAILED;
    _XML_NODE* root = nullptr;
    // Parsing stops with the end of the first element; text behind the root is not looked at.
    int token = TokenizeSource(doc, &doc->pseudoRoot, &doc->pseudoRoot.firstChild, &root);
    if (token == XML_TOKEN_ELEMENT)
        return XML_OK;
    // An attribute or content at the top may already hang below pseudoRoot, although only an
    // element is accepted as the root.
    XmlClear(doc);
    return XML_FAILED;
}

XmlResult XmlParseMemoryCopy(XmlDocument* doc, const void* text, size_t length, int copy)
{
    if (!copy)
        return XmlParseMemory(doc, text, length);
    if (doc == nullptr || doc->pseudoRoot.firstChild != nullptr)
        return XML_FAILED;
    // The temporary document borrows the text, and the tree is then copied into doc, so the caller
    // may free or change the text afterwards.
    XmlDocument* temp = XmlCreateDocument(0);
    if (temp == nullptr)
        return XML_FAILED;
    XmlResult result = XML_FAILED;
    if (XmlParseMemory(temp, text, length) == XML_OK) {
        _XML_NODE* from = XmlGetRoot(temp);
        _XML_NODE* root = XmlCreateRoot(doc, from->name);
        if (root != nullptr && XmlCopyChildren(doc, root, temp, from) == XML_OK)
            result = XML_OK;
        else
            XmlClear(doc);
    }
    // Not before the copy is done: the nodes in from belong to this document.
    DestroyDocument(temp);
    return result;
}

XmlResult XmlParseOpened(XmlDocument* doc)
{
    if (doc == nullptr)
        return XML_FAILED;
    doc->pseudoRoot.firstChild = nullptr;
    _XML_NODE* node = nullptr;
    // The source must already be set up in the document; parsing starts at its stored position.
    int token = TokenizeSource(doc, &doc->pseudoRoot, &doc->pseudoRoot.firstChild, &node);
    // Only an element may stand at the top: a root is an element or nothing.
    if (token != XML_TOKEN_ELEMENT)
        XmlClear(doc);
    // Only a failed token is reported as a failure, so XML_OK alone does not promise that there is
    // a root.
    return token == XML_TOKEN_FAILED ? XML_FAILED : XML_OK;
}

XmlResult XmlWriteDocument(XmlDocument* doc, _XML_NODE* node)
{
    if (doc == nullptr)
        return XML_FAILED;
    XmlTextBuffer* out = &doc->output;
    // Appends to doc->output, which the caller has prepared. Entity mode needs no encoding in the
    // declaration, as its values are ASCII.
    bool declared = out->entityMode ? PutLiteral(out, "<?xml version=\"1.0\"?>\n")
                                    : PutLiteral(out, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n");
    if (!declared)
        return XML_FAILED;
    // Without a node the declaration alone is written.
    if (node != nullptr && !WriteElement(doc, out, node, 0, true))
        return XML_FAILED;
    return XML_OK;
}

XmlResult XmlWriteToBuffer(XmlDocument* doc, _XML_NODE* node, char* buffer, uint32_t* size)
{
    if (doc == nullptr || size == nullptr)
        return XML_FAILED;
    XmlTextBuffer* out = &doc->output;
    out->data = reinterpret_cast<uint8_t*>(buffer);
    // One byte is held back for the NUL. Without a buffer the capacity is 0 and the run just
    // measures, which XmlReformat uses to learn the size.
    out->capacity = buffer != nullptr && *size > 0 ? *size - 1 : 0;
    out->growable = 0;
    out->position = 0;
    out->length = 0;
    out->overflow = 0;
    XmlResult result = XmlWriteDocument(doc, node);
    // The position is at most the capacity, which is one less than the caller's size, so the NUL
    // fits.
    if (buffer != nullptr && !out->overflow)
        buffer[out->position] = 0;
    *size = out->length + 1;
    // Overflow takes precedence over the writer's own result. The size set above counts the NUL: a
    // text of 100 bytes gives 101.
    if (out->overflow)
        result = XML_BUFFER_TOO_SMALL;
    // The caller's buffer is not ours to keep; the length stays for the file
    // layer, which asks whether anything was written.
    out->data = nullptr;
    out->capacity = 0;
    out->position = 0;
    return result;
}

int XmlReformat(char* text, uint32_t entityMode, uint32_t* length, uint32_t* capacity)
{
    if (text == nullptr || length == nullptr || capacity == nullptr || *length > *capacity)
        return 0;
    XmlDocument* doc = XmlCreateDocument(entityMode);
    if (doc == nullptr)
        return 0;
    int ok = 0;
    if (XmlParseMemoryCopy(doc, text, *length, 1) == XML_OK) {
        _XML_NODE* root = XmlGetRoot(doc);
        uint32_t needed = 0;
        // With no room at all, too small is the expected answer of the measuring run; any other
        // result means that the tree could not be written.
        if (XmlWriteToBuffer(doc, root, nullptr, &needed) == XML_BUFFER_TOO_SMALL) {
            // The parsed copy no longer needs the text, but a failed write
            // must leave it as it was: write aside, copy only what fits.
            auto* temp = static_cast<char*>(XmlAlloc(needed));
            uint32_t size = needed;
            if (temp != nullptr && XmlWriteToBuffer(doc, root, temp, &size) == XML_OK) {
                // On success the new length includes the NUL. The capacity is set to the needed
                // size either way: with 101 needed and 80 given, the text stays untouched, the
                // capacity becomes 101 and the result is 0, so the caller can try again with more
                // room.
                if (size <= *capacity) {
                    std::memcpy(text, temp, size);
                    *length = size;
                    ok = 1;
                }
                *capacity = size;
            }
            XmlFree(temp);
        }
    }
    DestroyDocument(doc);
    return ok;
}
