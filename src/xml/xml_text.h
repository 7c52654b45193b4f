// XML text: the character reader (UTF-8 and character references), the
// escaping character writer, the tokenizer that builds the tree and the
// serializer that writes one subtree behind an XML declaration.
//
// The format is a small XML: elements, double-quoted attributes, character
// data, comments and one optional declaration. Line feeds and carriage
// returns are dropped wherever they stand and a tab reads as a space. The
// tokenizer's rules are the format: "/>" needs a blank before it, end-tag
// names are not compared, and nothing may stand between the declaration and
// the root.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xml/xml_document.h"

// Tokens of XmlTokenize.
enum XmlToken : int
{
    XML_TOKEN_FAILED = 1,
    XML_TOKEN_ELEMENT = 5,
    XML_TOKEN_ATTRIBUTE = 6,
    XML_TOKEN_END = 7,
    XML_TOKEN_NO_DATA = 8,
    XML_TOKEN_CONTENT = 9,
    XML_TOKEN_COMMENT = 10,
};

// The document borrows the text: it must outlive the document. 1 when the
// text does not parse or the document has a root already; no root then.
[[nodiscard]] XmlResult XmlParseMemory(XmlDocument* doc, const void* text, size_t length);
// With copy the values are copied into the document and the text may go.
[[nodiscard]] XmlResult XmlParseMemoryCopy(XmlDocument* doc, const void* text, size_t length, int copy);
// Parses the document's own `source` from its position (a file's text).
[[nodiscard]] XmlResult XmlParseOpened(XmlDocument* doc);

// Declaration and the node's subtree (node NULL: the declaration alone).
// 0 ok, 1 when a name or value cannot be written, 2 when the buffer is NULL
// or too small; size out = bytes of the text + 1.
[[nodiscard]] XmlResult XmlWriteToBuffer(XmlDocument* doc, _XML_NODE* node, char* buffer, uint32_t* size);
// The same into the document's current `output`, without a NUL.
[[nodiscard]] XmlResult XmlWriteDocument(XmlDocument* doc, _XML_NODE* node);
// Parses the text and writes it back in this writer's layout. 1 ok (length =
// bytes written with the NUL); 0 when it does not parse, cannot be written or
// does not fit, the text then unchanged. capacity out = the size needed.
[[nodiscard]] int XmlReformat(char* text, uint32_t entityMode, uint32_t* length, uint32_t* capacity);

// One character at the buffer's position: 1, or 0 at the end or on bad text.
[[nodiscard]] int XmlReadChar(XmlTextBuffer* buffer, wchar_t* out, int decode);
// 0, or 1 when the character cannot be stored.
[[nodiscard]] XmlResult XmlPutChar(XmlTextBuffer* buffer, wchar_t c, int escape);
// One token of the document's `source`; new nodes are stored at *link.
[[nodiscard]] XmlToken XmlTokenize(XmlDocument* doc, _XML_NODE* parent, _XML_NODE** link, _XML_NODE** node);
