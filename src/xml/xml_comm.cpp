/*
 * Builds, reads and merges message documents: a root QAL32_COMM, an ITEM with a NAME, and below it
 * DATA, a set of NODE elements with NAME, TYPE and VALUE. CommCreate or CommOpen yields a handle
 * that owns the document and points at DATA; value calls then take that document and a set, and
 * CommSerialize and CommClose end the path. Access by exact name goes through CommFindNode, so the
 * first node of a name counts, whatever its case. Typed values pass through the attribute codec,
 * while CommMerge moves their stored text unchanged. The int results are 1 for success, the
 * reverse of XmlResult.
 */
#include "xml/xml_comm.h"

#include <cstring>
#include <cwchar>

#include "base/tu_string.h"
#include "xml/xml_attr_codec.h"
#include "xml/xml_file.h"
#include "xml/xml_heap.h"
#include "xml/xml_internal.h"
#include "xml/xml_text.h"

namespace {

constexpr wchar_t kNode[] = L"NODE";
constexpr wchar_t kName[] = L"NAME";
constexpr wchar_t kType[] = L"TYPE";
constexpr wchar_t kValue[] = L"VALUE";
// With the NUL: lookups pass over a node whose NAME has more than 63 characters.
constexpr uint32_t kNodeNameSize = 64;
constexpr uint32_t kTypeSize = 32;
constexpr uint32_t kMergeBuffer = 1024;

// NAME of a NODE, when present and shorter than size.
bool ReadName(XmlDocument* doc, _XML_NODE* node, wchar_t* out, uint32_t size)
{
    uint32_t room = size;
    return XmlGetAttribute(doc, node, kName, out, &room) == XML_OK;
}

// Appends without looking for the name, so a set can hold it twice. A node that cannot be named is
// taken out again.
_XML_NODE* NewNode(XmlDocument* doc, _XML_NODE* set, const wchar_t* name)
{
    _XML_NODE* node = XmlAddChild(doc, set, kNode);
    if (node == nullptr)
        return nullptr;
    if (XmlSetAttribute(doc, node, kName, name) != XML_OK) {
        (void)XmlDeleteNode(doc, node); // just appended: it is in the list
        return nullptr;
    }
    return node;
}

// The node of that NAME, or a new one; created tells which.
_XML_NODE* FindOrAdd(XmlDocument* doc, _XML_NODE* set, const wchar_t* name)
{
    _XML_NODE* node = CommFindNode(doc, set, name);
    return node != nullptr ? node : NewNode(doc, set, name);
}

_XML_NODE* AddTyped(XmlDocument* doc, _XML_NODE* set, const wchar_t* name, uint32_t type)
{
    _XML_NODE* node = NewNode(doc, set, name);
    if (node == nullptr)
        return nullptr;
    if (XmlSetAttribute(doc, node, kType, kCommTypeNames[type]) != XML_OK) {
        (void)XmlDeleteNode(doc, node); // just appended: it is in the list
        return nullptr;
    }
    return node;
}

_XML_NODE* TypedNode(XmlDocument* doc, _XML_NODE* set, const wchar_t* name, uint32_t mode, uint32_t type)
{
    if (doc == nullptr || set == nullptr || name == nullptr)
        return nullptr;
    // Only the first node of the name is looked at. One of another type counts as not found, so
    // the creating modes then add a second node of that name.
    _XML_NODE* found = CommFindNode(doc, set, name);
    if (found != nullptr && CommGetType(doc, found) != type)
        found = nullptr;
    switch (mode) {
    case COMM_NODE_CREATE_NEW:
        return found != nullptr ? nullptr : AddTyped(doc, set, name, type);
    case COMM_NODE_CREATE:
        return AddTyped(doc, set, name, type);
    case COMM_NODE_FIND:
        return found;
    case COMM_NODE_FIND_OR_CREATE:
        return found != nullptr ? found : AddTyped(doc, set, name, type);
    default:
        return nullptr;
    }
}

// A NODE of the set that has the given type.
_XML_NODE* NodeOfType(XmlDocument* doc, _XML_NODE* set, const wchar_t* name, uint32_t type)
{
    _XML_NODE* node = CommFindNode(doc, set, name);
    return node != nullptr && CommGetType(doc, node) == type ? node : nullptr;
}

// A getter with a size: the NODE must have the type, else size 0 and 0.
template <class Codec>
int SizedGet(XmlDocument* doc, _XML_NODE* set, const wchar_t* name, uint32_t type, uint32_t* size,
             Codec codec)
{
    if (size == nullptr)
        return 0;
    _XML_NODE* node = NodeOfType(doc, set, name, type);
    if (node == nullptr) {
        *size = 0;
        return 0;
    }
    return codec(node) == XML_OK;
}

void FreeHandle(CommHandle* handle)
{
    XmlFreeDocument(handle->doc);
    XmlFree(handle);
}

// Takes over doc in every case: when no handle can be had, it frees the document, so callers
// return the result as it is.
CommHandle* NewHandle(XmlDocument* doc, _XML_NODE* data)
{
    auto* handle = static_cast<CommHandle*>(XmlAlloc(sizeof(CommHandle)));
    if (handle == nullptr) {
        XmlFreeDocument(doc);
        return nullptr;
    }
    handle->doc = doc;
    handle->data = data;
    return handle;
}

bool Reserve(wchar_t*& buffer, uint32_t& capacity, uint32_t wanted)
{
    if (wanted <= capacity)
        return true;
    auto* bigger = static_cast<wchar_t*>(XmlRealloc(buffer, static_cast<size_t>(wanted) * sizeof(wchar_t)));
    // buffer and capacity change only after success, so CommMerge still holds a block it can free.
    if (bigger == nullptr)
        return false;
    buffer = bigger;
    capacity = wanted;
    return true;
}

// Copies the NODE elements first, descending into subnodes, then the other elements if asked. The
// first failure stops it, and what was copied by then stays in the target. buffer and capacity are
// shared by all levels, so a block enlarged deep down is used further up too.
bool MergeAt(XmlDocument* dstDoc, _XML_NODE* dstSet, XmlDocument* srcDoc, _XML_NODE* srcSet, int overwrite,
             int recurse, int copyOthers, int createMode, uint32_t depth, wchar_t*& buffer,
             uint32_t& capacity)
{
    if (depth > kXmlMaxDepth)
        return false;
    // Nodes appended while merging a set into itself are not visited again.
    _XML_NODE* last = xml_detail::LastChild(srcSet);
    wchar_t name[kNodeNameSize];
    for (_XML_NODE* node = srcSet->firstChild; node != nullptr; node = node == last ? nullptr : node->next) {
        if (node->type != XML_NODE_ELEMENT || TuWcsCaseCmp(node->name, kNode) != 0 ||
            !ReadName(srcDoc, node, name, kNodeNameSize))
            continue;
        uint32_t type = CommGetType(srcDoc, node);
        // Without overwrite an existing name is skipped whole: a subnode is not even entered, so
        // new entries below it are not added.
        if (!overwrite && CommFindNode(dstDoc, dstSet, name) != nullptr)
            continue;
        const wchar_t* text = nullptr;
        if (type == COMM_TYPE_XML) {
            _XML_NODE* target = CommXmlNode(dstDoc, dstSet, name, COMM_NODE_FIND_OR_CREATE);
            if (target == nullptr || XmlCopyChildren(dstDoc, target, srcDoc, node) != XML_OK)
                return false;
        } else if (type == COMM_TYPE_SUBNODE) {
            // Without recurse a subnode new to the target still arrives, but empty, through
            // CommSetRaw below.
            if (recurse) {
                // createMode applies to this level only: the nested call passes 0, so deeper
                // subnodes are found or created by name.
                _XML_NODE* target = CommSubnode(dstDoc, dstSet, name,
                                                createMode ? COMM_NODE_CREATE : COMM_NODE_FIND_OR_CREATE);
                if (target == nullptr || !MergeAt(dstDoc, target, srcDoc, node, overwrite, recurse,
                                                  copyOthers, 0, depth + 1, buffer, capacity))
                    return false;
            }
        } else if (type != COMM_TYPE_EMPTY) {
            uint32_t size = 0;
            // The first call asks for the size. An empty text still counts its NUL, so 0 means
            // there is no VALUE, and such a node ends the merge with a failure.
            if (!CommGetValueText(srcDoc, srcSet, name, nullptr, nullptr, &size) || size == 0 ||
                !Reserve(buffer, capacity, size))
                return false;
            size = capacity;
            if (!CommGetValueText(srcDoc, srcSet, name, nullptr, buffer, &size))
                return false;
            text = buffer;
        }
        // For EMPTY, SUBNODE and XML the text is ignored and only TYPE is set, so the empty text
        // serves them.
        if (!CommSetRaw(dstDoc, dstSet, name, type, text != nullptr ? text : L""))
            return false;
    }
    if (copyOthers && last != nullptr) {
        // overwrite is not consulted for these elements. The stop at last keeps a set merged into
        // itself from reading its own additions.
        for (_XML_NODE* child = srcSet->firstChild; child != nullptr; child = child->next) {
            if (child->type == XML_NODE_ELEMENT && TuWcsCaseCmp(child->name, kNode) != 0 &&
                XmlCopyElement(dstDoc, dstSet, child->name, srcDoc, child, 1) == nullptr)
                return false;
            if (child == last)
                break;
        }
    }
    return true;
}

} // namespace

