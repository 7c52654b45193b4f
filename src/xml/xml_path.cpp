/*
 * Walks a backslash-separated path through the element tree and finds or makes the element for
 * each segment, as the mode says. XmlFindPath cuts out one segment at a time and passes it to
 * XmlFindOrCreateChild, which sends a segment with filters on to XmlFindOrCreateFiltered. Finding
 * and creating both read the filters through XmlParseFilter, whose cursor becomes NULL behind the
 * last one. The buffers it fills are reused from filter to filter and freed by whoever holds them.
 */
#include "xml/xml_path.h"

#include <cwchar>

#include "base/tu_string.h"
#include "xml/xml_heap.h"
#include "xml/xml_internal.h"

using namespace xml_detail;

namespace {

// The wide text [begin, end) NUL-terminated into buffer, grown as needed.
bool Assign(XmlWideBuffer* buffer, const wchar_t* begin, const wchar_t* end)
{
    size_t n = static_cast<size_t>(end - begin);
    if (n + 1 > UINT32_MAX)
        return false;
    // A shorter text reuses the block. When memory runs out the buffer keeps its old pointer and
    // capacity.
    if (buffer->data == nullptr || buffer->capacity < n + 1) {
        auto* data = static_cast<wchar_t*>(XmlRealloc(buffer->data, (n + 1) * sizeof(wchar_t)));
        if (data == nullptr)
            return false;
        buffer->data = data;
        buffer->capacity = static_cast<uint32_t>(n + 1);
    }
    std::wmemcpy(buffer->data, begin, n);
    buffer->data[n] = 0;
    return true;
}

// Gives the terminating NUL when c is absent, so the result can serve as the end of a range
// without a test.
const wchar_t* FindOr(const wchar_t* text, wchar_t c)
{
    const wchar_t* hit = std::wcschr(text, c);
    return hit != nullptr ? hit : text + std::wcslen(text);
}

struct FilterBuffers
{
    XmlWideBuffer name{nullptr, 0};
    XmlWideBuffer value{nullptr, 0};
    ~FilterBuffers()
    {
        XmlFree(name.data);
        XmlFree(value.data);
    }
};

_XML_NODE* CreateFiltered(XmlDocument* doc, _XML_NODE* parent, const wchar_t* name, const wchar_t* filters)
{
    _XML_NODE* element = XmlAddChild(doc, parent, name);
    if (element == nullptr)
        return nullptr;
    FilterBuffers buffers;
    const wchar_t* cursor = filters;
    // The numeric mark is not asked for: ID=#02000104 is stored as plain 2000104, which the same
    // filter matches again in XmlFindFiltered.
    while (cursor != nullptr) {
        if (!XmlParseFilter(&cursor, &buffers.name, &buffers.value, nullptr) ||
            XmlSetAttribute(doc, element, buffers.name.data, buffers.value.data) != XML_OK) {
            // A half-made element would be found later as if it were whole.
            (void)XmlDeleteNode(doc, element); // just appended: it is in the list
            return nullptr;
        }
    }
    return element;
}

} // namespace

int XmlParseFilter(const wchar_t** cursor, XmlWideBuffer* name, XmlWideBuffer* value, int* numeric)
{
    if (numeric != nullptr)
        *numeric = 0;
    if (cursor == nullptr)
        return 0;
    const wchar_t* text = *cursor;
    const wchar_t* eq = text != nullptr ? std::wcschr(text, L'=') : nullptr;
    if (eq == nullptr || name == nullptr || value == nullptr) {
        *cursor = nullptr;
        return 0;
    }
    // When memory runs out the cursor stays where it is, so a caller must stop on the result 0 and
    // not wait for a NULL cursor.
    if (!Assign(name, text, eq))
        return 0;
    const wchar_t* begin = eq + 1;
    const wchar_t* end = nullptr;
    const wchar_t* rest = nullptr; // the filter's end: ";" or the NUL
    // Quotes let a value hold ";": A="x;y";B=1 gives x;y and leaves the cursor at B=1. The closing
    // quote counts only in front of ";" or the end; otherwise the value is taken as unquoted and
    // keeps its quotes.
    if (*begin == L'"') {
        const wchar_t* close = std::wcschr(begin + 1, L'"');
        if (close != nullptr && (close[1] == L';' || close[1] == 0)) {
            end = close;
            rest = close + 1;
            ++begin;
        }
    } else if (*begin == L'#') {
        ++begin;
        rest = FindOr(begin, L';');
        // The last digit stays, so #000 gives 0 and not an empty value.
        while (*begin == L'0' && begin + 1 < rest)
            ++begin;
        end = rest;
        if (numeric != nullptr)
            *numeric = 1;
    }
    if (end == nullptr) {
        rest = FindOr(begin, L';');
        end = rest;
    }
    if (!Assign(value, begin, end))
        return 0;
    *cursor = *rest == L';' ? rest + 1 : nullptr;
    return 1;
}

