// Paths into XML documents: backslash-separated element names (a backslash
// between double quotes does not separate), each optionally followed by ";"
// and filters "name=value" that select by attribute, for example
// SECTION;ID=#02000104\SETTINGS. One walk serves finding and creating, so a
// writer builds exactly what a reader later finds.
#pragma once

#include <cstdint>

#include "xml/xml_document.h"

enum : uint32_t
{
    XML_PATH_CREATE = 1, // always create (2 does the same)
    XML_PATH_CREATE_ALWAYS = 2,
    XML_PATH_FIND = 3,           // find only; ignorePrefix applies
    XML_PATH_FIND_OR_CREATE = 4, // names compared whole
};

constexpr uint32_t kXmlSegmentMax = 511; // characters

// A growable wide buffer of the filter parser; the caller frees data with
// XmlFree.
struct XmlWideBuffer
{
    wchar_t* data;
    uint32_t capacity; // characters
};

// The element named by the path's last segment, below start (NULL: the root).
_XML_NODE* XmlFindPath(XmlDocument* doc, _XML_NODE* start, const wchar_t* path, uint32_t mode,
                       int ignorePrefix);
_XML_NODE* XmlFindOrCreateChild(XmlDocument* doc, _XML_NODE* parent, const wchar_t* segment, uint32_t mode,
                                int ignorePrefix);
_XML_NODE* XmlFindOrCreateFiltered(XmlDocument* doc, _XML_NODE* parent, const wchar_t* name,
                                   const wchar_t* filters, uint32_t mode, int ignorePrefix);
// The first child element of that name whose attributes satisfy every filter.
_XML_NODE* XmlFindFiltered(XmlDocument* doc, _XML_NODE* parent, const wchar_t* name, const wchar_t* filters,
                           int ignorePrefix);
// Takes one filter at *cursor: 1 with its name and value (a "#" value marked
// numeric, its leading zeros dropped), the cursor behind its ";" or NULL at
// the end of the list; 0 and a NULL cursor when none is left.
[[nodiscard]] int XmlParseFilter(const wchar_t** cursor, XmlWideBuffer* name, XmlWideBuffer* value,
                                 int* numeric);
