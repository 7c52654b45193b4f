// In-memory XML documents: a tree of nodes taken from a pool owned by the
// document, names held as wide strings (wchar_t, 32 bits), values held as
// spans of encoded text that are decoded only when read.
//
// Contract of the XML layer (this header, xml_text.h, xml_path.h,
// xml_file.h, xml_comm.h, xml_map.h):
// - Results are XmlResult: XML_OK (0), XML_FAILED (1) and XML_BUFFER_TOO_SMALL (2);
//   creators return NULL on failure. The typed-value and mapping operations
//   answer 1/true for success. Nothing is logged or thrown; file operations
//   leave the reason in the OS layer's last error.
// - Sizes are in/out: in the capacity, out the length written or needed
//   including the terminating NUL; a NULL buffer asks for the size.
// - Names compare ASCII-case-insensitively and keep at most their first 49
//   characters. Nesting deeper than kXmlMaxDepth elements is refused by every
//   operation that parses, writes, walks, clones or copies.
// - A document and its nodes are used by one thread at a time. A node handed
//   back to the pool may be handed out again: keep no node pointers across
//   XmlDeleteNode, XmlFreeChildren or XmlClear.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xml/xml_pool.h"

struct QalFile;

// Results of the document, text, file and typed-attribute operations.
enum XmlResult : int
{
    XML_OK = 0,
    XML_FAILED = 1,
    XML_BUFFER_TOO_SMALL = 2,
};

enum : uint32_t
{
    XML_NODE_ELEMENT = 5,
    XML_NODE_ATTRIBUTE = 6,
    XML_NODE_CONTENT = 9,
};

constexpr uint32_t kXmlNameSize = 50; // characters, the NUL included
constexpr uint32_t kXmlMaxDepth = 256;
// Cursor of a child walk: 0 starts at the first child, kXmlCursorEnd marks
// an exhausted list, anything else is the next node to visit.
constexpr uintptr_t kXmlCursorEnd = ~static_cast<uintptr_t>(0);
// Length argument of the parsers: the text runs up to its first NUL.
constexpr size_t kXmlToNul = ~static_cast<size_t>(0);

struct _XML_NODE
{
    uint32_t type;
    wchar_t name[kXmlNameSize];
    uint32_t valueInValues; // the span lies in `values` (1) or `source` (0)
    uint32_t valueStart;
    uint32_t valueEnd;
    _XML_NODE* firstChild;
    _XML_NODE* next;
    _XML_NODE* parent;
};

struct XmlTextBuffer
{
    uint8_t* data;
    uint32_t ownsData; // `source` only: freed with the document
    uint32_t position;
    uint32_t length; // also counts bytes that did not fit
    uint32_t capacity;
    uint32_t overflow; // a byte was dropped
    uint32_t growable;
    uint32_t entityMode; // non-ASCII written as character references
};

struct XmlDocument
{
    QalFile* file;
    XmlTextBuffer source;
    XmlTextBuffer values;
    XmlTextBuffer output;
    uint32_t openMode;
    uint32_t scrambled;
    _XML_NODE pseudoRoot; // firstChild is the root element
    CMemoryStoreTemplate<_XML_NODE, CMemoryStoreManager> pool;
    // The last children appended to the most recent parents, so that
    // building a tree does not walk a child list for every append; cleared
    // whenever a node is freed.
    struct AppendHint
    {
        _XML_NODE* parent;
        _XML_NODE* last;
    } appendHints[8]; // most recently used first
};

XmlDocument* XmlCreateDocument(uint32_t entityMode);
_XML_NODE* XmlGetRoot(XmlDocument* doc);
// NULL when the document has a root already or memory runs out.
_XML_NODE* XmlCreateRoot(XmlDocument* doc, const wchar_t* name);
_XML_NODE* XmlAddChild(XmlDocument* doc, _XML_NODE* parent, const wchar_t* name);
// As XmlAddChild; a hint that is parent's last child saves the walk.
_XML_NODE* XmlAddChildHinted(XmlDocument* doc, _XML_NODE* parent, const wchar_t* name, _XML_NODE* hint);

// Replaces the value of the first attribute of that name (its stored name
// kept) or appends a new attribute. 0, or 1 when memory runs out.
[[nodiscard]] XmlResult XmlSetAttribute(XmlDocument* doc, _XML_NODE* element, const wchar_t* name,
                                        const wchar_t* text);
