// Helpers shared by the units of the XML layer: the byte-level reader and
// writer of text buffers, node creation and release, and name matching.
#pragma once

#include <cstdint>
#include <cstring>

#include "xml/xml_document.h"

namespace xml_detail {

// Lengths stop one short of 32 bits so that a size with its NUL still fits.
constexpr uint32_t kMaxTextLength = UINT32_MAX - 1;
constexpr wchar_t kContentName[] = L"__content__";

enum class Decoded
{
    Char,
    End,
    Bad,
};

// The next byte at pos below end with line feeds and carriage returns
// dropped and a tab read as a space; -1 at the end.
inline int RawNext(const uint8_t* data, uint32_t& pos, uint32_t end)
{
    while (pos < end) {
        uint8_t b = data[pos++];
        if (b == '\n' || b == '\r')
            continue;
        return b == '\t' ? ' ' : b;
    }
    return -1;
}

// One decoded character (references and UTF-8).
Decoded DecodeNext(const uint8_t* data, uint32_t& pos, uint32_t end, uint32_t& out);

bool GrowBuffer(XmlTextBuffer* buffer);

inline bool PutByte(XmlTextBuffer* buffer, uint8_t byte)
{
    if (buffer->length >= kMaxTextLength)
        return false;
    if (buffer->position < buffer->capacity) {
        buffer->data[buffer->position++] = byte;
    } else if (buffer->growable) {
        if (!GrowBuffer(buffer))
            return false;
        buffer->data[buffer->position++] = byte;
    } else {
        buffer->overflow = 1;
    }
    ++buffer->length;
    return true;
}

bool PutBytesSlow(XmlTextBuffer* buffer, const uint8_t* bytes, uint32_t n);

// The writer's common case, a piece that fits, is inline.
inline bool PutBytes(XmlTextBuffer* buffer, const uint8_t* bytes, uint32_t n)
{
    if (n > kMaxTextLength - buffer->length)
        return false;
    if (buffer->capacity - buffer->position < n)
        return PutBytesSlow(buffer, bytes, n);
    std::memcpy(buffer->data + buffer->position, bytes, n);
    buffer->position += n;
    buffer->length += n;
    return true;
}
// The escaping writer for one character.
bool PutEscaped(XmlTextBuffer* buffer, uint32_t c);

// A-Z, a-z, 0-9, "-", ":" and "_", indexed by byte.
struct NameCharTable
{
    bool name[256];
    constexpr NameCharTable() : name()
    {
        for (int c = 0; c < 256; ++c)
            name[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == ':' || c == '_';
    }
};
inline constexpr NameCharTable kNameChars{};

inline bool IsNameChar(uint32_t c)
{
    return c < 256 && kNameChars.name[c];
}

// A node of the pool with its name (cut to 49 characters), type and parent;
// not linked anywhere yet. NULL when the pool cannot grow.
_XML_NODE* NewNode(XmlDocument* doc, uint32_t type, const wchar_t* name, _XML_NODE* parent);
// Links node at the end of parent's children.
void AppendChild(XmlDocument* doc, _XML_NODE* parent, _XML_NODE* node);
// Returns node and everything below it to the pool, without recursion. The
// caller unlinks node first.
void FreeSubtree(XmlDocument* doc, _XML_NODE* node);
// Unlinks and frees every child of parent after `after` (all of them when
// after is NULL).
void FreeChildrenAfter(XmlDocument* doc, _XML_NODE* parent, _XML_NODE* after);
_XML_NODE* LastChild(_XML_NODE* parent);
// Element levels from the document's pseudo-root: the root is 1.
uint32_t NodeDepth(const _XML_NODE* node);

bool NameMatches(const wchar_t* nodeName, const wchar_t* name, bool ignorePrefix);

inline XmlTextBuffer* SpanBuffer(XmlDocument* doc, const _XML_NODE* node)
{
    return node->valueInValues ? &doc->values : &doc->source;
}

// Appends raw or escaped text to `values`; the span written is [start, end).
bool AppendValueBytes(XmlDocument* doc, const uint8_t* bytes, uint32_t n, uint32_t* start, uint32_t* end);
bool AppendEscapedValue(XmlDocument* doc, const wchar_t* text, uint32_t* start, uint32_t* end);
// Gives the span in `values` to the first attribute of that name (or the
// first content node), else appends a new node. 0 or 1.
[[nodiscard]] XmlResult SetValueSpan(XmlDocument* doc, _XML_NODE* element, uint32_t type, const wchar_t* name,
                                     uint32_t start, uint32_t end);

// The tree's element nesting below node exceeds `levels`.
bool SubtreeDeeperThan(const _XML_NODE* node, uint32_t levels);

} // namespace xml_detail

namespace xml_detail {
// Frees an owned source, the values buffer, the pool and the document; the
// bound file is the caller's business.
void DestroyDocument(XmlDocument* doc);
} // namespace xml_detail
