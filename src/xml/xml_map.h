// Settings records stored in configuration documents through static tables
// of field descriptors: each entry says where a field lies in the record and
// under which NODE name (typed-value dialect) it is kept in which section.
// Names may hold placeholders, replaced through a "name=value|..." list.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xml/xml_document.h"

enum : uint32_t
{
    XML_FIELD_SECTION = 0,   // name: wide path selecting the section for what follows
    XML_FIELD_NESTED = 1,    // a nested record at offset, described by `nested`
    XML_FIELD_U32 = 2,       // DWORD; default: the value itself
    XML_FIELD_BYTES = 3,     // BINARY of size bytes
    XML_FIELD_TEXT = 4,      // STRING in a buffer of size bytes
    XML_FIELD_PASS = 5,      // PASS in a buffer of size bytes
    XML_FIELD_HEAP_TEXT = 6, // STRING behind a pointer the record owns (XmlAlloc)
    XML_FIELD_END = 0xFFFFFFFF,
};

// Flag bit: written only when the writer is asked to write all entries.
constexpr uint32_t kXmlFieldWriteAllOnly = 2;

struct XmlFieldDesc
{
    uint32_t type;
    const XmlFieldDesc* nested;
    uint32_t offset;
    uint32_t size;
    const void* defaultValue; // type 2: the u32 itself (cast); types 3 to 6: a pointer or NULL
    const void* name;         // type 0: const wchar_t*; others: const char*
    uint32_t flags;
    uint32_t reserved;
};

void XmlMapSetDefaults(const XmlFieldDesc* table, void* record);
// True when every section was found and every nested read succeeded; a
// missing value leaves its field as it was.
[[nodiscard]] bool XmlMapRead(const XmlFieldDesc* table, void* record, const char* list, XmlDocument* doc,
                              _XML_NODE* start);
// True when every section was found or made and every value written.
[[nodiscard]] bool XmlMapWrite(const XmlFieldDesc* table, const void* record, const char* list,
                               XmlDocument* doc, _XML_NODE* start, bool writeAll);
[[nodiscard]] bool XmlMapReadText(const XmlFieldDesc* table, void* record, const char* list, const void* text,
                                  size_t length);
[[nodiscard]] bool XmlMapReadFile(const XmlFieldDesc* table, void* record, const char* list,
                                  const char* path);
// Rewrites the text in its buffer (size in/out).
[[nodiscard]] bool XmlMapWriteText(const XmlFieldDesc* table, const void* record, const char* list,
                                   char* text, uint32_t* size);
// Creates the file when missing; a file whose text does not parse is left
// alone (false); a new, empty or blank file gets the root "PELK".
[[nodiscard]] bool XmlMapWriteFile(const XmlFieldDesc* table, const void* record, const char* list,
                                   const char* path);
void XmlMapFree(const XmlFieldDesc* table, void* record);
uint32_t XmlMapCount(const XmlFieldDesc* table);
uint32_t XmlMapExtent(const XmlFieldDesc* table);
// 1 when the list changes the text (out holds the result), else 0, out empty.
[[nodiscard]] int XmlMapSubstitute(const char* list, const char* text, char* out, size_t outSize);
[[nodiscard]] bool XmlMapHasPlaceholders(const char* list, const char* text);