[[nodiscard]] XmlResult XmlSetContent(XmlDocument* doc, _XML_NODE* element, const wchar_t* text);

// Decoded value into out (size in characters). 1 when out is too small, the
// node has no value or its text cannot be decoded; size is then unchanged.
[[nodiscard]] XmlResult XmlGetNodeValue(XmlDocument* doc, _XML_NODE* node, wchar_t* out, uint32_t* size);
[[nodiscard]] XmlResult XmlGetAttribute(XmlDocument* doc, _XML_NODE* element, const wchar_t* name,
                                        wchar_t* out, uint32_t* size);
[[nodiscard]] XmlResult XmlGetContent(XmlDocument* doc, _XML_NODE* element, wchar_t* out, uint32_t* size);
// Heap copies (XmlFree); NULL when missing, undecodable or out of memory.
wchar_t* XmlGetAttributeAlloc(XmlDocument* doc, _XML_NODE* element, const wchar_t* name);
wchar_t* XmlGetContentAlloc(XmlDocument* doc, _XML_NODE* element);
wchar_t* XmlGetChildContentAlloc(XmlDocument* doc, _XML_NODE* parent, const wchar_t* name, int ignorePrefix);

// Walks. lastLink, when the walk reaches the end, receives the address of the
// last child's `next` (of the parent's `firstChild` when it has none).
_XML_NODE* XmlFindAttribute(_XML_NODE* element, const wchar_t* name, uintptr_t* cursor,
                            _XML_NODE*** lastLink);
_XML_NODE* XmlGetContentNode(_XML_NODE* element, _XML_NODE*** lastLink);
_XML_NODE* XmlFindChild(_XML_NODE* parent, const wchar_t* name, uintptr_t* cursor, int ignorePrefix);
_XML_NODE* XmlNextChild(_XML_NODE* parent, uintptr_t* cursor, _XML_NODE*** lastLink);
_XML_NODE* XmlNextChildElement(_XML_NODE* parent, uintptr_t* cursor);
_XML_NODE* XmlGetChildAt(_XML_NODE* parent, uint32_t index);
uint32_t XmlCountChildren(_XML_NODE* node);
uint32_t XmlCountAttributes(_XML_NODE* node);
uint32_t XmlCountChildElements(_XML_NODE* node, const wchar_t* name);

// 1 when the node was not in its parent's list (its subtree is freed anyway).
[[nodiscard]] XmlResult XmlDeleteNode(XmlDocument* doc, _XML_NODE* node);
void XmlFreeChildren(XmlDocument* doc, _XML_NODE* node);
void XmlClear(XmlDocument* doc);
void XmlDiscardAll(XmlDocument* doc);

// A copy of node and its subtree under newParent in the same document; NULL
// for NULL arguments, a newParent inside node's subtree, too deep a result or
// memory running out (a partial copy then stays).
_XML_NODE* XmlCloneSubtree(XmlDocument* doc, _XML_NODE* newParent, _XML_NODE* node);
// Copies between documents; on failure only what the call appended is
// removed again.
[[nodiscard]] XmlResult XmlCopyChildren(XmlDocument* dstDoc, _XML_NODE* dstElement, XmlDocument* srcDoc,
                                        _XML_NODE* srcElement);
_XML_NODE* XmlCopyElement(XmlDocument* dstDoc, _XML_NODE* dstParent, const wchar_t* name, XmlDocument* srcDoc,
                          _XML_NODE* srcElement, uint32_t mode);
[[nodiscard]] XmlResult XmlCopyChildElements(XmlDocument* dstDoc, _XML_NODE* dstElement, XmlDocument* srcDoc,
                                             _XML_NODE* srcParent);
[[nodiscard]] XmlResult XmlCopyAttribute(XmlDocument* dstDoc, _XML_NODE* dstElement, XmlDocument* srcDoc,
                                         _XML_NODE* srcNode);
[[nodiscard]] XmlResult XmlCopyContent(XmlDocument* dstDoc, _XML_NODE* dstElement, XmlDocument* srcDoc,
                                       _XML_NODE* srcNode);

// Depth-first report of names (4 bytes a character, no terminator) and of
// decoded values (terminator included); the callback's result is not used.
using XmlWalkCallback = int (*)(void* context, const uint8_t* bytes, uint32_t length);
[[nodiscard]] XmlResult XmlWalkBytes(XmlDocument* doc, _XML_NODE* element, XmlWalkCallback callback,
                                     void* context);