// Indexed by the COMM_TYPE_ values, and CommGetType returns the index it finds, so the order must
// follow them.
const wchar_t* const kCommTypeNames[kCommTypeCount] = {L"EMPTY",   L"DWORD", L"STRING", L"BINARY",
                                                       L"SUBNODE", L"PASS",  L"XML",    L"ULONGLONG"};

CommHandle* CommCreate(const wchar_t* itemName, uint32_t pluginId)
{
    if (itemName == nullptr)
        return nullptr;
    XmlDocument* doc = XmlCreateDocument(0);
    if (doc == nullptr)
        return nullptr;
    _XML_NODE* root = XmlCreateRoot(doc, L"QAL32_COMM");
    _XML_NODE* item = root != nullptr ? XmlAddChild(doc, root, L"ITEM") : nullptr;
    _XML_NODE* data = nullptr;
    // data stays NULL when any step failed, which leaves one place for the cleanup. A pluginId of
    // 0 writes no PLUGIN; 26 is written as "1A".
    if (item != nullptr && XmlSetAttribute(doc, item, kName, itemName) == XML_OK &&
        (pluginId == 0 || XmlSetAttrU32(doc, item, L"PLUGIN", pluginId) == XML_OK))
        data = XmlAddChild(doc, item, L"DATA");
    if (data == nullptr) {
        XmlFreeDocument(doc);
        return nullptr;
    }
    return NewHandle(doc, data);
}