_XML_NODE* XmlFindFiltered(XmlDocument* doc, _XML_NODE* parent, const wchar_t* name, const wchar_t* filters,
                           int ignorePrefix)
{
    if (doc == nullptr || parent == nullptr || name == nullptr || filters == nullptr)
        return nullptr;
    FilterBuffers buffers;
    for (_XML_NODE* child = parent->firstChild; child != nullptr; child = child->next) {
        if (child->type != XML_NODE_ELEMENT || !NameMatches(child->name, name, ignorePrefix != 0))
            continue;
        const wchar_t* cursor = filters;
        for (;;) {
            int numeric = 0;
            // A list entry without "=" ends the whole search and not just the test of this child.
            if (!XmlParseFilter(&cursor, &buffers.name, &buffers.value, &numeric))
                return nullptr;
            _XML_NODE* attr = XmlFindAttribute(child, buffers.name.data, nullptr, nullptr);
            if (attr == nullptr)
                break;
            wchar_t* stored = nullptr;
            uint32_t size = 0;
            // The first call, without a buffer, asks for the size in wide characters; the second
            // fills the block allocated from it.
            if (XmlGetNodeValue(doc, attr, nullptr, &size) != XML_OK ||
                (stored = static_cast<wchar_t*>(XmlAlloc(size * sizeof(wchar_t)))) == nullptr ||
                XmlGetNodeValue(doc, attr, stored, &size) != XML_OK) {
                XmlFree(stored);
                return nullptr;
            }
            const wchar_t* v = stored;
            // The filter's value has lost its leading zeros, so the stored one must too: a stored
            // 007 matches #7.
            if (numeric)
                while (*v == L'0' && v[1] != 0)
                    ++v;
            bool match = TuWcsCaseCmp(v, buffers.value.data) == 0;
            XmlFree(stored);
            if (!match)
                break;
            // A NULL cursor after a match means that this was the last filter, so the child
            // satisfies the whole list.
            if (cursor == nullptr)
                return child;
        }
    }
    return nullptr;
}

_XML_NODE* XmlFindOrCreateFiltered(XmlDocument* doc, _XML_NODE* parent, const wchar_t* name,
                                   const wchar_t* filters, uint32_t mode, int ignorePrefix)
{
    if (doc == nullptr || parent == nullptr || name == nullptr || filters == nullptr)
        return nullptr;
    switch (mode) {
    case XML_PATH_FIND:
        return XmlFindFiltered(doc, parent, name, filters, ignorePrefix);
    case XML_PATH_FIND_OR_CREATE:
        if (_XML_NODE* found = XmlFindFiltered(doc, parent, name, filters, 0))
            return found;
        return CreateFiltered(doc, parent, name, filters);
    case XML_PATH_CREATE:
    case XML_PATH_CREATE_ALWAYS:
        return CreateFiltered(doc, parent, name, filters);
    default:
        return nullptr;
    }
}

_XML_NODE* XmlFindOrCreateChild(XmlDocument* doc, _XML_NODE* parent, const wchar_t* segment, uint32_t mode,
                                int ignorePrefix)
{
    if (doc == nullptr || parent == nullptr || segment == nullptr)
        return nullptr;
    const wchar_t* semicolon = std::wcschr(segment, L';');
    if (semicolon != nullptr) {
        XmlWideBuffer name{nullptr, 0};
        if (!Assign(&name, segment, semicolon))
            return nullptr;
        _XML_NODE* found = XmlFindOrCreateFiltered(doc, parent, name.data, semicolon + 1, mode, ignorePrefix);
        XmlFree(name.data);
        return found;
    }
    switch (mode) {
    case XML_PATH_FIND:
        return XmlFindChild(parent, segment, nullptr, ignorePrefix);
    case XML_PATH_FIND_OR_CREATE:
        if (_XML_NODE* found = XmlFindChild(parent, segment, nullptr, 0))
            return found;
        return XmlAddChild(doc, parent, segment);
    case XML_PATH_CREATE:
    case XML_PATH_CREATE_ALWAYS:
        return XmlAddChild(doc, parent, segment);
    default:
        return nullptr;
    }
}

_XML_NODE* XmlFindPath(XmlDocument* doc, _XML_NODE* start, const wchar_t* path, uint32_t mode,
                       int ignorePrefix)
{
    if (doc == nullptr || path == nullptr)
        return nullptr;
    _XML_NODE* current = start != nullptr ? start : XmlGetRoot(doc);
    if (current == nullptr)
        return nullptr;
    wchar_t segment[kXmlSegmentMax + 1];
    const wchar_t* rest = path;
    for (;;) {
        // Moves the separator past quoted parts. In A;N="x\y"\B the first backslash lies between
        // the quotes, so the search resumes at the closing quote and finds the one before B. A
        // quote that is never closed protects nothing.
        const wchar_t* bs = std::wcschr(rest, L'\\');
        const wchar_t* from = rest;
        while (bs != nullptr) {
            const wchar_t* quote = std::wcschr(from, L'"');
            if (quote == nullptr || quote > bs)
                break;
            const wchar_t* close = std::wcschr(quote + 1, L'"');
            if (close == nullptr)
                break;
            bs = std::wcschr(close, L'\\');
            from = close + 1;
        }
        const wchar_t* end = bs != nullptr ? bs : rest + std::wcslen(rest);
        size_t n = static_cast<size_t>(end - rest);
        // An empty path and a leading, doubled or trailing backslash all give an empty segment and
        // fail. A segment of 511 characters just fits with its NUL.
        if (n == 0 || n > kXmlSegmentMax)
            return nullptr;
        std::wmemcpy(segment, rest, n);
        segment[n] = 0;
        // The mode holds for each segment: XML_PATH_CREATE makes a new element at every level, not
        // just the last. Elements made for earlier segments stay when a later one fails.
        current = XmlFindOrCreateChild(doc, current, segment, mode, ignorePrefix);
        if (current == nullptr || bs == nullptr)
            return current;
        rest = bs + 1;
    }
}
