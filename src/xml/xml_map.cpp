/*
 * Copies values between a C record and an XML document, led by a table whose entries give each
 * field's type, offset, size, default and name. WalkTable is the core: it tracks the current
 * section, resolves names and hands each field to a visitor that reads or writes it. The text and
 * file functions wrap a temporary document around that walk. XmlMapSetDefaults must make a record
 * valid before the first read, and XmlMapFree releases its heap strings at the end.
 */
#include "xml/xml_map.h"

#include <cstring>
#include <cwchar>

#include "base/tu_charset.h"
#include "base/tu_codings.h"
#include "base/tu_string.h"
#include "xml/xml_comm.h"
#include "xml/xml_file.h"
#include "xml/xml_heap.h"
#include "xml/xml_path.h"
#include "xml/xml_text.h"

namespace {

constexpr size_t kNameBytes = 256;
constexpr size_t kPlaceholderBuffer = 1025;

// The entry's name after substitution, as wide text (empty for none).
void EntryName(const XmlFieldDesc& entry, const char* list, wchar_t (&out)[kNameBytes])
{
    char narrow[kNameBytes] = "";
    if (entry.name != nullptr) {
        // Section names are stored wide, the others narrow; both take the narrow form because the
        // pair list is applied to that.
        if (entry.type == XML_FIELD_SECTION)
            TuWcsToMbs(static_cast<const wchar_t*>(entry.name), narrow, kNameBytes);
        else
            TuStrCopy(narrow, kNameBytes, static_cast<const char*>(entry.name));
    }
    if (list != nullptr)
        TuStrReplacePairs(narrow, kNameBytes, list);
    out[0] = 0;
    if (TuMbsToWcs(narrow, out, kNameBytes) < 0)
        out[0] = 0;
}

// A section marked deleted is seen only through a path that asks for it.
bool PassesDeleteCheck(XmlDocument* doc, _XML_NODE* section, const wchar_t* path)
{
    wchar_t mark[2];
    uint32_t size = 2;
    wchar_t first = L'0';
    // Only a one-character mark fits: a missing attribute or a longer value leaves '0', not
    // deleted. With the mark 1, a path containing DELETE=1 passes and one without it is refused.
    if (XmlGetAttribute(doc, section, L"DELETE", mark, &size) == XML_OK)
        first = mark[0];
    bool wantsDeleted = std::wcsstr(path, L"DELETE=1") != nullptr;
    return wantsDeleted ? first != L'0' : first == L'0';
}

uint8_t* Field(void* record, const XmlFieldDesc& entry)
{
    return static_cast<uint8_t*>(record) + entry.offset;
}

// Reads a text or byte field through a copy, so a failed read leaves it.
template <class Getter> void ReadThroughCopy(const XmlFieldDesc& entry, uint8_t* field, Getter get)
{
    if (entry.size == 0)
        return;
    auto* copy = static_cast<uint8_t*>(XmlAlloc(entry.size));
    if (copy == nullptr)
        return;
    uint32_t size = entry.size;
    if (get(copy, &size))
        std::memcpy(field, copy, entry.size);
    XmlFree(copy);
}

// Asks for the size, reads into a new block and frees the old string only when the new one is
// complete, so a failure keeps the old value. The old pointer must be NULL or come from XmlAlloc.
void ReadHeapText(XmlDocument* doc, _XML_NODE* section, const wchar_t* name, char** field)
{
    uint32_t size = 0;
    if (!CommGetString(doc, section, name, nullptr, &size) || size == 0)
        return;
    auto* text = static_cast<char*>(XmlAlloc(static_cast<size_t>(size) + 1));
    if (text == nullptr)
        return;
    uint32_t room = size + 1;
    if (!CommGetString(doc, section, name, text, &room)) {
        XmlFree(text);
        return;
    }
    XmlFree(*field);
    *field = text;
}

// The text of a fixed buffer, which need not hold its terminator.
bool SetBoundedText(XmlDocument* doc, _XML_NODE* section, const wchar_t* name, uint32_t type,
                    const uint8_t* field, uint32_t size)
{
    // An 8-byte field filled by 8 characters gets a 9-byte block, so the setter receives a
    // terminated string and a length of 9.
    size_t n = strnlen(reinterpret_cast<const char*>(field), size);
    auto* text = static_cast<char*>(XmlAlloc(n + 1));
    if (text == nullptr)
        return false;
    std::memcpy(text, field, n);
    text[n] = 0;
    bool ok = CommSetValue(doc, section, name, type, text, static_cast<uint32_t>(n + 1)) != 0;
    XmlFree(text);
    return ok;
}

// Walks a table from a section: section entries look their path up (mode
// 3 reads, mode 4 writes) and stop the walk when it is missing or marked
// deleted; nested tables walk their record from the current section; every
// named field goes to visit, whose false makes the result false.
template <class Byte, class Visit>
bool WalkTable(const XmlFieldDesc* table, Byte* record, const char* list, XmlDocument* doc,
               _XML_NODE* section, uint32_t mode, bool writeAll, Visit& visit)
{
    // section is this level's own copy: a section entry inside a nested table moves the nested
    // walk only, and the outer walk goes on where it was.
    bool result = true;
    wchar_t name[kNameBytes];
    for (const XmlFieldDesc* e = table; e->type != XML_FIELD_END; ++e) {
        if (!writeAll && (e->flags & kXmlFieldWriteAllOnly) != 0)
            continue;
        // Nested entries are handled before the name check because they need no name; a failure
        // inside is noted while the outer walk goes on.
        if (e->type == XML_FIELD_NESTED) {
            if (e->nested != nullptr &&
                !WalkTable(e->nested, record + e->offset, list, doc, section, mode, writeAll, visit))
                result = false;
            continue;
        }
        if (e->type > XML_FIELD_HEAP_TEXT)
            continue;
        EntryName(*e, list, name);
        if (name[0] == 0)
            continue;
        if (e->type == XML_FIELD_SECTION) {
            // The lookup gets NULL instead of the current section, so section paths do not build
            // on one another. Fields visited before a missing section keep their effect.
            section = XmlFindPath(doc, nullptr, name, mode, 0);
            if (section == nullptr || !PassesDeleteCheck(doc, section, name))
                return false;
        } else if (!visit(*e, record + e->offset, section, name)) {
            result = false;
        }
    }
    return result;
}

// NULL when the document has no root either; XmlMapRead and XmlMapWrite refuse that before
// walking.
_XML_NODE* StartSection(XmlDocument* doc, _XML_NODE* start)
{
    return start != nullptr ? start : XmlGetRoot(doc);
}

bool WriteRoot(XmlDocument* doc)
{
    return XmlGetRoot(doc) != nullptr || XmlCreateRoot(doc, L"PELK") != nullptr;
}

} // namespace