CommHandle* CommOpen(const void* text, size_t length, wchar_t* nameOut, uint32_t nameSize, int copy)
{
    XmlDocument* doc = XmlCreateDocument(0);
    if (doc == nullptr)
        return nullptr;
    _XML_NODE* item = nullptr;
    if (XmlParseMemory(doc, text, length) == XML_OK)
        item = XmlFindChild(XmlGetRoot(doc), L"ITEM", nullptr, 0);
    if (item != nullptr && copy) {
        XmlDocument* own = XmlCreateDocument(0);
        _XML_NODE* root = own != nullptr ? XmlCreateRoot(own, L"QAL32_COMM") : nullptr;
        // Only this ITEM moves to the new document. The old one is freed after the copy, because
        // item and its name belong to it.
        _XML_NODE* copied = root != nullptr ? XmlCopyElement(own, root, item->name, doc, item, 1) : nullptr;
        XmlFreeDocument(doc);
        doc = own;
        item = copied;
    }
    if (item != nullptr && nameOut != nullptr) {
        // Set before the read, which may fail; a missing or too long NAME then makes the whole
        // open fail.
        if (nameSize > 0)
            nameOut[0] = 0;
        if (!ReadName(doc, item, nameOut, nameSize))
            item = nullptr;
    }
    _XML_NODE* data = item != nullptr ? XmlFindChild(item, L"DATA", nullptr, 0) : nullptr;
    if (data == nullptr) {
        XmlFreeDocument(doc);
        return nullptr;
    }
    return NewHandle(doc, data);
}

