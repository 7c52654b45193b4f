// The typed-value dialect: named, typed values as NODE elements with the
// attributes NAME, TYPE and VALUE, inside any element that holds them (a
// "set": the DATA element of a QAL32_COMM document, a SUBNODE node or a
// section of a configuration document). Operations answer 1 for success and
// 0 for failure, or a node / NULL.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xml/xml_document.h"

enum : uint32_t
{
    COMM_TYPE_EMPTY = 0,
    COMM_TYPE_DWORD = 1,
    COMM_TYPE_STRING = 2,
    COMM_TYPE_BINARY = 3,
    COMM_TYPE_SUBNODE = 4,
    COMM_TYPE_PASS = 5,
    COMM_TYPE_XML = 6,
    COMM_TYPE_ULONGLONG = 7,
};
constexpr uint32_t kCommTypeCount = 8;
// TYPE names, indexed by type code.
extern const wchar_t* const kCommTypeNames[kCommTypeCount];

// Modes of CommSubnode and CommXmlNode.
enum : uint32_t
{
    COMM_NODE_CREATE_NEW = 1, // NULL when one exists
    COMM_NODE_CREATE = 2,     // always a new one
    COMM_NODE_FIND = 3,
    COMM_NODE_FIND_OR_CREATE = 4,
};

struct CommHandle
{
    XmlDocument* doc;
    _XML_NODE* data; // the DATA element
};

// Root "QAL32_COMM", ITEM with NAME (and PLUGIN when pluginId is not 0),
// empty DATA.
CommHandle* CommCreate(const wchar_t* itemName, uint32_t pluginId);
// Without copy the handle borrows the text. nameOut (nameSize characters)
// receives ITEM's NAME when given.
CommHandle* CommOpen(const void* text, size_t length, wchar_t* nameOut, uint32_t nameSize, int copy);
// 1; 0 when the buffer is too small (size = needed) or on a writer failure
// (size = 0).
[[nodiscard]] int CommSerialize(CommHandle* handle, char* buffer, uint32_t* size);
void CommClose(CommHandle* handle);

_XML_NODE* CommFindNode(XmlDocument* doc, _XML_NODE* set, const wchar_t* name);
// The next NODE (from the cursor) whose NAME matches the pattern either way
// round; 1 with its name, type and node, 0 when none is left.
[[nodiscard]] int CommFindNodeEx(XmlDocument* doc, _XML_NODE* set, const wchar_t* pattern, uintptr_t* cursor,
                                 wchar_t* nameOut, uint32_t nameSize, uint32_t* type, _XML_NODE** node);
[[nodiscard]] int CommHasNode(XmlDocument* doc, _XML_NODE* set, const wchar_t* pattern);
// A "*" ends the pattern's literal prefix; a leading "*" matches all.
[[nodiscard]] int CommNameMatches(const wchar_t* pattern, const wchar_t* name);
uint32_t CommGetType(XmlDocument* doc, _XML_NODE* node);

[[nodiscard]] int CommGetValueText(XmlDocument* doc, _XML_NODE* set, const wchar_t* name, uint32_t* type,
                                   wchar_t* out, uint32_t* size);
[[nodiscard]] int CommGetValue(XmlDocument* doc, _XML_NODE* set, const wchar_t* name, uint32_t* type,
                               void* out, uint32_t* size);
[[nodiscard]] int CommGetDword(XmlDocument* doc, _XML_NODE* set, const wchar_t* name, uint32_t* value);
[[nodiscard]] int CommGetUlonglong(XmlDocument* doc, _XML_NODE* set, const wchar_t* name, uint64_t* value);
[[nodiscard]] int CommGetString(XmlDocument* doc, _XML_NODE* set, const wchar_t* name, char* out,
                                uint32_t* size);
[[nodiscard]] int CommGetPass(XmlDocument* doc, _XML_NODE* set, const wchar_t* name, char* out,
                              uint32_t* size);
[[nodiscard]] int CommGetBinary(XmlDocument* doc, _XML_NODE* set, const wchar_t* name, uint8_t* out,
                                uint32_t* size);

// Writes NAME (for a new NODE), VALUE and TYPE; SUBNODE and XML write TYPE
// only and answer 0 (they are made by the node functions below).
[[nodiscard]] int CommSetValue(XmlDocument* doc, _XML_NODE* set, const wchar_t* name, uint32_t type,
                               const void* data, uint32_t size);
[[nodiscard]] int CommSetRaw(XmlDocument* doc, _XML_NODE* set, const wchar_t* name, uint32_t type,
                             const wchar_t* text);
_XML_NODE* CommAddSubnode(XmlDocument* doc, _XML_NODE* set, const wchar_t* name);
_XML_NODE* CommAddXmlNode(XmlDocument* doc, _XML_NODE* set, const wchar_t* name);
_XML_NODE* CommSubnode(XmlDocument* doc, _XML_NODE* set, const wchar_t* name, uint32_t mode);
_XML_NODE* CommXmlNode(XmlDocument* doc, _XML_NODE* set, const wchar_t* name, uint32_t mode);

// Copies every NODE of the source set into the destination set.
[[nodiscard]] int CommMerge(XmlDocument* dstDoc, _XML_NODE* dstSet, XmlDocument* srcDoc, _XML_NODE* srcSet,
                            int overwrite, int recurse, int copyOthers, int createMode);