// Old contents are overwritten, not freed: a record that already owns heap strings needs
// XmlMapFree first. Section entries fall to the default case and touch nothing.
void XmlMapSetDefaults(const XmlFieldDesc* table, void* record)
{
    if (table == nullptr || record == nullptr)
        return;
    for (const XmlFieldDesc* e = table; e->type != XML_FIELD_END; ++e) {
        uint8_t* field = Field(record, *e);
        switch (e->type) {
        case XML_FIELD_NESTED:
            XmlMapSetDefaults(e->nested, field);
            break;
        case XML_FIELD_U32: {
            // The number sits in the pointer itself, which is not dereferenced; memcpy stores it
            // at whatever alignment the field's offset gives.
            auto value = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(e->defaultValue));
            std::memcpy(field, &value, sizeof value);
            break;
        }
        case XML_FIELD_BYTES:
            if (e->defaultValue != nullptr)
                std::memcpy(field, e->defaultValue, e->size);
            else
                std::memset(field, 0, e->size);
            break;
        case XML_FIELD_TEXT:
        case XML_FIELD_PASS:
            TuStrCopy(reinterpret_cast<char*>(field), e->size,
                      e->defaultValue != nullptr ? static_cast<const char*>(e->defaultValue) : "");
            break;
        case XML_FIELD_HEAP_TEXT: {
            // An empty default and a failed allocation both store NULL, which XmlMapWrite later
            // writes as an empty string.
            const auto* text = static_cast<const char*>(e->defaultValue);
            char* copy = nullptr;
            if (text != nullptr && text[0] != 0) {
                size_t n = std::strlen(text) + 1;
                copy = static_cast<char*>(XmlAlloc(n));
                if (copy != nullptr)
                    std::memcpy(copy, text, n);
            }
            std::memcpy(field, &copy, sizeof copy);
            break;
        }
        default:
            break;
        }
    }
}