int CommSerialize(CommHandle* handle, char* buffer, uint32_t* size)
{
    if (handle == nullptr || size == nullptr)
        return 0;
    int result = XmlWriteToBuffer(handle->doc, XmlGetRoot(handle->doc), buffer, size);
    if (result == XML_OK)
        return 1;
    // XML_FAILED is marked by size 0; any other failure keeps the size as XmlWriteToBuffer left
    // it.
    if (result == XML_FAILED)
        *size = 0;
    return 0;
}

void CommClose(CommHandle* handle)
{
    if (handle != nullptr)
        FreeHandle(handle);
}

_XML_NODE* CommFindNode(XmlDocument* doc, _XML_NODE* set, const wchar_t* name)
{
    if (doc == nullptr || set == nullptr || name == nullptr)
        return nullptr;
    uintptr_t cursor = 0;
    wchar_t stored[kNodeNameSize];
    while (_XML_NODE* node = XmlFindChild(set, kNode, &cursor, 0))
        if (ReadName(doc, node, stored, kNodeNameSize) && TuWcsCaseCmp(stored, name) == 0)
            return node;
    return nullptr;
}

// Compares without regard to case. Only the part before the first "*" counts: "AB*" and "AB*CD"
// both match "abxyz", "*" alone matches every name, and a pattern without a star must equal the
// whole name.
int CommNameMatches(const wchar_t* pattern, const wchar_t* name)
{
    if (pattern == nullptr || name == nullptr)
        return 0;
    const wchar_t* star = std::wcschr(pattern, L'*');
    if (star == nullptr)
        return TuWcsCaseCmp(pattern, name) == 0;
    size_t prefix = static_cast<size_t>(star - pattern);
    return prefix == 0 || TuWcsNCaseCmp(pattern, name, prefix) == 0;
}

// The caller's cursor carries the position, so repeated calls step through the matches. nameOut is
// also the work buffer: after a result of 0 it may hold the name of a node that did not match.
int CommFindNodeEx(XmlDocument* doc, _XML_NODE* set, const wchar_t* pattern, uintptr_t* cursor,
                   wchar_t* nameOut, uint32_t nameSize, uint32_t* type, _XML_NODE** node)
{
    if (doc == nullptr || set == nullptr || nameOut == nullptr)
        return 0;
    while (_XML_NODE* n = XmlFindChild(set, kNode, cursor, 0)) {
        if (!ReadName(doc, n, nameOut, nameSize))
            continue;
        // Tried both ways round, so a star in the stored name works too: a NODE named "Net*" is
        // found with the pattern "Network". A NULL pattern takes any node with a readable name.
        if (pattern != nullptr && !CommNameMatches(pattern, nameOut) && !CommNameMatches(nameOut, pattern))
            continue;
        if (type != nullptr)
            *type = CommGetType(doc, n);
        if (node != nullptr)
            *node = n;
        return 1;
    }
    return 0;
}

int CommHasNode(XmlDocument* doc, _XML_NODE* set, const wchar_t* pattern)
{
    uintptr_t cursor = 0;
    wchar_t name[kNodeNameSize];
    return CommFindNodeEx(doc, set, pattern, &cursor, name, kNodeNameSize, nullptr, nullptr);
}

uint32_t CommGetType(XmlDocument* doc, _XML_NODE* node)
{
    wchar_t text[kTypeSize];
    uint32_t size = kTypeSize;
    if (XmlGetAttribute(doc, node, kType, text, &size) != XML_OK)
        return COMM_TYPE_EMPTY;
    // Starts at 1 because EMPTY is the fallback: a missing, overlong or unknown TYPE gives it as
    // well.
    for (uint32_t t = 1; t < kCommTypeCount; ++t)
        if (TuWcsCaseCmp(text, kCommTypeNames[t]) == 0)
            return t;
    return COMM_TYPE_EMPTY;
}

int CommGetValueText(XmlDocument* doc, _XML_NODE* set, const wchar_t* name, uint32_t* type, wchar_t* out,
                     uint32_t* size)
{
    _XML_NODE* node = CommFindNode(doc, set, name);
    if (node == nullptr || size == nullptr)
        return 0;
    if (type != nullptr)
        *type = CommGetType(doc, node);
    // Without VALUE a size query succeeds with 0, which differs from the 1 of an empty text; a
    // call with a buffer fails.
    if (XmlFindAttribute(node, kValue, nullptr, nullptr) == nullptr) {
        if (out != nullptr)
            return 0;
        *size = 0;
        return 1;
    }
    return XmlGetAttribute(doc, node, kValue, out, size) == XML_OK;
}

