// Typed attribute values on any element: integers as upper-case hexadecimal
// without leading zeros, locale text, Base64 bytes, and secret text stored as
// scrambled UTF-16LE in Base64. Results 0 ok, 1 failure; a failing getter
// leaves the size unchanged unless it says otherwise.
#pragma once

#include <cstdint>

#include "xml/xml_document.h"

[[nodiscard]] XmlResult XmlSetAttrU32(XmlDocument* doc, _XML_NODE* element, const wchar_t* name,
                                      uint32_t value);
[[nodiscard]] XmlResult XmlSetAttrU64(XmlDocument* doc, _XML_NODE* element, const wchar_t* name,
                                      uint64_t value);
// At most 16 hexadecimal digits of either case; an empty value reads as 0.
[[nodiscard]] XmlResult XmlGetAttrU32(XmlDocument* doc, _XML_NODE* element, const wchar_t* name,
                                      uint32_t* value);
[[nodiscard]] XmlResult XmlGetAttrU64(XmlDocument* doc, _XML_NODE* element, const wchar_t* name,
                                      uint64_t* value);

[[nodiscard]] XmlResult XmlSetAttrString(XmlDocument* doc, _XML_NODE* element, const wchar_t* name,
                                         const char* text);
// Cut at a character boundary to size - 1 bytes; size out = length + 1, or
// the bytes needed + 1 for a NULL out.
[[nodiscard]] XmlResult XmlGetAttrString(XmlDocument* doc, _XML_NODE* element, const wchar_t* name, char* out,
                                         uint32_t* size);

[[nodiscard]] XmlResult XmlSetAttrBinary(XmlDocument* doc, _XML_NODE* element, const wchar_t* name,
                                         const uint8_t* bytes, uint32_t length);
// size out = bytes written, or needed when out is NULL or too small; a NULL
// out that learned the size gives 0.
[[nodiscard]] XmlResult XmlGetAttrBinary(XmlDocument* doc, _XML_NODE* element, const wchar_t* name,
                                         uint8_t* out, uint32_t* size);

[[nodiscard]] XmlResult XmlSetAttrPass(XmlDocument* doc, _XML_NODE* element, const wchar_t* name,
                                       const char* text);
// size out = the UTF-16 units decoded, or the bytes needed + 1 for a NULL
// out; an odd decoded length fails.
[[nodiscard]] XmlResult XmlGetAttrPass(XmlDocument* doc, _XML_NODE* element, const wchar_t* name, char* out,
                                       uint32_t* size);