bool XmlMapRead(const XmlFieldDesc* table, void* record, const char* list, XmlDocument* doc, _XML_NODE* start)
{
    if (table == nullptr || record == nullptr || doc == nullptr || StartSection(doc, start) == nullptr)
        return false;
    // This visitor answers true in every case, so the result of XmlMapRead turns false only for
    // missing arguments, a document without a starting point, or a section that is missing or
    // fails the delete check. An absent field does not show in it.
    auto read = [doc](const XmlFieldDesc& e, uint8_t* field, _XML_NODE* section, const wchar_t* name) {
        switch (e.type) {
        case XML_FIELD_U32: {
            uint32_t value = 0;
            if (CommGetDword(doc, section, name, &value))
                std::memcpy(field, &value, sizeof value);
            break;
        }
        case XML_FIELD_BYTES:
            ReadThroughCopy(e, field, [&](uint8_t* out, uint32_t* size) {
                return CommGetBinary(doc, section, name, out, size) != 0;
            });
            break;
        case XML_FIELD_TEXT:
            ReadThroughCopy(e, field, [&](uint8_t* out, uint32_t* size) {
                return CommGetString(doc, section, name, reinterpret_cast<char*>(out), size) != 0;
            });
            break;
        case XML_FIELD_PASS:
            ReadThroughCopy(e, field, [&](uint8_t* out, uint32_t* size) {
                return CommGetPass(doc, section, name, reinterpret_cast<char*>(out), size) != 0;
            });
            break;
        case XML_FIELD_HEAP_TEXT: {
            char* text = nullptr;
            std::memcpy(&text, field, sizeof text);
            ReadHeapText(doc, section, name, &text);
            std::memcpy(field, &text, sizeof text);
            break;
        }
        default:
            break;
        }
        // A value that is missing or unreadable leaves its field as it was.
        return true;
    };
    // Reading passes true for writeAll, so entries flagged for full writes only are read as well.
    return WalkTable(table, static_cast<uint8_t*>(record), list, doc, StartSection(doc, start), XML_PATH_FIND,
                     true, read);
}

bool XmlMapWrite(const XmlFieldDesc* table, const void* record, const char* list, XmlDocument* doc,
                 _XML_NODE* start, bool writeAll)
{
    if (table == nullptr || record == nullptr || doc == nullptr || StartSection(doc, start) == nullptr)
        return false;
    // A field that fails makes the result false without ending the walk, so the tree may already
    // hold the record's other fields.
    auto write = [doc](const XmlFieldDesc& e, const uint8_t* field, _XML_NODE* section, const wchar_t* name) {
        switch (e.type) {
        case XML_FIELD_U32:
            return CommSetValue(doc, section, name, COMM_TYPE_DWORD, field, sizeof(uint32_t)) != 0;
        case XML_FIELD_BYTES:
            return CommSetValue(doc, section, name, COMM_TYPE_BINARY, field, e.size) != 0;
        case XML_FIELD_TEXT:
            return SetBoundedText(doc, section, name, COMM_TYPE_STRING, field, e.size);
        case XML_FIELD_PASS:
            return SetBoundedText(doc, section, name, COMM_TYPE_PASS, field, e.size);
        case XML_FIELD_HEAP_TEXT: {
            const char* text = nullptr;
            std::memcpy(&text, field, sizeof text);
            if (text == nullptr)
                text = "";
            return CommSetValue(doc, section, name, COMM_TYPE_STRING, text,
                                static_cast<uint32_t>(std::strlen(text) + 1)) != 0;
        }
        default:
            return true;
        }
    };
    return WalkTable(table, static_cast<const uint8_t*>(record), list, doc, StartSection(doc, start),
                     XML_PATH_FIND_OR_CREATE, writeAll, write);
}

bool XmlMapReadText(const XmlFieldDesc* table, void* record, const char* list, const void* text,
                    size_t length)
{
    if (text == nullptr || length == 0)
        return false;
    XmlDocument* doc = XmlCreateDocument(0);
    if (doc == nullptr)
        return false;
    bool ok = XmlParseMemory(doc, text, length) == XML_OK && XmlMapRead(table, record, list, doc, nullptr);
    // The values read lie in the record or in heap blocks of its own, so the document can go at
    // once.
    XmlFreeDocument(doc);
    return ok;
}

bool XmlMapReadFile(const XmlFieldDesc* table, void* record, const char* list, const char* path)
{
    XmlDocument* doc = XmlOpenFile(path, XML_OPEN_READ, 0, 0, 0, nullptr);
    if (doc == nullptr)
        return false;
    bool ok = XmlParseOpened(doc) == XML_OK && XmlMapRead(table, record, list, doc, nullptr);
    XmlFreeDocument(doc);
    return ok;
}