int CommGetValue(XmlDocument* doc, _XML_NODE* set, const wchar_t* name, uint32_t* type, void* out,
                 uint32_t* size)
{
    _XML_NODE* node = CommFindNode(doc, set, name);
    if (node == nullptr || size == nullptr)
        return 0;
    uint32_t t = CommGetType(doc, node);
    if (type != nullptr)
        *type = t;
    switch (t) {
    case COMM_TYPE_DWORD: {
        uint32_t value = 0;
        // A size query for a DWORD sets the size to 4 but returns 0, while one for a string can
        // return 1.
        if (*size < sizeof value || out == nullptr) {
            *size = sizeof value;
            return 0;
        }
        if (XmlGetAttrU32(doc, node, kValue, &value) != XML_OK) {
            *size = 0;
            return 0;
        }
        std::memcpy(out, &value, sizeof value);
        *size = sizeof value;
        return 1;
    }
    case COMM_TYPE_STRING:
        return XmlGetAttrString(doc, node, kValue, static_cast<char*>(out), size) == XML_OK;
    case COMM_TYPE_PASS:
        return XmlGetAttrPass(doc, node, kValue, static_cast<char*>(out), size) == XML_OK;
    case COMM_TYPE_BINARY:
        // Any failure gives size 0 here, even a buffer that is too small; CommGetBinary keeps the
        // needed size instead.
        if (XmlGetAttrBinary(doc, node, kValue, static_cast<uint8_t*>(out), size) == XML_OK)
            return 1;
        *size = 0;
        return 0;
    // ULONGLONG lands here too and is read with CommGetUlonglong.
    default:
        *size = 0;
        return 0;
    }
}

int CommGetDword(XmlDocument* doc, _XML_NODE* set, const wchar_t* name, uint32_t* value)
{
    _XML_NODE* node = NodeOfType(doc, set, name, COMM_TYPE_DWORD);
    return node != nullptr && XmlGetAttrU32(doc, node, kValue, value) == XML_OK;
}

int CommGetUlonglong(XmlDocument* doc, _XML_NODE* set, const wchar_t* name, uint64_t* value)
{
    _XML_NODE* node = NodeOfType(doc, set, name, COMM_TYPE_ULONGLONG);
    return node != nullptr && XmlGetAttrU64(doc, node, kValue, value) == XML_OK;
}

int CommGetString(XmlDocument* doc, _XML_NODE* set, const wchar_t* name, char* out, uint32_t* size)
{
    return SizedGet(doc, set, name, COMM_TYPE_STRING, size,
                    [&](_XML_NODE* node) { return XmlGetAttrString(doc, node, kValue, out, size); });
}

int CommGetPass(XmlDocument* doc, _XML_NODE* set, const wchar_t* name, char* out, uint32_t* size)
{
    return SizedGet(doc, set, name, COMM_TYPE_PASS, size,
                    [&](_XML_NODE* node) { return XmlGetAttrPass(doc, node, kValue, out, size); });
}

int CommGetBinary(XmlDocument* doc, _XML_NODE* set, const wchar_t* name, uint8_t* out, uint32_t* size)
{
    return SizedGet(doc, set, name, COMM_TYPE_BINARY, size,
                    [&](_XML_NODE* node) { return XmlGetAttrBinary(doc, node, kValue, out, size); });
}

int CommSetValue(XmlDocument* doc, _XML_NODE* set, const wchar_t* name, uint32_t type, const void* data,
                 uint32_t size)
{
    if (type >= kCommTypeCount || doc == nullptr || set == nullptr || name == nullptr)
        return 0;
    _XML_NODE* node = FindOrAdd(doc, set, name);
    if (node == nullptr)
        return 0;
    // For EMPTY it is enough that the node exists; an existing TYPE and VALUE are left as they
    // are.
    if (type == COMM_TYPE_EMPTY)
        return 1;
    bool value = false;
    switch (type) {
    case COMM_TYPE_DWORD:
        // A larger size is accepted and only the first 4 bytes are used, in the machine's byte
        // order.
        if (data != nullptr && size >= sizeof(uint32_t)) {
            uint32_t v;
            std::memcpy(&v, data, sizeof v);
            value = XmlSetAttrU32(doc, node, kValue, v) == XML_OK;
        }
        break;
    case COMM_TYPE_ULONGLONG:
        if (data != nullptr && size >= sizeof(uint64_t)) {
            uint64_t v;
            std::memcpy(&v, data, sizeof v);
            value = XmlSetAttrU64(doc, node, kValue, v) == XML_OK;
        }
        break;
    case COMM_TYPE_STRING:
        value = XmlSetAttrString(doc, node, kValue, static_cast<const char*>(data)) == XML_OK;
        break;
    case COMM_TYPE_PASS:
        value = XmlSetAttrPass(doc, node, kValue, static_cast<const char*>(data)) == XML_OK;
        break;
    case COMM_TYPE_BINARY:
        value = XmlSetAttrBinary(doc, node, kValue, static_cast<const uint8_t*>(data), size) == XML_OK;
        break;
    default:
        break;
    }
    bool typed = XmlSetAttribute(doc, node, kType, kCommTypeNames[type]) == XML_OK;
    // Both attributes must have been written for a result of 1; TYPE is set even when the value
    // was refused.
    return value && typed;
}

int CommSetRaw(XmlDocument* doc, _XML_NODE* set, const wchar_t* name, uint32_t type, const wchar_t* text)
{
    if (type >= kCommTypeCount || doc == nullptr || set == nullptr || name == nullptr)
        return 0;
    _XML_NODE* node = FindOrAdd(doc, set, name);
    if (node == nullptr)
        return 0;
    bool ok = true;
    // text must already be in stored form, such as hexadecimal for a DWORD or Base64 for BINARY,
    // as nothing is converted or tested. The three excluded types get no VALUE.
    if (type != COMM_TYPE_EMPTY && type != COMM_TYPE_SUBNODE && type != COMM_TYPE_XML)
        ok = text != nullptr && XmlSetAttribute(doc, node, kValue, text) == XML_OK;
    // TYPE is written for EMPTY as well, unlike in CommSetValue.
    return XmlSetAttribute(doc, node, kType, kCommTypeNames[type]) == XML_OK && ok;
}

// Appends a node on each call, even for a name already there. The returned node is itself a set
// that the other calls accept.
_XML_NODE* CommAddSubnode(XmlDocument* doc, _XML_NODE* set, const wchar_t* name)
{
    return TypedNode(doc, set, name, COMM_NODE_CREATE, COMM_TYPE_SUBNODE);
}

_XML_NODE* CommAddXmlNode(XmlDocument* doc, _XML_NODE* set, const wchar_t* name)
{
    return TypedNode(doc, set, name, COMM_NODE_CREATE, COMM_TYPE_XML);
}

_XML_NODE* CommSubnode(XmlDocument* doc, _XML_NODE* set, const wchar_t* name, uint32_t mode)
{
    return TypedNode(doc, set, name, mode, COMM_TYPE_SUBNODE);
}

_XML_NODE* CommXmlNode(XmlDocument* doc, _XML_NODE* set, const wchar_t* name, uint32_t mode)
{
    return TypedNode(doc, set, name, mode, COMM_TYPE_XML);
}

int CommMerge(XmlDocument* dstDoc, _XML_NODE* dstSet, XmlDocument* srcDoc, _XML_NODE* srcSet, int overwrite,
              int recurse, int copyOthers, int createMode)
{
    if (dstDoc == nullptr || dstSet == nullptr || srcDoc == nullptr || srcSet == nullptr)
        return 0;
    uint32_t capacity = kMergeBuffer;
    auto* buffer = static_cast<wchar_t*>(XmlAlloc(capacity * sizeof(wchar_t)));
    if (buffer == nullptr)
        return 0;
    // buffer and capacity go in by reference and may be replaced by a larger block, so the free
    // below takes the current one. Depth counts from 1.
    bool ok = MergeAt(dstDoc, dstSet, srcDoc, srcSet, overwrite, recurse, copyOthers, createMode, 1, buffer,
                      capacity);
    XmlFree(buffer);
    return ok;
}