bool XmlMapWriteText(const XmlFieldDesc* table, const void* record, const char* list, char* text,
                     uint32_t* size)
{
    if (text == nullptr || size == nullptr || *size == 0)
        return false;
    XmlDocument* doc = XmlCreateDocument(0);
    if (doc == nullptr)
        return false;
    // Text that does not parse leaves no root: the record is written under a new one.
    (void)XmlParseMemory(doc, text, strnlen(text, *size));
    if (!WriteRoot(doc) || !XmlMapWrite(table, record, list, doc, nullptr, true)) {
        XmlFreeDocument(doc);
        *size = 0;
        return false;
    }
    // The result is built aside, so text changes only on success. If 100 bytes are offered and 140
    // needed, text stays as it was, *size becomes 140 and the answer is false; any other failure
    // of this step sets *size to 0.
    auto* temp = static_cast<char*>(XmlAlloc(*size));
    uint32_t needed = *size;
    int r = temp != nullptr ? XmlWriteToBuffer(doc, XmlGetRoot(doc), temp, &needed) : XML_FAILED;
    XmlFreeDocument(doc);
    bool ok = false;
    if (r == XML_OK) {
        std::memcpy(text, temp, needed);
        *size = needed;
        ok = true;
    } else {
        *size = r == XML_BUFFER_TOO_SMALL ? needed : 0;
    }
    XmlFree(temp);
    return ok;
}

bool XmlMapWriteFile(const XmlFieldDesc* table, const void* record, const char* list, const char* path)
{
    XmlDocument* doc = XmlOpenFile(path, XML_OPEN_WRITE, 0, 0, 0, nullptr);
    if (doc == nullptr)
        return false;
    if (XmlParseOpened(doc) != XML_OK) {
        // Only a file with nothing in it may be given a root of our own.
        const XmlTextBuffer& source = doc->source;
        bool blank = true;
        // strchr also finds the NUL that ends the set, so a zero byte needs its own test to count
        // as content.
        for (uint32_t i = 0; i < source.length && blank; ++i)
            blank = std::strchr(" \t\r\n", source.data[i]) != nullptr && source.data[i] != 0;
        if (!blank || XmlCreateRoot(doc, L"PELK") == nullptr) {
            XmlFreeDocument(doc);
            return false;
        }
    }
    bool ok = XmlMapWrite(table, record, list, doc, nullptr, true);
    // The close stands first in the test so that it runs either way: it writes the tree back and
    // frees the document even when a field failed, and the answer is then false.
    return XmlCloseDocument(doc) == XML_OK && ok;
}

void XmlMapFree(const XmlFieldDesc* table, void* record)
{
    if (table == nullptr || record == nullptr)
        return;
    for (const XmlFieldDesc* e = table; e->type != XML_FIELD_END; ++e) {
        uint8_t* field = Field(record, *e);
        if (e->type == XML_FIELD_NESTED) {
            XmlMapFree(e->nested, field);
        } else if (e->type == XML_FIELD_HEAP_TEXT) {
            char* text = nullptr;
            std::memcpy(&text, field, sizeof text);
            XmlFree(text);
            // Storing NULL back makes a second call do nothing and lets the record be filled
            // again.
            text = nullptr;
            std::memcpy(field, &text, sizeof text);
        }
    }
}

// A nested entry counts as the entries of its own table: a section, a number and a nested table of
// three give 1 + 1 + 3 = 5.
uint32_t XmlMapCount(const XmlFieldDesc* table)
{
    uint32_t count = 0;
    for (const XmlFieldDesc* e = table; e != nullptr && e->type != XML_FIELD_END; ++e)
        count += e->type == XML_FIELD_NESTED ? XmlMapCount(e->nested) : 1;
    return count;
}

// Finds the furthest end, not a sum: an entry at offset 8 of size 4 ends at 12, a nested one at 16
// whose table extends to 20 ends at 36, so the extent is 36.
uint32_t XmlMapExtent(const XmlFieldDesc* table)
{
    uint32_t extent = 0;
    for (const XmlFieldDesc* e = table; e != nullptr && e->type != XML_FIELD_END; ++e) {
        uint32_t end = e->offset + (e->type == XML_FIELD_NESTED ? XmlMapExtent(e->nested) : e->size);
        if (end > extent)
            extent = end;
    }
    return extent;
}

// Answers 1 with the new text in out, or 0 with out emptied when the result equals the text or an
// argument is missing. The replacement runs in out itself, so outSize limits it as well.
int XmlMapSubstitute(const char* list, const char* text, char* out, size_t outSize)
{
    if (out == nullptr || outSize == 0)
        return 0;
    out[0] = 0;
    if (list == nullptr || text == nullptr)
        return 0;
    TuStrCopy(out, outSize, text);
    TuStrReplacePairs(out, outSize, list);
    if (std::strcmp(out, text) != 0)
        return 1;
    out[0] = 0;
    return 0;
}

// A text whose substitution comes out empty counts as having no placeholders.
bool XmlMapHasPlaceholders(const char* list, const char* text)
{
    char buffer[kPlaceholderBuffer];
    return XmlMapSubstitute(list, text, buffer, sizeof buffer) == 1 && buffer[0] != 0;
}
